// ZorvexBackend: copies what the front end hands it into a queue and returns; one worker thread feeds
// the queue to the library and to an inner front end that keeps the privileged registers and the
// local-to-host transfer size up to date in stream order.
#include "gs/gs_zorvex_backend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gs/gs.h"
#include "host/host_png.h"
#include "runtime/ps2_atomic_file.h"
#include "runtime/ps2_gs_registers.h"
#include "runtime/ps2_log_budget.h"

using namespace kivo::zorvexgs::detail;

namespace {

constexpr uint32_t kLocalMemoryBytes = 0x400000u;
constexpr uint32_t kMaxImageQuadwords = 0x7FFFu;
// What the worker keeps of a batch's arrays once it has run; a larger burst gives its memory back.
constexpr size_t kKeptCommands = 8192;
constexpr size_t kKeptPayload = size_t{4} << 20;
// A few pictures may wait for the screenshot thread; a screenshot asked for every frame on a host that
// encodes slower than that then holds the worker back rather than filling the temporary folder.
constexpr size_t kWaitingScreenshots = 4;

uint32_t bitsPerPixel(uint8_t psm) {
    switch (psm) {
        case 1: case 49: return 24;
        case 2: case 10: case 50: case 58: return 16;
        case 19: case 27: return 8;
        case 20: case 36: case 44: return 4;
        default: return 32;
    }
}

// A decimal setting clamped to [low, high]; fallback when unset or empty. Text without leading digits
// reads as 0 before the clamp.
long clampedSetting(const char* name, long low, long high, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const auto value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    return std::clamp<long>(value, low, high);
}

}  // namespace

// The library's snapshot is a 24-bit bottom-up BMP; the program's screenshots are PNG files. The size is
// bounded before anything is allocated: a picture of the window, never more than 16384 a side.
bool kivo::zorvexgs::detail::readSnapshotBmp(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width,
                                              uint32_t& height, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    uint8_t header[54];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        error = "the library's picture is shorter than a BMP header";
        return false;
    }
    const auto u32 = [&](size_t at) {
        return uint32_t{header[at]} | uint32_t{header[at + 1]} << 8 | uint32_t{header[at + 2]} << 16 |
               uint32_t{header[at + 3]} << 24;
    };
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>(header[at] | header[at + 1] << 8); };
    const uint32_t offset = u32(10), w = u32(18), h = u32(22);
    constexpr uint32_t kMaxSide = 16384;
    if (header[0] != 'B' || header[1] != 'M' || u16(28) != 24 || u32(30) != 0 || offset < sizeof header || w == 0 ||
        h == 0 || w > kMaxSide || h > kMaxSide) {
        error = "the library's picture is not a 24-bit BMP";
        return false;
    }
    // The rows must all be there before the picture's memory is taken.
    const size_t stride = (size_t{w} * 3 + 3) & ~size_t{3};
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec || bytes < offset + stride * h) {
        error = "the library's picture ends before its last row";
        return false;
    }
    std::vector<uint8_t> row(stride);
    rgba.assign(size_t{w} * h * 4, 0);
    in.seekg(offset);
    for (uint32_t y = 0; y < h; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(stride))) {
            error = "the library's picture cannot be read";
            return false;
        }
        uint8_t* out = rgba.data() + size_t{h - 1 - y} * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            out[x * 4 + 0] = row[x * 3 + 2];
            out[x * 4 + 1] = row[x * 3 + 1];
            out[x * 4 + 2] = row[x * 3 + 0];
            out[x * 4 + 3] = 255;
        }
    }
    width = w;
    height = h;
    return true;
}

