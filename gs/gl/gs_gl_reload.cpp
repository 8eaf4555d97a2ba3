// GSGLRenderer's reload of render targets from GS memory and its GPU copy of GS memory (the mirror).
// A target page is copied from another target holding it in the same format, drawn from the mirror by
// the reload program, or converted on the CPU and uploaded; the mirror takes owned pages from their
// targets through the write-back program and every other page from the CPU side.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_mem.h"

namespace {

bool cpuReloadSwitch() {
    // Read once and kept for the life of the process. Presence alone turns the switch on, whatever
    // the value, so even "0" selects the CPU path.
    static const bool on = std::getenv("KIVO_GL_CPU_RELOAD") != nullptr;
    return on;
}

bool traceTouch() {
    static const bool on = std::getenv("KIVO_GL_TRACE_TOUCH") != nullptr;
    return on;
}

// Compares the whole format without masking bit 7, so 0xB0 and its relatives are not depth targets
// here although they are read through the depth readers.
bool isDepthTarget(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

// The factor handed to the shaders as uZScale, between a stored depth integer and the 0 to 1 depth
// range. Bit 7 is masked off, so 0xB1 scales like 0x31; colour formats also end at the last
// return.
float zScaleFor(uint32_t psm) {
    const uint32_t low = psm & 0x7F;
    if (low == 0x30) return 4294967296.0f;
    if (low == 0x31) return 16777216.0f;
    return 65536.0f;
}

// The 32-bit texel of a 16-bit GS value: each channel at the top of its byte, alpha 0x80 from bit 15.
uint32_t texelOf16(uint32_t v) {
    // For example 0x801F, full red with bit 15 set, gives 0x800000F8.
    return (v & 0x1Fu) << 3 | ((v >> 5) & 0x1Fu) << 11 | ((v >> 10) & 0x1Fu) << 19 | (v >> 15 & 1u) << 31;
}

// The colour texel of the GS value `v` read for a colour target of format `psm`.
uint32_t colourTexel(uint32_t psm, uint32_t v) {
    // 24-bit formats replace the top byte by alpha 0x80, and 16-bit ones drop the upper half
    // before widening. The 0xB. cases are colour targets laid out like depth buffers, so
    // targetReader picks a depth reader for them while their values still become colour texels.
    switch (psm) {
        case 0x01:
        case 0xB1: return (v & 0xFFFFFFu) | 0x80000000u;
        case 0x02:
        case 0x0A:
        case 0xB2:
        case 0xBA: return texelOf16(v & 0xFFFFu);
        default: return v;
    }
}

// The product is formed in double and rounded to float once. In format 0x30, 0x80000000 gives
// exactly 0.5, while 0xFFFFFFFF rounds up to 1.0.
float depthTexel(uint32_t psm, uint32_t v) {
    if (psm == 0x30) return static_cast<float>(static_cast<double>(v) * 0x1p-32);
    if (psm == 0x31) return static_cast<float>(static_cast<double>(v) * 0x1p-24);
    return static_cast<float>(static_cast<double>(v) * 0x1p-16);
}

GSMem::Reader targetReader(uint32_t psm) {
    switch (psm) {
        case 0x01: return GSMem::ReadCT24;
        case 0x02: return GSMem::ReadCT16;
        case 0x0A: return GSMem::ReadCT16S;
        case 0x30:
        case 0xB0: return GSMem::ReadZ32;
        case 0x31:
        case 0xB1: return GSMem::ReadZ24;
        case 0x32:
        case 0xB2: return GSMem::ReadZ16;
        case 0x3A:
        case 0xBA: return GSMem::ReadZ16S;
        default: return GSMem::ReadCT32;
    }
}

}  // namespace

// Brings the requested pages of t up to date, trying the sources from cheapest to dearest: another
// target, the mirror, then the CPU. When no page is missing it returns before the flush, leaving
// the version and the counters alone.
void GSGLRenderer::Impl::resync(Target& t, const PageSet& pages) {
    PageSet need = pages;
    need.remove(t.validPages);
    if (need.empty()) return;
    // Has to precede the copies and draws below, or it would run against texels that have already
    // changed.
    flush();
    generation += 1;
    Timer timer(&reloadMs);

    const PageGeometry geometry = pageGeometry(t.psm);
    const uint32_t W = geometry.width, H = geometry.height;
    // At least 1, because P divides below: an fbw of 0 would otherwise end in a division by zero.
    const uint32_t P = std::max<uint32_t>(1, t.fbw * 64 / W);
    const bool depth = isDepthTarget(t.psm);
    const bool marks = marksDepth(t.psm);

    // Pages another target holds in the same format move GPU to GPU, page layout being the same.
    PageSet copied;
    // The entry point may be absent, in which case each page takes one of the slower ways below.
    if (g_gl.CopyImageSubData && !cpuReloadSwitch()) {
        for (auto& [key, other] : targets) {
            Target& m = *other;
            if (&m == &t || m.psm != t.psm) continue;
            // The other target must both hold the page in its texture and own it; a page that is
            // merely valid there is left to the other sources.
            PageSet candidates = need & m.validPages & m.ownedPages;
            // A page already taken is not copied again, so the first matching target in map order
            // supplies it.
            candidates.remove(copied);
            const uint32_t Pm = std::max<uint32_t>(1, m.fbw * 64 / W);
            candidates.forEach([&](uint32_t page) {
                // The same page sits at a different place in each texture, so its distance from
                // each base is taken modulo 512. With fbp 500 and 10 pages per row, page 4 is at
                // distance 16: row 1, column 6.
                const uint32_t q = (page - t.fbp) & 511, qm = (page - m.fbp) & 511;
                const uint32_t x = W * (q % P), y = H * (q / P);
                const uint32_t xm = W * (qm % Pm), ym = H * (qm / Pm);
                // A page that would cross texture row 1024 in either texture is not copied; it
                // stays in rest.
                if (y + H > 1024 || ym + H > 1024) return;
                g_gl.CopyImageSubData(m.texture, GL_TEXTURE_2D, 0, static_cast<GLint>(xm), static_cast<GLint>(ym), 0,
                                      t.texture, GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), 0,
                                      static_cast<GLsizei>(W), static_cast<GLsizei>(H), 1);
                copied.add(page);
            });
        }
        gpuPageCopies += copied.count();
    }
    if (traceTouch()) {
        std::fprintf(stderr, "[gl:reload] target fbp %u fbw %u psm 0x%x loads %zu pages (valid %zu, %zu on the GPU)\n",
                     t.fbp, t.fbw, t.psm, static_cast<size_t>(need.count()), static_cast<size_t>(t.validPages.count()),
                     static_cast<size_t>(copied.count()));
    }

