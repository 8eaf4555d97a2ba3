/*
 * Draws GS primitives into local memory on the CPU and carries out the transfers, clears and
 * palette loads that touch the same memory. Submit gathers primitives of one target in a pending
 * queue; once submitted, the queue becomes the drawing batch, which worker threads rasterize in
 * bands of eight rows unless it is very short. Page sets record what queued and running primitives
 * read and write, so an upload or a palette load waits only when it may meet them. WritePixel,
 * FetchTexel and LookupCLUT do the work per pixel. Functions ending in Unlocked expect the caller
 * to hold the backend mutex.
 */
#include "gs/gs_cpu_backend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

#include "gs/gs_cpu_backend_internal.h"
#include "gs/gs_cpu_backend_spans.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace {

// Each band worker points this at its own cache. On other threads it stays null and
// ReadTextureVramUnlocked uses the backend's textureCache, which the workers never touch and which
// therefore needs no lock against them.
thread_local GSMem::TexturePageCache* t_cache = nullptr;
// Palette of the queued primitive this thread is drawing; null selects the live clut. It points
// into a batch's palette list, so it goes back to null before that list is reused.
thread_local const uint16_t* t_clut = nullptr;
std::once_flag lookupTablesOnce;

constexpr uint32_t kPsmCt32 = 0x00, kPsmCt24 = 0x01, kPsmCt16 = 0x02, kPsmCt16S = 0x0A, kPsmT8 = 0x13,
                   kPsmT4 = 0x14, kPsmT8H = 0x1B, kPsmT4HL = 0x24, kPsmT4HH = 0x2C;
constexpr uint32_t kMaxQueued = 8192;
constexpr uint32_t kMaxThreads = 64;

bool isIndexed(uint32_t psm) {
    return psm == kPsmT8 || psm == kPsmT4 || psm == kPsmT8H || psm == kPsmT4HL || psm == kPsmT4HH;
}
bool is4Bit(uint32_t psm) { return psm == kPsmT4 || psm == kPsmT4HL || psm == kPsmT4HH; }
bool is16Bit(uint32_t psm) { return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A; }

uint8_t clampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// The negated comparison also sends NaN to 0, where a plain conversion to int would be undefined.
// Values in range are truncated, so a caller that wants rounding adds 0.5 first.
uint8_t clampByteF(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// A 16-bit colour widened without replicating the high bits.
uint32_t expand16Rgb(uint32_t d) {
    return rgba((d & 0x1F) << 3, ((d >> 5) & 0x1F) << 3, ((d >> 10) & 0x1F) << 3, 0);
}

// A PSMCT16 texel or palette entry with TEXA: TA1 when the alpha bit is set, else TA0 (0 for black
// under AEM).
uint32_t texa16(const GSDrawState& st, uint32_t d) {
    const uint32_t alpha = (d & 0x8000) ? st.TA1 : ((st.AEM && (d & 0x7FFF) == 0) ? 0 : st.TA0);
    return expand16Rgb(d) | alpha << 24;
}
// A 24-bit texel stores no alpha: it gets TA0, or 0 when AEM is set and the colour is black.
uint32_t texa24(const GSDrawState& st, uint32_t d) {
    const uint32_t c = d & 0xFFFFFF;
    return c | ((st.AEM && c == 0) ? 0 : uint32_t{st.TA0}) << 24;
}

// Gives the size in pixels of one page of a format. The indexed formats kept in the upper bits of
// 32-bit words (T8H, T4HL, T4HH) fall to the last branch, because they share the 32-bit page
// layout.
void pageGeometry(uint32_t psm, uint32_t& w, uint32_t& h) {
    if (is16Bit(psm)) {
        w = 64, h = 64;
    } else if (psm == kPsmT8) {
        w = 128, h = 64;
    } else if (psm == kPsmT4) {
        w = 128, h = 128;
    } else {
        w = 64, h = 32;
    }
}

// Marks the pages that the rectangle (0,0)..(width,height) of a buffer covers.
void addPages(std::bitset<512>& pages, uint32_t base, uint32_t bufferWidth, uint32_t psm, uint32_t width,
              uint32_t height) {
    uint32_t pw, ph;
    pageGeometry(psm, pw, ph);
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // A base off a page boundary lets each row of pages spill into one more page, hence the extra
    // column. A 640x448 PSMCT32 buffer with bufferWidth 10 and an aligned base gives 10 columns,
    // 14 rows and a stride of 10: 140 pages.
    uint32_t columns = (width + pw - 1) / pw + ((base % 32) ? 1 : 0);
    const uint32_t rows = (height + ph - 1) / ph;
    // bufferWidth counts units of 64 pixels, so the stride in pages depends on the format: a
    // bufferWidth of 10 is 10 pages for PSMCT32 but 5 for PSMT8, whose pages are 128 wide.
    const uint32_t stride = std::max((std::max(bufferWidth, 1u) * 64 + pw - 1) / pw, 1u);
    columns = std::min(columns, 512u);
    for (uint32_t r = 0; r < std::min(rows, 512u); ++r) {
        // Page numbers wrap at 512, the number of pages in 4 MiB of local memory.
        for (uint32_t c = 0; c < columns; ++c) pages.set((base / 32 + r * stride + c) % 512);
    }
}

struct PixelTrace {
    int x = -1, y = -1, fbp = -1;
    std::atomic<int> remaining{0};
};
// KIVO_TRACE_PIXEL holds x, y, fbp and an optional print count, which is 4000 when left out. With
// fewer than three numbers remaining stays 0, and that keeps the trace off.
PixelTrace& pixelTrace() {
    static PixelTrace* trace = [] {
        auto* t = new PixelTrace;
        if (auto text = kivo::env::get("KIVO_TRACE_PIXEL")) {
            int count = 4000;
            const int n = std::sscanf(text->c_str(), "%d,%d,%d,%d", &t->x, &t->y, &t->fbp, &count);
            if (n >= 3) t->remaining = n == 3 ? 4000 : count;
        }
        return t;
    }();
    return *trace;
}

bool threadStatsEnabled() {
    static const bool on = kivo::env::isSet("KIVO_GS_THREAD_STATS");
    return on;
}
bool primTraceSet() {
    static const bool on = kivo::env::isSet("KIVO_TRACE_GS_PRIMS");
    return on;
}

struct FlushCounts {
    std::mutex lock;
    std::map<std::string, std::pair<uint64_t, uint64_t>> counts;
};
// The object is never deleted, so it still exists when printFlushCounts runs as an exit handler,
// whatever the order of static destruction.
FlushCounts& flushCounts() {
    static FlushCounts* counts = new FlushCounts;
    return *counts;
}
void printFlushCounts() {
    FlushCounts& f = flushCounts();
    std::lock_guard<std::mutex> lock(f.lock);
    for (const auto& [reason, c] : f.counts)
        std::fprintf(stderr, "[gs:threads] flush %-24s %8llu times, %10llu primitives\n", reason.c_str(),
                     static_cast<unsigned long long>(c.first), static_cast<unsigned long long>(c.second));
}

}  // namespace

uint32_t gsCombineTexture(const GSTex0Reg& tex0, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t texel) {
    return gs_cpu_detail::combineTexture(tex0, r, g, b, a, texel);
}

using gs_cpu_detail::drawStats;

// The count is decided once per process; later changes of the environment have no effect. A value
// of 0 is raised to 1, and 1 makes Submit draw everything on the calling thread.
uint32_t kivoGsDrawThreads() {
    static const uint32_t count = [] {
        if (auto value = kivo::env::strictNumber("KIVO_GS_THREADS")) {
            uint64_t n = std::max<uint64_t>(*value, 1);
            if (n > kMaxThreads) {
                std::fprintf(stderr, "[gs:threads] KIVO_GS_THREADS=%llu is more than %u; using %u workers\n",
                             static_cast<unsigned long long>(n), kMaxThreads, kMaxThreads);
                n = kMaxThreads;
            }
            return static_cast<uint32_t>(n);
        }
        if (kivo::env::isSet("KIVO_GS_THREADS"))
            std::fprintf(stderr, "[gs:threads] KIVO_GS_THREADS is not a number; using the default\n");
        // hardware_concurrency may return 0 when the number is not known, and the clamp turns that
        // into 1. Eight hardware threads give 4 workers, sixteen give 6.
        const uint32_t hw = std::thread::hardware_concurrency();
        return std::clamp(hw / 2, 1u, 6u);
    }();
    return count;
}

