/*
 * Draws spans of pixels into GS local memory, through functions generated per draw state or
 * through plain C++ counterparts written to give the same pixels. SetupDraw looks up the functions
 * for a draw's selector key, and the two function maps behind it share one code area; when that
 * area is full it returns false, and ResetCodeCache empties maps and area together. For drawing,
 * BeginDraw binds the draw's global data to the local data, the primitive setup turns gradients
 * into lane offsets and group steps there, and the scanline functions read them span by span.
 * DrawRect needs just the bound global data and fills a rectangle with one depth and one colour.
 * The rest keeps run-time statistics and a text file that lists the keys drawn without generated
 * code.
 */
#include "GS/Renderers/SW/GSDrawScanline.h"

#include "GS/Renderers/Common/GSCodeReserve.h"
#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "GS/Renderers/SW/GSSetupPrimCodeGenerator.h"
#include "common/Console.h"
#include "common/HostSys.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// "fb" and "zb" print the frame pair (fwrite, ftest) and the depth pair (zw, ztest) each as one
// 2-bit number, the lower bit first.
std::string GSScanlineSelector::ToString() const {
    // snprintf cuts the text at the buffer's end instead of overrunning it, so fields added to the
    // format may need a larger buffer.
    char buf[512];
    std::snprintf(buf, sizeof(buf),
                  "fpsm:%d zpsm:%d ztst:%d ztest:%d atst:%d afail:%d iip:%d rfb:%d fb:%d zb:%d zw:%d tfx:%d tcc:%d "
                  "fst:%d ltf:%d tlu:%d wms:%d wmt:%d mmin:%d lcm:%d tw:%d fba:%d cclamp:%d date:%d datm:%d "
                  "prim:%d abe:%d %d%d%d%d fge:%d dthe:%d notest:%d pabe:%d aa1:%d fwrite:%d ftest:%d "
                  "zoverflow:%d zequal:%d zclamp:%d edge:%d",
                  int(fpsm), int(zpsm), int(ztst), int(ztest), int(atst), int(afail), int(iip), int(rfb),
                  int((key >> 32) & 3), int((key >> 35) & 3), int(zw), int(tfx), int(tcc), int(fst), int(ltf),
                  int(tlu), int(wms), int(wmt), int(mmin), int(lcm), int(tw), int(fba), int(cclamp), int(date),
                  int(datm), int(prim), int(abe), int(aba), int(abb), int(abc), int(abd), int(fge), int(dthe),
                  int(notest), int(pabe), int(aa1), int(fwrite), int(ftest), int(zoverflow), int(zequal), int(zclamp),
                  int(edge));
    return buf;
}

