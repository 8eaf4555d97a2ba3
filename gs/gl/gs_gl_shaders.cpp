/*
 * Builds the GLSL text for drawing GS primitives into a target, storing a target's pixels in GS
 * memory and loading them back from it. The swizzle tables of gs_mem.h are printed as GLSL
 * constants, so shaders and C++ code work from the same numbers. A source holding the __TABLES__
 * marker must pass through gsGLWithTables before it is compiled; the two vertex sources have no
 * marker and compile as they stand. Draw, write-back and reload all see GS memory as 32-bit words
 * in rows of 1024 texels, so a change to addressing or pixel packing in one must be matched in the
 * others.
 */
#include "gs/gl/gs_gl_shaders.h"

#include <cstdint>

#include "gs/gs_mem.h"

namespace {

// Appends a table as a GLSL constant array: the values 0, 1, 4 under the name kT become "const int
// kT[3] = int[](0,1,4);". The same count sizes the array and bounds the loop, because GLSL wants
// the two to agree; `values` must hold at least that many entries, and count must be above 0.
template <typename T>
void declare(std::string& out, const char* name, const T* values, int count) {
    out += "const int ";
    out += name;
    out += "[" + std::to_string(count) + "] = int[](";
    for (int i = 0; i < count; ++i) {
        // The comma goes before each value but the first, since GLSL does not accept a trailing
        // comma in a constructor.
        if (i) out += ",";
        out += std::to_string(static_cast<int>(values[i]));
    }
    out += ");\n";
}

// Address functions shared by the three programs. Depth formats XOR their block numbers with 24 (zx).
constexpr const char* kAddressSource = R"(
int addr32(int bp, int bw, int x, int y, int zx) {
    int page = (bp >> 5) + (y >> 5) * max(bw, 1) + (x >> 6);
    int block = (bp & 31) + (kBlock32[((y >> 3) & 3) * 8 + ((x >> 3) & 7)] ^ zx);
    return page * 8192 + (block >> 5) * 8192 + (block & 31) * 256 + kColumn32[(y & 7) * 8 + (x & 7)] * 4;
}
int addr16(int bp, int bw, int x, int y, bool s, int zx) {
    int page = (bp >> 5) + (y >> 6) * max(bw, 1) + (x >> 6);
    int bi = ((y >> 3) & 7) * 4 + ((x >> 4) & 3);
    int block = (bp & 31) + ((s ? kBlock16S[bi] : kBlock16[bi]) ^ zx);
    return page * 8192 + (block >> 5) * 8192 + (block & 31) * 256 + ((y >> 1) & 3) * 64 +
           kColumn16[(y & 1) * 16 + (x & 15)] * 2;
}
int addr8(int bp, int bw, int x, int y) {
    int page = (bp >> 5) + (y >> 6) * max(bw >> 1, 1) + (x >> 7);
    int block = (bp & 31) + kBlock8[((y >> 4) & 3) * 8 + ((x >> 4) & 7)];
    return page * 8192 + (block >> 5) * 8192 + (block & 31) * 256 + kColumn8[(y & 15) * 16 + (x & 15)];
}
int addr4(int bp, int bw, int x, int y) {
    int page = (bp >> 5) + (y >> 7) * max(bw >> 1, 1) + (x >> 7);
    int block = (bp & 31) + kBlock4[((y >> 4) & 7) * 4 + ((x >> 5) & 3)];
    return page * 16384 + (block >> 5) * 16384 + (block & 31) * 512 + kColumn4[(y & 15) * 32 + (x & 31)];
}
)";


}  // namespace

// Returns the tables followed by the address functions that index them. The names given here are
// the ones those functions use, so renaming one breaks shader compilation, not the C++ build.
std::string gsGLTableText() {
    using namespace GSMem;
    // addr16 indexes this table with (y & 1) * 16 + (x & 15), at most 31, and adds 64 bytes for
    // each further pair of rows itself. So the first 32 entries are all it needs.
    uint16_t column16[32];
    for (int i = 0; i < 32; ++i) column16[i] = ColumnTable16[i];
    std::string out;
    // Each length is the highest index its address function can form, plus one. For kBlock32 that
    // is 3 * 8 + 7 = 31, for kColumn8 15 * 16 + 15 = 255, for kColumn4 15 * 32 + 31 = 511. A
    // shorter table would let a shader read past the array's end.
    declare(out, "kBlock32", BlockTableC32, 32);
    declare(out, "kColumn32", ColumnTable32, 64);
    declare(out, "kBlock16", BlockTableC16, 32);
    declare(out, "kBlock16S", BlockTableC16S, 32);
    declare(out, "kColumn16", column16, 32);
    declare(out, "kBlock8", BlockTableP8, 32);
    declare(out, "kColumn8", ColumnTable8, 256);
    declare(out, "kBlock4", BlockTableP4, 32);
    declare(out, "kColumn4", ColumnTable4, 512);
    // GLSL needs a declaration before its use, so the functions follow the tables. Example for
    // addr32 with bp 0, bw 10, x 70, y 40: page 0 + 1 * 10 + 1 = 11, block entry 1 * 8 + 0 = 8,
    // column entry 0 * 8 + 6 = 6. A base inside a page can carry into the next one: 20 + 20 =
    // block 40, which is block 8 one page on. addr4 counts nibbles, not bytes, so its callers
    // halve the result and use the low bit to pick the nibble.
    out += kAddressSource;
    return out;
}

