// Texture dumps: what is written, when nothing is, and a dump that becomes a replacement again.
#include "replace_kit.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>

namespace {

using namespace rtest;

// Writes one small texture into emulated GS memory, has DumpTexture queue it, waits in Drain and
// then looks at what is in the dumps folder. Expected pixels come from Texel, the formula that
// filled the memory, so they do not depend on the code under test. The tests call Initialize
// themselves because some of them must change the config or the texture folder first. The list of
// dumped names lasts between dumps, so a test that wants a second try for the same key has to
// clear it.
class ReplaceDump : public ReplaceTest {
protected:
    void SetUp() override {
        ReplaceTest::SetUp();
        GSConfig.DumpTextures = true;
        // An 8x8 32-bit texture at block 0, every texel different, alpha 0x80 (opaque on the GS).
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                (mem.get()->*GSLocalMemory::m_psm[0].writePixel)(x, y, Texel(x, y), 0, 1);
        // These fields must agree with the writePixel arguments above: block 0, a buffer width of
        // 1 and format 0. TW and TH are exponents, so 3 means 1 << 3 = 8 texels.
        tex0.TBP0 = 0;
        tex0.TBW = 1;
        tex0.PSM = 0;
        tex0.TW = 3;
        tex0.TH = 3;
    }
    // The factor gives texel n the bytes n, 2n and 3n. The largest n is 63 and 3 * 63 = 189, so no
    // byte carries into the next and the alpha stays 0x80. Texel (1, 1) has n = 9 and the value
    // 0x8009121B.
    static u32 Texel(int x, int y) { return 0x80000000u | static_cast<u32>(y * 8 + x) * 0x010203u; }

    // Splits texels low byte first, which is the RGBA order of a decoded PNG: texel (1, 0) is
    // 0x80010203 and gives 3, 2, 1, 0x80. The rectangle lets a test ask for just the part a region
    // should contain.
    std::vector<u8> TexelBytes(int x0, int y0, int w, int h) const {
        std::vector<u8> v;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++) {
                const u32 c = Texel(x, y);
                v.insert(v.end(), {u8(c), u8(c >> 8), u8(c >> 16), u8(c >> 24)});
            }
        return v;
    }

    // The file is written on the worker, so the result can be checked only after Drain has
    // returned. A test that holds the worker back must call GTR::DumpTexture itself, or it would
    // wait here for good.
    void Dump(GSTextureCache::SourceRegion region = {}, u32 level = 0) {
        GTR::DumpTexture(key, tex0, GIFRegTEXA(), region, *mem, level);
        Drain();
    }

    // A file that cannot be opened and one that does not decode both give nullopt, so has_value()
    // proves that a whole, readable PNG was written and not merely that the name exists.
    std::optional<GTR::ReplacementTexture> ReadPNG(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return std::nullopt;
        GTR::CFile cf(f);
        GTR::ReplacementTexture t;
        const bool ok = GTR::PNGLoader(cf, path.c_str(), &t, false);
        std::fclose(f);
        return ok ? std::optional(std::move(t)) : std::nullopt;
    }

    GTR::TextureName Name() const { return GTR::CreateTextureNameFromKey(key); }

    // The hash is made up, not computed from the texels, so the file name stays abc-00000cc0
    // whatever the memory holds.
    GSTextureCache::HashCacheKey key = Key32(0xabc, 3, 3);
    GIFRegTEX0 tex0;
};

TEST_F(ReplaceDump, DumpsEachTextureOnceAsStoredInGSMemory) {
    GTR::Initialize();
    devkit::LogCapture log;
    Dump();
    Dump();
    const std::string file = DumpPath("abc-00000cc0.png");
    const std::optional<GTR::ReplacementTexture> png = ReadPNG(file);
    ASSERT_TRUE(png.has_value()) << file;
    EXPECT_EQ(png->m_width, 8u);
    EXPECT_EQ(png->m_height, 8u);
    EXPECT_EQ(png->m_data, TexelBytes(0, 0, 8, 8));  // alpha 0x80 stays 0x80
    EXPECT_EQ(log.Count("Dumping 8x8 texture 'abc-00000cc0'."), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "SLUS-12345" / "replacements"));
    // Exactly one entry in the folder also shows that no temporary file stayed behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "SLUS-12345" / "dumps"),
                            std::filesystem::directory_iterator()),
              1);

    // After the list is cleared the dump is tried again, and the file already there stops it.
    GTR::ClearDumpedTextureList();
    Dump();
    EXPECT_EQ(log.Count("Dumping"), 1u);
    // The attempt stopped by the existing file still puts the name in the list, which was empty a
    // moment before.
    EXPECT_EQ(GTR::GetDumpedTextureCount(), 1u);
}

