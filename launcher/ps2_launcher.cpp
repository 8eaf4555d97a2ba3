/*
 * Prepares the disc for the runtime and reports the result through the return code, bootPath and
 * KIVO_CD_IMAGE. It looks for a descriptor in the home folder, picks an image from the command
 * line, the descriptor or a file chooser, optionally makes a patched copy, and copies the boot
 * files out of the image that will run. Answers are written back to the descriptor, so a later
 * start finds the image there and skips the first-run questions. The order matters: the executable
 * path is resolved before the working directory changes, and the tool settings are read before the
 * descriptor's env section is exported.
 */
#include "launcher/ps2_launcher.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "launcher/launcher_dialogs.h"
#include "launcher/launcher_disc.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_patch.h"
#include "launcher/launcher_shortcut.h"
#include "runtime/ps2_env.h"

namespace fs = std::filesystem;
using namespace kivo::launcher;

namespace {

// The /proc link names the running binary whatever argv[0] says. The fallback resolves argv[0]
// against the current directory, so this must run before the chdir in kivoLauncherPrepare.
fs::path executablePath(int argc, char** argv) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
    return fs::absolute(argc > 0 && argv[0] ? fs::path(argv[0]) : fs::path("."));
}

// An unset variable comes back as an empty string, so callers need only test empty().
std::string nonEmptyVariable(const char* name) {
    const auto value = kivo::env::get(name);
    return value ? *value : std::string();
}

// Copies what the user does not have yet; their own changes are never overwritten.
void layOutDefaults(const fs::path& defaults, const fs::path& home) {
    // With an error code a missing defaults folder is a quiet return, not an exception.
    std::error_code ec;
    if (!fs::is_directory(defaults, ec)) return;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(defaults)) {
        std::error_code fileEc;
        // Folders are skipped here and made only when a file needs them, so an empty folder below
        // defaults is not reproduced in home.
        if (!fs::is_regular_file(entry.status(fileEc))) continue;
        // The layout below defaults is kept: defaults/a/b.txt goes to home/a/b.txt.
        const fs::path destination = home / fs::relative(entry.path(), defaults, fileEc);
        // symlink_status looks at the link itself, so a user's link counts as present even when
        // its target is gone.
        if (fileEc || fs::exists(fs::symlink_status(destination, fileEc))) continue;
        fs::create_directories(destination.parent_path(), fileEc);
        // copy_file without options refuses an existing destination. A failure lands in fileEc,
        // and the loop goes on with the next file.
        fs::copy_file(entry.path(), destination, fileEc);
    }
}

// Variables that decide which program or library a child loads: the loader's own (LD_*), the program
// search path, and the other paths the C library and the dialog toolkits read code or data from. The
// env section is exported into this process, so every dialog and tool inherits it; it may tune the
// runtime but must not change what code those programs run.
bool choosesLoadedCode(const std::string& key) {
    static const char* const kNames[] = {"PATH",           "GCONV_PATH",   "GETCONF_DIR",  "HOSTALIASES",
                                         "LOCALDOMAIN",    "LOCPATH",      "MALLOC_TRACE", "NIS_PATH",
                                         "NLSPATH",        "RESOLV_HOST_CONF", "RES_OPTIONS", "GLIBC_TUNABLES",
                                         "BASH_ENV",       "ENV",          "GTK_MODULES",  "GTK_PATH",
                                         "GIO_EXTRA_MODULES", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};
    // rfind with position 0 is a prefix test: LD_PRELOAD matches, OLD_LD_X does not. The names in
    // the table must match in full.
    if (key.rfind("LD_", 0) == 0) return true;
    for (const char* name : kNames) {
        if (key == name) return true;
    }
    return false;
}

// The log is emptied once, then both streams are opened for appending. In append mode each write
// goes to the current end of the file, so stdout and stderr do not overwrite one another's text.
void redirectOutputToLog(const fs::path& home) {
    std::error_code ec;
    const fs::path logs = home / "logs";
    fs::create_directories(logs, ec);
    const fs::path log = logs / "play.log";
    if (std::FILE* fresh = std::fopen(log.c_str(), "w")) std::fclose(fresh);
    if (!std::freopen(log.c_str(), "a", stderr)) return;
    // Unbuffered, so error lines reach the file even if the process dies. setvbuf has to come
    // before the first output on the reopened stream.
    if (std::freopen(log.c_str(), "a", stdout)) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

// Five characters at least, so a bare ".iso" is not taken for an image; "a.ISO" is.
bool endsWithIso(const std::string& argument) {
    return argument.size() >= 5 && lower(argument.substr(argument.size() - 4)) == ".iso";
}

}  // namespace

