// IOP module loading and stopping from the EE, the module records behind them, the IRX dump, and the
// kernel's SIF command sender.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "iop/iop_types.h"
#include "kernel/ps2_rpc_state.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace {

using namespace rpc_detail;

// Bookkeeping for one module id. loaded is true exactly while refCount is not 0, and the code that
// changes one sets the other. A record is not erased when its module stops, so the id stays known.
struct SifModuleRecord {
    int32_t id = 0;
    std::string path;
    // The sifModuleKey form of path. Loads are compared by it, so two spellings of one file count
    // as the same module.
    std::string key;
    uint32_t refCount = 0;
    bool loaded = false;
};

// The mutex guards both maps and logCount. idByKey points a key at the id that recorded it last,
// while byId keeps older ids of the same file as unloaded records.
struct ModuleState {
    std::mutex mutex;  // g_sif_module_mutex
    std::map<int32_t, SifModuleRecord> byId;
    std::map<std::string, int32_t> idByKey;
    uint32_t logCount = 0;
};
// Allocated once and never deleted, so the state stays usable while other static objects are being
// destroyed at exit.
ModuleState& modules() {
    static ModuleState* s = new ModuleState();
    return *s;
}

constexpr uint32_t kMaxPath = 260;
constexpr uint32_t kMaxArgs = 0x10000;

// Takes the module mutex itself, and std::mutex is not recursive, so a caller must have released
// it before logging.
void logSifModuleAction(const char* action, int32_t id, const std::string& path, uint32_t refCount) {
    ModuleState& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Counts 0 to 23 pass, which gives 24 lines for the whole run, shared by loads and stops.
    if (m.logCount > 23) return;
    ++m.logCount;
    std::ostringstream line;
    line << "[SIF module] " << action << " id=" << id << " ref=" << refCount << " path=\"" << path << "\"\n";
    std::cout << line.str() << std::flush;
    ps2_log::append_runtime_log_text(line.str());
}

// Enters one successful load. The same id with the same key raises the count; anything else starts
// a record at count 1. For example, id 5 loading a.irx twice has count 2; if id 7 then loads
// a.irx, id 5 drops to 0 and unloaded, and the key points at 7.
void recordModule(int32_t id, const std::string& path) {
    const std::string key = sifModuleKey(path);
    // A path made only of slashes has an empty key. It gets no record, though the caller still
    // returns the module id to the guest.
    if (key.empty()) return;
    ModuleState& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto existing = m.byId.find(id);
    if (existing != m.byId.end() && existing->second.key == key) {
        ++existing->second.refCount;
        existing->second.loaded = true;
        return;
    }
    // The id now stands for another file, so its old key must go. It is erased only while it still
    // points at this id, since another id may have taken the key over in the meantime.
    if (existing != m.byId.end() && !existing->second.key.empty()) {
        const auto old = m.idByKey.find(existing->second.key);
        if (old != m.idByKey.end() && old->second == id) m.idByKey.erase(old);
    }
    const auto other = m.idByKey.find(key);
    // The file has moved to a new id. The old record stays but is marked unloaded, which keeps
    // loadedSifModuleList from naming the file twice.
    if (other != m.idByKey.end() && other->second != id) {
        const auto record = m.byId.find(other->second);
        if (record != m.byId.end()) {
            record->second.loaded = false;
            record->second.refCount = 0;
        }
    }
    m.idByKey[key] = id;
    m.byId[id] = SifModuleRecord{id, path, key, 1, true};
}

// The argument block: none for size 0; otherwise at most 64 KiB from a non-zero address, every byte
// mapped. False fails the call.
bool takeArguments(uint8_t* rdram, uint32_t size, uint32_t address, std::vector<uint8_t>& block) {
    // Cleared before the size test, so a call without arguments leaves an empty block, which the
    // loaders turn into a null pointer.
    block.clear();
    if (size == 0) return true;
    if (address == 0 || size > kMaxArgs) return false;
    block.resize(size);
    // Each byte is resolved on its own, so the block need not be contiguous in host memory. A
    // failure midway leaves the block partly filled; both loaders return before using it.
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t* p = ps2_stubs::getMemPtr(rdram, address + i);
        if (p == nullptr) return false;
        block[i] = *p;
    }
    return true;
}

// A guest path of at most 260 characters; false when it maps nowhere or runs past its memory before
// its end (a cut at 260 is no failure).
bool readPath(uint8_t* rdram, uint32_t address, std::string& path) {
    path.clear();
    const uint32_t available = ps2_stubs::guestContiguousBytes(address);
    const uint8_t* p = ps2_stubs::getMemPtr(rdram, address);
    if (p == nullptr) return false;
    for (uint32_t i = 0; i < kMaxPath; ++i) {
        // Tested before the read, since p is indexed directly. With three bytes available, "ab"
        // and its terminator succeed, while "abc" without one fails at i = 3.
        if (i >= available) return false;
        if (p[i] == 0) return true;
        path.push_back(static_cast<char>(p[i]));
    }
    return true;
}