// The caches come from the 64-byte aligned operator new followed by placement new, so they need an
// explicit destructor call and the matching aligned delete; a plain delete would be undefined.
void GSCpuBackend::CacheDeleter::operator()(GSMem::TexturePageCache* cache) const {
    cache->~TexturePageCache();
    ::operator delete(cache, std::align_val_t{64});
}

GSCpuBackend::GSCpuBackend(uint32_t workers) : workersWanted(std::min(workers, kMaxThreads)) {
    // The tables are shared by all backends in the process, so they are built once, and before the
    // reader and writer tables below are filled.
    std::call_once(lookupTablesOnce, GSMem::InitLookupTables);
    // One entry for each of the 64 values a six-bit PSM can take. Lookups elsewhere mask with 63,
    // so no register value can index past the end.
    for (uint32_t psm = 0; psm < 64; ++psm) {
        readers[psm] = GSMem::readerFor(psm);
        writers[psm] = GSMem::writerFor(psm);
    }
    GSMem::invalidate(textureCache);
    textureCache.validBlocks = 0;
    Reset();
}

GSCpuBackend::~GSCpuBackend() {
    {
        // Waiting for the running batch before setting stopping matters: a worker that sees
        // stopping returns without drawing its share and without lowering busyWorkers. Setting it
        // under workMutex also keeps a worker from missing the wake-up between its check and its
        // wait.
        std::unique_lock<std::mutex> lock(workMutex);
        workDone.wait(lock, [&] { return busyWorkers == 0; });
        stopping = true;
    }
    workReady.notify_all();
    for (std::thread& worker : workers) worker.join();
}

// Takes over a block of local memory that the caller owns. Null is accepted and leaves the backend
// without memory, in which case Submit, transfers and clears do nothing; a block that is not null
// must hold at least 4 MiB. The size check comes before any state changes, so a throw leaves the
// backend as it was.
void GSCpuBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    if (localMemory && bytes < GSMem::kMemoryBytes)
        throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
    std::lock_guard<std::mutex> lock(mutex);
    // Primitives still queued were meant for the old memory, so they are drawn before the pointer
    // moves.
    FlushQueueUnlocked("ResetUnlocked");
    vram = localMemory;
    vramSize = localMemory ? bytes : 0;
    // Another memory holds other pixels.
    NoteMemoryWrite();
    ResetUnlocked();
}

void GSCpuBackend::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    ResetUnlocked();
}

// Finishes drawing first, because the worker caches may be invalidated from this thread only while
// no worker is using them. Local memory itself is left untouched.
void GSCpuBackend::ResetUnlocked() {
    FlushQueueUnlocked("ResetUnlocked");
    for (auto& cache : workerCaches) GSMem::invalidate(*cache);
    GSMem::invalidate(textureCache);
    clut.fill(0);
    clutCbp0 = clutCbp1 = 0;
    // A real key fills at most the low 48 bits, so all ones matches no texture and the next Submit
    // drops the cache.
    textureKey = ~0ull;
    pendingCacheReset = true;
    transfer = {};
    // Direction 3 means that no transfer is active: UploadImage ignores data until BeginTransfer
    // sets another direction.
    transfer.XDIR = 3;
    transferState = {};
    transferState.direction = 3;
    readback.clear();
    readbackCursor = 0;
}

// Must follow or accompany each write to local memory from this thread. The shared cache is
// dropped at once; the workers' caches cannot be touched from here, so a flag tells the workers to
// drop their own when the next batch starts.
void GSCpuBackend::MarkTexturesStale() {
    pendingCacheReset = true;
    GSMem::invalidate(textureCache);
    textureKey = ~0ull;
}

// ---- queue and band workers ----

void GSCpuBackend::Submit(const GSPrimitiveBatch& batch) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!vram || batch.vertexCount == 0) return;
    // Counted when queued: a later Sync draws it before anyone reads the memory.
    NoteMemoryWrite();
    const GSTex0Reg& tex0 = batch.state.ctx.tex0;
    // Packs the fields that identify a texture into separate bit ranges: TBP0 in bits 0-13, PSM in
    // 14-19, TBW in 20-25, CBP in 26-39, TW in 40-43 and TH in 44-47. A change in any of them
    // drops the cached texels.
    const uint64_t key = uint64_t{tex0.TBP0} | uint64_t{tex0.PSM} << 14 | uint64_t{tex0.TBW} << 20 |
                         uint64_t{tex0.CBP} << 26 | uint64_t{tex0.TW} << 40 | uint64_t{tex0.TH} << 44;
    if (key != textureKey) {
        textureKey = key;
        GSMem::invalidate(textureCache);
        pendingCacheReset = true;
    }
    const uint32_t threads = workersWanted ? workersWanted : kivoGsDrawThreads();
    // With one thread a queue gains nothing, and the primitive trace and the capture need each
    // primitive finished before the next arrives, so all three cases draw at once.
    if (threads == 1 || primTraceSet() || gs_cpu_detail::captureActive()) {
        FlushQueueUnlocked("Submit");
        DrawPrimitive(batch);
        // The primitive wrote local memory: texels cached before it are stale.
        MarkTexturesStale();
        return;
    }
    QueuePrimitive(batch);
}

