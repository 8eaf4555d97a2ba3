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
