// The hardware draws: one vertex and one fragment shader per combination of the selector fields,
// each field a VS_* or PS_* macro set by the device before this text.
//
// Colours are worked in GS units (0..255, alpha 128 = 1.0) from the texture function to the
// output, with integer truncation where the GS truncates, so that a draw without filtering and
// without hardware blending writes the bytes the GS writes. The output is then scaled to the
// target: /255 for 8-bit targets, /65535 for the 16-bit colour-clip target (its unorm range holds
// the values past 255 that the GS wraps), and the alpha to the target's own scale.
//
// The hardware blend reads the second output (index 1) where its factors name Cs1/As1: the shader
// hands the GS alpha (As, Ad or FIX) over 128 there, so a factor of 1.0 is alpha 128.

#ifndef VS_TME
#define VS_TME 0
#endif
#ifndef VS_FST
#define VS_FST 0
#endif
#ifndef VS_IIP
#define VS_IIP 0
#endif
#ifndef VS_POINT_SIZE
#define VS_POINT_SIZE 0
#endif
#ifndef VS_EXPAND
#define VS_EXPAND 0
#endif
#ifndef VS_PROVOKING_VERTEX_LAST
#define VS_PROVOKING_VERTEX_LAST 0
#endif

#ifndef PS_FST
#define PS_FST 0
#endif
#ifndef PS_WMS
#define PS_WMS 0
#endif
#ifndef PS_WMT
#define PS_WMT 0
#endif
#ifndef PS_ADJS
#define PS_ADJS 0
#endif
#ifndef PS_ADJT
#define PS_ADJT 0
#endif
#ifndef PS_AEM_FMT
#define PS_AEM_FMT 0
#endif
#ifndef PS_PAL_FMT
#define PS_PAL_FMT 0
#endif
#ifndef PS_DST_FMT
#define PS_DST_FMT 0
#endif
#ifndef PS_DEPTH_FMT
#define PS_DEPTH_FMT 0
#endif
#ifndef PS_CHANNEL_FETCH
#define PS_CHANNEL_FETCH 0
#endif
#ifndef PS_TITLE_HLE_A
#define PS_TITLE_HLE_A 0
#endif
#ifndef PS_TITLE_HLE_B
#define PS_TITLE_HLE_B 0
#endif
#ifndef PS_AEM
#define PS_AEM 0
#endif
#ifndef PS_TFX
#define PS_TFX 0
#endif
#ifndef PS_TCC
#define PS_TCC 1
#endif
#ifndef PS_ATST
#define PS_ATST 0
#endif
#ifndef PS_AFAIL
#define PS_AFAIL 0
#endif
#ifndef PS_FOG
#define PS_FOG 0
#endif
#ifndef PS_BLEND_HW
#define PS_BLEND_HW 0
#endif
#ifndef PS_A_MASKED
#define PS_A_MASKED 0
#endif
#ifndef PS_FBA
#define PS_FBA 0
#endif
#ifndef PS_LTF
#define PS_LTF 0
#endif
#ifndef PS_AUTOMATIC_LOD
#define PS_AUTOMATIC_LOD 0
#endif
#ifndef PS_MANUAL_LOD
#define PS_MANUAL_LOD 0
#endif
#ifndef PS_COLCLIP
#define PS_COLCLIP 0
#endif
#ifndef PS_DATE
#define PS_DATE 0
#endif
#ifndef PS_TCOFFSETHACK
#define PS_TCOFFSETHACK 0
#endif
#ifndef PS_REGION_RECT
#define PS_REGION_RECT 0
#endif
#ifndef PS_BLEND_A
#define PS_BLEND_A 0
#endif
#ifndef PS_BLEND_B
#define PS_BLEND_B 0
#endif
#ifndef PS_BLEND_C
#define PS_BLEND_C 0
#endif
#ifndef PS_BLEND_D
#define PS_BLEND_D 0
#endif
#ifndef PS_BLEND_MIX
#define PS_BLEND_MIX 0
#endif
#ifndef PS_ROUND_INV
#define PS_ROUND_INV 0
#endif
#ifndef PS_FIXED_ONE_A
#define PS_FIXED_ONE_A 0
#endif
#ifndef PS_IIP
#define PS_IIP 0
#endif
#ifndef PS_SHUFFLE
#define PS_SHUFFLE 0
#endif
#ifndef PS_SHUFFLE_SAME
#define PS_SHUFFLE_SAME 0
#endif
#ifndef PS_PROCESS_BA
#define PS_PROCESS_BA 0
#endif
#ifndef PS_PROCESS_RG
#define PS_PROCESS_RG 0
#endif
#ifndef PS_SHUFFLE_ACROSS
#define PS_SHUFFLE_ACROSS 0
#endif
#ifndef PS_READ16_SRC
#define PS_READ16_SRC 0
#endif
#ifndef PS_WRITE_RG
#define PS_WRITE_RG 0
#endif
#ifndef PS_FBMASK
#define PS_FBMASK 0
#endif
#ifndef PS_COLCLIP_HW
#define PS_COLCLIP_HW 0
#endif
#ifndef PS_RTA_CORRECTION
#define PS_RTA_CORRECTION 0
#endif
#ifndef PS_RTA_SRC_CORRECTION
#define PS_RTA_SRC_CORRECTION 0
#endif
#ifndef PS_DITHER
#define PS_DITHER 0
#endif
#ifndef PS_DITHER_ADJUST
#define PS_DITHER_ADJUST 0
#endif
#ifndef PS_ZCLAMP
#define PS_ZCLAMP 0
#endif
#ifndef PS_ZFLOOR
#define PS_ZFLOOR 0
#endif
#ifndef PS_PABE
#define PS_PABE 0
#endif
#ifndef PS_SCANMSK
#define PS_SCANMSK 0
#endif
#ifndef PS_TEX_IS_FB
#define PS_TEX_IS_FB 0
#endif
#ifndef PS_NO_COLOR
#define PS_NO_COLOR 0
#endif
#ifndef PS_NO_COLOR1
#define PS_NO_COLOR1 0
#endif
#ifndef PS_ZTST
#define PS_ZTST 0
#endif
#ifndef PS_AA1
#define PS_AA1 0
#endif
#ifndef PS_ABE
#define PS_ABE 0
#endif
#ifndef PS_ANISOTROPIC_FILTERING
#define PS_ANISOTROPIC_FILTERING 0
#endif
#ifndef PS_ROV_COLOR
#define PS_ROV_COLOR 0
#endif
#ifndef PS_ROV_DEPTH
#define PS_ROV_DEPTH 0
#endif

// Texture functions, alpha tests, AFAIL and the blend selectors as the selector encodes them.
#define TFX_MODULATE 0
#define TFX_DECAL 1
#define TFX_HIGHLIGHT 2
#define TFX_HIGHLIGHT2 3
#define TFX_NONE 4

#define AFAIL_KEEP 0
#define AFAIL_FB_ONLY 1
#define AFAIL_ZB_ONLY 2
#define AFAIL_RGB_ONLY 3
#define AFAIL_RGB_ONLY_DSB 4
#define AFAIL_RGB_ONLY_SW_Z 5

