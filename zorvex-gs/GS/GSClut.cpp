/*
 * Loads palettes from GS local memory into a halfword buffer and expands them into 32-bit colours
 * for texel lookups. A load starts with WriteTest, which applies the CLD rules and compares the
 * request with the last load; when it returns true, Write must follow, and it picks a loader from
 * a table indexed by CSM, CPSM and PSM. Write marks the read side stale, so the next Read32
 * rebuilds the expansion, and GetAlphaMinMax32 then scans that result on demand. InvalidateRange
 * marks the palette stale when memory under the pending one changes.
 */
#include "GS/GSClut.h"

#include "GS/GSLocalMemory.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"

#include <algorithm>
#include <cstring>

namespace {
// CLD (bits 61 to 63) is left out, so the same palette requested under another load rule does not
// count as a change.
constexpr u64 kClutBits = 0x1FFFFFE000000000ull;  // TEX0 bits 37..60: CBP, CPSM, CSM, CSA
// The halfword part has room for 1024 entries and loads reach index 751 at most: a 256-entry
// 16-bit load at CSA 31 starts at 496, and a 32-bit one at CSA 15 puts its last high half at 240 +
// 255 + 256.
constexpr size_t kStorage = 8192;

bool Indexed(const GIFRegTEX0& TEX0) { return (TEX0.PSM & 7) >= 3; }
u16 PaletteSize(u64 psm) { return GSLocalMemory::m_psm[psm & 63].paletteSize; }

// Bits 3 and 4 of a palette index are swapped in the 16 x 16 rectangle of a CSM1 load.
int Swap34(int n) { return (n & ~0x18) | ((n & 0x08) << 1) | ((n & 0x10) >> 1); }
}  // namespace

GSClut::GSClut(GSLocalMemory* mem) : m_mem(mem) {
    void* storage = _aligned_malloc(kStorage, 32);
    if (!storage)
        zvOnAssertFail("GS/GSClut", __LINE__, "GSClut::GSClut(GSLocalMemory*)", "Failed to allocate CLUT storage.");
    std::memset(storage, 0, kStorage);
    m_clut = static_cast<u16*>(storage);
    m_buff32 = reinterpret_cast<u32*>(static_cast<u8*>(storage) + 2048);
    m_buff64 = reinterpret_cast<u64*>(static_cast<u8*>(storage) + 4096);

    // Filling the table with a do-nothing loader first means a combination without a layout can
    // still be called through it.
    for (auto& csm : m_wc)
        for (auto& cpsm : csm)
            for (auto& psm : cpsm)
                psm = &GSClut::WriteCLUT_NULL;
    // CSM1 loaders go by the low three PSM bits alone, while the CSM2 loaders below are set just
    // for the five listed formats.
    for (int psm = 0; psm < 64; psm++) {
        const int low = psm & 7;
        if (low == 3) {
            m_wc[0][0][psm] = m_wc[0][1][psm] = &GSClut::WriteCLUT32_I8_CSM1;
            m_wc[0][2][psm] = &GSClut::WriteCLUT16_I8_CSM1;
            m_wc[0][10][psm] = &GSClut::WriteCLUT16S_I8_CSM1;
        } else if (low == 4) {
            m_wc[0][0][psm] = m_wc[0][1][psm] = &GSClut::WriteCLUT32_I4_CSM1;
            m_wc[0][2][psm] = &GSClut::WriteCLUT16_I4_CSM1;
            m_wc[0][10][psm] = &GSClut::WriteCLUT16S_I4_CSM1;
        }
    }
    for (int psm : {19, 27}) {
        m_wc[1][0][psm] = m_wc[1][1][psm] = &GSClut::WriteCLUT32_CSM2<256>;
        m_wc[1][2][psm] = &GSClut::WriteCLUT16_CSM2<256>;
        m_wc[1][10][psm] = &GSClut::WriteCLUT16S_CSM2<256>;
    }
    for (int psm : {20, 36, 44}) {
        m_wc[1][0][psm] = m_wc[1][1][psm] = &GSClut::WriteCLUT32_CSM2<16>;
        m_wc[1][2][psm] = &GSClut::WriteCLUT16_CSM2<16>;
        m_wc[1][10][psm] = &GSClut::WriteCLUT16S_CSM2<16>;
    }
}

// m_buff32 and m_buff64 point into the block that starts at m_clut, so this one free releases all
// three.
GSClut::~GSClut() {
    // The GPU palettes are never made in this library (their option is never set).
    _aligned_free(m_clut);
}

