// GLDirect: the OpenGL renderer driven on the calling thread. It is the GL side of the OpenGL backend
// without its queue: the operations that GLBackend's inner front end reaches through its Forwarder, the
// GL-side palette load and transfer start, and a synchronous present. A context must be current on the
// thread that makes every call (the GSR1 replay and the renderer's tests run it on their own context;
// GLBackend runs one on its GL thread).
//
// The CPU model of GS memory (a GSCpuBackend held by value) does transfers, palette loads, pixel access
// and builds frames from memory; the renderer is told of every change the model makes to memory, and
// every read of memory by the model comes after a write-back of the pages whose newest content is on
// the GPU.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gs/gl/gs_gl_pages.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_raster_backend.h"

class GLDirect final : public GSRasterBackend {
public:
    GLDirect();
    ~GLDirect() override;
    GLDirect(const GLDirect&) = delete;
    GLDirect& operator=(const GLDirect&) = delete;

    // Binds GS memory and creates the renderer on the current context (throws what the renderer throws).
    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    // The two halves of Initialize, for GLBackend: memory on the caller's thread, the renderer on the GL
    // thread once its context is current.
    void bindMemory(uint8_t* localMemory, uint32_t bytes);
    void createRenderer();
    void releaseRenderer() { renderer_.reset(); }
    // After the renderer failed: every operation goes to the CPU model alone (primitives are drawn by
    // it), on the same GS memory, so nothing queued behind the failure is lost. The renderer stays
    // until releaseRenderer, unused, since its GL objects go only where its context is current.
    void useCpuOnly() { cpuOnly_ = true; }
    bool cpuOnly() const { return cpuOnly_; }

    // The CPU model and the renderer forget their state (the inner front end's own reset reaches the
    // Forwarder, not this).
    void Reset() override;
    void Submit(const GSPrimitiveBatch& batch) override;
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override;
    void BeginTransfer(const GSTransferCommand& command) override;
    void UploadImage(const uint8_t* data, uint32_t bytes) override;
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    // The synchronous present: display pages written back, the frame built from memory.
    GSPresentedFrame Present(const GSPresentationRequest& request) override;
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override;
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override;
    uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x,
                      uint32_t y) const override;
    void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                   uint32_t value) override;
    void SnapshotVram(std::vector<uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;

    // ---- What GLBackend adds on its GL thread ----
    // One frame for a present. Synchronous: the display pages are written back and the frame is this
    // request's; asynchronous: a readback of them starts, the previous one completes, and the frame is
    // the previous request's (empty on the first). builtTick receives the tick of the request built.
    GSPresentedFrame presentNow(const GSPresentationRequest& request, bool synchronous, uint64_t& builtTick);
    // WriteVram as the owning front end asks it: the pixel's pages are read back first.
    void writePixelSynced(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value);
    void resetAll();

    // The pages a palette load reads its entries from, in either layout.
    static PageSet clutPages(const GSTex0Reg& tex0, const GSTexClutReg& texclut);
    // The pages the display circuits of a request read, the valid source frame buffer included.
    static PageSet displayPages(const GSPresentationRequest& request);

    // False on the interpolating backend's shadow: its primitives are not the game's and stay out of
    // the capture log.
    bool logPrimitives = true;

    GSCpuBackend& cpu() { return cpuBackend; }
    // The renderer in use: none once the CPU model works alone.
    GSGLRenderer* renderer() const { return cpuOnly_ ? nullptr : renderer_.get(); }
    // The CBP last loaded with CLD 2 or 4 (slot 0) and with CLD 3 or 5 (slot 1).
    uint32_t clutBase(int slot) const { return clutBase_[slot & 1]; }

private:
    GSPresentedFrame presentMemory(const GSPresentationRequest& request);

    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    GSCpuBackend cpuBackend;
    std::unique_ptr<GSGLRenderer> renderer_;
    uint32_t clutBase_[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    GSPresentationRequest previousRequest{};
    bool hasPreviousRequest = false;
    bool cpuOnly_ = false;
};
