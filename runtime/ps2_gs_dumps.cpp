/*
 * Writes snapshots and recordings of the graphics synthesizer's state to disk, driven by
 * environment switches, a signal or a host request. A per-vsync tick parses the capture switch
 * once, turns a pending request into a numbered path, waits for the start vsync or memory
 * condition, opens the output files, marks vsyncs in the raw stream and closes everything after
 * the requested frame count. The emulator front end adds its own data through a set of optional
 * hooks, which are attached after a file opens and detached before it closes. Two separate dumpers
 * write bare local memory, one when a guest word reaches a threshold and one at listed ticks.
 * Progress lives in function-local statics without locks; the request flag is the one atomic,
 * since a signal handler sets it.
 */
#include "runtime/ps2_gs_dumps.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <utility>

#include "gs/gs.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_gs_registers.h"

using ps2_diag::logRuntimeLine;

namespace {

constexpr std::size_t kGsMemorySize = 0x400000u;
constexpr std::size_t kRawHeaderWordsSize = 44;
constexpr std::size_t kRawHeaderPadding = 425;
constexpr std::size_t kRawHeaderSize =
    kRawHeaderWordsSize + kRawHeaderPadding + kGsMemorySize + kGsRawRegisterBlockSize;
// The sum is 44 + 425 + 4194304 + 8192. A change to the register block size or to any other part
// moves every later offset in the raw dump, and this stops the build when that happens.
static_assert(kRawHeaderSize == 4202965);

std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%" PRIx64, value);
    return buffer;
}

// Built on first use, so the hooks can be installed from any static initialiser. Any hook may be
// unset, which is why callers test each one before calling it.
GsCaptureWriters& writers() {
    static GsCaptureWriters current;
    return current;
}

std::atomic<int> g_captureSignalFlag{0};

// Runs in signal context, where allocating, locking or file output is not allowed. It just raises
// the flag, and the next tick does the work.
void onCaptureSignal(int) { g_captureSignalFlag.store(1, std::memory_order_relaxed); }

// The open `prims` file doubles as the "capture running" mark, while `done` means no request is
// waiting or active. `raw` and `tags` may stay null during a running capture, because the raw dump
// is optional.
struct CaptureState {
    bool parsed = false;
    GsCaptureRequest request;
    bool done = false;
    std::FILE* prims = nullptr;
    std::FILE* raw = nullptr;
    std::FILE* tags = nullptr;
    uint64_t lastMarkedVsync = 0;
    int32_t counter = 0;
    // The register block last written (header or register record), to write a record only on change.
    std::vector<uint8_t> lastRegisters;
};

CaptureState& captureState() {
    static CaptureState state;
    return state;
}

// `armed` holds from a successful parse until the last file is due. `triggered` latches once the
// threshold is reached, so the guest word may fall again without ending the series.
struct VramAtState {
    bool parsed = false;
    bool armed = false;
    bool triggered = false;
    uint32_t written = 0;
    VramDumpTrigger trigger;
};

VramAtState& vramAtState() {
    static VramAtState state;
    return state;
}

struct VramTickState {
    bool parsed = false;
    std::vector<VramDumpAtTick> requests;
};

VramTickState& vramTickState() {
    static VramTickState state;
    return state;
}

// A parse of "NUMBER" from pos that must be followed by `terminator` (or the end when it is 0).
bool expect(const std::string& text, std::size_t& pos, char terminator) {
    // The position moves past the terminator only on a match, so after a failure it still points
    // at the offending character.
    if (terminator == 0) return pos == text.size();
    if (pos >= text.size() || text[pos] != terminator) return false;
    ++pos;
    return true;
}

// A backend copy is preferred but accepted only at exactly 4 MiB; any other size falls back to the
// host array. An empty result means neither source had memory, and callers must test for it before
// writing.
std::vector<uint8_t> localMemoryFor(GS* gs, const uint8_t* gsMemory) {
    if (gs) {
        std::vector<uint8_t> copy = gs->readLocalMemory();
        if (copy.size() == kGsMemorySize) return copy;
    }
    if (!gsMemory) return {};
    return std::vector<uint8_t>(gsMemory, gsMemory + kGsMemorySize);
}

