// The graphics-library bridge: the process-wide binding of libzorvexgs, the backend that feeds it from a
// worker thread, and the window state the host side publishes for the worker. Internal to gs/ and its
// tests; the runtime reaches the bridge through gs_backends.h.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gs/gs_raster_backend.h"
#include "runtime/ps2_worker_queue.h"
#include "zorvex-gs/zorvexgs_api.h"

class GS;
struct GSRegisters;

class ZorvexBackend;

namespace kivo::zorvexgs::detail {

// Leaves new elements uninitialised: the queue's payload grows by exactly the bytes copied into it
// next, so zero-filling them first would write every packet twice.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PayloadBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Binding; written only while the factory searches, read-only afterwards.
extern const ZorvexGsApi* g_api;
extern std::filesystem::path g_libraryDir;
extern ZorvexGsSetAspectFn g_setAspect;
extern ZorvexGsSetOptionsFn g_setOptions;

// Window and pending requests, written by the host functions and read by the worker.
extern std::mutex g_windowMutex;
extern std::condition_variable g_windowReady;
extern uint64_t g_parent;
extern uint64_t g_child;
extern std::atomic<uint32_t> g_width, g_height;
extern std::atomic<int> g_wantScale;
extern std::atomic<int> g_wantAspect;
extern std::mutex g_optionsMutex;
extern std::string g_wantOptions;
// Screenshots asked for and not yet taken, oldest first: each frame step of the worker writes its
// picture under every name waiting. At most kWaitingSnapshotNames wait (the library may draw no frame
// for a long time); a request beyond that drops the oldest, counted in g_snapshotsDropped.
constexpr size_t kWaitingSnapshotNames = 1024;
extern std::mutex g_snapshotMutex;
extern std::vector<std::string> g_snapshotPaths;
extern uint64_t g_snapshotsDropped;
extern std::atomic<bool> g_active;
// How long the first command of a backend waits for the child window (30 s; tests shorten it).
extern std::atomic<int64_t> g_windowWaitMs;
// Set under g_windowMutex when the game window is about to close: no backend opens the library again.
extern bool g_windowGone;
// The backend whose worker runs, for the host to close the library before the window goes.
extern std::mutex g_backendMutex;
extern ZorvexBackend* g_backend;

// The candidate search; true when a library is bound.
bool loadLibrary();
// The library's snapshot (a 24-bit bottom-up BMP) as RGBA rows, top row first; false, with the reason in
// `error`, for a file that is not one.
bool readSnapshotBmp(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                     std::string& error);
// Turns a screenshot's pixels (RGBA, top row first) into the bytes of its PNG file; runs on the
// screenshot thread. Tests put a stand-in here; an empty function restores host::EncodePng.
using ScreenshotEncoder = std::function<bool(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                             std::string& png, std::string& error)>;
void setScreenshotEncoderForTesting(ScreenshotEncoder encoder);
// Publishes a child window without X11: lets tests drive the worker against the fake library.
void publishWindowForTesting(uint64_t child, uint32_t width, uint32_t height);

// A screenshot on its way: the library's picture in a temporary file, and the PNGs to make of it (the
// names asked for since the frame step before, which all show this picture).
struct ScreenshotJob {
    std::string bmp;
    std::vector<std::string> pngs;
};

}  // namespace kivo::zorvexgs::detail