// Puts the table text in place of the marker, and returns a source without a marker unchanged. The
// marker has to stand below the #version line, which GLSL requires ahead of any declaration.
std::string gsGLWithTables(const char* source) {
    std::string text = source;
    const std::string marker = "__TABLES__";
    const size_t at = text.find(marker);
    // Only the first marker is replaced; the tables may be declared just once in a shader anyway.
    if (at != std::string::npos) text.replace(at, marker.size(), gsGLTableText());
    return text;
}

// Maps target pixels to clip space without flipping y: with uSize 640 by 1024, (0, 0) becomes (-1,
// -1) and (320, 512) the centre. GS row 0 is therefore texture row 0, which the fragment shader
// relies on when it fetches uDst at gl_FragCoord. Depth travels in vZ while gl_Position.z stays 0,
// so large GS depths are never clipped.
const char* const kGSGLDrawVertexSource = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in float aZ;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec3 aStq;
layout(location = 4) in float aFog;
uniform vec2 uSize;
noperspective out vec4 vColor;
flat out vec4 vFlat;
noperspective out vec3 vStq;
noperspective out float vZ;
noperspective out float vFog;
void main() {
    gl_Position = vec4(aPos / uSize * 2.0 - 1.0, 0.0, 1.0);
    vColor = aColor;
    vFlat = aColor;
    vStq = aStq;
    vZ = aZ;
    vFog = aFog;
}
)";

