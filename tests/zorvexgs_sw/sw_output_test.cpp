// Output frames through the device: the displayed frame buffer read out of GS memory into the read
// circuit's texture, on the CPU reference device.
#include "sw_rig.h"

#include "../zorvexgs_device/device_kit.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "sw_dump_kit.h"

#include <gtest/gtest.h>

namespace swtest {
namespace {

using isa_native::GSRendererSW;
using devkit::Kit;
using devkit::KitTexture;
using devkit::ReferenceDevice;

struct Device {
    Device() { g_gs_device = std::make_unique<ReferenceDevice>(); }
    ~Device() { g_gs_device.reset(); }
};

void Display(GSRendererSW& r, int circuit, int fbp, int fbw, int psm, const GSVector4i& rect) {
    auto& c = r.m_read_circuits.circuits[circuit];
    c.enabled = true;
    c.fbp = fbp, c.fbw = fbw, c.psm = psm;
    c.source_rect = rect;
    c.screen_rect = GSVector4i(0, 0, rect.right - rect.left, rect.bottom - rect.top);
    c.zoom = GSVector2i(1, 1);
}

TEST(SwOutput, TheCircuitsFrameReachesItsTexture) {
    GSVertexSW::InitStatic();
    Device dev;
    auto r = GSRendererSW::Create(2);
    ASSERT_NE(r, nullptr);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 640; x++)
            r->m_local_mem.WritePixel32(x, y, 0xFF000000u | static_cast<u32>(x * 7 + y * 1000), 0, 10);
    Display(*r, 0, 0, 10, 0, GSVector4i(0, 0, 640, 64));
    float scale = 0;
    int y_offset = 12345;
    GSTexture* t = r->GetOutput(0, scale, y_offset);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(y_offset, 12345) << "the vertical offset is left alone";
    EXPECT_EQ(t->GetWidth(), 640);
    EXPECT_GT(t->GetHeight(), 33);
    KitTexture* k = Kit(t);
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {320, 33}, {5, 63}}) {
        if (y >= t->GetHeight())
            continue;
        EXPECT_EQ(k->Get(x, y), r->m_local_mem.ReadPixel32(x, y, 0, 10)) << x << "," << y;
    }
    // An empty rectangle or FBW 0 shows nothing.
    Display(*r, 1, 0, 0, 0, GSVector4i(0, 0, 640, 64));
    EXPECT_EQ(r->GetOutput(1, scale, y_offset), nullptr);
    Display(*r, 1, 0, 10, 0, GSVector4i(0, 0, 0, 64));
    EXPECT_EQ(r->GetOutput(1, scale, y_offset), nullptr);
}

TEST(SwOutput, ADisplayWiderThanTheStagingBufferIsClipped) {
    GSVertexSW::InitStatic();
    Device dev;
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    for (int x = 0; x < 1280; x++)
        r->m_local_mem.WritePixel32(x, 2, 0xFF000000u | static_cast<u32>(x), 0, 20);
    // 1280 wide: a read of every column would write 1 MiB past the staging buffer (the sanitizer
    // build stops there); the columns past 1024 are not read.
    Display(*r, 0, 0, 20, 0, GSVector4i(0, 0, 1280, 1100));
    float scale = 0;
    int y = 0;
    GSTexture* t = r->GetOutput(0, scale, y);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetWidth(), 1280);
    EXPECT_EQ(Kit(t)->Get(1023, 2), 0xFF000000u | 1023u);
    EXPECT_EQ(Kit(t)->Get(1100, 2), 0u);
}

