// The ADX stereo fix on guest memory laid out like the decoder's records: a handle H, its stream
// description S and one ring object per channel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_translated.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace varnok2;

// Drives adx::numData and adx::outputChunks on a zeroed 32 MiB buffer and a register context. The
// fixture plants the records; each helper loads the argument registers, calls the routine and
// hands back what it left in v0 or in the count word. The first routine can lower the free space
// the game reported for channel 0, the second the number of decoded samples, and both log to
// stderr. The last test starts the test binary again to check the environment switch.
constexpr uint32_t kH = 0x01300000;
constexpr uint32_t kS = 0x01300100;
constexpr uint32_t kRing0 = 0x01300200;
constexpr uint32_t kRing1 = 0x01300300;
constexpr uint32_t kCount = 0x01300400;
// Both rings start with the same kind word. A channel 1 ring whose word differs, even by one,
// leaves the game's answer as it was.
constexpr uint32_t kKind = 0xADC0FFEE;

// GoogleTest builds a new fixture for every TEST_F, so memory and registers start at zero there.
// Table rows inside one test share both and must rewrite whatever they vary.
class AdxFix : public ::testing::Test {
protected:
    void SetUp() override {
        adx::resetForTest();
        setWord(kH + 4, kS);
        setWord(kH + 12, kRing0);
        setWord(kH + 16, kRing1);
        setWord(kRing0, kKind);
        setWord(kRing1, kKind);
        setChannels(2, 0);
    }
    // The mask folds an address into 32 MiB and down to a word boundary. The highest index is
    // 0x1FFFFFC, so its four bytes end exactly at the end of mem.
    void setWord(uint32_t a, uint32_t v) { std::memcpy(&mem[a & 0x1FFFFFC], &v, 4); }
    int32_t wordAt(uint32_t a) {
        int32_t v;
        std::memcpy(&v, &mem[a & 0x1FFFFFC], 4);
        return v;
    }
    // The count is one byte at +14 and the mark a whole word at +0xE8. A count of 1 with mark 1 is
    // handled as two channels, with mark 0 as mono.
    void setChannels(uint8_t n, uint32_t mark) {
        mem[kS + 14] = n;
        setWord(kS + 0xE8, mark);
    }
    // numData asked from the decoder's call site; the game's answer stands in v0 (no routine resident).
    int64_t numData(int32_t gameAnswer, uint32_t ra = 0x245DD0, uint32_t a1 = 0, uint32_t a0 = kRing0) {
        ctx.gpr[4].u32[0] = a0;
        ctx.gpr[5].u32[0] = a1;
        ctx.gpr[18].u32[0] = kH;
        ctx.gpr[31].u32[0] = ra;
        // Sign-extended to the full 64 bits, so -16 becomes 0xFFFFFFFFFFFFFFF0; the tests compare
        // all 64 bits of the result.
        ctx.gpr[2].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(gameAnswer));
        adx::numData(mem.data(), &ctx, nullptr);
        return static_cast<int64_t>(ctx.gpr[2].u64[0]);
    }
    // The count travels by address in gpr[6] and is changed in place, so it is written afresh
    // before every call.
    int32_t outputChunks(int32_t decoded, uint32_t handle = kH) {
        setWord(kCount, static_cast<uint32_t>(decoded));
        ctx.gpr[4].u32[0] = handle;
        ctx.gpr[6].u32[0] = kCount;
        adx::outputChunks(mem.data(), &ctx, nullptr);
        return wordAt(kCount);
    }

    std::vector<uint8_t> mem = std::vector<uint8_t>(32u << 20);
    R5900Context ctx{};
};

