// Shared pieces of the texture-cache and reload tests: a renderer over a GS memory image with a CPU
// rasterizer beside it, random memory, and the expected texels of GS values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs/gl/gl_context.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"

namespace gl_tex_kit {

inline std::vector<uint8_t> randomMemory(uint32_t seed) {
    std::vector<uint8_t> memory(GSMem::kMemoryBytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < memory.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(&memory[i], &word, 4);
    }
    return memory;
}

inline bool isDepthTarget(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

// A renderer whose CPU image is `vram`, with the CPU rasterizer bound to the same memory.
class RendererTest : public gl_test::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        GSMem::InitLookupTables();
        cpu.Initialize(vram.data(), GSMem::kMemoryBytes);
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    }
    void TearDown() override {
        renderer.reset();
        // The renderer leaves GL state as its operations set it; the next test starts from the defaults.
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.Disable(GL_SCISSOR_TEST);
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.Disable(GL_BLEND);
        g_gl.DepthFunc(GL_LESS);
        g_gl.DepthMask(GL_TRUE);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        g_gl.UseProgram(0);
        g_gl.BindVertexArray(0);
        g_gl.ActiveTexture(GL_TEXTURE0);
        GLTest::TearDown();
    }
    GSGLRenderer::Impl& s() { return renderer->impl(); }

    // Replaces the CPU image's bytes without telling the renderer (as when targets own the pages).
    void setMemory(const std::vector<uint8_t>& bytes) { std::memcpy(vram.data(), bytes.data(), bytes.size()); }

    // Level 0 of a target's texture: colour texels, or depths for a depth target.
    std::vector<uint32_t> colourTexels(const GSGLRenderer::Impl::Target& t) {
        std::vector<uint32_t> texels(static_cast<size_t>(t.fbw) * 64 * 1024);
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }
    std::vector<float> depthTexels(const GSGLRenderer::Impl::Target& t) {
        std::vector<float> texels(static_cast<size_t>(t.fbw) * 64 * 1024);
        g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
        g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
        return texels;
    }
    std::vector<uint8_t> mirror() {
        std::vector<uint8_t> memory(GSMem::kMemoryBytes);
        g_gl.BindTexture(GL_TEXTURE_2D, s().vramTexture);
        g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, memory.data());
        return memory;
    }

    std::vector<uint8_t> vram = randomMemory(20261219);
    GSCpuBackend cpu{1};
    std::unique_ptr<GSGLRenderer> renderer;
};

}  // namespace gl_tex_kit