// Steps run in a fixed order: colour, texture, fog, alpha test, depth, then blending. With
// uAccurate the shader reads the old pixel from uDst and does the destination test, blend and
// write mask in integers: source 200 over destination 100 with factor 64 gives ((200 - 100) * 64
// >> 7) + 100 = 150. Otherwise o1 hands the factor to GL's blending unit as a second source, 128
// standing for 1.0. Both paths set the uFba bit only after the factor is taken, so the forced bit
// reaches the stored alpha but not the blend.
const char* const kGSGLDrawFragmentSource = R"(#version 330 core
noperspective in vec4 vColor;
flat in vec4 vFlat;
noperspective in vec3 vStq;
noperspective in float vZ;
noperspective in float vFog;
layout(location = 0, index = 0) out vec4 o0;
layout(location = 0, index = 1) out vec4 o1;
uniform sampler2D uTex;
uniform sampler2D uDst;
uniform usampler2D uVram;
uniform sampler2D uClut;
uniform int uTexMode, uTbp, uTbw, uTpsm;
uniform ivec3 uTexa;
uniform int uTme, uFst, uSprite, uTfx, uTcc, uIip, uFge, uLinear;
uniform ivec2 uTexSize, uWrap;
uniform ivec4 uRegion;
uniform vec3 uFogColor;
uniform ivec4 uAtst;
uniform int uAbe, uCsel, uFix, uFba, uAccurate, uCt24, uPabe;
uniform ivec2 uDate;
uniform ivec3 uBlend;
uniform int uColclamp;
uniform uint uFbmsk;
uniform float uZScale;
// A 16-bit target keeps what GS memory keeps: 5 bits a channel and the top bit of alpha.
uniform int uQuantize;
// Pixels failing the alpha test: 0 discarded, 1 drawn as the passing ones, 2 drawn alone (passing discarded).
uniform int uAlphaPass;
// Points and lines: texels of pixel records a record (0: none). Each quad's flat colour is (axis, first
// coordinate along it, step, first record); a fragment takes the record of its coordinate along the axis
// and is drawn only where the record's coordinate across it is the fragment's.
uniform int uRecordStride;
uniform usamplerBuffer uRecords;
__TABLES__
uint word(int address) {
    int index = (address >> 2) & 0xFFFFF;
    return texelFetch(uVram, ivec2(index & 1023, index >> 10), 0).r;
}
ivec4 toInt(vec4 c) { return ivec4(c * 255.0 + 0.5); }
ivec4 palette(int i) { return toInt(texelFetch(uClut, ivec2(i, 0), 0)); }
int wrap(int c, int size, int mode, int lo, int hi) {
    if (mode == 0) return c & (size - 1);
    if (mode == 1) return clamp(c, 0, size - 1);
    if (mode == 2) return clamp(c, lo, hi);
    return (c & lo) | hi;
}
ivec4 rgba16(uint v) {
    ivec3 rgb = ivec3(int(v & 31u), int((v >> 5) & 31u), int((v >> 10) & 31u)) << 3;
    int a = (v & 0x8000u) != 0u ? uTexa.y : uTexa.x;
    if (uTexa.z != 0 && v == 0u) a = 0;
    return ivec4(rgb, a);
}
ivec4 texel(int u, int v) {
    u = wrap(u, uTexSize.x, uWrap.x, uRegion.x, uRegion.y);
    v = wrap(v, uTexSize.y, uWrap.y, uRegion.z, uRegion.w);
    if (uTexMode == 0) return toInt(texelFetch(uTex, ivec2(u, v), 0));
    int zx = (uTpsm & 0x30) == 0x30 ? 24 : 0;
    int fmt = uTpsm & 0x0F;
    if (uTpsm == 0x13) { int a = addr8(uTbp, uTbw, u, v); return palette(int((word(a) >> uint((a & 3) * 8)) & 0xFFu)); }
    if (uTpsm == 0x14) {
        int n = addr4(uTbp, uTbw, u, v);
        uint b = (word(n >> 1) >> uint(((n >> 1) & 3) * 8)) & 0xFFu;
        return palette(int((n & 1) != 0 ? (b >> 4) : (b & 15u)));
    }
    if (uTpsm == 0x1B) return palette(int(word(addr32(uTbp, uTbw, u, v, 0)) >> 24));
    if (uTpsm == 0x24) return palette(int((word(addr32(uTbp, uTbw, u, v, 0)) >> 24) & 15u));
    if (uTpsm == 0x2C) return palette(int(word(addr32(uTbp, uTbw, u, v, 0)) >> 28));
    if (fmt == 0 || fmt == 1) {
        uint w = word(addr32(uTbp, uTbw, u, v, zx));
        ivec4 c = ivec4(int(w & 255u), int((w >> 8) & 255u), int((w >> 16) & 255u), int(w >> 24));
        if (fmt == 1) c.a = (uTexa.z != 0 && (w & 0xFFFFFFu) == 0u) ? 0 : uTexa.x;
        return c;
    }
    int a = addr16(uTbp, uTbw, u, v, fmt == 0x0A, zx);
    return rgba16((word(a) >> uint((a & 2) * 8)) & 0xFFFFu);
}
bool alphaPasses(int a) {
    int ref = uAtst.z;
    switch (uAtst.y) {
        case 0: return false;
        case 1: return true;
        case 2: return a < ref;
        case 3: return a <= ref;
        case 4: return a == ref;
        case 5: return a >= ref;
        case 6: return a > ref;
        default: return a != ref;
    }
}
void main() {
    ivec4 c;
    vec3 stq = vStq;
    float z = vZ, fog = vFog;
    if (uRecordStride != 0) {
        ivec2 p = ivec2(gl_FragCoord.xy);
        bool alongY = vFlat.x != 0.0;
        int index = int(vFlat.w) + ((alongY ? p.y : p.x) - int(vFlat.y)) * int(vFlat.z);
        uvec4 r = texelFetch(uRecords, index * uRecordStride);
        if (int(r.w) != (alongY ? p.x : p.y)) discard;
        c = ivec4(int(r.x & 255u), int((r.x >> 8) & 255u), int((r.x >> 16) & 255u), int(r.x >> 24));
        z = uintBitsToFloat(r.y);
        fog = float(r.z);
        if (uRecordStride > 1) stq = uintBitsToFloat(texelFetch(uRecords, index * uRecordStride + 1).xyz);
    } else {
        c = uIip != 0 ? clamp(ivec4(vColor), 0, 255) : ivec4(vFlat);
    }
    int va = c.a;
    if (uTme != 0) {
        float tu, tv;
        if (uSprite != 0) {
            tu = stq.x; tv = stq.y;
            if (uFst != 0) { tu = floor(tu * 16.0 + 0.5) / 16.0; tv = floor(tv * 16.0 + 0.5) / 16.0; }
        } else if (uFst != 0) {
            tu = float(int(stq.x) & 0xFFFF) / 16.0; tv = float(int(stq.y) & 0xFFFF) / 16.0;
        } else {
            float q = abs(stq.z) <= 1e-8 ? 1.0 : stq.z;
            tu = stq.x / q * float(uTexSize.x); tv = stq.y / q * float(uTexSize.y);
        }
        ivec4 t;
        if (uLinear == 0) {
            t = texel(int(floor(tu)), int(floor(tv)));
        } else {
            float su = tu - 0.5, sv = tv - 0.5;
            int iu = int(floor(su)), iv = int(floor(sv));
            float fx = su - float(iu), fy = sv - float(iv);
            vec4 top = mix(vec4(texel(iu, iv)), vec4(texel(iu + 1, iv)), fx);
            vec4 bottom = mix(vec4(texel(iu, iv + 1)), vec4(texel(iu + 1, iv + 1)), fx);
            t = clamp(ivec4(mix(top, bottom, fy) + 0.5), 0, 255);
        }
        if (uTfx == 0) {
            c.rgb = min((t.rgb * c.rgb) >> 7, 255);
            c.a = uTcc != 0 ? min((t.a * va) >> 7, 255) : va;
        } else if (uTfx == 1) {
            c.rgb = t.rgb;
            c.a = uTcc != 0 ? t.a : va;
        } else {
            c.rgb = min(((t.rgb * c.rgb) >> 7) + va, 255);
            c.a = uTcc != 0 ? (uTfx == 2 ? min(t.a + va, 255) : t.a) : va;
        }
    }
    if (uFge != 0) {
        int f = clamp(int(fog), 0, 255);
        c.rgb = ((f * c.rgb) >> 8) + (((255 - f) * ivec3(uFogColor)) >> 8);
    }
    if (uAtst.x != 0 && uAlphaPass != 1 && alphaPasses(c.a) == (uAlphaPass == 2)) discard;
    // Rounded half up without adding 0.5 to vZ: from 2^23 on that sum rounds odd depths up. A depth above
    // the format's range is tested and stored as its largest value, as the GS clamps it.
    float zi = floor(z);
    gl_FragDepth = min(z - zi >= 0.5 ? zi + 1.0 : zi, uZScale - 1.0) / uZScale;
    o1 = vec4(float(uCsel == 2 ? uFix : c.a) / 128.0);
    if (uAccurate != 0) {
        ivec4 d = toInt(texelFetch(uDst, ivec2(gl_FragCoord.xy), 0));
        if (uCt24 != 0) d.a = 0x80;
        if (uDate.x != 0 && uCt24 == 0 && ((d.a >> 7) & 1) != uDate.y) discard;
        if (uAbe != 0 && !(uPabe != 0 && (c.a & 0x80) == 0)) {
            ivec3 sel[3] = ivec3[3](c.rgb, d.rgb, ivec3(0));
            int cv = uCsel == 0 ? c.a : (uCsel == 1 ? d.a : uFix);
            ivec3 v = (((sel[uBlend.x] - sel[uBlend.y]) * cv) >> 7) + sel[uBlend.z];
            c.rgb = uColclamp != 0 ? clamp(v, 0, 255) : (v & 255);
        }
        if (uFba != 0) c.a |= 0x80;
        ivec4 m = ivec4(int(uFbmsk & 255u), int((uFbmsk >> 8) & 255u), int((uFbmsk >> 16) & 255u),
                        int(uFbmsk >> 24));
        c = (c & ~m) | (d & m);
        if (uQuantize != 0) c &= ivec4(0xF8, 0xF8, 0xF8, 0x80);
        o0 = vec4(c) / 255.0;
        return;
    }
    if (uFba != 0) c.a |= 0x80;
    if (uQuantize != 0) c &= ivec4(0xF8, 0xF8, 0xF8, 0x80);
    o0 = vec4(c) / 255.0;
}
)";

