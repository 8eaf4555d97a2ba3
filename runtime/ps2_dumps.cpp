/*
 * Writes guest memory, VU1 run records and thread state out for offline study, on request from
 * environment variables, a signal or a direct call. The parsers turn trigger texts into requests
 * and watches; the two per-tick functions read their variable once, keep the result in one
 * process-wide state, and on later ticks only test it against the tick, the vsync count and main
 * memory. Full dumps go through collectGuestDump, which copies the memories, and writeParts, which
 * stores one file per memory, so the copy can be taken on one thread and written on another. The
 * state and thread views at the end only format a StateDumpView handed in by the caller. Files go
 * through writeWholeFile, and a failure there is reported on stderr and does not throw.
 */
#include "runtime/ps2_dumps.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_translated.h"
#include "vu/vu_state.h"

// ---- Shared pieces ----------------------------------------------------------------------------

namespace ps2_diag {

namespace {

// The 99 for a character that is no digit lies above both bases in use, 8, 10 or 16 alike, so a
// caller needs only one comparison with its base to reject it.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

// Reads an unsigned number with C prefixes from pos and stops at the first character that is no
// digit of its base, so callers must check for leftovers themselves. "0x" counts as a prefix only
// when a hex digit follows: "0xg" yields 0 and leaves pos at the 'x'. A leading 0 means octal, so
// "010" is 8. On failure neither pos nor out changes.
bool parseNumber(std::string_view text, std::size_t& pos, uint64_t& out) {
    std::size_t at = pos;
    unsigned base = 10;
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') && at + 2 < text.size() &&
        digitValue(text[at + 2]) < 16) {
        base = 16;
        at += 2;
    } else if (at < text.size() && text[at] == '0') {
        base = 8;
    }
    const std::size_t first = at;
    uint64_t value = 0;
    while (at < text.size() && digitValue(text[at]) < static_cast<int>(base)) {
        const unsigned digit = static_cast<unsigned>(digitValue(text[at]));
        // Tests before multiplying, because the product could already have wrapped. In base 10
        // with value 1844674407370955161, digit 5 gives a limit of the same number and passes,
        // while digit 6 lowers the limit by one and is refused.
        if (value > (UINT64_MAX - digit) / base) return false;
        value = value * base + digit;
        ++at;
    }
    if (at == first) return false;
    out = value;
    pos = at;
    return true;
}

// A number above 32 bits is refused rather than cut down, and pos then stays at its start.
bool parseNumber32(std::string_view text, std::size_t& pos, uint32_t& out) {
    std::size_t at = pos;
    uint64_t value = 0;
    if (!parseNumber(text, at, value) || value > UINT32_MAX) return false;
    out = static_cast<uint32_t>(value);
    pos = at;
    return true;
}

// Empty pieces are dropped, so "a;;b;" gives "a" and "b". The end of the text acts as a last
// separator: start then becomes size + 1, which ends the loop.
std::vector<std::string> splitEntries(const std::string& text, char separator) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) entries.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// Takes either "?CONDITIONS[@DELAY]" or a plain number and leaves pos behind what it used; the
// caller decides whether more text may follow. Without '@' the delay keeps the value it came with.
// A failure can leave some outputs already set, so pass in variables that can be thrown away.
bool parseTrigger(std::string_view head, std::size_t& pos, bool& conditional, std::vector<MemoryCondition>& conditions,
                  uint64_t& delay, uint64_t& number, const char* numberName, std::string& error) {
    if (pos < head.size() && head[pos] == '?') {
        conditional = true;
        ++pos;
        if (!parseConditions(head, pos, conditions, error)) return false;
        if (pos < head.size() && head[pos] == '@') {
            ++pos;
            if (!parseNumber(head, pos, delay)) {
                error = "expected a delay in vsyncs after '@'";
                return false;
            }
        }
        return true;
    }
    if (!parseNumber(head, pos, number)) {
        error = std::string("expected ") + numberName + " before ':'";
        return false;
    }
    return true;
}

