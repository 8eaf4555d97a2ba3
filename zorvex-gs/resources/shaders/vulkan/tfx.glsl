// The hardware draws: one vertex and one fragment shader per combination of the selector fields,
// each field a VS_* or PS_* macro set by the device before this text. This first form carries the
// whole macro interface with defaults and implements texturing, the texture function, alpha test,
// fog and the colour clamp; the other fields compile to the plain path.

#ifndef VS_TME
#define VS_TME 0
#define VS_FST 0
#define VS_IIP 0
#define VS_POINT_SIZE 0
#define VS_EXPAND 0
#define VS_PROVOKING_VERTEX_LAST 0
#endif

#ifndef PS_FST
#define PS_FST 0
#define PS_WMS 0
#define PS_WMT 0
#define PS_ADJS 0
#define PS_ADJT 0
#define PS_AEM_FMT 0
#define PS_PAL_FMT 0
#define PS_DST_FMT 0
#define PS_DEPTH_FMT 0
#define PS_CHANNEL_FETCH 0
#define PS_TITLE_HLE_A 0
#define PS_TITLE_HLE_B 0
#define PS_AEM 0
#define PS_TFX 0
#define PS_TCC 1
#define PS_ATST 0
#define PS_AFAIL 0
#define PS_FOG 0
#define PS_BLEND_HW 0
#define PS_A_MASKED 0
#define PS_FBA 0
#define PS_LTF 0
#define PS_AUTOMATIC_LOD 0
#define PS_MANUAL_LOD 0
#define PS_COLCLIP 0
#define PS_DATE 0
#define PS_TCOFFSETHACK 0
#define PS_REGION_RECT 0
#define PS_BLEND_A 0
#define PS_BLEND_B 0
#define PS_BLEND_C 0
#define PS_BLEND_D 0
#define PS_BLEND_MIX 0
#define PS_ROUND_INV 0
#define PS_FIXED_ONE_A 0
#define PS_IIP 0
#define PS_SHUFFLE 0
#define PS_SHUFFLE_SAME 0
#define PS_PROCESS_BA 0
#define PS_PROCESS_RG 0
#define PS_SHUFFLE_ACROSS 0
#define PS_READ16_SRC 0
#define PS_WRITE_RG 0
#define PS_FBMASK 0
#define PS_COLCLIP_HW 0
#define PS_RTA_CORRECTION 0
#define PS_RTA_SRC_CORRECTION 0
#define PS_DITHER 0
#define PS_DITHER_ADJUST 0
#define PS_ZCLAMP 0
#define PS_ZFLOOR 0
#define PS_PABE 0
#define PS_SCANMSK 0
#define PS_TEX_IS_FB 0
#define PS_NO_COLOR 0
#define PS_NO_COLOR1 0
#define PS_ZTST 0
#define PS_AA1 0
#define PS_ABE 0
#define PS_ANISOTROPIC_FILTERING 0
#define PS_ROV_COLOR 0
#define PS_ROV_DEPTH 0
#endif

#ifdef VERTEX_SHADER
// One GSVertex (32 bytes): ST, RGBA, Q, XY, Z, UV, fog.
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
    uint BaseVertex;
};

layout(location = 0) out VSOutput {
    vec4 t;
    vec4 ti;
#if VS_IIP != 0
    vec4 c;
#else
    flat vec4 c;
#endif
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
    vec2 widen = (corner & 1u) != 0u ? (span.x >= span.y ? vec2(0.0, 1.0) : vec2(1.0, 0.0)) : vec2(0.0);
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
    vsOut.t = vec4(vec2(a_uv) * TextureScale, 0.0, 1.0);
    vsOut.ti = vec4(vec2(a_uv), 0.0, 0.0);
#else
    vsOut.t = vec4(a_st, a_q, a_q);
    vsOut.ti = vec4(0.0);
#endif
#else
    vsOut.t = vec4(0.0, 0.0, 0.0, 1.0);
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
} vsIn;

#if PS_NO_COLOR == 0
layout(location = 0, index = 0) out vec4 o_col0;
#endif

layout(std140, set = 0, binding = 1) uniform cb1 {
    vec3 FogColor;
    float AREF;
    vec4 WH;
    vec2 TA;
    float MaxDepthPS;
    float Af;
    uvec4 FbMask;
    vec4 HalfTexel;
    vec4 MinMax;
    vec4 LODParams;
    vec4 STRange;
    ivec4 ChannelShuffle;
    vec2 TC_OffsetHack;
    vec2 STScale;
    mat4 DitherMatrix;
    float ScaledScaleFactor;
    float RcpScaleFactor;
};

layout(set = 1, binding = 0) uniform sampler2D Texture;

vec4 sample_texture() {
#if PS_FST != 0
    vec2 uv = vsIn.t.xy;
#else
    vec2 uv = vsIn.t.xy / max(vsIn.t.w, 1e-20);
#endif
    return texture(Texture, uv) * 255.0;
}

// The texture function: modulate, decal, highlight, highlight 2.
vec4 tfx(vec4 t, vec4 c) {
    vec4 r = c;
#if PS_TFX == 0
    r = vec4(clamp(t.rgb * c.rgb / 128.0, 0.0, 255.0), PS_TCC != 0 ? clamp(t.a * c.a / 128.0, 0.0, 255.0) : c.a);
#elif PS_TFX == 1
    r = vec4(t.rgb, PS_TCC != 0 ? t.a : c.a);
#elif PS_TFX == 2
    r = vec4(clamp(t.rgb * c.rgb / 128.0 + c.a, 0.0, 255.0), PS_TCC != 0 ? clamp(t.a + c.a, 0.0, 255.0) : c.a);
#elif PS_TFX == 3
    r = vec4(clamp(t.rgb * c.rgb / 128.0 + c.a, 0.0, 255.0), PS_TCC != 0 ? t.a : c.a);
#endif
    return r;
}

bool atst(vec4 c) {
    float a = trunc(c.a);
#if PS_ATST == 1
    return a <= AREF;
#elif PS_ATST == 2
    return a >= AREF;
#elif PS_ATST == 3
    return abs(a - AREF) <= 0.5;
#elif PS_ATST == 4
    return abs(a - AREF) >= 0.5;
#else
    return true;
#endif
}

void main() {
    vec4 c = vsIn.c;
#if PS_TFX != 4
    c = tfx(sample_texture(), c);
#endif
    if (!atst(c)) discard;
#if PS_FOG != 0
    c.rgb = mix(FogColor, c.rgb, vsIn.t.z / 255.0);
#endif
#if PS_COLCLIP == 0 && PS_COLCLIP_HW == 0
    c = clamp(c, 0.0, 255.0);
#endif
#if PS_NO_COLOR == 0
    o_col0 = c / 255.0;
#endif
}
#endif
