// GSGLRenderer's texture and palette cache: textures decoded on the CPU into RGBA8 GL textures, found
// again by the versions of the pages they were read from or by those pages' bytes, and the 256x1
// palettes the GPU path looks its indices up in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"

namespace {

// Both multipliers are odd, so a multiplication modulo 2^64 maps distinct values to distinct
// values and the hash loses nothing in that step.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix = 0xC2B2AE3D27D4EB4Full;
// Reaching either limit empties that cache as a whole; no order of use is kept.
constexpr size_t kMaxTextures = 2048;
constexpr size_t kMaxPalettes = 4096;

uint64_t combine(uint64_t h, uint64_t value) { return h ^ (value + kGolden + (h << 6) + (h >> 2)); }

// The copy through memcpy avoids alignment and aliasing trouble with byte pointers.
uint64_t load64(const uint8_t* at) {
    uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

bool isPalettized(uint32_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }
bool isFourBit(uint32_t psm) { return psm == 0x14 || psm == 0x24 || psm == 0x2C; }

bool traceDecodes() {
    static const bool on = std::getenv("KIVO_GL_TRACE_DECODES") != nullptr;
    return on;
}

// Covers 128 words of 8 bytes, the 1024 bytes of the CLUT table.
uint64_t clutHash(const uint8_t* clut) {
    uint64_t h = 0;
    for (int i = 0; i < 128; ++i) h = combine(h, load64(clut + i * 8));
    return h;
}

// Hashes each 8192-byte page as 512 steps of 16 bytes in two separate lanes. Lane `a` starts from
// the page number, so equal bytes on a different page give a different start.
uint64_t contentHash(const uint8_t* image, const PageSet& pages) {
    uint64_t h = 0;
    pages.forEach([&](uint32_t page) {
        const uint8_t* at = image + static_cast<size_t>(page) * 8192;
        uint64_t a = page, b = 0;
        for (int i = 0; i < 512; ++i, at += 16) {
            a = (a ^ load64(at)) * kGolden;
            b = (b ^ load64(at + 8)) * kMix;
        }
        h = combine(h, a ^ (b >> 1));
    });
    return h;
}

// Word 1 of both keys: TEXA, and for textures of the palettized formats the CLUT settings.
uint64_t texaWord(const GSDrawState& d) {
    // Uses bits 0 to 16 and leaves bits 24 and up free for the CLUT settings that texture() adds.
    return uint64_t{d.TA0} | uint64_t{d.TA1} << 8 | uint64_t{d.AEM} << 16;
}

// Widens 5-bit channels by a shift, so 0x1F becomes 0xF8 and the low bits stay zero. Bit 15 picks
// TA1 or TA0 as alpha: 0x801F with TA1 0x80 gives 0x800000F8. With AEM set, a black texel whose
// bit 15 is clear becomes fully transparent.
uint32_t expand16(uint32_t v, const GSDrawState& d) {
    const uint32_t rgb = (v & 0x1Fu) << 3 | ((v >> 5) & 0x1Fu) << 11 | ((v >> 10) & 0x1Fu) << 19;
    if (v & 0x8000u) return rgb | uint32_t{d.TA1} << 24;
    if (d.AEM && (v & 0x7FFFu) == 0) return 0;
    return rgb | uint32_t{d.TA0} << 24;
}

GLuint createRgba8(GLsizei width, GLsizei height, const uint32_t* texels) {
    GLuint name = 0;
    g_gl.GenTextures(1, &name);
    g_gl.BindTexture(GL_TEXTURE_2D, name);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return name;
}

}  // namespace

size_t GSGLRenderer::Impl::TexKeyHash::operator()(const TexKey& key) const {
    uint64_t seed = key.words[0];
    for (int i = 1; i < 4; ++i) seed = combine(seed, key.words[i]);
    return static_cast<size_t>(seed);
}

// Lists the pages a texture may read. The shift drops the part of TBP0 that lies inside a page, so
// one more page height is added for a base that starts mid-page: 256 rows of psm 0x00 are taken as
// rows 0 to 287.
PageSet GSGLRenderer::Impl::texturePages(const GSDrawState& d) {
    const GSTex0Reg& tex0 = d.ctx.tex0;
    const uint32_t psm = tex0.PSM;
    const int32_t bw = std::max<int32_t>(tex0.TBW, 1);
    int32_t pageHeight = 32;
    if (psm == 0x14)
        pageHeight = 128;
    else if (psm == 0x13 || psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A)
        pageHeight = 64;
    return rectPages(tex0.TBP0 >> 5, static_cast<uint32_t>(bw), psm, 0, 0,
                     std::min<int32_t>(d.textureWidth, bw * 64) - 1, pageHeight + d.textureHeight - 1);
}

// Looks first by page versions, which costs no memory read, then by the bytes themselves, and
// decodes when both miss.
GLuint GSGLRenderer::Impl::texture(const GSDrawState& d) {
    // Ends the generation touch() uses to skip repeated draws. This lookup may observe the pages,
    // so a later draw into them has to raise their versions again.
    generation += 1;
    const GSTex0Reg& tex0 = d.ctx.tex0;
    const uint32_t psm = tex0.PSM;
    const uint32_t width = d.textureWidth, height = d.textureHeight;
    const bool indexed = isPalettized(psm);
    const uint8_t* clut = reinterpret_cast<const uint8_t*>(cpu.HookClutTable());

    TexKey key;
    key.words[0] = uint64_t{tex0.TBP0} | uint64_t{tex0.TBW} << 20 | uint64_t{psm} << 28 | uint64_t{width} << 36 |
                   uint64_t{height} << 48;
    key.words[1] = texaWord(d);
    if (indexed) key.words[1] |= uint64_t{tex0.CPSM} << 24 | uint64_t{tex0.CSM} << 32 | uint64_t{tex0.CSA} << 40;
    // The palette's bytes are part of the key because the page versions cover the texels, not the
    // CLUT table.
    key.words[2] = indexed ? clutHash(clut) : 0;

    const PageSet pages = texturePages(d);
    uint64_t versions = 0;
    // The page number fills the low 9 bits, enough for 512 pages, with the version above it: page
    // 5 at version 3 gives 1541.
    pages.forEach([&](uint32_t page) { versions = combine(versions, page | uint64_t{pageVersions[page]} << 9); });
    key.words[3] = versions;
    if (const auto hit = texturesByVersion.find(key); hit != texturesByVersion.end()) {
        versionHits += 1;
        return hit->second;
    }

    Timer timer(&decodeMs);
    PhaseScope phaseScope(phase, "texture");
    // A pointer other than vram means that some of the pages were taken from render targets.
    uint8_t* image = composed(pages, nullptr);
    if (image != vram) fromTargets += 1;
    TexKey contentKey = key;
    contentKey.words[3] = contentHash(image, pages);
    if (const auto hit = texturesByContent.find(contentKey); hit != texturesByContent.end()) {
        contentHits += 1;
        // Entering the hit under the version key as well spares the next lookup the composing and
        // hashing, as long as the pages stay unwritten.
        texturesByVersion[key] = hit->second;
        return hit->second;
    }

    decodes += 1;
    if (traceDecodes()) {
        std::fprintf(stderr, "[gl:decode] tbp %u tbw %u psm 0x%x %dx%d cbp %u csa %u clut %016llx content %016llx\n",
                     tex0.TBP0, static_cast<unsigned>(tex0.TBW), psm, static_cast<int>(width), static_cast<int>(height),
                     tex0.CBP, static_cast<unsigned>(tex0.CSA), static_cast<unsigned long long>(key.words[2]),
                     static_cast<unsigned long long>(contentKey.words[3]));
    }

    decodedTexels.resize(static_cast<size_t>(width) * height);
    uint32_t* out = decodedTexels.data();
    const uint32_t bp = tex0.TBP0, bw = tex0.TBW;
    const GSMem::Reader read = GSMem::readerFor(psm);
    if (indexed) {
        // The look-up depends on the index alone for one draw state: one call per possible index.
        uint32_t colours[256];
        for (uint32_t i = 0; i < 256; ++i)
            colours[i] = cpu.LookupCLUT(d, static_cast<uint8_t>(i), tex0.CPSM, tex0.CSM, tex0.CSA, tex0.PSM);
        for (uint32_t v = 0; v < height; ++v)
            for (uint32_t u = 0; u < width; ++u) *out++ = colours[read(image, bp, bw, u, v) & 0xFF];
    } else {
        for (uint32_t v = 0; v < height; ++v) {
            for (uint32_t u = 0; u < width; ++u) {
                uint32_t c;
                switch (psm) {
                    case 0x00:
                    case 0x30: c = read(image, bp, bw, u, v); break;
                    case 0x01:
                    case 0x31: {
                        const uint32_t rgb = read(image, bp, bw, u, v) & 0xFFFFFFu;
                        // 24-bit texels carry no alpha: TA0 supplies it, except that AEM turns
                        // pure black into 0.
                        c = (d.AEM && rgb == 0) ? 0 : rgb | uint32_t{d.TA0} << 24;
                        break;
                    }
                    case 0x02:
                    case 0x0A:
                    case 0x32:
                    case 0x3A: c = expand16(read(image, bp, bw, u, v), d); break;
                    // Formats without a decoder show as opaque magenta.
                    default: c = 0xFFFF00FFu; break;
                }
                *out++ = c;
            }
        }
    }
    const GLuint name = createRgba8(static_cast<GLsizei>(width), static_cast<GLsizei>(height), decodedTexels.data());

    // The newest texture replaces all the others at once when the cache is full.
    if (textureNames.size() >= kMaxTextures) {
        // Draws still waiting may name the old textures, so they are flushed before the deletion.
        // The new texture is not in textureNames yet and survives.
        flush();
        g_gl.DeleteTextures(static_cast<GLsizei>(textureNames.size()), textureNames.data());
        textureNames.clear();
        texturesByVersion.clear();
        texturesByContent.clear();
    }
    textureNames.push_back(name);
    texturesByVersion[key] = name;
    texturesByContent[contentKey] = name;
    return name;
}

// Returns a 256x1 texture of the colours for the present CLUT settings. A direct comparison with
// the last palette used comes first, as successive draws often share one.
GLuint GSGLRenderer::Impl::palette(const GSDrawState& d) {
    const GSTex0Reg& tex0 = d.ctx.tex0;
    const bool four = isFourBit(tex0.PSM);
    const uint8_t* clut = reinterpret_cast<const uint8_t*>(cpu.HookClutTable());
    TexKey key;
    key.words[0] = uint64_t{tex0.CPSM} | uint64_t{tex0.CSM} << 8 | uint64_t{tex0.CSA} << 16 | (four ? 1ull << 24 : 0);
    key.words[1] = texaWord(d);
    if (lastPalette && key.words[0] == lastPaletteKey[0] && key.words[1] == lastPaletteKey[1] &&
        std::memcmp(clut, lastClut.data(), lastClut.size()) == 0)
        return lastPalette;

    // Two 64-bit lanes over the 1024 bytes make a 128-bit key, since no byte comparison follows a
    // hit in the map.
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 64; ++i) {
        a = (a ^ load64(clut + i * 16)) * kGolden;
        b = (b ^ load64(clut + i * 16 + 8)) * kMix;
    }
    key.words[2] = a;
    key.words[3] = b;
    GLuint name;
    if (const auto hit = palettes.find(key); hit != palettes.end()) {
        name = hit->second;
    } else {
        palettesBuilt += 1;
        uint32_t entries[256] = {};
        // Four-bit indices reach 16 entries; the remaining 240 stay zero. The flag in bit 24 of
        // the key keeps these apart from full palettes.
        const uint32_t count = four ? 16 : 256;
        for (uint32_t i = 0; i < count; ++i)
            entries[i] = cpu.LookupCLUT(d, static_cast<uint8_t>(i), tex0.CPSM, tex0.CSM, tex0.CSA, tex0.PSM);
        name = createRgba8(256, 1, entries);
        if (paletteNames.size() >= kMaxPalettes) {
            flush();
            g_gl.DeleteTextures(static_cast<GLsizei>(paletteNames.size()), paletteNames.data());
            paletteNames.clear();
            palettes.clear();
        }
        paletteNames.push_back(name);
        palettes[key] = name;
    }
    std::memcpy(lastClut.data(), clut, lastClut.size());
    // Also replaces a name that the clearing above may have deleted, so the early return cannot
    // hand it out.
    lastPalette = name;
    lastPaletteKey = {key.words[0], key.words[1]};
    return name;
}