// Parses "ADDR=VALUE" pairs joined by '&', all of which must hold together. The pairs collect in a
// local list, so out and pos change only when the whole list is good. Offsets in the error texts
// count from the start of text, not from pos.
bool parseConditions(std::string_view text, std::size_t& pos, std::vector<MemoryCondition>& out, std::string& error) {
    std::size_t at = pos;
    std::vector<MemoryCondition> conditions;
    for (;;) {
        MemoryCondition condition;
        if (!parseNumber32(text, at, condition.address)) {
            error = "expected a 32-bit address at offset " + std::to_string(at);
            return false;
        }
        if (at < text.size() && text[at] == '=') ++at;
        if (!parseNumber32(text, at, condition.value)) {
            error = "expected a 32-bit value at offset " + std::to_string(at);
            return false;
        }
        conditions.push_back(condition);
        if (at < text.size() && text[at] == '&') {
            ++at;
            continue;
        }
        break;
    }
    out = std::move(conditions);
    pos = at;
    return true;
}

// The mask folds any guest address into main memory before the bound check, which refuses the last
// three offsets, where four bytes would run past the end. The memcpy lets the address be
// unaligned.
bool readMainWord(const uint8_t* mainMemory, uint32_t address, uint32_t& out) {
    const uint32_t offset = address & kPs2MainMemoryMask;
    if (!mainMemory || offset > kPs2MainMemorySize - 4u) return false;
    std::memcpy(&out, mainMemory + offset, 4);
    return true;
}

bool conditionsHold(const uint8_t* mainMemory, const std::vector<MemoryCondition>& conditions) {
    // An empty list would otherwise count as true and fire at once.
    if (conditions.empty()) return false;
    for (const MemoryCondition& condition : conditions) {
        uint32_t word = 0;
        if (!readMainWord(mainMemory, condition.address, word) || word != condition.value) return false;
    }
    return true;
}

// The text must bring its own newline. An empty text only flushes stdout and adds nothing to the
// runtime log.
void logRuntimeLine(const std::string& text) {
    if (text.empty()) {
        std::cout.flush();
        return;
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    ps2_log::append_runtime_log_text(text);
}

// Creates the file or replaces its content; a failed write leaves whatever was stored so far. The
// directory must already exist.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // With size 0 the pointer is not used, so it may be null, and the result is an empty file.
    const std::size_t written = size ? std::fwrite(bytes, 1, size, file) : 0;
    // Saved here because fclose may change errno before the short write is reported. Where a short
    // write left no code, EIO stands in.
    const int writeErrno = errno;
    // A full disk often shows only when the buffer is flushed, so the close counts too.
    const bool closed = std::fclose(file) == 0;
    if (written != size) {
        error = std::strerror(writeErrno ? writeErrno : EIO);
        return false;
    }
    if (!closed) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace ps2_diag

using ps2_diag::logRuntimeLine;

namespace {

// Adds no "0x", so callers write it themselves. The longest result, 16 digits and the terminator,
// fits the buffer.
std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%" PRIx64, value);
    return buffer;
}

// A local static is built on first use, so a reader can be registered even during static
// initialization of another source file.
std::mutex& iopReaderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch the returned reader only with iopReaderMutex held, as both users do.
GuestDumpIopReader& iopReader() {
    static GuestDumpIopReader reader;
    return reader;
}

void reportFailedWrite(const std::string& path, const std::string& reason) {
    std::cerr << "[dump] failed to write " << path << ": " << reason << std::endl;
}

// A failed part does not stop the others, so one bad path still leaves the remaining memories on
// disk; the result is true only if every part was written. It uses nothing but the parts it is
// given, which is what lets it run on the writer thread.
bool writeParts(const std::vector<GuestDumpPart>& parts) {
    if (parts.empty()) {
        std::cerr << "[dump] nothing to dump: guest memory does not exist" << std::endl;
        return false;
    }
    bool all = true;
    for (const GuestDumpPart& part : parts) {
        std::string error;
        if (!ps2_diag::writeWholeFile(part.path, part.bytes.data(), part.bytes.size(), error)) {
            reportFailedWrite(part.path, error);
            all = false;
        }
    }
    return all;
}

std::vector<uint8_t> concatenate(const uint8_t* first, std::size_t firstSize, const uint8_t* second, std::size_t secondSize) {
    std::vector<uint8_t> bytes(first, first + firstSize);
    bytes.insert(bytes.end(), second, second + secondSize);
    return bytes;
}

}  // namespace

// Because collectGuestDump holds the same lock while the reader runs, the old reader is no longer
// running once this returns. For the same reason a reader must not call this function, or it would
// deadlock. An empty reader leaves the ".iop" part out of later dumps.
void setGuestDumpIopReader(GuestDumpIopReader reader) {
    std::lock_guard<std::mutex> lock(iopReaderMutex());
    iopReader() = std::move(reader);
}

