// Turns one draw into spans for one thread: points, lines, triangles, sprites and antialiased
// edges, each limited to the rows of the bands this rasterizer owns.
#pragma once

#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSScanlineEnvironment.h"
#include "GS/Renderers/SW/GSVertexSW.h"

namespace isa_native {

class alignas(32) GSRasterizer {
public:
    static constexpr int kSpanBufferEntries = 2048;

    GSRasterizer(GSDrawScanline* drawer, int index, int count);
    virtual ~GSRasterizer();
    GSRasterizer(const GSRasterizer&) = delete;
    GSRasterizer& operator=(const GSRasterizer&) = delete;

    void Draw(GSRasterizerData& data);

    bool IsOneOfMyScanlines(int top) const;
    bool IsOneOfMyScanlines(int top, int bottom) const;
    int FindMyNextScanline(int top) const;
    int GetPixels(bool reset);

    int BandShift() const { return m_band_shift; }
    const GSScanlineLocalData& Local() const { return m_local; }

    // Test seam: the next construction behaves as if the span buffer could not be had.
    static void FailNextSpanBufferForTesting();

private:
    template <bool clip>
    void DrawPoint(const GSVertexSW* vertices, int vertex_count, const u16* index, int index_count);
    void DrawLine(const GSVertexSW* vertices, const u16* index);
    void DrawTriangle(const GSVertexSW* vertices, const u16* index);
    void DrawSprite(const GSVertexSW* vertices, const u16* index);
    void DrawTriangleSection(int top, int bottom, GSVertexSW& edge, const GSVertexSW& dedge, const GSVertexSW& dscan,
                             const float origin[2]);
    void DrawScanline(int pixels, int left, int top, const GSVertexSW& scan);

    void DrawEdgeLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, bool aa);
    void DrawEdgeTriangle(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const GSVector4i& edgeA,
                          const GSVector4i& edgeB, bool onEdgeInside);
    template <bool xMajor, bool xForward, bool yForward, bool aa>
    void DrawEdgeLineT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv);
    template <bool xMajor, bool xForward, bool yForward, bool onEdgeInside, bool outsideNegative>
    void DrawEdgeTriangleT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, const GSVector4i& edgeA,
                           const GSVector4i& edgeB);

public:
    static void AddScanline(GSVertexSW* e, int pixels, int left, int top, const GSVertexSW& scan);
    void Flush(const GSVertexSW* vertex, const u16* index, const GSVertexSW& dscan, bool edge);
    void DrawEdge(int pixels, int left, int top, const GSVertexSW& scan);
    // One edge walked with its orientation (non-zero: rows, zero: columns) and side (non-zero: the
    // pixel at or left/above the edge) chosen at run time; the entries wait for Flush.
    void DrawEdge(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, int orientation, int side);

private:
    // The next free span entry. A long antialiased line or triangle outline can produce more
    // entries than the buffer holds; the entries so far are then handed on early, which draws the
    // same pixels because Flush runs the set-up again before drawing.
    GSVertexSW* NextEntry();
    bool RowPasses(int y) const { return !((m_scan_mask & 2) && !((m_scan_mask ^ y) & 1)); }
    void CountSpan(int pixels, int left) {
        m_pixels.actual += static_cast<u32>(pixels);
        m_pixels.total += static_cast<u32>(((left + pixels + 3) & ~3) - (left & ~3));
    }

    using DrawEdgeLinePtr = void (GSRasterizer::*)(const GSVertexSW&, const GSVertexSW&, const GSVertexSW&);
    using DrawEdgeTrianglePtr = void (GSRasterizer::*)(const GSVertexSW&, const GSVertexSW&, const GSVertexSW&,
                                                       const GSVector4i&, const GSVector4i&);
    static const DrawEdgeLinePtr m_draw_edge_line[16];
    static const DrawEdgeTrianglePtr m_draw_edge_triangle[32];

    GSDrawScanline* m_drawer;
    int m_thread_index;
    int m_thread_count;
    int m_band_shift;
    u8* m_band_owned = nullptr;
    int m_band_entries = 0;
    u8 m_scan_mask = 0;
    GSVector4i m_scissor{};
    float m_scissor_fx[4] = {};
    float m_scissor_fy[4] = {};
    struct {
        GSVertexSW* buff = nullptr;
        int count = 0;
    } m_edge;
    struct {
        u32 sum = 0;
        u32 actual = 0;
        u32 total = 0;
    } m_pixels;
    u32 m_prim_count = 0;
    GSScanlineLocalData m_local{};
    GSSetupPrimPtr m_setup_prim = nullptr;
    GSDrawScanlinePtr m_draw_scanline = nullptr;
    GSDrawScanlinePtr m_draw_edge = nullptr;
    // The primitive whose entries the buffer holds, for a flush when it fills up.
    const GSVertexSW* m_flush_vertex = nullptr;
    const u16* m_flush_index = nullptr;
    bool m_flush_edge = false;
};

// Draws each draw at once on the calling thread, owning every row.
class alignas(32) GSSingleRasterizer {
public:
    GSSingleRasterizer() : m_rasterizer(&m_drawer, 0, 1) {}
    virtual ~GSSingleRasterizer() = default;

    void Draw(GSRasterizerData& data);
    void Sync() {}
    bool IsSynced() const { return true; }
    int GetPixels(bool reset) { return m_rasterizer.GetPixels(reset); }

private:
    GSDrawScanline m_drawer;
    GSRasterizer m_rasterizer;
};

}  // namespace isa_native