    PageSet rest = need;
    rest.remove(copied);
    if (marks) {
        // The pixels a marked depth target loads stand for GS memory's values until a draw marks them:
        // pages another target holds go back to GS memory first, so that it holds all their bits.
        PhaseScope phaseScope(phase, "reload");
        for (auto& [key, other] : targets) {
            if (other.get() == &t) continue;
            const PageSet theirs = rest & other->ownedPages;
            if (theirs.empty()) continue;
            // This must happen before updateMirror, which passes over marked depth targets and
            // takes their pages from the CPU side. Since vram has just changed, the same pages are
            // flagged in composedStale.
            writePages(*other, vram, theirs);
            composedStale |= theirs;
        }
    }
    // reloadProgram is 0 when it was switched off or failed to link; the CPU conversion below then
    // does the work.
    if (!rest.empty() && reloadProgram) {
        {
            PhaseScope phaseScope(phase, "reload-mirror");
            // Filled before any state for the draw is set, because updateMirror flushes and binds
            // programs and textures of its own.
            updateMirror(rest);
        }
        // The reference points into the map, and a missing entry starts as 0, so the name
        // generated below is stored there and reused by the next reload of this texture.
        GLuint& framebuffer = depth ? depthFramebuffers[t.texture] : framebuffers[{t.texture, 0}];
        if (framebuffer == 0) {
            g_gl.GenFramebuffers(1, &framebuffer);
            g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            if (depth) {
                g_gl.FramebufferTexture2D(GL_FRAMEBUFFER,
                                          marks ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                          GL_TEXTURE_2D, t.texture, 0);
                // There is no colour attachment, so the framebuffer must not name one as its draw
                // buffer.
                const GLenum none = GL_NONE;
                g_gl.DrawBuffers(1, &none);
            } else {
                g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
            }
        }
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // The viewport spans the whole buffer at one pixel per texel, so a fragment's position is
        // its position in the target; the scissor alone selects the page.
        g_gl.Viewport(0, 0, static_cast<GLsizei>(t.fbw * 64), 1024);
        g_gl.Disable(GL_BLEND);
        if (marks) {
            // With the test always passing and the reference 0, each pixel drawn gets stencil 0,
            // the mark of a value loaded from GS memory. The CPU path stores the same 0.
            g_gl.Enable(GL_STENCIL_TEST);
            g_gl.StencilFunc(GL_ALWAYS, 0, 0xFF);
            g_gl.StencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
            g_gl.StencilMask(0xFF);
        } else {
            g_gl.Disable(GL_STENCIL_TEST);
        }
        if (depth) {
            // GL writes depth only while the depth test is enabled, so it is turned on with a
            // comparison that always passes.
            g_gl.Enable(GL_DEPTH_TEST);
            g_gl.DepthFunc(GL_ALWAYS);
            g_gl.DepthMask(GL_TRUE);
            g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        } else {
            g_gl.Disable(GL_DEPTH_TEST);
            g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
        g_gl.UseProgram(reloadProgram);
        // Unit 2 has to match the value given to uVram below.
        g_gl.ActiveTexture(GL_TEXTURE2);
        g_gl.BindTexture(GL_TEXTURE_2D, vramTexture);
        g_gl.Uniform1i(g_gl.GetUniformLocation(reloadProgram, "uVram"), 2);
        // The base goes to the shader in blocks of 256 bytes, 32 to a page: fbp 10 becomes 320.
        g_gl.Uniform1i(g_gl.GetUniformLocation(reloadProgram, "uBp"), static_cast<GLint>(t.fbp * 32));
        g_gl.Uniform1i(g_gl.GetUniformLocation(reloadProgram, "uBw"), static_cast<GLint>(t.fbw));
        g_gl.Uniform1i(g_gl.GetUniformLocation(reloadProgram, "uPsm"), static_cast<GLint>(t.psm));
        g_gl.Uniform1f(g_gl.GetUniformLocation(reloadProgram, "uZScale"), zScaleFor(t.psm));
        g_gl.BindVertexArray(reloadVertexArray);
        g_gl.Enable(GL_SCISSOR_TEST);
        rest.forEach([&](uint32_t page) {
            const uint32_t q = (page - t.fbp) & 511, row = q / P;
            if (H * row + H > 1024) return;
            // One triangle is drawn per page and clipped to that page's rectangle, which keeps
            // pages outside rest untouched.
            g_gl.Scissor(static_cast<GLint>(W * (q % P)), static_cast<GLint>(H * row), static_cast<GLsizei>(W),
                         static_cast<GLsizei>(H));
            g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
        });
        // The colour mask is context state and would otherwise stay off for whatever is drawn
        // next.
        if (depth) g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gpuPageCopies += rest.count();
    } else if (!rest.empty()) {
        std::vector<uint32_t> colours(static_cast<size_t>(W) * H);
        std::vector<float> depths(static_cast<size_t>(W) * H);
        // Two words per pixel. They start at zero and only the first of each pair is written
        // later, so the second keeps stencil 0.
        std::vector<uint32_t> depthsMarked(marks ? static_cast<size_t>(W) * H * 2 : 0);
        PhaseScope phaseScope(phase, "reload");
        uint8_t* source = composed(rest, &t);
        const GSMem::Reader read = targetReader(t.psm);
        const uint32_t bp = t.fbp * 32;
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        for (uint32_t j = 0; j < 1024 / H; ++j) {
            for (uint32_t i = 0; i < P; ++i) {
                // The inverse of the page arithmetic above: it walks texture cells and asks which
                // page each one shows. With P 20 and 32 rows there are 640 cells for 512 pages, so
                // a page can be uploaded to two places.
                const uint32_t page = (t.fbp + j * P + i) & 511;
                if (!rest.has(page)) continue;
                size_t n = 0;
                // n follows the pixels row by row through one page, the tightly packed order the
                // upload expects.
                for (uint32_t y = j * H; y < j * H + H; ++y) {
                    for (uint32_t x = i * W; x < i * W + W; ++x, ++n) {
                        const uint32_t v = read(source, bp, t.fbw, x, y);
                        if (depth)
                            depths[n] = depthTexel(t.psm, v);
                        else
                            colours[n] = colourTexel(t.psm, v);
                    }
                }
                if (marks) {
                    // Depth and stencil go in together: a float and a word whose low byte is the mark, 0.
                    for (size_t k = 0; k < depths.size(); ++k) std::memcpy(&depthsMarked[2 * k], &depths[k], 4);
                    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(i * W), static_cast<GLint>(j * H),
                                       static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_DEPTH_STENCIL,
                                       GL_FLOAT_32_UNSIGNED_INT_24_8_REV, depthsMarked.data());
                } else if (depth) {
                    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(i * W), static_cast<GLint>(j * H),
                                       static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_DEPTH_COMPONENT, GL_FLOAT,
                                       depths.data());
                } else {
                    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(i * W), static_cast<GLint>(j * H),
                                       static_cast<GLsizei>(W), static_cast<GLsizei>(H), GL_RGBA, GL_UNSIGNED_BYTE,
                                       colours.data());
                }
            }
        }
    }
    // Pages below texture row 1023 count as loaded: nothing is ever drawn or read there.
    t.validPages |= need;
    // Counted once per reload, however many pages it brought in.
    t.version += 1;
    pageReloads += 1;
}