// The number of vertical syncs a module load takes. The variable is read once and the result kept
// for the run: unset gives 5, text without a leading number or out of range for long gives 0,
// negative values give 0, and larger ones stop at 100000.
int32_t moduleLoadVsyncs() {
    static const int32_t count = [] {
        const auto value = kivo::env::get("KIVO_IOP_MODULE_LOAD_VSYNCS");
        if (!value.has_value()) return 5;
        // strtol sets errno only on an error, so a stale value from earlier code would otherwise
        // look like a failed parse.
        errno = 0;
        char* end = nullptr;
        const long parsed = std::strtol(value->c_str(), &end, 10);
        if (end == value->c_str() || errno != 0) return 0;
        return parsed < 0 ? 0 : static_cast<int32_t>(std::min<long>(parsed, 100000));
    }();
    return count;
}

}  // namespace

// Reduces a guest path to the form used for comparison. "cdrom0:\MODULES\SIO2MAN.IRX;1" becomes
// "cdrom0:/modules/sio2man.irx": slashes are unified, the version number is cut, leading slashes
// are dropped and letters lowered.
std::string sifModuleKey(const std::string& path) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    const size_t semicolon = key.find(';');
    // Only a semicolon followed by nothing but digits, at least one, counts as a version suffix.
    // Any other text after it stays part of the name.
    if (semicolon != std::string::npos && semicolon + 1 < key.size() &&
        std::all_of(key.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, key.end(),
                    [](char ch) { return ch >= '0' && ch <= '9'; })) {
        key.resize(semicolon);
        // ISO 9660 names without an extension end in a dot before the version, so "FOO.;1" must
        // become "foo". The dot stays when a dot or slash precedes it, which preserves ".." as a
        // path element.
        if (semicolon >= 2 && key[semicolon - 1] == '.') {
            const char before = key[semicolon - 2];
            if (before != '.' && before != '/' && before != '\\') key.resize(semicolon - 1);
        }
    }
    const size_t first = key.find_first_not_of('/');
    key.erase(0, first == std::string::npos ? key.size() : first);
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char above 0x7F can be.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return key;
}

// A stopped module is still found here, with loaded false and count 0. An unknown id gives a
// default result.
SifModuleInfo sifModuleInfo(int32_t id) {
    ModuleState& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    const auto it = m.byId.find(id);
    if (it == m.byId.end()) return {};
    return {true, it->second.refCount, it->second.loaded, it->second.path};
}

// Joins the keys of the loaded modules in ascending id order, at most six of them. Unloaded
// records are skipped before the limit is tested, so they use up no place.
std::string loadedSifModuleList() {
    ModuleState& m = modules();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::string list;
    int names = 0;
    for (const auto& [id, record] : m.byId) {
        if (!record.loaded) continue;
        if (names == 6) break;
        if (names != 0) list += "; ";
        list += record.key.empty() ? record.path : record.key;
        ++names;
    }
    return list;
}

// The last step of both loaders: it makes the calling guest thread wait as if the load took time,
// then returns the id. With a count of 5 at tick 100, the target tick is 104. A count of 0, a
// missing scheduler or a call outside guest execution skips the wait.
void finishIopModuleLoad(R5900Context* ctx, PS2Runtime* runtime, int32_t id) {
    const int32_t count = moduleLoadVsyncs();
    EeScheduler* scheduler = runtime != nullptr ? runtime->eeScheduler() : nullptr;
    if (count > 0 && scheduler != nullptr && scheduler->isExecutingGuest()) {
        scheduler->waitVSync(scheduler->currentVSyncTick() + static_cast<uint64_t>(count) - 1, id, {});
    }
    ps2SetReturnS32(ctx, id);
}

void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    std::vector<uint8_t> args;
    const uint32_t argsSize = ps2ArgU32(ctx, 1);
    // The chain stops at the first failure, so rdram and the address are checked before readPath
    // uses them. Path and arguments are copied to host memory before the runtime sees them.
    if (rdram == nullptr || ps2ArgU32(ctx, 0) == 0 || !readPath(rdram, ps2ArgU32(ctx, 0), path) || path.empty() ||
        !takeArguments(rdram, argsSize, ps2ArgU32(ctx, 2), args) || runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    const kivo::iop::ModuleLoadResult result =
        runtime->loadIopModule(path, args.empty() ? nullptr : args.data(), argsSize);
    // A load counts only when it was attempted and gave a positive id. Everything else becomes -1
    // for the guest, and no record is made.
    if (!result.attempted || result.moduleId <= 0) {
        std::cerr << "[SIF module] load failed path=" << path << " handled=" << (result.attempted ? 1 : 0)
                  << " id=" << result.moduleId << std::endl;
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // Recorded before the wait in finishIopModuleLoad, so the module is already listed while the
    // caller is held up.
    recordModule(result.moduleId, path);
    logSifModuleAction("load-emulated", result.moduleId, path, 1);
    finishIopModuleLoad(ctx, runtime, result.moduleId);
}

void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifLoadModule(rdram, ctx, runtime); }

