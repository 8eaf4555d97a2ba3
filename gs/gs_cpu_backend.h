// GSCpuBackend: the default GS backend, a multi-threaded CPU rasterizer over the 4 MiB GS local memory.
// The submitting thread queues primitives; a batch is handed to band workers that draw bands of 8 rows
// in parallel, each band in submission order. Page sets of the 512 local-memory pages keep drawing,
// transfers and palette loads ordered.
#pragma once

#include "gs/gs_mem.h"
#include "gs/gs_raster_backend.h"

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The band worker count: KIVO_GS_THREADS (0 is 1, at most 64), else half the hardware threads, 1..6.
uint32_t kivoGsDrawThreads();

class alignas(64) GSCpuBackend final : public GSRasterBackend {
public:
    // `workers` 0 takes kivoGsDrawThreads(); benchmarks compare worker counts in one process.
    explicit GSCpuBackend(uint32_t workers = 0);
    ~GSCpuBackend() override;
    GSCpuBackend(const GSCpuBackend&) = delete;
    GSCpuBackend& operator=(const GSCpuBackend&) = delete;

    // RRW and RRH come from the guest: up to 65535 x 65535 pixels, 16 GiB at 32 bits. Four times local
    // memory is more than any real read-back; a local-to-host transfer produces at most this many bytes.
    static constexpr uint64_t kMaxReadbackBytes = 4ull * GSMem::kMemoryBytes;

    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    void Reset() override;
    void Submit(const GSPrimitiveBatch& batch) override;
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override;
    void BeginTransfer(const GSTransferCommand& command) override;
    void UploadImage(const uint8_t* data, uint32_t bytes) override;
    void Flush() override;
    void TextureFlush() override;
    void Sync(GSSyncReason reason) override;
    GSPresentedFrame Present(const GSPresentationRequest& request) override;
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override;
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override;
    uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x,
                      uint32_t y) const override;
    void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                   uint32_t value) override;
    void SnapshotVram(std::vector<uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;
    uint64_t MemoryWriteGeneration() const override { return writeGeneration.load(std::memory_order_acquire); }

    // Presentation on the live memory after draining the queue (the caller submits nothing meanwhile).
    GSPresentedFrame PresentInPlace(const GSPresentationRequest& request);
    // Rows: the readout in use. PerPixel: each pixel looked up and merged on its own, in separate
    // passes; the reference that tests hold the rows to.
    enum class ReadoutForm { Rows, PerPixel };
    GSPresentedFrame PresentFromLocalMemory(const GSPresentationRequest& request,
                                            ReadoutForm form = ReadoutForm::Rows) const;
    bool CopyFrameToHostRgba(const GSFrameReg& frame, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                             bool keepAlpha, bool baseInPages, uint32_t x0, uint32_t y0,
                             ReadoutForm form = ReadoutForm::Rows) const;

    // Drawing on the calling thread; the caller holds the backend mutex or is a band worker.
    void RasterizePrimitive(const GSPrimitiveBatch& batch);
    void WritePixel(const GSDrawState& state, int x, int y, int z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                    uint8_t fog);
    uint32_t SampleTexture(const GSDrawState& state, float s, float t, float q, uint16_t u, uint16_t v);
    uint32_t LookupCLUT(const GSDrawState& state, uint8_t index, uint8_t cpsm, uint8_t csm, uint8_t csa,
                        uint8_t psm) const;
    uint32_t HookTexel(const GSDrawState& state, int x, int y);
    const uint16_t* HookClutTable() const;

    // Tests compare the block and span paths against the per-pixel path: on, every primitive goes
    // pixel by pixel through WritePixel. Set before drawing, while nothing is queued.
    void SetPerPixelOnly(bool on) { perPixelOnly = on; }

    // The statistics text since the previous call ("" while KIVO_TRACE_GS_STATS is off).
    static std::string TakeDrawStats();

private:
    struct QueuedPrimitive {
        GSPrimitiveBatch batch;
        uint32_t clutIndex;
        int32_t firstRow, lastRow;
    };
    using Clut = std::array<uint16_t, 512>;
    using PageSet = std::bitset<512>;
    struct Target {
        uint32_t fbp, fbw, psm, zbp, zpsm;
        bool operator==(const Target&) const = default;
    };
    struct CacheDeleter {
        void operator()(GSMem::TexturePageCache* cache) const;
    };

    void ResetUnlocked();
    void QueuePrimitive(const GSPrimitiveBatch& batch);
    void SubmitQueueUnlocked(const char* reason);
    void WaitDrawnUnlocked();
    void FlushQueueUnlocked(const char* reason);
    // The const VRAM readers drain the queue too.
    void FlushFromConst(const char* reason) const { const_cast<GSCpuBackend*>(this)->FlushQueueUnlocked(reason); }
    bool UploadOverlapsQueue(const GSTransferCommand& command) const;
    bool PagesMeetQueue(const PageSet& pages) const;
    void DrawPrimitive(const GSPrimitiveBatch& batch);
    void LogPrimitive(const GSPrimitiveBatch& batch);
    void WorkerLoop(uint32_t index);
    void DrawQueueBands();
    void MarkTexturesStale();
    // Every path that writes local memory calls this, with the mutex held, before its first write.
    void NoteMemoryWrite() {
        writeGeneration.store(writeGeneration.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    void DrawPoint(const GSPrimitiveBatch& batch);
    void DrawLine(const GSPrimitiveBatch& batch);
    void DrawTriangle(const GSPrimitiveBatch& batch);
    void DrawSprite(const GSPrimitiveBatch& batch);
    // The block and span paths of sprites; false leaves the primitive to the per-pixel path.
    bool DrawSpriteSpans(const GSPrimitiveBatch& batch, int cx, int cy, int W, int H, int xa, int xb, int ya,
                         int yb);
    // False while a pixel trace or the draw statistics need every pixel to pass WritePixel.
    static bool FastPixelsAllowed();
    // The block and span paths are on: fast pixels allowed and not forced off for this backend.
    bool FastPaths() const { return !perPixelOnly && FastPixelsAllowed(); }
    uint32_t ConvertTexel(const GSDrawState& state, uint32_t stored) const;
    uint32_t FetchTexel(const GSDrawState& state, int u, int v);

    uint32_t ReadVramUnlocked(uint32_t psm, uint32_t base, uint32_t bufferWidth, uint32_t x, uint32_t y) const;
    bool CopyFramePerPixel(const GSFrameReg& frame, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                           bool keepAlpha, bool baseInPages, uint32_t x0, uint32_t y0) const;
    void WriteVramUnlocked(uint32_t psm, uint32_t base, uint32_t bufferWidth, uint32_t x, uint32_t y,
                           uint32_t value);
    uint32_t ReadTextureVramUnlocked(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
    void LoadClutLocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut);
    void LoadClutUnlocked(const GSTex0Reg& tex0, const GSTexClutReg& texclut);
    void PerformLocalToLocalTransfer();
    void PerformLocalToHostTransfer();

    mutable std::mutex mutex;
    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GSMem::Reader readers[64];
    GSMem::Writer writers[64];
    Clut clut{};
    uint32_t clutCbp0 = 0, clutCbp1 = 0;
    GSMem::TexturePageCache textureCache;
    uint64_t textureKey = ~0ull;
    uint32_t workerCount = 1;
    uint32_t workersWanted = 0;
    std::vector<QueuedPrimitive> pending;
    std::vector<Clut> pendingCluts;
    PageSet pendingWrites, pendingReads;
    std::vector<QueuedPrimitive> drawing;
    std::vector<Clut> drawingCluts;
    PageSet drawingWrites, drawingReads;
    int32_t firstBand = 0, lastBand = -1;
    std::atomic<int32_t> nextBand{0};
    bool pendingCacheReset = true;
    bool drawingCacheReset = false;
    Target queueTarget{};
    std::vector<std::unique_ptr<GSMem::TexturePageCache, CacheDeleter>> workerCaches;
    std::vector<std::thread> workers;
    std::mutex workMutex;
    std::condition_variable workReady;
    std::condition_variable workDone;
    uint64_t generation = 0;
    uint32_t busyWorkers = 0;
    bool stopping = false;
    GSTransferCommand transfer{};
    GSTransferSnapshot transferState{};
    std::vector<uint8_t> readback;
    uint64_t readbackCursor = 0;
    bool perPixelOnly = false;
    // Written under `mutex` only; read by the front end without it.
    std::atomic<uint64_t> writeGeneration{1};
};

// The primitive capture: `file` (not owned; null ends it) receives one line per primitive, and with a
// non-empty prefix GS local memory is dumped to PREFIX.passN.bin before each change of drawing state.
void kivoGsSetCaptureFile(std::FILE* file, const std::string& vramPrefix);
// The texture function of TEX0's TFX and TCC on a vertex colour and a texel (R | G << 8 | B << 16 | A << 24).
uint32_t gsCombineTexture(const GSTex0Reg& tex0, uint8_t r, uint8_t g, uint8_t b, uint8_t a, uint32_t texel);
// Adds another backend's primitive to the running capture.
void kivoGsCaptureLogPrimitive(const GSPrimitiveBatch& batch);
