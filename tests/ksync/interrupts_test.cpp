// Interrupt handlers under the run loop: their order, cause masking with the pending-while-masked
// delivery, handler-level enables, DMAC causes acknowledged while masked, and causes beyond the mask.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/ps2_memory.h"
#include "tests/ksync/script_kit.h"

namespace {

using namespace ksync;

constexpr uint32_t kMain = 0x140000u;
constexpr uint32_t kDStat = 0x1000E010u;
constexpr uint32_t kCallerGp = 0x00177770u;

Step raise(EeIrqController controller, uint32_t cause, int times = 1) {
    return host([=](uint8_t*, R5900Context*, PS2Runtime* rt) {
        for (int i = 0; i < times; ++i) rt->eeScheduler()->hooks().dispatchIrq(controller, cause);
    });
}

Step completeDmac(uint32_t channel, bool acknowledge) {
    return host([=](uint8_t* rdram, R5900Context*, PS2Runtime* rt) {
        PS2Memory& memory = rt->memory();
        memory.ioRegisters[kDStat] |= 1u << channel;  // the channel finished
        ps2_syscalls::dispatchDmacHandlersForCause(rdram, rt, channel);
        if (acknowledge) memory.writeIORegister(kDStat, 1u << channel);
    });
}

}  // namespace

TEST(Interrupts, OrderMaskingPendingAndHandlerEnables) {
    ScriptMachine m;
    const uint32_t h1 = ScriptMachine::handlerAddress(1);
    const uint32_t h2 = ScriptMachine::handlerAddress(2);
    const uint32_t h3 = ScriptMachine::handlerAddress(3);
    m.script(kMain, {
                        host([](uint8_t*, R5900Context* ctx, PS2Runtime*) {
                            guest_kit::setGpr32(ctx, guest_kit::gp, kCallerGp);
                        }),                                        // 0
                        sys(16, 9, h1, 0, 0x11),                   // 1  id 1, before the others
                        sys(16, 9, h2, 1, 0x22),                   // 2  id 2, after the others
                        sys(16, 9, h3, 0, 0x33),                   // 3  id 3, before all: runs first
                        sys(16, 9, ScriptMachine::kNoFunction, 0, 0),  // 4 id 4, never runs
                        raise(EeIrqController::Intc, 9),           // 5
                        waitVSync(1),                              // 6  h3 h1 h2
                        sys(21, 9),                                // 7  disable: was enabled
                        sys(21, 9),                                // 8  already disabled
                        raise(EeIrqController::Intc, 9, 3),        // 9  remembered once
                        waitVSync(1),                              // 10 nothing runs
                        sys(93, 0, 1),                             // 11 handler 1 off
                        sys(20, 9),                                // 12 enable: delivers the pending cause
                        sys(20, 9),                                // 13 already enabled
                        waitVSync(1),                              // 14 h3 h2
                        sys(17, 9, 2),                             // 15 ids 1, 3, 4 remain
                        sys(17, 8, 1),                             // 16 wrong cause: nothing removed
                        sys(-92, 0, 1),                            // 17 handler 1 on again
                        sys(22, 40),                               // 18 no mask bit above 31
                        sys(16, 40, h2, 0, 0x40),                  // 19 id 5
                        raise(EeIrqController::Intc, 40),          // 20 cause 40 is never masked
                        sys(18, 5, h1, 0, 0x55),                   // 21 DMAC id 1
                        sys(23, 5),                                // 22 disable channel 5
                        completeDmac(5, false),                    // 23 pending, status bit still set
                        sys(22, 5),                                // 24 delivered now
                        sys(-29, 5),                               // 25
                        completeDmac(5, true),                     // 26 the game acknowledged it
                        sys(-28, 5),                               // 27 not delivered
                        waitVSync(1),                              // 28 h2 (cause 40), h1 (DMAC 5)
                        raise(EeIrqController::Intc, 9),           // 29 h3 h1
                        waitVSync(1),                              // 30
                        stop(),
                    });

    m.run(kMain);

    const std::vector<StepRecord> expected = {
        {1, 1, 1},  {1, 2, 2},  {1, 3, 3},  {1, 4, 4},  {1, 6, 1},  {1, 7, 1},  {1, 8, 0},  {1, 10, 1},
        {1, 11, 0}, {1, 12, 1}, {1, 13, 0}, {1, 14, 1}, {1, 15, 3}, {1, 16, 0}, {1, 17, 0}, {1, 18, 0},
        {1, 19, 5}, {1, 21, 1}, {1, 22, 1}, {1, 24, 1}, {1, 25, 1}, {1, 27, 1}, {1, 28, 1}, {1, 30, 1},
    };
    EXPECT_EQ(m.steps, expected);
    const std::vector<HandlerCall> calls = {
        {3, 9, 0x33, 0, 0}, {1, 9, 0x11, 0, 0}, {2, 9, 0x22, 0, 0},  // first raise
        {3, 9, 0x33, 0, 2}, {2, 9, 0x22, 0, 2},                      // the pending one, handler 1 off
        {2, 40, 0x40, 0, 3}, {1, 5, 0x55, 0, 3},                     // cause 40, then the DMAC channel
        {3, 9, 0x33, 0, 4}, {1, 9, 0x11, 0, 4},                      // handler 2 removed
    };
    EXPECT_EQ(m.handlers, calls);

    const EeKernelObjects& k = m.bench.objects();
    EXPECT_EQ(k.irqPendingWhileMasked(false), 0u);
    EXPECT_EQ(k.irqPendingWhileMasked(true), 0u) << "the acknowledged channel left the pending set too";
    ASSERT_NE(k.irqHandler(false, 1), nullptr);
    EXPECT_EQ(k.irqHandler(false, 1)->gp, kCallerGp);
    EXPECT_EQ(k.irqHandler(false, 2), nullptr);
}

