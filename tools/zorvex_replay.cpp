// kivo_zorvex_replay [--renderer hw|sw] [--threads N] [--scale X | --scale-steps A,B,...] [--options TEXT]
//                    [--dump PREFIX] [--check] FILE.gs
//
// Replays a raw GS capture of the program (KIVO_GS_CAPTURE's ".gs" file, or one that tools/gsr1 gif
// made) into the graphics library through its version-4 table and into the program's own GS front end
// on the CPU rasterizer, both from the capture's start memory. Every GIF packet goes to both, a
// register record sets the privileged registers, and at each vsync marker the library gets Vsync and
// then its local memory (SaveVram) is compared with the CPU rasterizer's: the whole 4 MiB as one
// 640-wide PSMCT32 picture. Words on or next to primitive edges may differ by the edge rule of
// tools/frame_compare.h; words inside Gouraud, fogged, textured or depth-varying triangles and
// texels of sprites that the two sides' sampling points (half a pixel apart) split keep the rule's
// per-pixel bound but do not count towards its 1 % cap; inside a nearest-sampled textured primitive
// a word must be the CPU rasterizer's or the one it writes when it samples at the GS's point (the
// pixel's integer position), so a texel further fails; every other word must be exact
// (tools/gouraud_areas.h). An outline word may also be the CPU rasterizer's word under it before
// the primitive, or one it held between outlines drawn over it one after another: what a side that
// leaves the pixel undrawn keeps; or a flat primitive's own word, where a side fills beyond the
// other's outline. The cap counts the words that differ anew: one that differed so at the vsync
// before on both sides was counted there. An opaque draw makes what it covers exact again, and a
// primitive that the library shows nowhere fails as left out: it counts as drawn only by its own
// word (or the GS's sampling of it) where it drew or beside it, never by a later primitive's word
// nor one it cannot be told from; a triangle is judged by its whole pixels, however thin. One line
// per vsync, then a count line.
//
// --renderer hw (the default) opens the library the normal way on a window of the X display;
// --renderer sw opens its software renderer (type 13, which the program never asks for) through the
// library's own open step, on a surfaceless device. --threads sets the software
// renderer's workers (2). --options TEXT is the library's options text for the hardware renderer
// ("key=value;..."; empty by default). --scale X is the hardware renderer's internal-resolution
// multiplier (1 by default; fractions such as 1.5 as the library takes them), given at open and again
// through SetScale. GS memory is always compared at the console's resolution, so above 1 the same
// rules hold: what no draw wrote, flat sprites, clears, uploads and moves on whole pixels must come
// back exact, since every device pixel of them carries the one GS word; only what the edge rule and
// the sampling interiors already allow may differ (slanted edges, where the finer grid covers other
// pixels, and filtered sampling, which reads between the texels). --scale-steps A,B,... changes the
// multiplier between vsyncs, as the options menu's "Internal resolution" does in a game: the library
// opens at A, and after vsync k it gets SetScale with the list's entry (k + 1) mod n, so the vsyncs
// run at A, B, ..., A, B, ...; GS memory must come through every change as it comes through a fixed
// scale. --dump PREFIX writes both memories of every differing vsync as PREFIX.N.library.bin and
// PREFIX.N.cpu.bin.
// Exit status: 0 when every vsync passes (or without --check), 1 on a difference with --check, 2 when
// the file cannot be read or the library does not open.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GS/GS.h"
#include "bridge/Bridge.h"
#include "bridge/HostStubs.h"
#include "common/Console.h"
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "runtime/ps2_gs_registers.h"
#include "tools/cache_slot.h"
#include "tools/frame_compare.h"
#include "tools/gs_raw_capture.h"
#include "tools/zorvex_replay_run.h"
#include "zorvex-gs/zorvexgs_api.h"

// Last: its macros (None, Bool, Status) would rename words of the library's headers.
#include <X11/Xlib.h>

#ifndef KIVO_ZORVEX_RESOURCES
#define KIVO_ZORVEX_RESOURCES ""
#endif
#ifndef KIVO_ZORVEX_REPLAY_CACHE
#define KIVO_ZORVEX_REPLAY_CACHE ""
#endif

