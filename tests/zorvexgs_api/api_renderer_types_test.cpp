// The null and software renderer types opened by the library's own renderer factory (only the device
// is a stand-in), then driven through the version-4 table: LoadVram, Gif and SaveVram. (The stand-in
// device ends no UI frame, so Vsync stays out; the replay runs both renderers on the Vulkan device.)
#include "api_kit.h"
#include "tests/zorvexgs_common/vk_driver_pin.h"
#include "tests/zorvexgs_state/draw_rig.h"

#include <vector>

using namespace apitest;

namespace {

namespace R = drawtest;
using drawtest::Packet;

// A 64x32 sprite at the start of a 640-wide PSMCT32 frame at 0, then a 4x4 IMAGE upload of one
// colour at page 100.
Packet Scene(u32 colour, u32 uploaded) {
    Packet p = R::FlatSprite(colour, 64, 32);
    const Packet upload = R::Upload(100 * 32, 1, 0, 4, 4, std::vector<u8>(64, 0));
    p.bytes.insert(p.bytes.end(), upload.bytes.begin(), upload.bytes.end());
    for (size_t i = p.bytes.size() - 64; i < p.bytes.size(); i += 4)
        std::memcpy(&p.bytes[i], &uploaded, 4);
    return p;
}

u32 Word(const std::vector<u8>& vram, size_t byte) {
    u32 v;
    std::memcpy(&v, vram.data() + byte, 4);
    return v;
}

class RendererTypes : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // The stand-in device, the library's own renderers.
        GSSetFactoriesForTesting(MakeDevice, nullptr);
        zorvexgs::SetRenderWindow(WindowInfo());
    }
};

TEST_F(RendererTypes, NullAndSoftwareOpenThroughTheOpenStepAndRunTheTable) {
    struct Row {
        const char* name;
        GSRendererType type;
        int workers;
        bool draws;
    };
    const Row rows[] = {
        {"null", GSRendererType::Null, 2, false},
        {"software on the calling thread", GSRendererType::SW, 0, true},
        {"software with two workers", GSRendererType::SW, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GSOptions options;
        options.Renderer = row.type;
        options.SwRasterThreads = static_cast<u8>(row.workers);
        ASSERT_TRUE(zorvexgs::bridge::OpenRendererForTesting(options, row.type));
        ASSERT_NE(g_gs_renderer, nullptr);
        EXPECT_EQ(GSGetCurrentRenderer(), row.type);
        EXPECT_EQ(GSIsHardwareRenderer(), row.type != GSRendererType::SW);

        std::vector<u8> vram(GSLocalMemory::m_vmsize, 0);
        Api().LoadVram(vram.data(), static_cast<u32>(vram.size()));
        const Packet p = Scene(0x80336699, 0x11223344);
        Api().Gif(p.bytes.data(), p.Qwords());
        ASSERT_EQ(Api().SaveVram(vram.data(), static_cast<u32>(vram.size())), GSLocalMemory::m_vmsize);
        // Pixel 0 of a PSMCT32 frame is its first word; the upload's first pixel starts its page.
        EXPECT_EQ(Word(vram, 0), row.draws ? 0x80336699u : 0u);
        EXPECT_EQ(Word(vram, 100 * 8192), 0x11223344u);
        Api().Close();
        EXPECT_EQ(g_gs_renderer, nullptr);
        EXPECT_EQ(g_gs_device, nullptr);
    }
}

}  // namespace
