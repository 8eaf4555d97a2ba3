/*
 * Keeps two views of GS memory in step: the renderer's on the GPU and the CPU model's in vram.
 * Drawing goes to the renderer, while palette loads, transfers, pixel access and the final picture
 * come from the CPU model. Before the model reads, the pages concerned are written back from the
 * GPU; around its writes the renderer is prepared and then told which area changed. Without a
 * renderer these steps drop out and the model works alone.
 */
#include "gs/gl/gl_direct.h"

#include <algorithm>
#include <cstdio>

#include "gs/gl/gl_context.h"
#include "runtime/ps2_env.h"

namespace {

bool presentSnapshot() {
    static const bool on = kivo::env::get("KIVO_GL_PRESENT_SNAPSHOT").has_value();
    return on;
}

bool traceReadback() {
    static const bool on = kivo::env::get("KIVO_GL_TRACE_READBACK").has_value();
    return on;
}

bool indexedPsm(uint32_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }

// The last coordinate inclusive, as RectPages expects it: start 8 and count 16 give 23. A count of
// 0 gives start - 1.
int32_t last(uint32_t start, uint32_t count) { return static_cast<int32_t>(start) + static_cast<int32_t>(count) - 1; }

bool fourBit(uint32_t psm) { return psm == 0x14 || psm == 0x24 || psm == 0x2C; }

}  // namespace

PageSet GLDirect::clutPages(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    const int32_t count = fourBit(tex0.PSM) ? 16 : 256;
    PageSet pages;
    if (tex0.CSM == 0) {
        // CSM1: 16 entries are an 8x2 rectangle, 256 a 16x16 one, in a buffer one page wide.
        pages = GSGLRenderer::RectPages(tex0.CBP, 1, tex0.CPSM, 0, 0, count == 16 ? 7 : 15, count == 16 ? 1 : 15);
    } else {
        // CSM2: one row of a CBW-wide buffer, from column COU * 16.
        const int32_t x0 = texclut.COU * 16;
        // A CBW of 0 is taken as one page wide. COU 2 starts at column 32, so 16 entries end at
        // column 47.
        pages = GSGLRenderer::RectPages(tex0.CBP, std::max<uint32_t>(texclut.CBW, 1), tex0.CPSM, x0, texclut.COV,
                                        x0 + count - 1, texclut.COV);
    }
    // A base inside a page moves every block by that much: some may lie in the page after.
    if (tex0.CBP & 31) {
        // A page holds 32 blocks, so CBP 40 is block 8 of page 1 and the palette may reach into
        // page 2. The mask wraps page 511 round to page 0.
        PageSet next;
        pages.forEach([&](uint32_t p) { next.add((p + 1) & 511); });
        pages |= next;
    }
    return pages;
}

// The CPU model never draws (the renderer does), so one band worker is plenty.
GLDirect::GLDirect() : cpuBackend(1) {}

GLDirect::~GLDirect() = default;

void GLDirect::bindMemory(uint8_t* localMemory, uint32_t bytes) {
    vram = localMemory;
    vramSize = localMemory ? bytes : 0;
    cpuBackend.Initialize(localMemory, bytes);
}

void GLDirect::createRenderer() {
    // Destroys the old renderer before the new one is built; assigning alone would have both alive
    // during construction. bindMemory must have run before, since the constructor takes vram.
    renderer_.reset();
    renderer_ = std::make_unique<GSGLRenderer>(vram, cpuBackend, eglProc);
}

void GLDirect::Initialize(uint8_t* localMemory, uint32_t bytes) {
    bindMemory(localMemory, bytes);
    createRenderer();
}

void GLDirect::Reset() { resetAll(); }

void GLDirect::resetAll() {
    cpuBackend.Reset();
    if (GSGLRenderer* r = renderer()) r->Reset();
}

void GLDirect::Submit(const GSPrimitiveBatch& batch) {
    if (logPrimitives) kivoGsCaptureLogPrimitive(batch);
    // With neither a renderer nor cpuOnly_ set, the batch is dropped.
    if (GSGLRenderer* r = renderer()) r->Draw(batch);
    else if (cpuOnly_) cpuBackend.Submit(batch);
}

