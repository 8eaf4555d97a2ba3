/*
 * Pins down GS name lookups, pixel format relations, aspect fitting, processor overrides and the
 * renderer preference. The first groups call the functions directly, while the override and
 * preference tests need a choice that is made once per process. For those a parent test starts
 * this same binary again with chosen environment variables, naming one child test to run, and
 * searches the text the child prints. The child tests skip themselves unless their marker variable
 * is set, so the wording and field order of what they print is a contract with the parents.
 */
#include "GS/GSUtil.h"
#include "tests/zorvexgs_common/vk_driver_pin.h"
#include "GS/GSVector.h"
#include "common/Console.h"

#include "tests/testkit/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each lookup is asked for an index past its last name as well as a good one. Most answer with an
// empty string there, but an undefined pixel format yields "BAD_PSM", so callers can print any
// result without a null check.
TEST(GSUtilNames, TablesAndTheirEnds) {
    EXPECT_STREQ(GSUtil::GetATSTName(7), "NOTEQUAL");
    EXPECT_STREQ(GSUtil::GetATSTName(8), "");
    EXPECT_STREQ(GSUtil::GetPrimClassName(5), "");
    EXPECT_STREQ(GSUtil::GetMMINName(5), "LINEAR_MIPMAP_LINEAR");
    EXPECT_STREQ(GSUtil::GetMMINName(6), "");
    EXPECT_STREQ(GSUtil::GetMMINName(7), "");
    EXPECT_STREQ(GSUtil::GetSCANMSKName(2), "Even prohibited");
    EXPECT_STREQ(GSUtil::GetACName(1), "PRIM");
    EXPECT_STREQ(GSUtil::GetPSMName(18), "PS24");
    EXPECT_STREQ(GSUtil::GetPSMName(3), "BAD_PSM");
    EXPECT_TRUE(GSUtil::IsValidPSM(18));
    EXPECT_FALSE(GSUtil::IsValidPSM(59));
    EXPECT_FALSE(GSUtil::IsValidPSM(-1));
    for (int i = 0; i < 16; i++)
        EXPECT_NE(GSUtil::GetPerfMonCounterName(static_cast<GSPerfMon::counter_t>(i), true), nullptr);
}

