// Blending on a device without texture barriers when the primitives of one draw overlap: the
// shader cannot read what the primitive before wrote, so the host blends, and the equations whose
// host factors fall short (Ad at its stored scale, factors above one) take a second pass, drawn
// with the first group by group of primitives that do not overlap.
#include "tests/zorvexgs_hw/hw_picture_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace hwpic;

// A frame pixel's colour channels in the frame's own steps (5 bits on a 16-bit frame) and its
// alpha (the one bit there, none on a 24-bit frame).
std::array<int, 4> Channels(u32 px, u32 psm) {
    if (psm == CT16)
        return {static_cast<int>(px & 31), static_cast<int>((px >> 5) & 31), static_cast<int>((px >> 10) & 31),
                static_cast<int>((px >> 15) & 1)};
    return {static_cast<int>(px & 255), static_cast<int>((px >> 8) & 255), static_cast<int>((px >> 16) & 255),
            psm == CT24 ? 0 : static_cast<int>(px >> 24)};
}

// How far the device's picture is from the CPU's, split into the pixels that one primitive of the
// overlapping draw covers and those that two cover (where the second reads what the first wrote).
struct Closeness {
    int single_exact = 0, single_near = 0, single_far = 0;
    int overlap_exact = 0, overlap_near = 0, overlap_far = 0;
    int worst = 0;  // largest colour difference in steps (1000: the alpha differs)
    std::string first_far;
};

Closeness Compare(const std::vector<u32>& hw, const std::vector<u32>& cpu, u32 psm, int tolerance) {
    Closeness r;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            int covering = 0;
            for (int i = 0; i < 4; i++)
                covering += x >= 4 && x < 60 && y >= 4 + i * 12 && y < 20 + i * 12;
            const size_t at = static_cast<size_t>(y * kW + x);
            const std::array<int, 4> a = Channels(hw[at], psm), b = Channels(cpu[at], psm);
            int d = 0;
            for (int ch = 0; ch < 3; ch++)
                d = std::max(d, std::abs(a[ch] - b[ch]));
            const bool alpha_same = a[3] == b[3];
            const bool exact = d == 0 && alpha_same, near = d <= tolerance && alpha_same;
            r.worst = std::max(r.worst, alpha_same ? d : 1000);
            if (covering < 2)
                (exact ? r.single_exact : near ? r.single_near : r.single_far)++;
            else
                (exact ? r.overlap_exact : near ? r.overlap_near : r.overlap_far)++;
            if (!near && r.first_far.empty()) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d, %d) %08x, CPU %08x", x, y, hw[at], cpu[at]);
                r.first_far = line;
            }
        }
    return r;
}

class NoBarrierOverlapPictures : public DrawPictures {
protected:
    vktest::DeviceOptions Options() const override {
        vktest::DeviceOptions o;
        o.device.override_texture_barriers = 0;
        return o;
    }
    // The row through the renderer and through the CPU rasterizer, compared pixel by pixel with
    // `tolerance` steps allowed.
    Closeness Measure(const BlendRow& row, const BandColours& band, int tolerance) {
        return Measure(OverlappingBlendScene(row, band), tolerance);
    }
    Closeness Measure(const Scene& s, int tolerance) {
        g_frame_psm = s.psm;
        std::vector<Packet> packets;
        s.build(packets);
        std::vector<u8> cpu_mem(GSLocalMemory::m_vmsize, 0);
        GSRegisters regs;
        regs.reset();
        GS gs;
        gs.init(cpu_mem.data(), static_cast<uint32_t>(cpu_mem.size()), &regs);
        gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
        for (const Packet& p : packets)
            gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3);
        const std::vector<u32> cpu = Pixels(gs.readLocalMemory(), 0, 1, s.psm, kW, kH);
        const std::vector<u32> hw = RendererFrame(s);
        g_frame_psm = CT32;
        return Compare(hw, cpu, s.psm, tolerance);
    }
};

constexpr u16 kCsTimesAd = 0x0008, kCsPlusCdTimesC = 0x0010, kTimesAd = 0x0020, kCsPlusCdTimesAd = 0x0040,
              kCsTimesOnePlusAd = 0x0100, kCsTimesOneMinusAd = 0x0200;
u16 Flags(const BlendRow& r) {
    const u32 a = r.alpha & 3, b = (r.alpha >> 2) & 3, c = (r.alpha >> 4) & 3, d = (r.alpha >> 6) & 3;
    return GSDevice::GetBlend(((a * 3 + b) * 3 + c) * 3 + d).flags;
}

// Source colours of at most 128, where doubling the source for the host's Ad does not clamp.
constexpr BandColours kLowBand = {0x10702030, 0x60305080, 0x80806040, 0xC0104020};

