// GSGLRenderer's construction, programs, statistics and reset.
#include "gs/gl/gs_gl_renderer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gl/gs_gl_shaders.h"
#include "gs/gs.h"
#include "gs/gs_mem.h"
#include "runtime/ps2_env.h"

namespace {

constexpr size_t kVertexReserve = 1u << 20;  // floats: 4 MiB
// Must equal the sum of the component counts in kAttributes: 2 + 1 + 4 + 3 + 1 = 11 floats, 44
// bytes.
constexpr GLsizei kVertexStride = 11 * sizeof(float);

std::string infoLog(GLuint object, bool program) {
    char log[4096] = {};
    GLsizei length = 0;
    if (program)
        g_gl.GetProgramInfoLog(object, sizeof log, &length, log);
    else
        g_gl.GetShaderInfoLog(object, sizeof log, &length, log);
    // The clamp keeps the string inside the buffer whatever length the driver reports; a longer
    // log is cut to fit.
    return std::string(log, static_cast<size_t>(std::clamp<GLsizei>(length, 0, sizeof log)));
}

bool linked(GLuint program) {
    GLint status = GL_FALSE;
    g_gl.GetProgramiv(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

}  // namespace

// Returns a compiled shader or throws with the driver's log, so callers attach the result without
// checking it.
GLuint GSGLRenderer::Impl::compile(GLenum type, const std::string& source) {
    const GLuint shader = g_gl.CreateShader(type);
    const GLchar* text = source.c_str();
    // The null length array tells GL that the text ends at its terminating zero.
    g_gl.ShaderSource(shader, 1, &text, nullptr);
    g_gl.CompileShader(shader);
    GLint status = GL_FALSE;
    g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) throw std::runtime_error("GL shader: " + infoLog(shader, false));
    return shader;
}

// Looks a uniform up in drawProgram once and remembers it by name. A missing uniform is cached
// too, as -1, which GL ignores when it is set. The cache has no program in its key, so other
// programs must not use it.
GLint GSGLRenderer::Impl::loc(const char* name) {
    const auto found = uniformLocations.find(name);
    if (found != uniformLocations.end()) return found->second;
    const GLint location = g_gl.GetUniformLocation(drawProgram, name);
    uniformLocations.emplace(name, location);
    return location;
}

GSGLRenderer::GSGLRenderer(uint8_t* vram, GSCpuBackend& cpu, void* (*getProcAddress)(const char*))
    : impl_(std::make_unique<Impl>(vram, cpu)) {
    // Everything below calls through g_gl, so the entry points are loaded first. The GL context
    // must already be current.
    if (!kivoLoadGLFunctions(getProcAddress)) throw std::runtime_error("GL: no OpenGL entry points");
    GSMem::InitLookupTables();
    Impl& s = *impl_;

    s.drawProgram = g_gl.CreateProgram();
    g_gl.AttachShader(s.drawProgram, s.compile(GL_VERTEX_SHADER, kGSGLDrawVertexSource));
    g_gl.AttachShader(s.drawProgram, s.compile(GL_FRAGMENT_SHADER, gsGLWithTables(kGSGLDrawFragmentSource)));
    g_gl.LinkProgram(s.drawProgram);

    // The GPU copy of GS memory is only worth keeping when the compute write-back exists; without
    // it targets go back to memory through readbacks and are reloaded on the CPU.
    const bool rtReadback = kivo::env::get("KIVO_GL_RT_READBACK").has_value();
    // Without compute support, or with the readback switch set, both programs stay unbuilt, and
    // updateMirror and resync fall back to the CPU.
    if (g_gl.DispatchCompute && !rtReadback) {
        const GLuint computeShader = s.compile(GL_COMPUTE_SHADER, gsGLWithTables(kGSGLWriteBackSource));
        s.writeBackProgram = g_gl.CreateProgram();
        g_gl.AttachShader(s.writeBackProgram, computeShader);
        g_gl.LinkProgram(s.writeBackProgram);
        // A failed link is not fatal here: 0 is the value updateMirror tests before using the
        // program. A shader that fails to compile still throws.
        if (!linked(s.writeBackProgram)) s.writeBackProgram = 0;
        // The reload program is nested under the write-back because it draws from the mirror,
        // which takes target pages through that program.
        if (s.writeBackProgram && !kivo::env::get("KIVO_GL_CPU_RELOAD").has_value()) {
            const std::string reloadSource = gsGLWithTables(kGSGLReloadFragmentSource);
            s.reloadProgram = g_gl.CreateProgram();
            g_gl.AttachShader(s.reloadProgram, s.compile(GL_VERTEX_SHADER, kGSGLFullScreenVertexSource));
            g_gl.AttachShader(s.reloadProgram, s.compile(GL_FRAGMENT_SHADER, reloadSource));
            g_gl.LinkProgram(s.reloadProgram);
            if (!linked(s.reloadProgram)) s.reloadProgram = 0;
            // No attributes are set up in it; resync binds it to draw three vertices without a
            // buffer.
            g_gl.GenVertexArrays(1, &s.reloadVertexArray);
        }
    }

    // Nothing replaces the draw program, so its failure ends construction.
    if (!linked(s.drawProgram)) throw std::runtime_error("GL link: " + infoLog(s.drawProgram, true));
    // The record buffer's sampler has a unit of its own from the start: left on unit 0 beside the
    // two-dimensional uTex, every draw of the program would fail.
    g_gl.UseProgram(s.drawProgram);
    g_gl.Uniform1i(s.loc("uRecords"), 4);
    g_gl.UseProgram(0);

    // With no loader the barrier keeps its initial value, and updateMirror tests it before
    // calling. The NV name is tried when the core one is missing.
    if (getProcAddress) {
        s.textureBarrier = reinterpret_cast<PFNGLTEXTUREBARRIERPROC>(getProcAddress("glTextureBarrier"));
        if (!s.textureBarrier)
            s.textureBarrier = reinterpret_cast<PFNGLTEXTUREBARRIERPROC>(getProcAddress("glTextureBarrierNV"));
    }

    g_gl.GenVertexArrays(1, &s.vertexArray);
    g_gl.GenBuffers(1, &s.vertexBuffer);
    g_gl.BindVertexArray(s.vertexArray);
    // VertexAttribPointer records the buffer bound at that moment, so this binding has to come
    // before the loop.
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);
    struct Attribute {
        GLint components;
        size_t offset;
    };
    // Component count and byte offset of each attribute, packed without gaps: the four floats at
    // 12 end at 28, where the next three begin, and the last ends at 44, the stride.
    constexpr Attribute kAttributes[] = {{2, 0}, {1, 8}, {4, 12}, {3, 28}, {1, 40}};
    for (GLuint i = 0; i < 5; ++i) {
        g_gl.EnableVertexAttribArray(i);
        g_gl.VertexAttribPointer(i, kAttributes[i].components, GL_FLOAT, GL_FALSE, kVertexStride,
                                 reinterpret_cast<const void*>(kAttributes[i].offset));
    }
    g_gl.Disable(GL_CULL_FACE);

