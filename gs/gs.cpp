/*
 * Decodes GIF packets and register writes into GS state, assembles vertices into primitive batches
 * for a raster backend, and latches finished pictures for the host. Packet data passes through the
 * tag loop and the register decoder to storeVertex and vertexKick, which submit a batch once a
 * primitive is complete. A backend that takes raw commands gets packets and writes undecoded, and
 * the register model here is then left alone. intakeMutex guards that model and the debug history,
 * backendMutex the swap and presentation, latchedMutex the latched picture; where two are held
 * together, intakeMutex is taken first.
 */
#include "gs/gs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "gs/gs_cpu_backend.h"
#include "gs/gs_raw_dump.h"
#include "gs/gs_recording_backend.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_gs_registers.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"

std::atomic<uint64_t> g_gsNativeAnnounced{0};
// Counts vertices matched with an announced record, while the next counter counts records given up
// in storeVertex.
std::atomic<uint64_t> g_gsNativeTagged{0};
std::atomic<uint64_t> g_gsNativeMismatched{0};
// The announcement is per thread: it names the vertices of the packet this thread is about to
// send. Null means nothing is announced.
constinit thread_local GSNativeKickRecord* g_gsNativeKick = nullptr;

namespace {

// Register addresses. The two contexts' registers sit side by side, so subtracting the first
// address gives the context index: kFRAME_2 - kFRAME_1 is 1.
constexpr uint8_t kPRIM = 0x00, kRGBAQ = 0x01, kST = 0x02, kUV = 0x03, kXYZF2 = 0x04, kXYZ2 = 0x05;
constexpr uint8_t kTEX0_1 = 0x06, kTEX0_2 = 0x07, kXYZF3 = 0x0C, kXYZ3 = 0x0D;
constexpr uint8_t kTEX2_1 = 0x16, kTEX2_2 = 0x17, kXYOFFSET_1 = 0x18, kXYOFFSET_2 = 0x19;
constexpr uint8_t kTEXCLUT = 0x1C, kTEXA = 0x3B, kSCISSOR_1 = 0x40, kSCISSOR_2 = 0x41;
constexpr uint8_t kALPHA_1 = 0x42, kALPHA_2 = 0x43, kTEST_1 = 0x47, kTEST_2 = 0x48, kPABE = 0x49;
constexpr uint8_t kFRAME_1 = 0x4C, kFRAME_2 = 0x4D, kZBUF_1 = 0x4E, kZBUF_2 = 0x4F;
constexpr uint8_t kBITBLTBUF = 0x50, kTRXPOS = 0x51, kTRXREG = 0x52, kTRXDIR = 0x53;
constexpr uint8_t kTEX1_2 = 0x15;

// ---- Diagnostics ----

// A fixed-cap site: once its budget is spent a single relaxed load keeps it quiet, so the decoder's
// hot path pays nothing for it.
struct LogSite {
    std::atomic<uint32_t> count{0};
    std::atomic<bool> spent{false};
    bool allow(uint64_t cap, const char* name) {
        if (spent.load(std::memory_order_relaxed)) return false;
        // The first refusal sets `spent`, and from then on the budget counter is left alone.
        if (kivoLogBudget(count, cap, name)) return true;
        spent.store(true, std::memory_order_relaxed);
        return false;
    }
};

void outAndLog(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    ps2_log::append_runtime_log_text(line);
}

std::string hex64(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(v));
    return text;
}

// These budgets belong to the process, so several GS instances, shadow ones included, draw on the
// same counts.
LogSite g_regSite, g_copyRegSite, g_texaSite, g_gifSite, g_kickSite, g_packedSite;
std::atomic<uint32_t> g_traceRegCount{0}, g_traceXferCount{0}, g_traceFinishCount{0};

bool loggedRegister(uint8_t reg) {
    switch (reg) {
        case kPRIM: case kRGBAQ: case kST: case kUV: case kXYZF2: case kXYZ2: case kTEX0_1: case kTEX0_2:
        case kXYZF3: case kXYZ3: case kTEX2_1: case kTEX2_2: case kXYOFFSET_1: case kXYOFFSET_2: case kTEXCLUT:
        case kTEXA: case kSCISSOR_1: case kSCISSOR_2: case kALPHA_1: case kALPHA_2: case kTEST_1: case kTEST_2:
        case kFRAME_1: case kFRAME_2: case kBITBLTBUF: case kTRXPOS: case kTRXREG: case kTRXDIR:
            return true;
        default:
            return false;
    }
}

bool copyRegister(uint8_t reg) {
    switch (reg) {
        case kPRIM: case kTEX0_2: case kTEX1_2: case kXYOFFSET_2: case kSCISSOR_2: case kALPHA_2: case kTEST_2:
        case kPABE: case kFRAME_2:
            return true;
        default:
            return false;
    }
}

// Chooses which writes enter the debug history. Vertex registers such as RGBAQ, ST and XYZ2 are
// absent, so they take no places in the fixed-size ring; the draws they lead to get entries of
// their own.
bool historyRegister(uint8_t reg) {
    switch (reg) {
        case kPRIM: case kTEX0_1: case kTEX0_2: case kTEX2_1: case kTEX2_2: case kXYOFFSET_1: case kXYOFFSET_2:
        case kTEXCLUT: case kTEXA: case kSCISSOR_1: case kSCISSOR_2: case kALPHA_1: case kALPHA_2: case kTEST_1:
        case kTEST_2: case kFRAME_1: case kFRAME_2: case kZBUF_1: case kZBUF_2: case kBITBLTBUF: case kTRXPOS:
        case kTRXREG: case kTRXDIR:
            return true;
        default:
            return false;
    }
}

// KIVO_TRACE_GS_REGS: register numbers separated by commas.
const std::vector<bool>& tracedRegisters() {
    // Built once on first use. Base 0 lets the list mix notations, so "0x4C,71" marks FRAME_1 and
    // TEST_1. With 256 entries, a uint8_t register number needs no range check.
    static const std::vector<bool> table = [] {
        std::vector<bool> t(256, false);
        {
            for (const std::string& item : kivo::env::list("KIVO_TRACE_GS_REGS", ",")) {
                const unsigned long reg = std::strtoul(item.c_str(), nullptr, 0);
                if (reg < 256) t[reg] = true;
            }
        }
        return t;
    }();
    return table;
}

// Settings from "lo:hi:count". Both ends of the block address range are included:
// "0x1000:0x1FFF:50" prints up to 50 transfers that touch it. A missing `hi` stays 0, and a
// missing count stays 400.
struct XferTrace {
    bool on = false;
    unsigned long lo = 0, hi = 0, count = 400;
};
const XferTrace& xferTrace() {
    static const XferTrace trace = [] {
        XferTrace t;
        if (const auto text = kivo::env::get("KIVO_TRACE_GS_XFER"); text && !text->empty()) {
            t.on = true;
            const std::vector<std::string> parts = kivo::env::list("KIVO_TRACE_GS_XFER", ":");
            if (parts.size() > 0) t.lo = std::strtoul(parts[0].c_str(), nullptr, 0);
            if (parts.size() > 1) t.hi = std::strtoul(parts[1].c_str(), nullptr, 0);
            if (parts.size() > 2) t.count = std::strtoul(parts[2].c_str(), nullptr, 0);
        }
        return t;
    }();
    return trace;
}

// Zero, also the result for an unset variable, turns the FINISH trace off.
unsigned long finishTraceLimit() {
    static const unsigned long limit = [] {
        const auto text = kivo::env::get("KIVO_TRACE_GS_FINISH");
        return text ? std::strtoul(text->c_str(), nullptr, 0) : 0ul;
    }();
    return limit;
}

// ---- Field helpers ----

