#include "GS/Renderers/SW/GSVertexSW.h"

#include <emmintrin.h>

#include <cstring>

GSVertexSW::ConvertVertexBufferPtr GSVertexSW::s_cvb[32] = {};

namespace isa_native {

namespace {

// Every step is a four-lane operation; only the sprite divisor choice branches per vertex. The GS
// vertex's first 16 bytes are S, T, RGBA, Q and the second X|Y, Z, U|V, FOG.
template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void Convert(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count) {
    const int n = static_cast<int>(count);
    if (n <= 0)
        return;
    const bool sprite = primclass == GS_SPRITE_CLASS;
    const __m128i zero = _mm_setzero_si128();
    const __m128i offset = _mm_set_epi32(0, 0, static_cast<int>(ctx->XYOFFSET.OFY), static_cast<int>(ctx->XYOFFSET.OFX));
    const __m128 posScale = _mm_set_ps(128.0f, 1.0f, 0.0625f, 0.0625f);
    const float w = static_cast<float>(static_cast<s32>(0x10000u << ctx->TEX0.TW));
    const float h = static_cast<float>(static_cast<s32>(0x10000u << ctx->TEX0.TH));
    const __m128 stScale = _mm_set_ps(0.0f, 1.0f, h, w);
    const __m128 stScaleQ = _mm_set_ps(1.0f, 0.0f, h, w);
    const u32 zmax = 0xFFFFFFFFu >> (8 * GSLocalMemory::m_psm[ctx->ZBUF.PSM | 0x30].formatClass);

    // RGBA sits in the lane that scales with 1 (or divides by Q); its bits are cleared first so no
    // stray denormal or NaN pattern goes through the float unit.
    const __m128 noRgba = _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, -1));
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128d two31 = _mm_set1_pd(2147483648.0);

    for (int i = 0; i < n; i++) {
        const GSVertex& v = src[i];
        const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(&v));
        const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(&v) + 1);
        GSVertexSW& d = dst[i];

        // Colour: four bytes widened to words, to dwords, times 128. The scalar loads of RGBA, Z, Q
        // and FOG below save shuffles, which are the loop's narrowest port.
        u32 rgbaBits;
        std::memcpy(&rgbaBits, &v.R, 4);
        const __m128i rgba = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(rgbaBits)), zero), zero);
        _mm_store_ps(d.color.f, _mm_cvtepi32_ps(_mm_slli_epi32(rgba, 7)));

        // X, Y widened and offset-subtracted as signed 32-bit values.
        const __m128i xy = _mm_sub_epi32(_mm_unpacklo_epi16(hi, zero), offset);
        if constexpr (!sprite) {
            const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(xy), posScale);
            // Z as an unsigned 32-bit value, exactly, in f64.
            const __m128i zi = _mm_xor_si128(_mm_cvtsi32_si128(static_cast<int>(v.Z)), sign);
            const __m128d zd = _mm_add_pd(_mm_cvtepi32_pd(zi), two31);
            _mm_store_pd(reinterpret_cast<double*>(d.position.f), _mm_shuffle_pd(_mm_castps_pd(p), zd, 0));
        } else {
            const __m128i pz = _mm_unpacklo_epi64(xy, _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_store_ps(d.position.f, _mm_mul_ps(_mm_cvtepi32_ps(pz), posScale));
        }

        // Texture coordinates in lanes 0-2.
        __m128 t = _mm_setzero_ps();
        if constexpr (tme) {
            if constexpr (fst) {
                // U, V and the low half of FOG, each shifted into 16.16 texels (U counts 1/16 texel).
                t = _mm_cvtepi32_ps(_mm_slli_epi32(_mm_unpacklo_epi16(_mm_srli_si128(hi, 8), zero), 12));
            } else if constexpr (q_div) {
                float divisor = v.Q;
                if constexpr (sprite) {
                    // Both vertices of a sprite pair divide by the second one's Q.
                    if (((n - i) & 1) == 0)
                        divisor = src[i + 1].Q;
                }
                t = _mm_mul_ps(_mm_div_ps(_mm_and_ps(_mm_castsi128_ps(lo), noRgba), _mm_set1_ps(divisor)), stScale);
            } else {
                // (S W, T H, 0, Q): Q moves to lane 2 below.
                t = _mm_mul_ps(_mm_and_ps(_mm_castsi128_ps(lo), noRgba), stScaleQ);
            }
        }
        if constexpr (!sprite) {
            _mm_store_ps(d.texCoord.f, t);
            if constexpr (tme && !fst && !q_div)
                _mm_store_ss(&d.texCoord.f[2], _mm_load_ss(&v.Q));
            // Lane 3: fog x 128.
            _mm_store_ss(&d.texCoord.f[3],
                         _mm_cvtepi32_ps(_mm_slli_epi32(_mm_cvtsi32_si128(static_cast<int>(v.FOG)), 7)));
        } else {
            if constexpr (tme && !fst && !q_div)
                t = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 0));
            _mm_store_ps(d.texCoord.f, t);
            const u32 z = v.Z;
            d.texCoord.u[3] = z < zmax ? z : zmax;
        }
    }
}

}  // namespace

template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void ConvertVertexBuffer(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count) {
    Convert<primclass, tme, fst, q_div>(ctx, dst, src, count);
}

template <u32 primclass>
static void FillClass() {
    GSVertexSW::s_cvb[primclass * 8 + 0] = &ConvertVertexBuffer<primclass, 0, 0, 0>;
    GSVertexSW::s_cvb[primclass * 8 + 1] = &ConvertVertexBuffer<primclass, 0, 0, 1>;
    GSVertexSW::s_cvb[primclass * 8 + 2] = &ConvertVertexBuffer<primclass, 0, 1, 0>;
    GSVertexSW::s_cvb[primclass * 8 + 3] = &ConvertVertexBuffer<primclass, 0, 1, 1>;
    GSVertexSW::s_cvb[primclass * 8 + 4] = &ConvertVertexBuffer<primclass, 1, 0, 0>;
    GSVertexSW::s_cvb[primclass * 8 + 5] = &ConvertVertexBuffer<primclass, 1, 0, 1>;
    GSVertexSW::s_cvb[primclass * 8 + 6] = &ConvertVertexBuffer<primclass, 1, 1, 0>;
    GSVertexSW::s_cvb[primclass * 8 + 7] = &ConvertVertexBuffer<primclass, 1, 1, 1>;
}

void GSVertexSWInitStatic() {
    FillClass<0>();
    FillClass<1>();
    FillClass<2>();
    FillClass<3>();
}

}  // namespace isa_native

void GSVertexSW::InitStatic() { isa_native::GSVertexSWInitStatic(); }
