// A software-renderer rig without a device: GS registers and vertices become a draw record whose
// selector holds the fields a test names, drawn by the reference functions into a GS local memory.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSRingHeap.h"
#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "GS/ZorvexConfigGS.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace swtest {

using isa_native::GSDrawScanline;
using isa_native::GSRasterizer;
using isa_native::GSRasterizerData;

// Restores the band height option around a test.
struct BandHeight {
    // The member initializer reads the option before the constructor body overwrites it, so the
    // old value is the one put back. Nested objects unwind in reverse order and each restores what
    // it found.
    u16 saved = GSConfig.SwRasterBandHeight;
    explicit BandHeight(u16 v) { GSConfig.SwRasterBandHeight = v; }
    ~BandHeight() { GSConfig.SwRasterBandHeight = saved; }
};

// A vertex in pixels (window offset 0), colour as 0xAABBGGRR.
inline GSVertex Vtx(float x, float y, u32 z = 0, u32 rgba = 0xFFFFFFFF, u32 fog = 0) {
    GSVertex v{};
    // Positions are fixed point with four fraction bits, so 100.5 is stored as 1608. The cast to
    // 16 bits means x and y must lie from 0 to just under 4096.
    v.X = static_cast<u16>(std::lround(x * 16.0f));
    v.Y = static_cast<u16>(std::lround(y * 16.0f));
    v.Z = z;
    v.R = rgba & 0xFF;
    v.G = (rgba >> 8) & 0xFF;
    v.B = (rgba >> 16) & 0xFF;
    v.A = rgba >> 24;
    v.FOG = fog;
    v.Q = 1.0f;
    return v;
}
// Takes and returns the vertex by value, so it can wrap a Vtx call; q replaces the 1.0 that Vtx
// set.
inline GSVertex WithST(GSVertex v, float s, float t, float q = 1.0f) {
    v.S = s, v.T = t, v.Q = q;
    return v;
}
inline GSVertex WithUV(GSVertex v, float u, float vv) {
    // Texel coordinates also carry four fraction bits: 2.5 becomes 40.
    v.U = static_cast<u16>(std::lround(u * 16.0f));
    v.V = static_cast<u16>(std::lround(vv * 16.0f));
    return v;
}

struct DrawSpec {
    u32 primClass = GS_TRIANGLE_CLASS;
    std::vector<GSVertex> vertices;
    std::vector<u16> indices;
    GIFRegFRAME FRAME;
    GIFRegZBUF ZBUF;
    GIFRegXYOFFSET XYOFFSET;
    GIFRegTEX0 TEX0;
    GSVector4i scissor{0, 0, 640, 448};
    u8 scanMask = 0;
    bool tme = false, fst = false, qdiv = false;
    DrawSpec() {
        // The width counts units of 64 pixels, so 10 gives the 640 pixels of the default scissor.
        // At 32 bits, 448 such rows take 1146880 bytes, so a frame at base 0 ends below the depth
        // buffer.
        FRAME.FBW = 10;
        ZBUF.ZBP = 0x100;  // 8 KiB pages: 2 MiB in
        // Depth writes are off until a test clears this bit; Fill derives both the zw field and
        // the depth mask from it.
        ZBUF.ZMSK = 1;
    }
};

// The mask keeps the table index within the 64 possible format codes.
inline u32 FormatClass(u32 psm) { return GSLocalMemory::m_psm[psm & 63].formatClass; }

// The frame mask as the pixel pipeline applies it: the 16-bit formats keep the upper half.
inline u32 FrameMaskFor(const GIFRegFRAME& f) {
    const u32 m = static_cast<u32>(f.FBMSK);
    switch (FormatClass(static_cast<u32>(f.PSM))) {
        // A set bit protects the frame bit, so the 24-bit formats protect the unused top byte.
        case 1: return m | 0xFF000000u;
        case 2:
            // The register masks eight bits per channel, while a 16-bit pixel keeps the top five
            // of each colour and the top bit of alpha. Bits 3-7, 11-15, 19-23 and 31 therefore
            // move to 0-4, 5-9, 10-14 and 15. A mask of 0xF8 gives 0xFFFF001F, while 0x07 gives
            // 0xFFFF0000 because those low bits don't exist in the pixel.
            return 0xFFFF0000u | ((m >> 3) & 0x1F) | ((m >> 6) & 0x3E0) | ((m >> 9) & 0x7C00) | ((m >> 16) & 0x8000);
        default: return m;
    }
}

// Records made here point into the rig's memory, vertex arrays and index lists, so the rig must
// outlive them. Converted vertices and indices pile up until it is destroyed, even when the record
// itself is gone sooner.
class Rig {
public:
    GSLocalMemory mem;

    Rig() { GSVertexSW::InitStatic(); }

    // One draw record: converted vertices, registers, and a selector with the class, formats and
    // frame/depth use filled in before `sel` names the rest.
    std::unique_ptr<GSRasterizerData> Make(const DrawSpec& d, const std::function<void(GSScanlineSelector&)>& sel = {},
                                           const std::function<void(GSScanlineGlobalData&)>& global = {}) {
        auto data = std::make_unique<GSRasterizerData>();
        Fill(data.get(), d, sel, global);
        return data;
    }

