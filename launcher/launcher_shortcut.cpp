/*
 * Puts a desktop entry for the running AppImage, and its icon when there is one, into the user's
 * data folder. createShortcut finds the paths in the environment, and shortcutFileName gives the
 * entry and the icon their common stem. desktopEntryText escapes the command twice, first as an
 * Exec argument and then as a string value, because a reader undoes the two layers in the opposite
 * order.
 */
#include "launcher/launcher_shortcut.h"

#include <filesystem>
#include <system_error>

#include "launcher/launcher_files.h"
#include "runtime/ps2_atomic_file.h"
#include "runtime/ps2_env.h"

namespace kivo::launcher {

namespace {

// The escapes of the string and localestring types.
std::string escapeValue(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ': out += k == 0 ? "\\s" : " "; break;  // a leading blank would be dropped
            default:
                // Other control characters are not allowed in a value at all.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) break;
                out += c;
        }
    }
    return out;
}

// One Exec argument: quoted, with the four characters that stay special inside the quotes escaped, and
// '%' doubled so it is no field code.
std::string execArgument(const std::string& text) {
    // The path /a$b 5% becomes "/a\$b 5%%", quotes included.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string shortcutFileName(const std::string& name) {
    // A slash would turn part of the name into a folder: "A/B" gives "a_b-port.desktop".
    std::string file = lower(name);
    for (char& c : file) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    }
    return file + "-port.desktop";
}

std::string desktopEntryText(const std::string& title, const std::string& appImage, const std::string& icon) {
    // %f is added after the quoting, so it stays a field code that the desktop replaces with a
    // file, while a '%' in the path does not. The outer escape doubles backslashes: \$ from
    // execArgument is stored as \\$.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + escapeValue(title) + "\n"
           "Comment=" + escapeValue(title + " (PS2) PC port") + "\n"
           "Exec=" + escapeValue(execArgument(appImage) + " %f") + "\n"
           "Icon=" + escapeValue(icon) + "\n"
           "Categories=Game;\n"
           "Terminal=false\n";
}

bool createShortcut(const std::string& title, const std::string& name) {
    const auto appImage = kivo::env::get("APPIMAGE");
    const auto home = kivo::env::get("HOME");
    // HOME is required even when XDG_DATA_HOME is set; nothing has been created yet at this point.
    if (!appImage || appImage->empty() || !home) return false;
    const auto xdg = kivo::env::get("XDG_DATA_HOME");
    // An empty XDG_DATA_HOME counts as unset.
    const std::filesystem::path data =
        xdg && !xdg->empty() ? std::filesystem::path(*xdg) : std::filesystem::path(*home) / ".local" / "share";
    std::error_code ec;
    std::filesystem::create_directories(data / "applications", ec);
    std::filesystem::create_directories(data / "icons", ec);

    // A themed icon name, kept unless the copy below succeeds, so a missing icon does not prevent
    // the shortcut.
    std::string icon = "applications-games";
    const std::string entryName = shortcutFileName(name);
    if (const auto source = kivo::env::get("KIVO_LAUNCHER_ICON"); source && std::filesystem::exists(*source, ec)) {
        const std::string iconName = entryName.substr(0, entryName.size() - std::string(".desktop").size()) + ".png";
        const std::filesystem::path target = data / "icons" / iconName;
        ec.clear();
        // Overwriting lets a repeated call refresh the icon; an existing target would otherwise be
        // an error and leave the themed name in use.
        std::filesystem::copy_file(*source, target, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) icon = target.string();
    }
    std::string error;
    return kivo::files::saveFileAtomically(data / "applications" / entryName, desktopEntryText(title, *appImage, icon),
                                           error);
}

}  // namespace kivo::launcher
