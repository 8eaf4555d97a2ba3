// GLBackend's queue, GL thread, calls, start-up and teardown, and the Forwarder of its inner front end.
#include "gs/gl/gl_backend.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gs/gl/gl_context.h"
#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gs.h"
#include "runtime/ps2_env.h"

std::atomic<uint64_t> g_gsNativeQueued{0};

namespace {

// Set by a GLBackend whose GL thread failed after start-up; the host frame loop takes it and puts the
// CPU rasterizer in its place, outside the front end's locks.
std::atomic<bool> g_glFailurePending{false};

// Test seam: KIVO_TEST_GL_FAIL_AT=N makes the N-th command of GS traffic (packets, register writes,
// primitives, palette loads, transfers) run by the process's GL threads throw, so that a whole run can
// be driven down the failure path at a point the guest's own traffic fixes; presents and calls, whose
// number depends on the host, are not counted. Read once; unset or 0 is off.
bool countedBySeam(uint8_t kind) { return kind != GLBackend::kCall && kind != GLBackend::kPresent; }

void failAtTestSeam() {
    static const uint64_t failAt =
        kivo::env::parseNumber(kivo::env::get("KIVO_TEST_GL_FAIL_AT").value_or("0")).value_or(0);
    static std::atomic<uint64_t> executed{0};
    if (failAt != 0 && executed.fetch_add(1, std::memory_order_relaxed) + 1 == failAt)
        throw std::runtime_error("test seam: command " + std::to_string(failAt) + " throws");
}

// How long an idle GL thread watches for the next batch before it sleeps: a burst of packets then
// finds it awake, and the caller pays no wake-up.
constexpr auto kLinger = std::chrono::microseconds(20);
constexpr size_t kKeptCommands = 8192;
constexpr size_t kKeptPayload = size_t{4} << 20;

void cpuRelax() {
    __builtin_ia32_pause();
}

}  // namespace

bool kivoGlBackendTakeFailure() { return g_glFailurePending.exchange(false, std::memory_order_acq_rel); }

// The backend of the inner front end. Everything runs on the GL thread at once.
class GLBackend::Forwarder final : public GSRasterBackend {
public:
    explicit Forwarder(GLBackend& owner) : gl(owner.direct) {}
    void Initialize(uint8_t*, uint32_t) override {}
    // The owner resets the CPU model and the renderer itself; the inner front end's reset must not.
    void Reset() override {}
    void Submit(const GSPrimitiveBatch& batch) override { gl.Submit(batch); }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override { gl.LoadClut(tex0, texclut); }
    void BeginTransfer(const GSTransferCommand& command) override { gl.BeginTransfer(command); }
    void UploadImage(const uint8_t* data, uint32_t bytes) override { gl.cpu().UploadImage(data, bytes); }
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override {
        return gl.ClearFramebuffer(context, colour);
    }
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override {
        return gl.ConsumeLocalToHostBytes(destination, bytes);
    }
    uint32_t ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const override {
        return gl.ReadVram(psm, bp, bw, x, y);
    }
    void WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override {
        gl.WriteVram(psm, bp, bw, x, y, value);
    }
    void SnapshotVram(std::vector<uint8_t>& out) const override { gl.SnapshotVram(out); }
    GSTransferSnapshot GetTransferSnapshot() const override { return gl.GetTransferSnapshot(); }

private:
    GLDirect& gl;
};

GLBackend::GLBackend(GSRegisters* registerBlock, bool isShadow) : registers(registerBlock), shadow(isShadow) {
    direct.logPrimitives = !isShadow;
}

GLBackend::~GLBackend() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        workPosted.store(true, std::memory_order_release);
    }
    workReady.notify_one();
    if (thread.joinable()) thread.join();
}

void GLBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    vram = localMemory;
    vramSize = localMemory ? bytes : 0;
    direct.bindMemory(localMemory, bytes);
    thread = std::thread([this] { threadMain(); });
    std::unique_lock<std::mutex> lock(mutex);
    workDone.wait(lock, [&] { return started; });
    if (!startError.empty()) throw std::runtime_error(startError);
}

GLBackend::Cmd& GLBackend::nextSlot() const {
    if (pendingCount == pendingCommands.size()) pendingCommands.emplace_back();
    return pendingCommands[pendingCount++];
}

bool GLBackend::finishQueued(Cmd& cmd, const uint8_t* bytes, uint32_t count, const void* extra,
                             uint32_t extraCount) {
    cmd.offset = 0;
    cmd.size = 0;
    cmd.kickRecord = 0;
    if (bytes && count) {
        cmd.offset = static_cast<uint32_t>(pendingPayload.size());
        cmd.size = count;
        pendingPayload.insert(pendingPayload.end(), bytes, bytes + count);
    }
    if (extra && extraCount) {
        cmd.kickRecord = 1 + static_cast<uint32_t>(pendingPayload.size());
        const uint8_t* p = static_cast<const uint8_t*>(extra);
        pendingPayload.insert(pendingPayload.end(), p, p + extraCount);
    }
    ++submittedCount;
    if (pendingCount != 1) return false;  // the batch was already announced
    workPosted.store(true, std::memory_order_release);
    // Awake, the GL thread finds the batch itself; a notify would only cost a system call.
    const bool wake = sleeping;
    sleeping = false;
    return wake;
}

void GLBackend::queue(const Cmd& cmd, const uint8_t* bytes, uint32_t count) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Cmd& slot = nextSlot();
        slot = cmd;
        wake = finishQueued(slot, bytes, count, nullptr, 0);
    }
    if (wake) workReady.notify_one();
}