#define ZTST_GEQUAL 2
#define ZTST_GREATER 3

#define AA1_NONE 0
#define AA1_LINE 1
#define AA1_TRIANGLE 2
#define AA1_TRIANGLE_SW_Z 3

// With blend_mix the blend_hw values name the mixed forms instead.
#define BLEND_HW_SRC_ONE_DST_FACTOR 1
#define BLEND_HW_SRC_ALPHA_DST_FACTOR 2
#define BLEND_HW_SRC_DOUBLE 3
#define BLEND_HW_SRC_HALF_ONE_DST_FACTOR 4
#define BLEND_HW_SRC_INV_DST_BLEND_HALF 5
#define BLEND_HW_INV_SRC_DST_BLEND_HALF 6
#define BLEND_HW_BMIX1_ALPHA_HIGH_ONE 1
#define BLEND_HW_BMIX1_SRC_HALF 2
#define BLEND_HW_BMIX2_OVERFLOW 3

#define ROV_DEPTH_READ_WRITE 1

// What the fragment shader computes and reads, derived from the selector.
#define SW_BLEND (PS_BLEND_A != 0 || PS_BLEND_B != 0 || PS_BLEND_D != 0)
#define SW_BLEND_READS_RT (SW_BLEND && (PS_BLEND_A == 1 || PS_BLEND_B == 1 || PS_BLEND_C == 1 || PS_BLEND_D == 1))
#define SW_AD_TO_HW (PS_BLEND_C == 1 && PS_A_MASKED != 0)
#define PS_PRIMID_INIT (PS_DATE == 1 || PS_DATE == 2)
#define PS_PRIMID_MAIN (PS_DATE == 3)
#define PS_DATE_BARRIER (PS_DATE >= 5)
#define AFAIL_NEEDS_RT (PS_AFAIL == AFAIL_ZB_ONLY || PS_AFAIL == AFAIL_RGB_ONLY || PS_AFAIL == AFAIL_RGB_ONLY_SW_Z)
#define AFAIL_NEEDS_DEPTH (PS_AFAIL == AFAIL_FB_ONLY || PS_AFAIL == AFAIL_RGB_ONLY_SW_Z)
// The primitive-ID tracking pass draws into the id image: it never reads the colour target.
#define NEEDS_RT_COLOR (!PS_PRIMID_INIT && (PS_TEX_IS_FB != 0 || PS_FBMASK != 0 || PS_DATE_BARRIER || SW_BLEND_READS_RT || SW_AD_TO_HW || AFAIL_NEEDS_RT || PS_ROV_COLOR != 0))
#define NEEDS_DEPTH (PS_ZTST == ZTST_GEQUAL || PS_ZTST == ZTST_GREATER || AFAIL_NEEDS_DEPTH || PS_AA1 == AA1_TRIANGLE_SW_Z || PS_ROV_DEPTH != 0)
#define NEEDS_TEX (PS_TFX != TFX_NONE || PS_CHANNEL_FETCH != 0 || PS_SHUFFLE != 0 || PS_TITLE_HLE_A != 0 || PS_TITLE_HLE_B != 0)
#define PS_PALETTE (PS_PAL_FMT != 0)
// A texture inside a larger target (its region in the target) read with a region mode.
#define PS_REGION_VIEW (PS_REGION_RECT != 0 && PS_SHUFFLE == 0 && (PS_WMS >= 2 || PS_WMT >= 2))
#define PS_MANUAL_FILTER (PS_LTF != 0 && (PS_PALETTE || PS_AEM_FMT != 0 || PS_DEPTH_FMT != 0 || PS_WMS >= 2 || PS_WMT >= 2))
#define PS_DUAL_SOURCE (PS_NO_COLOR == 0 && PS_NO_COLOR1 == 0)

#ifdef VERTEX_SHADER
// One GSVertex (32 bytes): ST, RGBA, Q, XY, Z, UV, fog (its low byte).
#if VS_EXPAND == 0
layout(location = 0) in vec2 a_st;
layout(location = 1) in uvec4 a_c;
layout(location = 2) in float a_q;
layout(location = 3) in uvec2 a_p;
layout(location = 4) in uint a_z;
layout(location = 5) in uvec2 a_uv;
layout(location = 6) in vec4 a_f;
#else
// Expanded draws pull their vertices from the vertex ring as raw records.
struct RawVertex {
    vec2 ST;
    uint RGBA;
    float Q;
    uint XY;
    uint Z;
    uint UV;
    uint FOG;
};
layout(std430, set = 0, binding = 2) readonly buffer VertexBuffer {
    RawVertex vertex_buffer[];
};
layout(push_constant) uniform PushConstants {
    uint BaseVertexPC;
    uint BaseIndexPC;
};
vec2 a_st;
uvec4 a_c;
float a_q;
uvec2 a_p;
uint a_z;
uvec2 a_uv;
vec4 a_f;
#endif

layout(std140, set = 0, binding = 0) uniform cb0 {
    vec2 VertexScale;
    vec2 VertexOffset;
    vec2 TextureScale;
    vec2 TextureOffset;
    vec2 PointSize;
    uint MaxDepth;
    float LineAA1Width;
};

// t: texture coordinates (s, t or u, v), fog in z, q in w; ti: integer texel coordinates.
layout(location = 0) out VSOutput {
    vec4 t;
    vec4 ti;
#if VS_IIP != 0
    vec4 c;
#else
    flat vec4 c;
#endif
    float cov;
} vsOut;

#if VS_EXPAND != 0
void load_vertex(uint index) {
    RawVertex v = vertex_buffer[index];
    a_st = v.ST;
    a_c = uvec4(v.RGBA & 0xFFu, (v.RGBA >> 8) & 0xFFu, (v.RGBA >> 16) & 0xFFu, v.RGBA >> 24);
    a_q = v.Q;
    a_p = uvec2(v.XY & 0xFFFFu, v.XY >> 16);
    a_z = v.Z;
    a_uv = uvec2(v.UV & 0xFFFFu, v.UV >> 16);
    a_f = unpackUnorm4x8(v.FOG);
}
#endif

