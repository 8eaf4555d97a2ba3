// This game's overrides: what each unit offers its descriptor and its tests.
#pragma once

#include <cstdint>

#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace varnok2 {

// Guest addresses the overrides replace or read.
constexpr uint32_t kSpriteBegin = 0x3BA040;
constexpr uint32_t kSpriteColour = 0x3B9ED0;
constexpr uint32_t kSpriteAdd = 0x3BA200;
constexpr uint32_t kSkipRequest = 0x2D7AB0;
constexpr uint32_t kFrameStep = 0x2D7840;
constexpr uint32_t kColourWord = 0x0064C840;
constexpr uint32_t kNumData = 0x2613B0;
constexpr uint32_t kOutputChunks = 0x2459A8;

namespace ring {
void apply(PS2Runtime& runtime);
void begin(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void colour(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void add(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void skipRequest(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void frameStep(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Test hooks: a fresh process's state, and the monotonic clock in nanoseconds (null: the real one).
void resetForTest();
void setClockForTest(uint64_t (*clock)());
}  // namespace ring

namespace adx {
void apply(PS2Runtime& runtime);
void numData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void outputChunks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void resetForTest();
}  // namespace adx

}  // namespace varnok2

#include <atomic>

namespace varnok2::shoulder {
extern std::atomic<bool> g_controlsTaken;
extern std::atomic<int32_t> g_framesSincePose;
extern std::atomic<bool> g_fightsOnly;
extern std::atomic<int32_t> g_mouseSens;
void apply(PS2Runtime& runtime);
void lookAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
bool modeAllowed(uint32_t mode);
// std::remainder(radians, 2 pi) of a float, bit for bit; the camera's angle wrapping.
float wrapAngle(float radians);
void releaseControls();
void idleHook();
// Test hook: a fresh process's camera state; the settings are read again at their next use.
void resetForTest();
// Test hook: the routine run as the game's look-at routine (null: the resident overlay's).
void setOriginalForTest(TranslatedFunction original);
}  // namespace varnok2::shoulder
