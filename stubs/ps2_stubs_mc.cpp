// Memory cards kept as host folders: the ports, the status slot, card paths, and the calls on a card
// as a whole or on single entries. Each call does its work at once, returns 0 and leaves its command
// and result for sceMcSync.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace fs = std::filesystem;

namespace mc {

// Guards the single McState that the card calls share. The usual path is: a call takes this lock,
// checks port and slot, then the formatted flag, then the card folder, does its host file work and
// leaves command and result through recordLocked, where sceMcSync picks them up. The mutex is not
// recursive, so the functions whose names end in Locked, and ensureMcRootExists, expect the caller
// to hold it and must not take it themselves.
std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference, not a copy, so the lock has to be held for as long as the reference is
// used.
McState& state() {
    static McState s;
    return s;
}

namespace {

// lexically_normal keeps a trailing separator ("/x/cards/"), whose file name is then empty: port 1's
// folder would be derived inside port 0's. The two cards are siblings whatever the spelling.
fs::path withoutTrailingSeparator(fs::path p) {
    while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
    // "/x/cards/" has an empty last component and becomes "/x/cards". For "/" the
    // has_relative_path test ends the loop: the parent of the root is the root itself, so without
    // that test it would spin forever.
    return p;
}

// Gives paths one spelling so that holds can compare them. weakly_canonical resolves links in the
// part that exists and keeps the rest, so it also works for a card folder that has not been
// created yet.
fs::path canonicalOrSelf(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(fs::absolute(path, error), error);
    // The fallback only folds "." and ".." in the text; links stay unresolved.
    if (error) out = fs::absolute(path, error).lexically_normal();
    return withoutTrailingSeparator(out);
}

// True when `inner` is `outer` or lies below it.
bool holds(const fs::path& outer, const fs::path& inner) {
    // An empty outer path has no components, so the loop below would end at once and report that
    // it holds everything.
    if (outer.empty() || inner.empty()) return false;
    auto o = outer.begin();
    auto i = inner.begin();
    // Compares whole components rather than characters: "/a/mc" holds "/a/mc/x" but not "/a/mc0",
    // which a plain text prefix test would accept.
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

// Works the folder out afresh on each call, so a change of the configured paths takes effect at
// once. KIVO_MC_ROOT wins over mcRoot, then comes mc0 in the executable's folder, then mc0 in the
// working folder. Port 1's folder is derived from port 0's: "/games/mc0" gives "/games/mc1", and
// "/x/cards" gives "/x/cards_slot1".
fs::path getMcRootPath(int32_t port) {
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    fs::path root = paths.mcRoot;
    // A variable that is set but empty counts as unset and leaves mcRoot in force.
    if (const auto configured = kivo::env::get("KIVO_MC_ROOT"); configured && !configured->empty()) root = *configured;
    if (root.empty()) {
        if (!paths.elfDirectory.empty()) {
            root = paths.elfDirectory / "mc0";
        } else {
            std::error_code error;
            const fs::path cwd = fs::current_path(error);
            root = error ? fs::path("mc0") : cwd / "mc0";
        }
    }
    root = withoutTrailingSeparator(root.lexically_normal());
    if (port < 1) return root;
    std::string name = root.filename().string();
    if (name == "." || name == "..") {
        // "." or ".." names no folder of its own: the sibling is taken beside the folder it stands for.
        std::error_code error;
        const fs::path absolute = fs::absolute(root, error);
        if (!error) {
            root = withoutTrailingSeparator(absolute.lexically_normal());
            name = root.filename().string();
        }
    }
    // Lowered only for the comparison, so "MC0" also pairs with "mc1"; the suffixed form below
    // keeps the original case.
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "mc0") return (root.parent_path() / "mc1").lexically_normal();
    if (!name.empty()) return (root.parent_path() / (name + "_slot" + std::to_string(port))).lexically_normal();
    // Reached when the root is a file-system root, which has no name to put a suffix on and no
    // sibling; the second card then goes below it.
    return (root / "mc1").lexically_normal();
}

// Returns false only when port 1's folder overlaps port 0's. A folder that cannot be created or
// written is logged but still returns true, and the caller's own file operation then finds out
// what fails. Needs the state lock, because it updates reportedRoot.
bool ensureMcRootExists(int32_t port) {
    const int32_t p = port < 1 ? 0 : 1;
    const fs::path root = getMcRootPath(p);
    std::string& reported = state().reportedRoot[p];
    auto report = [&](const std::string& what) {
        // Each port remembers the last folder it complained about, so a game that calls in a loop
        // gets one line per folder; a different folder is reported again.
        if (reported == root.string()) return;
        reported = root.string();
        logLine("[MC] port " + std::to_string(p) + " card folder '" + root.string() + "' " + what);
    };
    // Only port 1 is turned away on an overlap, so port 0 stays usable. Both directions are tested
    // because either folder could lie inside the other.
    if (p == 1) {
        const fs::path inner = canonicalOrSelf(root);
        const fs::path outer = canonicalOrSelf(getMcRootPath(0));
        if (holds(outer, inner) || holds(inner, outer)) {
            report("overlaps port 0's folder '" + getMcRootPath(0).string() + "': the card is not used");
            return false;
        }
    }
    std::error_code error;
    // The return value is ignored on purpose here: it is false when the folder already exists, so
    // only the error code tells a failure.
    fs::create_directories(root, error);
    if (error) {
        report("cannot be created: " + error.message() + "; the card's saves are not kept");
    } else if (::access(root.c_str(), W_OK) != 0) {
        report("cannot be written: " + std::string(std::strerror(errno)) + "; the card's saves are not kept");
    }
    return true;
}

// Splits on both slash kinds and drops empty pieces, so "//a\b/" gives "a" and "b".
std::vector<std::string> splitMcPathComponents(const std::string& text) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            // The clear after the move matters: a moved-from string has unspecified content, and
            // the next piece is built in the same variable.
            if (!piece.empty()) out.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Turns a guest path into an absolute card path that starts with "/" and has no "." or ".." left
// in it. With the current folder "/SAVE", "mc0:..\DATA\x" loses its prefix, starts from the
// component SAVE, drops it at "..", and comes out as "/DATA/x". The host side relies on this form.
std::string normalizeGuestMcPathLocked(int32_t port, const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 4) {
        // The prefix is matched in either case and simply removed. It does not choose the card:
        // "mc1:/A" passed with port 0 still means port 0's "/A".
        std::string prefix = p.substr(0, 4);
        for (char& c : prefix) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (prefix == "mc0:" || prefix == "mc1:") p.erase(0, 4);
    }
    std::vector<std::string> components;
    // A relative or empty path starts from the port's current folder; one with a leading slash
    // starts from the card's root.
    if ((p.empty() || p[0] != '/') && (port == 0 || port == 1)) {
        components = splitMcPathComponents(state().ports[port].cwd);
    }
    for (const std::string& component : splitMcPathComponents(p)) {
        if (component == ".") continue;
        // At the top of the card ".." has nothing to remove and is dropped, so "/../../x" becomes
        // "/x" and the text cannot climb out of the card folder.
        if (component == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string out;
    for (const std::string& component : components) out += "/" + component;
    return out.empty() ? "/" : out;
}

// Expects the output of normalizeGuestMcPathLocked. The leading slash must go before the join:
// appending an absolute path with the / operator discards the left side, so root / "/A" would be
// the host's "/A".
fs::path guestMcPathToHostPath(int32_t port, const std::string& normalisedPath) {
    const fs::path root = getMcRootPath(port);
    if (normalisedPath == "/" || normalisedPath.empty()) return root;
    return (root / normalisedPath.substr(1)).lexically_normal();
}

// The arguments are unsigned, so a negative port from the guest becomes a huge number and is
// rejected by the same test.
bool validPortSlot(uint32_t port, uint32_t slot) { return port <= 1 && slot == 0; }

// There is one result slot for both ports. A second command issued before sceMcSync overwrites the
// first one's result.
void recordLocked(int32_t command, int32_t result) {
    McState& s = state();
    s.lastCmd = command;
    s.lastResult = result;
    s.commandPending = true;
}

// A negative port closes the files of both cards. erase returns the next iterator, which is why
// only the other branch advances.
void closeFilesLocked(int32_t port) {
    McState& s = state();
    for (auto it = s.files.begin(); it != s.files.end();) {
        if (port < 0 || it->second.port == port) {
            if (it->second.file != nullptr) std::fclose(it->second.file);
            it = s.files.erase(it);
        } else {
            ++it;
        }
    }
}

// Every card call writes a line; stdout's own buffering carries them, so a save costs no extra system
// call per line.
void logLine(const std::string& text) {
    // Takes no state lock, so it can be called with the lock held, as most card calls do. The
    // newline is added only when the text lacks one.
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    ps2_log::append_runtime_log_text(text);
}

void resetMemoryCardStateForTesting() {
    std::lock_guard<std::mutex> lock(stateMutex());
    // Must come before the state is replaced: the assignment would drop the FILE pointers without
    // closing them.
    closeFilesLocked(-1);
    state() = McState{};
}

}  // namespace mc

namespace {

using namespace mc;

std::string guestString(uint8_t* rdram, uint32_t address) {
    return readPs2CStringBounded(rdram, nullptr, address, kMaxGuestPath);
}

// Address 0 means the guest does not want this value. A range that does not resolve is skipped as
// well, with no error to the guest.
void storeWord(uint8_t* rdram, uint32_t address, int32_t value) {
    if (address == 0) return;
    if (uint8_t* out = resolveGuestRange(rdram, address, 4)) std::memcpy(out, &value, 4);
}

// Sets the immediate return value, which is 0 even when the command failed; the real outcome
// travels through recordLocked to sceMcSync.
void finish(R5900Context* ctx) { setReturnS32(ctx, 0); }

// fs::status follows links, so a link whose target is gone counts as absent.
bool entryExists(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status);
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error) && !error;
}

// Wiping a card removes everything below its folder. A folder that is a file-system root, or that is or
// holds the home folder, the working folder, the disc folder, the executable's folder or the disc
// image's folder, would take those with it: such a folder is never wiped. Links are resolved on both
// sides, so ".." or a link to the home folder is seen for what it is. A card folder inside one of them
// (the usual mc0 beside the executable) is fine: only the card's own entries go.
bool safeToWipe(const fs::path& root, std::string& why) {
    const fs::path r = canonicalOrSelf(root);
    if (r.empty() || r == r.root_path()) {
        why = "is a file-system root";
        return false;
    }
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    const char* home = std::getenv("HOME");
    const struct {
        const char* what;
        fs::path folder;
    } kept[] = {
        {"the home folder", home != nullptr ? fs::path(home) : fs::path()},
        {"the working folder", error ? fs::path() : cwd},
        {"the disc folder", paths.cdRoot},
        {"the executable's folder", paths.elfPath.empty() ? paths.elfDirectory : paths.elfPath.parent_path()},
        {"the disc image's folder", paths.cdImage.empty() ? fs::path() : paths.cdImage.parent_path()},
    };
    for (const auto& k : kept) {
        // A folder that is not known is an empty path and protects nothing.
        if (k.folder.empty()) continue;
        const fs::path folder = canonicalOrSelf(k.folder);
        // Only this direction is tested. With the home folder at "/home/u", a card root of "/home"
        // or "/home/u" is refused, while "/home/u/mc0" passes.
        if (holds(r, folder)) {
            why = (r == folder ? "is " : "holds ") + std::string(k.what) + " '" + k.folder.string() + "'";
            return false;
        }
    }
    return true;
}

// Format and unformat do the same work: both empty the folder and leave it in place. They differ
// in the command number and in the formatted flag, which is kept in McState; no marker is written
// to the folder.
void formatPort(R5900Context* ctx, int32_t command, bool formatted) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    std::lock_guard<std::mutex> lock(stateMutex());
    if (!validPortSlot(port, slot)) {
        recordLocked(command, -4);
        return finish(ctx);
    }
    const int32_t p = static_cast<int32_t>(port);
    // Open files are closed before anything is checked further, so the port's descriptors are gone
    // even if the wipe is then refused.
    closeFilesLocked(p);
    const fs::path root = getMcRootPath(p);
    std::string why;
    const fs::path other = getMcRootPath(1 - p);
    // Tested both ways, for either port, because wiping a folder that contains the other card
    // would erase that card too.
    if (holds(canonicalOrSelf(root), canonicalOrSelf(other)) || holds(canonicalOrSelf(other), canonicalOrSelf(root))) {
        why = "overlaps the other card's folder '" + other.string() + "'";
    }
    // The short circuit keeps the overlap text in why; safeToWipe runs, and fills it, only when
    // there is no overlap.
    if (!why.empty() || !safeToWipe(root, why)) {
        logLine("[MC] " + std::string(formatted ? "Format" : "Unformat") + " port=" + std::to_string(p) + " refused: '" +
                root.string() + "' " + why);
        recordLocked(command, -4);
        return finish(ctx);
    }
    // The card's entries go, links removed as links: nothing outside the folder is followed.
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(root, error)) && !error) {
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            // Kept separate from the loop's error, so an entry that cannot be removed does not
            // stop the rest from being removed.
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
    std::error_code createError;
    fs::create_directories(root, createError);
    if (createError || !isDirectory(root)) {
        recordLocked(command, -4);
        return finish(ctx);
    }
    McPortState& portState = state().ports[p];
    // The former current folder may just have been deleted, so relative paths start from the root
    // again.
    portState.cwd = "/";
    portState.formatted = formatted;
    recordLocked(command, 0);
    finish(ctx);
}

}  // namespace

