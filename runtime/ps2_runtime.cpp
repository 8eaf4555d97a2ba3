/*
 * Builds the emulated machine from separately owned parts (memory, GS, GIF arbiter, two VU
 * interpreters, IOP, scheduler) and joins them through hooks instead of letting them call each
 * other directly. The constructor creates the parts and the scheduler's hooks, while initialize()
 * allocates guest memory, binds the parts to it through syncCoreSubsystems(), and then opens the
 * window, audio and debug UI. IOP memory calls pass through the adapter's lock, since the IOP may
 * run on its own thread. Many hooks hold raw pointers into the runtime, so the destructor stops
 * threads and audio before it frees what they use.
 */
#include "runtime/ps2_runtime.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "audio/host_audio.h"
#include "audio/ps2_audio.h"
#include "gs/gif_arbiter.h"
#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_raw_dump.h"
#include "gs/gs_recording_backend.h"
#include "host/host.h"
#include "input/pad_input.h"
#include "iop/iop_subsystem.h"
#include "iop/ps2_iop_host_adapter.h"
#include "kernel/ps2_kernel_objects.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_gs_dumps.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_return_trace.h"
#include "runtime/ps2_rom_device.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stubs_mpeg.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

// The IOP a guest dump reads, and the adapter whose lock it reads it under; set together, cleared
// together before the IOP goes. The dump may run on any thread.
std::atomic<kivo::iop::IopSubsystem*> g_dumpIop{nullptr};
std::atomic<PS2IopHostAdapter*> g_dumpIopHost{nullptr};

PS2Runtime::PS2Runtime() {
    memoryPtr = std::make_unique<PS2Memory>();
    gifArbiterPtr = std::make_unique<GifArbiter>();
    gsPtr = std::make_unique<GS>();
    audioBackendPtr = std::make_unique<PS2AudioBackend>();
    romDevicePtr = std::make_unique<PS2RomDevice>();
    vfsPtr = std::make_unique<PS2Vfs>();
    vu0Ptr = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU0);
    vu1Ptr = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    ps2ResetContextMain(mainCtx);

    // The IOP is constructed over a reference to the adapter, so the adapter comes first here and
    // is released last in the destructor.
    iopHostAdapterPtr = std::make_unique<PS2IopHostAdapter>(*this);
    iopSubsystemPtr = std::make_unique<kivo::iop::IopSubsystem>(*iopHostAdapterPtr);
    g_dumpIopHost = iopHostAdapterPtr.get();
    g_dumpIop = iopSubsystemPtr.get();
    // Guest dumps add the IOP's memory through the process-wide pointers, which the destructor clears
    // before the IOP goes. With the IOP on its own thread the memory is read under the IOP lock, and
    // the dump leaves the EE's pending cycles to the IOP thread: a dump does not advance the IOP.
    setGuestDumpIopReader([](void* destination, std::size_t size) {
        kivo::iop::IopSubsystem* iop = g_dumpIop;
        PS2IopHostAdapter* host = g_dumpIopHost;
        // The copy starts at IOP address 0, so a size up to the IOP memory size stays inside it; a
        // larger request is refused whole, not shortened.
        if (iop == nullptr || host == nullptr || size > kivo::iop::IopSubsystem::kIopMemorySize) return false;
        // The flag is set before lockIop() and put back to its earlier value afterwards, so a
        // caller that had already set it keeps its setting. The inner lambda ends the lock's scope
        // before the flag is restored.
        const bool catchUp = g_kivoIopNoCatchUp;
        g_kivoIopNoCatchUp = true;
        const bool read = [&] {
            auto lock = host->lockIop();
            return iop->readMemory(0, destination, static_cast<uint32_t>(size));
        }();
        g_kivoIopNoCatchUp = catchUp;
        return read;
    });
    // With the flag off no thread is started, and advanceIopEeCycles() runs the IOP on its
    // caller's thread instead.
    if (kivo::env::flagOn("KIVO_IOP_THREAD")) {
        kivo::iop::IopSubsystem* iop = iopSubsystemPtr.get();
        iopHostAdapterPtr->startIopThread([iop](uint64_t eeCycles) { iop->runEeCycles(eeCycles); });
    }

    scheduler = std::make_unique<EeScheduler>(*this);
    // At every vblank start the frame the GS shows now is latched for the host frame loop. With the VU1
    // thread the display state is captured now but presented behind the VU1 work queued before it, so
    // the frame holds what the guest had sent by this vblank.
    GS* gs = gsPtr.get();
    PS2Memory* mem = memoryPtr.get();
    scheduler->hooks().onVblankStart = [gs, mem] {
        if (!mem->vu1Thread) {
            gs->latchHostPresentationFrame();
            return;
        }
        GSPresentationRequest request;
        // The request is copied into the queued lambda even when the capture fails, so it is
        // cleared first and never copied with indeterminate contents.
        std::memset(static_cast<void*>(&request), 0, sizeof(request));
        const bool captured = gs->captureHostPresentationRequest(request);
        // Queued even when the capture failed, with null in place of the request. The request is
        // captured by value because this local is gone by the time the VU1 thread gets to it.
        mem->mtvuQueueVsync(
            [gs, request, captured] { gs->presentHostPresentationRequest(captured ? &request : nullptr); });
    };
    // Semaphores, event flags, alarms, interrupt handlers and the memory patch list.
    ps2InstallKernelHooks(*scheduler, *this);
    // The EE timers and the IOP are clocked by the scheduler directly (its empty hooks mean the runtime's).
    scheduler->hooks().resetEeTimers = [mem] { mem->resetEeTimers(); };
    // The count is read through an atomic load, so diagnostics can ask for it from any thread; a
    // null runtime counts as vblank 0.
    setDiagnosticVsyncSource([](const PS2Runtime* runtime) -> uint64_t {
        return runtime ? runtime->memory().gsRegisters.vblankCount.load() : 0;
    });

    ps2ResetContextMain(mainCtx);
    heapBlocks.clear();
    // Base and end are equal, so the heap starts empty at 1 MiB. With the limit at 0x1F00000 (31
    // MiB) it has 0x1E00000 bytes, or 30 MiB, to grow into.
    heapBase = heapEnd = preferredBase = 0x100000u;
    heapLimit = heapCeiling = 0x1F00000u;
    heapInitialized = false;
}