// Two 16-bit pixels share one word and may be handled at the same time, so each clears and sets
// its own half with atomics; a plain load and store could lose the neighbour. 24-bit formats keep
// the word's top byte. Depth is scaled in double because a float cannot hold 32 bits, and is
// limited to the largest value: 1.0 at scale 65536 would give 65536, whose low 16 bits are 0. Bit
// 0x80 of uPsm packs the texel as colour while a depth format's addressing stays in use.
const char* const kGSGLWriteBackSource = R"(#version 430 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(r32ui, binding = 0) uniform uimage2D uVramImg;
uniform sampler2D uTarget;
uniform int uBp, uBw, uPsm;
uniform float uZScale;
uniform ivec2 uOrigin;
__TABLES__
ivec2 cell(int address) { int i = (address >> 2) & 0xFFFFF; return ivec2(i & 1023, i >> 10); }
void main() {
    ivec2 p = uOrigin + ivec2(gl_GlobalInvocationID.xy);
    int psm = uPsm & 0x7F;
    int zx = (psm & 0x30) == 0x30 ? 24 : 0;
    int fmt = psm & 0x0F;
    uint value32, value16;
    vec4 t = texelFetch(uTarget, p, 0);
    if (zx != 0 && (uPsm & 0x80) == 0) {
        double z = floor(double(t.r) * double(uZScale) + 0.5), largest = double(uZScale) - 1.0;
        value32 = uint(min(z, largest));
        value16 = value32 & 0xFFFFu;
    } else {
        uvec4 c = uvec4(t * 255.0 + 0.5);
        value32 = c.r | (c.g << 8) | (c.b << 16) | (c.a << 24);
        value16 = (c.r >> 3) | ((c.g >> 3) << 5) | ((c.b >> 3) << 10) | ((c.a >> 7) << 15);
    }
    if (fmt == 0 || fmt == 1) {
        ivec2 w = cell(addr32(uBp, uBw, p.x, p.y, zx));
        if (fmt == 1) value32 = (value32 & 0xFFFFFFu) | (imageLoad(uVramImg, w).r & 0xFF000000u);
        imageStore(uVramImg, w, uvec4(value32));
        return;
    }
    int a = addr16(uBp, uBw, p.x, p.y, fmt == 0x0A, zx);
    uint shift = uint((a & 2) * 8);
    imageAtomicAnd(uVramImg, cell(a), ~(0xFFFFu << shift));
    imageAtomicOr(uVramImg, cell(a), value16 << shift);
}
)";

