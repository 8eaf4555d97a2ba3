// The host GPU device every renderer draws through. It lends out pooled textures, converts and copies
// between them with fixed shader programs, runs the presentation passes (merge of the read circuits,
// deinterlacing, shade boost, FXAA, contrast-adaptive sharpening) and paces presentation. The Vulkan
// device implements the pure operations; nothing above this interface knows which API draws. All of
// it runs on the one thread that drives the GS.
#pragma once

#include "GS/GSPCRTC.h"
#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "GS/Renderers/Common/GSFastList.h"
#include "GS/Renderers/Common/GSHWDrawConfig.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "bridge/HostStubs.h"
#include "common/Types.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

enum class GSVSyncMode : u8 { Disabled = 0, FIFO = 1, Mailbox = 2 };

enum class RenderAPI : u32 { None = 0, D3D11 = 1, Metal = 2, D3D12 = 3, Vulkan = 4, OpenGL = 5 };

enum class PresentResult : u8 { OK = 0, FrameSkipped = 1, DeviceLost = 2 };

enum class DebugMessageCategory : u8 { Cache = 0, Reg = 1, Debug = 2, Message = 3, Performance = 4 };

enum class Filter : u32 { Nearest = 0, Linear = 1 };

// The fixed conversion shaders; each value has one entry point in the shared conversion source.
enum class ShaderConvert : u8 {
    COPY = 0,
    DEPTH_COPY,
    RGB5A1_TO_16_BITS,
    DATM_1,
    DATM_0,
    DATM_1_RTA_CORRECTION,
    DATM_0_RTA_CORRECTION,
    COLCLIP_INIT,
    COLCLIP_RESOLVE,
    RTA_CORRECTION,
    RTA_DECORRECTION,
    TRANSPARENCY_FILTER,
    DEPTH32_TO_16_BITS,
    DEPTH32_TO_32_BITS,
    DEPTH32_TO_RGBA8,
    DEPTH32_TO_RGB8,
    DEPTH16_TO_RGB5A1,
    RGBA8_TO_DEPTH32,
    RGBA8_TO_DEPTH24,
    RGBA8_TO_DEPTH16,
    RGB5A1_TO_DEPTH16,
    DEPTH32_TO_DEPTH24,
    PRIMID_TO_RGBA8,
    DOWNSAMPLE_COPY,
    RGBA_TO_8I,
    RGB5A1_TO_8I,
    CLUT_4,
    CLUT_8,
    YUV,
    Count
};

// The shaders that draw to the swap chain.
enum class PresentShader : u8 {
    COPY = 0,
    FILTER_SCANLINES,
    FILTER_DIAGONAL,
    FILTER_TRIANGULAR,
    FILTER_COMPLEX,
    FILTER_LOTTES,
    RGSS_4X,
    AUTOMAGICAL_SUPERSAMPLING,
    Count
};

enum class ShaderInterlace : u8 { WEAVE = 0, BOB = 1, BLEND = 2, MAD_BUFFER = 3, MAD_RECONSTRUCT = 4, Count };

const char* ShaderEntryPoint(ShaderConvert value);
const char* ShaderEntryPoint(PresentShader value);
// Null for a value without a name.
const char* ShaderConvertName(ShaderConvert value);

// One conversion pipeline: shader, channels written and how it samples and writes depth. Only the
// selectors in SHADERS exist; a request outside it must not reach the pipeline lookup.
struct ShaderConvertSelector {
    union {
        struct {
            u32 shader : 8;      // ShaderConvert
            u32 write_mask : 4;  // red 1, green 2, blue 4, alpha 8
            u32 _free0 : 4;
            u32 depth_output : 1;  // depth attachment, always-passing depth test
            u32 bilinear : 1;      // four point samples filtered in the shader
            u32 _free1 : 14;
        };
        u32 key;
    };

    constexpr ShaderConvertSelector() : key(0) {}
    constexpr ShaderConvertSelector(ShaderConvert s, u32 mask = 0xF, bool depth = false, bool biln = false)
        : key(static_cast<u32>(s) | ((mask & 0xF) << 8) | (depth ? 1u << 16 : 0u) | (biln ? 1u << 17 : 0u)) {}

