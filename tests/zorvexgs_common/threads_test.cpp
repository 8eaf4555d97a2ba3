// Timekeeping and threading: the work semaphore's transitions one by one, then under real threads;
// the short spin, the spin-time switch, the timer, threads and the system queries.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/HostSys.h"
#include "common/Semaphore.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

// Counts posts and takes counts like a semaphore. A wait without a count would block for ever: the
// stand-in runs `onWait` first (a producer acting while the worker sleeps) and records a wait that
// still finds nothing.
struct CountingSemaphore {
    // Counts that can be taken now. It never goes below zero, because a wait that finds none
    // returns without taking.
    int count = 0;
    int posts = 0;
    int waits = 0;
    // Waits that found no count even after the hook; with a real semaphore each of them would hang
    // the test.
    int blocked = 0;
    // Runs inside Wait, and only when no count is available, so a case can play the other thread
    // at the exact moment the caller would sleep.
    std::function<void()> onWait;
    void Post() {
        count++;
        posts++;
    }
    void Wait() {
        waits++;
        if (count == 0 && onWait) onWait();
        if (count == 0) {
            blocked++;
            return;
        }
        count--;
    }
    bool TryWait() {
        if (count == 0) return false;
        count--;
        return true;
    }
};
using TestSema = Threading::BasicWorkSema<CountingSemaphore>;
// The flag shares the state word with the work marks, so the cases combine the two, as in kFlag |
// 2.
constexpr s32 kFlag = TestSema::STATE_FLAG_WAITING_EMPTY;

// Sets the process-wide spin time for one scope. The destructor puts the old value back, also when
// a failed ASSERT leaves the test early.
class SpinTimeScope {
public:
    explicit SpinTimeScope(s32 ns) : m_saved(SPIN_TIME_NS) { SPIN_TIME_NS = ns; }
    ~SpinTimeScope() { SPIN_TIME_NS = m_saved; }

private:
    s32 m_saved;
};

