/*
 * Checks the ring allocator and the performance counters. The heap hands out memory from one
 * buffer, counts live allocations in each of its four quarters, and moves to a new buffer when an
 * allocation is too large or the next quarter is still busy. Each allocation carries a pointer to
 * its buffer, so it can be freed without the heap, from another thread or after the heap has moved
 * on. The counter tests follow values through frames, averages and the text dump.
 */
#include "GS/GSPerfMon.h"
#include "GS/GSRingHeap.h"
#include "GS/GSUtil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Buffer = GSRingHeap::Buffer;

// Measured from the start of the buffer object, so its header is included.
u64 Offset(const GSRingHeap& heap, const void* p) {
    return static_cast<u64>(static_cast<const u8*>(p) - reinterpret_cast<const u8*>(heap.currentBuffer()));
}

TEST(GSRingHeap, PlacesAfterItsHeader) {
    GSRingHeap heap;
    void* p = heap.alloc_internal(100, 0x1F, 8);
    // The mask 0x1F aligns the payload, not the returned pointer: 88 plus the 8-byte prefix is 96,
    // a multiple of 32. The payload of 100 bytes then ends at 196.
    EXPECT_EQ(Offset(heap, p), 88u);
    EXPECT_EQ(heap.currentBuffer()->m_write_loc, 196u);
    // The owner pointer lies just before the returned address, where free_internal can find it.
    EXPECT_EQ(*reinterpret_cast<const Buffer* const*>(static_cast<u8*>(p) - 8), heap.currentBuffer());
    EXPECT_EQ(heap.currentBuffer()->quarterCount(0), 1);
    // The size passed back must include the prefix, 100 + 8, so that the same quarters are
    // released as were taken.
    GSRingHeap::free_internal(p, 108);
    EXPECT_EQ(heap.currentBuffer()->quarterCount(0), 0);
    // One reference remains with nothing live: the heap's own hold on its current buffer.
    EXPECT_EQ(heap.currentBuffer()->m_amt_allocated.load(), 1u);
}

// Allocations that start on a quarter boundary, just past it, and across it: once all are freed every
// quarter is free again.
TEST(GSRingHeap, QuarterCountsReturnToZero) {
    // The four values are 8 bytes apart, which moves the write position in small steps across the
    // boundary at 16384.
    for (u64 lead : {16384u - 64 - 16, 16384u - 64 - 8, 16384u - 64, 16384u - 64 + 8}) {
        GSRingHeap heap;
        std::vector<std::pair<void*, size_t>> live;
        // One allocation that brings the write position to just before, at or past the boundary.
        const size_t first = lead - 16;
        live.push_back({heap.alloc_internal(first, 0, 8), first + 8});
        for (int i = 0; i < 8; i++) {
            const size_t n = 24 + static_cast<size_t>(i) * 40;
            live.push_back({heap.alloc_internal(n, 0x1F, 8), n + 8});
        }
        // With a second buffer the counts below would belong to the wrong one.
        ASSERT_EQ(heap.buffersMade(), 1u);
        for (auto [p, n] : live)
            GSRingHeap::free_internal(p, n);
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(heap.currentBuffer()->quarterCount(q), 0) << "lead " << lead << " quarter " << q;
        EXPECT_EQ(heap.currentBuffer()->m_amt_allocated.load(), 1u);
    }
}

TEST(GSRingHeap, SteadyUseReplacesNoBuffer) {
    GSRingHeap heap;
    std::deque<std::pair<void*, size_t>> live;
    std::mt19937 rng(4);
    for (int i = 0; i < 200000; i++) {
        const size_t n = 16 + rng() % 600;
        live.push_back({heap.alloc_internal(n, 0x1F, 8), n + 8});
        // At most eight allocations stay live, freed oldest first, so quarters empty in the order
        // the ring comes back to them. About 60 MB pass through the first buffer this way.
        if (live.size() > 8) {
            GSRingHeap::free_internal(live.front().first, live.front().second);
            live.pop_front();
        }
    }
    EXPECT_EQ(heap.buffersMade(), 1u);
    for (auto [p, n] : live)
        GSRingHeap::free_internal(p, n);
}