    g_gl.GenBuffers(1, &s.recordBuffer);
    g_gl.GenTextures(1, &s.recordTexture);
    GLint recordTexels = 0;
    // If the query leaves 0, the clamp gives 65536. The upper bound is 4194304, while float
    // represents whole numbers exactly up to 16777216.
    g_gl.GetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &recordTexels);
    // A quad names its first record by a float vertex value: kept well inside float's whole numbers.
    s.recordLimit = static_cast<size_t>(std::clamp<GLint>(recordTexels, 65536, 1 << 22));

    g_gl.GenTextures(1, &s.vramTexture);
    g_gl.BindTexture(GL_TEXTURE_2D, s.vramTexture);
    // 1024 by 1024 words of 4 bytes are 4 MiB, exactly 512 pages of two rows each.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, 1024, 1024, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    // Integer textures cannot be filtered, and the default minifying filter expects mipmaps;
    // without nearest the texture would be incomplete.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    if (kivo::env::get("KIVO_GL_GPU_DECODE").has_value()) s.gpuDecode = kivo::env::decimal("KIVO_GL_GPU_DECODE") != 0;

    // Matches the four-byte texels of the page uploads, whose rows carry no padding.
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    s.vertices.reserve(kVertexReserve);
}

// Defined here, where Impl is a complete type, as the owning pointer needs to destroy it.
GSGLRenderer::~GSGLRenderer() = default;

