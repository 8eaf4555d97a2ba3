// The alpha tests drawn on lavapipe (validation layer on): four sprites of alpha 0, 0x7F, 0x80 and
// 0xFF under every ATST, four references and the fail modes that keep or write colour, with and
// without texture barriers; and the destination alpha test over a target whose alpha alternates
// between 0x00 and 0x80 by column. Each picture is the one the GS writes.
#include "tests/zorvexgs_hw/hw_queue_kit.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include <cstring>

namespace {

using namespace hwq;
using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

// Draws flat sprites on a Vulkan device by calling the renderer's setup steps by hand, then
// compares every pixel read back with a value worked out on the CPU. Open must come before a draw,
// because it makes the device and the renderer that the fixture shares with its tests. Each draw
// queues vertices, fills the renderer's m_draw_config, renders into a fresh target, reads it back
// and drops the queue. Close checks for validation errors before the device goes.
constexpr int kSize = 64;
constexpr u32 kBackground = 0x40102030;
constexpr u8 kAlphas[4] = {0x00, 0x7F, 0x80, 0xFF};

u32 Rgba(u8 r, u8 g, u8 b, u8 a) { return u32{r} | (u32{g} << 8) | (u32{b} << 16) | (u32{a} << 24); }
// Red and blue change with the index as well as alpha, so a sprite in the wrong place shows up.
// Sprite 1 is r 0x50, g 0x60, b 0x80, a 0x7F, which packs to 0x7F806050.
u32 SpriteColour(int i) { return Rgba(static_cast<u8>(0x20 + i * 0x30), 0x60, static_cast<u8>(0x90 - i * 0x10), kAlphas[i]); }

// The GS alpha test on one pixel alpha.
bool Passes(u32 atst, u32 a, u32 aref) {
    // AREF is always the right-hand side: with atst 2 and aref 0x80, alpha 0x7F passes and 0x80
    // fails.
    switch (atst) {
        case 0: return false;
        case 1: return true;
        case 2: return a < aref;
        case 3: return a <= aref;
        case 4: return a == aref;
        case 5: return a >= aref;
        case 6: return a > aref;
        default: return a != aref;
    }
}

class AlphaVulkan : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GSConfig; }
    void TearDown() override {
        // Close comes first so that the renderer and device are torn down under the settings the
        // test ran with.
        Close();
        GSConfig = saved_;
    }
    // A device with or without texture barriers, fixed when it is made, and a renderer on it.
    bool Open(bool barriers) {
        vktest::DeviceOptions o;
        o.device.override_texture_barriers = barriers ? 1 : 0;
        dev_ = std::make_unique<ScopedDevice>(o);
        if (!dev_->Created())
            return false;
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        // The renderer keeps a pointer to priv_, so priv_ must outlive it; Close drops the
        // renderer while the fixture's members still exist.
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
        return true;
    }
    // The renderer is released before the device it was made on. A test may call this itself
    // before TearDown does: the second call finds dev_ null and skips the validation check.
    void Close() {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        dev_.reset();
    }

    // Four 16 x 16 sprites side by side, no depth buffer, onto the background; the picture back.
    std::vector<u32> Draw(u32 atst, u32 aref, u32 afail) {
        GSDeviceVK* d = dev_->get();
        GSRendererHW& r = *r_;
        // TEST register: ATE in bit 0, ATST from bit 1, AREF from bit 4, AFAIL from bit 12. For
        // atst 5, aref 0x80, afail 1 this gives 1 + 0xA + 0x800 + 0x1000 = 0x180B.
        const u64 test = 1 | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12);
        SetupDraw(r, 6, 0, 0, 0, 0x100 | (u64{1} << 32), test);
        std::vector<V> vs;
        for (int i = 0; i < 4; i++) {
            const u32 c = SpriteColour(i);
            const V corner{.r = static_cast<u8>(c), .g = static_cast<u8>(c >> 8), .b = static_cast<u8>(c >> 16),
                           .a = static_cast<u8>(c >> 24)};
            // Both corners carry the same colour, so it does not matter which vertex the sprite
            // takes it from.
            V a = corner, b = corner;
            // Vertex positions are in sixteenths of a pixel, hence the second 16: sprite 1 runs
            // from 256 to 512, which is pixels 16 to 31.
            a.x = static_cast<u32>(i * 16 * 16);
            a.y = 0;
            b.x = static_cast<u32>((i + 1) * 16 * 16);
            b.y = 16 * 16;
            vs.push_back(a);
            vs.push_back(b);
        }
        FeedDraw(r, vs);
        PrepareQueuedDraw(r);
        GSTexture* rt = d->CreateRenderTarget(kSize, kSize, GSTexture::Format::Color, false);
        // The empty result fails the caller's size check and is counted as a difference.
        if (!rt)
            return {};
        d->ClearRenderTarget(rt, kBackground);

        GSHWDrawConfig& c = r.m_draw_config;
        c.render_target = rt;
        c.colormask.key = 0xF;
        r.m_overlap_state = r.PrimitiveOverlap(false);
        r.EmulateZbuffer(nullptr);
        float sx = 0, sy = 0;
        r.DetermineVSConfig(nullptr, 1.0f, GSVector2T<int>{kSize, kSize}, GSVector2T<int>{kSize, kSize}, sx, sy);
        r.HandleFlatShadedVertices();
        r.SetupIA(1.0f, sx, sy, false, false);
        c.scissor = c.drawarea = GSVector4i(0, 0, kSize, kSize);
        c.ps.tfx = 4;
        c.ps.no_color1 = 1;
        c.cb_ps.ScaleFactor = GSVector4(0.0625f, 1.0f, 1.0f, 0.0f);
        GSRendererHW::DATEOptions date;
        r.EmulateAlphaTest(date);
        r.EmulateAlphaTestSecondPass();
        // In state 7 nothing is drawn; the picture is then the cleared background, and it is still
        // compared.
        if (c.alpha_test_state != 7)
            d->RenderHW(c);

        const std::vector<u8> bytes = Readback(rt, rt->GetRect());
        d->Recycle(rt);
        DropQueuedDraw(r);
        std::vector<u32> out(bytes.size() / 4);
        // The bytes come back as r, g, b, a, so on a little-endian host each word has the layout
        // that Rgba builds.
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    LogCapture log_;
    std::unique_ptr<ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