// Puts both ports back to their defaults, including the formatted and insertReported flags. The
// folder reports already made and the KIVO_MC_SLOTS value already read are kept.
void sceMcInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        McState& s = state();
        closeFilesLocked(-1);
        s.nextFd = 1;
        s.lastCmd = 0;
        s.lastResult = 0;
        // With nothing pending, sceMcSync answers -1 until the next command.
        s.commandPending = false;
        for (McPortState& port : s.ports) port = McPortState{};
    }
    // No folder is made here: the IOP's reset calls this before the executable's folder is known, and
    // a card folder made then would land in the working folder. Each call makes its folder on use.
    finish(ctx);
}

void sceMcEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(stateMutex());
    McState& s = state();
    closeFilesLocked(-1);
    s.nextFd = 1;
    s.lastCmd = 0;
    s.lastResult = 0;
    s.commandPending = false;
    // Unlike sceMcInit, this resets only the current folder. The formatted and insertReported
    // flags stay as they are.
    for (McPortState& port : s.ports) port.cwd = "/";
    finish(ctx);
}

// Results are -4 for a bad port or slot, -10 for no card, -2 for an unformatted card, -1 for the
// first query of a formatted card and 0 after that. The three output words are stored in every
// case, as zeros when there is no card.
void sceMcGetInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    int32_t type = 0, free = 0, format = 0, result = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        McState& s = state();
        // The variable is read once and then remembered. Unset means 1, so only port 0 has a card;
        // with 2 both have one. Text that is not a number parses as 0 and leaves both ports empty.
        if (!s.cardsInsertedRead) {
            s.cardsInsertedRead = true;
            const auto text = kivo::env::get("KIVO_MC_SLOTS");
            s.cardsInserted = text ? static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 0)) : 1;
        }
        if (!validPortSlot(port, slot)) {
            result = -4;
        } else if (static_cast<int32_t>(port) >= s.cardsInserted) {
            result = -10;
        } else {
            McPortState& p = s.ports[port];
            type = 2;
            if (!p.formatted) {
                result = -2;
            } else {
                free = 8192;
                format = 1;
                result = p.insertReported ? 0 : -1;
            }
            // Set after the result is chosen, otherwise -1 could not be returned. It is also set
            // for an unformatted card, so the first query after a later format gives 0, not -1.
            p.insertReported = true;
        }
        recordLocked(1, result);
    }
    storeWord(rdram, argU32(ctx, 2), type);
    storeWord(rdram, argU32(ctx, 3), free);
    // The fifth argument is read straight from register 8.
    storeWord(rdram, ctx->gpr[8].u32[0], format);
    logLine("[MC] GetInfo port=" + std::to_string(static_cast<int32_t>(port)) + " type=" + std::to_string(type) +
            " free=" + std::to_string(free) + " format=" + std::to_string(format) + " result=" + std::to_string(result));
    finish(ctx);
}

