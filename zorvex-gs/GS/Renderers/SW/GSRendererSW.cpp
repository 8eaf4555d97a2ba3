#include "GS/Renderers/SW/GSRendererSW.h"

#include "GS/GSLocalMemoryFunctions.h"
#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "common/AlignedMalloc.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace isa_native {

namespace {
bool s_fail_next_output_buffer = false;
GSRendererSW::DrawObserver s_draw_observer = nullptr;
void (*s_before_sync)(int reason) = nullptr;

inline s32 Trunc(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline float Lane(__m128 v, int i) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
}  // namespace

void GSRendererSW::FailNextOutputBufferForTesting() { s_fail_next_output_buffer = true; }
void GSRendererSW::SetDrawObserverForTesting(DrawObserver observer) { s_draw_observer = observer; }
void GSRendererSW::SetBeforeSyncForTesting(void (*fn)(int reason)) { s_before_sync = fn; }

GSRendererSW::GSRendererSW(int threads) {
    for (int i = 0; i < 512; i++) {
        m_fzb_pages[i].store(0, std::memory_order_relaxed);
        m_tex_pages[i].store(0, std::memory_order_relaxed);
    }
    m_native_scale = true;
    m_texture_cache = std::make_unique<GSTextureCacheSW>(m_local_mem);
    m_rasterizer = GSRasterizerList::Create(threads);
    void* buffer = s_fail_next_output_buffer ? nullptr : _aligned_malloc(kOutputBufferBytes, 32);
    s_fail_next_output_buffer = false;
    m_output_buffer = static_cast<u8*>(buffer);
}

GSRendererSW::~GSRendererSW() { ReleaseResources(); }

std::unique_ptr<GSRendererSW> GSRendererSW::Create(int threads) {
    auto r = std::make_unique<GSRendererSW>(threads);
    // Without its staging buffer no frame could ever be shown: the open step reports the failure
    // and the caller falls back, instead of a null buffer being written later.
    if (!r->Valid()) {
        std::fprintf(stderr, "GS/SW: the 4 MiB output buffer could not be allocated\n");
        return nullptr;
    }
    return r;
}

std::unique_ptr<GSRenderer> makeGSRendererSW(int threads) { return GSRendererSW::Create(threads); }

std::unique_ptr<GSRenderer> GSSoftwareRendererFactoryForTesting(GSRendererType type, int sw_threads) {
    if (type != GSRendererType::SW)
        return nullptr;
    GSVertexSW::InitStatic();
    return makeGSRendererSW(sw_threads);
}

void GSRendererSW::Destroy() {
    ReleaseResources();
    GSRenderer::Destroy();
}

// The workers stop first: the draws they still hold point at cached textures and output memory.
void GSRendererSW::ReleaseResources() {
    m_rasterizer.reset();
    m_texture_cache.reset();
    for (GSTexture*& t : m_output_textures) {
        if (t && g_gs_device)
            g_gs_device->Recycle(t);
        t = nullptr;
    }
    _aligned_free(m_output_buffer);
    m_output_buffer = nullptr;
}

void GSRendererSW::Sync(int reason) {
    if (!m_rasterizer)
        return;
    if (s_before_sync)
        s_before_sync(reason);
    m_rasterizer->Sync();
    g_perfmon.Put(GSPerfMon::Fillrate, static_cast<double>(m_rasterizer->GetPixels(true)));
}

void GSRendererSW::ReadbackTextureCache() { Sync(9); }

void GSRendererSW::Reset(bool hardware_reset) {
    Sync(8);
    if (m_texture_cache)
        m_texture_cache->RemoveAll();
    GSRenderer::Reset(hardware_reset);
}

void GSRendererSW::VSync(u32 field, bool registers_written, bool idle_frame) {
    Sync(0);
    const u32 closures = s_device_loss_closures;
    GSRenderer::VSync(field, registers_written, idle_frame);
    // A device lost for good closed the library during the frame, this renderer with it.
    if (s_device_loss_closures != closures)
        return;
    if (m_texture_cache)
        m_texture_cache->IncAge();
    m_transfer_list.clear();
}

GSRendererSW::SharedData::~SharedData() {
    ReleasePages();
    if (global.clut)
        GSRingHeap::free_internal(reinterpret_cast<u8*>(const_cast<u32*>(global.clut)) - 8, 1024 + 8);
    if (global.ditherTable)
        GSRingHeap::free_internal(static_cast<u8*>(const_cast<void*>(global.ditherTable)) - 8, 128 + 8);
    if (heapBlock)
        GSRingHeap::free_internal(heapBlock, heapBlockBytes + 8);
}

void GSRendererSW::Draw() {
    if (!m_rasterizer)
        return;
    const GSDrawingContext& ctx = *m_current_context;
    const GIFRegPRIM& PRIM = *m_prim_reg;

    // The large-ST option has no key here and stays off.
    RewriteVerticesIfLargeST(GSVector4(32766.0f / static_cast<float>(1 << ctx.TEX0.TW),
                                       32766.0f / static_cast<float>(1 << ctx.TEX0.TH), 32766.0f, 32766.0f),
                             true);

    GSRingHeap::SharedPtr<SharedData> sd = m_vertex_heap.make_shared<SharedData>(this);
    SharedData* data = sd.get();
    data->primClass = static_cast<u32>(m_vertex_trace.m_primclass);

    const GSVertexQueue& vq = *m_vertex_queue;
    const GSIndexQueue& iq = *m_index_queue;
    const u32 m = iq.count;
    u32 n = vq.indexed ? vq.indexed : vq.count;
    // Every index must name a converted vertex.
    for (u32 k = 0; k < m; k++)
        n = std::max<u32>(n, iq.data[k] + 1u);
    n = std::min<u32>(n, vq.count);
    const size_t vbytes = size_t{128} * ((n + 1) / 2) + size_t{4} * m;
    u8* block = static_cast<u8*>(m_vertex_heap.alloc_internal(vbytes, 63, 8));
    *reinterpret_cast<u64*>(block) = vbytes + 8;
    data->heapBlock = block;
    data->heapBlockBytes = static_cast<u32>(vbytes);
    data->vertices = reinterpret_cast<GSVertexSW*>(block + 8);
    data->vertexCount = static_cast<int>(n);
    data->indices = reinterpret_cast<u16*>(block + 8 + size_t{128} * ((n + 1) / 2));
    data->indexCount = static_cast<int>(m);
    data->scanMask = static_cast<u8>(m_active_env ? m_active_env->SCANMSK.MSK : m_environment.SCANMSK.MSK);

    // A mipmapped draw keeps q: its level of detail comes from q per pixel. Otherwise one shared q is
    // divided out here (a q of 1 needs no division), and a sprite's pairs always are.
    bool qdiv = false;
    if (PRIM.TME && !PRIM.FST && !IsMipMapActive()) {
        const bool qEqual = (m_vertex_trace.m_eq & (1u << 22)) != 0;
        qdiv = qEqual ? Lane(m_vertex_trace.m_min.t, 2) != 1.0f : data->primClass == GS_SPRITE_CLASS;
    }
    GSVertexSW::s_cvb[GSVertexSW::CvbIndex(data->primClass, PRIM.TME, PRIM.FST, qdiv)](&ctx, data->vertices, vq.data, n);
    if (m)
        std::memcpy(data->indices, iq.data, size_t{2} * m);

    const float minx = Lane(m_vertex_trace.m_min.p, 0), miny = Lane(m_vertex_trace.m_min.p, 1);
    const float maxx = Lane(m_vertex_trace.m_max.p, 0), maxy = Lane(m_vertex_trace.m_max.p, 1);
    GSVector4i bb;
    if (data->primClass == GS_POINT_CLASS || data->primClass == GS_LINE_CLASS) {
        bb = GSVector4i(Trunc(std::floor(minx + 0.5f)), Trunc(std::floor(miny + 0.5f)), Trunc(std::floor(maxx + 0.5f)),
                        Trunc(std::floor(maxy + 0.5f)));
    } else {
        bb = GSVector4i(Trunc(std::ceil(minx)), Trunc(std::ceil(miny)), Trunc(std::floor(maxx)), Trunc(std::floor(maxy)));
    }
    if (PRIM.AA1 && (data->primClass == GS_LINE_CLASS || data->primClass == GS_TRIANGLE_CLASS)) {
        bb.left--, bb.top--, bb.right++, bb.bottom++;
    }
    bb.right++, bb.bottom++;
    data->bbox = bb;
    data->scissor = ctx.scissor_rect;
    data->frame = g_perfmon.GetFrame();

    const GSVector4i& sc = data->scissor;
    GSVector4i r;
    r.left = std::clamp(bb.left, sc.left, sc.right);
    r.right = std::clamp(bb.right, sc.left, sc.right);
    r.top = std::clamp(bb.top, sc.top, sc.bottom);
    r.bottom = std::clamp(bb.bottom, sc.top, sc.bottom);

    if (!GetScanlineGlobalData(data)) {
        m_dropped_draws++;
        return;
    }

    const GSScanlineSelector sel = data->global.selector;
    GSOffset::PageLooper fbl{}, zbl{};
    const bool fb = sel.fwrite || sel.ftest;
    const bool zb = sel.zw || sel.ztest;
    if (fb)
        fbl = ctx.fb_offset.pageLooperForRect(r);
    if (zb)
        zbl = ctx.zb_offset.pageLooperForRect(r);

    data->rowOrder = fb && zb && (sel.fwrite || sel.zw) && PagesMeet(fbl, zbl);
    // Such a draw's spans go one pixel per call (GSRasterizer::DrawSpan), where a span without the
    // per-pixel edge test would store all four pixels of its group.
    if (data->rowOrder)
        data->global.selector.notest = 0;
    if (CheckTargetPages(fb ? &fbl : nullptr, zb ? &zbl : nullptr, r))
        data->syncPoint = SyncTarget;
    if (CheckSourcePages(data))
        data->syncPoint = SyncSource;
    data->UsePages(fb ? &fbl : nullptr, static_cast<int>(ctx.fb_offset.m_psm), zb ? &zbl : nullptr,
                   static_cast<int>(ctx.zb_offset.m_psm));

    GSRingHeap::SharedPtr<GSRasterizerData> item(sd);
    sd.reset();
    if (GSConfig.ShouldDump(s_n, g_perfmon.GetFrame())) {
        // Local memory before the draw, then after it.
        Sync(3);
        DumpDrawPictures(false, r);
        Queue(item);
        Sync(4);
        DumpDrawPictures(true, r);
    } else {
        Queue(item);
    }
}

void GSRendererSW::DumpDrawPictures(bool after, const GSVector4i& r) {
    const GSDrawingContext& ctx = *m_current_context;
    const long long n = static_cast<long long>(s_n), f = static_cast<long long>(g_perfmon.GetFrame());
    // A 16-bit texture drawn by sprites into a 16-bit frame is usually a channel shuffle: the 32-bit
    // view of the same memory shows what it moves.
    const bool shuffle = (ctx.FRAME.PSM & 2) != 0 && (ctx.TEX0.PSM & 3) == 2 && m_vertex_trace.m_primclass == GS_SPRITE_CLASS;
    if (!after && GSConfig.GetFlag(kDumpTexturesFlag) && m_prim_reg->TME) {
        const u32 tbp = static_cast<u32>(ctx.TEX0.TBP0), tbw = static_cast<u32>(ctx.TEX0.TBW);
        const u32 psm = static_cast<u32>(ctx.TEX0.PSM);
        const int w = 1 << ctx.TEX0.TW, h = 1 << ctx.TEX0.TH;
        if (shuffle)
            m_local_mem.SaveBMP(GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_32bits.bmp", n, f, tbp), tbp, tbw, 0, w, h);
        m_local_mem.SaveBMP(GetDrawDumpPath("%05lld_f%05lld_itexraw_%05x_%s.bmp", n, f, tbp, GSUtil::GetPSMName(static_cast<int>(psm))),
                            tbp, tbw, psm, w, h);
    }
    if (GSConfig.GetFlag(kDumpRenderTargetsFlag)) {
        const u32 fbp = static_cast<u32>(ctx.FRAME.FBP) * 32, fbw = static_cast<u32>(ctx.FRAME.FBW);
        const u32 psm = static_cast<u32>(ctx.FRAME.PSM);
        if (shuffle)
            m_local_mem.SaveBMP(GetDrawDumpPath(after ? "%05lld_f%05lld_rt1_%05x_32bits.bmp" : "%05lld_f%05lld_rt0_%05x_32bits.bmp",
                                                n, f, fbp),
                                fbp, fbw, 0, r.right, r.bottom);
        m_local_mem.SaveBMP(GetDrawDumpPath(after ? "%05lld_f%05lld_rt1_%05x_%s.bmp" : "%05lld_f%05lld_rt0_%05x_%s.bmp", n, f, fbp,
                                            GSUtil::GetPSMName(static_cast<int>(psm))),
                            fbp, fbw, psm, r.right, r.bottom);
    }
    if (GSConfig.GetFlag(kDumpDepthFlag)) {
        const u32 zbp = static_cast<u32>(ctx.ZBUF.ZBP) * 32, fbw = static_cast<u32>(ctx.FRAME.FBW);
        const u32 psm = static_cast<u32>(ctx.ZBUF.PSM) | 0x30;
        m_local_mem.SaveBMP(GetDrawDumpPath(after ? "%05lld_f%05lld_rz1_%05x_%s.bmp" : "%05lld_f%05lld_rz0_%05x_%s.bmp", n, f, zbp,
                                            GSUtil::GetPSMName(static_cast<int>(psm))),
                            zbp, fbw, psm, r.right, r.bottom);
    }
}

void GSRendererSW::Queue(GSRingHeap::SharedPtr<GSRasterizerData>& item) {
    SharedData* sd = static_cast<SharedData*>(item.get());
    if (sd->syncPoint == SyncSource)
        Sync(1);
    sd->UpdateSource();
    if (sd->syncPoint == SyncTarget)
        Sync(2);
    m_last_global = sd->global;
    if (s_draw_observer)
        s_draw_observer(*sd);
    if (sd->rowOrder)
        m_rasterizer->QueueInRowOrder(item);
    else
        m_rasterizer->Queue(item);
    const GSScanlineSelector sel = sd->global.selector;
    if (sel.fwrite)
        m_texture_cache->InvalidatePages(sd->fbPages, sd->fbPsm);
    if (sel.zw)
        m_texture_cache->InvalidatePages(sd->zbPages, sd->zbPsm);
}

GSTexture* GSRendererSW::GetOutput(int i, float& scale, int&) {
    if (!m_output_buffer)
        return nullptr;
    Sync(5);
    const int index = i >= 0 ? i : 1;
    const GSVector2i size = m_read_circuits.GetFramebufferSize(i);
    const GSVector4i rect = m_read_circuits.GetFramebufferRect(i);
    if (rect.right <= rect.left || rect.bottom <= rect.top)
        return nullptr;
    const auto& c = m_read_circuits.circuits[index];
    const u32 fbp = static_cast<u32>(c.fbp), fbw = static_cast<u32>(c.fbw), psm = static_cast<u32>(c.psm);
    if (fbw == 0 || size.x < 0 || size.y < 0)
        return nullptr;
    // A shown rectangle may reach past the buffer's right edge (an origin inside a page, a display as
    // wide as the buffer): the read circuit addresses those columns as any other, into the pages that
    // follow, so the texture is widened to hold them. It starts at the page column of the origin.
    const int page_w = GSLocalMemory::m_psm[psm & 63].pageSize.x;
    const int shown_right = rect.right - (rect.left & ~(page_w - 1));
    const int w = std::max(static_cast<int>(fbw) * 64, (shown_right + page_w - 1) & ~(page_w - 1)), h = size.y;
    if (!g_gs_device || !g_gs_device->ResizeRenderTarget(&m_output_textures[index], w, h, false, false)) {
        scale = 1.0f;
        return m_output_textures[index];
    }
    m_read_circuits.RemoveFramebufferOffset(i);
    ReadFrame(fbp, fbw, psm, rect, w, h);
    // Rows and columns past the staging buffer were not read; the texture gets what was.
    const int uw = std::min(w, kOutputPitch / 4), uh = std::min(h, kOutputRows);
    m_output_textures[index]->Update(GSVector4i(0, 0, uw, uh), m_output_buffer, kOutputPitch, 0);
    const int frame = static_cast<int>(g_perfmon.GetFrame());
    if (GSConfig.GetFlag(kDumpOutputFramesFlag) && GSConfig.ShouldDump(s_n, frame))
        m_output_textures[index]->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
                                                       static_cast<long long>(frame), i, fbp * 32,
                                                       GSUtil::GetPSMName(static_cast<int>(psm))));
    scale = 1.0f;
    return m_output_textures[index];
}

