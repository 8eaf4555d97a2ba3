// One EGL context for the whole test process, current on the test thread, with a KHR_debug callback
// that records every error the driver reports: a test fails when its GL calls leave any behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs/gl/gl_context.h"
#include "gs/gl/gl_functions.h"

namespace gl_test {

inline std::vector<std::string>& debugErrors() {
    static std::vector<std::string> errors;
    return errors;
}

inline void APIENTRY onDebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length,
                                    const GLchar* message, const void*) {
    if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
        debugErrors().emplace_back(message, length < 0 ? std::char_traits<char>::length(message) : length);
}

// Starts the context on first use; later calls only report whether it is there.
inline bool ensureContext(std::string* failure = nullptr) {
    static std::string error;
    static bool started = [] {
        try {
            kivoStartEglContext();
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        g_gl.Enable(GL_DEBUG_OUTPUT);
        g_gl.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        g_gl.DebugMessageCallback(onDebugMessage, nullptr);
        return true;
    }();
    if (failure) *failure = error;
    return started;
}

// Base fixture: a current context, and no debug error left by the test body.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        ASSERT_TRUE(ensureContext(&failure)) << failure;
        debugErrors().clear();
    }
    void TearDown() override {
        g_gl.Finish();
        for (const std::string& message : debugErrors()) ADD_FAILURE() << "GL debug error: " << message;
        debugErrors().clear();
    }
};

}  // namespace gl_test