// Vertices 0, 1 and 2 land on (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
// viewport. Positions come from gl_VertexID, so a draw needs no vertex buffer but must issue three
// vertices starting at 0.
const char* const kGSGLFullScreenVertexSource = R"(#version 330 core
void main() {
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The reverse of the write-back, one fragment for each target pixel, with the same meaning of bit
// 0x80 in uPsm. 16-bit channels are shifted up by 3 with low bits left zero: 0x801F loads as (248,
// 0, 0, 128) and packs to 0x801F again. 24-bit colour gets alpha 0x80. gl_FragDepth is set on the
// colour path too, since GLSL leaves it undefined on a path that skips it. A 32-bit depth loses
// low bits in the float division.
const char* const kGSGLReloadFragmentSource = R"(#version 330 core
out vec4 oColor;
uniform usampler2D uVram;
uniform int uBp, uBw, uPsm;
uniform float uZScale;
__TABLES__
uint word(int address) {
    int index = (address >> 2) & 0xFFFFF;
    return texelFetch(uVram, ivec2(index & 1023, index >> 10), 0).r;
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int psm = uPsm & 0x7F;
    int zx = (psm & 0x30) == 0x30 ? 24 : 0;
    int fmt = psm & 0x0F;
    uint v;
    if (fmt == 0 || fmt == 1) {
        v = word(addr32(uBp, uBw, p.x, p.y, zx));
        if (fmt == 1) v &= 0xFFFFFFu;
    } else {
        int a = addr16(uBp, uBw, p.x, p.y, fmt == 0x0A, zx);
        v = (word(a) >> uint((a & 2) * 8)) & 0xFFFFu;
    }
    if (zx != 0 && (uPsm & 0x80) == 0) {
        gl_FragDepth = float(v) / uZScale;
        oColor = vec4(0.0);
        return;
    }
    gl_FragDepth = 0.0;
    uvec4 c;
    if (fmt == 0 || fmt == 1) {
        if (fmt == 1) v |= 0x80000000u;
        c = uvec4(v & 255u, (v >> 8) & 255u, (v >> 16) & 255u, v >> 24);
    } else {
        c = uvec4((v & 31u) << 3, ((v >> 5) & 31u) << 3, ((v >> 10) & 31u) << 3, (v & 0x8000u) != 0u ? 0x80u : 0u);
    }
    oColor = vec4(c) / 255.0;
}
)";
