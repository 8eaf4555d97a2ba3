// The GS memory that Gouraud-shaded triangles drew into, and a comparison of two GS memories that
// allows for it. The program's CPU rasterizer evaluates a Gouraud triangle's colours at pixel centres,
// the graphics library's renderers at the pixels' integer positions, as each is defined to; the two
// shadings then differ by a step or two on nearly every pixel of the triangle, which alone can pass the
// edge rule's 1 % cap. The comparison keeps the per-pixel bound everywhere and counts towards the cap
// only pixels outside the marked areas. Header only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "gs/gs_mem.h"
#include "gs/gs_raster_backend.h"
#include "tools/frame_compare.h"

namespace gouraud {

// The backend it wraps does the drawing; every Gouraud triangle with more than one colour also marks
// the words of its frame under its bounding box, one pixel wider on each side (its edges differ too),
// in `marks` (the size of GS memory; a marked word has a non-zero byte).
class MarkingBackend final : public GSRasterBackend {
public:
    MarkingBackend(std::unique_ptr<GSRasterBackend> inner, std::vector<uint8_t>& marks)
        : inner_(std::move(inner)), marks_(marks) {
        GSMem::InitLookupTables();
        marks_.assign(GSMem::kMemoryBytes, 0);
    }
    GSRasterBackend& inner() { return *inner_; }

    void Initialize(uint8_t* localMemory, uint32_t bytes) override { inner_->Initialize(localMemory, bytes); }
    void Reset() override { inner_->Reset(); }
    bool UsesRawCommands() const override { return inner_->UsesRawCommands(); }
    void ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) override { inner_->ProcessGIF(path, data, bytes); }
    void WriteRegisterRaw(uint8_t reg, uint64_t value) override { inner_->WriteRegisterRaw(reg, value); }
    void Submit(const GSPrimitiveBatch& batch) override {
        mark(batch);
        inner_->Submit(batch);
    }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override { inner_->LoadClut(tex0, texclut); }
    void BeginTransfer(const GSTransferCommand& command) override { inner_->BeginTransfer(command); }
    void UploadImage(const uint8_t* data, uint32_t bytes) override { inner_->UploadImage(data, bytes); }
    void Flush() override { inner_->Flush(); }
    void TextureFlush() override { inner_->TextureFlush(); }
    void Sync(GSSyncReason reason) override { inner_->Sync(reason); }
    void SetQuality(int quality) override { inner_->SetQuality(quality); }
    GSPresentedFrame Present(const GSPresentationRequest& request) override { return inner_->Present(request); }
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override {
        return inner_->ClearFramebuffer(context, colour);
    }
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override {
        return inner_->ConsumeLocalToHostBytes(destination, bytes);
    }
    uint32_t ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const override {
        return inner_->ReadVram(psm, bp, bw, x, y);
    }
    void WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override {
        inner_->WriteVram(psm, bp, bw, x, y, value);
    }
    void SnapshotVram(std::vector<uint8_t>& out) const override { inner_->SnapshotVram(out); }
    GSTransferSnapshot GetTransferSnapshot() const override { return inner_->GetTransferSnapshot(); }
    bool CopyRegisterState(std::vector<std::pair<uint8_t, uint64_t>>& out) const override {
        return inner_->CopyRegisterState(out);
    }
    uint64_t MemoryWriteGeneration() const override { return inner_->MemoryWriteGeneration(); }

private:
    void mark(const GSPrimitiveBatch& b) {
        const GSPrimAttributes& prim = b.state.prim;
        if (b.vertexCount != 3 || prim.PRIM < 3 || prim.PRIM > 5 || !prim.IIP) return;
        const GSBatchVertex* v = b.vertices;
        auto colour = [](const GSBatchVertex& p) { return std::make_tuple(p.r, p.g, p.b, p.a); };
        if (colour(v[0]) == colour(v[1]) && colour(v[0]) == colour(v[2])) return;
        const GSContext& ctx = b.state.ctx;
        const GSMem::Writer write = GSMem::writerFor(ctx.frame.PSM);
        if (!write || ctx.frame.FBW == 0) return;
        const float ox = static_cast<float>(ctx.OFX) / 16.0f, oy = static_cast<float>(ctx.OFY) / 16.0f;
        float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
        for (int i = 1; i < 3; ++i) {
            x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
            y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
        }
        const int left = std::max(static_cast<int>(std::floor(x0 - ox)) - 1, static_cast<int>(ctx.SCAX0));
        const int right = std::min(static_cast<int>(std::ceil(x1 - ox)) + 1, static_cast<int>(ctx.SCAX1));
        const int top = std::max(static_cast<int>(std::floor(y0 - oy)) - 1, static_cast<int>(ctx.SCAY0));
        const int bottom = std::min(static_cast<int>(std::ceil(y1 - oy)) + 1, static_cast<int>(ctx.SCAY1));
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                write(marks_.data(), ctx.frame.FBP * 32, ctx.frame.FBW, static_cast<uint32_t>(x),
                      static_cast<uint32_t>(y), 0xFFFFFFFFu);
    }

    std::unique_ptr<GSRasterBackend> inner_;
    std::vector<uint8_t>& marks_;
};

// Two GS memories seen as one picture of 32-bit words, `library` against the reference `cpu`.
struct Result {
    frame_compare::Result edge;  // the edge rule over every word
    uint64_t inMarked = 0;       // differing words inside the marked areas
    uint64_t pixels = 0;
    uint64_t counted() const { return edge.differing - inMarked; }
    bool pass() const { return !edge.sizesDiffer && edge.outside == 0 && counted() * 100 <= pixels; }
};

// `markPicture` null, or the marks of MarkingBackend laid out as the two pictures are.
inline Result Compare(const frame_compare::Image& library, const frame_compare::Image& cpu,
                      const frame_compare::Image* markPicture) {
    Result r;
    r.edge = frame_compare::compare(library, cpu);
    r.pixels = uint64_t(cpu.width) * cpu.height;
    if (!markPicture || r.edge.sizesDiffer || markPicture->width != cpu.width || markPicture->height != cpu.height)
        return r;
    for (uint32_t y = 0; y < cpu.height; ++y)
        for (uint32_t x = 0; x < cpu.width; ++x) {
            if (std::memcmp(library.at(x, y), cpu.at(x, y), 4) == 0) continue;
            uint32_t m;
            std::memcpy(&m, markPicture->at(x, y), 4);
            if (m != 0) ++r.inMarked;
        }
    return r;
}

}  // namespace gouraud
