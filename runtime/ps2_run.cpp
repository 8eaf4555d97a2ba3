// PS2Runtime::run: starts "GameThread", which runs every guest thread through the scheduler, and runs
// the host frame loop on the main thread until the window closes, a stop is requested or the guest
// thread ends.
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

#include "audio/host_audio.h"
#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_cpu_backend.h"
#include "host/host.h"
#include "input/pad_input.h"
#include "iop/iop_subsystem.h"
#include "menu/kivo_menu.h"
#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_host_thread.h"
#include "runtime/ps2_gs_dumps.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_return_trace.h"
#include "stubs/ps2_stubs_mpeg.h"
#include "stubs/ps2_stubs.h"

namespace {

// Runtime messages go to standard output and, with the same text, to the runtime log.
void say(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    ps2_log::append_runtime_log_text(text);
}

std::string hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%" PRIx64, value);
    return buffer;
}

struct FrameUpload {
    host::TextureId texture = 0;
    int textureWidth = 640;
    int textureHeight = 512;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> uploadBuffer = std::vector<uint8_t>(0x140000, 0);
    uint64_t lastPresentationTick = 0;
    // What tells a new picture: the vsync count, or the GS's count of changed latches.
    uint64_t lastStamp = 0;
    bool hasLatchedInitialFrame = false;
    bool showingMagenta = false;
    bool hasUploadedFrame = false;
    uint32_t lastWidth = 0;
    uint32_t lastHeight = 0;
    uint32_t uploadDebugCount = 0;
    uint32_t uploadLinesPrinted = 0;  // the "[frame:upload]" lines' budget
    uint32_t lastDisplayFbp = 0;
    uint32_t lastSourceFbp = 0;
    bool lastPreferred = false;
};

void applyPresentFilter(host::TextureId texture) {
    static const bool nearest = [] {
        const auto filter = kivo::env::get("KIVO_FILTER");
        return filter && *filter == "nearest";
    }();
    host::SetTextureFilter(texture, !nearest);
}