// Tears down in dependency order. Exceptions are caught because one leaving a destructor would
// terminate the process; a throw ends the sequence at that step, and what is left goes with the
// ordinary destruction of the members.
PS2Runtime::~PS2Runtime() {
    try {
        requestStop();
        // The DMA and VU1 threads hand packets to the GIF arbiter and the GS, which go before the memory.
        if (memoryPtr) memoryPtr->stopWorkerThreads();
        g_dumpIop = nullptr;
        g_dumpIopHost = nullptr;
        // The audio producer holds a raw pointer to the IOP, as does the function given to the IOP
        // thread. Both must have stopped before the reset below, or they would read a freed
        // object.
        kivo::stopHostAudio();
        if (iopHostAdapterPtr) iopHostAdapterPtr->stopIopThread();
        iopSubsystemPtr.reset();
        iopHostAdapterPtr.reset();
        if (host::IsAudioDeviceReady()) {
            host::CloseAudioDevice();
            audioBackendPtr->deviceOpen = false;
        }
        // The UI is shut down while the window still exists. The IOP is already gone, so a
        // callback that uses the runtime's IOP methods gets 0 or false from them.
        if (debugUiActive && debugUiShutdown) {
            debugUiShutdown(*this, debugUiUser);
            debugUiActive = false;
        }
        if (host::IsWindowReady()) {
            kivo::zorvexgs::detachWindow();
            host::CloseWindow();
        }
    } catch (const std::exception& e) {
        std::cerr << "[~PS2Runtime] cleanup exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "[~PS2Runtime] cleanup exception: unknown" << std::endl;
    }
}

