/*
 * Checks what a GSGLRenderer sets up from the environment, how its statistics and reset behave,
 * and whether its reload and write-back programs agree byte for byte or pixel for pixel with
 * GSMem's readers and writers on the CPU. The plain fixture supplies a GS memory image and a CPU
 * backend, from which each renderer is built. The program tests drive the two shaders directly
 * instead of through drawing: memory is uploaded to vramTexture, reload draws it into a new
 * target, and writeBack stores that target into vramTexture again, to be downloaded and compared.
 * A reload has to come before a write-back or a pixel read, because it creates the textures and
 * sets the width and height that those use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs_gl/gl_test_context.h"

namespace {

using gl_test::GLTest;

// Sets or clears environment variables for one scope, restoring what was there.
class ScopedEnv {
public:
    // A null value unsets the variable, so a case can count on its absence even when the calling
    // shell exports it.
    void set(const char* name, const char* value) {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Runs backwards so that a name set twice ends at its oldest value: the first entry saved is
    // the last one restored.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    // An unset variable and one set to the empty string both save an empty value; had tells them
    // apart, and it matters here because an empty KIVO_GL_RT_READBACK counts as set.
    struct Saved {
        std::string name, value;
        bool had;
    };
    void remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
    }
    std::vector<Saved> saved_;
};

class GSGLRendererTest : public GLTest {
protected:
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GSCpuBackend cpu{1};
};

TEST_F(GSGLRendererTest, EnvironmentDecidesWhichProgramsExist) {
    struct Case {
        const char* rtReadback;
        const char* cpuReload;
        const char* gpuDecode;
        bool writeBack, reload, decodeOnGpu;
    };
    // KIVO_GL_RT_READBACK takes away both programs, KIVO_GL_CPU_RELOAD the reload program alone,
    // and neither touches decoding. KIVO_GL_GPU_DECODE is judged by its numeric value instead, and
    // is on when unset.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true, true, true},
        {"0", nullptr, nullptr, false, false, true},  // set at all is on, "0" included
        {"", "1", nullptr, false, false, true},
        {nullptr, "0", nullptr, true, false, true},
        {nullptr, nullptr, "0", true, true, false},
        {nullptr, nullptr, "off", true, true, false},  // not a number: 0
        {nullptr, nullptr, "2", true, true, true},
    };
    for (const Case& c : cases) {
        // Declared before the renderer, so it is destroyed after it: the variables hold their test
        // values for the renderer's whole life.
        ScopedEnv env;
        env.set("KIVO_GL_RT_READBACK", c.rtReadback);
        env.set("KIVO_GL_CPU_RELOAD", c.cpuReload);
        env.set("KIVO_GL_GPU_DECODE", c.gpuDecode);
        GSGLRenderer renderer(vram.data(), cpu, eglProc);
        auto& s = renderer.impl();
        SCOPED_TRACE(std::string(c.rtReadback ? c.rtReadback : "-") + "/" + (c.cpuReload ? c.cpuReload : "-") +
                     "/" + (c.gpuDecode ? c.gpuDecode : "-"));
        EXPECT_NE(s.drawProgram, 0u);
        EXPECT_EQ(s.writeBackProgram != 0, c.writeBack);
        EXPECT_EQ(s.reloadProgram != 0, c.reload);
        EXPECT_EQ(s.gpuDecode, c.decodeOnGpu);
        EXPECT_NE(s.textureBarrier, nullptr);
        // Uniforms the draw path sets exist in the linked program, and the cache answers the same twice.
        for (const char* name : {"uSize", "uTexMode", "uTpsm", "uFbmsk", "uZScale", "uBlend", "uAtst"}) {
            const GLint first = s.loc(name);
            EXPECT_GE(first, 0) << name;
            EXPECT_EQ(s.loc(name), first);
        }
        EXPECT_EQ(s.loc("uNoSuchUniform"), -1);
        // A failed lookup is cached too, as -1, under the name that was asked for.
        EXPECT_EQ(s.uniformLocations.count("uNoSuchUniform"), 1u);
    }
}

TEST_F(GSGLRendererTest, StatisticsRestartAndNativeFramesCountOnlyTaggedFrames) {
    GSGLRenderer renderer(vram.data(), cpu, eglProc);
    auto& s = renderer.impl();
    renderer.EndFrame();  // nothing tagged: no frame counted
    EXPECT_EQ(s.nativeFrames, 0u);

    // The counters are filled by hand, so the expected text depends on no drawing. Each
    // nativeBatches entry maps a tag to the number of batches that carried it in the current
    // frame.
    s.primitives = 7;
    s.alphaFailApprox = 2;
    s.readbackCauses["draw/0x00"] = {3, 1.6};
    s.nativeBatches = {{5, 2}, {9, 1}};
    renderer.EndFrame();
    s.nativeBatches = {{5, 3}};
    renderer.EndFrame();
    // The first frame has 2 + 1 batches and the second 3, so 6 in total and 3.0 a frame. Tag 5
    // repeats twice, and 2 of 6 is the 33.3% expected below. EndFrame hands the current map over
    // as the previous one, which is why one entry is left there.
    EXPECT_EQ(s.nativeFrames, 2u);
    EXPECT_EQ(s.nativeBatchTotal, 6u);
    EXPECT_EQ(s.nativeBatchesRepeated, 2u);  // tag 5: min(2, 3)
    EXPECT_EQ(s.nativeBatchesPrev.size(), 1u);
    EXPECT_TRUE(s.nativeBatches.empty());

    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test.
    const std::string first = renderer.TakeStats();
    EXPECT_EQ(first.rfind("7 primitives in 0 GL draw calls", 0), 0u) << first;
    EXPECT_NE(first.find(", 2 alpha-test fail modes approximated"), std::string::npos) << first;
    EXPECT_NE(first.find("; native geometry: 0 triangles, 3.0 batches/frame over 2 frames, 33.3% found in the "
                         "previous frame"),
              std::string::npos)
        << first;
    // The 1.6 ms recorded above is printed rounded to whole milliseconds.
    EXPECT_NE(first.find("; readbacks by cause/psm: draw/0x00 3 (2 ms)"), std::string::npos) << first;

    // The second call shows that the first one cleared the counters; the optional parts vanish
    // when their counts are zero.
    const std::string second = renderer.TakeStats();
    EXPECT_EQ(second.rfind("0 primitives in 0 GL draw calls", 0), 0u) << second;
    for (const char* optional : {"approximated", "native geometry", "readbacks by cause"})
        EXPECT_EQ(second.find(optional), std::string::npos) << optional;
}

TEST_F(GSGLRendererTest, ResetDropsThePendingBatch) {
    GSGLRenderer renderer(vram.data(), cpu, eglProc);
    auto& s = renderer.impl();
    // An open batch is imitated by setting its fields. Reset must leave nothing of it and advance
    // the generation by exactly one.
    s.batchOpen = true;
    s.vertices.assign(22, 1.0f);
    const uint64_t generation = s.generation;
    renderer.Reset();
    EXPECT_FALSE(s.batchOpen);
    EXPECT_TRUE(s.vertices.empty());
    EXPECT_EQ(s.generation, generation + 1);
}

// The base bp counts blocks, 32 to a page, and bw counts units of 64 pixels.
struct Layout {
    uint32_t bp, bw, height;
};
// The first starts at page 2 and is 192 pixels wide. The second starts at page 511, the last of
// the 512 pages of 8 KiB in 4 MiB, so its next page is page 0.
const Layout kLayouts[] = {{64, 3, 96}, {511 * 32, 2, 128}};

// The low four bits choose the range: 2^32 for 0, 2^24 for 1, 2^16 for the 16-bit formats 2 and
// 0x0A. A depth texel holds the GS value divided by this, and reload, write-back and the
// comparison must all use the same scale.
float zScaleOf(uint32_t psm) {
    const uint32_t fmt = psm & 0x0F;
    return fmt == 0 ? 4294967296.0f : fmt == 1 ? 16777216.0f : 65536.0f;
}

// A target (colour and depth texture on one framebuffer) filled by the reload program from vramTexture.
class GSGLProgramTest : public GSGLRendererTest {
protected:
    void SetUp() override {
        GSGLRendererTest::SetUp();
        renderer = std::make_unique<GSGLRenderer>(vram.data(), cpu, eglProc);
    }
    // Deleting GL objects needs a live context, so the target and the renderer go before the base
    // fixture is torn down.
    void TearDown() override {
        dropTarget();
        renderer.reset();
        GSGLRendererTest::TearDown();
    }
    GSGLRenderer::Impl& s() { return renderer->impl(); }

    // The bytes travel as 1024 x 1024 texels of one 32-bit word each, so the vector must hold the
    // full 4 MiB. The whole previous content is replaced.
    void upload(const std::vector<uint8_t>& memory) {
        g_gl.BindTexture(GL_TEXTURE_2D, s().vramTexture);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1024, 1024, GL_RED_INTEGER, GL_UNSIGNED_INT, memory.data());
    }
    std::vector<uint8_t> download() {
        std::vector<uint8_t> memory(GSMem::kMemoryBytes);
        g_gl.BindTexture(GL_TEXTURE_2D, s().vramTexture);
        g_gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, memory.data());
        return memory;
    }

    // Leaves the new framebuffer bound, which the pixel reads in the tests rely on. Both textures
    // start with undefined content, so a pixel the program misses can show up as wrong.
    void reload(const Layout& layout, uint32_t psm) {
        dropTarget();
        width = static_cast<int>(layout.bw * 64);
        height = static_cast<int>(layout.height);
        g_gl.GenTextures(1, &colour);
        g_gl.BindTexture(GL_TEXTURE_2D, colour);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        nearest();
        g_gl.GenTextures(1, &depth);
        g_gl.BindTexture(GL_TEXTURE_2D, depth);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                        nullptr);
        nearest();
        // One framebuffer carries both attachments, so the same set-up serves colour and depth
        // formats.
        g_gl.GenFramebuffers(1, &framebuffer);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        ASSERT_EQ(g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

        const GLuint program = s().reloadProgram;
        g_gl.Viewport(0, 0, width, height);
        g_gl.Enable(GL_DEPTH_TEST);  // depth is written only with the test on
        // The depth texture has not been cleared; any other comparison could reject fragments
        // against its undefined content.
        g_gl.DepthFunc(GL_ALWAYS);
        g_gl.DepthMask(GL_TRUE);
        g_gl.UseProgram(program);
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, s().vramTexture);
        // GL silently ignores a uniform whose location is -1, so a misspelt name here would appear
        // only as wrong pixels.
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uVram"), 0);
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uBp"), static_cast<GLint>(layout.bp));
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uBw"), static_cast<GLint>(layout.bw));
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uPsm"), static_cast<GLint>(psm));
        g_gl.Uniform1f(g_gl.GetUniformLocation(program, "uZScale"), zScaleOf(psm));
        g_gl.BindVertexArray(s().reloadVertexArray);
        // A single triangle has to cover the whole viewport, since the test compares every pixel.
        g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
        g_gl.Disable(GL_DEPTH_TEST);
    }

    void writeBack(const Layout& layout, uint32_t psm) {
        const GLuint program = s().writeBackProgram;
        // Formats 0x30 to 0x3A live in the depth texture. With bit 0x80 added, as in 0xB1, the
        // same layout is held in the colour texture.
        const bool depthTarget = (psm & 0x30) == 0x30 && !(psm & 0x80);
        g_gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
        g_gl.UseProgram(program);
        // Bound for reading as well as writing: a 24- or 16-bit pixel replaces only part of a word
        // and the rest has to be kept.
        g_gl.BindImageTexture(0, s().vramTexture, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        g_gl.ActiveTexture(GL_TEXTURE0);
        g_gl.BindTexture(GL_TEXTURE_2D, depthTarget ? depth : colour);
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uTarget"), 0);
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uBp"), static_cast<GLint>(layout.bp));
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uBw"), static_cast<GLint>(layout.bw));
        g_gl.Uniform1i(g_gl.GetUniformLocation(program, "uPsm"), static_cast<GLint>(psm));
        g_gl.Uniform1f(g_gl.GetUniformLocation(program, "uZScale"), zScaleOf(psm));
        g_gl.Uniform2i(g_gl.GetUniformLocation(program, "uOrigin"), 0, 0);
        // Width and height must be multiples of 8 for the division to cover the target: 192 x 96
        // gives 24 x 12 groups.
        g_gl.DispatchCompute(width / 8, height / 8, 1);
        // Image stores are not ordered with later texture reads by themselves; without this
        // barrier download could return old words.
        g_gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
    }

    // Without mipmaps a texture is complete (and sampled at all) only with non-mipmap filters.
    static void nearest() {
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    // Does nothing when no target exists, so it can run before the first reload and again at
    // tear-down.
    void dropTarget() {
        if (!framebuffer) return;
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.DeleteFramebuffers(1, &framebuffer);
        g_gl.DeleteTextures(1, &colour);
        g_gl.DeleteTextures(1, &depth);
        framebuffer = colour = depth = 0;
    }

    std::unique_ptr<GSGLRenderer> renderer;
    GLuint colour = 0, depth = 0, framebuffer = 0;
    int width = 0, height = 0;
};

// The standard fixes the sequence mt19937 gives for a seed, so a failing pixel can be reproduced.
std::vector<uint8_t> randomMemory(uint32_t seed) {
    std::vector<uint8_t> memory(GSMem::kMemoryBytes);
    std::mt19937 random(seed);
    for (size_t i = 0; i < memory.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(&memory[i], &word, 4);
    }
    return memory;
}

// The reload program addresses GS memory with the GPU's copy of the swizzle tables; every pixel it
// fills must be what GSMem's reader of the same format finds at that pixel, for every target format,
// odd buffer widths, and a buffer starting in the last page (whose rows wrap to page 0).
TEST_F(GSGLProgramTest, ReloadReadsEveryTargetFormatAsGSMemDoes) {
    ASSERT_NE(s().reloadProgram, 0u);
    vram = randomMemory(20261219);
    upload(vram);
    const uint32_t formats[] = {0x00, 0x01, 0x02, 0x0A, 0xB0, 0xB1, 0xB2, 0xBA, 0x30, 0x31, 0x32, 0x3A};
    for (const Layout& layout : kLayouts) {
        for (const uint32_t psm : formats) {
            SCOPED_TRACE("psm " + std::to_string(psm) + " bp " + std::to_string(layout.bp));
            reload(layout, psm);
            const bool depthTarget = (psm & 0x30) == 0x30 && !(psm & 0x80);
            const uint32_t fmt = psm & 0x0F;
            const float zScale = zScaleOf(psm);
            std::vector<uint8_t> pixels(width * height * 4);
            std::vector<float> depths(width * height);
            g_gl.ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            g_gl.ReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
            const GSMem::Reader read = GSMem::readerFor(psm);
            int wrong = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const uint32_t v = read(vram.data(), layout.bp, layout.bw, x, y);
                    const size_t i = static_cast<size_t>(y) * width + x;
                    bool ok;
                    if (depthTarget) {
                        // 24 bits of float mantissa: PSMZ32 values above 2^24 come back rounded.
                        const double got = static_cast<double>(depths[i]) * zScale;
                        // Near 2^32 neighbouring floats are 256 apart, while the tolerance there
                        // is about 513. Values of 24 or 16 bits fit the mantissa exactly, so for
                        // them equality is demanded.
                        ok = fmt == 0 ? std::abs(got - v) <= v * 0x1p-23 + 1.0 : got == v;
                    } else {
                        uint32_t want;
                        if (fmt <= 1) {
                            // A 24-bit pixel has no alpha of its own and must read as 0x80 in the
                            // top byte.
                            want = fmt == 1 ? ((v & 0xFFFFFFu) | 0x80000000u) : v;
                        } else {
                            // Each 5-bit channel moves to the top of its byte with the low three
                            // bits zero, and the single alpha bit becomes 0x80: 0x8001 gives
                            // 0x80000008.
                            want = ((v & 31u) << 3) | (((v >> 5) & 31u) << 11) | (((v >> 10) & 31u) << 19) |
                                   ((v & 0x8000u) ? 0x80000000u : 0u);
                        }
                        // The cast keeps an alpha of 0x80 or more from being shifted into the sign
                        // bit of an int.
                        const uint32_t got = pixels[i * 4] | pixels[i * 4 + 1] << 8 | pixels[i * 4 + 2] << 16 |
                                             static_cast<uint32_t>(pixels[i * 4 + 3]) << 24;
                        ok = got == want;
                    }
                    // Reports three pixels at most for each format, but keeps counting the rest.
                    if (!ok && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Reloading a target from one memory image and writing it back over another must leave exactly what
// GSMem's writer gives: the target's pixels replaced, the top byte of 24-bit words and the other half
// of 16-bit words untouched, nothing else changed.
TEST_F(GSGLProgramTest, WriteBackStoresEveryTargetFormatAsGSMemDoes) {
    ASSERT_NE(s().writeBackProgram, 0u);
    const std::vector<uint8_t> source = randomMemory(7), destination = randomMemory(8);
    // Format 0x30 is absent because this test compares bytes, and 32-bit depths do not all survive
    // a float texture exactly.
    const uint32_t formats[] = {0x00, 0x01, 0x02, 0x0A, 0xB0, 0xB1, 0xB2, 0xBA, 0x31, 0x32, 0x3A};
    for (const Layout& layout : kLayouts) {
        for (const uint32_t psm : formats) {
            SCOPED_TRACE("psm " + std::to_string(psm) + " bp " + std::to_string(layout.bp));
            upload(source);
            reload(layout, psm);
            // Overwrites the source once the target has taken its pixels, so whatever the
            // write-back fails to store still shows destination bytes.
            upload(destination);
            writeBack(layout, psm);
            std::vector<uint8_t> want = destination, scratch = source;
            const GSMem::Reader read = GSMem::readerFor(psm);
            const GSMem::Writer write = GSMem::writerFor(psm);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    write(want.data(), layout.bp, layout.bw, x, y, read(scratch.data(), layout.bp, layout.bw, x, y));
            const std::vector<uint8_t> got = download();
            // All of memory is compared, not only the target's pages, so a store outside the
            // target is counted too.
            size_t wrong = 0, first = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && wrong++ == 0) first = i;
            EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
        }
    }
}

}  // namespace