// Decides whether a primitive may join the queue. Bands are drawn in parallel and in no fixed
// order, so the queue may hold only primitives for which each pixel's reads and writes stay within
// one band. Whatever breaks that rule either closes the current queue or is drawn alone. The
// caller holds the mutex.
void GSCpuBackend::QueuePrimitive(const GSPrimitiveBatch& batch) {
    const GSDrawState& st = batch.state;
    const GSContext& ctx = st.ctx;
    const Target target{ctx.frame.FBP, ctx.frame.FBW, ctx.frame.PSM, ctx.ZBP, ctx.ZPSM};
    PageSet texturePages;
    if (st.prim.TME)
        addPages(texturePages, ctx.tex0.TBP0, ctx.tex0.TBW, ctx.tex0.PSM, 1u << std::min<uint32_t>(ctx.tex0.TW, 10),
                 1u << std::min<uint32_t>(ctx.tex0.TH, 10));
    PageSet writes, depthPages;
    // FBP and ZBP count pages and addPages takes blocks, 32 to a page, hence the factor. The
    // rectangle runs from the buffer's origin to the scissor's far corner, so it may mark more
    // pages than are drawn, never fewer within the buffer width.
    addPages(writes, ctx.frame.FBP * 32, ctx.frame.FBW, ctx.frame.PSM, ctx.SCAX1 + 1u, ctx.SCAY1 + 1u);
    addPages(depthPages, ctx.ZBP * 32, ctx.frame.FBW, ctx.ZPSM, ctx.SCAX1 + 1u, ctx.SCAY1 + 1u);
    // Depth matters when it is written (ZMSK is 0) or read (ZTST in bits 17-18 is 2 or 3). Sharing
    // pages with an unused depth buffer does no harm.
    const bool depthUsed = ctx.ZMSK == 0 || ((ctx.TEST >> 17) & 3) >= 2;
    const bool aliased = depthUsed && (writes & depthPages).any();
    // The depth pages are added even when depth is unused. That can only cause an extra flush, not
    // a missed one.
    writes |= depthPages;

    // A primitive that samples pages it may write itself reads texels another band is changing, and
    // one whose depth buffer shares pages with its frame writes rows of other bands (the depth layout
    // is not the colour layout): either is drawn alone, in row order, on this thread.
    // Columns right of the buffer width lie on the next row of pages, among the rows of a later band:
    // two workers would write the same words in either order, so such a primitive is drawn alone too.
    const bool widerThanBuffer = ctx.SCAX1 >= 64u * std::max<uint32_t>(ctx.frame.FBW, 1);
    if ((texturePages & writes).any() || aliased || widerThanBuffer) {
        // Everything queued earlier must land first, since this primitive may sample or blend over
        // it.
        FlushQueueUnlocked(widerThanBuffer ? "wider than its buffer" : "texture is its own target");
        DrawPrimitive(batch);
        MarkTexturesStale();
        return;
    }
    if (!pending.empty()) {
        // A band covers the same rows for every primitive only while they share base, width and
        // format. With two targets, the same words could belong to different bands and two workers
        // could write them out of order.
        if (!(target == queueTarget)) {
            SubmitQueueUnlocked("other target");
        } else if ((texturePages & pendingWrites).any()) {
            // The texels must come from the finished result of the queued primitives, so those go
            // out as a batch of their own; SubmitQueueUnlocked does not start the next batch
            // before that one is done.
            SubmitQueueUnlocked("texture reads queue's writes");
        } else if ((writes & pendingReads).any()) {
            // Bands run ahead of one another: an earlier primitive's texels must not change under it.
            SubmitQueueUnlocked("writes queue's texture");
        } else if (pending.size() >= kMaxQueued) {
            SubmitQueueUnlocked("queue full");
        }
    }
    if (pending.empty()) {
        // A new queue starts with a copy of the live palette at index 0. LoadClut appends further
        // copies, so a primitive queued earlier keeps the colours it was submitted with.
        queueTarget = target;
        pendingCluts.resize(1);
        pendingCluts[0] = clut;
    }
    // Logged here, once per primitive; the workers call RasterizePrimitive directly and would
    // otherwise log it again for each band.
    LogPrimitive(batch);
    int32_t firstRow = ctx.SCAY0, lastRow = ctx.SCAY1;
    // Points and lines (PRIM 0 to 2) keep the whole scissor height. Triangles and sprites are
    // narrowed to the rows their first three vertices, or fewer if the batch has fewer, can reach.
    if (st.prim.PRIM > 2) {
        float minY = batch.vertices[0].y, maxY = batch.vertices[0].y;
        for (uint32_t i = 1; i < std::min<uint32_t>(batch.vertexCount, 3); ++i) {
            minY = std::min(minY, batch.vertices[i].y);
            maxY = std::max(maxY, batch.vertices[i].y);
        }
        // OFY has four fraction bits, which the shift drops; the extra row on either side makes up
        // for that and for rounding. With OFY 0x8000 and a lowest y of 2100.25 the first row is
        // 2100 - 2048 - 1 = 51, or SCAY0 if that is larger.
        const int32_t ofy = ctx.OFY >> 4;
        firstRow = std::max<int32_t>(ctx.SCAY0, static_cast<int32_t>(std::floor(minY)) - ofy - 1);
        lastRow = std::min<int32_t>(ctx.SCAY1, static_cast<int32_t>(std::ceil(maxY)) - ofy + 1);
    }
    // The primitive lies wholly above or below the scissor. It leaves before its pages are
    // recorded, so it causes no later flush.
    if (lastRow < firstRow) return;
    pendingWrites |= writes;
    pendingReads |= texturePages;
    pending.push_back({batch, static_cast<uint32_t>(pendingCluts.size() - 1), firstRow, lastRow});
}

// Hands the pending queue over for drawing. It waits for the batch before it but not for the one
// it starts, so one batch can run while the next is gathered. A caller that goes on to read or
// write local memory needs FlushQueueUnlocked instead. The reason text only serves the statistics.
void GSCpuBackend::SubmitQueueUnlocked(const char* reason) {
    if (pending.empty()) return;
    if (threadStatsEnabled()) {
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(printFlushCounts); });
        FlushCounts& f = flushCounts();
        std::lock_guard<std::mutex> lock(f.lock);
        auto& c = f.counts[reason];
        c.first += 1;
        c.second += pending.size();
    }
    // There is a single drawing batch, and its lists and page sets are about to be overwritten, so
    // the workers must be done with it.
    WaitDrawnUnlocked();
    uint64_t rows = 0;
    for (const QueuedPrimitive& q : pending) rows += static_cast<uint64_t>(q.lastRow + 1 - q.firstRow);
    // For few rows, waking the workers costs more than it saves, so this thread draws the queue in
    // order. The rows are summed over primitives: three that cover 80 rows each make 240 and stay
    // here, four make 320 and go to the workers.
    if (rows <= 255) {
        for (const QueuedPrimitive& q : pending) {
            t_clut = pendingCluts[q.clutIndex].data();
            RasterizePrimitive(q.batch);
        }
        t_clut = nullptr;
        pending.clear();
        pendingWrites.reset();
        pendingReads.reset();
        MarkTexturesStale();
        return;
    }
    // Threads start with the first batch that needs them. All caches are created before the first
    // thread, because a worker indexes workerCaches as soon as it runs and a growing vector would
    // move under it.
    if (workers.empty()) {
        workerCount = workersWanted ? workersWanted : kivoGsDrawThreads();
        for (uint32_t i = 0; i < workerCount; ++i) {
            void* raw = ::operator new(sizeof(GSMem::TexturePageCache), std::align_val_t{64});
            std::memset(raw, 0, sizeof(GSMem::TexturePageCache));
            auto* cache = new (raw) GSMem::TexturePageCache;
            GSMem::invalidate(*cache);
            workerCaches.emplace_back(cache);
        }
        for (uint32_t i = 0; i < workerCount; ++i) workers.emplace_back([this, i] { WorkerLoop(i); });
    }
    // Swapping hands over the lists without copying and keeps their storage for reuse. From here
    // until WaitDrawnUnlocked returns, the drawing members are read by the workers and must not
    // change.
    drawing.swap(pending);
    drawingCluts.swap(pendingCluts);
    drawingWrites = pendingWrites;
    drawingReads = pendingReads;
    drawingCacheReset = pendingCacheReset;
    // The batch runs from the band of its topmost row to that of its lowest. Rows 51 to 130, for
    // instance, give bands 6 to 16.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (const QueuedPrimitive& q : drawing) {
        lo = std::min(lo, q.firstRow / 8);
        hi = std::max(hi, q.lastRow / 8);
    }
    firstBand = lo;
    lastBand = hi;
    nextBand.store(0, std::memory_order_relaxed);
    // The batch writes local memory; whatever is cached now is stale for the next one.
    pendingCacheReset = true;
    GSMem::invalidate(textureCache);
    textureKey = ~0ull;
    pending.clear();
    {
        // Raising generation under workMutex publishes everything written above to the workers.
        // busyWorkers counts all of them, including those that will find no band left, so each
        // must report back once per batch.
        std::lock_guard<std::mutex> lock(workMutex);
        generation += 1;
        busyWorkers = workerCount;
    }
    workReady.notify_all();
    pendingWrites.reset();
    pendingReads.reset();
}

// Returns once no worker is drawing; an empty drawing list means there is nothing to wait for.
// Clearing the list and its page sets afterwards is what tells later overlap checks that those
// pages are free again.
void GSCpuBackend::WaitDrawnUnlocked() {
    if (drawing.empty()) return;
    const bool stats = threadStatsEnabled();
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(workMutex);
        workDone.wait(lock, [&] { return busyWorkers == 0; });
    }
    if (stats) {
        static std::atomic<uint64_t> waitedNs{0}, waits{0};
        static std::mutex lastLock;
        static std::chrono::steady_clock::time_point last = start;
        const auto now = std::chrono::steady_clock::now();
        waitedNs += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
        waits += 1;
        std::lock_guard<std::mutex> lock(lastLock);
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
        // Prints at most once in five seconds, and the exchanges set both totals back to zero, so
        // each line covers just its own interval.
        if (elapsed >= 5000000000ll) {
            std::fprintf(stderr, "[gs:threads] waited for workers %llu ms in %llu waits over %lld ms\n",
                         static_cast<unsigned long long>(waitedNs.exchange(0) / 1000000),
                         static_cast<unsigned long long>(waits.exchange(0)),
                         static_cast<long long>(elapsed / 1000000));
            last = now;
        }
    }
    drawing.clear();
    drawingWrites.reset();
    drawingReads.reset();
}

