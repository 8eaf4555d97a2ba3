// The interpolating backend's decisions: where frames are cut, how native kicks move to the midpoint,
// and which picture a present shows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gs/gl/gl_interp.h"

namespace interp {

// Cuts the stream of recorded operations into numbered frames, rewrites vertex positions inside a
// frame's packets, and picks the picture for each present. A cut moves everything recorded so far,
// the cutting request included, into the caller's frame. moveToMidpoints carries positions from
// call to call through its two maps, so frames have to reach it in order. choose steps as primary
// 10, shadow 11, primary 11, shadow 12, keeping its place in Showing, and prune drops the pictures
// that fall behind.
bool Capture::present(const GSPresentationRequest& request, Frame& out) {
    Op op;
    op.kind = Op::kPresent;
    op.index = static_cast<int32_t>(capture.requests.size());
    capture.requests.push_back(request);
    capture.ops.push_back(op);

    bool cut = request.DISPFB1 != lastDispfb1;
    // A game that never flips still gets a frame every fourth present.
    if (!cut) cut = ++sameDispfb1Count > 3;
    if (cut) {
        lastDispfb1 = request.DISPFB1;
        sameDispfb1Count = 0;
        ++frameNumber;
        out = std::move(capture);
        capture = Frame{};
    }
    // Recorded after the increment, so the cutting present already maps to the new number; a
    // repeated vsyncCount overwrites its entry.
    tickFrames[request.vsyncCount] = {frameNumber, cut};
    while (tickFrames.size() > kTickLimit) tickFrames.erase(tickFrames.begin());
    return cut;
}

namespace {

// The 12.4 fixed-point value of a midpoint coordinate, when it has one: a position that is not finite
// or lies outside the 32-bit range (a kick announced with a wild value) keeps its real position.
bool fixedPoint(float pixels, int32_t& out) {
    const float scaled = pixels * 16.0f;
    // The range is tested before the cast, which is undefined for values int32_t cannot hold;
    // 100.5 pixels gives 1608.
    if (!std::isfinite(scaled) || scaled < -2147483648.0f || scaled >= 2147483648.0f) return false;
    out = static_cast<int32_t>(scaled);
    return true;
}

}  // namespace

void moveToMidpoints(Frame& frame, Positions& previous, Positions& current, MoveCounters& counters) {
    current.clear();
    std::unordered_map<uint32_t, uint32_t> occurrences;
    for (const Op& op : frame.ops) {
        if (op.kind != Op::kProcessGIF || op.index < 0 || static_cast<size_t>(op.index) >= frame.nativeKicks.size())
            continue;
        GSNativeKickRecord& kick = frame.nativeKicks[static_cast<size_t>(op.index)];
        const uint32_t n = std::min<uint32_t>(kick.count, 64);
        // A tag can repeat within a frame, so its running occurrence joins the key: the second
        // kick with a tag pairs with the second one of the frame before.
        const uint64_t key = kickKey(kick.tag, occurrences[kick.tag]++);
        std::vector<std::pair<float, float>>& real = current[key];
        real.clear();
        // The real positions are stored before exactX and exactY are overwritten below, so the
        // next frame averages against them and not against midpoints.
        for (uint32_t i = 0; i < n; ++i) real.emplace_back(kick.exactX[i], kick.exactY[i]);

        const auto before = previous.find(key);
        if (before == previous.end() || before->second.size() != n) {
            ++counters.notFoundBefore;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t q = kick.qwOffset[i];
            if ((uint64_t(q) + 1) * 16 > op.c) continue;  // the vertex's unit lies beyond its packet
            const float mx = (before->second[i].first + kick.exactX[i]) * 0.5f;
            const float my = (before->second[i].second + kick.exactY[i]) * 0.5f;
            int32_t x = 0, y = 0;
            if (!fixedPoint(mx, x) || !fixedPoint(my, y)) continue;
            const size_t at = size_t(op.b) + size_t(q) * 16;
            if (at + 8 > frame.data.size()) continue;
            std::memcpy(&frame.data[at], &x, 4);
            std::memcpy(&frame.data[at + 4], &y, 4);
            kick.exactX[i] = mx;
            kick.exactY[i] = my;
            kick.expectedX[i] = static_cast<uint16_t>(x);
            kick.expectedY[i] = static_cast<uint16_t>(y);
        }
        ++counters.batchesMoved;
    }
    // This frame's positions become the next call's previous ones; the older map is cleared when
    // that call starts.
    std::swap(previous, current);
}

Choice choose(Showing& s, const std::map<uint64_t, GSPresentedFrame>& primaryFrames,
              const std::map<uint64_t, GSPresentedFrame>& shadowFrames) {
    Choice c;
    auto show = [&](bool fromShadow, uint64_t number) {
        c.show = true;
        c.fromShadow = fromShadow;
        c.number = number;
        s.number = number;
    };
    if (!s.started) {
        if (!primaryFrames.empty()) {
            show(false, primaryFrames.rbegin()->first);
            s.inBetween = false;
            s.started = true;
        }
    } else if (!primaryFrames.empty() && s.number + 2 < primaryFrames.rbegin()->first) {
        // With 10 shown, a newest primary of 13 is jumped to at once, while 12 is still reached
        // step by step.
        show(false, primaryFrames.rbegin()->first);
        s.inBetween = false;
        s.waitCount = 0;
        ++s.jumps;
    } else if (!s.inBetween) {
        const uint64_t next = s.number + 1;
        if (shadowFrames.count(next)) {
            show(true, next);
            s.inBetween = true;
            s.waitCount = 0;
            ++s.inBetweenShown;
        } else if (primaryFrames.count(next)) {
            // The in-between picture is waited for one present, then skipped.
            if (++s.waitCount >= 2) {
                show(false, next);
                s.waitCount = 0;
                ++s.skippedLate;
            }
        }
    } else if (primaryFrames.count(s.number)) {
        show(false, s.number);
        s.inBetween = false;
        s.waitCount = 0;
    }
    return c;
}

void prune(uint64_t shownNumber, std::map<uint64_t, GSPresentedFrame>& frames) {
    // Adding on the left keeps small shown numbers from wrapping below zero; with 10 shown, 7 goes
    // and 8 stays.
    for (auto it = frames.begin(); it != frames.end() && it->first + 2 < shownNumber;) it = frames.erase(it);
}

}  // namespace interp
