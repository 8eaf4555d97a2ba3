// The hardware renderer: every draw the GS state flushes becomes device draws through the texture
// cache, which this object creates, owns and answers (GSTextureCacheRenderer). It also keeps the
// cache in step with the EE's uploads, readbacks and local moves, hands render targets to the
// display merge and carries the per-title fixes. Everything here runs on the one thread that calls
// the library, one draw at a time, without locks.
//
// The class spans several files, one per topic; each group of declarations below names its file.
#pragma once

#include "GS/GIFReg.h"
#include "GS/GSState.h"
#include "GS/GSVector.h"
#include "GS/GSVertex.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSHWDrawConfig.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "GS/Renderers/HW/GSTextureCache.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/Renderers/SW/GSTextureCacheSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "common/Types.h"

#include <bitset>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

// Storage of the CPU drawing path's vertices: its generated code loads them 32 bytes at a time.
template <class T>
struct GSAligned32Allocator {
    using value_type = T;
    GSAligned32Allocator() = default;
    template <class U>
    GSAligned32Allocator(const GSAligned32Allocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{32})); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{32}); }
    template <class U>
    bool operator==(const GSAligned32Allocator<U>&) const { return true; }
};

class GSRendererHW final : public GSRenderer, public GSTextureCacheRenderer {
public:
    using Target = GSTextureCache::Target;
    using Source = GSTextureCache::Source;

    // The kind of texture shuffle a draw is (0: none), the channel moves it makes and whether the
    // texture really holds 16-bit data.
    struct TextureShuffleInfo {
        u32 type = 0;
        u32 channels = 0;  // 9 bits
        bool real16src = false;
    };

    // The destination-alpha choice of one draw, carried through the alpha test and the blending.
    struct DATEOptions {
        bool enabled = false;
        bool barrier = false;
        bool prim_id = false;
        bool stencil_one = false;
    };

    // A texture shuffle drawn as bands of whole pages, accumulated until the last band.
    struct SplitTextureShuffle {
        u32 pages = 0;
        u32 rows = 0;
        u32 start_fbp = 0;
        u32 start_tbp = 0;
        u32 width = 0;
    };

    // Drawing the current draw on the CPU into GS memory; true when it was drawn.
    using SwPrimRenderFunction = bool (*)(GSRendererHW& r, bool invalidate_tc, bool add_ee_transfer);
    using SkipCountFunction = bool (*)(GSRendererHW& r, int& skip);
    using BeforeDrawFunction = bool (*)(GSRendererHW& r, GSTexture* rt, GSTexture* ds, Source* tex);
    using MoveHandlerFunction = bool (*)(GSRendererHW& r);

    // The draw's own copies of the context's registers, taken at the entry of every draw; the phases
    // and the fixes change these, never the context.
    struct DrawRegs {
        GIFRegTEX0 TEX0;
        GIFRegTEXA TEXA;
        GIFRegCLAMP CLAMP;
        GIFRegTEST TEST;
        GIFRegFRAME FRAME;
        GIFRegZBUF ZBUF;
    };

    // --- members, in this order ---
    SwPrimRenderFunction m_sw_prim_render = nullptr;
    SkipCountFunction m_skip_count_fix = nullptr;
    BeforeDrawFunction m_before_draw_fix = nullptr;
    MoveHandlerFunction m_move_fix = nullptr;
    int m_draw_skip = 0;
    int m_draw_skip_delay = 0;