// Copies each memory that exists into its own part, with the file name made from path and a
// suffix; main memory gets the bare path. Missing memories are left out, and an empty result is
// what writeParts reports as nothing to dump. The parts own their bytes, so the guest may run on
// as soon as this returns.
std::vector<GuestDumpPart> collectGuestDump(const std::string& path, const PS2Memory& memory) {
    std::vector<GuestDumpPart> parts;
    if (memory.rdram) parts.push_back({path, std::vector<uint8_t>(memory.rdram, memory.rdram + kPs2MainMemorySize)});
    if (memory.scratchpad) {
        parts.push_back({path + ".spr", std::vector<uint8_t>(memory.scratchpad, memory.scratchpad + PS2Memory::kScratchpadSize)});
    }
    {
        std::lock_guard<std::mutex> lock(iopReaderMutex());
        if (iopReader()) {
            std::vector<uint8_t> iop(PS2Memory::kIopRamSize, 0);
            // A reader that returns false drops the part, so no file of zeros is mistaken for IOP
            // memory.
            if (iopReader()(iop.data(), iop.size())) parts.push_back({path + ".iop", std::move(iop)});
        }
    }
    // Code and data share one file, code first, so the part is made only when both exist: with one
    // missing, the data would not start at its fixed offset.
    if (memory.vu0Code && memory.vu0Data) {
        parts.push_back({path + ".vu0", concatenate(memory.vu0Code, PS2Memory::kVu0MemorySize, memory.vu0Data,
                                                    PS2Memory::kVu0MemorySize)});
    }
    if (memory.vu1Code && memory.vu1Data) {
        parts.push_back({path + ".vu1", concatenate(memory.vu1Code, PS2Memory::kVu1MemorySize, memory.vu1Data,
                                                    PS2Memory::kVu1MemorySize)});
    }
    return parts;
}

bool writeGuestDump(const std::string& path, PS2Memory& memory) { return writeParts(collectGuestDump(path, memory)); }

bool ps2DumpGuestRam(const std::string& path, PS2Memory& memory) { return writeGuestDump(path, memory); }

// The copy is taken on the calling thread before this returns, so the dump shows one moment even
// if the guest goes on at once; only the disk work moves to the detached thread. The callback runs
// on that thread, after the files are closed, and must be fit for it. If no thread can be started,
// only the message below appears.
void writeGuestDumpAsync(const std::string& path, PS2Memory& memory, GuestDumpDone done) {
    auto parts = std::make_shared<std::vector<GuestDumpPart>>(collectGuestDump(path, memory));
    try {
        std::thread([parts, done = std::move(done)]() mutable {
            const bool written = writeParts(*parts);
            parts.reset();  // the 34 MiB go before the announcement, not after
            if (done) done(written);
        }).detach();
    } catch (const std::system_error& e) {
        std::cerr << "[dump] cannot start the dump writer for " << path << ": " << e.what() << std::endl;
    }
}

// ---- KIVO_DUMP_RAM and KIVO_DUMP_RAM_WHEN ------------------------------------------------------

bool parseDumpRamRequest(const std::string& text, GuestRamDumpRequest& out, std::string& error) {
    // Cleared first, so after a failure the path is empty, which dumpGuestRamAtTick reads as no
    // request.
    out = GuestRamDumpRequest{};
    // Splits at the last colon, so the path itself cannot hold one. "?0x100=1@5:out.bin" gives the
    // trigger "?0x100=1@5" and the path "out.bin".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "expected TICK:PATH or ?ADDR=VALUE[&ADDR=VALUE...][@DELAY]:PATH";
        return false;
    }
    GuestRamDumpRequest request;
    request.path = text.substr(colon + 1);
    if (request.path.empty()) {
        error = "the path after the last ':' is empty";
        return false;
    }
    const std::string_view head = std::string_view(text).substr(0, colon);
    std::size_t pos = 0;
    if (!ps2_diag::parseTrigger(head, pos, request.conditional, request.conditions, request.delay, request.targetTick,
                                "a tick number", error)) {
        return false;
    }
    // Catches what the number parser stopped at: "12x:out" arrives here with pos 2 and is refused
    // because of the "x", instead of running as tick 12.
    if (pos != head.size()) {
        error = "unexpected '" + std::string(head.substr(pos)) + "' before ':'";
        return false;
    }
    out = std::move(request);
    return true;
}

