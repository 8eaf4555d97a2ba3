// GS: the front end of the graphics synthesizer. It keeps the model of the drawing registers, parses
// every GIF packet the three paths deliver (PACKED, REGLIST, IMAGE), assembles vertices into
// primitives and hands primitives, transfers, palette loads and image bytes to the one backend it
// owns. At each vblank it captures the display state, has the backend present it and latches the
// frame for the host loop.
//
// Locks: the recursive intake mutex guards the register model and everything that feeds the backend;
// the backend mutex guards calls that wait for the backend as a whole; the latched-frame and
// display-snapshot mutexes guard their copies. When two are held the intake mutex comes first.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "gs/gs_raster_backend.h"
#include "gs/gs_types.h"

struct GSRegisters;

// Counts SIGNAL and FINISH events; the runtime raises the GS interrupt when it changes.
extern std::atomic<uint32_t> g_gsCsrEventCount;
// Native vertex tagging: kicks announced by the VU1 handlers, vertices matched, records disabled.
extern std::atomic<uint64_t> g_gsNativeAnnounced;
extern std::atomic<uint64_t> g_gsNativeTagged;
extern std::atomic<uint64_t> g_gsNativeMismatched;

enum class GSDebugEventKind : uint8_t { GifTag = 0, Register = 1, Draw = 2, Transfer = 3, Present = 4 };

struct GSDebugHistoryEntry {
    uint64_t sequence;
    uint64_t vsyncCount;
    uint32_t frame;
    GSDebugEventKind kind;
    uint8_t reg;
    uint64_t value;
    uint32_t packetSize, nloop;
    uint8_t flg, nreg;
    GSPrimAttributes prim;
    GSFrameReg frameReg;
    uint32_t zbp;
    uint8_t zpsm, zmsk;
    GSTex0Reg tex0;
    uint16_t scissor[4];
    uint64_t test, alpha;
    uint32_t vertexCount;
    float minX, maxX, minY, maxY;
    double minZ, maxZ;
    uint8_t minA, maxA;
    GSTransferCommand transfer;
    uint32_t transferDirection, transferTotalPixels;
    uint32_t displayFbp, sourceFbp, width, height;
    uint8_t preferred;
};

struct GSDebugSnapshot {
    GSContext contexts[2];
    GSPrimAttributes prim;
    uint8_t TA0, AEM, TA1;
    GSTexClutReg texclut;
    uint64_t SCANMSK, DIMX, DTHE, COLCLAMP;
    GSTransferCommand transfer;
    GSTransferSnapshot backendTransfer;
    GSFrameReg preferredSource;
    uint32_t preferredDisplayFbp;
    bool preferredValid;
    uint32_t latchedWidth, latchedHeight, latchedDisplayFbp, latchedSourceFbp;
    bool latchedPreferred, latchedValid;
    uint64_t pendingTransferBytes;
};

class GS {
public:
    GS();
    ~GS();
    GS(const GS&) = delete;
    GS& operator=(const GS&) = delete;

    // Set by a backend that runs a GS of its own, before init: such a shadow never feeds the raw dump.
    bool shadow = false;

    void init(uint8_t* localMemory, uint32_t bytes, GSRegisters* privileged);
    void reset();
    // Null installs a fresh CPU rasterizer. The new backend starts from the old one's pixels; the
    // register model stays.
    void setRasterBackend(std::unique_ptr<GSRasterBackend> next);
    bool usesRawCommands() const;
    bool copyBackendRegisterState(std::vector<std::pair<uint8_t, uint64_t>>& out) const;

    // ---- Intake ----
    void processGIFPacket(const uint8_t* data, uint32_t size, uint32_t path);
    void writeRegister(uint8_t reg, uint64_t value);
    void writeRegisterUnlocked(uint8_t reg, uint64_t value);
    void writeRegisterPacked(uint8_t reg, uint64_t lo, uint64_t hi);
    bool processNativePackedGIFPacket(const uint8_t* data, uint32_t size);
    bool tryProcessNativeImageUploadPacket(const uint8_t* data, uint32_t size);
    void uploadImageNative(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                           const uint8_t* pixels, uint32_t bytes);
    void uploadImageNativeUnlocked(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                                   const uint8_t* pixels, uint32_t bytes);
    void processImageData(const uint8_t* data, uint32_t bytes);
    GSContext activeContext() const;

    // ---- Vertices and batches ----
    void vertexKick(bool drawing);
    GSPrimitiveBatch buildDrawBatch(int n) const;
    void updatePreferredDisplaySourceForDraw(const GSPrimitiveBatch& batch);
    bool getPreferredDisplaySource(GSFrameReg& frame, uint32_t& displayFbp) const;
    void setRenderQuality(int quality);

