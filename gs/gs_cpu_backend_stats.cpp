// Draw statistics, the primitive traces and the primitive capture file of the CPU rasterizer.
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>

#include "gs/gs_cpu_backend.h"
#include "gs/gs_cpu_backend_internal.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace gs_cpu_detail {

// The static's initializer runs once, even when threads race to make the first call, and the
// object is never deleted, so the reference stays valid during shutdown. The environment is read
// only then, so a later change has no effect.
DrawStats& drawStats() {
    static DrawStats* stats = [] {
        auto* s = new DrawStats;
        for (auto& c : s->primitives) c.store(0);
        for (auto& c : s->pixels) c.store(0);
        const auto v = kivo::env::get("KIVO_TRACE_GS_STATS");
        // Order matters: the variable must exist and be non-empty before its first character is
        // read. "1" turns counting on; "0", and also "01", leave it off.
        s->enabled = v && !v->empty() && (*v)[0] != '0';
        return s;
    }();
    return *stats;
}

namespace {
// The capture is switched from the main thread while the GS thread logs: both sides take this lock.
std::mutex& captureLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Guarded by captureLock, as are the prefix, last key and pass number below. Nothing here closes
// the file; that stays with whoever supplied it.
std::FILE* s_gsCaptureFile = nullptr;
// Mirrors whether a file is set, so that the draw path can skip the lock when no capture runs.
std::atomic<bool> s_captureActive{false};
std::string s_gsCaptureVramPrefix;
// Only the previous key is kept, so draw states A, B, A make three passes, not two.
std::string s_gsCaptureLastKey;
uint32_t s_gsCapturePass = 0;
// One running index for both logging entry points. It is never reset, so a new capture does not
// restart it at 0.
std::atomic<uint32_t> s_debugPrimitiveCount{0};
std::atomic<uint32_t> s_debugContext1PrimitiveCount{0};

// Expects a decimal stream and leaves it decimal, since std::hex would otherwise stick to later
// fields. OFX and OFY count sixteenths of a pixel: 32768 prints as 2048.
void formatTex0(std::ostream& o, const GSDrawState& st, bool full) {
    const GSTex0Reg& t = st.ctx.tex0;
    o << " tex0=(tbp0=" << t.TBP0 << " tbw=" << unsigned{t.TBW} << " psm=0x" << std::hex << unsigned{t.PSM}
      << std::dec;
    if (full) o << " tw=" << unsigned{t.TW} << " th=" << unsigned{t.TH};
    o << " tcc=" << unsigned{t.TCC} << " tfx=" << unsigned{t.TFX} << " cbp=" << t.CBP << " cpsm=0x" << std::hex
      << unsigned{t.CPSM} << std::dec << " csm=" << unsigned{t.CSM} << " csa=" << unsigned{t.CSA} << ")"
      << " texclut=(cbw=" << unsigned{st.texclut.CBW} << " cou=" << unsigned{st.texclut.COU}
      << " cov=" << st.texclut.COV << ")"
      << " ofx=" << st.ctx.OFX / 16 << " ofy=" << st.ctx.OFY / 16 << " scissor=(" << st.ctx.SCAX0 << ","
      << st.ctx.SCAY0 << ")-(" << st.ctx.SCAX1 << "," << st.ctx.SCAY1 << ")" << " test=0x" << std::hex
      << st.ctx.TEST << " alpha=0x" << st.ctx.ALPHA << std::dec;
}
}  // namespace

// A hint only: the capture may be switched off right after this returns true, so capturePrimitive
// checks the file again under the lock.
bool captureActive() { return s_captureActive.load(std::memory_order_relaxed); }