float sanitisedFloat(uint32_t bits) {
    // Infinity and NaN become the largest finite float of their sign.
    if ((bits & 0x7F800000u) == 0x7F800000u) bits = (bits & 0x80000000u) | 0x7F7FFFFFu;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float qFromBits(uint32_t bits) {
    const float q = sanitisedFloat(bits);
    // Texture coordinates are divided by Q, so a zero, including negative zero, is replaced by 1.
    return q == 0.0f ? 1.0f : q;
}

// PRIM and PRMODE share this bit layout. PRMODE carries no primitive type, so its caller clears
// PRIM afterwards.
GSPrimAttributes decodeAttributes(uint64_t v) {
    GSPrimAttributes a{};
    a.PRIM = static_cast<uint8_t>(v & 7u);
    a.IIP = (v >> 3) & 1u;
    a.TME = (v >> 4) & 1u;
    a.FGE = (v >> 5) & 1u;
    a.ABE = (v >> 6) & 1u;
    a.AA1 = (v >> 7) & 1u;
    a.FST = (v >> 8) & 1u;
    a.CTXT = (v >> 9) & 1u;
    a.FIX = (v >> 10) & 1u;
    return a;
}

void decodeTex0(GSTex0Reg& t, uint64_t v) {
    // A TEX0 write replaces the whole register, unlike TEX2 below.
    t = GSTex0Reg{};
    t.TBP0 = v & 0x3FFFu;
    t.TBW = (v >> 14) & 0x3Fu;
    t.PSM = (v >> 20) & 0x3Fu;
    t.TW = (v >> 26) & 0xFu;
    t.TH = (v >> 30) & 0xFu;
    t.TCC = (v >> 34) & 1u;
    t.TFX = (v >> 35) & 3u;
    t.CBP = (v >> 37) & 0x3FFFu;
    t.CPSM = (v >> 51) & 0xFu;
    t.CSM = (v >> 55) & 1u;
    t.CSA = (v >> 56) & 0x1Fu;
    t.CLD = (v >> 61) & 7u;
}

// TEX2 changes the format and the CLUT fields alone. TBP0, TBW, TW, TH, TCC and TFX keep the
// values of the last TEX0 write, so the struct must not be reset here.
void decodeTex2(GSTex0Reg& t, uint64_t v) {
    t.PSM = (v >> 20) & 0x3Fu;
    t.CBP = (v >> 37) & 0x3FFFu;
    t.CPSM = (v >> 51) & 0xFu;
    t.CSM = (v >> 55) & 1u;
    t.CSA = (v >> 56) & 0x1Fu;
    t.CLD = (v >> 61) & 7u;
}

// Path numbers other than 1 to 3 are counted as path 3, which keeps the index into imagePending
// within range.
uint32_t pathSlot(uint32_t path) { return path >= 1 && path <= 3 ? path : 3u; }

// The register-write diagnostics. They stay live until every capped site has spent its budget and no
// register is traced; after that the decoder pays one relaxed load per write.
std::atomic<bool> g_registerDiagnosticsLive{true};

bool registerDiagnosticsLive() { return g_registerDiagnosticsLive.load(std::memory_order_relaxed); }

// Runs for each register write while the diagnostics are live. Every site has its own cap, and a
// shadow instance does not use up the register trace.
[[gnu::noinline]] void registerDiagnostics(uint8_t reg, uint64_t value, bool shadow, uint8_t ctxt, uint32_t fbp0,
                                           uint32_t fbp1) {
    const std::vector<bool>& traced = tracedRegisters();
    static const bool anyTraced = std::find(traced.begin(), traced.end(), true) != traced.end();
    if (!shadow && traced[reg] && g_traceRegCount.fetch_add(1, std::memory_order_relaxed) < 400) {
        const uint32_t source = g_gsTraceSourcePath.load(std::memory_order_relaxed);
        std::fprintf(stderr, "[gs:trace-reg] reg=0x%02x value=0x%llx path=%d\n", reg,
                     static_cast<unsigned long long>(value), source == 0 ? -1 : static_cast<int>(source));
    }
    if (loggedRegister(reg) && g_regSite.allow(128, "[gs:reg]")) {
        outAndLog("[gs:reg] idx=" + std::to_string(g_regSite.count.load() - 1) + " reg=0x" + hex64(reg) +
                  " value=0x" + hex64(value) + "\n");
    }
    if (copyRegister(reg) && g_copyRegSite.allow(64, "[gs:copy-reg]")) {
        outAndLog("[gs:copy-reg] reg=0x" + hex64(reg) + " value=0x" + hex64(value) + " primCtxt=" +
                  std::to_string(ctxt) + " ctx0fbp=" + std::to_string(fbp0) + " ctx1fbp=" + std::to_string(fbp1) +
                  "\n");
    }
    const bool traceLeft = anyTraced && g_traceRegCount.load(std::memory_order_relaxed) < 400;
    if (!traceLeft && g_regSite.spent.load(std::memory_order_relaxed) &&
        g_copyRegSite.spent.load(std::memory_order_relaxed)) {
        // This switch goes one way. Once the budgets are spent and no trace is left,
        // writeRegisterUnlocked stops calling this function.
        g_registerDiagnosticsLive.store(false, std::memory_order_relaxed);
    }
}

[[gnu::noinline, gnu::cold]] void texaDiagnostic(uint64_t value) {
    if (!g_texaSite.allow(24, "[gs:texa]")) return;
    outAndLog("[gs:texa] idx=" + std::to_string(g_texaSite.count.load() - 1) + " value=0x" + hex64(value) +
              " ta0=0x" + hex64(value & 0xFFu) + " aem=" + std::to_string((value >> 15) & 1u) + " ta1=0x" +
              hex64((value >> 32) & 0xFFu) + "\n");
}

[[gnu::noinline, gnu::cold]] void kickDiagnostic(bool drawing, uint8_t type, int count) {
    if (!g_kickSite.allow(96, "[gs:kick]")) return;
    outAndLog("[gs:kick] idx=" + std::to_string(g_kickSite.count.load() - 1) + " drawing=" +
              std::to_string(drawing ? 1 : 0) + " prim=" + std::to_string(type) + " vtxCount=" + std::to_string(count) +
              "\n");
}

[[gnu::noinline, gnu::cold]] void packedDiagnostic(const char* kind, uint32_t x, uint32_t y, uint64_t z, int fog,
                                                   int kick, uint8_t type) {
    if (!g_packedSite.allow(64, "[gs:packed-xyz]")) return;
    std::string line = std::string("[gs:") + kind + "] idx=" + std::to_string(g_packedSite.count.load() - 1) +
                       " x=" + std::to_string(x) + " y=" + std::to_string(y) + " z=0x" + hex64(z);
    // The XYZ forms pass -1 because they carry no fog value.
    if (fog >= 0) line += " fog=" + std::to_string(fog);
    line += " kick=" + std::to_string(kick) + " prim=" + std::to_string(type) + "\n";
    outAndLog(line);
}

// Makes the CPU backend, wrapped in a recorder when KIVO_GS_RECORD begins with '1'. The recorder
// owns the CPU backend it is given.
std::unique_ptr<GSRasterBackend> makeBackend() {
    auto cpu = std::make_unique<GSCpuBackend>();
    const auto record = kivo::env::get("KIVO_GS_RECORD");
    if (record && !record->empty() && (*record)[0] == '1') {
        return std::make_unique<GSRecordingBackend>(std::move(cpu));
    }
    return cpu;
}

}  // namespace

// ---- Construction and backend management ----

GS::GS() : backend(makeBackend()), history(kDebugHistorySize) {
    // Kept as a flag so that each packet and register write can choose its path without a virtual
    // call. It has to be refreshed wherever `backend` changes.
    rawBackend = backend->UsesRawCommands();
    reset();
}

GS::~GS() { kivoGsRawForgetInstance(this); }

// Restores register defaults. The caller holds intakeMutex, except during construction through
// reset(), which takes it itself.
void GS::resetRegisterModelUnlocked() {
    for (GSContext& c : contexts) {
        c = GSContext{};
        // The default frame is 10 * 64 = 640 pixels wide, with a scissor of 640 by 448; the limits
        // are inclusive.
        c.frame.FBW = 10;
        c.SCAX1 = 639;
        c.SCAY1 = 447;
    }
    primReg = prmodeReg = prim = GSPrimAttributes{};
    current = Vertex{0x80, 0x80, 0x80, 0x80, 1.0f, 0.0f, 0.0f, 0, 0, 0};
    packedQ = 1.0f;
    FCR = FCG = FCB = 0;
    // With AC at 1, the drawing attributes come from PRIM rather than PRMODE.
    AC = 1;
    PABE = 0;
    SCANMSK = DIMX = DTHE = COLCLAMP = 0;
    TA0 = AEM = TA1 = 0;
    texclut = GSTexClutReg{};
    transfer = GSTransferCommand{};
    // Direction 3 stands for no transfer, the value the debug snapshots also use when there is no
    // backend.
    transfer.XDIR = 3;
    imagePending.fill(0);
    // Clears the padding as well as the fields. buildDrawBatch copies slots byte for byte and
    // counts on the padding being zero.
    std::memset(static_cast<void*>(slots), 0, sizeof(slots));
    vertexCount = 0;
    preferredSource = GSFrameReg{};
    preferredDisplayFbp = 0;
    preferredValid = false;
}

// Attaches memory and privileged registers, which are kept by pointer and must outlive their use
// here. Null memory forces the size to 0. The reset follows Initialize so that it acts on a
// backend that knows its memory.
void GS::init(uint8_t* localMemory, uint32_t bytes, GSRegisters* registers) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    if (!shadow) kivoGsRawSetMainInstance(this);
    vram = localMemory;
    vramSize = localMemory ? bytes : 0;
    privileged = registers;
    if (!backend) {
        backend = makeBackend();
        rawBackend = backend->UsesRawCommands();
    }
    backend->Initialize(vram, vramSize);
    reset();
}

// Returns the model, backend, latched picture and history to their starting state. It can be
// called with intakeMutex held, as init() does, because that mutex is recursive.
void GS::reset() {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    resetRegisterModelUnlocked();
    if (backend) {
        // Queued work is drawn and waited for before the backend's own state is cleared.
        backend->Flush();
        backend->Sync(GSSyncReason::Reset);
        backend->Reset();
    }
    {
        std::lock_guard<std::mutex> frameLock(latchedMutex);
        // Readers of the latched picture get a failure until the next presentation succeeds.
        dropLatchedFrameUnlocked();
    }
    historyHead = historyCount = 0;
    nextSequence = 1;
    frameNumber = 0;
    lastVsync.reset();
}

// Swaps the rasteriser while keeping the register model and the pixels. A null argument selects a
// plain CPU backend. Both mutexes are held, so neither intake nor presentation can meet a
// half-changed backend.
void GS::setRasterBackend(std::unique_ptr<GSRasterBackend> next) {
    if (!next) next = std::make_unique<GSCpuBackend>();
    std::lock_guard<std::recursive_mutex> intake(intakeMutex);
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backend) {
        // The snapshot has to contain draws still queued, so they are finished first.
        backend->Flush();
        backend->Sync(GSSyncReason::Reset);
        if (vram && vramSize != 0) {
            // The new backend starts from the pixels the old one holds.
            std::vector<uint8_t> pixels;
            backend->SnapshotVram(pixels);
            // A backend that failed to start gives no snapshot: GS memory keeps what it holds.
            if (!pixels.empty()) std::memcpy(vram, pixels.data(), std::min<std::size_t>(pixels.size(), vramSize));
        }
    }
    std::unique_ptr<GSRasterBackend> old = std::move(backend);
    backend = std::move(next);
    // Marks write counts from the old backend as unrelated to the new one's. Without it, an equal
    // count could make presentHostPresentationRequest keep a picture from before the swap.
    backendEpoch += 1;
    // The old backend is destroyed before the new one is initialised, so the two do not work on
    // the same memory at once.
    old.reset();
    rawBackend = backend->UsesRawCommands();
    backend->Initialize(vram, vramSize);
}

