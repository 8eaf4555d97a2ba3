// The GL thread's start-up, in child processes (the EGL library a process opens first stays open):
// Mesa's library, a missing one, and the stand-in library that stops start-up at each step.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

struct ChildRun {
    int status = -1;
    std::string output;
};

ChildRun runChild(const std::string& command) {
    ChildRun r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) r.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

struct StartCase {
    const char* name;
    const char* libraryDir;  // first on LD_LIBRARY_PATH; null: the system's library
    const char* mode;        // KIVO_TEST_EGL_STUB
    const char* library;     // the file opened instead of libEGL.so.1; null: the usual name
    std::vector<std::string> present, absent;
};

TEST(GLBackendStart, EachStepReportsItsFailure) {
    const StartCase cases[] = {
        {"Mesa", nullptr, "", nullptr, {"started\n", "[gs] OpenGL backend: ", "table reused\n"}, {"error"}},
        {"no library", nullptr, "", "libEGL-absent.so.1", {"error: EGL: libEGL.so.1 not found\n"}, {"started"}},
        {"missing entry point", KIVO_EGL_STUB_MISSING_DIR, "", nullptr, {"error: EGL: missing eglMakeCurrent\n"}, {}},
        {"no display", KIVO_EGL_STUB_DIR, "no-display", nullptr, {"error: EGL: no display\n"}, {}},
        {"no desktop OpenGL", KIVO_EGL_STUB_DIR, "no-gl", nullptr, {"error: EGL: no desktop OpenGL\n"}, {}},
        // Without eglGetPlatformDisplayEXT the default display serves; with no configuration the
        // context is asked for without one.
        {"null context", KIVO_EGL_STUB_DIR, "", nullptr,
         {"[egl-stub] eglGetDisplay\n", "config none",
          "error: EGL: cannot create an OpenGL 4.5 core context (error 12297)\n"},
         {"eglGetPlatformDisplayEXT"}},
        {"surfaceless display", KIVO_EGL_STUB_DIR, "platform", nullptr,
         {"[egl-stub] eglGetPlatformDisplayEXT 0x31dd\n", "(error 12297)"},
         {"[egl-stub] eglGetDisplay\n"}},
        {"not current", KIVO_EGL_STUB_DIR, "no-current", nullptr, {"error: EGL: cannot make the context current\n"}, {}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = std::string("env KIVO_TEST_EGL_STUB='") + c.mode + "'";
        if (c.libraryDir) command += std::string(" LD_LIBRARY_PATH='") + c.libraryDir + "'";
        command += std::string(" '") + KIVO_GL_PROBE + "' start";
        if (c.library) command += std::string(" '") + c.library + "'";
        const ChildRun r = runChild(command);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const std::string& text : c.present) EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        if (r.output.find("error: ") != std::string::npos) {
            EXPECT_NE(r.output.find("\ndefaults\n"), std::string::npos) << "answers after a failed start\n" << r.output;
        }
        for (const std::string& text : c.absent) EXPECT_EQ(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

}  // namespace
