// Stand-ins for the target reload, the GS memory mirror and the texture cache until those land: CPU
// reloads and whole-page mirror uploads, no decoded textures or palettes. Removed when they are merged.
#include <vector>
#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_mem.h"
#include "gs/gs_cpu_backend.h"
using Impl = GSGLRenderer::Impl;
// Pages of t that are not yet valid are read from composed GS memory pixel by pixel, converted to
// the texture's format and uploaded a page at a time; pages already valid keep their texels.
void Impl::resync(Target& t, const PageSet& pages) {
    PageSet need = pages;
    need.remove(t.validPages);
    if (need.empty()) return;
    // The flush comes before the first upload; later it would run against texture contents already
    // replaced.
    flush();
    generation += 1;
    const PageGeometry g = pageGeometry(t.psm);
    const uint32_t P = t.fbw * 64 / g.width;
    uint8_t* src = composed(need, &t);
    const bool depth = t.psm == 0x30 || t.psm == 0x31 || t.psm == 0x32 || t.psm == 0x3A;
    std::vector<uint32_t> c(g.width * g.height);
    std::vector<float> f(g.width * g.height);
    g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
    const GSMem::Reader read = GSMem::readerFor(t.psm & 0x3F);
    for (uint32_t j = 0; j < 1024 / g.height; ++j)
        for (uint32_t i = 0; i < P; ++i) {
            // Page numbers wrap at 512: fbp 510 with j 0 and i 3 gives 513 & 511 = 1.
            const uint32_t page = (t.fbp + j * P + i) & 511;
            if (!need.has(page)) continue;
            for (uint32_t y = 0; y < g.height; ++y)
                for (uint32_t x = 0; x < g.width; ++x) {
                    const uint32_t v = read(src, t.fbp * 32, t.fbw, i * g.width + x, j * g.height + y);
                    const uint32_t k = y * g.width + x;
                    const uint32_t fmt = t.psm & 0xF;
                    // The division is done in double because a float holds 24 significant bits and
                    // a 0x30 value has 32: 0x80000000 becomes exactly 0.5.
                    if (depth) f[k] = float(double(v) / (t.psm == 0x30 ? 4294967296.0 : t.psm == 0x31 ? 16777216.0 : 65536.0));
                    else if (fmt == 0) c[k] = v;
                    else if (fmt == 1) c[k] = v | 0x80000000u;
                    else c[k] = (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19 | (v >> 15) << 31;
                }
            if (depth) g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, i * g.width, j * g.height, g.width, g.height, GL_DEPTH_COMPONENT, GL_FLOAT, f.data());
            else g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, i * g.width, j * g.height, g.width, g.height, GL_RGBA, GL_UNSIGNED_BYTE, c.data());
        }
    t.validPages |= need;
    ++t.version;
    ++pageReloads;
}
void Impl::updateMirror(const PageSet& pages) {
    PageSet need = pages;
    need.remove(mirrorValid);
    if (need.empty()) return;
    flush();
    generation += 1;
    uint8_t* src = composed(need, nullptr);
    g_gl.BindTexture(GL_TEXTURE_2D, vramTexture);
    // Each page takes two rows of 1024 words, 8192 bytes in all, so page 3 fills rows 6 and 7 from
    // byte 24576.
    need.forEach([&](uint32_t p) { g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 2 * p, 1024, 2, GL_RED_INTEGER, GL_UNSIGNED_INT, src + p * 8192); });
    mirrorValid |= need;
}
// Texture name 0 stands for no decoded texture, and no palette below.
GLuint Impl::texture(const GSDrawState&) { return 0; }
GLuint Impl::palette(const GSDrawState&) { return 0; }