void sceMcFormat(uint8_t*, R5900Context* ctx, PS2Runtime*) { formatPort(ctx, 16, true); }
void sceMcUnformat(uint8_t*, R5900Context* ctx, PS2Runtime*) { formatPort(ctx, 17, false); }

// On failure the port's current folder is unchanged, and the guest buffer receives that old
// folder. A bad port or slot gives "/".
void sceMcChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string wanted = guestString(rdram, argU32(ctx, 2));
    std::string working = "/";
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        if (!validPortSlot(port, slot)) {
            result = -4;
        } else {
            McPortState& p = state().ports[port];
            // Copied because the log line and the store into guest memory come after the lock is
            // released.
            working = p.cwd;
            if (!p.formatted) {
                result = -2;
            } else if (!ensureMcRootExists(static_cast<int32_t>(port))) {
                result = -4;
            } else {
                // An empty path keeps the current folder, so the call then serves as a query for
                // it.
                const std::string target = wanted.empty() ? p.cwd : normalizeGuestMcPathLocked(static_cast<int32_t>(port), wanted);
                if (isDirectory(guestMcPathToHostPath(static_cast<int32_t>(port), target))) {
                    p.cwd = target;
                    working = target;
                    result = 0;
                } else {
                    result = -4;
                }
            }
        }
        recordLocked(12, result);
    }
    logLine("[MC] Chdir port=" + std::to_string(static_cast<int32_t>(port)) + " '" + wanted + "' -> result=" +
            std::to_string(result) + " cwd='" + working + "'");
    const uint32_t out = argU32(ctx, 3);
    if (out != 0) {
        // Cut at the end of the buffer's memory; the terminator goes only when it fits.
        if (uint8_t* dst = getMemPtr(rdram, out)) {
            const size_t room = guestContiguousBytes(out);
            std::memcpy(dst, working.c_str(), std::min(room, working.size() + 1));
        }
    }
    finish(ctx);
}

void sceMcMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string path = guestString(rdram, argU32(ctx, 2));
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    if (!validPortSlot(port, slot)) {
        result = -4;
    } else if (!state().ports[port].formatted) {
        result = -2;
    } else if (!ensureMcRootExists(static_cast<int32_t>(port))) {
        result = -4;
    } else {
        const int32_t p = static_cast<int32_t>(port);
        const fs::path host = guestMcPathToHostPath(p, normalizeGuestMcPathLocked(p, path));
        if (entryExists(host)) {
            // Making a folder that already exists succeeds; a file of that name gives -5.
            result = isDirectory(host) ? 0 : -5;
        } else {
            std::error_code error;
            if (fs::create_directory(host, error) && !error) {
                result = 0;
            } else {
                // create_directory makes one level only. For "/A/B" with no "/A" the result is -4;
                // any other failure with the parent present is -5.
                result = entryExists(host.parent_path()) ? -5 : -4;
            }
        }
    }
    recordLocked(11, result);
    logLine("[MC] Mkdir port=" + std::to_string(static_cast<int32_t>(port)) + " '" + path + "' -> result=" +
            std::to_string(result) + "\n");
    finish(ctx);
}

void sceMcDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string path = guestString(rdram, argU32(ctx, 2));
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    if (!validPortSlot(port, slot)) {
        result = -4;
    } else if (!state().ports[port].formatted) {
        result = -2;
    } else if (!ensureMcRootExists(static_cast<int32_t>(port))) {
        result = -4;
    } else {
        const int32_t p = static_cast<int32_t>(port);
        const std::string normal = normalizeGuestMcPathLocked(p, path);
        const fs::path host = guestMcPathToHostPath(p, normal);
        // Paths such as "/" or ".." from the top normalise to "/", which is the card folder
        // itself; it must not be removed.
        if (normal == "/" || !entryExists(host)) {
            result = -4;
        } else {
            std::error_code error;
            const bool directory = isDirectory(host);
            const bool empty = !directory || fs::is_empty(host, error);
            // Only empty folders are deleted. One whose contents cannot be read is treated as not
            // empty and also gives -6.
            if (directory && (error || !empty)) {
                result = -6;
            } else {
                std::error_code removeError;
                result = fs::remove(host, removeError) && !removeError ? 0 : -5;
            }
        }
    }
    recordLocked(15, result);
    logLine("[MC] Delete port=" + std::to_string(static_cast<int32_t>(port)) + " '" + path + "' -> result=" +
            std::to_string(result) + "\n");
    finish(ctx);
}

void sceMcRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string from = guestString(rdram, argU32(ctx, 2));
    const std::string to = guestString(rdram, argU32(ctx, 3));
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    if (!validPortSlot(port, slot)) {
        result = -4;
    } else if (!state().ports[port].formatted) {
        result = -2;
    } else if (!ensureMcRootExists(static_cast<int32_t>(port))) {
        result = -4;
    } else {
        const int32_t p = static_cast<int32_t>(port);
        const fs::path oldHost = guestMcPathToHostPath(p, normalizeGuestMcPathLocked(p, from));
        // The new name is resolved like the old one, from the port's current folder. With the
        // current folder "/", renaming "/A/x" to "y" moves the entry to "/y".
        const fs::path newHost = guestMcPathToHostPath(p, normalizeGuestMcPathLocked(p, to));
        if (!entryExists(oldHost) || !entryExists(newHost.parent_path())) {
            result = -4;
        } else {
            std::error_code error;
            // A host rename replaces an existing file of the new name without an error.
            fs::rename(oldHost, newHost, error);
            result = error ? -5 : 0;
        }
    }
    recordLocked(19, result);
    logLine("[MC] Rename port=" + std::to_string(static_cast<int32_t>(port)) + " '" + from + "' -> '" + to +
            "' result=" + std::to_string(result) + "\n");
    finish(ctx);
}