TEST_F(AlphaVulkan, EveryTestReferenceAndFailModeGivesTheGsPicture) {
    // Without a depth buffer ZB_ONLY keeps nothing of a failing pixel's colour, as KEEP does.
    constexpr u32 kAfails[3] = {0, 1, 2};
    // The references equal the sprite alphas, so the comparisons are tried below, at and above the
    // boundary. Eight tests, four references and three fail modes make 96 configurations per
    // device.
    constexpr u32 kRefs[4] = {0x00, 0x7F, 0x80, 0xFF};
    for (const bool barriers : {true, false}) {
        ASSERT_TRUE(Open(barriers)) << log_.All();
        // Were the override not honoured, both rounds would exercise the same path.
        ASSERT_EQ(dev_->get()->Features().texture_barrier, barriers);
        // differences counts configurations, not pixels: the first wrong pixel ends the scan of
        // its picture.
        int configurations = 0, differences = 0;
        std::string first;
        for (u32 atst = 0; atst < 8; atst++)
            for (u32 aref : kRefs)
                for (u32 afail : kAfails) {
                    const std::vector<u32> got = Draw(atst, aref, afail);
                    configurations++;
                    if (got.size() != size_t(kSize) * kSize) {
                        differences++;
                        continue;
                    }
                    bool differs = false;
                    for (int y = 0; y < kSize && !differs; y++)
                        for (int x = 0; x < kSize && !differs; x++) {
                            u32 want = kBackground;
                            if (y < 16) {
                                const int i = x / 16;
                                // AFAIL 1 still writes the whole colour, alpha included. With atst
                                // 2 and aref 0x80, sprites 0 and 1 pass; pixels 32 to 63 stay
                                // background under AFAIL 0 but get their sprite colours under
                                // AFAIL 1.
                                if (Passes(atst, kAlphas[i], aref) || afail == 1)
                                    want = SpriteColour(i);
                            }
                            const u32 g = got[size_t(y) * kSize + x];
                            if (g != want) {
                                differs = true;
                                if (first.empty()) {
                                    char line[120];
                                    std::snprintf(line, sizeof line,
                                                  "atst %u aref %02x afail %u (%d, %d): %08x want %08x", atst, aref,
                                                  afail, x, y, g, want);
                                    first = line;
                                }
                            }
                        }
                    differences += differs;
                }
        std::printf("%s: %d alpha-test configurations compared, %d differences\n",
                    barriers ? "barriers" : "no barriers", configurations, differences);
        EXPECT_EQ(differences, 0) << first;
        Close();
    }
}

// A target of known colours whose alpha is 0x80 in every other 4-pixel column.
u32 Destination(int x, int y) { return Rgba(static_cast<u8>(x * 3), static_cast<u8>(y * 3), 0x55, (x / 4) % 2 ? 0x80 : 0x00); }