// Each entry stands alone: a bad one adds a line to errors and the rest are still used. As ';'
// separates entries, a path cannot contain it.
std::vector<GuestRamWatch> parseDumpRamWhen(const std::string& text, std::vector<std::string>& errors) {
    std::vector<GuestRamWatch> watches;
    for (const std::string& entry : ps2_diag::splitEntries(text, ';')) {
        auto refuse = [&](const std::string& why) { errors.push_back("entry '" + entry + "' ignored: " + why); };
        // The first colon ends the value here, unlike in parseDumpRamRequest, so the path may
        // contain further colons. The test below also refuses an entry whose only '=' or '!' lies
        // in the path.
        const std::size_t colon = entry.find(':');
        const std::size_t op = entry.find_first_of("!=");
        if (colon == std::string::npos || op == std::string::npos || colon < op) {
            refuse("expected ADDR[/BITS]=VALUE:PATH or ADDR[/BITS]!=VALUE:PATH");
            continue;
        }
        GuestRamWatch watch;
        watch.negate = entry[op] == '!';
        // Besides checking the syntax, this ensures that the colon comes after "!=", so the length
        // computed for the value text below cannot go below zero.
        if (watch.negate && (op + 1 >= entry.size() || entry[op + 1] != '=')) {
            refuse("'!' must be followed by '='");
            continue;
        }
        const std::string_view addressPart = std::string_view(entry).substr(0, op);
        const std::size_t slash = addressPart.find('/');
        // Without a slash the length is npos, and substr then yields the whole address part.
        const std::string_view addressText = addressPart.substr(0, slash);
        std::size_t pos = 0;
        if (!ps2_diag::parseNumber32(addressText, pos, watch.address) || pos != addressText.size()) {
            refuse("the address is not a 32-bit number");
            continue;
        }
        if (slash != std::string_view::npos) {
            const std::string_view widthText = addressPart.substr(slash + 1);
            // Decimal only, so that "08" is eight bits and not a malformed octal number.
            uint32_t width = 0;
            bool decimal = !widthText.empty();
            for (char c : widthText) {
                decimal = decimal && c >= '0' && c <= '9';
                // Growth stops once the width passes 1000, so a long number cannot wrap into the
                // valid range: "4294967304" would wrap to 8, but stops at 4294 and is refused
                // below.
                if (decimal && width <= 1000) width = width * 10 + static_cast<uint32_t>(c - '0');
            }
            if (!decimal || width < 8 || width > 32) {
                refuse("the width after '/' must be a decimal number of bits from 8 to 32");
                continue;
            }
            watch.widthBits = width;
        }
        // For "0x1234/16!=5:a.bin", op is 9 and colon is 12: the text starts at 9 + 2 = 11 and has
        // 12 - 9 - 2 = 1 character, "5".
        const std::string_view valueText =
            std::string_view(entry).substr(op + (watch.negate ? 2 : 1), colon - op - (watch.negate ? 2 : 1));
        pos = 0;
        if (!ps2_diag::parseNumber32(valueText, pos, watch.value) || pos != valueText.size()) {
            refuse("the value is not a 32-bit number");
            continue;
        }
        watch.path = entry.substr(colon + 1);
        if (watch.path.empty()) {
            refuse("the path after ':' is empty");
            continue;
        }
        watches.push_back(std::move(watch));
    }
    return watches;
}

namespace {

// Shared by dumpGuestRamAtTick and dumpGuestRamWhen without a lock, so the two must not run at the
// same time on different threads. The two parsed flags are separate because each function reads
// its own variable on its own first use.
struct DumpRamState {
    bool parsed = false;
    GuestRamDumpRequest request;
    // Set once the KIVO_DUMP_RAM request has been tried; it does not hold back dumps asked for by
    // signal.
    bool done = false;
    int32_t signalDumps = 0;
    bool whenParsed = false;
    std::vector<GuestRamWatch> watches;
};

DumpRamState& dumpRamState() {
    static DumpRamState state;
    return state;
}

// The only link between the signal handler and the tick function. It is a flag and not a count, so
// several signals before the next tick give one dump.
std::atomic<int> g_guestRamSignalFlag{0};

void onGuestRamSignal(int) {
    // Only a lock-free atomic store: nothing else is safe in a signal handler.
    g_guestRamSignalFlag.store(1, std::memory_order_relaxed);
}

// Called on every tick but installs the handler only once. Until the first tick SIGUSR1 keeps its
// earlier action, which by default ends the process.
void installGuestRamSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onGuestRamSignal;
        sigemptyset(&action.sa_mask);
        // Lets many interrupted system calls resume by themselves instead of failing with EINTR in
        // code that knows nothing of this signal.
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &action, nullptr);
    });
}