// Copies the latched frame into the window texture, once per vsync or, with `onlyChanges`, once per
// latch that changed the picture. True when the texture took a new picture.
bool uploadFrame(FrameUpload& up, PS2Runtime& runtime, bool onlyChanges, uint32_t& width, uint32_t& height) {
    static const bool logLuma = kivo::env::flagOn("KIVO_LOG_LUMA");
    const uint64_t tick = runtime.eeScheduler() ? runtime.eeScheduler()->currentVSyncTick() : 0;
    // The GS counts a latch only once its frame is in place, whereas the vsync count goes up before the
    // GS latches: a copy keyed on the vsync count can still take the previous vblank's frame.
    const uint64_t stamp = onlyChanges ? runtime.gs().latchedFrameGeneration() : tick;
    if (up.hasLatchedInitialFrame && stamp == up.lastStamp && up.hasUploadedFrame) {
        width = up.lastWidth ? up.lastWidth : 640;
        height = up.lastHeight ? up.lastHeight : 448;
        return false;
    }
    up.lastStamp = stamp;
    up.lastPresentationTick = tick;
    up.hasLatchedInitialFrame = true;

    uint32_t frameWidth = 0, frameHeight = 0, displayFbp = 0, sourceFbp = 0;
    bool preferred = false;
    if (!runtime.gs().copyLatchedHostPresentationFrame(up.scratch, frameWidth, frameHeight, &displayFbp, &sourceFbp,
                                                       &preferred)) {
        // Nothing latched yet: magenta makes a missing frame unmistakable.
        width = 640;
        height = 448;
        up.lastWidth = 640;
        up.lastHeight = 448;
        if (onlyChanges && up.showingMagenta) return false;
        up.showingMagenta = true;
        up.uploadBuffer.resize(static_cast<size_t>(up.textureWidth) * up.textureHeight * 4);
        for (size_t i = 0; i < up.uploadBuffer.size(); i += 4) {
            up.uploadBuffer[i] = 255;
            up.uploadBuffer[i + 1] = 0;
            up.uploadBuffer[i + 2] = 255;
            up.uploadBuffer[i + 3] = 255;
        }
        host::UpdateStreamTexture(up.texture, up.uploadBuffer.data(), up.textureWidth, up.textureHeight);
        up.hasUploadedFrame = true;
        return true;
    }

    // A game that shows two buffers in turn changes the display base at every frame, so the changes
    // alone would print for as long as it runs: the lines share one budget.
    if ((up.uploadDebugCount < 128 || displayFbp != up.lastDisplayFbp || sourceFbp != up.lastSourceFbp ||
         preferred != up.lastPreferred || frameWidth != up.lastWidth || frameHeight != up.lastHeight) &&
        kivoLogBudget(up.uploadLinesPrinted, 256, "ps2_run.cpp:frame-upload")) {
        // One write of the whole line: the game thread prints beside this one, and a line sent in
        // pieces would come out with its pieces among another's.
        std::ostringstream line;
        line << "[frame:upload] idx=" << up.uploadDebugCount << " tick=" << tick << " displayFbp=" << displayFbp
             << " sourceFbp=" << sourceFbp << " size=" << frameWidth << "x" << frameHeight
             << " preferred=" << (preferred ? 1 : 0) << '\n';
        std::cout << line.str() << std::flush;
    }
    up.lastDisplayFbp = displayFbp;
    up.lastSourceFbp = sourceFbp;
    up.lastPreferred = preferred;
    up.lastWidth = frameWidth;
    up.lastHeight = frameHeight;
    ++up.uploadDebugCount;

    const bool hasFrame = frameWidth != 0 && frameHeight != 0 && !up.scratch.empty();
    if (hasFrame && (static_cast<int>(frameWidth) != up.textureWidth || static_cast<int>(frameHeight) != up.textureHeight)) {
        host::DestroyTexture(up.texture);
        up.textureWidth = static_cast<int>(frameWidth);
        up.textureHeight = static_cast<int>(frameHeight);
        up.texture = host::CreateStreamTexture(up.textureWidth, up.textureHeight);
        applyPresentFilter(up.texture);
    }

    // The frame comes tightly packed at its own size, which the texture has: it is uploaded as it is,
    // and the draw scales it once.
    up.scratch.resize(static_cast<size_t>(up.textureWidth) * up.textureHeight * 4, 0);
    for (size_t i = 0; i + 4 <= up.scratch.size(); i += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, up.scratch.data() + i, 4);
        pixel |= 0xFF000000u;
        std::memcpy(up.scratch.data() + i, &pixel, 4);
    }
    up.scratch.swap(up.uploadBuffer);
    up.showingMagenta = false;

    if (logLuma && frameWidth != 0 && frameHeight != 0) {
        uint64_t sum = 0, weight = 0;
        for (uint32_t y = 0; y < frameHeight; y += 7) {
            for (uint32_t x = 0; x < frameWidth; x += 7) {
                const size_t at = (static_cast<size_t>(y) * up.textureWidth + x) * 4;
                if (at + 2 >= up.uploadBuffer.size()) continue;
                sum += 2u * up.uploadBuffer[at] + 5u * up.uploadBuffer[at + 1] + up.uploadBuffer[at + 2];
                weight += 8;
            }
        }
        std::cerr << "[luma] vsync=" << tick << " fbp=" << displayFbp << " src=" << sourceFbp
                  << " y=" << (weight ? static_cast<double>(sum) / static_cast<double>(weight) : 0.0) << std::endl;
    }

    width = frameWidth;
    height = frameHeight;
    host::UpdateStreamTexture(up.texture, up.uploadBuffer.data(), up.textureWidth, up.textureHeight);
    up.hasUploadedFrame = true;
    return true;
}

std::atomic<bool> g_stateDumpRequested{false};

void onStateDumpSignal(int) { g_stateDumpRequested.store(true); }

// The guest threads, semaphores and event flags as the scheduler last published them.
StateDumpView currentStateView(PS2Runtime& runtime) {
    const EeScheduler* scheduler = runtime.eeScheduler();
    return scheduler ? eeSnapshotView(scheduler->snapshot()) : StateDumpView{};
}