// Each case forces a state, performs one operation and compares the state and the posts. The rows
// show the encoding: -1 is a sleeping worker, -2 a spinning one, 0 a running one without marks,
// and INT32_MIN a killed semaphore. NotifyWork adds 2 in each of its rows, but posts only for the
// sleeping worker: -1 becomes 1 with a post, -2 becomes 0 without.
TEST(ZvWorkSema, Transitions) {
    struct Case {
        const char* name;
        s32 initial;
        std::function<int(TestSema&)> act;  // the operation's result, or 0
        s32 state;
        int workPosts;
        int emptyPosts;
        int result;
    };
    const std::vector<Case> cases = {
        {"notify a sleeping worker", -1, [](TestSema& s) { s.NotifyWork(); return 0; }, 1, 1, 0, 0},
        {"notify a spinning worker", -2, [](TestSema& s) { s.NotifyWork(); return 0; }, 0, 0, 0, 0},
        {"notify a running worker", 0, [](TestSema& s) { s.NotifyWork(); return 0; }, 2, 0, 0, 0},
        {"notify a killed semaphore", INT32_MIN, [](TestSema& s) { s.NotifyWork(); return 0; }, INT32_MIN + 2, 0, 0, 0},
        {"check takes marks and keeps the flag", kFlag | 2, [](TestSema& s) { return int(s.CheckForWork()); }, kFlag,
         0, 0, 1},
        {"check without work wakes the empty waiter", kFlag, [](TestSema& s) { return int(s.CheckForWork()); }, 0, 0,
         1, 0},
        {"check without work or waiter", 0, [](TestSema& s) { return int(s.CheckForWork()); }, 0, 0, 0, 0},
        {"wait with marks returns at once", 6, [](TestSema& s) { s.WaitForWork(); return 0; }, 0, 0, 0, 0},
        {"wait sleeps until notified",
         0,
         [](TestSema& s) {
             // The hook plays the producer. The state goes from 0 to -1 before the sleep, the
             // notification makes it 1 and posts once, and the woken wait leaves 0 behind.
             s.WorkSemaphore().onWait = [&s] {
                 EXPECT_EQ(s.GetState(), -1);  // declared sleeping before the wait
                 s.NotifyWork();
             };
             s.WaitForWork();
             return 0;
         },
         0, 1, 0, 0},
        {"wait wakes the empty waiter before it sleeps",
         kFlag,
         [](TestSema& s) {
             // The flag is set at the start, so going to sleep also posts the empty semaphore
             // once; the hook then wakes the worker as in the case above.
             s.WorkSemaphore().onWait = [&s] { s.NotifyWork(); };
             s.WaitForWork();
             return 0;
         },
         0, 1, 1, 0},
        {"spinning wait with marks returns at once", kFlag | 4,
         [](TestSema& s) { s.WaitForWorkWithSpin(); return 0; }, kFlag, 0, 0, 0},
        {"spinning wait sleeps after its spin",
         0,
         [](TestSema& s) {
             // Lives until the lambda returns, so the wait below runs with the short spin and
             // later cases get the old time back.
             SpinTimeScope spin(0);  // one spin, then sleep
             s.WorkSemaphore().onWait = [&s] {
                 EXPECT_EQ(s.GetState(), -1);
                 s.NotifyWork();
             };
             s.WaitForWorkWithSpin();
             return 0;
         },
         0, 1, 0, 0},
        {"empty wait on a sleeping worker", -1, [](TestSema& s) { return int(s.WaitForEmpty()); }, -1, 0, 0, 1},
        {"empty wait on a spinning worker", -2, [](TestSema& s) { return int(s.WaitForEmptyWithSpin()); }, -2, 0, 0, 1},
        {"empty wait after kill", INT32_MIN, [](TestSema& s) { return int(s.WaitForEmpty()); }, INT32_MIN, 0, 0, 0},
        {"empty wait until the worker runs dry",
         2,
         [](TestSema& s) {
             // The hook plays the worker while the caller waits for empty. The first check takes
             // the mark and leaves the flag alone; the second finds nothing, clears the flag and
             // posts the empty semaphore, which lets the wait return true.
             s.EmptySemaphore().onWait = [&s] {
                 EXPECT_EQ(s.GetState(), kFlag | 2);
                 EXPECT_TRUE(s.CheckForWork());
                 EXPECT_FALSE(s.CheckForWork());
             };
             return int(s.WaitForEmpty());
         },
         0, 0, 1, 1},
        {"kill wakes an empty waiter, which sees false",
         0,
         [](TestSema& s) {
             // The kill arrives while the caller is already waiting. The post wakes it, and the
             // killed state makes the wait report false.
             s.EmptySemaphore().onWait = [&s] { s.Kill(); };
             return int(s.WaitForEmpty());
         },
         INT32_MIN, 0, 1, 0},
        {"kill of a sleeping worker posts the empty semaphore", -1, [](TestSema& s) { s.Kill(); return 0; },
         INT32_MIN, 0, 1, 0},
        {"kill of a running worker without waiter", 4, [](TestSema& s) { s.Kill(); return 0; }, INT32_MIN, 0, 0, 0},
        {"reset", INT32_MIN + 6, [](TestSema& s) { s.Reset(); return 0; }, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSema sema;
        sema.SetStateForTests(c.initial);
        // The operation has to run first: the expectations below read the state and the counters
        // it leaves.
        EXPECT_EQ(c.act(sema), c.result);
        EXPECT_EQ(sema.GetState(), c.state);
        EXPECT_EQ(sema.WorkSemaphore().posts, c.workPosts);
        EXPECT_EQ(sema.EmptySemaphore().posts, c.emptyPosts);
        // A wait that would hang in production shows up here as a count, so the remaining cases
        // still run.
        EXPECT_EQ(sema.WorkSemaphore().blocked + sema.EmptySemaphore().blocked, 0) << "a wait nobody answers";
    }
}

// One worker and three producers on the real semaphore, one of which also waits for the worker to run
// dry: every announced item is taken and no wake-up is lost. The deadline only turns a lost wake-up into a failure instead of a hang.
TEST(ZvWorkSema, ThreadedNoLostWakeUp) {
    // Zero goes to sleep almost at once, 50000 is the default when nothing is configured, and 2000
    // lies between, so notifications meet the worker both spinning and asleep.
    for (s32 spin : {0, 2000, 50000}) {
        SCOPED_TRACE(spin);
        // Declared before the semaphore and the threads, so the old spin time returns only after
        // the joins.
        SpinTimeScope spinScope(spin);
        Threading::WorkSema sema;
        std::mutex queueMutex;
        std::deque<int> queue;
        std::atomic<bool> stop{false};
        std::atomic<int> consumed{0};
        constexpr int kPerProducer = 3000;
        std::thread worker([&] {
            for (;;) {
                // One wake-up can stand for many notifications, so the inner loop has to empty the
                // queue before the worker waits again.
                sema.WaitForWorkWithSpin();
                for (;;) {
                    std::unique_lock lock(queueMutex);
                    if (queue.empty()) break;
                    queue.pop_front();
                    consumed.fetch_add(1);
                }
                // Checked only after the queue was found empty, so stopping leaves no queued item
                // behind.
                if (stop.load()) return;
            }
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; p++) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < kPerProducer; i++) {
                    {
                        // The item is queued before the notification. The other way round, the
                        // worker could wake, find nothing and go back to sleep with the item still
                        // to come.
                        std::unique_lock lock(queueMutex);
                        queue.push_back(i);
                    }
                    sema.NotifyWork();
                    // One thread at a time waits for empty: the flag wakes a single waiter.
                    if (p == 0 && i % 500 == 0) sema.WaitForEmptyWithSpin();
                    if (p == 0 && i % 700 == 0) sema.WaitForEmpty();
                }
            });
        }
        for (std::thread& t : producers) t.join();
        // Runs dry only after taking every announced item.
        std::atomic<bool> drained{false};
        // The wait runs on a thread of its own, so that this thread stays free to watch the
        // deadline.
        std::thread waiter([&] {
            EXPECT_TRUE(sema.WaitForEmptyWithSpin());
            drained = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!drained && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!drained) {
            // The sleeping threads cannot be joined; end the process with the finding.
            std::fprintf(stderr, "ZvWorkSema: the worker or the empty waiter was never woken (spin %d)\n", spin);
            // Ends the process without running destructors; destroying a std::thread that is still
            // joinable would call std::terminate.
            std::_Exit(1);
        }
        waiter.join();
        // Three producers with 3000 items each make 9000.
        EXPECT_EQ(consumed.load(), 3 * kPerProducer);
        // The flag is set before the notification. A worker woken earlier could still read false
        // and then sleep for ever, and the join would hang.
        stop = true;
        sema.NotifyWork();
        worker.join();
    }
}