namespace {

std::mutex g_encoderMutex;
kivo::zorvexgs::detail::ScreenshotEncoder g_encoderForTesting;

// A screenshot taken every frame into a folder that cannot hold it would fail every frame.
void reportScreenshot(const std::string& png, const std::string& why) {
    static std::atomic<uint32_t> budget{0};
    if (!kivoLogBudget(budget, 16, "gs_zorvex_worker.cpp:screenshot")) return;
    std::ostringstream line;
    line << "[gs] ZORVEX GS: screenshot " << png << " not written: " << why << '\n';
    std::cerr << line.str() << std::flush;
}

// On the screenshot thread: the library's BMP becomes the PNG, encoded once and saved under every
// name of the job, each of which appears whole or not at all; the BMP goes either way.
void writeScreenshot(ScreenshotJob& job) {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
    std::string error, png;
    const bool read = readSnapshotBmp(job.bmp, rgba, width, height, error);
    std::error_code ignored;
    std::filesystem::remove(job.bmp, ignored);
    if (!read) {
        for (const std::string& name : job.pngs) reportScreenshot(name, error);
        return;
    }
    ScreenshotEncoder encoder;
    {
        std::lock_guard<std::mutex> lock(g_encoderMutex);
        encoder = g_encoderForTesting;
    }
    const bool encoded = encoder ? encoder(rgba, width, height, png, error)
                                 : host::EncodePng(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                   png, error);
    if (!encoded) {
        for (const std::string& name : job.pngs) reportScreenshot(name, error);
        return;
    }
    for (const std::string& name : job.pngs) {
        std::string why;
        if (!kivo::files::saveFileAtomically(name, png, why)) reportScreenshot(name, why);
    }
}

// Screenshots asked for that no frame step took (the window closed first, or more waited than are
// kept) are said in one line with their count, so that missing numbers are explained.
void reportDroppedScreenshots(bool includeWaiting) {
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(g_snapshotMutex);
        if (includeWaiting) {
            g_snapshotsDropped += g_snapshotPaths.size();
            g_snapshotPaths.clear();
        }
        dropped = std::exchange(g_snapshotsDropped, 0);
    }
    if (dropped == 0) return;
    std::ostringstream line;
    line << "[gs] ZORVEX GS: " << dropped << " screenshot" << (dropped == 1 ? "" : "s")
         << " not written: the library drew no frame to show " << (dropped == 1 ? "it" : "them") << '\n';
    std::cerr << line.str() << std::flush;
}

// A new empty file for the library's picture in the temporary folder, named so that nothing else
// there is overwritten; empty when none can be made.
std::string temporaryPictureFile(std::string& error) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no temporary folder for the library's picture (" + ec.message() + ")";
        return {};
    }
    std::string name = (folder / "kivo-screenshot-XXXXXX.bmp").string();
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        error = "no temporary file for the library's picture in " + folder.string() + " (" + std::strerror(errno) + ")";
        return {};
    }
    ::close(fd);
    return name;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The worker takes the queue's mutex while callers hold it for a copy at a time. Blocking would
// make the caller's unlock wake this thread through the kernel, a cost many times the copy; a short
// spin on try_lock waits the copy out instead.
// The pauses between attempts double: each attempt takes the mutex's cache line from the caller.
void lockPatiently(std::unique_lock<std::mutex>& lock) {
    for (int attempt = 0, pauses = 1; attempt < 64; ++attempt) {
        if (lock.try_lock()) return;
        for (int i = 0; i < pauses; ++i) cpuRelax();
        pauses = std::min(pauses * 2, 256);
    }
    lock.lock();
}

}  // namespace

void kivo::zorvexgs::detail::setScreenshotEncoderForTesting(ScreenshotEncoder encoder) {
    std::lock_guard<std::mutex> lock(g_encoderMutex);
    g_encoderForTesting = std::move(encoder);
}

class ZorvexBackend::SideEffects final : public GSRasterBackend {
public:
    explicit SideEffects(ZorvexBackend* owner) : owner(owner) {}
    void Initialize(uint8_t*, uint32_t) override {}
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand& t) override {
        if (t.XDIR != 1) {
            owner->localToHostBytes = 0;
            return;
        }
        const uint64_t bits = uint64_t{t.RRW} * t.RRH * bitsPerPixel(t.SPSM);
        owner->localToHostBytes = static_cast<uint32_t>(std::min<uint64_t>((bits + 7) / 8, kLocalMemoryBytes));
    }
    void UploadImage(const uint8_t*, uint32_t) override {}
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t*, uint32_t) override { return 0; }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>& out) const override { out.clear(); }
    GSTransferSnapshot GetTransferSnapshot() const override {
        GSTransferSnapshot s{};
        s.direction = 3;
        return s;
    }

private:
    ZorvexBackend* owner;
};

ZorvexBackend::ZorvexBackend(GSRegisters& registers)
    : registers(&registers), screenshots(kWaitingScreenshots, [](ScreenshotJob& job) { writeScreenshot(job); }) {}

