// The scanline drawer: it supplies each draw's set-up, scanline and edge functions, and holds the
// reference pixel path that defines what every such function computes. For now every key gets the
// reference functions; generated code will take their place key by key with the same results.
#pragma once

#include "GS/Renderers/SW/GSScanlineEnvironment.h"
#include "GS/Renderers/SW/GSVertexSW.h"

namespace isa_native {

class GSDrawScanline {
public:
    GSDrawScanline() = default;
    virtual ~GSDrawScanline() = default;
    GSDrawScanline(const GSDrawScanline&) = delete;
    GSDrawScanline& operator=(const GSDrawScanline&) = delete;

    // Producer thread, before the draw is queued: stores the draw's three functions. False when no
    // function could be had for the draw's keys (the code reserve is full or unavailable).
    bool SetupDraw(GSRasterizerData& data);
    // Empties the code reserve; only while no rasterizer thread runs generated code.
    void ResetCodeCache();
    // Test seam: the next `count` SetupDraw calls fail as a full or unusable reserve does.
    static void FailSetupDrawForTesting(int count);
    // Rasterizer thread, at the start of each draw: points the thread's local data at the draw.
    static void BeginDraw(const GSRasterizerData& data, GSScanlineLocalData& local);

    static void CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan,
                           GSScanlineLocalData& local);
    static void CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
    static void CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local,
                              GSScanlineSelector sel);
    static void CDrawEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
    static void DrawRect(const GSVector4i& r, const GSVertexSW& v, GSScanlineLocalData& local);
};

}  // namespace isa_native