class ZorvexBackend final : public GSRasterBackend {
public:
    explicit ZorvexBackend(GSRegisters& registers);
    ~ZorvexBackend() override;
    ZorvexBackend(const ZorvexBackend&) = delete;
    ZorvexBackend& operator=(const ZorvexBackend&) = delete;

    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    void Reset() override;
    bool UsesRawCommands() const override { return true; }
    void ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) override;
    void WriteRegisterRaw(uint8_t reg, uint64_t value) override;
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand&) override {}
    void UploadImage(const uint8_t* data, uint32_t bytes) override;
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason reason) override;
    GSPresentedFrame Present(const GSPresentationRequest& request) override;
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override;
    uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x,
                      uint32_t y) const override;
    void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                   uint32_t value) override;
    void SnapshotVram(std::vector<uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;

    // The DISPLAY value the library receives: a display narrower than the library's 2560-wide
    // output grid gets the largest horizontal magnification that fits.
    static uint64_t widenDisplay(uint64_t display);

    // Closes the library on the worker, after the commands queued before, and keeps it closed: the
    // library's surface must go before the window it was made on.
    void closeLibrary();

    struct Cmd {
        enum Kind : uint8_t { Gif = 0, WriteRegister = 1, Present = 2, Reset = 3, Call = 4 };
        uint8_t kind = Gif;
        uint32_t offset = 0;
        uint32_t size = 0;
        uint32_t path = 3;
        uint8_t reg = 0;
        uint64_t value = 0;
        ZorvexGsPrivRegs regs{};
        std::function<void()>* function = nullptr;
    };

    class SideEffects;

private:
    // Queue a command without payload (WriteRegister, Reset), or a Gif packet of size bytes made of
    // head, then body, then zeros.
    void queue(uint8_t kind, uint8_t reg, uint64_t value);
    void queueGif(uint32_t path, const uint8_t* head, uint32_t headBytes, const uint8_t* body, uint32_t bodyBytes,
                  uint32_t size);
    // Under the mutex, after a command was appended: when it is the first of a batch, tells a
    // lingering worker and answers whether a sleeping one must be woken.
    bool postedFirst();
    // Under the mutex: the slot of the next pending command.
    Cmd& nextSlot();
    void runOnWorker(std::function<void()> fn) const;
    void workerMain();
    void execute(const Cmd& cmd);
    void frameStep(const Cmd& cmd);
    bool ensureOpen();
    // On the worker, after Vsync: the library's picture into a temporary file, handed to `screenshots`.
    void takeScreenshot(std::vector<std::string> paths);

    GSRegisters* registers;
    std::vector<uint8_t> initialVram;
    std::vector<uint8_t> innerVram;
    std::unique_ptr<GS> innerGs;
    bool opened = false;
    bool windowWaited = false;  // the one wait for the child window is spent
    bool libraryClosed = false;  // worker only: closeLibrary ran
    uint32_t libraryWidth = 0, libraryHeight = 0;
    std::atomic<uint32_t> localToHostBytes{0};
    std::thread thread;
    // The library's pictures become PNG files here, so that encoding one never holds up drawing.
    kivo::WorkerQueue<kivo::zorvexgs::detail::ScreenshotJob> screenshots;
    mutable std::mutex mutex;
    mutable std::condition_variable workReady;
    mutable std::condition_variable workDone;
    // The first pendingCount slots are queued. Slots are reused from batch to batch and a command writes
    // only its kind's fields, so a packet does not clear a whole record the worker last read.
    std::vector<Cmd> pendingCommands;
    size_t pendingCount = 0;
    kivo::zorvexgs::detail::PayloadBytes pendingPayload;
    uint64_t submittedCount = 0;
    // The worker's side, away from the lines the callers write for every command.
    alignas(64) std::vector<Cmd> activeCommands;
    size_t activeCount = 0;
    kivo::zorvexgs::detail::PayloadBytes activePayload;
    // Command arrays and payload buffers resting between batches, oldest first: the pair the callers
    // fill next was read by the worker several batches ago, so its lines have left that core's cache
    // and queuing a packet does not have to take them back from there line by line.
    std::array<std::vector<Cmd>, 8> restingCommands;
    std::array<kivo::zorvexgs::detail::PayloadBytes, 8> restingPayloads;
    size_t nextResting = 0;
    // Raised once per batch and at every call, not per command.
    alignas(64) std::atomic<uint64_t> completedCount{0};
    alignas(64) uint32_t pendingPresents = 0;
    std::atomic<bool> stopRequested{false};
    bool workerSleeping = false;         // under the mutex: the worker waits on workReady
    std::atomic<bool> workPosted{false};  // a batch was started since the worker last took one
};
