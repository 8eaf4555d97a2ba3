// The hash cache asks the replacements for textures: a replacement serves its key, and a
// mipmapped texture whose replacement exists only for its base level is served from it while the
// base-level switch is on. The switch is read once a process: each case runs in a child.
#include "replace_kit.h"

#include "tests/testkit/child_process.h"

#include <cstdlib>
#include <string>

namespace {

using namespace rtest;

std::vector<u8> RGBAPng(u32 w, u32 h) {
    PNGSpec s;
    s.width = w, s.height = h;
    s.rows = Pattern(size_t{w} * h * 4, 9);
    return WritePNG(s);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(ReplaceTest, AReplacementServesItsKeyAndTheBaseLevelServesMipmappedDraws) {
    const char* mode = std::getenv("RTEST_FALLBACK_CHILD");
    if (mode) {
        const bool fallback = std::string(mode) == "on";
        for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
            mem->vm32[i] = i * 2654435761u;
        GIFRegTEX0 tex0;
        tex0.TBP0 = 0x100;
        tex0.TBW = 1;
        tex0.PSM = 0;
        tex0.TW = 3;
        tex0.TH = 3;
        const GSTextureCache::SourceRegion region;
        const GSTextureCache::HashCacheKey base =
            GSTextureCache::CreateHashCacheKey(tex0, GIFRegTEXA{}, nullptr, nullptr, region);
        WriteBytes(ReplacementPath(GTR::GetDumpFilename(GTR::CreateTextureNameFromKey(base), false)), RGBAPng(8, 8));
        GSConfig.TextureReplacements = true;
        GTR::Initialize();
        GTR::ReloadReplacementMap();
        ASSERT_TRUE(GTR::HasReplacementTexture(base));

        // The base level alone: the replacement, whatever the switch.
        bool paltex = false;
        GSTextureCache::HashCacheEntry* e = cache->LookupHashCache(tex0, GIFRegTEXA{}, paltex, nullptr, nullptr, region);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->is_replacement);

        // Two levels: the base level's replacement only with the switch on, and the message once.
        const GSVector2T<int> lod{0, 1};
        for (int i = 0; i < 2; i++) {
            GSTextureCache::HashCacheEntry* m = cache->LookupHashCache(tex0, GIFRegTEXA{}, paltex, nullptr, &lod, region);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->is_replacement, fallback);
            EXPECT_EQ(m == e, fallback);
        }
        return;
    }
    for (const char* m : {"on", "off"}) {
        std::vector<std::string> env = {std::string("RTEST_FALLBACK_CHILD=") + m};
        if (std::string(m) == "off")
            env.push_back("KIVO_ZORVEX_MIP_HASH_FALLBACK=0");
        const child_process::Result r = child_process::runThisTestBinary(
            "ReplaceTest.AReplacementServesItsKeyAndTheBaseLevelServesMipmappedDraws", env);
        EXPECT_EQ(r.exitCode, 0) << m << "\n" << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
        EXPECT_EQ(Occurrences(r.output, "found by its base level's hash (mipmapped; 1 so far)"),
                  std::string(m) == "on" ? 1u : 0u)
            << r.output;
    }
}

}  // namespace
