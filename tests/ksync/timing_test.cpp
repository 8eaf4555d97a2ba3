// Alarms, vsync waits and vsync flags at the EE cycles the console gives them, on the stepping clock;
// and one pacing check against the host's real clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/ksync/script_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace ksync;

constexpr uint32_t kMain = 0x140000u;
constexpr uint64_t kVblank = 4915299;
constexpr uint64_t kAlarmTick = 18875;
// Dispatch charges and a handler entry may land a few cycles past a deadline.
constexpr uint64_t kSlack = 64;
constexpr uint32_t kFlag = 0x00180000u;
constexpr uint32_t kTick = 0x00180008u;

uint32_t word(KernelBench& b, uint32_t address) { return b.words(b.rdram(), address, 1)[0]; }

}  // namespace

TEST(Timing, AlarmsFireAfterTheirTicksAndOnlyOnce) {
    ScriptMachine m;
    const uint32_t h1 = ScriptMachine::handlerAddress(1);
    const uint32_t h2 = ScriptMachine::handlerAddress(2);
    uint64_t longAlarmCycle = 0;
    bool cancelledStillPending = false;
    m.script(kMain, {
                        sys(24, 0, h1, 0xA0),                           // 0 id 1: tick 0 counts as 1
                        sys(252, 0x12345, h2, 0xA2),                    // 1 id 2: only the low 16 bits
                        sys(24, 1, ScriptMachine::kNoFunction, 0),      // 2 no translated handler
                        host([&](uint8_t*, R5900Context*, PS2Runtime* rt) {
                            for (const auto& d : rt->eeScheduler()->deadlines()) {
                                if (d.event.kind == EeEventKind::AlarmFired && d.event.id == 2) longAlarmCycle = d.cycle;
                            }
                        }),                                             // 3
                        sys(25, 2),                                     // 4 cancelled before it fired
                        host([&](uint8_t*, R5900Context*, PS2Runtime* rt) {
                            for (const auto& d : rt->eeScheduler()->deadlines()) {
                                if (d.event.kind == EeEventKind::AlarmFired && d.event.id == 2) cancelledStillPending = true;
                            }
                        }),                                             // 5
                        sys(-31, 2),                                    // 6 already gone
                        sys(-30, 1, h1, 0xA1),                          // 7 id 3
                        waitTicks(3),                                   // 8
                        sys(254, 1),                                    // 9 fired already
                        stop(),
                    });
    m.run(kMain);

    EXPECT_EQ(m.steps, (std::vector<StepRecord>{{1, 0, 1}, {1, 1, 2}, {1, 2, -1}, {1, 4, 0}, {1, 6, -1},
                                                {1, 7, 3}, {1, 8, 0}, {1, 9, -1}}));
    // A cancelled alarm takes its deadline with it.
    EXPECT_FALSE(cancelledStillPending);
    const uint64_t set0 = m.stepCycles.at({1, 0});
    EXPECT_EQ(longAlarmCycle, m.stepCycles.at({1, 1}) + 0x2345 * kAlarmTick);

    ASSERT_EQ(m.handlers.size(), 2u) << "the cancelled alarm never ran";
    EXPECT_EQ(m.handlers[0], (HandlerCall{1, 1, 0, 0xA0, 0}));
    EXPECT_EQ(m.handlers[1], (HandlerCall{1, 3, 1, 0xA1, 0}));
    EXPECT_GE(m.handlerCycles[0], set0 + kAlarmTick);
    EXPECT_LE(m.handlerCycles[0], set0 + kAlarmTick + kSlack);
    const uint64_t set7 = m.stepCycles.at({1, 7});
    EXPECT_GE(m.handlerCycles[1], set7 + kAlarmTick);
    EXPECT_LE(m.handlerCycles[1], set7 + kAlarmTick + kSlack);
}

