// GLBackend's operations: what each queues or runs through a call, how a present becomes the frame the
// caller receives, and the pacing lines.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gs/gl/gl_backend.h"
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_env.h"
#include "stubs/ps2_cd_library.h"

namespace {

// The answer depends on whether a value comes back, not on what it says. The switches below keep
// their first answer in a function-local static, so changing the environment after that has no
// effect.
bool setVar(const char* name) { return kivo::env::get(name).has_value(); }

bool syncPresent() {
    static const bool on = setVar("KIVO_GL_SYNC_PRESENT");
    return on;
}
bool syncReadback() {
    static const bool on = setVar("KIVO_GL_SYNC_READBACK");
    return on;
}
bool statsOn() {
    static const bool on = setVar("KIVO_GL_STATS");
    return on;
}

uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool hasPicture(const GSPresentedFrame& f) { return !f.pixels.empty() && f.width != 0 && f.height != 0; }

}  // namespace

// ---- GL thread ----

void GLBackend::execute(Cmd& cmd) {
    // Payloads are found by offset into activePayload, the buffer of the batch being run. Image
    // bytes go straight to the CPU model, because the kBeginTransfer command ahead of them already
    // told the renderer which destination they overwrite.
    switch (cmd.kind) {
        case kDraw: direct.Submit(cmd.batch); break;
        case kLoadClut: direct.LoadClut(cmd.tex0, cmd.texclut); break;
        case kBeginTransfer: direct.BeginTransfer(cmd.transfer); break;
        case kUploadImage: direct.cpu().UploadImage(activePayload.data() + cmd.offset, cmd.size); break;
        case kCall: (*cmd.function)(); break;  // an empty function throws std::bad_function_call
        case kGif: {
            GSNativeKickRecord record;
            if (cmd.kickRecord != 0) {
                // kickRecord is the offset plus one, so 1 means a record at byte 0 and 65 one at
                // byte 64. The copy into a local works whatever alignment that offset has.
                std::memcpy(&record, activePayload.data() + (cmd.kickRecord - 1), sizeof record);
                g_gsNativeKick = &record;
            }
            // Runs on a throw from processGIFPacket as well as on a normal exit. It is declared
            // after record and so destroyed before it; without it g_gsNativeKick would keep
            // pointing at a dead stack object.
            struct Clear {
                ~Clear() { g_gsNativeKick = nullptr; }
            } clear;
            innerGs->processGIFPacket(activePayload.data() + cmd.offset, cmd.size, cmd.path);
            break;
        }
        case kWriteRegister: innerGs->writeRegister(cmd.reg, cmd.value); break;
        case kPresent: {
            GSPresentedFrame frame = presentNow(cmd.request);
            publish(&frame);
            break;
        }
        default: break;
    }
}

GSPresentedFrame GLBackend::presentNow(const GSPresentationRequest& request) {
    // On the asynchronous path this is the picture of the request before this one, and
    // builtFrameTick receives the tick of the picture really built. publish later copies that tick
    // under the mutex.
    GSPresentedFrame frame = direct.presentNow(request, syncReadback() || shadow, builtFrameTick);
    // The counter moves only while statistics are on and the backend is no shadow, so a report
    // comes at counts 300, 600 and so on. The renderer's text is fetched before the mutex is
    // taken, which keeps queuing callers from waiting for it.
    if (statsOn() && !shadow && ++pacingCounter % 300 == 0) {
        const std::string rendererStats = direct.renderer() ? direct.renderer()->TakeStats() : std::string();
        std::lock_guard<std::mutex> lock(mutex);
        // Present's synchronous path counts no intervals, so the divisor falls back to 1 instead
        // of 0.
        const double n = stats.intervals ? stats.intervals : 1;
        char line[256];
        std::snprintf(line, sizeof line,
                      "[gl:pacing] %u presents: frame %.1f ms avg / %.1f max, %u over 20 ms; game waited for GL "
                      "%.2f ms avg / %.1f max; GL thread busy %.1f ms per present",
                      stats.intervals, stats.summedIntervals / n, stats.largestInterval, stats.slowIntervals,
                      stats.summedWait / n, stats.largestWait, stats.busy / n);
        std::fprintf(stderr, "%s\n[gl:stats] %s\n", line, rendererStats.c_str());
        stats.intervals = stats.slowIntervals = 0;
        stats.largestInterval = stats.summedIntervals = 0;
        stats.summedWait = stats.largestWait = 0;
        // Both go to zero together: Present subtracts busyAtLast from busy, and clearing busy
        // alone would make the next difference negative. lastPresentNs is left as it is, so the
        // interval running across a report is still measured.
        stats.busy = stats.busyAtLast = 0;
    }
    return frame;
}