void GSRendererSW::ReadFrame(u32 fbp, u32 fbw, u32 psm, const GSVector4i& rect, int w, int h) {
    const GSPixelFormatInfo& f = GSLocalMemory::m_psm[psm & 63];
    const int bw = f.blockSize.x, bh = f.blockSize.y;
    // The texture starts at the page that holds the display's origin: the read circuits keep the
    // part of DBX/DBY inside that page in their rectangle (RemoveFramebufferOffset), so a start at
    // the origin's block would apply that part twice. A page is whole blocks, so the reads below
    // stay block-aligned.
    const int pw = f.pageSize.x, ph = f.pageSize.y;
    const int left = (rect.left & ~(pw - 1)) & 2047;
    const int top = (rect.top & ~(ph - 1)) & 2047;
    const int right = left + w;
    const int bottom = top + h;
    const GSOffset off = GSLocalMemory::GetOffset(fbp * 32, fbw, psm);
    GIFRegTEXA TEXA{};
    TEXA.AEM = 0;
    TEXA.TA0 = (psm == 1 || psm == 0x12) ? 0x80 : 0;
    TEXA.TA1 = 0x80;
    const auto reader = f.readTexture;
    // Each part lands at its place in the staging buffer; a part or the piece of one that falls
    // outside the buffer's 1024 x 1024 pixels is cut off there, so a wide display cannot write
    // past the buffer.
    auto part = [&](int x0, int y0, int x1, int y1, int dx, int dy) {
        GSVector4i pr(x0 & ~(bw - 1), y0 & ~(bh - 1), (x1 + bw - 1) & ~(bw - 1), (y1 + bh - 1) & ~(bh - 1));
        const int maxw = kOutputPitch / 4 - dx, maxh = kOutputRows - dy;
        if (maxw <= 0 || maxh <= 0)
            return;
        pr.right = std::min(pr.right, pr.left + (maxw & ~(bw - 1)));
        pr.bottom = std::min(pr.bottom, pr.top + (maxh & ~(bh - 1)));
        if (pr.right <= pr.left || pr.bottom <= pr.top)
            return;
        reader(m_local_mem, off, pr, m_output_buffer + static_cast<size_t>(dy) * kOutputPitch + static_cast<size_t>(dx) * 4,
               kOutputPitch, TEXA);
    };
    part(left, top, std::min(right, 2048), std::min(bottom, 2048), 0, 0);
    if (right > 2048)
        part(0, top, right & 2047, std::min(bottom, 2048), 2048 - left, 0);
    if (bottom > 2048)
        part(left, 0, std::min(right, 2048), bottom & 2047, 0, 2048 - top);
    if (right > 2048 && bottom > 2048)
        part(0, 0, right & 2047, bottom & 2047, 2048 - left, 2048 - top);
}

