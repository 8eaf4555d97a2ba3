// The sample title's input part in-process: a virtual gamepad held before the run is what the guest's
// scePad2Read stores in its pad word, and an open menu makes it the neutral pad.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gs/gs.h"
#include "host/host.h"
#include "host/host_test_hooks.h"
#include "input/pad_backend.h"
#include "input/pad_window.h"
#include "runtime/ps2_memory.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/testkit/guest_kit.h"

#ifdef KIVO_SAMPLE_ELF

namespace {

constexpr uint32_t kReady = 0x168000, kPadWord = 0x168004, kFrames = 0x168008, kReadResult = 0x168020;

uint32_t word(const uint8_t* rdram, uint32_t address) {
    uint32_t v;
    std::memcpy(&v, rdram + address, 4);
    return v;
}

// Runs the sample until its input part has read the pad `frames` times (or ten seconds passed).
void runFrames(guest_kit::GuestMachine& machine, uint32_t frames) {
    PS2Runtime* rt = machine.rt();
    ASSERT_TRUE(rt->syncCoreSubsystems());
    rt->gs().setRasterBackend(std::make_unique<gs_test::LoggingBackend>());
    ASSERT_TRUE(rt->loadELF(KIVO_SAMPLE_ELF));
    machine.reset(rt->mainContext().pc);
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
        for (int i = 0; i < 10000 && !finished; ++i) {
            if (__atomic_load_n(reinterpret_cast<const uint32_t*>(machine.rdram() + kFrames), __ATOMIC_RELAXED) >= frames) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rt->requestStop();
    });
    machine.run();
    finished = true;
    watcher.join();
}

TEST(SampleInput, VirtualGamepadReachesThePadWordAndTheMenuBlocksIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
    host::InitWindow(320, 224, "sample input");
    const int pad = host::test::attachVirtualGamepad(true, 0x1234, 0x4321, "Sample Pad");
    ASSERT_GE(pad, 0);
    for (int i = 0; i < 3; ++i) {
        host::PollInputEvents();
        kivoPadWindowTick();
    }
    ASSERT_EQ(kivoActiveGamepad(), 0);
    ASSERT_TRUE(host::test::setVirtualGamepadButton(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN, true));
    host::PollInputEvents();

    {
        guest_kit::GuestMachine machine;
        runFrames(machine, 5);
        EXPECT_EQ(word(machine.rdram(), kReady), 1u);
        EXPECT_EQ(word(machine.rdram(), kReadResult), 18u);
        EXPECT_EQ(word(machine.rdram(), kPadWord), 0xBFFFu) << "Cross held on the gamepad";
        // The read record itself: FF BF, centred sticks, cross pressure at byte 12.
        const uint8_t* record = machine.rdram() + 0x01500000;
        EXPECT_EQ(record[0], 0xFF);
        EXPECT_EQ(record[1], 0xBF);
        EXPECT_EQ(record[2], 0x80);
        EXPECT_EQ(record[12], 0xFF);
    }
    {
        g_kivoPadBlocked = true;
        guest_kit::GuestMachine machine;
        runFrames(machine, 5);
        g_kivoPadBlocked = false;
        EXPECT_EQ(word(machine.rdram(), kPadWord), 0xFFFFu) << "the open menu shows the game a neutral pad";
    }
    host::test::detachVirtualGamepad(pad);
    host::CloseWindow();
}

}  // namespace

#endif