TEST_F(ReplaceDump, RegionIsReadFromWholeBlocks) {
    GTR::Initialize();
    // Columns 3 to 6 and rows 2 to 5 start and end inside the 8x8 block, so the read has to cover
    // the whole block and then cut the 4x4 part out. The first texel expected is n = 2 * 8 + 3 =
    // 19.
    GSTextureCache::SourceRegion region;
    region.SetX(3, 7);
    region.SetY(2, 6);
    // The key is not derived from the region here, so its size is set by hand; it is what puts
    // r4x4 in the file name.
    key.m_region_width = 4;
    key.m_region_height = 4;
    Dump(region);
    const std::optional<GTR::ReplacementTexture> png = ReadPNG(DumpPath("abc-r4x4-00000cc0.png"));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->m_width, 4u);
    EXPECT_EQ(png->m_height, 4u);
    EXPECT_EQ(png->m_data, TexelBytes(3, 2, 4, 4));
}

TEST_F(ReplaceDump, NothingIsWrittenWhenTheDumpCannotHappen) {
    const struct {
        const char* what;
        bool mapped;
        bool empty_serial;
        bool missing_root;
    } cases[] = {
        {"name in the replacement map", true, false, false},
        {"no serial", false, true, false},
        {"texture root missing", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the case before left, since an old dump or replacement file would decide
        // the outcome of this one.
        std::filesystem::remove_all(tmp.path() / "SLUS-12345");
        GSConfig.TextureReplacements = c.mapped;
        if (c.mapped)
            WriteBytes(ReplacementPath("abc-00000cc0.dds"), {0});  // names a replacement; never loaded
        if (c.missing_root)
            zorvexgs::SetTextureFolder((tmp.path() / "absent" / "SLUS-12345").string());
        GTR::Initialize();
        // Cleared after Initialize, so that an empty serial is what the dump sees.
        if (c.empty_serial)
            GTR::state::s_current_serial.clear();
        Dump();
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "SLUS-12345" / "dumps" / "abc-00000cc0.png"));
        // A missing texture root is not created on the way.
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "absent"));
        if (c.empty_serial) {
            // The name counts as dumped: with the serial back it is still not tried...
            GTR::state::s_current_serial = "SLUS-12345";
            Dump();
            EXPECT_FALSE(std::filesystem::exists(DumpPath("abc-00000cc0.png")));
            // ...until the list is cleared.
            GTR::ClearDumpedTextureList();
            Dump();
            EXPECT_TRUE(std::filesystem::exists(DumpPath("abc-00000cc0.png")));
        }
        GTR::Shutdown();
        // Puts the folder back for the next case, whose Initialize needs a root that exists.
        zorvexgs::SetTextureFolder((tmp.path() / "SLUS-12345").string());
    }
}

TEST_F(ReplaceDump, AFailedWriteLeavesNoFileAndTheNextTryWritesIt) {
    GTR::Initialize();
    devkit::LogCapture log;
    GTR::SetPNGWriteFailAfterForTesting(60);
    Dump();
    const std::string file = DumpPath("abc-00000cc0.png");
    EXPECT_EQ(log.Count("Failed to dump texture to '" + file + "'."), 1u);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Neither the PNG nor a partly written temporary file may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "SLUS-12345" / "dumps"),
                            std::filesystem::directory_iterator()),
              0);

    // Both resets are needed: one lets the write succeed again, the other frees the name for a
    // second try.
    GTR::SetPNGWriteFailAfterForTesting(0);
    GTR::ClearDumpedTextureList();
    Dump();
    const std::optional<GTR::ReplacementTexture> png = ReadPNG(file);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->m_data, TexelBytes(0, 0, 8, 8));
}