void main() {
    vsOut.cov = 1.0;
#if VS_EXPAND == 1
    // Points: four corners per point, the GS pixel from the point's position to the next one.
    // PointSize is one GS pixel in device coordinates.
    uint corner = uint(gl_VertexIndex) & 3u;
    load_vertex(BaseVertexPC + (uint(gl_VertexIndex) >> 2));
    vec2 widen = vec2(float(corner & 1u), float(corner >> 1));
#elif VS_EXPAND == 2
    // Lines: index 4v + corner. A line is the vertex pair (a, a + 1); corners 0 and 1 sit on a, 2 and
    // 3 on a + 1, and the odd corners lie one GS pixel further along the minor axis, the side a
    // stepping rasterizer fills.
    uint corner = uint(gl_VertexIndex) & 3u;
    uint vid = BaseVertexPC + (uint(gl_VertexIndex) >> 2);
    load_vertex((corner & 2u) != 0u ? vid - 1u : vid + 1u);
    vec2 other = vec2(a_p);
    load_vertex(vid);
    vec2 span = abs(vec2(a_p) - other);
    vec2 minor = span.x >= span.y ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
    // A stepping rasterizer takes, in each row along the major axis, the pixel nearest the line; a
    // strip one pixel wide from the line onwards would take the next pixel wherever the line passes
    // a pixel's near half. A slanted line's strip is centred on it instead; an axis-aligned one keeps
    // its whole pixels.
    vec2 widen = (corner & 1u) != 0u ? minor : vec2(0.0);
    if (dot(span, minor) != 0.0)
        widen -= 0.5 * minor;
#elif VS_EXPAND == 3
    // Sprites: two corner vertices give four; colour, depth and fog come from the second.
    uint corner = uint(gl_VertexIndex) & 3u;
    uint first = BaseVertexPC + (uint(gl_VertexIndex) >> 2) * 2u;
    RawVertex v0 = vertex_buffer[first];
    RawVertex v1 = vertex_buffer[first + 1u];
    load_vertex(first + 1u);
    bool right = (corner & 1u) != 0u;
    bool bottom = (corner & 2u) != 0u;
    a_p = uvec2(right ? (v1.XY & 0xFFFFu) : (v0.XY & 0xFFFFu), bottom ? (v1.XY >> 16) : (v0.XY >> 16));
    a_uv = uvec2(right ? (v1.UV & 0xFFFFu) : (v0.UV & 0xFFFFu), bottom ? (v1.UV >> 16) : (v0.UV >> 16));
    a_st = vec2(right ? v1.ST.x : v0.ST.x, bottom ? v1.ST.y : v0.ST.y);
#elif VS_EXPAND != 0
    // Anti-aliased edges arrive already expanded in the index ring.
    load_vertex(BaseVertexPC + uint(gl_VertexIndex));
#endif
    uint z = min(a_z, MaxDepth);
    vec4 p = vec4(vec2(a_p), float(z), 1.0) - vec4(0.05, 0.05, 0.0, 0.0);
    gl_Position = vec4(p.xy * VertexScale - VertexOffset, float(z) * exp2(-32.0), 1.0);
#if VS_EXPAND == 1 || VS_EXPAND == 2
    gl_Position.xy += widen * PointSize;
#endif
#if VS_TME != 0
#if VS_FST != 0
    vsOut.t = vec4(vec2(a_uv) * TextureScale, a_f.x, 1.0);
    vsOut.ti = vec4(vec2(a_uv) / 16.0, 0.0, 0.0);
#else
    vsOut.t = vec4(a_st, a_f.x, a_q);
    vsOut.ti = vec4(0.0);
#endif
#else
    vsOut.t = vec4(0.0, 0.0, a_f.x, 1.0);
    vsOut.ti = vec4(0.0);
#endif
    vsOut.c = vec4(a_c);
#if VS_POINT_SIZE != 0
    gl_PointSize = PointSize.x;
#endif
}
#endif

#ifdef FRAGMENT_SHADER
layout(location = 0) in VSOutput {
    vec4 t;
    vec4 ti;
#if PS_IIP != 0
    vec4 c;
#else
    flat vec4 c;
#endif
    float cov;
} vsIn;

#if PS_NO_COLOR == 0 && PS_ROV_COLOR == 0
layout(location = 0, index = 0) out vec4 o_col0;
#if PS_DUAL_SOURCE
layout(location = 0, index = 1) out vec4 o_col1;
#endif
#endif

layout(std140, set = 0, binding = 1) uniform cb1 {
    vec3 FogColor;
    float AREF;
    vec4 WH;               // texture size in texels (xy), render-target size (zw)
    vec2 TA;               // TEXA.TA0 and TA1 over 255
    float MaxDepthPS;      // largest depth the format holds, over 2^32
    float Af;              // ALPHA.FIX over 128
    ivec4 FbMask;          // per channel, the bits the frame mask keeps
    vec4 HalfTexel;
    vec4 MinMax;           // region clamp bounds (normalised, texels for depth) or region repeat masks (texels)
    vec4 LODParams;        // K, 2^L, first and last level the draw samples
    vec4 STRange;          // the texel rectangle of a region sample
    ivec4 ChannelShuffle;  // channel-shuffle masks and shifts
    vec2 ChannelShuffleOffset;
    vec2 TCOffsetHack;
    vec2 STScale;
    vec2 _pad0;
    mat4 DitherMatrix;     // rows of DIMX, signed
    vec4 ScaleFactor;      // upscale, its reciprocal, line width, unused
    float LineCovScale;
};

layout(set = 1, binding = 0) uniform sampler2D Texture;
layout(set = 1, binding = 1) uniform texture2D Palette;
layout(set = 1, binding = 3) uniform texture2D PrimMinTexture;

// The target read in the shader: an input attachment where the device reads it inside the pass,
// otherwise a sampled image (feedback-loop layout, or a copy without texture barriers).
#if !defined(DISABLE_TEXTURE_BARRIER) && !defined(HAS_FEEDBACK_LOOP_LAYOUT)
layout(input_attachment_index = 0, set = 1, binding = 2) uniform subpassInput RtSampler;
vec4 sample_from_rt() { return subpassLoad(RtSampler); }
layout(input_attachment_index = 1, set = 1, binding = 4) uniform subpassInput DepthSampler;
float sample_from_depth() { return subpassLoad(DepthSampler).r; }
#else
layout(set = 1, binding = 2) uniform texture2D RtSampler;
vec4 sample_from_rt() { return texelFetch(RtSampler, ivec2(gl_FragCoord.xy), 0); }
layout(set = 1, binding = 4) uniform texture2D DepthSampler;
float sample_from_depth() { return texelFetch(DepthSampler, ivec2(gl_FragCoord.xy), 0).r; }
#endif

// Raster-ordered targets written as storage images, in primitive order under the interlock.
#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
layout(pixel_interlock_ordered) in;
#endif
#if PS_ROV_COLOR != 0
layout(set = 1, binding = 5, rgba8) uniform coherent image2D RtImage;
#endif
#if PS_ROV_DEPTH != 0
layout(set = 1, binding = 6, r32f) uniform coherent image2D DepthImage;
#endif

// The destination colour in GS units.
vec4 fetch_rt() {
#if PS_ROV_COLOR != 0
    vec4 rt = imageLoad(RtImage, ivec2(gl_FragCoord.xy));
#else
    vec4 rt = sample_from_rt();
#endif
#if PS_COLCLIP_HW != 0
    vec4 v = vec4(round(rt.rgb * 65535.0), round(rt.a * 255.0));
#else
    vec4 v = round(rt * 255.0);
#endif
#if PS_RTA_CORRECTION != 0
    // The target holds its alpha doubled (128 stored as 255).
    v.a = round(v.a * (128.25 / 255.0));
#endif
    return v;
}

float fetch_depth() {
#if PS_ROV_DEPTH != 0
    return imageLoad(DepthImage, ivec2(gl_FragCoord.xy)).r;
#else
    return sample_from_depth();
#endif
}

// ---- texturing ----

// A texel in GS units from integer coordinates, through the palette or the format's alpha rules.
vec4 fetch_c(ivec2 uv, int level) { return texelFetch(Texture, uv, level); }