bool GS::usesRawCommands() const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    return backend && backend->UsesRawCommands();
}

bool GS::copyBackendRegisterState(std::vector<std::pair<uint8_t, uint64_t>>& out) const {
    std::lock_guard<std::mutex> lock(backendMutex);
    return backend && backend->CopyRegisterState(out);
}

void GS::setPacketObserver(PacketObserver next) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    observer = std::move(next);
}

// ---- Intake ----

void GS::processGIFPacket(const uint8_t* data, uint32_t size, uint32_t path) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // A handler's announcement names the vertices of its own path-1 packet. Packets of the other paths
    // that reach the GS meanwhile on this thread (the arbiter drains queued path-3 packets first) must
    // not use up the record, or disable it on their first vertex.
    struct HideAnnouncement {
        GSNativeKickRecord* saved;
        bool hidden;
        ~HideAnnouncement() {
            if (hidden) g_gsNativeKick = saved;
        }
    } hide{g_gsNativeKick, path != 1 && g_gsNativeKick != nullptr};
    if (hide.hidden) g_gsNativeKick = nullptr;
    if (!data || size < 16 || !backend) return;
    if (!shadow && kivoGsRawActive() && kivoGsRawIsMain(this)) kivoGsRawPacket(data, size, path);
    if (observer) observer(data, size, path);
    if (rawBackend) {
        // A partial quadword at the end is cut off: 100 bytes are passed on as 96.
        backend->ProcessGIF(pathSlot(path), data, size & ~15u);
        return;
    }

    uint32_t at = 0;
    // Image data may run past the end of a packet. A tag asking for 1600 bytes in a packet with
    // 1008 left stores 592, and the next packet on this path gives its first 592 bytes to the
    // upload before any tag is read. Each path has its own remainder.
    uint32_t& pending = imagePending[pathSlot(path)];
    if (pending != 0) {
        const uint32_t n = std::min(pending, size & ~15u);
        processImageData(data, n);
        pending -= n;
        at = n;
        if (size - at < 16) return;
    }
    // A packet of the usual upload shape is handled in one step. A refusal has written nothing, so
    // the loop below can start from the same position.
    if (tryProcessNativeImageUploadPacket(data + at, size - at)) return;

    bool logged = false;
    // `at` does not pass `size`, because each advance is checked first; the unsigned difference
    // therefore cannot wrap.
    while (size - at >= 16) {
        uint64_t lo, hi;
        std::memcpy(&lo, data + at, 8);
        std::memcpy(&hi, data + at + 8, 8);
        at += 16;
        // Q for packed colours starts at 1 under each tag and does not carry over from the
        // previous one.
        packedQ = 1.0f;
        const uint32_t nloop = lo & 0x7FFFu;
        const bool pre = ((lo >> 46) & 1u) != 0;
        const uint32_t primField = (lo >> 47) & 0x7FFu;
        const uint8_t flg = (lo >> 58) & 3u;
        // The register count has four bits, and 0 means 16.
        const uint32_t nreg = ((lo >> 60) & 0xFu) == 0 ? 16u : static_cast<uint32_t>((lo >> 60) & 0xFu);
        if (!logged) {
            logged = true;
            if (g_gifSite.allow(48, "[gs:gif]")) {
                outAndLog("[gs:gif] idx=" + std::to_string(g_gifSite.count.load() - 1) + " size=" +
                          std::to_string(size) + " nloop=" + std::to_string(nloop) + " flg=" + std::to_string(flg) +
                          " nreg=" + std::to_string(nreg) + " ctx0fbp=" + std::to_string(contexts[0].frame.FBP) +
                          " ctx1fbp=" + std::to_string(contexts[1].frame.FBP) + "\n");
            }
        }
        recordGifTagDebugEventUnlocked(size, nloop, flg, nreg);
        // PRIM goes in before the tag's data because it sets the type and empties the vertex
        // queue.
        if (pre) writeRegisterUnlocked(kPRIM, primField);
        if (flg == 0) {
            // A false result means the data ran out. Unlike image data, an unfinished packed loop
            // is not carried into the next packet.
            if (!processPackedLoops(data, size, at, nloop, nreg, hi)) return;
        } else if (flg == 1) {
            for (uint32_t loop = 0; loop < nloop; ++loop) {
                // This format packs two 8-byte values into a quadword. The register numbers come
                // from 4-bit fields in the tag's upper half, lowest first, and repeat for each
                // loop.
                for (uint32_t j = 0; j < nreg; ++j) {
                    if (size - at < 8) return;
                    uint64_t value;
                    std::memcpy(&value, data + at, 8);
                    at += 8;
                    writeRegisterUnlocked(static_cast<uint8_t>((hi >> (4 * j)) & 0xFu), value);
                }
            }
            // An odd number of values leaves half a quadword of padding: 3 registers over 5 loops
            // take 120 bytes, and 8 more are skipped to reach the next tag.
            if ((nreg * nloop) & 1u) {
                if (size - at < 8) return;
                at += 8;
            }
        } else {
            // Formats 2 and 3 both arrive here and count plain quadwords; the register fields play
            // no part.
            const uint64_t bytes = uint64_t{nloop} * 16u;
            const uint32_t present = static_cast<uint32_t>(std::min<uint64_t>(bytes, size - at));
            processImageData(data + at, present);
            at += present;
            if (present < bytes) {
                pending = static_cast<uint32_t>(bytes - present);
                return;
            }
        }
    }
}

// The entry for single writes from outside. The raw dump gets the write here and not in
// writeRegisterUnlocked, where writes decoded from packets also pass.
void GS::writeRegister(uint8_t reg, uint64_t value) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    if (!shadow && kivoGsRawActive() && kivoGsRawIsMain(this)) kivoGsRawRegisterWrite(reg, value);
    writeRegisterUnlocked(reg, value);
}

// Unpacks one 16-byte item of a PACKED tag. The register number is the 4-bit descriptor; the
// fields sit in other places than in the 64-bit registers.
void GS::writeRegisterPacked(uint8_t reg, uint64_t lo, uint64_t hi) {
    auto logPacked = [&](const char* kind, uint32_t x, uint32_t y, uint64_t z, int fog, int kick) {
        if (!g_packedSite.spent.load(std::memory_order_relaxed)) packedDiagnostic(kind, x, y, z, fog, kick, prim.PRIM);
    };
    switch (reg) {
        case 0x0:
            writeRegisterUnlocked(kPRIM, lo & 0x7FFu);
            return;
        case 0x1:
            current.r = lo & 0xFFu;
            current.g = (lo >> 32) & 0xFFu;
            current.b = hi & 0xFFu;
            current.a = (hi >> 32) & 0xFFu;
            // Q is taken from the last packed ST item, so ST has to come before RGBAQ in the
            // descriptor list for a vertex to get its own Q.
            current.q = packedQ;
            return;
        case 0x2:
            current.s = sanitisedFloat(static_cast<uint32_t>(lo));
            current.t = sanitisedFloat(static_cast<uint32_t>(lo >> 32));
            packedQ = qFromBits(static_cast<uint32_t>(hi));
            return;
        case 0x3:
            current.u = lo & 0x3FFFu;
            current.v = (lo >> 32) & 0x3FFFu;
            return;
        case 0x4:
        // The vertex with fog: 24 bits of Z from bit 4 of the upper half and fog from bit 36.
        case 0xC: {
            const uint16_t x = lo & 0xFFFFu, y = (lo >> 32) & 0xFFFFu;
            const uint32_t z = (hi >> 4) & 0xFFFFFFu;
            const uint8_t f = (hi >> 36) & 0xFFu;
            // Bit 47 of the upper half suppresses the drawing. The vertex still enters the queue,
            // which is how a strip can be broken without a new PRIM.
            const bool drawing = reg == 0x4 && ((hi >> 47) & 1u) == 0;
            logPacked(reg == 0x4 ? "packed-xyzf" : "packed-xyzf3", x, y, z, f, drawing ? 1 : 0);
            storeVertex(x, y, z, f, reg == 0x4);
            vertexKick(drawing);
            return;
        }
        case 0x5:
        case 0xD: {
            const uint16_t x = lo & 0xFFFFu, y = (lo >> 32) & 0xFFFFu;
            // A large Z loses its low bits on the way to the vertex: 16777217 is stored as
            // 16777216.
            const uint32_t z = static_cast<uint32_t>(hi);
            const bool drawing = reg == 0x5 && ((hi >> 47) & 1u) == 0;
            logPacked(reg == 0x5 ? "packed-xyz" : "packed-xyz3", x, y, z, -1, drawing ? 1 : 0);
            // The packed forms carry Z through single precision.
            storeVertex(x, y, static_cast<double>(static_cast<float>(z)), current.fog, reg == 0x5);
            vertexKick(drawing);
            return;
        }
        case 0xA:
            current.fog = (hi >> 36) & 0xFFu;
            return;
        case 0xE:
            // The item names any register in the low byte of its upper half, and the lower half is
            // the value. This route reaches registers a 4-bit descriptor cannot, such as TRXDIR.
            writeRegisterUnlocked(static_cast<uint8_t>(hi & 0xFFu), lo);
            return;
        case 0xF:
            return;
        default:
            // The remaining descriptors have the same numbers as their registers, so the lower
            // half is written unchanged.
            writeRegisterUnlocked(reg, lo);
            return;
    }
}