namespace {

// The window the hardware renderer presents into.
constexpr uint32_t kWidth = 640;

int fail(const std::string& message) {
    std::fprintf(stderr, "kivo_zorvex_replay: %s\n", message.c_str());
    return 2;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kivo_zorvex_replay [--renderer hw|sw] [--threads N] [--scale X | --scale-steps A,B,...] "
                 "[--options TEXT] [--dump PREFIX] [--check] FILE.gs\n");
    return 2;
}

// A plain window on the X display for the device's surface.
struct HostWindow {
    Display* display = nullptr;
    ::Window id = 0;
    ~HostWindow() {
        if (display) {
            if (id)
                XDestroyWindow(display, id);
            XCloseDisplay(display);
        }
    }
    std::string open() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return "no X display (run it under xvfb-run)";
        // A busy Xvfb refuses a connection now and then while it has not accepted the last ones.
        for (int attempt = 0; attempt < 200 && !display; attempt++) {
            display = XOpenDisplay(nullptr);
            if (!display)
                ::usleep(10000);
        }
        if (!display)
            return std::string("cannot open the X display ") + name;
        id = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, 448, 0, 0, 0);
        XMapWindow(display, id);
        XSync(display, False);
        return "";
    }
};

// One vsync's line; true when it passes. `marks`: the edges and sampling interiors the CPU side drew;
// `under`: its words under the outlines; `drawn`: the words each of its primitives changed.
// `previousLibrary`, `previousCpu`: both memories at the vsync before (empty at the first).
bool Compare(uint64_t vsync, const std::vector<uint8_t>& library, const std::vector<uint8_t>& cpu,
             const std::vector<uint8_t>& marks, const std::vector<uint8_t>& under, const gouraud::DrawnWords& drawn,
             const std::vector<uint8_t>& previousLibrary, const std::vector<uint8_t>& previousCpu) {
    if (library.size() != cpu.size()) {
        std::printf("vsync %llu: GS memory of %zu and %zu bytes\n", static_cast<unsigned long long>(vsync),
                    library.size(), cpu.size());
        return false;
    }
    if (library == cpu) {
        std::printf("vsync %llu exact\n", static_cast<unsigned long long>(vsync));
        return true;
    }
    const gouraud::Result r =
        zvreplay::CompareMemories(library, cpu, marks, under, &drawn, &previousLibrary, &previousCpu);
    const bool pass = r.pass();
    std::printf("vsync %llu %s: %llu pixels differ (%.3f %%; %llu of them in sampling interiors, %llu as at the "
                "vsync before), %llu outside the edge rule, first at %u,%u; %llu away from primitive edges",
                static_cast<unsigned long long>(vsync), pass ? "by the edge rule" : "DIFFERS",
                static_cast<unsigned long long>(r.edge.differing), 100.0 * double(r.edge.differing) / double(r.pixels),
                static_cast<unsigned long long>(r.inMarked), static_cast<unsigned long long>(r.carried),
                static_cast<unsigned long long>(r.edge.outside),
                r.edge.firstX, r.edge.firstY, static_cast<unsigned long long>(r.unmarked));
    if (r.unmarked)
        std::printf(", first at %u,%u", r.firstUnmarkedX, r.firstUnmarkedY);
    if (r.missing)
        std::printf("; %llu primitives left out, first at %u,%u", static_cast<unsigned long long>(r.missing),
                    r.firstMissingX, r.firstMissingY);
    std::printf("\n");
    return pass;
}

// A multiplier as --scale takes it: 1 to 8, fractions allowed, nothing after the number.
bool ParseScale(const char* text, float& out) {
    char* end = nullptr;
    const float x = std::strtof(text, &end);
    if (end == text || !end || *end || !(x >= 1.0f && x <= 8.0f))
        return false;
    out = x;
    return true;
}

