// The fixture of the library's API tests: the fakes of api_fakes.h installed, the library closed
// after each test.
#pragma once

#include "tests/zorvexgs_api/api_fakes.h"
#include "tests/zorvexgs_common/zv_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace apitest {

// Installs the fakes; the library is closed again after each test.
// What `f` writes on the standard error stream.
template <typename F>
std::string Stderr(F&& f) {
    zvtest::FdCapture err(2, false);
    f();
    return err.take();
}

// Open with the parameters given; returns Open's answer and what it wrote. A busy Xvfb refuses a
// connection now and then (EAGAIN on its socket while it has not accepted the last ones), so a
// refused display is asked again; any other answer is final.
inline int OpenWith(const ZorvexGsOpenParams& p, std::string* lines = nullptr) {
    int answer = 0;
    std::string out;
    for (int attempt = 0; attempt < 200; attempt++) {
        out = Stderr([&] { answer = Api().Open(&p); });
        if (answer || out != "[zorvex-gs] cannot open the X11 display\n") break;
        ::usleep(10000);
    }
    if (lines) *lines = out;
    return answer;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Calls().clear();
        Script() = DeviceScript{};
        FakeRenderer::s_picture.clear();
        FakeRenderer::s_failFreezes = 0;
        FakeRenderer::s_throwOnTransfer = false;
        GSSetFactoriesForTesting(MakeDevice, MakeRenderer);
    }
    void TearDown() override {
        Api().Close();
        GSSetFactoriesForTesting(nullptr, nullptr);
    }
    static bool HaveDisplay() {
        const char* d = std::getenv("DISPLAY");
        return d && *d;
    }
    // Opens on a made-up window id: the fake device never touches the window.
    bool OpenFake(const char* options = "", float scale = 1.0f) {
        ZorvexGsOpenParams p{};
        p.window = 0x1234;
        p.width = 640;
        p.height = 480;
        p.scale = scale;
        p.options = options;
        return OpenWith(p) != 0;
    }
};

}  // namespace apitest