    // The same record in a block of the ring heap, as the renderer queues it.
    GSRingHeap::SharedPtr<GSRasterizerData> MakeShared(GSRingHeap& heap, const DrawSpec& d,
                                                       const std::function<void(GSScanlineSelector&)>& sel = {},
                                                       const std::function<void(GSScanlineGlobalData&)>& global = {}) {
        auto p = heap.make_shared<GSRasterizerData>();
        Fill(p.get(), d, sel, global);
        return p;
    }

    // The order matters: class, formats and defaults go in first, then `sel` may change the
    // selector, then the masks and offsets are derived, then `global` may replace any of them, and
    // the drawer sees the finished record last.
    void Fill(GSRasterizerData* data, const DrawSpec& d, const std::function<void(GSScanlineSelector&)>& sel,
              const std::function<void(GSScanlineGlobalData&)>& global) {
        const size_t n = d.vertices.size();
        // An empty vertex list still gets one element, so the record holds a pointer to a real
        // vertex. Growing the outer vector moves the owning pointers and not the arrays, which
        // keeps earlier records valid.
        m_vertices.emplace_back(std::make_unique<GSVertexSW[]>(n ? n : 1));
        GSVertexSW* out = m_vertices.back().get();
        GSDrawingContext ctx{};
        ctx.XYOFFSET = d.XYOFFSET;
        ctx.TEX0 = d.TEX0;
        ctx.ZBUF = d.ZBUF;
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(d.primClass, d.tme, d.fst, d.qdiv)](&ctx, out, d.vertices.data(),
                                                                                    static_cast<unsigned>(n));
        data->vertices = out;
        data->vertexCount = static_cast<int>(n);
        if (!d.indices.empty()) {
            m_indices.emplace_back(d.indices);
            // The pointer is taken from the stored copy, not from the spec, which may be a
            // temporary. Later growth moves the inner vectors, and a move keeps their buffers in
            // place.
            data->indices = m_indices.back().data();
            data->indexCount = static_cast<int>(d.indices.size());
        }
        data->primClass = d.primClass;
        data->scissor = d.scissor;
        data->scanMask = d.scanMask;
        // Starts inside out so that the first vertex sets all four sides. Without vertices it
        // stays that way, with left greater than right.
        GSVector4i bb(1 << 30, 1 << 30, -(1 << 30), -(1 << 30));
        for (size_t i = 0; i < n; i++) {
            const float x = out[i].position.f[0], y = out[i].position.f[1];
            bb.left = std::min(bb.left, static_cast<int>(std::floor(x)));
            bb.top = std::min(bb.top, static_cast<int>(std::floor(y)));
            // The right and bottom sides lie one past the pixel holding the vertex: x = 100.5
            // gives left 100 and right 101, and x = 24 gives right 25.
            bb.right = std::max(bb.right, static_cast<int>(std::floor(x)) + 1);
            bb.bottom = std::max(bb.bottom, static_cast<int>(std::floor(y)) + 1);
        }
        data->bbox = bb;