void GSClut::Reset() {
    m_CBP[0] = m_CBP[1] = 0;
    // The block is cleared whole, expanded colours and pairs included, because m_clut is its
    // start.
    std::memset(m_clut, 0, kStorage);
    m_write = WriteState{};
    m_write.dirty = 1;
    m_next_tex0 = 0;
    m_read = ReadState{};
    m_read.dirty = 1;
    m_read.adirty = 0;
}

// Turns a draw's mark into plain staleness: values 2 and 3 both become 1, so the palette still has
// to reload.
void GSClut::ClearDrawInvalidity() {
    if (m_write.dirty & 2)
        m_write.dirty = 1;
}

// A different palette size counts as a change because a 4-bit load fills 16 entries where an 8-bit
// one needs up to 256. TEXCLUT matters just for CSM2, whose loaders take their position from it.
// On a dirty result the stored registers stay as they were, and Write replaces them.
bool GSClut::WriteState::IsDirty(const GIFRegTEX0& T, const GIFRegTEXCLUT& C) {
    const bool dirty = ((TEX0.U64 ^ T.U64) & kClutBits) != 0 || PaletteSize(T.PSM) != PaletteSize(TEX0.PSM) ||
                       (T.CSM && TEXCLUT.U32[0] != C.U32[0]) || this->dirty != 0;
    if (!dirty) {
        TEX0 = T;
        TEXCLUT = C;
    }
    return dirty;
}

bool GSClut::ReadState::IsDirty(const GIFRegTEX0& T) const {
    return ((TEX0.U64 ^ T.U64) & kClutBits) != 0 || PaletteSize(T.PSM) != PaletteSize(TEX0.PSM) || dirty != 0;
}

// TEXA counts only where the palette format lacks a full alpha: 24-bit entries depend on TA0 and
// AEM, 16-bit ones on TA1 as well. With CPSM 0 a TEXA change forces no new expansion.
bool GSClut::ReadState::IsDirty(const GIFRegTEX0& T, const GIFRegTEXA& A) const {
    if (IsDirty(T))
        return true;
    if (T.CPSM == 1)
        return TEXA.TA0 != A.TA0 || TEXA.AEM != A.AEM;
    if (T.CPSM >= 2)
        return TEXA.TA0 != A.TA0 || TEXA.AEM != A.AEM || TEXA.TA1 != A.TA1;
    return false;
}

// Without update_CBP this is a pure query. With it, the compare registers change at once, so a
// caller that then skips the load would make a later CLD 4 or 5 with the same CBP return false.
bool GSClut::CanLoadCLUT(const GIFRegTEX0& TEX0, bool update_CBP) {
    if (!Indexed(TEX0))
        return false;
    const u32 cbp = static_cast<u32>(TEX0.CBP);
    switch (TEX0.CLD) {
        case 1: return true;
        case 2:
            if (update_CBP)
                m_CBP[0] = cbp;
            return true;
        case 3:
            if (update_CBP)
                m_CBP[1] = cbp;
            return true;
        // With m_CBP[0] at 0x100, a request for CBP 0x100 is refused and one for 0x140 loads and
        // is remembered.
        case 4:
            if (m_CBP[0] == cbp)
                return false;
            if (update_CBP)
                m_CBP[0] = cbp;
            return true;
        case 5:
            if (m_CBP[1] == cbp)
                return false;
            if (update_CBP)
                m_CBP[1] = cbp;
            return true;
        default: return false;
    }
}

bool GSClut::WriteTest(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) {
    if (!CanLoadCLUT(TEX0, true))
        return false;
    return m_write.IsDirty(TEX0, TEXCLUT);
}

// Does no test of its own and reads local memory immediately, so earlier writes to the palette's
// source must already have landed there.
void GSClut::Write(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) {
    m_write.TEX0 = TEX0;
    m_write.TEXCLUT = TEXCLUT;
    m_write.dirty = 0;
    m_read.dirty = 1;
    (this->*m_wc[TEX0.CSM][TEX0.CPSM][TEX0.PSM])(TEX0, TEXCLUT);
}

// Tests the pending palette from SetNextCLUTTEX0, not the loaded one, as four blocks from its CBP,
// the size of 256 32-bit colours. For blocks 0x100 to 0x11F, a CBP of 0xFE is hit because its last
// block is 0x101. A true result means the palette is stale, perhaps from an earlier call.
bool GSClut::InvalidateRange(u32 start_block, u32 end_block, bool is_draw) {
    if (m_write.dirty & 2)
        return true;
    GIFRegTEX0 next(m_next_tex0);
    const u32 c = static_cast<u32>(next.CBP);
    bool covered;
    if ((end_block & 0xFFE0) < (start_block & 0xFFE0)) {
        // A range that wraps past the last block covers both the top and the bottom of memory; a
        // palette at the bottom that it overwrites is stale too.
        covered = c + 3 >= start_block || c <= end_block;
    } else {
        covered = end_block >= c && c + 3 >= start_block;
    }
    if (covered) {
        m_write.dirty |= is_draw ? 2 : 1;
        return true;
    }
    return m_write.dirty != 0;
}