// The two steps together leave nothing queued and nothing running. After this, and while the mutex
// is held, local memory belongs to the calling thread.
void GSCpuBackend::FlushQueueUnlocked(const char* reason) {
    SubmitQueueUnlocked(reason);
    WaitDrawnUnlocked();
}

// Runs on each worker until the destructor sets stopping. The worker remembers the last generation
// it drew, so a spurious wake-up does not draw a batch twice, and a thread that starts late still
// finds the batch it was created for.
void GSCpuBackend::WorkerLoop(uint32_t index) {
    t_cache = workerCaches[index].get();
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(workMutex);
            workReady.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        // The texels this worker cached during the previous batch may since have been overwritten,
        // by that batch or by an upload.
        if (drawingCacheReset) GSMem::invalidate(*t_cache);
        DrawQueueBands();
        {
            std::lock_guard<std::mutex> lock(workMutex);
            busyWorkers -= 1;
        }
        // One notification is enough: the waiting side holds the backend mutex, so no second
        // thread waits with it.
        workDone.notify_one();
    }
}

// Workers take bands from a shared counter until none is left, so a slow band does not hold up the
// others. Within a band the primitives are drawn in the order they were queued, which keeps
// overlaps and blending correct.
void GSCpuBackend::DrawQueueBands() {
    for (;;) {
        const int32_t b = firstBand + nextBand.fetch_add(1, std::memory_order_relaxed);
        if (b > lastBand) break;
        for (const QueuedPrimitive& q : drawing) {
            // Band b covers rows 8b to 8b+7; band 3, for example, is rows 24 to 31. Primitives
            // that do not touch those rows are skipped before the costly copy.
            if (8 * b > q.lastRow || 8 * b + 7 < q.firstRow) continue;
            GSPrimitiveBatch copy = q.batch;
            // The batch is shared by all workers, so the scissor is narrowed in a private copy.
            // That scissor is what confines a worker to its own rows.
            const int32_t top = std::max<int32_t>(copy.state.ctx.SCAY0, 8 * b);
            const int32_t bottom = std::min<int32_t>(copy.state.ctx.SCAY1, 8 * b + 7);
            if (bottom < top) continue;
            copy.state.ctx.SCAY0 = static_cast<uint16_t>(top);
            copy.state.ctx.SCAY1 = static_cast<uint16_t>(bottom);
            t_clut = drawingCluts[q.clutIndex].data();
            RasterizePrimitive(copy);
        }
    }
    t_clut = nullptr;
}

// Reads count as well as writes: an upload must not replace texels that a queued primitive has yet
// to sample.
bool GSCpuBackend::PagesMeetQueue(const PageSet& pages) const {
    return (pages & (pendingWrites | pendingReads | drawingWrites | drawingReads)).any();
}

bool GSCpuBackend::UploadOverlapsQueue(const GSTransferCommand& c) const {
    if (pending.empty() && drawing.empty()) return false;
    PageSet pages;
    // Marks from the buffer's origin to the far corner of the upload, which may flush when it was
    // not needed but misses no overlap to the left or above.
    addPages(pages, c.DBP, c.DBW, c.DPSM, uint32_t{c.DSAX} + c.RRW, uint32_t{c.DSAY} + c.RRH);
    return PagesMeetQueue(pages);
}

void GSCpuBackend::Flush() {
    std::lock_guard<std::mutex> lock(mutex);
    FlushQueueUnlocked("Flush");
}

void GSCpuBackend::Sync(GSSyncReason) {
    std::lock_guard<std::mutex> lock(mutex);
    FlushQueueUnlocked("Sync");
}

// Starts the queue without waiting. The running batch uses the workers' own caches, so the shared
// one can be dropped meanwhile, and the flag makes the workers drop theirs for the next batch.
void GSCpuBackend::TextureFlush() {
    std::lock_guard<std::mutex> lock(mutex);
    SubmitQueueUnlocked("TextureFlush");
    GSMem::invalidate(textureCache);
    pendingCacheReset = true;
}

// Draws at once on the calling thread with the live palette. The queue must be flushed before, and
// the caller marks the textures stale afterwards.
void GSCpuBackend::DrawPrimitive(const GSPrimitiveBatch& batch) {
    LogPrimitive(batch);
    RasterizePrimitive(batch);
}

// ---- VRAM access and transfers ----

uint32_t GSCpuBackend::ReadVramUnlocked(uint32_t psm, uint32_t base, uint32_t bw, uint32_t x, uint32_t y) const {
    if (!vram) return 0;
    return readers[psm & 63](vram, base, bw, x, y);
}

void GSCpuBackend::WriteVramUnlocked(uint32_t psm, uint32_t base, uint32_t bw, uint32_t x, uint32_t y,
                                     uint32_t value) {
    if (!vram) return;
    NoteMemoryWrite();
    MarkTexturesStale();
    writers[psm & 63](vram, base, bw, x, y, value);
}

// Although const, this has to finish the queue first, or the value could predate primitives that
// were already submitted.
uint32_t GSCpuBackend::ReadVram(uint32_t psm, uint32_t base, uint32_t bw, uint32_t x, uint32_t y) const {
    std::lock_guard<std::mutex> lock(mutex);
    FlushFromConst("ReadVram");
    return ReadVramUnlocked(psm, base, bw, x, y);
}

void GSCpuBackend::WriteVram(uint32_t psm, uint32_t base, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    FlushQueueUnlocked("WriteVram");
    WriteVramUnlocked(psm, base, bw, x, y, value);
}

void GSCpuBackend::SnapshotVram(std::vector<uint8_t>& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    FlushFromConst("SnapshotVram");
    if (vram && vramSize) {
        out.resize(vramSize);
        std::memcpy(out.data(), vram, vramSize);
    } else {
        out.clear();
    }
}

// Needs no flush: drawing does not change the transfer state. The unread byte count is worked out
// from the cursor at the time of the call.
GSTransferSnapshot GSCpuBackend::GetTransferSnapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    GSTransferSnapshot s = transferState;
    s.pendingBytes = readbackCursor < readback.size() ? readback.size() - readbackCursor : 0;
    return s;
}

namespace {
// Bits per pixel of a PSM in the host stream; 0 for formats an upload refuses.
uint32_t transferBits(uint32_t psm) {
    switch (psm & 63) {
        case 0x00: case 0x30: return 32;
        case 0x01: case 0x31: return 24;
        case 0x02: case 0x0A: case 0x32: case 0x3A: return 16;
        case 0x13: case 0x1B: return 8;
        case 0x14: case 0x24: case 0x2C: return 4;
        default: return 0;
    }
}
}  // namespace

void GSCpuBackend::BeginTransfer(const GSTransferCommand& cmd) {
    std::lock_guard<std::mutex> lock(mutex);
    // An upload writes nothing until its data arrives, so it waits only when its rectangle meets
    // queued pages. The other directions may read or write local memory right away and always
    // wait.
    if (cmd.XDIR != 0 || UploadOverlapsQueue(cmd)) FlushQueueUnlocked("BeginTransfer");
    transfer = cmd;
    transferState = {};
    // An upload tracks its position in transferState, so its bytes may arrive through several
    // UploadImage calls. The two other directions are carried out in full before this returns.
    transferState.x = cmd.DSAX;
    transferState.y = cmd.DSAY;
    transferState.totalPixels = uint32_t{cmd.RRW} * cmd.RRH;
    transferState.direction = cmd.XDIR;
    if (cmd.XDIR == 2) PerformLocalToLocalTransfer();
    if (cmd.XDIR == 1) PerformLocalToHostTransfer();
}