// Reads up to 4 bytes of main memory; false when they would run past its end.
bool readWatchedValue(const uint8_t* rdram, const GuestRamWatch& watch, uint32_t& out) {
    const uint32_t offset = watch.address & kPs2MainMemoryMask;
    const uint32_t bytes = watch.widthBits / 8;
    if (static_cast<uint64_t>(offset) + bytes > kPs2MainMemorySize) return false;
    uint32_t value = 0;
    std::memcpy(&value, rdram + offset, bytes);
    // Full width skips the mask, since shifting a 32-bit value by 32 is undefined.
    if (watch.widthBits < 32) value &= (1u << watch.widthBits) - 1u;
    out = value;
    return true;
}

}  // namespace

// Makes both variables be read again on the next tick and restarts the signal dump numbers. The
// signal handler stays installed, and a signal already flagged stays pending.
void resetGuestDumpSwitchesForTesting() { dumpRamState() = DumpRamState{}; }

// Serves signal dumps first and the KIVO_DUMP_RAM request second, so SIGUSR1 works without a
// request and after it is done. Writing happens on the calling thread and holds it up until the
// files are closed.
void dumpGuestRamAtTick(uint64_t tick, uint64_t vsync, PS2Memory& memory) {
    DumpRamState& state = dumpRamState();
    installGuestRamSignal();
    if (!state.parsed) {
        // Set before parsing, so a bad value is reported once and not on every tick.
        state.parsed = true;
        if (const auto text = kivo::env::get("KIVO_DUMP_RAM"); text && !text->empty()) {
            std::string error;
            if (!parseDumpRamRequest(*text, state.request, error)) {
                std::cerr << "[run:dump-ram] KIVO_DUMP_RAM='" << *text << "' ignored: " << error << std::endl;
            }
        }
    }

    // Reads and clears in one step, so a signal arriving just afterwards sets the flag again and
    // is served on the next tick.
    if (g_guestRamSignalFlag.exchange(0, std::memory_order_relaxed) != 0) {
        const std::string dir = kivo::env::get("KIVO_DUMP_RAM_SIGNAL_DIR").value_or("logs/tmp");
        // The number goes up even when the write fails. It starts at 0 in each process, so a later
        // run replaces the files of an earlier one in the same directory.
        const std::string path = dir + "/sigdump" + std::to_string(state.signalDumps++) + ".bin";
        const bool written = writeGuestDump(path, memory);
        logRuntimeLine("[run:dump-ram] SIGUSR1 tick=" + std::to_string(tick) + " vsync=" + std::to_string(vsync) +
                       (written ? " -> " : " failed: ") + path + "\n");
    }

    GuestRamDumpRequest& request = state.request;
    if (state.done || request.path.empty()) return;
    if (request.conditional) {
        // UINT64_MAX marks conditions that have not held yet. Once they hold, the trigger is fixed
        // and they are not tested again: met at vsync 100 with a delay of 3, the dump comes at
        // vsync 103 even if memory has changed back. The saturated value stays one below the
        // marker, so the two cannot be confused.
        if (request.triggerVsync == UINT64_MAX && !request.conditions.empty() &&
            ps2_diag::conditionsHold(memory.rdram, request.conditions)) {
            // Saturating, so that an absurd delay means "never" rather than wrapping to "now".
            request.triggerVsync = request.delay > UINT64_MAX - 1 - vsync ? UINT64_MAX - 1 : vsync + request.delay;
        }
        if (vsync < request.triggerVsync) return;
    } else if (tick < request.targetTick) {
        return;
    }
    // Set before writing, so a failed dump is not tried again on each later tick.
    state.done = true;
    const bool written = writeGuestDump(request.path, memory);
    logRuntimeLine("[run:dump-ram] tick=" + std::to_string(tick) + " vsync=" + std::to_string(vsync) +
                   (written ? " -> " : " failed: ") + request.path + "\n");
}

