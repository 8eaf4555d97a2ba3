// InterpBackend: the OpenGL backend that shows computed in-between frames. It owns two GL backends: the
// primary gets every operation at once, renders the real frames and answers every query; the shadow runs
// on a copy of GS memory and is fed later, from the interpolation thread, with a replay of each finished
// game frame in which the natively kicked vertices are moved halfway towards their positions in the
// frame before. Present shows real and in-between pictures in turn.
//
// The pieces that decide (the frame cut, the midpoint move, the choice of the picture) are plain
// classes and functions below, so that they can be checked without a GL context.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gs/gs_raster_backend.h"
#include "gs/gs_types.h"
#include "runtime/ps2_gs_registers.h"

class GLBackend;

namespace interp {

// One recorded backend operation; its payload lies in the side vector of its kind.
struct Op {
    enum Kind : uint8_t {
        kProcessGIF = 0,
        kWriteRegisterRaw = 1,
        kSubmit = 2,
        kLoadClut = 3,
        kBeginTransfer = 4,
        kUploadImage = 5,
        kSync = 6,
        kPresent = 7,
        kClearFramebuffer = 8,
        kConsumeLocalToHostBytes = 9,
        kWriteVram = 10,
        kReset = 11,
    };
    uint8_t kind = 0;
    uint32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    uint64_t value = 0;
    int32_t index = -1;
};

// One game frame as recorded. Moved, never copied, when it changes hands.
struct Frame {
    std::vector<Op> ops;
    std::vector<uint8_t> data;
    std::vector<GSNativeKickRecord> nativeKicks;
    std::vector<GSPrimitiveBatch> batches;
    std::vector<std::pair<GSTex0Reg, GSTexClutReg>> cluts;
    std::vector<GSTransferCommand> transfers;
    std::vector<GSPresentationRequest> requests;
    std::vector<GSContext> contexts;
};

// The recording side: the frame being recorded, where frames are cut, and which frame each request
// belongs to. Not locked itself; InterpBackend holds its capture mutex around every use.
class Capture {
public:
    static constexpr size_t kTickLimit = 512;

    Frame capture;
    uint64_t lastDispfb1 = ~0ull;
    uint32_t sameDispfb1Count = 0;
    uint64_t frameNumber = 0;
    // Request tick -> (frame number, whether this request cut that frame).
    std::map<uint64_t, std::pair<uint64_t, bool>> tickFrames;

    // Appends the request and its Op, then cuts when it ends a frame: true with the finished frame moved
    // into `out`.
    bool present(const GSPresentationRequest& request, Frame& out);
};

using Positions = std::unordered_map<uint64_t, std::vector<std::pair<float, float>>>;

struct MoveCounters {
    uint64_t batchesMoved = 0;
    uint64_t notFoundBefore = 0;
};

// The matching pass of one frame: every native kick found in `previous` (same key, same vertex count)
// has its vertices moved to the midpoint, in the packet and in the kick; `current` receives this frame's
// real positions and is then swapped with `previous`.
void moveToMidpoints(Frame& frame, Positions& previous, Positions& current, MoveCounters& counters);

// The key of a kick: id << 20 | how many earlier kicks of the frame had the same id.
inline uint64_t kickKey(uint32_t id, uint32_t occurrence) { return (uint64_t(id) << 20) | occurrence; }

// What Present shows.
struct Showing {
    bool started = false;
    bool inBetween = false;
    uint64_t number = 0;
    uint32_t waitCount = 0;
    uint64_t inBetweenShown = 0, skippedLate = 0, jumps = 0;
};

// Chooses the picture from the frames published so far: the number of the frame map entry to show and
// which map (shadow = in-between), or nothing; then drops entries more than two behind.
struct Choice {
    bool show = false;
    bool fromShadow = false;
    uint64_t number = 0;
};
Choice choose(Showing& state, const std::map<uint64_t, GSPresentedFrame>& primaryFrames,
              const std::map<uint64_t, GSPresentedFrame>& shadowFrames);
void prune(uint64_t shownNumber, std::map<uint64_t, GSPresentedFrame>& frames);

}  // namespace interp

class InterpBackend final : public GSRasterBackend {
public:
    explicit InterpBackend(GSRegisters& registers);
    ~InterpBackend() override;
    InterpBackend(const InterpBackend&) = delete;
    InterpBackend& operator=(const InterpBackend&) = delete;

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

    // For tests: returns once every game frame cut so far has been replayed on the shadow and both GL
    // threads have run what was queued, so the next Present finds every picture published.
    void waitForShadowForTesting();

private:
    void threadMain();
    void replay(interp::Frame& frame);
    void harvest();
    void traceLine(const GSPresentationRequest& request, bool cut, const interp::Frame& cutFrame);

    GSRegisters shadowRegisters;
    std::unique_ptr<GLBackend> primaryBackend;
    std::unique_ptr<GLBackend> shadowBackend;
    std::vector<uint8_t> shadowVram;
    std::mutex captureMutex;
    interp::Capture capture;
    std::thread thread;
    std::mutex queueMutex;
    std::condition_variable frameQueued;
    std::condition_variable queueRoom;
    std::condition_variable frameReplayed;
    std::deque<interp::Frame> frameQueue;
    uint64_t framesQueued = 0, framesReplayed = 0;  // under queueMutex
    bool stop = false;
    interp::Positions previousPositions, currentPositions;
    std::atomic<uint64_t> batchesMoved{0}, notFoundBefore{0};
    std::map<uint64_t, GSPresentedFrame> primaryFrames, shadowFrames;
    uint64_t primarySerial = 0, shadowSerial = 0;
    GSPresentedFrame shown;
    interp::Showing showing;
    uint32_t statsPresents = 0;
};