// Rebuilds the attributes in force after PRMODE or AC changes. The primitive type comes from PRIM
// in either mode; AC decides where the other attributes come from.
void GS::applyPrimitiveAttributesUnlocked() {
    const uint8_t type = primReg.PRIM;
    prim = AC ? primReg : prmodeReg;
    prim.PRIM = type;
}

// The decoder through which both packed and plain writes pass. The caller holds intakeMutex.
// Diagnostics and the dump note come before the raw branch, so they also cover backends that
// decode for themselves.
void GS::writeRegisterUnlocked(uint8_t reg, uint64_t value) {
    if (registerDiagnosticsLive()) registerDiagnostics(reg, value, shadow, prim.CTXT, contexts[0].frame.FBP,
                                                       contexts[1].frame.FBP);
    if (reg == kTEXA) texaDiagnostic(value);
    if (!shadow) kivoGsRawNoteRegister(this, reg, value);
    if (rawBackend) {
        backend->WriteRegisterRaw(reg, value);
        // Returning here leaves out the model and the register history, as the raw backend keeps
        // its own state.
        return;
    }

    switch (reg) {
        case kPRIM:
            primReg = decodeAttributes(value);
            if (AC) {
                prim = primReg;
            } else {
                prim.PRIM = primReg.PRIM;
            }
            // A PRIM write begins a new primitive: vertices waiting in the queue are dropped, even
            // if the type is unchanged.
            vertexCount = 0;
            break;
        case kRGBAQ:
            current.r = value & 0xFFu;
            current.g = (value >> 8) & 0xFFu;
            current.b = (value >> 16) & 0xFFu;
            current.a = (value >> 24) & 0xFFu;
            current.q = qFromBits(static_cast<uint32_t>(value >> 32));
            break;
        case kST:
            current.s = sanitisedFloat(static_cast<uint32_t>(value));
            current.t = sanitisedFloat(static_cast<uint32_t>(value >> 32));
            break;
        case kUV:
            current.u = value & 0x3FFFu;
            current.v = (value >> 16) & 0x3FFFu;
            break;
        case kXYZF2:
        case kXYZF3:
            // The queue takes the vertex before the kick counts it. Z is 24 bits here and the top
            // byte is fog.
            storeVertex(value & 0xFFFFu, (value >> 16) & 0xFFFFu, static_cast<double>((value >> 32) & 0xFFFFFFu),
                        (value >> 56) & 0xFFu, true);
            // The "3" variant queues the vertex without drawing.
            vertexKick(reg == kXYZF2);
            break;
        case kXYZ2:
        case kXYZ3:
            storeVertex(value & 0xFFFFu, (value >> 16) & 0xFFFFu, static_cast<double>(value >> 32), current.fog, true);
            vertexKick(reg == kXYZ2);
            break;
        case kTEX0_1:
        case kTEX0_2: {
            GSContext& c = contexts[reg - kTEX0_1];
            decodeTex0(c.tex0, value);
            // The palette load is requested at the moment of the write, with the TEXCLUT values of
            // that moment, so TEXCLUT has to be written earlier to count.
            backend->LoadClut(c.tex0, texclut);
            break;
        }
        case 0x08: case 0x09: contexts[reg - 0x08].CLAMP = value; break;
        case 0x0A: current.fog = (value >> 56) & 0xFFu; break;
        case 0x14: case 0x15: contexts[reg - 0x14].TEX1 = value; break;
        case kTEX2_1:
        case kTEX2_2: {
            GSContext& c = contexts[reg - kTEX2_1];
            decodeTex2(c.tex0, value);
            backend->LoadClut(c.tex0, texclut);
            break;
        }
        case kXYOFFSET_1:
        case kXYOFFSET_2:
            contexts[reg - kXYOFFSET_1].OFX = value & 0xFFFFu;
            contexts[reg - kXYOFFSET_1].OFY = (value >> 32) & 0xFFFFu;
            break;
        case 0x1A:
            AC = value & 1u;
            // Switching the source takes effect at once and, unlike a PRIM write, leaves the
            // vertex queue alone.
            applyPrimitiveAttributesUnlocked();
            break;
        case 0x1B:
            prmodeReg = decodeAttributes(value);
            prmodeReg.PRIM = 0;
            // While AC is 1, PRMODE is stored but has no effect until AC is cleared.
            if (!AC) applyPrimitiveAttributesUnlocked();
            break;
        case kTEXCLUT:
            texclut.CBW = value & 0x3Fu;
            texclut.COU = (value >> 6) & 0x3Fu;
            texclut.COV = (value >> 12) & 0x3FFu;
            break;
        case 0x22: SCANMSK = value; break;
        case 0x34: case 0x35: contexts[reg - 0x34].MIPTBP1 = value; break;
        case 0x36: case 0x37: contexts[reg - 0x36].MIPTBP2 = value; break;
        case kTEXA:
            TA0 = value & 0xFFu;
            AEM = (value >> 15) & 1u;
            TA1 = (value >> 32) & 0xFFu;
            break;
        case 0x3D:
            FCR = value & 0xFFu;
            FCG = (value >> 8) & 0xFFu;
            FCB = (value >> 16) & 0xFFu;
            break;
        case 0x3F: backend->TextureFlush(); break;
        case kSCISSOR_1:
        case kSCISSOR_2: {
            GSContext& c = contexts[reg - kSCISSOR_1];
            c.SCAX0 = value & 0x7FFu;
            c.SCAX1 = (value >> 16) & 0x7FFu;
            c.SCAY0 = (value >> 32) & 0x7FFu;
            c.SCAY1 = (value >> 48) & 0x7FFu;
            break;
        }
        case kALPHA_1: case kALPHA_2: contexts[reg - kALPHA_1].ALPHA = value; break;
        case 0x44: DIMX = value; break;
        case 0x45: DTHE = value; break;
        case 0x46: COLCLAMP = value; break;
        case kTEST_1: case kTEST_2: contexts[reg - kTEST_1].TEST = value; break;
        case kPABE: PABE = value & 1u; break;
        case 0x4A: case 0x4B: contexts[reg - 0x4A].FBA = value; break;
        case kFRAME_1:
        case kFRAME_2: {
            GSFrameReg& f = contexts[reg - kFRAME_1].frame;
            f = GSFrameReg{};
            f.FBP = value & 0x1FFu;
            f.FBW = (value >> 16) & 0x3Fu;
            f.PSM = (value >> 24) & 0x3Fu;
            f.FBMSK = static_cast<uint32_t>(value >> 32);
            break;
        }
        case kZBUF_1:
        case kZBUF_2: {
            GSContext& c = contexts[reg - kZBUF_1];
            c.ZBP = value & 0x1FFu;
            // The register holds the low four bits of the format; adding 0x30 gives the full
            // number, so 0xA becomes 0x3A.
            c.ZPSM = static_cast<uint8_t>(((value >> 24) & 0xFu) | 0x30u);
            c.ZMSK = (value >> 32) & 1u;
            break;
        }
        case kBITBLTBUF:
            transfer.SBP = value & 0x3FFFu;
            transfer.SBW = (value >> 16) & 0x3Fu;
            transfer.SPSM = (value >> 24) & 0x3Fu;
            transfer.DBP = (value >> 32) & 0x3FFFu;
            transfer.DBW = (value >> 48) & 0x3Fu;
            transfer.DPSM = (value >> 56) & 0x3Fu;
            break;
        case kTRXPOS:
            transfer.SSAX = value & 0x7FFu;
            transfer.SSAY = (value >> 16) & 0x7FFu;
            transfer.DSAX = (value >> 32) & 0x7FFu;
            transfer.DSAY = (value >> 48) & 0x7FFu;
            transfer.DIR = (value >> 59) & 3u;
            break;
        case kTRXREG:
            transfer.RRW = value & 0xFFFu;
            transfer.RRH = (value >> 32) & 0xFFFu;
            break;
        case kTRXDIR: {
            // This write starts the transfer with the addresses, position and size now in
            // `transfer`, so the three registers before it must already be set.
            transfer.XDIR = value & 3u;
            const XferTrace& trace = xferTrace();
            // The destination is checked for each direction, the source just for those that read
            // GS memory; with direction 0 the data comes from the host.
            const bool inRange = (trace.lo <= transfer.DBP && transfer.DBP <= trace.hi) ||
                                 (transfer.XDIR != 0 && trace.lo <= transfer.SBP && transfer.SBP <= trace.hi);
            if (trace.on && inRange && g_traceXferCount.fetch_add(1, std::memory_order_relaxed) < trace.count) {
                std::fprintf(stderr,
                             "[gs:xfer] dir=%u dbp=%u dbw=%u dpsm=0x%x sbp=%u sbw=%u spsm=0x%x ss=(%u,%u) ds=(%u,%u) "
                             "size=%ux%u\n",
                             transfer.XDIR, transfer.DBP, transfer.DBW, transfer.DPSM, transfer.SBP, transfer.SBW,
                             transfer.SPSM, transfer.SSAX, transfer.SSAY, transfer.DSAX, transfer.DSAY, transfer.RRW,
                             transfer.RRH);
            }
            backend->BeginTransfer(transfer);
            // Recorded after BeginTransfer, so the entry shows the pixel total of the transfer
            // just started.
            recordTransferDebugEventUnlocked();
            break;
        }
        // Eight bytes of image data through a register, added to the transfer in progress in the
        // same way as packet data.
        case 0x54: {
            uint8_t bytes[8];
            std::memcpy(bytes, &value, 8);
            processImageData(bytes, 8);
            break;
        }
        // A backend's own front end writes these on its thread while the owning front end reads them for
        // a presentation request on the caller's.
        case 0x59: if (privileged) GSRegisters::store(&privileged->DISPFB1, value); break;
        case 0x5A: if (privileged) GSRegisters::store(&privileged->DISPLAY1, value); break;
        case 0x5B: if (privileged) GSRegisters::store(&privileged->DISPFB2, value); break;
        case 0x5C: if (privileged) GSRegisters::store(&privileged->DISPLAY2, value); break;
        case 0x5F: if (privileged) GSRegisters::store(&privileged->BGCOLOR, value); break;
        case 0x60:
            if (privileged) {
                // The upper half selects which bits of the low word change. Writing
                // 0x0000FFFF00001234 over a low word of 0xABCD5678 gives 0xABCD1234.
                const uint64_t mask = value >> 32;
                // A backend's own front end may run this on its thread while the caller's reads it.
                std::atomic_ref<uint64_t> label(privileged->SIGLBLID);
                uint64_t old = label.load(std::memory_order_relaxed);
                // The loop retries if another thread changed the word in between, so a change to
                // the other half is not lost.
                while (!label.compare_exchange_weak(old, (old & ~mask) | (value & mask), std::memory_order_acq_rel)) {
                }
                // The event bit is set after the label, so a reader that acquires the bit also
                // finds the new value.
                privileged->CSR.fetch_or(1u, std::memory_order_acq_rel);
                g_gsCsrEventCount.fetch_add(1, std::memory_order_acq_rel);
            }
            break;
        case 0x61:
            // The drawing must be complete before bit 1 of CSR reports it, as the guest may read
            // the result as soon as it sees the bit.
            backend->Flush();
            backend->Sync(GSSyncReason::Finish);
            if (finishTraceLimit() != 0 &&
                g_traceFinishCount.fetch_add(1, std::memory_order_relaxed) < finishTraceLimit()) {
                std::fprintf(stderr, "[gs:csr] FINISH set\n");
            }
            if (privileged) {
                privileged->CSR.fetch_or(2u, std::memory_order_acq_rel);
                g_gsCsrEventCount.fetch_add(1, std::memory_order_acq_rel);
            }
            break;
        case 0x62:
            if (privileged) {
                // The same masked update for the upper word. It sets no CSR bit and counts no
                // event.
                const uint64_t mask = (value >> 32) << 32;
                std::atomic_ref<uint64_t> label(privileged->SIGLBLID);
                uint64_t old = label.load(std::memory_order_relaxed);
                while (!label.compare_exchange_weak(old, (old & ~mask) | ((value << 32) & mask),
                                                    std::memory_order_acq_rel)) {
                }
            }
            break;
        default:
            break;
    }
    // Comes after the switch, so the entry shows the state the write produced.
    recordRegisterDebugEventUnlocked(reg, value);
}