// The stop flag is published before the scheduler is told. The scheduler is tested because the
// destructor calls this too.
void PS2Runtime::requestStop() {
    stopRequested.store(true, std::memory_order_release);
    if (scheduler) scheduler->requestStop();
}

// An active UI is shut down with its own callback and user pointer before they are overwritten.
// The new init is not called here: initialize() does that, so callbacks must be set before it for
// their init to run.
void PS2Runtime::setDebugUiCallbacks(DebugUiCallback init, DebugUiCallback frame, DebugUiCallback shutdown,
                                     void* user) {
    if (debugUiActive && debugUiShutdown) {
        debugUiShutdown(*this, debugUiUser);
        debugUiActive = false;
    }
    debugUiInit = init;
    debugUiFrame = frame;
    debugUiShutdown = shutdown;
    debugUiUser = user;
}

// Gives the registers of the guest thread the scheduler is running, or the main context when there
// is no scheduler or it has no current thread. The result is for immediate use, since a later call
// may refer to another thread.
R5900Context& PS2Runtime::currentContext() {
    if (scheduler) {
        if (R5900Context* ctx = scheduler->currentContext()) return *ctx;
    }
    return mainCtx;
}

// May be null, so callers test the result, as the origin hook does.
uint8_t* PS2Runtime::guestMemory() { return memoryPtr ? memoryPtr->rdram : nullptr; }

// Testing the IOP alone is enough here and in the methods below: the adapter is created before it
// and released after it, so a live IOP implies a live adapter.
void PS2Runtime::resetIop() {
    if (!iopSubsystemPtr) return;
    auto lock = iopHostAdapterPtr->lockIop();
    iopSubsystemPtr->reset();
}

// Returns 0 when there is no IOP, so callers must treat address 0 as a failed allocation.
uint32_t PS2Runtime::allocateIopMemory(uint32_t size, uint32_t alignment) {
    if (!iopSubsystemPtr) return 0;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->allocateMemory(size, alignment);
}

bool PS2Runtime::freeIopMemory(uint32_t address) {
    if (!iopSubsystemPtr) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->freeMemory(address);
}

// IOP ranges are 32-bit; a longer request is refused before the IOP is touched.
bool PS2Runtime::readIopMemory(uint32_t address, void* destination, size_t size) const {
    // The size test must come before the narrowing cast: 0x100000010 would otherwise become 0x10,
    // and a short read would be reported as a full one.
    if (!iopSubsystemPtr || size > UINT32_MAX) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->readMemory(address, destination, static_cast<uint32_t>(size));
}

bool PS2Runtime::writeIopMemory(uint32_t address, const void* source, size_t size) {
    if (!iopSubsystemPtr || size > UINT32_MAX) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->writeMemory(address, source, static_cast<uint32_t>(size));
}

bool PS2Runtime::zeroIopMemory(uint32_t address, size_t size) {
    if (!iopSubsystemPtr || size > UINT32_MAX) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->zeroMemory(address, static_cast<uint32_t>(size));
}

bool PS2Runtime::isIopMemoryRange(uint32_t address, size_t size) const {
    if (!iopSubsystemPtr || size > UINT32_MAX) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->isMemoryRange(address, static_cast<uint32_t>(size));
}

// With the IOP thread running the cycles are handed to the adapter for that thread; otherwise the
// IOP runs them here, before the call returns.
void PS2Runtime::advanceIopEeCycles(uint64_t cycles) {
    if (!iopSubsystemPtr) return;
    if (iopHostAdapterPtr->iopThreadRunning()) {
        iopHostAdapterPtr->advanceIop(cycles);
    } else {
        iopSubsystemPtr->runEeCycles(cycles);
    }
}

namespace {

// Accepts either a file path or the mapping text itself: a value that cannot be opened as a file
// is returned unchanged as the text.
std::string readMappingsText(const std::string& value) {
    std::ifstream file(value, std::ios::binary);
    if (!file) return value;
    std::string text;
    char piece[4096];
    // The last read usually comes up short and fails, so the byte count decides whether there is
    // still data to keep. A 5000-byte file gives 4096 bytes, then a failed read with 904 that are
    // still appended, then 0, which ends the loop.
    while (file.read(piece, sizeof(piece)) || file.gcount() > 0) {
        text.append(piece, static_cast<size_t>(file.gcount()));
    }
    return text;
}

}  // namespace

