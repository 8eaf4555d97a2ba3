// The GS memory where the graphics library's renderers and the program's CPU rasterizer may
// legitimately draw apart, and a comparison of two GS memories that holds every other word exactly.
// Two kinds of marks, kept in a buffer laid out as GS memory:
// - edges: the pixels on or next to the outline of every primitive (lines and points as a whole), in
//   its frame and, when it writes depth, its depth buffer. The two sides fill edges by rules of their
//   own, so there the edge rule of tools/frame_compare.h holds (a neighbour within 2 per channel)
//   and the pixels count towards its 1 % cap. A local-to-local move carries the marks with the
//   pixels, and a sprite's pixel takes the marks of the texel it samples.
//   A side that leaves an outline pixel undrawn keeps the word that was there before the primitive,
//   which over a picture no neighbour of the other side's carries; so the marking can also keep, in a
//   second buffer laid out as GS memory, the CPU rasterizer's word under every outline pixel as it was
//   just before the latest primitive whose outline reaches it; an outline pixel within 2 per channel
//   of that word is explained too when the other side's pixel there is explained by this side's
//   neighbours (this side drew the primitive next to it: a primitive it left out altogether still
//   fails). In formats below 32 bits the other pixels of such a word stay as they were when the
//   replay started, so a word with a later draw beside the pixel is not explained this way.
// - sampling interiors: the program's CPU rasterizer evaluates colours, fog, depth and texture
//   coordinates at pixel centres, the library's renderers at the pixels' integer positions, as each
//   is defined to. Inside Gouraud triangles of more than one colour, triangles of varying fog or
//   textured triangles (their frame), triangles of varying depth (their depth buffer), and the
//   columns and rows of textured sprites where the two sampling points fall on different texels (the
//   whole sprite when it filters bilinearly) the per-pixel bound holds but the pixels do not count
//   towards the cap.
// Any other differing word fails at once: a sprite sampled one texel off inside is a fault.
// A draw that replaces what it covers (no blending, no alpha, destination alpha or depth test that
// may keep a pixel, no FBMSK) takes the marks off the pixels inside it that every model draws, so
// that an area a Gouraud triangle drew before is held exactly again once a flat sprite covers it.
// Inside a nearest-sampled textured primitive whose texels are alike on both sides, the marking
// also draws the primitive a second time at the GS's sampling point (moved by half a pixel) over
// the memory as it was before it, and keeps what it writes: there the other side's word must be
// the CPU rasterizer's or that one, so a texture sampled a texel off fails even where the two
// sampling points split, and a picture drawn at half its size passes where the GS takes texel 2k
// and the CPU rasterizer texel 2k + 1.
// Marks of either kind explain small differences, never a primitive gone: with `DrawnWords` the
// marking also keeps, for every word a primitive changed, which primitive it was and the word before
// and after it; a primitive that still shows in a few words the other side shows nowhere was left
// out, wherever it lies (FindMissing says what counts as shown). With them an edge word may also
// be the word from before the primitive that last changed it or from before or between the chain
// of outlines that changed it one after another (one side left a tip or pixels of outlines
// undrawn), or the word of one of the last flat untextured primitives whose outline reached it
// where the CPU rasterizer did not draw them (one side filled a pixel beyond the other's outline).
// Header only.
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

// One bit in every nibble, so that a 4-bit or 8-bit view of the marks still sees them.
constexpr uint32_t kEdgeMark = 0x11111111u, kInteriorMark = 0x22222222u;

// For every 32-bit word of GS memory, laid out as GS memory: the latest primitive that changed it
// (numbered from 1; 0 for none; with kOutlineOwner where the word lies on the triangle's own
// outline), and the word just before and just after that primitive. A word
// whose memory no longer holds `after` was changed since by something else (an upload, a move, a
// clear) and says nothing of the primitive.
// `outline`: on the outline of every flat, untextured primitive where the CPU rasterizer did not
// draw it, the word it writes, which a side that fills the outline by its own rules may show where
// the other side's neighbours do not; the latest kOutlineWords different ones, newest first, as
// outlines often meet.
// `origin`: the word before the first of the primitives that changed it one after another on their
// outlines (a pixel where two or three outlines meet, each of which the other side may have left
// undrawn); `before` where the latest change was not on an outline. `chain`: the words such a
// chain left between, newest first (the word from before each of its last kChainWords changes but
// the first), `chainCount` of them.
constexpr int kOutlineWords = 5;
constexpr int kChainWords = 2;
constexpr uint32_t kOutlineOwner = 0x80000000u;
// `alt`: for the words of a nearest-sampled textured primitive, the word the CPU rasterizer writes
// when it evaluates the primitive at the GS's sampling point (the pixel's integer position) instead
// of the pixel's centre; only the words of primitives whose kind has kAltDrawn hold one.
// `kinds`: each primitive's kind (kPoint ... kSprite), by its number.
enum Kind : uint8_t { kPoint, kLine, kTriangle, kSprite };
constexpr uint8_t kAltDrawn = 0x80;  // with the kind: the primitive's `alt` words were drawn
struct DrawnWords {
    std::vector<uint8_t> owner, before, after, origin, alt;
    // kOutlineWords words for each word of GS memory side by side, as they are read together.
    std::vector<uint32_t> outlines;
    std::vector<uint8_t> chain[kChainWords], chainCount;
    std::vector<uint8_t> kinds;
    uint32_t primitives = 0;  // the last number given
    // The i-th outline words, laid out as GS memory.
    std::vector<uint8_t> outline(int i) const {
        std::vector<uint8_t> out(outlines.size() / kOutlineWords * 4);
        for (size_t w = 0; w < out.size() / 4; ++w)
            std::memcpy(&out[w * 4], &outlines[w * kOutlineWords + size_t(i)], 4);
        return out;
    }
};

class MarkingBackend final : public GSRasterBackend {
public:
    // `under`: where the words under the outlines go (see above); null keeps none. `drawn`: where
    // the words each primitive changed are kept; null keeps none.
    MarkingBackend(std::unique_ptr<GSRasterBackend> inner, std::vector<uint8_t>& marks,
                   std::vector<uint8_t>* under = nullptr, DrawnWords* drawn = nullptr)
        : inner_(std::move(inner)), marks_(marks), under_(under), drawn_(drawn) {
        GSMem::InitLookupTables();
        marks_.assign(GSMem::kMemoryBytes, 0);
        if (under_) under_->assign(GSMem::kMemoryBytes, 0);
        if (drawn_) {
            drawn_->owner.assign(GSMem::kMemoryBytes, 0);
            drawn_->before.assign(GSMem::kMemoryBytes, 0);
            drawn_->after.assign(GSMem::kMemoryBytes, 0);
            drawn_->outlines.assign(GSMem::kMemoryBytes / 4 * kOutlineWords, 0);
            for (std::vector<uint8_t>& o : drawn_->chain) o.assign(GSMem::kMemoryBytes, 0);
            drawn_->chainCount.assign(GSMem::kMemoryBytes, 0);
            ownOutline_.assign(GSMem::kMemoryBytes, 0);
            flatWord_.assign(GSMem::kMemoryBytes, 0);
            flatSet_.assign(GSMem::kMemoryBytes, 0);
            drawn_->origin.assign(GSMem::kMemoryBytes, 0);
            drawn_->alt.assign(GSMem::kMemoryBytes, 0);
            drawn_->kinds.assign(1, kPoint);
            onOutline_.assign(GSMem::kMemoryBytes / 4, 0);
            drawn_->primitives = 0;
        }
    }
    GSRasterBackend& inner() { return *inner_; }

