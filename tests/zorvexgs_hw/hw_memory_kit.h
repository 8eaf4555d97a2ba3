// GIF packets drawn twice: by the hardware renderer on lavapipe (validation layer on, scale 1) and
// by the program's own GS front end with its CPU rasterizer, each on its own 4 MiB of GS memory.
// After the renderer has written its targets back, the two memories can be compared byte for byte.
#pragma once

#include "tests/zorvexgs_hw/hw_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace hwmem {

using drawtest::Packet;
using drawtest::PrimValue;
using drawtest::Scissor;
using namespace drawtest;

constexpr u8 BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53;
constexpr u32 CT32 = 0, CT16 = 2, T8 = 0x13;

inline u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
// A depth buffer that is never written.
inline u64 NoDepth() { return u64{0x800 / 32} | (u64{1} << 32); }
inline u64 Rgbaq(u32 rgba) { return u64{rgba} | (u64{FloatBits(1.0f)} << 32); }
inline u64 Xyz(u32 x, u32 y) { return u64{(x * 16) & 0xFFFF} | (u64{(y * 16) & 0xFFFF} << 16); }
inline u64 Uv(u32 u, u32 v) { return u64{u * 16} | (u64{v * 16} << 16); }
inline u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th) {
    // Decal with the texture's alpha: texels reach the frame unchanged.
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 34) |
           (u64{1} << 35);
}
inline u64 Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) | (u64{maxv} << 34);
}
// TA0 0 and TA1 0x80 without AEM: a 16-bit texel's alpha bit survives a trip through 8-bit alpha.
constexpr u64 kTexaBitExact = u64{0} | (u64{0x80} << 32);

// An upload of w x h pixels of psm at bp (width bw).
inline Packet Upload(u32 bp, u32 bw, u32 psm, int w, int h, const std::vector<u8>& data) {
    Packet p = Packet().AD({{BITBLTBUF, (u64{bp} << 32) | (u64{bw} << 48) | (u64{psm} << 56)},
                            {TRXPOS, 0},
                            {TRXREG, u64(static_cast<u32>(w)) | (u64(static_cast<u32>(h)) << 32)},
                            {TRXDIR, 0}});
    std::vector<u8> padded = data;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    p.Tag(static_cast<u32>(padded.size() / 16), 2, 0, 0);
    p.bytes.insert(p.bytes.end(), padded.begin(), padded.end());
    return p;
}

inline std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> out(n);
    for (u8& b : out)
        b = static_cast<u8>(rng());
    return out;
}

// The first bytes where two memories differ, described; empty when they are equal.
inline std::string DescribeDifference(const std::vector<u8>& hw, const std::vector<u8>& cpu) {
    size_t count = 0, first = 0;
    for (size_t i = 0; i < hw.size(); i++) {
        if (hw[i] != cpu[i]) {
            if (count++ == 0)
                first = i;
        }
    }
    if (count == 0)
        return "";
    char line[200];
    std::snprintf(line, sizeof line, "%zu bytes differ; first at 0x%zx (block 0x%zx): %02x, CPU %02x", count, first,
                  first / 256, hw[first], cpu[first]);
    return line;
}

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<vktest::ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
        r_->UpdateRenderFixes();
    }
    void TearDown() override {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        dev_.reset();
        GSConfig = saved_;
    }

    // The packets through both; GS memory of each afterwards, the renderer's targets written back.
    void Run(const std::vector<Packet>& packets, std::vector<u8>& hw, std::vector<u8>& cpu) {
        std::vector<u8> cpu_mem(GSLocalMemory::m_vmsize, 0);
        GSRegisters regs;
        regs.reset();
        GS gs;
        gs.init(cpu_mem.data(), static_cast<uint32_t>(cpu_mem.size()), &regs);
        gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
        std::memset(r_->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        g_texture_cache->RemoveAll(true, true, true);
        for (const Packet& p : packets) {
            r_->Transfer<3>(p.bytes.data(), p.Qwords());
            gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3);
        }
        r_->Flush(GSState::CONTEXTCHANGE);
        r_->ReadbackTextureCache();
        cpu = gs.readLocalMemory();
        hw.assign(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    }
    std::string Compare(const std::vector<Packet>& packets) {
        std::vector<u8> hw, cpu;
        Run(packets, hw, cpu);
        return DescribeDifference(hw, cpu);
    }

    vktest::LogCapture log_;
    std::unique_ptr<vktest::ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

}  // namespace hwmem
