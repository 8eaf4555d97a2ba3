// The GS's on-chip CLUT buffer: the CLD rules that decide when a palette loads, the loads in every
// CSM/CPSM/PSM layout, staleness after memory writes and draws, and the expansion into 32-bit colours
// (and colour pairs for 4-bit textures) that the palette texel readers index.
#pragma once

#include "GS/GSRegs.h"
#include "common/Types.h"

class GSLocalMemory;
class GSTexture;

class alignas(32) GSClut {
public:
    explicit GSClut(GSLocalMemory* mem);
    ~GSClut();
    GSClut(const GSClut&) = delete;
    GSClut& operator=(const GSClut&) = delete;

    struct WriteState {
        GIFRegTEX0 TEX0;
        GIFRegTEXCLUT TEXCLUT;
        // Bit 0: the loaded palette is stale; bit 1: a draw made it so.
        u8 dirty = 1;
        bool IsDirty(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    };

    struct ReadState {
        GIFRegTEX0 TEX0;
        GIFRegTEXA TEXA;
        u8 dirty = 1;
        u8 adirty = 0;
        int amin = 0, amax = 0;
        bool IsDirty(const GIFRegTEX0& TEX0) const;
        bool IsDirty(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) const;
    };

    void Reset();
    u8 IsInvalid() const { return m_write.dirty; }
    void ClearDrawInvalidity();
    // A queued draw writes the pending palette's source: the next load test reloads, after a flush.
    void InvalidateByDraw() { m_write.dirty |= 2; }
    u32 GetCLUTCBP() const { return static_cast<u32>(m_write.TEX0.CBP); }
    u32 GetCLUTCPSM() const { return static_cast<u32>(m_write.TEX0.CPSM); }
    void SetNextCLUTTEX0(u64 tex0) { m_next_tex0 = tex0; }
    u64 GetNextCLUTTEX0() const { return m_next_tex0; }

    bool CanLoadCLUT(const GIFRegTEX0& TEX0, bool update_CBP = false);
    bool WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    bool InvalidateRange(u32 start_block, u32 end_block, bool is_draw = false);
    void Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
    void GetAlphaMinMax32(int& amin, int& amax);

    GSTexture* GetGPUTexture() const { return m_current_gpu_clut; }

    // The GPU palette's record: the render target it was last copied from and the draw number of
    // that copy. The texture cache reports a later draw into that target (MarkGPUPaletteChanged), so
    // the next palette load copies it again instead of keeping the old copy.
    void RecordGPUPaletteSource(GSTexture* source, u32 offset, u64 draw) {
        m_last_palette_source = source;
        m_last_palette_offset = offset;
        m_last_palette_draw = draw;
        m_gpu_clut_dirty = 0;
    }
    GSTexture* GetGPUPaletteSource() const { return m_last_palette_source; }
    u64 GetGPUPaletteDraw() const { return m_last_palette_draw; }
    void MarkGPUPaletteChanged(u64 draw) {
        m_last_palette_draw = draw;
        m_gpu_clut_dirty = 1;
    }
    bool IsGPUPaletteChanged() const { return m_gpu_clut_dirty != 0; }

    GSLocalMemory* m_mem;
    u32 m_CBP[2] = {0, 0};
    // One 8 KiB block: the halfword CLUT (2 KiB), 256 expanded colours, 256 colour pairs.
    u16* m_clut;
    u32* m_buff32;
    u64* m_buff64;
    WriteState m_write;
    u64 m_next_tex0 = 0;
    ReadState m_read;

private:
    using writeCLUT = void (GSClut::*)(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    writeCLUT m_wc[2][16][64];

    // The palette on the GPU is never used by this library's options; it stays empty.
    GSTexture* m_gpu_clut4 = nullptr;
    GSTexture* m_gpu_clut8 = nullptr;
    GSTexture* m_current_gpu_clut = nullptr;
    GSTexture* m_last_palette_source = nullptr;
    u32 m_last_palette_offset = 0;
    u64 m_last_palette_draw = 0;
    u8 m_gpu_clut_dirty = 1;

    void WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT16S_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT16S_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    template <int n>
    void WriteCLUT32_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    template <int n>
    void WriteCLUT16_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    template <int n>
    void WriteCLUT16S_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);
    void WriteCLUT_NULL(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT);

    void Store32(u32 pos, u32 c) {
        m_clut[pos] = static_cast<u16>(c);
        m_clut[pos + 256] = static_cast<u16>(c >> 16);
    }
    static void ExpandCLUT64_T32_I8(const u32* src, u64* dst);
};