vec4 palette_lookup(float index) {
    return round(texelFetch(Palette, ivec2(int(index), 0), 0) * 255.0);
}

// A byte fetched from one channel as the texel the draw takes: through the palette when there is one.
vec4 channel_texel(float v) {
#if PS_PALETTE
    return palette_lookup(v);
#else
    return vec4(v);
#endif
}

// The 32-bit word a depth texel holds. The largest words round to 1.0 in the float, whose
// product with 2^32 no uint holds (the conversion is undefined there): they read as the largest
// word, as the CPU's read of the float does.
uint depth_word(float d) { return d >= 1.0 ? 0xFFFFFFFFu : uint(d * exp2(32.0)); }

// Depth texels seen as colour: 32-bit depth as four bytes, 16-bit depth as RGB5A1.
vec4 depth_as_colour(float d) {
    uint z = depth_word(d);
#if PS_DEPTH_FMT == 2
    z &= 0xFFFFu;
    return vec4(float((z & 0x1Fu) << 3), float(((z >> 5) & 0x1Fu) << 3), float(((z >> 10) & 0x1Fu) << 3),
                (z & 0x8000u) != 0u ? 128.0 : 0.0);
#else
    return vec4(float(z & 0xFFu), float((z >> 8) & 0xFFu), float((z >> 16) & 0xFFu), float(z >> 24));
#endif
}

// The texel as the GS reads it from memory of the texture's format.
vec4 decode_texel(vec4 raw) {
#if PS_DEPTH_FMT != 0
    vec4 t = depth_as_colour(raw.r);
#else
    vec4 t = round(raw * 255.0);
#endif
    // Indexed texels arrive in alpha: the 8-bit textures' view moves their one channel there. The
    // 4-bit formats held in a 32-bit texel's top byte take its low (1) or high (2) nibble; 3 is every
    // other indexed format.
#if PS_PAL_FMT != 0 && PS_RTA_SRC_CORRECTION != 0
    // A target that holds its alpha doubled holds those indices doubled: halved before the lookup,
    // not the palette's colour after it.
    t.a = round(t.a * (128.25 / 255.0));
#endif
#if PS_PAL_FMT == 1
    t = palette_lookup(float(uint(t.a) & 0xFu));
#elif PS_PAL_FMT == 2
    t = palette_lookup(float(uint(t.a) >> 4));
#elif PS_PAL_FMT == 3
    t = palette_lookup(t.a);
#endif
#if PS_AEM_FMT == 1
    // 24-bit texels: alpha from TA0, black transparent with AEM.
    t.a = (PS_AEM != 0 && all(equal(t.rgb, vec3(0.0)))) ? 0.0 : round(TA.x * 255.0);
#elif PS_AEM_FMT == 2
    // 16-bit texels hold 5 bits per channel. A 16-bit target keeps the bits below them that a blend
    // the host completes leaves there (they are cut where it is written back), and a texture that
    // views the target reads what the GS would: the 5 bits.
    t.rgb = vec3(uvec3(t.rgb) & 0xF8u);
    // 16-bit texels: the alpha bit picks TA1 or TA0.
    t.a = t.a >= 128.0 ? round(TA.y * 255.0) : ((PS_AEM != 0 && all(equal(t.rgb, vec3(0.0)))) ? 0.0 : round(TA.x * 255.0));
#endif
    return t;
}

// Normalised coordinates after the wrap modes that the sampler cannot do. A depth texture's region
// clamp bounds are whole texels: it is clamped on its texels (wrap_texel).
vec2 clamp_wrap_uv(vec2 uv) {
    vec2 r = uv;
#if PS_WMS == 2 && PS_DEPTH_FMT == 0
    r.x = clamp(uv.x, MinMax.x, MinMax.z);
#endif
#if PS_WMT == 2 && PS_DEPTH_FMT == 0
    r.y = clamp(uv.y, MinMax.y, MinMax.w);
#endif
    return r;
}

// The texture's pixels (at its scale) that a region clamp's first and last texel cover.
ivec2 region_pixels(float lo, float hi) {
    float s = ScaleFactor.x * 16.0;
    return ivec2(int(floor(float(floatBitsToInt(lo)) * s)), int(ceil(float(floatBitsToInt(hi) + 1) * s)) - 1);
}

// The size of one of the texture's levels. Taken from level 0's rather than asked of the level:
// the level differs between neighbouring pixels, and a size query with a level that is not the
// same across the group has been seen to answer with one pixel's level for all of them.
ivec2 level_size(int level) { return max(textureSize(Texture, 0) >> level, ivec2(1)); }

// Integer texel coordinates of a level (the texture's `level`, the GS's `gs_level`) with region
// repeat (masks in MinMax) and the level's size.
ivec2 wrap_texel(ivec2 uv, int level, int gs_level) {
    ivec2 size = level_size(level);
#if PS_REGION_RECT == 0
    // A target read as a texture from its base may hold more than the texture's 2^TW x 2^TH texels
    // (WH.zw at the source's scale): the GS clamps and repeats within the texture's own. (One read
    // from inside a target has its region's corner in the coordinates already; a draw that gives
    // no texture size keeps the source's.)
    if (WH.z > 0.0)
        size.x = min(size.x, max(int(WH.z) >> level, 1));
    if (WH.w > 0.0)
        size.y = min(size.y, max(int(WH.w) >> level, 1));
#endif
    ivec2 r = uv;
    // Region repeat: MinMax carries the integer mask and fix of level 0 as their bits; a level reads
    // its own texels through both shifted right by the level.
#if PS_WMS == 3
    r.x = (uv.x & (floatBitsToInt(MinMax.x) >> gs_level)) | (floatBitsToInt(MinMax.z) >> gs_level);
#else
    r.x = (uv.x % size.x + size.x) % size.x;
#endif
#if PS_WMT == 3
    r.y = (uv.y & (floatBitsToInt(MinMax.y) >> gs_level)) | (floatBitsToInt(MinMax.w) >> gs_level);
#else
    r.y = (uv.y % size.y + size.y) % size.y;
#endif
#if PS_WMS == 2 && PS_DEPTH_FMT != 0
    ivec2 bu = region_pixels(MinMax.x, MinMax.z);
    r.x = clamp(clamp(uv.x, bu.x, bu.y), 0, size.x - 1);
#elif PS_WMS == 1 || PS_WMS == 2
    r.x = clamp(uv.x, 0, size.x - 1);
#endif
#if PS_WMT == 2 && PS_DEPTH_FMT != 0
    ivec2 bv = region_pixels(MinMax.y, MinMax.w);
    r.y = clamp(clamp(uv.y, bv.x, bv.y), 0, size.y - 1);
#elif PS_WMT == 1 || PS_WMT == 2
    r.y = clamp(uv.y, 0, size.y - 1);
#endif
    return r;
}

