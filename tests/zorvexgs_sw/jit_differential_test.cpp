// Generated set-up and scanline functions against the reference ones, bit for bit, over random
// keys, primitives and spans from fixed seeds, at every vector level the host can run.
#include "jit_kit.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvexgs_state/state_capture.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "GS/Renderers/SW/GSRendererSW.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace jittest;

// The set-up stores of a key compared with the reference's, leaving out what the generated code
// writes on purpose beyond it: depth steps under zequal and lane entries 1-3 under notest.
void ExpectSameSetup(const GSScanlineLocalData& ref, const GSScanlineLocalData& jit, GSScanlineSelector sel,
                     int* differences) {
    GSScanlineLocalData a = ref, b = jit;
    const bool depth = sel.zw || sel.ztest;
    if (depth && sel.zequal && sel.prim != GS_SPRITE_CLASS) {
        b.groupStep.z = a.groupStep.z;
        for (auto& lo : b.laneOffset)
            lo.z = a.laneOffset[&lo - b.laneOffset].z;
    }
    if (sel.notest)
        for (int k = 1; k < 4; k++)
            b.laneOffset[k] = a.laneOffset[k];
    if (std::memcmp(&a, &b, sizeof(a)) != 0) {
        ++*differences;
        ADD_FAILURE() << "set-up differs for " << std::hex << (sel.key & GSScanlineSelector::kSetupPrimMask) << " "
                      << sel.ToString();
    }
}

struct Counts {
    // fusedLod: spans of mipmapped keys with a per-pixel level where the reference's fused form of the
    // level of detail (what FMA code computes) draws other pixels than its two-rounding form.
    int keys = 0, generated = 0, spans = 0, differences = 0, fusedLod = 0;
    size_t largest = 0;
};

// The n-th key of a run; random valid keys unless a run names its own.
using KeySource = std::function<GSScanlineSelector(std::mt19937& rng, int n)>;
// A span's start vertex; random, with q from 0.5 to 2, unless a run names its own.
using ScanSource = std::function<void(GSVertexSW& scan, std::mt19937& rng)>;