// ---- loads ----

void GSClut::WriteCLUT32_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    const u32 cbp = static_cast<u32>(TEX0.CBP);
    // Entry n takes source colour n, not n minus the base: CSA 2 fills entries 32 to 255 and
    // leaves 0 to 31 alone. Index 8 becomes 16 and is read from pixel (0, 1), while index 16 is
    // read from (8, 0).
    for (int n = static_cast<int>(TEX0.CSA & 15) * 16; n < 256; n++) {
        const int p = Swap34(n);
        Store32(static_cast<u32>(n), m_mem->ReadPixel32(p & 15, p >> 4, cbp, 1));
    }
}

void GSClut::WriteCLUT32_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), base = static_cast<u32>(TEX0.CSA & 15) * 16;
    // The 16 colours lie in an 8 x 2 rectangle without the bit swap, so entry 8 comes from (0, 1).
    for (int n = 0; n < 16; n++)
        Store32(base + static_cast<u32>(n), m_mem->ReadPixel32(n & 7, n >> 3, cbp, 1));
}

void GSClut::WriteCLUT16_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    // 16-bit entries use all five CSA bits and have no second half 256 places up; Read32 computes
    // the same base.
    const u32 cbp = static_cast<u32>(TEX0.CBP), base = static_cast<u32>(TEX0.CSA) * 16;
    for (int n = 0; n < 256; n++) {
        const int p = Swap34(n);
        m_clut[base + static_cast<u32>(n)] = static_cast<u16>(m_mem->ReadPixel16(p & 15, p >> 4, cbp, 1));
    }
}

void GSClut::WriteCLUT16_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), base = static_cast<u32>(TEX0.CSA) * 16;
    for (int n = 0; n < 16; n++)
        m_clut[base + static_cast<u32>(n)] = static_cast<u16>(m_mem->ReadPixel16(n & 7, n >> 3, cbp, 1));
}

void GSClut::WriteCLUT16S_I8_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), base = static_cast<u32>(TEX0.CSA) * 16;
    for (int n = 0; n < 256; n++) {
        // Only the memory addressing differs from the plain 16-bit load; the stored halfwords have
        // the same layout.
        const int p = Swap34(n);
        m_clut[base + static_cast<u32>(n)] = static_cast<u16>(m_mem->ReadPixel16S(p & 15, p >> 4, cbp, 1));
    }
}

void GSClut::WriteCLUT16S_I4_CSM1(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT&) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), base = static_cast<u32>(TEX0.CSA) * 16;
    for (int n = 0; n < 16; n++)
        m_clut[base + static_cast<u32>(n)] = static_cast<u16>(m_mem->ReadPixel16S(n & 7, n >> 3, cbp, 1));
}

// CSM2 palettes are a straight run of pixels in one row, so no index swap applies. COU 2 and COV 5
// with n = 16 read pixels (32, 5) to (47, 5).
template <int n>
void GSClut::WriteCLUT32_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), bw = static_cast<u32>(TEXCLUT.CBW);
    const u32 base = static_cast<u32>(TEX0.CSA & 15) * 16;
    const int x0 = static_cast<int>(TEXCLUT.COU) * 16, y = static_cast<int>(TEXCLUT.COV);
    for (int i = 0; i < n; i++)
        Store32(base + static_cast<u32>(i), m_mem->ReadPixel32(x0 + i, y, cbp, bw));
}

template <int n>
void GSClut::WriteCLUT16_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), bw = static_cast<u32>(TEXCLUT.CBW);
    const u32 base = static_cast<u32>(TEX0.CSA) * 16;
    const int x0 = static_cast<int>(TEXCLUT.COU) * 16, y = static_cast<int>(TEXCLUT.COV);
    for (int i = 0; i < n; i++)
        m_clut[base + static_cast<u32>(i)] = static_cast<u16>(m_mem->ReadPixel16(x0 + i, y, cbp, bw));
}

template <int n>
void GSClut::WriteCLUT16S_CSM2(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), bw = static_cast<u32>(TEXCLUT.CBW);
    const u32 base = static_cast<u32>(TEX0.CSA) * 16;
    const int x0 = static_cast<int>(TEXCLUT.COU) * 16, y = static_cast<int>(TEXCLUT.COV);
    for (int i = 0; i < n; i++)
        m_clut[base + static_cast<u32>(i)] = static_cast<u16>(m_mem->ReadPixel16S(x0 + i, y, cbp, bw));
}

