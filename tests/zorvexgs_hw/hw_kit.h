// The hardware renderer over the CPU reference device (or the recording device), fed real GIF
// packets (GIF tag + A+D) so every draw it sees is one the GS state flushed. Snapshots of GS memory
// and of the texture cache's targets tell whether a draw changed anything.
#pragma once

#include "GS/GSPCRTC.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/ZorvexConfigGS.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "tests/zorvexgs_state/draw_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace hwtest {

using drawtest::Packet;
using drawtest::PrimValue;
using drawtest::Scissor;
using Target = GSTextureCache::Target;

namespace reg {
using namespace drawtest;
}

constexpr u32 kIIP = 1u << 3, kTME = drawtest::kTME, kABE = drawtest::kABE, kAA1 = drawtest::kAA1;

inline GIFRegTEX0 Tex0(u32 bp, u32 bw, u32 psm) {
    GIFRegTEX0 t;
    t.TBP0 = bp;
    t.TBW = bw;
    t.PSM = psm;
    return t;
}

// FRAME, ZBUF and TEST values from their fields.
inline u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
inline u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return u64{zbp} | (u64{psm & 0xF} << 24) | (zmsk ? u64{1} << 32 : 0); }
struct TestReg {
    u32 ate = 0, atst = 1, aref = 0, afail = 0, date = 0, datm = 0, zte = 1, ztst = 1;
    u64 value() const {
        return u64{ate} | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12) | (u64{date} << 14) |
               (u64{datm} << 15) | (u64{zte} << 16) | (u64{ztst} << 17);
    }
};

// One vertex in pixels (written as 12.4), with its colour and Z.
struct V {
    float x, y;
    u32 rgba = 0x80808080;
    u32 z = 0;
};

// What a draw could have changed: GS memory and the cache's target lists.
struct Snapshot {
    std::vector<u8> memory;
    std::vector<std::string> targets;
    u64 target_bytes = 0;

    static Snapshot Take(GSRendererHW& r) {
        Snapshot s;
        s.memory.assign(r.m_local_mem.vm8, r.m_local_mem.vm8 + GSLocalMemory::m_vmsize);
        for (int type = 0; type < 2; type++) {
            for (const Target* t : g_texture_cache->GetTargets(type)) {
                s.targets.push_back(std::to_string(type) + ":" + std::to_string(t->TEX0.U64) + " v" +
                                    std::to_string(t->valid.x) + "," + std::to_string(t->valid.y) + "," +
                                    std::to_string(t->valid.z) + "," + std::to_string(t->valid.w) + " d" +
                                    std::to_string(t->dirty.size()) + " a" + std::to_string(t->age));
            }
        }
        s.target_bytes = g_texture_cache->GetTargetMemoryUsage();
        return s;
    }
    bool operator==(const Snapshot& o) const {
        return memory == o.memory && targets == o.targets && target_bytes == o.target_bytes;
    }
};

class HWTest : public ::testing::Test {
public:
    void SetUp() override {
        saved_ = GSConfig;
        auto d = std::make_unique<devkit::ReferenceDevice>();
        dev = d.get();
        g_gs_device = std::move(d);
        r = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        r->m_priv_regs = &priv_;
        r->ResetPCRTC();
        r->UpdateRenderFixes();
    }
    void TearDown() override {
        r.reset();
        GSTextureReplacements::Shutdown();
        g_gs_device.reset();
        GSConfig = saved_;
        GSRendererHW::s_no_draw_fixups = false;
        GSRendererHW::s_rewrite_large_st = false;
        GSRendererHW::s_fill_targets_from_memory = false;
        GSRendererHW::s_target_palette_mode = 0;
        GSRendererHW::s_device_move_for_testing = nullptr;
    }

    void Send(const Packet& p) { r->Transfer<3>(p.bytes.data(), p.Qwords()); }
    void Write(std::initializer_list<std::pair<u8, u64>> writes) { Send(Packet().AD(writes)); }
    void Flush() { r->Flush(GSState::CONTEXTCHANGE); }

    // Context 1 with a frame, depth buffer, scissor, test and alpha, then PRIM.
    void Setup(u64 frame, u64 zbuf, const TestReg& test, u32 prim, u64 scissor = Scissor(0, 639, 0, 447),
               u64 alpha = 0) {
        Write({{reg::FRAME_1, frame},
               {reg::ZBUF_1, zbuf},
               {reg::XYOFFSET_1, 0},
               {reg::SCISSOR_1, scissor},
               {reg::TEST_1, test.value()},
               {reg::ALPHA_1, alpha},
               {reg::PRIM, prim}});
    }
    void Vertices(std::initializer_list<V> vs) {
        for (const V& v : vs) {
            const u64 x = static_cast<u64>(v.x * 16.0f), y = static_cast<u64>(v.y * 16.0f);
            Write({{reg::RGBAQ, u64{v.rgba} | (u64{0x3F800000} << 32)}, {reg::XYZ2, x | (y << 16) | (u64{v.z} << 32)}});
        }
    }
    // The whole of GS memory from a seed, so a write anywhere shows.
    void FillMemory(u32 seed) {
        std::mt19937 rng(seed);
        for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
            r->m_local_mem.vm32[i] = rng();
    }
    // A colour target over (0, 0, 64 * bw, h) of GS memory at bp.
    Target* MakeTarget(u32 bp, u32 bw, u32 psm, int h) {
        const int w = static_cast<int>(bw) * 64;
        Target* t = g_texture_cache->CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f,
                                                  GSTextureCache::RenderTarget, true, 0, false, false, false,
                                                  GSVector4i(0, 0, w, h));
        if (t)
            t->dirty.clear();
        return t;
    }

    devkit::ReferenceDevice* dev = nullptr;
    std::unique_ptr<GSRendererHW> r;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

}  // namespace hwtest