// Tests every watch that has not fired and dumps at the first call that finds its condition true,
// even if it was true from the start. A change that comes and goes between two calls is not seen.
// Each watch fires once.
void dumpGuestRamWhen(uint64_t tick, uint64_t vsync, PS2Memory& memory) {
    DumpRamState& state = dumpRamState();
    if (!memory.rdram) return;
    if (!state.whenParsed) {
        state.whenParsed = true;
        if (const auto text = kivo::env::get("KIVO_DUMP_RAM_WHEN")) {
            std::vector<std::string> errors;
            state.watches = parseDumpRamWhen(*text, errors);
            for (const std::string& error : errors) std::cerr << "[run:dump-ram] KIVO_DUMP_RAM_WHEN " << error << std::endl;
        }
    }
    for (GuestRamWatch& watch : state.watches) {
        if (watch.fired) continue;
        uint32_t value = 0;
        if (!readWatchedValue(memory.rdram, watch, value)) continue;
        // Skips when the comparison does not suit the operator. With the value 5 in memory, "=5"
        // gives true == false and goes on, while "!=5" gives true == true and skips.
        if ((value == watch.value) == watch.negate) continue;
        watch.fired = true;
        std::string error;
        // Written straight from guest memory without a copy, so the guest must stand still during
        // the write. Only main memory and the scratchpad are stored, not the IOP and VU memories
        // of a full dump.
        bool written = ps2_diag::writeWholeFile(watch.path, memory.rdram, kPs2MainMemorySize, error);
        if (!written) reportFailedWrite(watch.path, error);
        if (memory.scratchpad) {
            const std::string spr = watch.path + ".spr";
            if (!ps2_diag::writeWholeFile(spr, memory.scratchpad, PS2Memory::kScratchpadSize, error)) {
                reportFailedWrite(spr, error);
                written = false;
            }
        }
        logRuntimeLine("[run:dump-ram] tick=" + std::to_string(tick) + " when 0x" + hex(watch.address) + " = " +
                       std::to_string(value) + " vsync=" + std::to_string(vsync) + (written ? " -> " : " failed: ") +
                       watch.path + "\n");
    }
}

// ---- VU1 vector files ----------------------------------------------------------------------------

