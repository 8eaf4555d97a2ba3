// gsr1_replay_gl FILE.gsr: replays a GSR1 recording into the OpenGL renderer (GLDirect, on a surfaceless
// context of its own) and into a fresh CPU rasterizer, both from the recorded local memory, and compares
// every Present of the two and, at the end, their GS memory. A picture passes when it is exact or within
// the edge rule (tools/frame_compare.h); GS memory is compared as one 640-pixel-wide PSMCT32 picture,
// which is how the frame and depth buffers of a 640-wide game lie in it. One line per comparison; exit
// status 0 when everything passes, 1 on a difference, 2 on a file it cannot read or no context.
// tools/gsr1 replay --backend gl runs it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gs/gl/gl_context.h"
#include "gs/gl/gl_direct.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tools/frame_compare.h"
#include "tools/gs_memory_picture.h"
#include "tools/gsr1_reader.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "gsr1_replay_gl: %s\n", message.c_str());
    return 2;
}

frame_compare::Image imageOf(const GSPresentedFrame& f) {
    const size_t packed = size_t(f.width) * 4;
    return {f.pixels.data(), f.width, f.height, f.pixels.size() == packed * f.height ? packed : 2560};
}

// Reports one comparison; true when it passes.
bool report(const std::string& what, const frame_compare::Result& r, uint64_t pixelCount) {
    if (r.sizesDiffer) {
        std::printf("%s: sizes differ\n", what.c_str());
        return false;
    }
    if (r.exact()) {
        std::printf("%s exact\n", what.c_str());
        return true;
    }
    const bool pass = r.withinEdgeRule(pixelCount);
    std::printf("%s %s: %llu pixels differ (%.3f %%), %llu outside the edge rule, first at %u,%u\n", what.c_str(),
                pass ? "by the edge rule" : "DIFFERS", static_cast<unsigned long long>(r.differing),
                pixelCount ? 100.0 * double(r.differing) / double(pixelCount) : 0.0,
                static_cast<unsigned long long>(r.outside), r.firstX, r.firstY);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gsr1_replay_gl FILE.gsr\n");
        return 2;
    }
    gsr1::File file;
    if (std::string error = gsr1::open(argv[1], file); !error.empty()) return fail(error);
    try {
        kivoStartEglContext();
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    std::vector<uint8_t> glVram = file.vram, cpuVram = file.vram;
    GLDirect gl;
    GSCpuBackend cpu;
    try {
        gl.Initialize(glVram.data(), static_cast<uint32_t>(glVram.size()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    cpu.Initialize(cpuVram.data(), static_cast<uint32_t>(cpuVram.size()));

    uint32_t presents = 0, failures = 0;
    const std::string error = gsr1::replay(
        file, {&gl, &cpu},
        [&](const GSPresentationRequest&, const gsr1::RecordedFrame&, const std::vector<GSPresentedFrame>& frames) {
            const GSPresentedFrame &g = frames[0], &c = frames[1];
            const std::string what = "present " + std::to_string(presents) + " " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height);
            if (!report(what, frame_compare::compare(imageOf(g), imageOf(c)), uint64_t(c.width) * c.height))
                ++failures;
            ++presents;
        });
    if (!error.empty()) return fail(error);

    std::vector<uint8_t> glMemory, cpuMemory;
    gl.SnapshotVram(glMemory);
    cpu.SnapshotVram(cpuMemory);
    if (glMemory.size() != GSMem::kMemoryBytes || cpuMemory.size() != GSMem::kMemoryBytes) {
        std::printf("GS memory: snapshot sizes %zu and %zu\n", glMemory.size(), cpuMemory.size());
        ++failures;
    } else {
        namespace pic = gs_memory_picture;
        const std::vector<uint8_t> a = pic::Of(glMemory), b = pic::Of(cpuMemory);
        const frame_compare::Image ga{a.data(), pic::kWidth, pic::kHeight, pic::kWidth * 4},
            cb{b.data(), pic::kWidth, pic::kHeight, pic::kWidth * 4};
        if (!report("GS memory", frame_compare::compare(ga, cb), pic::kWords)) ++failures;
    }
    std::printf("%u presents, %u differ\n", presents, failures);
    return failures ? 1 : 0;
}
