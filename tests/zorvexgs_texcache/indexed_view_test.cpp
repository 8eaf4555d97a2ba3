// An 8-bit indexed view of an upscaled colour target: every index comes from its own GS pixel, not
// from the upscaled texture's top-left corner.
#include "source_kit.h"

#include "GS/ZorvexConfigGS.h"

namespace tctest {
namespace {

class IndexedView : public SourceTest {
protected:
    void TearDown() override {
        GSConfig.NativeScaling = 0;
        SourceTest::TearDown();
    }
};

TEST_F(IndexedView, AnUpscaledTargetIsBroughtToItsGSSizeFirst) {
    // Uploads upscale by nearest: blocks of equal texels.
    struct Row {
        float scale;
        u8 native_scaling;
        bool filtered;  // reduced by the filtered downsample (whole texel blocks) rather than a copy
    };
    for (const Row row : {Row{2.0f, 0, false}, Row{2.0f, 1, true}, Row{1.5f, 1, false}}) {
        SCOPED_TRACE(testing::Message() << row.scale << " native_scaling " << static_cast<int>(row.native_scaling));
        const u8 native_scaling = row.native_scaling;
        GSConfig.NativeScaling = native_scaling;
        tc->RemoveAll(true, true, true);
        FillRandom(*mem, 17u + native_scaling + static_cast<u32>(row.scale * 2));
        Target* t = tc->CreateTarget(Tex0(0, 1, TC::PSMCT32), {64, 32}, {64, 32}, row.scale, TC::RenderTarget, true,
                                     0, false, true);
        ASSERT_NE(t, nullptr);
        t->Update(false);
        t->UpdateDrawn(t->valid);
        ASSERT_EQ(t->texture->GetWidth(), static_cast<int>(64 * row.scale));
        if (dev)
            dev->calls.clear();

        const GSVector4i range(0, 0, 64, 32);
        Source* s = tc->CreateSource(Tex0(0, 1, TC::PSMT8, 6, 5), GIFRegTEXA{}, Clamp(1, 0, 0, 1, 0, 0), t, 0, 0,
                                     nullptr, &range, nullptr, GSTextureCache::SourceRegion(), false);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->texture, t->texture);
        EXPECT_EQ(s->scale, 1.0f);

        if (dev) {
            // The reference device records the conversion without running it: what it was fed shows.
            const std::vector<std::string> names = dev->Names();
            const auto conv = std::find(names.begin(), names.end(), "ConvertToIndexedTexture");
            ASSERT_NE(conv, names.end());
            const char* step = row.filtered ? "FilteredDownsampleTexture" : "DoStretchRect";
            const auto down = std::find(names.begin(), conv, step);
            ASSERT_NE(down, conv) << "no " << step << " before the conversion";
            if (!row.filtered) {
                const devkit::Call& c = dev->calls[static_cast<size_t>(down - names.begin())];
                EXPECT_EQ(c.src, t->texture);
                ASSERT_NE(c.dst, nullptr);
                EXPECT_EQ(c.dst->GetWidth(), 64);
                EXPECT_EQ(c.dst->GetHeight(), 32);
            }
            continue;
        }
        // On the device: the index at (x, y) is the byte GS memory holds there as PSMT8 (all in the
        // first page, which any width lays out alike).
        const std::vector<u8> got = Download(s->texture, GSVector4i(0, 0, 64, 32));
        ASSERT_EQ(got.size(), 64u * 32u * 4u);
        int wrong = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) {
                const u8 want = static_cast<u8>(mem->ReadPixel8(x, y, 0, 2));
                wrong += got[(static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4] != want;
            }
        EXPECT_EQ(wrong, 0) << "indices that are not their GS pixel's";
    }
}

}  // namespace
}  // namespace tctest