void GS::processImageData(const uint8_t* data, uint32_t bytes) {
    // Empty or null data is ignored, which lets callers pass on whatever a packet had left.
    if (backend && data && bytes != 0) backend->UploadImage(data, bytes);
}

GSContext GS::activeContext() const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // Returns a copy, so the caller can read it after the lock is released.
    return contextInForce();
}

// Takes a buffer built by the host that consists of PACKED tags alone. On false nothing has been
// written or observed, and the caller can send the same buffer the normal way.
bool GS::processNativePackedGIFPacket(const uint8_t* data, uint32_t size) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    if (!data || size < 16 || !backend) return false;
    // Validate the whole buffer first: anything but a chain of PACKED tags that fills `size` exactly
    // goes the normal way untouched.
    uint64_t at = 0;
    while (at < size) {
        if (size - at < 16) return false;
        uint64_t tag;
        std::memcpy(&tag, data + at, 8);
        if (((tag >> 58) & 3u) != 0) return false;
        const uint64_t nreg = ((tag >> 60) & 0xFu) == 0 ? 16u : ((tag >> 60) & 0xFu);
        // Steps over the tag and its items: 2 loops of 3 registers take 16 + 96 = 112 bytes. The
        // position has 64 bits, so a large count cannot wrap round to a value that looks valid.
        at += 16u + (tag & 0x7FFFu) * nreg * 16u;
    }
    if (at != size) return false;
    if (observer) observer(data, size, 3);
    if (rawBackend) {
        backend->ProcessGIF(3, data, size & ~15u);
        return true;
    }
    uint32_t pos = 0;
    while (pos < size) {
        uint64_t lo, hi;
        std::memcpy(&lo, data + pos, 8);
        std::memcpy(&hi, data + pos + 8, 8);
        pos += 16;
        packedQ = 1.0f;
        const uint32_t nloop = lo & 0x7FFFu;
        const uint32_t nreg = ((lo >> 60) & 0xFu) == 0 ? 16u : static_cast<uint32_t>((lo >> 60) & 0xFu);
        recordGifTagDebugEventUnlocked(size, nloop, 0, nreg);
        if ((lo >> 46) & 1u) writeRegisterUnlocked(kPRIM, (lo >> 47) & 0x7FFu);
        // The result needs no check, because the first pass has shown that all the items are
        // present.
        processPackedLoops(data, size, pos, nloop, nreg, hi);
    }
    return true;
}

// Decodes the items after a PACKED tag and moves the caller's `at` past them. It stops with false
// at the first item that is not complete; the items before it have already taken effect.
bool GS::processPackedLoops(const uint8_t* data, uint32_t size, uint32_t& at, uint32_t nloop, uint32_t nreg,
                            uint64_t regs) {
    for (uint32_t loop = 0; loop < nloop; ++loop) {
        for (uint32_t j = 0; j < nreg; ++j) {
            if (size - at < 16) return false;
            uint64_t itemLo, itemHi;
            std::memcpy(&itemLo, data + at, 8);
            std::memcpy(&itemHi, data + at + 8, 8);
            at += 16;
            writeRegisterPacked(static_cast<uint8_t>((regs >> (4 * j)) & 0xFu), itemLo, itemHi);
        }
    }
    return true;
}

// Recognises the common upload: a tag with four address-and-data items, then an image tag and its
// pixels. The fixed part is 16 + 64 + 16 = 96 bytes. All tests come before the first write, so a
// refusal has no effect.
bool GS::tryProcessNativeImageUploadPacket(const uint8_t* data, uint32_t size) {
    if (!data || size < 96) return false;
    uint64_t w[12];
    std::memcpy(w, data, sizeof(w));
    const uint64_t tag = w[0];
    if ((tag & 0x7FFFu) != 4 || ((tag >> 58) & 3u) != 0 || ((tag >> 60) & 0xFu) != 1 || (w[1] & 0xFu) != 0xE) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // The four items must name registers 0x50 to 0x53 in that order. The odd words hold the
        // numbers, the even words w[2] to w[8] the values.
        if ((w[3 + 2 * i] & 0xFFu) != 0x50u + static_cast<uint64_t>(i)) return false;
    }
    if ((w[8] & 3u) != 0) return false;  // TRXDIR: host to local only
    if ((w[6] & 0xFFFu) == 0 || ((w[6] >> 32) & 0xFFFu) == 0) return false;
    uint64_t image;
    std::memcpy(&image, data + 80, 8);
    const uint32_t nloop = image & 0x7FFFu;
    // The length has to match exactly: 64 quadwords of pixels need a size of 96 + 1024 = 1120. A
    // longer or shorter packet goes through the general loop, which can handle further tags and
    // split data.
    if (((image >> 58) & 3u) != 2 || nloop == 0 || size != 96u + nloop * 16u) return false;
    uploadImageNativeUnlocked(w[2], w[4], w[6], w[8], data + 96, nloop * 16u);
    return true;
}

// Performs an upload as four register writes and one block of pixels. TRXDIR comes last of the
// four because it starts the transfer, and the pixels need a started transfer to go into.
void GS::uploadImageNativeUnlocked(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                                   const uint8_t* pixels, uint32_t bytes) {
    if (!pixels || bytes == 0 || !backend) return;
    writeRegisterUnlocked(kBITBLTBUF, bitbltbuf);
    writeRegisterUnlocked(kTRXPOS, trxpos);
    writeRegisterUnlocked(kTRXREG, trxreg);
    writeRegisterUnlocked(kTRXDIR, trxdir);
    processImageData(pixels, bytes);
}

// The public form of the same upload. For a raw backend it sends the registers one by one and
// wraps the pixels in a GIF packet of its own.
void GS::uploadImageNative(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                           const uint8_t* pixels, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    if (!rawBackend) {
        uploadImageNativeUnlocked(bitbltbuf, trxpos, trxreg, trxdir, pixels, bytes);
        return;
    }
    backend->WriteRegisterRaw(kBITBLTBUF, bitbltbuf);
    backend->WriteRegisterRaw(kTRXPOS, trxpos);
    backend->WriteRegisterRaw(kTRXREG, trxreg);
    backend->WriteRegisterRaw(kTRXDIR, trxdir);
    // Packets count whole quadwords, so the length is rounded up: 100 bytes become 7 quadwords,
    // and the last 12 bytes stay zero.
    const uint32_t q = (bytes + 15u) / 16u;
    if (!pixels || q == 0) return;
    std::vector<uint8_t> packet((q + 1u) * 16u, 0);
    // Bit 59 gives the format field the value 2, image data, and the low bits hold the quadword
    // count.
    const uint64_t tag = q | 0x0800000000008000ull;
    std::memcpy(packet.data(), &tag, 8);
    std::memcpy(packet.data() + 16, pixels, bytes);
    backend->ProcessGIF(3, packet.data(), static_cast<uint32_t>(packet.size()));
}

// ---- Vertices and batches ----