// Continues the active upload at the pixel where the last call stopped. Data is ignored when no
// upload is active, when the rectangle is empty or when the format has no host layout. Bytes
// beyond the last pixel are dropped as well.
void GSCpuBackend::UploadImage(const uint8_t* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    if (transferState.direction != 0 || UploadOverlapsQueue(transfer)) FlushQueueUnlocked("UploadImage");
    if (!data || size == 0 || !vram || transferState.direction != 0) return;
    NoteMemoryWrite();
    MarkTexturesStale();
    const uint32_t rrw = transfer.RRW, rrh = transfer.RRH;
    if (rrw == 0 || rrh == 0 || transferState.totalPixels == 0) return;
    const uint32_t bits = transferBits(transfer.DPSM);
    if (bits == 0) return;
    const uint32_t dbw = std::max<uint32_t>(transfer.DBW, 1);
    GSMem::Writer write = writers[transfer.DPSM & 63];
    GSTransferSnapshot& s = transferState;
    uint32_t offset = 0;
    while (offset < size && s.direction == 0) {
        // Each pass stops at the end of a row. With RRW 100 and 230 pixels done, 70 are left in
        // the third row.
        const uint32_t leftInRow = rrw - s.donePixels % rrw;
        const uint32_t bytesLeft = size - offset;
        uint32_t n;
        if (bits >= 8) {
            const uint32_t bpp = bits / 8;
            n = std::min(leftInRow, bytesLeft / bpp);
            if (n == 0) break;
            for (uint32_t j = 0; j < n; ++j) {
                uint32_t value = 0;
                // Host data is little-endian, so the first byte becomes the lowest one of the
                // pixel.
                for (uint32_t k = 0; k < bpp; ++k) value |= uint32_t{data[offset + j * bpp + k]} << (8 * k);
                write(vram, transfer.DBP, dbw, s.x + j, s.y, value);
            }
            // Two 4-bit pixels share a byte. With an even width and an even position no byte
            // straddles two rows, so whole rows can be unpacked in one run; the low nibble is the
            // left pixel.
            offset += n * bpp;
        } else if (rrw % 2 == 0 && s.donePixels % 2 == 0) {
            n = std::min<uint64_t>(leftInRow, uint64_t{bytesLeft} * 2);
            if (n == 0) break;
            for (uint32_t k = 0; k < n / 2; ++k) {
                const uint8_t byte = data[offset + k];
                write(vram, transfer.DBP, dbw, s.x + 2 * k, s.y, byte & 0xF);
                write(vram, transfer.DBP, dbw, s.x + 2 * k + 1, s.y, byte >> 4);
            }
            offset += n / 2;
        } else {
            // Here the two nibbles may fall on different rows, so each position is worked out
            // separately. With RRW 5 and 4 pixels done, the low nibble goes to column 4 of row 0
            // and the high one to column 0 of row 1.
            const uint8_t byte = data[offset];
            const uint32_t p = s.donePixels;
            write(vram, transfer.DBP, dbw, transfer.DSAX + p % rrw, transfer.DSAY + p / rrw, byte & 0xF);
            // When the total is odd, the last high nibble is padding and must not be written.
            if (p + 1 < s.totalPixels)
                write(vram, transfer.DBP, dbw, transfer.DSAX + (p + 1) % rrw, transfer.DSAY + (p + 1) / rrw, byte >> 4);
            n = std::min(2u, s.totalPixels - p);
            offset += 1;
        }
        s.donePixels = std::min(s.donePixels + std::min(n, s.totalPixels - s.donePixels), s.totalPixels);
        if (s.donePixels >= s.totalPixels) {
            // Ends the upload: the loop stops and later calls find no active transfer.
            s.direction = 3;
            s.totalPixels = 0;
        } else {
            s.x = transfer.DSAX + s.donePixels % rrw;
            s.y = transfer.DSAY + s.donePixels / rrw;
        }
    }
}

// Copies pixel by pixel through the two formats' accessors, with the raw value passed on and no
// colour conversion.
void GSCpuBackend::PerformLocalToLocalTransfer() {
    if (!vram) return;
    NoteMemoryWrite();
    MarkTexturesStale();
    const uint32_t rrw = transfer.RRW, rrh = transfer.RRH;
    const uint32_t sbw = std::max<uint32_t>(transfer.SBW, 1), dbw = std::max<uint32_t>(transfer.DBW, 1);
    GSMem::Reader read = readers[transfer.SPSM & 63];
    GSMem::Writer write = writers[transfer.DPSM & 63];
    for (uint32_t row0 = 0; row0 < rrh; ++row0) {
        // Source and destination may overlap, and the order decides whether a pixel is read before
        // it is overwritten. DIR bit 0 walks the rows from the bottom up, bit 1 walks the columns
        // from right to left.
        const uint32_t row = (transfer.DIR & 1) ? rrh - 1 - row0 : row0;
        for (uint32_t col0 = 0; col0 < rrw; ++col0) {
            const uint32_t col = (transfer.DIR & 2) ? rrw - 1 - col0 : col0;
            const uint32_t value = read(vram, transfer.SBP, sbw, transfer.SSAX + col, transfer.SSAY + row);
            write(vram, transfer.DBP, dbw, transfer.DSAX + col, transfer.DSAY + row, value);
        }
    }
    transferState.donePixels = rrw * rrh;
    transferState.direction = 3;
}

// Produces the whole host stream at once; ConsumeLocalToHostBytes then hands it out in pieces. The
// old stream is dropped first, even if part of it was never read.
void GSCpuBackend::PerformLocalToHostTransfer() {
    readback.clear();
    readbackCursor = 0;
    if (!vram) return;
    uint32_t bits = transferBits(transfer.SPSM);
    if (bits == 0) bits = 32;
    uint64_t total = uint64_t{transfer.RRW} * transfer.RRH;
    // The rest of a read-back larger than kMaxReadbackBytes is not produced.
    if ((total * bits + 7) / 8 > kMaxReadbackBytes) {
        static std::atomic<uint32_t> budget{0};
        if (kivoLogBudget(budget, 8, "gs_cpu_backend.cpp:readback"))
            std::fprintf(stderr, "[gs:xfer] read-back of %ux%u pixels is larger than %llu bytes; only those are produced\n",
                         transfer.RRW, transfer.RRH, static_cast<unsigned long long>(kMaxReadbackBytes));
        total = kMaxReadbackBytes * 8 / bits;
    }
    readback.reserve((total * bits + 7) / 8);
    const uint32_t sbw = std::max<uint32_t>(transfer.SBW, 1);
    for (uint64_t i = 0; i < total; ++i) {
        const uint32_t x = transfer.SSAX + static_cast<uint32_t>(i % transfer.RRW);
        const uint32_t y = transfer.SSAY + static_cast<uint32_t>(i / transfer.RRW);
        const uint32_t v = ReadVramUnlocked(transfer.SPSM, transfer.SBP, sbw, x, y);
        if (bits == 4) {
            // The even pixel opens a new byte with its low nibble and the odd one fills the high
            // nibble, the same order UploadImage expects.
            if (i % 2 == 0) {
                readback.push_back(static_cast<uint8_t>(v & 0xF));
            } else {
                readback.back() = static_cast<uint8_t>(readback.back() | (v & 0xF) << 4);
            }
        } else {
            for (uint32_t k = 0; k < bits / 8; ++k) readback.push_back(static_cast<uint8_t>(v >> (8 * k)));
        }
    }
    transferState.donePixels = static_cast<uint32_t>(total);
    transferState.pendingBytes = readback.size();
}