GSTexture* GSRendererSW::GetFeedbackOutput(float& scale) {
    if (!m_priv_regs)
        return nullptr;
    const u32 exbp = static_cast<u32>(GSRegEXTBUF(m_priv_regs->EXTBUF).EXBP);
    int index;
    if (exbp == static_cast<u32>(GSRegDISPFB(m_priv_regs->DISPFB1).FBP) * 32)
        index = 0;
    else if (exbp == static_cast<u32>(GSRegDISPFB(m_priv_regs->DISPFB2).FBP) * 32)
        index = 1;
    else
        return nullptr;
    int y = 0;
    return GetOutput(index, scale, y);
}

void GSRendererSW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) {
    if (!m_rasterizer)
        return;
    const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW),
                                                  static_cast<u32>(BITBLTBUF.DPSM));
    const GSOffset::PageLooper pages = off.pageLooperForRect(r);
    if (!m_rasterizer->IsSynced()) {
        bool hit = false;
        pages.loopPages([&](int p) {
            if (!hit && (m_fzb_pages[p].load(std::memory_order_relaxed) | m_tex_pages[p].load(std::memory_order_relaxed)))
                hit = true;
        });
        if (hit)
            Sync(6);
    }
    m_texture_cache->InvalidatePages(pages, static_cast<u32>(BITBLTBUF.DPSM));
}

void GSRendererSW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool) {
    if (!m_rasterizer || m_rasterizer->IsSynced())
        return;
    const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.SBP), static_cast<u32>(BITBLTBUF.SBW),
                                                  static_cast<u32>(BITBLTBUF.SPSM));
    bool hit = false;
    off.pageLooperForRect(r).loopPages([&](int p) {
        if (!hit && m_fzb_pages[p].load(std::memory_order_relaxed))
            hit = true;
    });
    if (hit)
        Sync(7);
}

}  // namespace isa_native
