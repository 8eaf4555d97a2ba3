// Format conversions and copies between textures: one full-screen quad per call. The device renames
// the chosen fragment function to main and sets the HAS_* macros of the entry it compiles; the other
// functions stay unused. Set 0 binding 0 is the source texture; the 96 bytes of push constants carry
// each conversion's constants.

#ifdef VERTEX_SHADER
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 0) out vec2 v_tex;

void main() {
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, 1.0);
    v_tex = a_tex;
}
#endif

#ifdef FRAGMENT_SHADER

#ifndef HAS_BILN
#define HAS_BILN 0
#endif
#ifndef HAS_STENCIL_OUTPUT
#define HAS_STENCIL_OUTPUT 0
#endif
#ifndef HAS_INTEGER_OUTPUT
#define HAS_INTEGER_OUTPUT 0
#endif
#ifndef HAS_DEPTH_OUTPUT
#define HAS_DEPTH_OUTPUT 0
#endif
#ifndef HAS_FLOAT32_INPUT
#define HAS_FLOAT32_INPUT 0
#endif
#ifndef HAS_FLOAT32_OUTPUT
#define HAS_FLOAT32_OUTPUT 0
#endif
#ifndef HAS_WORDS_TEXTURE
#define HAS_WORDS_TEXTURE 0
#endif
#ifndef PRIMID_MAX
#define PRIMID_MAX 16777215
#endif
#ifndef PRIMID_MIN
#define PRIMID_MIN -1
#endif

layout(location = 0) in vec2 v_tex;
layout(set = 0, binding = 0) uniform sampler2D samp0;

// The device pushes four integer words, then four float words (CLUT offsets and destination offset
// then the source scale; downsample clamp, factor, then weight and step; YUV's EMODA and EMODC).
layout(push_constant) uniform cb10 {
    uvec4 u_words;
    vec4 u_floats;
};

// The output the entry being compiled has; the other entries write through the same two helpers.
#if HAS_STENCIL_OUTPUT
void out_colour(vec4 c) {}
void out_uint(uint v) {}
#elif HAS_INTEGER_OUTPUT
layout(location = 0) out uint o_col0;
void out_colour(vec4 c) { o_col0 = uint(clamp(c.r, 0.0, 1.0) * 65535.0); }
void out_uint(uint v) { o_col0 = v; }
#else
layout(location = 0) out vec4 o_col0;
void out_colour(vec4 c) { o_col0 = c; }
void out_uint(uint v) { o_col0 = vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), float(v >> 24)) / 255.0; }
#endif

void out_depth(float d) {
#if HAS_DEPTH_OUTPUT
    gl_FragDepth = d;
#endif
}

vec4 sample_c(vec2 uv) { return texture(samp0, uv); }

// Four point samples blended by hand: the depth formats cannot be filtered by the sampler.
vec4 sample_biln(vec2 uv) {
#if HAS_BILN
    vec2 size = vec2(textureSize(samp0, 0));
    vec2 pos = uv * size - 0.5;
    vec2 f = fract(pos);
    ivec2 p0 = ivec2(floor(pos));
    ivec2 maxc = ivec2(size) - 1;
    vec4 a = texelFetch(samp0, clamp(p0, ivec2(0), maxc), 0);
    vec4 b = texelFetch(samp0, clamp(p0 + ivec2(1, 0), ivec2(0), maxc), 0);
    vec4 c = texelFetch(samp0, clamp(p0 + ivec2(0, 1), ivec2(0), maxc), 0);
    vec4 d = texelFetch(samp0, clamp(p0 + ivec2(1, 1), ivec2(0), maxc), 0);
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
#else
    return sample_c(uv);
#endif
}

const float exp2_32 = 4294967296.0;

// The 32-bit word a depth texel holds. The largest words round to 1.0 in the float, whose
// product with 2^32 no uint holds (the conversion is undefined there, and gives 0x80000000 on
// some devices): they read as the largest word, as the CPU's read of the float does.
uint depth_word(float d) { return d >= 1.0 ? 0xFFFFFFFFu : uint(d * exp2_32); }

void ps_copy() { out_colour(sample_c(v_tex)); }

void ps_depth_copy() {
    float d = sample_c(v_tex).r;
    out_depth(d);
    out_colour(vec4(d));
}