ZorvexBackend::~ZorvexBackend() {
    const bool ran = thread.joinable();
    {
        std::lock_guard<std::mutex> lock(g_backendMutex);
        if (g_backend == this) g_backend = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    workReady.notify_all();
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
    }
    g_windowReady.notify_all();
    if (thread.joinable()) thread.join();
    // Names still waiting may yet be taken by the next backend; those already dropped are said here.
    if (ran) reportDroppedScreenshots(false);
}

void ZorvexBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    if (thread.joinable()) return;
    if (localMemory) initialVram.assign(localMemory, localMemory + bytes);
    innerVram.assign(bytes, 0);
    thread = std::thread([this] { workerMain(); });
    std::lock_guard<std::mutex> lock(g_backendMutex);
    g_backend = this;
}

void ZorvexBackend::closeLibrary() {
    if (!thread.joinable()) return;
    runOnWorker([this] {
        libraryClosed = true;
        if (!opened) return;
        g_api->Close();
        opened = false;
        g_active = false;
    });
    // The program may end soon after the window: the screenshots of the last frames are written first.
    screenshots.drain();
    // No frame step comes for the names still waiting.
    reportDroppedScreenshots(true);
}

void ZorvexBackend::queue(uint8_t kind, uint8_t reg, uint64_t value) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Cmd& cmd = nextSlot();
        cmd.kind = kind;
        cmd.reg = reg;
        cmd.value = value;
        ++submittedCount;
        wake = postedFirst();
    }
    if (wake) workReady.notify_one();
}

void ZorvexBackend::queueGif(uint32_t path, const uint8_t* head, uint32_t headBytes, const uint8_t* body,
                             uint32_t bodyBytes, uint32_t size) {
    bool wake;
    {
        // The command is built where it is stored and the bytes go straight into the payload: this
        // runs for every packet of the game, and each extra copy of the large record or of the packet
        // showed up in its cost.
        std::lock_guard<std::mutex> lock(mutex);
        Cmd& cmd = nextSlot();
        cmd.kind = Cmd::Gif;
        cmd.offset = static_cast<uint32_t>(pendingPayload.size());
        cmd.size = size;
        cmd.path = path;
        pendingPayload.resize(size_t{cmd.offset} + size);
        uint8_t* to = pendingPayload.data() + cmd.offset;
        std::memcpy(to, head, headBytes);
        if (bodyBytes) std::memcpy(to + headBytes, body, bodyBytes);
        if (const uint32_t pad = size - headBytes - bodyBytes; pad != 0) std::memset(to + headBytes + bodyBytes, 0, pad);
        ++submittedCount;
        wake = postedFirst();
    }
    if (wake) workReady.notify_one();
}

ZorvexBackend::Cmd& ZorvexBackend::nextSlot() {
    if (pendingCount == pendingCommands.size()) pendingCommands.emplace_back();
    return pendingCommands[pendingCount++];
}

bool ZorvexBackend::postedFirst() {
    if (pendingCount != 1) return false;
    workPosted.store(true, std::memory_order_release);
    return workerSleeping;
}

void ZorvexBackend::runOnWorker(std::function<void()> fn) const {
    auto* self = const_cast<ZorvexBackend*>(this);
    std::unique_lock<std::mutex> lock(self->mutex);
    Cmd& cmd = self->nextSlot();
    cmd.kind = Cmd::Call;
    cmd.function = &fn;
    const uint64_t ticket = ++self->submittedCount;
    self->workPosted.store(true, std::memory_order_release);
    self->workReady.notify_one();
    self->workDone.wait(lock, [&] { return self->completedCount.load() >= ticket; });
}

void ZorvexBackend::Reset() { queue(Cmd::Reset, 0, 0); }

void ZorvexBackend::ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) {
    if (!data || bytes < 16) return;
    queueGif(path, data, bytes & ~15u, nullptr, 0, bytes & ~15u);
}

void ZorvexBackend::WriteRegisterRaw(uint8_t reg, uint64_t value) { queue(Cmd::WriteRegister, reg, value); }