// Compares this frame's native batches with those of the last frame that had some. A frame without
// any returns early and leaves that earlier set in place.
void GSGLRenderer::EndFrame() {
    Impl& s = *impl_;
    if (s.nativeBatches.empty()) return;
    for (const auto& [tag, count] : s.nativeBatches) {
        s.nativeBatchTotal += count;
        const auto previous = s.nativeBatchesPrev.find(tag);
        // Only as many batches as both frames share count as repeated: 5 now against 3 before adds
        // 3.
        if (previous != s.nativeBatchesPrev.end()) s.nativeBatchesRepeated += std::min(previous->second, count);
    }
    s.nativeFrames += 1;
    s.nativeBatchesPrev = std::move(s.nativeBatches);
    // A moved-from container has unspecified contents, so it is emptied explicitly.
    s.nativeBatches.clear();
    s.lastNativeTag = 0;
}

// Drops queued geometry and forgets which pages the mirror and the targets hold. Ownership is
// cleared without writing anything back, so pixels that exist only in a target are given up. The
// target objects stay, and their pages are loaded again on the next resync.
void GSGLRenderer::Reset() {
    Impl& s = *impl_;
    s.generation += 1;
    s.batchOpen = false;
    s.vertices.clear();
    s.records.clear();
    s.mirrorValid = PageSet{};
    for (auto& [key, t] : s.targets) {
        t->validPages = PageSet{};
        t->ownedPages = PageSet{};
    }
}

// Formats the counters gathered since the previous call and then zeroes them, so calling it has a
// side effect. The g_gsNative counters are only read and keep growing across reports.
std::string GSGLRenderer::TakeStats() {
    Impl& s = *impl_;
    std::ostringstream out;
    out << s.primitives << " primitives in " << s.drawCalls << " GL draw calls (" << s.destinationReads
        << " on the destination-reading path, " << s.glBlends << " blended by GL), textures " << s.decodes
        << " decoded / " << s.versionHits << " cached (" << s.contentHits << " by content), " << s.fromTargets
        << " from render targets, " << s.readbacks << " readbacks, " << s.pageReloads
        << " page reloads; ms: decode " << s.decodeMs << ", readback " << s.readbackMs << ", flush ~"
        << 16 * s.flushMs << ", reload " << s.reloadMs << "; GS memory pages uploaded " << s.pagesUploaded
        << ", palettes built " << s.palettesBuilt << ", render-target pages copied on the GPU "
        << s.gpuPageCopies;
    if (s.alphaFailApprox) out << ", " << s.alphaFailApprox << " alpha-test fail modes approximated";
    // The front end keeps no count of queued native kicks yet: that one reads 0.
    out << "; native channel: " << g_gsNativeAnnounced.load(std::memory_order_relaxed) << " kicks announced, "
        << 0 << " queued, " << g_gsNativeTagged.load(std::memory_order_relaxed) << " vertices tagged, "
        << g_gsNativeMismatched.load(std::memory_order_relaxed) << " mismatches";
    // Also guards the division by nativeFrames below.
    if (s.nativeFrames) {
        char text[200];
        const double repeated =
            s.nativeBatchTotal ? 100.0 * static_cast<double>(s.nativeBatchesRepeated) / s.nativeBatchTotal : 0.0;
        // The size argument bounds the text to the buffer; a longer line would be cut.
        std::snprintf(text, sizeof text,
                      "; native geometry: %llu triangles, %.1f batches/frame over %llu frames, %.1f%% found in "
                      "the previous frame",
                      static_cast<unsigned long long>(s.nativeTriangles),
                      static_cast<double>(s.nativeBatchTotal) / s.nativeFrames,
                      static_cast<unsigned long long>(s.nativeFrames), repeated);
        out << text;
        // Cleared only when reported: with no finished native frame, the triangles carry over to
        // the next report.
        s.nativeTriangles = s.nativeBatchTotal = s.nativeBatchesRepeated = s.nativeFrames = 0;
    }
    if (!s.readbackCauses.empty()) {
        out << "; readbacks by cause/psm:";
        // Adding 0.5 before the cast rounds to the nearest millisecond: 2.6 prints as 3.
        for (const auto& [key, cause] : s.readbackCauses)
            out << ' ' << key << ' ' << cause.count << " (" << static_cast<uint64_t>(cause.ms + 0.5) << " ms)";
    }
    s.primitives = s.drawCalls = s.destinationReads = s.glBlends = s.decodes = s.versionHits = s.pageReloads =
        s.fromTargets = s.readbacks = s.alphaFailApprox = s.contentHits = s.pagesUploaded = s.palettesBuilt =
            s.gpuPageCopies = 0;
    s.readbackMs = s.decodeMs = s.flushMs = s.reloadMs = 0;
    s.readbackCauses.clear();
    return out.str();
}