namespace isa_native {

namespace {
// Selects how Sample evaluates the level of detail. A fused multiply-add rounds once where
// separate operations round twice, so the two forms can differ in the last bit and, near a
// boundary, pick another mipmap level.
bool s_fused_lod = false;

// Conversions with the vector unit's results for out-of-range inputs (0x80000000), which the
// generated code reproduces; a C++ cast would be undefined there.
inline s32 Trunc(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline s32 Trunc(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
// The 64-bit result lets depths of 2^31 and above survive: 4294967295.0 gives 0xFFFFFFFF in the
// low 32 bits, where the 32-bit conversion would give 0x80000000.
inline s64 Trunc64(double v) { return _mm_cvttsd_si64(_mm_set_sd(v)); }

// Round half to even without depending on the thread's rounding mode.
inline double RoundEven(double v) {
    // The floor rounds halves up, and the correction then takes a tie that landed on an odd number
    // back by one. So 2.5 becomes 3 and then 2, while 3.5 becomes 4 and stays. The test against
    // 0.0 also holds for negative odd results, whose fmod is -1.
    double r = std::floor(v + 0.5);
    if (r - v == 0.5 && std::fmod(r, 2.0) != 0.0)
        r -= 1.0;
    return r;
}
inline s32 RoundEvenToInt(double v) { return Trunc(RoundEven(v)); }

// The multiplier that turns a per-pixel gradient into lane j's offset when the span starts skip
// pixels into its group. Skips 0 to 3 use rows 9 to 12 of the table; the rows right after them
// hold the logarithm coefficients that Sample reads.
inline float Factor(int skip, int j) { return std::bit_cast<float>(g_const_128b[9 + skip][j]); }
// Set bits mean that the lane is rejected. CDrawScanline takes the row numbered by the skip for
// the left end of a span and a row from 4 to 7 for the right end, and ORs the two when both fall
// into the first group.
inline u32 LaneMask(int row, int j) { return g_const_128b[row][j]; }

// High half of the signed 32-bit product. Callers scale the operands beforehand so that their
// combined fraction is 16 bits: a value shifted left by 2 times a factor with 14 fraction bits
// comes out as a plain integer.
inline s16 MulHi(s16 a, s16 b) { return static_cast<s16>((static_cast<s32>(a) * static_cast<s32>(b)) >> 16); }
inline s16 Sat8(s32 v) { return static_cast<s16>(std::clamp(v, 0, 255)); }
inline u8 SatU8(s16 v) { return static_cast<u8>(std::clamp<s32>(v, 0, 255)); }
// Keeps the low 16 bits, as a 16-bit vector lane would: 40000 becomes -25536. Dropping it from an
// intermediate step would let the C++ arithmetic carry bits that a lane loses.
inline s16 W(s32 v) { return static_cast<s16>(static_cast<u16>(v)); }

// Lane j of a group lies 0, 4, 16 or 20 bytes after the group's address.
constexpr u32 kLaneHalfwords[4] = {0, 2, 8, 10};

// Local memory addressed in halfwords. The mask wraps addresses at 0x200000 halfwords, which is 4
// MB, and the doubling turns them into byte offsets. The copies through memcpy let a 32-bit access
// start at an odd halfword.
struct Memory {
    u8* base;
    u32 Read32(u32 a) const {
        u32 v;
        std::memcpy(&v, base + 2 * (a & 0x1FFFFF), 4);
        return v;
    }
    u16 Read16(u32 a) const {
        u16 v;
        std::memcpy(&v, base + 2 * (a & 0x1FFFFF), 2);
        return v;
    }
    void Write32(u32 a, u32 v) const { std::memcpy(base + 2 * (a & 0x1FFFFF), &v, 4); }
    void Write16(u32 a, u16 v) const { std::memcpy(base + 2 * (a & 0x1FFFFF), &v, 2); }
};

// Channels are held as signed words rather than bytes, because the differences taken while
// filtering, fogging and blending can be negative.
struct Texel {
    s16 r, g, b, a;
};

// Red is the lowest byte: 0x80402010 splits into r 0x10, g 0x20, b 0x40 and a 0x80.
inline Texel Split(u32 c) {
    return {static_cast<s16>(c & 0xFF), static_cast<s16>((c >> 8) & 0xFF), static_cast<s16>((c >> 16) & 0xFF),
            static_cast<s16>(c >> 24)};
}

// The weight runs from 0 to 15 in sixteenths, so the product of a byte difference stays within
// 3825 and fits 16 bits. From 0 to 255 with weight 8 the result is 2040 >> 4 = 127; weight 15
// gives 239, so b itself is not reached.
inline s16 Lerp(s16 a, s16 b, s16 w) { return W(a + (W(W(b - a) * w) >> 4)); }

inline Texel Lerp(const Texel& a, const Texel& b, s16 w) {
    return {Lerp(a.r, b.r, w), Lerp(a.g, b.g, w), Lerp(a.b, b.b, w), Lerp(a.a, b.a, w)};
}

inline s16 Sat16(s32 v) { return static_cast<s16>(std::clamp(v, -32768, 32767)); }

// A coordinate word through the draw's wrap constants: repeat masks then ORs, clamp bounds.
inline s16 Wrap(s16 c, s16 mn, s16 mx, bool repeat) {
    // For a repeat, mn is the AND mask and mx the OR bits: with mn 63 and mx 0, coordinate 70
    // becomes 6.
    if (repeat)
        return static_cast<s16>((c & mn) | mx);
    // The upper bound is applied last, so it wins if the two bounds ever cross.
    return std::min(std::max(c, mn), mx);
}

// The limits handed to Wrap for one mipmap level. On an axis that repeats, the min field carries
// the AND mask and the max field the OR bits instead of clamp limits.
struct Bounds {
    s16 umin, vmin, umax, vmax;
};

Texel Fetch(const GSScanlineGlobalData& g, const GSScanlineSelector& sel, int level, s16 U, s16 V) {
    // A row holds 2^(tw + 3) texels: with tw 3 that is 64, so U 5, V 2 gives index 133. The level
    // does not enter the pitch, so each level's texture has to be laid out with the same row
    // length.
    const int index = (static_cast<int>(V) << (sel.tw + 3)) + U;
    // With tlu set the texture holds one-byte indices that go through the draw's palette;
    // otherwise it holds 32-bit colours.
    if (sel.tlu) {
        const u8* t = static_cast<const u8*>(g.textures[level]);
        return Split(g.clut[t[index]]);
    }
    const u32* t = static_cast<const u32*>(g.textures[level]);
    return Split(t[index]);
}

// One level's filtered texel for 16.16 coordinates already shifted to that level.
Texel SampleLevel(const GSScanlineGlobalData& g, const GSScanlineSelector& sel, int level, s32 u, s32 v,
                  const Bounds& b, bool halfTexel) {
    // The two axes choose between repeat and clamp independently: element 0 of the mask speaks for
    // U and element 2 for V, nonzero meaning repeat.
    const bool ru = g.uvMask.u[0] != 0, rv = g.uvMask.u[2] != 0;
    // The half-texel step is a 32-bit lane subtract: a coordinate at the bottom of the range (a far
    // Q's truncation gives 0x80000000) wraps to the top as the lane does.
    if (sel.ltf && halfTexel) {
        // Half a texel is 0x8000 in 16.16. Taking it off centres the four-texel footprint on the
        // sample: 1.5 becomes 1.0, which reads texel 1 with weight 0.
        u = static_cast<s32>(static_cast<u32>(u) - 0x8000u);
        v = static_cast<s32>(static_cast<u32>(v) - 0x8000u);
    }
    const s16 U0 = Wrap(Sat16(u >> 16), b.umin, b.umax, ru);
    const s16 V0 = Wrap(Sat16(v >> 16), b.vmin, b.vmax, rv);
    const Texel c00 = Fetch(g, sel, level, U0, V0);
    if (!sel.ltf)
        return c00;
    // The top four fraction bits become the weight, so a fraction of 0x8000 gives 8. Masking first
    // keeps the weight positive for negative coordinates.
    const s16 uf = static_cast<s16>((u & 0xFFFF) >> 12);
    const s16 vf = static_cast<s16>((v & 0xFFFF) >> 12);
    // The saturation matters here: texel 32767 plus one would leave the 16-bit range and wrap to
    // the far end. The neighbour is wrapped on its own, so at a repeating edge it comes from the
    // opposite side.
    const s16 U1 = Wrap(Sat16((u >> 16) + 1), b.umin, b.umax, ru);
    const s16 V1 = Wrap(Sat16((v >> 16) + 1), b.vmin, b.vmax, rv);
    const Texel c10 = Fetch(g, sel, level, U1, V0);
    const Texel c01 = Fetch(g, sel, level, U0, V1);
    const Texel c11 = Fetch(g, sel, level, U1, V1);
    // Each Lerp drops its remainder, so blending horizontally first and vertically second is part
    // of the result; the other order can differ by one.
    return Lerp(Lerp(c00, c10, uf), Lerp(c01, c11, uf), vf);
}

// Picks the mipmap level, its fraction and its bounds, then filters one level or mixes two. The
// level comes from one of three sources: none without mmin, the draw's constants with lcm, or the
// pixel's own q.
Texel Sample(const GSScanlineGlobalData& g, const GSScanlineLocalData& local, const GSScanlineSelector& sel, int j,
             s32 u, s32 v, float q) {
    if (!sel.mmin) {
        const Bounds b{g.uvMin.sw[0], g.uvMin.sw[4], g.uvMax.sw[0], g.uvMax.sw[4]};
        // Without mipmaps, fst coordinates are sampled without the half-texel step, whereas the
        // mipmapped path further down asks for it with both kinds of coordinate.
        return SampleLevel(g, sel, 0, u, v, b, !sel.fst);
    }
    int level;
    u16 fraction = 0;
    Bounds b;
    // A level that is constant for the draw has its bounds shifted in advance by BeginDraw, which
    // must therefore have run with this draw's data.
    if (sel.lcm) {
        level = g.lodLevel.i[j];
        fraction = g.lodFraction.w[2 * j];
        b = {local.temp.uvMinMax[0].sw[0], local.temp.uvMinMax[0].sw[4], local.temp.uvMinMax[1].sw[0],
             local.temp.uvMinMax[1].sw[4]};
    } else {
        // Approximates log2(q) from the bits of the float: the exponent gives the whole part and
        // the mantissa, put into the range from 1 up to 2, feeds a polynomial. The factor m - 1
        // makes powers of two exact: q 4.0 has x 2 and m 1, so the result is 2. The sign of q is
        // ignored.
        const u32 bits = std::bit_cast<u32>(q);
        const float x = static_cast<float>(static_cast<s32>((bits >> 23) & 0xFF) - 127);
        const float m = std::bit_cast<float>((bits & 0x7FFFFF) | 0x3F800000);
        const float c0 = std::bit_cast<float>(g_const_128b[13][0]);
        const float c1 = std::bit_cast<float>(g_const_128b[14][0]);
        const float c2 = std::bit_cast<float>(g_const_128b[15][0]);
        float log2q, scaled;
        if (s_fused_lod) {
            log2q = std::fma(m - 1.0f, std::fma(std::fma(c0, m, c1), m, c2), x);
            scaled = std::fma(log2q, g.lodL.f[j], g.lodK.f[j]);
        } else {
            log2q = x + (m - 1.0f) * ((c0 * m + c1) * m + c2);
            scaled = log2q * g.lodL.f[j] + g.lodK.f[j];
        }
        // The level is a 16.16 number here, limited from below by 0 and from above by the draw's
        // maximum, so that the shifts below get a level in range.
        const float l = std::min(std::max(scaled, 0.0f), g.lodMax.f[j]);
        const s32 lod = RoundEvenToInt(static_cast<double>(l));
        // Mode 1 takes the nearest level, the other mode the lower one plus a fraction. A value of
        // 0x18000, level 1.5, gives level 2 in the first case and level 1 with fraction 0x8000 in
        // the second.
        if (sel.mmin == 1) {
            level = (lod + 0x8000) >> 16;
        } else {
            level = lod >> 16;
            fraction = static_cast<u16>(lod & 0xFFFF);
        }
        // The draw stores the limits in the order umin, vmin, umax, vmax for level 0. The shift
        // suits repeat masks as well as clamp limits: a mask of 63 becomes 31 at level 1.
        const GSSWVector& mm = g.uvMinMax;
        b = {static_cast<s16>(mm.w[0] >> level), static_cast<s16>(mm.w[1] >> level),
             static_cast<s16>(mm.w[2] >> level), static_cast<s16>(mm.w[3] >> level)};
    }
    const Texel c0 = SampleLevel(g, sel, level, u >> level, v >> level, b, true);
    if (sel.mmin != 2)
        return c0;
    // Level + 1 is half as large, so bounds and coordinates lose one more bit. The bounds pass
    // through u16 to make that a logical shift, as a 16-bit mask needs.
    const Bounds b1{static_cast<s16>(static_cast<u16>(b.umin) >> 1), static_cast<s16>(static_cast<u16>(b.vmin) >> 1),
                    static_cast<s16>(static_cast<u16>(b.umax) >> 1), static_cast<s16>(static_cast<u16>(b.vmax) >> 1)};
    const Texel c1 = SampleLevel(g, sel, level + 1, (u >> level) >> 1, (v >> level) >> 1, b1, true);
    // A 16-bit fraction would read as negative in a signed multiply, so it gives up a bit, and the
    // doubled difference in mix makes up for it. Between 100 and 200 with fraction 0x8000: 200 *
    // 16384 >> 16 = 50, giving 150.
    const s16 f = static_cast<s16>(fraction >> 1);
    auto mix = [f](s16 a, s16 c) { return W(a + MulHi(W(W(c - a) << 1), f)); };
    return {mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b), mix(c0.a, c1.a)};
}

}  // namespace

namespace {

// Both the space that must be left before a function is generated and the size limit handed to the
// generator, so a function that needs more than this cannot be emitted.
size_t s_slot_size = GSDrawScanline::kCodeSlotSize;

// The function's entry point is the start of its slot. The emitted size goes back to the caller,
// which commits that much of the code area.
GSSetupPrimPtr GenerateSetupPrim(u64 key, void* code, size_t maxSize, size_t* emitted) {
    GSSetupPrimCodeGenerator cg(key, code, maxSize);
    cg.Generate();
    *emitted = cg.getSize();
    return reinterpret_cast<GSSetupPrimPtr>(code);
}
// The key is not needed, since CSetupPrim reads the selector from the bound global data.
GSSetupPrimPtr ReferenceSetupPrim(u64) { return &GSDrawScanline::CSetupPrim; }

GSDrawScanlinePtr GenerateDrawScanline(u64 key, void* code, size_t maxSize, size_t* emitted) {
    if (!GSDrawScanlineCodeGenerator::IsGenerated(key)) {
        // Listed in the override file all the same, so that a developer sees every key drawn.
        GSDrawScanline::ShouldUseCDrawScanline(key);
        *emitted = 0;
        // Null with zero bytes emitted makes GetDefaultFunction record the reference function for
        // this key.
        return nullptr;
    }
    GSDrawScanlineCodeGenerator cg(key, code, maxSize);
    cg.Generate();
    *emitted = cg.getSize();
    return reinterpret_cast<GSDrawScanlinePtr>(code);
}
// An edge key needs its own entry point, because the reference functions take their selector from
// the draw's global data, which holds the plain key and not the edge one.
GSDrawScanlinePtr ReferenceDrawScanline(u64 key) {
    if (GSScanlineSelector(key).edge)
        return &GSDrawScanline::CDrawEdge;
    // The cast picks the five-parameter overload; the name alone would be ambiguous.
    return static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline);
}

}  // namespace

// Returns the function for a key, generating it at the first request. Null has one meaning, that
// the code area has no room left; a key that cannot be generated gets the reference function
// instead.
template <typename VALUE>
VALUE GSCodeGeneratorFunctionMap<VALUE>::GetDefaultFunction(u64 key) {
    if (auto it = m_generated.find(key); it != m_generated.end())
        return it->second;
    // Without executable memory at all, the reference functions draw every key.
    if (!GSCodeReserve::s_memory_base)
        return m_fallback(key);
    // The size of a function is known only once it has been generated, so a whole slot has to be
    // free even if the function turns out much smaller.
    if (GSCodeReserve::kAreaSize - GSCodeReserve::GetMemoryUsed() < s_slot_size)
        return nullptr;
    u8* slot = GSCodeReserve::ReserveMemory(s_slot_size);
    if (!slot)
        return nullptr;
    size_t emitted = 0;
    VALUE f = nullptr;
    try {
        f = m_generate(key, slot, s_slot_size, &emitted);
    } catch (const Xbyak::Error& e) {
        // An exception must not leave the library through the drawing thread; the reference
        // function draws the same pixels, only slower.
        Console.WriteLn(Color_StrongOrange, "%s: no code for key %016llx (%s); using the reference function.",
                        this->m_name.c_str(), static_cast<unsigned long long>(key), e.what());
        f = nullptr;
        emitted = 0;
    }
    // Reached by keys without a generator and by failed generation alike. Nothing is committed, so
    // the slot's space is not counted as used, and storing the fallback keeps later lookups from
    // trying the same key again.
    if (!f) {
        f = m_fallback(key);
        m_generated.emplace(key, f);
        return f;
    }
    // The emitted size is committed, not the slot size, so small functions do not use up a whole
    // slot each.
    GSCodeReserve::CommitMemory(emitted);
    m_sizes[key] = emitted;
    m_generated.emplace(key, f);
    return f;
}

// The member template is defined in this source file, so both value types have to be instantiated
// here for other translation units to link.
template class GSCodeGeneratorFunctionMap<GSSetupPrimPtr>;
template class GSCodeGeneratorFunctionMap<GSDrawScanlinePtr>;

void GSDrawScanline::SetFusedLevelOfDetailForTesting(bool fused) { s_fused_lod = fused; }
// Zero restores the normal slot size.
void GSDrawScanline::SetCodeSlotSizeForTesting(size_t bytes) { s_slot_size = bytes ? bytes : kCodeSlotSize; }

GSDrawScanline::GSDrawScanline()
    : m_setup_prim_map("GSSetupPrim", &GenerateSetupPrim, &ReferenceSetupPrim),
      m_draw_scanline_map("GSDrawScanline", &GenerateDrawScanline, &ReferenceDrawScanline) {
    // The code area is static and shared, so functions generated for an earlier object must be out
    // of use by the time a new one is constructed.
    GSCodeReserve::ResetMemory();
}

GSDrawScanline::~GSDrawScanline() {
    if (const size_t used = GSCodeReserve::GetMemoryUsed())
        ConsoleLogWriter<LOGLEVEL_DEV>::WriteLn("SW JIT generated %zu bytes of code", used);
}

namespace {
// Number of coming SetupDraw calls that report failure, which lets a test reach the caller's path
// for a full code area without filling it.
std::atomic<int> s_fail_setup_draws{0};
}

void GSDrawScanline::FailSetupDrawForTesting(int count) { s_fail_setup_draws.store(count); }

// Fills the draw's function pointers and returns false if any lookup finds no room. Pointers set
// before the failing lookup stay set, for example drawScanline when the edge function did not fit,
// so the result has to be checked before the draw is run.
bool GSDrawScanline::SetupDraw(GSRasterizerData& data) {
    GSScanlineGlobalData& g = data.global;
    if (s_fail_setup_draws.load() > 0) {
        s_fail_setup_draws.fetch_sub(1);
        g.drawScanline = g.drawEdge = nullptr;
        g.setupPrim = nullptr;
        return false;
    }
    const GSScanlineSelector sel = g.selector;
    g.drawScanline = m_draw_scanline_map[sel.key];
    if (!g.drawScanline)
        return false;
    if (sel.aa1) {
        // The edge function is a second variant of the same state, looked up under a derived key.
        // Without aa1 the pointer is cleared, so that none is left over from an earlier draw.
        g.drawEdge = m_draw_scanline_map[GSScanlineSelector::EdgeKey(sel.key)];
        if (!g.drawEdge)
            return false;
    } else {
        g.drawEdge = nullptr;
    }
    // Masking the key lets draws that differ only in state without effect on the setup share one
    // function.
    g.setupPrim = m_setup_prim_map[sel.key & GSScanlineSelector::kSetupPrimMask];
    return g.setupPrim != nullptr;
}

// Maps and memory have to be emptied together, since the maps hold addresses inside the area. No
// generated function may be running, and a draw that was set up earlier must go through SetupDraw
// again, because its pointers refer to the discarded code.
void GSDrawScanline::ResetCodeCache() {
    Console.WriteLn(Color_StrongOrange, "GS Software JIT cache overflow, resetting.");
    m_setup_prim_map.Clear();
    m_draw_scanline_map.Clear();
    GSCodeReserve::ResetMemory();
}

void GSDrawScanline::UpdateDrawStats(u64 frame, u64 ticks, int actual, int total, int prims) {
    UpdateDrawStats(m_draw_scanline_map.Active(), frame, ticks, actual, total, prims);
}

void GSDrawScanline::UpdateDrawStats(StatsRecord* r, u64 frame, u64 ticks, int actual, int total, int prims) {
    if (!r)
        return;
    // Counts frames rather than draws: a record last touched in frame 6 gains two from draws in
    // frames 7, 7 and 8. This relies on the draws of one frame arriving together.
    if (r->frame != frame) {
        r->frames++;
        r->frame = frame;
    }
    r->prims += static_cast<u64>(static_cast<s64>(prims));
    r->ticks += ticks;
    r->actual += static_cast<u64>(static_cast<s64>(actual));
    r->total += static_cast<u64>(static_cast<s64>(total));
}

void GSDrawScanline::PrintStats() {
    // Sum of the ticks of all keys, the base for the percentage column. It includes the rows
    // skipped below.
    u64 T = 0;
    std::vector<std::pair<u64, const GSFunctionMap<GSDrawScanlinePtr>::ActivePtr*>> rows;
    for (const auto& [key, rec] : m_draw_scanline_map.Entries()) {
        T += rec->ticks;
        rows.emplace_back(key, rec.get());
    }
    const double f = static_cast<double>(GetTickFrequency());
    std::printf("GS stats\n");
    std::printf("       key       | frames | prims |       runtime       |          pixels\n");
    std::printf("                 |        |  #/f  |   pct   ms/f  ns/px |    #/f   #/prim overdraw\n");
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second->ticks > b.second->ticks; });
    for (const auto& [key, r] : rows) {
        // These two counts are divisors in the row, so a key without frames or drawn pixels gets
        // none.
        if (!r->frames || !r->actual)
            continue;
        const u64 prims = r->prims ? r->prims : 1;
        // Overdraw is the share of pixels visited but not drawn: 1000 visited and 800 drawn print
        // 20%. Ticks per frame are divided as integers before the conversion to milliseconds,
        // which drops a fraction of a tick.
        std::printf("%016lx | %6lu | %5lu | %5.2f%% %5.1f %6.1f | %8lu %6lu %5.2f%%\n", static_cast<unsigned long>(key),
                    static_cast<unsigned long>(r->frames), static_cast<unsigned long>(r->prims / r->frames),
                    static_cast<double>(r->ticks) * 100 / static_cast<double>(T ? T : 1),
                    static_cast<double>(r->ticks / r->frames) * 1000 / f, static_cast<double>(r->ticks) * 1e9 / f / static_cast<double>(r->actual),
                    static_cast<unsigned long>(r->actual / r->frames), static_cast<unsigned long>(r->actual / prims),
                    r->total ? static_cast<double>(r->total - r->actual) * 100 / static_cast<double>(r->total) : 0.0);
    }
    std::fflush(stdout);
}