bool writeLocalMemoryDump(const std::string& path, GS* gs, const uint8_t* gsMemory) {
    const std::vector<uint8_t> bytes = localMemoryFor(gs, gsMemory);
    std::string error = "no GS local memory";
    if (!bytes.empty() && ps2_diag::writeWholeFile(path, bytes.data(), bytes.size(), error)) return true;
    std::cerr << "[gs:capture] failed to write " << path << ": " << error << std::endl;
    return false;
}

// Takes the pointer by reference and nulls it even when closing fails, because the stream is gone
// either way. Buffered data is flushed here, so a full disk may first show up at this point.
void closeCaptureFile(std::FILE*& file, const std::string& path) {
    if (!file) return;
    if (std::fclose(file) != 0) std::cerr << "[gs:capture] failed to write " << path << ": " << std::strerror(errno) << std::endl;
    file = nullptr;
}

// Must run before the files are closed: the hooks were handed the raw FILE pointers and could
// otherwise write to a closed stream.
void detachWriters() {
    GsCaptureWriters& w = writers();
    if (w.setCaptureFile) w.setCaptureFile(nullptr, std::string());
    if (w.stopRecording) w.stopRecording();
    if (w.setRawFile) w.setRawFile(nullptr);
    if (w.finishTagsFile) w.finishTagsFile();
}

// The hooks go first, then the files, then the closing memory image. `done` is set here so that
// the next tick does not start the same request again.
void stopCapture(CaptureState& state, uint64_t vsync, GS* gs, const uint8_t* gsMemory) {
    detachWriters();
    const std::string& p = state.request.path;
    closeCaptureFile(state.raw, p + ".gs");
    closeCaptureFile(state.prims, p + ".prims");
    closeCaptureFile(state.tags, p + ".tags");
    state.done = true;
    writeLocalMemoryDump(p + ".after.bin", gs, gsMemory);
    logRuntimeLine("[gs:capture] stopped at vsync " + std::to_string(vsync) + "\n");
}

void startCapture(CaptureState& state, uint64_t vsync, GS* gs, const uint8_t* gsMemory) {
    const std::string& p = state.request.path;
    state.prims = std::fopen((p + ".prims").c_str(), "w");
    if (!state.prims) {
        // Retrying every frame would fail the same way; the request is dropped with its reason.
        std::cerr << "[gs:capture] cannot create " << p << ".prims: " << std::strerror(errno) << "; capture dropped"
                  << std::endl;
        state.done = true;
        return;
    }
    writeLocalMemoryDump(p + ".before.bin", gs, gsMemory);
    // The frame count runs from the vsync at which the capture really began, which may be later
    // than the one requested if ticks were skipped or guest memory was not yet available.
    state.request.startVsync = vsync;
    GsCaptureWriters& w = writers();
    if (w.setCaptureFile) w.setCaptureFile(state.prims, kivo::env::flagOn("KIVO_GS_CAPTURE_VRAM") ? p : std::string());
    if (w.startRecording) w.startRecording(p + ".gsr");

    state.raw = std::fopen((p + ".gs").c_str(), "wb");
    if (state.raw) {
        const GSRegisters* registers = gs ? gs->registers() : nullptr;
        const std::vector<uint8_t> header = gsRawDumpHeader(localMemoryFor(nullptr, gsMemory).data(), registers);
        // Remembers the registers just stored at the end of the header, so the first tick
        // afterwards adds a register record only if something has changed since.
        state.lastRegisters.assign(header.end() - kGsRawRegisterBlockSize, header.end());
        if (std::fwrite(header.data(), 1, header.size(), state.raw) != header.size()) {
            std::cerr << "[gs:capture] failed to write " << p << ".gs: " << std::strerror(errno)
                      << "; raw command dump off" << std::endl;
            // Closing nulls `raw`, so the block below skips the raw hooks and the tags file while
            // the primitive log carries on alone.
            closeCaptureFile(state.raw, p + ".gs");
        }
    } else {
        std::cerr << "[gs:capture] cannot create " << p << ".gs: " << std::strerror(errno) << "; raw command dump off"
                  << std::endl;
    }
    if (state.raw) {
        // The starting vsync is already described by the header, so it counts as marked and the
        // first marker belongs to the next one.
        state.lastMarkedVsync = vsync;
        if (w.setRawFile) w.setRawFile(state.raw);
        state.tags = std::fopen((p + ".tags").c_str(), "w");
        if (w.setTagsFile) w.setTagsFile(state.tags);
        if (w.rawWriteState) w.rawWriteState();
    }
    logRuntimeLine("[gs:capture] started at vsync " + std::to_string(vsync) + " -> " + p + "\n");
}