vec2 texture_coords() {
#if PS_FST != 0
    vec2 uv = vsIn.t.xy;
#else
    vec2 uv = vsIn.t.xy / vsIn.t.w;
#endif
#if PS_TCOFFSETHACK != 0
    uv += TCOffsetHack;
#endif
    // A source holding only its region: the region's start (normalised to the whole texture) in
    // STRange.xy, the whole texture over the region's size in STRange.zw.
#if PS_ADJS != 0
    uv.x = (uv.x - STRange.x) * STRange.z;
#endif
#if PS_ADJT != 0
    uv.y = (uv.y - STRange.y) * STRange.w;
#endif
#if PS_REGION_RECT != 0 && PS_SHUFFLE == 0 && PS_WMS < 2 && PS_WMT < 2
    // A texture inside a larger target, or starting past its corner: its 2^TW x 2^TH texels lie
    // from the region's corner (in the target's scaled pixels, STRange.xy; the last pixel in
    // STRange.zw), repeated at the texture's own size or clamped to the region, then normalised to
    // the target's texture.
#if PS_WMS == 0
    uv.x = fract(uv.x);
#endif
#if PS_WMT == 0
    uv.y = fract(uv.y);
#endif
    uv = clamp(uv * WH.zw + STRange.xy, STRange.xy, STRange.zw) / vec2(textureSize(Texture, 0));
#elif PS_REGION_VIEW
    // Left over the texture's own size: the region modes work on its texels (sample_region_view).
#elif PS_REGION_RECT != 0
    uv = clamp(uv, STRange.xy, STRange.zw);
#elif PS_SHUFFLE == 0 && PS_ADJS == 0 && PS_ADJT == 0
    // A texture of 2^TW x 2^TH texels over a source of another size (a target read as a texture):
    // STScale is the one over the other, 1 for a source of the texture's own size.
    uv *= STScale;
#endif
    return uv;
}

#if PS_REGION_VIEW
// A texel of a texture that lies inside a larger target, read with a region mode on an axis: the
// modes work on the texture's own texels (2^TW x 2^TH, WH.xy), whatever the target's size. The
// region clamp's bounds are floats over the size (integers for depth), the repeat's mask and fix
// integers.
int wrap_view_axis(int i, int mode, float lo, float hi, float size) {
    if (mode == 3)
        return (i & floatBitsToInt(lo)) | floatBitsToInt(hi);
    if (mode == 2 && PS_DEPTH_FMT != 0)
        return clamp(i, floatBitsToInt(lo), floatBitsToInt(hi));
    if (mode == 2)
        return clamp(i, int(lo * size), int(hi * size));
    if (mode == 1)
        return clamp(i, 0, int(size) - 1);
    return i & (int(size) - 1);
}

ivec2 wrap_view_texel(ivec2 i) {
    return ivec2(wrap_view_axis(i.x, PS_WMS, MinMax.x, MinMax.z, WH.x),
                 wrap_view_axis(i.y, PS_WMT, MinMax.y, MinMax.w, WH.y));
}

// The target's pixel under a texel (and a point inside it) of the texture, which starts at the
// region's corner (STRange.xy, in the target's scaled pixels).
vec4 fetch_view_texel(ivec2 texel, vec2 inside) {
    float s = ScaleFactor.x * 16.0;
    ivec2 p = ivec2(floor((vec2(texel) + inside) * s + STRange.xy));
    return decode_texel(fetch_c(clamp(p, ivec2(0), textureSize(Texture, 0) - 1), 0));
}

vec4 sample_region_view(vec2 uv) {
    vec2 p = uv * WH.xy;
#if PS_LTF != 0
    p -= 0.5;
    ivec2 i0 = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec4 c00 = fetch_view_texel(wrap_view_texel(i0), vec2(0.5));
    vec4 c10 = fetch_view_texel(wrap_view_texel(i0 + ivec2(1, 0)), vec2(0.5));
    vec4 c01 = fetch_view_texel(wrap_view_texel(i0 + ivec2(0, 1)), vec2(0.5));
    vec4 c11 = fetch_view_texel(wrap_view_texel(i0 + ivec2(1, 1)), vec2(0.5));
    return trunc(mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y));
#else
    // An upscaled target keeps its detail inside a texel the modes leave in place; a texel they
    // moved is read at its centre.
    ivec2 i = ivec2(floor(p));
    ivec2 r = wrap_view_texel(i);
    return fetch_view_texel(r, mix(vec2(0.5), fract(p), equal(r, i)));
#endif
}
#endif

vec4 sample_texture(vec2 uv) {
#if PS_TEX_IS_FB != 0 && PS_SHUFFLE == 0
    // The texture is the frame being drawn, texel for pixel: no texture is bound, the texel is the
    // target's own pixel.
    return decode_texel(sample_from_rt());
#elif PS_REGION_VIEW
    return sample_region_view(uv);
#elif PS_MANUAL_FILTER || PS_PALETTE || PS_AEM_FMT != 0 || PS_DEPTH_FMT != 0 || PS_WMS == 3 || PS_WMT == 3
    // Texels decoded one by one, then filtered as the GS filters: a weighted sum of four. With the
    // GS's level of detail, the nearest of the levels the draw samples (the texture's level 0 is the
    // first of them), addressed in its own texels.
#if PS_MANUAL_LOD != 0
    float lod = clamp(LODParams.x - LODParams.y * log2(max(abs(vsIn.t.w), 1e-20)), LODParams.z, LODParams.w);
    int level = min(int(floor(lod + 0.5) - LODParams.z), textureQueryLevels(Texture) - 1);
    int gs_level = level + int(LODParams.z);
#else
    int level = 0, gs_level = 0;
#endif
    vec2 size = vec2(level_size(level));
    vec2 p = clamp_wrap_uv(uv) * size;
#if PS_LTF != 0
    p -= 0.5;
    ivec2 i0 = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec4 c00 = decode_texel(fetch_c(wrap_texel(i0, level, gs_level), level));
    vec4 c10 = decode_texel(fetch_c(wrap_texel(i0 + ivec2(1, 0), level, gs_level), level));
    vec4 c01 = decode_texel(fetch_c(wrap_texel(i0 + ivec2(0, 1), level, gs_level), level));
    vec4 c11 = decode_texel(fetch_c(wrap_texel(i0 + ivec2(1, 1), level, gs_level), level));
    return trunc(mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y));
#else
    return decode_texel(fetch_c(wrap_texel(ivec2(floor(p)), level, gs_level), level));
#endif
#else
    vec2 st = clamp_wrap_uv(uv);
#if PS_ANISOTROPIC_FILTERING > 1
    // Taps along the longer axis of the pixel's footprint, each filtered over the shorter one.
    vec2 ddx = dFdx(st), ddy = dFdy(st);
    bool x_major = dot(ddx, ddx) >= dot(ddy, ddy);
    vec2 major = x_major ? ddx : ddy;
    vec2 minor = x_major ? ddy : ddx;
    vec4 t = vec4(0.0);
    for (int i = 0; i < PS_ANISOTROPIC_FILTERING; i++) {
        vec2 o = major * ((float(i) + 0.5) / float(PS_ANISOTROPIC_FILTERING) - 0.5);
        t += x_major ? textureGrad(Texture, st + o, major / float(PS_ANISOTROPIC_FILTERING), minor)
                     : textureGrad(Texture, st + o, minor, major / float(PS_ANISOTROPIC_FILTERING));
    }
    t /= float(PS_ANISOTROPIC_FILTERING);