void GLDirect::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    // Other CLD values skip the read-back but still reach the CPU model at the end.
    if (indexedPsm(tex0.PSM) && tex0.CLD >= 1 && tex0.CLD <= 5) {
        bool readBack = true;
        if (tex0.CLD != 1) {
            // CLD 2 and 4 share slot 0, CLD 3 and 5 slot 1. After CLD 2 with CBP 100, CLD 4 with
            // CBP 100 skips the read-back, while CBP 132 causes one and is remembered. CLD 1 reads
            // back each time and leaves the slots alone.
            uint32_t& remembered = clutBase_[tex0.CLD & 1];
            // CLD 4 and 5 load only when CBP moved since the slot's last load; the CPU model decides
            // that too, so the GPU pages are read back exactly when a load can happen.
            if (tex0.CLD >= 4 && remembered == tex0.CBP) readBack = false;
            else remembered = tex0.CBP;
        }
        if (readBack) {
            if (traceReadback()) {
                std::fprintf(stderr, "[gl:clut] cbp %u cpsm 0x%x csm %u csa %u psm 0x%x cld %u\n", tex0.CBP,
                             tex0.CPSM, tex0.CSM, tex0.CSA, tex0.PSM, tex0.CLD);
            }
            if (GSGLRenderer* r = renderer()) r->SyncToVram(clutPages(tex0, texclut), "clut");
        }
        // The CPU model reads the palette through its texture page cache, which the renderer's
        // write-backs into GS memory bypass: what it cached at an earlier load may be stale now.
        if (renderer()) cpuBackend.TextureFlush();
    }
    cpuBackend.LoadClut(tex0, texclut);
}

void GLDirect::BeginTransfer(const GSTransferCommand& t) {
    if (GSGLRenderer* r = renderer()) {
        // XDIR 1 sends GS memory to the host and 2 copies within it. The CPU model reads the
        // source from vram in both cases, so without this it would miss whatever has so far been
        // drawn on the GPU only.
        if (t.XDIR == 1 || t.XDIR == 2) {
            const PageSet source = GSGLRenderer::RectPages(t.SBP, t.SBW, t.SPSM, t.SSAX, t.SSAY, last(t.SSAX, t.RRW),
                                                           last(t.SSAY, t.RRH));
            r->SyncToVram(source, t.XDIR == 1 ? "transfer-to-ee" : "transfer-local");
        }
        if (t.XDIR == 0 || t.XDIR == 2) {
            // For an upload the destination is marked before its bytes arrive: nothing draws in between.
            r->PrepareVramWrite(t.DBP, t.DBW, t.DPSM, t.DSAX, t.DSAY, last(t.DSAX, t.RRW),
                                       last(t.DSAY, t.RRH));
            r->VramWritten(t.DBP, t.DBW, t.DPSM, t.DSAX, t.DSAY, last(t.DSAX, t.RRW),
                                  last(t.DSAY, t.RRH));
        }
    }
    cpuBackend.BeginTransfer(t);
}

void GLDirect::UploadImage(const uint8_t* data, uint32_t bytes) {
    if (!data || bytes == 0) return;
    cpuBackend.UploadImage(data, bytes);
}

PageSet GLDirect::displayPages(const GSPresentationRequest& request) {
    PageSet pages;
    // Both display circuits are included without checking which is enabled. FBP counts pages,
    // hence the 32 blocks each, and FBW counts 64 pixels: FBW 10 with DBY 0 covers columns 0 to
    // 639 and rows 0 to 511. Taking the full width makes the horizontal offset unnecessary.
    for (uint64_t dispfb : {request.DISPFB2, request.DISPFB1}) {
        const uint32_t fbp = static_cast<uint32_t>(dispfb & 0x1FF);
        const uint32_t fbw = static_cast<uint32_t>((dispfb >> 9) & 0x3F);
        const uint32_t psm = static_cast<uint32_t>((dispfb >> 15) & 0x1F);
        const uint32_t dby = static_cast<uint32_t>((dispfb >> 43) & 0x7FF);
        pages |= GSGLRenderer::RectPages(fbp * 32, fbw, psm, 0, 0, static_cast<int32_t>(fbw * 64) - 1,
                                         static_cast<int32_t>(dby) + 511);
    }
    if (request.preferredValid) {
        // The front end keeps the source's base as a texture base, already in blocks.
        const GSFrameReg& source = request.preferredSource;
        pages |= GSGLRenderer::RectPages(source.FBP, source.FBW, source.PSM, 0, 0,
                                         static_cast<int32_t>(source.FBW * 64) - 1, 511);
    }
    return pages;
}