// Loads an image that lies in memory. There is no path to record, so a tag made from a hash of the
// image takes its place as the module's identity.
void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t image = ps2ArgU32(ctx, 0);
    const uint32_t argsSize = ps2ArgU32(ctx, 1);
    std::vector<uint8_t> args;
    if (rdram == nullptr || image == 0 || ps2_stubs::getMemPtr(rdram, image) == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    uint64_t h = 0x14650fb0739d0383ull;
    // Hashes the first 2048 bytes, with unmapped ones counting as 0. Images that agree over that
    // span get the same tag, and recordModule then treats them as the same file.
    for (uint32_t i = 0; i < 2048; ++i) {
        const uint8_t* p = ps2_stubs::getMemPtr(rdram, image + i);
        h = (h ^ (p != nullptr ? *p : 0u)) * 0x100000001b3ull;
    }
    char tag[40];
    // 13 characters of prefix, 16 hex digits and the terminator make 30 bytes, within the 40 of
    // tag. The text is lower case without slashes or semicolons, so sifModuleKey leaves it
    // unchanged.
    std::snprintf(tag, sizeof(tag), "iopbuf:fnv64:%016llx", static_cast<unsigned long long>(h));
    if (!takeArguments(rdram, argsSize, ps2ArgU32(ctx, 2), args) || runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    const kivo::iop::ModuleLoadResult result =
        runtime->loadIopModuleBuffer(image, args.empty() ? nullptr : args.data(), argsSize);
    if (!result.attempted || result.moduleId <= 0) {
        std::cerr << "[SIF module] load-buffer failed addr=0x" << std::hex << image << std::dec << " tag=" << tag
                  << " handled=" << (result.attempted ? 1 : 0) << " id=" << result.moduleId << std::endl;
        ps2SetReturnS32(ctx, -1);
        return;
    }
    dumpIopModuleBuffer(runtime, image, result.moduleId);
    recordModule(result.moduleId, tag);
    logSifModuleAction("load-buffer-emulated", result.moduleId, tag, 1);
    finishIopModuleLoad(ctx, runtime, result.moduleId);
}

// Succeeds when either the runtime stopped the module or a record knows the id. After two loads
// the first stop leaves count 1 and the module loaded; the second brings it to 0 and unloaded.
void SifStopModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t id = ps2ArgS32(ctx, 0);
    const uint32_t resultAddress = ps2ArgU32(ctx, 3);
    int32_t stopResult = -1;
    const bool stopped = runtime != nullptr && runtime->stopIopModule(id, &stopResult);
    bool known = false;
    std::string path;
    uint32_t refCount = 0;
    // The block ends the lock before logSifModuleAction takes it again, which is why path and
    // count are copied out.
    if (id > 0) {
        ModuleState& m = modules();
        std::lock_guard<std::mutex> lock(m.mutex);
        const auto it = m.byId.find(id);
        if (it != m.byId.end()) {
            // The test keeps a further stop of an already stopped module from wrapping the
            // unsigned count.
            if (it->second.refCount != 0) --it->second.refCount;
            it->second.loaded = it->second.refCount != 0;
            known = true;
            path = it->second.path;
            refCount = it->second.refCount;
        }
    }
    uint8_t* word = resultAddress != 0 ? record(rdram, resultAddress, 4) : nullptr;
    if (stopped || known) {
        // The guest gets the module's own stop result only when the runtime stopped it; a module
        // known just from its record reports 0.
        if (word != nullptr) store(word, 0, static_cast<uint32_t>(stopped ? stopResult : 0));
        ps2SetReturnS32(ctx, 0);
        logSifModuleAction(stopped ? "stop-emulated" : "stop", id, path, refCount);
        return;
    }
    if (word != nullptr) store(word, 0, 0xFFFFFFFFu);
    ps2SetReturnS32(ctx, -1);
}