    void Initialize(uint8_t* localMemory, uint32_t bytes) override {
        memory_ = localMemory && bytes >= GSMem::kMemoryBytes ? localMemory : nullptr;
        if (under_ && memory_) under_->assign(memory_, memory_ + GSMem::kMemoryBytes);
        inner_->Initialize(localMemory, bytes);
    }
    void Reset() override { inner_->Reset(); }
    bool UsesRawCommands() const override { return inner_->UsesRawCommands(); }
    void ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) override { inner_->ProcessGIF(path, data, bytes); }
    void WriteRegisterRaw(uint8_t reg, uint64_t value) override { inner_->WriteRegisterRaw(reg, value); }
    void Submit(const GSPrimitiveBatch& batch) override {
        // The memory as it is before this primitive: every earlier one drawn.
        if ((under_ || drawn_) && memory_) inner_->Flush();
        if (drawn_ && memory_) keepPages(batch);
        mark(batch);
        inner_->Submit(batch);
        if (drawn_ && memory_ && !pages_.empty()) {
            inner_->Flush();
            recordChanges();
            if (altWanted_) drawAlt(batch);
        }
    }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override { inner_->LoadClut(tex0, texclut); }
    void BeginTransfer(const GSTransferCommand& command) override {
        if (command.XDIR == 2) move(command);
        inner_->BeginTransfer(command);
    }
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
    // A buffer a primitive writes, clipped to its scissor.
    struct Target {
        GSMem::Reader read;
        GSMem::Writer write;
        uint32_t bp, bw;
        int x0, x1, y0, y1;
        bool word = false;  // `flat` is the word every pixel of the primitive gets here
        uint32_t flat = 0;
    };
    // `outline`: a pixel on or next to the primitive's own outline, whose word under it is kept.
    void put(const Target& t, int x, int y, uint32_t mark, bool outline = false) {
        if (x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1) return;
        const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
        t.write(marks_.data(), t.bp, t.bw, ux, uy, t.read(marks_.data(), t.bp, t.bw, ux, uy) | mark);
        if (outline && under_ && memory_)
            t.write(under_->data(), t.bp, t.bw, ux, uy, t.read(memory_, t.bp, t.bw, ux, uy));
        // Kept as the primitive's outline word once it is drawn, where the CPU rasterizer did not
        // draw it (where it did, the word before it explains the other side leaving it).
        if (outline && drawn_ && t.word) {
            t.write(flatWord_.data(), t.bp, t.bw, ux, uy, t.flat);
            t.write(flatSet_.data(), t.bp, t.bw, ux, uy, 0xFFFFFFFFu);
        }
    }
    // Pixels whose centres lie within 1.5 of the segment a-b: the pixels it crosses and their
    // neighbours.
    void edge(const Target& t, float ax, float ay, float bx, float by) {
        const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        const int steps = static_cast<int>(std::ceil(std::sqrt(len2) * 2.0f)) + 1;
        int lastX = 0x7FFFFFFF, lastY = 0x7FFFFFFF;
        for (int i = 0; i <= steps; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(steps);
            const int cx = static_cast<int>(std::floor(ax + dx * f)), cy = static_cast<int>(std::floor(ay + dy * f));
            if (cx == lastX && cy == lastY) continue;
            lastX = cx, lastY = cy;
            for (int y = cy - 2; y <= cy + 2; ++y)
                for (int x = cx - 2; x <= cx + 2; ++x) {
                    const float px = static_cast<float>(x) + 0.5f - ax, py = static_cast<float>(y) + 0.5f - ay;
                    const float along = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0f, 1.0f) : 0.0f;
                    const float ex = px - along * dx, ey = py - along * dy;
                    if (ex * ex + ey * ey <= kReach * kReach) put(t, x, y, kEdgeMark, true);
                }
        }
    }
    void box(const Target& t, int left, int top, int right, int bottom, uint32_t mark) {
        left = std::max(left, t.x0), right = std::min(right, t.x1);
        top = std::max(top, t.y0), bottom = std::min(bottom, t.y1);
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) put(t, x, y, mark, mark == kEdgeMark);
    }
    void unmark(const Target& t, int x, int y) {
        if (x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1) return;
        t.write(marks_.data(), t.bp, t.bw, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0);
    }
    // The pixels of a triangle whose centres lie further than an edge's reach inside every side:
    // drawn by every model, whatever its rules on the outline.
    void unmarkInside(const Target& t, const float* x, const float* y, int left, int top, int right, int bottom) {
        const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (std::fabs(area) < 1.0f) return;
        const float sign = area > 0 ? 1.0f : -1.0f;
        float nx[3], ny[3], c[3];
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const float ex = x[j] - x[i], ey = y[j] - y[i], len = std::sqrt(ex * ex + ey * ey);
            if (len <= 0.0f) return;
            // Inward normal: positive distances lie inside.
            nx[i] = -ey * sign / len, ny[i] = ex * sign / len;
            c[i] = -(nx[i] * x[i] + ny[i] * y[i]);
        }
        left = std::max(left, t.x0), right = std::min(right, t.x1);
        top = std::max(top, t.y0), bottom = std::min(bottom, t.y1);
        for (int py = top; py <= bottom; ++py)
            for (int px = left; px <= right; ++px) {
                const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
                bool deep = true;
                for (int i = 0; i < 3 && deep; ++i) deep = nx[i] * cx + ny[i] * cy + c[i] > kReach;
                if (deep) unmark(t, px, py);
            }
    }
    static constexpr float kReach = 1.5f;

    // A triangle's own band: the pixels of its box of which some point lies outside it. Only where
    // the whole pixel lies inside does every model draw it, whatever point of the pixel it samples
    // at and at whatever resolution; so however thin the triangle, its whole pixels say whether a
    // side drew it.
    void ownBand(const Target& t, const float* x, const float* y, int left, int top, int right, int bottom) {
        const double area =
            (double(x[1]) - x[0]) * (double(y[2]) - y[0]) - (double(x[2]) - x[0]) * (double(y[1]) - y[0]);
        const double sign = area > 0 ? 1.0 : -1.0;
        left = std::max(left, t.x0), right = std::min(right, t.x1);
        top = std::max(top, t.y0), bottom = std::min(bottom, t.y1);
        auto inside = [&](double px, double py) {
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3;
                const double e = (double(x[j]) - x[i]) * (py - y[i]) - (double(y[j]) - y[i]) * (px - x[i]);
                if (e * sign < 0) return false;
            }
            return true;
        };
        for (int py = top; py <= bottom; ++py)
            for (int px = left; px <= right; ++px) {
                const bool whole = area != 0 && inside(px, py) && inside(px + 1, py) && inside(px, py + 1) &&
                                   inside(px + 1, py + 1);
                if (!whole)
                    t.write(ownOutline_.data(), t.bp, t.bw, static_cast<uint32_t>(px), static_cast<uint32_t>(py),
                            0xFFFFFFFFu);
            }
    }

    // Whether a draw replaces every pixel it covers by its own colour (and depth, when it writes
    // depth): nothing of what was there before shows through.
    static bool replaces(const GSDrawState& st) {
        const uint64_t test = st.ctx.TEST;
        const bool alphaAlways = !(test & 1) || ((test >> 1) & 7) == 1;
        const bool destinationAlpha = (test >> 14) & 1;
        const bool depthAlways = ((test >> 17) & 3) == 1;
        return alphaAlways && !destinationAlpha && depthAlways && !st.prim.ABE && st.ctx.frame.FBMSK == 0;
    }

    // The pages a buffer's pixels left..right, top..bottom lie in; a base inside a page spills onto
    // the next one.
    void addPages(uint32_t psm, uint32_t bp, uint32_t bw, int left, int top, int right, int bottom) {
        if (bw == 0) return;
        left = std::clamp(left, 0, 2047), right = std::clamp(right, 0, 2047);
        top = std::clamp(top, 0, 2047), bottom = std::clamp(bottom, 0, 2047);
        if (left > right || top > bottom) return;
        const uint32_t bits = GSMem::kMemoryBytes / 8192;
        uint32_t pw = 64, ph = 32;
        switch (psm & 0x0F) {
            case 0x02:
            case 0x0A: ph = 64; break;
            case 0x03: pw = 128, ph = 64; break;
            case 0x04: pw = 128, ph = 128; break;
            default: break;
        }
        for (uint32_t py = static_cast<uint32_t>(top) / ph; py <= static_cast<uint32_t>(bottom) / ph; ++py)
            for (uint32_t px = static_cast<uint32_t>(left) / pw; px <= static_cast<uint32_t>(right) / pw; ++px) {
                const uint32_t page = bp / 32 + py * bw + px;
                for (uint32_t p = page; p <= page + (bp % 32 ? 1u : 0u); ++p) pageSeen_[p % bits] = true;
            }
    }
    // The pages this primitive may change, copied as they are before it.
    void keepPages(const GSPrimitiveBatch& b) {
        pages_.clear();
        const GSContext& ctx = b.state.ctx;
        const int type = b.state.prim.PRIM & 7;
        const int count = type == 0 ? 1 : type <= 2 || type == 6 ? 2 : 3;
        if (type == 7 || ctx.frame.FBW == 0 || b.vertexCount < count) return;
        const float ox = static_cast<float>(ctx.OFX) / 16.0f, oy = static_cast<float>(ctx.OFY) / 16.0f;
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (int i = 0; i < count; ++i) {
            const float px = b.vertices[i].x - ox, py = b.vertices[i].y - oy;
            lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
            lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
        }
        auto whole = [](float f, float by) { return static_cast<int>(std::clamp(std::floor(f) + by, -1.0f, 4096.0f)); };
        const int left = std::max<int>(whole(lo[0], -2), ctx.SCAX0), right = std::min<int>(whole(hi[0], 2), ctx.SCAX1);
        const int top = std::max<int>(whole(lo[1], -2), ctx.SCAY0), bottom = std::min<int>(whole(hi[1], 2), ctx.SCAY1);
        pageSeen_.assign(GSMem::kMemoryBytes / 8192, false);
        addPages(ctx.frame.PSM, ctx.frame.FBP * 32, ctx.frame.FBW, left, top, right, bottom);
        if (ctx.ZMSK == 0) addPages(ctx.ZPSM, ctx.ZBP * 32, ctx.frame.FBW, left, top, right, bottom);
        for (uint32_t p = 0; p < pageSeen_.size(); ++p)
            if (pageSeen_[p]) pages_.push_back(p);
        kept_.resize(pages_.size() * 8192);
        for (size_t i = 0; i < pages_.size(); ++i)
            std::memcpy(&kept_[i * 8192], memory_ + size_t{pages_[i]} * 8192, 8192);
    }
    // The words of the kept pages this primitive changed become its own.
    void recordChanges() {
        const uint32_t id = ++drawn_->primitives & ~kOutlineOwner;
        drawn_->kinds.push_back(kind_);
        for (size_t i = 0; i < pages_.size(); ++i) {
            const size_t base = size_t{pages_[i]} * 8192;
            for (size_t w = 0; w < 8192; w += 4) {
                uint32_t was, now;
                std::memcpy(&was, &kept_[i * 8192 + w], 4);
                std::memcpy(&now, memory_ + base + w, 4);
                if (was == now) {
                    uint32_t set;
                    std::memcpy(&set, &flatSet_[base + w], 4);
                    if (set) pushOutlineWord(base + w);
                    continue;
                }
                uint32_t mark, previous;
                std::memcpy(&mark, &marks_[base + w], 4);
                std::memcpy(&previous, &drawn_->after[base + w], 4);
                uint8_t& outline = onOutline_[(base + w) / 4];
                // A chain of outline changes goes on only while nothing else wrote the word between.
                const bool chained = outline && previous == was;
                outline = (mark & kEdgeMark) != 0;
                if (!outline || !chained) std::memcpy(&drawn_->origin[base + w], &was, 4);
                // The words between: a side that left the later outlines undrawn shows one of them.
                uint32_t between = 0;
                if (outline && chained) {
                    std::memcpy(&between, &drawn_->chainCount[base + w], 4);
                    for (int k = std::min<int>(static_cast<int>(between), kChainWords - 1); k > 0; --k)
                        std::memcpy(&drawn_->chain[k][base + w], &drawn_->chain[k - 1][base + w], 4);
                    std::memcpy(&drawn_->chain[0][base + w], &was, 4);
                    between = std::min<uint32_t>(between + 1, kChainWords);
                }
                std::memcpy(&drawn_->chainCount[base + w], &between, 4);
                // A triangle's own outline does not tell whether it was drawn: the GS and the CPU
                // rasterizer cover different pixels there.
                uint32_t own;
                std::memcpy(&own, &ownOutline_[base + w], 4);
                const uint32_t owner = id | (own ? kOutlineOwner : 0u);
                std::memcpy(&drawn_->owner[base + w], &owner, 4);
                std::memcpy(&drawn_->before[base + w], &was, 4);
                std::memcpy(&drawn_->after[base + w], &now, 4);
            }
        }
        for (const uint32_t page : pages_) {
            std::memset(&ownOutline_[size_t{page} * 8192], 0, 8192);
            std::memset(&flatSet_[size_t{page} * 8192], 0, 8192);
        }
    }
    // The primitive once more over the memory as it was before it, evaluated at the GS's sampling
    // point: a triangle moved by half a pixel, whose centres then lie where the GS samples the
    // original; a sprite as two such triangles clipped to the sprite's own pixels. What it writes
    // where the primitive changed a word is that word's `alt`; then the memory is put back.
    // Half a pixel, but for a 64th: the centre then lies a little past the GS's point, so that a
    // coordinate that falls on a texel's edge there is not rounded down to the texel before it.
    static constexpr float kToSamplingPoint = 0.5f - 1.0f / 64.0f;
    void drawAlt(const GSPrimitiveBatch& b) {
        const size_t bytes = pages_.size() * 8192;
        afterPages_.resize(bytes);
        for (size_t i = 0; i < pages_.size(); ++i) {
            uint8_t* page = memory_ + size_t{pages_[i]} * 8192;
            std::memcpy(&afterPages_[i * 8192], page, 8192);
            std::memcpy(page, &kept_[i * 8192], 8192);
        }
        GSPrimitiveBatch moved = b;
        const int type = b.state.prim.PRIM & 7;
        if (type == 6) {
            const GSBatchVertex &v0 = b.vertices[0], &v1 = b.vertices[1];
            GSContext& ctx = moved.state.ctx;
            const float ox = static_cast<float>(ctx.OFX) / 16.0f, oy = static_cast<float>(ctx.OFY) / 16.0f;
            const int c0 = static_cast<int>(std::ceil(std::min(v0.x, v1.x) - ox));
            const int c1 = static_cast<int>(std::ceil(std::max(v0.x, v1.x) - ox)) - 1;
            const int r0 = static_cast<int>(std::ceil(std::min(v0.y, v1.y) - oy));
            const int r1 = static_cast<int>(std::ceil(std::max(v0.y, v1.y) - oy)) - 1;
            const int sx0 = std::max<int>(ctx.SCAX0, c0), sx1 = std::min<int>(ctx.SCAX1, c1);
            const int sy0 = std::max<int>(ctx.SCAY0, r0), sy1 = std::min<int>(ctx.SCAY1, r1);
            const bool any = sx0 <= sx1 && sy0 <= sy1;
            if (any) {
                ctx.SCAX0 = static_cast<uint16_t>(sx0), ctx.SCAX1 = static_cast<uint16_t>(sx1);
                ctx.SCAY0 = static_cast<uint16_t>(sy0), ctx.SCAY1 = static_cast<uint16_t>(sy1);
            }
            moved.state.prim.PRIM = 3;
            moved.vertexCount = 3;
            auto corner = [&](bool right, bool bottom) {
                GSBatchVertex c = v1;
                const GSBatchVertex &h = right ? v1 : v0, &w = bottom ? v1 : v0;
                c.x = h.x + kToSamplingPoint, c.y = w.y + kToSamplingPoint;
                c.u = h.u, c.v = w.v;
                const float qh = std::fabs(h.q) <= 1e-8f ? 1.0f : h.q, qw = std::fabs(w.q) <= 1e-8f ? 1.0f : w.q;
                c.s = h.s / qh, c.t = w.t / qw, c.q = 1.0f;
                return c;
            };
            const GSBatchVertex tl = corner(false, false), tr = corner(true, false), bl = corner(false, true),
                                br = corner(true, true);
            if (any) {
                moved.vertices[0] = tl, moved.vertices[1] = tr, moved.vertices[2] = bl;
                inner_->Submit(moved);
                moved.vertices[0] = tr, moved.vertices[1] = br, moved.vertices[2] = bl;
                inner_->Submit(moved);
            }
        } else {
            for (GSBatchVertex& v : moved.vertices) v.x += kToSamplingPoint, v.y += kToSamplingPoint;
            inner_->Submit(moved);
        }
        inner_->Flush();
        for (size_t i = 0; i < pages_.size(); ++i) {
            uint8_t* page = memory_ + size_t{pages_[i]} * 8192;
            for (size_t w = 0; w < 8192; w += 4)
                if (std::memcmp(&kept_[i * 8192 + w], &afterPages_[i * 8192 + w], 4) != 0)
                    std::memcpy(&drawn_->alt[size_t{pages_[i]} * 8192 + w], page + w, 4);
            std::memcpy(page, &afterPages_[i * 8192], 8192);
        }
        drawn_->kinds.back() |= kAltDrawn;
    }
    // Whether the texture a nearest-sampled primitive reads, over the texels its vertices span,
    // holds no marks: its texels are the same on both sides, so the words it writes at either
    // sampling point are known.
    bool textureUnmarked(const GSPrimitiveBatch& b, int count) const {
        const GSDrawState& st = b.state;
        const GSTex0Reg& tex0 = st.ctx.tex0;
        float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
        for (int i = 0; i < count; ++i) {
            const GSBatchVertex& p = b.vertices[i];
            float u, v;
            if (st.prim.FST) {
                u = static_cast<float>(p.u) / 16.0f, v = static_cast<float>(p.v) / 16.0f;
            } else {
                const float q = std::fabs(p.q) <= 1e-8f ? 1.0f : p.q;
                u = p.s / q * static_cast<float>(st.textureWidth), v = p.t / q * static_cast<float>(st.textureHeight);
            }
            lo[0] = std::min(lo[0], u), hi[0] = std::max(hi[0], u);
            lo[1] = std::min(lo[1], v), hi[1] = std::max(hi[1], v);
        }
        const int w = std::max<int>(st.textureWidth, 1), h = std::max<int>(st.textureHeight, 1);
        // Coordinates far outside any texture (or not numbers, from a Q of garbage) become a cell
        // far outside it before the conversion to int, which could not hold them.
        const auto cell = [](float f) {
            return std::isnan(f) ? 0 : static_cast<int>(std::clamp(std::floor(f), -1.0e6f, 1.0e6f));
        };
        const int u0 = std::clamp(cell(lo[0]) - 1, 0, w - 1);
        const int u1 = std::clamp(cell(hi[0]) + 1, 0, w - 1);
        const int v0 = std::clamp(cell(lo[1]) - 1, 0, h - 1);
        const int v1 = std::clamp(cell(hi[1]) + 1, 0, h - 1);
        if (int64_t{u1 - u0 + 1} * (v1 - v0 + 1) > 512 * 512) return false;
        const GSMem::Reader read = GSMem::readerFor(tex0.PSM);
        for (int v = v0; v <= v1; ++v)
            for (int u = u0; u <= u1; ++u)
                if (read(marks_.data(), tex0.TBP0, tex0.TBW, static_cast<uint32_t>(u), static_cast<uint32_t>(v)))
                    return false;
        return true;
    }

    // The word at byte `at` of flatWord_ as the newest outline word there, unless it is one already.
    void pushOutlineWord(size_t at) {
        uint32_t flat;
        std::memcpy(&flat, &flatWord_[at], 4);
        uint32_t* words = &drawn_->outlines[at / 4 * kOutlineWords];
        if (std::find(words, words + kOutlineWords, flat) != words + kOutlineWords) return;
        for (int i = kOutlineWords - 1; i > 0; --i) words[i] = words[i - 1];
        words[0] = flat;
    }

    void mark(const GSPrimitiveBatch& b) {
        const GSPrimAttributes& prim = b.state.prim;
        const GSContext& ctx = b.state.ctx;
        const int type = prim.PRIM & 7;
        if (type == 7 || ctx.frame.FBW == 0) return;
        const int count = type == 0 ? 1 : type <= 2 || type == 6 ? 2 : 3;
        kind_ = type == 0 ? kPoint : count == 2 ? (type == 6 ? kSprite : kLine) : kTriangle;
        altWanted_ = false;
        if (b.vertexCount < count) return;
        const float ox = static_cast<float>(ctx.OFX) / 16.0f, oy = static_cast<float>(ctx.OFY) / 16.0f;
        float x[3], y[3];
        for (int i = 0; i < count; ++i) x[i] = b.vertices[i].x - ox, y[i] = b.vertices[i].y - oy;
        auto target = [&](uint32_t psm, uint32_t bp) {
            return Target{GSMem::readerFor(psm), GSMem::writerFor(psm), bp, ctx.frame.FBW, ctx.SCAX0, ctx.SCAX1,
                          ctx.SCAY0, ctx.SCAY1};
        };
        Target frame = target(ctx.frame.PSM, ctx.frame.FBP * 32);
        // A flat colour written as it is into a 32- or 24-bit frame.
        const GSBatchVertex& last = b.vertices[count - 1];
        const bool flatFog = !prim.FGE || last.fog == 0xFF;
        // A sprite on whole pixels covers the same pixels in every model, at every resolution.
        const bool wholeSprite = type == 6 && x[0] == std::floor(x[0]) && x[1] == std::floor(x[1]) &&
                                 y[0] == std::floor(y[0]) && y[1] == std::floor(y[1]);
        if (!prim.TME && !prim.ABE && !prim.IIP && flatFog && ctx.frame.FBMSK == 0 && !wholeSprite &&
            (ctx.frame.PSM == 0x00 || ctx.frame.PSM == 0x01)) {
            frame.word = true;
            frame.flat = uint32_t{last.r} | uint32_t{last.g} << 8 | uint32_t{last.b} << 16 |
                         uint32_t{static_cast<uint8_t>(last.a | ((ctx.FBA & 1) ? 0x80 : 0))} << 24;
        }
        const bool depthWritten = ctx.ZMSK == 0;
        const Target depth = target(ctx.ZPSM, ctx.ZBP * 32);
        const int left = static_cast<int>(std::floor(*std::min_element(x, x + count))) - 1;
        const int right = static_cast<int>(std::ceil(*std::max_element(x, x + count))) + 1;
        const int top = static_cast<int>(std::floor(*std::min_element(y, y + count))) - 1;
        const int bottom = static_cast<int>(std::ceil(*std::max_element(y, y + count))) + 1;

        if (type == 0) {
            const int px = static_cast<int>(std::floor(x[0])), py = static_cast<int>(std::floor(y[0]));
            box(frame, px - 1, py - 1, px + 1, py + 1, kEdgeMark);
            if (depthWritten) box(depth, px - 1, py - 1, px + 1, py + 1, kEdgeMark);
            return;
        }
        if (count == 3 && drawn_) {
            ownBand(frame, x, y, left, top, right, bottom);
            if (depthWritten) ownBand(depth, x, y, left, top, right, bottom);
        }
        if (count == 3 && replaces(b.state)) {
            unmarkInside(frame, x, y, left, top, right, bottom);
            if (depthWritten) unmarkInside(depth, x, y, left, top, right, bottom);
        }
        const int sides = type == 6 ? 0 : count == 2 ? 1 : 3;
        for (int i = 0; i < sides; ++i) {
            const int j = (i + 1) % count;
            edge(frame, x[i], y[i], x[j], y[j]);
            if (depthWritten) edge(depth, x[i], y[i], x[j], y[j]);
        }
        if (type == 6) {
            markSprite(b, frame, x, y, depthWritten ? &depth : nullptr);
            return;
        }
        if (count != 3) return;
        const GSBatchVertex* v = b.vertices;
        auto colour = [](const GSBatchVertex& p) { return std::make_tuple(p.r, p.g, p.b, p.a); };
        const bool gouraud = prim.IIP && (colour(v[0]) != colour(v[1]) || colour(v[0]) != colour(v[2]));
        const bool fog = prim.FGE && (v[0].fog != v[1].fog || v[0].fog != v[2].fog);
        if (gouraud || fog || prim.TME) box(frame, left, top, right, bottom, kInteriorMark);
        altWanted_ = drawn_ && prim.TME && !b.state.linearFilter && textureUnmarked(b, 3);
        if (depthWritten && (v[0].z != v[1].z || v[0].z != v[2].z)) box(depth, left, top, right, bottom, kInteriorMark);
    }

    // A sprite's outline, and the texels it samples: a column (row) is a sampling interior when the
    // texel under the pixel's integer position differs from the one under its centre, and a pixel
    // takes the marks of the texels it samples (a picture drawn earlier and read back as a texture
    // brings its edges with it).
    void markSprite(const GSPrimitiveBatch& b, const Target& frame, const float* x, const float* y,
                    const Target* depth) {
        const int x0 = static_cast<int>(std::floor(std::min(x[0], x[1])));
        const int x1 = static_cast<int>(std::ceil(std::max(x[0], x[1])));
        const int y0 = static_cast<int>(std::floor(std::min(y[0], y[1])));
        const int y1 = static_cast<int>(std::ceil(std::max(y[0], y[1])));
        const int left = std::max(x0, frame.x0), right = std::min(x1 - 1, frame.x1);
        const int top = std::max(y0, frame.y0), bottom = std::min(y1 - 1, frame.y1);
        const GSDrawState& st = b.state;
        // The sampled marks first: the sprite may read the buffer it draws into.
        std::vector<uint32_t> inside;
        if (st.prim.TME && left <= right && top <= bottom) {
            const size_t w = static_cast<size_t>(right - left + 1), h = static_cast<size_t>(bottom - top + 1);
            inside.assign(w * h, st.linearFilter ? kInteriorMark : 0);
            if (!st.linearFilter) sampled(b, x, y, left, right, top, bottom, inside);
        }
        // The pixels inside the outline's marks, which both sides draw.
        if (replaces(st))
            for (const Target* t : {&frame, depth})
                if (t)
                    for (int r = std::max(y0 + 2, t->y0); r <= std::min(y1 - 3, t->y1); ++r)
                        for (int c = std::max(x0 + 2, t->x0); c <= std::min(x1 - 3, t->x1); ++c) unmark(*t, c, r);
        for (const Target* t : {&frame, depth}) {
            if (!t) continue;
            box(*t, x0 - 1, y0 - 1, x1, y0 + 1, kEdgeMark);
            box(*t, x0 - 1, y1 - 2, x1, y1, kEdgeMark);
            box(*t, x0 - 1, y0 - 1, x0 + 1, y1, kEdgeMark);
            box(*t, x1 - 2, y0 - 1, x1, y1, kEdgeMark);
        }
        if (inside.empty()) return;
        const size_t w = static_cast<size_t>(right - left + 1);
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                if (const uint32_t m = inside[static_cast<size_t>(r - top) * w + static_cast<size_t>(c - left)])
                    put(frame, c, r, m);
    }

    // For every pixel of the nearest-sampled sprite: a sampling interior where its two sampling
    // points fall on different texels, else the marks of its texel. The library's point is the
    // pixel's integer position along the coordinate as the vertices give it; the CPU rasterizer's
    // is the pixel's centre between its own corners (the first covered column and row, the whole
    // texel of an FST coordinate), rounded to sixteenths as it samples FST coordinates.
    void sampled(const GSPrimitiveBatch& b, const float* x, const float* y, int left, int right, int top, int bottom,
                 std::vector<uint32_t>& inside) {
        const GSDrawState& st = b.state;
        const GSTex0Reg& tex0 = st.ctx.tex0;
        const GSBatchVertex* v = b.vertices;
        auto coordinate = [&](const GSBatchVertex& p, bool across) {
            if (st.prim.FST) return static_cast<float>(across ? p.u : p.v) / 16.0f;
            const float q = std::fabs(p.q) <= 1e-8f ? 1.0f : p.q;
            return across ? p.s / q * static_cast<float>(st.textureWidth)
                          : p.t / q * static_cast<float>(st.textureHeight);
        };
        auto corner = [&](const GSBatchVertex& p, bool across) {
            if (st.prim.FST) return static_cast<float>((across ? p.u : p.v) >> 4);
            return coordinate(p, across);
        };
        // The texels under the library's and the CPU rasterizer's points of pixel `at`, along the
        // direction running from p0 to p1, wrapped as CLAMP says for that direction.
        const uint64_t clamp = st.ctx.CLAMP;
        auto texels = [&](int at, float p0, float p1, bool across) {
            const GSBatchVertex &a = v[0], &z = v[1];
            const float c0 = coordinate(a, across), c1 = coordinate(z, across);
            const float step = p1 == p0 ? 0.0f : (c1 - c0) / (p1 - p0);
            const float integer = c0 + (static_cast<float>(at) - p0) * step;
            const int first = static_cast<int>(std::ceil(p0)), last = static_cast<int>(std::ceil(p1));
            const int from = std::min(first, last), pixels = std::max(std::abs(last - first), 1);
            const float t0 = corner(a, across), span = corner(z, across) - t0;
            const float centre =
                (static_cast<float>(at - from) + 0.5f) / static_cast<float>(pixels) * span + t0;
            const float size = static_cast<float>(std::max<int>(across ? st.textureWidth : st.textureHeight, 1));
            float sampledAt;
            if (st.prim.FST) {
                sampledAt = std::clamp(std::trunc(centre * 16.0f + 0.5f), 0.0f, 65535.0f) * 0.0625f;
            } else {
                sampledAt = size * (centre / size);
            }
            const int wrapSize = static_cast<int>(size);
            const uint32_t mode = static_cast<uint32_t>(clamp >> (across ? 0 : 2)) & 3;
            const int lo = static_cast<int>((clamp >> (across ? 4 : 24)) & 0x3FF);
            const int hi = static_cast<int>((clamp >> (across ? 14 : 34)) & 0x3FF);
            auto wrap = [&](float f) {
                const int t = static_cast<int>(std::floor(f));
                switch (mode) {
                    case 0: return ((t % wrapSize) + wrapSize) % wrapSize;
                    case 1: return std::clamp(t, 0, wrapSize - 1);
                    case 2: return std::clamp(t, lo, std::max(lo, hi));
                    default: return (t & lo) | hi;
                }
            };
            return std::make_pair(wrap(integer), wrap(sampledAt));
        };
        const GSMem::Reader read = GSMem::readerFor(tex0.PSM);
        auto marksAt = [&](int u, int t) {
            const uint32_t m = read(marks_.data(), tex0.TBP0, tex0.TBW, static_cast<uint32_t>(u) & 2047,
                                    static_cast<uint32_t>(t) & 2047);
            return (m & kInteriorMark) ? kInteriorMark : (m & kEdgeMark) ? kEdgeMark : 0u;
        };
        const size_t w = static_cast<size_t>(right - left + 1);
        bool split = false;
        std::vector<std::pair<int, int>> columns(w);
        for (int c = left; c <= right; ++c) columns[static_cast<size_t>(c - left)] = texels(c, x[0], x[1], true);
        for (int r = top; r <= bottom; ++r) {
            const auto [t0, t1] = texels(r, y[0], y[1], false);
            for (int c = left; c <= right; ++c) {
                const auto [u0, u1] = columns[static_cast<size_t>(c - left)];
                uint32_t& m = inside[static_cast<size_t>(r - top) * w + static_cast<size_t>(c - left)];
                m = u0 != u1 || t0 != t1 ? kInteriorMark : marksAt(u0, t0);
                split = split || u0 != u1 || t0 != t1;
            }
        }
        altWanted_ = split && drawn_ && textureUnmarked(b, 2);
    }

    // The marks travel with the pixels of a local-to-local move.
    void move(const GSTransferCommand& c) {
        const GSMem::Reader read = GSMem::readerFor(c.SPSM);
        const GSMem::Writer write = GSMem::writerFor(c.DPSM);
        const GSMem::Reader readDestination = GSMem::readerFor(c.DPSM);
        std::vector<uint32_t> moved(size_t(c.RRW) * c.RRH), movedUnder(under_ ? moved.size() : 0);
        for (uint32_t y = 0; y < c.RRH; ++y)
            for (uint32_t x = 0; x < c.RRW; ++x) {
                const uint32_t sx = (c.SSAX + x) & 2047, sy = (c.SSAY + y) & 2047;
                moved[y * c.RRW + x] = read(marks_.data(), c.SBP, c.SBW, sx, sy);
                if (under_) movedUnder[y * c.RRW + x] = read(under_->data(), c.SBP, c.SBW, sx, sy);
            }
        for (uint32_t y = 0; y < c.RRH; ++y)
            for (uint32_t x = 0; x < c.RRW; ++x) {
                const uint32_t m = moved[y * c.RRW + x];
                if (!m) continue;
                const uint32_t dx = (c.DSAX + x) & 2047, dy = (c.DSAY + y) & 2047;
                write(marks_.data(), c.DBP, c.DBW, dx, dy, readDestination(marks_.data(), c.DBP, c.DBW, dx, dy) | m);
                if (under_) write(under_->data(), c.DBP, c.DBW, dx, dy, movedUnder[y * c.RRW + x]);
            }
    }

    std::unique_ptr<GSRasterBackend> inner_;
    std::vector<uint8_t>& marks_;
    std::vector<uint8_t>* under_;
    DrawnWords* drawn_;
    uint8_t* memory_ = nullptr;  // the GS memory the inner backend draws into
    // The pages the current primitive may change and their words before it.
    std::vector<uint32_t> pages_;
    std::vector<bool> pageSeen_;
    std::vector<uint8_t> kept_;
    std::vector<uint8_t> onOutline_;  // per word: its latest change was on an edge mark
    // The words on the current triangle's own outline, laid out as GS memory; cleared after each.
    std::vector<uint8_t> ownOutline_;
    // The current flat primitive's word on its outline and where it was put, laid out so too.
    std::vector<uint8_t> flatWord_, flatSet_;
    Kind kind_ = kPoint;
    // The current primitive is sampled nearest from a texture at points that the two sampling rules
    // may put on different texels.
    bool altWanted_ = false;
    std::vector<uint8_t> afterPages_;
};