// The first free name B_N.gs from the counter on; false when the file system cannot tell.
bool nextSignalCapturePath(CaptureState& state, std::string& out) {
    // The counter moves past each name handed out, so a name is not offered twice in one run even
    // if its .gs file was never created. With gscap_0.gs and gscap_1.gs on disk, the first request
    // gets gscap_2. Stopping short of INT32_MAX keeps n + 1 from overflowing.
    const std::string base = kivo::env::get("KIVO_GS_CAPTURE_SIGNAL_PATH").value_or("logs/tmp/gscap");
    for (int32_t n = state.counter; n >= 0 && n < INT32_MAX; ++n) {
        const std::string candidate = base + "_" + std::to_string(n);
        std::error_code ec;
        const bool taken = std::filesystem::exists(candidate + ".gs", ec);
        if (ec) {
            std::cerr << "[gs:capture] cannot probe " << candidate << ".gs: " << ec.message() << "; request dropped"
                      << std::endl;
            return false;
        }
        if (!taken) {
            state.counter = n + 1;
            out = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

void setGsCaptureWriters(GsCaptureWriters next) { writers() = std::move(next); }

// The first colon splits the text, so later colons belong to the path. "100+3:out" gives start
// vsync 100, three frames and path "out". The result is built in a local and moved out at the end,
// so a failed parse leaves `out` at its defaults.
bool parseGsCaptureRequest(const std::string& text, GsCaptureRequest& out, std::string& error) {
    out = GsCaptureRequest{};
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "expected START[+FRAMES]:PATH or ?ADDR=VALUE[&ADDR=VALUE...][@DELAY][+FRAMES]:PATH";
        return false;
    }
    GsCaptureRequest request;
    request.path = text.substr(colon + 1);
    if (request.path.empty()) {
        error = "the path after ':' is empty";
        return false;
    }
    const std::string head = text.substr(0, colon);
    std::size_t pos = 0;
    if (!ps2_diag::parseTrigger(head, pos, request.conditional, request.conditions, request.delay, request.startVsync,
                                "a start vsync", error)) {
        return false;
    }
    // UINT64_MAX stands for "condition not met yet". The tick replaces it with a real vsync once
    // the conditions hold.
    if (request.conditional) request.startVsync = UINT64_MAX;
    if (pos < head.size() && head[pos] == '+') {
        ++pos;
        if (!ps2_diag::parseNumber(head, pos, request.frames)) {
            error = "expected a frame count after '+'";
            return false;
        }
        if (request.frames == 0) request.frames = 1;
    }
    if (pos != head.size()) {
        error = "unexpected '" + head.substr(pos) + "' before ':'";
        return false;
    }
    out = std::move(request);
    return true;
}

// Reads left to right, so the path is whatever follows the second colon and may itself contain
// colons. A count of +0 is raised to 1, and on failure `out` keeps its defaults.
bool parseDumpVramAt(const std::string& text, VramDumpTrigger& out, std::string& error) {
    out = VramDumpTrigger{};
    VramDumpTrigger trigger;
    std::size_t pos = 0;
    if (!ps2_diag::parseNumber32(text, pos, trigger.address) || !expect(text, pos, ':')) {
        error = "expected a 32-bit address and ':' (ADDR:VALUE[+FRAMES]:PATH)";
        return false;
    }
    if (!ps2_diag::parseNumber32(text, pos, trigger.value)) {
        error = "expected a 32-bit value after the first ':'";
        return false;
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        if (!ps2_diag::parseNumber32(text, pos, trigger.frames)) {
            error = "expected a 32-bit frame count after '+'";
            return false;
        }
        if (trigger.frames == 0) trigger.frames = 1;
    }
    if (!expect(text, pos, ':') || pos >= text.size()) {
        error = "expected ':' and a path after the value";
        return false;
    }
    trigger.path = text.substr(pos);
    out = std::move(trigger);
    return true;
}

// A bad entry is reported and skipped without losing its neighbours, so one typing error does not
// cancel the other dumps.
std::vector<VramDumpAtTick> parseDumpVram(const std::string& text, std::vector<std::string>& errors) {
    std::vector<VramDumpAtTick> requests;
    for (const std::string& entry : ps2_diag::splitEntries(text, ';')) {
        VramDumpAtTick request;
        std::size_t pos = 0;
        if (!ps2_diag::parseNumber(entry, pos, request.tick) || !expect(entry, pos, ':') || pos >= entry.size()) {
            errors.push_back("entry '" + entry + "' ignored: expected TICK:PATH");
            continue;
        }
        request.path = entry.substr(pos);
        requests.push_back(std::move(request));
    }
    return requests;
}

// Each value is stored least significant byte first, whatever the host's byte order: 0x1234
// becomes 34 12 followed by six zero bytes. Offsets not written below stay zero.
std::vector<uint8_t> gsRawRegisterBlock(const GSRegisters& registers) {
    std::vector<uint8_t> block(kGsRawRegisterBlockSize, 0);
    const auto put = [&](std::size_t offset, uint64_t value) {
        for (int k = 0; k < 8; ++k) block[offset + k] = static_cast<uint8_t>(value >> (8 * k));
    };
    put(0x00, GSRegisters::load(&registers.PMODE));
    put(0x10, GSRegisters::load(&registers.SMODE1));
    put(0x20, GSRegisters::load(&registers.SMODE2));
    put(0x70, GSRegisters::load(&registers.DISPFB1));
    put(0x80, GSRegisters::load(&registers.DISPLAY1));
    put(0x90, GSRegisters::load(&registers.DISPFB2));
    put(0xA0, GSRegisters::load(&registers.DISPLAY2));
    put(0xE0, GSRegisters::load(&registers.BGCOLOR));
    put(GSRegisters::kCsrOffset, registers.CSR.load(std::memory_order_acquire));
    return block;
}

// The words fill bytes 0 to 43, the padding runs to 468, local memory starts at 469 and the
// register block at 4194773. A null argument leaves its part zero, so the size never varies.
std::vector<uint8_t> gsRawDumpHeader(const uint8_t* gsMemory, const GSRegisters* registers) {
    std::vector<uint8_t> header(kRawHeaderSize, 0);
    const uint32_t words[11] = {0xFFFFFFFFu, 36, 9, static_cast<uint32_t>(kRawHeaderPadding + kGsMemorySize), 36, 0, 0, 0, 0, 36, 0};
    for (std::size_t i = 0; i < 11; ++i) {
        for (int k = 0; k < 4; ++k) header[i * 4 + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    }
    if (gsMemory) std::memcpy(header.data() + kRawHeaderWordsSize + kRawHeaderPadding, gsMemory, kGsMemorySize);
    if (registers) {
        const std::vector<uint8_t> block = gsRawRegisterBlock(*registers);
        std::copy(block.begin(), block.end(), header.end() - kGsRawRegisterBlockSize);
    }
    return header;
}

void installGsCaptureSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        // The default action of SIGUSR2 ends the process, so with the switch off the signal is
        // ignored rather than left alone. SA_RESTART lets interrupted system calls resume instead
        // of failing with EINTR in unrelated code.
        action.sa_handler = kivo::env::flagOn("KIVO_GS_CAPTURE_SIGNAL") ? onCaptureSignal : SIG_IGN;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGUSR2, &action, nullptr);
    });
}