void GLBackend::publish(GSPresentedFrame* frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty frame leaves the last picture, its count and its tick in place.
        if (frame && hasPicture(*frame)) {
            latestFrame = std::move(*frame);
            ++publishedFrameCount;
            publishedFrameTick = builtFrameTick;
        }
        // Counts down for an empty frame too, such as the first asynchronous one, which has no
        // earlier request to show. Otherwise Present would go on counting a finished present as
        // pending.
        --pendingPresents;
    }
    workDone.notify_all();
}

bool GLBackend::takePublishedFrame(uint64_t& serial, GSPresentedFrame& frame, uint64_t& tick) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Tests for a different count, not the next one: a caller holding 5 while the count is 7 gets
    // frame 7 and skips 6. The copy is made under the mutex, so publish cannot replace the frame
    // halfway.
    if (publishedFrameCount == serial || !hasPicture(latestFrame)) return false;
    serial = publishedFrameCount;
    frame = latestFrame;
    tick = publishedFrameTick;
    return true;
}

// ---- Caller's side ----

void GLBackend::Reset() {
    // As a call, this runs behind the packets already queued, so none of them can draw into the
    // freshly reset state, and both halves are reset before the caller goes on.
    call([this] {
        direct.resetAll();
        innerGs->reset();
    });
}

void GLBackend::ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) {
    // A GIF tag alone takes 16 bytes, so anything shorter holds no complete tag and is dropped.
    if (!data || bytes < 16) return;
    const GSNativeKickRecord* kick = g_gsNativeKick;
    // A record with a count of 0 is treated as no record, and its packet is left out of
    // g_gsNativeQueued.
    if (kick && kick->count != 0) {
        g_gsNativeQueued.fetch_add(1, std::memory_order_relaxed);
        queueGif(path, data, bytes, kick);
    } else {
        queueGif(path, data, bytes, nullptr);
    }
}

void GLBackend::WriteRegisterRaw(uint8_t reg, uint64_t value) {
    Cmd cmd;
    cmd.kind = kWriteRegister;
    cmd.reg = reg;
    cmd.value = value;
    queue(cmd);
}

void GLBackend::Submit(const GSPrimitiveBatch& batch) {
    kivoGsCaptureLogPrimitive(batch);
    Cmd cmd;
    cmd.kind = kDraw;
    cmd.batch = batch;
    queue(cmd);
}

void GLBackend::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    Cmd cmd;
    cmd.kind = kLoadClut;
    cmd.tex0 = tex0;
    cmd.texclut = texclut;
    queue(cmd);
}

void GLBackend::BeginTransfer(const GSTransferCommand& command) {
    Cmd cmd;
    cmd.kind = kBeginTransfer;
    cmd.transfer = command;
    queue(cmd);
}

void GLBackend::UploadImage(const uint8_t* data, uint32_t bytes) {
    if (!data || bytes == 0) return;
    Cmd cmd;
    cmd.kind = kUploadImage;
    queue(cmd, data, bytes);
}

void GLBackend::Sync(GSSyncReason reason) {
    // The empty function serves as a barrier: call returns once everything queued before it has
    // run. Other reasons do not wait; the operations here that read GS memory do their own waiting
    // through call.
    if (reason == GSSyncReason::Reset) call([] {});
}

