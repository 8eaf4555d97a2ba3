// Turns one draw into spans for one thread: points, lines, triangles, sprites and antialiased
// edges, each limited to the rows of the bands this rasterizer owns.
#pragma once

#include "GS/GSRingHeap.h"
#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSScanlineEnvironment.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "common/Semaphore.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace isa_native {

class alignas(32) GSRasterizer {
public:
    static constexpr int kSpanBufferEntries = 2048;

    GSRasterizer(GSDrawScanline* drawer, int index, int count);
    virtual ~GSRasterizer();
    GSRasterizer(const GSRasterizer&) = delete;
    GSRasterizer& operator=(const GSRasterizer&) = delete;

    void Draw(GSRasterizerData& data);

    bool IsOneOfMyScanlines(int top) const;
    bool IsOneOfMyScanlines(int top, int bottom) const;
    int FindMyNextScanline(int top) const;
    int GetPixels(bool reset);

    int BandShift() const { return m_band_shift; }
    const GSScanlineLocalData& Local() const { return m_local; }

    // What the last Draw drew on this thread (all 0 when it drew nothing).
    struct DrawCounts {
        u32 actual, total, prims;
    };
    DrawCounts LastDrawCounts() const { return {m_pixels.actual, m_pixels.total, m_prim_count}; }
    // The primitives Draw walks for the draw: every thread that draws a part of it walks them all,
    // and a draw whose rows reach no thread has them too, so the statistics take this count.
    static int CountPrimitives(const GSRasterizerData& data);

    // Test seam: the next construction behaves as if the span buffer could not be had.
    static void FailNextSpanBufferForTesting();

private:
    template <bool clip>
    void DrawPoint(const GSVertexSW* vertices, int vertex_count, const u16* index, int index_count);
    void DrawLine(const GSVertexSW* vertices, const u16* index);
    void DrawTriangle(const GSVertexSW* vertices, const u16* index);
    void DrawSprite(const GSVertexSW* vertices, const u16* index);
    void DrawTriangleSection(int top, int bottom, GSVertexSW& edge, const GSVertexSW& dedge, const GSVertexSW& dscan,
                             const float origin[2]);
    void DrawScanline(int pixels, int left, int top, const GSVertexSW& scan);
    // One span; in a draw whose frame and depth share pages, pixel by pixel (see the definition).
    void DrawSpan(int pixels, int left, int top, const GSVertexSW& scan, const GSVertexSW& dscan, bool sprite);
    // Whether a page holds both frame and depth words of the span's row.
    bool SpanPagesMeet(int pixels, int left, int top) const;

    void DrawEdgeLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, bool aa);
    void DrawEdgeTriangle(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const GSVector4i& edgeA,
                          const GSVector4i& edgeB, bool onEdgeInside);
    template <bool xMajor, bool xForward, bool yForward, bool aa>
    void DrawEdgeLineT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv);
    template <bool xMajor, bool xForward, bool yForward, bool onEdgeInside, bool outsideNegative>
    void DrawEdgeTriangleT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const GSVector4i& edgeA,
                           const GSVector4i& edgeB);

public:
    static void AddScanline(GSVertexSW* e, int pixels, int left, int top, const GSVertexSW& scan);
    void Flush(const GSVertexSW* vertex, const u16* index, const GSVertexSW& dscan, bool edge);
    void DrawEdge(int pixels, int left, int top, const GSVertexSW& scan);
    // One edge walked with its orientation (non-zero: rows, zero: columns) and side (non-zero: the
    // pixel at or left/above the edge) chosen at run time; the entries wait for Flush.
    void DrawEdge(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, int orientation, int side);