namespace {
// The mutex covers the file as well as the map, since reading and rewriting both happen while it
// is held. The ordered map keeps the file sorted by key.
struct OverrideTable {
    std::mutex mutex;
    std::map<u64, bool> keys;
};
}  // namespace

// Looks a key up in the file named by the environment variable and returns true if it is marked Y.
// An unknown key is added as N and the file rewritten, which gives the developer a line to edit.
// Without the variable nothing is read or written.
bool GSDrawScanline::ShouldUseCDrawScanline(u64 key) {
    static const char* const path = std::getenv("USE_C_DRAW_SCANLINE");
    if (!path)
        return false;
    static OverrideTable table;
    std::lock_guard<std::mutex> lock(table.mutex);
    // The first call leaves at least one key in the table, either read from the file or added
    // below, so the file is read once per process. Edits made while the program runs are not seen,
    // and the next new key overwrites them.
    if (table.keys.empty()) {
        if (FILE* f = std::fopen(path, "r")) {
            char line[1100];
            while (std::fgets(line, sizeof(line), f)) {
                unsigned long k = 0;
                char c = 0;
                // Only the key and the letter are needed; the readable selector text after them is
                // ignored.
                if (std::sscanf(line, "%lx %c", &k, &c) == 2) {
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    if (c != 'Y' && c != 'N')
                        Console.WriteLn(Color_StrongOrange, "Failed to parse %s: Not y/n", line);
                    // A letter other than Y or N is reported above and still entered, as N.
                    table.keys[k] = c == 'Y';
                } else {
                    Console.WriteLn(Color_StrongOrange, "Failed to process line %s", line);
                }
            }
            std::fclose(f);
        }
    }
    if (auto it = table.keys.find(key); it != table.keys.end())
        return it->second;
    // Entered before the file is opened, so a failed write is reported once for this key instead
    // of at each later lookup. The next new key writes the full table again.
    table.keys[key] = false;
    // The file is rebuilt from the table, so lines that could not be parsed do not survive.
    FILE* f = std::fopen(path, "w");
    if (!f) {
        Console.WriteLn(Color_StrongOrange, "Failed to write C draw scanline usage config: %s", std::strerror(errno));
        return false;
    }
    for (const auto& [k, use] : table.keys)
        std::fprintf(f, "%016lX %c %s\n", static_cast<unsigned long>(k), use ? 'Y' : 'N',
                     GSScanlineSelector(k).ToString().c_str());
    std::fclose(f);
    return false;
}