// --scale-steps' list: multipliers separated by commas, at least one, none empty.
bool ParseScaleSteps(const std::string& text, std::vector<float>& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        float x = 0;
        if (piece.empty() || !ParseScale(piece.c_str(), x))
            return false;
        out.push_back(x);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string renderer = "hw", path;
    bool check = false;
    int threads = 2;
    float scale = 1.0f;
    bool fixed_scale = false;
    std::vector<float> steps;
    std::string dump, options_text;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--renderer" && i + 1 < argc && (std::string(argv[i + 1]) == "hw" || std::string(argv[i + 1]) == "sw")) {
            renderer = argv[++i];
        } else if (a == "--dump" && i + 1 < argc) {
            dump = argv[++i];
        } else if (a == "--options" && i + 1 < argc) {
            options_text = argv[++i];
        } else if (a == "--scale" && i + 1 < argc && steps.empty()) {
            if (!ParseScale(argv[++i], scale))
                return usage();
            fixed_scale = true;
        } else if (a == "--scale-steps" && i + 1 < argc && !fixed_scale) {
            if (!ParseScaleSteps(argv[++i], steps))
                return usage();
            scale = steps.front();
        } else if (a == "--threads" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (!end || *end || n < 0 || n > 255)
                return usage();
            threads = static_cast<int>(n);
        } else if (!a.empty() && a[0] != '-' && path.empty()) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty())
        return usage();

    const gsraw::Capture cap = gsraw::Load(path);
    if (!cap.error.empty())
        return fail(path + ": " + cap.error);

    // A folder named by the caller is that folder, waited for while another replay holds it; the
    // build's own is one of several beside each other, so the test tables' replays run side by side.
    const char* cacheEnv = std::getenv("KIVO_ZORVEX_SHADER_CACHE");
    cacheslot::Slot cacheSlot;
    const std::string builtCache = KIVO_ZORVEX_REPLAY_CACHE;
    const std::string cache = cacheEnv && *cacheEnv ? cacheSlot.Take(cacheEnv, 1)
                              : builtCache.empty()  ? builtCache
                                                    : cacheSlot.Take(builtCache);
    HostWindow window;
    // The library's own reasons (a device that does not come up, a renderer that cannot be built),
    // ahead of this tool's one line.
    Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
    const ZorvexGsApi* api = zorvexgs_get_api(ZORVEXGS_API_VERSION);
    if (!api)
        return fail("the library has no version-4 table");
    if (renderer == "sw") {
        zorvexgs::SetRenderWindow(WindowInfo());
        zorvexgs::SetFolders(KIVO_ZORVEX_RESOURCES, cache);
        GSOptions options;
        options.Renderer = GSRendererType::SW;
        options.UpscaleMultiplier = 1.0f;
        options.SwRasterThreads = static_cast<u8>(threads);
        if (!zorvexgs::bridge::OpenRendererForTesting(options, GSRendererType::SW))
            return fail("the library did not open its software renderer (see the lines above)");
    } else {
        if (std::string error = window.open(); !error.empty())
            return fail(error);
        ZorvexGsOpenParams params{};
        params.window = window.id;
        params.width = kWidth;
        params.height = 448;
        params.scale = scale;
        params.resources = KIVO_ZORVEX_RESOURCES;
        params.cache = cache.c_str();
        params.options = options_text.c_str();
        if (!api->Open(&params))
            return fail("the library did not open with its hardware renderer (see the lines above)");
    }
    api->SetScale(renderer == "sw" ? 1.0f : scale);
    uint64_t failures = 0;
    std::vector<uint8_t> marks, under, previousLibrary, previousCpu;
    gouraud::DrawnWords drawn;
    const zvreplay::Times times = zvreplay::Replay(
        *api, cap,
        [&](uint64_t vsync, const std::vector<uint8_t>& library, const std::vector<uint8_t>& cpu) {
            const bool pass = Compare(vsync, library, cpu, marks, under, drawn, previousLibrary, previousCpu);
            previousLibrary = library, previousCpu = cpu;
            if (!pass) {
                ++failures;
                if (!dump.empty()) {
                    const std::string base = dump + "." + std::to_string(vsync);
                    if (!Write(base + ".library.bin", library) || !Write(base + ".cpu.bin", cpu))
                        std::fprintf(stderr, "kivo_zorvex_replay: cannot write %s.*.bin\n", base.c_str());
                }
            }
            // The software renderer draws at the console's resolution whatever it is asked.
            if (steps.size() > 1 && renderer == "hw")
                api->SetScale(steps[(vsync + 1) % steps.size()]);
        },
        &marks, &under, &drawn);
    api->Close();
    std::printf("%llu vsyncs compared, %llu differ (renderer %s; library %.3f s, CPU rasterizer %.3f s)\n",
                static_cast<unsigned long long>(times.vsyncs), static_cast<unsigned long long>(failures),
                renderer.c_str(), times.library(), times.cpu());
    return check && failures ? 1 : 0;
}
