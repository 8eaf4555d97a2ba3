// Picture pacing on a stepping vsync clock: the game asks once per vsync (or at the ticks a case
// names) and the vsyncs at which pictures are shown are compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "stubs/ps2_mpeg_pacing.h"

using namespace ps2_stubs;

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;
constexpr int64_t kWrap = int64_t{1} << 33;

MpegDecodedFrame testPicture(int64_t pts, int32_t repeat = 0) {
    MpegDecodedFrame picture;
    picture.width = picture.height = 16;
    picture.pts = pts;
    picture.repeat = repeat;
    return picture;
}

// Calls at every tick in `calls` (ascending) while pictures remain; returns the tick each was shown.
// A wait must end at a later vsync than the current one.
std::vector<uint64_t> run(MpegPlaybackState& playback, std::deque<MpegDecodedFrame> pictures,
                          const std::vector<uint64_t>& calls) {
    std::vector<uint64_t> shown;
    for (uint64_t tick : calls) {
        if (pictures.empty()) break;
        const MpegPacing pacing = paceMpegPicture(playback, pictures.front(), tick * kOne);
        if (pacing.present) {
            shown.push_back(tick);
            pictures.pop_front();
        } else {
            EXPECT_GE(pacing.waitVSyncTarget() + 1, tick + 1);
        }
    }
    return shown;
}

std::vector<uint64_t> everyTick(uint64_t from, uint64_t to) {
    std::vector<uint64_t> ticks;
    for (uint64_t t = from; t <= to; ++t) ticks.push_back(t);
    return ticks;
}

}  // namespace

TEST(MpegPacing, ShowsPicturesAtTheirVsyncs) {
    struct Case {
        const char* name;
        uint64_t vsyncsPerPicture;
        std::deque<MpegDecodedFrame> pictures;
        std::vector<uint64_t> calls;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {"untimed 29.97 two apart", 2 * kOne, {testPicture(-1), testPicture(-1), testPicture(-1)}, everyTick(0, 10), {0, 2, 4}},
        {"repeat 1 stays three", 2 * kOne, {testPicture(-1, 1), testPicture(-1)}, everyTick(0, 10), {0, 3}},
        {"23.976 alternates two and three", 5 * kOne / 2, {testPicture(-1), testPicture(-1), testPicture(-1), testPicture(-1)}, everyTick(0, 12), {0, 3, 5, 8}},
        {"a late call restarts from it", 2 * kOne, {testPicture(-1), testPicture(-1), testPicture(-1)}, {0, 5, 6, 7}, {0, 5, 7}},
        {"one vsync late keeps the schedule", 2 * kOne, {testPicture(-1), testPicture(-1), testPicture(-1)}, {0, 3, 4}, {0, 3, 4}},
        {"time stamps two vsyncs apart", 2 * kOne, {testPicture(9000), testPicture(12003), testPicture(15006)}, everyTick(3, 12), {3, 5, 7}},
        {"time stamps across the 33-bit wrap", 2 * kOne, {testPicture(kWrap - 3003), testPicture(0), testPicture(3003)}, everyTick(0, 8), {0, 2, 4}},
        {"a late time-stamped picture moves the clock", 2 * kOne, {testPicture(0), testPicture(3003), testPicture(6006)}, {0, 6, 7, 8}, {0, 6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpegPlaybackState playback;
        playback.vsyncsPerPicture = c.vsyncsPerPicture;
        EXPECT_EQ(run(playback, c.pictures, c.calls), c.expected);
    }
}

TEST(MpegPacing, PicturesBeforeTheAnchor) {
    // Earlier than the anchor but after the clock's origin: due that much before the anchor's tick.
    MpegPlaybackState playback;
    playback.vsyncsPerPicture = 2 * kOne;
    ASSERT_TRUE(paceMpegPicture(playback, testPicture(30030), 10 * kOne).present);
    const MpegPacing earlier = paceMpegPicture(playback, testPicture(30030 - 3003), 9 * kOne);
    EXPECT_TRUE(earlier.present);
    EXPECT_EQ(earlier.due, 8 * kOne);

    // Earlier than the clock's origin: shown at once; near the origin at due 0, later the clock moves.
    MpegPlaybackState origin;
    ASSERT_TRUE(paceMpegPicture(origin, testPicture(6006), 0).present);
    const MpegPacing atOrigin = paceMpegPicture(origin, testPicture(0), kOne);
    EXPECT_TRUE(atOrigin.present);
    EXPECT_EQ(atOrigin.due, 0u);
    const MpegPacing moved = paceMpegPicture(origin, testPicture(0), 5 * kOne);
    EXPECT_TRUE(moved.present);
    EXPECT_EQ(moved.due, 5 * kOne);
    EXPECT_EQ(origin.basePtsTick, 5 * kOne);
    EXPECT_EQ(origin.nextDueTick, static_cast<int64_t>(7 * kOne));
}

TEST(MpegPacing, NinetyKilohertzToVsyncs) {
    EXPECT_EQ(mpegPtsToVsyncTicks(0), 0u);
    EXPECT_EQ(mpegPtsToVsyncTicks(3003), 2 * kOne);
    EXPECT_EQ(mpegPtsToVsyncTicks(90090), 60 * kOne);  // one second at 60000/1001 Hz
}
