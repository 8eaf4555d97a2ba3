// Names of replacement files: the six file-name forms, the key each name stands for, and the map
// built from a serial's replacement folder with the queries the texture cache makes of it.
#include "replace_kit.h"

namespace {

using namespace rtest;

// Each row gives a file name and the fields it must parse to. A clut of 0 stands for a name
// without a palette hash, and rw and rh of 0 for one without a region. Hashes and bits are read as
// hex but the WxH region as decimal: r64x32 gives 64 and 32.
TEST_F(ReplaceTest, FileNamesParseByTheSixForms) {
    const struct {
        const char* file;
        bool ok;
        u64 tex0, clut;
        u32 rw, rh, bits;
    } cases[] = {
        {"abc-0000abcd.png", true, 0xabc, 0, 0, 0, 0xabcd},
        {"1-2-r64x32-00000014.dds", true, 1, 2, 64, 32, 0x14},
        {"1-r64x32-00000014.dds", true, 1, 0, 64, 32, 0x14},
        // Packed regions, lowest 16 bits first: min U 0, max U 32, min V 0, max V 64.
        {"5-6-r40000000200000-00000014.png", true, 5, 6, 32, 64, 0x14},
        {"7-r40000000200000-00000014.png", true, 7, 0, 32, 64, 0x14},
        // Min U 8, max U 24, min V 4, max V 12.
        {"7-rc000400180008-00000014.png", true, 7, 0, 16, 8, 0x14},
        {"a-b-00000014.png", true, 0xa, 0xb, 0, 0, 0x14},
        {"ffffffffffffffff-00000014.PNG", true, 0xffffffffffffffffull, 0, 0, 0, 0x14},
        {"abc-00004014.png", true, 0xabc, 0, 0, 0, 0x14},  // bit 14 ignored
        {"abc-00000014.dds.png", true, 0xabc, 0, 0, 0, 0x14},
        {"abc-00000014-mip1.png", false, 0, 0, 0, 0, 0},
        {"abc-00000014", false, 0, 0, 0, 0, 0},
        {"abc-00000014_.png", false, 0, 0, 0, 0, 0},
        {"readme.txt", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<GTR::TextureName> n = GTR::ParseReplacementName(c.file);
        // ASSERT rather than EXPECT: a mismatch ends the test here, so the checks below never read
        // through an empty optional. Rows that are rightly refused leave by the continue.
        ASSERT_EQ(n.has_value(), c.ok);
        if (!n)
            continue;
        EXPECT_EQ(n->m_tex0_hash, c.tex0);
        EXPECT_EQ(n->m_clut_hash, c.clut);
        EXPECT_EQ(n->m_region_width, c.rw);
        EXPECT_EQ(n->m_region_height, c.rh);
        EXPECT_EQ(n->m_bits, c.bits);
        // A parsed name is a base level in all the accepted rows, since the -mip1 form is refused
        // instead of being read as level 1.
        EXPECT_EQ(n->m_miplevel, 0u);
    }
}

// The TEXA arguments come in the order of their bits in a name: TA0 from bit 15, AEM at bit 23,
// TA1 from bit 24. They are plain u32 values, so a swapped pair still compiles. A region of 0 x 0
// means the key has none.
GSTextureCache::HashCacheKey MakeKey(u32 psm, u32 tw, u32 th, u64 hash, u64 clut, u32 ta0, u32 aem, u32 ta1,
                                     u32 rw = 0, u32 rh = 0) {
    GSTextureCache::HashCacheKey k;
    k.m_tex0_hash = hash;
    k.m_clut_hash = clut;
    k.m_tex0.PSM = psm;
    k.m_tex0.TW = tw;
    k.m_tex0.TH = th;
    k.m_texa.TA0 = ta0;
    k.m_texa.AEM = aem;
    k.m_texa.TA1 = ta1;
    k.m_region_width = rw;
    k.m_region_height = rh;
    return k;
}

// Turns a key into a name and the name back into a key, which must equal the first. This holds for
// these rows because none carries a field that its format drops; the dropped fields are tried
// after the loop.
TEST_F(ReplaceTest, NamesAndKeysRoundTrip) {
    const struct {
        const char* what;
        GSTextureCache::HashCacheKey key;
        // PSM sits in the low 6 bits, TW from bit 6, TH from bit 10 and TEXA from bit 15. For the
        // 8-bit palette row, 19 | 8 << 6 | 8 << 10 is 0x13 + 0x200 + 0x2000 = 0x2213.
        u32 bits;
        u64 name_clut;
    } cases[] = {
        {"8-bit palette", MakeKey(19, 8, 8, 0xabc, 0x9, 0, 0, 0), 0x2213, 0x9},
        {"4-bit palette with a region", MakeKey(20, 7, 6, 0x1, 0x2, 0, 0, 0, 100, 50), 20 | (7 << 6) | (6 << 10), 0x2},
        {"16-bit keeps TEXA", MakeKey(2, 8, 7, 0x55, 0, 0, 1, 0x80), 2 | (8 << 6) | (7 << 10) | (1u << 23) | (0x80u << 24), 0},
        {"24-bit keeps TEXA", MakeKey(1, 5, 5, 0x56, 0, 0x7F, 1, 0), 1 | (5 << 6) | (5 << 10) | (0x7Fu << 15) | (1u << 23), 0},
        {"16-bit depth keeps TEXA", MakeKey(50, 4, 4, 0x57, 0, 0x20, 0, 0x40), 50 | (4 << 6) | (4 << 10) | (0x20u << 15) | (0x40u << 24), 0},
        {"32-bit", MakeKey(0, 10, 9, 0xdead, 0, 0, 0, 0), (10 << 6) | (9 << 10), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GTR::TextureName n = GTR::CreateTextureNameFromKey(c.key);
        EXPECT_EQ(n.m_bits, c.bits);
        EXPECT_EQ(n.m_clut_hash, c.name_clut);
        EXPECT_EQ(n.m_region_width, c.key.m_region_width);
        EXPECT_EQ(n.m_miplevel, 0u);
        EXPECT_TRUE(GTR::HashCacheKeyFromTextureName(n) == c.key);
    }

    // A palette hash on a format without palette is not part of the name; TEXA on a 32-bit or
    // palette format is not part of the key made back from it.
    const GTR::TextureName n = GTR::CreateTextureNameFromKey(MakeKey(0, 4, 4, 7, 0x99, 0, 0, 0));
    EXPECT_EQ(n.m_clut_hash, 0u);
    GTR::TextureName with_texa = n;
    // Sets TA1 to 0x80 and AEM to 1 by hand, turning bits 0x1100 into 0x80801100. The format is
    // still PSM 0, so the key made from this name must come back with TEXA all zero.
    with_texa.m_bits |= (0x80u << 24) | (1u << 23);
    const GSTextureCache::HashCacheKey k = GTR::HashCacheKeyFromTextureName(with_texa);
    EXPECT_EQ(k.m_texa.U64, 0u);
    EXPECT_EQ(k.m_clut_hash, 0u);
}

// The four names are one name with and without a region and a mip level. In the file name the
// hashes are unpadded hex, the bits are padded to eight hex digits, and the region is decimal.
TEST_F(ReplaceTest, DumpFileNames) {
    GTR::TextureName n;
    n.m_tex0_hash = 0xabc;
    n.m_clut_hash = 0x9;
    n.m_bits = 0x2213;
    GTR::TextureName r = n;
    r.m_region_width = 200;
    r.m_region_height = 100;
    GTR::TextureName m = n, rm = r;
    m.m_miplevel = rm.m_miplevel = 2;
    const struct {
        GTR::TextureName name;
        // When false, the palette hash is left out of the file name even though the name holds 9;
        // the bits stay the same.
        bool indexed;
        const char* file;
    } cases[] = {
        {n, true, "abc-9-00002213.png"},
        {n, false, "abc-00002213.png"},
        {m, true, "abc-9-00002213-mip2.png"},
        {m, false, "abc-00002213-mip2.png"},
        {r, true, "abc-9-r200x100-00002213.png"},
        {r, false, "abc-r200x100-00002213.png"},
        {rm, true, "abc-9-r200x100-00002213-mip2.png"},
        {rm, false, "abc-r200x100-00002213-mip2.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GTR::GetDumpFilename(c.name, c.indexed), c.file);
        // A dump saved as a replacement under its own name is found again (level 0 only).
        const std::optional<GTR::TextureName> back = GTR::ParseReplacementName(c.file);
        EXPECT_EQ(back.has_value(), c.name.m_miplevel == 0) << c.file;
        // A file written without its palette hash parses back with a hash of 0, not the 9 of the
        // name it came from, so equality is asked of the indexed rows alone.
        if (back && c.indexed) {
            EXPECT_TRUE(*back == c.name) << c.file;
        }
    }
}

// The alpha byte is stored as given. Callers pass 0x80, which is opaque to the GS, rather than
// 0xFF.
std::vector<u8> SolidPNG(u32 w, u32 h, u8 r, u8 g, u8 b, u8 a) {
    PNGSpec s;
    s.width = w, s.height = h;
    for (u32 i = 0; i < w * h; i++)
        s.rows.insert(s.rows.end(), {r, g, b, a});
    return WritePNG(s);
}

std::vector<u8> SolidDDS(u32 w, u32 h, u8 r, u8 g, u8 b, u8 a) {
    DDSSpec s;
    s.width = w, s.height = h, s.pf_flags = 0x41, s.bit_count = 32;
    // The masks apply to a little-endian 32-bit pixel, so 0xFF picks its first byte. That makes
    // the r, g, b, a order of the bytes appended below the right one.
    const u32 masks[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
    std::copy(std::begin(masks), std::end(masks), s.masks);
    for (u32 i = 0; i < w * h; i++)
        s.data.insert(s.data.end(), {r, g, b, a});
    return WriteDDS(s);
}

// Nine files are written and four names are expected: the two abc files share one, and the zip,
// the bmp, the mip level and notes.png add none. The other files cover upper-case hex digits,
// mixed-case extensions, a subfolder and a hidden folder.
TEST_F(ReplaceTest, MapHoldsTheFilesOfTheSerialFolder) {
    // Must be set before Initialize, which builds no map while loading is off.
    GSConfig.TextureReplacements = true;
    WriteBytes(ReplacementPath("abc-00000080.png"), SolidPNG(4, 4, 1, 1, 1, 0x80));
    WriteBytes(ReplacementPath("abc-00000080.dds"), SolidDDS(4, 4, 2, 2, 2, 0x80));
    WriteBytes(ReplacementPath("DEF-00000080.PNG"), SolidPNG(4, 4, 3, 3, 3, 0x80));
    WriteBytes(ReplacementPath("sub/12-00000080.png"), SolidPNG(4, 4, 4, 4, 4, 0x80));
    WriteBytes(ReplacementPath(".hidden/13-00000080.Dds"), SolidDDS(4, 4, 5, 5, 5, 0x80));
    WriteBytes(ReplacementPath("14-00000080.zip"), {1});
    WriteBytes(ReplacementPath("15-00000080.bmp"), {1});
    WriteBytes(ReplacementPath("16-00000080-mip1.png"), SolidPNG(2, 2, 6, 6, 6, 0x80));
    WriteBytes(ReplacementPath("notes.png"), SolidPNG(2, 2, 6, 6, 6, 0x80));
    GTR::Initialize();

    EXPECT_EQ(GTR::GetReplacementMapSize(), 4u);
    EXPECT_TRUE(GTR::HasAnyReplacementTextures());
    // Bits 0x80: a 32-bit texture with TW 2 and TH 0.
    auto key = [](u64 hash) { return Key32(hash, 2, 0); };
    for (const u64 h : {0xabcull, 0xdefull, 0x12ull, 0x13ull})
        EXPECT_TRUE(GTR::HasReplacementTexture(key(h))) << std::hex << h;
    for (const u64 h : {0x14ull, 0x15ull, 0x16ull})
        EXPECT_FALSE(GTR::HasReplacementTexture(key(h))) << std::hex << h;

    // Two files with one name: the first in listing order (sorted ignoring case: dds) wins.
    bool pending = true;
    std::pair<u8, u8> alpha{0, 0};
    // pending starts as true so that the check below proves the call cleared it.
    GSTexture* t = GTR::LookupReplacementTexture(key(0xabc), false, &pending, &alpha);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(pending);
    // The colour tells which file was loaded: the DDS holds 2, 2, 2 and the PNG 1, 1, 1, which
    // would read 0x80010101.
    EXPECT_EQ(devkit::Kit(t)->Get(0, 0), 0x80020202u);
    g_gs_device->Recycle(t);
}

// The same valid file is present for all three rows. The last row finds it, which shows that the
// empty maps before it come from the setting or the serial and not from a bad file.
TEST_F(ReplaceTest, MapIsEmptyWithoutSerialOrLoading) {
    WriteBytes(ReplacementPath("abc-00000000.png"), SolidPNG(4, 4, 1, 1, 1, 0x80));
    const struct {
        const char* what;
        bool load;
        bool empty_serial;
    } cases[] = {{"loading off", false, false}, {"empty serial", true, true}, {"both set", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GSConfig.TextureReplacements = c.load;
        GTR::Initialize();
        if (c.empty_serial) {
            // The serial is cleared after Initialize, and the reload then rebuilds the map without
            // one; clearing it alone would leave the map built a moment before.
            GTR::state::s_current_serial.clear();
            GTR::ReloadReplacementMap();
        }
        const bool expect_any = c.load && !c.empty_serial;
        EXPECT_EQ(GTR::HasAnyReplacementTextures(), expect_any);
        bool pending = true;
        std::pair<u8, u8> alpha{1, 2};
        GSTexture* t = GTR::LookupReplacementTexture(Key32(0xabc, 0, 0), true, &pending, &alpha);
        EXPECT_EQ(t != nullptr, expect_any);
        EXPECT_FALSE(pending);
        g_gs_device->Recycle(t);
        // Ends the row's state so that the next row's Initialize starts afresh with its own
        // setting.
        GTR::Shutdown();
    }
}

// The warning names the path as far as the wrongly cased folder: the first row stops at the serial
// folder, the second goes on to the folder below it. The expected text holds both spellings, found
// and wanted.
TEST_F(ReplaceTest, WronglyCasedFoldersAreReported) {
    GSConfig.TextureReplacements = true;
    const struct {
        const char* what;
        std::string dir;
        const char* wrong;
        const char* right;
    } cases[] = {
        {"serial folder", (tmp.path() / "slus-12345" / "replacements").string(), "slus-12345", "SLUS-12345"},
        {"replacement folder", (tmp.path() / "SLUS-12345" / "Replacements").string(), "SLUS-12345/Replacements",
         "SLUS-12345/replacements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both spellings are removed, so that a folder left by the previous row can't stand beside
        // the one this row creates.
        std::filesystem::remove_all(tmp.path() / "slus-12345");
        std::filesystem::remove_all(tmp.path() / "SLUS-12345");
        WriteBytes(c.dir + "/abc-00000000.png", SolidPNG(2, 2, 1, 1, 1, 0x80));
        // Captures stderr (descriptor 2) and has to be in place before Initialize, which prints
        // the warning while looking for the folder.
        zvtest::FdCapture err(2, false);
        GTR::Initialize();
        const std::string text = err.take();
        const std::string root = tmp.path().string() + "/";
        EXPECT_NE(text.find("Texture replacement directory " + root + c.wrong +
                            " will not work on case sensitive filesystems.\nRename it to " + root + c.right +
                            " to remove this warning."),
                  std::string::npos)
            << text;
        // The folder holds a well-named file, yet nothing is mapped: a wrongly cased folder is
        // reported, not used.
        EXPECT_FALSE(GTR::HasAnyReplacementTextures());
        GTR::Shutdown();
    }
}

TEST_F(ReplaceTest, OtherPaletteQueryIgnoresThePaletteHash) {
    GSConfig.TextureReplacements = true;
    // PSM 19 (8-bit palette), TW 2, TH 2: bits 0x893.
    WriteBytes(ReplacementPath("77-5-00000893.png"), SolidPNG(4, 4, 1, 1, 1, 0x80));
    GTR::Initialize();
    GSTextureCache::HashCacheKey k;
    k.m_tex0_hash = 0x77;
    k.m_tex0.PSM = 19;
    k.m_tex0.TW = 2;
    k.m_tex0.TH = 2;
    k.m_clut_hash = 5;
    EXPECT_TRUE(GTR::HasReplacementTexture(k));
    // With the palette hash alone changed from 5 to 6, the exact query misses while the
    // other-palette query still finds the file.
    k.m_clut_hash = 6;
    EXPECT_FALSE(GTR::HasReplacementTexture(k));
    EXPECT_TRUE(GTR::HasReplacementTextureWithOtherPalette(k));
    // The texture hash still counts in the looser query: 0x78 matches no file under any palette.
    k.m_tex0_hash = 0x78;
    EXPECT_FALSE(GTR::HasReplacementTextureWithOtherPalette(k));
}

}  // namespace
