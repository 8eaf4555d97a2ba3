// The software renderer: each flushed draw is converted, keyed, checked against the GS memory pages
// that queued draws still use, and handed to a rasterizer that draws it into GS local memory on the
// calling thread or on worker threads. All entry points run on the thread that feeds the GS.
#pragma once

#include "GS/GSRendererType.h"
#include "GS/GSRingHeap.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/Renderers/SW/GSTextureCacheSW.h"

#include <atomic>
#include <memory>

namespace isa_native {

class GSRendererSW : public GSRenderer {
public:
    enum SyncPoint : u32 { SyncNone = 0, SyncSource = 1, SyncTarget = 2 };

    class SharedData final : public GSRasterizerData {
    public:
        struct Source {
            GSVector4i rect{};
            GSTextureCacheSW::Texture* texture = nullptr;
        };

        explicit SharedData(GSRendererSW* parent) : m_parent(parent) {}
        ~SharedData() override;

        void UsePages(const GSOffset::PageLooper* fb, int fpsm, const GSOffset::PageLooper* zb, int zpsm);
        void ReleasePages();
        void SetSource(GSTextureCacheSW::Texture* t, const GSVector4i& r, int level);
        void UpdateSource();

        GSOffset::PageLooper fbPages{};
        GSOffset::PageLooper zbPages{};
        u32 fbPsm = 0, zbPsm = 0;
        bool usingPages = false;
        Source sources[8];
        u32 syncPoint = SyncNone;
        u32 heapBlockBytes = 0;

    private:
        GSRendererSW* m_parent;
    };

    // The option set's dump content flags this renderer reads inside the dump window: output frames,
    // source textures and palettes, the render target and the depth buffer around each draw, and
    // alpha in the dumped pictures.
    static constexpr int kDumpOutputFramesFlag = 67;
    static constexpr int kDumpTexturesFlag = 68;
    static constexpr int kDumpRenderTargetsFlag = 69;
    static constexpr int kDumpDepthFlag = 70;
    static constexpr int kDumpAlphaFlag = 71;

    static constexpr size_t kOutputBufferBytes = 0x400000;
    static constexpr int kOutputPitch = 4096;
    static constexpr int kOutputRows = static_cast<int>(kOutputBufferBytes / kOutputPitch);

    explicit GSRendererSW(int threads);
    ~GSRendererSW() override;

    // Null when the renderer cannot be built (its output buffer cannot be had).
    static std::unique_ptr<GSRendererSW> Create(int threads);

    bool IsCoverageAlphaSupported() override { return IsCoverageAlpha(); }
    void Reset(bool hardware_reset) override;
    void Draw() override;
    void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) override;
    void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut = false) override;
    GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
    GSTexture* GetFeedbackOutput(float& scale) override;
    void Destroy() override;
    void VSync(u32 field, bool registers_written, bool idle_frame) override;
    // The caller reads local memory whole next (SaveVram, a reopen's readback): the workers' queued
    // draws are this renderer's targets not yet in memory, so every one of them must land first.
    void ReadbackTextureCache() override;

    void Sync(int reason);
    void Queue(GSRingHeap::SharedPtr<GSRasterizerData>& item);
    bool GetScanlineGlobalData(SharedData* data);

    void UsePages(const GSOffset::PageLooper& pages, int type);
    void ReleasePages(const GSOffset::PageLooper& pages, int type);
    bool CheckTargetPages(const GSOffset::PageLooper* fb, const GSOffset::PageLooper* zb, const GSVector4i& r);
    bool CheckSourcePages(SharedData* sd);
    // Whether two loopers visit a page in common.
    static bool PagesMeet(const GSOffset::PageLooper& a, const GSOffset::PageLooper& b);

    // Reads the displayed rectangle of a frame buffer into the staging buffer, split where it wraps
    // at 2048 and clipped to the buffer; the part that lies outside the buffer is not read.
    void ReadFrame(u32 fbp, u32 fbw, u32 psm, const GSVector4i& rect, int w, int h);

    IRasterizer* Rasterizer() const { return m_rasterizer.get(); }
    GSTextureCacheSW* TextureCache() const { return m_texture_cache.get(); }
    const u8* OutputBuffer() const { return m_output_buffer; }
    u64 FrameDepthPages(int page) const { return m_fzb_pages[page & 511].load(); }
    u32 TexturePages(int page) const { return m_tex_pages[page & 511].load(); }
    bool Valid() const { return m_output_buffer != nullptr; }
    // Draws that were dropped because they write nothing.
    u64 DroppedDraws() const { return m_dropped_draws; }
    // The selector and constants of the last draw that was queued.
    const GSScanlineGlobalData& LastGlobal() const { return m_last_global; }

    // Test seam: the next construction fails to allocate its output buffer.
    static void FailNextOutputBufferForTesting();
    // Test seam: the selector and constants of each draw before it is queued.
    using DrawObserver = void (*)(const SharedData& data);
    static void SetDrawObserverForTesting(DrawObserver observer);
    // Test seam: called with the reason as the producer starts to wait for the workers.
    static void SetBeforeSyncForTesting(void (*fn)(int reason));