std::string dmaActiveList(PS2Memory& memory) {
    struct Channel {
        const char* name;
        uint32_t base;
    };
    static constexpr Channel kChannels[] = {
        {"vif0", 0x10008000u}, {"vif1", 0x10009000u},     {"gif", 0x1000A000u},  {"ipu-from", 0x1000B000u},
        {"ipu-to", 0x1000B400u}, {"sif0", 0x1000C000u},   {"sif1", 0x1000C400u}, {"sif2", 0x1000C800u},
        {"spr-from", 0x1000D000u}, {"spr-to", 0x1000D400u},
    };
    std::string list;
    for (const Channel& channel : kChannels) {
        if ((memory.readIORegister(channel.base) & 0x100u) == 0) continue;
        char entry[96];
        std::snprintf(entry, sizeof(entry), "%s%s(madr=%x qwc=%x)", list.empty() ? "" : ",", channel.name,
                      memory.readIORegister(channel.base + 0x10), memory.readIORegister(channel.base + 0x20));
        list += entry;
    }
    return list.empty() ? "-" : list;
}

// The window texture's top-left width x height pixels as a PNG: the frame as the GS produced it, without
// the window's scaling. The upload buffer always holds what the texture holds.
bool writeSourceScreenshot(const FrameUpload& up, uint32_t width, uint32_t height, const std::string& path) {
    const int w = std::min<int>(static_cast<int>(width), up.textureWidth);
    const int h = std::min<int>(static_cast<int>(height), up.textureHeight);
    if (w <= 0 || h <= 0) return false;
    std::vector<uint8_t> cropped(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        std::memcpy(cropped.data() + static_cast<size_t>(y) * w * 4,
                    up.uploadBuffer.data() + static_cast<size_t>(y) * up.textureWidth * 4, static_cast<size_t>(w) * 4);
    }
    return host::WritePng(path, cropped.data(), w, h);
}

// KIVO_WATCH: guest words printed with every status block. Items that are not numbers are reported
// once and left out; they never stop the run.
const std::vector<uint32_t>& watchList() {
    static const std::vector<uint32_t> list = [] {
        std::vector<uint32_t> out;
        for (const std::string& item : kivo::env::list("KIVO_WATCH", ",")) {
            const auto value = kivo::env::parseNumber(item);
            if (!value || *value > 0xFFFFFFFFull) {
                std::cerr << "[run:watch] ignoring KIVO_WATCH item '" << item << "': not a 32-bit number" << std::endl;
                continue;
            }
            out.push_back(static_cast<uint32_t>(*value));
        }
        return out;
    }();
    return list;
}

// KIVO_DUMP_IOP_AT: vsync counts at which IOP memory and guest memory are written to logs/tmp. The list
// stops at the first item that is not a number; each entry is served once.
void dumpIopAtVsync(PS2Runtime& runtime, uint64_t vsync) {
    static std::vector<uint64_t> pending = [] {
        std::vector<uint64_t> list;
        for (const std::string& item : kivo::env::list("KIVO_DUMP_IOP_AT", ",")) {
            const auto value = kivo::env::parseNumber(item);
            if (!value) break;
            list.push_back(*value);
        }
        return list;
    }();
    for (uint64_t& at : pending) {
        if (at == UINT64_MAX || vsync < at) continue;
        const uint64_t entry = at;
        at = UINT64_MAX;
        kivo::iop::IopSubsystem* iop = runtime.iopSubsystem();
        if (iop == nullptr) continue;
        std::vector<uint8_t> buffer(kivo::iop::IopSubsystem::kIopMemorySize, 0);
        bool read;
        {
            auto lock = runtime.iopHostAdapter()->lockIop();
            read = iop->readMemory(0, buffer.data(), static_cast<uint32_t>(buffer.size()));
        }
        if (!read) continue;
        std::error_code ignored;
        std::filesystem::create_directories("logs/tmp", ignored);
        const std::string n = std::to_string(entry);
        std::string error;
        const std::string iopPath = "logs/tmp/iopdump_" + n + ".bin";
        if (!ps2_diag::writeWholeFile(iopPath, buffer.data(), buffer.size(), error)) {
            std::cerr << "[run:dump-iop] failed: " << iopPath << ": " << error << std::endl;
            continue;
        }
        writeGuestDump("logs/tmp/eedump_" + n + ".bin", runtime.memory());
        say("[run:dump-iop] vsync=" + std::to_string(vsync) + " -> " + iopPath + "\n");
    }
}

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