// Two GS memories seen as one picture of 32-bit words, `library` against the reference `cpu`.
struct Result {
    frame_compare::Result edge;  // the edge rule over every word
    uint64_t inMarked = 0;       // differing words inside sampling interiors
    uint64_t carried = 0;        // differing words that differed so at the vsync before, on both sides
    uint64_t unmarked = 0;       // differing words away from every edge and interior
    uint32_t firstUnmarkedX = 0, firstUnmarkedY = 0;
    uint64_t missing = 0;        // primitives the library left out altogether
    uint32_t firstMissingX = 0, firstMissingY = 0;
    uint64_t pixels = 0;
    // The edge words that differ anew: a difference the sides kept from an earlier vsync was counted
    // there, and the scenery a game builds over many vsyncs would otherwise reach the cap by its
    // edges alone.
    uint64_t counted() const { return edge.differing - inMarked - carried; }
    bool pass() const {
        return !edge.sizesDiffer && edge.outside == 0 && unmarked == 0 && missing == 0 && counted() * 100 <= pixels;
    }
};

// DrawnWords laid out as the two pictures are.
struct DrawnPictures {
    frame_compare::Image owner, before, after, origin, alt;
    frame_compare::Image outline[kOutlineWords], chain[kChainWords], chainCount;
    uint32_t primitives = 0;
    const std::vector<uint8_t>* kinds = nullptr;
};