void RunKeys(u32 seed, int keyCount, Counts& c,
             const KeySource& next = [](std::mt19937& rng, int) { return RandomSelector(rng); },
             const ScanSource& scanOf = [](GSVertexSW& v, std::mt19937& rng) { RandomVertex(v, rng, 32640.0f); }) {
    std::mt19937 rng(seed);
    Scene scene;
    GSDrawScanline drawer;
    for (int n = 0; n < keyCount; n++) {
        GSScanlineSelector sel = next(rng, n);
        scene.Prepare(sel, rng);
        isa_native::GSRasterizerData data;
        data.global = scene.global;
        ASSERT_TRUE(drawer.SetupDraw(data));
        c.keys++;
        const GSScanlineSelector drawSel = data.global.selector;
        const bool generated = data.global.drawScanline != static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline);
        EXPECT_EQ(generated, isa_native::GSDrawScanlineCodeGenerator::IsGenerated(sel.key)) << sel.ToString();
        c.generated += generated;
        EXPECT_NE(data.global.setupPrim, &GSDrawScanline::CSetupPrim);

        alignas(32) GSVertexSW vertices[3];
        for (auto& v : vertices)
            RandomVertex(v, rng, n % 5 == 0 ? 70000.0f : 32640.0f);
        alignas(32) GSVertexSW dscan;
        RandomDerivative(dscan, rng);
        const u16 index[3] = {0, 1, 2};

        alignas(32) GSScanlineLocalData ref{}, jit{};
        std::memset(static_cast<void*>(&ref), 0x5A, sizeof(ref));
        std::memset(static_cast<void*>(&jit), 0x5A, sizeof(jit));
        isa_native::GSDrawScanline::BeginDraw(data, ref);
        isa_native::GSDrawScanline::BeginDraw(data, jit);
        GSDrawScanline::CSetupPrim(vertices, index, dscan, ref);
        data.global.setupPrim(vertices, index, dscan, jit);
        ExpectSameSetup(ref, jit, drawSel, &c.differences);
        if (!generated)
            continue;

        for (int s = 0; s < 4; s++) {
            alignas(32) GSVertexSW scan;
            scanOf(scan, rng);
            int left = std::uniform_int_distribution<int>(0, 7)(rng);
            int pixels = std::uniform_int_distribution<int>(1, 40)(rng);
            if (sel.notest) {
                left &= ~3;
                pixels = (pixels + 3) & ~3;
            }
            const int top = std::uniform_int_distribution<int>(0, 7)(rng);
            scene.Randomise(rng);
            const std::vector<u8> before = scene.Window();
            GSDrawScanline::CDrawScanline(pixels, left, top, scan, ref);
            std::vector<u8> expected = scene.Window();
            // Edge pixels: the draw's edge function against the reference edge drawing.
            const bool edge = sel.aa1 && (s & 1);
            if (edge) {
                scene.Restore(before);
                pixels = std::uniform_int_distribution<int>(1, 4)(rng);
                GSDrawScanline::CDrawEdge(pixels, left, top, scan, ref);
                expected = scene.Window();
            }
            scene.Restore(before);
            if (edge)
                data.global.drawEdge(pixels, left, top, scan, jit);
            else
                data.global.drawScanline(pixels, left, top, scan, jit);
            c.spans++;
            const std::vector<u8> got = scene.Window();
            // With FMA a per-pixel level of detail is held to the reference's fused form; where
            // that differs from the two-rounding form the span counts as an allowed difference.
            if (g_cpu.hasFMA && sel.mmin && !sel.lcm) {
                scene.Restore(before);
                GSDrawScanline::SetFusedLevelOfDetailForTesting(true);
                if (edge)
                    GSDrawScanline::CDrawEdge(pixels, left, top, scan, ref);
                else
                    GSDrawScanline::CDrawScanline(pixels, left, top, scan, ref);
                GSDrawScanline::SetFusedLevelOfDetailForTesting(false);
                const std::vector<u8> fused = scene.Window();
                c.fusedLod += fused != expected;
                expected = fused;
            }
            if (got != expected) {
                c.differences++;
                size_t at = 0;
                while (got[at] == expected[at])
                    at++;
                at &= ~size_t{3};
                u32 want, have, was;
                std::memcpy(&want, &expected[at], 4);
                std::memcpy(&have, &got[at], 4);
                std::memcpy(&was, &before[at], 4);
                ADD_FAILURE() << "span differs: left " << left << " pixels " << pixels << " top " << top << " at window byte "
                              << at << std::hex << ": reference 0x" << want << ", generated 0x" << have << ", before 0x"
                              << was << "; z " << scan.position.d[1] << " key " << sel.key << " " << sel.ToString();
            }
        }
    }
    for (const auto& [key, bytes] : drawer.DrawScanlineMap().Sizes()) {
        std::printf("scanline %016llx: %zu bytes\n", static_cast<unsigned long long>(key), bytes);
        c.largest = std::max(c.largest, bytes);
    }
    for (const auto& [key, bytes] : drawer.SetupPrimMap().Sizes()) {
        std::printf("setup %016llx: %zu bytes\n", static_cast<unsigned long long>(key), bytes);
        c.largest = std::max(c.largest, bytes);
    }
}

TEST(JitDifferential, GeneratedFunctionsMatchTheReference) {
    Counts c;
    RunKeys(1234, 1500, c);
    RunKeys(98765, 1500, c);
    // Keys as the renderer derives them: an unused frame or depth buffer has format class 3, which
    // must not keep the key on the reference path (most draws without depth are such keys).
    Counts derived;
    RunKeys(13579, 600, derived, [](std::mt19937& rng, int) { return AsDerived(RandomSelector(rng)); });
    c.keys += derived.keys, c.generated += derived.generated, c.spans += derived.spans;
    c.differences += derived.differences, c.largest = std::max(c.largest, derived.largest);
    c.fusedLod += derived.fusedLod;
    std::printf("vector level %d: %d keys (%d generated scanline), %d spans compared, %d differences, %d from the "
                "fused level of detail\n",
                static_cast<int>(g_cpu.vectorISA), c.keys, c.generated, c.spans, c.differences, c.fusedLod);
    std::printf("largest function: %zu bytes\n", c.largest);
    EXPECT_EQ(c.differences, 0);
    EXPECT_GT(c.generated, 0);
    EXPECT_EQ(derived.generated, derived.keys);
    EXPECT_LT(c.largest, GSDrawScanline::kCodeSlotSize);
}

