// Device clears and the movie blit on lavapipe (validation layer on): a target cleared with a constant
// colour reads back that colour with its alpha stored doubled, a tall movie-frame copy written back
// to GS memory is the picture the GS draws, and so is a tall constant write blended over memory
// that no target held.
#include "tests/zorvexgs_hw/hw_clear_kit.h"
#include "tests/zorvexgs_state/transfer_rig.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include <cstring>
#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;
using Target = GSTextureCache::Target;

// The fixture owns a real device, the renderer built on it and one optional source. GSConfig and
// the fill flag are globals, so a test may change them freely as long as TearDown puts them back.
class ClearVulkan : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        // The renderer is handed a pointer into the fixture, so the zeroed register block has to
        // outlive it; TearDown destroys the renderer while the block still exists.
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
    }
    void TearDown() override {
        // The source goes first because its texture belongs to the device, then the renderer, then
        // the device. The null checks matter: TearDown also runs when SetUp stopped at a failed
        // device creation.
        src_.reset();
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            if (dev_->Created()) {
                // Read before Close, and after the source and renderer are gone, so validation
                // errors raised while releasing them count too.
                EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            }
            dev_->Close();
        }
        dev_.reset();
        GSConfig = saved_;
        GSRendererHW::s_fill_targets_from_memory = false;
    }
    void Send(const Packet& p) { r_->Transfer<3>(p.bytes.data(), p.Qwords()); }

    LogCapture log_;
    std::unique_ptr<ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;
    std::unique_ptr<GSTextureCache::Source> src_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