void GSClut::WriteCLUT_NULL(const GIFRegTEX0&, const GIFRegTEXCLUT&) {}

// ---- expansion ----

void GSClut::ExpandCLUT64_T32_I8(const u32* src, u64* dst) {
    for (int b = 0; b < 256; b++)
        dst[b] = src[b & 15] | (static_cast<u64>(src[b >> 4]) << 32);
}

// Rebuilds m_buff32 only when the palette, its format or a relevant TEXA field changed. The colour
// pairs in m_buff64 are rebuilt for 4-bit textures alone, so after an 8-bit read they still hold
// older data.
void GSClut::Read32(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) {
    if (!m_read.IsDirty(TEX0, TEXA)) {
        m_read.TEX0 = TEX0;
        m_read.TEXA = TEXA;
    } else {
        m_read.TEX0 = TEX0;
        m_read.TEXA = TEXA;
        m_read.dirty = 0;
        m_read.adirty = 1;
        const u64 psm = TEX0.PSM;
        const bool i8 = psm == 19 || psm == 27, i4 = psm == 20 || psm == 36 || psm == 44;
        if (TEX0.CPSM == 0 || TEX0.CPSM == 1) {
            const u32 base = static_cast<u32>(TEX0.CSA & 15) * 16;
            if (i8) {
                // Groups that would pass entry 255 repeat the last group.
                for (u32 k = 0; k < 16; k++) {
                    // At CSA 2 the base is 32, so groups 13, 14 and 15 all read entries 240 to
                    // 255.
                    const u32 pos = std::min(base + 16 * k, 240u);
                    for (u32 j = 0; j < 16; j++)
                        m_buff32[16 * k + j] = m_clut[pos + j] | (static_cast<u32>(m_clut[pos + j + 256]) << 16);
                }
            } else if (i4) {
                // A CSM1 load read as CSM2 finds entries 8-15 where the 8 x 2 rectangle put them.
                const bool shifted = TEX0.CSM == 1 && m_write.TEX0.CSM == 0;
                for (u32 j = 0; j < 16; j++) {
                    const u32 pos = base + (j >= 8 && shifted ? j + 8 : j);
                    m_buff32[j] = m_clut[pos] | (static_cast<u32>(m_clut[pos + 256]) << 16);
                }
                ExpandCLUT64_T32_I8(m_buff32, m_buff64);
            }
        } else if ((TEX0.CPSM & 7) == 2) {
            const u32 base = static_cast<u32>(TEX0.CSA) * 16;
            auto expand = [&](u16 h) -> u32 {
                // AEM makes a halfword of exactly zero fully transparent; otherwise bit 15 picks
                // TA1 or TA0. With TA1 at 0x80, 0x8001 becomes 0x80000008, as each five-bit
                // channel moves to the top of its byte.
                if (TEXA.AEM && h == 0)
                    return 0;
                const u32 rgb = ((h & 0x1F) << 3) | ((h & 0x3E0) << 6) | ((h & 0x7C00) << 9);
                return rgb | (static_cast<u32>((h & 0x8000) ? TEXA.TA1 : TEXA.TA0) << 24);
            };
            if (i8) {
                for (u32 j = 0; j < 256; j++)
                    m_buff32[j] = expand(m_clut[base + j]);
            } else if (i4) {
                for (u32 j = 0; j < 16; j++)
                    m_buff32[j] = expand(m_clut[base + j]);
                ExpandCLUT64_T32_I8(m_buff32, m_buff64);
            }
        }
    }
    // The GPU palette path is never taken (its option has no key), so no GPU palette is current.
    m_current_gpu_clut = nullptr;
}

// The scan is put off until asked for and repeated only after Read32 has rebuilt the colours, so
// Read32 must run first.
void GSClut::GetAlphaMinMax32(int& amin, int& amax) {
    if (m_read.adirty) {
        m_read.adirty = 0;
        // With AEM off, each 24-bit entry has alpha TA0, so no scan is needed.
        if (GSLocalMemory::m_psm[m_read.TEX0.CPSM].transferBits == 24 && m_read.TEXA.AEM == 0) {
            m_read.amin = m_read.amax = static_cast<int>(m_read.TEXA.TA0);
        } else {
            const int n = PaletteSize(m_read.TEX0.PSM) == 256 ? 256 : 16;
            int lo = 255, hi = 0;
            for (int i = 0; i < n; i++) {
                const int a = static_cast<int>(m_buff32[i] >> 24);
                lo = std::min(lo, a);
                hi = std::max(hi, a);
            }
            m_read.amin = lo;
            m_read.amax = hi;
        }
    }
    amin = m_read.amin;
    amax = m_read.amax;
}