    constexpr ShaderConvert GetShader() const { return static_cast<ShaderConvert>(key & 0xFF); }
    constexpr u32 GetWriteMask() const { return (key >> 8) & 0xF; }
    constexpr bool GetDepthOutput() const { return (key >> 16) & 1; }
    constexpr bool GetBilinear() const { return (key >> 17) & 1; }
    constexpr bool operator==(const ShaderConvertSelector& o) const { return key == o.key; }

    static constexpr u32 NUM_REMAPPED_SHADERS = 41;
    static constexpr u32 NUM_TOTAL_SHADERS = 73;
    static constexpr u32 REMAP_ENTRIES = static_cast<u32>(ShaderConvert::Count) * 4;
    static const std::array<ShaderConvertSelector, NUM_TOTAL_SHADERS> SHADERS;
    // By shader * 4 + bilinear * 2 + depth_output; -1 where no pipeline exists and for COPY and
    // RTA_CORRECTION, which are indexed by mask.
    static const std::array<s8, REMAP_ENTRIES> INDEX_REMAP;

    // Position in SHADERS, or -1 for a selector no pipeline has.
    int GetIndex() const;
    bool IsValid() const { return GetIndex() >= 0; }
};
static_assert(sizeof(ShaderConvertSelector) == 4);

// The four floats of the interlace passes: field or history index, 1 / height, height, sensitivity.
struct InterlaceConstantBuffer {
    float field;
    float inv_height;
    float height;
    float sensitivity;
};

// What the backend supports; filled by its Create.
struct CapabilityFlags {
    bool vs_expand : 1;
    bool primitive_id : 1;
    bool texture_barrier : 1;
    bool provoking_vertex_last : 1;
    bool point_expand : 1;
    bool line_expand : 1;
    bool dxt_textures : 1;
    bool bptc_textures : 1;
    bool framebuffer_fetch : 1;
    bool stencil_buffer : 1;
    bool depth_feedback : 1;
    bool sample_bound_depth : 1;
    bool vs_storage_buffer : 1;
    bool rasterizer_ordered_views : 1;
    bool prefer_new_textures : 1;
    bool cas_sharpening : 1;
    CapabilityFlags()
        : vs_expand(false), primitive_id(false), texture_barrier(false), provoking_vertex_last(false),
          point_expand(false), line_expand(false), dxt_textures(false), bptc_textures(false),
          framebuffer_fetch(false), stencil_buffer(false), depth_feedback(false), sample_bound_depth(false),
          vs_storage_buffer(false), rasterizer_ordered_views(false), prefer_new_textures(false),
          cas_sharpening(false) {}
};

class alignas(32) GSDevice {
public:
    // One entry of the GS blend equation (A - B) * C + D as host blending; the flags belong to the
    // hardware renderer's blend emulation.
    struct HWBlend {
        u16 flags;
        u8 op;
        u8 src;
        u8 dst;
    };
    // Index ((A * 3 + B) * 3 + C) * 3 + D; A, B, D in {Cs, Cd, 0}, C in {As, Ad, Af}.
    static const std::array<HWBlend, 81> m_blendMap;
    static const HWBlend& GetBlend(u32 index) { return m_blendMap[index]; }

    struct MultiStretchRect {
        GSVector4 src_rect;  // normalised
        GSVector4 dst_rect;  // pixels
        GSTexture* src;
        Filter filter;
        u8 wmask;  // low four bits
    };

    // Quads expanded by the vertex shader: 16383 quads of six indices.
    static constexpr u32 EXPAND_BUFFER_QUADS = 16383;
    static constexpr u32 EXPAND_BUFFER_SIZE = EXPAND_BUFFER_QUADS * 6 * sizeof(u16);
    // Pool lists above this size are trimmed on Recycle; fetches without reuse_recent give up on
    // waiting for an older texture at it.
    static constexpr u32 MAX_POOLED_TEXTURES = 300;
    static constexpr u32 POOL_AGE_TEXTURES = 10;
    static constexpr u32 POOL_AGE_TARGETS = 20;