// The dump looks for its file on the drawing thread and the worker writes it later: a file that
// takes the name in between is kept, and nothing at the writer's own name beside it is opened.
TEST_F(ReplaceDump, AWrittenDumpReplacesNothingAndWritesThroughNothing) {
    GTR::Initialize();
    const std::string file = DumpPath("abc-00000cc0.png");
    // This has to be the name the writer really uses. If the writer's suffix changed, the link and
    // pipe cases below would pass without testing anything.
    const std::string temp = file + ".tmp";
    const std::string outside = (tmp.path() / "outside.txt").string();
    std::filesystem::create_directories(DumpPath(""));
    auto dumps_hold = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(DumpPath("")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        SCOPED_TRACE("a file takes the name while the dump is queued");
        {
            // Holds the worker so that the order is fixed: the dump is queued while the name is
            // free, the user's file appears, and only then does the write run.
            Blocker blocker;
            GTR::DumpTexture(key, tex0, GIFRegTEXA(), {}, *mem, 0);
            zvtest::writeFile(file, "the user's own file");
            blocker.Release();
            Drain();
        }
        EXPECT_EQ(zvtest::readFile(file), "the user's own file");
        EXPECT_EQ(dumps_hold(), std::vector<std::string>{"abc-00000cc0.png"});
        std::filesystem::remove(file);
        GTR::ClearDumpedTextureList();
    }
    {
        SCOPED_TRACE("a link at the writer's name");
        zvtest::writeFile(outside, "not a dump");
        // Opening this name for writing in the ordinary way would follow the link and overwrite
        // outside.txt.
        std::filesystem::create_symlink(outside, temp);
        Dump();
        EXPECT_EQ(zvtest::readFile(outside), "not a dump");
        // Renaming the link itself to the final name would leave a link here.
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        const std::optional<GTR::ReplacementTexture> png = ReadPNG(file);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->m_data, TexelBytes(0, 0, 8, 8));
        EXPECT_EQ(dumps_hold(), std::vector<std::string>{"abc-00000cc0.png"});
        std::filesystem::remove(file);
        GTR::ClearDumpedTextureList();
    }
    {
        SCOPED_TRACE("a pipe at the writer's name");
        // Opening a pipe for writing waits for a reader, and none ever comes. A writer that opened
        // it would hang, which is why this scenario runs in a child process.
        ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
        // The child starts a worker of its own: threads do not cross a fork.
        GTR::Shutdown();
        const auto scenario = [&]() -> std::string {
            GTR::Initialize();
            Dump();
            if (!ReadPNG(file))
                return "no dump was written";
            GTR::Shutdown();
            return {};
        };
        EXPECT_TRUE(EndsInAChild(scenario));
    }
}

TEST_F(ReplaceDump, DumpBecomesAReplacementForTheSameKey) {
    GTR::Initialize();
    Dump();
    const std::string dumped = DumpPath("abc-00000cc0.png");
    ASSERT_TRUE(std::filesystem::exists(dumped));
    std::filesystem::copy_file(dumped, ReplacementPath("abc-00000cc0.png"));
    GSConfig.TextureReplacements = true;
    // The map was built before the copy was made and before replacements were switched on, so it
    // has to be built again.
    GTR::ReloadReplacementMap();
    ASSERT_TRUE(GTR::HasReplacementTexture(key));

    const std::vector<u8> expect = TexelBytes(0, 0, 8, 8);
    auto check = [&](GSTexture* t, std::pair<u8, u8> alpha) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(alpha, (std::pair<u8, u8>{0x80, 0x80}));
        auto dl = g_gs_device->CreateDownloadTexture(8, 8, GSTexture::Format::Color);
        ASSERT_NE(dl, nullptr);
        dl->CopyFromTexture(GSVector4i(0, 0, 8, 8), t, GSVector4i(0, 0, 8, 8), 0);
        std::vector<u8> pixels(8 * 8 * 4);
        ASSERT_TRUE(dl->ReadTexels(GSVector4i(0, 0, 8, 8), pixels.data(), 8 * 4));
        EXPECT_EQ(pixels, expect);
    };

    // Synchronously...
    bool pending = true;
    std::pair<u8, u8> alpha{0, 0};
    GSTexture* t = GTR::LookupReplacementTexture(key, false, &pending, &alpha);
    EXPECT_FALSE(pending);
    check(t, alpha);
    // The synchronous lookup leaves the texture with the caller, who gives it back to the device.
    g_gs_device->Recycle(t);

    // ...and through the worker and the hand-over.
    GTR::ReloadReplacementMap();
    GSConfig.TextureReplacementsAsync = true;
    EXPECT_EQ(GTR::LookupReplacementTexture(key, false, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    // The order matters: Drain lets the worker finish the load, and ProcessAsyncLoadedTextures
    // then puts the result into the hash cache.
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    ASSERT_EQ(cache->GetHashCache().size(), 1u);
    const auto& injected = cache->GetHashCache().begin()->second;
    check(injected.texture, injected.alpha_minmax);

    // The replaced texture is not dumped again.
    GTR::ClearDumpedTextureList();
    // With the list cleared and the file gone, only the replacement can be what stops the dump.
    std::filesystem::remove(dumped);
    Dump();
    EXPECT_FALSE(std::filesystem::exists(dumped));
}

}  // namespace
