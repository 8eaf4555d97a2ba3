#include "GS/Renderers/SW/GSVertexSW.h"

#include "GS/GSUtil.h"

#include <immintrin.h>

#include <cstring>

GSVertexSW::ConvertVertexBufferPtr GSVertexSW::s_cvb[32] = {};

namespace isa_native {

namespace {

// The per-draw values every conversion step needs, built once before the loop. The GS vertex's
// first 16 bytes are S, T, RGBA, Q and the second X|Y, Z, U|V, FOG.
struct CvbConstants {
    __m128i offset;        // OFX, OFY, 0, 0
    __m128 posScale;       // 1/16, 1/16, then 1 and 128 for sprites
    __m128 stScale;        // W, H, 1, 1
    __m128 stScaleDiv;     // W, H, 1, 0
    __m128 noRgba;         // clears the RGBA lane
    __m128i zmax;          // the depth format's maximum in every lane
    __m128i twoPow52BitsLow;  // the high word of 2^52 in lane 1
    __m128d twoPow52Low;      // 2^52, 0
};

CvbConstants MakeConstants(const GSDrawingContext* ctx, bool sprite) {
    CvbConstants k;
    k.offset = _mm_set_epi32(0, 0, static_cast<int>(ctx->XYOFFSET.OFY), static_cast<int>(ctx->XYOFFSET.OFX));
    k.posScale = sprite ? _mm_set_ps(128.0f, 1.0f, 0.0625f, 0.0625f) : _mm_set_ps(0.0f, 0.0f, 0.0625f, 0.0625f);
    const float w = static_cast<float>(static_cast<s32>(0x10000u << ctx->TEX0.TW));
    const float h = static_cast<float>(static_cast<s32>(0x10000u << ctx->TEX0.TH));
    k.stScale = _mm_set_ps(1.0f, 1.0f, h, w);
    k.stScaleDiv = _mm_set_ps(0.0f, 1.0f, h, w);
    k.noRgba = _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, -1));
    k.zmax = _mm_set1_epi32(static_cast<int>(0xFFFFFFFFu >> (8 * GSLocalMemory::m_psm[ctx->ZBUF.PSM | 0x30].formatClass)));
    k.twoPow52BitsLow = _mm_set_epi32(0, 0, 0x43300000, 0);
    k.twoPow52Low = _mm_set_pd(0.0, 4503599627370496.0);
    return k;
}

}  // namespace

