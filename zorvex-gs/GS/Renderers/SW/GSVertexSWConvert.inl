// One GS vertex to one software vertex in 128-bit lanes. Included twice by GSVertexSW.cpp, once for
// SSE4.1 and once for AVX2 (where the compiler picks the three-operand forms and the AVX2 loop uses
// it for the odd vertex), each time inside a namespace of its own and under the matching target.
// Every lane is computed as the same operations on the same values in both, so the two tables write
// identical bits.

template <u32 primclass, u32 tme, u32 fst, u32 q_div>
inline void ConvertOne(const CvbConstants& k, GSVertexSW& d, const GSVertex& v, __m128i lo, __m128i hi,
                       __m128 divisor) {
    constexpr bool sprite = primclass == GS_SPRITE_CLASS;

    // Colour: the RGBA bytes zero-extended straight from memory, times 128.
    u32 rgbaBits;
    std::memcpy(&rgbaBits, &v.R, 4);
    const __m128i rgba = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(rgbaBits)));
    _mm_store_ps(d.color.f, _mm_cvtepi32_ps(_mm_slli_epi32(rgba, 7)));

    // X, Y (and the two halves of Z, unused) widened, then offset-subtracted as signed values.
    const __m128i xy = _mm_sub_epi32(_mm_cvtepu16_epi32(hi), k.offset);
    if constexpr (!sprite) {
        const __m128 p = _mm_mul_ps(_mm_cvtepi32_ps(xy), k.posScale);
        // Z exactly in f64: its bits under the exponent of 2^52, then 2^52 taken away.
        const __m128i zb = _mm_or_si128(_mm_cvtsi32_si128(static_cast<int>(v.Z)), k.twoPow52BitsLow);
        const __m128d zd = _mm_sub_pd(_mm_castsi128_pd(zb), k.twoPow52Low);
        _mm_store_ps(d.position.f, _mm_movelh_ps(p, _mm_castpd_ps(zd)));
    } else {
        const __m128i pz = _mm_unpacklo_epi64(xy, _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_store_ps(d.position.f, _mm_mul_ps(_mm_cvtepi32_ps(pz), k.posScale));
    }

    // Lane 3 of the texture vector: fog x 128 (points to triangles) or the limited Z (sprites).
    __m128 last;
    if constexpr (!sprite)
        last = _mm_cvtepi32_ps(_mm_slli_epi32(hi, 7));
    else
        last = _mm_castsi128_ps(_mm_min_epu32(_mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 1, 1)), k.zmax));

    __m128 t;
    if constexpr (!tme) {
        t = _mm_blend_ps(_mm_setzero_ps(), last, 8);
    } else if constexpr (fst) {
        // U, V and the low half of FOG, each shifted into 16.16 texels (U counts 1/16 texel).
        const __m128i uv = _mm_cvtepu16_epi32(_mm_srli_si128(hi, 8));
        t = _mm_blend_ps(_mm_cvtepi32_ps(_mm_slli_epi32(uv, 12)), last, 8);
    } else if constexpr (q_div) {
        // RGBA's bits are cleared first so no stray denormal or NaN pattern goes through the divider.
        const __m128 st = _mm_and_ps(_mm_castsi128_ps(lo), k.noRgba);
        t = _mm_blend_ps(_mm_mul_ps(_mm_div_ps(st, divisor), k.stScaleDiv), last, 8);
    } else {
        // (S, T, Q, Q) scaled by (W, H, 1, 1).
        const __m128 stq = _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(lo), _MM_SHUFFLE(3, 3, 1, 0));
        const __m128 m = _mm_mul_ps(stq, k.stScale);
        if constexpr (!sprite) {
            // q is the vertex's Q as it stands.
            t = _mm_blend_ps(_mm_blend_ps(m, stq, 4), last, 8);
        } else {
            t = _mm_blend_ps(m, last, 8);
        }
    }
    _mm_store_ps(d.texCoord.f, t);
}

template <u32 primclass, u32 tme, u32 fst, u32 q_div>
inline void ConvertOneAt(const CvbConstants& k, GSVertexSW* dst, const GSVertex* src, int i, int n) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(&src[i]));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(&src[i]) + 1);
    __m128 divisor = _mm_setzero_ps();
    if constexpr (tme && !fst && q_div) {
        // Both vertices of a sprite pair divide by the second one's Q.
        const bool next = primclass == GS_SPRITE_CLASS && ((n - i) & 1) == 0;
        divisor = _mm_set1_ps(next ? src[i + 1].Q : src[i].Q);
    }
    ConvertOne<primclass, tme, fst, q_div>(k, dst[i], src[i], lo, hi, divisor);
}
