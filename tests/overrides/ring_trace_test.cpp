// The minimap ring and draw-skip traces on synthetic guest memory: report contents and caps, the
// frame-step rate line, and the guest-pointer rule for the main-loop object.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_translated.h"

namespace {

using namespace varnok2;

uint64_t g_now = 0;
uint64_t fakeClock() { return g_now; }

class Traces : public ::testing::Test {
protected:
    void SetUp() override {
        ring::resetForTest();
        ring::setClockForTest(&fakeClock);
        g_now = 1'000'000'000;
    }
    void TearDown() override { ring::setClockForTest(nullptr); }

    void setWord(uint32_t address, uint32_t value) { std::memcpy(&mem[address & 0x1FFFFFC], &value, 4); }
    void call(void (*fn)(uint8_t*, R5900Context*, PS2Runtime*), uint32_t ra, uint32_t a0, uint32_t a1) {
        ctx.gpr[31].u32[0] = ra;
        ctx.gpr[4].u32[0] = a0;
        ctx.gpr[5].u32[0] = a1;
        fn(mem.data(), &ctx, nullptr);
    }

    std::vector<uint8_t> mem = std::vector<uint8_t>(32u << 20);
    R5900Context ctx{};
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Traces, RingReportsHistoryOldestFirstAndCaps) {
    testing::internal::CaptureStderr();
    setWord(kColourWord, 0x80282828);
    call(ring::begin, 0x2F1930, 0x11, 0x22);
    call(ring::colour, 0x2F1934, 0x33, 0x44);
    call(ring::add, 0x2F1920, 1, 2);  // ring colour: counted, not reported
    setWord(kColourWord, 0x13282828);
    call(ring::add, 0x2F1A00, 1, 2);  // any alpha is still the ring colour
    setWord(kColourWord, 0x80FFFFFF);
    call(ring::add, 0x2F1AD0, 5, 6);  // just past the ring code: recorded, counted nowhere
    call(ring::add, 0x2F1ACF, 7, 8);  // last byte of the ring code: the first report
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ring] quad added with colour 80ffffff (ring adds 3, odd 1); last sprite API calls:\n"
              "[ring]   B thread -1 ra=002f1930 a0=00000011 a1=00000022 colour=80282828\n"
              "[ring]   C thread -1 ra=002f1934 a0=00000033 a1=00000044 colour=80282828\n"
              "[ring]   A thread -1 ra=002f1920 a0=00000001 a1=00000002 colour=80282828\n"
              "[ring]   A thread -1 ra=002f1a00 a0=00000001 a1=00000002 colour=13282828\n"
              "[ring]   A thread -1 ra=002f1ad0 a0=00000005 a1=00000006 colour=80ffffff\n"
              "[ring]   A thread -1 ra=002f1acf a0=00000007 a1=00000008 colour=80ffffff\n");

    // 70 more calls wrap the 64-entry history: the next report lists the last 64, oldest first.
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 70; ++i) call(ring::colour, 0x400000 + 4 * i, i, 0);
    call(ring::add, 0x2F1920, 9, 9);
    std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 65u);
    EXPECT_EQ(lines[0], "[ring] quad added with colour 80ffffff (ring adds 4, odd 2); last sprite API calls:");
    EXPECT_EQ(lines[1], "[ring]   C thread -1 ra=0040001c a0=00000007 a1=00000000 colour=80ffffff");
    EXPECT_EQ(lines[64], "[ring]   A thread -1 ra=002f1920 a0=00000009 a1=00000009 colour=80ffffff");

    // Reports 3 to 8 in full, then only the "again" line at every 64th odd quad.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; ++i) call(ring::add, 0x2F1920, 0, 0);
    EXPECT_EQ(linesOf(testing::internal::GetCapturedStderr()).size(), 6u * 65u);
    testing::internal::CaptureStderr();
    for (int i = 8; i < 128; ++i) call(ring::add, 0x2F1920, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ring] odd colour 80ffffff again (64 of 66 ring quads)\n"
              "[ring] odd colour 80ffffff again (128 of 130 ring quads)\n");
}

TEST_F(Traces, SkipRequestsPrintFirstFortyThenEverySixHundredth) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 1200; ++i) call(ring::skipRequest, 0x2D7000, 0x500 + i, 3);
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[0], "[skip] #1 draw skip 3 requested by ra=002d7000 (thread -1)");
    EXPECT_EQ(lines[39], "[skip] #40 draw skip 3 requested by ra=002d7000 (thread -1)");
    EXPECT_EQ(lines[40], "[skip] #600 draw skip 3 requested by ra=002d7000 (thread -1)");
    EXPECT_EQ(lines[41], "[skip] #1200 draw skip 3 requested by ra=002d7000 (thread -1)");
}

TEST_F(Traces, FrameStepRateLineOnTheFiveSecondSeam) {
    const uint32_t loop = 0x00700000;
    setWord(loop + 0x236C, 1);
    testing::internal::CaptureStderr();
    call(ring::skipRequest, 0x2D7000, 0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Ten steps over 4.999999999 s: silent; the eleventh lands exactly on 5 s.
    for (int i = 0; i < 10; ++i) {
        setWord(loop + 0x236C, i < 4 ? 1 : 2);
        call(ring::frameStep, 0x2D7B80, loop, 0);
        g_now += i == 9 ? 499'999'999 : 500'000'000;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    g_now += 1;
    setWord(loop + 0x236C, 1);
    call(ring::frameStep, 0x2D7B80, loop, 0);
    // Pointers outside the game's memory: the step counts, the word they would name is not read
    // (each holds 1 here, so a read shows in the interval-1 count).
    setWord((0xFFFFFFF0u + 0x236C) & 0x1FFFFFF, 1);
    setWord(0x000FFFFCu + 0x236C, 1);
    setWord(0x01FF0000u + 0x236C, 1);
    call(ring::frameStep, 0x2D7B80, 0xFFFFFFF0u, 0);
    call(ring::frameStep, 0x2D7B80, 0x000FFFFCu, 0);
    g_now += 5'000'000'000;
    call(ring::frameStep, 0x2D7B80, 0x01FF0000u, 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[skip] 2.2 frame steps/s (5 at interval 1), skip requests so far 1\n"
              "[skip] 0.6 frame steps/s (0 at interval 1), skip requests so far 1\n");
}

}  // namespace