TEST(Interrupts, HandlersRunWithTheRegisteringGp) {
    ScriptMachine m;
    static uint32_t seenGp = 0;
    seenGp = 0;
    guest_kit::FunctionTable table;
    constexpr uint32_t kProbe = 0x158000u;
    table.add([](uint8_t*, R5900Context* ctx, PS2Runtime*) {
        seenGp = guest_kit::gpr32(ctx, guest_kit::gp);
        guest_kit::jrRa(ctx);
    }, {kProbe});
    m.script(kMain, {
                        host([](uint8_t*, R5900Context* ctx, PS2Runtime*) {
                            guest_kit::setGpr32(ctx, guest_kit::gp, kCallerGp);
                        }),
                        sys(16, 2, kProbe, 0, 0),  // vblank start
                        waitVSync(1),
                        waitVSync(1),
                        stop(),
                    });
    m.run(kMain);
    EXPECT_EQ(seenGp, kCallerGp);
}

namespace {

// A DMAC handler that signals the semaphore its argument names, from interrupt context (-67).
constexpr uint32_t kSignalHandler = 0x159000u;
constexpr uint32_t kSignalResume = kSignalHandler + 8;

void signalFromHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (ctx->pc != kSignalResume) {
        guest_kit::setGpr32(ctx, guest_kit::a0, guest_kit::gpr32(ctx, guest_kit::a1));
        guest_kit::setGpr32(ctx, guest_kit::v1, static_cast<uint32_t>(-67));
        guest_kit::syscall(rdram, ctx, rt, kSignalHandler + 4);
    }
    guest_kit::jrRa(ctx);
}

constexpr uint32_t kThreadA = 0x141000u;
constexpr uint32_t kSema = 0x00200000u;  // initial 0, max 1

}  // namespace

TEST(Interrupts, ACompletionBeforeItsWaitIsKept) {
    ScriptMachine m;
    guest_kit::FunctionTable table;
    table.add(&signalFromHandler, {kSignalHandler, kSignalResume});
    m.bench.putWords(kSema, {0, 1, 0, 0, 0, 0});
    m.script(kMain, {
                        sys(64, kSema),                        // 0 semaphore 1
                        sys(18, 2, kSignalHandler, 0, 1),      // 1 GIF completion signals it
                        completeDmac(2, false),                // 2 completes before anyone waits
                        waitVSync(1),                          // 3 the handler runs
                        sys(68, 1),                            // 4 the wait finds the count
                        startThread(kThreadA, 5),              // 5 thread 2 waits for the next one
                        waitVSync(1),                          // 6
                        completeDmac(2, false),                // 7
                        sys(71, 1, 0),                         // 8 nothing written, still answers
                        waitVSync(1),                          // 9 handler, then thread 2
                        stop(),
                    });
    m.script(kThreadA, {sys(68, 1)});
    m.run(kMain);

    EXPECT_EQ(m.steps, (std::vector<StepRecord>{{1, 0, 1}, {1, 1, 1}, {1, 3, 1}, {1, 4, 1}, {1, 6, 1}, {1, 8, 1},
                                                {2, 0, 1}, {1, 9, 1}}));
    EXPECT_EQ(m.stepTicks.at({1, 4}), 1u) << "the wait did not block";
    EXPECT_EQ(m.bench.objects().semaphore(1)->count, 0);
}
