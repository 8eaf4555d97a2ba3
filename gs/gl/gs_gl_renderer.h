// GSGLRenderer: the OpenGL GS renderer. It draws the GS command stream into GL textures that stand for
// regions of GS local memory, beside the CPU rasterizer that keeps the memory image. Created and used
// only on one GL thread, with that thread's context current.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_pages.h"
#include "gs/gs_types.h"

class GSCpuBackend;

class GSGLRenderer {
public:
    // Throws std::runtime_error ("GL shader: ..." / "GL link: ...") when a program cannot be built.
    GSGLRenderer(uint8_t* vram, GSCpuBackend& cpu, void* (*getProcAddress)(const char*));
    ~GSGLRenderer();
    GSGLRenderer(const GSGLRenderer&) = delete;
    GSGLRenderer& operator=(const GSGLRenderer&) = delete;

    // Closes the frame's bookkeeping of natively tagged geometry; called at the start of every present.
    void EndFrame();
    // Drops the pending batch and the validity of every target page.
    void Reset();
    // The statistics line; the statistics restart from zero.
    std::string TakeStats();

    struct TargetInfo {
        uint32_t fbp, fbw, psm;
        PageSet ownedPages;
    };
    // Diagnostics: every target in key order, and the pages some target owns.
    std::vector<TargetInfo> Targets() const;
    PageSet OwnedPages() const;
    // The pages of a rectangle of a buffer at block address `bp` (low 5 bits ignored); `bw` 0 counts as 1.
    static PageSet RectPages(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

    // Drawing and coherence with GS memory: primitives into targets, targets' pixels back into GS memory.
    // Draws one primitive (it may wait in the pending batch); Flush issues the pending batch.
    void Draw(const GSPrimitiveBatch& batch);
    void Flush();
    // Writes the owned pages among `pages` of every target into GS memory; `cause` labels the readbacks.
    void SyncToVram(const PageSet& pages, const char* cause);
    void SyncAllToVram(const char* cause);
    // As SyncAllToVram, into a caller's 4 MiB image; GS memory and the page state stay as they are.
    void CopyOwnedTo(uint8_t* image);
    // Before the CPU writes a rectangle: owned pages it covers only partly go back to GS memory first.
    void PrepareVramWrite(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The CPU has written these pages: GS memory holds their content from now on.
    void VramWrittenPages(const PageSet& pages);
    void VramWritten(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // Starts reading the owned colour pages among `pages` back without waiting, and completes the call
    // before it: true when that earlier readback was written into GS memory.
    bool SyncToVramAsync(const PageSet& pages);

    struct Impl;
    // For the renderer's own parts and tests of its programs.
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};