// Returning 0 happens before the working directory, the environment or the output streams are
// touched. A return of 2 can come after those changes, and bootPath is assigned only on the way to
// 1.
int kivoLauncherPrepare(int argc, char** argv, std::string& bootPath) {
    const fs::path executable = executablePath(argc, argv);
    std::string homeText = nonEmptyVariable("KIVO_LAUNCHER_HOME");
    // Absolute before the working directory changes, so every later path means the same folder.
    fs::path home = homeText.empty() ? executable.parent_path() : fs::absolute(homeText);
    std::string name = nonEmptyVariable("KIVO_LAUNCHER_NAME");
    // For an executable /opt/g/play.bin the name becomes "play" and the descriptor is play.ini.
    if (name.empty()) name = executable.stem().string();
    const fs::path descriptorPath = home / (name + ".ini");

    std::error_code ec;
    if (!fs::exists(descriptorPath, ec) || ec) return 0;

    Ini ini = readIni(descriptorPath);
    const std::string serial = iniValue(ini, "serial");
    std::string title = iniValue(ini, "title");
    if (title.empty()) title = "the game";
    // Taken before the env section is exported: a descriptor does not choose which programs run.
    const ToolSettings tools = toolSettingsFromEnvironment();

    if (::chdir(home.c_str()) != 0) {
        // Ignored: every path below is absolute.
    }
    layOutDefaults(executable.parent_path() / "defaults", home);
    // Redirected ahead of the env loop, so its messages go to the log. The switch is read before
    // the export, so an env entry for it comes too late to count here.
    if (!kivo::env::flagOn("KIVO_LOG_CONSOLE")) redirectOutputToLog(home);

    for (const auto& [key, value] : ini.env) {
        // A variable the process already has wins over the descriptor, even when its value is
        // empty.
        if (key.empty() || std::getenv(key.c_str())) continue;
        if (choosesLoadedCode(key)) {
            showError("env entry " + key + " in " + descriptorPath.filename().string() +
                      " is not exported: it would change which programs and libraries the dialogs and tools load");
            continue;
        }
        ::setenv(key.c_str(), value.c_str(), 0);
    }

    fs::path image;
    fs::path patchFile;
    // The last image given wins. A trailing "--iso" with no value matches no branch and is
    // ignored, as its last four characters are "-iso", not ".iso".
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k] ? argv[k] : "";
        if ((argument == "--iso" || argument == "-iso") && k + 1 < argc) {
            image = argv[++k];
        } else if (argument == "--patch" && k + 1 < argc) {
            patchFile = argv[++k];
        } else if (endsWithIso(argument)) {
            image = argument;
        }
    }
    bool fromDescriptor = false;
    if (image.empty() && !iniValue(ini, "iso").empty()) {
        image = iniValue(ini, "iso");
        fromDescriptor = true;
    }
    // Stays true even when the saved image turns out to be unusable, so replacing it does not
    // bring back the welcome, patch and shortcut questions.
    const bool startedWithImage = !image.empty();

    const PatchSpec spec = patchSpec(ini);
    bool patchOffered = !spec.name.empty() && !spec.image.empty();
    if (patchOffered && !isPlainFileName(spec.image)) {
        showError("patch_image " + spec.image + " is not a plain file name: the patch is not offered");
        patchOffered = false;
    }

    std::vector<IsoFile> files;
    // check holds the reason an image was refused, and empty text means accepted. The placeholder
    // only gets the loop below started; it is not shown, since image is empty then.
    std::string check = image.empty() ? "no image yet" : checkImage(image, serial, files);

    const bool dialogs = haveCommand("zenity") || haveCommand("kdialog");
    if (!startedWithImage && dialogs) {
        const std::string steps = patchOffered ? "Step 1 of 2: choose your disc image.\nStep 2 of 2 (optional): " +
                                                     spec.name + ".\n\n"
                                               : "Next: choose your disc image.\n\n";
        infoDialog(title, "Welcome to the " + title + " PC port!\n\nThe game is not included: it runs from your own copy of " +
                              title + " for PS2\n(USA version, " + serial + "), as a disc image (.iso).\n\n" + steps +
                              "This is asked once; your choice is saved.");
    }

    bool firstPass = true;
    while (!check.empty()) {
        if (!image.empty()) {
            showError(check + (firstPass && fromDescriptor ? "\n\nThe image saved in " + descriptorPath.filename().string() +
                                                                 " moved or changed: pick it again."
                                                           : ""));
            errorDialog(title, check + "\n\nPick your " + title + " disc image again.");
        }
        firstPass = false;
        const std::string chooserTitle =
            "Select your " + title + (patchOffered ? " - step 1 of 2" : "") + " disc image (.iso)";
        image = chooseFile(chooserTitle, "*.iso *.ISO");
        // Leaving here comes before the descriptor's iso key is written, so the next start asks
        // again.
        if (image.empty()) {
            showError("No disc image selected. Run again and pick your own " + title + " (" + serial +
                      ") .iso, or start with --iso <path>.");
            errorDialog(title, "No disc image selected.\n\nRun the game again and pick your own " + title + " (" +
                                   serial + ") .iso.");
            return 2;
        }
        fromDescriptor = false;
        check = checkImage(image, serial, files);
    }

    // A relative path counts from home, the working directory after a successful chdir: "a.iso"
    // with home /h becomes /h/a.iso.
    const fs::path absoluteImage = image.is_absolute() ? image : home / image;
    // The write is skipped only when the saved text is already this absolute path. A saved
    // relative path is replaced by its absolute form.
    if (!(fromDescriptor && iniValue(ini, "iso") == absoluteImage.string())) {
        writeKey(descriptorPath, ini, "iso", absoluteImage.string());
    }
    fs::path patchedImage = iniValue(ini, "iso_patched");

    if (patchOffered) {
        // The tests before questionDialog keep it from appearing when --patch gave a file or an
        // image was known at the start.
        if (patchFile.empty() && !startedWithImage &&
            questionDialog(title,
                           "Step 2 of 2 (optional): " + spec.name + "\n\n" + spec.about +
                               "\n\nIf you have it, choose its file (.zip or .xdelta, as downloaded).\nIt is applied to a "
                               "copy of your disc image: your original stays untouched\n(the copy needs about 4.5 GB of "
                               "free space).\n\nYou can also add it later: start the game with  --patch <file>",
                           "Choose the patch file...", "Skip (play the original)")) {
            patchFile = chooseFile(title + " - step 2 of 2: " + spec.name + " (.zip or .xdelta)", "*.zip *.ZIP *.xdelta");
        }
        // Also reached on later starts with --patch. If applyPatch returns an empty path,
        // patchedImage keeps the copy saved by an earlier run.
        if (!patchFile.empty()) {
            const fs::path absolutePatch = patchFile.is_absolute() ? patchFile : home / patchFile;
            const fs::path patched = applyPatch(title, spec, absoluteImage, absolutePatch, home, tools);
            if (!patched.empty()) {
                patchedImage = patched;
                writeKey(descriptorPath, ini, "iso_patched", patched.string());
                // A setting "a = b" is stored as key "a" with value "b", the same split the boot
                // choice below compares against.
                if (const auto equals = spec.setting.find('='); equals != std::string::npos) {
                    writeSetting(trim(spec.setting.substr(0, equals)), trim(spec.setting.substr(equals + 1)));
                }
                infoDialog(title, spec.name + " is ready and will be used by default.\n\nTo play the original version: "
                                              "options menu (F2 or L3), then restart the game.");
            }
        }
    }

    // Either answer is saved, and the key's presence is what stops the question from coming back.
    if (!startedWithImage && kivo::env::get("APPIMAGE") && ini.values.count("shortcut") == 0) {
        const bool yes = questionDialog(title, "Add " + title + " to your applications menu?", "Add shortcut", "No");
        writeKey(descriptorPath, ini, "shortcut", yes ? "yes" : "no");
        if (yes && !createShortcut(title, title)) errorDialog(title, "Could not create the shortcut.");
    }
    // Rewritten at each start while the answer is yes, so the entry follows an AppImage that was
    // moved. A failure here does not hold up the game.
    if (iniValue(ini, "shortcut") == "yes") createShortcut(title, title);

    fs::path bootImage = absoluteImage;
    std::string bootFolderName = "disc";
    if (patchOffered && !patchedImage.empty()) {
        // Kept apart from files, so a failed check leaves the original image's list intact for the
        // copy below.
        std::vector<IsoFile> patchedFiles;
        if (!checkImage(patchedImage, serial, patchedFiles).empty()) {
            showError("patched image " + patchedImage.string() + " missing or unreadable: original used");
        } else {
            ::setenv("KIVO_PATCH_AVAILABLE", "1", 0);
            // The variable above is set whichever image boots. The saved setting then decides:
            // with "a=b" the patched copy runs only while a reads as b, and a setting without "="
            // selects it outright.
            const auto equals = spec.setting.find('=');
            if (equals == std::string::npos ||
                readSetting(trim(spec.setting.substr(0, equals))) == trim(spec.setting.substr(equals + 1))) {
                bootImage = patchedImage;
                // The list must change together with bootImage, as copyBootFiles reads these files
                // from that image.
                files = std::move(patchedFiles);
                bootFolderName = "disc-patched";
            }
        }
    }

    // The two images get separate folders, so their boot files do not replace one another when the
    // setting is switched.
    const fs::path bootFolder = home / bootFolderName;
    if (!copyBootFiles(bootImage, files, bootFolder)) {
        showError("Could not copy the game's boot files from " + bootImage.string() + " to " + bootFolder.string() + ".");
        return 2;
    }
    ::setenv("KIVO_CD_IMAGE", bootImage.c_str(), 1);
    // The serial doubles as the boot file's name; a descriptor without one falls back to
    // SYSTEM.ELF.
    bootPath = (bootFolder / (serial.empty() ? std::string("SYSTEM.ELF") : serial)).string();
    showError(title + ": " + bootImage.string());
    return 1;
}