void ps_downsample_copy() {
    int n = max(int(u_words.z), 1);
    ivec2 coord = max(ivec2(gl_FragCoord.xy) * n, ivec2(int(u_words.x), int(u_words.y)));
    vec4 result = vec4(0.0);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) result += texelFetch(samp0, coord + ivec2(x, y), 0);
    out_colour(result / float(n * n));
}

// Red 5 bits, green 5, blue 5, alpha 1, packed into the low 16 bits.
uint pack_rgb5a1(vec4 c) {
    uvec4 i = uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
    return ((i.r >> 3) & 0x1Fu) | (((i.g >> 3) & 0x1Fu) << 5) | (((i.b >> 3) & 0x1Fu) << 10) | ((i.a >> 7) << 15);
}

// The alpha bit widens to 0x80, the GS's alpha of 1.0, as every 32-bit target holds it.
vec4 unpack_rgb5a1(uint v) {
    return vec4(float((v & 0x1Fu) << 3), float(((v >> 5) & 0x1Fu) << 3), float(((v >> 10) & 0x1Fu) << 3),
                (v & 0x8000u) != 0u ? 128.0 : 0.0) / 255.0;
}

void ps_convert_rgb5a1_16bits() { out_uint(pack_rgb5a1(sample_c(v_tex))); }

// Destination-alpha set-up: pixels whose alpha bit does not match are discarded, the rest set the
// stencil through the pipeline's replace op.
void ps_datm1() { if (sample_c(v_tex).a < (127.5 / 255.0)) discard; }
void ps_datm0() { if (sample_c(v_tex).a > (127.5 / 255.0)) discard; }
void ps_datm1_rta_correction() { if (sample_c(v_tex).a < (254.5 / 255.0)) discard; }
void ps_datm0_rta_correction() { if (sample_c(v_tex).a > (254.5 / 255.0)) discard; }

// Colour clip: values kept in 16 bits so wrap-around of the GS's 8-bit colours can be emulated.
// The first word is the mask of the bits of each channel that are the frame's.
void ps_colclip_init() {
    vec4 c = sample_c(v_tex);
    out_colour(vec4(vec3(uvec3(round(c.rgb * 255.0)) & u_words.x) / 65535.0, c.a));
}

void ps_colclip_resolve() {
    vec4 c = sample_c(v_tex);
    vec3 v = vec3(uvec3(round(c.rgb * 65535.0)) & 0xFFu);
    out_colour(vec4(v / 255.0, c.a));
}

void ps_rta_correction() {
    vec4 c = sample_c(v_tex);
    out_colour(vec4(c.rgb, c.a / (128.25 / 255.0)));
}

void ps_rta_decorrection() {
    vec4 c = sample_c(v_tex);
    out_colour(vec4(c.rgb, c.a * (128.25 / 255.0)));
}

void ps_filter_transparency() {
    vec4 c = sample_c(v_tex);
    out_colour(vec4(c.rgb, 1.0));
}

void ps_convert_depth32_32bits() {
#if HAS_FLOAT32_INPUT
    out_uint(depth_word(sample_c(v_tex).r));
#endif
}

void ps_convert_depth32_rgba8() {
    uint d = depth_word(sample_c(v_tex).r);
    out_uint(d);
}

void ps_convert_depth16_rgb5a1() {
    uint d = depth_word(sample_c(v_tex).r);
    out_colour(unpack_rgb5a1(d & 0xFFFFu));
}

float rgba8_to_depth(vec4 c, uint mask) {
    uvec4 i = uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
    uint d = i.r | (i.g << 8) | (i.b << 16) | (i.a << 24);
    return float(d & mask) / exp2_32;
}

void ps_convert_rgba8_depth32() {
    float d = rgba8_to_depth(sample_biln(v_tex), 0xFFFFFFFFu);
    out_depth(d);
    out_colour(vec4(d));
}

void ps_convert_rgba8_depth24() {
    float d = rgba8_to_depth(sample_biln(v_tex), 0x00FFFFFFu);
    out_depth(d);
    out_colour(vec4(d));
}

void ps_convert_rgba8_depth16() {
    float d = rgba8_to_depth(sample_biln(v_tex), 0x0000FFFFu);
    out_depth(d);
    out_colour(vec4(d));
}