void GS::storeVertex(uint16_t x, uint16_t y, double z, uint8_t fog, bool tagNative) {
    // The remainder keeps the index inside the six slots even for type 7, for which the count is
    // not brought back down.
    GSBatchVertex& v = slots[vertexCount % 6];
    // Positions come in sixteenths of a pixel: 0x8010 becomes 2049.0. The window offset is still
    // included.
    v.x = x * 0.0625f;
    v.y = y * 0.0625f;
    v.z = z;
    v.r = current.r;
    v.g = current.g;
    v.b = current.b;
    v.a = current.a;
    v.q = current.q;
    v.s = current.s;
    v.t = current.t;
    v.u = current.u;
    v.v = current.v;
    v.fog = fog;
    // Packed XYZ3 and XYZF3 items stop here, so they use up no entry of an announced record.
    if (!tagNative) return;
    v.nativeTag = 0;
    GSNativeKickRecord* record = g_gsNativeKick;
    if (!record) return;
    const uint32_t k = record->next;
    // An announced entry is used if its position equals the one the GS received. It then adds the
    // exact coordinates to the vertex and moves the record on. The limit of 64 guards the record's
    // arrays.
    if (k < record->count && k < 64 && record->expectedX[k] == x && record->expectedY[k] == y) {
        v.nativeIndex = static_cast<uint8_t>(k);
        v.nativeTag = record->tag;
        v.exactX = record->exactX[k];
        v.exactY = record->exactY[k];
        v.exactZ = record->exactZ[k];
        record->next = k + 1;
        g_gsNativeTagged.fetch_add(1, std::memory_order_relaxed);
    } else if (record->count != 0) {
        g_gsNativeMismatched.fetch_add(1, std::memory_order_relaxed);
        // The first vertex that does not match, or that comes after the last entry, ends the whole
        // record; later vertices could otherwise be paired with the wrong entries.
        record->count = 0;
    }
}

// Sends the first n slots as one primitive. It has to run before vertexKick rearranges the slots,
// because both the batch and the history entry read them.
void GS::drawVertices(int n) {
    if (!backend) return;
    const GSPrimitiveBatch batch = buildDrawBatch(n);
    updatePreferredDisplaySourceForDraw(batch);
    backend->Submit(batch);
    recordDrawDebugEventUnlocked(n);
}

void GS::vertexKick(bool drawing) {
    ++vertexCount;
    if (!g_kickSite.spent.load(std::memory_order_relaxed)) kickDiagnostic(drawing, prim.PRIM, vertexCount);
    // Vertices needed by types 0 to 7: point, line, line strip, triangle, triangle strip, fan,
    // sprite and the invalid type, which draws nothing.
    static constexpr int kNeeds[8] = {1, 2, 2, 3, 3, 3, 2, 0};
    const int type = prim.PRIM & 7;
    if (type == 7 || vertexCount < kNeeds[type]) return;
    // Without `drawing` the primitive is left out, but the queue below still moves on as if it had
    // been drawn.
    if (drawing) drawVertices(kNeeds[type]);
    switch (prim.PRIM & 7) {
        case 2:
            slots[0] = slots[1];
            vertexCount = 1;
            break;
        case 4:
            // A strip keeps its last two vertices. After v0, v1 and v2 the slots hold v1 and v2,
            // and v3 completes the next triangle in slot 2.
            slots[0] = slots[1];
            slots[1] = slots[2];
            vertexCount = 2;
            break;
        case 5:
            // A fan keeps its centre in slot 0 and moves the newest vertex to slot 1, so each
            // further vertex makes a triangle round the same centre.
            slots[1] = slots[2];
            vertexCount = 2;
            break;
        case 7:
            break;
        default:
            // Separate primitives share no vertices, so the queue starts afresh.
            vertexCount = 0;
            break;
    }
}

// Copies everything a draw depends on into the batch, so later register writes cannot change a
// primitive already submitted.
GSPrimitiveBatch GS::buildDrawBatch(int n) const {
    // Zero-filled where nothing is copied in: the slots keep their own padding zero.
    GSPrimitiveBatch batch;
    const int count = std::clamp(n, 0, 3);
    std::memcpy(static_cast<void*>(batch.vertices), slots, sizeof(GSBatchVertex) * count);
    for (int i = count; i < 3; ++i) {
        std::memset(static_cast<void*>(&batch.vertices[i]), 0, sizeof(GSBatchVertex));
        // Unused vertices are zero except for Q, which stays a valid divisor.
        batch.vertices[i].q = 1.0f;
    }
    batch.vertexCount = static_cast<uint8_t>(count);
    std::memset(batch.pad0, 0, sizeof(batch.pad0));
    GSDrawState& s = batch.state;
    std::memcpy(static_cast<void*>(&s.ctx), &contextInForce(), sizeof(GSContext));
    // Clears everything after the context before the fields are filled in. It relies on `ctx`
    // being the first member of GSDrawState; a member placed before it would shift the range.
    std::memset(reinterpret_cast<uint8_t*>(&s) + sizeof(GSContext), 0, sizeof(GSDrawState) - sizeof(GSContext));
    s.prim = prim;
    s.TA0 = TA0;
    s.AEM = AEM;
    s.TA1 = TA1;
    s.texclut = texclut;
    s.PABE = PABE;
    s.SCANMSK = SCANMSK;
    s.DIMX = DIMX;
    s.DTHE = DTHE;
    s.COLCLAMP = COLCLAMP;
    s.FCR = FCR;
    s.FCG = FCG;
    s.FCB = FCB;
    // The size is a power of two with the exponent limited to 10: TW 8 gives 256, and TW 12 gives
    // 1024.
    s.textureWidth = static_cast<uint16_t>(1u << std::min<uint32_t>(s.ctx.tex0.TW, 10));
    s.textureHeight = static_cast<uint16_t>(1u << std::min<uint32_t>(s.ctx.tex0.TH, 10));
    const uint32_t mmag = (s.ctx.TEX1 >> 5) & 1u;
    const uint32_t mmin = (s.ctx.TEX1 >> 6) & 7u;
    // One flag serves both directions: it is set for linear magnification or for any minifying
    // mode that filters within a level, which are modes 1 and 4 to 7.
    s.linearFilter = (mmag == 1 || mmin == 1 || (mmin & 4u) != 0) ? 1 : 0;
    return batch;
}

// Looks for a sprite that blends a texture over the whole screen, and remembers the texture as the
// preferred picture for that frame buffer. Presentation requests carry the result to the backend.
void GS::updatePreferredDisplaySourceForDraw(const GSPrimitiveBatch& batch) {
    const GSDrawState& s = batch.state;
    // A new draw into the remembered frame buffer cancels the preference first; if the draw has
    // the right shape itself, it is set again below.
    if (preferredValid && s.ctx.frame.FBP == preferredDisplayFbp) preferredValid = false;
    if (s.prim.PRIM != 6 || batch.vertexCount < 2) return;
    if (!s.prim.TME || !s.prim.ABE || !s.prim.FST || !s.prim.CTXT) return;
    if (s.ctx.tex0.TBP0 == s.ctx.frame.FBP) return;
    const uint32_t fix = (s.ctx.ALPHA >> 32) & 0xFFu;
    if ((s.ctx.ALPHA & 0xFFu) != 0x64u || (fix != 0x60u && fix != 0x80u)) return;
    // Offsets have four fractional bits, which are dropped here, as the vertices are already in
    // whole-pixel units.
    const int ofx = s.ctx.OFX >> 4, ofy = s.ctx.OFY >> 4;
    const int x0 = static_cast<int>(batch.vertices[0].x) - ofx, x1 = static_cast<int>(batch.vertices[1].x) - ofx;
    const int y0 = static_cast<int>(batch.vertices[0].y) - ofy, y1 = static_cast<int>(batch.vertices[1].y) - ofy;
    const int left = std::min(x0, x1), right = std::max(x0, x1);
    const int top = std::min(y0, y1), bottom = std::max(y0, y1);
    if (left > 0 || top > 0) return;
    // The last pixel covered must reach column 639 and row 447. A sprite from 0 to 640 ends at 639
    // and passes; one from 0 to 639 ends at 638 and does not.
    if (left + std::max(right - left, 1) - 1 <= 638 || top + std::max(bottom - top, 1) - 1 <= 446) return;
    preferredSource = GSFrameReg{};
    preferredSource.FBP = s.ctx.tex0.TBP0;
    preferredSource.FBW = s.ctx.tex0.TBW;
    preferredSource.PSM = s.ctx.tex0.PSM;
    preferredDisplayFbp = s.ctx.frame.FBP;
    preferredValid = true;
}

bool GS::getPreferredDisplaySource(GSFrameReg& frame, uint32_t& displayFbp) const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // Filled in even when the result is false, while `frame` is then cleared.
    displayFbp = preferredDisplayFbp;
    if (!preferredValid) {
        frame = GSFrameReg{};
        return false;
    }
    frame = preferredSource;
    return true;
}

void GS::setRenderQuality(int quality) {
    std::lock_guard<std::mutex> lock(backendMutex);
    if (backend) backend->SetQuality(quality);
}

// ---- Pass-through ----

uint32_t GS::ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y) const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    return backend ? backend->ReadVram(psm, basePointer, bufferWidth, x, y) : 0;
}

void GS::WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    if (backend) backend->WriteVram(psm, basePointer, bufferWidth, x, y, value);
}

std::vector<uint8_t> GS::readLocalMemory() {
    std::lock_guard<std::mutex> lock(backendMutex);
    std::vector<uint8_t> out;
    if (!backend) return out;
    // Waits for the backend so that the snapshot shows finished drawing. Without a backend the
    // result is empty.
    backend->Sync(GSSyncReason::Readback);
    backend->SnapshotVram(out);
    return out;
}

bool GS::clearFramebufferContext(uint32_t context, uint32_t colour) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // With a raw backend the contexts here do not follow the guest's writes, so there is no frame
    // register to clear by.
    if (!backend || rawBackend) return false;
    return backend->ClearFramebuffer(contexts[context == 0 ? 0 : 1], colour);
}