private:
    void ReleaseResources();
    // The pictures of a dumped draw: before it is drawn (raw texture, target, depth) or after.
    void DumpDrawPictures(bool after, const GSVector4i& r);

    std::unique_ptr<IRasterizer> m_rasterizer;
    std::unique_ptr<GSTextureCacheSW> m_texture_cache;
    GSRingHeap m_vertex_heap;
    GSTexture* m_output_textures[3] = {};
    u8* m_output_buffer = nullptr;
    const void* m_fzb_key = nullptr;
    GSVector4i m_fzb_box{};
    u32 m_fzb_current_pages[16] = {};
    // Per page, queued draws that use it: frame users in the low 32 bits, depth users in the high
    // 32. Each ring holds up to 65535 draws and several rings can hold different draws on one page,
    // so 16-bit counts could wrap to "no users" while draws still use the page.
    std::atomic<u64> m_fzb_pages[512];
    // Texture users, 32 bits for the same reason: a wrapped count would let the producer rewrite a
    // texture that a worker still samples.
    std::atomic<u32> m_tex_pages[512];
    u64 m_dimx_value = 0;
    alignas(32) u8 m_dimx_table[128] = {};
    u64 m_dropped_draws = 0;
    GSScanlineGlobalData m_last_global{};
};

std::unique_ptr<GSRenderer> makeGSRendererSW(int threads);

// Test seam, never exported: a renderer factory for the open step (GSSetFactoriesForTesting) that
// builds the software renderer for type 13, as the open step does for that type; the program never
// asks for it. Null for every other type, and when the renderer cannot be built.
std::unique_ptr<GSRenderer> GSSoftwareRendererFactoryForTesting(GSRendererType type, int sw_threads);

// The registers a draw's selector and constants come from, and what differs between the software
// renderer and the hardware renderer's CPU path.
struct GSScanlineDeriveInputs {
    const GSDrawingContext& ctx;  // FRAME, ZBUF, TEST, TEX0, CLAMP, TEX1, ALPHA, FBA, XYOFFSET, offsets
    const GSDrawingEnvironment& env;
    const GIFRegTEXA& TEXA;
    const GIFRegPRIM& PRIM;
    // Without mipmapping: the converted s and t are texel positions already (divided by q, or q 1).
    bool coordsAreTexels;
    bool aa1;
    // The kept dither expansion: rebuilt only when DIMX differs from `dimxValue`.
    u64& dimxValue;
    u8* dimxTable;
};

// Where a derivation's per-draw copies live and where its texture levels come from.
class GSScanlineDeriveSink {
public:
    virtual ~GSScanlineDeriveSink() = default;
    // 256 entries, all 0.
    virtual u32* Palette() = 0;
    // 128 bytes.
    virtual u8* DitherCopy() = 0;
    // Level `level` of the draw's texture with the texel rectangle it reads; null when it cannot be
    // had, which answers the derivation false.
    virtual GSTextureCacheSW::Texture* Level(int level, const GIFRegTEX0& TEX0, u32 tw0, const GSVector4i& rect) = 0;
};

// Fills draw.global (selector and constants) from the draw's registers and the state's vertex
// trace; false when the draw writes nothing (or a texture level cannot be had). draw's class,
// bbox, scissor and converted vertices must be set.
bool DeriveScanlineGlobalData(GSState& state, const GSScanlineDeriveInputs& in, GSRasterizerData& draw,
                              GSScanlineDeriveSink& sink);

// The level-of-detail bits and constants of a mipmapped draw (also used by the hardware renderer's
// CPU path); returns the highest level the draw may read.
int SetupMipmapLod(const GIFRegTEX1& TEX1, float lod0, GSScanlineSelector& sel, GSScanlineGlobalData& gd);

}  // namespace isa_native