        GSScanlineGlobalData& g = data->global;
        GSScanlineSelector& s = g.selector;
        s.prim = d.primClass;
        s.fpsm = FormatClass(static_cast<u32>(d.FRAME.PSM));
        // The register holds the low bits of the depth format; the OR completes the code, so 2
        // becomes 0x32. The depth offset below needs the same step.
        s.zpsm = FormatClass(static_cast<u32>(d.ZBUF.PSM) | 0x30);
        s.tfx = 4;
        s.atst = 1;
        s.ztst = 1;
        s.aba = s.abb = s.abc = s.abd = 3;
        s.fwrite = 1;
        // A `sel` that sets zw alone doesn't open depth writes, since the depth mask below still
        // follows ZMSK.
        s.zw = d.ZBUF.ZMSK ? 0 : 1;
        // Log2 of the texture width less 3, held at 0 for small textures: TW 8 gives 5, and TW 2
        // gives 0.
        s.tw = d.TEX0.TW > 3 ? d.TEX0.TW - 3 : 0;
        s.fst = d.fst;
        if (sel)
            sel(s);
        g.localMemory = mem.vm8;
        // Base pointers count pages while the offset lookup takes blocks, 32 to a page. Depth has
        // no width field of its own and shares the frame's.
        g.frameOffset = GSLocalMemory::GetOffset(static_cast<u32>(d.FRAME.FBP) * 32, static_cast<u32>(d.FRAME.FBW),
                                                 static_cast<u32>(d.FRAME.PSM));
        g.depthOffset = GSLocalMemory::GetOffset(static_cast<u32>(d.ZBUF.ZBP) * 32, static_cast<u32>(d.FRAME.FBW),
                                                 static_cast<u32>(d.ZBUF.PSM) | 0x30);
        GSPixelOffset4* po = mem.GetPixelOffset4(d.FRAME, d.ZBUF);
        g.rowOffsets = po->row;
        g.columnOffsets = po->col;
        const u32 fm = FrameMaskFor(d.FRAME);
        // Reads zpsm after `sel` has run, so an override there also changes the protected bits.
        const u32 zm = d.ZBUF.ZMSK ? 0xFFFFFFFFu : (s.zpsm == 1 ? 0xFF000000u : s.zpsm == 2 ? 0xFFFF0000u : 0u);
        for (int k = 0; k < 4; k++) {
            g.frameMask.u[k] = fm;
            g.depthMask.u[k] = zm;
        }
        g.uvMask.u[0] = g.uvMask.u[1] = g.uvMask.u[2] = g.uvMask.u[3] = 0;
        for (int k = 0; k < 4; k++) {
            g.uvMin.w[k] = g.uvMin.w[4 + k] = 0;
            // The low four words limit u and the high four limit v, each to the last texel: TW 6
            // gives 63.
            g.uvMax.w[k] = static_cast<u16>((1 << d.TEX0.TW) - 1);
            g.uvMax.w[4 + k] = static_cast<u16>((1 << d.TEX0.TH) - 1);
        }
        if (global)
            global(g);
        m_drawer.SetupDraw(*data);
    }

    // Draws with one rasterizer that owns every row, or with `count` band owners one after another.
    void Draw(GSRasterizerData& data, int count = 1) {
        // The owners run in turn on the calling thread with the same record, so together they
        // cover the rows without any timing effects.
        for (int i = 0; i < count; i++) {
            GSRasterizer r(&m_drawer, i, count);
            r.Draw(data);
        }
    }
    // Draws with one rasterizer that owns every row and says what it drew.
    GSRasterizer::DrawCounts DrawCounted(GSRasterizerData& data) {
        GSRasterizer r(&m_drawer, 0, 1);
        r.Draw(data);
        return r.LastDrawCounts();
    }
    void Draw(const DrawSpec& d, const std::function<void(GSScanlineSelector&)>& sel = {},
              const std::function<void(GSScanlineGlobalData&)>& global = {}) {
        auto data = Make(d, sel, global);
        Draw(*data);
    }

    // Reads raw memory as 32-bit pixels without looking at the spec's PSM, so the caller picks the
    // accessor that matches the format.
    u32 Frame32(int x, int y, const DrawSpec& d = DrawSpec()) const {
        return mem.ReadPixel32(x, y, static_cast<u32>(d.FRAME.FBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    u32 Frame16(int x, int y, const DrawSpec& d) const {
        return mem.ReadPixel16(x, y, static_cast<u32>(d.FRAME.FBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    u32 Depth32(int x, int y, const DrawSpec& d = DrawSpec()) const {
        return mem.ReadPixel32Z(x, y, static_cast<u32>(d.ZBUF.ZBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    u32 Depth16(int x, int y, const DrawSpec& d) const {
        return mem.ReadPixel16Z(x, y, static_cast<u32>(d.ZBUF.ZBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    void SetFrame32(int x, int y, u32 c, const DrawSpec& d = DrawSpec()) {
        mem.WritePixel32(x, y, c, static_cast<u32>(d.FRAME.FBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    void SetFrame16(int x, int y, u32 c, const DrawSpec& d) {
        mem.WritePixel16(x, y, c, static_cast<u32>(d.FRAME.FBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    void SetDepth32(int x, int y, u32 z, const DrawSpec& d = DrawSpec()) {
        mem.WritePixel32Z(x, y, z, static_cast<u32>(d.ZBUF.ZBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    void SetDepth16(int x, int y, u32 z, const DrawSpec& d) {
        mem.WritePixel16Z(x, y, z, static_cast<u32>(d.ZBUF.ZBP) * 32, static_cast<u32>(d.FRAME.FBW));
    }
    void Clear() { std::memset(mem.vm8, 0, GSLocalMemory::m_vmsize); }
    // Copies the whole local memory, so comparing two snapshots also shows writes outside the
    // frame and depth buffers.
    std::vector<u8> Snapshot() const { return std::vector<u8>(mem.vm8, mem.vm8 + GSLocalMemory::m_vmsize); }

private:
    GSDrawScanline m_drawer;
    std::vector<std::unique_ptr<GSVertexSW[]>> m_vertices;
    std::vector<std::vector<u16>> m_indices;
};

// What a rasterizer hands the draw functions, for tests of coverage and walks: each span or edge
// pixel as (left, top, pixels, coverage).
struct Entry {
    int left, top, pixels;
    u32 coverage;
    // Compares all four fields, so recorded lists can be checked as whole vectors.
    bool operator==(const Entry&) const = default;
};
std::vector<Entry>& Recorded();
void RecordSetup(const GSVertexSW*, const u16*, const GSVertexSW&, GSScanlineLocalData&);
void RecordScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData&);
void RecordEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData&);
// Call this once the selector is final, because aa1 decides here whether an edge function is set.
// The list is shared and entries don't name their record, so arming a second record drops what the
// first one left.
inline void UseRecorder(GSRasterizerData& d) {
    d.global.setupPrim = &RecordSetup;
    d.global.drawScanline = &RecordScanline;
    d.global.drawEdge = d.global.selector.aa1 ? &RecordEdge : nullptr;
    Recorded().clear();
}

}  // namespace swtest
