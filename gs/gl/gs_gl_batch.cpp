// GSGLRenderer's pending batch issued as GL draw calls, and the framebuffers it draws into.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"

namespace {

using Impl = GSGLRenderer::Impl;

static_assert(sizeof(Impl::BatchState) == 260, "the batch state is compared as 65 words");

// GL's blending unit for (A, B, D) of the GS equation ((A - B) * C >> 7) + D, each 0 = source colour,
// 1 = destination colour, 2 = zero; SRC1 is the fragment shader's second output, C / 128. Equation 0: GL
// cannot express it.
struct HwBlend {
    GLenum equation, source, destination;
};
constexpr HwBlend kHwBlend[27] = {
    {GL_FUNC_ADD, GL_ONE, GL_ZERO},
    {GL_FUNC_ADD, GL_ZERO, GL_ONE},
    {GL_FUNC_ADD, GL_ZERO, GL_ZERO},
    {0, 0, 0},
    {GL_FUNC_ADD, GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA},
    {GL_FUNC_SUBTRACT, GL_SRC1_ALPHA, GL_SRC1_ALPHA},
    {0, 0, 0},
    {GL_FUNC_ADD, GL_SRC1_ALPHA, GL_ONE},
    {GL_FUNC_ADD, GL_SRC1_ALPHA, GL_ZERO},
    {GL_FUNC_ADD, GL_ONE_MINUS_SRC1_ALPHA, GL_SRC1_ALPHA},
    {0, 0, 0},
    {GL_FUNC_REVERSE_SUBTRACT, GL_SRC1_ALPHA, GL_SRC1_ALPHA},
    {GL_FUNC_ADD, GL_ONE, GL_ZERO},
    {GL_FUNC_ADD, GL_ZERO, GL_ONE},
    {GL_FUNC_ADD, GL_ZERO, GL_ZERO},
    {GL_FUNC_ADD, GL_ONE, GL_SRC1_ALPHA},
    {0, 0, 0},
    {GL_FUNC_ADD, GL_ZERO, GL_SRC1_ALPHA},
    {GL_FUNC_ADD, GL_ONE_MINUS_SRC1_ALPHA, GL_ZERO},
    {GL_FUNC_REVERSE_SUBTRACT, GL_SRC1_ALPHA, GL_ONE},
    {GL_FUNC_ADD, GL_ZERO, GL_ZERO},
    {GL_FUNC_SUBTRACT, GL_ONE, GL_SRC1_ALPHA},
    {GL_FUNC_ADD, GL_ZERO, GL_ONE_MINUS_SRC1_ALPHA},
    {GL_FUNC_ADD, GL_ZERO, GL_ZERO},
    {GL_FUNC_ADD, GL_ONE, GL_ZERO},
    {GL_FUNC_ADD, GL_ZERO, GL_ONE},
    {GL_FUNC_ADD, GL_ZERO, GL_ZERO},
};

}  // namespace

bool Impl::glCanBlend(uint32_t row) { return row < 27 && kHwBlend[row].equation != 0; }

GLuint Impl::framebufferFor(GLuint colour, GLuint depth, bool depthStencil) {
    GLuint& name = framebuffers[{colour, depth}];
    if (name) return name;
    g_gl.GenFramebuffers(1, &name);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, name);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth)
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_TEXTURE_2D, depth, 0);
    if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::fprintf(stderr, "[gl] incomplete framebuffer (color %u, depth %u)\n", colour, depth);
    return name;
}