    // Per-draw state of the draw pipeline; all zero after construction.
    TextureShuffleInfo m_current_shuffle;
    SplitTextureShuffle m_split_shuffle;
    bool m_texture_mapping = false;
    bool m_use_temporary_depth = false;
    bool m_temporary_depth_pending = false;
    // Where the temporary depth buffer's pixels lie in the depth target, relative to the colour
    // target's layout it is drawn in: set by each draw that uses it.
    GSVector2i m_temporary_depth_shift{0, 0};
    // Puts what a run of draws wrote into the temporary depth buffer back into its depth target,
    // when anything is pending: whatever reads that depth target (a read-back, a download, a draw
    // sampling it) must find those depths there.
    void CopyBackTemporaryDepth();
    // Pages of GS memory that hold a picture: what held one when the cache was last emptied by a
    // reset (a load of GS memory, a snapshot, a reset of the GS), and what transfers wrote since,
    // however long ago. Targets made over them are filled from GS memory; transfer records age out,
    // these do not. The reset's pages are found before the first transfer or draw after it, once
    // the memory is loaded.
    std::bitset<512> m_pages_held_by_memory;
    bool m_pages_held_by_memory_pending = true;
    void FindPagesHeldByMemory();
    void MarkPagesHeldByMemory(u32 bp, u32 bw, u32 psm, const GSVector4i& r);
    void WrittenBack(u32 bp, u32 bw, u32 psm, const GSVector4i& r) override;
    void ResolveColClipFor(const Target* t) override;
    bool HeldByMemory(u32 bp, u32 bw, u32 psm, const GSVector2T<int>& size) override;
    // A draw reaching past its buffer's width, drawn band by band where the GS puts each band.
    bool DrawInBufferBands();
    bool m_drawing_band = false;
    // A band of this draw went into its targets already: a target stamped with this draw's number
    // then holds what that band drew, not only what it was made with.
    bool m_band_drawn = false;
    bool m_channel_shuffle_active = false;
    bool m_channel_shuffle_no_extend = false;
    u32 m_channel_shuffle_fbmsk = 0;
    u32 m_channel_shuffle_frame_bp = 0;
    u32 m_channel_shuffle_texture_bp = 0;
    u32 m_channel_shuffle_end_bp = 0;
    u32 m_channel_shuffle_page_step = 0;
    GSVector4i m_channel_shuffle_rect;
    Target* m_channel_shuffle_target = nullptr;
    u32 m_split_page_count = 0;
    GIFRegFRAME m_split_frame_reg;
    GIFRegZBUF m_split_zbuf_reg;
    u32 m_split_fill_color = 0;
    GIFRegALPHA m_blend_alpha;
    // The draw rectangle before the scissor was applied.
    GSVector4i m_draw_rect_unclipped;
    // The draw reads an upscaled target at scale 1 (set by the target phase).
    bool m_downsample_source = false;
    // The mip levels the draw samples, first and last (set by the texture-source phase).
    GSVector2i m_lod{0, 0};

    // Options without an options key: they keep these defaults unless a test sets them.
    static inline bool s_merge_sprites = false;
    static inline bool s_force_even_uv = false;
    // The options bit that lets a device with vertex-shader expansion and texture barriers widen
    // anti-aliased lines and triangle edges itself.
    static inline bool s_aa1_expansion = false;

    bool m_texcoord_offset_on = false;
    float m_texcoord_offset_x = 0.0f;
    float m_texcoord_offset_y = 0.0f;
    GSHWDrawConfig m_draw_config;
    DrawRegs m_draw_regs;
    std::vector<GSVertexSW, GSAligned32Allocator<GSVertexSW>> m_sw_vertices;
    std::unique_ptr<GSTextureCacheSW::Texture> m_sw_textures[8];
    std::unique_ptr<isa_native::GSSingleRasterizer> m_single_rasterizer;

    // True when the upscale multiplier is exactly 1.
    static bool s_nativeres;

    // --- GSRendererHW.cpp: object and lifecycle ---
    GSRendererHW();
    ~GSRendererHW() override;
    GSRendererHW(const GSRendererHW&) = delete;
    GSRendererHW& operator=(const GSRendererHW&) = delete;