#pragma GCC push_options
#pragma GCC target("sse4.1")
namespace cvb_sse41 {
#include "GS/Renderers/SW/GSVertexSWConvert.inl"

// Every step is a four-lane operation; only the sprite divisor choice branches per vertex.
template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void Convert(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count) {
    const int n = static_cast<int>(count);
    if (n <= 0)
        return;
    const CvbConstants k = MakeConstants(ctx, primclass == GS_SPRITE_CLASS);
    for (int i = 0; i < n; i++)
        ConvertOneAt<primclass, tme, fst, q_div>(k, dst, src, i, n);
}
}  // namespace cvb_sse41
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace cvb_avx2 {
#include "GS/Renderers/SW/GSVertexSWConvert.inl"

__m256i Both(__m128i v) { return _mm256_broadcastsi128_si256(v); }
__m256 Both(__m128 v) { return _mm256_castsi256_ps(_mm256_broadcastsi128_si256(_mm_castps_si128(v))); }

// Two vertices at a time: the low 128-bit half of each register belongs to the first, the high half
// to the second, and every operation stays inside its half, so each half computes exactly what
// ConvertOne computes for its vertex.
template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void Convert(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count) {
    const int n = static_cast<int>(count);
    if (n <= 0)
        return;
    constexpr bool sprite = primclass == GS_SPRITE_CLASS;
    const CvbConstants k = MakeConstants(ctx, sprite);
    // The RGBA bytes zero-extended in place, Z moved to lane 2 with lanes 0, 1 and 3 cleared, and the
    // word widening of X, Y, Zlo, Zhi and of U, V, FOGlo, FOGhi, inside each half.
    const __m256i rgbaToLanes = Both(_mm_setr_epi8(8, -1, -1, -1, 9, -1, -1, -1, 10, -1, -1, -1, 11, -1, -1, -1));
    const __m256i zToLane2 = Both(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 6, 7, -1, -1, -1, -1));
    const __m256i wordsLow = Both(_mm_setr_epi8(0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7, -1, -1));
    const __m256i wordsHigh = Both(_mm_setr_epi8(8, 9, -1, -1, 10, 11, -1, -1, 12, 13, -1, -1, 14, 15, -1, -1));
    const __m256i offset = Both(k.offset);
    const __m256 posScale = Both(k.posScale);
    const __m256 stScale = Both(k.stScale);
    const __m256 stScaleDiv = Both(k.stScaleDiv);
    const __m256 noRgba = Both(k.noRgba);
    const __m256i zmax = Both(k.zmax);
    // Z exactly in f64 in lanes 2-3: its bits under the exponent of 2^52, then 2^52 taken away.
    const __m256i twoPow52Bits = Both(_mm_set_epi32(0x43300000, 0, 0, 0));
    const __m256d twoPow52 = _mm256_castsi256_pd(Both(_mm_castpd_si128(_mm_set_pd(4503599627370496.0, 0.0))));

    int i = 0;
    // An odd sprite count leaves the first vertex on its own (it divides by its own Q), so that the
    // pairs that follow are the sprite pairs.
    if (sprite && (n & 1)) {
        ConvertOneAt<primclass, tme, fst, q_div>(k, dst, src, 0, n);
        i = 1;
    }
    for (; i + 2 <= n; i += 2) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&src[i]));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&src[i + 1]));
        const __m256i lo = _mm256_permute2x128_si256(a, b, 0x20);
        const __m256i hi = _mm256_permute2x128_si256(a, b, 0x31);
        GSVertexSW& d0 = dst[i];
        GSVertexSW& d1 = dst[i + 1];
        auto store = [](GSSWVector& v0, GSSWVector& v1, __m256 x) {
            _mm_store_ps(v0.f, _mm256_castps256_ps128(x));
            _mm_store_ps(v1.f, _mm256_extractf128_ps(x, 1));
        };

        store(d0.color, d1.color, _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_shuffle_epi8(lo, rgbaToLanes), 7)));

        const __m256i xy = _mm256_sub_epi32(_mm256_shuffle_epi8(hi, wordsLow), offset);
        if constexpr (!sprite) {
            const __m256 p = _mm256_mul_ps(_mm256_cvtepi32_ps(xy), posScale);
            const __m256i zb = _mm256_or_si256(_mm256_shuffle_epi8(hi, zToLane2), twoPow52Bits);
            const __m256d zd = _mm256_sub_pd(_mm256_castsi256_pd(zb), twoPow52);
            store(d0.position, d1.position, _mm256_blend_ps(p, _mm256_castpd_ps(zd), 0xCC));
        } else {
            const __m256i pz = _mm256_unpacklo_epi64(xy, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(3, 1, 3, 1)));
            store(d0.position, d1.position, _mm256_mul_ps(_mm256_cvtepi32_ps(pz), posScale));
        }

        __m256 last;
        if constexpr (!sprite)
            last = _mm256_cvtepi32_ps(_mm256_slli_epi32(hi, 7));
        else
            last = _mm256_castsi256_ps(_mm256_min_epu32(_mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 1, 1)), zmax));

        const __m256 lof = _mm256_castsi256_ps(lo);
        __m256 t;
        if constexpr (!tme) {
            t = _mm256_blend_ps(_mm256_setzero_ps(), last, 0x88);
        } else if constexpr (fst) {
            const __m256i uv = _mm256_shuffle_epi8(hi, wordsHigh);
            t = _mm256_blend_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(uv, 12)), last, 0x88);
        } else if constexpr (q_div) {
            // Points to triangles divide by their own Q; a sprite pair by its second vertex's.
            const __m256 divisor = sprite ? _mm256_permutevar8x32_ps(lof, _mm256_set1_epi32(7))
                                          : _mm256_shuffle_ps(lof, lof, _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 st = _mm256_and_ps(lof, noRgba);
            t = _mm256_blend_ps(_mm256_mul_ps(_mm256_div_ps(st, divisor), stScaleDiv), last, 0x88);
        } else {
            const __m256 stq = _mm256_shuffle_ps(lof, lof, _MM_SHUFFLE(3, 3, 1, 0));
            const __m256 m = _mm256_mul_ps(stq, stScale);
            if constexpr (!sprite)
                t = _mm256_blend_ps(_mm256_blend_ps(m, stq, 0x44), last, 0x88);
            else
                t = _mm256_blend_ps(m, last, 0x88);
        }
        store(d0.texCoord, d1.texCoord, t);
    }
    if (i < n)
        ConvertOneAt<primclass, tme, fst, q_div>(k, dst, src, i, n);
}
}  // namespace cvb_avx2
#pragma GCC pop_options

