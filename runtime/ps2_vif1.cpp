// The VIF1 command interpreter, its interrupt-bit stall, and its history rings and traces.
//
// A VIF1 call gets whatever bytes the DMA transfer lists or a FIFO write have: a VIFcode and its data
// may be cut anywhere between two calls (chain tags and 16-byte FIFO writes cut the stream without
// regard to commands). The bytes of a cut command are kept in vif1Carry and the command runs, whole,
// once the next call has delivered the rest, so splitting a stream never changes what it does.
#include "runtime/ps2_vif.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gs/gs_raw_dump.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "vu/vu1_thread.h"

// Set by runVif1Command and turned into a stall by the loop of processVIF1Data, so the command
// that carries the bit still runs to its end.
bool t_vif1IbitArmed = false;
bool t_vif1Stalled = false;
uint32_t t_vif1StallPos = 0;
std::atomic<int32_t> g_vif1IbitInterrupts{0};

// Without a segment list, vif1TransferGuestAddress compares this pointer with main memory to find
// where the call's bytes came from.
thread_local const uint8_t* t_vif1TransferData = nullptr;
thread_local uint32_t t_vif1TransferSize = 0;

namespace {

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- History rings (KIVO_TRACE_RAWXYZ) ----

bool rawXyzTraceOn() {
    // Read on the first call and kept for the whole run, so the test costs little on the command
    // path.
    static const bool on = kivo::env::isSet("KIVO_TRACE_RAWXYZ");
    return on;
}

struct TagEntry {
    uint32_t address;
    uint64_t tag;
    uint32_t asp;
    uint32_t chcr;
};
struct CodeEntry {
    // TOPS and STAT are stored as the command found them, because the entry is recorded before the
    // command changes any register.
    uint32_t code, tops, stat, guest;
    uint64_t seq;
};
constexpr std::size_t kTagRingSize = 65536;
constexpr std::size_t kCodeRingSize = 128;

// The storage is created on first use. With the trace off, nothing is pushed and the dump loop has
// no entries to visit, so the 65536 slots are not allocated.
std::vector<TagEntry>& tagRing() {
    static std::vector<TagEntry> ring(kTagRingSize);
    return ring;
}
// Counts all pushes and does not wrap at the ring size; the slot is this number modulo the size.
// The dump needs the full count to tell a partly filled ring from one that has wrapped.
uint64_t g_vif1TagRingSeq = 0;
CodeEntry g_vif1Ring[kCodeRingSize];
uint64_t g_vif1RingSeq = 0;

// ---- Traces ----

uint64_t traceVif1Limit() {
    // Zero, the default, turns the trace off.
    static const uint64_t limit = kivo::env::number("KIVO_TRACE_VIF1", 0);
    return limit;
}

// Follows one exact VIFcode: `code` is compared with the whole word, immediate and NUM included,
// not with the opcode alone. `skip` matches pass silently before the first one is printed.
struct CmdTrace {
    bool on = false;
    uint32_t code = 0;
    uint64_t skip = 0;
    uint64_t seen = 0;
    uint32_t printed = 0;
};

CmdTrace& cmdTrace() {
    static CmdTrace trace = [] {
        CmdTrace t;
        if (const auto value = kivo::env::get("KIVO_TRACE_VIF1_CMD")) {
            char* end = nullptr;
            const unsigned long code = std::strtoul(value->c_str(), &end, 16);
            // strtoul leaves `end` at the start when it finds no hexadecimal digit; such a text
            // keeps the trace off instead of matching code 0.
            if (end != value->c_str()) {
                t.on = true;
                t.code = static_cast<uint32_t>(code);
                t.skip = kivo::env::number("KIVO_TRACE_VIF1_CMD_SKIP", 0);
            }
        }
        return t;
    }();
    return trace;
}

// KIVO_TRACE_VIF1_SEQ: address=value conditions joined by '&'; once they all hold at the start of a
// call, the sequence trace stays on for the rest of the run.
struct Vif1Seq {
    // Pairs of guest address and expected 32-bit value. An empty list means the trace cannot
    // latch.
    std::vector<std::pair<uint32_t, uint32_t>> conditions;
    bool latched = false;
    uint64_t lines = 0;
    uint64_t limit = 4000;
};

Vif1Seq& vif1Seq() {
    static Vif1Seq seq = [] {
        Vif1Seq s;
        s.limit = kivo::env::number("KIVO_TRACE_VIF1_SEQ_MAX", 4000);
        const auto text = kivo::env::get("KIVO_TRACE_VIF1_SEQ");
        if (!text) return s;
        std::size_t start = 0;
        // find gives npos when no '&' is left, and min turns that into the text's end. For
        // "0x100=5&0x200=7" the items end at 7 and 15; start then becomes 16, past the size of 15,
        // and the loop stops.
        while (start <= text->size()) {
            const std::size_t end = std::min(text->find('&', start), text->size());
            const std::string item = text->substr(start, end - start);
            if (!item.empty()) {
                const std::size_t eq = item.find('=');
                char* rest = nullptr;
                // Base 0 accepts decimal, 0x-prefixed hexadecimal and octal with a leading zero.
                // An item without '=' takes its value from the text after the address, so a bare
                // "0x100" waits for the value 0.
                const uint32_t address = static_cast<uint32_t>(std::strtoul(item.c_str(), &rest, 0));
                const char* valueText = eq != std::string::npos ? item.c_str() + eq + 1 : rest;
                const uint32_t value = static_cast<uint32_t>(std::strtoul(valueText, nullptr, 0));
                s.conditions.emplace_back(address, value);
            }
            start = end + 1;
        }
        return s;
    }();
    return seq;
}

// A true result uses up one line of the limit, so call it only where a line is then printed.
bool seqLine(Vif1Seq& seq) {
    if (!seq.latched || seq.lines >= seq.limit) return false;
    ++seq.lines;
    return true;
}

// Prints the whole words of [from, to) and leaves out a tail of one to three bytes. There is no
// bounds check: the caller must keep the range inside the buffer.
std::string hexWords(const uint8_t* data, uint32_t from, uint32_t to) {
    std::string text;
    char word[16];
    for (uint32_t at = from; at + 4 <= to; at += 4) {
        std::snprintf(word, sizeof(word), " %x", load32(data + at));
        text += word;
    }
    return text;
}

constexpr uint32_t kVu1Bytes = PS2Memory::kVu1MemorySize;

// While the raw GS command dump runs, the packets of each VU1 program are tagged with the guest
// addresses its UNPACK data came from.
bool rawGsDumpActive() { return kivoGsRawActive(); }

unsigned long long path1Count() { return static_cast<unsigned long long>(g_path1Packets.load(std::memory_order_relaxed)); }

}  // namespace