bool GS::clearActiveFramebuffer(uint32_t colour) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // Takes intakeMutex a second time through the called method, which the recursive mutex allows.
    return clearFramebufferContext(prim.CTXT ? 1u : 0u, colour);
}

uint32_t GS::consumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    return backend ? backend->ConsumeLocalToHostBytes(destination, bytes) : 0;
}

// ---- Presentation ----

GSPresentationRequest GS::buildPresentationRequestUnlocked() const {
    GSPresentationRequest r;
    // Zeroes the padding as well, so two requests with equal fields also have equal bytes. Without
    // privileged registers the request stays all zero.
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    if (!privileged) return r;
    // The guest, and a backend's own front end for the display registers, write these on other threads.
    r.PMODE = GSRegisters::load(&privileged->PMODE);
    r.SMODE2 = GSRegisters::load(&privileged->SMODE2);
    r.DISPFB1 = GSRegisters::load(&privileged->DISPFB1);
    r.DISPLAY1 = GSRegisters::load(&privileged->DISPLAY1);
    r.DISPFB2 = GSRegisters::load(&privileged->DISPFB2);
    r.DISPLAY2 = GSRegisters::load(&privileged->DISPLAY2);
    r.BGCOLOR = GSRegisters::load(&privileged->BGCOLOR);
    r.vsyncCount = privileged->vblankCount.load(std::memory_order_acquire);
    // Bit 13 of CSR tells which field is being shown.
    r.FIELD = (privileged->CSR.load(std::memory_order_acquire) >> 13) & 1u;
    r.frame1 = contexts[0].frame;
    r.frame2 = contexts[1].frame;
    r.preferredSource = preferredSource;
    r.preferredDisplayFbp = preferredDisplayFbp;
    r.preferredValid = preferredValid ? 1 : 0;
    return r;
}

bool GS::captureHostPresentationRequest(GSPresentationRequest& out) const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // On false `out` is untouched; latchHostPresentationFrame then passes null and so clears the
    // latched picture.
    if (!backend || !privileged) return false;
    const GSPresentationRequest built = buildPresentationRequestUnlocked();
    // The trailing padding stays as the caller zeroed it.
    std::memcpy(static_cast<void*>(&out), &built, offsetof(GSPresentationRequest, pad0));
    return true;
}

// Empties the latched picture; the caller holds latchedMutex. The generation moves even if nothing
// was latched, so anyone comparing it looks again.
void GS::dropLatchedFrameUnlocked() {
    latchedGeneration.fetch_add(1, std::memory_order_release);
    // Zero matches no counted state: the test for an unchanged picture runs when the backend's
    // count is not zero.
    latchedWrites = 0;
    latched.pixels.clear();
    latched.width = latched.height = 0;
    latched.displayFbp = latched.sourceFbp = 0;
    latched.preferredSource = false;
    latchedValid = false;
}

namespace {

// The request fields a picture is built from. The vsync count matters only through the field a
// field-mode display shows; the FIELD bit is not read.
bool samePictureInputs(const GSPresentationRequest& a, const GSPresentationRequest& b) {
    auto sameFrame = [](const GSFrameReg& x, const GSFrameReg& y) {
        return x.FBP == y.FBP && x.FBW == y.FBW && x.PSM == y.PSM;
    };
    // Field mode means bit 0 of SMODE2 is set and bit 1 is clear. The parity of the vsync count
    // then matters: 100 and 102 show the same field, 100 and 101 do not. In the other modes the
    // count is ignored.
    const bool fieldMode = (a.SMODE2 & 1) && !((a.SMODE2 >> 1) & 1);
    return a.PMODE == b.PMODE && a.SMODE2 == b.SMODE2 && a.DISPFB1 == b.DISPFB1 && a.DISPLAY1 == b.DISPLAY1 &&
           a.DISPFB2 == b.DISPFB2 && a.DISPLAY2 == b.DISPLAY2 && a.BGCOLOR == b.BGCOLOR &&
           (!fieldMode || ((a.vsyncCount ^ b.vsyncCount) & 1) == 0) && sameFrame(a.frame1, b.frame1) &&
           sameFrame(a.frame2, b.frame2) && sameFrame(a.preferredSource, b.preferredSource) &&
           a.preferredDisplayFbp == b.preferredDisplayFbp && a.preferredValid == b.preferredValid;
}

}  // namespace

// Builds the picture for a request and latches it, or keeps the present one if nothing it depends
// on has changed. A null request clears it. backendMutex and latchedMutex are taken in turn, so
// readers of the latched picture do not wait while a new one is built.
void GS::presentHostPresentationRequest(const GSPresentationRequest* request) {
    if (!request) {
        std::lock_guard<std::mutex> lock(latchedMutex);
        latchedWrites = 0;
        // The generation moves if there was something to clear, so repeated null requests do not
        // look like new pictures.
        if (latchedValid || !latched.pixels.empty()) latchedGeneration.fetch_add(1, std::memory_order_release);
        latched.pixels.clear();
        latched.width = latched.height = 0;
        latchedValid = false;
        return;
    }
    GSPresentedFrame frame;
    uint64_t epoch = 0, writes = 0;
    bool built = false;
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        if (backend) {
            backend->Flush();
            backend->Sync(GSSyncReason::Present);
            epoch = backendEpoch;
            writes = backend->MemoryWriteGeneration();
            // A count of 0 means the backend offers no way to detect changes, so the picture is
            // built each time.
            if (writes == 0) {
                frame = backend->Present(*request);
                built = true;
            }
        } else {
            built = true;
        }
    }
    if (!built) {
        GSPresentedFrame kept;
        bool unchanged = false;
        {
            std::lock_guard<std::mutex> lock(latchedMutex);
            // Memory, backend and request must all be the same as for the latched picture. A
            // result without pixels is kept in the same way as a valid one.
            unchanged = latchedWrites == writes && latchedEpoch == epoch && samePictureInputs(*request, latchedRequest);
            if (unchanged && latchedValid) {
                kept.width = latched.width, kept.height = latched.height;
                kept.displayFbp = latched.displayFbp, kept.sourceFbp = latched.sourceFbp;
                kept.preferredSource = latched.preferredSource;
            }
        }
        if (unchanged) {
            // The history gets its entry although no picture was built. A width of 0 means the
            // kept result was not valid.
            if (kept.width != 0) {
                std::lock_guard<std::recursive_mutex> lock(intakeMutex);
                recordPresentDebugEventUnlocked(kept.displayFbp, kept.sourceFbp, kept.width, kept.height,
                                                kept.preferredSource);
            }
            return;
        }
        // The lock was released for the comparison, so the backend may have been replaced or have
        // gone; its state is read afresh below.
        std::lock_guard<std::mutex> lock(backendMutex);
        if (backend) {
            // Work queued since the first look is drawn too, and the count is read again before the
            // picture is built: a write that lands while it is built moves it past this value, so the
            // next latch builds again.
            backend->Flush();
            backend->Sync(GSSyncReason::Present);
            epoch = backendEpoch;
            writes = backend->MemoryWriteGeneration();
            frame = backend->Present(*request);
        } else {
            writes = 0;
        }
    }
    const bool valid = !frame.pixels.empty() && frame.width != 0 && frame.height != 0;
    // Saved now because the swap below leaves the previous picture in `frame`.
    const uint32_t displayFbp = frame.displayFbp, sourceFbp = frame.sourceFbp;
    const uint32_t width = frame.width, height = frame.height;
    const bool preferred = frame.preferredSource;
    {
        std::lock_guard<std::mutex> lock(latchedMutex);
        // Different writes can still give the same picture. The pixels are compared so that the
        // generation moves when there is something new to show.
        const bool same = valid == latchedValid && frame.width == latched.width && frame.height == latched.height &&
                          frame.displayFbp == latched.displayFbp && frame.sourceFbp == latched.sourceFbp &&
                          frame.preferredSource == latched.preferredSource && frame.pixels == latched.pixels;
        // The previous buffer goes back to the caller's frame and is freed with it.
        std::swap(latched, frame);
        latchedValid = valid;
        latchedEpoch = epoch;
        latchedWrites = writes;
        latchedRequest = *request;
        if (!same) latchedGeneration.fetch_add(1, std::memory_order_release);
    }
    if (valid) {
        // Taken after latchedMutex is released. Other methods lock intakeMutex first and
        // latchedMutex second, so nesting them here the other way round could deadlock.
        std::lock_guard<std::recursive_mutex> lock(intakeMutex);
        recordPresentDebugEventUnlocked(displayFbp, sourceFbp, width, height, preferred);
    }
}

void GS::latchHostPresentationFrame() {
    GSPresentationRequest request;
    std::memset(static_cast<void*>(&request), 0, sizeof(request));
    // The request is captured under intakeMutex and presented after its release, so packet intake
    // can go on while the picture is built.
    presentHostPresentationRequest(captureHostPresentationRequest(request) ? &request : nullptr);
}