namespace {

template <template <u32, u32, u32, u32> class Pick, u32 primclass>
void FillClass(GSVertexSW::ConvertVertexBufferPtr (&table)[32]) {
    table[primclass * 8 + 0] = Pick<primclass, 0, 0, 0>::fn;
    table[primclass * 8 + 1] = Pick<primclass, 0, 0, 1>::fn;
    table[primclass * 8 + 2] = Pick<primclass, 0, 1, 0>::fn;
    table[primclass * 8 + 3] = Pick<primclass, 0, 1, 1>::fn;
    table[primclass * 8 + 4] = Pick<primclass, 1, 0, 0>::fn;
    table[primclass * 8 + 5] = Pick<primclass, 1, 0, 1>::fn;
    table[primclass * 8 + 6] = Pick<primclass, 1, 1, 0>::fn;
    table[primclass * 8 + 7] = Pick<primclass, 1, 1, 1>::fn;
}

template <u32 p, u32 t, u32 f, u32 q>
struct PickSse41 {
    static constexpr GSVertexSW::ConvertVertexBufferPtr fn = &cvb_sse41::Convert<p, t, f, q>;
};
template <u32 p, u32 t, u32 f, u32 q>
struct PickAvx2 {
    static constexpr GSVertexSW::ConvertVertexBufferPtr fn = &cvb_avx2::Convert<p, t, f, q>;
};

template <template <u32, u32, u32, u32> class Pick>
void FillTable(GSVertexSW::ConvertVertexBufferPtr (&table)[32]) {
    FillClass<Pick, 0>(table);
    FillClass<Pick, 1>(table);
    FillClass<Pick, 2>(table);
    FillClass<Pick, 3>(table);
}

}  // namespace

bool GSVertexSWFillTable(ProcessorFeatures::VectorISA isa, GSVertexSW::ConvertVertexBufferPtr (&table)[32]) {
    if (isa >= ProcessorFeatures::VectorISA::AVX2) {
        // An override may name a level the processor lacks; the conversion never runs such code.
        __builtin_cpu_init();  // callers may run before the processor model is filled in
        if (!__builtin_cpu_supports("avx2"))
            return false;
        FillTable<PickAvx2>(table);
    } else {
        FillTable<PickSse41>(table);
    }
    return true;
}

namespace {
bool s_avx2 = false;
}

template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void ConvertVertexBuffer(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count) {
    if (s_avx2)
        cvb_avx2::Convert<primclass, tme, fst, q_div>(ctx, dst, src, count);
    else
        cvb_sse41::Convert<primclass, tme, fst, q_div>(ctx, dst, src, count);
}

void GSVertexSWInitStatic() {
    s_avx2 = GSVertexSWFillTable(g_cpu.vectorISA, GSVertexSW::s_cvb) &&
             g_cpu.vectorISA >= ProcessorFeatures::VectorISA::AVX2;
    if (!s_avx2)
        GSVertexSWFillTable(ProcessorFeatures::VectorISA::SSE4, GSVertexSW::s_cvb);
}

}  // namespace isa_native

void GSVertexSW::InitStatic() { isa_native::GSVertexSWInitStatic(); }