TEST_F(ClearVulkan, TargetClearReadsBackTheClearColour) {
    Target* rt = g_texture_cache->CreateTarget(hwtest::Tex0(0, 10, 0), {640, 448}, {640, 448}, 1.0f,
                                               GSTextureCache::RenderTarget, true, 0, false, false, false,
                                               GSVector4i(0, 0, 640, 448));
    ASSERT_NE(rt, nullptr);
    // No rows may be left waiting for a reload from GS memory, which would mix memory's pixels
    // into the cleared picture.
    rt->dirty.clear();
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, true), 640, 448, 0x80102030, 0));
    PrepareClearDraw(*r_);
    ASSERT_TRUE(r_->TryTargetClear(rt, nullptr, false, false));
    const std::vector<u8> bytes = Readback(rt->texture, GSVector4i(0, 0, 640, 448));
    // An empty read-back would pass the loop below with zero wrong pixels, so the size is checked
    // first.
    ASSERT_EQ(bytes.size(), size_t{640} * 448 * 4);
    int wrong = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u32 v;
        std::memcpy(&v, bytes.data() + i, 4);
        // The colour bits stay 0x102030. Alpha 0x80 doubled is 0x100, which does not fit a byte
        // and is held at 0xFF.
        wrong += v != 0xFF102030u;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ClearVulkan, MovieBlitGivesTheGSPicture) {
    constexpr int kW = 640, kTexH = 2048, kH = 1040;
    std::mt19937 rng(0xF17);
    for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
        r_->m_local_mem.vm32[i] = rng();
    // The copy reads rows 16 to 1055 and writes rows 0 to 1039 of the same buffer, so the expected
    // picture must come from a snapshot taken before it.
    const std::vector<u8> original(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    // PixelAddress32 counts 32-bit words. The mask wraps them at 4 MB, which the 2048-row texture
    // needs: 640 x 2048 x 4 bytes is 5 MB.
    auto at = [](const std::vector<u8>& m, int x, int y) {
        u32 v;
        std::memcpy(&v, m.data() + 4 * size_t{GSLocalMemory::PixelAddress32(x, y, 0, 10) & 0xFFFFF}, 4);
        return v;
    };

    // Width and height are powers of two, 2^10 and 2^11, so S ends at 640/1024. V runs from 16 to
    // 1056 over 1040 rows: one texel per pixel, shifted by 16 rows.
    const u64 tex0 = u64{0} | (u64{10} << 14) | (u64{10} << 26) | (u64{11} << 30) | (u64{1} << 34);
    Send(Packet().AD({{FRAME_1, Frame(0, 10, 0)},
                      {ZBUF_1, Zbuf(0x180, 0, true)},
                      {XYOFFSET_1, 0},
                      {SCISSOR_1, Scissor(0, 2047, 0, 2047)},
                      {TEST_1, hwtest::TestReg{}.value()},
                      {TEX0_1, tex0},
                      {PRIM, PrimValue(6, drawtest::kTME)},
                      {ST, hwq::St(0.0f, 16.0f / kTexH)},
                      {RGBAQ, hwq::Rgbaq(0x80, 0x80, 0x80, 0x80)},
                      {XYZ2, 0},
                      {ST, hwq::St(static_cast<float>(kW) / 1024.0f, static_cast<float>(kH + 16) / kTexH)},
                      {XYZ2, u64{kW * 16} | (u64{kH * 16} << 16)}}));
    PrepareClearDraw(*r_);

    src_ = hwq::NewSource();
    src_->TEX0 = r_->m_draw_regs.TEX0;
    src_->unscaled_size = {kW, kTexH};
    src_->texture = g_gs_device->CreateTexture(kW, kTexH, 1, GSTexture::Format::Color);
    ASSERT_NE(src_->texture, nullptr);
    std::vector<u32> pixels(static_cast<size_t>(kW) * kTexH);
    for (int y = 0; y < kTexH; y++)
        for (int x = 0; x < kW; x++)
            pixels[static_cast<size_t>(y) * kW + x] = at(original, x, y);
    ASSERT_TRUE(src_->texture->Update(GSVector4i(0, 0, kW, kTexH), pixels.data(), kW * 4, 0));

    // False does not mean that nothing happened: the loop below expects the copied picture to be
    // in GS memory already, with no target passed and no read-back.
    EXPECT_FALSE(r_->OI_BlitFMV(nullptr, src_.get(), r_->m_draw_rect));
    const std::vector<u8> now(r_->m_local_mem.vm8, r_->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    int wrong = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            wrong += at(now, x, y) != at(original, x, y + 16);
    EXPECT_EQ(wrong, 0);
}

// A tall constant write that blends with what memory holds cannot be settled in memory: it is
// drawn into a target made from memory, and read back it is what the program's GS draws.
TEST_F(ClearVulkan, TallBlendedClearIsDrawn) {
    GSConfig.BlendingLevel = 5;
    GSRendererHW::s_fill_targets_from_memory = true;
    std::mt19937 rng(0xB1E7);
    for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
        r_->m_local_mem.vm32[i] = rng() & 0x7FFFFFFF;  // GS alpha up to 1.0
    // Loaded before any packet is sent, so both sides blend over identical memory.
    transferrig::ProgramGS program;
    program.Load(r_->m_local_mem.vm8);
    constexpr int kW = 640, kH = 1030;
    // As is 0x40, a weight of one half: blue 255 over a stored 100 gives ((255 - 100) * 64 >> 7) +
    // 100 = 177.
    const u64 blend_over = 0 | (1u << 2) | (0u << 4) | (1u << 6);  // (Cs - Cd) * As + Cd
    Packet p = Packet().AD({{ALPHA_1, blend_over}});
    const Packet clear = ClearPacket(Frame(0, 10, 0), Zbuf(0x180, 0, true), kW, kH, 0x40FF8000, 0, drawtest::kABE);
    p.bytes.insert(p.bytes.end(), clear.bytes.begin(), clear.bytes.end());
    Send(p);
    program.Send(p.bytes);
    r_->Flush(GSState::CONTEXTCHANGE);
    // The drawn pixels are in the target until this call; comparing earlier would read the old
    // random words.
    r_->ReadbackTextureCache();
    const std::vector<u8> want = program.Memory();
    int wrong = 0;
    u32 first_x = 0, first_y = 0, got = 0, cpu = 0;
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            const size_t a = 4 * size_t{GSLocalMemory::PixelAddress32(x, y, 0, 10) & 0xFFFFF};
            u32 v, w;
            std::memcpy(&v, r_->m_local_mem.vm8 + a, 4);
            std::memcpy(&w, want.data() + a, 4);
            // The count rises on each mismatch, but the position and both values are kept for the
            // first one alone.
            if (v != w && wrong++ == 0) {
                first_x = static_cast<u32>(x), first_y = static_cast<u32>(y), got = v, cpu = w;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first at (" << first_x << ", " << first_y << "): " << std::hex << got << ", CPU " << cpu;
}

}  // namespace
