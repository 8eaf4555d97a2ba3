// The runtime log ring and the log budget of the diagnostic sites.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"
#include "tests/testkit/child_process.h"

// Exercises two pieces of state: the shared ring behind append_runtime_log_text and the per-site
// counters that kivoLogBudget advances. Ring tests take nextSeq() before they append and judge
// what follows against it, so entries left by earlier tests do no harm. Budget tests capture
// stderr, so that both the returned answer and the printed notice are held against the limit. The
// cap override is read from the environment once and then kept, so its cases run in child
// processes, one for each value.
extern char** environ;

namespace {

// The returned copy is built before the lock is released, so a test can walk it while other
// threads append.
std::deque<ps2_log::RuntimeLogEntry> ringSnapshot() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_entries();
}

// The number the next non-empty append will take, which holds only while no other thread appends.
// The mutex is not recursive, so do not call this with it held.
uint64_t nextSeq() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_next_seq();
}

// Starting at 1 lets an empty ring or a single entry pass. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expectConsecutive(const std::deque<ps2_log::RuntimeLogEntry>& ring) {
    for (size_t i = 1; i < ring.size(); ++i) ASSERT_EQ(ring[i].seq, ring[i - 1].seq + 1) << "entry " << i;
}

TEST(RuntimeLog, EmptyTextTakesNoNumber) {
    const uint64_t before = nextSeq();
    const size_t size = ringSnapshot().size();
    ps2_log::append_runtime_log_text("");
    // In a full ring the size stays the same even when an entry goes in, so the number is the
    // check that works in either case.
    EXPECT_EQ(nextSeq(), before);
    EXPECT_EQ(ringSnapshot().size(), size);
}

TEST(RuntimeLog, TextIsStoredUnchangedAsOneEntry) {
    // The explicit length 11 keeps the embedded NUL and what follows it; built from the bare
    // literal, the string would end after "nul".
    const std::string texts[] = {"line\n", "no line end", "one\ntwo\n\nthree\n", std::string("nul\0inside\n", 11)};
    for (const std::string& text : texts) {
        const uint64_t seq = nextSeq();
        ps2_log::append_runtime_log_text(text);
        const auto ring = ringSnapshot();
        ASSERT_FALSE(ring.empty());
        EXPECT_EQ(ring.back().seq, seq);
        EXPECT_EQ(ring.back().text, text);
        EXPECT_EQ(nextSeq(), seq + 1);
    }
}

TEST(RuntimeLog, KeepsTheNewest4096) {
    const uint64_t first = nextSeq();
    // One more than the ring holds: entries 0 to 4096 take the numbers first to first + 4096, and
    // exactly one must be dropped.
    const size_t appended = ps2_log::kRuntimeLogCapacity + 1;
    for (size_t i = 0; i < appended; ++i) ps2_log::append_runtime_log_text("entry " + std::to_string(i) + "\n");

    const auto ring = ringSnapshot();
    // The literal pins the capacity itself: a changed kRuntimeLogCapacity fails here instead of
    // moving the expectation along.
    ASSERT_EQ(ring.size(), 4096u);
    expectConsecutive(ring);
    // The first of ours is gone; the second is now the oldest.
    EXPECT_EQ(ring.front().seq, first + 1);
    EXPECT_EQ(ring.front().text, "entry 1\n");
    EXPECT_EQ(ring.back().seq, first + 4096);
    EXPECT_EQ(ring.back().text, "entry 4096\n");
}

