/*
 * Moves VU1 work from the producing threads to one worker through a byte ring. A push function
 * locks the producer mutex, reserves a record with begin, copies its arguments and data in, and
 * makes it visible with commit. The worker in run takes records in order, hands each to execute,
 * which calls the matching PS2Memory function, and then advances `completed` to free the bytes.
 * Both positions only grow, and their difference is the space in use. Producers block on
 * `completed` for room or idleness, and the worker blocks on `published` for work.
 */
#include "vu/vu1_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <exception>

#include <pthread.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"

enum class Vu1Thread::Op : uint32_t { Wrap, Stop, Call, Vsync, Execute, Gif, Mpg, Row, Col, Unpack };

// Every record starts on a 16-byte boundary with this header; `bytes` counts the header and the
// payload rounded up to 16, so the next record follows directly.
struct Vu1Thread::Header {
    // The three fields take 16 bytes, equal to kAlign, so a payload placed right after the header
    // is aligned too.
    Op op;
    uint32_t bytes;
    uint64_t reserved;
};


namespace {

constexpr std::size_t kAlign = 16;

// The mask works because kAlign is a power of two: 20 becomes 32, while 16 stays 16.
constexpr std::size_t roundUp(std::size_t value) { return (value + kAlign - 1) & ~(kAlign - 1); }

struct ExecuteArgs {
    uint32_t start, pc, top, itop, fbrst;
};
struct GifArgs {
    uint32_t path, directHl, immediate, size;
};
struct MpgArgs {
    uint32_t address, size;
};
struct UnpackArgs {
    uint32_t code, cycle, mode, mask, tops, size;
};
// Payload structs are followed by their bytes at this offset.
template <typename Args>
constexpr std::size_t kDataOffset = roundUp(sizeof(Args));

}  // namespace

Vu1Thread::Vu1Thread(PS2Memory& owner) : memory(owner), ring(new uint8_t[kRingBytes]) {
    // Started in the body, after every member has been initialized, because run uses the ring and
    // the atomics at once.
    worker = std::thread([this] { run(); });
}

Vu1Thread::~Vu1Thread() {
    if (worker.joinable()) {
        std::lock_guard lock(producer);
        // Stop queues behind all earlier records, so the worker reaches it only after running
        // them, and join then waits for that.
        begin(Op::Stop, 0);
        commit();
        worker.join();
    }
}

bool Vu1Thread::enabled() {
    static const bool on = [] {
        const bool value = kivo::env::flagOn("KIVO_MTVU");
        if (value) std::fprintf(stderr, "[mtvu] VU1 runs on its own thread (KIVO_MTVU=1)\n");
        return value;
    }();
    return on;
}

namespace {
// One flag per thread, shared by all Vu1Thread objects, whereas workerId identifies the worker of
// a single object.
thread_local bool t_onVu1Thread = false;

uint64_t steadyNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
}  // namespace

bool Vu1Thread::onAnyVu1Thread() { return t_onVu1Thread; }

bool Vu1Thread::onThread() const { return workerId.load(std::memory_order_acquire) == std::this_thread::get_id(); }

// The caller must hold `producer` from here until commit, since the position being built is kept
// in plain members. Nothing is visible to the worker before commit.
uint8_t* Vu1Thread::begin(Op op, std::size_t payload) {
    const std::size_t size = sizeof(Header) + roundUp(payload);
    // Relaxed is enough, because `published` is written only under the producer mutex that the
    // caller holds.
    uint64_t position = published.load(std::memory_order_relaxed);
    const std::size_t offset = static_cast<std::size_t>(position % kRingBytes);
    // A record never wraps: when it does not fit before the end, a Wrap record fills the tail.
    const std::size_t tail = kRingBytes - offset;
    // With 32 bytes left before the end and a 48-byte record, skip is 32 and the record starts at
    // offset 0. Sizes and positions are multiples of 16, so a tail always has room for the Wrap
    // header.
    const std::size_t skip = tail < size ? tail : 0;
    bool counted = false;
    for (;;) {
        const uint64_t done = completed.load(std::memory_order_acquire);
        // The left side is the space in use once this record is added, tail included. As skip is
        // smaller than size and payload data is limited to a quarter of the ring, the sum stays
        // near half the ring at most, so the wait ends once enough records have completed.
        if (position + skip + size - done <= kRingBytes) break;
        // Counts one wait per record, however many times the loop wakes up.
        if (!counted) ringFullWaits.fetch_add(1, std::memory_order_relaxed);
        counted = true;
        completed.wait(done, std::memory_order_acquire);
    }
    if (skip) {
        auto* wrap = reinterpret_cast<Header*>(ring.get() + offset);
        wrap->op = Op::Wrap;
        wrap->bytes = static_cast<uint32_t>(skip);
        position += skip;
        // The Wrap record is published with the record that follows it.
    }
    building = position;
    buildingSize = size;
    auto* header = reinterpret_cast<Header*>(ring.get() + position % kRingBytes);
    header->op = op;
    header->bytes = static_cast<uint32_t>(size);
    header->reserved = 0;
    return reinterpret_cast<uint8_t*>(header) + sizeof(Header);
}