// ---- Stall and rings ----

bool ps2Vif1IbitStallEnabled() {
    static const bool enabled = kivo::env::flagNotOff("KIVO_VIF1_IBIT_STALL");
    return enabled;
}

// Taking the stall clears it, so one stop is handed out once. When none is pending, `position` is
// left untouched.
bool ps2Vif1TakeStall(uint32_t& position) {
    if (!t_vif1Stalled) return false;
    t_vif1Stalled = false;
    position = t_vif1StallPos;
    return true;
}

// Also forgets interrupts that were counted but not yet drained. Only the stall's variables are
// reset here; VIF1_STAT and the carried bytes stay as they are.
void ps2Vif1ResetStall() {
    t_vif1IbitArmed = false;
    t_vif1Stalled = false;
    t_vif1StallPos = 0;
    g_vif1IbitInterrupts.store(0);
}

bool ps2TraceVif1Stall() {
    static const uint64_t limit = kivo::env::number("KIVO_TRACE_VIF1_STALL", 0);
    static std::atomic<uint64_t> count{0};
    if (limit == 0) return false;
    // The counter keeps rising after the limit is reached, but with a limit of 0 it is not touched
    // at all.
    return count.fetch_add(1, std::memory_order_relaxed) < limit;
}

void ps2Vif1TagRingPush(uint32_t tagAddress, uint64_t tag, uint32_t asp, uint32_t chcr) {
    if (!rawXyzTraceOn()) return;
    tagRing()[g_vif1TagRingSeq % kTagRingSize] = TagEntry{tagAddress, tag, asp, chcr};
    ++g_vif1TagRingSeq;
}

namespace {
void ps2Vif1RingRecord(uint32_t code, uint32_t tops, uint32_t stat, uint32_t guest) {
    if (!rawXyzTraceOn()) return;
    // Sequence numbers start at 1, hence the -1 for the slot: the first entry has number 1 and
    // goes to slot 0. An entry with number 0 has not been written.
    const uint64_t seq = ++g_vif1RingSeq;
    g_vif1Ring[(seq - 1) % kCodeRingSize] = CodeEntry{code, tops, stat, guest, seq};
}
}  // namespace