    GSDevice();
    virtual ~GSDevice();
    GSDevice(const GSDevice&) = delete;
    GSDevice& operator=(const GSDevice&) = delete;

    // Virtual operations, in slot order.
    virtual GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) = 0;
    virtual void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
                         const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) = 0;
    virtual void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                             ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb) = 0;
    virtual void DoFXAA(GSTexture* sTex, GSTexture* dTex) = 0;
    virtual void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) = 0;
    virtual bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) = 0;
    virtual void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                               ShaderConvertSelector shader, Filter filter) = 0;
    // Draws to the swap chain; a device without it may never be asked.
    virtual void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader,
                               Filter filter);

    virtual void BeginDSAsRT(GSTexture* ds, const GSVector4i& rect);

    // Stores the presentation mode; implementations call it first.
    virtual bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle);
    // Releases the pass targets and the pool; implementations call it.
    virtual void Destroy();
    virtual RenderAPI GetRenderAPI() const = 0;
    virtual bool HasSurface() const = 0;
    virtual void DestroySurface() = 0;
    virtual bool UpdateWindow() = 0;
    virtual void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) = 0;
    virtual bool SupportsExclusiveFullscreen() const = 0;
    virtual PresentResult BeginPresent(bool frame_skip) = 0;
    virtual void EndPresent() = 0;
    virtual void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) = 0;
    virtual std::string GetDriverInfo() const = 0;
    virtual bool SetGPUTimingEnabled(bool enabled) = 0;
    virtual float GetAndResetAccumulatedGPUTime() = 0;
    virtual bool SetGPUPipelineStatisticsEnabled(bool enabled) = 0;
    virtual std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() = 0;
    virtual void PushDebugGroup(const char* fmt, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual void PopDebugGroup() = 0;
    virtual void InsertDebugMessage(DebugMessageCategory category, const char* fmt, ...)
        __attribute__((format(printf, 3, 4))) = 0;
    virtual std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) = 0;
    virtual void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) = 0;
    virtual void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                             PresentShader shader, float shaderTime, Filter filter) = 0;
    // One DoStretchRect per rectangle; backends batch them.
    virtual void DrawMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex,
                                       ShaderConvertSelector shader);
    // The words a colour and a depth target over the same pages share, drawn from the rectangles'
    // source into dTex in a form no conversion above gives. False when the device has no such draw.
    enum class SharedWords : u8 {
        // 16-bit words between a colour target whose alpha is doubled and depth, either way.
        DoubledRGB5A1ToDepth16,
        Depth16ToDoubledRGB5A1,
        // 32-bit words of a colour target whose alpha is doubled into 32-bit and 24-bit depth.
        DoubledRGBA8ToDepth32,
        DoubledRGBA8ToDepth24,
        // 32-bit depth into a colour target: where the depth texel is the target's old word as the
        // float holds it, the old word stays (the float keeps 24 significant bits of it). `words`
        // holds dTex's texels from `words_origin` (in dTex's texels) on.
        Depth32OverWords,
        // The same into a colour target that holds alpha doubled.
        Depth32OverDoubledWords,
        Count
    };
    virtual bool CanDrawSharedWords() const { return false; }
    virtual bool DrawSharedWords(const MultiStretchRect*, u32, GSTexture*, SharedWords, GSTexture*,
                                 const GSVector2i&) {
        return false;
    }
    virtual void UpdateCLUTTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset,
                                   u32 dSize) = 0;
    virtual void ConvertToIndexedTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM,
                                         GSTexture* dTex, u32 DBW, u32 DPSM) = 0;
    // The same conversion written only over `area` of dTex (in its texels); the rest of dTex keeps
    // what it holds. A device without a narrower form converts the whole texture.
    virtual void ConvertToIndexedArea(GSTexture* sTex, float sScale, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW,
                                      const GSVector4i& area) {
        (void)area;
        ConvertToIndexedTexture(sTex, sScale, 0, 0, SBW, SPSM, dTex, DBW, 0);
    }
    virtual void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, u32 downsample_factor,
                                           const GSVector2T<int>& clamp_min, const GSVector4& dRect) = 0;
    virtual void RenderHW(GSHWDrawConfig& config) = 0;
    virtual void ClearSamplerCache() = 0;

    // These three are virtual only so a test device can observe them; no backend overrides them.
    virtual void ClearCurrent();
    virtual void PurgePool();
    virtual void ThrottlePresentation();

    // Texture pool.
    GSTexture* FetchSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format, bool clear,
                            bool reuse_recent);
    // Null is ignored.
    void Recycle(GSTexture* t);
    // Once per presented frame.
    void AgePool();

    GSTexture* CreateRenderTarget(int w, int h, GSTexture::Format format, bool clear = true, bool reuse_recent = false);
    GSTexture* CreateRenderTarget(const GSVector2T<int>& s, GSTexture::Format format, bool clear = true,
                                  bool reuse_recent = false) {
        return CreateRenderTarget(s.x, s.y, format, clear, reuse_recent);
    }
    GSTexture* CreateFeedbackTarget(int w, int h, GSTexture::Format format, bool clear = true, bool reuse_recent = false);
    GSTexture* CreateShaderWriteTarget(int w, int h, GSTexture::Format format, bool clear = true,
                                       bool reuse_recent = false);
    GSTexture* CreateDepthStencil(int w, int h, bool clear = true, bool reuse_recent = false);
    GSTexture* CreateDepthStencil(const GSVector2T<int>& s, bool clear = true, bool reuse_recent = false) {
        return CreateDepthStencil(s.x, s.y, clear, reuse_recent);
    }
    // A negative level count means a full chain for the size.
    GSTexture* CreateTexture(int w, int h, int levels, GSTexture::Format format, bool reuse_recent = false);
    GSTexture* CreateTexture(const GSVector2T<int>& s, int levels, GSTexture::Format format, bool reuse_recent = false) {
        return CreateTexture(s.x, s.y, levels, format, reuse_recent);
    }
    GSTexture* CreateCompatible(GSTexture* t, bool clear = true, bool reuse_recent = false);
    GSTexture* CreateCompatible(GSTexture* t, int w, int h, bool clear = true, bool reuse_recent = false);
    GSTexture* CreateCompatible(GSTexture* t, const GSVector2T<int>& s, bool clear = true, bool reuse_recent = false) {
        return CreateCompatible(t, s.x, s.y, clear, reuse_recent);
    }
    TextureUsage GetDepthStencilUsage() const;
    static int GetMipmapLevelsForSize(int width, int height);

    // Lazy clears: only the texture's state changes until the backend commits it.
    void ClearRenderTarget(GSTexture* t, u32 c);
    void ClearDepth(GSTexture* t, float d);
    void InvalidateRenderTarget(GSTexture* t);
    // True when a copy from a texture with a pending clear is already taken care of.
    bool ProcessClearsBeforeCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy);
    static GSVector4i ProcessCopyArea(const GSVector4i& full, const GSVector4i& area);

    void EndDSAsRT();

    // Output targets.
    // Virtual only so a test device can record it.
    virtual void Resize(int width, int height);
    bool ResizeRenderTarget(GSTexture** t, int w, int h, bool preserve_contents, bool recycle);

    // Stretch family: the selector form of DoStretchRect, unchanged.
    void StretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     ShaderConvertSelector shader = ShaderConvert::COPY, Filter filter = Filter::Linear);
    void StretchRect(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect,
                     ShaderConvertSelector shader = ShaderConvert::COPY, Filter filter = Filter::Linear);
    void StretchRect(GSTexture* sTex, GSTexture* dTex, ShaderConvertSelector shader = ShaderConvert::COPY,
                     Filter filter = Filter::Linear);
    void DoStretchRectWithAssertions(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                                     ShaderConvertSelector shader, Filter filter);
    // The conversion chosen from the two formats and bit depths.
    void StretchRectAuto(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                         Filter filter = Filter::Linear, u32 src_bpp = 32, u32 dst_bpp = 32);
    void StretchRectAuto(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, Filter filter = Filter::Linear,
                         u32 src_bpp = 32, u32 dst_bpp = 32);
    void StretchRectAuto(GSTexture* sTex, GSTexture* dTex, Filter filter = Filter::Linear, u32 src_bpp = 32,
                         u32 dst_bpp = 32);
    // Like StretchRectAuto, but a colour copy writes only the asked channels and filtering is Nearest.
    void StretchRectAutoMask(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect, bool red,
                             bool green, bool blue, bool alpha, u32 src_bpp = 32, u32 dst_bpp = 32);
    void StretchRectAutoMask(GSTexture* sTex, GSTexture* dTex, const GSVector4& dRect, bool red, bool green, bool blue,
                             bool alpha, u32 src_bpp = 32, u32 dst_bpp = 32);
    void StretchRectAutoMask(GSTexture* sTex, GSTexture* dTex, bool red, bool green, bool blue, bool alpha,
                             u32 src_bpp = 32, u32 dst_bpp = 32);
    // The selector and filter StretchRectAuto would draw with (shader 255 when no conversion exists).
    static std::pair<ShaderConvertSelector, Filter> SelectStretchRectAuto(GSTexture::Format src, GSTexture::Format dst,
                                                                          Filter filter, u32 src_bpp, u32 dst_bpp);
    static ShaderConvertSelector SelectStretchRectAutoMask(GSTexture::Format src, GSTexture::Format dst, bool red,
                                                           bool green, bool blue, bool alpha, u32 src_bpp, u32 dst_bpp);
    // By source texture, then filter, so rectangles that share both become neighbours.
    static void SortMultiStretchRects(MultiStretchRect* rects, u32 num_rects);

    // Presentation passes, in the order the renderer calls them. Virtual only so a test device can
    // record what the renderer asks; no backend overrides them.
    virtual void Merge(GSTexture* sTex[3], GSVector4* sRect, GSVector4* dRect, const GSVector2T<int>& fs,
               const GSRegPMODE& PMODE, const GSRegEXTBUF& EXTBUF, u32 c);
    // Bit i set: merge source i holds its alpha doubled (a hardware target kept so for its draws), so
    // the merge reads that alpha as stored rather than doubling it again. The renderer sets it before
    // every Merge; it holds until the next call.
    void SetMergeAlphaDoubled(u32 sources) { m_merge_alpha_doubled = sources; }
    bool IsMergeAlphaDoubled(int source) const { return (m_merge_alpha_doubled >> source) & 1; }
    virtual void Interlace(const GSVector2T<int>& ds, int field, int mode, float yoffset);
    virtual void ShadeBoost();
    virtual void FXAA();
    virtual bool CAS(GSTexture*& tex, GSVector4i& src_rect, GSVector4& src_uv, const GSVector4& draw_rect, bool sharpen_only);
    static bool CasSupportScaling(float a, float b, float c, float d) { return a * b <= 4.0f * c * d; }
    static bool GetCASShaderSource(std::string* source);
    // The twelve constant words of the sharpening pass.
    static std::array<u32, 12> CalcCASConstants(const GSVector4i& src_rect, u32 out_width, u32 out_height,
                                                float sharpness);

    // Window and presentation.
    bool AcquireWindow(bool recreate_window);
    bool GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh_rate);
    static std::string GetFullscreenModeString(u32 width, u32 height, float refresh_rate);
    // Parses "%u x %u @ %f Hz"; false (and zeros) for anything else.
    static bool ParseFullscreenMode(std::string_view mode, u32* width, u32* height, float* refresh_rate);
    bool ShouldSkipPresentingFrame();
    bool UsesLowerLeftOrigin() const { return GetRenderAPI() == RenderAPI::OpenGL; }
    static const char* RenderAPIToString(RenderAPI api);
    static void GenerateExpansionIndexBuffer(void* buffer);
    static std::optional<std::string> ReadShaderSource(const char* name);

    // The interface's font atlas. False when the interface cannot be drawn this frame: a failed
    // texture is logged once and tried again next frame.
    bool UpdateImGuiTextures();
    void DestroyImGuiTextures();

    const std::string& GetName() const { return m_name; }
    const CapabilityFlags& Features() const { return m_features; }
    u32 GetMaxTextureSize() const { return static_cast<u32>(m_max_texture_size); }
    const WindowInfo& GetWindowInfo() const { return m_window_info; }
    GSVSyncMode GetVSyncMode() const { return m_vsync_mode; }
    bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }
    u64 GetPoolMemoryUsage() const { return m_pool_memory_usage; }
    u32 GetFrameCounter() const { return m_frame_counter; }
    u32 GetTexturePoolSize() const { return m_texture_pool.size(); }
    u32 GetTargetPoolSize() const { return m_target_pool.size(); }
    // Textures destroyed because a pool list reached its index limit.
    u64 GetPoolLimitEvictions() const { return m_pool_limit_evictions; }
    GSTexture* GetCurrent() const { return m_current_output; }
    GSTexture* GetMergeTarget() const { return m_merge_target; }
    GSTexture* GetInterlaceTarget() const { return m_interlace_target; }
    GSTexture* GetBlendTarget() const { return m_blend_target; }
    GSTexture* GetMadBuffer() const { return m_mad_buffer; }
    GSTexture* GetScratchTarget() const { return m_scratch_target; }
    GSTexture* GetCASTarget() const { return m_cas_target; }
    GSTexture* GetDSAsRTTarget() const { return m_ds_as_rt_target; }
    // The colour-clip texture a draw left for the next draws to resolve; null when none.
    GSTexture* GetColClipTexture() const { return m_colclip_target; }
    void SetColClipTexture(GSTexture* t) { m_colclip_target = t; }
    GSTexture* GetImGuiFontTexture() const { return m_imgui_font; }
    // The adaptive deinterlacer's history index (0 to 3); it outlives devices.
    static u32 GetMadBufferIndex() { return s_mad_buffer_index; }
    static void SetMadBufferIndexForTesting(u32 index) { s_mad_buffer_index = index; }