namespace {

// Names a microprogram by its content, so equal code memory leads to the same file name in every
// run. The product wraps modulo 2^64 by design of the hash.
uint64_t fnv1a64(const uint8_t* data, std::size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Stored low byte first by putU32, so the file opens with the bytes 56 55 31 56, which read as the
// text.
constexpr uint32_t kVu1VectorMagic = 0x56315556u;  // "VU1V"
constexpr uint32_t kVu1VectorVersion = 1;
// The file fixes the record at 664 bytes; a record that is still shorter is padded with zeros.
constexpr uint32_t kVu1StateBlockSize = 664;
constexpr uint32_t kVu1StatePcOffset = 608;
// The state is copied into the file as raw bytes, so its layout is part of the file format. These
// two checks stop the build when a change to VU1State outgrows the block or moves pc away from
// where writeVu1Vector patches it.
static_assert(sizeof(VU1State) <= kVu1StateBlockSize);
static_assert(offsetof(VU1State, pc) == kVu1StatePcOffset);

// Shifting puts the low byte first whatever the byte order of the host.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

}  // namespace

// Stores the code memory as HASH.bin and the run's input as HASH_PC_COUNT.vec, so many vectors
// share one code file, which is simply rewritten with the same bytes. The vector holds a 12-byte
// header, the state block, and the data memory from byte 676 on. Callers must vary count, or a run
// with the same code and pc replaces the earlier vector.
bool writeVu1Vector(const std::string& dir, const uint8_t* vu1Micro, const VU1State& state, const uint8_t* vu1Data,
                    uint32_t pc, uint64_t count) {
    if (!vu1Micro || !vu1Data) return false;
    std::error_code ec;
    // The error code form does not throw, and its result is not looked at: a missing directory
    // shows up as a failed write below.
    std::filesystem::create_directories(dir, ec);

    char hash[17];
    std::snprintf(hash, sizeof(hash), "%016llx",
                  static_cast<unsigned long long>(fnv1a64(vu1Micro, PS2Memory::kVu1MemorySize)));
    bool all = true;
    std::string error;
    const std::string binPath = dir + "/" + hash + ".bin";
    if (!ps2_diag::writeWholeFile(binPath, vu1Micro, PS2Memory::kVu1MemorySize, error)) {
        reportFailedWrite(binPath, error);
        all = false;
    }

    std::vector<uint8_t> vec;
    vec.reserve(12 + kVu1StateBlockSize + PS2Memory::kVu1MemorySize);
    putU32(vec, kVu1VectorMagic);
    putU32(vec, kVu1VectorVersion);
    putU32(vec, kVu1StateBlockSize);
    const std::size_t stateAt = vec.size();
    // Zero fill makes the bytes behind a shorter VU1State the same in every file.
    vec.resize(stateAt + kVu1StateBlockSize, 0);
    std::memcpy(vec.data() + stateAt, &state, sizeof(VU1State));
    // The pc argument replaces the one inside state, cut to 14 bits: 0x4008 is stored as 8, and
    // with count 7 the name ends in "_0008_7.vec".
    const uint32_t maskedPc = pc & 0x3FFFu;
    std::memcpy(vec.data() + stateAt + kVu1StatePcOffset, &maskedPc, 4);
    vec.insert(vec.end(), vu1Data, vu1Data + PS2Memory::kVu1MemorySize);

    char suffix[48];
    std::snprintf(suffix, sizeof(suffix), "_%04x_%llu.vec", maskedPc, static_cast<unsigned long long>(count));
    const std::string vecPath = dir + "/" + hash + suffix;
    if (!ps2_diag::writeWholeFile(vecPath, vec.data(), vec.size(), error)) {
        reportFailedWrite(vecPath, error);
        all = false;
    }
    return all;
}

// ---- Text views --------------------------------------------------------------------------------

std::string guestStringArgs(const uint8_t* mainMemory, const R5900Context* ctx) {
    // Looks at the first four integer argument registers, a0 to a3, and lists those that seem to
    // point at text, each as in a1s="data.bin" with a leading space. The result can therefore be
    // appended to a log line as it is, and is empty when nothing fits.
    std::string out;
    if (!mainMemory || !ctx) return out;
    for (int n = 0; n < 4; ++n) {
        const uint32_t v = ctx->gpr[4 + n].u32[0];
        // Small values are counts and flags, not pointers: a pointer into the game's data has some of
        // bits 20 to 24 set.
        if ((v & 0x01F00000u) == 0) continue;
        const uint32_t offset = v & kPs2MainMemoryMask;
        if (static_cast<uint64_t>(offset) + 4 > kPs2MainMemoryMask) continue;
        std::string text;
        bool printable = true;
        // Stops after 96 characters, at the end of memory or at the terminator, so a longer string
        // is cut without a mark.
        for (uint32_t at = offset; at < kPs2MainMemorySize && text.size() < 96; ++at) {
            const uint8_t c = mainMemory[at];
            if (c == 0) break;
            if (c < 0x20 || c > 0x7E) {
                printable = false;
                break;
            }
            text.push_back(static_cast<char>(c));
        }
        // One or two printable bytes before a zero turn up easily in binary data, so such short
        // texts are left out.
        if (!printable || text.size() <= 2) continue;
        out += " a" + std::to_string(n) + "s=\"" + text + "\"";
    }
    return out;
}

namespace {

// The order of the names must match the status codes in StateDumpView. The bound is written out as
// a number, so it must grow with the table; the same holds for the wait names.
const char* dumpStatusName(uint8_t code) {
    static const char* const kNames[] = {"RUN", "READY", "WAIT", "WAITSUSP", "SUSPEND", "DORMANT"};
    return code < 6 ? kNames[code] : "?";
}

const char* dumpWaitName(uint8_t code) {
    static const char* const kNames[] = {"-", "SLEEP", "SEMA", "EVENT", "VSYNC", "EXTERNAL", "MPEG"};
    return code < 7 ? kNames[code] : "?";
}

// Lower-case names for the trace lines, indexed by the same codes as the two tables above. They
// have no range check of their own: formatThreadTrace tests the code before indexing.
const char* const kStatus[] = {"run", "ready", "wait", "waitsusp", "susp", "dormant"};
const char* const kWait[] = {"-", "sleep", "sema", "evf", "vsync", "external", "mpeg"};

}  // namespace

std::string formatStateDump(const StateDumpView& view, uint64_t presentedFrame) {
    std::ostringstream out;
    out << "[dump] state at presented frame " << presentedFrame << ", EE cycle " << view.cycle << ", running thread "
        << view.runningThread << '\n';
    for (const auto& t : view.threads) {
        out << "[dump] ee thread " << t.id << ' ' << dumpStatusName(t.status) << ' ' << dumpWaitName(t.waitKind)
            << " waitId=" << t.waitId << " prio=" << t.priority << " wake=" << t.wakeupCount << " susp=" << t.suspendCount
            << " pc=0x" << hex(t.pc) << " ra=0x" << hex(t.ra) << " sp=0x" << hex(t.sp) << " entry=0x" << hex(t.entry)
            << '\n';
    }
    for (const auto& s : view.semaphores) {
        // Drops semaphores that can hold nobody up at present: one stays in the dump if a thread
        // waits on it or if its count is 0. Event flags below are shown only with waiters.
        if (s.waiters == 0 && s.count != 0) continue;
        out << "[dump] ee sema " << s.id << " count=" << s.count << '/' << s.maxCount << " waiters=" << s.waiters << '\n';
    }
    for (const auto& e : view.eventFlags) {
        if (e.waiters == 0) continue;
        out << "[dump] ee eventflag " << e.id << " bits=0x" << hex(e.bits) << " waiters=" << e.waiters << '\n';
    }
    for (const auto& t : view.iopThreads) {
        out << "[dump] iop thread " << t.id << ' ' << t.state << " waitId=" << t.waitId << " prio=" << t.priority
            << " pc=0x" << hex(t.pc) << " ra=0x" << hex(t.ra) << '\n';
    }
    for (const auto& message : view.iopMessages) out << "[dump] iop: " << message << '\n';
    return out.str();
}

// Goes to stderr alone, not to the runtime log, and as one block, so that its lines stay together.
void logStateDump(const StateDumpView& view, uint64_t presentedFrame) {
    const std::string text = formatStateDump(view, presentedFrame);
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
}

// Returns complete lines, each with its newline, as logRuntimeLine expects them. The tick is
// repeated in every line, so one thread can be filtered out of a long log and still be followed
// over time. Semaphores appear only with waiters, and event flags not at all.
std::vector<std::string> formatThreadTrace(uint64_t tick, const StateDumpView& view) {
    std::vector<std::string> lines;
    const std::string at = "tick=" + std::to_string(tick);
    for (const auto& t : view.threads) {
        std::ostringstream line;
        line << "[run:thread] " << at << " id=" << t.id << " prio=" << t.priority
             << " status=" << (t.status < 6 ? kStatus[t.status] : "?") << " wait=" << (t.waitKind < 7 ? kWait[t.waitKind] : "?")
             << ':' << t.waitId << " pc=0x" << hex(t.pc) << " ra=0x" << hex(t.ra) << " entry=0x" << hex(t.entry) << '\n';
        lines.push_back(line.str());
    }
    for (const auto& s : view.semaphores) {
        if (s.waiters == 0) continue;
        lines.push_back("[run:sema] " + at + " id=" + std::to_string(s.id) + " count=" + std::to_string(s.count) + "/" +
                        std::to_string(s.maxCount) + " waiters=" + std::to_string(s.waiters) + "\n");
    }
    for (const auto& t : view.iopThreads) {
        lines.push_back("[run:iop-thread] " + at + " id=" + std::to_string(t.id) + " prio=" + std::to_string(t.priority) +
                        " state=" + t.state + ":" + std::to_string(t.waitId) + " pc=0x" + hex(t.pc) + " ra=0x" + hex(t.ra) +
                        "\n");
    }
    return lines;
}

void traceGuestThreads(uint64_t tick, const StateDumpView& view) {
    // Read on the first call and kept for the life of the process, so later changes to the
    // variable have no effect. Unset, empty or starting with '0' means off, and nothing is
    // formatted then.
    static const bool tracing = [] {
        const auto value = kivo::env::get("KIVO_TRACE_THREADS");
        return value && !value->empty() && (*value)[0] != '0';
    }();
    if (!tracing) return;
    for (const std::string& line : formatThreadTrace(tick, view)) logRuntimeLine(line);
}
