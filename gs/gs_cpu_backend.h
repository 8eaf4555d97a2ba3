// GSCpuBackend: the default GS backend. The multi-threaded rasterizer grows here; until then it takes
// the backend calls, draws nothing and presents no frame, and its view of local memory is the bound
// array itself.
#pragma once

#include "gs/gs_raster_backend.h"

#include <cstdint>

class alignas(64) GSCpuBackend final : public GSRasterBackend {
public:
    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand&) override {}
    void UploadImage(const uint8_t*, uint32_t) override {}
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t*, uint32_t) override { return 0; }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;

private:
    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
};