// Copies the latched picture out with four bytes a pixel and no gaps between rows. On failure the
// outputs given are cleared, so the caller has no old size left beside an empty buffer.
bool GS::copyLatchedHostPresentationFrame(std::vector<unsigned char>& out, uint32_t& width, uint32_t& height,
                                          uint32_t* displayFbp, uint32_t* sourceFbp, bool* preferred) const {
    std::lock_guard<std::mutex> lock(latchedMutex);
    auto fail = [&] {
        out.clear();
        width = height = 0;
        if (displayFbp) *displayFbp = 0;
        if (sourceFbp) *sourceFbp = 0;
        if (preferred) *preferred = false;
        return false;
    };
    if (!latchedValid || latched.pixels.empty()) return fail();
    width = latched.width;
    height = latched.height;
    if (displayFbp) *displayFbp = latched.displayFbp;
    if (sourceFbp) *sourceFbp = latched.sourceFbp;
    if (preferred) *preferred = latched.preferredSource;
    const std::size_t row = std::size_t{width} * 4u;
    // Every byte is copied below; a reused buffer needs no clearing first.
    out.resize(row * height);
    if (width == 0 || height == 0) return true;
    // A buffer of exactly row * height bytes is tightly packed; any other is read with rows of 640
    // pixels. For 512x448, 917504 bytes mean a stride of 2048, otherwise it is 2560.
    const std::size_t stride = latched.pixels.size() == row * height ? row : 2560u;
    for (uint32_t y = 0; y < height; ++y) {
        const std::size_t from = y * stride;
        // A buffer too short for the stated size fails as a whole; the rows copied so far are
        // thrown away.
        if (from + row > latched.pixels.size()) return fail();
        std::memcpy(out.data() + y * row, latched.pixels.data() + from, row);
    }
    return true;
}

// The snapshot is read without snapshotMutex, so a reader holding the previous one does not block
// the backend. The lock is needed just for the swap, and the old bytes are freed after it is
// released.
void GS::snapshotVRAM() {
    std::vector<uint8_t> fresh;
    {
        std::lock_guard<std::mutex> lock(backendMutex);
        if (!backend) return;
        backend->Sync(GSSyncReason::Readback);
        backend->SnapshotVram(fresh);
    }
    std::lock_guard<std::mutex> lock(snapshotMutex);
    displaySnapshot.swap(fresh);
}

const uint8_t* GS::lockDisplaySnapshot(uint32_t& bytes) {
    // The mutex stays locked on return, even when the result is null. The same thread has to call
    // unlockDisplaySnapshot, and the pointer must not be used after that.
    snapshotMutex.lock();
    bytes = static_cast<uint32_t>(displaySnapshot.size());
    return displaySnapshot.empty() ? nullptr : displaySnapshot.data();
}

void GS::unlockDisplaySnapshot() { snapshotMutex.unlock(); }

// ---- Debug history ----

void GS::setDebugHistoryPaused(bool paused) {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    historyPaused = paused;
}

bool GS::isDebugHistoryPaused() const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    return historyPaused;
}

void GS::clearDebugHistory() {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    // The entries stay in the ring; with the count at 0 they are out of reach and are overwritten
    // later.
    historyHead = historyCount = 0;
    nextSequence = 1;
    frameNumber = 0;
    lastVsync.reset();
}

std::vector<GSDebugHistoryEntry> GS::getDebugHistory() const {
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    std::vector<GSDebugHistoryEntry> out;
    out.reserve(historyCount);
    // The oldest entry lies historyCount places behind the head. Adding the ring size first avoids
    // a negative difference: head 3 with 2 entries starts at 1.
    const std::size_t first = (historyHead + kDebugHistorySize - historyCount) % kDebugHistorySize;
    for (std::size_t i = 0; i < historyCount; ++i) out.push_back(history[(first + i) % kDebugHistorySize]);
    return out;
}

GSDebugSnapshot GS::getDebugSnapshot() const {
    GSDebugSnapshot s;
    // The padding is zeroed too, since the snapshot may be compared or stored as bytes.
    std::memset(static_cast<void*>(&s), 0, sizeof(s));
    std::lock_guard<std::recursive_mutex> lock(intakeMutex);
    s.contexts[0] = contexts[0];
    s.contexts[1] = contexts[1];
    s.prim = prim;
    s.TA0 = TA0;
    s.AEM = AEM;
    s.TA1 = TA1;
    s.texclut = texclut;
    s.SCANMSK = SCANMSK;
    s.DIMX = DIMX;
    s.DTHE = DTHE;
    s.COLCLAMP = COLCLAMP;
    s.transfer = transfer;
    if (backend) {
        s.backendTransfer = backend->GetTransferSnapshot();
    } else {
        s.backendTransfer.direction = 3;
    }
    s.pendingTransferBytes = s.backendTransfer.pendingBytes;
    s.preferredSource = preferredSource;
    s.preferredDisplayFbp = preferredDisplayFbp;
    s.preferredValid = preferredValid;
    // Held together with intakeMutex, in the same order as in reset(), so the registers and the
    // latched picture belong to one moment.
    std::lock_guard<std::mutex> frameLock(latchedMutex);
    s.latchedWidth = latched.width;
    s.latchedHeight = latched.height;
    s.latchedDisplayFbp = latched.displayFbp;
    s.latchedSourceFbp = latched.sourceFbp;
    s.latchedPreferred = latched.preferredSource;
    s.latchedValid = latchedValid;
    return s;
}

// Fills in the state the event kinds share: attributes, the context in force and the transfer. The
// caller adds its own fields, and recordDebugEventUnlocked the sequence and timing.
GSDebugHistoryEntry GS::makeDebugEventUnlocked(GSDebugEventKind kind) const {
    GSDebugHistoryEntry e;
    std::memset(static_cast<void*>(&e), 0, sizeof(e));
    e.kind = kind;
    e.prim = prim;
    const GSContext& c = contextInForce();
    e.frameReg = c.frame;
    e.zbp = c.ZBP;
    e.zpsm = c.ZPSM;
    e.zmsk = c.ZMSK;
    e.tex0 = c.tex0;
    e.scissor[0] = c.SCAX0;
    e.scissor[1] = c.SCAX1;
    e.scissor[2] = c.SCAY0;
    e.scissor[3] = c.SCAY1;
    e.test = c.TEST;
    e.alpha = c.ALPHA;
    e.transfer = transfer;
    if (backend) {
        const GSTransferSnapshot t = backend->GetTransferSnapshot();
        e.transferDirection = t.direction;
        e.transferTotalPixels = t.totalPixels;
    } else {
        e.transferDirection = 3;
    }
    return e;
}

void GS::recordDebugEventUnlocked(GSDebugHistoryEntry entry) {
    if (historyPaused) return;
    const uint64_t vsync = privileged ? privileged->vblankCount.load(std::memory_order_relaxed) : 0;
    // The frame number rises by one when the vblank count differs from that of the last entry,
    // however far it moved: from 10 to 14 is one step. The first entry after a clear finds
    // lastVsync empty and stays in frame 0.
    if (lastVsync && *lastVsync != vsync) ++frameNumber;
    lastVsync = vsync;
    entry.sequence = nextSequence++;
    entry.vsyncCount = vsync;
    entry.frame = frameNumber;
    history[historyHead] = entry;
    // The head points at the next place to write, which in a full ring is the oldest entry.
    historyHead = (historyHead + 1) % kDebugHistorySize;
    historyCount = std::min(historyCount + 1, kDebugHistorySize);
}

void GS::recordGifTagDebugEventUnlocked(uint32_t packetSize, uint32_t nloop, uint8_t flg, uint32_t nreg) {
    // Checked here as well, so that a paused history does not pay for building the entry.
    if (historyPaused) return;
    GSDebugHistoryEntry e = makeDebugEventUnlocked(GSDebugEventKind::GifTag);
    e.packetSize = packetSize;
    e.nloop = nloop;
    e.flg = flg;
    e.nreg = static_cast<uint8_t>(nreg == 0 ? 16 : nreg);
    recordDebugEventUnlocked(e);
}

void GS::recordRegisterDebugEventUnlocked(uint8_t reg, uint64_t value) {
    if (historyPaused || !historyRegister(reg)) return;
    GSDebugHistoryEntry e = makeDebugEventUnlocked(GSDebugEventKind::Register);
    e.reg = reg;
    e.value = value;
    recordDebugEventUnlocked(e);
}

void GS::recordDrawDebugEventUnlocked(int vertexCountDrawn) {
    if (historyPaused) return;
    GSDebugHistoryEntry e = makeDebugEventUnlocked(GSDebugEventKind::Draw);
    // The slots hold six vertices, so a larger count is cut to that.
    const int n = std::clamp(vertexCountDrawn, 0, 6);
    e.vertexCount = static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i) {
        const GSBatchVertex& v = slots[i];
        // The first vertex sets both ends of each range. Starting from the zeroed entry would pull
        // every minimum down to 0.
        if (i == 0) {
            e.minX = e.maxX = v.x;
            e.minY = e.maxY = v.y;
            e.minZ = e.maxZ = v.z;
            e.minA = e.maxA = v.a;
            continue;
        }
        e.minX = std::min(e.minX, v.x);
        e.maxX = std::max(e.maxX, v.x);
        e.minY = std::min(e.minY, v.y);
        e.maxY = std::max(e.maxY, v.y);
        e.minZ = std::min(e.minZ, v.z);
        e.maxZ = std::max(e.maxZ, v.z);
        e.minA = std::min(e.minA, v.a);
        e.maxA = std::max(e.maxA, v.a);
    }
    recordDebugEventUnlocked(e);
}

void GS::recordTransferDebugEventUnlocked() {
    if (historyPaused) return;
    recordDebugEventUnlocked(makeDebugEventUnlocked(GSDebugEventKind::Transfer));
}

void GS::recordPresentDebugEventUnlocked(uint32_t displayFbp, uint32_t sourceFbp, uint32_t width, uint32_t height,
                                         bool preferred) {
    if (historyPaused) return;
    // The register state in this entry is that of the moment of recording, which can be later than
    // the state the request was captured from.
    GSDebugHistoryEntry e = makeDebugEventUnlocked(GSDebugEventKind::Present);
    e.displayFbp = displayFbp;
    e.sourceFbp = sourceFbp;
    e.width = width;
    e.height = height;
    e.preferred = preferred ? 1 : 0;
    recordDebugEventUnlocked(e);
}