GSPresentedFrame GLDirect::presentMemory(const GSPresentationRequest& request) {
    return presentSnapshot() ? cpuBackend.Present(request) : cpuBackend.PresentInPlace(request);
}

GSPresentedFrame GLDirect::presentNow(const GSPresentationRequest& request, bool synchronous, uint64_t& builtTick) {
    if (GSGLRenderer* r = renderer()) r->EndFrame();
    const PageSet pages = displayPages(request);
    // Working alone, the CPU model has nothing on the GPU to wait for.
    if (synchronous || cpuOnly_) {
        if (GSGLRenderer* r = renderer()) r->SyncToVram(pages, "display");
        builtTick = request.vsyncCount;
        return presentMemory(request);
    }
    // Starts the read-back for this request, then builds the picture of the previous one, whose
    // read-back began a call earlier. Requests A, B and C therefore return an empty frame, A and
    // B. builtTick follows the picture shown and is left untouched by the first call.
    if (GSGLRenderer* r = renderer()) (void)r->SyncToVramAsync(pages);
    GSPresentedFrame frame;
    if (hasPreviousRequest) {
        frame = presentMemory(previousRequest);
        builtTick = previousRequest.vsyncCount;
    }
    previousRequest = request;
    hasPreviousRequest = true;
    return frame;
}

GSPresentedFrame GLDirect::Present(const GSPresentationRequest& request) {
    uint64_t tick = 0;
    return presentNow(request, true, tick);
}

bool GLDirect::ClearFramebuffer(const GSContext& context, uint32_t colour) {
    const uint32_t bp = context.frame.FBP * 32, bw = context.frame.FBW, psm = context.frame.PSM;
    // A scissor whose end lies before its start shrinks to one column or row: 100 and 50 give 100
    // to 100.
    const int32_t x0 = context.SCAX0, x1 = std::max(context.SCAX0, context.SCAX1);
    const int32_t y0 = context.SCAY0, y1 = std::max(context.SCAY0, context.SCAY1);
    if (GSGLRenderer* r = renderer()) r->PrepareVramWrite(bp, bw, psm, x0, y0, x1, y1);
    const bool cleared = cpuBackend.ClearFramebuffer(context, colour);
    // The renderer hears of a write only when the CPU model reports that it cleared.
    if (GSGLRenderer* r = renderer(); cleared && r) r->VramWritten(bp, bw, psm, x0, y0, x1, y1);
    return cleared;
}

uint32_t GLDirect::ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    // Needs no read-back of its own: BeginTransfer already wrote the source pages back for XDIR 1.
    return cpuBackend.ConsumeLocalToHostBytes(destination, bytes);
}

uint32_t GLDirect::ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const {
    // Writes back everything the GPU holds, even for one pixel, so reading pixel by pixel is
    // costly.
    if (GSGLRenderer* r = renderer()) r->SyncAllToVram("all");
    return cpuBackend.ReadVram(psm, bp, bw, x, y);
}

void GLDirect::WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    if (GSGLRenderer* r = renderer()) r->PrepareVramWrite(bp, bw, psm, px, py, px, py);
    cpuBackend.WriteVram(psm, bp, bw, x, y, value);
    if (GSGLRenderer* r = renderer()) r->VramWritten(bp, bw, psm, px, py, px, py);
}

void GLDirect::writePixelSynced(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
    // Writes the pixel's whole page back first, where WriteVram calls PrepareVramWrite. The page
    // in vram then holds earlier drawing as well as the new pixel when it is reported as written.
    if (GSGLRenderer* r = renderer()) r->SyncToVram(GSGLRenderer::RectPages(bp, bw, psm, px, py, px, py), "pixel-write");
    cpuBackend.WriteVram(psm, bp, bw, x, y, value);
    if (GSGLRenderer* r = renderer()) r->VramWritten(bp, bw, psm, px, py, px, py);
}

void GLDirect::SnapshotVram(std::vector<uint8_t>& out) const {
    // Without this the copy would lack drawing that exists on the GPU only.
    if (GSGLRenderer* r = renderer()) r->SyncAllToVram("all");
    cpuBackend.SnapshotVram(out);
}

// The CPU model runs the transfers itself, so its state is complete without asking the renderer.
GSTransferSnapshot GLDirect::GetTransferSnapshot() const { return cpuBackend.GetTransferSnapshot(); }