// Inside the dump window, with the output-frame dump on, every frame read out for a circuit is
// saved under the circuit and the frame buffer's block and format; the other dump flags alone save
// no frame.
TEST(SwOutput, DumpedOutputFramesAreSavedByCircuitAndBuffer) {
    GSVertexSW::InitStatic();
    Device dev;
    DumpWindow window;  // the per-draw pictures on, the output frames not yet
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    r->m_local_mem.WritePixel32(0, 0, 0xFF123456u, 0x40 * 32, 10);
    Display(*r, 1, 0x40, 10, 0, GSVector4i(0, 0, 640, 64));
    float scale = 0;
    int y = 0;
    ASSERT_NE(r->GetOutput(1, scale, y), nullptr);
    EXPECT_TRUE(window.pictures.empty());
    GSConfig.SetFlag(GSRendererSW::kDumpOutputFramesFlag, true);
    ASSERT_NE(r->GetOutput(1, scale, y), nullptr);
    ASSERT_EQ(window.pictures.size(), 1u);
    EXPECT_EQ(window.pictures[0].name, "fr1_00800_C_32.bmp");
    EXPECT_EQ(window.pictures[0].w, 640);
    EXPECT_EQ(window.pictures[0].pixels[0] & 0xFFFFFFu, 0x123456u) << "the picture is the frame read out";
}

}  // namespace
}  // namespace swtest

#include "tests/zorvexgs_state/renderer_kit.h"

namespace swtest {
namespace {

// The renderer as the open step builds it, with the default two workers.
class TwoWorkers : public isa_native::GSRendererSW {
public:
    TwoWorkers() : GSRendererSW(2) {}
};

TEST(SwOutput, VSyncWaitsMergesAgesTheCacheAndForgetsTransfers) {
    GSVertexSW::InitStatic();
    rendkit::Stage<TwoWorkers> st;
    TwoWorkers& r = *st.renderer;
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
    r.m_read_circuits.circuits[0].fbw = 10;
    r.m_read_circuits.circuits[0].zoom = GSVector2i(1, 1);
    r.TextureCache()->Lookup(GIFRegTEX0{}, GIFRegTEXA());
    r.m_transfer_list.push_back({});
    for (int frame = 0; frame < 10; frame++)
        r.VSync(0, true, false);
    EXPECT_TRUE(r.Rasterizer()->IsSynced());
    EXPECT_TRUE(r.m_transfer_list.empty());
    EXPECT_EQ(r.TextureCache()->Count(), 1u);
    r.VSync(0, true, false);
    EXPECT_EQ(r.TextureCache()->Count(), 0u) << "the eleventh vsync without a lookup drops the texture";
    EXPECT_EQ(std::count(st.device->log.begin(), st.device->log.end(), "Merge"), 11);
}

}  // namespace
}  // namespace swtest

#include "GS/GS.h"
#include "tests/zorvexgs_state/draw_rig.h"

#include <fmt/format.h>

#include <random>

