// Guest path parsing: the one reader of the console's device paths. Every part that interprets a guest
// path (the file system mapping, the EE path translation, IOP module loading and module keys, the disc
// drive's file search) goes through parsePs2Path, so they agree on devices, case, separators and ISO
// 9660 version suffixes. Pure functions without state: callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::iop {

enum class Ps2PathKind : uint32_t {
    Invalid = 0,     // empty input, or a colon that belongs to no known device and no drive path
    Host = 1,        // "host0:", "host:"
    Cdrom = 2,       // "cdrom0:", "cdrom:", and any path without a colon
    MemoryCard = 3,  // "mc0:"
    Rom = 4,         // "rom0:"
    Native = 5,      // a host drive path: letter, ':', then '\' or '/'
};

struct ParsedPs2Path {
    Ps2PathKind kind = Ps2PathKind::Invalid;
    // Lower case, without the colon: "host0", "host", "cdrom0", "cdrom", "mc0", "rom0" or "native".
    std::string device;
    // The rest after the device prefix, case kept. For every kind but Native: '/' separators, no
    // leading '/', no ";N" version suffix. Native paths are kept exactly as given.
    std::string path;
};

ParsedPs2Path parsePs2Path(std::string_view text);

// The key by which IOP modules are known: the lower-cased last path component without ".irx".
std::string ps2PathLeafKey(const ParsedPs2Path& parsed);
std::string ps2PathLeafKey(std::string_view text);

}  // namespace kivo::iop
