// The sample title's GIF data through the state's draw queue and through the program's GS front end,
// whose logging backend gets one Submit per primitive: each primitive the state draws must be the
// front end's next one (positions, colours, texture coordinates, fog, PRIM, and the frame, texture
// and scissor of its context), and every front-end primitive the state left out must be one the
// state's cull rule rejects.
#include "tests/zorvexgs_state/draw_rig.h"
#include "tests/zorvexgs_state/state_capture.h"

#include "gs/gs.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/gs/gs_test_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace drawtest {
namespace {

struct LibPrim {
    const DrawRecord* draw;
    std::vector<GSVertex> v;
};

u32 VertsOf(u32 type) { return type == 0 ? 1 : (type == 1 || type == 2 || type == 6) ? 2 : 3; }
u32 ClassOf(u32 type) { return type == 0 ? 0 : type <= 2 ? 1 : type <= 5 ? 2 : type == 6 ? 3 : 7; }

bool Close(float a, float b, float tolerance) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= tolerance * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

// The state trims the low mantissa bits of S, T and Q of STQ draws before they are drawn; what stays
// is the texel position to better than 2^-13 of the coordinate.
bool SameTexCoord(const GSVertex& l, const GSBatchVertex& p, float q_program) {
    return Close(l.S / l.Q, p.s / q_program, 1e-3f) && Close(l.T / l.Q, p.t / q_program, 1e-3f) &&
           Close(l.Q, q_program, 1e-4f);
}

std::string Describe(const GSPrimitiveBatch& b) {
    std::ostringstream o;
    o << "type " << int(b.state.prim.PRIM) << " tme " << int(b.state.prim.TME) << " fst " << int(b.state.prim.FST)
      << " frame " << b.state.ctx.frame.FBP << " scissor " << b.state.ctx.SCAX0 << ".." << b.state.ctx.SCAX1 << ","
      << b.state.ctx.SCAY0 << ".." << b.state.ctx.SCAY1 << " ofs " << b.state.ctx.OFX << "," << b.state.ctx.OFY;
    for (int i = 0; i < b.vertexCount; i++)
        o << " (" << b.vertices[i].x << "," << b.vertices[i].y << " rgba " << int(b.vertices[i].r) << ","
          << int(b.vertices[i].g) << "," << int(b.vertices[i].b) << "," << int(b.vertices[i].a) << " q "
          << b.vertices[i].q << ")";
    return o.str();
}

bool Matches(const GSPrimitiveBatch& b, const LibPrim& l, std::string* why) {
    const DrawRecord& d = *l.draw;
    const GSPrimAttributes& pa = b.state.prim;
    // A draw goes on across a PRIM write of the same class (a fan followed by a triangle list), so
    // it is the class that the draw's PRIM names.
    if (ClassOf(pa.PRIM) != ClassOf(static_cast<u32>(d.prim.PRIM)) || pa.IIP != d.prim.IIP || pa.TME != d.prim.TME || pa.FGE != d.prim.FGE ||
        pa.ABE != d.prim.ABE || pa.AA1 != d.prim.AA1 || pa.FST != d.prim.FST || pa.CTXT != d.prim.CTXT ||
        pa.FIX != d.prim.FIX) {
        *why = "PRIM " + std::to_string(d.prim.U64);
        return false;
    }
    if (b.vertexCount != l.v.size()) {
        *why = "vertex count";
        return false;
    }
    const GSContext& c = b.state.ctx;
    if (c.frame.FBP != d.frame.FBP || c.frame.FBMSK != d.frame.FBMSK) {
        *why = "FRAME";
        return false;
    }
    // An untextured draw goes on across TEX0 writes: its TEX0 is whatever was last queued.
    if (pa.TME && (c.tex0.TBP0 != d.tex0.TBP0 || c.tex0.TBW != d.tex0.TBW || c.tex0.PSM != d.tex0.PSM ||
                   c.tex0.TW != d.tex0.TW || c.tex0.TH != d.tex0.TH || c.tex0.TCC != d.tex0.TCC ||
                   c.tex0.TFX != d.tex0.TFX)) {
        *why = "TEX0";
        return false;
    }
    if (c.SCAX0 != d.scissor.SCAX0 || c.SCAX1 != d.scissor.SCAX1 || c.SCAY0 != d.scissor.SCAY0 ||
        c.SCAY1 != d.scissor.SCAY1) {
        *why = "SCISSOR";
        return false;
    }
    for (size_t i = 0; i < l.v.size(); i++) {
        const GSVertex& lv = l.v[i];
        const GSBatchVertex& pv = b.vertices[i];
        if (lv.X != static_cast<u16>(std::lround(pv.x * 16.0f)) || lv.Y != static_cast<u16>(std::lround(pv.y * 16.0f))) {
            *why = "position of vertex " + std::to_string(i);
            return false;
        }
        if (lv.R != pv.r || lv.G != pv.g || lv.B != pv.b || lv.A != pv.a) {
            *why = "colour of vertex " + std::to_string(i);
            return false;
        }
        if (lv.U != pv.u || lv.V != pv.v || (lv.FOG & 0xFF) != pv.fog) {
            *why = "UV or fog of vertex " + std::to_string(i);
            return false;
        }
        // A sprite drawn with STQ takes its second corner's Q for both.
        const float q = (pa.PRIM == 6 && !pa.FST) ? b.vertices[1].q : pv.q;
        if (!SameTexCoord(lv, pv, q)) {
            *why = "S, T or Q of vertex " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// The state's cull rule, written out from the front end's primitive: its positions, offset and
// scissor; native resolution and no coverage widening, as the rig draws.
bool StateRejects(const GSPrimitiveBatch& b) {
    const GSContext& c = b.state.ctx;
    if (c.SCAX1 < c.SCAX0 || c.SCAY1 < c.SCAY0)
        return true;
    const u32 type = b.state.prim.PRIM;
    int x[3], y[3];
    for (int i = 0; i < b.vertexCount; i++) {
        x[i] = static_cast<int>(std::lround(b.vertices[i].x * 16.0f)) - static_cast<int>(c.OFX);
        y[i] = static_cast<int>(std::lround(b.vertices[i].y * 16.0f)) - static_cast<int>(c.OFY);
    }
    const int n = b.vertexCount;
    int x0 = *std::min_element(x, x + n), x1 = *std::max_element(x, x + n);
    int y0 = *std::min_element(y, y + n), y1 = *std::max_element(y, y + n);
    if (type >= 3) {
        x0 = (x0 + 15) & ~15;
        y0 = (y0 + 15) & ~15;
        x1 = ((x1 - 1) & ~15) + 1;
        y1 = ((y1 - 1) & ~15) + 1;
        if (!(x1 > x0 && y1 > y0))
            return true;
        if (n == 3 && ((x[0] == x[1] && y[0] == y[1]) || (x[1] == x[2] && y[1] == y[2]) ||
                       (x[0] == x[2] && y[0] == y[2])))
            return true;
    }
    auto clamp = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
    const int lx = c.SCAX0 * 16 - 8, hx = c.SCAX1 * 16 + 8, ly = c.SCAY0 * 16 - 8, hy = c.SCAY1 * 16 + 8;
    return !(clamp(x1 + 1, lx, hx) > clamp(x0, lx, hx) && clamp(y1 + 1, ly, hy) > clamp(y0, ly, hy));
}

TEST(DrawCapture, EveryDrawnPrimitiveIsTheProgramsNext) {
    std::string skip;
    const std::vector<u8> file = statecap::MakeSampleCapture(&skip);
    if (file.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(file.empty()) << "the program made no capture";
    const statecap::Capture cap = statecap::Parse(file);
    ASSERT_EQ(cap.error, "");

    const GSOptions saved = GSConfig;
    auto lib = std::make_unique<DrawRig>();
    std::memcpy(lib->m_local_mem.vm8, cap.memory.data(), cap.memory.size());

    std::vector<u8> vram(cap.memory);
    GSRegisters regs;
    regs.reset();
    auto program = std::make_unique<GS>();
    program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    gs_test::LoggingBackend* backend = owned.get();
    program->setRasterBackend(std::move(owned));

    for (const statecap::Record& r : cap.records) {
        if (r.vsync) {
            lib->Flush(GSFlushReason::VSYNC);
            continue;
        }
        std::vector<u64> data((r.packet.size() + 7) / 8);
        std::memcpy(data.data(), r.packet.data(), r.packet.size());
        program->processGIFPacket(r.packet.data(), static_cast<u32>(r.packet.size()), 3);
        lib->Transfer<3>(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(r.packet.size() / 16));
    }
    lib->Flush(GSFlushReason::CONTEXTCHANGE);

    std::vector<LibPrim> prims;
    for (const DrawRecord& d : lib->draws) {
        const u32 n = VertsOf(d.prim.PRIM);
        for (size_t k = 0; k + n <= d.indices.size(); k += n) {
            LibPrim p{&d, {}};
            for (u32 i = 0; i < n; i++)
                p.v.push_back(d.vertices[d.indices[k + i]]);
            prims.push_back(std::move(p));
        }
    }

    size_t next = 0, compared = 0, skipped = 0, unexplained = 0;
    for (const GSPrimitiveBatch& b : backend->batches) {
        std::string why;
        if (next < prims.size() && Matches(b, prims[next], &why)) {
            next++;
            compared++;
            continue;
        }
        if (StateRejects(b)) {
            skipped++;
            continue;
        }
        if (unexplained++ < 5)
            ADD_FAILURE() << "program primitive " << (compared + skipped + unexplained - 1) << " (" << Describe(b)
                          << ") against state primitive " << next << ": " << why;
    }
    std::printf("[state] %zu program primitives, %zu state primitives: %zu compared, %zu skipped by the cull rule, "
                "%zu unexplained\n",
                backend->batches.size(), prims.size(), compared, skipped, unexplained);
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(next, prims.size()) << "state primitives the program never drew";
    EXPECT_EQ(unexplained, 0u);
    lib.reset();
    GSConfig = saved;
}

}  // namespace
}  // namespace drawtest