#elif PS_AUTOMATIC_LOD != 0
    vec4 t = texture(Texture, st);
#elif PS_MANUAL_LOD != 0
    // GS LOD: K - 2^L log2(q), bounded by the levels the draw samples; the texture's level 0 is
    // the first of them.
    float lod = LODParams.x - LODParams.y * log2(max(abs(vsIn.t.w), 1e-20));
    vec4 t = textureLod(Texture, st, clamp(lod, LODParams.z, LODParams.w) - LODParams.z);
#else
    vec4 t = textureLod(Texture, st, 0.0);
#endif
#if PS_LTF != 0
    return trunc(t * 255.0 + 0.001);
#else
    return round(t * 255.0);
#endif
#endif
}

// Channel shuffles: one channel of a 32-bit texel (or the green/blue pair of a 16-bit one)
// becomes every channel, through the palette when there is one.
vec4 fetch_channel() {
    ivec2 uv = ivec2(gl_FragCoord.xy * ScaleFactor.y) + ivec2(ChannelShuffleOffset);
#if PS_TEX_IS_FB != 0
    // The channels of the pixel being drawn: the target is the texture, and no texture is bound.
    vec4 t = round(sample_from_rt() * 255.0);
#elif PS_DEPTH_FMT != 0
    vec4 t = depth_as_colour(texelFetch(Texture, uv, 0).r);
#else
    vec4 t = round(texelFetch(Texture, uv, 0) * 255.0);
#endif
#if PS_CHANNEL_FETCH == 1
    float v = t.r;
#elif PS_CHANNEL_FETCH == 2
    float v = t.g;
#elif PS_CHANNEL_FETCH == 3
    float v = t.b;
#elif PS_CHANNEL_FETCH == 4
    float v = t.a;
#else
    float v = 0.0;
#endif
#if PS_CHANNEL_FETCH == 5
    return vec4(t.rgb, 0.0);
#elif PS_CHANNEL_FETCH == 6
    // One 8-bit index from the low bits of green and the high bits of blue: ChannelShuffle holds
    // green's mask and shift, then blue's, and the two shifts add up to 8.
    uint g = uint(t.g), b = uint(t.b);
    uint idx = ((g << uint(ChannelShuffle.y)) & uint(ChannelShuffle.x)) | ((b >> uint(ChannelShuffle.w)) & uint(ChannelShuffle.z));
    v = float(idx & 0xFFu);
#endif
    return channel_texel(v);
}

// Channel shuffles of a 16-bit depth buffer: the texture is the depth target itself, and each
// pixel takes one byte of the depth at its own place, through the palette when there is one: the
// low byte while the frame's blue is written (A), the high byte while it is masked (B).
vec4 fetch_depth16_byte() {
    // Always drawn over the whole buffer: the depth pixel is the one under the frame pixel, in the
    // depth target at the frame's scale (the texture's scale constant and the page offset of the
    // other channel shuffles belong to the 8-bit view the draw names, not to this read).
    ivec2 uv = ivec2(gl_FragCoord.xy);
    uint z = depth_word(texelFetch(Texture, uv, 0).r) & 0xFFFFu;
#if PS_TITLE_HLE_A != 0
    float v = float(z & 0xFFu);
#else
    float v = float(z >> 8);
#endif
    return channel_texel(v);
}

// The texture function: modulate, decal, highlight, highlight 2, with the GS's truncation.
vec4 tfx(vec4 t, vec4 c) {
    vec4 r = c;
#if PS_TFX == TFX_MODULATE
    r.rgb = min(trunc(t.rgb * c.rgb / 128.0), 255.0);
    r.a = PS_TCC != 0 ? min(trunc(t.a * c.a / 128.0), 255.0) : c.a;
#elif PS_TFX == TFX_DECAL
    r.rgb = t.rgb;
    r.a = PS_TCC != 0 ? t.a : c.a;
#elif PS_TFX == TFX_HIGHLIGHT
    r.rgb = min(trunc(t.rgb * c.rgb / 128.0) + c.a, 255.0);
    r.a = PS_TCC != 0 ? min(t.a + c.a, 255.0) : c.a;
#elif PS_TFX == TFX_HIGHLIGHT2
    r.rgb = min(trunc(t.rgb * c.rgb / 128.0) + c.a, 255.0);
    r.a = PS_TCC != 0 ? t.a : c.a;
#endif
    return r;
}

// Texture shuffles: a 32-bit pixel of the draw takes one 16-bit half of the source for its red
// and green or its blue and alpha pair.
vec4 texture_shuffle(vec4 t) {
#if PS_READ16_SRC == 0 && PS_SHUFFLE_SAME == 0 && PS_PROCESS_RG == 3 && PS_PROCESS_BA == 3
    // Both halves read and both written: they trade places (B from R, A from G and back), or each
    // keeps its own; the colour mask leaves out the channels the frame mask covers.
#if PS_SHUFFLE_ACROSS != 0
    return t.barg;
#else
    return t;
#endif
#else
#if PS_READ16_SRC != 0 || PS_PROCESS_BA == 0 && PS_PROCESS_RG == 0
    uint v16 = (uint(t.r) >> 3) | ((uint(t.g) >> 3) << 5) | ((uint(t.b) >> 3) << 10) | (t.a >= 128.0 ? 0x8000u : 0u);
#elif (PS_PROCESS_BA & 1) != 0
    uint v16 = uint(t.b) | (uint(t.a) << 8);
#else
    uint v16 = uint(t.r) | (uint(t.g) << 8);
#endif
    float lo = float(v16 & 0xFFu), hi = float(v16 >> 8);
    vec4 c = t;
#if PS_SHUFFLE_SAME != 0 || ((PS_PROCESS_RG & 2) != 0 && (PS_PROCESS_BA & 2) != 0)
    c = vec4(lo, hi, lo, hi);
#elif (PS_PROCESS_BA & 2) != 0
    c.b = lo;
    c.a = hi;
#else
    c.r = lo;
    c.g = hi;
#endif
    return c;
#endif
}

// The source colour of the pixel in GS units.
vec4 ps_color() {
    vec4 c = trunc(vsIn.c + 0.001);
#if PS_TITLE_HLE_A != 0 || PS_TITLE_HLE_B != 0
    c = fetch_depth16_byte();
#elif PS_CHANNEL_FETCH != 0
    c = fetch_channel();
#elif PS_SHUFFLE != 0 && PS_TEX_IS_FB != 0
    // A shuffle of the target's own pixels, converted to 32-bit pixels, reads the pixel it writes.
    c = texture_shuffle(fetch_rt());
#elif PS_SHUFFLE != 0
    // The shuffle's coordinates are in 32-bit pixels of the draw's own 16-bit TEX0 size, while the
    // texture is the 32-bit target's: STScale maps the one onto the other.
    c = texture_shuffle(sample_texture(texture_coords() * STScale));
#elif PS_TFX != TFX_NONE
    vec4 t = sample_texture(texture_coords());
#if PS_RTA_SRC_CORRECTION != 0 && PS_PAL_FMT == 0
    // The sampled target holds its alpha doubled: the texel's alpha is halved, before the texture
    // function, which may not take the texel's alpha at all (TCC 0) or scales it by the vertex's.
    t.a = round(t.a * (128.25 / 255.0));
#endif
    c = tfx(t, c);
#endif
#if PS_RTA_SRC_CORRECTION != 0 && (PS_TITLE_HLE_A != 0 || PS_TITLE_HLE_B != 0 || PS_CHANNEL_FETCH != 0 || PS_SHUFFLE != 0)
    // The sampled target holds its alpha doubled.
    c.a = round(c.a * (128.25 / 255.0));
#endif
    return c;
}

