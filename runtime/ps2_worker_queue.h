// One thread that runs jobs in the order they were queued, so that slow work (encoding a picture,
// writing a file) leaves the thread that asked for it free. The thread starts with the first job; a
// queue nobody uses costs no thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace kivo {

template <typename Job>
class WorkerQueue {
public:
    // `handler` runs on the queue's thread, one job at a time, without the queue's lock; it must not
    // throw. At most `capacity` jobs wait: a push beyond that waits for room, so a producer faster than
    // the handler slows down instead of piling up memory (or files) without end.
    WorkerQueue(size_t capacity, std::function<void(Job&)> handler)
        : capacity(capacity ? capacity : 1), handler(std::move(handler)) {}

    // Every job queued is run before the thread ends: nothing is lost when the owner goes.
    ~WorkerQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }

    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    void push(Job job) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!thread.joinable()) thread = std::thread([this] { run(); });
        if (jobs.size() >= capacity) {
            ++pushesWaiting;
            changed.notify_all();
            changed.wait(lock, [&] { return jobs.size() < capacity; });
            --pushesWaiting;
        }
        jobs.push_back(std::move(job));
        lock.unlock();
        changed.notify_all();
    }

    // Returns once every job queued before the call has run.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex);
        const uint64_t target = queued();
        changed.wait(lock, [&] { return finished >= target; });
    }

    // Returns once `n` pushes wait for room: lets a test see the back-pressure without a clock.
    void waitForWaitingPushes(size_t n) const {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return pushesWaiting >= n; });
    }

private:
    // Under the mutex: jobs ever queued, counting the one running.
    uint64_t queued() const { return finished + jobs.size() + (busy ? 1 : 0); }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;  // stopping, and nothing left to run
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            lock.unlock();
            changed.notify_all();  // room for a waiting push
            handler(job);
            lock.lock();
            busy = false;
            ++finished;
            changed.notify_all();
        }
    }

    const size_t capacity;
    const std::function<void(Job&)> handler;
    mutable std::mutex mutex;
    // One condition for every change (a job in, a job out, a job done, a stop, a push waiting): the
    // waiters are few and each checks its own predicate.
    mutable std::condition_variable changed;
    std::deque<Job> jobs;
    uint64_t finished = 0;
    size_t pushesWaiting = 0;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};

}  // namespace kivo