private:
    // The next free span entry. A long antialiased line or triangle outline can produce more
    // entries than the buffer holds; the entries so far are then handed on early, which draws the
    // same pixels because Flush runs the set-up again before drawing.
    GSVertexSW* NextEntry();
    bool RowPasses(int y) const { return !((m_scan_mask & 2) && !((m_scan_mask ^ y) & 1)); }
    void CountSpan(int pixels, int left) {
        m_pixels.actual += static_cast<u32>(pixels);
        m_pixels.total += static_cast<u32>(((left + pixels + 3) & ~3) - (left & ~3));
    }

    using DrawEdgeLinePtr = void (GSRasterizer::*)(const GSVertexSW&, const GSVertexSW&, const GSVertexSW&);
    using DrawEdgeTrianglePtr = void (GSRasterizer::*)(const GSVertexSW&, const GSVertexSW&, const GSVertexSW&,
                                                       const GSVector4i&, const GSVector4i&);
    static const DrawEdgeLinePtr m_draw_edge_line[16];
    static const DrawEdgeTrianglePtr m_draw_edge_triangle[32];

    GSDrawScanline* m_drawer;
    int m_thread_index;
    int m_thread_count;
    int m_band_shift;
    u8* m_band_owned = nullptr;
    int m_band_entries = 0;
    u8 m_scan_mask = 0;
    bool m_row_order = false;
    GSVector4i m_scissor{};
    float m_scissor_fx[4] = {};
    float m_scissor_fy[4] = {};
    struct {
        GSVertexSW* buff = nullptr;
        int count = 0;
    } m_edge;
    struct {
        u32 sum = 0;
        u32 actual = 0;
        u32 total = 0;
    } m_pixels;
    u32 m_prim_count = 0;
    GSScanlineLocalData m_local{};
    GSSetupPrimPtr m_setup_prim = nullptr;
    GSDrawScanlinePtr m_draw_scanline = nullptr;
    GSDrawScanlinePtr m_draw_edge = nullptr;
    // The primitive whose entries the buffer holds, for a flush when it fills up.
    const GSVertexSW* m_flush_vertex = nullptr;
    const u16* m_flush_index = nullptr;
    bool m_flush_edge = false;
};

// What the renderer hands its draws to: one rasterizer on the calling thread, or worker threads that
// own interleaved bands of rows. Only the thread that feeds the GS calls these.
class IRasterizer {
public:
    virtual ~IRasterizer() = default;
    // The rasterizer keeps its own reference until the draw is drawn.
    virtual void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) = 0;
    // Draws data over all its rows in row order, after every draw queued before it, on one thread:
    // for a draw whose pixels read or overwrite words that its own rows in other bands write.
    // Drawn when it returns.
    virtual void QueueInRowOrder(const GSRingHeap::SharedPtr<GSRasterizerData>& data) = 0;
    // Returns when every queued draw is drawn.
    virtual void Sync() = 0;
    virtual bool IsSynced() const = 0;
    virtual int GetPixels(bool reset) = 0;
    virtual void PrintStats() = 0;
};

// Draws each draw at once on the calling thread, owning every row.
class alignas(32) GSSingleRasterizer final : public IRasterizer {
public:
    GSSingleRasterizer() : m_rasterizer(&m_drawer, 0, 1) {}
    ~GSSingleRasterizer() override = default;

    void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override { Draw(*data); }
    void QueueInRowOrder(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override { Draw(*data); }
    void Draw(GSRasterizerData& data);
    void Sync() override {}
    bool IsSynced() const override { return true; }
    int GetPixels(bool reset) override { return m_rasterizer.GetPixels(reset); }
    void PrintStats() override { m_drawer.PrintStats(); }

    GSDrawScanline& Drawer() { return m_drawer; }

private:
    GSDrawScanline m_drawer;
    GSRasterizer m_rasterizer;
};

// The statistics of queued draws not yet reported, oldest first. Slots live in blocks that are
// kept for reuse, so a slot's address holds while a worker adds to it and queueing allocates
// nothing once the blocks exist.
class GSDrawStatsQueue {
public:
    static constexpr size_t kBlockSlots = 512;

