// Shared between the CPU rasterizer's source files: the draw statistics and the capture switch.
#pragma once

#include <atomic>
#include <cstdint>

namespace gs_cpu_detail {
struct DrawStats {
    bool enabled = false;
    std::atomic<uint32_t> primitives[512];
    std::atomic<uint32_t> pixels[512];
    std::atomic<uint32_t> scissorRejects{0}, alphaRejects{0}, depthRejects{0};
};
// Created at first use; `enabled` follows KIVO_TRACE_GS_STATS.
DrawStats& drawStats();
// True while a primitive capture file is set.
bool captureActive();
}  // namespace gs_cpu_detail
