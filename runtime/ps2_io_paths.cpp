// The process-wide record of host directories behind the guest's devices. Written on the main thread
// during start-up only (main, then loadELF), before "GameThread" and the IOP thread exist; afterwards
// everyone only reads it, so it has no lock.
#include "runtime/ps2_runtime.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// lexically_normal keeps a trailing separator ("/a/b/.." becomes "/a/"), and such a path's
// parent_path() is the directory itself; dropping it keeps parent lookups and comparisons honest.
fs::path withoutTrailingSeparator(fs::path p) {
    while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// Absolute against the working directory at the time of the call, without touching the file system
// beyond that: the path need not exist yet (memory-card folders are created later, on demand).
fs::path normalizeAbsolutePath(const fs::path& p) {
    if (p.empty()) return p;
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    return withoutTrailingSeparator(absolute.lexically_normal());
}

PS2Runtime::IoPaths makeDefaultIoPaths() {
    PS2Runtime::IoPaths paths;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    paths.elfDirectory = (ec || cwd.empty()) ? fs::path(".") : withoutTrailingSeparator(cwd.lexically_normal());
    paths.hostRoot = paths.elfDirectory;
    paths.cdRoot = paths.elfDirectory;
    paths.mcRoot = paths.elfDirectory / "mc0";
    return paths;
}

PS2Runtime::IoPaths& runtimeIoPaths() {
    static PS2Runtime::IoPaths paths = makeDefaultIoPaths();
    return paths;
}

}  // namespace

PS2Runtime::IoPaths& PS2Runtime::getIoPaths() { return runtimeIoPaths(); }

void PS2Runtime::setIoPaths(const IoPaths& paths) {
    IoPaths next;
    next.elfPath = normalizeAbsolutePath(paths.elfPath);
    next.elfDirectory = normalizeAbsolutePath(paths.elfDirectory);
    next.hostRoot = normalizeAbsolutePath(paths.hostRoot);
    next.cdRoot = normalizeAbsolutePath(paths.cdRoot);
    next.mcRoot = normalizeAbsolutePath(paths.mcRoot);
    next.cdImage = normalizeAbsolutePath(paths.cdImage);

    if (next.elfDirectory.empty() && !next.elfPath.empty()) next.elfDirectory = next.elfPath.parent_path();
    if (next.hostRoot.empty()) next.hostRoot = next.elfDirectory;
    if (next.cdRoot.empty()) next.cdRoot = next.elfDirectory;
    if (next.mcRoot.empty()) next.mcRoot = next.elfDirectory / "mc0";

    // `paths` may be the record itself (getIoPaths() passed straight back), hence the copy above.
    runtimeIoPaths() = std::move(next);
}

void PS2Runtime::configureIoPathsFromElf(const std::string& elfPath) {
    IoPaths paths = runtimeIoPaths();
    paths.elfPath = normalizeAbsolutePath(elfPath);
    if (!paths.elfPath.empty()) paths.elfDirectory = paths.elfPath.parent_path();
    // The executable's folder wins over roots chosen earlier; the disc image is left alone so that an
    // image named before the executable was known stays in force.
    if (!paths.elfDirectory.empty()) {
        paths.hostRoot = paths.elfDirectory;
        paths.cdRoot = paths.elfDirectory;
        paths.mcRoot = paths.elfDirectory / "mc0";
    }
    setIoPaths(paths);
}