    // ---- Pass-through to the backend ----
    uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y) const;
    void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y, uint32_t value);
    std::vector<uint8_t> readLocalMemory();
    bool clearFramebufferContext(uint32_t context, uint32_t colour);
    bool clearActiveFramebuffer(uint32_t colour);
    uint32_t consumeLocalToHostBytes(uint8_t* destination, uint32_t bytes);

    // ---- Presentation ----
    GSPresentationRequest buildPresentationRequestUnlocked() const;
    bool captureHostPresentationRequest(GSPresentationRequest& out) const;
    void presentHostPresentationRequest(const GSPresentationRequest* request);
    void latchHostPresentationFrame();
    bool copyLatchedHostPresentationFrame(std::vector<unsigned char>& out, uint32_t& width, uint32_t& height,
                                          uint32_t* displayFbp, uint32_t* sourceFbp, bool* preferred) const;
    // Goes up when a latch brings a frame that differs from the one latched before (pixels, size or
    // sources), so the host can leave an unchanged picture on screen without copying it. Any thread.
    uint64_t latchedFrameGeneration() const { return latchedGeneration.load(std::memory_order_acquire); }
    void snapshotVRAM();
    void refreshDisplaySnapshot() { snapshotVRAM(); }
    const uint8_t* lockDisplaySnapshot(uint32_t& bytes);
    void unlockDisplaySnapshot();

    // ---- Debug history ----
    static constexpr std::size_t kDebugHistorySize = 512;
    void setDebugHistoryPaused(bool paused);
    bool isDebugHistoryPaused() const;
    void clearDebugHistory();
    std::vector<GSDebugHistoryEntry> getDebugHistory() const;
    GSDebugSnapshot getDebugSnapshot() const;
    void recordGifTagDebugEventUnlocked(uint32_t packetSize, uint32_t nloop, uint8_t flg, uint32_t nreg);
    void recordRegisterDebugEventUnlocked(uint8_t reg, uint64_t value);
    void recordDrawDebugEventUnlocked(int vertexCount);
    void recordTransferDebugEventUnlocked();
    void recordPresentDebugEventUnlocked(uint32_t displayFbp, uint32_t sourceFbp, uint32_t width, uint32_t height,
                                         bool preferred);

    // Test seam: sees every packet processGIFPacket takes, before it is parsed.
    using PacketObserver = std::function<void(const uint8_t* data, uint32_t size, uint32_t path)>;
    void setPacketObserver(PacketObserver observer);

    GSRasterBackend* rasterBackend() const { return backend.get(); }
    uint8_t* localMemory() const { return vram; }
    GSRegisters* registers() const { return privileged; }

private:
    struct Vertex {
        uint8_t r, g, b, a;
        float q, s, t;
        uint16_t u, v;
        uint8_t fog;
    };

    void resetRegisterModelUnlocked();
    // PACKED items of one tag; false when the packet ends inside an item.
    bool processPackedLoops(const uint8_t* data, uint32_t size, uint32_t& at, uint32_t nloop, uint32_t nreg,
                            uint64_t regs);
    void storeVertex(uint16_t x, uint16_t y, double z, uint8_t fog, bool tagNative);
    void drawVertices(int n);
    void applyPrimitiveAttributesUnlocked();
    void dropLatchedFrameUnlocked();
    GSDebugHistoryEntry makeDebugEventUnlocked(GSDebugEventKind kind) const;
    void recordDebugEventUnlocked(GSDebugHistoryEntry entry);
    GSContext& contextInForce() { return contexts[prim.CTXT ? 1 : 0]; }
    const GSContext& contextInForce() const { return contexts[prim.CTXT ? 1 : 0]; }

    mutable std::recursive_mutex intakeMutex;
    mutable std::mutex backendMutex;
    mutable std::mutex latchedMutex;
    std::mutex snapshotMutex;

    std::unique_ptr<GSRasterBackend> backend;
    bool rawBackend = false;  // the backend's UsesRawCommands, read when it is installed
    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GSRegisters* privileged = nullptr;
    PacketObserver observer;

    // Register model.
    GSContext contexts[2];
    GSPrimAttributes primReg;
    GSPrimAttributes prmodeReg;
    GSPrimAttributes prim;  // in force
    Vertex current;
    // A PACKED STQ item's Q waits here until the next PACKED RGBA item carries it into RGBAQ; each GIF
    // tag sets it back to 1.0.
    float packedQ = 1.0f;
    uint8_t FCR = 0, FCG = 0, FCB = 0;
    uint8_t AC = 1;
    uint8_t PABE = 0;
    uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;
    uint8_t TA0 = 0, AEM = 0, TA1 = 0;
    GSTexClutReg texclut;
    GSTransferCommand transfer;
    // IMAGE bytes a tag still expects from the next packet, kept per path (index = path 1..3) so a
    // packet of another path that lands between two halves of an IMAGE is parsed as its own.
    std::array<uint32_t, 4> imagePending{};

    GSBatchVertex slots[6];
    int vertexCount = 0;
    GSFrameReg preferredSource;
    uint32_t preferredDisplayFbp = 0;
    bool preferredValid = false;

    // Counts backend switches, under the backend mutex: write generations of two backends do not compare.
    uint64_t backendEpoch = 0;

    // Latched frame.
    GSPresentedFrame latched;
    bool latchedValid = false;
    // What the latched frame was built from: the backend (its epoch), its memory write generation (0:
    // none to go by) and the request. A latch that finds all three unchanged keeps the frame instead of
    // copying local memory and reading the display out again.
    uint64_t latchedEpoch = 0, latchedWrites = 0;
    GSPresentationRequest latchedRequest{};
    std::atomic<uint64_t> latchedGeneration{0};
    // Display snapshot.
    std::vector<uint8_t> displaySnapshot;

    // Debug history.
    std::vector<GSDebugHistoryEntry> history;
    std::size_t historyHead = 0;
    std::size_t historyCount = 0;
    uint64_t nextSequence = 1;
    uint32_t frameNumber = 0;
    std::optional<uint64_t> lastVsync;
    bool historyPaused = true;
};