// Writes one line without a newline, which each caller adds. Three vertices are printed whatever
// the primitive type, so for a point or a sprite the surplus entries are just what the batch
// holds.
void formatPrimitive(std::ostream& o, uint32_t index, const GSPrimitiveBatch& b) {
    const GSDrawState& st = b.state;
    const GSPrimAttributes& p = st.prim;
    const GSContext& c = st.ctx;
    o << "idx=" << index << " type=" << unsigned{p.PRIM} << " tme=" << unsigned{p.TME} << " abe=" << unsigned{p.ABE}
      << " fst=" << unsigned{p.FST} << " fge=" << unsigned{p.FGE} << " iip=" << unsigned{p.IIP}
      << " fog0=" << unsigned{b.vertices[0].fog} << " ctxt=" << unsigned{p.CTXT} << " fbp=" << c.frame.FBP
      << " fbw=" << c.frame.FBW << " fbmsk=0x" << std::hex << c.frame.FBMSK << std::dec << " zbp=" << c.ZBP
      << " zmsk=" << unsigned{c.ZMSK} << " psm=0x" << std::hex << unsigned{c.frame.PSM} << std::dec;
    formatTex0(o, st, true);
    for (int i = 0; i < 3; ++i) {
        const GSBatchVertex& v = b.vertices[i];
        o << " v" << i << "=(" << v.x << "," << v.y << ")" << " uv" << i << "=(" << v.u / 16 << "," << v.v / 16
          << ")" << " stq" << i << "=(" << v.s << "," << v.t << "," << v.q << ")";
    }
    for (int i = 0; i < 3; ++i) {
        const GSBatchVertex& v = b.vertices[i];
        o << " rgba" << i << "=(" << unsigned{v.r} << "," << unsigned{v.g} << "," << unsigned{v.b} << ","
          << unsigned{v.a} << ")";
    }
}

// The lock is held until the line is written. Once kivoGsSetCaptureFile returns, no primitive can
// still be writing to the previous file.
void capturePrimitive(uint32_t index, const GSPrimitiveBatch& b, const uint8_t* vram, uint32_t vramSize) {
    std::lock_guard<std::mutex> lock(captureLock());
    if (!s_gsCaptureFile) return;
    if (!s_gsCaptureVramPrefix.empty() && vram) {
        const GSDrawState& st = b.state;
        const GSContext& c = st.ctx;
        std::ostringstream key;
        // The spaces keep neighbouring fields apart: 1 then 23 and 12 then 3 would both read 123.
        // Vertices are not in the key, so a run of primitives under the same state shares one
        // memory dump.
        key << unsigned{st.prim.PRIM} << ' ' << unsigned{st.prim.TME} << ' ' << unsigned{st.prim.ABE} << ' '
            << unsigned{st.prim.FST} << ' ' << unsigned{st.prim.CTXT} << ' ' << c.frame.FBP << ' ' << c.frame.FBW
            << ' ' << c.frame.FBMSK << ' ' << unsigned{c.frame.PSM} << ' ' << c.ZBP << ' ' << unsigned{c.ZMSK} << ' '
            << c.tex0.TBP0 << ' ' << unsigned{c.tex0.TBW} << ' ' << unsigned{c.tex0.PSM} << ' ' << unsigned{c.tex0.TW}
            << ' ' << unsigned{c.tex0.TH} << ' ' << unsigned{c.tex0.TFX} << ' ' << unsigned{c.tex0.TCC} << ' '
            << c.TEST << ' ' << c.ALPHA << ' ' << c.SCAX0 << ' ' << c.SCAY0 << ' ' << c.SCAX1 << ' ' << c.SCAY1;
        if (key.str() != s_gsCaptureLastKey) {
            s_gsCaptureLastKey = key.str();
            const std::string name = s_gsCaptureVramPrefix + ".pass" + std::to_string(s_gsCapturePass) + ".bin";
            if (std::FILE* dump = std::fopen(name.c_str(), "wb")) {
                std::fwrite(vram, 1, vramSize, dump);
                std::fclose(dump);
            }
            // Precedes the primitive lines of its pass, and is written, with the number advanced,
            // even if the dump could not be opened.
            std::fprintf(s_gsCaptureFile, "pass=%u vram=%s\n", s_gsCapturePass, name.c_str());
            s_gsCapturePass += 1;
        }
    }
    std::ostringstream line;
    formatPrimitive(line, index, b);
    line << "\n";
    std::fputs(line.str().c_str(), s_gsCaptureFile);
}

}  // namespace gs_cpu_detail

using namespace gs_cpu_detail;

// A null file stops the capture. Clearing the key makes the first primitive of a new capture start
// pass 0, as a built key is never empty. Numbering restarts, so reusing a prefix overwrites
// earlier dumps.
void kivoGsSetCaptureFile(std::FILE* file, const std::string& vramPrefix) {
    std::lock_guard<std::mutex> lock(captureLock());
    s_gsCaptureVramPrefix = vramPrefix;
    s_gsCapturePass = 0;
    s_gsCaptureLastKey.clear();
    s_gsCaptureFile = file;
    s_captureActive.store(file != nullptr, std::memory_order_relaxed);
}