TEST_F(AlphaVulkan, DestinationAlphaWritesOnlyWhereTheTargetsAlphaBitIsDatm) {
    ASSERT_TRUE(Open(false)) << log_.All();
    GSDeviceVK* d = dev_->get();
    struct Row {
        u32 datm;
        u8 draw_alpha;
        bool overlap;
    } rows[] = {{0, 0xC0, false}, {1, 0x40, false}, {0, 0xC0, true}, {1, 0x40, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "DATM " << row.datm << (row.overlap ? " overlapping" : ""));
        GSRendererHW& r = *r_;
        // DATE is bit 14 and DATM bit 15; bit 0 stays clear, so the source alpha test is off.
        const u64 test = (u64{1} << 14) | (u64{row.datm} << 15);
        SetupDraw(r, 6, 0, 0, 0, 0x100 | (u64{1} << 32), test);
        const V colour{.r = 0x11, .g = 0x22, .b = 0x33, .a = row.draw_alpha};
        V a = colour, b = colour, c2 = colour, d2 = colour;
        b.x = 48 * 16;
        b.y = 48 * 16;
        // Without overlap the second sprite fills columns 48 to 63 at full height and only touches
        // the first. With overlap it starts at (16, 16), and the two share the square from 16 to
        // 47.
        c2.x = row.overlap ? 16 * 16 : 48 * 16;
        c2.y = row.overlap ? 16 * 16 : 0;
        d2.x = 64 * 16;
        d2.y = 64 * 16;
        FeedDraw(r, {a, b, c2, d2});
        PrepareQueuedDraw(r);
        std::vector<u32> before(size_t(kSize) * kSize);
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                before[size_t(y) * kSize + x] = Destination(x, y);
        GSTexture* rt = d->CreateRenderTarget(kSize, kSize, GSTexture::Format::Color, false);
        ASSERT_NE(rt, nullptr);
        ASSERT_TRUE(rt->Update(GSVector4i(0, 0, kSize, kSize), before.data(), kSize * 4));
        // This target only describes the alpha range and valid area to the DATE steps; the pixels
        // are in rt, which the draw configuration gets directly.
        GSTextureCache::Target target(GIFRegTEX0(), GSTextureCache::RenderTarget, GSVector2T<int>{kSize, kSize},
                                      1.0f, nullptr, false);
        target.alpha_min = 0;
        target.alpha_max = 0x80;
        target.valid = GSVector4i(0, 0, kSize, kSize);

        GSHWDrawConfig& c = r.m_draw_config;
        c.render_target = rt;
        c.colormask.key = 0xF;
        r.m_overlap_state = r.PrimitiveOverlap(false);
        GSRendererHW::DATEOptions date;
        date.enabled = true;
        // With alpha ranging from 0 to 0x80 some pixels pass and some fail, so the test can be
        // neither rejected nor dropped for the whole draw.
        ASSERT_FALSE(r.EmulateDATEEarlyFail(date, &target));
        ASSERT_TRUE(date.enabled);
        int amin = 0, amax = 0x80;
        // The choice made here travels in date to EmulateDATEGetConfig, so the same object must go
        // through both calls in this order.
        r.EmulateDATESelectMethod(date, &target, amin, amax);
        r.EmulateZbuffer(nullptr);
        float sx = 0, sy = 0;
        r.DetermineVSConfig(nullptr, 1.0f, GSVector2T<int>{kSize, kSize}, GSVector2T<int>{kSize, kSize}, sx, sy);
        r.HandleFlatShadedVertices();
        r.SetupIA(1.0f, sx, sy, false, false);
        c.scissor = c.drawarea = GSVector4i(0, 0, kSize, kSize);
        c.ps.tfx = 4;
        c.ps.no_color1 = 1;
        c.cb_ps.ScaleFactor = GSVector4(0.0625f, 1.0f, 1.0f, 0.0f);
        // Declared outside the call so that any texture placed in it lasts through RenderHW; it is
        // released after the readback.
        GSTextureUniquePtr temp_depth;
        r.EmulateDATEGetConfig(date, false, temp_depth);
        EXPECT_NE(c.destination_alpha, GSHWDrawConfig::DestinationAlphaMode::Off);
        d->RenderHW(c);

        const std::vector<u8> bytes = Readback(rt, rt->GetRect());
        ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
        int differences = 0;
        std::string first;
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) {
                const u32 dst = Destination(x, y);
                const bool covered = (x < 48 && y < 48) || (x >= (row.overlap ? 16 : 48) && y >= (row.overlap ? 16 : 0));
                // Bit 31 of the pixel is bit 7 of its alpha. With DATM 1, column 4 holds 0x80 and
                // becomes 0x40332211, while column 0 holds 0 and keeps its colour.
                const bool passes = ((dst >> 31) & 1) == row.datm;
                const u32 want = covered && passes ? Rgba(0x11, 0x22, 0x33, row.draw_alpha) : dst;
                u32 got;
                std::memcpy(&got, &bytes[(size_t(y) * kSize + x) * 4], 4);
                // The increment runs only on a mismatch, so every wrong pixel is counted but only
                // the first is described.
                if (got != want && differences++ == 0) {
                    char line[96];
                    std::snprintf(line, sizeof line, "(%d, %d): %08x want %08x", x, y, got, want);
                    first = line;
                }
            }
        EXPECT_EQ(differences, 0) << first;
        temp_depth.reset();
        d->Recycle(rt);
        // The rows share one renderer, so the queue is emptied before the next row sets up its
        // draw.
        DropQueuedDraw(r);
    }
}

}  // namespace