GSPresentedFrame GLBackend::Present(const GSPresentationRequest& request) {
    if (syncPresent()) {
        GSPresentedFrame frame;
        bool built = false;
        call([&] {
            frame = presentNow(request);
            built = true;
        });
        // A backend that has stopped builds nothing: the picture stays the last one it built, as on
        // the asynchronous path, instead of going blank.
        std::lock_guard<std::mutex> lock(mutex);
        if (!built) return latestFrame;
        if (hasPicture(frame)) latestFrame = frame;
        return frame;
    }
    std::unique_lock<std::mutex> lock(mutex);
    // Without a running GL thread nobody would finish the present.
    if (!started || !startError.empty()) return latestFrame;
    // The slot may hold fields of an earlier command. Setting kind and request is enough, since
    // execute reads nothing else for kPresent.
    Cmd& cmd = nextSlot();
    cmd.kind = kPresent;
    cmd.request = request;
    ++submittedCount;
    ++pendingPresents;
    // A GL thread still watching for work sees the flag without the mutex; one already asleep
    // needs the notify. Clearing sleeping tells later callers that the wake-up has been sent.
    workPosted.store(true, std::memory_order_release);
    sleeping = false;
    workReady.notify_one();

    const uint64_t t0 = nowNs();
    // The count includes the present just queued. With two pending the caller goes on at once;
    // with three it waits until one is published, which limits how far the game runs ahead. The
    // wait releases the mutex, which publish needs.
    workDone.wait(lock, [&] { return pendingPresents <= 2; });
    const double wait = double(nowNs() - t0) / 1e6;
    const uint64_t sectors = ps2_stubs::g_cdSectorsRead.load(std::memory_order_relaxed);
    // The first present has no predecessor to measure from. Intervals run from t0 to t0, taken
    // before the wait, so time spent waiting here shows up in the next interval.
    if (stats.lastPresentNs != 0) {
        const double interval = double(t0 - stats.lastPresentNs) / 1e6;
        if (interval > stats.largestInterval) stats.largestInterval = interval;
        stats.summedIntervals += interval;
        ++stats.intervals;
        if (interval > 20.0) ++stats.slowIntervals;
        if (statsOn() && interval > 40.0) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "[gl:slow] present %llu: %.1f ms, game waited for GL %.1f ms, GL busy %.1f ms since the "
                          "last present, %llu disc sectors read in it",
                          static_cast<unsigned long long>(stats.presents), interval, wait,
                          stats.busy - stats.busyAtLast, static_cast<unsigned long long>(sectors - stats.sectorsAtLast));
            std::fprintf(stderr, "%s\n", line);
        }
        stats.sectorsAtLast = sectors;
        stats.busyAtLast = stats.busy;
    }
    ++stats.presents;
    stats.lastPresentNs = t0;
    stats.summedWait += wait;
    if (wait > stats.largestWait) stats.largestWait = wait;
    // Usually older than the request just queued, and empty until a first picture has been
    // published.
    return latestFrame;
}

bool GLBackend::ClearFramebuffer(const GSContext& context, uint32_t colour) {
    // Capturing locals by reference works here and below because call returns after the function
    // has finished. On a failed backend the function does not run and the caller gets the initial
    // value: false, 0 or an empty snapshot.
    bool result = false;
    call([&] { result = direct.ClearFramebuffer(context, colour); });
    return result;
}

uint32_t GLBackend::ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    uint32_t delivered = 0;
    call([&] { delivered = direct.ConsumeLocalToHostBytes(destination, bytes); });
    return delivered;
}

uint32_t GLBackend::ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const {
    uint32_t value = 0;
    call([&] { value = direct.ReadVram(psm, bp, bw, x, y); });
    return value;
}

void GLBackend::WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    // Uses the variant that first brings the pixel's page back from the GPU, unlike
    // GLDirect::WriteVram.
    call([&] { direct.writePixelSynced(psm, bp, bw, x, y, value); });
}

void GLBackend::SnapshotVram(std::vector<uint8_t>& out) const {
    call([&] { direct.SnapshotVram(out); });
}

GSTransferSnapshot GLBackend::GetTransferSnapshot() const {
    GSTransferSnapshot snapshot{};
    call([&] { snapshot = direct.GetTransferSnapshot(); });
    return snapshot;
}