// Writes a loaded image to the folder named by KIVO_DUMP_IRX and does nothing without it. Every
// failure just returns, so a dump never changes the outcome of the load.
void dumpIopModuleBuffer(PS2Runtime* runtime, uint32_t iopAddress, int32_t id) {
    const char* folder = std::getenv("KIVO_DUMP_IRX");
    if (folder == nullptr || folder[0] == '\0' || runtime == nullptr) return;
    // 52 bytes is the size of a 32-bit ELF header. The test below compares its first word with the
    // ELF magic, read as a little-endian number.
    uint8_t header[52];
    if (!runtime->readIopMemory(iopAddress, header, sizeof(header))) return;
    if (load(header, 0) != 0x464C457Fu) return;
    auto half = [&](uint32_t offset) { return static_cast<uint64_t>(header[offset] | (header[offset + 1] << 8)); };
    const uint64_t phoff = load(header, 28);
    const uint64_t shoff = load(header, 32);
    const uint64_t phentsize = half(42), phnum = half(44), shentsize = half(46), shnum = half(48);
    // The file size is not given, so it is taken as the furthest end of the section table and all
    // segments. A table at 0x3000 with 10 entries of 40 bytes ends at 0x3190; a segment at 0x34
    // with 0x2000 file bytes ends at 0x2034 and changes nothing.
    uint64_t size = shoff + shnum * shentsize;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = iopAddress + phoff + i * phentsize;
        uint8_t ph[32];
        if (at > 0xFFFFFFFFull || !runtime->readIopMemory(static_cast<uint32_t>(at), ph, sizeof(ph))) continue;
        size = std::max<uint64_t>(size, static_cast<uint64_t>(load(ph, 4)) + load(ph, 16));
    }
    // The header fields come from the guest, so the size is capped at 2 MiB before anything is
    // allocated from it.
    size = std::min<uint64_t>(size, 0x200000);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!runtime->readIopMemory(iopAddress, bytes.data(), bytes.size())) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    char name[40];
    // Id 5 at address 0xA0000 gives "irx05_0a0000.irx". A later dump with the same id and address
    // replaces the file.
    std::snprintf(name, sizeof(name), "irx%02d_%06x.irx", id, iopAddress);
    std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Completes the packet header in guest memory, copies optional extra data to the IOP, then passes
// a host copy of the packet to the transport. It returns 1 once the packet was handed over, even
// when no IOP handler took it, and 0 if it stopped earlier.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    static int32_t logCount = 0;
    const uint32_t id = ps2ArgU32(ctx, 0);
    const uint32_t packet = ps2ArgU32(ctx, 1);
    const uint32_t packetSize = ps2ArgU32(ctx, 2);
    const uint32_t source = ps2ArgU32(ctx, 3);
    const uint32_t destination = ps2ArgU32(ctx, 4);
    const int32_t extraSize = ps2ArgS32(ctx, 5);
    // Set first, so each early return below reports failure.
    ps2SetReturnS32(ctx, 0);
    if (rdram == nullptr || runtime == nullptr || packetSize < 16 || packetSize > 112) return;
    uint8_t* words = record(rdram, packet, packetSize);
    if (words == nullptr) return;
    // Extra data needs a positive size and both addresses; if one is missing, the packet goes out
    // without it.
    const bool extra = extraSize > 0 && source != 0 && destination != 0;
    if (extra) {
        // The IOP range first: a guest-given size never sizes anything before both ends are known.
        const uint32_t length = static_cast<uint32_t>(extraSize);
        const uint8_t* bytes = record(rdram, source, length);
        if (!runtime->isIopMemoryRange(destination, length) || bytes == nullptr ||
            !runtime->writeIopMemory(destination, bytes, length)) {
            return;
        }
        // The low 8 bits hold the packet size, at most 112, and the rest the extra size: 32 and
        // 256 give 0x10020. The header is written only after the copy succeeded, so a failed copy
        // leaves the packet untouched.
        store(words, 0, packetSize | (static_cast<uint32_t>(extraSize) << 8));
        store(words, 4, destination);
    } else {
        store(words, 0, packetSize);
        store(words, 4, 0);
    }
    store(words, 8, id);
    uint8_t buffer[112] = {};
    std::memcpy(buffer, words, packetSize);
    const bool taken = PS2IopTransport::sendSifCommand(runtime, rdram, id, buffer, packetSize);
    // The first 16 commands are logged, and after that only those without a handler.
    if (logCount <= 15 || !taken) {
        std::ostringstream line;
        line << std::hex << "[sceSifSendCmd] cid=0x" << id << " packet=0x" << packet << " psize=0x" << packetSize
             << " extra=0x" << source << "->0x" << destination << "/0x"
             << (extra ? static_cast<uint32_t>(extraSize) : 0u);
        if (!taken) line << " (no IOP handler)";
        std::cout << line.str() << std::endl;
        ps2_log::append_runtime_log_text(line.str() + "\n");
        ++logCount;
    }
    ps2SetReturnS32(ctx, 1);
}

}  // namespace ps2_syscalls