// Returns true only when memory, subsystems and window are all ready; exceptions are logged and
// become false. Function-table entries left out are reported but do not stop the start.
bool PS2Runtime::initialize(const std::string& title) {
    if (const uint64_t dropped = ps2DroppedFunctionTableEntries(); dropped != 0) {
        std::cerr << "[function-table] " << dropped << " generated entr" << (dropped == 1 ? "y names" : "ies name")
                  << " a slot past the table (guest 0x" << std::hex << g_rekiltiledFunctionTableBase << "..0x"
                  << g_rekiltiledFunctionTableEnd << std::dec << "): left out, calls there will find no function"
                  << std::endl;
    }
    try {
        // Memory comes first because syncCoreSubsystems() fails while guest RAM or GS memory is
        // null.
        if (!memoryPtr->initialize(kPs2MainMemorySize)) {
            std::cerr << "Failed to initialize PS2 memory" << std::endl;
            return false;
        }
        if (!syncCoreSubsystems()) {
            std::cerr << "Failed to bind runtime core subsystems" << std::endl;
            return false;
        }

        host::SetConfigFlags(host::FLAG_WINDOW_RESIZABLE);
        host::InitWindow(640, 448, title);
        // Without a window the frame loop would end at once and the run would look like a success.
        if (!host::IsWindowReady()) {
            std::cerr << "[window] cannot open the game window (the line above says why); without a display, run "
                         "it under xvfb-run, for example: xvfb-run -a bash tools/run-port.sh"
                      << std::endl;
            return false;
        }
        kivoLoadGamepadMappings();
        kivo::zorvexgs::attachWindow(host::GetWindowHandle());

        kivo::iop::IopSubsystem* iop = iopSubsystemPtr.get();
        // Captures a raw IOP pointer, which is why the destructor stops host audio before
        // releasing the IOP.
        kivo::AudioProducer producer = [iop](int16_t* destination, uint64_t frames) -> uint64_t {
            return iop ? iop->readAudio(destination, frames) : 0;
        };
        // Unset opens the device and starts host audio. "wav" starts it without opening a device.
        // Any other value opens the device, but one beginning with '0' leaves host audio
        // unstarted: "0" gives an open device with no producer, while "1" acts like unset.
        const auto audio = kivo::env::get("KIVO_AUDIO");
        if (!audio) {
            host::InitAudioDevice();
            audioBackendPtr->deviceOpen = host::IsAudioDeviceReady();
            kivo::startHostAudio(producer, host::IsAudioDeviceReady());
        } else if (*audio == "wav") {
            audioBackendPtr->deviceOpen = host::IsAudioDeviceReady();
            kivo::startHostAudio(producer, false);
        } else {
            host::InitAudioDevice();
            audioBackendPtr->deviceOpen = host::IsAudioDeviceReady();
            if (audio->empty() || (*audio)[0] != '0') {
                kivo::startHostAudio(producer, host::IsAudioDeviceReady());
            }
        }

        host::SetTargetFPS(60);

        // Applied after the mappings loaded earlier. A rejected set is only logged, and startup
        // goes on.
        if (const auto mappings = kivo::env::get("KIVO_GAMEPAD_MAPPINGS"); mappings && !mappings->empty()) {
            const int accepted = host::SetGamepadMappings(readMappingsText(*mappings));
            std::cerr << "[pad] KIVO_GAMEPAD_MAPPINGS: " << (accepted != 0 ? "loaded" : "rejected") << std::endl;
        }

        if (debugUiInit) {
            debugUiInit(*this, debugUiUser);
            // Set only after init has returned, so an init that throws is never followed by the
            // shutdown callback.
            debugUiActive = true;
        }
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Failed to initialize PS2 runtime: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Failed to initialize PS2 runtime: unknown exception" << std::endl;
    }
    return false;
}