// Raises the same flag as the signal handler, so it works even when KIVO_GS_CAPTURE_SIGNAL is off.
void requestGsCaptureFromHost() {
    installGsCaptureSignal();
    g_captureSignalFlag.store(1, std::memory_order_relaxed);
    logRuntimeLine("[gs:capture] requested (F7 / Select+L2)\n");
}

bool gsCaptureRunning() { return captureState().prims != nullptr; }

void gsCaptureAtTick(uint64_t vsync, const uint8_t* gsMemory, const uint8_t* mainMemory, GS* gs) {
    CaptureState& state = captureState();
    installGsCaptureSignal();
    if (!state.parsed) {
        state.parsed = true;
        // Idle is the starting state; only a request that parses clears `done`. The switch is read
        // once, so later changes to the environment have no effect.
        state.done = true;
        if (const auto text = kivo::env::get("KIVO_GS_CAPTURE"); text && !text->empty()) {
            std::string error;
            if (parseGsCaptureRequest(*text, state.request, error)) {
                state.done = false;
            } else {
                std::cerr << "[gs:capture] KIVO_GS_CAPTURE='" << *text << "' ignored: " << error << std::endl;
            }
        }
    }

    // The exchange comes first in the test, so a request made during a running capture is consumed
    // and dropped rather than queued. Otherwise it replaces any request still waiting, including
    // one from KIVO_GS_CAPTURE.
    if (g_captureSignalFlag.exchange(0, std::memory_order_relaxed) != 0 && !state.prims) {
        std::string path;
        if (nextSignalCapturePath(state, path)) {
            state.request = GsCaptureRequest{};
            state.request.path = path;
            state.request.frames = kivo::env::number("KIVO_GS_CAPTURE_SIGNAL_FRAMES", 2);
            if (state.request.frames == 0) state.request.frames = 1;
            state.request.startVsync = vsync + 1;
            state.done = false;
        }
    }

    if (state.done || !gsMemory) return;

    // Comes before the stop check so that the last vsync gets its marker. A two-frame capture
    // started at 100 is marked at 101 and 102, then stopped at 102. Comparing with the last marked
    // vsync prevents a second marker if the tick repeats.
    if (state.raw && vsync != state.lastMarkedVsync) {
        state.lastMarkedVsync = vsync;
        // The registers as the guest left them for this vsync's picture, ahead of its marker. The front
        // end writes packets into the same stream from its threads; stdio keeps each fwrite whole.
        if (const GSRegisters* registers = gs ? gs->registers() : nullptr) {
            std::vector<uint8_t> block = gsRawRegisterBlock(*registers);
            if (block != state.lastRegisters) {
                // The record is one tag byte followed by the block. The remembered copy skips that
                // byte, otherwise the next comparison would always differ.
                block.insert(block.begin(), kGsRawRegisterRecord);
                std::fwrite(block.data(), 1, block.size(), state.raw);
                state.lastRegisters.assign(block.begin() + 1, block.end());
            }
        }
        if (writers().rawVsync) {
            writers().rawVsync();
        } else {
            static const uint8_t kVsyncRecord[2] = {1, 0};
            std::fwrite(kVsyncRecord, 1, sizeof(kVsyncRecord), state.raw);
        }
    }

    GsCaptureRequest& request = state.request;
    if (request.conditional && request.startVsync == UINT64_MAX && mainMemory && !request.conditions.empty() &&
        ps2_diag::conditionsHold(mainMemory, request.conditions)) {
        // Clamping to UINT64_MAX - 1 keeps a huge delay from wrapping round or landing on the "not
        // met" value, which would test the condition again. Met at vsync 500 with a delay of 10,
        // capture starts at 510; with no delay it starts in this same tick.
        request.startVsync = request.delay > UINT64_MAX - 1 - vsync ? UINT64_MAX - 1 : vsync + request.delay;
        logRuntimeLine("[gs:capture] condition met at vsync " + std::to_string(vsync) + ", capturing at " +
                       std::to_string(request.startVsync) + "\n");
    }

    if (state.prims) {
        // A saturating sum: a frame count too large to add means the capture runs on instead of
        // wrapping to an early stop.
        const uint64_t stopAt =
            request.frames > UINT64_MAX - request.startVsync ? UINT64_MAX : request.startVsync + request.frames;
        if (vsync >= stopAt) stopCapture(state, vsync, gs, gsMemory);
    } else if (vsync >= request.startVsync) {
        startCapture(state, vsync, gs, gsMemory);
    }
}