void ZorvexBackend::UploadImage(const uint8_t* data, uint32_t bytes) {
    if (!data || bytes == 0) return;
    const uint32_t quadwords = static_cast<uint32_t>((uint64_t{bytes} + 15) / 16);
    for (uint32_t done = 0; done < quadwords;) {
        const uint32_t n = std::min(quadwords - done, kMaxImageQuadwords);
        const uint64_t tag[2] = {uint64_t{n} | 0x8000u | (uint64_t{2} << 58), 0};
        const uint64_t from = uint64_t{done} * 16;
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{n} * 16, bytes - from));
        // The last chunk's partial quadword is padded with zeros.
        queueGif(3, reinterpret_cast<const uint8_t*>(tag), sizeof tag, data + from, take, (n + 1) * 16);
        done += n;
    }
}

void ZorvexBackend::Sync(GSSyncReason reason) {
    if (reason != GSSyncReason::Reset) return;
    runOnWorker([] {});
}

uint64_t ZorvexBackend::widenDisplay(uint64_t display) {
    const uint64_t magh = (display >> 23) & 0xF;
    const uint64_t dw = (display >> 32) & 0xFFF;
    if (magh != 0 || dw < 1 || dw > 718) return display;
    const uint64_t w = dw + 1;
    const uint64_t m = std::min<uint64_t>(2560 / w, 16);
    display &= ~((uint64_t{0xF} << 23) | (uint64_t{0xFFF} << 32));
    return display | ((m - 1) << 23) | ((m * w - 1) << 32);
}

GSPresentedFrame ZorvexBackend::Present(const GSPresentationRequest& request) {
    Cmd cmd;
    cmd.kind = Cmd::Present;
    ZorvexGsPrivRegs& r = cmd.regs;
    r.PMODE = request.PMODE;
    r.SMODE2 = request.SMODE2;
    r.DISPFB1 = request.DISPFB1;
    r.DISPLAY1 = widenDisplay(request.DISPLAY1);
    r.DISPFB2 = request.DISPFB2;
    r.DISPLAY2 = widenDisplay(request.DISPLAY2);
    r.BGCOLOR = request.BGCOLOR;
    r.SMODE1 = registers->SMODE1;
    r.SRFSH = registers->SRFSH;
    r.SYNCH1 = registers->SYNCH1;
    r.SYNCH2 = registers->SYNCH2;
    r.SYNCV = registers->SYNCV;
    r.EXTBUF = registers->EXTBUF;
    r.EXTDATA = registers->EXTDATA;
    r.EXTWRITE = registers->EXTWRITE;
    r.IMR = registers->IMR;
    r.BUSDIR = registers->BUSDIR;
    // The worker's inner front end writes SIGLBLID while this thread reads it.
    r.SIGLBLID = std::atomic_ref<uint64_t>(registers->SIGLBLID).load(std::memory_order_acquire);
    r.CSR = (registers->CSR.load(std::memory_order_acquire) & ~(uint64_t{1} << 13)) |
            (uint64_t{request.FIELD & 1u} << 13);
    std::unique_lock<std::mutex> lock(mutex);
    Cmd& slot = nextSlot();
    slot.kind = Cmd::Present;
    slot.regs = cmd.regs;
    ++submittedCount;
    ++pendingPresents;
    workPosted.store(true, std::memory_order_release);
    workReady.notify_one();
    workDone.wait(lock, [&] { return pendingPresents <= 2 || stopRequested; });
    return {};
}

uint32_t ZorvexBackend::ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    uint32_t answer = 0;
    runOnWorker([&] {
        const uint32_t n = std::min(localToHostBytes.load(), bytes);
        if (n == 0 || !ensureOpen()) return;
        std::vector<uint8_t> buffer((uint64_t{n} + 15) / 16 * 16, 0);
        g_api->ReadFifo(buffer.data(), static_cast<uint32_t>(buffer.size() / 16));
        if (destination) std::memcpy(destination, buffer.data(), n);
        localToHostBytes -= n;
        answer = n;
    });
    return answer;
}

uint32_t ZorvexBackend::ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const {
    static std::once_flag once;
    std::call_once(once, [] { std::cerr << "[gs] ZORVEX GS: ReadVram not supported (returns 0)" << std::endl; });
    return 0;
}

void ZorvexBackend::WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    static std::once_flag once;
    std::call_once(once, [] { std::cerr << "[gs] ZORVEX GS: WriteVram not supported (ignored)" << std::endl; });
}