// ---- per-pixel tests ----

bool atst(float a) {
#if PS_ATST == 1
    return a <= AREF;
#elif PS_ATST == 2
    return a >= AREF;
#elif PS_ATST == 3
    return abs(a - AREF) < 0.5;
#elif PS_ATST == 4
    return abs(a - AREF) >= 0.5;
#else
    return true;
#endif
}

// ---- blending ----

// (A - B) * C >> 7 + D in GS units. As is the source alpha before FBA; Ad the target's.
void ps_blend(inout vec4 color, inout float alpha_blend, vec4 rt) {
    float As = color.a;
#if SW_BLEND
    float Ad = rt.a;
    vec3 Cs = color.rgb;
    vec3 Cd = rt.rgb;
#if PS_BLEND_A == 0
    vec3 A = Cs;
#elif PS_BLEND_A == 1
    vec3 A = Cd;
#else
    vec3 A = vec3(0.0);
#endif
#if PS_BLEND_B == 0
    vec3 B = Cs;
#elif PS_BLEND_B == 1
    vec3 B = Cd;
#else
    vec3 B = vec3(0.0);
#endif
#if PS_FIXED_ONE_A != 0
    float C = 128.0;
#elif PS_BLEND_C == 0
    float C = As;
#elif PS_BLEND_C == 1
    float C = Ad;
#else
    float C = round(Af * 128.0);
#endif
#if PS_BLEND_D == 0
    vec3 D = Cs;
#elif PS_BLEND_D == 1
    vec3 D = Cd;
#else
    vec3 D = vec3(0.0);
#endif
#if PS_BLEND_MIX != 0
    // Mixed with the hardware blend: the shader gives the source half, the hardware adds the
    // destination half with the factor handed over in the second output.
#if PS_BLEND_HW == BLEND_HW_BMIX1_ALPHA_HIGH_ONE
    alpha_blend = max(1.0 - C / 128.0, 0.0);
#else
    alpha_blend = C / 128.0;
#endif
    vec3 r = (A - B) * (C / 128.0) + D;
#if PS_ROUND_INV != 0
    color.rgb = trunc(r + 0.99);
#else
    color.rgb = trunc(r);
#endif
#elif PS_ROUND_INV != 0
    // The host takes this term away from Cd; the GS shifts the negative product, which rounds it
    // away from zero, so the positive term the shader hands over rounds up.
    color.rgb = ceil((A - B) * C / 128.0) + D;
#else
    color.rgb = floor((A - B) * C / 128.0) + D;
#endif
#if PS_PABE != 0
    // Per-pixel alpha blending: pixels without alpha bit 7 take the source colour unblended. Where
    // the host adds the destination (an accumulating sum) the second output is its factor: all of
    // Cd for a blended pixel, none for the others.
    if (As < 128.0) color.rgb = Cs;
#if PS_BLEND_MIX != 0
    if (As < 128.0) alpha_blend = 0.0;
#else
    alpha_blend = As < 128.0 ? 0.0 : 1.0;
#endif
#endif
#else
    // Hardware blending: the source term the hardware factors expect.
#if SW_AD_TO_HW
    alpha_blend = rt.a / 128.0;
#elif PS_BLEND_C == 2
    alpha_blend = Af;
#else
    alpha_blend = As / 128.0;
#endif
#if PS_BLEND_HW == BLEND_HW_SRC_ONE_DST_FACTOR
    // Cd * (1 + C): the source factor Cd takes the one, the second output the C.
    color.rgb = vec3(255.0);
#elif PS_BLEND_HW == BLEND_HW_SRC_ALPHA_DST_FACTOR
    // Cd * C with C up to 2: the second output carries at most one, the source the rest.
    float c2 = alpha_blend;
    color.rgb = vec3(max(c2 - 1.0, 0.0) * 255.0);
    alpha_blend = min(c2, 1.0);
#elif PS_BLEND_HW == BLEND_HW_SRC_DOUBLE
    // Cs * Ad with the target's alpha at its stored scale (128 is 1.0 to the GS, 0.5 to the
    // hardware): the source is doubled to meet it.
    color.rgb *= 255.0 / 128.0;
#elif PS_BLEND_HW == BLEND_HW_SRC_HALF_ONE_DST_FACTOR
    // Cs + Cd * Ad in two passes: half the source beside the host's Ad (half the GS's); the
    // second pass doubles the target.
    color.rgb *= 0.5;
#elif PS_BLEND_HW == BLEND_HW_SRC_INV_DST_BLEND_HALF
    // Cs * (1 - Ad), second pass: the first took Cs * Ad / 255 through the host's 1 - Ad; this
    // term through Ad / 255 takes the rest of the GS's Cs * Ad / 128.
    color.rgb *= 127.0 / 128.0;
#elif PS_BLEND_HW == BLEND_HW_INV_SRC_DST_BLEND_HALF
    // Cs * Ad in two passes through the host's Ad / 255: each pass half of Cs * 255 / 128.
    color.rgb *= 255.0 / 256.0;
#endif
#endif
}

// The GS dither: the DIMX entry of the pixel's position, after the blend and before the clamp.
void ps_dither(inout vec3 c, float C) {
#if PS_DITHER != 0
#if PS_DITHER == 2
    ivec2 fpos = ivec2(gl_FragCoord.xy * ScaleFactor.y);
#else
    ivec2 fpos = ivec2(gl_FragCoord.xy);
#endif
    float value = DitherMatrix[fpos.y & 3][fpos.x & 3];
#if PS_DITHER_ADJUST != 0
    // The shader holds only the source half of a mixed blend: the dither is scaled with it.
    value *= C / 128.0;
#endif
#if PS_ROUND_INV != 0
    c -= value;
#else
    c += value;
#endif
#endif
}