void Impl::flush() {
    if (!batchOpen) return;
    batchOpen = false;
    std::unique_ptr<Timer> timer;
    if (flushes++ % 16 == 0) timer = std::make_unique<Timer>(&flushMs);
    const BatchState& st = batch;

    g_gl.BindFramebuffer(GL_FRAMEBUFFER, st.framebuffer);
    g_gl.Viewport(0, 0, static_cast<GLsizei>(st.width), 1024);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(static_cast<GLint>(st.scissorX), static_cast<GLint>(st.scissorY),
                 static_cast<GLsizei>(st.scissorWidth), static_cast<GLsizei>(st.scissorHeight));
    if (st.depthEnabled) {
        g_gl.Enable(GL_DEPTH_TEST);
        g_gl.DepthFunc(st.depthFunc);
        g_gl.DepthMask(st.depthWrite ? GL_TRUE : GL_FALSE);
    } else {
        g_gl.Disable(GL_DEPTH_TEST);
    }
    // Every pixel whose depth a draw writes is marked: the write-back takes the texture's float there
    // and GS memory's own value everywhere else.
    if (st.depthMarks) {
        g_gl.Enable(GL_STENCIL_TEST);
        g_gl.StencilFunc(GL_ALWAYS, 1, 0xFF);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        g_gl.StencilMask(st.depthWrite ? 0xFF : 0);
    } else {
        g_gl.Disable(GL_STENCIL_TEST);
    }
    if (st.glBlend) {
        const HwBlend& row = kHwBlend[st.glBlend - 1];
        g_gl.Enable(GL_BLEND);
        g_gl.BlendEquationSeparate(row.equation, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(row.source, row.destination, GL_ONE, GL_ZERO);
    } else {
        g_gl.Disable(GL_BLEND);
    }
    g_gl.ColorMask(st.colourMask & 1, (st.colourMask >> 1) & 1, (st.colourMask >> 2) & 1, (st.colourMask >> 3) & 1);

    g_gl.UseProgram(drawProgram);
    g_gl.Uniform2f(loc("uSize"), static_cast<float>(st.width), 1024.0f);
    g_gl.Uniform1i(loc("uTme"), static_cast<GLint>(st.tme));
    g_gl.Uniform1i(loc("uFst"), static_cast<GLint>(st.fst));
    g_gl.Uniform1i(loc("uSprite"), static_cast<GLint>(st.sprite));
    g_gl.Uniform1i(loc("uIip"), static_cast<GLint>(st.iip));
    g_gl.Uniform1i(loc("uFge"), static_cast<GLint>(st.fge));
    g_gl.Uniform3f(loc("uFogColor"), static_cast<float>(st.fogR), static_cast<float>(st.fogG),
                   static_cast<float>(st.fogB));
    g_gl.Uniform4i(loc("uAtst"), static_cast<GLint>(st.ate), static_cast<GLint>(st.atst),
                   static_cast<GLint>(st.aref), static_cast<GLint>(st.afail));
    g_gl.Uniform1i(loc("uAbe"), static_cast<GLint>(st.abe));
    g_gl.Uniform1i(loc("uCsel"), static_cast<GLint>(st.csel));
    g_gl.Uniform1i(loc("uFix"), static_cast<GLint>(st.fix));
    g_gl.Uniform1i(loc("uFba"), static_cast<GLint>(st.fba));
    g_gl.Uniform1i(loc("uAccurate"), static_cast<GLint>(st.accurate));
    g_gl.Uniform1i(loc("uCt24"), static_cast<GLint>(st.ct24));
    g_gl.Uniform1i(loc("uPabe"), static_cast<GLint>(st.pabe));
    g_gl.Uniform2i(loc("uDate"), static_cast<GLint>(st.date), static_cast<GLint>(st.datm));
    g_gl.Uniform3i(loc("uBlend"), static_cast<GLint>(st.blendA), static_cast<GLint>(st.blendB),
                   static_cast<GLint>(st.blendD));
    g_gl.Uniform1ui(loc("uFbmsk"), st.fbmsk);
    g_gl.Uniform1i(loc("uColclamp"), static_cast<GLint>(st.colclamp));
    g_gl.Uniform1f(loc("uZScale"), st.zScale);
    g_gl.Uniform1i(loc("uQuantize"), batchQuantize ? 1 : 0);
    g_gl.Uniform1i(loc("uAlphaPass"), st.alphaSplit == kAlphaKeepFailing ? 1 : 0);
    // Every sampler keeps a unit of its own: samplers of different types on one unit fail the draw.
    g_gl.Uniform1i(loc("uTex"), 0);
    g_gl.Uniform1i(loc("uDst"), 1);
    g_gl.Uniform1i(loc("uVram"), 2);
    g_gl.Uniform1i(loc("uClut"), 3);
    g_gl.Uniform1i(loc("uRecords"), 4);
    g_gl.Uniform1i(loc("uRecordStride"), static_cast<GLint>(st.recordStride));
    if (st.recordStride) {
        // The records go up whole for each batch, as the vertices do; the texture keeps its buffer.
        g_gl.BindBuffer(GL_TEXTURE_BUFFER, recordBuffer);
        g_gl.BufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(records.size() * sizeof(uint32_t)), records.data(),
                        GL_STREAM_DRAW);
        g_gl.ActiveTexture(GL_TEXTURE4);
        g_gl.BindTexture(GL_TEXTURE_BUFFER, recordTexture);
        g_gl.TexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, recordBuffer);
    }
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, st.decodedTexture);
    if (st.tme) {
        g_gl.Uniform1i(loc("uTfx"), static_cast<GLint>(st.tfx));
        g_gl.Uniform1i(loc("uTcc"), static_cast<GLint>(st.tcc));
        g_gl.Uniform1i(loc("uLinear"), static_cast<GLint>(st.linear));
        g_gl.Uniform2i(loc("uTexSize"), static_cast<GLint>(st.texWidth), static_cast<GLint>(st.texHeight));
        g_gl.Uniform2i(loc("uWrap"), static_cast<GLint>(st.wrapS), static_cast<GLint>(st.wrapT));
        g_gl.Uniform4i(loc("uRegion"), static_cast<GLint>(st.minU), static_cast<GLint>(st.maxU),
                       static_cast<GLint>(st.minV), static_cast<GLint>(st.maxV));
    }
    g_gl.ActiveTexture(GL_TEXTURE1);
    g_gl.BindTexture(GL_TEXTURE_2D, st.accurate ? st.colourTexture : 0);
    g_gl.Uniform1i(loc("uTexMode"), static_cast<GLint>(st.texMode));
    if (st.texMode == 1) {
        g_gl.ActiveTexture(GL_TEXTURE2);
        g_gl.BindTexture(GL_TEXTURE_2D, vramTexture);
        g_gl.ActiveTexture(GL_TEXTURE3);
        g_gl.BindTexture(GL_TEXTURE_2D, st.paletteTexture);
        g_gl.Uniform1i(loc("uTbp"), static_cast<GLint>(st.tbp));
        g_gl.Uniform1i(loc("uTbw"), static_cast<GLint>(st.tbw));
        g_gl.Uniform1i(loc("uTpsm"), static_cast<GLint>(st.tpsm));
        g_gl.Uniform3i(loc("uTexa"), static_cast<GLint>(st.ta0), static_cast<GLint>(st.ta1),
                       static_cast<GLint>(st.aem));
    }
    g_gl.ActiveTexture(GL_TEXTURE0);

    g_gl.BindVertexArray(vertexArray);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                    GL_STREAM_DRAW);

    const uint32_t per = st.verticesPerPrimitive;
    const GLsizei total = static_cast<GLsizei>(vertices.size() / 11);
    const bool twoPasses = st.alphaSplit == kAlphaTwoPasses;
    // The pixels of a run that fail the alpha test, drawn after those that pass with the masks of what
    // they still write; the passing pass's masks are set again for the next run.
    auto drawFailing = [&](GLint first, GLsizei count) {
        g_gl.Uniform1i(loc("uAlphaPass"), 2);
        g_gl.ColorMask(st.failMask & 1, (st.failMask >> 1) & 1, (st.failMask >> 2) & 1, (st.failMask >> 3) & 1);
        if (st.depthEnabled) g_gl.DepthMask((st.failMask & kFailDepth) ? GL_TRUE : GL_FALSE);
        if (st.depthMarks) g_gl.StencilMask((st.failMask & kFailDepth) ? 0xFF : 0);
        g_gl.DrawArrays(st.mode, first, count);
        ++drawCalls;
        g_gl.Uniform1i(loc("uAlphaPass"), 0);
        g_gl.ColorMask(st.colourMask & 1, (st.colourMask >> 1) & 1, (st.colourMask >> 2) & 1,
                       (st.colourMask >> 3) & 1);
        if (st.depthEnabled) g_gl.DepthMask(st.depthWrite ? GL_TRUE : GL_FALSE);
        if (st.depthMarks) g_gl.StencilMask(st.depthWrite ? 0xFF : 0);
    };
    if (!st.accurate && !twoPasses) {
        g_gl.DrawArrays(st.mode, 0, total);
        ++drawCalls;
    } else {
        // A primitive that reads the target must not see pixels another primitive of its draw call
        // writes, and the two alpha-test passes must not reorder overlapping primitives: runs of
        // primitives whose boxes do not overlap, a barrier before each run that reads the target.
        struct Box {
            float x0, y0, x1, y1;
        };
        std::vector<Box> boxes;
        boxes.reserve(256);
        GLint runStart = 0;
        auto issue = [&](GLint end) {
            if (st.accurate) {
                if (textureBarrier)
                    textureBarrier();
                else
                    g_gl.Finish();
            }
            g_gl.DrawArrays(st.mode, runStart, end - runStart);
            ++drawCalls;
            // Within a run every pixel is one primitive's, passing or failing: no barrier in between.
            if (twoPasses) drawFailing(runStart, end - runStart);
            runStart = end;
        };
        for (GLint first = 0; first < total; first += static_cast<GLint>(per)) {
            const float* v = vertices.data() + static_cast<size_t>(first) * 11;
            float minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
            for (uint32_t i = 1; i < per; ++i) {
                minX = std::min(minX, v[i * 11]);
                maxX = std::max(maxX, v[i * 11]);
                minY = std::min(minY, v[i * 11 + 1]);
                maxY = std::max(maxY, v[i * 11 + 1]);
            }
            // A point sits on a pixel's centre and covers that pixel alone, so the pixels of one line
            // share a run; other primitives may reach a pixel past their vertices.
            const Box box = st.mode == GL_POINTS
                                ? Box{std::floor(minX), std::floor(minY), std::floor(minX), std::floor(minY)}
                                : Box{std::floor(minX) - 1, std::floor(minY) - 1, std::ceil(maxX) + 1, std::ceil(maxY) + 1};
            bool overlaps = boxes.size() >= 256;
            for (size_t i = 0; i < boxes.size() && !overlaps; ++i) {
                const Box& o = boxes[i];
                overlaps = box.x0 <= o.x1 && o.x0 <= box.x1 && box.y0 <= o.y1 && o.y0 <= box.y1;
            }
            if (overlaps && first > runStart) {
                issue(first);
                boxes.clear();
            }
            boxes.push_back(box);
        }
        issue(total);
    }

    if (st.glBlend) {
        g_gl.Disable(GL_BLEND);
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    vertices.clear();
    records.clear();
}

void GSGLRenderer::Flush() { impl_->flush(); }