// A primitive is judged only where it still shows in this many words: one that shows in a pixel or
// two (a sliver, a line shorter than a pixel) may be left out by the GS's own rules.
constexpr uint32_t kShownWords = 3;

// The primitives that still show in `cpu` (their words hold what they drew there, which differs from
// what was there before) and that `library` shows nowhere. A primitive counts as drawn only by what
// the library holds where it drew: at one of its words, that word; else its own word beside it (a
// side may sample a pixel aside; `alt` where the GS's sampling point picks another texel) unless a
// later primitive's word beside it explains the library's word, since that primitive may have been
// drawn a pixel aside; or next to one of its words, the primitive's word where the CPU rasterizer
// holds another (drawn a pixel aside). Never a word its own cannot be told from what was there
// before, nor a neighbour in the library that the CPU rasterizer's memory holds there too.
// It is judged by the words every model draws: a triangle's whole pixels (inside its own band,
// however thin the triangle), every word of a sprite, a line's and a point's words but those next
// to a later primitive of another word, which may cover where a side drew them a pixel aside. Next
// to a later primitive of its own word a line drawn a pixel aside cannot be told from one left out
// (the library's word there is the later one's), and it is taken as left out.
inline void FindMissing(const frame_compare::Image& library, const frame_compare::Image& cpu, const DrawnPictures& d,
                        Result& r) {
    struct Tally {
        uint32_t shown = 0;
        bool drawn = false;
        uint32_t x = 0, y = 0;
    };
    std::vector<Tally> tally(size_t{d.primitives} + 1);
    auto word = [](const frame_compare::Image& i, int x, int y) {
        uint32_t w;
        std::memcpy(&w, i.at(uint32_t(x), uint32_t(y)), 4);
        return w;
    };
    auto inPicture = [&](int x, int y) { return x >= 0 && y >= 0 && x < int(cpu.width) && y < int(cpu.height); };
    auto ownerAt = [&](int x, int y) { return word(d.owner, x, y) & ~kOutlineOwner; };
    // Whether the primitive's word at (x, y) still shows in the CPU rasterizer's memory.
    auto shows = [&](int x, int y, uint32_t id) {
        const uint8_t* c = cpu.at(uint32_t(x), uint32_t(y));
        return ownerAt(x, y) == id && std::memcmp(c, d.after.at(uint32_t(x), uint32_t(y)), 4) == 0 &&
               std::memcmp(c, d.before.at(uint32_t(x), uint32_t(y)), 4) != 0;
    };
    // A later primitive's word beside (x, y) in the CPU rasterizer's memory is `pixel`.
    auto laterExplains = [&](int x, int y, uint32_t id, const uint8_t* pixel) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (inPicture(nx, ny) && ownerAt(nx, ny) > id &&
                    frame_compare::near(pixel, cpu.at(uint32_t(nx), uint32_t(ny))))
                    return true;
            }
        return false;
    };
    // A later primitive of another word beside (x, y), which may cover where a side drew the
    // primitive a pixel aside.
    auto coveredBeside = [&](int x, int y, uint32_t id) {
        const uint8_t* c = cpu.at(uint32_t(x), uint32_t(y));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (inPicture(nx, ny) && ownerAt(nx, ny) > id &&
                    !frame_compare::near(c, cpu.at(uint32_t(nx), uint32_t(ny))))
                    return true;
            }
        return false;
    };
    auto altDrawn = [&](uint32_t id) { return d.kinds && id < d.kinds->size() && ((*d.kinds)[id] & kAltDrawn); };
    auto drawnAt = [&](int x, int y, uint32_t id) {
        const uint8_t* l = library.at(uint32_t(x), uint32_t(y));
        const uint8_t* c = cpu.at(uint32_t(x), uint32_t(y));
        const bool apart = !frame_compare::near(l, d.before.at(uint32_t(x), uint32_t(y)));
        // Its own word where it drew it.
        if (apart && frame_compare::near(l, c)) return true;
        const bool fresh = apart && !laterExplains(x, y, id, l);
        for (int dy = -1; dy <= 1 && fresh; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (!inPicture(nx, ny) || !shows(nx, ny, id)) continue;
                if (frame_compare::near(l, cpu.at(uint32_t(nx), uint32_t(ny)))) return true;
                if (altDrawn(id) && frame_compare::near(l, d.alt.at(uint32_t(nx), uint32_t(ny)))) return true;
            }
        // Drawn a pixel aside: the primitive's word beside it, where the CPU rasterizer has another.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || !inPicture(nx, ny)) continue;
                const uint8_t* beside = library.at(uint32_t(nx), uint32_t(ny));
                if (frame_compare::near(beside, c) && !frame_compare::near(cpu.at(uint32_t(nx), uint32_t(ny)), c) &&
                    !laterExplains(nx, ny, id, beside))
                    return true;
            }
        return false;
    };
    for (uint32_t y = 0; y < cpu.height; ++y)
        for (uint32_t x = 0; x < cpu.width; ++x) {
            const uint32_t owner = word(d.owner, int(x), int(y));
            const uint32_t id = owner & ~kOutlineOwner;
            if (id == 0 || id > d.primitives || !shows(int(x), int(y), id)) continue;
            Tally& t = tally[id];
            const uint8_t kind = d.kinds && id < d.kinds->size() ? ((*d.kinds)[id] & ~kAltDrawn) : kSprite;
            const bool judged = !(owner & kOutlineOwner) &&
                                !((kind == kLine || kind == kPoint) && coveredBeside(int(x), int(y), id));
            if (judged && t.shown++ == 0) t.x = x, t.y = y;
            if (!t.drawn) t.drawn = drawnAt(int(x), int(y), id);
        }
    for (const Tally& t : tally)
        if (t.shown >= kShownWords && !t.drawn && r.missing++ == 0) r.firstMissingX = t.x, r.firstMissingY = t.y;
}