void ps_color_clamp_wrap(inout vec3 c) {
#if PS_COLCLIP != 0
    // COLCLAMP off: the GS keeps the low 8 bits.
    c = vec3(uvec3(ivec3(c)) & 0xFFu);
#elif PS_COLCLIP_HW == 0
    c = clamp(c, 0.0, 255.0);
#endif
// With a blend_hw mode of the host forms the output is a factor or a term the host scales, and a
// mix hands over the source half of a sum the host completes: the 16-bit frame cuts the host's
// result (the target's 8 bits are cut to 5 where it is written back), not this part of it.
#if PS_DST_FMT == 2 && PS_COLCLIP_HW == 0 && PS_BLEND_HW == 0 && PS_BLEND_MIX == 0
#if PS_ROUND_INV != 0
    // 16-bit frames keep 5 bits per channel of Cd minus this term: the term rounds up to a step
    // (Cd is a whole step already) so that the difference is truncated as the GS truncates it.
    c = min(ceil(c / 8.0) * 8.0, 255.0);
#else
    // 16-bit frames keep 5 bits per channel.
    c = vec3(uvec3(c) & 0xF8u);
#endif
#elif PS_DST_FMT == 2 && PS_COLCLIP_HW != 0 && SW_BLEND && PS_BLEND_HW == 0 && PS_BLEND_MIX == 0
    // The host adds this term to Cd in the colour-clip texture, where nothing cuts a sum to the 5
    // bits a 16-bit frame keeps until the resolve: a primitive drawn over another in the same run
    // would add to the bits below them. Cut to a whole step, the term keeps every sum one, as each
    // GS write is, and the wrap stays the resolve's.
    c = floor(c / 8.0) * 8.0;
#endif
}

void ps_fbmask(inout vec4 c, vec4 rt) {
#if PS_FBMASK != 0
    uvec4 m = uvec4(FbMask);
    c = vec4((uvec4(c) & ~m & 0xFFu) | (uvec4(rt) & m));
#endif
}

void main() {
#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
    beginInvocationInterlockARB();
#endif
#if PS_SCANMSK >= 2
    // Every other line is masked: 2 drops even lines, 3 odd ones.
    if ((int(gl_FragCoord.y) & 1) == (PS_SCANMSK & 1)) discard;
#endif

#if PS_PRIMID_MAIN
    // Destination alpha by primitive ids: a pixel stays drawable up to the first primitive that
    // flips its tested alpha bit.
    if (float(gl_PrimitiveID) > texelFetch(PrimMinTexture, ivec2(gl_FragCoord.xy), 0).r) discard;
#endif

#if NEEDS_RT_COLOR
    vec4 rt = fetch_rt();
#if PS_DST_FMT == 2 && PS_COLCLIP_HW == 0 && PS_SHUFFLE == 0
    // A 16-bit frame holds 5 bits per channel: the bits below them, which a blend the host completes
    // leaves in the target until it is written back, are not part of the GS's Cd.
    rt.rgb = vec3(uvec3(rt.rgb) & 0xF8u);
#endif
#else
    vec4 rt = vec4(0.0);
#endif

#if PS_DATE_BARRIER
    // Destination alpha read in the shader: 5 passes pixels with alpha bit 7 clear, 6 set ones.
    bool date_pass = PS_DATE == 5 ? rt.a < 128.0 : rt.a >= 128.0;
    if (!date_pass) discard;
#endif

#if NEEDS_DEPTH
    float z_old = fetch_depth();
#endif
#if PS_ZTST == ZTST_GEQUAL
    if (gl_FragCoord.z < z_old) discard;
#elif PS_ZTST == ZTST_GREATER
    if (gl_FragCoord.z <= z_old) discard;
#endif

    vec4 C = ps_color();

#if PS_AA1 != AA1_NONE && PS_ABE != 0
    // Anti-aliased edges: the coverage becomes the blend alpha.
    C.a = round(clamp(vsIn.cov, 0.0, 1.0) * 128.0);
#endif

    bool atst_pass = atst(C.a);
#if PS_AFAIL == AFAIL_KEEP
    if (!atst_pass) discard;
#endif

#if PS_FOG != 0
    // (F * C + (255 - F) * FOGCOL) >> 8 with F the vertex fog; FogColor holds FOGCOL in GS units.
    float F = round(vsIn.t.z * 255.0);
    C.rgb = trunc((F * C.rgb + (255.0 - F) * FogColor) / 256.0);
#endif

    float alpha_blend = C.a / 128.0;
    float blend_C = C.a;
#if PS_BLEND_C == 1
    blend_C = rt.a;
#elif PS_BLEND_C == 2
    blend_C = round(Af * 128.0);
#endif
    ps_blend(C, alpha_blend, rt);
    ps_dither(C.rgb, blend_C);
    ps_color_clamp_wrap(C.rgb);

#if PS_FBA != 0
    // FBA sets alpha bit 7 of what is written, not of what blends.
    C.a = float(uint(C.a) | 0x80u);
#endif
#if PS_DST_FMT == 2
    C.a = C.a >= 128.0 ? 128.0 : 0.0;
#endif

    ps_fbmask(C, rt);

    // Failing the alpha test: only what AFAIL keeps is written.
#if PS_AFAIL == AFAIL_ZB_ONLY
    if (!atst_pass) C = rt;
#elif PS_AFAIL == AFAIL_RGB_ONLY || PS_AFAIL == AFAIL_RGB_ONLY_SW_Z
    if (!atst_pass) C.a = rt.a;
#endif

#if PS_PRIMID_INIT
    // The tracking pass: the id of every primitive that would flip the tested bit.
    float written_a = C.a;
    bool flips = PS_DATE == 1 ? written_a >= 128.0 : written_a < 128.0;
    if (!flips) discard;
#endif

#if PS_ZCLAMP != 0 || PS_ZFLOOR != 0 || AFAIL_NEEDS_DEPTH || PS_ROV_DEPTH == ROV_DEPTH_READ_WRITE
    float z = gl_FragCoord.z;
#if PS_ZFLOOR != 0
    z = floor(z * exp2(32.0)) * exp2(-32.0);
#endif
#if PS_ZCLAMP != 0
    z = min(z, MaxDepthPS);
#endif
#if AFAIL_NEEDS_DEPTH
    if (!atst_pass) z = z_old;
#endif
#if PS_ROV_DEPTH == ROV_DEPTH_READ_WRITE
    imageStore(DepthImage, ivec2(gl_FragCoord.xy), vec4(z));
#endif
    gl_FragDepth = z;
#endif

    vec4 out_c;
#if PS_COLCLIP_HW != 0
    out_c = vec4(C.rgb / 65535.0, C.a / 255.0);
#else
    out_c = C / 255.0;
#endif
#if PS_RTA_CORRECTION != 0
    out_c.a = C.a / 128.25;
#endif

#if PS_PRIMID_INIT
    out_c = vec4(float(gl_PrimitiveID));
#endif

#if PS_ROV_COLOR != 0
#if PS_NO_COLOR == 0
    imageStore(RtImage, ivec2(gl_FragCoord.xy), out_c);
#endif
#elif PS_NO_COLOR == 0
    o_col0 = out_c;
#if PS_DUAL_SOURCE
    // Second output: the blend factor in rgb; in alpha, for RGB_ONLY_DSB, whether the alpha is
    // written (the alpha factors are As1 and 1 - As1).
#if PS_AFAIL == AFAIL_RGB_ONLY_DSB
    o_col1 = vec4(vec3(alpha_blend), atst_pass ? 1.0 : 0.0);
#else
    o_col1 = vec4(alpha_blend);
#endif
#endif
#endif
#if PS_ROV_COLOR != 0 || PS_ROV_DEPTH != 0
    endInvocationInterlockARB();
#endif
}
#endif