void ZorvexBackend::SnapshotVram(std::vector<uint8_t>& out) const {
    runOnWorker([&] {
        if (opened) {
            out.assign(kLocalMemoryBytes, 0);
            const uint32_t n = g_api->SaveVram(out.data(), static_cast<uint32_t>(out.size()));
            out.resize(std::min<uint32_t>(n, kLocalMemoryBytes));
        } else {
            out = initialVram;
        }
    });
}

GSTransferSnapshot ZorvexBackend::GetTransferSnapshot() const {
    GSTransferSnapshot s{};
    const uint32_t left = localToHostBytes.load();
    s.direction = left != 0 ? 1 : 3;
    s.pendingBytes = left;
    return s;
}

void ZorvexBackend::workerMain() {
    innerGs = std::make_unique<GS>();
    innerGs->shadow = true;
    innerGs->init(innerVram.data(), static_cast<uint32_t>(innerVram.size()), registers);
    innerGs->setRasterBackend(std::make_unique<SideEffects>(this));

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopRequested && pendingCount == 0) break;
        if (pendingCount == 0) {
            // Linger before sleeping: a caller sending a burst of packets would otherwise pay a
            // wake-up of this thread for nearly every packet.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (!workPosted.load(std::memory_order_acquire) && !stopRequested.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < until) {
                cpuRelax();
            }
            lockPatiently(lock);
            if (pendingCount == 0 && !stopRequested) {
                workerSleeping = true;
                workReady.wait(lock);
                workerSleeping = false;
            }
            continue;
        }
        workPosted.store(false, std::memory_order_relaxed);
        pendingCommands.swap(activeCommands);
        std::swap(pendingCount, activeCount);
        pendingPayload.swap(activePayload);
        pendingCommands.swap(restingCommands[nextResting]);
        pendingPayload.swap(restingPayloads[nextResting]);
        nextResting = (nextResting + 1) % restingPayloads.size();
        lock.unlock();
        // Commands nobody waits for are counted at the next call and at the end of the batch.
        uint64_t uncounted = 0;
        for (size_t i = 0; i < activeCount; ++i) {
            const Cmd& cmd = activeCommands[i];
            execute(cmd);
            if (cmd.kind == Cmd::Call) {
                {
                    std::lock_guard<std::mutex> done(mutex);
                    completedCount.fetch_add(uncounted + 1);
                }
                uncounted = 0;
                workDone.notify_all();
            } else {
                ++uncounted;
            }
        }
        if (uncounted) completedCount.fetch_add(uncounted);
        activeCount = 0;
        // A burst far beyond the usual frame does not keep its memory for good.
        if (activeCommands.capacity() > kKeptCommands) std::vector<Cmd>().swap(activeCommands);
        if (activePayload.capacity() > kKeptPayload) PayloadBytes().swap(activePayload);
        activePayload.clear();
        lockPatiently(lock);
    }
    lock.unlock();
    if (opened) g_api->Close();
    g_active = false;
}

void ZorvexBackend::execute(const Cmd& cmd) {
    switch (cmd.kind) {
        case Cmd::Gif: {
            const uint8_t* bytes = activePayload.data() + cmd.offset;
            innerGs->processGIFPacket(bytes, cmd.size, cmd.path);
            if (ensureOpen()) g_api->Gif(bytes, cmd.size / 16);
            break;
        }
        case Cmd::WriteRegister: {
            innerGs->writeRegister(cmd.reg, cmd.value);
            if (ensureOpen()) {
                const uint64_t packet[4] = {0x1000000000008001ull, 0xE, cmd.value, cmd.reg};
                g_api->Gif(reinterpret_cast<const uint8_t*>(packet), 2);
            }
            break;
        }
        case Cmd::Present:
            frameStep(cmd);
            break;
        case Cmd::Reset:
            localToHostBytes = 0;
            innerGs->reset();
            if (opened) g_api->Reset();
            break;
        case Cmd::Call:
            (*cmd.function)();
            break;
        default:
            break;
    }
}