// A q of 0, of the other sign or far below the coordinates takes s/q and t/q past the integers: the
// conversion gives 0x80000000 there, and the bilinear half-texel step from it wraps in the lane.
TEST(JitDifferential, CoordinatesPastTheIntegersMatchTheReference) {
    Counts c;
    RunKeys(
        86420, 400, c,
        [](std::mt19937& rng, int) {
            GSScanlineSelector s = RandomSelector(rng);
            s.fst = 0, s.ltf = 1;
            if (s.tfx == 4)
                s.tfx = 0;
            return s;
        },
        [](GSVertexSW& v, std::mt19937& rng) {
            RandomVertex(v, rng, 32640.0f);
            const float q[] = {0.0f, 1.0e-30f, -1.0e-30f, -0.75f, 1.0e-4f};
            v.texCoord.f[2] = q[std::uniform_int_distribution<int>(0, 4)(rng)];
            v.texCoord.f[0] = -v.texCoord.f[0] - 1.0f;
        });
    std::printf("%d keys, %d spans compared, %d differences\n", c.keys, c.spans, c.differences);
    EXPECT_EQ(c.differences, 0);
    EXPECT_GT(c.spans, 0);
}

// The selectors of every draw of the sample title's capture, drawn by the software renderer on the
// calling thread; empty with the reason in *skip when there is no capture.
std::vector<GSScanlineSelector> SampleCaptureKeys(std::string* skip) {
    statecap::Capture cap;
    *skip = statecap::LoadSample(cap);
    if (!skip->empty())
        return {};
    static std::set<u64> seen;
    seen.clear();
    isa_native::GSRendererSW::SetDrawObserverForTesting(
        [](const isa_native::GSRendererSW::SharedData& d) { seen.insert(d.global.selector.key); });
    {
        GSVertexSW::InitStatic();
        auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 0);
        if (!r) {
            *skip = "the software renderer could not be built";
            return {};
        }
        std::memcpy(r->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
        for (const statecap::Record& rec : cap.records) {
            if (rec.vsync)
                r->Flush(GSFlushReason::VSYNC);
            else if (rec.packet.size() >= 16)
                r->Transfer<3>(rec.packet.data(), static_cast<u32>(rec.packet.size() / 16));
        }
        r->Flush(GSFlushReason::VSYNC);
    }
    isa_native::GSRendererSW::SetDrawObserverForTesting(nullptr);
    std::vector<GSScanlineSelector> keys;
    for (u64 key : seen) {
        GSScanlineSelector sel;
        sel.key = key;
        keys.push_back(sel);
    }
    return keys;
}

// The keys a real title draws with, each over many random spans and memories.
TEST(JitDifferential, TheSampleCapturesKeysMatchTheReference) {
    std::string skip;
    const std::vector<GSScanlineSelector> keys = SampleCaptureKeys(&skip);
    if (keys.empty())
        GTEST_SKIP() << (skip.empty() ? "the capture has no draws" : skip);
    Counts c;
    RunKeys(2468, static_cast<int>(keys.size()) * 16, c,
            [&](std::mt19937&, int n) { return keys[static_cast<size_t>(n) % keys.size()]; });
    std::printf("sample capture: %zu keys seen, %d spans compared, %d differences\n", keys.size(), c.spans,
                c.differences);
    for (const GSScanlineSelector& sel : keys)
        std::printf("sample key %016llx %s\n", static_cast<unsigned long long>(sel.key), sel.ToString().c_str());
    EXPECT_EQ(c.differences, 0);
    // Every key the title draws with runs generated code: none of them needs the reference path.
    EXPECT_EQ(c.generated, c.keys);
}

// The reference rounds depths and levels of detail to even whatever the thread's rounding mode;
// a drawing thread that runs with another mode must get the same pixels from generated code.
TEST(JitDifferential, ThreadRoundingModeDoesNotChangeThePixels) {
    const unsigned int saved = _MM_GET_ROUNDING_MODE();
    _MM_SET_ROUNDING_MODE(_MM_ROUND_TOWARD_ZERO);
    Counts c;
    RunKeys(4321, 600, c);
    _MM_SET_ROUNDING_MODE(saved);
    std::printf("rounding toward zero: %d keys, %d spans compared, %d differences\n", c.keys, c.spans, c.differences);
    EXPECT_EQ(c.differences, 0);
}