// `markPicture` null (the edge rule alone), or the marks of MarkingBackend laid out as the two
// pictures are; `underPicture` null, or its words under the outlines laid out so too; `drawn` null,
// or the words each primitive changed, which find a primitive left out; `previousLibrary` and
// `previousCpu` null, or the two memories at the vsync before, laid out so too.
inline Result Compare(const frame_compare::Image& library, const frame_compare::Image& cpu,
                      const frame_compare::Image* markPicture, const frame_compare::Image* underPicture = nullptr,
                      const DrawnPictures* drawn = nullptr, const frame_compare::Image* previousLibrary = nullptr,
                      const frame_compare::Image* previousCpu = nullptr) {
    Result r;
    r.pixels = uint64_t(cpu.width) * cpu.height;
    auto fits = [&](const frame_compare::Image* p) {
        return p && p->width == cpu.width && p->height == cpu.height;
    };
    if (!fits(markPicture)) {
        r.edge = frame_compare::compare(library, cpu);
        return r;
    }
    const bool under = fits(underPicture);
    bool changes = drawn && fits(&drawn->owner) && fits(&drawn->before) && fits(&drawn->after) && fits(&drawn->origin);
    for (int i = 0; i < kOutlineWords && changes; ++i) changes = fits(&drawn->outline[i]);
    bool chain = changes && fits(&drawn->chainCount);
    for (int i = 0; i < kChainWords && chain; ++i) chain = fits(&drawn->chain[i]);
    const bool alt = changes && fits(&drawn->alt) && drawn->kinds;
    const bool previous = fits(previousLibrary) && fits(previousCpu);
    // The word of an alt-drawn primitive that still shows at (x, y).
    auto altShown = [&](uint32_t x, uint32_t y) {
        uint32_t o;
        std::memcpy(&o, drawn->owner.at(x, y), 4);
        const uint32_t id = o & ~kOutlineOwner;
        return id != 0 && id < drawn->kinds->size() && ((*drawn->kinds)[id] & kAltDrawn) &&
               std::memcmp(cpu.at(x, y), drawn->after.at(x, y), 4) == 0;
    };
    r.edge = frame_compare::compare(library, cpu, [&](uint32_t x, uint32_t y, const uint8_t* pixel) {
        uint32_t m;
        std::memcpy(&m, markPicture->at(x, y), 4);
        // Sampled at the GS's point rather than the pixel's centre.
        if (alt && (m & (kInteriorMark | kEdgeMark)) && altShown(x, y) &&
            frame_compare::near(pixel, drawn->alt.at(x, y)))
            return true;
        if (!(m & kEdgeMark)) return false;
        // Left undrawn by the primitive that last changed the word (a later outline that passed by
        // without drawing there may have kept another word under it). Whether the primitive was
        // drawn at all is for FindMissing to say, so a tip or a sliver of one pixel passes too.
        if (changes && std::memcmp(cpu.at(x, y), drawn->after.at(x, y), 4) == 0 &&
            (frame_compare::near(pixel, drawn->before.at(x, y)) || frame_compare::near(pixel, drawn->origin.at(x, y))))
            return true;
        if (chain && std::memcmp(cpu.at(x, y), drawn->after.at(x, y), 4) == 0) {
            uint32_t between;
            std::memcpy(&between, drawn->chainCount.at(x, y), 4);
            for (uint32_t i = 0; i < between && i < uint32_t{kChainWords}; ++i)
                if (frame_compare::near(pixel, drawn->chain[i].at(x, y))) return true;
        }
        // Filled by a flat primitive whose outline reaches it, where the other side did not.
        for (int i = 0; i < kOutlineWords && changes; ++i)
            if (std::memcmp(pixel, drawn->outline[i].at(x, y), 4) == 0) return true;
        return under && frame_compare::near(pixel, underPicture->at(x, y)) &&
               frame_compare::explainedBy(library, x, y, cpu.at(x, y));
    });
    if (r.edge.sizesDiffer) return r;
    for (uint32_t y = 0; y < cpu.height; ++y)
        for (uint32_t x = 0; x < cpu.width; ++x) {
            if (std::memcmp(library.at(x, y), cpu.at(x, y), 4) == 0) continue;
            uint32_t m;
            std::memcpy(&m, markPicture->at(x, y), 4);
            // Inside a nearest-sampled textured primitive the library's word is the CPU rasterizer's
            // at the pixel's centre or at the GS's sampling point: a texel further is a fault.
            if (alt && (m & kInteriorMark) && !(m & kEdgeMark) && altShown(x, y)) {
                if (!frame_compare::near(library.at(x, y), cpu.at(x, y)) &&
                    !frame_compare::near(library.at(x, y), drawn->alt.at(x, y))) {
                    if (r.unmarked++ == 0) r.firstUnmarkedX = x, r.firstUnmarkedY = y;
                    continue;
                }
            }
            if (m & kInteriorMark) {
                ++r.inMarked;
            } else if (!(m & kEdgeMark)) {
                if (r.unmarked++ == 0) r.firstUnmarkedX = x, r.firstUnmarkedY = y;
            } else if (previous && std::memcmp(library.at(x, y), previousLibrary->at(x, y), 4) == 0 &&
                       std::memcmp(cpu.at(x, y), previousCpu->at(x, y), 4) == 0) {
                ++r.carried;
            }
        }
    if (changes && r.edge.differing) FindMissing(library, cpu, *drawn, r);
    return r;
}

}  // namespace gouraud
