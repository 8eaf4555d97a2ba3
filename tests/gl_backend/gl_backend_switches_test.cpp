// The switches read once per process, each in a child: the factory's choice of backend, the pacing
// and statistics lines every 300 presents, and the interpolating backend's trace lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gl/gl_interp.h"
#include "gs/gs_backends.h"
#include "tests/gl_backend/gl_backend_rig.h"
#include "tests/testkit/child_process.h"

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// In an ordinary run of the whole binary this test skips itself. The parent test sets the variable
// and reads the printed line, which is the only way the result gets back.
TEST(GLSwitchesChild, Factory) {
    if (!std::getenv("KIVO_GL_SWITCH_CHILD")) GTEST_SKIP() << "runs as a child of GLSwitches.*";
    GSRegisters registers;
    // Nothing starts before Initialize, so the choice can be seen without a context.
    const std::unique_ptr<GSRasterBackend> backend = CreateGLGSBackend(registers);
    std::printf("backend=%s\n", dynamic_cast<InterpBackend*>(backend.get()) ? "interp"
                                : dynamic_cast<GLBackend*>(backend.get()) ? "plain"
                                                                          : "other");
}

// Only the first character decides: "10" selects interpolation as "1" does, while "yes" and an
// empty value leave the plain backend, as an unset variable does.
TEST(GLSwitches, InterpolatingBackendOnlyWhenTheSwitchBeginsWithOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "interp"}, {"10", "interp"}, {"0", "plain"}, {"", "plain"}, {nullptr, "plain"}, {"yes", "plain"},
    };
    for (auto [value, expected] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
        std::vector<std::string> env = {"KIVO_GL_SWITCH_CHILD=1"};
        // For the unset case a variable of another name fills the place, so the test passes no
        // KIVO_GL_INTERP at all; an empty value is a case of its own.
        env.push_back(value ? std::string("KIVO_GL_INTERP=") + value : "KIVO_GL_SWITCH_CHILD_UNSET=1");
        const child_process::Result r = child_process::runThisTestBinary("GLSwitchesChild.Factory", env);
        EXPECT_NE(r.output.find(std::string("backend=") + expected + "\n"), std::string::npos) << r.output;
    }
}

TEST(GLSwitchesChild, Presents) {
    if (!std::getenv("KIVO_GL_SWITCH_CHILD")) GTEST_SKIP() << "runs as a child of GLSwitches.*";
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    GSPresentationRequest request{};
    request.PMODE = 1;
    // A buffer width of 1 means 64 pixels, and the two 63s in DISPLAY1 stand for 64 less one, so
    // each of the many presents shows just a small 64 x 64 picture.
    request.DISPFB1 = uint64_t(1) << 9;
    request.DISPLAY1 = (uint64_t(63) << 32) | (uint64_t(63) << 44);
    // 601 presents complete two windows of 300 and begin a third, so the parent expects exactly
    // two lines of each kind.
    for (int i = 1; i <= 601; ++i) {
        request.vsyncCount = i;
        (void)rig.backend->Present(request);
    }
    // Waits until the GL thread has handled the queued work, so the lines are out before the
    // backend is torn down.
    rig.backend->Sync(GSSyncReason::Reset);
}

TEST(GLSwitches, PacingAndStatisticsEvery300Presents) {
    // Unlike KIVO_GL_INTERP, this switch goes by presence: "0" and an empty value both turn the
    // lines on, and only leaving the variable out keeps them off.
    for (const char* value : {"0", ""}) {
        SCOPED_TRACE(value);
        const child_process::Result r = child_process::runThisTestBinary(
            "GLSwitchesChild.Presents", {"KIVO_GL_SWITCH_CHILD=1", std::string("KIVO_GL_STATS=") + value});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(count(r.output, "[gl:pacing] "), 2u) << r.output;
        EXPECT_EQ(count(r.output, "[gl:stats] "), 2u) << r.output;
        EXPECT_NE(r.output.find(" presents: frame "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" over 20 ms; game waited for GL "), std::string::npos) << r.output;
    }
    const child_process::Result off = child_process::runThisTestBinary("GLSwitchesChild.Presents", {"KIVO_GL_SWITCH_CHILD=1"});
    EXPECT_EQ(off.exitCode, 0) << off.output;
    EXPECT_EQ(count(off.output, "[gl:"), 0u) << off.output;
}

TEST(GLSwitchesChild, InterpTrace) {
    if (!std::getenv("KIVO_GL_SWITCH_CHILD")) GTEST_SKIP() << "runs as a child of GLSwitches.*";
    GSRegisters registers;
    std::vector<uint8_t> vram(4u << 20);
    InterpBackend backend(registers);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    const gl_rig::Packet p = gl_rig::sprite(0, 10, 12, 30, 40, 0xFF0000FFu);
    GSPresentationRequest request{};
    for (uint64_t i = 1; i <= 12; ++i) {
        if (i == 4) {
            // From the fourth present on, the recorded frames hold a native kick.
            GSNativeKickRecord kick = gl_rig::kickFor(3, {{10, 12}, {30, 40}});
            g_gsNativeKick = &kick;
            backend.ProcessGIF(1, p.data(), p.size());
            // kick lives only in this block, so the global pointer has to be cleared before the
            // block ends or it would dangle.
            g_gsNativeKick = nullptr;
        }
        // The value flips at every present, which makes each one cut a frame. Present 4 has 4 & 1
        // = 0 and count 104, the "tick 104 dispfb1 0" that the parent looks for.
        request.DISPFB1 = i & 1;
        request.vsyncCount = 100 + i;
        // Written ahead of the call, so a trace line that Present prints follows the number of its
        // present in the output.
        std::fprintf(stderr, "present %llu\n", static_cast<unsigned long long>(i));
        (void)backend.Present(request);
    }
}

// The limit of 5 is not used up by presents 1 to 3, whose frames have no kick: the lines belong to
// presents 4 to 8, and present 9 prints none.
TEST(GLSwitches, FiveTraceLinesFromTheFirstFrameWithANativeKick) {
    const child_process::Result r = child_process::runThisTestBinary(
        "GLSwitchesChild.InterpTrace", {"KIVO_GL_SWITCH_CHILD=1", "KIVO_GL_INTERP_TRACE=5"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(count(r.output, "[gl:interp-trace] "), 5u) << r.output;
    // The fourth present cut the frame with the kick: its line describes that frame.
    EXPECT_NE(r.output.find("present 4\n[gl:interp-trace] tick 104 dispfb1 0 "), std::string::npos) << r.output;
    // The two records are the packet and its kick. The 160 matches the packet's bytes: one tag and
    // nine A+D writes are 10 quadwords of 16 bytes.
    EXPECT_NE(r.output.find(": 2 recs 1 gif 1 native 160 arena\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("present 8\n[gl:interp-trace] tick 108 "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("present 9\n[gl:interp-trace]"), std::string::npos) << r.output;
}

}  // namespace
