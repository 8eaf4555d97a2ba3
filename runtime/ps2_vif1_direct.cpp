// VIF1 DIRECT/DIRECTHL payloads turned into whole GIF packets for path 2, and the hand-off of VU1
// work to the VU1 thread: what that thread executes for each queued command, and the waits and
// ordering points the rest of the runtime uses.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <csignal>

#include "gs/gif_arbiter.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_vif.h"
#include "vu/vu1_stats.h"
#include "vu/vu1_thread.h"
#include "vu/vu1jit.h"

// An attached debugger reads this to place a watchpoint (KIVO_GDB_WATCH).
extern "C" {
volatile const void* kivo_gdb_watch_address = nullptr;
}

namespace {

// Each thread has its own copy: mtvuExecute sets it on the thread that runs the command and
// mtvuCurrentFbrst reads it there. A thread that never ran mtvuExecute reads 0.
thread_local uint32_t t_mtvuFbrst = 0;

// Limit on what may stay in path2Buffer after whole packets have been taken out, so a large
// transfer made of complete packets doesn't count against it.
constexpr uint32_t kPath2GuardBytes = 0x100000u;

// Copied with memcpy because the pointer may have any alignment; a plain uint64_t load would
// require an aligned one.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes of the GIF packet whose tag starts at `tag`, the tag included.
uint64_t gifPacketBytes(const uint8_t* tag) {
    const uint64_t low = load64(tag);
    const uint64_t nloop = low & 0x7FFFu;
    const uint64_t flg = (low >> 58) & 3u;
    uint64_t nreg = (low >> 60) & 0xFu;
    // An NREG field of 0 encodes 16 registers. PACKED data takes 16 bytes per register; REGLIST
    // takes 8, padded to a whole quadword. For example, REGLIST with NLOOP 3 and NREG 5 has 120
    // data bytes, rounded up to 128, so 144 with the tag. The remaining formats count NLOOP in
    // quadwords and ignore NREG.
    if (nreg == 0) nreg = 16;
    if (flg == 0) return 16 + nloop * nreg * 16;
    if (flg == 1) return 16 + ((nloop * nreg * 8 + 15) & ~uint64_t{15});
    return 16 + nloop * 16;
}

// Set with any value, not only a number: the number caps the CSR trace, which this one is not.
bool traceGsFinishSet() {
    static const bool on = kivo::env::get("KIVO_TRACE_GS_FINISH").has_value();
    return on;
}

// A debugger trap raised without a tracer would end the process: only raise it when one is there.
bool debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel reports a tracer pid of 0 when nobody is tracing. The offset 10 skips the
        // label, and strtol skips the blank after it. If the file can't be opened the loop never
        // runs and the answer is false.
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void gdbWatchTrap(const void* address) {
    static const bool wanted = [] {
        const auto value = kivo::env::get("KIVO_GDB_WATCH");
        return value && *value == "vif1-image-latch";
    }();
    static bool done = false;
    if (!wanted || done) return;
    done = true;
    // Stored before the trap is raised, so the debugger can already read the address when it stops
    // here.
    kivo_gdb_watch_address = address;
    if (debuggerAttached()) {
        std::raise(SIGTRAP);
    } else {
        std::fprintf(stderr, "[vif1] KIVO_GDB_WATCH: no debugger attached, not trapping (watch address %p)\n",
                     address);
    }
}

const std::string* vu1ProgramDumpDirectory() {
    static const std::optional<std::string> directory = [] {
        auto value = kivo::env::get("KIVO_DUMP_VU1_PROGRAMS");
        // An empty value counts as unset, which lets callers test only for a null pointer. The
        // string is static, so the returned pointer stays valid.
        if (value && value->empty()) value.reset();
        return value;
    }();
    return directory ? &*directory : nullptr;
}

uint64_t fnv1a(const uint8_t* data, uint32_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Writes each program once per process. The file name joins load address and content hash, so the
// same code at another address gets its own file, while a repeated upload stops at the set lookup.
// The chunks directory must already exist, since fopen creates none.
void dumpVu1Program(uint32_t address, const uint8_t* data, uint32_t size) {
    const std::string* directory = vu1ProgramDumpDirectory();
    if (!directory) return;
    static std::mutex lock;
    static std::set<std::string> seen;
    char name[64];
    std::snprintf(name, sizeof(name), "%04x_%016llx", address, static_cast<unsigned long long>(fnv1a(data, size)));
    std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(name).second) return;
    const std::string path = *directory + "/chunks/" + name + ".bin";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

// Any of these settings makes mtvuUnpack give up its plain copy and send every unpack through
// unpackToVu.
bool mtvuDiagnosticsSet() {
    static const bool set = kivo::env::isSet("KIVO_WATCH_VU1") || kivo::env::isSet("KIVO_UNPACK_CHECK") ||
                            kivo::env::isSet("KIVO_TRACE_UNPACK_STATS");
    return set;
}

// KIVO_MTVU_UNPACK_COUNT: how often the VU1 thread's unpacks take the plain copy.
void countMtvuUnpack(bool plain, uint32_t code, uint32_t mode, uint32_t cl, uint32_t wl) {
    static const uint64_t every = kivo::env::number("KIVO_MTVU_UNPACK_COUNT", 0);
    if (every == 0) return;
    using Key = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>;
    static std::map<Key, uint64_t> others;
    static uint64_t total = 0;
    static uint64_t plainCount = 0;
    ++total;
    if (plain) {
        ++plainCount;
    } else {
        // Unpacks that missed the plain copy are grouped by opcode, mode, CL and WL, which shows
        // the shapes that took the general path. The 0x7F mask drops the top bit of the code, so
        // two codes differing only there share an entry.
        ++others[Key{(code >> 24) & 0x7Fu, mode, cl, wl}];
    }
    if (total < every) return;
    std::fprintf(stderr, "[mtvu:unpack] %llu of %llu plain\n", static_cast<unsigned long long>(plainCount),
                 static_cast<unsigned long long>(total));
    for (const auto& [key, count] : others) {
        std::fprintf(stderr, "[mtvu:unpack]   opcode=0x%02llx mode=%llu cl=%llu wl=%llu: %llu\n",
                     static_cast<unsigned long long>(std::get<0>(key)), static_cast<unsigned long long>(std::get<1>(key)),
                     static_cast<unsigned long long>(std::get<2>(key)), static_cast<unsigned long long>(std::get<3>(key)),
                     static_cast<unsigned long long>(count));
    }
    // Everything restarts after a report, so the printed figures cover only the unpacks since the
    // previous one.
    others.clear();
    total = 0;
    plainCount = 0;
}

}  // namespace

// ---- Path 2 ----

void PS2Memory::submitVif1DirectPayload(const uint8_t* data, uint32_t qwords, bool isHl) {
    gdbWatchTrap(&path2Owing);
    if (qwords == 0 || !data) return;
    const std::size_t bufferedBefore = path2Buffer.size();
    const uint32_t owingBefore = path2Owing.load(std::memory_order_relaxed);
    // The flag belongs to the payload that opens a packet; a later payload that merely continues
    // it must not change it.
    if (path2Buffer.empty()) path2BufferHl = isHl;
    path2Buffer.insert(path2Buffer.end(), data, data + std::size_t{qwords} * 16u);

    // The VIF stream may cut a GIF packet anywhere; the GS takes only whole ones.
    std::size_t complete = 0;
    // Between calls the buffer holds at most one unfinished packet, starting at its tag. Suppose
    // it now has 80 bytes: a 32-byte packet, then a tag announcing 64. The first fits, the second
    // would end at 96, so complete stays at 32 and 48 bytes remain. Each packet is at least 16
    // bytes long, so the loop always advances.
    while (path2Buffer.size() - complete >= 16) {
        const uint64_t bytes = gifPacketBytes(path2Buffer.data() + complete);
        if (complete + bytes > path2Buffer.size()) break;
        complete += static_cast<std::size_t>(bytes);
    }
    if (complete > 0) {
        submitGifPacket(GifPathId::Path2, path2Buffer.data(), static_cast<uint32_t>(complete), true, path2BufferHl);
        path2Buffer.erase(path2Buffer.begin(), path2Buffer.begin() + static_cast<std::ptrdiff_t>(complete));
        // Finishing a packet used up whatever was buffered before this call, so any remainder
        // comes from this payload and takes its flag.
        path2BufferHl = isHl;
    }
    // Quadwords the open packet still needs, 0 when none is open. The loop above stopped because
    // this packet is longer than the buffer, so the subtraction can't wrap: 64 bytes announced
    // with 48 present gives 1.
    uint32_t owing = 0;
    if (path2Buffer.size() >= 16) {
        owing = static_cast<uint32_t>((gifPacketBytes(path2Buffer.data()) - path2Buffer.size()) / 16u);
    }
    path2Owing.store(owing, std::memory_order_relaxed);

    const bool openedBefore = bufferedBefore != 0;
    const bool openAfter = !path2Buffer.empty();
    // Reports only a change between open and closed, and only when more than 255 quadwords were
    // outstanding before or after the call.
    if (traceGsFinishSet() && openedBefore != openAfter && std::max(owingBefore, owing) > 255) {
        std::string line = openedBefore ? "[vif1:path2] closed" : "[vif1:path2] opened";
        char text[160];
        std::snprintf(text, sizeof(text), " by DIRECT%s qw=%u owing=%u vif1 chcr=0x%x madr=0x%x tadr=0x%x",
                      isHl ? "HL" : "", qwords, owing, ioRegisters.count(0x10009000u) ? ioRegisters[0x10009000u] : 0u,
                      ioRegisters.count(0x10009010u) ? ioRegisters[0x10009010u] : 0u,
                      ioRegisters.count(0x10009030u) ? ioRegisters[0x10009030u] : 0u);
        line += text;
        if (openAfter) {
            const uint8_t* tag = path2Buffer.data();
            std::snprintf(text, sizeof(text), " tag=%08x_%08x_%08x_%08x", load32(tag + 12), load32(tag + 8),
                          load32(tag + 4), load32(tag));
            line += text;
        }
        const uint8_t* call = t_vif1TransferData;
        // The payload may lie outside the current transfer's memory; only when it lies inside do
        // the offset, the guest address and the surrounding words mean anything.
        if (!openedBefore && call && data >= call && data < call + t_vif1TransferSize) {
            const uint32_t offset = static_cast<uint32_t>(data - call);
            std::snprintf(text, sizeof(text), " transfer-size=0x%x payload@+0x%x guest=0x%x before:", t_vif1TransferSize,
                          offset, vif1TransferGuestAddress(offset));
            line += text;
            // Prints up to 16 words ahead of the payload. Near the start of the transfer it begins
            // at offset & 3, so the last word still ends exactly at the payload: offset 22 starts
            // at 2 and its last word is at 18.
            for (uint32_t at = offset >= 64 ? offset - 64 : offset & 3u; at + 4 <= offset; at += 4) {
                std::snprintf(text, sizeof(text), " %08x", load32(call + at));
                line += text;
            }
            line += " | after:";
            for (uint32_t at = offset, n = 0; n < 12 && at + 4 <= t_vif1TransferSize; at += 4, ++n) {
                std::snprintf(text, sizeof(text), " %08x", load32(call + at));
                line += text;
            }
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    // Dropping the buffer means the first quadword of the next payload is read as a new tag.
    if (path2Buffer.size() > kPath2GuardBytes) {
        static uint32_t budget = 0;
        if (kivoLogBudget(budget, 16, "ps2_vif1_interpreter:625")) {
            std::fprintf(stderr, "[vif1] PATH2 GIF tag still open after %zu bytes; dropping it (desynchronised stream?)\n",
                         path2Buffer.size());
        }
        path2Buffer.clear();
        path2Owing.store(0, std::memory_order_relaxed);
    }
}

// ---- Ordering with the VU1 thread ----

void PS2Memory::onGifFeeder(std::function<void()> action) {
    // With a VU1 thread the action is handed over and may run after this returns, so whatever it
    // captures must live that long. On that thread itself, or without one, it runs before
    // returning.
    if (vu1Thread && !vu1Thread->onThread()) {
        vu1Thread->pushCall(std::move(action));
        return;
    }
    action();
}

void PS2Memory::mtvuWait() const {
    // The VU1 thread must not wait here: it would be waiting for itself to become idle.
    if (vu1Thread && !vu1Thread->onThread()) vu1Thread->waitIdle();
}

void PS2Memory::mtvuQueueVsync(std::function<void()> callback) {
    if (vu1Thread && !vu1Thread->onThread()) {
        vu1Thread->pushVsync(std::move(callback));
        return;
    }
    if (callback) callback();
}

// ---- Executed by the VU1 thread ----

void PS2Memory::mtvuExecute(bool start, uint32_t pc, uint32_t top, uint32_t itop, uint32_t fbrst) {
    // The VU1 run reads the FBRST that was current when the start was queued, not a later one.
    t_mtvuFbrst = fbrst;
    // A start passes its own pc; a continue has no use for pc and passes only top and itop. If the
    // matching hook isn't set, nothing runs.
    if (start) {
        if (vu1StartHook) vu1StartHook(pc, top, itop);
    } else if (vu1ContinueHook) {
        vu1ContinueHook(top, itop);
    }
}

uint32_t PS2Memory::mtvuCurrentFbrst() { return t_mtvuFbrst; }

void PS2Memory::mtvuMpg(uint32_t address, const uint8_t* data, uint32_t size) {
    // Rejecting an address past the end first keeps the subtraction in the clamp below from
    // wrapping. An upload of 64 bytes starting 16 bytes before the end stores only 16.
    if (!vu1Code || address >= kVu1MemorySize) return;
    const uint32_t requested = size;
    if (size > kVu1MemorySize - address) size = kVu1MemorySize - address;
    // An unchanged re-upload keeps the generation, and with it every decoder built from this code.
    if (std::memcmp(vu1Code + address, data, size) != 0) {
        std::memcpy(vu1Code + address, data, size);
        // Raised after the copy, with release ordering, so a thread that acquires the new number
        // also sees the new code.
        vu1CodeGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    vu1jit::noteMpg(address, vu1Code + address, requested, vu1CodeGeneration.load(std::memory_order_acquire));
    dumpVu1Program(address, data, size);
    ps2Vu1RecordMpg(address, size);
}

void PS2Memory::mtvuUnpack(uint32_t code, uint32_t cycle, uint32_t mode, uint32_t mask, uint32_t tops,
                           const uint8_t* data, uint32_t size) {
    // The unpack uses the register values queued with the command, held in a set kept for this
    // thread. ROW and COL are not passed here; they keep what mtvuRow and mtvuCol last stored, so
    // those commands must run first.
    VIFRegisters& regs = vu1ThreadVifRegisters;
    regs.cycle = cycle;
    regs.mode = mode;
    regs.mask = mask;
    regs.tops = tops;
    const uint32_t cl = cycle & 0xFFu;
    const uint32_t wl = (cycle >> 8) & 0xFFu;
    // The 0x1F mask keeps the bit that turns on write masking, so opcode 0x6C qualifies and its
    // masked form 0x7C doesn't. A cycle of 0x0101 passes, while 0x0104 (CL 4, WL 1) leaves gaps
    // between writes and needs unpackToVu.
    const bool plainShape = ((code >> 24) & 0x1Fu) == 0x0Cu && mode == 0 && cl == wl && cl != 0;
    const bool diagnostics = mtvuDiagnosticsSet();
    uint32_t num = ps2_vif::numField(code);
    // A NUM field of 0 encodes 256.
    if (num == 0) num = 256;
    countMtvuUnpack(plainShape && !diagnostics, code, mode, cl, wl);
    // A payload shorter than NUM quadwords isn't copied here, since memcpy would read past its
    // end.
    if (plainShape && !diagnostics && size >= num * 16u && vu1Data) {
        // V4-32 with CL = WL writes the quadwords as they are, one after the other.
        uint32_t address = (ps2_vif::immediate(code) + ((code & 0x8000u) ? tops : 0u)) & 0x3FFu;
        // VU1 data memory wraps after 1024 quadwords. Eight quadwords at address 1020 fill 1020 to
        // 1023, then 0 to 3. With at most 256 to write, two passes are enough.
        while (num > 0) {
            const uint32_t run = std::min(num, 1024u - address);
            std::memcpy(vu1Data + address * 16u, data, run * 16u);
            data += run * 16u;
            num -= run;
            address = 0;
        }
        return;
    }
    unpackToVu(regs, vu1Data, kVu1MemorySize, true, code, data, size);
}

void PS2Memory::mtvuRow(const uint32_t* words) { std::memcpy(vu1ThreadVifRegisters.row, words, 16); }

void PS2Memory::mtvuCol(const uint32_t* words) { std::memcpy(vu1ThreadVifRegisters.col, words, 16); }

void PS2Memory::mtvuGif(uint32_t path, bool flagA, bool flagB, const uint8_t* data, uint32_t size) {
    // The ring carries (directHl, immediate) in the order pushGif took them.
    submitGifPacketNow(static_cast<GifPathId>(path), data, size, flagB, flagA);
}

void PS2Memory::mtvuAfterCommand() {
    const uint64_t bits = gsRegisters.CSR.load(std::memory_order_acquire) & 3u;
    // One event per rising SIGNAL/FINISH: a bit must be seen clear before it counts again.
    if ((bits & ~gsEventBits) != 0 && gsEventHook) gsEventHook();
    // Stored even when nothing fired, so that a cleared bit can fire again. Going from 0 to 2
    // calls the hook, staying at 2 doesn't, and 2 to 3 calls it again. Both bits rising together
    // give one call.
    gsEventBits = bits;
}

// ---- Life cycle ----

void PS2Memory::shutdownVu1Thread() { vu1Thread.reset(); }

void PS2Memory::resetVif0Stream() { vif0Carry.clear(); }

// Forgets a partly received command and a partly collected path 2 packet together, so the next
// bytes are read as the start of something new. path2Owing has to be cleared along with the buffer
// it describes.
void PS2Memory::resetVif1Stream() {
    vif1Carry.clear();
    pendingDirectQwords.store(0, std::memory_order_relaxed);
    pendingDirectHl = false;
    path2Buffer.clear();
    path2Owing.store(0, std::memory_order_relaxed);
    path2BufferHl = false;
}

void PS2Memory::resetVifState() {
    // Goes first because commands run by the thread use vu1ThreadVifRegisters and gsEventBits,
    // which are overwritten below without a lock.
    shutdownVu1Thread();
    ps2Vif1ResetStall();
    resetVif0Stream();
    resetVif1Stream();
    vu1ThreadVifRegisters = VIFRegisters{};
    gsEventBits = 0;
    gsRawBatchCount.store(0, std::memory_order_relaxed);
    std::memset(gsRawBatchAddresses, 0, sizeof(gsRawBatchAddresses));
    vif1Segments = nullptr;
    vif1SegmentBase = 0;
    vif1StallProbe = [](uint32_t& position) { return ps2Vif1TakeStall(position); };
    // The hook captures this object by pointer, so it must not be called after the object is gone.
    vif1ResetHook = [this] { resetVif1Stream(); };
    // Idle until VIF1 queues work, so it may exist before the memories are (re)allocated.
    if (Vu1Thread::enabled()) vu1Thread.reset(new Vu1Thread(*this));
}