// Binds the GS, hooks, IOP and VUs to the current memory blocks. A repeat call with the same two
// pointers returns at once, without resetting anything; if either block has changed, the whole
// binding is redone.
bool PS2Runtime::syncCoreSubsystems() {
    PS2Memory& mem = *memoryPtr;
    if (!mem.rdram || !mem.gsLocalMemory) return false;
    if (mem.rdram == boundGuestMemory && mem.gsLocalMemory == boundGsMemory) return true;

    gsPtr->init(mem.gsLocalMemory, 0x400000u, &mem.gsRegisters);

    // The two optional backends report failure differently: the OpenGL one throws, the other
    // returns null. Neither failure stops the start, because the CPU rasterizer takes over.
    const auto gsChoice = kivo::env::get("KIVO_GS");
    if (gsChoice && *gsChoice == "gl") {
        try {
            gsPtr->setRasterBackend(CreateGLGSBackend(mem.gsRegisters));
            std::cerr << "[gs] OpenGL backend" << std::endl;
        } catch (const std::exception& e) {
            std::cerr << ("[gs] OpenGL backend unavailable, using the CPU rasterizer: " + std::string(e.what()) + "\n")
                      << std::flush;
            gsPtr->setRasterBackend(nullptr);
        }
    }
    if (gsChoice && *gsChoice == "zorvex") {
        if (auto backend = CreateZorvexGSBackend(mem.gsRegisters)) {
            gsPtr->setRasterBackend(std::move(backend));
            std::cerr << "[gs] ZORVEX GS backend" << std::endl;
        } else {
            std::cerr << "[gs] ZORVEX GS unavailable, using the CPU rasterizer\n" << std::flush;
        }
    }

    installCoreHooks();

    resetIop();
    vu0Ptr->reset();
    vu1Ptr->reset();

    // Recorded last, so if a step above throws, the next call does not take the binding as done
    // and repeats it.
    boundGuestMemory = mem.rdram;
    boundGsMemory = mem.gsLocalMemory;
    return true;
}