TEST(JitDifferential, EveryVectorLevelMatchesTheReference) {
    // Mipmapped sampling is generated too. Without FMA every key matches bit for bit; with FMA the
    // per-pixel level of detail rounds once per fused step, and a span may differ only where the
    // reference's fused form gives the generated pixels (a level boundary, a blend fraction). Random
    // spans seldom meet a level boundary: which form each flag gives is held by
    // LevelBoundariesFollowTheProcessorsFma.
    const std::pair<const char*, const char*> levels[] = {{"sse4", "0"}, {"avx", "0"}, {"avx2", "0"}, {"avx2", "1"}};
    for (const auto& [level, fma] : levels) {
        const auto r = child_process::runThisTestBinary(
            "JitDifferential.GeneratedFunctionsMatchTheReference",
            {std::string("OVERRIDE_VECTOR_ISA=") + level, std::string("OVERRIDE_FMA=") + fma});
        EXPECT_EQ(r.exitCode, 0) << level << " fma " << fma << "\n" << r.output;
        EXPECT_NE(r.output.find(" 0 differences,"), std::string::npos) << level << " fma " << fma << "\n" << r.output;
    }
}

// Pixels whose level of detail lies at a level boundary, found by sweeping q in steps of one unit in
// the last place around the q that puts nearest-level sampling exactly between two levels: where the
// reference's two-rounding and fused forms of the level of detail pick different levels, generated code
// must pick the level of the form the processor's FMA flag names.
TEST(JitDifferentialChild, DISABLED_LevelBoundaries) {
    std::mt19937 rng(2027);
    Scene scene;
    GSDrawScanline drawer;
    int boundaries = 0, asFused = 0, asTwoRounding = 0, neither = 0;
    for (int attempt = 0; attempt < 64; attempt++) {
        GSScanlineSelector sel = RandomSelector(rng);
        // Nothing but the texture decides the pixel: decal, no tests, no blend, no fog, a triangle.
        sel.prim = GS_TRIANGLE_CLASS, sel.fpsm = 0, sel.fwrite = 1, sel.ftest = 0, sel.atst = 1, sel.afail = 0;
        sel.date = 0, sel.abe = 0, sel.aa1 = 0, sel.fge = 0, sel.dthe = 0, sel.tfx = 1, sel.tcc = 1;
        sel.zw = 0, sel.ztest = 0, sel.zpsm = 3, sel.notest = 0, sel.edge = 0;
        sel.mmin = 1, sel.lcm = 0, sel.fst = 0;
        scene.Prepare(sel, rng);
        const int L = attempt % 4;
        const float K = static_cast<float>(16 + attempt % 48) * 4096.0f;  // 1.0 to 3.9375
        for (int k = 0; k < 4; k++) {
            scene.global.lodL.f[k] = static_cast<float>(static_cast<s32>(0xFFFF0000u << L));
            scene.global.lodK.f[k] = K;
            scene.global.lodMax.f[k] = 6.0f * 65536.0f;
            scene.global.frameMask.u[k] = 0;
        }
        isa_native::GSRasterizerData data;
        data.global = scene.global;
        ASSERT_TRUE(drawer.SetupDraw(data));
        alignas(32) GSVertexSW vertices[3], dscan{};
        for (auto& v : vertices)
            RandomVertex(v, rng, 32640.0f);
        const u16 index[3] = {0, 1, 2};
        alignas(32) GSScanlineLocalData ref{}, jit{};
        isa_native::GSDrawScanline::BeginDraw(data, ref);
        isa_native::GSDrawScanline::BeginDraw(data, jit);
        GSDrawScanline::CSetupPrim(vertices, index, dscan, ref);
        data.global.setupPrim(vertices, index, dscan, jit);
        alignas(32) GSVertexSW scan;
        RandomVertex(scan, rng, 32640.0f);
        // Texel (0, 0) of every level: only the level changes the pixel.
        scan.texCoord.f[0] = scan.texCoord.f[1] = 0.0f;
        scene.Randomise(rng);
        const std::vector<u8> before = scene.Window();
        auto draw = [&](u32 qBits, int form) {
            std::memcpy(&scan.texCoord.f[2], &qBits, 4);
            scene.Restore(before);
            GSDrawScanline::SetFusedLevelOfDetailForTesting(form == 1);
            if (form == 2)
                data.global.drawScanline(1, 0, 0, scan, jit);
            else
                GSDrawScanline::CDrawScanline(1, 0, 0, scan, ref);
            GSDrawScanline::SetFusedLevelOfDetailForTesting(false);
            return scene.Window();
        };
        // Where the 16.16 level of detail rounds to (n << 16) + 0x8000 or one less, levels n and n + 1
        // meet: near q0 by the exact log2, found exactly by halving on the reference's own pixels.
        const float n = std::floor(K / 65536.0f);
        const float q0 = std::exp2((K - (n * 65536.0f + 32767.5f)) / (65536.0f * static_cast<float>(1 << L)));
        u32 lo = std::bit_cast<u32>(q0 * 0.97f), hi = std::bit_cast<u32>(q0 * 1.03f);
        const std::vector<u8> atLo = draw(lo, 0);
        if (atLo == draw(hi, 0))
            continue;  // the two levels' texels are alike
        while (hi - lo > 1) {
            const u32 mid = lo + (hi - lo) / 2;
            (draw(mid, 0) == atLo ? lo : hi) = mid;
        }
        for (u32 qBits = lo - 50; qBits < lo + 50; qBits++) {
            const std::vector<u8> twoRounding = draw(qBits, 0), fused = draw(qBits, 1);
            if (fused == twoRounding)
                continue;
            boundaries++;
            const std::vector<u8> got = draw(qBits, 2);
            asFused += got == fused;
            asTwoRounding += got == twoRounding;
            neither += got != fused && got != twoRounding;
        }
    }
    std::printf("level boundaries %d: as the fused form %d, as the two-rounding form %d, neither %d (fma %d)\n",
                boundaries, asFused, asTwoRounding, neither, g_cpu.hasFMA ? 1 : 0);
}