// Copies up to size bytes and moves the cursor on. The result can be smaller than size near the
// end of the stream, and it is 0 when nothing is left or dst is null.
uint32_t GSCpuBackend::ConsumeLocalToHostBytes(uint8_t* dst, uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    FlushQueueUnlocked("ConsumeLocalToHostBytes");
    if (!dst || size == 0 || readbackCursor >= readback.size()) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, readback.size() - readbackCursor));
    std::memcpy(dst, readback.data() + readbackCursor, n);
    readbackCursor += n;
    transferState.pendingBytes = readback.size() - readbackCursor;
    return n;
}

// ---- pixel pipeline ----

bool GSCpuBackend::FastPixelsAllowed() {
    return !drawStats().enabled && pixelTrace().remaining.load(std::memory_order_relaxed) == 0;
}

// Takes one shaded pixel through scissor, fog, alpha test, destination alpha test, depth test,
// blending and masking, in that order. A failed scissor, destination alpha or depth test drops the
// pixel whole, while a failed alpha test may still let colour or depth through. Workers run it in
// parallel without a lock, which relies on the scissor keeping each one to its own rows.
void GSCpuBackend::WritePixel(const GSDrawState& st, int x, int y, int z, uint8_t r, uint8_t g, uint8_t b,
                              uint8_t a, uint8_t fog) {
    const GSContext& ctx = st.ctx;
    PixelTrace& trace = pixelTrace();
    if (trace.remaining.load(std::memory_order_relaxed) != 0 && x == trace.x && y == trace.y &&
        static_cast<int>(ctx.frame.FBP) == trace.fbp) {
        trace.remaining.fetch_sub(1, std::memory_order_relaxed);
        std::fprintf(stderr,
                     "[gs:pixel] tme=%d tbp=%u psm=0x%x cbp=%u rgba=%u,%u,%u,%u z=%d fog=%u test=0x%llx "
                     "alpha=0x%llx zbuf=%u\n",
                     st.prim.TME, ctx.tex0.TBP0, ctx.tex0.PSM, ctx.tex0.CBP, r, g, b, a, z, fog,
                     static_cast<unsigned long long>(ctx.TEST), static_cast<unsigned long long>(ctx.ALPHA), ctx.ZBP);
    }
    auto& stats = drawStats();
    if (x < ctx.SCAX0 || x > ctx.SCAX1 || y < ctx.SCAY0 || y > ctx.SCAY1) {
        if (stats.enabled) stats.scissorRejects.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (st.prim.FGE) {
        auto fogged = [&](uint8_t c, uint8_t fc) {
            // A fog value of 255 keeps nearly all of the pixel's colour and 0 gives the fog
            // colour. For c 200, fog 128 and a fog colour of 100 the result is 100 + 49 = 149.
            return static_cast<uint8_t>(((c * fog) >> 8) + ((fc * (255 - fog)) >> 8));
        };
        r = fogged(r, st.FCR), g = fogged(g, st.FCG), b = fogged(b, st.FCB);
    }
    const uint64_t test = ctx.TEST;
    bool colourOk = true, alphaOk = true, depthOk = true;
    const uint32_t fpsm = ctx.frame.PSM;
    if (test & 1) {
        const uint32_t aref = (test >> 4) & 0xFF;
        if (!gs_cpu_detail::alphaTestPasses(static_cast<uint32_t>(test >> 1), a, aref)) {
            // AFAIL decides what survives a failed test: 0 nothing, 1 colour only, 2 depth only, 3
            // colour without alpha. Mode 3 can spare the stored alpha only in PSMCT32; in other
            // formats it acts like mode 1.
            switch ((test >> 12) & 3) {
                case 0: colourOk = alphaOk = depthOk = false; break;
                case 1: depthOk = false; break;
                case 2: colourOk = alphaOk = false; break;
                default: alphaOk = fpsm != kPsmCt32; depthOk = false; break;
            }
        }
        if (!colourOk && !alphaOk && !depthOk) {
            if (stats.enabled) stats.alphaRejects.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const uint32_t fbw = ctx.frame.FBW ? ctx.frame.FBW : 1;
    const uint32_t fbp = ctx.frame.FBP * 32;
    const bool date = (test >> 14) & 1;
    const bool dateFormat = fpsm == kPsmCt32 || fpsm == kPsmCt16 || fpsm == kPsmCt16S;
    const uint32_t fbmsk = ctx.frame.FBMSK;
    // Reading the target costs time, so it happens only when something uses the old pixel: kept
    // alpha, the destination alpha test, a write mask or blending.
    bool needDst;
    if (colourOk) {
        needDst = (!alphaOk && fpsm == kPsmCt32) || (date && dateFormat) || fbmsk != 0 || st.prim.ABE;
    } else {
        needDst = date && dateFormat;
    }
    uint32_t stored = 0, dst = 0;
    if (needDst) {
        stored = readers[fpsm & 63](vram, fbp, fbw, x, y);
        // The old pixel is brought to 8 bits per channel so that blending and masking work alike
        // for all formats. A set alpha bit becomes 0x80, which stands for 1.0, and 24-bit pixels
        // count as having that alpha.
        if (is16Bit(fpsm)) {
            dst = expand16Rgb(stored) | ((stored & 0x8000) ? 0x80000000u : 0);
        } else if (fpsm == kPsmCt24) {
            dst = (stored & 0xFFFFFF) | 0x80000000u;
        } else {
            dst = stored;
        }
        if (date && dateFormat) {
            const uint32_t bit = fpsm == kPsmCt32 ? (stored >> 31) & 1 : (stored >> 15) & 1;
            // The pixel goes on only when the stored alpha's top bit equals bit 15 of TEST.
            if (bit != ((test >> 15) & 1)) return;
        }
    }
    const bool keepDstAlpha = colourOk && !alphaOk && fpsm == kPsmCt32;
    const uint32_t zbp = ctx.ZBP * 32;
    // Depth travels in an int but is unsigned. Without the casts a depth with its top bit set
    // would compare as negative and lose against everything.
    z = static_cast<int>(std::min(static_cast<uint32_t>(z), gs_cpu_detail::depthMax(ctx.ZPSM)));
    const uint32_t ztst = (test >> 17) & 3;
    // Mode 0 rejects every pixel, 1 accepts without reading the buffer, 2 needs a depth greater
    // than or equal to the stored one, and 3 a strictly greater one.
    if (ztst != 1) {
        bool pass = false;
        if (ztst >= 2) {
            const uint32_t zdst = readers[ctx.ZPSM & 63](vram, zbp, fbw, x, y);
            pass = ztst == 2 ? static_cast<uint32_t>(z) >= zdst : static_cast<uint32_t>(z) > zdst;
        }
        if (!pass) {
            if (stats.enabled) stats.depthRejects.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    if (stats.enabled) stats.pixels[ctx.frame.FBP % 512].fetch_add(1, std::memory_order_relaxed);
    if (colourOk) {
        uint32_t outR = r, outG = g, outB = b;
        uint32_t outA = a;
        // With PABE set, pixels whose alpha is below 0x80 are written unblended.
        if (st.prim.ABE && !(st.PABE && a < 0x80)) {
            const uint64_t alpha = ctx.ALPHA;
            const uint32_t selA = alpha & 3, selB = (alpha >> 2) & 3, selC = (alpha >> 4) & 3, selD = (alpha >> 6) & 3;
            const int fix = static_cast<int>((alpha >> 32) & 0xFF);
            const int cval = selC == 0 ? a : selC == 1 ? static_cast<int>(dst >> 24) : fix;
            // COLCLAMP 0 keeps each channel's low 8 bits instead of clamping.
            const bool colclamp = st.COLCLAMP & 1;
            auto blend = [&](int cs, int cd) {
                auto pick = [&](uint32_t sel) { return sel == 0 ? cs : sel == 1 ? cd : 0; };
                // Computes (A - B) * C / 128 + D, so a C of 0x80 is a factor of 1.0. With ALPHA
                // 0x44, source 200, target 100 and source alpha 64 this gives (100 * 64 >> 7) +
                // 100 = 150.
                const int v = ((pick(selA) - pick(selB)) * cval >> 7) + pick(selD);
                return colclamp ? static_cast<uint32_t>(clampByte(v)) : static_cast<uint32_t>(v) & 0xFFu;
            };
            outR = blend(r, dst & 0xFF);
            outG = blend(g, (dst >> 8) & 0xFF);
            outB = blend(b, (dst >> 16) & 0xFF);
        }
        // FBA forces the top alpha bit on, but not when the alpha test has ruled out writing
        // alpha.
        if (alphaOk && (ctx.FBA & 1) && fpsm != kPsmCt24) outA |= 0x80;
        uint32_t out = rgba(outR, outG, outB, outA);
        // Set bits in FBMSK keep the old pixel's bits. This must come before the packing to 16
        // bits, because the mask is laid out for 32-bit colour.
        if (fbmsk) out = (out & ~fbmsk) | (dst & fbmsk);
        if (keepDstAlpha) out = (dst & 0xFF000000u) | (out & 0x00FFFFFFu);
        if (is16Bit(fpsm)) {
            // Keeps the top five bits of each colour and the top bit of alpha: red 0x40, green
            // 0x80, blue 0xFF and alpha 0x80 become 0xFE08.
            out = ((out >> 3) & 0x1F) | ((out >> 11) & 0x1F) << 5 | ((out >> 19) & 0x1F) << 10 | (out >> 31) << 15;
        }
        writers[fpsm & 63](vram, fbp, fbw, x, y, out);
    }
    if (depthOk && !ctx.ZMSK) writers[ctx.ZPSM & 63](vram, zbp, fbw, x, y, static_cast<uint32_t>(z));
}

// Fills the scissor rectangle, ignoring the depth buffer and the pixel tests but honouring FBMSK
// and FBA. False means nothing was written: there is no memory, the buffer width is 0 or the
// format is not one of the four colour formats.
bool GSCpuBackend::ClearFramebuffer(const GSContext& ctx, uint32_t colour) {
    std::lock_guard<std::mutex> lock(mutex);
    FlushQueueUnlocked("ClearFramebuffer");
    if (!vram || ctx.frame.FBW == 0) return false;
    const uint32_t psm = ctx.frame.PSM;
    if (psm != kPsmCt32 && psm != kPsmCt24 && psm != kPsmCt16 && psm != kPsmCt16S) return false;
    NoteMemoryWrite();
    MarkTexturesStale();
    // Both corners are inclusive, and a far corner that lies before the near one is pulled up to
    // it, so at least one pixel is filled.
    const uint32_t x1 = std::max(ctx.SCAX1, ctx.SCAX0), y1 = std::max(ctx.SCAY1, ctx.SCAY0);
    const uint32_t base = ctx.frame.FBP * 32, bw = ctx.frame.FBW;
    uint32_t alpha = colour >> 24;
    if ((ctx.FBA & 1) && psm != kPsmCt24) alpha |= 0x80;
    GSMem::Reader read = readers[psm];
    GSMem::Writer write = writers[psm];
    uint32_t value, mask;
    if (psm == kPsmCt32 || psm == kPsmCt24) {
        value = (colour & 0xFFFFFF) | alpha << 24;
        mask = ctx.frame.FBMSK;
    } else {
        value = ((colour & 0xFF) >> 3) | (((colour >> 8) & 0xFF) >> 3) << 5 | (((colour >> 16) & 0xFF) >> 3) << 10 |
                (alpha > 0x3F ? 0x8000u : 0);
        mask = ctx.frame.FBMSK & 0xFFFF;
    }
    if (!perPixelOnly) {
        // The rectangle's whole blocks in vector stores, the rest through the same per-row offsets: every
        // pixel gets the same masked value, so the stores land as the loop below makes them.
        gs_spans::fillRect(gs_spans::Surface::of(vram, psm, base, bw), ctx.SCAX0, x1, ctx.SCAY0, y1, value, mask);
        return true;
    }
    for (uint32_t y = ctx.SCAY0; y <= y1; ++y) {
        for (uint32_t x = ctx.SCAX0; x <= x1; ++x) {
            write(vram, base, bw, x, y, mask ? (value & ~mask) | (read(vram, base, bw, x, y) & mask) : value);
        }
    }
    return true;
}

// ---- texturing and palettes ----

uint32_t GSCpuBackend::ReadTextureVramUnlocked(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    if (!vram) return 0;
    return GSMem::ReadTexture(t_cache ? *t_cache : textureCache, vram, psm, bp, bw, x, y);
}

const uint16_t* GSCpuBackend::HookClutTable() const { return t_clut ? t_clut : clut.data(); }

// Turns an index into a colour. 16-bit palettes use one table slot per entry. 32- and 24-bit ones
// are split, with the low half of entry n in slot n and the high half in slot 256 + n, exactly as
// LoadClutUnlocked stores them.
uint32_t GSCpuBackend::LookupCLUT(const GSDrawState& st, uint8_t index, uint8_t cpsm, uint8_t csm, uint8_t csa,
                                  uint8_t psm) const {
    const uint16_t* table = HookClutTable();
    const bool four = is4Bit(psm);
    if ((cpsm & ~8) == 2) {
        // Here CSA reaches over all 512 slots: CSA 17 with index 5 gives slot 277.
        const uint32_t slot = ((csa & 0x1Fu) * 16 + (four ? (index & 0xFu) : index)) % 512;
        return texa16(st, table[slot]);
    }
    const uint32_t base = (csa & 0xFu) * 16;
    uint32_t n;
    if (four) {
        n = ((index & 0xFu) + base) & 0xFF;
    } else if (csm == 0 && (psm == kPsmT8 || psm == kPsmT8H)) {
        // The upper part of the index saturates at the last group of 16 instead of wrapping. With
        // CSA 4, index 0xD3 gives 0xD0 + 0x40 = 0x110, limited to 0xF0, and so entry 0xF3.
        n = std::min<uint32_t>((index & 0xF0u) + base, 0xF0) + (index & 0xFu);
    } else {
        n = (index + base) & 0xFF;
    }
    const uint32_t v = table[n] | uint32_t{table[256 + n]} << 16;
    if (cpsm == 0) return v;
    if (cpsm == 1) return texa24(st, v);
    // Unknown palette formats show up as opaque magenta.
    return 0xFFFF00FFu;
}

uint32_t GSCpuBackend::ConvertTexel(const GSDrawState& st, uint32_t d) const {
    const GSTex0Reg& tex0 = st.ctx.tex0;
    const uint32_t p = tex0.PSM;
    if (isIndexed(p)) return LookupCLUT(st, static_cast<uint8_t>(d & 0xFF), tex0.CPSM, tex0.CSM, tex0.CSA, tex0.PSM);
    // The GS's texture unit reads the depth formats as the colour formats of their size (only their
    // block order differs): TEXA gives a 24- or 16-bit depth texel its alpha as it does a colour one.
    switch (p) {
        case kPsmCt16:
        case kPsmCt16S:
        case 0x32:
        case 0x3A: return texa16(st, d);
        case kPsmCt32:
        case 0x30: return d;
        case kPsmCt24:
        case 0x31: return texa24(st, d);
        default: return 0xFFFF00FFu;
    }
}

// Unpacks the wrap modes and limits from CLAMP, wraps both coordinates and reads one texel as
// RGBA. A texture size of 0 is treated as 1, so the wrapping never works with an empty range.
uint32_t GSCpuBackend::FetchTexel(const GSDrawState& st, int u, int v) {
    const uint64_t clamp = st.ctx.CLAMP;
    const int w = st.textureWidth ? st.textureWidth : 1, h = st.textureHeight ? st.textureHeight : 1;
    const int minU = static_cast<int>((clamp >> 4) & 0x3FF), maxU = static_cast<int>((clamp >> 14) & 0x3FF);
    const int minV = static_cast<int>((clamp >> 24) & 0x3FF), maxV = static_cast<int>((clamp >> 34) & 0x3FF);
    const int wu = gs_cpu_detail::wrapCoordinate(u, static_cast<uint32_t>(clamp & 3), w, minU, maxU);
    const int wv = gs_cpu_detail::wrapCoordinate(v, static_cast<uint32_t>((clamp >> 2) & 3), h, minV, maxV);
    const GSTex0Reg& tex0 = st.ctx.tex0;
    return ConvertTexel(st, ReadTextureVramUnlocked(tex0.PSM, tex0.TBP0, tex0.TBW, static_cast<uint32_t>(wu),
                                                    static_cast<uint32_t>(wv)));
}

uint32_t GSCpuBackend::SampleTexture(const GSDrawState& st, float s, float t, float q, uint16_t u16, uint16_t v16) {
    float u, v;
    const float w = static_cast<float>(st.textureWidth), h = static_cast<float>(st.textureHeight);
    if (st.prim.FST) {
        // U and V have four fraction bits, so 1/16 turns them into texels: 168 becomes 10.5.
        u = u16 * 0.0625f;
        v = v16 * 0.0625f;
    } else {
        // S and T arrive multiplied by Q. When Q is practically zero they are used undivided,
        // which avoids infinite coordinates.
        if (std::fabs(q) > 1e-8f) {
            const float r = 1.0f / q;
            s *= r;
            t *= r;
        }
        u = w * s;
        v = t * h;
    }
    if (!st.linearFilter) return FetchTexel(st, gs_cpu_detail::texelFloor(u), gs_cpu_detail::texelFloor(v));
    // Texel centres lie at half positions. For u 10.25 the shifted value is 9.75, so texel 9
    // weighs 0.25 and texel 10 weighs 0.75.
    const float up = u - 0.5f, vp = v - 0.5f;
    const float fu0 = std::floor(up), fv0 = std::floor(vp);
    const int iu = static_cast<int>(fu0), iv = static_cast<int>(fv0);
    const float fu = up - fu0, fv = vp - fv0;
    // Each neighbour is wrapped on its own, so filtering across an edge follows the wrap mode.
    // Palette lookup also happens per texel, since blending indices would give unrelated colours.
    const uint32_t t00 = FetchTexel(st, iu, iv), t10 = FetchTexel(st, iu + 1, iv);
    const uint32_t t01 = FetchTexel(st, iu, iv + 1), t11 = FetchTexel(st, iu + 1, iv + 1);
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
        auto ch = [&](uint32_t texel) { return static_cast<float>((texel >> (8 * c)) & 0xFF); };
        const float top = (ch(t10) - ch(t00)) * fu + ch(t00);
        const float bottom = (ch(t11) - ch(t01)) * fu + ch(t01);
        out |= uint32_t{clampByteF((bottom - top) * fv + top + 0.5f)} << (8 * c);
    }
    return out;
}

// Reads a texel at a position taken as it is: no wrapping or clamping is applied, so the caller
// must already have done it.
uint32_t GSCpuBackend::HookTexel(const GSDrawState& st, int x, int y) {
    const GSTex0Reg& tex0 = st.ctx.tex0;
    return ConvertTexel(st, ReadTextureVramUnlocked(tex0.PSM, tex0.TBP0, tex0.TBW, static_cast<uint32_t>(x),
                                                    static_cast<uint32_t>(y)));
}

void GSCpuBackend::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pending.empty() || !drawing.empty()) {
            // The palette's real source: a CSM2 palette sits at (COU*16, COV) of a CBW-wide buffer.
            PageSet pages;
            if (tex0.CSM == 0) {
                addPages(pages, tex0.CBP, 1, tex0.CPSM, 16, 16);
            } else {
                addPages(pages, tex0.CBP, std::max<uint32_t>(texclut.CBW, 1), tex0.CPSM,
                         texclut.COU * 16u + 256u, texclut.COV + 1u);
            }
            // Only queued writes matter here, since a palette load changes no local memory that a
            // queued primitive could read.
            if ((pages & (pendingWrites | drawingWrites)).any()) FlushQueueUnlocked("LoadClut");
        }
    }
    LoadClutLocked(tex0, texclut);
    std::lock_guard<std::mutex> lock(mutex);
    // Gives later primitives of the open queue a palette of their own, and only when the colours
    // differ from the last copy. If two primitives are queued and a different palette is then
    // loaded, they keep index 0 and the third gets index 1.
    if (!pending.empty() && !pendingCluts.empty() && pendingCluts.back() != clut) pendingCluts.push_back(clut);
}

void GSCpuBackend::LoadClutLocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!vram || !isIndexed(tex0.PSM)) return;
    // CLD 1 loads unconditionally; 2 and 3 also remember the base in one of two registers; 4 and 5
    // load only when the base differs from the one remembered. Other values load nothing.
    switch (tex0.CLD) {
        case 1: break;
        case 2: clutCbp0 = tex0.CBP; break;
        case 3: clutCbp1 = tex0.CBP; break;
        case 4:
            if (tex0.CBP == clutCbp0) return;
            clutCbp0 = tex0.CBP;
            break;
        case 5:
            if (tex0.CBP == clutCbp1) return;
            clutCbp1 = tex0.CBP;
            break;
        default: return;
    }
    LoadClutUnlocked(tex0, texclut);
}

