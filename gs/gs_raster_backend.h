// GSRasterBackend: the drawing backend behind the GS front end. The CPU rasterizer, the capture
// recorder, the OpenGL renderer and the graphics-library bridge each implement it. The operations keep
// this order in every implementation; the optional ones have do-nothing defaults.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gs/gs_types.h"

class GSRasterBackend {
public:
    virtual ~GSRasterBackend() = default;

    // Binds the 4 MiB GS local memory before any drawing work arrives.
    virtual void Initialize(uint8_t* localMemory, uint32_t bytes) = 0;
    // Forgets transfer and palette state.
    virtual void Reset() = 0;
    // True: the front end forwards packets and register writes undecoded instead of decoding them.
    virtual bool UsesRawCommands() const { return false; }
    virtual void ProcessGIF(uint32_t /*path*/, const uint8_t* /*data*/, uint32_t /*bytes*/) {}
    virtual void WriteRegisterRaw(uint8_t /*reg*/, uint64_t /*value*/) {}
    // Draws or queues one primitive; may return before the pixels are written.
    virtual void Submit(const GSPrimitiveBatch& batch) = 0;
    // Every TEX0/TEX2 write; the backend decides from CLD whether a palette loads.
    virtual void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) = 0;
    virtual void BeginTransfer(const GSTransferCommand& command) = 0;
    // IMAGE-mode bytes (and the 8 bytes of each HWREG write), in order.
    virtual void UploadImage(const uint8_t* data, uint32_t bytes) = 0;
    virtual void Flush() = 0;
    virtual void TextureFlush() = 0;
    virtual void Sync(GSSyncReason reason) = 0;
    virtual void SetQuality(int /*quality*/) {}
    // An empty pixel vector or a zero width or height means no frame.
    virtual GSPresentedFrame Present(const GSPresentationRequest& request) = 0;
    virtual bool ClearFramebuffer(const GSContext& context, uint32_t colour) = 0;
    // Up to `bytes` bytes of a pending local-to-host transfer; 0 when none is pending.
    virtual uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) = 0;
    virtual uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x,
                              uint32_t y) const = 0;
    virtual void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                           uint32_t value) = 0;
    // The whole local memory, queued drawing included.
    virtual void SnapshotVram(std::vector<uint8_t>& out) const = 0;
    virtual GSTransferSnapshot GetTransferSnapshot() const = 0;
    // A backend that keeps its own copy of the GS registers lists them and returns true.
    virtual bool CopyRegisterState(std::vector<std::pair<uint8_t, uint64_t>>& /*out*/) const { return false; }
    // A count that moves before any write of this backend's reaches GS memory (drawing, transfers,
    // clears, direct writes, a new memory), read after a Sync: while it and the display state stay
    // as they were, Present would return the picture it returned before. 0: not kept, every present
    // is built anew.
    virtual uint64_t MemoryWriteGeneration() const { return 0; }
};