float aspectFor(uint32_t width, uint32_t height, bool widescreen) {
    static const std::string aspectSetting = kivo::env::get("KIVO_ASPECT").value_or("");
    float aspect = widescreen ? 16.0f / 9.0f : 4.0f / 3.0f;
    if (aspectSetting == "16:9") {
        aspect = 16.0f / 9.0f;
    } else if (aspectSetting == "4:3") {
        aspect = 4.0f / 3.0f;
    } else if (aspectSetting == "native") {
        aspect = static_cast<float>(width ? width : 1) / static_cast<float>(height ? height : 1);
    }
    return aspect;
}

}  // namespace

namespace {

// KIVO_SCREENSHOT_WHEN=ADDR:FIRST-LAST: screenshots only while the guest word at ADDR lies in FIRST..LAST
// (a guest frame counter), so a test takes its pictures at the guest's frames however fast the host is.
bool screenshotGuestWindow(const uint8_t* rdram) {
    struct Window {
        bool set = false;
        uint32_t address = 0, first = 0, last = 0;
    };
    static const Window window = [] {
        Window w;
        const auto text = kivo::env::get("KIVO_SCREENSHOT_WHEN");
        if (!text || text->empty()) return w;
        std::size_t pos = 0;
        w.set = ps2_diag::parseNumber32(*text, pos, w.address) && pos < text->size() && (*text)[pos++] == ':' &&
                ps2_diag::parseNumber32(*text, pos, w.first) && pos < text->size() && (*text)[pos++] == '-' &&
                ps2_diag::parseNumber32(*text, pos, w.last) && pos == text->size();
        if (!w.set) std::cerr << "[run] KIVO_SCREENSHOT_WHEN='" << *text << "' ignored: expected ADDR:FIRST-LAST" << std::endl;
        return w;
    }();
    uint32_t word = 0;
    return !window.set ||
           (ps2_diag::readMainWord(rdram, window.address, word) && word >= window.first && word <= window.last);
}

}  // namespace

