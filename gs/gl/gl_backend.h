// GLBackend: the GS backend of the OpenGL renderer. Every OpenGL call runs on one thread of its own, the
// GL thread, on which a surfaceless OpenGL 4.5 core context is current. The runtime's front end hands it
// raw GIF packets and register writes; they are copied into a command queue and the caller returns at
// once. The GL thread takes the queue a batch at a time and feeds the packets to an inner front end of
// its own, whose backend (the Forwarder) reaches the renderer and the CPU model of GS memory (GLDirect)
// at once. Operations that need an answer run as functions on the GL thread while the caller waits.
//
// Locks: the backend's mutex is innermost; callers may wait on the backend while holding their front
// end's locks, and the GL thread never takes those.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gs/gl/gl_direct.h"
#include "gs/gs_raster_backend.h"
#include "gs/gs_types.h"

class GS;
struct GSRegisters;

// Packets queued with a native kick record, process-wide.
extern std::atomic<uint64_t> g_gsNativeQueued;

class GLBackend final : public GSRasterBackend {
public:
    // `shadow`: the second backend of the interpolating backend (no register block for its inner front
    // end, no capture log, synchronous readback, no pacing statistics).
    explicit GLBackend(GSRegisters* registers, bool shadow = false);
    ~GLBackend() override;
    GLBackend(const GLBackend&) = delete;
    GLBackend& operator=(const GLBackend&) = delete;

    // Starts the GL thread and waits for its start-up; throws std::runtime_error with its text.
    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    void Reset() override;
    bool UsesRawCommands() const override { return true; }
    void ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) override;
    void WriteRegisterRaw(uint8_t reg, uint64_t value) override;
    void Submit(const GSPrimitiveBatch& batch) override;
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override;
    void BeginTransfer(const GSTransferCommand& command) override;
    void UploadImage(const uint8_t* data, uint32_t bytes) override;
    void Flush() override {}
    void TextureFlush() override {}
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

    // Runs fn on the GL thread after every command queued before it, by any caller, and returns when fn
    // has returned. Returns at once, without running fn, once the backend has failed.
    void call(std::function<void()> fn) const;

    // The frame last published, when its publish count differs from `serial` (which then takes the new
    // count); false when nothing new was published.
    bool takePublishedFrame(uint64_t& serial, GSPresentedFrame& frame, uint64_t& tick) const;
    // Commands that threw on the GL thread after start-up (a command run again on the CPU model counts
    // once).
    uint64_t commandFailures() const { return failures.load(std::memory_order_acquire); }
    bool isShadow() const { return shadow; }

    enum Kind : uint8_t {
        kDraw = 0,
        kLoadClut = 1,
        kBeginTransfer = 2,
        kUploadImage = 3,
        kCall = 4,
        kGif = 5,
        kWriteRegister = 6,
        kPresent = 7,
    };
    struct Cmd {
        uint8_t kind = 0;
        uint32_t offset = 0;
        uint32_t size = 0;
        GSPrimitiveBatch batch{};
        GSTex0Reg tex0{};
        GSTexClutReg texclut{};
        GSTransferCommand transfer{};
        const std::function<void()>* function = nullptr;
        uint32_t path = 3;
        uint8_t reg = 0;
        uint64_t value = 0;
        GSPresentationRequest request{};
        uint32_t kickRecord = 0;  // 1 + payload offset of the copied GSNativeKickRecord; 0 = none
    };

private:
    class Forwarder;
    friend class Forwarder;

    // Appends one command (with `count` bytes of payload); queueGif builds a packet's command in place,
    // with the caller's kick record. The GL thread is woken only when it sleeps.
    void queue(const Cmd& cmd, const uint8_t* bytes = nullptr, uint32_t count = 0);
    void queueGif(uint32_t path, const uint8_t* bytes, uint32_t count, const GSNativeKickRecord* kick);
    // Under the mutex: a slot for the next pending command. Slots are reused from batch to batch and
    // only the fields of the command's kind are written, so a packet does not clear a whole record.
    Cmd& nextSlot() const;
    // Under the mutex: the payload of the command just appended; true when the GL thread must be woken.
    bool finishQueued(Cmd& cmd, const uint8_t* bytes, uint32_t count, const void* extra, uint32_t extraCount);
    void threadMain();
    void startUp();
    void execute(Cmd& cmd);
    GSPresentedFrame presentNow(const GSPresentationRequest& request);
    // Ends a present on the GL thread: a frame with pixels becomes the published one; null or an empty
    // frame publishes nothing. The present's waiters are woken either way.
    void publish(GSPresentedFrame* frame);
    // A command threw: the first failure moves the backend onto the CPU model and runs the command
    // again there; true when it then ran. False stops the backend for good.
    bool commandFailed(Cmd& cmd, const char* what);

    // What the callers write on every command: kept together, away from what only the GL thread writes,
    // so queuing a packet does not pull the GL thread's lines over and back.
    alignas(64) mutable std::mutex mutex;
    mutable std::condition_variable workReady;
    mutable std::condition_variable workDone;
    mutable std::vector<Cmd> pendingCommands;  // the first pendingCount slots are queued
    mutable size_t pendingCount = 0;
    mutable std::vector<uint8_t> pendingPayload;
    mutable uint64_t submittedCount = 0;
    mutable bool sleeping = false;  // under the mutex: the GL thread waits on workReady
    bool stopRequested = false;
    // Raised by the command that starts a batch (and by a stop): the GL thread watches it, without
    // the mutex, for a while before it sleeps, so a burst of packets costs no wake-up each.
    alignas(64) mutable std::atomic<bool> workPosted{false};
    alignas(64) std::vector<Cmd> activeCommands;
    size_t activeCount = 0;
    std::vector<uint8_t> activePayload;
    // Command arrays and payload buffers resting between batches, oldest first: the pair the callers
    // fill next was read by the GL thread several batches ago, so its lines have left that core's cache
    // and queuing a packet does not have to take them back from there line by line.
    std::array<std::vector<Cmd>, 8> restingCommands;
    std::array<std::vector<uint8_t>, 8> restingPayloads;
    size_t nextResting = 0;
    // Raised once per batch and at every call, not per command.
    std::atomic<uint64_t> completedCount{0};
    std::string startError;
    bool started = false;
    // A command threw after start-up on the CPU model as well: later commands are skipped and calls
    // answer defaults. (A failure on the GPU alone moves the work onto the CPU model, see commandFailed.)
    bool failed = false;
    std::atomic<uint64_t> failures{0};

    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GLDirect direct;  // the CPU model of GS memory and the renderer; GL thread only after Initialize
    GSRegisters* registers = nullptr;
    std::unique_ptr<GS> innerGs;
    std::thread thread;

    uint32_t pacingCounter = 0;
    GSPresentedFrame latestFrame;
    uint64_t publishedFrameTick = 0;
    uint64_t publishedFrameCount = 0;
    uint64_t builtFrameTick = 0;
    const bool shadow;
    uint32_t pendingPresents = 0;

    struct Stats {
        uint64_t lastPresentNs = 0;
        double largestInterval = 0, summedIntervals = 0;
        double summedWait = 0, largestWait = 0;
        double busy = 0;
        uint32_t intervals = 0, slowIntervals = 0;
        uint64_t presents = 0;
        uint64_t sectorsAtLast = 0;
        double busyAtLast = 0;
    } stats;
};