// Makes the requested pages of vramTexture current. Pages owned by unmarked targets are converted
// by compute dispatches, and the remainder is uploaded from composed memory.
void GSGLRenderer::Impl::updateMirror(const PageSet& pages) {
    PageSet need = pages;
    need.remove(mirrorValid);
    if (need.empty()) return;
    flush();
    generation += 1;

    PageSet converted;
    if (writeBackProgram) {
        bool started = false;
        for (auto& [key, target] : targets) {
            Target& t = *target;
            const PageSet own = need & t.ownedPages;
            // A marked depth target's unmarked pixels are GS memory's own values: the CPU side knows them.
            if (own.empty() || marksDepth(t.psm)) continue;
            // The barrier and program setup wait for the first target that owns a needed page, so
            // a request without one costs nothing here.
            if (!started) {
                started = true;
                // Makes earlier rendering into the targets visible to the texture fetches of the
                // dispatches. The pointer is null where the driver offers no such call.
                if (textureBarrier) textureBarrier();
                g_gl.UseProgram(writeBackProgram);
                g_gl.BindImageTexture(0, vramTexture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
                g_gl.ActiveTexture(GL_TEXTURE0);
            }
            const PageGeometry geometry = pageGeometry(t.psm);
            const uint32_t W = geometry.width, H = geometry.height;
            const uint32_t Pt = std::max<uint32_t>(1, t.fbw * 64 / W);
            // Only pages the texture holds can be converted; the rest come from the CPU side below.
            PageSet inTexture;
            own.forEach([&](uint32_t page) {
                // With H 32 and one page per row, distance 31 ends exactly at row 1024 and fits;
                // distance 32 does not.
                if (H * (((page - t.fbp) & 511) / Pt) + H <= 1024) inTexture.add(page);
            });
            if (inTexture.empty()) continue;
            const uint32_t low = t.psm & 0x7F;
            if (low == 0x01 || low == 0x31) {
                // The write-back keeps the top byte of each word: it must be GS memory's.
                g_gl.BindTexture(GL_TEXTURE_2D, vramTexture);
                // A page is 2 rows of 1024 four-byte words: page 5 goes to rows 10 and 11 from
                // byte 40960.
                inTexture.forEach([&](uint32_t page) {
                    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(2 * page), 1024, 2, GL_RED_INTEGER,
                                       GL_UNSIGNED_INT, vram + static_cast<size_t>(page) * 8192);
                });
            }
            // Bound after the upload above, which leaves vramTexture on unit 0, the unit uTarget
            // reads.
            g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
            g_gl.Uniform1i(g_gl.GetUniformLocation(writeBackProgram, "uTarget"), 0);
            g_gl.Uniform1i(g_gl.GetUniformLocation(writeBackProgram, "uBp"), static_cast<GLint>(t.fbp * 32));
            g_gl.Uniform1i(g_gl.GetUniformLocation(writeBackProgram, "uBw"), static_cast<GLint>(t.fbw));
            g_gl.Uniform1i(g_gl.GetUniformLocation(writeBackProgram, "uPsm"), static_cast<GLint>(t.psm));
            g_gl.Uniform1f(g_gl.GetUniformLocation(writeBackProgram, "uZScale"), zScaleFor(t.psm));
            // Only the origin changes from page to page, so the other uniforms are set once per
            // target.
            const GLint origin = g_gl.GetUniformLocation(writeBackProgram, "uOrigin");
            inTexture.forEach([&](uint32_t page) {
                const uint32_t q = (page - t.fbp) & 511;
                g_gl.Uniform2i(origin, static_cast<GLint>(W * (q % Pt)), static_cast<GLint>(H * (q / Pt)));
                // A 64 by 32 page takes 8 by 4 work groups, a 64 by 64 page 8 by 8.
                g_gl.DispatchCompute(W / 8, H / 8, 1);
            });
            converted |= inTexture;
            gpuPageCopies += inTexture.count();
        }
    }
    // Image writes are not ordered with later use by themselves. The three bits cover sampling the
    // mirror in a reload, further image access, and the uploads just below.
    if (!converted.empty())
        g_gl.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                           GL_TEXTURE_UPDATE_BARRIER_BIT);

    // What is left has no owner, belongs to a marked depth target or lies outside its texture;
    // without a write-back program it is everything needed.
    PageSet rest = need;
    rest.remove(converted);
    if (!rest.empty()) {
        PhaseScope phaseScope(phase, "mirror");
        const uint8_t* source = composed(rest, nullptr);
        g_gl.BindTexture(GL_TEXTURE_2D, vramTexture);
        rest.forEach([&](uint32_t page) {
            g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(2 * page), 1024, 2, GL_RED_INTEGER,
                               GL_UNSIGNED_INT, source + static_cast<size_t>(page) * 8192);
        });
        pagesUploaded += rest.count();
    }
    // Set only after both routes have filled their pages, since later calls skip whatever is
    // marked here.
    mirrorValid |= need;
}