void GLBackend::queueGif(uint32_t path, const uint8_t* bytes, uint32_t count, const GSNativeKickRecord* kick) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a packet's own fields: packets are the hot path, and a whole command is a few hundred
        // bytes that the GL thread last read.
        Cmd& cmd = nextSlot();
        cmd.kind = kGif;
        cmd.path = path;
        wake = finishQueued(cmd, bytes, count, kick, kick ? sizeof *kick : 0);
    }
    if (wake) workReady.notify_one();
}

void GLBackend::call(std::function<void()> fn) const {
    const std::function<void()> held = std::move(fn);
    std::unique_lock<std::mutex> lock(mutex);
    if (!startError.empty() || failed || !started) return;
    Cmd& cmd = nextSlot();
    cmd.kind = kCall;
    cmd.function = &held;
    const uint64_t ticket = ++submittedCount;
    workPosted.store(true, std::memory_order_release);
    sleeping = false;
    workReady.notify_one();
    workDone.wait(lock, [&] { return completedCount.load(std::memory_order_acquire) >= ticket; });
}

void GLBackend::startUp() {
    kivoStartEglContext();
    direct.createRenderer();
    innerGs = std::make_unique<GS>();
    innerGs->shadow = true;  // a secondary front end: no raw dump, no process-wide diagnostics
    // The Forwarder goes in before init, so init starts no CPU rasterizer of its own only to replace it.
    innerGs->setRasterBackend(std::make_unique<Forwarder>(*this));
    innerGs->init(vram, vramSize, shadow ? nullptr : registers);
    const auto* renderer = reinterpret_cast<const char*>(g_gl.GetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(g_gl.GetString(GL_VERSION));
    std::fprintf(stderr, "[gs] OpenGL backend: %s, %s\n", renderer ? renderer : "?", version ? version : "?");
}

bool GLBackend::commandFailed(Cmd& cmd, const char* what) {
    std::string reason = what;
    if (!direct.cpuOnly()) {
        failures.fetch_add(1, std::memory_order_acq_rel);
        std::fprintf(stderr, "[gl] a command failed on the GL thread: %s; the backend stops drawing\n", what);
        g_glFailurePending.store(true, std::memory_order_release);
        // Until the frame loop puts the CPU rasterizer in this backend's place, everything queued goes
        // on into GS memory through the CPU model, from the failed command on: the GPU's newest pixels
        // are written back first while the renderer can still do it.
        try {
            if (GSGLRenderer* renderer = direct.renderer()) renderer->SyncAllToVram("fallback");
        } catch (...) {
        }
        direct.useCpuOnly();
        try {
            execute(cmd);
            return true;
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "unknown exception";
        }
    }
    // The CPU model cannot run it either: nothing more runs, and calls answer their defaults at once.
    std::fprintf(stderr, "[gl] a command failed on the CPU model too: %s; the backend stops\n", reason.c_str());
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
    return false;
}

void GLBackend::threadMain() {
    try {
        startUp();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        startError = e.what();
        if (startError.empty()) startError = "OpenGL backend start-up failed";
        innerGs.reset();
        direct.releaseRenderer();
        started = true;
        workDone.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    workDone.notify_all();

    for (;;) {
        bool skip = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (pendingCount == 0 && !stopRequested) {
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kLinger;
                while (!workPosted.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
                    cpuRelax();
                }
                lock.lock();
                if (pendingCount == 0 && !stopRequested) {
                    sleeping = true;
                    workReady.wait(lock, [&] { return stopRequested || pendingCount != 0; });
                    sleeping = false;
                }
            }
            if (pendingCount == 0) break;  // stop requested; nothing queued is ever dropped
            pendingCommands.swap(activeCommands);
            std::swap(pendingCount, activeCount);
            pendingPayload.swap(activePayload);
            pendingCommands.swap(restingCommands[nextResting]);
            pendingPayload.swap(restingPayloads[nextResting]);
            nextResting = (nextResting + 1) % restingPayloads.size();
            workPosted.store(false, std::memory_order_relaxed);
            skip = failed;
        }
        const auto begin = std::chrono::steady_clock::now();
        // Commands nobody waits for are counted at the next call and at the end of the batch.
        uint64_t uncounted = 0;
        for (size_t i = 0; i < activeCount; ++i) {
            Cmd& cmd = activeCommands[i];
            if (!skip) {
                try {
                    if (countedBySeam(cmd.kind)) failAtTestSeam();
                    execute(cmd);
                } catch (const std::exception& e) {
                    skip = !commandFailed(cmd, e.what());
                } catch (...) {
                    skip = !commandFailed(cmd, "unknown exception");
                }
            }
            if (cmd.kind == kPresent) {
                // A present wakes its own waiters whether or not it ran.
                if (skip) publish(nullptr);
            } else if (cmd.kind == kCall) {
                // A barrier on the CPU model returns with every primitive before it in GS memory.
                if (direct.cpuOnly()) direct.cpu().Flush();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    completedCount.fetch_add(uncounted + 1, std::memory_order_acq_rel);
                }
                uncounted = 0;
                workDone.notify_all();
                continue;
            }
            ++uncounted;
        }
        if (uncounted) completedCount.fetch_add(uncounted, std::memory_order_acq_rel);
        // The CPU rasterizer that takes over next writes the same memory: nothing may still be queued.
        if (direct.cpuOnly()) direct.cpu().Flush();
        activeCount = 0;
        activePayload.clear();
        // A burst far beyond the usual frame does not keep its memory for good.
        if (activeCommands.capacity() > kKeptCommands) std::vector<Cmd>().swap(activeCommands);
        if (activePayload.capacity() > kKeptPayload) std::vector<uint8_t>().swap(activePayload);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        std::lock_guard<std::mutex> lock(mutex);
        stats.busy += ms;
    }
    // GL objects go while their context is still current on this thread.
    innerGs.reset();
    direct.releaseRenderer();
}
