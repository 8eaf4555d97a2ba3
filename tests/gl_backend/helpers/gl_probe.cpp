// kivo_gl_probe: starts OpenGL backends in a process of its own, so that the EGL library it opens (the
// real one, or the stand-in found through LD_LIBRARY_PATH) is the first of the process.
//   kivo_gl_probe start [LIBRARY]   one backend (LIBRARY replaces "libEGL.so.1" as the file opened),
//                                   then a second one; prints "error: TEXT" or "started", and for the
//                                   second "table reused" when it kept the first one's GL entry points
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gl/gl_context.h"
#include "gs/gl/gl_functions.h"
#include "runtime/ps2_gs_registers.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "start") != 0) {
        std::fprintf(stderr, "usage: kivo_gl_probe start [LIBRARY]\n");
        return 2;
    }
    if (argc > 2) kivoSetEglLibraryName(argv[2]);
    GSRegisters registers;
    std::vector<uint8_t> vram(4u << 20), second(4u << 20);
    GLBackend backend(&registers);
    try {
        backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        // After a failed start every answer is its default, at once.
        std::vector<uint8_t> snapshot{7};
        backend.SnapshotVram(snapshot);
        uint8_t sink[16];
        const GSTransferSnapshot transfer = backend.GetTransferSnapshot();
        const bool defaults = !backend.ClearFramebuffer(GSContext{}, 0) && backend.ConsumeLocalToHostBytes(sink, 16) == 0 &&
                              backend.ReadVram(0, 0, 1, 0, 0) == 0 && snapshot == std::vector<uint8_t>{7} &&
                              transfer.direction == 0 && transfer.pendingBytes == 0;
        std::printf("%s\n", defaults ? "defaults" : "not the defaults");
        return 0;
    }
    std::printf("started\n");
    const auto createShader = g_gl.CreateShader;
    GLBackend again(&registers);
    try {
        again.Initialize(second.data(), static_cast<uint32_t>(second.size()));
    } catch (const std::exception& e) {
        std::printf("second error: %s\n", e.what());
        return 0;
    }
    std::printf("%s\n", g_gl.CreateShader == createShader ? "table reused" : "table replaced");
    return 0;
}