    bool IsCoverageAlphaSupported() override;
    void Reset(bool hardware_reset) override;
    void UpdateSettings(const GSOptions& old_config) override;
    void PurgeTextureCache(bool sources, bool targets, bool hash_cache) override;
    void ReadbackTextureCache() override;
    void Destroy() override;
    void VSync(u32 field, bool registers_written, bool idle_frame) override;
    bool CanUpscale() override;
    float GetUpscaleMultiplier() override;
    float GetTextureScaleFactor() override;
    GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale,
                                   const GSVector2i& size) override;
    // An EE upload recorded for the previous draw wrote area r of the current texture.
    bool HasEEUpload(GSVector4i r);
    // The texture-coordinate offsets from the options.
    void SetTCOffset();

    // What the texture cache asks of its renderer.
    GSLocalMemory& GetMemory() override { return m_local_mem; }
    float GetModXYOffset() override { return GSRenderer::GetModXYOffset(); }
    u32 GetFrameFBW() override { return static_cast<u32>(m_current_context->FRAME.FBW); }
    std::vector<GSState::GSTransferRecord>& GetTransferList() override { return m_transfer_list; }
    GSTexture* GetGPUClut() override { return m_local_mem.m_clut.GetGPUTexture(); }
    GIFRegFRAME GetFrame() override { return m_draw_regs.FRAME; }
    GIFRegZBUF GetZbuf() override { return m_draw_regs.ZBUF; }
    GIFRegTEX0 GetTex0Layer(u32 level) override { return GSState::GetTex0Layer(level); }

    // --- GSRendererHWDraw.cpp: the draw and its phases, draw housekeeping ---
    void Draw() override;
    void CleanupDraw(bool invalidate_temp_src);
    void SetNewFRAME(u32 bp, u32 bw, u32 psm);
    void SetNewZBUF(u32 bp, u32 psm);
    void ResetStates();

    // --- GSRendererHWSource.cpp: the draw's texture source ---
    // What the source phase hands on: the source (null for an untextured draw), the TEX0 and CLAMP
    // it was looked up with, the texels the draw reads and whether it may be a texture shuffle.
    struct SourceLookup {
        Source* src = nullptr;
        GIFRegTEX0 TEX0;
        GIFRegCLAMP CLAMP;
        GSState::TextureMinMaxResult tmm{};
        bool possible_shuffle = false;
        // The channels of the texture the draw uses, as handed to the lookup.
        bool color = false, alpha = false;
    };
    // False when the draw was ended (through CleanupDraw).
    bool LookupDrawSource(SourceLookup& out);
    GSVector2i ComputeMipLevels(float lx, float ly) const;
    bool PossibleTextureShuffle(const GIFRegTEX0& TEX0);
    void ChannelsNeeded(bool& color, bool& alpha);
    // KIVO_ZORVEX_MIP_HASH_FALLBACK, read once: mipmapped draws look up the base level while
    // replacement textures are loaded.
    static bool MipHashFallback();
    // Region-clamps large textures read only near their origin; no options key sets it.
    static inline bool s_clamp_large_textures = false;

    // --- GSRendererHWTargets.cpp: the draw's colour and depth targets ---
    // False when the draw was ended (through CleanupDraw).
    bool LookupDrawTargets(SourceLookup& src, Target*& rt, Target*& ds, bool& cleared);
    // Pages between the target's base and the draw's buffer.
    u32 m_target_page_offset = 0;
    // Whether the draw was moved by those pages; a channel shuffle of the current run that drew past
    // the first page sets it too. Cleared by the draw entry.
    bool m_draw_in_target_offset = false;
    // How far the draw's vertices and rectangle were moved into that target, in pixels.
    GSVector2i m_draw_moved_by{0, 0};

    // --- GSRendererHWComplete.cpp: hand-off to DrawPrims and what the draw changed ---
    void HandOffAndComplete(SourceLookup& src, Target* rt, Target* ds, bool cleared);
    // Writes each draw's configuration as text beside the draw dumps; no options key sets it.
    static inline bool s_dump_draw_config = false;

    // --- GSRendererHWTransfers.cpp: transfers and display output ---
    void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) override;
    void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut = false) override;
    void Move() override;
    GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
    GSTexture* GetFeedbackOutput(float& scale) override;
    // The shown target with the columns past the buffer's right edge put beside it, for a display
    // that reaches past that edge; null (and nothing made) when the target cannot be read so.
    GSTexture* ShowPastRightEdge(int slot, GSTexture* target, float scale, int fbw, u32 psm, int right);
    // Per read circuit: the texture ShowPastRightEdge made for the last merge, kept until the next.
    GSTexture* m_shown_past_edge[2] = {nullptr, nullptr};

    // --- GSRendererHWDirect.cpp: direct draws and the texture cache's draw queries ---
    GSHWDrawConfig& BeginHLEHardwareDraw(GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex,
                                         float tex_scale, const GSVector4i& rect) override;
    void EndHLEHardwareDraw(bool force_copy) override;
    void OffsetDraw(int fbp_offset, int zbp_offset, int xoffset, int yoffset) override;
    bool IsTBPFrameOrZ(u32 tbp, bool frame_only) override;
    size_t ComputeDrawlistGetSize(float scale);

    // --- GSRendererHWBlendQueries.cpp: what the draw's blending reads and writes ---
    bool NeedsBlending();
    bool IsRTWritten();
    bool IsUsingCsInBlend();
    // PABE on and some source alpha below 128: those pixels skip the blend and write Cs.
    bool HasUnblendedPixels();
    bool IsUsingAsInBlend();
    bool AreAnyPixelsDiscarded() const;
    bool IsDiscardingDstColor();
    bool IsDiscardingDstRGB();
    bool IsDiscardingDstAlpha() const;

    // --- GSRendererHWFixes.cpp: per-title fixes ---
    void UpdateRenderFixes() override;
    bool IsBadFrame();
    bool GetMoveTargetPair(Target** src, GIFRegTEX0 src_TEX0, Target** dst, GIFRegTEX0 dst_TEX0,
                           bool req_target = false, bool preserve_target = false);

    // --- GSRendererHWDrawPrims.cpp: draw configuration and submission ---
    void DrawPrims(Target* rt, Target* ds, Source* tex, const GSState::TextureMinMaxResult& tmm);

    // --- GSRendererHWGeometry.cpp: input assembly, vertex scaling and depth ---
    void EmulateZbuffer(const Target* ds);
    void DetermineVSConfig(Target* rt, float scale, const GSVector2T<int>& texture_size,
                           const GSVector2T<int>& unscaled_size, float& sx, float& sy);
    void SetupIA(float scale, float sx, float sy, bool deferred, bool no_aa1_expand);
    void ConfigureDepthFeedback(bool keep_barriers);
    void DetermineBarriers(Target* rt, Source* tex);
    bool IsDepthAlwaysPassing();
    GSVector4i ComputeBoundingBoxRT(const GSVector2T<int>& size, float scale);
    GSVector4i ComputeBoundingBoxTex(const GSVector2T<int>& size, const GSVector4i& rect, const GSVector4i& offset,
                                     float scale);
    GSVector2T<int> GetValidSize(const Source* tex, bool halve_for_shuffle);
    GSVector2T<int> GetTargetSize(const Source* tex, bool pass_flag, bool halve_for_shuffle);
    // The pixel shader reads the bound depth target.
    bool IsDepthFeedback() const;
    // The device widens anti-aliased lines and triangle edges in the vertex shader.
    static bool HasAA1Expansion();

    // --- GSRendererHWSampler.cpp: texture sampling and texture hazards ---
    void EmulateTextureSampler(const Target* rt, const Target* ds, Source* tex,
                               const GSState::TextureMinMaxResult& tmm, GSTextureUniquePtr& src_copy);
    void HandleTextureHazards(const Target* rt, const Target* ds, const Source* tex,
                              const GSState::TextureMinMaxResult& tmm, GSTextureCache::SourceRegion& region,
                              bool& region_source, GSVector2T<int>& size, float& scale, GSTextureUniquePtr& src_copy);
    bool CanUseTexIsFB(const Target* rt, const Source* tex, const GSState::TextureMinMaxResult& tmm);

    // --- GSRendererHWRewrites.cpp: primitive rewrites ---
    void ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector4i& tex_rect, const GSVector2i& tex_size,
                                   const GSVector4i& scissor);
    void ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector2i& tex_size);
    void Lines2Sprites();
    void ExpandLineIndices();
    // Whether no line of the draw runs along an axis (its index pairs, before they are expanded).
    bool AllLinesSlanted() const;
    bool VerifyIndices();
    void HandleFlatShadedVertices();
    void MergeSprite(Source* tex);
    GSVector4 RealignTargetTextureCoordinate(const Source* tex);

    // --- GSRendererHWBlend.cpp: blending emulation ---
    void EmulateBlending(int rt_alpha_min, int rt_alpha_max, DATEOptions& date, Target* rt, bool can_scale_rt_alpha,
                         bool& new_rt_alpha_scale);

    // --- GSRendererHWAlphaTest.cpp: alpha test emulation ---
    static void GetAlphaTestConfigPS(unsigned atst, unsigned char aref, bool invert, u32& ps_atst, float& ps_aref);
    void CalculateAlphaRange(Target* rt, Target* ds, DATEOptions& date, int& blend_alpha_min, int& blend_alpha_max,
                             int& new_alpha_min, int& new_alpha_max);
    void DetermineAlphaScaling(Target* rt, Source* tex, bool tex_is_rt, int new_alpha_max, bool& can_scale_rt_alpha,
                               bool& new_rt_alpha_scale);
    void EmulateAlphaTest(DATEOptions& date);
    void EmulateAlphaTestSecondPass();
    // Options without an options key: the alpha test may read the target through a full barrier
    // rather than take a second pass; raster-order access is never used.
    static inline bool s_alpha_test_feedback = false;
    static inline bool s_disable_rov = false;

    // --- GSRendererHWDATE.cpp: destination alpha test ---
    bool EmulateDATEEarlyFail(DATEOptions& date, Target* rt);
    void EmulateDATESelectMethod(DATEOptions& date, Target* rt, int& rt_alpha_min, int& rt_alpha_max);
    void EmulateDATEGetConfig(DATEOptions& date, bool rta_correction, GSTextureUniquePtr& temp_depth);

    // --- GSRendererHWPixelEffects.cpp: raster-order access, line antialiasing, dithering ---
    void EmulateAA1();
    void EmulateDither();
    bool IsReallyDithered() const;
    void DetermineROVUsage(Target* rt, Target* ds);
    void GetForcedROVUsage(bool& rov_color, bool& rov_depth);
    void ConvertTextureTypeROV(Target* rt, Target* ds);
    void ConvertTextureTypeROVSingle(Target* t, bool rov);
    void ConfigureROV(bool rov_color, bool rov_depth);

    // --- GSRendererHWClears.cpp: clear detection and GS memory clears ---
    int IsConstantDirectWriteMemClear();
    u32 GetConstantDirectWriteMemClearColor() const;
    u32 GetConstantDirectWriteMemClearDepth() const;
    void ClearGSLocalMemory(const GSOffset& off, const GSVector4i& r, u32 vert_color);
    bool TryGSMemClear(bool skip_color, bool keep_color, bool commit_color, u32 color_end_block, bool skip_depth,
                       bool keep_depth, bool commit_depth, u32 depth_end_block);
    bool TryTargetClear(Target* rt, Target* ds, bool keep_color, bool keep_depth);
    bool DetectRedundantBufferClear(bool& color_dropped, bool& depth_dropped, u32 format_bits);
    // The draw's second phase, between the entry and the texture source: constant writes settled in
    // GS memory where that is safe. True when the draw ended here (through CleanupDraw).
    bool DrawMemoryClears();
    // Zero clears of memory no target holds are not drawn at all (no options key sets it).
    static inline bool s_adapt_target_layout = false;

    // --- GSRendererHWSplitClears.cpp: split, double and striped clears ---
    bool IsSplitClearActive() const { return m_split_page_count != 0; }
    bool IsStartingSplitClear();
    bool ContinueSplitClear();
    void FinishSplitClear();
    bool CheckNextDrawForSplitClear(const GSVector4i& rect, u32* pages) const;
    bool DetectStripedDoubleClear(bool& color_dropped, bool& depth_dropped);
    bool DetectDoubleHalfClear(bool& color_dropped, bool& depth_dropped);

    // --- GSRendererHWPageDraws.cpp: palette draws, movie blits, page-layout draws ---
    int PossibleCLUTDraw();
    bool PossibleCLUTDrawAggressive();
    bool OI_BlitFMV(Target* rt, Source* tex, const GSVector4i& r_draw);
    void HandleManualDeswizzle();
    bool IsPageCopy() const;
    static GSVector4i GetDrawRectForPages(u32 bw, u32 psm, u32 pages);
    bool IsSinglePageDraw() const;
    bool TryToResolveSinglePageFramebuffer(GIFRegFRAME& frame, bool only_next_draw);
    bool NextDrawColClip() const;
    bool TextureCoversWithoutGapsNotEqual();

    // --- GSRendererHWScaling.cpp: scaling draws ---
    int IsScalingDraw(Source* src, bool no_gaps);

    // --- GSRendererHWShuffle.cpp: texture shuffle detection ---
    void DetectTextureShuffle();
    template <u32 primclass, bool fst>
    TextureShuffleInfo DetectTextureShuffleImpl();
    void DetectTextureShuffleSecondPass(Target* rt, Source* tex);
    // A draw that turned out to be no texture shuffle, whose 16-bit texture the lookup read as a
    // 32-bit view of GS memory, gets its texture in its own format. False when none was found.
    bool LookupSourceOutsideShuffle(SourceLookup& sl, const Target* rt, const Target* ds);
    static u32 Convert32BitTo16BitMask(u32 m);
    u32 GetEffectiveTextureShuffleFbmsk();

    // --- GSRendererHWChannelShuffle.cpp: channel shuffles ---
    bool IsPossibleChannelShuffle() const;
    bool TestChannelShuffle(Target* rt) override;
    u32 EmulateChannelShuffle(Target* src, bool test_only, Target* rt);
    bool NextDrawMatchesShuffle() const;
    bool ChannelsSharedTEX0FRAME() override;
    // The draw is a channel shuffle of `src` into `rt`: records where its run reads and ends, so
    // the draw entry can absorb the draws that continue it.
    void ConfirmChannelShuffle(Source* src, Target* rt);

    // --- GSRendererHWShuffleConvert.cpp: texture shuffle conversion and frame-mask emulation ---
    void EmulateTextureShuffleAndFbmask(Target* rt, Source* tex);
    void ConvertSpriteTextureShuffle(Target* rt, Source* tex);
    template <u32 primclass, bool fst>
    void ConvertSpriteTextureShuffleImpl(Target* rt, Source* tex);

    // --- GSRendererHWSplitShuffle.cpp: split texture shuffles ---
    bool IsSplitTextureShuffle(GIFRegTEX0& tex0, GSVector4i& rect);
    GSVector4i GetSplitTextureShuffleDrawRect() const;
    void FixSplitTextureShuffleState();

    // --- GSRendererHWSwPrim.cpp: CPU drawing of small primitives ---
    bool CanUseSwPrimRender(bool frame_not_written, bool depth_not_used, bool textured_sprite);
    bool CanUseSwSpriteRender();
    void SwSpriteRender();
    // A draw whose colour words and depth words meet in GS memory: the GS takes its pixels one after
    // another, each seeing what the pixels before it wrote there, where the device draws each buffer
    // into a texture of its own. Such a draw goes to GS memory on the CPU, in the GS's order.
    bool FrameAndDepthMeet() const;
    bool DrawFrameAndDepthOnCpu();
    static int Interpolate_UV(float t, int u0, int u1);
    static float alpha0(int length, int x0, int x1);
    static float alpha1(int length, int x0, int x1);

    // --- GSRendererHWDraw.cpp: what the draw entry settles for the phases after it ---
    struct DrawEntry {
        u32 format_color_mask = 0;
        bool no_rt = false;
        bool no_ds = false;
        bool depth_always_passes = false;
        bool tex_is_sprite = false;
        int constant_write_class = 0;
        bool keep_color = true;
        bool keep_depth = true;
        bool texture_in_frame = false;
        bool preserve_rgb = false;
        bool preserve_alpha = false;
        bool fill_from_memory = false;
        // The entry ran to its end: the draw was neither dropped nor finished by a recogniser.
        bool complete = false;
    };
    DrawEntry m_entry;
    // Draws the channel-shuffle run in progress has absorbed; the run's end resets it.
    u32 m_num_skipped_channel_shuffle_draws = 0;

    // A TEX0 write since the last draw, which ends a channel-shuffle run; the state keeps it as its
    // first per-draw renderer flag.
    bool& TEX0Written() { return m_hw_draw_flags[0]; }

    // Switches of the hardware renderer that no options key sets; they keep these values unless a
    // caller (a test) changes them.
    static inline bool s_no_draw_fixups = false;
    static inline bool s_rewrite_large_st = false;
    static inline bool s_fill_targets_from_memory = false;
    static inline u8 s_target_palette_mode = 0;
    static inline bool s_dump_output_frames = false;
    static inline bool s_dump_render_targets = false;
    static inline bool s_dump_depth_targets = false;
    static inline bool s_dump_draw_textures = false;

    // For benchmarks: with s_time_draws set, every draw adds its nanoseconds from the draw entry to
    // the device hand-off to s_draw_ns, and those of its texture-cache lookups (source and targets,
    // with the uploads they start) to s_lookup_ns. Off, nothing is timed.
    static inline bool s_time_draws = false;
    static inline u64 s_draw_ns = 0;
    static inline u64 s_lookup_ns = 0;

    // Test seam: answers for the texture cache's device move; null asks the cache.
    using DeviceMoveFunction = bool (*)(GSRendererHW& r);
    static inline DeviceMoveFunction s_device_move_for_testing = nullptr;

private:
    void ResolveColClipBeforeDraw(u32 fm);
    // The colour-clip texture's values over the area its run drew go into tex, and the texture is
    // given up.
    void ResolveColClipInto(GSTexture* tex);
    void FlushDeferredChannelShuffle();
    // Ends the channel-shuffle run: a draw it still holds back is drawn, and later draws start
    // afresh. Anything but a draw that reads or writes what the run covers calls it first; it also
    // puts depth pending in the temporary depth buffer back into its target.
    void EndChannelShuffleRun();
    void ClearChannelShuffleDrawState();
};

// The one texture cache; the hardware renderer's constructor makes it and its destructor ends it.
extern GSTextureCache* g_texture_cache;

namespace isa_native {
struct GSRendererHWFunctions {
    static bool SwPrimRender(GSRendererHW& hw, bool invalidate_tc, bool add_ee_transfer);
};
// Stores the CPU drawing function in the renderer.
void GSRendererHWPopulateFunctions(GSRendererHW& renderer);
}  // namespace isa_native