TEST(RuntimeLog, ConcurrentAppendsAreNumberedWithoutGapsOrLoss) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;  // 4,000 entries: all of them fit in the ring
    const uint64_t first = nextSeq();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                ps2_log::append_runtime_log_text(std::to_string(t) + ":" + std::to_string(i) + "\n");
            }
        });
    }
    for (std::thread& t : threads) t.join();

    const auto ring = ringSnapshot();
    expectConsecutive(ring);
    ASSERT_EQ(nextSeq(), first + kThreads * kPerThread);
    // Earlier tests may have left entries, so the ring can hold more than these 4,000. The check
    // also keeps the subtraction below from wrapping around.
    ASSERT_GE(ring.size(), static_cast<size_t>(kThreads * kPerThread));
    // Each thread's lines appear once each and in the order that thread wrote them.
    std::map<int, int> nextOf;
    // Only the newest 4,000 entries are ours; in a full ring of 4,096 the walk starts at 96.
    for (size_t i = ring.size() - kThreads * kPerThread; i < ring.size(); ++i) {
        const std::string& text = ring[i].text;
        // "3:17\n" gives thread 3 and index 17; stoi stops at the line end.
        const int thread = std::stoi(text.substr(0, text.find(':')));
        const int index = std::stoi(text.substr(text.find(':') + 1));
        // A thread's first lookup creates its count at 0. A lost, repeated or reordered line makes
        // the index differ from the count.
        EXPECT_EQ(index, nextOf[thread]++) << "thread " << thread;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextOf[t], kPerThread) << "thread " << t;
}

// The limit is the one in force, which under an override is not the site's own cap.
std::string suppressionLine(const char* site, uint64_t limit) {
    return std::string("[log] ") + site + ": further messages suppressed after " + std::to_string(limit) +
           " (KIVO_LOG_CAP=N raises every limit)\n";
}

// Calls the site `calls` times and checks, call by call, what it returns and what it prints.
template <typename Counter>
void expectSiteBehaviour(Counter& counter, uint64_t cap, uint64_t limit, const char* site, uint64_t calls) {
    // The counter must stand at 0 on entry. With limit 2, calls 0 and 1 return true and print
    // nothing, call 2 returns false and prints the notice, and later calls return false in
    // silence.
    for (uint64_t call = 0; call < calls; ++call) {
        testing::internal::CaptureStderr();
        const bool mayPrint = kivoLogBudget(counter, cap, site);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(mayPrint, call < limit) << site << " call " << call;
        EXPECT_EQ(printed, call == limit ? suppressionLine(site, limit) : "") << site << " call " << call;
    }
}

// An override of 0 counts as none, so the tests that rely on a site's own cap still run.
bool logCapOverridden() { return kivo::env::number("KIVO_LOG_CAP") != 0; }

TEST(LogBudget, SiteStopsAtItsCapWithOneNotice) {
    if (logCapOverridden()) GTEST_SKIP() << "KIVO_LOG_CAP is set for this process";
    // With cap 0 the very first call is refused and prints the notice.
    for (uint64_t cap : {0u, 1u, 3u, 40u}) {
        SCOPED_TRACE(cap);
        uint32_t plain = 0;
        // Four calls past the cap: the one that prints the notice and three that must stay silent.
        expectSiteBehaviour(plain, cap, cap, "plain_site:1", cap + 4);
        std::atomic<uint32_t> shared{0};
        expectSiteBehaviour(shared, cap, cap, "shared_site:2", cap + 4);
    }
}

TEST(LogBudget, CounterWrapsAfter2To32Calls) {
    if (logCapOverridden()) GTEST_SKIP() << "KIVO_LOG_CAP is set for this process";
    uint32_t plain = 0xFFFFFFFFu;
    // The counter is far past the cap, so this call is refused, but it also advances the counter
    // from 0xFFFFFFFF to 0. The site then starts afresh: two calls allowed, one notice, one silent
    // refusal.
    EXPECT_FALSE(kivoLogBudget(plain, 2, "wrap:1"));
    expectSiteBehaviour(plain, 2, 2, "wrap:1", 4);
    std::atomic<uint32_t> shared{0xFFFFFFFFu};
    EXPECT_FALSE(kivoLogBudget(shared, 2, "wrap:2"));
    expectSiteBehaviour(shared, 2, 2, "wrap:2", 4);
}

