// gsr1_replay FILE.gsr: replays a GSR1 recording into a fresh CPU rasterizer, starting from the recorded
// local memory, and compares every presented frame with the recorded pixels. One line per Present;
// exit status 0 when every frame matches, 1 on a difference, 2 on a file it cannot read.
// tools/gsr1 replay --check runs it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gs/gs_cpu_backend.h"
#include "tools/gsr1_reader.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "gsr1_replay: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gsr1_replay FILE.gsr\n");
        return 2;
    }
    gsr1::File file;
    if (std::string error = gsr1::open(argv[1], file); !error.empty()) return fail(error);

    GSCpuBackend backend;
    backend.Initialize(file.vram.data(), static_cast<uint32_t>(file.vram.size()));
    uint32_t presents = 0, mismatches = 0;
    const std::string error = gsr1::replay(
        file, {&backend},
        [&](const GSPresentationRequest&, const gsr1::RecordedFrame& recorded,
            const std::vector<GSPresentedFrame>& frames) {
            const GSPresentedFrame& frame = frames[0];
            const uint32_t n = recorded.bytes, w = recorded.width, h = recorded.height;
            size_t differ = 0, first = 0;
            const size_t common = std::min<size_t>(n, frame.pixels.size());
            for (size_t i = 0; i < common; ++i)
                if (frame.pixels[i] != recorded.pixels[i] && differ++ == 0) first = i;
            differ += std::max(n, static_cast<uint32_t>(frame.pixels.size())) - common;
            if (frame.width != w || frame.height != h || differ) {
                ++mismatches;
                const size_t stride = recorded.stride();
                std::printf("present %u %ux%u: %zu bytes differ (replayed %ux%u), first at %zu,%zu\n", presents, w,
                            h, differ, frame.width, frame.height, stride ? (first % stride) / 4 : 0,
                            stride ? first / stride : 0);
            } else {
                std::printf("present %u %ux%u ok\n", presents, w, h);
            }
            ++presents;
        });
    if (!error.empty()) return fail(error);
    std::printf("%u presents, %u differ\n", presents, mismatches);
    return mismatches ? 1 : 0;
}
