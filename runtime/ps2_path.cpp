#include "runtime/ps2_path.h"

#include <cstddef>

namespace kivo::iop {

namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

struct DevicePrefix {
    std::string_view prefix;
    Ps2PathKind kind;
    std::string_view device;
};

// Other units (mc1:, cdrom1:, host1:) are deliberately absent: the game uses none of them, and
// mapping them silently onto unit 0 would hide a wrong path.
constexpr DevicePrefix kDevicePrefixes[] = {
    {"host0:", Ps2PathKind::Host, "host0"},   {"host:", Ps2PathKind::Host, "host"},
    {"cdrom0:", Ps2PathKind::Cdrom, "cdrom0"}, {"cdrom:", Ps2PathKind::Cdrom, "cdrom"},
    {"mc0:", Ps2PathKind::MemoryCard, "mc0"}, {"rom0:", Ps2PathKind::Rom, "rom0"},
};

void normalise(std::string& path) {
    if (path.empty()) return;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const std::size_t firstKept = path.find_first_not_of('/');
    path.erase(0, firstKept == std::string::npos ? path.size() : firstKept);

    // ISO 9660 names carry ";1"; the disc search and the host files have none. Only an all-digit
    // suffix after the last ';' is a version: "A.BIN;" and "A.BIN;1a" are names of their own.
    const std::size_t semicolon = path.rfind(';');
    if (semicolon == std::string::npos || semicolon + 1 >= path.size()) return;
    for (std::size_t i = semicolon + 1; i < path.size(); ++i) {
        if (!isAsciiDigit(path[i])) return;
    }
    path.erase(semicolon);
    // "NAME.;1" is how ISO 9660 writes a name without extension; "..;1" and "/.;1" keep their dots.
    const std::size_t n = path.size();
    if (n >= 2 && path[n - 1] == '.' && path[n - 2] != '.' && path[n - 2] != '/') path.pop_back();
}

}  // namespace

ParsedPs2Path parsePs2Path(std::string_view text) {
    ParsedPs2Path out;
    if (text.empty()) return out;

    const std::string lower = lowerAscii(text);
    bool matched = false;
    for (const DevicePrefix& entry : kDevicePrefixes) {
        if (lower.compare(0, entry.prefix.size(), entry.prefix) == 0) {
            out.kind = entry.kind;
            out.device = std::string(entry.device);
            out.path = std::string(text.substr(entry.prefix.size()));
            matched = true;
            break;
        }
    }

    if (!matched) {
        if (text.size() >= 3 && isAsciiLetter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
            out.kind = Ps2PathKind::Native;
            out.device = "native";
            out.path = std::string(text);
            return out;
        }
        if (text.find(':') != std::string_view::npos) return ParsedPs2Path{};
        out.kind = Ps2PathKind::Cdrom;
        out.device = "cdrom0";
        out.path = std::string(text);
    }

    normalise(out.path);
    return out;
}

std::string ps2PathLeafKey(const ParsedPs2Path& parsed) {
    if (parsed.kind == Ps2PathKind::Invalid) return {};
    std::string path = parsed.path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const std::size_t slash = path.rfind('/');
    std::string leaf = lowerAscii(slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1));
    if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".irx") == 0) leaf.resize(leaf.size() - 4);
    return leaf;
}

std::string ps2PathLeafKey(std::string_view text) { return ps2PathLeafKey(parsePs2Path(text)); }

}  // namespace kivo::iop
