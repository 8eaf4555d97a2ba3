// The interpolating backend's decisions as tables: where frames are cut, how native kicks move to the
// midpoint, and which picture each present shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gs/gl/gl_interp.h"

namespace {

using interp::Capture;
using interp::Frame;
using interp::Op;

// Fields other than DISPFB1 and vsyncCount stay zero, so the presents of a case differ just in the
// buffer they show and in the tick that names them in tickFrames.
GSPresentationRequest request(uint64_t dispfb1, uint64_t tick) {
    GSPresentationRequest r{};
    r.DISPFB1 = dispfb1;
    r.vsyncCount = tick;
    return r;
}

struct CutCase {
    const char* name;
    std::vector<uint64_t> dispfb1;  // one per present
    std::string cuts;               // 'x' where a present cuts a frame
};

// A present cuts when its DISPFB1 differs from the one before it, or when it is the fourth in a
// row without a cut. In the last case the first 7 cuts at index 0, the change to 8 cuts at index 3
// after two uncut presents, and the count then starts over, so the next cut falls on index 7. All
// ones at the very start counts as no change, which is why that case waits until index 3.
TEST(InterpCapture, FrameCuts) {
    const CutCase cases[] = {
        {"flipping every present", {0x1000, 0x2000, 0x1000, 0x2000, 0x1000}, "xxxxx"},
        {"one buffer: every fourth present after the first", std::vector<uint64_t>(13, 0x1000), "x...x...x...x"},
        {"a first DISPFB1 of all ones", {~0ull, ~0ull, ~0ull, ~0ull, 0x5}, "...xx"},
        {"a flip resets the count", {7, 7, 7, 8, 8, 8, 8, 8}, "x..x...x"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture;
        std::string cuts;
        uint64_t frames = 0;
        for (size_t i = 0; i < c.dispfb1.size(); ++i) {
            // One ordinary op goes in ahead of each present, so a cut frame holds more than
            // presents and the check for an empty recording has something to see removed.
            Op packet;
            packet.kind = Op::kWriteRegisterRaw;
            capture.capture.ops.push_back(packet);
            Frame out;
            const bool cut = capture.present(request(c.dispfb1[i], 1000 + i), out);
            cuts += cut ? 'x' : '.';
            if (cut) {
                ++frames;
                // The cut frame ends with this present; the recording starts again empty.
                ASSERT_FALSE(out.ops.empty());
                EXPECT_EQ(out.ops.back().kind, Op::kPresent);
                EXPECT_EQ(out.requests.back().vsyncCount, 1000 + i);
                EXPECT_TRUE(capture.capture.ops.empty());
            }
            // at() throws when the present left no entry for its tick. Before the first cut the
            // number is 0: in the all-ones case ticks 1000 to 1002 give 0 and false, 1003 gives 1
            // and true, 1004 gives 2 and true.
            const auto entry = capture.tickFrames.at(1000 + i);
            EXPECT_EQ(entry.first, frames) << "a request maps to the frame it closed or the last one cut";
            EXPECT_EQ(entry.second, cut);
        }
        EXPECT_EQ(cuts, c.cuts);
    }
}

TEST(InterpCapture, KeepsTheNewest512Ticks) {
    Capture capture;
    for (uint64_t tick = 1; tick <= 600; ++tick) {
        Frame out;
        capture.present(request(tick, tick), out);
    }
    EXPECT_EQ(capture.tickFrames.size(), 512u);
    // Of 600 ticks the 512 newest stay, so 1 to 88 are gone and 89 is the oldest.
    EXPECT_EQ(capture.tickFrames.begin()->first, 89u);
    EXPECT_EQ(capture.tickFrames.rbegin()->first, 600u);
}

// A frame of kicks: each a packet of `units` 16-byte units whose vertex i lies in unit qword[i].
struct Kick {
    uint32_t id;
    std::vector<std::pair<float, float>> xy;
    std::vector<uint16_t> qword;
    // Four units make a 64-byte packet with units 0 to 3; a qword entry of 4 names a unit outside
    // it.
    uint32_t units = 4;
};

// Converts pixels to sixteenths, truncated toward zero: 50.5 becomes 808. Infinite or huge values
// give 0, because converting a float that does not fit int32_t is undefined, and 4096 * 16 = 65536
// is already one past what uint16_t holds.
uint16_t fixed(float pixels) {
    return std::isfinite(pixels) && std::fabs(pixels) < 4096 ? static_cast<uint16_t>(static_cast<int32_t>(pixels * 16)) : 0;
}

// Lays the packets end to end in f.data and gives each kick one op and one record at the same
// index, which lets the tables use ops[k] and nativeKicks[k] together. Positions go into the
// records alone and the packets are filled with 0xEE, so a packet byte that differs later was
// written by moveToMidpoints.
Frame frameOf(const std::vector<Kick>& kicks) {
    Frame f;
    for (const Kick& k : kicks) {
        Op op;
        op.kind = Op::kProcessGIF;
        op.a = 1;
        // The offset is the data size before the resize below; taken afterwards it would point
        // past this packet.
        op.b = static_cast<uint32_t>(f.data.size());
        op.c = k.units * 16;
        f.data.resize(f.data.size() + op.c, 0xEE);
        GSNativeKickRecord r{};
        r.tag = k.id;
        r.count = static_cast<uint32_t>(k.xy.size());
        for (size_t i = 0; i < k.xy.size(); ++i) {
            r.exactX[i] = k.xy[i].first;
            r.exactY[i] = k.xy[i].second;
            r.qwOffset[i] = k.qword[i];
            r.expectedX[i] = fixed(k.xy[i].first);
            r.expectedY[i] = fixed(k.xy[i].second);
        }
        op.index = static_cast<int32_t>(f.nativeKicks.size());
        f.nativeKicks.push_back(r);
        f.ops.push_back(op);
    }
    return f;
}

// Reads X (half 0) or Y (half 1) from the start of a unit. The data is a byte vector, so memcpy
// avoids reading it through an int32_t pointer.
int32_t word(const Frame& f, const Op& op, uint32_t unit, uint32_t half) {
    int32_t v;
    std::memcpy(&v, &f.data[op.b + unit * 16 + half * 4], 4);
    return v;
}

TEST(InterpMove, MidpointsInPacketAndRecord) {
    interp::Positions previous, current;
    interp::MoveCounters counters;
    Frame before = frameOf({{5, {{100.0f, 50.0f}}, {1}}});
    // This call is made to leave the frame's positions in `previous`, where the next call looks
    // for its match.
    interp::moveToMidpoints(before, previous, current, counters);
    EXPECT_EQ(counters.notFoundBefore, 1u) << "nothing in the frame before the first";

    Frame now = frameOf({{5, {{104.0f, 50.5f}}, {1}}});
    interp::moveToMidpoints(now, previous, current, counters);
    EXPECT_EQ(counters.batchesMoved, 1u);
    // X is (100 + 104) / 2 = 102 pixels, times 16 is 1632. Y is (50 + 50.5) / 2 = 50.25, which
    // gives 804.
    EXPECT_EQ(word(now, now.ops[0], 1, 0), 1632);
    EXPECT_EQ(word(now, now.ops[0], 1, 1), 804);
    const GSNativeKickRecord& k = now.nativeKicks[0];
    EXPECT_EQ(k.expectedX[0], 1632);
    EXPECT_EQ(k.expectedY[0], 804);
    EXPECT_FLOAT_EQ(k.exactX[0], 102.0f);
    EXPECT_FLOAT_EQ(k.exactY[0], 50.25f);
    EXPECT_EQ(now.data[now.ops[0].b], 0xEE) << "unit 0 is not the vertex's";
    // The next frame is matched against this frame's real positions, not the moved ones.
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_FLOAT_EQ(previous.begin()->second[0].first, 104.0f);
}

struct MoveCase {
    const char* name;
    std::vector<Kick> before, now;
    // Per kick of `now`, per vertex: the X written into its unit, or INT32_MIN for "left alone".
    std::vector<std::vector<int32_t>> x;
    uint64_t moved, notFound;
};

TEST(InterpMove, MatchingTable) {
    constexpr int32_t kUntouched = std::numeric_limits<int32_t>::min();
    const float inf = std::numeric_limits<float>::infinity();
    // Kicks are paired by id and by occurrence within that id, so the second 3 goes from 20 to 30
    // and lands on 25. A kick still counts as moved when some of its vertices are left alone: 1e30
    // * 16 does not fit 32 bits and half of infinity is infinity, yet vertex 2 moves to 3 and the
    // kick counts once.
    const MoveCase cases[] = {
        {"same id twice: matched in recording order",
         {{3, {{10, 0}}, {0}}, {3, {{20, 0}}, {0}}},
         {{3, {{12, 0}}, {0}}, {3, {{30, 0}}, {0}}},
         {{11 * 16}, {25 * 16}},
         2, 0},
        {"vertex count changed: real position, counted",
         {{4, {{10, 0}, {20, 0}}, {0, 1}}},
         {{4, {{14, 0}}, {0}}},
         {{kUntouched}},
         0, 1},
        {"unit past the packet: left alone",
         {{6, {{10, 0}, {10, 0}}, {0, 3}}},
         {{6, {{20, 0}, {20, 0}}, {0, 4}, 4}},
         {{15 * 16, kUntouched}},
         1, 0},
        {"a midpoint with no 32-bit fixed-point value keeps its real position",
         {{7, {{1e30f, 0}, {inf, 0}, {2, 0}}, {0, 1, 2}}},
         {{7, {{1e30f, 0}, {0, 0}, {4, 0}}, {0, 1, 2}}},
         {{kUntouched, kUntouched, 3 * 16}},
         1, 0},
        {"an id not seen before",
         {{8, {{1, 1}}, {0}}},
         {{9, {{5, 5}}, {0}}},
         {{kUntouched}},
         0, 1},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        interp::Positions previous, current;
        interp::MoveCounters counters;
        Frame before = frameOf(c.before);
        interp::moveToMidpoints(before, previous, current, counters);
        // The first frame has no predecessor and has counted its own kicks as not found; the
        // expected numbers are for the second frame alone.
        counters = {};
        Frame now = frameOf(c.now);
        interp::moveToMidpoints(now, previous, current, counters);
        EXPECT_EQ(counters.batchesMoved, c.moved);
        EXPECT_EQ(counters.notFoundBefore, c.notFound);
        for (size_t k = 0; k < c.x.size(); ++k) {
            for (size_t i = 0; i < c.x[k].size(); ++i) {
                const uint32_t unit = c.now[k].qword[i];
                if (c.x[k][i] == kUntouched) {
                    // Unit 4 of a four-unit packet would end at byte 80 of 64. Reading it could
                    // run off the end of the data, so for such a vertex just the record is
                    // checked.
                    if ((unit + 1) * 16 <= now.ops[k].c) {
                        EXPECT_EQ(now.data[now.ops[k].b + unit * 16], 0xEE) << k << "/" << i;
                    }
                    EXPECT_EQ(now.nativeKicks[k].exactX[i], c.now[k].xy[i].first) << k << "/" << i;
                } else {
                    EXPECT_EQ(word(now, now.ops[k], unit, 0), c.x[k][i]) << k << "/" << i;
                }
            }
        }
    }
}

// One present of the choice table: the frame numbers published so far by each backend, and what the
// present shows ("p3": real frame 3, "s4": in-between frame 4, "": nothing new).
struct Step {
    // Each list is the whole map at that present, not an addition to it, so numbers can be gone
    // again, as 1 to 3 are in the last step of the jump case.
    std::vector<uint64_t> primary, shadow;
    std::string shows;
};

struct ChoiceCase {
    const char* name;
    std::vector<Step> steps;
    uint64_t inBetween, skipped, jumps;
};

// After real frame n comes in-between n + 1, then real n + 1. If the real frame is there but its
// in-between is not, one present shows nothing new and the next takes the real frame and counts a
// skip. When the newest real frame is three ahead, as 4 is of 1, it is shown at once and counted
// as a jump; 3 after 1 is still played in order.
TEST(InterpChoice, WhichPictureEachPresentShows) {
    const ChoiceCase cases[] = {
        {"nothing published yet", {{{}, {}, ""}, {{}, {1}, ""}}, 0, 0, 0},
        {"starts at the newest real frame", {{{1, 2}, {}, "p2"}}, 0, 0, 0},
        {"in-between, then its real frame",
         {{{1}, {}, "p1"}, {{1}, {2}, "s2"}, {{1}, {2}, ""}, {{1, 2}, {2}, "p2"}, {{1, 2}, {2, 3}, "s3"}},
         1 + 1, 0, 0},
        {"one present of waiting, then skipped",
         {{{1}, {}, "p1"}, {{1, 2}, {}, ""}, {{1, 2}, {}, "p2"}, {{1, 2, 3}, {3}, "s3"}},
         1, 1, 0},
        {"jump when three ahead", {{{1}, {}, "p1"}, {{1, 2, 3, 4}, {2}, "p4"}, {{4}, {5}, "s5"}}, 1, 0, 1},
        {"two ahead is no jump", {{{1}, {}, "p1"}, {{1, 2, 3}, {2}, "s2"}}, 1, 0, 0},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One state serves the whole case, carrying the position and the counters from step to
        // step, while the two maps are rebuilt for each present.
        interp::Showing state;
        std::string shown;
        for (const Step& step : c.steps) {
            std::map<uint64_t, GSPresentedFrame> primary, shadow;
            for (uint64_t n : step.primary) primary[n] = GSPresentedFrame{};
            for (uint64_t n : step.shadow) shadow[n] = GSPresentedFrame{};
            const interp::Choice choice = interp::choose(state, primary, shadow);
            const std::string got =
                choice.show ? std::string(choice.fromShadow ? "s" : "p") + std::to_string(choice.number) : "";
            EXPECT_EQ(got, step.shows) << "after " << shown;
            shown += "[" + got + "]";
        }
        EXPECT_EQ(state.inBetweenShown, c.inBetween);
        EXPECT_EQ(state.skippedLate, c.skipped);
        EXPECT_EQ(state.jumps, c.jumps);
    }
}

TEST(InterpChoice, DropsFramesMoreThanTwoBehind) {
    std::map<uint64_t, GSPresentedFrame> frames;
    for (uint64_t n = 1; n <= 6; ++n) frames[n] = GSPresentedFrame{};
    // The oldest number kept is 5 - 2 = 3. Frame 6, newer than the number given, stays too.
    interp::prune(5, frames);
    std::vector<uint64_t> left;
    for (const auto& [n, f] : frames) left.push_back(n);
    EXPECT_EQ(left, (std::vector<uint64_t>{3, 4, 5, 6}));
}

}  // namespace