void ZorvexBackend::frameStep(const Cmd& cmd) {
    if (ensureOpen()) {
        const uint32_t width = g_width.load(), height = g_height.load();
        if (width != 0 && height != 0 && (width != libraryWidth || height != libraryHeight)) {
            g_api->Resize(width, height);
            libraryWidth = width;
            libraryHeight = height;
        }
        if (const int scale = g_wantScale.exchange(0); scale > 0) g_api->SetScale(static_cast<float>(scale));
        if (g_setAspect) {
            if (const int aspect = g_wantAspect.exchange(-1); aspect >= 0) g_setAspect(aspect);
        }
        std::string options;
        {
            std::lock_guard<std::mutex> lock(g_optionsMutex);
            options.swap(g_wantOptions);
        }
        if (!options.empty() && g_setOptions) g_setOptions(options.c_str());
        g_api->Vsync(&cmd.regs);
        std::vector<std::string> paths;
        {
            std::lock_guard<std::mutex> lock(g_snapshotMutex);
            paths.swap(g_snapshotPaths);
        }
        if (!paths.empty()) takeScreenshot(std::move(paths));
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        --pendingPresents;
    }
    workDone.notify_all();
}

void ZorvexBackend::takeScreenshot(std::vector<std::string> paths) {
    std::string error;
    std::string bmp = temporaryPictureFile(error);
    if (bmp.empty()) {
        for (const std::string& path : paths) reportScreenshot(path, error);
        return;
    }
    // The library writes its BMP quickly; reading it back and encoding the PNG take far longer and
    // happen on the screenshot thread.
    if (!g_api->Snapshot(bmp.c_str())) {
        std::error_code ignored;
        std::filesystem::remove(bmp, ignored);
        for (const std::string& path : paths) reportScreenshot(path, "the library gave no picture");
        return;
    }
    screenshots.push(ScreenshotJob{std::move(bmp), std::move(paths)});
}

bool ZorvexBackend::ensureOpen() {
    if (opened) return true;
    if (libraryClosed) return false;
    uint64_t child = 0;
    {
        std::unique_lock<std::mutex> lock(g_windowMutex);
        if (!windowWaited) {
            // Only the first command waits: without a window (none could be made, or Wayland) every
            // later command would otherwise cost the whole wait and stall the game behind Present.
            windowWaited = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_windowWaitMs.load());
            while (g_child == 0) {
                if (stopRequested || g_windowGone) return false;
                if (g_windowReady.wait_until(lock, deadline) == std::cv_status::timeout && g_child == 0) {
                    std::cerr << "[gs] ZORVEX GS: no game window after 30 s" << std::endl;
                    return false;
                }
            }
        }
        child = g_windowGone ? 0 : g_child;
    }
    if (child == 0) return false;

    const std::filesystem::path resources = g_libraryDir / "resources";
    std::filesystem::path cache = g_libraryDir / "shadercache_zorvex";
    if (const char* named = std::getenv("KIVO_ZORVEX_SHADER_CACHE"); named && *named) cache = named;
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    const std::string resourcesText = resources.string(), cacheText = cache.string();
    const char* options = std::getenv("KIVO_ZORVEX_OPTIONS");
    const char* stretch = std::getenv("KIVO_ZORVEX_STRETCH");

    ZorvexGsOpenParams params{};
    params.window = child;
    params.width = libraryWidth = std::max<uint32_t>(g_width.load(), 1);
    params.height = libraryHeight = std::max<uint32_t>(g_height.load(), 1);
    params.scale = static_cast<float>(clampedSetting("KIVO_GS_SCALE", 1, 8, 1));
    params.resources = resourcesText.c_str();
    params.cache = cacheText.c_str();
    params.vsync = static_cast<uint32_t>(clampedSetting("KIVO_ZORVEX_VSYNC", 0, 2, 0));
    params.stretch = (stretch && *stretch && std::strtol(stretch, nullptr, 10) != 0) ? 1u : 0u;
    params.options = options ? options : "";

    opened = g_api->Open(&params) != 0;
    if (!opened) {
        std::cerr << "[gs] ZORVEX GS: the device did not open (Vulkan); nothing will be drawn" << std::endl;
        return false;
    }
    g_api->LoadVram(initialVram.data(), static_cast<uint32_t>(initialVram.size()));
    initialVram.clear();
    g_active = true;
    // One write: the game thread's lines must not land inside this one.
    std::ostringstream line;
    line << "[gs] ZORVEX GS open: window " << params.width << "x" << params.height << ", scale " << params.scale << '\n';
    std::cerr << line.str() << std::flush;
    return true;
}
