// GS: the front end of the graphics synthesizer. It owns the active drawing backend, receives every
// GIF packet the paths deliver and serves GS-to-host readback.
#pragma once

#include "gs/gs_raster_backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct GSRegisters;

class GS {
public:
    GS();
    ~GS();

    // Binds local memory and the privileged registers, installs the default backend when none is
    // installed, and initialises and resets it.
    void init(uint8_t* localMemory, uint32_t localMemorySize, GSRegisters* registers);
    // An empty pointer installs a new GSCpuBackend. The old backend is flushed and synced and its view
    // of local memory is copied back before it goes.
    void setRasterBackend(std::unique_ptr<GSRasterBackend> backend);
    GSRasterBackend* rasterBackend() { return backend.get(); }

    void processGIFPacket(const uint8_t* data, uint32_t size, uint32_t path);
    // Takes the data of a single-END DMA chain when it is a whole sequence of PACKED GIF tags whose
    // loops fill `size` exactly, and hands it on as path 3; false, with nothing handed on, otherwise.
    bool processNativePackedGIFPacket(const uint8_t* data, uint32_t size);
    // A host-to-local image transfer described by its four register values, with its pixel bytes.
    void uploadImageNative(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                           uint32_t size);
    // Presentation. At each vblank start the scheduler latches the frame the backend shows now; the
    // host frame loop copies the latched frame into the window. False while nothing is latched (the
    // backend has produced no output yet).
    void latchHostPresentationFrame();
    bool copyLatchedHostPresentationFrame(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                                          uint32_t& displayFbp, uint32_t& sourceFbp, bool& preferred);

    uint32_t consumeLocalToHostBytes(uint8_t* destination, uint32_t count);
    std::vector<uint8_t> readLocalMemory();

    // Observers see every packet as it arrives (captures, tests).
    using PacketObserver = std::function<void(const uint8_t* data, uint32_t size, uint32_t path)>;
    void setPacketObserver(PacketObserver observer);

    uint8_t* localMemory() const { return vram; }
    GSRegisters* registers() const { return regs; }

private:
    std::mutex mutex;
    std::unique_ptr<GSRasterBackend> backend;
    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GSRegisters* regs = nullptr;
    PacketObserver observer;
    std::vector<uint8_t> localToHost;

    std::mutex frameMutex;
    bool frameLatched = false;
    std::vector<uint8_t> latchedFrame;
    uint32_t latchedWidth = 0;
    uint32_t latchedHeight = 0;
    uint32_t latchedDisplayFbp = 0;
    uint32_t latchedSourceFbp = 0;
};
