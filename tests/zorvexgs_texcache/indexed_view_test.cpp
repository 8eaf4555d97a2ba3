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

// A 256 x 256 PSMT8 view at the base of a 256 x 128 PSMCT32 target (TBW 4): each draw that reads it
// converts only what it reads and what draws into the target changed of that, and a draw into the
// target keeps the view.
TEST_F(IndexedView, ConvertsWhatDrawsReadAndWhatDrawsIntoTheTargetChanged) {
    FillRandom(*mem, 41);
    Target* t = LoadedTarget(0, 4, TC::PSMCT32, 256, 128);
    ASSERT_NE(t, nullptr);
    const GIFRegTEX0 T8 = Tex0(0, 4, TC::PSMT8, 8, 8);
    const GIFRegCLAMP clamp = Clamp(1, 0, 0, 1, 0, 0);

    // The parts converted by a lookup reading r; on the device, the view then holds GS memory's
    // bytes over r.
    auto read = [&](const GSVector4i& r) {
        if (dev)
            dev->calls.clear();
        Source* s =
            tc->LookupSource(true, T8, GIFRegTEXA{}, clamp, r, nullptr, false, false, GIFRegFRAME{}, true, true);
        std::vector<GSVector4i> parts;
        EXPECT_NE(s, nullptr);
        if (!s)
            return std::make_pair(s, parts);
        EXPECT_EQ(s->from_target, t);
        if (dev) {
            for (const devkit::Call& c : dev->calls)
                if (c.name == "ConvertToIndexedTexture")
                    parts.emplace_back(static_cast<int>(c.dRect.x), static_cast<int>(c.dRect.y),
                                       static_cast<int>(c.dRect.z), static_cast<int>(c.dRect.w));
        } else {
            const std::vector<u8> got = Download(s->texture, r);
            int wrong = 0;
            for (int y = r.y; y < r.w; y++)
                for (int x = r.x; x < r.z; x++)
                    wrong += got[(static_cast<size_t>(y - r.y) * static_cast<size_t>(r.width()) +
                                  static_cast<size_t>(x - r.x)) * 4] != static_cast<u8>(mem->ReadPixel8(x, y, 0, 4));
            EXPECT_EQ(wrong, 0) << "indices over the read that are not GS memory's";
        }
        return std::make_pair(s, parts);
    };
    // A draw into the target: its pixels in memory and in the target's texture.
    auto draw = [&](const GSVector4i& r, u32 colour) {
        std::vector<u32> px(static_cast<size_t>(r.width()) * static_cast<size_t>(r.height()), colour);
        for (int y = r.y; y < r.w; y++)
            for (int x = r.x; x < r.z; x++)
                mem->WritePixel32(GSLocalMemory::PixelAddress32(x, y, 0, 4), colour);
        t->texture->Update(r, px.data(), r.width() * 4);
        tc->InvalidateVideoMem(GSLocalMemory::GetOffset(0, 4, TC::PSMCT32), r, false, t);
    };
    auto inside = [](const GSVector4i& a, const GSVector4i& b) {
        return a.x >= b.x && a.y >= b.y && a.z <= b.z && a.w <= b.w;
    };

    // A 64 x 64 read: its blocks and at most one more block around them, not the whole texture.
    const GSVector4i first(70, 40, 134, 104);
    const auto [view, parts] = read(first);
    ASSERT_NE(view, nullptr);
    if (dev) {
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(inside(first, parts[0]) && inside(parts[0], GSVector4i(48, 16, 160, 128)))
            << parts[0].x << "," << parts[0].y << "," << parts[0].z << "," << parts[0].w;
    }
    EXPECT_EQ(read(first).second.size(), 0u) << "the same read converts nothing again";
    const auto whole = read(GSVector4i(0, 0, 256, 256));
    EXPECT_EQ(whole.first, view);
    if (dev) {
        ASSERT_EQ(whole.second.size(), 1u) << "the rest, on a read of all of it";
        EXPECT_TRUE(inside(GSVector4i(0, 0, 256, 256), whole.second[0]));
    }

    struct Row {
        const char* what;
        GSVector4i drawn;    // target pixels
        GSVector4i read;     // view texels read after it
        GSVector4i changed;  // the part converted again, empty for none
    };
    const Row rows[] = {
        // Page 4 of the target (second page row, first column) is page 4 of the view: its third
        // page row, first column; pixel blocks (1..3, 1..3) are index blocks (1..3, 1..3).
        {"inside a read", {8, 40, 24, 56}, {0, 128, 64, 192}, {16, 144, 48, 176}},
        {"beside the next read", {8, 40, 24, 56}, {64, 0, 128, 64}, {}},
        {"on pages past the view", {0, 64, 64, 96}, {64, 0, 128, 64}, {}},
        // Page 3 (first row, last column) is the view's second page row, second column; the read of
        // all of it takes in what the second row left as well.
        {"across a block row", {250, 6, 258, 9}, {0, 0, 256, 256}, {16, 64, 256, 176}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        draw(gstc::Intersect(row.drawn, GSVector4i(0, 0, 256, 128)), 0x01020304u * static_cast<u32>(row.read.y + 7));
        const auto after = read(row.read);
        EXPECT_EQ(after.first, view) << "a draw into the target keeps its view";
        if (!dev)
            continue;
        if (row.changed.rempty()) {
            EXPECT_EQ(after.second.size(), 0u);
        } else {
            ASSERT_EQ(after.second.size(), 1u);
            EXPECT_EQ(after.second[0], row.changed)
                << after.second[0].x << "," << after.second[0].y << "," << after.second[0].z << ","
                << after.second[0].w;
        }
    }
}

}  // namespace
}  // namespace tctest