TEST(ZvShortSpin, InjectedPauseTime) {
    // The pause time is process-wide, so it is saved here and put back at the end.
    const u32 saved = HostSys::GetPauseTime();
    HostSys::SetPauseTimeForTests(600);
    EXPECT_EQ(ShortSpin(), 600u);  // one burst
    HostSys::SetPauseTimeForTests(30);
    // Bursts are added up until the total is long enough: 16 bursts of 30 give 480, which is too
    // short, and the 17th makes 510.
    EXPECT_EQ(ShortSpin(), 510u);  // 17 bursts
    // A total of 499 just falls short, so a second burst doubles it.
    HostSys::SetPauseTimeForTests(499);
    EXPECT_EQ(ShortSpin(), 998u);
    HostSys::SetPauseTimeForTests(saved);
}

TEST(ZvSpinTime, Parse) {
    struct Case {
        const char* value;
        s32 expected;
    };
    // The text is in microseconds and the result in nanoseconds. The largest value that fits is
    // 2147483, giving 2147483000; one more would give 2147484000, above INT32_MAX, and is held at
    // that limit. Negative numbers and text without a number give 0.
    const Case cases[] = {
        {nullptr, 50000},
        {"200", 200000},
        {"  7us", 7000},
        {"abc", 0},
        {"0", 0},
        {"2147483", 2147483000},
        // Beyond these the product used to wrap in 32 bits into a negative or a small time.
        {"2147484", INT32_MAX},
        {"5000000", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HostSys::ParseSpinTimeNs(c.value), c.expected) << (c.value ? c.value : "unset");
}

// Not a check by itself: it prints the value its own process loaded, for the parent test to
// compare.
TEST(ZvSpinTimeChild, Print) {
    if (!std::getenv("ZV_SPIN_CHILD")) GTEST_SKIP() << "run by ZvSpinTime.ReadOnceAtLoad";
    std::printf("SPIN_TIME_NS=%d\n", SPIN_TIME_NS);
}

// The spin time is fixed when the program loads, so a variable changed in this process would come
// too late. Each case therefore starts the test binary again.
TEST(ZvSpinTime, ReadOnceAtLoad) {
    struct Case {
        std::string env;
        std::string expected;
    };
    const Case cases[] = {
        {"WAIT_SPIN_MICROSECONDS", "SPIN_TIME_NS=50000\n"},
        {"WAIT_SPIN_MICROSECONDS=200", "SPIN_TIME_NS=200000\n"},
        {"WAIT_SPIN_MICROSECONDS=3000000", "SPIN_TIME_NS=2147483647\n"},
        {"WAIT_SPIN_MICROSECONDS=-1", "SPIN_TIME_NS=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        std::vector<std::string> env = {"ZV_SPIN_CHILD=1"};
        // A row without '=' means the variable is unset. It is removed from this process instead
        // of being added to the child's list.
        if (c.env.find('=') != std::string::npos) env.push_back(c.env);
        else ::unsetenv(c.env.c_str());
        const auto result = child_process::runThisTestBinary("ZvSpinTimeChild.Print", env);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // The exit code alone proves little, since a skipped test also ends with 0; the printed
        // line shows that the child really ran.
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }
}

Common::Timer::Value g_now = 0;
Common::Timer::Value steppingClock() {
    return g_now;
}

TEST(ZvTimer, ElapsedAndReset) {
    // Installed before the timer is built, because the start value has to come from this clock.
    Common::Timer::SetClockForTests(steppingClock);
    g_now = 1000000000;
    Common::Timer timer;
    g_now += 5000000;  // 5 ms
    EXPECT_DOUBLE_EQ(timer.GetTimeMilliseconds(), 5.0);
    EXPECT_DOUBLE_EQ(timer.GetTimeNanoseconds(), 5000000.0);
    // Five milliseconds are less than 5.5, so the timer keeps its start value and the next call
    // still sees the full 5.
    EXPECT_FALSE(timer.ResetIfMillisecondsPassed(5.5));
    EXPECT_EQ(timer.GetStartValue(), 1000000000u);
    EXPECT_TRUE(timer.ResetIfMillisecondsPassed(5.0));  // exactly t: resets
    EXPECT_EQ(timer.GetStartValue(), g_now);
    g_now += 2000000000;
    EXPECT_TRUE(timer.ResetIfSecondsPassed(2.0));
    g_now += 250;
    // A refused reset leaves the 250 ns running for the following call to return.
    EXPECT_FALSE(timer.ResetIfNanosecondsPassed(251));
    EXPECT_DOUBLE_EQ(timer.GetTimeNanosecondsAndReset(), 250.0);
    EXPECT_DOUBLE_EQ(timer.GetTimeNanoseconds(), 0.0);
    EXPECT_EQ(Common::Timer::ConvertMillisecondsToValue(1.5), 1500000u);
    EXPECT_EQ(Common::Timer::ConvertSecondsToValue(0.0000000019), 1u);  // truncated
    Common::Timer::SetClockForTests(nullptr);
    EXPECT_GT(Common::Timer::GetCurrentValue(), 0u);
}

TEST(ZvThread, StartJoinMoveAndName) {
    Threading::Thread thread;
    std::atomic<s32> seenId{0};
    std::atomic<u32> stackSize{0};
    char name[32] = {};
    // The size has to be set before Start, as a thread's stack is fixed when it is created.
    thread.SetStackSize(1024 * 1024);
    ASSERT_TRUE(thread.Start([&] {
        seenId = static_cast<s32>(gettid());
        Threading::SetNameOfCurrentThread("a-rather-long-thread-name");
        prctl(PR_GET_NAME, name, 0, 0, 0);
        pthread_attr_t attrs;
        pthread_getattr_np(pthread_self(), &attrs);
        size_t size = 0;
        pthread_attr_getstacksize(&attrs, &size);
        // pthread_getattr_np may allocate inside the attributes, so they are destroyed after use.
        pthread_attr_destroy(&attrs);
        stackSize = static_cast<u32>(size);
    }));
    const s32 idAtStart = thread.GetNativeId();  // published before Start returned
    EXPECT_NE(idAtStart, 0);
    // The move takes over the thread, its id and its stack size. The source is left empty, so only
    // the new object can join.
    Threading::Thread moved(std::move(thread));
    EXPECT_FALSE(thread);
    EXPECT_EQ(thread.GetNativeId(), 0);
    EXPECT_EQ(thread.GetStackSize(), 0u);
    EXPECT_EQ(moved.GetStackSize(), 1024u * 1024u);
    // The join comes before the checks below: it makes the thread's writes visible, including
    // those to the plain name buffer.
    moved.Join();
    EXPECT_EQ(seenId.load(), idAtStart);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.GetStackSize(), 1024u * 1024u);  // survives the join
    // At least the requested size, since the system may give a larger stack.
    EXPECT_GE(stackSize.load(), 1024u * 1024u);
    EXPECT_STREQ(name, "a-rather-long-t");  // the kernel keeps 15 characters

    // The body captures nothing, so the detached thread may outlive this test without touching its
    // locals.
    Threading::Thread detached([] {});
    detached.Detach();
    EXPECT_FALSE(detached);

    const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
    EXPECT_EQ(self.GetNativeId(), static_cast<s32>(gettid()));
    EXPECT_TRUE(self.SetAffinity(0));  // every configured processor
    EXPECT_EQ(Threading::ThreadHandle().GetCPUTime(), 0u);
    EXPECT_EQ(Threading::GetThreadTicksPerSecond(), 1000000u);
}

TEST(ZvSystemQueries, MeminfoAndOsRelease) {
    zvtest::TempDir dir;
    u64 bytes = 0;
    // Without MemAvailable the figure is put together: 100 free + 10 buffers + 50 cached + 5
    // reclaimable - 15 shared = 150 kB.
    zvtest::writeFile(dir.file("meminfo"), "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 50 kB\n"
                                           "SReclaimable: 5 kB\nShmem: 15 kB\n");
    ASSERT_TRUE(HostSys::ReadAvailableMemory(dir.file("meminfo").c_str(), &bytes));
    EXPECT_EQ(bytes, 150u * 1024u);
    // MemAvailable is taken as it stands and the other fields are ignored: 777, not 100 + 50.
    zvtest::writeFile(dir.file("meminfo2"), "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 777 kB\nCached: 50 kB\n");
    ASSERT_TRUE(HostSys::ReadAvailableMemory(dir.file("meminfo2").c_str(), &bytes));
    EXPECT_EQ(bytes, 777u * 1024u);
    EXPECT_FALSE(HostSys::ReadAvailableMemory(dir.file("missing").c_str(), &bytes));
    EXPECT_GT(GetAvailablePhysicalMemory(), 0u);
    EXPECT_GT(GetPhysicalMemory(), 0u);

    struct Case {
        const char* contents;
        const char* expected;
    };
    // The result needs both a name and a version, otherwise it falls back to "Linux". Quotes are
    // removed, and BUILD_ID wins over VERSION_ID.
    const Case cases[] = {
        {"NAME=\"Some OS\"\nVERSION_ID=\"12\"\n", "Some OS 12"},
        {"NAME=\"Some OS\"\n", "Linux"},
        {"VERSION_ID=3\n", "Linux"},
        {"NAME=Plain\nVERSION_ID=1\nBUILD_ID=rolling\n", "Plain rolling"},
        {"NAME=Cut\nVERSION_ID=123", "Cut 12"},  // a last line without newline loses its last character
        {"", "Linux"},
    };
    for (const Case& c : cases) {
        zvtest::writeFile(dir.file("os-release"), c.contents);
        EXPECT_EQ(HostSys::ReadOSVersionString(dir.file("os-release").c_str()), c.expected) << c.contents;
    }
    EXPECT_EQ(HostSys::ReadOSVersionString(dir.file("missing").c_str()), "Linux");

    const CPUInfo& cpu = GetCPUInfo();
    EXPECT_GT(cpu.processors, 0u);
    EXPECT_GE(cpu.clusters, 1u);
    EXPECT_GT(cpu.fast_cores + cpu.other_cores, 0u);
    // Both calls return the same object, so a caller may keep the reference.
    EXPECT_EQ(&GetCPUInfo(), &cpu);
}

}  // namespace