TEST(LogBudget, SharedSiteAllowsExactlyTheLimitAcrossThreads) {
    if (logCapOverridden()) GTEST_SKIP() << "KIVO_LOG_CAP is set for this process";
    constexpr int kThreads = 16;
    constexpr int kCalls = 20000;
    constexpr uint64_t kTotal = kThreads * kCalls;
    // At kTotal - 1 just one call is refused and it prints the notice; at kTotal no call is
    // refused and nothing is printed.
    for (uint64_t cap : {uint64_t{0}, uint64_t{1}, uint64_t{1000}, kTotal / 2, kTotal - 1, kTotal}) {
        SCOPED_TRACE(cap);
        std::atomic<uint32_t> counter{0};
        std::atomic<uint64_t> allowed{0};
        std::atomic<bool> go{false};
        testing::internal::CaptureStderr();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kCalls; ++i) {
                    if (kivoLogBudget(counter, cap, "EeScheduler:280")) allowed.fetch_add(1);
                }
            });
        }
        go.store(true);  // all threads start together, so the counter is really contended
        for (std::thread& t : threads) t.join();
        // Read after the joins, so a notice from any of the threads is included.
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(allowed.load(), cap);
        // Reached only when some call found the counter at the limit.
        EXPECT_EQ(printed, cap < kTotal ? suppressionLine("EeScheduler:280", cap) : "");
    }
}

using ChildResult = child_process::Result;
using child_process::runThisTestBinary;

// Runs in a child process only, started by LogBudget.OverrideFromEnvironment with KIVO_LOG_CAP and the
// limit the child must see (0: each site keeps its own cap).
TEST(LogBudgetChild, OverrideReadOncePerCounterType) {
    const auto mode = kivo::env::get("KIVO_TEST_CHILD");
    if (!mode || *mode != "log-cap") GTEST_SKIP() << "run by LogBudget.OverrideFromEnvironment";
    const auto expectedOverride = kivo::env::strictNumber("KIVO_TEST_EXPECT_LOG_LIMIT");
    ASSERT_TRUE(expectedOverride.has_value());

    // With an override of 5 a cap of 2 becomes 5 and a cap of 100 drops to 5; with 0 both caps
    // stand.
    auto limitFor = [&](uint64_t cap) { return *expectedOverride != 0 ? *expectedOverride : cap; };
    // The second half needs counters of its own, since the small ones have passed their limit by
    // then.
    uint32_t smallPlain = 0, largePlain = 0;
    std::atomic<uint32_t> smallShared{0}, largeShared{0};
    expectSiteBehaviour(smallPlain, 2, limitFor(2), "small:1", limitFor(2) + 3);
    expectSiteBehaviour(smallShared, 2, limitFor(2), "small:2", limitFor(2) + 3);

    // Both counter types have read the variable now; a later change is not seen by either.
    ::setenv("KIVO_LOG_CAP", "1", 1);
    // If the variable were read again, the limit would now be 1 and the second call would already
    // be refused.
    expectSiteBehaviour(largePlain, 100, limitFor(100), "large:1", limitFor(100) + 3);
    expectSiteBehaviour(largeShared, 100, limitFor(100), "large:2", limitFor(100) + 3);
}

TEST(LogBudget, OverrideFromEnvironment) {
    // A 0x prefix is read as hexadecimal and a leading 0 as octal, so "010" gives 8. Text after
    // the digits is ignored, and a value without digits gives 0, which leaves each site its cap.
    struct Case {
        const char* value;
        uint64_t expectedOverride;
    } cases[] = {
        {"5", 5}, {"0", 0}, {"abc", 0}, {"", 0}, {"0x8", 8}, {"010", 8}, {"7 apples", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("KIVO_LOG_CAP=") + c.value);
        const ChildResult child = runThisTestBinary(
            "LogBudgetChild.OverrideReadOncePerCounterType",
            {"KIVO_TEST_CHILD=log-cap", std::string("KIVO_LOG_CAP=") + c.value,
             "KIVO_TEST_EXPECT_LOG_LIMIT=" + std::to_string(c.expectedOverride)});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // A skipped child also exits with 0, so only this line shows that the test body ran.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
    }
}

}  // namespace
