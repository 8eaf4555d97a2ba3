// The OpenGL renderer's texture cache: a look-up that finds the texture by its page versions against
// the decode of a 256x256 PSMT8 texture it saves (content hash, CLUT look-ups, upload). Both run on a
// surfaceless EGL context; BM_GLTextureVersionHit prints its share of one decode ("of_decode").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <vector>

#include "gs/gl/gl_context.h"
#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"

namespace {

struct TextureBench {
    TextureBench() {
        kivoStartEglContext();
        std::mt19937 random(1);
        for (size_t i = 0; i < vram.size(); i += 4) {
            const uint32_t word = random();
            std::memcpy(&vram[i], &word, 4);
        }
        cpu.Initialize(vram.data(), GSMem::kMemoryBytes);
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
        GSTex0Reg& tex0 = state.ctx.tex0;
        tex0.TBP0 = 0x400;
        tex0.TBW = 4;
        tex0.PSM = 0x13;
        tex0.TW = tex0.TH = 8;
        tex0.CBP = 0x3000;
        tex0.CLD = 1;
        state.textureWidth = state.textureHeight = 256;
        state.TA0 = 0x80;
        cpu.LoadClut(tex0, state.texclut);
    }
    // One full decode: nothing cached, as for a texture seen the first time.
    void decode() {
        auto& s = renderer->impl();
        s.texturesByVersion.clear();
        s.texturesByContent.clear();
        benchmark::DoNotOptimize(s.texture(state));
        g_gl.DeleteTextures(static_cast<GLsizei>(s.textureNames.size()), s.textureNames.data());
        s.textureNames.clear();
    }

    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GSCpuBackend cpu{1};
    std::unique_ptr<GSGLRenderer> renderer;
    GSDrawState state{};
};

// Null when no GL context can be made here.
TextureBench* bench() {
    static const std::unique_ptr<TextureBench> instance = []() -> std::unique_ptr<TextureBench> {
        try {
            return std::make_unique<TextureBench>();
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return instance.get();
}

double decodeSeconds(TextureBench& b) {
    constexpr int kRuns = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRuns; ++i) b.decode();
    g_gl.Finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRuns;
}

void BM_GLTextureDecode256PSMT8(benchmark::State& state) {
    TextureBench* b = bench();
    if (!b) return state.SkipWithError("no GL context");
    for (auto _ : state) b->decode();
    g_gl.Finish();
}
BENCHMARK(BM_GLTextureDecode256PSMT8)->Unit(benchmark::kMicrosecond);

void BM_GLTextureVersionHit(benchmark::State& state) {
    TextureBench* bp = bench();
    if (!bp) return state.SkipWithError("no GL context");
    TextureBench& b = *bp;
    auto& s = b.renderer->impl();
    s.texture(b.state);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(s.texture(b.state));
    const double hit = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       static_cast<double>(state.iterations());
    state.counters["of_decode"] = hit / decodeSeconds(b);
}
BENCHMARK(BM_GLTextureVersionHit);

}  // namespace