namespace swtest {
namespace {

// DISPFB's origin as games use it: double buffers at DBY 224 (not a whole page in 16 bits, whose
// pages are 64 rows), and origins that fall inside a page in both directions. The merged picture
// must show at each output pixel what GS memory holds at the origin plus that pixel.
constexpr u32 kCT32 = 0, kCT16 = 2;

struct OriginCase {
    const char* what;
    u32 psm;
    u32 dbx, dby;
    u32 width, height;  // output pixels
    bool both;          // both circuits show the one buffer
};

u64 Dispfb(u32 fbp, u32 fbw, u32 psm, u32 dbx, u32 dby) {
    return u64{fbp} | (u64{fbw} << 9) | (u64{psm} << 15) | (u64{dbx} << 32) | (u64{dby} << 43);
}
// NTSC, progressive: DX 642 and DY 25 put the picture at the top left; four clocks a pixel.
u64 Display(u32 w, u32 h) {
    return u64{642} | (u64{25} << 12) | (u64{3} << 23) | (u64{w * 4 - 1} << 32) | (u64{h - 1} << 44);
}

// The whole buffer's rows from the EE, at block 0: one transfer whose data comes in as many IMAGE
// tags as its size needs (a tag carries at most 32767 quadwords).
drawtest::Packet UploadPicture(u32 fbw, u32 psm, int rows, const std::vector<u8>& data) {
    drawtest::Packet p = drawtest::Upload(0, fbw, psm, static_cast<int>(fbw) * 64, rows, {});
    p.bytes.resize(p.bytes.size() - 16);  // the empty IMAGE tag
    constexpr size_t kTagBytes = size_t{16384} * 16;
    for (size_t at = 0; at < data.size(); at += kTagBytes) {
        const size_t n = std::min(kTagBytes, data.size() - at);
        p.Tag(static_cast<u32>(n / 16), 2, 0, 0, at + n == data.size());
        p.bytes.insert(p.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return p;
}

// A sprite of one colour in the display's own format, no depth.
drawtest::Packet SpriteOver(u32 fbw, u32 psm, u32 x0, u32 y0, u32 x1, u32 y1, u32 colour) {
    namespace R = drawtest;
    return R::Packet().AD({{R::FRAME_1, (u64{fbw} << 16) | (u64{psm} << 24)},
                           {R::ZBUF_1, 0x100 | (u64{1} << 32)},
                           {R::TEST_1, 0},
                           {R::XYOFFSET_1, 0},
                           {R::SCISSOR_1, R::Scissor(0, 2047, 0, 2047)},
                           {R::PRIM, 6},
                           {R::RGBAQ, u64{colour} | (u64{R::FloatBits(1.0f)} << 32)},
                           {R::XYZ2, u64{x0 * 16} | (u64{y0 * 16} << 16)},
                           {R::XYZ2, u64{x1 * 16} | (u64{y1 * 16} << 16)}});
}

// GS memory's pixel as the read circuit outputs it: 16-bit colour widened by three bits, its A bit
// as alpha 0x80.
u32 Displayed(const GSLocalMemory& mem, u32 psm, int x, int y, u32 bw) {
    if (psm == kCT32)
        return mem.ReadPixel32(x & 2047, y & 2047, 0, bw);
    const u32 p = mem.ReadPixel16(x & 2047, y & 2047, 0, bw);
    return ((p & 0x1F) << 3) | (((p >> 5) & 0x1F) << 11) | (((p >> 10) & 0x1F) << 19) | ((p & 0x8000) ? 0x80000000u : 0);
}

// The read circuits rebase their rectangles as the software renderer reads, with no library open.
struct SoftwareCircuits {
    SoftwareCircuits() { GSPCRTCRegs::SetHardwareRendererForTesting(0); }
    ~SoftwareCircuits() { GSPCRTCRegs::SetHardwareRendererForTesting(-1); }
};

TEST(SwOutput, TheDisplayShowsTheBufferFromDispfbsOrigin) {
    const OriginCase cases[] = {
        {"32-bit origin inside a page", kCT32, 37, 11, 512, 224, false},
        {"16-bit origin inside a page", kCT16, 32, 16, 512, 224, false},
        {"16-bit second buffer at row 224", kCT16, 0, 224, 640, 224, false},
        {"32-bit second buffer at row 224", kCT32, 0, 224, 640, 224, false},
        {"32-bit page-aligned origin", kCT32, 64, 32, 512, 224, false},
        {"32-bit origin whose row runs past column 2047", kCT32, 2000, 11, 512, 224, false},
        {"both circuits on one 16-bit buffer inside a page", kCT16, 40, 200, 512, 224, true},
    };
    constexpr u32 kSprite = 0x80336699u;
    GSVertexSW::InitStatic();
    SoftwareCircuits software;
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.what);
        rendkit::Stage<TwoWorkers> st(true);
        TwoWorkers& r = *st.renderer;
        constexpr u32 kFbw = 10;
        st.regs.SMODE1 = u64{2} << 13;  // NTSC
        st.regs.PMODE = (c.both ? 3u : 2u) | (1u << 2) | (c.both ? (1u << 5) | (0xFFu << 8) : 0u);
        st.regs.DISPFB2 = Dispfb(0, kFbw, c.psm, c.dbx, c.dby);
        st.regs.DISPLAY2 = Display(c.width, c.height);
        if (c.both) {
            st.regs.DISPFB1 = st.regs.DISPFB2;
            st.regs.DISPLAY1 = st.regs.DISPLAY2;
        }
        // The picture comes from the EE, is shown once, then gets a sprite drawn into its shown part.
        const int rows = 512;
        const size_t bpp = c.psm == kCT32 ? 4 : 2;
        std::vector<u8> picture(size_t{kFbw} * 64 * rows * bpp);
        std::mt19937 rng(c.dbx * 4096 + c.dby);
        for (u8& b : picture)
            b = static_cast<u8>(rng());
        const drawtest::Packet upload = UploadPicture(kFbw, c.psm, rows, picture);
        r.Transfer<3>(upload.bytes.data(), upload.Qwords());
        u32 last = 0;
        std::memcpy(&last, picture.data() + picture.size() - bpp, bpp);
        ASSERT_EQ(c.psm == kCT32 ? r.m_local_mem.ReadPixel32(639, rows - 1, 0, kFbw)
                                 : r.m_local_mem.ReadPixel16(639, rows - 1, 0, kFbw),
                  last)
            << "the whole picture arrived";
        GSvsync(1, true);
        const drawtest::Packet sprite =
            SpriteOver(kFbw, c.psm, (c.dbx + 100) & 2047, c.dby + 30, ((c.dbx + 100) & 2047) + 40, c.dby + 90, kSprite);
        r.Transfer<3>(sprite.bytes.data(), sprite.Qwords());
        st.device->merges.clear();
        GSvsync(1, true);
        ASSERT_EQ(st.device->merges.size(), 1u);
        const rendkit::MergeCall& m = st.device->merges[0];

        int shown = 0;
        for (int circuit = 0; circuit < 2; circuit++) {
            GSTexture* t = m.tex[circuit];
            if (!t)
                continue;
            shown++;
            const GSVector4& src = m.src[circuit];
            const GSVector4& dst = m.dst[circuit];
            const float tw = static_cast<float>(t->GetWidth()), th = static_cast<float>(t->GetHeight());
            ASSERT_NEAR((src.z - src.x) * tw, dst.z - dst.x, 1e-3) << "one texel a pixel";
            ASSERT_NEAR((src.w - src.y) * th, dst.w - dst.y, 1e-3);
            ASSERT_EQ(dst.z - dst.x, static_cast<float>(c.width));
            ASSERT_EQ(dst.w - dst.y, static_cast<float>(c.height));
            const int sx = static_cast<int>(std::lround(src.x * tw)), sy = static_cast<int>(std::lround(src.y * th));
            ASSERT_LE(sx + static_cast<int>(c.width), t->GetWidth());
            ASSERT_LE(sy + static_cast<int>(c.height), t->GetHeight());
            KitTexture* k = Kit(t);
            int wrong = 0;
            std::string first;
            for (u32 y = 0; y < c.height; y++)
                for (u32 x = 0; x < c.width; x++) {
                    const u32 want = Displayed(r.m_local_mem, c.psm, static_cast<int>(c.dbx + x),
                                               static_cast<int>(c.dby + y), kFbw);
                    const u32 got = k->Get(sx + static_cast<int>(x), sy + static_cast<int>(y));
                    if (got != want && wrong++ == 0)
                        first = fmt::format("({}, {}) shows {:08x}, GS memory holds {:08x}", x, y, got, want);
                }
            EXPECT_EQ(wrong, 0) << "circuit " << circuit + 1 << ": " << first;
            // The sprite drawn after the upload is part of what is shown, also where the display
            // wraps past column 2047 and the sprite lies in the wrapped part.
            EXPECT_EQ(k->Get(sx + 100, sy + 30), c.psm == kCT32 ? kSprite : kSprite & 0x80F8F8F8u);
        }
        EXPECT_GE(shown, 1);
    }
}

}  // namespace
}  // namespace swtest