protected:
    // Sizes a pass target without preserving it; false (logged) when no texture is obtained.
    bool ResizeTexture(GSTexture*& t, int w, int h);
    void DestroyPassTarget(GSTexture*& t);

    std::string m_name = "Unknown";
    CapabilityFlags m_features;
    int m_max_texture_size = 0;
    u32 m_frame_counter = 0;
    FastList<GSTexture*> m_texture_pool;
    FastList<GSTexture*> m_target_pool;
    u64 m_pool_memory_usage = 0;
    WindowInfo m_window_info;
    GSVSyncMode m_vsync_mode = GSVSyncMode::Disabled;
    bool m_allow_present_throttle = false;
    u64 m_last_present_ticks = 0;
    u32 m_merge_alpha_doubled = 0;
    GSTexture* m_merge_target = nullptr;
    GSTexture* m_interlace_target = nullptr;
    GSTexture* m_blend_target = nullptr;
    GSTexture* m_mad_buffer = nullptr;
    GSTexture* m_scratch_target = nullptr;
    GSTexture* m_current_output = nullptr;  // aliases one of the targets above
    GSTexture* m_cas_target = nullptr;      // made by CreateSurface, never pooled
    GSTexture* m_colclip_target = nullptr;
    GSTexture* m_ds_as_rt_target = nullptr;

    GSTexture* m_imgui_font = nullptr;
    bool m_imgui_failure_logged = false;
    u64 m_pool_limit_evictions = 0;

private:
    FastList<GSTexture*>& PoolFor(TextureUsage usage) {
        return usage == TextureUsage::Texture ? m_texture_pool : m_target_pool;
    }
    // Destroys back textures while they are at least `limit` frames old.
    void AgeList(FastList<GSTexture*>& list, u32 limit, bool only_above_max);
    void DestroyPooled(FastList<GSTexture*>& list);

    static inline u32 s_mad_buffer_index = 0;
};

// Null while the GS is closed; created, replaced and destroyed only by the open and reopen steps.
extern std::unique_ptr<GSDevice> g_gs_device;

// Owning texture handles give their texture back to the pool of the current device.
struct TextureRecycleDeleter {
    void operator()(GSTexture* tex) const;
};
using GSTextureUniquePtr = std::unique_ptr<GSTexture, TextureRecycleDeleter>;