void Vu1Thread::commit() {
    // The release store pairs with the worker's acquire load, so the worker sees the whole record,
    // and a Wrap before it, once the position moves. Only the worker waits on `published`, so
    // waking one thread is enough.
    published.store(building + buildingSize, std::memory_order_release);
    published.notify_one();
}

void Vu1Thread::pushFunction(Op op, std::function<void()> fn) {
    // The function object cannot live in the ring's raw bytes; the ring carries an owning pointer.
    auto* owned = new std::function<void()>(std::move(fn));
    std::lock_guard lock(producer);
    uint8_t* payload = begin(op, sizeof(owned));
    // Copies the pointer itself, not the function. From commit on the object belongs to the
    // worker, which deletes it in execute.
    std::memcpy(payload, &owned, sizeof(owned));
    commit();
}

void Vu1Thread::pushCall(std::function<void()> fn) { pushFunction(Op::Call, std::move(fn)); }

void Vu1Thread::pushVsync(std::function<void()> callback) {
    // Counted before the record is queued; otherwise the worker could finish the callback and
    // decrement first, wrapping the unsigned count below zero.
    queuedVsyncs.fetch_add(1, std::memory_order_acq_rel);
    pushFunction(Op::Vsync, std::move(callback));
    static const uint32_t maxQueued = [] {
        const std::optional<std::string> value = kivo::env::get("KIVO_MTVU_VSYNC_QUEUE");
        // Base 0 accepts decimal, 0x hexadecimal and octal text. A value of 0 makes each call wait
        // until no vsync is pending.
        return value ? static_cast<uint32_t>(std::strtoul(value->c_str(), nullptr, 0)) : 2u;
    }();
    uint32_t pending = queuedVsyncs.load(std::memory_order_acquire);
    if (pending <= maxQueued) return;
    const uint64_t began = steadyNs();
    // The count includes the vsync just queued: with the default of 2, a third pending one holds
    // the caller until one finishes. The producer mutex is already released, so other threads can
    // still queue work.
    while (pending > maxQueued) {
        queuedVsyncs.wait(pending, std::memory_order_acquire);
        pending = queuedVsyncs.load(std::memory_order_acquire);
    }
    vsyncWaits.fetch_add(1, std::memory_order_relaxed);
    vsyncWaitNs.fetch_add(steadyNs() - began, std::memory_order_relaxed);
}

void Vu1Thread::pushExecute(bool start, uint32_t pc, uint32_t top, uint32_t itop, uint32_t fbrst) {
    const ExecuteArgs args{start ? 1u : 0u, pc, top, itop, fbrst};
    std::lock_guard lock(producer);
    std::memcpy(begin(Op::Execute, sizeof(args)), &args, sizeof(args));
    commit();
}

bool Vu1Thread::pushGif(uint32_t path, bool directHl, bool immediate, const uint8_t* data, uint32_t size) {
    // Tested before anything is reserved, so a refusal leaves the ring untouched. A payload of
    // exactly kMaxPayload is accepted.
    if (size > kMaxPayload) return false;
    const GifArgs args{path, directHl ? 1u : 0u, immediate ? 1u : 0u, size};
    std::lock_guard lock(producer);
    uint8_t* payload = begin(Op::Gif, kDataOffset<GifArgs> + size);
    std::memcpy(payload, &args, sizeof(args));
    // Skipping the copy at size 0 lets `data` be null for an empty packet.
    if (size) std::memcpy(payload + kDataOffset<GifArgs>, data, size);
    commit();
    return true;
}