// Must run before the setup, scanline and rectangle functions use this local data, because they
// find the draw through local.global. A pointer is kept, so data has to outlive the drawing.
void GSDrawScanline::BeginDraw(const GSRasterizerData& data, GSScanlineLocalData& local) {
    local.global = &data.global;
    const GSScanlineSelector sel = data.global.selector;
    if (sel.mmin && sel.lcm) {
        const int level = data.global.lodLevel.i[0];
        const GSSWVector& mm = data.global.uvMinMax;
        // Words 0 to 3 hold the U limit and words 4 to 7 the V limit, with the minimum in the
        // first vector and the maximum in the second; Sample reads words 0 and 4 of each.
        for (int k = 0; k < 4; k++) {
            local.temp.uvMinMax[0].w[k] = static_cast<u16>(mm.w[0] >> level);
            local.temp.uvMinMax[0].w[4 + k] = static_cast<u16>(mm.w[1] >> level);
            local.temp.uvMinMax[1].w[k] = static_cast<u16>(mm.w[2] >> level);
            local.temp.uvMinMax[1].w[4 + k] = static_cast<u16>(mm.w[3] >> level);
        }
    }
}

// Turns the per-pixel gradients in dscan into what the scanline adds: laneOffset, per skip and
// lane, for the first group of a span, and groupStep for each further group of four. Values that
// stay constant go to spriteConst or flatColor. It must run again for each primitive whose spans
// are to be drawn, since the results overwrite the previous ones.
void GSDrawScanline::CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan,
                                GSScanlineLocalData& local) {
    const GSScanlineSelector sel = local.global->selector;
    const bool fb = sel.IsFrameUsed();
    const bool zb = sel.IsDepthUsed();
    if (!fb && !zb)
        return;
    const bool sprite = sel.prim == GS_SPRITE_CLASS;

    if (zb || (fb && sel.fge)) {
        if (sprite) {
            // A sprite takes fog and depth from its second vertex, and from other fields than the
            // rest: fog from position.f[3] and depth as an integer from texCoord.u[3]. Other
            // primitives have fog in texCoord.f[3] and depth in position.d[1].
            const GSVertexSW& v = vertices[index[1]];
            if (fb && sel.fge) {
                const u16 f = static_cast<u16>(Trunc(v.position.f[3]));
                for (int k = 0; k < 8; k++)
                    local.spriteConst.f.w[k] = f;
            }
            if (zb) {
                for (int k = 0; k < 4; k++)
                    local.spriteConst.z.u[k] = v.texCoord.u[3];
            }
        } else {
            if (fb && sel.fge) {
                const float df = dscan.texCoord.f[3];
                const u16 step = static_cast<u16>(Trunc(df * 4.0f));
                for (int k = 0; k < 8; k++)
                    local.groupStep.f.w[k] = step;
                for (int skip = 0; skip < 4; skip++) {
                    for (int j = 0; j < 4; j++) {
                        // The low 16 bits are kept, so a negative offset becomes its two's
                        // complement and the wrapping addition in the scanline still comes out
                        // right. Both halves of the lane get the value.
                        const u16 o = static_cast<u16>(Trunc(df * Factor(skip, j)));
                        local.laneOffset[skip].f.w[2 * j] = o;
                        local.laneOffset[skip].f.w[2 * j + 1] = o;
                    }
                }
            }
            // With zequal the depth is the same across the primitive, and the scanline converts
            // one value without using these gradients.
            if (zb && !sel.zequal) {
                const double dz = dscan.position.d[1];
                // The group step stays in double because it is added again and again along a span;
                // the lane offsets are added once per span and are kept as floats.
                local.groupStep.z.d[0] = local.groupStep.z.d[1] = dz * 4.0;
                const float dzf = static_cast<float>(dz);
                for (int skip = 0; skip < 4; skip++)
                    for (int j = 0; j < 4; j++)
                        local.laneOffset[skip].z.f[j] = dzf * Factor(skip, j);
            }
        }
        if (!fb)
            return;
    }

    if (sel.tfx != 4) {
        // Without fst, S, T and Q remain floats, because the division by Q has to be made at each
        // pixel. With fst the coordinates are linear and become integers here, and no Q offset is
        // prepared.
        if (!sel.fst) {
            for (int j = 0; j < 4; j++)
                local.groupStep.stq.f[j] = dscan.texCoord.f[j] * 4.0f;
            for (int skip = 0; skip < 4; skip++) {
                for (int j = 0; j < 4; j++) {
                    const float k = Factor(skip, j);
                    local.laneOffset[skip].s.f[j] = dscan.texCoord.f[0] * k;
                    local.laneOffset[skip].t.f[j] = dscan.texCoord.f[1] * k;
                    local.laneOffset[skip].q.f[j] = dscan.texCoord.f[2] * k;
                }
            }
        } else {
            // The step is truncated before it is summed: a gradient of 2.6 gives a group step of
            // 10, and three groups later the coordinate has moved by 30, not 31.
            for (int j = 0; j < 4; j++)
                local.groupStep.stq.i[j] = Trunc(dscan.texCoord.f[j] * 4.0f);
            for (int skip = 0; skip < 4; skip++) {
                for (int j = 0; j < 4; j++) {
                    const float k = Factor(skip, j);
                    local.laneOffset[skip].s.i[j] = Trunc(dscan.texCoord.f[0] * k);
                    local.laneOffset[skip].t.i[j] = Trunc(dscan.texCoord.f[1] * k);
                }
            }
        }
    }

    // A decal texture with texture alpha replaces the whole colour.
    if (sel.tfx == 1 && sel.tcc)
        return;
    if (sel.iip) {
        const float* dc = dscan.color.f;
        // Products of four steps keep only their low 16 bits; the scanline clamps the running
        // colour at zero after each step, and generated code must wrap the same way.
        const u16 c4[4] = {static_cast<u16>(Trunc(dc[0] * 4.0f)), static_cast<u16>(Trunc(dc[2] * 4.0f)),
                           static_cast<u16>(Trunc(dc[1] * 4.0f)), static_cast<u16>(Trunc(dc[3] * 4.0f))};
        // The order is red, blue, green, alpha, matching the rb and ga pairs of the lane offsets.
        // The scanline reads words 0 to 3 in this order when it steps.
        for (int k = 0; k < 8; k++)
            local.groupStep.c.w[k] = c4[k & 3];
        for (int skip = 0; skip < 4; skip++) {
            for (int j = 0; j < 4; j++) {
                const float k = Factor(skip, j);
                local.laneOffset[skip].rb.w[2 * j] = static_cast<u16>(Trunc(dc[0] * k));
                local.laneOffset[skip].rb.w[2 * j + 1] = static_cast<u16>(Trunc(dc[2] * k));
                local.laneOffset[skip].ga.w[2 * j] = static_cast<u16>(Trunc(dc[1] * k));
                local.laneOffset[skip].ga.w[2 * j + 1] = static_cast<u16>(Trunc(dc[3] * k));
            }
        }
    } else {
        // A flat colour comes from the last vertex of a triangle, the only vertex of a point and
        // the second vertex of a line or sprite.
        const int provoking = sel.prim == GS_TRIANGLE_CLASS ? 2 : sel.prim == GS_POINT_CLASS ? 0 : 1;
        const float* c = vertices[index[provoking]].color.f;
        // Colours carry 7 fraction bits. An untextured flat colour goes straight to the output, so
        // the shift is made once here: 16384 becomes 128. A textured draw keeps the fraction for
        // its multiplication.
        const int shift = sel.tfx == 4 ? 7 : 0;
        const u16 r = static_cast<u16>(static_cast<u16>(Trunc(c[0])) >> shift);
        const u16 gg = static_cast<u16>(static_cast<u16>(Trunc(c[1])) >> shift);
        const u16 b = static_cast<u16>(static_cast<u16>(Trunc(c[2])) >> shift);
        const u16 a = static_cast<u16>(static_cast<u16>(Trunc(c[3])) >> shift);
        for (int j = 0; j < 4; j++) {
            local.flatColor.rb.w[2 * j] = r;
            local.flatColor.rb.w[2 * j + 1] = b;
            local.flatColor.ga.w[2 * j] = gg;
            local.flatColor.ga.w[2 * j + 1] = a;
        }
    }
}