void ps2Vif1RingDump() {
    std::string text = "[vif1-tags]";
    char item[96];
    const uint64_t tags = std::min<uint64_t>(g_vif1TagRingSeq, kTagRingSize);
    // Walks from the oldest entry still held to the newest.
    for (uint64_t i = g_vif1TagRingSeq - tags; i < g_vif1TagRingSeq; ++i) {
        const TagEntry& e = tagRing()[i % kTagRingSize];
        std::snprintf(item, sizeof(item), " %x:%x/%x(asp%x c%x)", e.address, static_cast<uint32_t>(e.tag),
                      static_cast<uint32_t>(e.tag >> 32), e.asp, e.chcr);
        text += item;
    }
    text += "\n[vif1-ring]";
    const uint64_t codes = std::min<uint64_t>(g_vif1RingSeq, kCodeRingSize);
    // After 200 commands the 128-slot ring holds indexes 72 to 199, so the walk starts at slot 72,
    // wraps to slot 0 after slot 127 and ends at slot 71.
    for (uint64_t i = g_vif1RingSeq - codes; i < g_vif1RingSeq; ++i) {
        const CodeEntry& e = g_vif1Ring[i % kCodeRingSize];
        std::snprintf(item, sizeof(item), " %x@%x(t%x%s)", e.code, e.guest, e.tops,
                      (e.stat & ps2_vif::kStatDbf) ? "d" : "");
        text += item;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::pair<uint32_t, uint32_t>> ps2_vif::parseVu1WatchRange(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long start = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str()) return std::nullopt;
    unsigned long last = start;
    // "100-10f" gives the pair 0x100 and 0x10f, while "200" keeps last equal to start and names
    // one quadword. "100-" has no digits after the dash and is refused, as is text left over after
    // the last number.
    if (*end == '-') {
        const char* from = end + 1;
        last = std::strtoul(from, &end, 16);
        if (end == from) return std::nullopt;
    }
    if (*end != '\0') return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(start), static_cast<uint32_t>(last));
}

namespace {
// An unset variable and a malformed text end up alike as no range. The parsed result is kept for
// the run, since the watch test may be asked for one quadword after another.
const std::optional<std::pair<uint32_t, uint32_t>>& watchRange() {
    static const std::optional<std::pair<uint32_t, uint32_t>> range = [] {
        const auto text = kivo::env::get("KIVO_WATCH_VU1");
        return text ? ps2_vif::parseVu1WatchRange(*text) : std::nullopt;
    }();
    return range;
}
}  // namespace

bool ps2Vu1DataWatchActive() { return watchRange().has_value(); }

bool ps2Vu1DataWatched(uint32_t qword) {
    const auto& range = watchRange();
    // Both ends are included. A range written backwards, such as "10f-100", is accepted by the
    // parser but matches no quadword.
    return range && qword >= range->first && qword <= range->second;
}

// Maps a byte offset within the current VIF1 call to the guest address it was read from, for the
// traces and the raw GS dump. The result 0 stands for unknown.
uint32_t PS2Memory::vif1TransferGuestAddress(uint32_t offset) const {
    if (!vif1Segments || vif1Segments->empty()) {
        // A normal transfer from main memory is read where it lies.
        const uint8_t* data = t_vif1TransferData;
        if (rdram && data >= rdram && data < rdram + rdramSize) {
            return static_cast<uint32_t>(data - rdram) + offset;
        }
        return 0;
    }
    // Segment offsets count from a point vif1SegmentBase bytes before this call's first byte.
    const uint32_t x = offset + vif1SegmentBase;
    // upper_bound finds the first segment that starts after x, so the one before it holds x; the
    // list must be sorted by offset. With segments 0 -> 0x100000 and 0x40 -> 0x200000, x = 0x50
    // selects the second and gives 0x200010.
    const auto after = std::upper_bound(vif1Segments->begin(), vif1Segments->end(), x,
                                        [](uint32_t value, const TransferSegment& s) { return value < s.offset; });
    if (after == vif1Segments->begin()) return 0;
    const TransferSegment& segment = *(after - 1);
    return x - segment.offset + segment.address;
}

// ---- The interpreter ----

namespace {


// Ends the current call on behalf of the interrupt bit. Disarming comes with it, so the stream can
// go on from `position` without stopping again for the same VIFcode.
void stallAt(VIFRegisters& regs, uint32_t position) {
    t_vif1IbitArmed = false;
    regs.stat |= ps2_vif::kStatVis | ps2_vif::kStatInt;
    t_vif1StallPos = position;
    t_vif1Stalled = true;
    g_vif1IbitInterrupts.fetch_add(1);
}

}  // namespace