bool Vu1Thread::pushMpg(uint32_t address, const uint8_t* data, uint32_t size) {
    if (size > kMaxPayload) return false;
    const MpgArgs args{address, size};
    std::lock_guard lock(producer);
    uint8_t* payload = begin(Op::Mpg, kDataOffset<MpgArgs> + size);
    std::memcpy(payload, &args, sizeof(args));
    if (size) std::memcpy(payload + kDataOffset<MpgArgs>, data, size);
    commit();
    return true;
}

void Vu1Thread::pushRow(const uint32_t* words) {
    std::lock_guard lock(producer);
    std::memcpy(begin(Op::Row, 16), words, 16);
    commit();
}

void Vu1Thread::pushCol(const uint32_t* words) {
    std::lock_guard lock(producer);
    std::memcpy(begin(Op::Col, 16), words, 16);
    commit();
}

bool Vu1Thread::pushUnpack(uint32_t code, uint32_t cycle, uint32_t mode, uint32_t mask, uint32_t tops,
                           const uint8_t* data, uint32_t size) {
    if (size > kMaxPayload) return false;
    const UnpackArgs args{code, cycle, mode, mask, tops, size};
    std::lock_guard lock(producer);
    uint8_t* payload = begin(Op::Unpack, kDataOffset<UnpackArgs> + size);
    std::memcpy(payload, &args, sizeof(args));
    if (size) std::memcpy(payload + kDataOffset<UnpackArgs>, data, size);
    commit();
    return true;
}

void Vu1Thread::waitIdle() {
    // The worker would be waiting for its own current command to complete, so it returns at once.
    if (onThread()) return;
    // A snapshot: records committed by other threads after this load are not waited for, so steady
    // production cannot keep the caller here.
    const uint64_t target = published.load(std::memory_order_acquire);
    uint64_t done = completed.load(std::memory_order_acquire);
    if (done >= target) return;
    const uint64_t began = steadyNs();
    while (done < target) {
        completed.wait(done, std::memory_order_acquire);
        done = completed.load(std::memory_order_acquire);
    }
    eeWaits.fetch_add(1, std::memory_order_relaxed);
    eeWaitNs.fetch_add(steadyNs() - began, std::memory_order_relaxed);
}

bool Vu1Thread::reportStats(uint64_t nowNs) {
    if (!reportStarted) {
        reportStarted = true;
        lastReport = nowNs;
        return false;
    }
    // The test runs only when a caller asks, so the real gap between lines can be longer than 5 s.
    if (nowNs - lastReport < 5000000000ull) return false;
    lastReport = nowNs;
    const auto take = [](std::atomic<uint64_t>& value) { return value.exchange(0, std::memory_order_relaxed); };
    const unsigned long long waits = take(eeWaits), waitMs = take(eeWaitNs) / 1000000, full = take(ringFullWaits),
                             vsyncs = take(vsyncWaits), vsyncMs = take(vsyncWaitNs) / 1000000;
    std::fprintf(stderr,
                 "[mtvu] commands=%llu ee-waits=%llu ee-wait-ms=%llu ring-full=%llu vsync-waits=%llu "
                 "vsync-wait-ms=%llu (last 5 s)\n",
                 static_cast<unsigned long long>(executed.load(std::memory_order_relaxed)), waits, waitMs, full, vsyncs,
                 vsyncMs);
    std::fflush(stderr);
    return true;
}

