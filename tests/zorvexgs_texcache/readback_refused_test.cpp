// Read-backs the device cannot do, and the dirty-rectangle coverage test the read-backs lean on.
#include "texcache_kit.h"

#include <functional>
#include <random>

namespace tctest {
namespace {

// A target drawn whole on the device, then an EE upload into a corner of its pages: the read that
// writes the drawn pixels back must first take the upload in. When the device cannot (its textures
// run out), nothing is written, and the drawn pixels must still reach GS memory at a later read.
TEST_F(CacheTest, DrawnPixelsSurviveAReadTheDeviceRefuses) {
    TEXCACHE_NEEDS_REFERENCE_DEVICE();
    struct Case {
        const char* name;
        std::function<void(Target*)> write_back;
    };
    const Case cases[] = {
        {"a source about to be taken from GS memory", [&](Target* t) { tc->ReadBackDrawn(t, true); }},
        {"a target about to be made over its pages",
         [&](Target*) { tc->ReadTargetsOver(0, 10, TC::PSMCT32, GSVector4i(0, 0, 640, 256)); }},
        {"a local-to-host transfer of the pages",
         [&](Target*) {
             tc->InvalidateLocalMem(GSLocalMemory::GetOffset(0, 10, TC::PSMCT32), GSVector4i(0, 0, 640, 256));
         }},
        {"a local-to-host transfer of its first rows",
         [&](Target*) {
             tc->InvalidateLocalMem(GSLocalMemory::GetOffset(0, 10, TC::PSMCT32), GSVector4i(0, 0, 640, 64));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tc->RemoveAll(true, true, true);
        std::memset(mem->vm8, 0, GSLocalMemory::m_vmsize);
        Target* t = tc->CreateTarget(Tex0(0, 10, TC::PSMCT32), {640, 256}, {640, 256}, 1.0f, TC::RenderTarget, true, 0,
                                     false, false, false, GSVector4i(0, 0, 640, 256));
        ASSERT_NE(t, nullptr);
        t->dirty.clear();
        t->rt_alpha_scaled = false;
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        g_gs_device->ClearRenderTarget(t->texture, 0x11223344);
        t->UpdateDrawn(t->valid);
        t->last_draw = GSState::s_n + 1;
        Upload(0, 10, TC::PSMCT32, GSVector4i(0, 0, 64, 32), std::vector<u32>(64 * 32, 7));
        ASSERT_FALSE(t->dirty.empty());

        g_gs_device->PurgePool();  // or the staging texture comes from the pool
        dev->failCreates = 2;      // the pool purges once and tries again
        {
            devkit::LogCapture log;
            c.write_back(t);
        }
        dev->failCreates = 0;
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 320, 128, 0, 10), 0u) << "nothing is written by a refused read";
        EXPECT_FALSE(t->drawn.rempty()) << "what the target drew is still to be written";

        tc->ReadbackAll();
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 320, 128, 0, 10), 0x11223344u);
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 10, 10, 0, 10), 7u);
    }
}

// The coverage test held against a pixel-by-pixel count over random sets of rectangles, from a
// handful (kept on the stack) to more than fit there.
TEST(DirtyRectsCover, AgreesWithCountingEveryPixel) {
    const GIFRegTEX0 TEX0 = Tex0(0, 4, TC::PSMCT32);
    const GSVector4i total(0, 0, 256, 128);
    std::mt19937 rng(11);
    for (int round = 0; round < 400; round++) {
        GSDirtyRectList list;
        const int n = 1 + static_cast<int>(rng() % (round < 300 ? 12 : 60));
        for (int i = 0; i < n; i++) {
            const int x = static_cast<int>(rng() % 48), y = static_cast<int>(rng() % 24);
            const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 20);
            RGBAMask channels;
            channels._u32 = rng() % 2 ? 0xF : 0x8;
            list.emplace_back(GSVector4i(x, y, x + w, y + h), TC::PSMCT32, 4, channels, false);
        }
        const int ax = static_cast<int>(rng() % 40), ay = static_cast<int>(rng() % 20);
        const GSVector4i area(ax, ay, ax + 1 + static_cast<int>(rng() % 40), ay + 1 + static_cast<int>(rng() % 20));
        for (u32 channels : {0u, 0xFu}) {
            bool all = true;
            for (int y = area.y; y < area.w && all; y++)
                for (int x = area.x; x < area.z && all; x++) {
                    bool in = false;
                    for (size_t i = 0; i < list.size() && !in; i++) {
                        const GSVector4i r = list.GetDirtyRect(i, TEX0, total, false);
                        in = (list[i].channels._u32 & channels) == channels && r.x <= x && x < r.z && r.y <= y &&
                             y < r.w;
                    }
                    all = in;
                }
            ASSERT_EQ(gstc::DirtyRectsCover(list, TEX0, total, area, channels), all)
                << "round " << round << ", " << n << " rectangles, channels " << channels;
        }
    }
}

}  // namespace
}  // namespace tctest