namespace {

// A VIF1 call's view of its bytes: where the command being run sits, for the traces.
struct Vif1CallView {
    // The bytes of the call, not of the command: a command completed from the carry lives in a
    // separate buffer, so it must not be looked up through this pointer.
    const uint8_t* data;
    uint32_t size;
    uint32_t offset;  // of the command's VIFcode; carried commands report their completing call
};

// Feeds three independent traces: the VIFcode ring, the general trace with its limit, and the
// trace of one chosen code. `available` counts the bytes readable at `command`, VIFcode included,
// and bounds the words printed.
void traceCommand(PS2Memory& memory, const Vif1CallView& view, const uint8_t* command, uint32_t available,
                  uint32_t code) {
    static uint64_t traced = 0;
    const uint32_t guest = memory.vif1TransferGuestAddress(view.offset);
    ps2Vif1RingRecord(code, memory.vif1Registers.tops, memory.vif1Registers.stat, guest);
    // NOPs are left out, so padding does not use up the limit.
    if (traceVif1Limit() != 0 && ps2_vif::command(code) != 0 && traced < traceVif1Limit()) {
        ++traced;
        std::string next;
        char word[16];
        for (uint32_t i = 1; i <= 4 && 4 * i + 4 <= available; ++i) {
            std::snprintf(word, sizeof(word), "%s%x", i == 1 ? "" : ",", load32(command + 4 * i));
            next += word;
        }
        std::fprintf(stderr, "[vif1] cmd=0x%x at+0x%x/0x%x guest=0x%x next=%s\n", code, view.offset, view.size, guest,
                     next.c_str());
    }
    CmdTrace& cmd = cmdTrace();
    if (!cmd.on || code != cmd.code) return;
    // The increment happens on each match, printed or not. With skip = 2 the first two matches
    // pass and the third to sixth are printed, because four is the most this trace prints.
    if (cmd.seen++ < cmd.skip || cmd.printed >= 4) return;
    ++cmd.printed;
    std::string line;
    char text[128];
    std::snprintf(text, sizeof(text), "[vif1:cmd] 0x%x at +0x%x/0x%x transfer-size=0x%x guest=0x%x", code, view.offset,
                  view.size, view.size, guest);
    line += text;
    // The bound keeps the 16 bytes inside main memory: 0x1FFFFEF + 16 is 0x1FFFFFF. Printing RAM
    // next to the stream's own words shows whether the source still holds what was transferred.
    if (guest <= 0x1FFFFEFu && memory.rdram) {
        line += " live-ram:" + hexWords(memory.rdram, guest, guest + 16);
        line += " transfer:" + hexWords(command, 0, std::min<uint32_t>(16, available));
    }
    if (memory.vif1Segments && !memory.vif1Segments->empty()) {
        const auto& segments = *memory.vif1Segments;
        const uint32_t x = view.offset + memory.vif1SegmentBase;
        std::size_t at = 0;
        while (at + 1 < segments.size() && segments[at + 1].offset <= x) ++at;
        line += " segments:";
        // Shows up to six segments, beginning two before the one that holds the command: for at =
        // 5 these are 3 to 8, or fewer at the end of the list.
        for (std::size_t i = at >= 2 ? at - 2 : 0, n = 0; i < segments.size() && n < 6; ++i, ++n) {
            std::snprintf(text, sizeof(text), " +0x%x<-0x%x", segments[i].offset, segments[i].address);
            line += text;
        }
    }
    if (view.data) {
        // Near the start of the call, `from` is chosen so that the words line up with the command.
        // At offset 10 it is 2, giving the words at 2 and 6, which end just before the VIFcode.
        const uint32_t from = view.offset >= 64 ? view.offset - 64 : view.offset & 3u;
        line += " before:" + hexWords(view.data, from, view.offset);
    }
    line += " | after:";
    for (uint32_t i = 1, n = 0; n < 28 && 4 * i + 4 <= available; ++i, ++n) {
        std::snprintf(text, sizeof(text), "%s%x", n % 4 == 0 ? " |" : " ", load32(command + 4 * i));
        line += text;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Reports an UNPACK whose data goes on in a later call. `bytes` and `remaining` both leave out the
// VIFcode, and nothing is changed here: the caller carries the cut command afterwards.
void printUnpackTruncation(PS2Memory& memory, const Vif1CallView& view, uint32_t code, uint32_t bytes,
                           uint32_t remaining) {
    static uint32_t budget = 0;
    if (!kivoLogBudget(budget, 16, "ps2_vif1_interpreter:873")) return;
    std::string line;
    char text[200];
    std::snprintf(text, sizeof(text),
                  "[vif1] UNPACK cmd=0x%x needs 0x%x bytes, only 0x%x left in this transfer (size 0x%x, code @+0x%x "
                  "guest=0x%x) before:",
                  code, bytes, remaining, view.size, view.offset, memory.vif1TransferGuestAddress(view.offset));
    line += text;
    const uint32_t from = view.offset >= 48 ? view.offset - 48 : view.offset & 3u;
    line += hexWords(view.data, from, view.offset);
    if (memory.vif1Segments && !memory.vif1Segments->empty()) {
        line += " | segments (offset:guest):";
        for (const auto& segment : *memory.vif1Segments) {
            std::snprintf(text, sizeof(text), " %x:%x", segment.offset, segment.address);
            line += text;
        }
    }
    line += " | words:" + hexWords(view.data, 0, std::min<uint32_t>(view.size, 96));
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Runs one whole VIF1 command: `command` holds its VIFcode and all of its parameters and data.
void runVif1Command(PS2Memory& m, const Vif1CallView& view, const uint8_t* command, uint32_t bytes) {
    VIFRegisters& regs = m.vif1Registers;
    const uint32_t code = load32(command);
    const uint32_t imm = ps2_vif::immediate(code);
    // Has to come before the register updates below, or the ring would show the state after the
    // command instead of the one it met.
    traceCommand(m, view, command, bytes, code);
    regs.code = code;
    regs.num = ps2_vif::numField(code);
    if (ps2_vif::interruptBit(code)) {
        regs.stat |= ps2_vif::kStatInt;
        // Bit 0 of VIF1_ERR masks the stall: STAT still gets its interrupt bit above, but the
        // stream runs on.
        if (ps2Vif1IbitStallEnabled() && (regs.err & 1u) == 0) t_vif1IbitArmed = true;
    }
    Vu1Thread* thread = m.vu1Thread.get();
    Vif1Seq& seq = vif1Seq();

    if (ps2_vif::isUnpack(code)) {
        const uint32_t dataBytes = bytes - 4;
        if (rawGsDumpActive() && m.gsRawBatchCount.load(std::memory_order_relaxed) < 4) {
            // The raw GS dump tags the packets of the next VU1 program with where its data came from.
            const uint32_t guest = m.vif1TransferGuestAddress(view.offset + 4);
            const uint32_t count = m.gsRawBatchCount.load(std::memory_order_relaxed);
            // The + 4 above skips the VIFcode, so the address is that of the data itself. An
            // unknown address is not recorded, nor is one equal to the entry just before it; at
            // most four are kept per program.
            if (guest != 0 && (count == 0 || m.gsRawBatchAddresses[count - 1] != guest)) {
                m.gsRawBatchAddresses[count] = guest;
                m.gsRawBatchCount.store(count + 1, std::memory_order_relaxed);
            }
        }
        if (thread) {
            // Difference mode changes the row registers, which the guest can read on this side: run
            // it here, in order, and take the row back.
            const bool changesRow = (regs.mode & 3u) == 2u;
            // When the queue does not take the unpack, it runs here instead. The wait must come
            // first: work queued earlier may still be using VU1 memory, and the unpack must not
            // overtake it.
            if (changesRow || !thread->pushUnpack(code, regs.cycle, regs.mode, regs.mask, regs.tops, command + 4,
                                                  dataBytes)) {
                m.mtvuWait();
                m.mtvuUnpack(code, regs.cycle, regs.mode, regs.mask, regs.tops, command + 4, dataBytes);
                if (changesRow) std::memcpy(regs.row, m.vu1ThreadVifRegisters.row, sizeof(regs.row));
            }
        } else {
            PS2Memory::unpackToVu(regs, m.vu1Data, kVu1Bytes, true, code, command + 4, dataBytes);
        }
        return;
    }

    switch (ps2_vif::command(code)) {
        case 0x01:
            regs.cycle = imm;
            break;
        case 0x02:
            regs.ofst = imm & 0x3FFu;
            // OFFSET restarts double buffering at the first buffer: DBF is cleared and TOPS goes
            // back to BASE.
            regs.stat &= ~ps2_vif::kStatDbf;
            regs.tops = regs.base & 0x3FFu;
            break;
        case 0x03:
            // TOPS does not follow at once; the new base is picked up by the next OFFSET or the
            // next program start or continue.
            regs.base = imm & 0x3FFu;
            break;
        case 0x04:
            regs.itops = imm & 0x3FFu;
            break;
        case 0x05:
            regs.mode = imm & 3u;
            break;
        case 0x06: {
            const bool masked = (imm & 0x8000u) != 0;
            // The request is visible immediately, whereas path3Masked changes when the queued
            // function runs. Code that needs the state the GIF side has reached must look at the
            // latter.
            m.path3MaskRequested = masked;
            // Applied behind the VU1 work queued so far, so path 3 opens where the stream says.
            m.onGifFeeder([&m, masked] {
                // Held packets are flushed on the change from masked to open; repeating either
                // state flushes nothing. `masked` is captured by value because the function may
                // run after this command has returned.
                const bool was = m.path3Masked;
                m.path3Masked = masked;
                if (was && !masked) m.flushMaskedPath3Packets(true);
            });
            break;
        }
        case 0x07:
            regs.mark = imm;
            regs.stat |= ps2_vif::kStatMrk;
            if (ps2TraceVif1Stall()) {
                std::fprintf(stderr, "[vif1-stall] MARK 0x%x%s\n", imm, ps2_vif::interruptBit(code) ? " (i-bit)" : "");
            }
            break;
        case 0x14:
        case 0x15:
        case 0x17: {
            // 0x14 and 0x15 start at the address in the immediate; 0x17 continues where the last
            // program stopped.
            const bool start = ps2_vif::command(code) != 0x17;
            regs.itop = regs.itops & 0x3FFu;
            // TOP must take the old TOPS before TOPS moves on. With BASE 0x10, OFST 0x100, DBF
            // clear and TOPS 0x10, the program gets TOP 0x10 and TOPS becomes 0x110 with DBF set.
            // The next program gets TOP 0x110, and TOPS returns to 0x10 with DBF clear.
            regs.top = regs.tops & 0x3FFu;
            const bool dbf = (regs.stat & ps2_vif::kStatDbf) != 0;
            regs.tops = (dbf ? regs.base : regs.base + regs.ofst) & 0x3FFu;
            regs.stat ^= ps2_vif::kStatDbf;
            if (start) {
                if (rawGsDumpActive()) {
                    // The batch record is per thread: the VU1 thread submits this program's packets.
                    std::array<uint32_t, 4> batch = {0, 0, 0, 0};
                    const uint32_t count = std::min(m.gsRawBatchCount.load(std::memory_order_relaxed), 4u);
                    std::copy(m.gsRawBatchAddresses, m.gsRawBatchAddresses + count, batch.begin());
                    if (thread && !Vu1Thread::onAnyVu1Thread()) {
                        // Queued ahead of the pushExecute below, so the addresses are in place
                        // when this program runs and not while an earlier one is still sending
                        // packets. The array is captured by value, as the local one is gone by
                        // then.
                        thread->pushCall([batch] { kivoGsSetBatchData(batch.data()); });
                    } else {
                        kivoGsSetBatchData(batch.data());
                    }
                }
                // Begins a new collection for the next program. A continue does not come through
                // here, so addresses gathered before it stay until the next start.
                m.gsRawBatchCount.store(0, std::memory_order_relaxed);
            }
            const uint32_t pc = imm * 8u;
            if (seqLine(seq)) {
                if (start) {
                    // "set" is the first word of VU1 code memory, a quick way to tell which
                    // microprogram is loaded.
                    std::fprintf(stderr, "[vif1:seq] mscal pc=0x%x set=0x%x path1=%llu\n", pc,
                                 m.vu1Code ? load32(m.vu1Code) : 0u, path1Count());
                } else {
                    std::fprintf(stderr, "[vif1:seq] mscnt path1=%llu\n", path1Count());
                }
            }
            if (thread) {
                // FBRST is read at this point of the stream and passed along, so the queued
                // program gets the value of now and not of the moment it runs.
                const uint32_t fbrst = m.fbrstHook ? m.fbrstHook() : 0u;
                thread->pushExecute(start, start ? pc : 0u, regs.top, regs.itop, fbrst);
            } else if (start) {
                // Without a VU1 thread the hook is called right here. If no hook is installed,
                // nothing runs, but TOP, TOPS and DBF have moved on all the same.
                if (m.vu1StartHook) m.vu1StartHook(pc, regs.top, regs.itop);
            } else if (m.vu1ContinueHook) {
                m.vu1ContinueHook(regs.top, regs.itop);
            }
            break;
        }
        case 0x20:
            // Nothing is queued for the VU1 thread: MASK, like CYCLE and MODE, is passed with each
            // pushUnpack, unlike the row and column registers below.
            regs.mask = load32(command + 4);
            break;
        case 0x30:
        case 0x31: {
            const bool row = ps2_vif::command(code) == 0x30;
            uint32_t* target = row ? regs.row : regs.col;
            std::memcpy(target, command + 4, 16);
            if (thread) {
                // Keeps the VU1 thread's copy equal for the unpacks queued after this.
                if (row) {
                    thread->pushRow(target);
                } else {
                    thread->pushCol(target);
                }
            }
            break;
        }
        case 0x4A: {
            const uint32_t destination = imm * 8u;
            // An immediate of 0x800 gives 0x4000, past the last code address, and the upload is
            // ignored. Its data is still skipped, since the caller advances by the size of the
            // whole command.
            if (!m.vu1Code || destination > 0x3FFFu) break;
            const uint32_t size = bytes - 4;
            // Code that would run over the end is cut, not wrapped: in a memory of 0x4000 bytes,
            // 16 bytes sent to 0x3FF8 store 8.
            const uint32_t length = destination + size <= kVu1Bytes ? size : kVu1Bytes - destination;
            if (seqLine(seq)) {
                std::fprintf(stderr, "[vif1:seq] mpg dest=0x%x bytes=0x%x first=0x%x path1=%llu\n", destination, length,
                             length >= 4 ? load32(command + 4) : 0u, path1Count());
            }
            // mtvuMpg serves both the run without a thread and an upload the queue did not take.
            // Waiting first keeps the new code from replacing a microprogram that queued work
            // still has to run.
            if (!thread || !thread->pushMpg(destination, command + 4, length)) {
                m.mtvuWait();
                m.mtvuMpg(destination, command + 4, length);
            }
            break;
        }
        case 0x50:
        case 0x51:
            // Only the count is noted here, with 0 meaning 65536 quadwords; the loop of
            // processVIF1Data then takes the payload from the stream. The count and the HL flag
            // live in PS2Memory because a payload may span several calls.
            m.pendingDirectQwords.store(imm ? imm : 65536u, std::memory_order_relaxed);
            m.pendingDirectHl = ps2_vif::command(code) == 0x51;
            break;
        default:
            // NOP, the FLUSH family and codes VIF1 does not know take one word and do nothing.
            break;
    }
}

}  // namespace

// Takes the stream in a fixed order: what the last call left over, then DIRECT payload still owed,
// then a pending stall, and only then the next VIFcode. Changing that order would read payload as
// commands or stop in the wrong place.
void PS2Memory::processVIF1Data(const uint8_t* data, uint32_t size) {
    t_vif1TransferData = data;
    t_vif1TransferSize = size;
    if (size == 0 || !data) return;

    Vif1Seq& seq = vif1Seq();
    if (!seq.latched && !seq.conditions.empty() && rdram) {
        bool all = true;
        for (const auto& [address, value] : seq.conditions) {
            // Drops the upper address bits and aligns to a word, so a mirror address works and the
            // read stays inside 32 MB: 0x20100003 reads 0x100000.
            const uint32_t at = address & 0x1FFFFFCu;
            all = all && load32(rdram + at) == value;
        }
        // All conditions must hold in the same call. Once latched they are not tested again, so
        // the values may change later.
        seq.latched = all;
    }
    if (seqLine(seq)) {
        std::fprintf(stderr, "[vif1:seq] xfer bytes=0x%x vsync=%llu path1=%llu\n", size,
                     static_cast<unsigned long long>(gsRegisters.vblankCount), path1Count());
    }

    uint32_t pos = 0;
    if (!vif1Carry.empty()) {
        std::vector<uint8_t>& carry = vif1Carry;
        // The pending count tells what the carry holds: part of a DIRECT quadword while it is not
        // zero, part of a command otherwise. The two cannot mix, because no VIFcode is read until
        // the payload is complete.
        if (pendingDirectQwords.load(std::memory_order_relaxed) != 0) {
            // A DIRECT quadword cut by the end of the previous call.
            const uint32_t take = std::min<uint32_t>(16u - static_cast<uint32_t>(carry.size()), size);
            carry.insert(carry.end(), data, data + take);
            pos = take;
            // Six carried bytes need ten more; a call that brings fewer adds what it has and waits
            // again.
            if (carry.size() < 16) return;
            const std::vector<uint8_t> quadword = std::move(carry);
            carry.clear();
            pendingDirectQwords.fetch_sub(1, std::memory_order_relaxed);
            submitVif1DirectPayload(quadword.data(), 1, pendingDirectHl);
        } else {
            uint32_t need = 0;
            if (!ps2_vif::completeCarriedCommand(carry, vif1Registers, true, data, size, pos, need)) return;
            const std::vector<uint8_t> command = std::move(carry);
            carry.clear();
            // The command runs from its own buffer, while `data` stays the call's. If it is a
            // DIRECT, its payload starts at `pos` and is taken by the loop below.
            runVif1Command(*this, Vif1CallView{data, size, 0}, command.data(), need);
        }
    }

    while (pos < size) {
        const uint32_t remaining = size - pos;
        const uint32_t pending = pendingDirectQwords.load(std::memory_order_relaxed);
        // Tested before the stall, so a DIRECT with the interrupt bit gets its whole payload
        // through before the stream stops.
        if (pending != 0) {
            if (remaining < 16) {
                vif1Carry.assign(data + pos, data + size);
                pos = size;
                break;
            }
            // Sends as many whole quadwords as are here. With 0x48 bytes left and 10 pending, 4 go
            // out and 6 stay pending; the last 8 bytes are carried on the next pass.
            const uint32_t count = std::min(remaining / 16u, pending);
            pendingDirectQwords.store(pending - count, std::memory_order_relaxed);
            submitVif1DirectPayload(data + pos, count, pendingDirectHl);
            pos += count * 16u;
            continue;
        }
        if (t_vif1IbitArmed) {
            if (ps2TraceVif1Stall()) {
                std::fprintf(stderr, "[vif1-stall] stop at +0x%x/0x%x mark=0x%x\n", pos, size, vif1Registers.mark);
            }
            // The bytes from `pos` on are neither run nor carried. Whoever takes the stall gets
            // the position and has to supply them again.
            stallAt(vif1Registers, pos);
            return;
        }
        if (remaining < 4) {
            vif1Carry.assign(data + pos, data + size);
            pos = size;
            break;
        }
        const uint32_t code = load32(data + pos);
        // Sized after the commands before it have run: an UNPACK's length is computed from the
        // registers, so a change of CYCLE just ahead of it counts.
        const uint32_t need = ps2_vif::commandBytes(vif1Registers, code, true);
        if (need > remaining) {
            // Not lost: the rest arrives with the next call. FIFO writes cut nearly every command, so
            // only transfers report it.
            const bool transfer = size > 16;
            if (transfer && ps2_vif::isUnpack(code)) {
                printUnpackTruncation(*this, Vif1CallView{data, size, pos}, code, need - 4, remaining - 4);
            } else if (transfer && ps2_vif::command(code) == 0x4A) {
                const uint32_t destination = ps2_vif::immediate(code) * 8u;
                // The inner min keeps the unsigned subtraction from wrapping when the destination
                // lies beyond the memory.
                const uint32_t length =
                    destination + (need - 4) <= kVu1Bytes ? need - 4 : kVu1Bytes - std::min(destination, kVu1Bytes);
                static uint32_t budget = 0;
                if (destination <= 0x3FFFu && kivoLogBudget(budget, 16, "ps2_vif1_interpreter:826")) {
                    std::fprintf(stderr, "[vif1] MPG to 0x%x needs 0x%x bytes, only 0x%x left in this transfer\n",
                                 destination, length, remaining - 4);
                }
            }
            // Keeps the VIFcode along with the data that has arrived, so the next call can work
            // out the size again and run the command in one piece.
            vif1Carry.assign(data + pos, data + size);
            pos = size;
            break;
        }
        runVif1Command(*this, Vif1CallView{data, size, pos}, data + pos, need);
        pos += need;
    }
    // Covers an interrupt bit on the last command of the call, where no further pass of the loop
    // would see it. The position equals the size, so no bytes of this call remain to be supplied.
    if (t_vif1IbitArmed) stallAt(vif1Registers, size);
}

void PS2Memory::processVIF1Data(uint32_t address, uint32_t size) {
    if (size == 0 || address > 0x1FFFFFFu || !rdram) return;
    // The size is cut at the 32 MB boundary, so a range that starts near the end of main memory
    // does not wrap to its beginning.
    processVIF1Data(rdram + address, std::min(size, 0x2000000u - address));
}