TEST(GSUtilFormats, RelationsAndChannels) {
    enum : u32 { C_32 = 0, C_24 = 1, C_16 = 2, C_16S = 10, P_8H = 27, P_4HL = 36, P_4HH = 44, Z_32 = 48, Z_16 = 50, Z_16S = 58 };
    // P_8H lives in the top byte of a 32-bit word and C_24 in the lower three, so the two can
    // occupy one address without touching. C_32 covers all four bytes and so collides with P_8H.
    EXPECT_FALSE(GSUtil::HasSharedBits(P_8H, C_24));
    EXPECT_TRUE(GSUtil::HasSharedBits(P_8H, C_32));
    EXPECT_FALSE(GSUtil::HasSharedBits(P_4HL, P_4HH));
    EXPECT_TRUE(GSUtil::HasSharedBits(P_4HL, P_4HL));
    // The four-argument form takes the base pointers into account: C_32 shares every bit with
    // itself, yet bases 0x100 and 0x120 make the answer false.
    EXPECT_FALSE(GSUtil::HasSharedBits(0x100, C_32, 0x120, C_32));
    EXPECT_TRUE(GSUtil::HasSharedBits(0x100, C_32, 0x100, C_32));
    // HasSharedBitsPtr fetches the relation for one format once, so that many others can be tested
    // against it; the result must match the plain call with P_4HL.
    EXPECT_FALSE(GSUtil::HasSharedBits(P_4HH, GSUtil::HasSharedBitsPtr(P_4HL)));
    EXPECT_TRUE(GSUtil::HasCompatibleBits(C_32, C_24));
    EXPECT_TRUE(GSUtil::HasCompatibleBits(Z_16S, Z_16));
    EXPECT_FALSE(GSUtil::HasCompatibleBits(C_32, Z_32));
    EXPECT_TRUE(GSUtil::HasCompatibleBits(C_16S, C_16));
    EXPECT_TRUE(GSUtil::HasSameSwizzleBits(C_32, P_8H));
    EXPECT_FALSE(GSUtil::HasSameSwizzleBits(C_24, P_8H));
    // Symmetric for the defined formats.
    for (int a = 0; a < 64; a++)
        for (int b = 0; b < 64; b++) {
            if (!GSUtil::IsValidPSM(a) || !GSUtil::IsValidPSM(b))
                continue;
            const u32 ua = static_cast<u32>(a), ub = static_cast<u32>(b);
            EXPECT_EQ(GSUtil::HasSharedBits(ua, ub), GSUtil::HasSharedBits(ub, ua)) << a << " " << b;
            EXPECT_EQ(GSUtil::HasCompatibleBits(ua, ub), GSUtil::HasCompatibleBits(ub, ua)) << a << " " << b;
            EXPECT_EQ(GSUtil::HasSameSwizzleBits(ua, ub), GSUtil::HasSameSwizzleBits(ub, ua)) << a << " " << b;
        }
    EXPECT_EQ(GSUtil::GetChannelMask(Z_16), 15u);
    EXPECT_EQ(GSUtil::GetChannelMask(P_4HH), 8u);
    // The result has one bit per channel: 1 red, 2 green, 4 blue, 8 alpha. A channel drops out
    // only when its whole mask byte is set: 0xFF000000 leaves 7, while 0x7F000000 still leaves one
    // alpha bit writable and gives 15. 0x00FFFF00 removes green and blue, 15 - 2 - 4 = 9.
    EXPECT_EQ(GSUtil::GetChannelMask(C_32, 0xFF000000), 7u);
    EXPECT_EQ(GSUtil::GetChannelMask(C_24, 0x000000FF), 6u);
    EXPECT_EQ(GSUtil::GetChannelMask(C_32, 0x7F000000), 15u);
    EXPECT_EQ(GSUtil::GetChannelMask(C_32, 0x00FFFF00), 9u);
    EXPECT_EQ(GSUtil::GetPreferredRenderer(), GSRendererType::VK);
}

TEST(GSUtilFit, CentredAspectRectangles) {
    // 448 * 4 / 3 is 597 in whole pixels. The 43 columns left over split into 22 on the left and
    // 21 on the right.
    EXPECT_EQ(GSVector4i(0, 0, 640, 448).fit(4, 3), GSVector4i(22, 0, 619, 448));
    EXPECT_EQ(GSVector4i(0, 0, 1920, 1080).fit(4, 3), GSVector4i(240, 0, 1680, 1080));
    EXPECT_EQ(GSVector4i(0, 0, 640, 480).fit(16, 9), GSVector4i(0, 60, 640, 420));
    EXPECT_EQ(GSVector4i(0, 0, 640, 480).fit(2), GSVector4i(0, 60, 640, 420));
    // A zero in the ratio, or a preset number with no ratio behind it as in the next check, hands
    // the rectangle back unchanged.
    EXPECT_EQ(GSVector4i(0, 0, 640, 480).fit(0, 3), GSVector4i(0, 0, 640, 480));
    EXPECT_EQ(GSVector4i(0, 0, 640, 480).fit(7), GSVector4i(0, 0, 640, 480));
}

// Run in a child with the variables set: prints what load-time detection chose.
TEST(GSUtilCpu, ChildReportsFeatures) {
    if (!std::getenv("ZV_CPU_CHILD"))
        GTEST_SKIP() << "runs as a child of ProcessorOverridesAreReadAtLoad";
    // One expected string, "isa=3 fma=0", spans two neighbouring fields, so their order and the
    // single space between them matter.
    std::printf("isa=%u fma=%d bmi2=%d slow=%d\n", static_cast<u32>(g_cpu.vectorISA), g_cpu.hasFMA, g_cpu.hasBMI2,
                g_cpu.hasSlowGather);
}