void PS2Runtime::run() {
    uint8_t* rdram = guestMemory();

    stopRequested.store(false, std::memory_order_release);
    resetIop();
    initializeEeKernelState(rdram);

    Ps2Quad zero{};
    mainCtx.gpr[4] = zero;
    mainCtx.gpr[5] = zero;
    mainCtx.gpr[29] = zero;
    mainCtx.gpr[29].u32[0] = 0x1FFFFF0u;
    startPc = mainCtx.pc;
    startRa = mainCtx.gpr[31].u32[0];
    startSp = 0x1FFFFF0u;
    startGp = mainCtx.gpr[28].u32[0];

    ps2_stubs::resetSifState();
    installReturnTraces(*this);
    installReturnHook(*this);
    installGsCaptureSignal();

    ps2_stubs::resetAudioStubState();
    ps2_stubs::resetMpegStubState();
    ps2PadSetGuestMemory(rdram);
    registerRuntimeMenuOptions(*gsPtr);
    say("Starting execution at address 0x" + hex(mainCtx.pc) + "\n");

    // KIVO_SKIP_UNCHANGED=0 draws every tick; KIVO_PLAIN_PRESENT=1 or 0 takes or refuses the plain
    // presentation path, which is otherwise taken where OpenGL is Mesa's software rasterizer.
    static const bool skipUnchanged = kivo::env::flagNotOff("KIVO_SKIP_UNCHANGED");
    static const int plainPresent =
        kivo::env::isSet("KIVO_PLAIN_PRESENT") ? (kivo::env::flagOn("KIVO_PLAIN_PRESENT") ? 1 : 0) : -1;
    if (host::UsePlainPresent(plainPresent)) say("[run] presenting through the window surface\n");

    FrameUpload upload;
    upload.texture = host::CreateStreamTexture(640, 512);
    applyPresentFilter(upload.texture);

    // Every vblank wakes a frame loop that waits in an idle tick.
    const std::function<void()> latchHook = scheduler->hooks().onVblankStart;
    scheduler->hooks().onVblankStart = [latchHook] {
        if (latchHook) latchHook();
        host::WakeIdleTick();
    };

    std::atomic<bool> gameThreadDone{false};
    GuestHostThread gameThread("GameThread", [this, rdram, &gameThreadDone] {
        try {
            scheduler->reset(rdram, &mainCtx);
            scheduler->run();
            say("Game thread returned. PC=0x" + hex(startPc) + " RA=0x" + hex(mainCtx.gpr[31].u32[0]) + "\n");
        } catch (const std::exception& e) {
            std::cerr << "Error during program execution: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "Error during program execution: unknown exception" << std::endl;
        }
        gameThreadDone.store(true, std::memory_order_release);
    });

    static std::atomic<bool>* const windowed = kivoSwitchFlag("windowed");
    static std::atomic<bool>* const widescreen = kivoSwitchFlag("widescreen");
    static const uint64_t screenshotEvery = kivo::env::decimal("KIVO_SCREENSHOT_EVERY", 0);
    static const uint64_t screenshotFrom = kivo::env::decimal("KIVO_SCREENSHOT_FROM", 0);
    // Ends the run after this many presented frames, so a headless run of the sample title finishes.
    static const uint64_t maxFrames = kivo::env::number("KIVO_MAX_FRAMES", 0);
    uint64_t presentedFrames = 0;
    uint64_t idleTicks = 0;
    // Something asked to draw during an idle tick, or the window size changed: the next tick draws.
    bool redrawNext = true;
    int drawnWidth = -1, drawnHeight = -1;
    uint64_t lastDumpFrame = 0;
    int f8Dumps = 0;
    uint64_t tick = 0;
    bool dumpSignalInstalled = false;
    PS2Memory& mem = *memoryPtr;
    const auto loopStart = std::chrono::steady_clock::now();
    const double loopStartCpu = threadCpuSeconds();

    while (!isStopRequested() && !gameThreadDone.load(std::memory_order_acquire)) {
        const uint64_t vsync = mem.gsRegisters.vblankCount;
        gsCaptureAtTick(vsync, mem.gsLocalMemory, mem.rdram, gsPtr.get());
        ++tick;
        dumpGuestRamWhen(tick, vsync, mem);
        dumpVramAt(mem.rdram, *gsPtr, vsync);
        dumpGuestRamAtTick(tick, vsync, mem);
        dumpIopAtVsync(*this, vsync);

        if (tick % 120 == 0) {
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();
            char wallText[32];
            std::snprintf(wallText, sizeof(wallText), "%.1f", wall);
            const GSRegisters& gsr = mem.gsRegisters;
            const EeKernelSnapshot snapshot = scheduler->snapshot();
            say("[run:tick] tick=" + std::to_string(tick) + " pc=0x" + hex(startPc) + " ra=0x" + hex(startRa) +
                " sp=0x" + hex(startSp) + " gp=0x" + hex(startGp) + " dispfb1=0x" + hex(gsr.DISPFB1) +
                " display1=0x" + hex(gsr.DISPLAY1) + " dispfb2=0x" + hex(gsr.DISPFB2) + " display2=0x" +
                hex(gsr.DISPLAY2) + " pmode=0x" + hex(gsr.PMODE) + " smode2=0x" + hex(gsr.SMODE2) +
                " activeThreads=" + std::to_string(snapshot.threads.size()) +
                " dma=" + std::to_string(mem.dmaStartCount.load()) +
                " gif=" + std::to_string(mem.path3PacketCount.load()) +
                " gsw=" + std::to_string(mem.gsRegisterWriteCount.load()) +
                " vif=" + std::to_string(mem.vifRegisterWriteCount.load()) +
                " eeCycle=" + std::to_string(snapshot.cycle) + " vsync=" + std::to_string(vsync) +
                " dma-active=" + dmaActiveList(mem) + " wall=" + wallText + "\n");
            traceGuestThreads(tick, eeSnapshotView(snapshot));
            if (!watchList().empty() && mem.rdram) {
                std::string line = "[run:watch] tick=" + std::to_string(tick);
                for (uint32_t address : watchList()) {
                    line += " 0x" + hex(address) + "=0x" + hex(Ps2FastRead32(mem.rdram, address & 0x1FFFFFCu));
                }
                say(line + "\n");
            }
            dumpGsVramAtTick(tick, gsPtr.get(), mem.gsLocalMemory);
        }

        // An OpenGL backend whose GL thread failed draws nothing more; the CPU rasterizer takes over
        // from GS memory as it stands. Done here, where no GS lock is held.
        if (kivoGlBackendTakeFailure()) {
            // One write: the game thread's own lines go to the same pipe.
            std::cerr << "[gs] OpenGL backend failed, using the CPU rasterizer\n" << std::flush;
            gsPtr->setRasterBackend(nullptr);
        }

        uint32_t width = 640, height = 448;
        // A vblank after this point may bring a picture the upload below does not see yet.
        const uint64_t wakesSeen = host::IdleWakeCount();
        const bool newPicture = uploadFrame(upload, *this, skipUnchanged, width, height);

        kivo::zorvexgs::hostTick();
        // Nothing new to show: the window keeps its picture, and the tick only polls and waits. The menu,
        // the debug UI and the graphics library draw every tick of their own, and a window the window
        // system uncovered is drawn again.
        const bool draw = !skipUnchanged || newPicture || redrawNext || host::NeedsRedraw() || kivo_menu::isOpen() ||
                          (debugUiActive && debugUiFrame) || kivo::zorvexgs::active() ||
                          host::GetScreenWidth() != drawnWidth || host::GetScreenHeight() != drawnHeight;
        if (draw) {
            host::BeginDrawing();
            host::ClearBackground({0, 0, 0, 255});
            host::DrawTextureLetterboxed(upload.texture,
                                         aspectFor(width, height, widescreen->load(std::memory_order_relaxed)));
            drawnWidth = host::GetScreenWidth();
            drawnHeight = host::GetScreenHeight();
        } else {
            host::BeginIdleTick(wakesSeen);
        }

        if (host::IsKeyPressed(host::KEY_F11)) windowed->store(!windowed->load(std::memory_order_relaxed));
        const bool wantBorderless = !windowed->load(std::memory_order_relaxed);
        if (wantBorderless != host::IsWindowBorderless() && host::IsWindowReady()) {
            host::ToggleBorderlessWindowed();
            kivo::zorvexgs::setFullscreen(wantBorderless);
            std::cerr << "[window] " << (wantBorderless ? "fullscreen (borderless)" : "windowed") << std::endl;
        }

        if (debugUiActive && debugUiFrame) debugUiFrame(*this, debugUiUser);

        kivoPadWindowTick();
        kivo_menu::updateAndDraw(static_cast<float>(host::GetScreenWidth()), static_cast<float>(host::GetScreenHeight()));

        // The screenshot reads the frame being drawn, so it is taken just before the frame ends; it is
        // numbered as the frame it shows. In an idle tick the window still shows the last drawn frame, which
        // is what the screenshot then reads.
        const uint64_t frameNumber = presentedFrames + 1;
        if (screenshotEvery != 0 && frameNumber >= screenshotFrom && frameNumber % screenshotEvery == 0 &&
            screenshotGuestWindow(mem.rdram)) {
            static const bool source = kivo::env::flagOn("KIVO_SCREENSHOT_SOURCE");
            char path[64];
            std::snprintf(path, sizeof(path), "frame_%06llu.png", static_cast<unsigned long long>(frameNumber));
            if (kivo::zorvexgs::attachedWindow() != 0) {
                // The graphics library's window covers the program's own surface, which then holds no
                // picture of the game: the screenshot is the library's, once it has opened; until then
                // there is nothing to show, which is said once, so that a missing number is explained.
                static bool toldNoPicture = false;
                if (kivo::zorvexgs::active()) {
                    kivo::zorvexgs::requestSnapshot(path);
                } else if (!toldNoPicture) {
                    toldNoPicture = true;
                    say(std::string("[screenshot] ") + path +
                        " not written: the graphics library shows no picture yet (later ones not reported)\n");
                }
            } else if (source) {
                writeSourceScreenshot(upload, width, height, path);
            } else {
                host::TakeScreenshot(path);
            }
        }

        // A tick ends a frame whether it drew or not: frame numbers, the frame limit and input scripts
        // keep counting host ticks.
        if (draw) {
            host::EndDrawing();
            redrawNext = false;
        } else {
            redrawNext = host::EndIdleTick();
            ++idleTicks;
        }
        padBackend.frameClock.fetch_add(1, std::memory_order_relaxed);
        ++presentedFrames;
        presentedFrameCount.fetch_add(1, std::memory_order_relaxed);
        const std::string drawStats = GSCpuBackend::TakeDrawStats();
        if (!drawStats.empty()) say(drawStats + " tick=" + std::to_string(tick) + "\n");
        kivo::pumpHostAudio();

        if (!kivo::zorvexgs::active() && host::IsKeyPressed(host::KEY_F7)) requestGsCaptureFromHost();

        if (host::IsKeyPressed(host::KEY_F8) && (lastDumpFrame == 0 || presentedFrames - lastDumpFrame > 179)) {
            lastDumpFrame = presentedFrames;
            logStateDump(currentStateView(*this), presentedFrames);
            const std::string path = "logs/f8_" + std::to_string(f8Dumps++) + ".bin";
            std::error_code ignored;
            std::filesystem::create_directories("logs", ignored);
            writeGuestDumpAsync(path, mem, [path](bool written) {
                if (written) std::cerr << "[dump] F8 -> " << path << std::endl;
            });
        }

        if (!dumpSignalInstalled) {
            // Replaces the handler the per-tick dump installed: from now on SIGUSR1 asks for the F9 dump.
            std::signal(SIGUSR1, onStateDumpSignal);
            dumpSignalInstalled = true;
        }
        if (host::IsKeyPressed(host::KEY_F9) || g_stateDumpRequested.exchange(false)) {
            logStateDump(currentStateView(*this), presentedFrames);
            const std::string path = "dump_" + std::to_string(presentedFrames) + ".bin";
            if (writeGuestDump(path, mem)) {
                std::error_code ec;
                const auto absolute = std::filesystem::absolute(path, ec);
                say("[dump] guest memory -> " + (ec ? path : absolute.string()) + "\n");
            }
        }

        if (host::WindowShouldClose() || (maxFrames != 0 && presentedFrames >= maxFrames)) {
            say("[run] window close requested, breaking out of loop\n");
            requestStop();
            break;
        }
    }

    requestStop();
    gameThread.join();
    scheduler->hooks().onVblankStart = latchHook;
    // The loop's own CPU time beside its wall time: an idle guest must not keep the main thread busy.
    const double loopCpu = threadCpuSeconds() - loopStartCpu;
    char summary[160];
    std::snprintf(summary, sizeof(summary), "[run] ticks=%llu drawn=%llu idle=%llu loop-cpu=%.3f wall=%.3f\n",
                  static_cast<unsigned long long>(tick), static_cast<unsigned long long>(presentedFrames - idleTicks),
                  static_cast<unsigned long long>(idleTicks), loopCpu,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count());
    say(summary);
    if (debugUiActive && debugUiShutdown) {
        debugUiShutdown(*this, debugUiUser);
        debugUiActive = false;
    }
    host::DestroyTexture(upload.texture);
    kivo::zorvexgs::detachWindow();
    host::CloseWindow();
    say("[run] exiting loop\n");
}