// The second-pass forms give the GS's (A - B) * C + D within one step of the host's rounding to
// nearest (the GS truncates), where one primitive draws and where the next one blends over it
// (both passes go group by group of primitives that do not overlap).
TEST_F(NoBarrierOverlapPictures, SecondPassFormsComeWithinTheHostsRounding) {
    ASSERT_FALSE(g_gs_device->Features().texture_barrier);
    GSConfig.BlendingLevel = 5;
    struct Case {
        BlendRow row;
        BandColours band;
    };
    std::vector<Case> cases;
    for (const BlendRow& r : BlendRows()) {
        const u16 f = Flags(r);
        if (f & (kCsTimesAd | kCsPlusCdTimesC | kTimesAd | kCsPlusCdTimesAd | kCsTimesOneMinusAd))
            cases.push_back({r, kBand});
        else if (f & kCsTimesOnePlusAd)
            cases.push_back({r, kLowBand});
    }
    // C = FIX above 1.0 for the Cs + or - Cd * C forms.
    for (const BlendRow& r : BlendRows(0xC0))
        if ((Flags(r) & kCsPlusCdTimesC) && ((r.alpha >> 4) & 3) == 2)
            cases.push_back({{r.name + " (FIX 0xC0)", r.psm, r.alpha}, kBand});
    Closeness all;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.row.name);
        const Closeness c = Measure(k.row, k.band, 1);
        EXPECT_EQ(c.single_far, 0) << "worst " << c.worst << " steps, " << c.first_far;
        EXPECT_EQ(c.overlap_far, 0);
        all.single_exact += c.single_exact;
        all.single_near += c.single_near;
        all.single_far += c.single_far;
        all.overlap_exact += c.overlap_exact;
        all.overlap_near += c.overlap_near;
        all.overlap_far += c.overlap_far;
    }
    std::printf("%zu two-pass rows without texture barriers: one primitive %d exact, %d a step off, %d further; "
                "two primitives %d exact, %d a step off, %d further\n",
                cases.size(), all.single_exact, all.single_near, all.single_far, all.overlap_exact, all.overlap_near,
                all.overlap_far);
}

// The shader's output in the host forms that scale Cd by it (Cd * (1 + C), Cd * C) is a factor:
// on a 16-bit frame it is not cut to five bits, or 255 would scale Cd by 248 / 255.
TEST_F(NoBarrierOverlapPictures, HostFactorsFromTheShaderAreNotCutOnASixteenBitFrame) {
    GSConfig.BlendingLevel = 5;
    for (const BlendRow& r : BlendRows()) {
        const u64 eq = r.alpha & 0xFF;
        if (r.psm != CT16 || (eq != Alpha(1, 2, 2, 1) && eq != Alpha(1, 2, 0, 2)))
            continue;
        SCOPED_TRACE(r.name);
        const Closeness c = Measure(r, kBand, 0);
        EXPECT_EQ(c.single_near + c.single_far, 0) << c.first_far;
    }
}

// The alpha test beside a two-pass blend: what fails keeps what AFAIL says in both passes (with
// RGB_ONLY on a 32-bit frame the alpha goes through the second output's alpha, in the pass that
// writes alpha). An Ad equation with RGB_ONLY over overlapping primitives needs the alpha test's
// own second pass for the failing pixels, which blends in one pass: those draws keep one pass.
TEST_F(NoBarrierOverlapPictures, AlphaTestedTwoPassBlendsKeepWhatTheTestKeeps) {
    GSConfig.BlendingLevel = 5;
    const u64 cs_ad_cd = Alpha(0, 2, 1, 1), cs_one_minus_ad = Alpha(2, 0, 1, 0), cs_cd_fix = Alpha(1, 2, 2, 0, 0xC0);
    struct Row {
        const char* name;
        u64 test;
        std::vector<u64> equations;
    } rows[] = {
        {"GEQUAL 0x60, KEEP", AlphaTest(5, 0x60, 0), {cs_ad_cd, cs_one_minus_ad, cs_cd_fix}},
        {"GREATER 0x60, FB_ONLY", AlphaTest(6, 0x60, 1), {cs_ad_cd, cs_one_minus_ad, cs_cd_fix}},
        {"LESS 0x80, ZB_ONLY", AlphaTest(2, 0x80, 2), {cs_ad_cd, cs_one_minus_ad, cs_cd_fix}},
        {"EQUAL 0x80, RGB_ONLY", AlphaTest(4, 0x80, 3), {cs_cd_fix}},
    };
    for (const Row& r : rows)
        for (const u64 eq : r.equations) {
            Scene s;
            s.name = r.name;
            s.build = [r, eq](std::vector<Packet>& o) {
                BaseSprites(o);
                OverlappingBands(o, kABE, r.test, eq);
            };
            SCOPED_TRACE(testing::Message() << r.name << ", ALPHA " << std::hex << eq);
            const Closeness c = Measure(s, 1);
            EXPECT_EQ(c.single_far, 0) << "worst " << c.worst << " steps, " << c.first_far;
            EXPECT_EQ(c.overlap_far, 0);
            EXPECT_TRUE(r_->m_draw_config.blend_multi_pass.enable);
        }
}

}  // namespace
