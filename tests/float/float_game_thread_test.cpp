// The inline fast paths as translated code runs them: on "GameThread", under the rounding mode the
// scheduler sets, with no scope of their own. Their results must be the console's, cut toward zero, on
// the inputs where nearest rounding would differ.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "runtime/ps2_float.h"
#include "tests/testkit/guest_kit.h"

namespace {

using guest_kit::GuestMachine;

constexpr uint32_t kEntry = 0x12E100u;

struct Operation {
    const char* name;
    float (*run)(float, float);
    uint32_t a, b, expected;
};

const Operation kOperations[] = {
    {"1 / 3", [](float a, float b) { return ps2_fdiv(a, b); }, 0x3F800000, 0x40400000, 0x3EAAAAAA},
    {"(1 + 2^-23) + 2^-24", [](float a, float b) { return ps2_fadd(a, b); }, 0x3F800001, 0x33800000, 0x3F800001},
    {"1 - 2^-30", [](float a, float b) { return ps2_fsub(a, b); }, 0x3F800000, 0x30800000, 0x3F7FFFFF},
    {"3 x (1 + 2^-23)", [](float a, float b) { return ps2_fmul(a, b); }, 0x40400000, 0x3F800001, 0x40400001},
    {"largest normal + itself", [](float a, float b) { return ps2_fadd(a, b); }, 0x7F7FFFFF, 0x7F7FFFFF, 0x7FFFFFFF},
    // A denormal operand is a zero to the console; the host, cutting toward zero, would give 1 - 2^-24,
    // 3 - 2^-22 and 2^-27.
    {"1 + (-denormal)", [](float a, float b) { return ps2_fadd(a, b); }, 0x3F800000, 0x80000001, 0x3F800000},
    {"3 - denormal", [](float a, float b) { return ps2_fsub(a, b); }, 0x40400000, 0x00000001, 0x40400000},
    {"2^100 x denormal", [](float a, float b) { return ps2_fmul(a, b); }, 0x71800000, 0x00400000, 0x00000000},
};

std::vector<uint32_t> s_results;

void floatingCode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    for (const Operation& op : kOperations)
        s_results.push_back(std::bit_cast<uint32_t>(op.run(std::bit_cast<float>(op.a), std::bit_cast<float>(op.b))));
    // An error is the plainest way out of run().
    ctx->pc = kEntry + 4;
    throw std::runtime_error("done");
}

TEST(FloatOnTheGameThread, FastPathsTruncateUnderTheSchedulersRounding) {
    GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&floatingCode, {kEntry});
    machine.reset(kEntry);
    s_results.clear();
    EXPECT_THROW(machine.run(), std::runtime_error);

    ASSERT_EQ(s_results.size(), std::size(kOperations));
    for (size_t i = 0; i < std::size(kOperations); ++i)
        EXPECT_EQ(s_results[i], kOperations[i].expected) << kOperations[i].name;
}

}  // namespace