TEST(GSRingHeap, GrowsForLargeAllocationsAndBusyQuarters) {
    GSRingHeap heap;
    void* big = heap.alloc_internal(40 * 1024, 0x1F, 8);
    EXPECT_EQ(heap.currentBuffer()->m_size, 128u * 1024);
    EXPECT_EQ(heap.buffersMade(), 2u);
    // The old buffer is gone (it held nothing); this one holds the allocation.
    GSRingHeap::free_internal(big, 40 * 1024 + 8);

    GSRingHeap ring;
    void* keep = ring.alloc_internal(100, 0x1F, 8);  // quarter 0 stays live
    std::vector<std::pair<void*, size_t>> rest;
    while (ring.buffersMade() == 1) {
        rest.push_back({ring.alloc_internal(4000, 0x1F, 8), 4008});
        ASSERT_LT(rest.size(), 100u);
        // Freeing the oldest keeps the quarters behind the write position clear, so only the
        // pinned quarter 0 can block the ring. Once the new buffer appears, the rest stay live on
        // purpose, to be freed later.
        if (rest.size() > 2 && ring.buffersMade() == 1) {
            GSRingHeap::free_internal(rest.front().first, rest.front().second);
            rest.erase(rest.begin());
        }
    }
    EXPECT_EQ(ring.currentBuffer()->m_size, 128u * 1024);
    // Allocations of the old buffer are freed after the heap moved on.
    GSRingHeap::free_internal(keep, 108);
    for (auto [p, n] : rest)
        GSRingHeap::free_internal(p, n);
}

TEST(GSRingHeap, OtherThreadsFree) {
    GSRingHeap heap;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<void*, size_t>> queue;
    bool done = false;
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return done || !queue.empty(); });
            // Leaves only when the queue is empty as well, so everything queued before done is
            // still freed.
            if (queue.empty() && done)
                return;
            auto item = queue.front();
            queue.pop_front();
            // Unlocked before freeing, so that frees overlap with allocations on the main thread.
            lock.unlock();
            GSRingHeap::free_internal(item.first, item.second);
        }
    });
    for (int i = 0; i < 20000; i++) {
        const size_t n = 32 + static_cast<size_t>(i % 200);
        void* p = heap.alloc_internal(n, 0x1F, 8);
        // Fills the whole payload after the prefix; an overlap with another allocation's owner
        // pointer would break its free.
        std::memset(static_cast<u8*>(p) + 8, 0xAB, n);
        {
            std::lock_guard<std::mutex> lock(m);
            queue.push_back({p, n + 8});
        }
        cv.notify_one();
    }
    {
        // Set under the lock, or the consumer could test the condition, miss the notification and
        // wait forever.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    // The counts are final only once the consumer has ended.
    consumer.join();
    for (int q = 0; q < 4; q++)
        EXPECT_EQ(heap.currentBuffer()->quarterCount(q), 0);
    EXPECT_EQ(heap.currentBuffer()->m_amt_allocated.load(), 1u);
}

TEST(GSPerfMonTest, AveragesAndDump) {
    GSPerfMon pm;
    pm.Put(GSPerfMon::Draw, 10);
    pm.EndFrame(false);
    pm.EndFrame(false);
    pm.Update();
    // 10 draws over two frames average 5, and Update clears the counter.
    EXPECT_EQ(pm.Get(GSPerfMon::Draw), 5);
    EXPECT_EQ(pm.GetCounter(GSPerfMon::Draw), 0);
    for (int i = 0; i < 3; i++)
        pm.EndFrame(true);
    pm.Update();
    // The three frames ended with true don't count towards an average, so the old one stays,
    // though GetFrame includes them.
    EXPECT_EQ(pm.Get(GSPerfMon::Draw), 5);
    EXPECT_EQ(pm.GetFrame(), 5u);

    const std::string path = "/tmp/zv_perfmon_" + std::to_string(::getpid()) + ".txt";
    // Put after the last Update: the dump shows the current counters, cut to whole numbers, so 7.9
    // prints as 7 and Draw is 0 although its average is 5.
    pm.Put(GSPerfMon::DeviceCounter11, 7.9);
    for (bool hardware : {true, false}) {
        pm.Dump(path, hardware);
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // The second dump has 8 lines, not 21, so it replaces the file instead of adding to it.
        ASSERT_EQ(lines.size(), hardware ? 13u : 8u);
        EXPECT_EQ(lines[1], "Draw: 0");
        if (hardware)
            EXPECT_EQ(lines[11], ": 7");
        else
            EXPECT_EQ(lines[6], "Fillrate: 0");
    }
    std::remove(path.c_str());
    EXPECT_STREQ(GSUtil::GetPerfMonCounterName(GSPerfMon::DeviceCounter10, true), "");
    EXPECT_STREQ(GSUtil::GetPerfMonCounterName(GSPerfMon::Barriers, false), "");
}

}  // namespace