void GSDrawScanline::CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local) {
    CDrawScanline(pixels, left, top, scan, local, local.global->selector);
}

// The draw's selector describes interior spans, so the edge variant is derived from it on each
// call, by the same EdgeKey that SetupDraw uses for the lookup.
void GSDrawScanline::CDrawEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local) {
    CDrawScanline(pixels, left, top, scan, local, GSScanlineSelector(GSScanlineSelector::EdgeKey(local.global->selector.key)));
}

// The order of the two writes shows only where a group's frame and depth addresses overlap: there
// the depth now has the last word instead of the frame.
void GSDrawScanline::CDrawScanlineDepthAfterFrame(int pixels, int left, int top, const GSVertexSW& scan,
                                                   GSScanlineLocalData& local) {
    CDrawScanline(pixels, left, top, scan, local, local.global->selector, true);
}

// Works through a span in groups of four pixels, each passing depth test, texture, alpha test,
// destination test and the writes. The array test collects rejected lanes as all ones, and
// groupDone skips the remaining work of a group while the stepping still runs. BeginDraw and
// CSetupPrim must have filled local, and pixels must be at least 1 for the mask rows to be right.
void GSDrawScanline::CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local,
                                   GSScanlineSelector sel, bool depthAfterFrame) {
    const GSScanlineGlobalData& g = *local.global;
    const Memory mem{static_cast<u8*>(g.localMemory)};
    const bool fb = sel.IsFrameUsed();
    const bool zb = sel.IsDepthUsed();
    const bool sprite = sel.prim == GS_SPRITE_CLASS;
    // A decal texture that also supplies alpha uses no vertex colour, and CSetupPrim returns
    // before preparing any. The colour fields in local may then be left from another primitive and
    // must not be read.
    const bool colorPrepared = !(sel.tfx == 1 && sel.tcc);

    int skip, steps;
    u32 test[4];
    if (!sel.notest) {
        // The span is widened to start on a group boundary, and the extra lanes are masked. With
        // left 10 and pixels 5: skip 2, left 8, steps 3; the first group drops lanes 0 and 1, and
        // the second, with steps at -1, takes row 6 to cut the tail.
        skip = left & 3;
        left -= skip;
        steps = pixels + skip - 4;
        for (int j = 0; j < 4; j++)
            test[j] = LaneMask(skip, j) | LaneMask(7 + std::min(steps, 0), j);
    } else {
        // No lane is masked by position here, so the caller has to pass a span made of whole
        // groups, starting at a multiple of four.
        skip = 0;
        steps = pixels - 4;
        for (int j = 0; j < 4; j++)
            test[j] = 0;
    }
    const int* row = g.rowOffsets[top];
    const int (*col)[2] = &g.columnOffsets[left >> 2];
    const GSScanlineLocalData::LaneOffset& lo = local.laneOffset[skip];

    u16 f[4] = {};
    double z[4] = {};
    u32 zconst = 0;
    u16 cov = 0;
    s32 u[4] = {}, v[4] = {};
    float s[4] = {}, t[4] = {}, q[4] = {};
    u16 rbf[8] = {}, gaf[8] = {};

    if (!sprite) {
        if (sel.fwrite && sel.fge) {
            const u16 f0 = static_cast<u16>(Trunc(scan.texCoord.f[3]));
            for (int j = 0; j < 4; j++)
                f[j] = static_cast<u16>(f0 + lo.f.w[2 * j]);
        }
        // One 64-bit conversion serves a constant depth, so its full unsigned range is kept. A
        // varying depth stays in double until each group converts it.
        if (zb) {
            if (sel.zequal)
                zconst = static_cast<u32>(Trunc64(scan.position.d[1]));
            else
                for (int j = 0; j < 4; j++)
                    z[j] = scan.position.d[1] + static_cast<double>(lo.z.f[j]);
        }
    }
    if (fb) {
        // The low 16 bits of the first position word hold the coverage; the shift scales it to 0
        // to 127, so 0x8000 becomes 64.
        if (sel.edge)
            cov = static_cast<u16>((scan.position.u[0] & 0xFFFF) >> 9);
        if (sel.tfx != 4) {
            if (sel.fst) {
                const s32 u0 = Trunc(scan.texCoord.f[0]), v0 = Trunc(scan.texCoord.f[1]);
                // V does not change along a row of an unscaled-level sprite, so neither the lane
                // offset here nor the group step at the end of the loop is added. The two
                // conditions must stay the same.
                const bool fixedV = sprite && sel.mmin == 0;
                for (int j = 0; j < 4; j++) {
                    u[j] = u0 + lo.s.i[j];
                    v[j] = fixedV ? v0 : v0 + lo.t.i[j];
                }
            } else {
                for (int j = 0; j < 4; j++) {
                    s[j] = scan.texCoord.f[0] + lo.s.f[j];
                    t[j] = scan.texCoord.f[1] + lo.t.f[j];
                    q[j] = scan.texCoord.f[2] + lo.q.f[j];
                }
            }
        }
        if (colorPrepared) {
            if (sel.iip) {
                const u16 r0 = static_cast<u16>(Trunc(scan.color.f[0])), g0 = static_cast<u16>(Trunc(scan.color.f[1]));
                const u16 b0 = static_cast<u16>(Trunc(scan.color.f[2])), a0 = static_cast<u16>(Trunc(scan.color.f[3]));
                for (int j = 0; j < 4; j++) {
                    rbf[2 * j] = static_cast<u16>(r0 + lo.rb.w[2 * j]);
                    rbf[2 * j + 1] = static_cast<u16>(b0 + lo.rb.w[2 * j + 1]);
                    gaf[2 * j] = static_cast<u16>(g0 + lo.ga.w[2 * j]);
                    gaf[2 * j + 1] = static_cast<u16>(a0 + lo.ga.w[2 * j + 1]);
                }
            } else {
                std::memcpy(rbf, local.flatColor.rb.w, sizeof(rbf));
                std::memcpy(gaf, local.flatColor.ga.w, sizeof(gaf));
            }
        }
    }

    // The largest depth the format can store: 0xFFFFFFFF, 0xFFFFFF or 0xFFFF for zpsm 0, 1 and 2.
    const u32 zmaxClamp = 0xFFFFFFFFu >> (8 * sel.zpsm);

    while (true) {
        const u32 fa = static_cast<u32>(row[0] + (*col)[0]) & 0x1FFFFF;
        const u32 za = static_cast<u32>(row[1] + (*col)[1]) & 0x1FFFFF;
        u32 zs[4] = {}, zd[4] = {}, zdRaw[4] = {};
        // Masks start out as all ones, which means that nothing is written, and are replaced only
        // for a target that the draw writes.
        u32 fm[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        u32 zm[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        u32 fd[4] = {};
        s16 cr[4] = {}, cg[4] = {}, cb[4] = {}, ca[4] = {};
        bool groupDone = false;

        auto allRejected = [&] { return (test[0] & test[1] & test[2] & test[3]) == 0xFFFFFFFFu; };

        // 1-2. Source depth and depth test.
        if (zb) {
            for (int j = 0; j < 4; j++) {
                if (sprite) {
                    zs[j] = local.spriteConst.z.u[j];
                } else {
                    // Depths from 2^31 up do not fit a signed conversion, so zoverflow moves the
                    // range down and adds 0x80000000 back. The extra amount just below one half
                    // turns rounding into truncation: 3000000000.75 becomes 852516352.25, rounds
                    // to 852516352 and returns as 3000000000.
                    if (sel.zequal)
                        zs[j] = zconst;
                    else if (sel.zoverflow)
                        zs[j] = static_cast<u32>(RoundEvenToInt(z[j] - 2147483648.4999995)) + 0x80000000u;
                    else
                        zs[j] = static_cast<u32>(Trunc(z[j]));
                    if (sel.zclamp)
                        zs[j] = std::min(zs[j], zmaxClamp);
                }
            }
        }
        if (sel.ztest) {
            for (int j = 0; j < 4; j++) {
                const u32 a = za + kLaneHalfwords[j];
                zdRaw[j] = sel.zpsm == 2 ? mem.Read16(a) : mem.Read32(a);
                // A 24-bit depth is compared without its top byte, while zdRaw keeps that byte so
                // that the depth write can put it back.
                zd[j] = sel.zpsm == 1 ? (zdRaw[j] & 0x00FFFFFF) : zdRaw[j];
                bool reject = false;
                // The comparison is unsigned. Mode 2 passes a source depth greater than or equal
                // to the stored one, mode 3 only a greater one; with other values no lane is
                // rejected here.
                if (sel.ztst == 2)
                    reject = zd[j] > zs[j];
                else if (sel.ztst == 3)
                    reject = zd[j] >= zs[j];
                if (reject)
                    test[j] = 0xFFFFFFFFu;
            }
            if (allRejected())
                groupDone = true;
        }

        // 7. Masks. A draw whose frame is fully masked (no frame use) still writes depth.
        for (int j = 0; j < 4; j++) {
            if (sel.fwrite)
                fm[j] = g.frameMask.u[j];
            if (sel.zw)
                zm[j] = g.depthMask.u[j];
        }

        if (!groupDone && fb) {
            // 4-5. Texture and alpha.
            for (int j = 0; j < 4; j++) {
                const s16 Cr = static_cast<s16>(rbf[2 * j]), Cb = static_cast<s16>(rbf[2 * j + 1]);
                const s16 Cg = static_cast<s16>(gaf[2 * j]), Af = static_cast<s16>(gaf[2 * j + 1]);
                const s16 af7 = static_cast<s16>(static_cast<u16>(Af) >> 7);
                if (sel.tfx == 4) {
                    // A flat colour lost its 7 fraction bits in CSetupPrim already; an
                    // interpolated one still has them.
                    const int sh = sel.iip ? 7 : 0;
                    cr[j] = static_cast<s16>(static_cast<u16>(Cr) >> sh);
                    cb[j] = static_cast<s16>(static_cast<u16>(Cb) >> sh);
                    cg[j] = static_cast<s16>(static_cast<u16>(Cg) >> sh);
                    ca[j] = static_cast<s16>(static_cast<u16>(Af) >> sh);
                    continue;
                }
                s32 uu = u[j], vv = v[j];
                if (!sel.fst) {
                    uu = Trunc(s[j] / q[j]);
                    vv = Trunc(t[j] / q[j]);
                }
                // Lanes that test has already rejected are sampled too, including those outside
                // the span, so their coordinates rely on Wrap to stay within the draw's bounds.
                const Texel tx = Sample(g, local, sel, j, uu, vv, q[j]);
                cr[j] = tx.r, cg[j] = tx.g, cb[j] = tx.b, ca[j] = tx.a;
                const s16 At = tx.a;
                // Only alpha is combined at this point, because the alpha test needs nothing else;
                // the raw texel colour waits in cr, cg and cb. In mode 0 a texel alpha of 128
                // counts as one: with a vertex alpha of 64, held as 8192, 512 * 8192 >> 16 = 64.
                switch (sel.tfx) {
                    case 0: ca[j] = sel.tcc ? Sat8(MulHi(W(At << 2), Af)) : af7; break;
                    case 1: ca[j] = sel.tcc ? At : af7; break;
                    case 2: ca[j] = sel.tcc ? static_cast<s16>(std::min(At + af7, 255)) : af7; break;
                    case 3: ca[j] = sel.tcc ? At : af7; break;
                    default: break;
                }
            }

            // 6. Coverage as alpha.
            if (sel.aa1) {
                // Interior pixels count as fully covered, which is 128. When blending is on,
                // coverage replaces only an alpha of exactly 128, and other alphas keep the value
                // they had.
                const s16 c = sel.edge ? static_cast<s16>(cov) : 128;
                for (int j = 0; j < 4; j++)
                    if (!sel.abe || ca[j] == 128)
                        ca[j] = c;
            }

            // 7. Masks: loaded before this block, since a draw that writes only depth needs zm.

            // 8. Alpha test.
            u32 rej[4];
            for (int j = 0; j < 4; j++) {
                const u32 A = static_cast<u16>(ca[j]);
                const u32 ref = g.alphaRef.u[j];
                bool r = false;
                // A set flag means that the pixel fails. Modes 2 and 3 share one comparison, as do
                // 5 and 6, so whatever distinguishes them must already be in alphaRef.
                switch (sel.atst) {
                    case 0: r = true; break;
                    case 1: r = false; break;
                    case 2:
                    case 3: r = A > ref; break;
                    case 4: r = A != ref; break;
                    case 5:
                    case 6: r = A < ref; break;
                    case 7: r = A == ref; break;
                }
                rej[j] = r ? 0xFFFFFFFFu : 0;
            }
            if (sel.atst != 1) {
                // A failing pixel is dropped altogether (0), keeps its frame write (1), keeps its
                // depth write (2) or writes colour without alpha and depth (3). Modes 1 to 3 alter
                // the write masks instead of test, so the lane stays alive for the other target.
                switch (sel.afail) {
                    case 0:
                        for (int j = 0; j < 4; j++)
                            test[j] |= rej[j];
                        if (allRejected())
                            groupDone = true;
                        break;
                    case 1:
                        if (sel.zw)
                            for (int j = 0; j < 4; j++)
                                zm[j] |= rej[j];
                        break;
                    case 2:
                        if (sel.fwrite)
                            for (int j = 0; j < 4; j++)
                                fm[j] |= rej[j];
                        break;
                    case 3:
                        // A 24-bit frame without depth writes has neither alpha nor depth to
                        // protect, so the masks can stay as they are.
                        if (!(sel.fpsm == 1 && !sel.zw))
                            for (int j = 0; j < 4; j++) {
                                zm[j] |= rej[j];
                                fm[j] |= rej[j] & 0xFF000000u;
                            }
                        break;
                }
            }

            // Colour work waits until the alpha test is over, so a group that was rejected as a
            // whole, or that writes only depth, does not pay for it.
            if (!groupDone && sel.fwrite) {
                // 9. Colour function.
                for (int j = 0; j < 4; j++) {
                    const s16 af7 = static_cast<s16>(gaf[2 * j + 1] >> 7);
                    const s16 Cf[3] = {static_cast<s16>(rbf[2 * j]), static_cast<s16>(gaf[2 * j]),
                                       static_cast<s16>(rbf[2 * j + 1])};
                    s16* out[3] = {&cr[j], &cg[j], &cb[j]};
                    for (int k = 0; k < 3; k++) {
                        const s16 Ct = *out[k];
                        // The vertex colour has 7 fraction bits, and 128 counts as one: a texel of
                        // 200 with vertex colour 192 gives 800 * 24576 >> 16 = 300, saturated to
                        // 255. Modes 2 and 3 add the vertex alpha before saturating; mode 1 leaves
                        // the texel as it is.
                        switch (sel.tfx) {
                            case 0: *out[k] = Sat8(MulHi(W(Ct << 2), Cf[k])); break;
                            case 1: break;
                            case 2:
                            case 3: *out[k] = Sat8(W(MulHi(W(Ct << 2), Cf[k]) + af7)); break;
                            default: break;
                        }
                    }
                }
                // 10. Fog.
                if (sel.fge) {
                    const s16 Fr = static_cast<s16>(g.fogRB.w[0]), Fb = static_cast<s16>(g.fogRB.w[1]);
                    const s16 Fg = static_cast<s16>(g.fogGA.w[0]);
                    for (int j = 0; j < 4; j++) {
                        // The factor is the share of the pixel's own colour, so 0 gives pure fog.
                        // It has 15 fraction bits, hence the doubled difference: colour 200, fog
                        // 100 and factor 16384 give 100 + 50 = 150.
                        const s16 phi = static_cast<s16>(sprite ? local.spriteConst.f.w[2 * j] : f[j]);
                        cr[j] = W(Fr + MulHi(W(W(cr[j] - Fr) << 1), phi));
                        cg[j] = W(Fg + MulHi(W(W(cg[j] - Fg) << 1), phi));
                        cb[j] = W(Fb + MulHi(W(W(cb[j] - Fb) << 1), phi));
                    }
                }
            }

            // 11-12. Frame read and destination alpha test.
            if (!groupDone && sel.rfb) {
                for (int j = 0; j < 4; j++) {
                    const u32 a = fa + kLaneHalfwords[j];
                    fd[j] = sel.fpsm == 2 ? mem.Read16(a) : mem.Read32(a);
                }
            }
            if (!groupDone && sel.date && (sel.fpsm == 0 || sel.fpsm == 2)) {
                // The stored alpha's top bit has to equal datm, or the pixel is rejected. This
                // needs fd, so a draw with date set also needs rfb. A 24-bit frame has no alpha
                // and is left out by the condition above.
                const u32 bit = sel.fpsm == 2 ? 0x8000u : 0x80000000u;
                for (int j = 0; j < 4; j++) {
                    const bool set = (fd[j] & bit) != 0;
                    if (set != static_cast<bool>(sel.datm))
                        test[j] = 0xFFFFFFFFu;
                }
                if (allRejected())
                    groupDone = true;
            }
        }

        // 13. Depth write, before any frame write of the group (or after it, when asked).
        auto writeDepth = [&] {
            if (groupDone || !sel.zw)
                return;
            for (int j = 0; j < 4; j++) {
                // Combines what the draw may not write with the lanes rejected so far. It is
                // evaluated when the lambda runs, so it includes the alpha and destination tests.
                const u32 mask = zm[j] | test[j];
                if (!sel.notest && mask == 0xFFFFFFFFu)
                    continue;
                const u32 a = za + kLaneHalfwords[j];
                // When the old depth was read, old and new are merged byte by byte, the top bit of
                // each mask byte choosing the old one. A 24-bit draw therefore depends on a set
                // top byte in depthMask to keep the upper 8 bits; without the depth test they are
                // read back from memory instead.
                if (sel.ztest && sel.zpsm <= 1) {
                    u32 merged = 0;
                    for (int k = 0; k < 4; k++) {
                        const u32 bm = 0xFFu << (8 * k);
                        merged |= ((mask & (0x80u << (8 * k))) ? zdRaw[j] : zs[j]) & bm;
                    }
                    mem.Write32(a, merged);
                } else if (sel.zpsm == 0) {
                    mem.Write32(a, zs[j]);
                } else if (sel.zpsm == 1) {
                    mem.Write32(a, (mem.Read32(a) & 0xFF000000u) | (zs[j] & 0x00FFFFFFu));
                } else if (sel.zpsm == 2) {
                    mem.Write16(a, static_cast<u16>(zs[j]));
                }
            }
        };
        if (!depthAfterFrame)
            writeDepth();

        if (!groupDone && fb && sel.fwrite) {
            // 15. Blend.
            if (sel.abe || sel.aa1) {
                for (int j = 0; j < 4; j++) {
                    s16 Cd[3], Ad;
                    if (sel.fpsm == 2) {
                        // Five-bit channels are widened by a shift without filling the low bits,
                        // so 31 becomes 248. The single alpha bit stands for 0x80, the value that
                        // acts as one in the blend.
                        Cd[0] = static_cast<s16>((fd[j] & 0x1F) << 3);
                        Cd[1] = static_cast<s16>(((fd[j] >> 5) & 0x1F) << 3);
                        Cd[2] = static_cast<s16>(((fd[j] >> 10) & 0x1F) << 3);
                        Ad = (fd[j] & 0x8000) ? 0x80 : 0;
                    } else {
                        Cd[0] = static_cast<s16>(fd[j] & 0xFF);
                        Cd[1] = static_cast<s16>((fd[j] >> 8) & 0xFF);
                        Cd[2] = static_cast<s16>((fd[j] >> 16) & 0xFF);
                        Ad = static_cast<s16>(fd[j] >> 24);
                    }
                    const s16 As = ca[j];
                    // C = 3 is reserved on the GS. It takes the fixed factor, as C = 2 does, so the
                    // picture never depends on what a register happened to hold.
                    const s16 C = sel.abc == 0 ? W(As << 7) : sel.abc == 1 ? W(Ad << 7) : static_cast<s16>(g.blendFix.w[0]);
                    s16* cs[3] = {&cr[j], &cg[j], &cb[j]};
                    for (int k = 0; k < 3; k++) {
                        const s16 Cs = *cs[k];
                        // The selectors mean source (0), destination (1) and zero (2). A value of
                        // 3 reads as source in A, as zero in B, and in D as source if A and B have
                        // equal selectors and as zero otherwise.
                        const s16 A = sel.aba == 0 || sel.aba == 3 ? Cs : sel.aba == 1 ? Cd[k] : 0;
                        const s16 B = sel.abb == 0 ? Cs : sel.abb == 1 ? Cd[k] : 0;
                        const s16 D = sel.abd == 0 ? Cs : sel.abd == 1 ? Cd[k] : sel.abd == 2 ? 0 : (sel.aba == sel.abb ? Cs : 0);
                        s16 res;
                        // The result is (A - B) * C + D. Equal selectors cancel the product and
                        // leave D. Destination alpha of a 24-bit frame counts as one, so the
                        // multiplication is dropped. Otherwise a factor of 128, held as 16384, is
                        // one: a difference of 100 gives 400 * 16384 >> 16 = 100.
                        if (sel.aba == sel.abb)
                            res = D;
                        else if (sel.abc == 1 && sel.fpsm == 1)
                            res = W(W(A - B) + D);
                        else
                            res = W(MulHi(W(W(A - B) << 2), C) + D);
                        // With pabe, a pixel whose alpha has bit 7 clear keeps its unblended
                        // source colour.
                        if (sel.pabe && !(As & 0x80))
                            res = Cs;
                        *cs[k] = res;
                    }
                }
            }
            // 16. Dither.
            if (sel.dthe && sel.fpsm == 2) {
                // Each of the four table rows has 32 bytes: 16 for red and blue, then 16 for
                // green, at 4 bytes per lane. Dither may push a channel outside 0 to 255, so it
                // has to come before the clamp or wrap below.
                const u8* d = static_cast<const u8*>(g.ditherTable) + 32 * (top & 3);
                for (int j = 0; j < 4; j++) {
                    s16 e;
                    std::memcpy(&e, d + 4 * j, 2);
                    u32 eg;
                    std::memcpy(&eg, d + 16 + 4 * j, 4);
                    cr[j] = W(cr[j] + e);
                    cb[j] = W(cb[j] + e);
                    cg[j] = W(cg[j] + static_cast<s16>(eg & 0xFFFF));
                }
            }
            u32 fs[4];
            for (int j = 0; j < 4; j++) {
                // After blending and dithering a word may lie outside a byte. With cclamp, 260
                // saturates to 255; without it, the mask turns it into 4.
                s16 w4[4] = {cr[j], cg[j], cb[j], ca[j]};
                // 17. Without the colour clamp every word wraps at 256.
                if (!sel.cclamp)
                    for (auto& w : w4)
                        w = static_cast<s16>(w & 0xFF);
                u32 c = SatU8(w4[0]) | (SatU8(w4[1]) << 8) | (SatU8(w4[2]) << 16) | (static_cast<u32>(SatU8(w4[3])) << 24);
                // 18. Alpha correction.
                if (sel.fba && sel.fpsm != 1)
                    c |= 0x80000000u;
                // 19. 16-bit packing.
                if (sel.fpsm == 2)
                    c = ((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10 | (c >> 31) << 15;
                // 20. Frame mask.
                const u32 m = fm[j] | test[j];
                // Protected bits are taken from the frame as read. Without rfb there is no old
                // value to merge, so a mask that protects part of a pixel needs a draw that reads
                // the frame.
                if (sel.rfb)
                    c = (c & ~m) | (fd[j] & m);
                fs[j] = c;
            }
            // 21. Frame write.
            for (int j = 0; j < 4; j++) {
                const u32 m = fm[j] | test[j];
                if (!sel.notest && m == 0xFFFFFFFFu)
                    continue;
                const u32 a = fa + kLaneHalfwords[j];
                // A 24-bit frame read back is stored whole: the frame mask already kept its top byte.
                if (sel.fpsm == 0 || (sel.fpsm == 1 && sel.rfb))
                    mem.Write32(a, fs[j]);
                else if (sel.fpsm == 1)
                    mem.Write32(a, (mem.Read32(a) & 0xFF000000u) | (fs[j] & 0x00FFFFFFu));
                else if (sel.fpsm == 2)
                    mem.Write16(a, static_cast<u16>(fs[j]));
            }
        }
        if (depthAfterFrame)
            writeDepth();

        // Step to the next group.
        if (sel.edge || steps <= 0)
            break;
        // Each further group needs depth, fog, coordinates and colour moved by the group step,
        // whether or not the current one was rejected. An edge call ends after its single group.
        steps -= 4;
        col++;
        if (!sprite) {
            if (zb && !sel.zequal)
                for (int j = 0; j < 4; j++)
                    z[j] += local.groupStep.z.d[0];
            if (sel.fwrite && sel.fge)
                for (int j = 0; j < 4; j++)
                    f[j] = static_cast<u16>(f[j] + local.groupStep.f.w[2 * j]);
        }
        if (fb && sel.tfx != 4) {
            if (sel.fst) {
                for (int j = 0; j < 4; j++) {
                    u[j] += local.groupStep.stq.i[0];
                    if (!(sprite && sel.mmin == 0))
                        v[j] += local.groupStep.stq.i[1];
                }
            } else {
                for (int j = 0; j < 4; j++) {
                    s[j] += local.groupStep.stq.f[0];
                    t[j] += local.groupStep.stq.f[1];
                    q[j] += local.groupStep.stq.f[2];
                }
            }
        }
        if (sel.iip && colorPrepared) {
            for (int j = 0; j < 4; j++) {
                rbf[2 * j] = static_cast<u16>(rbf[2 * j] + local.groupStep.c.w[0]);
                rbf[2 * j + 1] = static_cast<u16>(rbf[2 * j + 1] + local.groupStep.c.w[1]);
                gaf[2 * j] = static_cast<u16>(gaf[2 * j] + local.groupStep.c.w[2]);
                gaf[2 * j + 1] = static_cast<u16>(gaf[2 * j + 1] + local.groupStep.c.w[3]);
            }
            // The last group may reach past the primitive, where a falling colour can drop below
            // zero. As an unsigned word it would turn into a very bright one, so 16 - 32 is stored
            // as 0 rather than 0xFFF0.
            for (int k = 0; k < 8; k++) {
                rbf[k] = static_cast<u16>(std::max<s16>(static_cast<s16>(rbf[k]), 0));
                gaf[k] = static_cast<u16>(std::max<s16>(static_cast<s16>(gaf[k]), 0));
            }
        }
        // Starts the new group without the rejections of the previous one. Row 7 serves groups
        // that lie fully inside the span; a negative steps picks the row that cuts off the lanes
        // beyond its end.
        if (!sel.notest)
            for (int j = 0; j < 4; j++)
                test[j] = LaneMask(7 + std::min(steps, 0), j);
    }
}

// Fills a rectangle with one depth and one colour, without tests, texture or blending, so it suits
// only draws whose pixels all get the same result. Apart from empty rectangles, which return at
// once, coordinates are used unclipped as table indices.
void GSDrawScanline::DrawRect(const GSVector4i& r, const GSVertexSW& v, GSScanlineLocalData& local) {
    const GSScanlineGlobalData& g = *local.global;
    const GSScanlineSelector sel = g.selector;
    u8* const base = static_cast<u8*>(g.localMemory);
    if (r.rempty())
        return;

    // Writes c to one target, frame (which 0) or depth (which 1); bits set in m keep their old
    // value. A 24-bit target is handled as 32-bit, so its mask must have the top byte set.
    auto fill = [&](bool is16, const int (*rows)[2], const int (*cols)[2], int which, u32 c, u32 m) {
        bool masked;
        if (is16) {
            masked = (m & 0xFFFF) != 0;
            // A 16-bit value and its mask are doubled into both halves, so that the same 32-bit
            // pattern can fill whole vectors.
            m = (m & 0xFFFF) | (m << 16);
            c = (c & 0xFFFF) | (c << 16);
        } else {
            masked = m != 0;
        }
        // Clearing the protected bits of the colour once lets each write simply OR it onto the
        // bits that are kept.
        c &= ~m;
        // The pixel's address from the draw's row and column tables: the column table has one
        // entry per group of four, and lane j lies 0, 2, 8 or 10 halfwords into the group.
        auto pixel = [&](int x, int y) {
            const u32 a = (static_cast<u32>(rows[y][which] + cols[x >> 2][which]) + kLaneHalfwords[x & 3]) & 0x1FFFFF;
            u8* p = base + 2 * a;
            if (is16) {
                u16 old;
                std::memcpy(&old, p, 2);
                const u16 val = masked ? static_cast<u16>((old & m) | c) : static_cast<u16>(c);
                std::memcpy(p, &val, 2);
            } else {
                u32 old;
                std::memcpy(&old, p, 4);
                const u32 val = masked ? ((old & m) | c) : c;
                std::memcpy(p, &val, 4);
            }
        };
        auto span = [&](int x0, int x1, int y0, int y1) {
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    pixel(x, y);
        };
        // A block is 8 rows high and 8 or 16 pixels wide, so with 4 or 2 bytes per pixel it takes
        // 256 bytes in both formats.
        const int bw = is16 ? 16 : 8;
        // Rounds inwards to the whole blocks inside: with 8-pixel blocks, columns 5 to 30 leave 8
        // to 24. If no whole block fits, the rectangle is written pixel by pixel.
        const GSVector4i b((r.left + bw - 1) & ~(bw - 1), (r.top + 7) & ~7, r.right & ~(bw - 1), r.bottom & ~7);
        if (b.right <= b.left || b.bottom <= b.top) {
            span(r.left, r.right, r.top, r.bottom);
            return;
        }
        // The top and bottom strips take the full width and the side strips only the rows between
        // them, so no pixel is written twice.
        span(r.left, r.right, r.top, b.top);
        span(r.left, r.right, b.bottom, r.bottom);
        if (r.left < b.left || b.right < r.right) {
            span(r.left, b.left, b.top, b.bottom);
            span(b.right, r.right, b.top, b.bottom);
        }
        // Whole blocks: a block's 256 bytes start at its top-left pixel and take sixteen vector
        // stores of the replicated value; only a masked fill reads what is there.
        const __m128i vc = _mm_set1_epi32(static_cast<int>(c)), vm = _mm_set1_epi32(static_cast<int>(m));
        for (int y = b.top; y < b.bottom; y += 8) {
            for (int x = b.left; x < b.right; x += bw) {
                const u32 a = static_cast<u32>(rows[y][which] + cols[x >> 2][which]) & 0x1FFFFF;
                __m128i* p = reinterpret_cast<__m128i*>(base + 2 * a);
                if (masked) {
                    for (int k = 0; k < 16; k++)
                        _mm_storeu_si128(p + k, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + k), vm), vc));
                } else {
                    for (int k = 0; k < 16; k++)
                        _mm_storeu_si128(p + k, vc);
                }
            }
        }
    };

    // A mask of all ones means that the target is not written. The depth comes from the same
    // vertex field that CSetupPrim uses for sprites.
    const u32 zmask = g.depthMask.u[0];
    if (zmask != 0xFFFFFFFFu)
        fill(sel.zpsm == 2, g.rowOffsets, g.columnOffsets, 1, v.texCoord.u[3], zmask);
    const u32 fmask = g.frameMask.u[0];
    if (fmask != 0xFFFFFFFFu) {
        // Drops the 7 fraction bits and clamps to a byte, so 16384 becomes 128.
        auto ch = [&](int k) { return static_cast<u32>(std::clamp(Trunc(v.color.f[k]) >> 7, 0, 255)); };
        u32 c = ch(0) | (ch(1) << 8) | (ch(2) << 16) | (ch(3) << 24);
        if (sel.fba)
            c |= 0x80000000u;
        const bool is16 = sel.fpsm == 2;
        // Packs to 5 bits per colour and 1 bit of alpha: 0xFF804020 becomes 0xC104. The fba bit
        // has to be set before this, since the top alpha bit is the one that survives. The frame
        // mask is taken in the 16-bit layout as well.
        if (is16)
            c = ((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
        fill(is16, g.rowOffsets, g.columnOffsets, 0, c, fmask);
    }
}

}  // namespace isa_native