    GSDrawStats* Push();
    // The oldest pending slot, or null.
    GSDrawStats* Front();
    void Pop();
    size_t Pending() const { return m_pending; }

private:
    struct Block {
        GSDrawStats slots[kBlockSlots];
    };
    std::deque<std::unique_ptr<Block>> m_live;  // oldest first
    std::vector<std::unique_ptr<Block>> m_spare;
    size_t m_head = 0;            // the oldest slot, in the first block
    size_t m_tail = kBlockSlots;  // the next free slot, in the last block
    size_t m_pending = 0;
};

// One worker thread with a single-producer, single-consumer ring of items. The producer constructs
// a slot's item before it publishes the head; the worker publishes the tail only after it has
// destroyed the slot's item, so equal indices mean every item is finished and released. Slots are
// raw storage, so neither side reads what the other last wrote into a slot, and each side keeps the
// other's index from its last look until the ring seems full or empty.
template <class T, size_t CAPACITY>
class GSJobQueue {
public:
    using Func = std::function<void(T&)>;
    // After the ring runs empty the worker looks at the head this many more times, one short spin
    // apart, before it goes back to the work semaphore.
    static constexpr int kHeadPolls = 8;
    // Items drawn between two visits to the semaphore at most, so that the announcements a running
    // worker has not yet taken stay far below the semaphore's mark bits.
    static constexpr size_t kItemsPerWake = 4096;

    GSJobQueue(std::function<void()> startup, Func func, std::function<void()> shutdown)
        : m_startup(std::move(startup)), m_func(std::move(func)), m_shutdown(std::move(shutdown)),
          m_buffer(new Slot[CAPACITY]) {
        m_thread = std::thread([this] { ThreadProc(); });
    }
    ~GSJobQueue() {
        m_exit.store(true, std::memory_order_release);
        m_sema.NotifyWork();
        if (m_thread.joinable())
            m_thread.join();
        // Items still queued are released undrawn.
        const size_t head = m_head.load(std::memory_order_acquire);
        for (size_t i = m_tail.load(std::memory_order_acquire); i != head; i = (i + 1) % CAPACITY)
            std::destroy_at(At(i));
    }
    GSJobQueue(const GSJobQueue&) = delete;
    GSJobQueue& operator=(const GSJobQueue&) = delete;

    bool IsEmpty() const {
        return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
    }
    // Waits while the ring is full: no item is ever dropped.
    void Push(const T& item) {
        const size_t head = m_head.load(std::memory_order_relaxed);
        const size_t next = (head + 1) % CAPACITY;
        if (next == m_tail_seen) {
            m_tail_seen = m_tail.load(std::memory_order_acquire);
            while (next == m_tail_seen) {
                std::this_thread::yield();
                m_tail_seen = m_tail.load(std::memory_order_acquire);
            }
        }
        std::construct_at(At(head), item);
        m_head.store(next, std::memory_order_release);
        m_sema.NotifyWork();
    }
    // The idle signal alone orders nothing: the empty ring seen through the tail's acquire is what
    // makes the worker's writes of the finished items visible here.
    void Wait() {
        while (!IsEmpty())
            m_sema.WaitForEmptyWithSpin();
    }
    size_t Queued() const {
        return (m_head.load(std::memory_order_acquire) + CAPACITY - m_tail.load(std::memory_order_acquire)) %
               CAPACITY;
    }

private:
    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    T* At(size_t i) { return std::launder(reinterpret_cast<T*>(m_buffer[i].bytes)); }

    void ThreadProc() {
        if (m_startup)
            m_startup();
        size_t tail = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            m_sema.WaitForWorkWithSpin();
            if (m_exit.load(std::memory_order_acquire))
                break;
            // A producer still queueing finds the next items picked up here: its announcements then
            // land on a semaphore word that this thread is not spinning on, instead of fetching
            // that word back for every item.
            int polls = 0;
            size_t drawn = 0;
            bool stop = false;
            while (!stop && drawn < kItemsPerWake) {
                const size_t head = m_head.load(std::memory_order_acquire);
                if (tail == head) {
                    stop = m_exit.load(std::memory_order_acquire);
                    if (stop || ++polls > kHeadPolls)
                        break;
                    ShortSpin();
                    continue;
                }
                polls = 0;
                for (; tail != head; drawn++) {
                    stop = m_exit.load(std::memory_order_acquire);
                    if (stop)
                        break;
                    T* item = At(tail);
                    m_func(*item);
                    std::destroy_at(item);
                    tail = (tail + 1) % CAPACITY;
                    m_tail.store(tail, std::memory_order_release);
                }
            }
            if (stop)
                break;
        }
        if (m_shutdown)
            m_shutdown();
    }

