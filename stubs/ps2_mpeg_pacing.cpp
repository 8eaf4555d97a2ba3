// Pictures without time stamps follow each other by their display times; pictures with time stamps
// keep to an anchor taken at the first one. Either schedule restarts from the present call when the
// game comes a whole display time late, so a stalled game does not make the movie race to catch up.
#include "stubs/ps2_mpeg_pacing.h"

#include <algorithm>

namespace ps2_stubs {

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;
constexpr uint64_t kPtsWrap = uint64_t{1} << 33;

MpegPacing presentAt(MpegPlaybackState& playback, uint64_t due, uint64_t displayTime) {
    playback.nextDueTick = playback.presentationEndTick = static_cast<int64_t>(due + displayTime);
    return {true, due, displayTime};
}

MpegPacing restartNow(MpegPlaybackState& playback, uint64_t now, uint64_t displayTime) {
    playback.nextDueTick = static_cast<int64_t>(now);
    return presentAt(playback, now, displayTime);
}

}  // namespace

uint64_t mpegPtsToVsyncTicks(uint64_t x) {
    return (x / 3003) * kPtsWrap + ((x % 3003) * kPtsWrap + 1501) / 3003;
}

MpegPacing paceMpegPicture(MpegPlaybackState& playback, const MpegDecodedFrame& picture, uint64_t now) {
    const uint64_t perPicture = playback.vsyncsPerPicture ? playback.vsyncsPerPicture : 2 * kOne;
    const uint64_t repeat = static_cast<uint64_t>(std::max(picture.repeat, 0));
    const uint64_t display = std::max(kOne, ((repeat + 2) * perPicture + 1) >> 1);

    if (picture.pts < 0) {
        if (playback.nextDueTick < 0) return restartNow(playback, now, display);
        const uint64_t next = static_cast<uint64_t>(playback.nextDueTick);
        if (next > now) return {false, next, display};
        if (now - next >= display) return restartNow(playback, now, display);
        return presentAt(playback, next, display);
    }

    const uint64_t pts = static_cast<uint64_t>(picture.pts);
    if (playback.basePts < 0) {
        playback.basePts = picture.pts;
        playback.basePtsTick = now;
        return presentAt(playback, now, display);
    }
    const uint64_t delta = (pts - static_cast<uint64_t>(playback.basePts)) & (kPtsWrap - 1);
    uint64_t due = 0;
    if (delta < kOne) {
        due = playback.basePtsTick + mpegPtsToVsyncTicks(delta);
    } else {
        const uint64_t before = mpegPtsToVsyncTicks(kPtsWrap - delta);
        if (before < playback.basePtsTick) {
            due = playback.basePtsTick - before;
        } else {
            // Earlier than the clock's origin.
            if (now < display) return presentAt(playback, 0, display);
            playback.basePtsTick += now;
            return restartNow(playback, now, display);
        }
    }
    if (due > now) return {false, due, display};
    if (now - due >= display) {
        playback.basePtsTick += now - due;
        return restartNow(playback, now, display);
    }
    return presentAt(playback, due, display);
}

}  // namespace ps2_stubs