void ps_convert_rgb5a1_depth16() {
    float d = float(pack_rgb5a1(sample_biln(v_tex))) / exp2_32;
    out_depth(d);
    out_colour(vec4(d));
}

// 16-bit words between depth and a colour target that holds alpha doubled (0x80 as 1.0).
void ps_convert_doubled_rgb5a1_depth16() {
    vec4 c = sample_c(v_tex);
    float d = float(pack_rgb5a1(vec4(c.rgb, c.a * (128.25 / 255.0)))) / exp2_32;
    out_depth(d);
    out_colour(vec4(d));
}

// 32-bit words of a colour target that holds alpha doubled, into 32-bit and 24-bit depth.
void ps_convert_doubled_rgba8_depth32() {
    vec4 c = sample_c(v_tex);
    float d = rgba8_to_depth(vec4(c.rgb, c.a * (128.25 / 255.0)), 0xFFFFFFFFu);
    out_depth(d);
    out_colour(vec4(d));
}

void ps_convert_doubled_rgba8_depth24() {
    float d = rgba8_to_depth(sample_c(v_tex), 0x00FFFFFFu);
    out_depth(d);
    out_colour(vec4(d));
}

void ps_convert_depth16_doubled_rgb5a1() {
    uint d = depth_word(sample_c(v_tex).r);
    vec4 c = unpack_rgb5a1(d & 0xFFFFu);
    out_colour(vec4(c.rgb, c.a / (128.25 / 255.0)));
}

#if HAS_WORDS_TEXTURE
// Set 0 binding 1: the colour target's old words, from texel (u_words.x, u_words.y) of the target on.
layout(set = 0, binding = 1) uniform sampler2D samp1;

// A depth texel that is the old word as the float holds it stands for that word: the word stays.
// Any other texel was drawn, and is the word the device's depth holds. A target holding alpha
// doubled holds the word's alpha so.
void depth32_over_words(bool doubled) {
    float d = sample_c(v_tex).r;
    vec4 c = texelFetch(samp1, ivec2(gl_FragCoord.xy) - ivec2(u_words.xy), 0);
    if (doubled)
        c.a *= 128.25 / 255.0;
    uvec4 i = uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
    uint w = i.r | (i.g << 8) | (i.b << 16) | (i.a << 24);
    if (float(w) == d * exp2_32)
        discard;
    uint v = depth_word(d);
    vec4 o = vec4(float(v & 0xFFu), float((v >> 8) & 0xFFu), float((v >> 16) & 0xFFu), float(v >> 24)) / 255.0;
    if (doubled)
        o.a /= 128.25 / 255.0;
    out_colour(o);
}

void ps_depth32_over_words() { depth32_over_words(false); }
void ps_depth32_over_doubled_words() { depth32_over_words(true); }
#endif

void ps_convert_depth32_depth24() {
    uint d = depth_word(sample_c(v_tex).r) & 0x00FFFFFFu;
    float f = float(d) / exp2_32;
    out_depth(f);
    out_colour(vec4(f));
}

void ps_convert_primid_rgba8() {
    float id = sample_c(v_tex).r;
    out_colour(id >= float(PRIMID_MAX) ? vec4(0.0) : vec4(1.0));
}

// The byte of an 8-bit block (16 x 16 texels) that texel (x, y) of it is, as the GS lays them out:
// every other pair of rows has its column halves swapped.
int column8(int x, int y) {
    int s = ((y >> 1) & 1) ^ ((y >> 2) & 1);
    int xs = x ^ (s * 4);
    int r = y & 3;
    return (y >> 2) * 64 + ((xs & 7) >> 1) * 16 + (xs & 1) * 4 + (x >> 3) * 2 + (r & 1) * 8 + (r >> 1);
}