TEST(GSUtilCpu, ProcessorOverridesAreReadAtLoad) {
    struct Case {
        std::vector<std::string> env;
        std::string line, features;
    };
    const Case cases[] = {
        {{"OVERRIDE_VECTOR_ISA=AVX2", "OVERRIDE_SLOW_GATHER=1"}, "Vector ISA Override: AVX2", "isa=2"},
        {{"OVERRIDE_VECTOR_ISA=sse4"}, "Vector ISA Override: SSE4", "isa=0"},
        {{"OVERRIDE_VECTOR_ISA=avx512f", "OVERRIDE_FMA=no"}, "Processor FMA override: Unsupported", "isa=3 fma=0"},
        {{"OVERRIDE_BMI2=y"}, "Processor BMI2 override: Supported", "bmi2=1"},
        {{"OVERRIDE_SLOW_GATHER=0"}, "Processor gather override: Fast", "slow=0"},
        {{"OVERRIDE_VECTOR_ISA=neon"}, "", ""},
    };
    // The values are deliberately mixed in spelling: upper and lower case ISA names, and 0, 1, y
    // and no as switches.
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("ZV_CPU_CHILD=1");
        const child_process::Result r = child_process::runThisTestBinary("GSUtilCpu.ChildReportsFeatures", env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.features), std::string::npos) << r.output;
        // An ISA name that is not recognised must be passed over without any message, so here the
        // test is for the absence of the word.
        if (c.line.empty()) {
            EXPECT_EQ(r.output.find("Override"), std::string::npos) << r.output;
        }
    }
}

// Run in a child: the first answer is the one the device's check is asked for.
TEST(GSUtilPreferred, ChildAsksTwice) {
    if (!std::getenv("ZV_PREFERRED_CHILD"))
        GTEST_SKIP() << "runs as a child of PreferredRendererAsksTheVulkanDeviceOnce";
    // Static storage lets the lambda append to the list without a capture.
    static std::vector<std::string> lines;
    Log::SetHostOutputLevel(LOGLEVEL_DEV, [](LOGLEVEL, ConsoleColors, std::string_view s) { lines.emplace_back(s); });
    const int first = static_cast<int>(GSUtil::GetPreferredRenderer());
    const int second = static_cast<int>(GSUtil::GetPreferredRenderer());
    Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr);
    for (const std::string& l : lines)
        std::printf("log: %s\n", l.c_str());
    std::printf("answers %d %d\n", first, second);
}

// Vulkan whatever the device's check finds; the check runs once, and what it finds is logged.
TEST(GSUtilPreferred, PreferredRendererAsksTheVulkanDeviceOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"a software GPU", {"VK_LOADER_DRIVERS_SELECT=*lvp*"},
         {"Using Vulkan GPU 'llvmpipe", "Not using Vulkan for software renderer."}},
        {"no Vulkan driver", {"VK_ICD_FILENAMES=/nonexistent/icd.json", "VK_DRIVER_FILES=/nonexistent/icd.json"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env = c.env;
        env.push_back("ZV_PREFERRED_CHILD=1");
        const child_process::Result r = child_process::runThisTestBinary("GSUtilPreferred.ChildAsksTwice", env);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("answers 14 14"), std::string::npos) << r.output;
        for (const std::string& line : c.logged) {
            const size_t at = r.output.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.output;
            // The search resumes one character after the first hit, so a second hit means the
            // device check ran twice. If the line was missing, at + 1 wraps to 0, the search again
            // finds nothing, and only the expectation above fails.
            EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << "asked twice: " << line << "\n" << r.output;
        }
        if (c.logged.empty()) {
            EXPECT_EQ(r.output.find("Using Vulkan GPU"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