// The hooks capture this object and raw pointers to parts it owns, so the runtime must stay at one
// address and outlive any thread that can call them.
void PS2Runtime::installCoreHooks() {
    PS2Memory& mem = *memoryPtr;
    GS* gs = gsPtr.get();

    // This sink gets packets without a path and labels them path 3; the path sink below passes on
    // the path it was given.
    gifArbiterPtr->setPacketSink([gs](const uint8_t* data, uint32_t size) { gs->processGIFPacket(data, size, 3); });
    gifArbiterPtr->setPathSink([gs](const uint8_t* data, uint32_t size, GifPathId path) {
        gs->processGIFPacket(data, size, static_cast<uint32_t>(path));
    });
    mem.gifArbiter = gifArbiterPtr.get();

    // Without an IPU model (KIVO_IPU=0) toIPU transfers go whole to the MPEG library's playback.
    mem.ipuInputHook = [this](const uint8_t* data, uint64_t size) {
        ps2_stubs::feedMpegIpuInput(this, data, static_cast<std::size_t>(size));
    };

    // The packet that starts a local-to-host transfer may still sit in the VU1 thread's ring.
    mem.gsReadbackHook = [gs, &mem](uint8_t* destination, uint32_t count) -> uint32_t {
        mem.mtvuWait();
        return gs->consumeLocalToHostBytes(destination, count);
    };

    // The GS front end's writers for the capture files: raw command records with their tags, and the
    // GSR1 recording when the backend is the recorder (KIVO_GS_RECORD).
    GsCaptureWriters captureWriters;
    captureWriters.startRecording = [](const std::string& path) {
        if (GSRecordingBackend* recorder = kivoGsRecorder()) recorder->startRecording(path);
    };
    captureWriters.stopRecording = [] {
        if (GSRecordingBackend* recorder = kivoGsRecorder()) recorder->stopRecording();
    };
    captureWriters.setCaptureFile = kivoGsSetCaptureFile;
    captureWriters.setRawFile = kivoGsSetRawFile;
    captureWriters.setTagsFile = kivoGsSetTagsFile;
    captureWriters.finishTagsFile = kivoGsFinishTagsFile;
    captureWriters.rawWriteState = kivoGsRawWriteState;
    captureWriters.rawVsync = kivoGsRawVsync;
    setGsCaptureWriters(std::move(captureWriters));

    // Reports where the guest is: its pc, its return address and up to four likely callers found
    // on the stack. Slots in returns that find no match are left untouched, so the caller must
    // fill the array beforehand.
    mem.originHook = [this](uint32_t& pcOut, uint32_t& raOut, uint32_t (&returns)[4]) {
        const R5900Context& ctx = currentContext();
        pcOut = ctx.pc;
        raOut = ctx.gpr[31].u32[0];
        const uint8_t* rdram = guestMemory();
        const uint32_t sp = ctx.gpr[29].u32[0] & kPs2MainMemoryMask;
        if (!rdram || static_cast<uint64_t>(sp) + 4 > kPs2MainMemorySize) return;
        int filled = 0;
        // Scans at most 256 words, 1 KiB upward from the stack pointer, and stops early after four
        // matches or past 0x1FFFFFC, the last whole word of 32 MiB.
        for (uint32_t k = 0; k < 256 && filled < 4; ++k) {
            const uint64_t at = static_cast<uint64_t>(sp) + 4ull * k;
            if (at > 0x1FFFFFCu) break;
            uint32_t w;
            std::memcpy(&w, rdram + at, 4);
            // Keeps word-aligned values inside main memory that differ from the return address
            // already reported. The lower bound leaves room for the read at w - 8, which then
            // never goes below 0x100000.
            if ((w & 3u) != 0 || w < 0x100008u || w > 0x1FFFFFFu || w == raOut) continue;
            uint32_t call;
            std::memcpy(&call, rdram + (w - 8), 4);
            // A MIPS call returns past its delay slot, so the call sits 8 bytes before the return
            // address. For w = 0x100208 the word at 0x100200 is tested: 0x0C040100 >> 26 is 3, a
            // jal, and 0x0040F809 masks to 9, a jalr. A stale stack value can pass as well, so the
            // matches are likely callers, not a proven chain.
            const bool isJal = (call >> 26) == 3u;
            const bool isJalr = (call & 0xFC00003Fu) == 9u;
            if (isJal || isJalr) returns[filled++] = w;
        }
    };

    // Other host threads reach the scheduler only by posting: a DMA completion there makes "GameThread"
    // run the guest's DMAC handlers.
    auto postDmacCompletion = [this] {
        if (scheduler) scheduler->postEvent(EeEvent{EeEventKind::DmacCompletion, 0, 0});
    };
    mem.gsEventHook = postDmacCompletion;
    mem.asyncDmaDoneHook = postDmacCompletion;
    // Keeps the FBRST value of the guest context that queues the transfer, because by the time
    // another thread handles it the current context may have changed.
    mem.asyncDmaEnqueueHook = [this] { fbrstLatch.store(currentContext().fbrst, std::memory_order_release); };

    mem.vu1StartHook = [this](uint32_t pc, uint32_t top, uint32_t itop) {
        ps2Vu1RecordProgramStart(pc);
        runVu1(true, pc, top, itop);
    };
    // A continue brings no start address, so the one recorded is the pc where VU1 stopped.
    mem.vu1ContinueHook = [this](uint32_t top, uint32_t itop) {
        ps2Vu1RecordContinue(vu1Ptr->state.pc);
        runVu1(false, 0, top, itop);
    };

    mem.fbrstHook = [this]() -> uint32_t {
        R5900Context& ctx = currentContext();
        // Stop bits raised by VU1 are merged into the context first, so the value returned
        // includes them.
        ps2MergeVu1StopBits(ctx);
        return ctx.fbrst;
    };
    mem.vu0StartHook = [this](uint32_t pc, uint32_t itop, bool isContinue) { runVu0(pc, itop, isContinue); };
}