// Passes no memory, so it adds a primitive line but never starts a pass. It takes an index only
// while capturing, whereas LogPrimitive always takes one.
void kivoGsCaptureLogPrimitive(const GSPrimitiveBatch& batch) {
    if (!captureActive()) return;
    capturePrimitive(s_debugPrimitiveCount.fetch_add(1), batch, nullptr, 0);
}

void GSCpuBackend::LogPrimitive(const GSPrimitiveBatch& batch) {
    DrawStats& stats = drawStats();
    const GSDrawState& st = batch.state;
    // The modulo keeps the slot inside the 512 that TakeDrawStats walks.
    if (stats.enabled) stats.primitives[st.ctx.frame.FBP % 512].fetch_add(1, std::memory_order_relaxed);
    const uint32_t index = s_debugPrimitiveCount.fetch_add(1);
    if (captureActive()) capturePrimitive(index, batch, vram, vramSize);
    static const bool primTrace = kivo::env::isSet("KIVO_TRACE_GS_PRIMS");
    if (primTrace) {
        // Parsed once, as start:count. "100:20" traces indices 100 to 119; "100" alone uses the
        // default count and traces 100 to 163. A start that does not parse becomes 0.
        static const std::pair<uint64_t, uint64_t> window = [] {
            const std::string text = kivo::env::get("KIVO_TRACE_GS_PRIMS").value_or("");
            const size_t colon = text.find(':');
            const uint64_t start = kivo::env::parseNumber(text.substr(0, colon)).value_or(0);
            uint64_t count = 64;
            if (colon != std::string::npos) count = kivo::env::parseNumber(text.substr(colon + 1)).value_or(64);
            return std::pair<uint64_t, uint64_t>{start, count};
        }();
        if (index >= window.first && index < window.first + window.second) {
            std::ostringstream line;
            formatPrimitive(line, index, batch);
            std::printf("[gs:prim] %s\n", line.str().c_str());
            std::fflush(stdout);
        }
    }
    // CTXT 1 qualifies with any frame base, and frame base 150 with either context. The static
    // budget is shared by both cases.
    if (st.prim.CTXT == 1 || st.ctx.frame.FBP == 150) {
        static std::atomic<uint32_t> budget{0};
        if (kivoLogBudget(budget, 32, "gs_cpu_backend.cpp:929")) {
            std::ostringstream line;
            line << "[gs:copy-prim] type=" << unsigned{st.prim.PRIM} << " tme=" << unsigned{st.prim.TME}
                 << " abe=" << unsigned{st.prim.ABE} << " fst=" << unsigned{st.prim.FST}
                 << " ctxt=" << unsigned{st.prim.CTXT} << " fbp=" << st.ctx.frame.FBP << " fbw=" << st.ctx.frame.FBW
                 << " psm=0x" << std::hex << unsigned{st.ctx.frame.PSM} << std::dec;
            formatTex0(line, st, false);
            std::printf("%s\n", line.str().c_str());
            std::fflush(stdout);
        }
        s_debugContext1PrimitiveCount.fetch_add(1);
    }
}

// Each exchange reads and zeroes a counter in one step, so concurrent additions land in this
// report or the next and none is lost. The report is not a snapshot of a single instant.
// prims-total is only loaded and keeps running.
std::string GSCpuBackend::TakeDrawStats() {
    DrawStats& stats = drawStats();
    if (!stats.enabled) return "";
    std::string text = "[gs:stats]";
    for (uint32_t i = 0; i < 512; ++i) {
        const uint32_t p = stats.primitives[i].exchange(0), px = stats.pixels[i].exchange(0);
        // Idle slots are left out. 12 primitives and 3400 pixels at base 140 give
        // "fbp140=12p/3400px".
        if (p || px) text += " fbp" + std::to_string(i) + "=" + std::to_string(p) + "p/" + std::to_string(px) + "px";
    }
    text += " rejects scissor=" + std::to_string(stats.scissorRejects.exchange(0)) +
            " alpha=" + std::to_string(stats.alphaRejects.exchange(0)) +
            " depth=" + std::to_string(stats.depthRejects.exchange(0)) +
            " prims-total=" + std::to_string(s_debugPrimitiveCount.load());
    return text;
}
