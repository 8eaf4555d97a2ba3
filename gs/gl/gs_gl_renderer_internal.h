// The state of GSGLRenderer, shared by the files that implement it.
#pragma once

#include "gs/gl/gs_gl_renderer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "gs/gl/gl_functions.h"

struct GSGLRenderer::Impl {
    Impl(uint8_t* memory, GSCpuBackend& cpuBackend) : vram(memory), cpu(cpuBackend) {}

    // Adds the elapsed steady-clock time in milliseconds to an accumulator when it goes out of scope.
    struct Timer {
        explicit Timer(double* total) : accumulator(total), start(std::chrono::steady_clock::now()) {}
        ~Timer() {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            *accumulator += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e6;
        }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        double* accumulator;
        std::chrono::steady_clock::time_point start;
    };

    struct ReadbackCause {
        uint64_t count = 0;
        double ms = 0.0;
    };

    GLuint compile(GLenum type, const std::string& source);
    GLint loc(const char* name);

    uint8_t* vram;
    GSCpuBackend& cpu;
    GLuint drawProgram = 0;
    GLuint vertexArray = 0, vertexBuffer = 0;
    PFNGLTEXTUREBARRIERPROC textureBarrier = nullptr;
    GLuint vramTexture = 0;
    GLuint writeBackProgram = 0;
    GLuint reloadProgram = 0;
    GLuint reloadVertexArray = 0;
    bool gpuDecode = true;
    std::unordered_map<std::string, GLint> uniformLocations;
    bool batchOpen = false;
    std::vector<float> vertices;
    const char* phase = "sync";
    uint64_t generation = 1;
    std::vector<bool> mirrorValid;

    // Statistics, all restarted by TakeStats.
    uint64_t primitives = 0, drawCalls = 0, destinationReads = 0, glBlends = 0, decodes = 0, versionHits = 0,
             pageReloads = 0, fromTargets = 0, readbacks = 0, alphaFailApprox = 0, contentHits = 0,
             pagesUploaded = 0, palettesBuilt = 0, gpuPageCopies = 0;
    double readbackMs = 0, decodeMs = 0, flushMs = 0, reloadMs = 0;
    std::map<std::string, ReadbackCause> readbackCauses;

    // Natively tagged triangles: batch counts per tag for this frame and the previous one.
    std::unordered_map<uint32_t, uint32_t> nativeBatches, nativeBatchesPrev;
    uint32_t lastNativeTag = 0, lastNativeIndex = 0;
    uint64_t nativeTriangles = 0, nativeBatchTotal = 0, nativeBatchesRepeated = 0, nativeFrames = 0;
};
