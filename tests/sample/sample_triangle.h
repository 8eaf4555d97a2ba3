// The sample title's VU0 part: where its triangle's inputs and results sit in its data, and what MPFR
// says the library must make of them on the game thread (toward zero). The in-process test and the
// start-up test's guest dump both check against it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/stubs_vu0/vu0_oracle.h"

namespace sample_triangle {

// Offsets from the start of the sample's data (0x101000).
constexpr uint32_t kInputs = 4096;
constexpr uint32_t kWorld = 4304, kView = 4368, kScreen = 4432, kViewScreen = 4496, kTotal = 4560;
constexpr uint32_t kCoordinates = 4624;
constexpr uint32_t kClip = 4672;
constexpr uint32_t kDone = 4676;  // 0x3D3D once the part ran
constexpr uint32_t kDoneValue = 0x3D3Du;
constexpr uint32_t kPacket = 4688;  // the GIF packet: tag, PRIM, RGBAQ, three XYZ2
constexpr uint32_t kPacketBytes = 96;

// The values sample.S holds at kInputs, in that order (the test checks the assembler made the same
// floats of them).
inline const vu0_oracle::TriangleScene kScene = {
    {0.3f, -0.7f, 1.1f, 0},
    {1.5f, -0.25f, 3.0f, 0},
    {0.7f, 1.3f, -12.0f, 1},
    {-0.05f, -0.1f, 1.0f, 0},
    {0, 1, 0, 0},
    {-1, -1, 0, 1, 1, -1, 0.5f, 1, 0, 1.2f, -0.3f, 1},
    {512, 1, 1, 320, 224, 1, 16777215, 0.1f},
    1000,
    {0, 0, 0, 0},
    {640, 448, 0, 0},
};

inline vu0_oracle::TriangleResults expected() {
    vu0_oracle::Reference towardZero(true);
    return vu0_oracle::triangle(towardZero, kScene);
}

inline uint32_t wordAt(const uint8_t* data, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, data + offset, 4);
    return value;
}

// Every input and result the guest holds, bit for bit; `data` is the guest's data (0x101000).
inline void expectStoredResults(const uint8_t* data) {
    const std::pair<uint32_t, std::vector<float>> inputs[] = {
        {kInputs, {kScene.angles, kScene.angles + 4}},
        {kInputs + 16, {kScene.position, kScene.position + 4}},
        {kInputs + 32, {kScene.eye, kScene.eye + 4}},
        {kInputs + 48, {kScene.look, kScene.look + 4}},
        {kInputs + 64, {kScene.up, kScene.up + 4}},
        {kInputs + 80, {kScene.vertices, kScene.vertices + 12}},
        {kInputs + 128, {kScene.windowMin, kScene.windowMin + 4}},
        {kInputs + 144, {kScene.windowMax, kScene.windowMax + 4}},
        {kInputs + 160, {kScene.screen, kScene.screen + 8}},
        {kInputs + 192, {kScene.farz}},
    };
    for (const auto& [offset, values] : inputs)
        for (std::size_t j = 0; j < values.size(); ++j)
            ASSERT_EQ(wordAt(data, offset + 4 * static_cast<uint32_t>(j)), std::bit_cast<uint32_t>(values[j]))
                << "input at +" << offset << " lane " << j;

    const vu0_oracle::TriangleResults e = expected();
    const std::pair<uint32_t, const float*> matrices[] = {
        {kWorld, e.world}, {kView, e.view}, {kScreen, e.screen}, {kViewScreen, e.viewScreen}, {kTotal, e.total}};
    for (const auto& [offset, want] : matrices)
        for (uint32_t j = 0; j < 16; ++j)
            EXPECT_EQ(wordAt(data, offset + 4 * j), std::bit_cast<uint32_t>(want[j])) << "matrix at +" << offset << " lane " << j;
    for (uint32_t j = 0; j < 12; ++j)
        EXPECT_EQ(static_cast<int32_t>(wordAt(data, kCoordinates + 4 * j)), e.coordinates[j]) << "screen lane " << j;
    EXPECT_EQ(wordAt(data, kClip), e.clip);
    EXPECT_EQ(wordAt(data, kDone), kDoneValue);
}

}  // namespace sample_triangle