// A PSMCT32 target's pixels read as the PSMT8 texture at its base: texel (x, y) of a buffer DBW
// pixels wide is byte k of the word of a pixel of the same page, whose pages lie SBW pixels wide. An
// 8-bit page is 128 x 64 texels in the same 8 x 4 blocks (16 x 16 texels) as a 32-bit page's 64 x 32
// pixels (8 x 8 pixels each), so a texel's block is the pixel's; inside it, the byte's word is a
// pixel of the 32-bit column order and its place in the word the channel.
void ps_convert_rgba_8i() {
    ivec2 pos = ivec2(gl_FragCoord.xy);
    int t8_pages = max(int(u_words.y) >> 7, 1), ct_pages = max(int(u_words.x) >> 6, 1);
    int page = (pos.y >> 6) * t8_pages + (pos.x >> 7);
    ivec2 l = ivec2(pos.x & 127, pos.y & 63);
    int o = column8(l.x & 15, l.y & 15);
    int w = o >> 2;
    ivec2 px = ivec2((((w >> 2) & 3) << 1) | (w & 1), ((w >> 4) << 1) | ((w >> 1) & 1));
    ivec2 c = ivec2((page % ct_pages) * 64, (page / ct_pages) * 32) + (l >> 4) * 8 + px;
    vec4 t = texelFetch(samp0, ivec2((vec2(c) + 0.5) * max(u_floats.x, 1.0)), 0);
    int k = o & 3;
    float v = k == 0 ? t.r : k == 1 ? t.g : k == 2 ? t.b : t.a;
    out_colour(vec4(v));
}

void ps_convert_rgb5a1_8i() {
    ivec2 pos = ivec2(gl_FragCoord.xy);
    uint v = pack_rgb5a1(texelFetch(samp0, ivec2(pos.x >> 1, pos.y), 0));
    out_colour(vec4(float(((pos.x & 1) == 0) ? (v & 0xFFu) : (v >> 8)) / 255.0));
}

// Palette textures from a colour target: the CLUT is read from the source at the given offset.
// The palette's texel at a CLUT position, in the source's (possibly upscaled) texels.
vec4 clut_texel(ivec2 pos) {
    vec2 p = (vec2(pos + ivec2(u_words.xy)) + 0.5) * max(u_floats.x, 1e-6);
    return texelFetch(samp0, ivec2(p), 0);
}

void ps_convert_clut_4() {
    uint index = uint(gl_FragCoord.x) + u_words.z;
    ivec2 pos = ivec2(int(index & 0x7u), int(index >> 3) & 0x1);
    out_colour(clut_texel(pos));
}

void ps_convert_clut_8() {
    uint index = min(uint(gl_FragCoord.x) + u_words.z, 255u);
    ivec2 pos = ivec2(int(index & 0x7u) | int((index & 0x10u) >> 1), int((index >> 5) << 1) | int((index >> 3) & 1u));
    out_colour(clut_texel(pos));
}

void ps_yuv() {
    vec4 c = sample_c(v_tex);
    const mat3 rgb2yuv = mat3(0.587, -0.311, -0.419, 0.114, 0.500, -0.081, 0.299, -0.169, 0.500);
    vec3 yuv = rgb2yuv * c.gbr;
    float Y = float(0xDB) / 255.0 * yuv.x + float(0x10) / 255.0;
    float Cr = float(0xE0) / 255.0 * yuv.y + float(0x80) / 255.0;
    float Cb = float(0xE0) / 255.0 * yuv.z + float(0x80) / 255.0;
    uint mode = u_words.y;
    out_colour(mode == 1u ? vec4(Y, Y, Y, c.a) : (mode == 2u ? vec4(Cr, Cb, 0.0, c.a) : vec4(Y, Cb, Cr, c.a)));
}

// Primitive-ID image of destination-alpha tracking: the image keeps the smallest id written to a
// pixel, and the main draw draws a pixel only up to that id. A pixel that passes the test starts at
// the maximum, so it stays drawable until a primitive flips its alpha bit; one that fails starts
// below every id and is never drawn.
void primid_init(bool want_one, float threshold) {
    float a = sample_c(v_tex).a;
    bool pass = want_one ? (a > threshold) : (a < threshold);
    out_colour(vec4(pass ? float(PRIMID_MAX) : float(PRIMID_MIN)));
}

void ps_primid_image_init_0() { primid_init(false, 127.5 / 255.0); }
void ps_primid_image_init_1() { primid_init(true, 127.5 / 255.0); }
void ps_primid_image_init_2() { primid_init(false, 254.5 / 255.0); }
void ps_primid_image_init_3() { primid_init(true, 254.5 / 255.0); }

#endif
