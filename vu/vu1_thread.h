// Vu1Thread: the VU1 thread "MTVU". VIF1 (on "GameThread" or the asynchronous DMA thread) produces
// VU1 work and GIF packets; this thread executes them in the order they were queued. A single
// producer and a single consumer share one byte ring: the producer copies every payload into it, so
// the stream bytes it came from may be reused at once, and never waits for VU1 execution unless the
// ring is full or it asks to (waitIdle).
//
// Two EE-side threads can produce ("GameThread" and the asynchronous DMA thread): a producer mutex
// keeps each record whole from reservation to commit. Each command ends with
// PS2Memory::mtvuAfterCommand on the VU1 thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class PS2Memory;

class Vu1Thread {
public:
    // Ring size in bytes. Payloads larger than a quarter of it are refused so that a single command
    // never has to wait for the whole ring to drain around it.
    static constexpr std::size_t kRingBytes = std::size_t{4} << 20;
    static constexpr std::size_t kMaxPayload = kRingBytes / 4;

    explicit Vu1Thread(PS2Memory& owner);
    // Runs every command queued so far, then stops and joins the thread.
    ~Vu1Thread();
    Vu1Thread(const Vu1Thread&) = delete;
    Vu1Thread& operator=(const Vu1Thread&) = delete;

    // True when KIVO_MTVU begins with '1' (read once).
    static bool enabled();
    // True when called on this object's VU1 thread.
    bool onThread() const;
    // True when called on any VU1 thread (VU1 runs there use a context of their own).
    static bool onAnyVu1Thread();

    void pushCall(std::function<void()> fn);
    // Never refuses; waits while the ring is full.
    void pushExecute(bool start, uint32_t pc, uint32_t top, uint32_t itop, uint32_t fbrst);
    // False, nothing queued, when the packet can never fit in the ring.
    bool pushGif(uint32_t path, bool directHl, bool immediate, const uint8_t* data, uint32_t size);
    bool pushMpg(uint32_t address, const uint8_t* data, uint32_t size);
    void pushRow(const uint32_t* words);
    void pushCol(const uint32_t* words);
    bool pushUnpack(uint32_t code, uint32_t cycle, uint32_t mode, uint32_t mask, uint32_t tops, const uint8_t* data,
                    uint32_t size);
    // Queues a vsync closure; holds the caller back while more than KIVO_MTVU_VSYNC_QUEUE (default 2)
    // of them have not run yet.
    void pushVsync(std::function<void()> callback);

    // Blocks until every command queued so far has run. Must not be called on the VU1 thread.
    void waitIdle();

    // Vsync callbacks queued and not yet run.
    uint32_t pendingVsyncs() const { return queuedVsyncs.load(std::memory_order_acquire); }
    // Commands executed since the thread started.
    uint64_t executedCommands() const { return executed.load(std::memory_order_acquire); }

    // The statistics line, at most once per 5 s of `nowNs` (steady-clock nanoseconds): the first call
    // only starts the clock. The VU1 thread calls it every 16384 commands; true when a line was written.
    bool reportStats(uint64_t nowNs);

private:
    enum class Op : uint32_t;
    struct Header;

    // Reserves a record of `payload` bytes behind the header, waiting for room; returns its payload.
    uint8_t* begin(Op op, std::size_t payload);
    void commit();
    void pushFunction(Op op, std::function<void()> fn);
    void run();
    // Executes the record at ring offset `at`; returns its total size.
    std::size_t execute(std::size_t at);

    PS2Memory& memory;
    std::unique_ptr<uint8_t[]> ring;

    // Producer-owned: the write position of the record being built.
    uint64_t building = 0;
    std::size_t buildingSize = 0;

    // Monotonic byte positions; ring offset = position % kRingBytes. `published` moves when a record
    // is complete, `completed` when the VU1 thread has executed it (the bytes are free only then,
    // because the executed command reads its payload in place).
    alignas(64) std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> completed{0};
    std::atomic<uint32_t> queuedVsyncs{0};
    std::atomic<uint64_t> executed{0};
    // Statistics since the previous line.
    std::atomic<uint64_t> eeWaits{0}, eeWaitNs{0}, ringFullWaits{0}, vsyncWaits{0}, vsyncWaitNs{0};
    uint64_t lastReport = 0;
    bool reportStarted = false;
    std::mutex producer;
    std::atomic<bool> stopping{false};

    std::thread worker;
    std::atomic<std::thread::id> workerId{};
};
