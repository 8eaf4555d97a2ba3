// VU1 run statistics: counted per period, per thread for the busy and program keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/testkit/child_process.h"
#include "vu/vu1_stats.h"

// Drives the statistics recorder in a child process and checks the text of two periods taken one
// after the other. The child test makes a fixed series of record calls and prints both takes; the
// parent test sets the environment, runs it and searches its output.
TEST(VuStatsChild, Sequence) {
    if (!std::getenv("KIVO_VU_STATS_CHILD")) GTEST_SKIP() << "runs as a child of VuStats.PeriodText";
    std::thread([] {
        ps2Vu1RecordProgramStart(0x40);
        ps2Vu1RecordRunStats(false, 100);
        ps2Vu1RecordContinue(0x88);
        ps2Vu1RecordRunStats(false, 5);
        ps2Vu1RecordRunStats(true, 20);
        ps2Vu1RecordMpg(0x10, 0x200);
    }).join();
    // The recording thread is already joined, so its counts are complete here. The second take
    // follows at once and must show zeros, which proves that taking a period also resets it.
    std::printf("first=%s\n", ps2Vu1TakeRunStats().c_str());
    std::printf("second=%s\n", ps2Vu1TakeRunStats().c_str());
}

TEST(VuStats, PeriodText) {
    const child_process::Result on =
        child_process::runThisTestBinary("VuStatsChild.*", {"KIVO_VU_STATS_CHILD=1", "KIVO_TRACE_VU1_STATS=1"});
    // The two runs recorded with false count as budget-exhausted and the one with true as ended;
    // cycles are 100 + 5 + 20 = 125.
    EXPECT_NE(on.output.find("first=[vu1:stats] ended=1 budget-exhausted=2 cycles=125 programs=0x40:1 "
                             "exhausted-by-program=0x40:1,cont:0x88:1 continues=0x88:1 busy=2 mpg=0x10+0x200:1\n"),
              std::string::npos)
        << on.output;
    EXPECT_NE(on.output.find("second=[vu1:stats] ended=0 budget-exhausted=0 cycles=0 programs= exhausted-by-program= "
                             "continues= busy=0 mpg=\n"),
              std::string::npos)
        << on.output;
    for (const char* value : {"0", "0x10", ""}) {
        const child_process::Result off = child_process::runThisTestBinary(
            "VuStatsChild.*", {"KIVO_VU_STATS_CHILD=1", std::string("KIVO_TRACE_VU1_STATS=") + value});
        EXPECT_NE(off.output.find("first=\n"), std::string::npos) << value << off.output;
    }
}
