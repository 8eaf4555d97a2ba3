// The out-of-line form of generated memory accesses must behave like the inline test plus the fast
// helpers: main memory directly (with the wrap at its end), special addresses through the runtime with
// the instruction's pc stored first.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

TEST(GuestAccessForm, OutOfLineAccessesAgreeWithTheRuntimeAtEveryWidth) {
    auto runtime = std::make_unique<PS2Runtime>();
    ASSERT_TRUE(runtime->memory().initialize(kPs2MainMemorySize));
    uint8_t* rdram = runtime->memory().rdram;
    R5900Context ctx{};

    struct Case {
        uint32_t address;
        bool special;
    };
    const Case cases[] = {
        {0x00001000u, false}, {0x01FFFFF8u, false},  // the last doubleword of main memory
        {0x30001000u, false},                        // the kuseg mirror
        {0x80002000u, false},                        // kseg0
        {0x70000010u, true},  {0x70003FF8u, true},   // the scratchpad
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(Ps2IsSpecialAddress(c.address), c.special);
        uint32_t pc = 0x00200000u;
        auto expectPc = [&](uint32_t instruction) {
            // Only the slow path stores the instruction's pc.
            EXPECT_EQ(ctx.pc, c.special ? instruction : 0xFFFFFFFFu);
            ctx.pc = 0xFFFFFFFFu;
        };
        ctx.pc = 0xFFFFFFFFu;
        ps2GuestStore64(rdram, &ctx, runtime.get(), pc, c.address, 0x1122334455667788ull);
        expectPc(pc);
        EXPECT_EQ(runtime->Load64(rdram, &ctx, c.address), 0x1122334455667788ull);
        ctx.pc = 0xFFFFFFFFu;
        EXPECT_EQ(ps2GuestLoad64(rdram, &ctx, runtime.get(), ++pc, c.address), 0x1122334455667788ull);
        expectPc(pc);
        EXPECT_EQ(ps2GuestLoad32(rdram, &ctx, runtime.get(), ++pc, c.address + 4), 0x11223344u);
        expectPc(pc);
        EXPECT_EQ(ps2GuestLoad16(rdram, &ctx, runtime.get(), ++pc, c.address + 2), 0x5566u);
        expectPc(pc);
        EXPECT_EQ(ps2GuestLoad8(rdram, &ctx, runtime.get(), ++pc, c.address + 1), 0x77u);
        expectPc(pc);
        ps2GuestStore32(rdram, &ctx, runtime.get(), ++pc, c.address, 0xA0B0C0D0u);
        expectPc(pc);
        ps2GuestStore16(rdram, &ctx, runtime.get(), ++pc, c.address + 4, 0xE0F0u);
        expectPc(pc);
        ps2GuestStore8(rdram, &ctx, runtime.get(), ++pc, c.address + 7, 0x99u);
        expectPc(pc);
        EXPECT_EQ(runtime->Load64(rdram, &ctx, c.address), 0x9922E0F0A0B0C0D0ull);
        if (!c.special) {
            EXPECT_EQ(Ps2FastRead64(rdram, c.address), 0x9922E0F0A0B0C0D0ull);
        }
    }
}

}  // namespace