TEST(Timing, VSyncWaitsAndFlagsFollowTheVblankStarts) {
    ScriptMachine m;
    m.script(kMain, {
                        waitTicks(3),                        // 0 wakes at the third vblank start
                        waitVSync(1),                        // 1 the SDK's wait: the next one, v0 = the count
                        waitVSync(0xFFFFFFFFu),              // 2 interlaced: the next one, v0 = the field
                        sys(115, 0x00100002u, 0),            // 3 flag word not aligned
                        sys(115, 0x00100000u, 0x00100004u),  // 4 tick word not 8-aligned
                        sys(115, 0x00100000u, 0x01FFFFFCu),  // 5 tick word runs past the end
                        sys(115, 0, 0),                      // 6
                        host([](uint8_t* rdram, R5900Context*, PS2Runtime*) {
                            std::memset(rdram + kFlag, 0x77, 16);
                        }),                                  // 7
                        sys(115, kFlag, kTick),              // 8 zeroes both at once
                        host([&](uint8_t* rdram, R5900Context*, PS2Runtime*) {
                            EXPECT_EQ(Ps2FastRead32(rdram, kFlag), 0u);
                            EXPECT_EQ(Ps2FastRead64(rdram, kTick), 0u);
                        }),                                  // 9
                        waitVSync(0xFFFFFFFFu),              // 10 tick 6 sets them; its field is 1
                        host([&](uint8_t* rdram, R5900Context*, PS2Runtime*) {
                            EXPECT_EQ(Ps2FastRead32(rdram, kFlag), 1u);
                            EXPECT_EQ(Ps2FastRead64(rdram, kTick), 6u);
                            Ps2FastWrite32(rdram, kFlag, 0x55);
                            Ps2FastWrite64(rdram, kTick, 0x55);
                        }),                                  // 11
                        waitVSync(1),                        // 12 the registration was one-shot
                        stop(),
                    });
    m.run(kMain);

    EXPECT_EQ(m.steps, (std::vector<StepRecord>{{1, 0, 0}, {1, 1, 1}, {1, 2, 0}, {1, 3, -1}, {1, 4, -1},
                                                {1, 5, -1}, {1, 6, 0}, {1, 8, 0}, {1, 10, 1}, {1, 12, 1}}));
    EXPECT_EQ(m.stepTicks.at({1, 0}), 3u);
    EXPECT_GE(m.stepCycles.at({1, 0}), 3 * kVblank);
    EXPECT_LE(m.stepCycles.at({1, 0}), 3 * kVblank + kSlack);
    EXPECT_EQ(m.stepTicks.at({1, 1}), 4u);
    EXPECT_EQ(m.stepTicks.at({1, 2}), 5u);
    EXPECT_EQ(m.stepTicks.at({1, 10}), 6u);
    EXPECT_EQ(m.stepTicks.at({1, 12}), 7u);
    EXPECT_EQ(word(m.bench, kFlag), 0x55u);
    EXPECT_EQ(word(m.bench, kTick), 0x55u);
}

TEST(Timing, VSyncWaitsArePacedByTheHostClock) {
    ScriptMachine m;
    m.bench.machine.scheduler().setHostClock(nullptr);  // the real clock
    m.script(kMain, {waitTicks(6), stop()});
    const auto start = std::chrono::steady_clock::now();
    m.run(kMain);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Six vblanks are 100 ms on the console; generous bounds keep a loaded host from failing this.
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Child side of Timing.RamDumpsAtTheNamedVsyncs: runs five vblanks in the folder it is given.
TEST(TimingChild, RamDumps) {
    const char* folder = std::getenv("KIVO_TIMING_TEST_DIR");
    if (folder == nullptr) GTEST_SKIP() << "runs as a child of Timing.RamDumpsAtTheNamedVsyncs";
    std::filesystem::current_path(folder);
    ScriptMachine m;
    m.script(kMain, {waitTicks(5), stop()});
    m.run(kMain);
}

TEST(Timing, RamDumpsAtTheNamedVsyncs) {
    namespace fs = std::filesystem;
    struct Case {
        const char* value;
        std::vector<int> dumped;  // ticks 1..5 that leave a file
    };
    const Case cases[] = {
        {"3", {3}},
        {"2-4", {2, 3, 4}},
        {"0x2-0x3", {2, 3}},   // numbers in C notation
        {"010", {}},           // octal 8: past the run
        {"4-2", {}},           // an empty range is refused
        {"2-", {}},
        {"-3", {}},
        {"2 ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const fs::path dir = fs::temp_directory_path() / ("kivo_vdump_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto result = child_process::runThisTestBinary(
            "TimingChild.RamDumps", {"KIVO_TIMING_TEST_DIR=" + dir.string(), std::string("KIVO_DUMP_RAM_VSYNCS=") + c.value});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (int tick = 1; tick <= 5; ++tick) {
            const fs::path file = dir / "logs/tmp" / ("vdump_" + std::to_string(tick) + ".bin");
            const bool expected = std::find(c.dumped.begin(), c.dumped.end(), tick) != c.dumped.end();
            EXPECT_EQ(fs::exists(file), expected) << file;
            if (expected && fs::exists(file)) {
                EXPECT_EQ(fs::file_size(file), 32u << 20);
            }
        }
        if (c.dumped.empty() && std::string(c.value) != "010") {
            EXPECT_NE(result.output.find("is not N or N-M"), std::string::npos) << result.output;
        }
        fs::remove_all(dir);
    }
}