// Runs on the worker only. Payload pointers passed on point into the ring and are valid only
// during the call, because the producer may overwrite the bytes once run advances `completed`.
std::size_t Vu1Thread::execute(std::size_t at) {
    const auto* header = reinterpret_cast<const Header*>(ring.get() + at);
    const uint8_t* payload = ring.get() + at + sizeof(Header);
    switch (header->op) {
        case Op::Wrap:
        case Op::Stop:
            // These two carry no work, so they skip mtvuAfterCommand and are not counted as
            // executed.
            return header->bytes;
        case Op::Call:
        case Op::Vsync: {
            std::function<void()>* fn = nullptr;
            std::memcpy(&fn, payload, sizeof(fn));
            // Takes ownership before the call, so the function object is freed even when it
            // throws.
            std::unique_ptr<std::function<void()>> owned(fn);
            // Counted down only once presented (or failed): the EE side waits on this for its frame lead.
            struct VsyncDone {
                std::atomic<uint32_t>* count;
                // Being a destructor, this also runs while an exception unwinds, so a failed
                // callback cannot leave pushVsync blocked. For Op::Call the pointer is null and
                // nothing is counted.
                ~VsyncDone() {
                    if (!count) return;
                    count->fetch_sub(1, std::memory_order_acq_rel);
                    count->notify_all();
                }
            } done{header->op == Op::Vsync ? &queuedVsyncs : nullptr};
            // Calling an empty std::function would throw, so it is skipped; an empty vsync still
            // counts down.
            if (owned && *owned) (*owned)();
            break;
        }
        case Op::Execute: {
            ExecuteArgs args;
            std::memcpy(&args, payload, sizeof(args));
            memory.mtvuExecute(args.start != 0, args.pc, args.top, args.itop, args.fbrst);
            break;
        }
        case Op::Gif: {
            GifArgs args;
            std::memcpy(&args, payload, sizeof(args));
            memory.mtvuGif(args.path, args.directHl != 0, args.immediate != 0, payload + kDataOffset<GifArgs>,
                           args.size);
            break;
        }
        case Op::Mpg: {
            MpgArgs args;
            std::memcpy(&args, payload, sizeof(args));
            memory.mtvuMpg(args.address, payload + kDataOffset<MpgArgs>, args.size);
            break;
        }
        case Op::Row:
        case Op::Col: {
            uint32_t words[4];
            std::memcpy(words, payload, sizeof(words));
            if (header->op == Op::Row) {
                memory.mtvuRow(words);
            } else {
                memory.mtvuCol(words);
            }
            break;
        }
        case Op::Unpack: {
            UnpackArgs args;
            std::memcpy(&args, payload, sizeof(args));
            memory.mtvuUnpack(args.code, args.cycle, args.mode, args.mask, args.tops, payload + kDataOffset<UnpackArgs>,
                              args.size);
            break;
        }
    }
    memory.mtvuAfterCommand();
    // fetch_add returns the old value, so 1 is added to get this command's number; the mask is
    // zero at 16384, 32768 and so on, which keeps clock reads rare.
    if (((executed.fetch_add(1, std::memory_order_acq_rel) + 1) & 0x3FFFu) == 0) reportStats(steadyNs());
    return header->bytes;
}

void Vu1Thread::run() {
    workerId.store(std::this_thread::get_id(), std::memory_order_release);
    t_onVu1Thread = true;
    pthread_setname_np(pthread_self(), "MTVU");
    uint64_t position = 0;
    for (;;) {
        uint64_t available = published.load(std::memory_order_acquire);
        while (available == position) {
            published.wait(available, std::memory_order_acquire);
            available = published.load(std::memory_order_acquire);
        }
        while (position < available) {
            const std::size_t at = static_cast<std::size_t>(position % kRingBytes);
            // Kept in a local because the tests below still need it after `completed` has moved,
            // when a producer may already be overwriting the header.
            const Op op = reinterpret_cast<const Header*>(ring.get() + at)->op;
            std::size_t bytes = 0;
            try {
                bytes = execute(at);
            } catch (const std::exception& error) {
                // The header is still intact, as its bytes have not been released yet. Taking the
                // size from it lets the worker step over the failed record and go on with the
                // next.
                bytes = reinterpret_cast<const Header*>(ring.get() + at)->bytes;
                std::fprintf(stderr, "[mtvu] command failed: %s\n", error.what());
            }
            position += bytes;
            // A Wrap record belongs to the record after it: release both together.
            if (op != Op::Wrap) {
                completed.store(position, std::memory_order_release);
                // Wakes all waiters, since a producer short of room and callers of waitIdle can
                // wait on this position together.
                completed.notify_all();
            }
            if (op == Op::Stop) return;
        }
    }
}

// Defined here because delete needs the complete Vu1Thread type. The destructor it runs drains the
// queue and joins the worker, so this call can block.
void PS2Memory::Vu1ThreadDeleter::operator()(Vu1Thread* thread) const noexcept { delete thread; }
