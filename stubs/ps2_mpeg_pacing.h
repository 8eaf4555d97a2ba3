// When a decoded picture is due, on the console's vsync clock. Times are vsync ticks in unsigned
// 32.32 fixed point; 90 kHz time stamps run on a 33-bit clock that wraps.
#pragma once

#include <cstdint>

#include "stubs/ps2_stubs_mpeg.h"

namespace ps2_stubs {

struct MpegPacing {
    bool present = false;      // show it now; otherwise wait for `due`
    uint64_t due = 0;          // 32.32 tick at which it is shown
    uint64_t displayTime = 0;  // 32.32 ticks it stays on screen
    // The vsync count to wait for when not presenting: the thread wakes as the counter reaches it.
    uint64_t waitVSyncTarget() const { return ((due + 0xFFFFFFFFu) >> 32) - 1; }
};

// 90 kHz ticks to 32.32 vsync ticks (one vsync is 1501.5 ticks), rounded half up.
uint64_t mpegPtsToVsyncTicks(uint64_t ticks90k);

// Decides for the oldest picture at `now` (32.32). Presenting moves the playback's schedule on by the
// picture's display time; a late picture restarts the schedule from now.
MpegPacing paceMpegPicture(MpegPlaybackState& playback, const MpegDecodedFrame& picture, uint64_t now);

}  // namespace ps2_stubs