void dumpVramAt(const uint8_t* mainMemory, GS& gs, uint64_t vsync) {
    VramAtState& state = vramAtState();
    if (!state.parsed) {
        state.parsed = true;
        if (const auto text = kivo::env::get("KIVO_DUMP_VRAM_AT"); text && !text->empty()) {
            std::string error;
            state.armed = parseDumpVramAt(*text, state.trigger, error);
            if (!state.armed) std::cerr << "[run:dump-vram-at] KIVO_DUMP_VRAM_AT='" << *text << "' ignored: " << error << std::endl;
        }
    }
    if (!state.armed || !mainMemory) return;
    uint32_t word = 0;
    if (!ps2_diag::readMainWord(mainMemory, state.trigger.address, word)) return;
    if (!state.triggered) {
        // The test is an unsigned "at least", not equality, so a counter that jumps past the value
        // between two calls still triggers.
        if (word < state.trigger.value) return;
        state.triggered = true;
    }
    const std::vector<uint8_t> copy = gs.readLocalMemory();
    // A single dump uses the path as given; a series appends .0, .1 and so on.
    const std::string file =
        state.trigger.frames == 1 ? state.trigger.path : state.trigger.path + "." + std::to_string(state.written);
    std::string error = "no GS local memory";
    if (!copy.empty() && ps2_diag::writeWholeFile(file, copy.data(), copy.size(), error)) {
        std::cerr << "[run:dump-vram-at] 0x" << hex(state.trigger.address) << " = " << word << " vsync=" << vsync
                  << " -> " << file << std::endl;
    } else {
        std::cerr << "[run:dump-vram-at] failed to write " << file << ": " << error << std::endl;
    }
    // A failed write also uses up its turn, so an unwritable path ends after the requested number
    // of attempts instead of reporting errors for ever.
    if (++state.written >= state.trigger.frames) state.armed = false;
}