// The result is the smaller of v0 and the word at +16 of the channel 1 ring: 0x800 against 0x300
// gives 0x300 and a log line, 0x800 against 0x900 stays silent. It needs two channels, return
// address 0x245DD0, a1 of 0 and matching kind words; each row that expects 0x800 beside 0x300
// breaks one of these.
TEST_F(AdxFix, FreeSpaceHeldBackToTheSmallestChannel) {
    struct Case {
        const char* what;
        uint8_t channels;
        uint32_t mark;
        int32_t ch1Free;
        uint32_t ra;
        uint32_t a1;
        uint32_t ch1Kind;
        int64_t expected;
        const char* err;
    };
    const Case cases[] = {
        {"ch1 more free", 2, 0, 0x900, 0x245DD0, 0, kKind, 0x800, ""},
        {"ch1 less free", 2, 0, 0x300, 0x245DD0, 0, kKind, 0x300,
         "[adx] stereo decode held back: ch0 free 0x800, smallest 0x300 (2 channels)\n"},
        {"negative free", 2, 0, -16, 0x245DD0, 0, kKind, -16,
         "[adx] stereo decode held back: ch0 free 0x800, smallest 0xfffffff0 (2 channels)\n"},
        {"one channel unmarked", 1, 0, 0x300, 0x245DD0, 0, kKind, 0x800, ""},
        {"one channel marked as two", 1, 1, 0x300, 0x245DD0, 0, kKind, 0x300,
         "[adx] stereo decode held back: ch0 free 0x800, smallest 0x300 (2 channels)\n"},
        {"no channels", 0, 0, 0x300, 0x245DD0, 0, kKind, 0x800, ""},
        {"other call site", 2, 0, 0x300, 0x245DD4, 0, kKind, 0x800, ""},
        {"data asked, not space", 2, 0, 0x300, 0x245DD0, 1, kKind, 0x800, ""},
        {"ring of another kind", 2, 0, 0x300, 0x245DD0, 0, kKind + 1, 0x800, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole table, so each row resets the fix itself before its log
        // text is compared.
        adx::resetForTest();
        setChannels(c.channels, c.mark);
        setWord(kRing1 + 16, static_cast<uint32_t>(c.ch1Free));
        setWord(kRing1, c.ch1Kind);
        testing::internal::CaptureStderr();
        EXPECT_EQ(numData(0x800, c.ra, c.a1), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST_F(AdxFix, WildPointersLeaveTheGamesAnswer) {
    setWord(kRing1 + 16, 0x300);
    const uint32_t wild[] = {0x00000010, 0x01FF0000, 0xFFFFFFF0};
    for (uint32_t handle : wild) {
        // Set by hand because the numData helper puts kH in gpr[18]. The registers are loaded
        // again on each pass because outputChunks overwrites gpr[4] with the wild handle.
        ctx.gpr[18].u32[0] = handle;
        ctx.gpr[4].u32[0] = kRing0;
        ctx.gpr[5].u32[0] = 0;
        ctx.gpr[31].u32[0] = 0x245DD0;
        ctx.gpr[2].u64[0] = 0x800;
        adx::numData(mem.data(), &ctx, nullptr);
        EXPECT_EQ(ctx.gpr[2].u64[0], 0x800u) << std::hex << handle;
        EXPECT_EQ(outputChunks(80, handle), 80) << std::hex << handle;
    }
    // A channel-1 ring pointer outside the game's memory stops the adjustment too.
    setWord(kH + 16, 0x00000040);
    EXPECT_EQ(numData(0x800), 0x800);
}

// The word at +0x28 is channel 1's chunk length in bytes, at two bytes a sample: 100 bytes hold 50
// samples, so 80 is cut to 50, while 200 bytes hold 100 and 80 stands. For -7 the log shows -3,
// the quotient rounded toward zero, but the stored count stops at 0.
TEST_F(AdxFix, DecodedCountCutToTheShortestChunk) {
    struct Case {
        const char* what;
        uint8_t channels;
        uint32_t mark;
        int32_t ch1Chunk;
        int32_t decoded;
        int32_t expected;
        const char* err;
    };
    const Case cases[] = {
        {"100-byte chunk, 80 decoded", 2, 0, 100, 80, 50,
         "[adx] stereo decode cut to the shortest output chunk: 80 -> 50 samples\n"},
        {"chunk long enough", 2, 0, 200, 80, 80, ""},
        {"odd chunk halves toward zero", 2, 0, 101, 80, 50,
         "[adx] stereo decode cut to the shortest output chunk: 80 -> 50 samples\n"},
        {"negative chunk stores 0", 2, 0, -7, 80, 0,
         "[adx] stereo decode cut to the shortest output chunk: 80 -> -3 samples\n"},
        {"marked mono", 1, 1, 100, 80, 50, "[adx] stereo decode cut to the shortest output chunk: 80 -> 50 samples\n"},
        {"unmarked mono", 1, 0, 100, 80, 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adx::resetForTest();
        setChannels(c.channels, c.mark);
        setWord(kH + 0x28, static_cast<uint32_t>(c.ch1Chunk));
        testing::internal::CaptureStderr();
        EXPECT_EQ(outputChunks(c.decoded), c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

TEST_F(AdxFix, LogCapsCountBothKindsTogether) {
    setWord(kRing1 + 16, 0x300);
    setWord(kH + 0x28, 100);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 15; ++i) numData(0x800);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(outputChunks(80), 50);
    // The cap silences the log, not the fix: these are adjustments 46 to 50 and still return
    // 0x300.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(numData(0x800), 0x300);
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t held = 0, cut = 0;
    // The ++p steps past the start of the last match; without it find would return the same
    // position forever.
    for (std::size_t p = 0; (p = err.find("held back", p)) != std::string::npos; ++p) ++held;
    for (std::size_t p = 0; (p = err.find("cut to", p)) != std::string::npos; ++p) ++cut;
    EXPECT_EQ(held, 15u);  // the later five come after 20 adjustments in all
    EXPECT_EQ(cut, 25u);   // adjustments 16 to 40
}

TEST(AdxFixInstall, SwitchedOffLeavesBothRoutinesAndSaysNothing) {
    // The child runs this same test, so the variable marks the inner run. Returning here keeps the
    // child from starting children of its own.
    if (std::getenv("KIVO_ADX_CHILD")) {
        PS2Runtime runtime;
        adx::apply(runtime);
        return;
    }
    const auto off = child_process::runThisTestBinary("AdxFixInstall.*", {"KIVO_ADX_CHILD=1", "KIVO_ADX_STEREO_FIX=0"});
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_EQ(off.output.find("[adx]"), std::string::npos) << off.output;
    EXPECT_EQ(off.output.find("[function-table]"), std::string::npos) << off.output;
    // The value 10 shows that a setting which merely contains a 0 still leaves the fix on.
    const auto on = child_process::runThisTestBinary("AdxFixInstall.*", {"KIVO_ADX_CHILD=1", "KIVO_ADX_STEREO_FIX=10"});
    EXPECT_NE(on.output.find("[adx] stereo free-space fix on (KIVO_ADX_STEREO_FIX=0 turns it off)\n"), std::string::npos)
        << on.output;
}

}  // namespace
