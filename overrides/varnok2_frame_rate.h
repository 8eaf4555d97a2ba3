// Keeps the game's 60 FPS logic switch ("fps60run") in step with its camera: on only while the user
// chose 60 FPS ("fps60") and the game's own camera runs, so scenes without it keep 30 FPS logic.
#pragma once

#include <atomic>
#include <cstdint>

namespace varnok2 {

// Host frames since the game camera last called the look-at routine. The camera override stores 0
// on GameThread; the frame hook increments it on the main thread.
extern std::atomic<int32_t> g_framesSinceGameCamera;

// The menu frame hook, once per host frame on the main thread.
void updateFrameRate();

// Test hook: the state of a fresh process (counter 1000, no cutscene reported).
void resetFrameRateForTest();

}  // namespace varnok2