    std::thread m_thread;
    std::function<void()> m_startup;
    Func m_func;
    std::function<void()> m_shutdown;
    std::atomic<bool> m_exit{false};
    alignas(64) std::atomic<size_t> m_head{0};
    // The producer's last look at the tail: the ring is full only if it is full by this value too.
    size_t m_tail_seen = 0;
    alignas(64) std::atomic<size_t> m_tail{0};
    alignas(64) std::unique_ptr<Slot[]> m_buffer;
    Threading::WorkSema m_sema;
};

// The bit of the configuration's flag word (EmuConfig.Flags) that pins each software worker to one
// processor of the software renderer's processor list; clear by default.
inline constexpr u32 kEmuConfigPinSoftwareThreads = 1u << 0;

// N workers, each owning every N-th band of 2^s rows; a draw goes to the owners of its rows only.
class alignas(32) GSRasterizerList final : public IRasterizer {
public:
    using Item = GSRingHeap::SharedPtr<GSRasterizerData>;
    static constexpr size_t kQueueSlots = 65536;
    // The band table's spare entries let a worker's search for its next band run past the last
    // band; they cover at most this many workers.
    static constexpr int kMaxWorkers = 16;

    // threads <= 0: a single rasterizer on the calling thread.
    static std::unique_ptr<IRasterizer> Create(int threads);
    ~GSRasterizerList() override;

    void Queue(const Item& data) override;
    // Waits for the workers and draws data on the calling thread.
    void QueueInRowOrder(const Item& data) override;
    void Sync() override;
    bool IsSynced() const override;
    int GetPixels(bool reset) override;
    // The shared drawer's table holds every worker's counts, but this list prints nothing.
    void PrintStats() override {}

    GSDrawScanline& Drawer() { return m_drawer; }
    size_t PendingStats() const { return m_stats.Pending(); }

    int Workers() const { return static_cast<int>(m_workers.size()); }
    int BandShift() const { return m_band_shift; }
    int BandWorker(int band) const { return m_band_worker[band]; }
    // Draws waiting in worker i's ring, the one being drawn included.
    size_t QueuedOn(int i) const { return m_workers[static_cast<size_t>(i)]->Queued(); }

    // Test seam: worker i runs fn before each draw (a test holds a worker back with it).
    static void SetBeforeDrawForTesting(void (*fn)(int worker));
    // Test seam: the processor list the workers are pinned to, instead of the configuration's
    // (which is empty here); nullptr restores it. Pinning itself is asked for by the
    // configuration's flag kEmuConfigPinSoftwareThreads.
    static void SetProcessorListForTesting(const std::vector<u32>* processors);

private:
    explicit GSRasterizerList(int threads);
    void OnWorkerStartup(int index, u64 affinity);
    // Reports the pending statistics, oldest first, up to the first draw a worker still holds.
    void ReportFinishedStats();
    // Sets up data's functions, emptying the code reserve once when it is full; false when even
    // then there are none.
    bool SetupDraw(const Item& data);

    GSDrawScanline m_drawer;
    GSDrawStatsQueue m_stats;
    std::vector<std::unique_ptr<GSRasterizer>> m_rasterizers;
    std::vector<std::unique_ptr<GSJobQueue<Item, kQueueSlots>>> m_workers;
    // Owns every row: draws that must be drawn in row order, on the calling thread.
    std::unique_ptr<GSRasterizer> m_in_order;
    u8* m_band_worker = nullptr;
    int m_band_shift = 4;
};

}  // namespace isa_native