void dumpGsVramAtTick(uint64_t tick, GS* gs, const uint8_t* gsLocalMemory) {
    VramTickState& state = vramTickState();
    if (!state.parsed) {
        state.parsed = true;
        if (const auto text = kivo::env::get("KIVO_DUMP_VRAM")) {
            std::vector<std::string> errors;
            state.requests = parseDumpVram(*text, errors);
            for (const std::string& error : errors) std::cerr << "[run:dump-vram] KIVO_DUMP_VRAM " << error << std::endl;
        }
    }
    if (!gsLocalMemory || state.requests.empty()) return;
    for (auto it = state.requests.begin(); it != state.requests.end();) {
        // Entries that are overdue count as due, so a tick number that was skipped is served at
        // the next call.
        if (it->tick > tick) {
            ++it;
            continue;
        }
        std::vector<uint8_t> copy;
        if (gs) copy = gs->readLocalMemory();
        // A short or missing backend copy falls back to the host array. Exactly 4 MiB is written
        // in either case, so the copy must hold at least that much.
        const bool fromBackend = copy.size() >= kGsMemorySize;
        const uint8_t* bytes = fromBackend ? copy.data() : gsLocalMemory;
        std::string error;
        if (ps2_diag::writeWholeFile(it->path, bytes, kGsMemorySize, error)) {
            logRuntimeLine("[run:dump-vram] tick=" + std::to_string(tick) + (fromBackend ? " (backend)" : " (host array)") +
                           " -> " + it->path + "\n");
        } else {
            std::cerr << "[run:dump-vram] failed to write " << it->path << ": " << error << std::endl;
        }
        // Removed whether or not the write succeeded, so each request is tried once. `erase`
        // returns the next entry, which is why the loop header does not advance.
        it = state.requests.erase(it);
    }
}

// Detaches the hooks before closing their files and before clearing the hook set itself. Fresh
// states have `parsed` unset, so the next calls read the environment again. The SIGUSR2
// disposition stays as first installed, because its once-flag is not reset.
void resetGsDumpSwitchesForTesting() {
    CaptureState& state = captureState();
    detachWriters();
    for (std::FILE** file : {&state.prims, &state.raw, &state.tags}) {
        if (*file) std::fclose(*file);
        *file = nullptr;
    }
    state = CaptureState{};
    vramAtState() = VramAtState{};
    vramTickState() = VramTickState{};
    writers() = GsCaptureWriters{};
    g_captureSignalFlag.store(0);
}
