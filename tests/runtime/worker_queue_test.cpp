// The one-thread job queue: order, the wait for room, the drain and the end. Jobs are held on
// promises, never on a clock.
#include "runtime/ps2_worker_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the jobs it ran and the threads it ran them on; job 0 first waits until `gate` opens.
struct Recorder {
    std::mutex lock;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::promise<void> holding;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();

    std::function<void(int&)> handler() {
        return [this](int& job) {
            if (job == 0) {
                holding.set_value();
                gate.wait();
            }
            std::lock_guard<std::mutex> guard(lock);
            ran.push_back(job);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

TEST(WorkerQueue, RunsJobsInOrderOnOneOtherThread) {
    Recorder recorder;
    recorder.open.set_value();
    kivo::WorkerQueue<int> queue(4, recorder.handler());
    for (int job = 0; job < 100; ++job) queue.push(job);
    queue.drain();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_EQ(recorder.ran, expected);
    for (const std::thread::id id : recorder.threads) {
        EXPECT_EQ(id, recorder.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A producer faster than the handler waits once `capacity` jobs wait, and goes on when one is taken.
TEST(WorkerQueue, APushBeyondTheCapacityWaitsForRoom) {
    Recorder recorder;
    kivo::WorkerQueue<int> queue(2, recorder.handler());
    queue.push(0);
    recorder.holding.get_future().wait();  // job 0 runs and holds the thread
    queue.push(1);
    queue.push(2);
    std::thread producer([&] { queue.push(3); });
    queue.waitForWaitingPushes(1);
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_TRUE(recorder.ran.empty());
    }
    recorder.open.set_value();
    producer.join();
    queue.drain();
    std::lock_guard<std::mutex> guard(recorder.lock);
    EXPECT_EQ(recorder.ran, (std::vector<int>{0, 1, 2, 3}));
}

// Jobs still waiting when the queue goes are run, not dropped; a queue never used starts no thread and
// ends at once.
TEST(WorkerQueue, EndingRunsWhatIsQueued) {
    Recorder recorder;
    auto queue = std::make_unique<kivo::WorkerQueue<int>>(8, recorder.handler());
    queue->push(0);
    recorder.holding.get_future().wait();
    for (int job = 1; job <= 5; ++job) queue->push(job);
    std::thread ending([&] { queue.reset(); });
    recorder.open.set_value();
    ending.join();
    EXPECT_EQ(recorder.ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    Recorder idle;
    {
        kivo::WorkerQueue<int> unused(1, idle.handler());
        unused.drain();
    }
    EXPECT_TRUE(idle.ran.empty());
}

}  // namespace