// Only checks that the entry exists. The new attributes and dates are not read from the guest, and
// the host file stays untouched.
void sceMcSetFileInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1);
    const std::string path = guestString(rdram, argU32(ctx, 2));
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    if (!validPortSlot(port, slot)) {
        result = -4;
    } else if (!state().ports[port].formatted) {
        result = -2;
    } else if (!ensureMcRootExists(static_cast<int32_t>(port))) {
        result = -4;
    } else {
        const int32_t p = static_cast<int32_t>(port);
        result = entryExists(guestMcPathToHostPath(p, normalizeGuestMcPathLocked(p, path))) ? 0 : -4;
    }
    recordLocked(14, result);
    logLine("[MC] SetFileInfo port=" + std::to_string(static_cast<int32_t>(port)) + " '" + path + "' -> result=" +
            std::to_string(result) + "\n");
    finish(ctx);
}

void sceMcGetEntSpace(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(stateMutex());
    // A fixed answer, given without looking at port, slot or path.
    recordLocked(18, 1024);
    finish(ctx);
}

// The work was finished when the command was issued, so there is nothing to wait for and the first
// argument is not read. Returns 1 and stores command and result when one is pending, else -1 with
// the guest's words left alone.
void sceMcSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    int32_t command = 0, result = 0;
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        McState& s = state();
        command = s.lastCmd;
        result = s.lastResult;
        pending = s.commandPending;
        // Cleared on reading, so each result is delivered once and a second sync in a row returns
        // -1.
        s.commandPending = false;
    }
    if (!pending) {
        setReturnS32(ctx, -1);
        return;
    }
    logLine("[MC] Sync cmd=" + std::to_string(command) + " result=" + std::to_string(result));
    storeWord(rdram, argU32(ctx, 1), command);
    storeWord(rdram, argU32(ctx, 2), result);
    setReturnS32(ctx, 1);
}

// Agrees with validPortSlot, which accepts only slot 0.
void sceMcGetSlotMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceMcChangeThreadPriority(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

}  // namespace ps2_stubs