TEST(JitDifferential, LevelBoundariesFollowTheProcessorsFma) {
    if (!g_cpu.hasFMA || g_cpu.vectorISA < ProcessorFeatures::VectorISA::AVX2)
        GTEST_SKIP() << "this processor has no FMA";
    for (const char* fma : {"0", "1"}) {
        const auto r = child_process::runThisTestBinary(
            "JitDifferentialChild.DISABLED_LevelBoundaries",
            {"OVERRIDE_VECTOR_ISA=avx2", std::string("OVERRIDE_FMA=") + fma, "GTEST_ALSO_RUN_DISABLED_TESTS=1"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        int boundaries = -1, asFused = -1, asTwoRounding = -1, neither = -1, flag = -1;
        const size_t at = r.output.find("level boundaries ");
        ASSERT_NE(at, std::string::npos) << r.output;
        ASSERT_EQ(std::sscanf(r.output.c_str() + at,
                              "level boundaries %d: as the fused form %d, as the two-rounding form %d, neither %d (fma %d)",
                              &boundaries, &asFused, &asTwoRounding, &neither, &flag),
                  5)
            << r.output;
        SCOPED_TRACE(r.output);
        // The sweep must have met some boundaries to say anything.
        EXPECT_GT(boundaries, 0);
        EXPECT_EQ(neither, 0);
        EXPECT_EQ(std::string(fma) == "1" ? asFused : asTwoRounding, boundaries);
    }
}

// Under an emulated processor without AVX a VEX instruction stops the process with SIGILL, so a
// clean run proves the SSE4.1 form never emits one.
TEST(JitDifferential, SseFormRunsOnAProcessorWithoutAvx) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory does not fit an emulated process; the plain build runs this.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
    if (std::system("command -v qemu-x86_64 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-x86_64 is not installed";
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string qemu = "qemu-x86_64", cpu = "-cpu", model = "Nehalem", filter =
        "--gtest_filter=JitDifferential.GeneratedFunctionsMatchTheReference";
    char* argv[] = {qemu.data(), cpu.data(), model.data(), exe, filter.data(), nullptr};
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    ::unsetenv("OVERRIDE_VECTOR_ISA");
    ASSERT_EQ(::posix_spawnp(&pid, "qemu-x86_64", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
    EXPECT_NE(out.find("vector level 0:"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 differences"), std::string::npos) << out;
}

}  // namespace