void GSCpuBackend::LoadClutUnlocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    const uint32_t cpsm = tex0.CPSM;
    if (cpsm != kPsmCt32 && cpsm != kPsmCt24 && cpsm != kPsmCt16 && cpsm != kPsmCt16S) return;
    const uint32_t count = is4Bit(tex0.PSM) ? 16 : 256;
    const bool csm2 = tex0.CSM != 0;
    const uint32_t bw = csm2 ? std::max<uint32_t>(texclut.CBW, 1) : 1;
    auto source = [&](uint32_t i) {
        uint32_t x, y;
        if (csm2) {
            x = texclut.COU * 16u + i;
            y = texclut.COV;
        } else {
            // A CSM1 palette is stored in a shuffled order: bit 4 of the index selects the right
            // half and bit 3 the odd row. Entry 8 lies at (0,1), entry 16 at (8,0) and entry 26 at
            // (10,1).
            x = (i & 7) | ((i >> 1) & 8);
            y = ((i >> 4) & 0xE) | ((i >> 3) & 1);
        }
        return ReadTextureVramUnlocked(cpsm, tex0.CBP, bw, x, y);
    };
    if (cpsm == kPsmCt16 || cpsm == kPsmCt16S) {
        for (uint32_t i = 0; i < count; ++i)
            clut[((tex0.CSA & 0x1Fu) * 16 + i) % 512] = static_cast<uint16_t>(source(i));
        return;
    }
    const uint32_t base = (tex0.CSA & 0xFu) * 16;
    // Splits the colour over the two halves of the table. A 24-bit entry has its top byte cleared,
    // so no stray memory bits pass for alpha.
    auto store = [&](uint32_t n, uint32_t v) {
        if (cpsm == kPsmCt24) v &= 0xFFFFFF;
        clut[n] = static_cast<uint16_t>(v);
        clut[256 + n] = static_cast<uint16_t>(v >> 16);
    };
    if (count == 256 && !csm2) {
        // Entries start at the CSA offset and each keeps its own source position, without
        // wrapping: CSA 4 loads entries 64 to 255 and leaves 0 to 63 alone. That fits the
        // saturating lookup in LookupCLUT.
        for (uint32_t i = base; i < 256; ++i) store(i, source(i));
    } else {
        // Small and CSM2 palettes wrap within 256 entries instead: a 16-entry palette with CSA 3
        // fills entries 48 to 63.
        for (uint32_t i = 0; i < count; ++i) store((i + base) & 0xFF, source(i));
    }
}
