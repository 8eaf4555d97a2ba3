// The optional patch step: an xdelta3 delta, plain or inside a zip archive, applied to a copy of the
// user's disc image, with digest checks before and after and a progress dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/launcher_dialogs.h"
#include "launcher/launcher_files.h"

namespace kivo::launcher {

struct PatchSpec {
    std::string name;
    std::string about;
    std::string md5In;   // lower case; empty: not checked
    std::string md5Out;  // lower case; empty: not checked
    std::string member;  // in an archive, the ending of the member; empty: "*.xdelta"
    std::string image;   // file name of the patched image in the output folder
    std::string setting; // "key=value" stored in the settings file after a successful patch
};

PatchSpec patchSpec(const Ini& descriptor);

// A name that stays inside the output folder: no '/', NUL, "." or "..".
bool isPlainFileName(const std::string& name);

// The free space the patched image needs is its size plus 256 MiB. Nothing when `available` is enough,
// otherwise the gigabytes to ask the user for.
std::optional<uint64_t> gigabytesMissing(uint64_t imageSize, uint64_t available);

// outDir / spec.image when the patched image is ready, empty otherwise (every failure but a failed
// final rename has been shown). The tools run without a shell; their end is waited for, never a file.
std::filesystem::path applyPatch(const std::string& title, const PatchSpec& spec, const std::filesystem::path& discImage,
                                 const std::filesystem::path& patchFile, const std::filesystem::path& outDir,
                                 const ToolSettings& tools);

}  // namespace kivo::launcher
