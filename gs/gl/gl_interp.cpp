// InterpBackend: what each operation asks of the primary and records for the shadow, the frame cut, the
// interpolation thread's replay, and the choice of the picture at each present.
#include "gs/gl/gl_interp.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "gs/gl/gl_backend.h"
#include "runtime/ps2_env.h"

namespace {

// The environment is read at the first call and the answer kept, so setting the variable later has
// no effect. Its presence is what counts, not its value.
bool statsOn() {
    static const bool on = kivo::env::get("KIVO_GL_STATS").has_value();
    return on;
}

// Trace lines still to write, and whether a frame with native kicks was seen.
struct Trace {
    uint64_t left = kivo::env::decimal("KIVO_GL_INTERP_TRACE", 0);
    bool seenNative = false;
};
// One trace state for the whole process, built at first use. traceLine is its user and runs with
// the capture mutex held.
Trace& trace() {
    static Trace t;
    return t;
}

// Each comparison adds 0 or 1, so this counts the packets among all the recorded operations of the
// frame.
size_t gifOps(const interp::Frame& f) {
    size_t n = 0;
    for (const interp::Op& op : f.ops) n += op.kind == interp::Op::kProcessGIF;
    return n;
}

}  // namespace

using interp::Op;

// The shadow works on shadowRegisters instead of the game's registers, so register writes replayed
// late do not reach the state that the game sees. shadowRegisters is declared before the backends
// and therefore exists before its address is passed on.
InterpBackend::InterpBackend(GSRegisters& registers)
    : primaryBackend(std::make_unique<GLBackend>(&registers)),
      shadowBackend(std::make_unique<GLBackend>(&shadowRegisters, true)) {}

// The order matters: the interpolation thread replays every frame still queued before it returns,
// so both backends have to live until the join is done.
InterpBackend::~InterpBackend() {
    {
        // The flag is set under the mutex that the thread's wait uses; otherwise it could change
        // between the thread's check and its sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    frameQueued.notify_all();
    // The thread is not joinable if Initialize never got as far as starting it.
    if (thread.joinable()) thread.join();
    // The shadow's GL thread runs what is still queued before it ends, on shadowVram: it goes first.
    shadowBackend.reset();
    primaryBackend.reset();
}

void InterpBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    primaryBackend->Initialize(localMemory, bytes);
    // The shadow starts from the contents of GS memory at this moment; after that it follows only
    // through the replayed operations. The vector must not be resized later, because the shadow is
    // given its data pointer.
    shadowVram.assign(localMemory, localMemory + bytes);
    shadowBackend->Initialize(shadowVram.data(), bytes);
    // Started last: the thread replays into the shadow, which must be initialized by then, and an
    // exception from the steps above leaves no thread running.
    thread = std::thread([this] { threadMain(); });
    std::cerr << "[gs] interpolated frames on (KIVO_GL_INTERP): shadow GS on a second GL context" << std::endl;
}

// ---- Recording operations: the primary first, under the capture mutex, so that a packet and a present
// from two callers land in the same order in the primary and in the recording. ----

void InterpBackend::Reset() {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->Reset();
    Op op;
    op.kind = Op::kReset;
    // A reset does not discard what the frame has recorded so far; the shadow runs those
    // operations first and then resets at the same point in the sequence.
    capture.capture.ops.push_back(op);
}

void InterpBackend::ProcessGIF(uint32_t path, const uint8_t* data, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->ProcessGIF(path, data, bytes);
    // A GIF tag takes 16 bytes, so a shorter packet holds nothing to replay. The primary has still
    // been given the call.
    if (!data || bytes <= 15) return;
    interp::Frame& f = capture.capture;
    Op op;
    op.kind = Op::kProcessGIF;
    op.a = path;
    // An offset is stored, not a pointer, because the byte vector reallocates as it grows. With
    // 160 bytes already recorded, a 64-byte packet gets b = 160 and c = 64, and the vector ends at
    // 224 bytes.
    op.b = static_cast<uint32_t>(f.data.size());
    op.c = bytes;
    f.data.insert(f.data.end(), data, data + bytes);
    // A kick record that accompanies the packet is copied into the frame, since the replay happens
    // later on another thread. Without a record, or with a count of 0, op.index stays -1 and
    // replay passes no kick.
    if (const GSNativeKickRecord* kick = g_gsNativeKick; kick && kick->count != 0) {
        // The index is taken before the append: with two records stored, the new one gets index 2.
        // The other recording operations with a side vector do the same.
        op.index = static_cast<int32_t>(f.nativeKicks.size());
        f.nativeKicks.push_back(*kick);
        f.nativeKicks.back().next = 0;
    }
    f.ops.push_back(op);
}

void InterpBackend::WriteRegisterRaw(uint8_t reg, uint64_t value) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->WriteRegisterRaw(reg, value);
    Op op;
    op.kind = Op::kWriteRegisterRaw;
    op.a = reg;
    // The value fits in the Op itself, so this kind needs no side vector. The register number is
    // widened to 32 bits here and narrowed again in replay without loss.
    op.value = value;
    capture.capture.ops.push_back(op);
}

void InterpBackend::Submit(const GSPrimitiveBatch& batch) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->Submit(batch);
    Op op;
    op.kind = Op::kSubmit;
    op.index = static_cast<int32_t>(capture.capture.batches.size());
    capture.capture.batches.push_back(batch);
    capture.capture.ops.push_back(op);
}

void InterpBackend::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->LoadClut(tex0, texclut);
    Op op;
    op.kind = Op::kLoadClut;
    op.index = static_cast<int32_t>(capture.capture.cluts.size());
    // The pair keeps the argument order: first is tex0, second is texclut, and replay passes them
    // back that way.
    capture.capture.cluts.emplace_back(tex0, texclut);
    capture.capture.ops.push_back(op);
}

void InterpBackend::BeginTransfer(const GSTransferCommand& command) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->BeginTransfer(command);
    Op op;
    op.kind = Op::kBeginTransfer;
    op.index = static_cast<int32_t>(capture.capture.transfers.size());
    capture.capture.transfers.push_back(command);
    // A transfer and its image data are separate operations. Their order in ops is all that ties
    // them together, so it must be kept.
    capture.capture.ops.push_back(op);
}

void InterpBackend::UploadImage(const uint8_t* data, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->UploadImage(data, bytes);
    // An empty upload is passed to the primary but leaves no trace in the recording.
    if (!data || bytes == 0) return;
    interp::Frame& f = capture.capture;
    Op op;
    op.kind = Op::kUploadImage;
    // Image bytes share the data vector with the GIF packets; offset and length tell them apart.
    op.b = static_cast<uint32_t>(f.data.size());
    op.c = bytes;
    f.data.insert(f.data.end(), data, data + bytes);
    f.ops.push_back(op);
}

void InterpBackend::Sync(GSSyncReason reason) {
    std::lock_guard<std::mutex> lock(captureMutex);
    // Only a reset is forwarded to the primary. Other reasons are recorded but have no effect, as
    // replay applies the same test.
    if (reason == GSSyncReason::Reset) primaryBackend->Sync(reason);
    Op op;
    op.kind = Op::kSync;
    op.a = static_cast<uint32_t>(reason);
    capture.capture.ops.push_back(op);
}

bool InterpBackend::ClearFramebuffer(const GSContext& context, uint32_t colour) {
    std::lock_guard<std::mutex> lock(captureMutex);
    const bool cleared = primaryBackend->ClearFramebuffer(context, colour);
    Op op;
    op.kind = Op::kClearFramebuffer;
    op.a = colour;
    op.index = static_cast<int32_t>(capture.capture.contexts.size());
    // The clear is recorded whether or not the primary reports success; in replay the shadow gets
    // the same request and its own result is dropped.
    capture.capture.contexts.push_back(context);
    capture.capture.ops.push_back(op);
    return cleared;
}

uint32_t InterpBackend::ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(captureMutex);
    const uint32_t delivered = primaryBackend->ConsumeLocalToHostBytes(destination, bytes);
    // What is recorded is the number of bytes delivered, not the number asked for. If the caller
    // asks for 4096 and gets 1024, the shadow later drains 1024 as well, so its transfer advances
    // by the same amount.
    if (delivered != 0) {
        Op op;
        op.kind = Op::kConsumeLocalToHostBytes;
        op.a = delivered;
        capture.capture.ops.push_back(op);
    }
    return delivered;
}

void InterpBackend::WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    std::lock_guard<std::mutex> lock(captureMutex);
    primaryBackend->WriteVram(psm, bp, bw, x, y, value);
    Op op;
    op.kind = Op::kWriteVram;
    // This kind uses all five operand fields, in parameter order; the pixel goes into the 64-bit
    // value field and is cut back to 32 bits in replay.
    op.a = psm, op.b = bp, op.c = bw, op.d = x, op.e = y;
    op.value = value;
    capture.capture.ops.push_back(op);
}

// ---- Queries: the primary answers; nothing is recorded. ----

uint32_t InterpBackend::ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const {
    // The shadow must not answer queries: it runs behind the game and its memory contains drawings
    // made with moved vertices.
    return primaryBackend->ReadVram(psm, bp, bw, x, y);
}

void InterpBackend::SnapshotVram(std::vector<uint8_t>& out) const { primaryBackend->SnapshotVram(out); }

GSTransferSnapshot InterpBackend::GetTransferSnapshot() const { return primaryBackend->GetTransferSnapshot(); }

// ---- Present ----

void InterpBackend::traceLine(const GSPresentationRequest& request, bool cut, const interp::Frame& cutFrame) {
    Trace& t = trace();
    // After a cut the finished frame has been moved out of the recorder, so its numbers come from
    // cutFrame; otherwise the line describes what has been recorded so far.
    const interp::Frame& described = cut ? cutFrame : capture.capture;
    // Tracing starts with the first native kick and then stays on. Presents before that do not use
    // up lines: with a limit of 5, the five lines cover the first five presents from that kick on.
    const bool due = t.seenNative || !capture.capture.nativeKicks.empty() || (cut && !cutFrame.nativeKicks.empty());
    if (!due) return;
    t.seenNative = true;
    if (t.left == 0) return;
    --t.left;
    std::fprintf(stderr,
                 "[gl:interp-trace] tick %llu dispfb1 %llx dispfb2 %llx display1 %llx pmode %llx: %zu recs %zu gif "
                 "%zu native %zu arena\n",
                 static_cast<unsigned long long>(request.vsyncCount), static_cast<unsigned long long>(request.DISPFB1),
                 static_cast<unsigned long long>(request.DISPFB2), static_cast<unsigned long long>(request.DISPLAY1),
                 static_cast<unsigned long long>(request.PMODE), described.ops.size(), gifOps(described),
                 described.nativeKicks.size(), described.data.size());
}

// Collects newly published pictures from both backends and files them under their game frame
// number. The picture maps have no lock, because only Present and this method, which Present
// calls, touch them; presents must therefore not overlap.
void InterpBackend::harvest() {
    GSPresentedFrame frame;
    uint64_t tick = 0;
    for (int which = 0; which < 2; ++which) {
        GLBackend& backend = which == 0 ? *primaryBackend : *shadowBackend;
        uint64_t& serial = which == 0 ? primarySerial : shadowSerial;
        // Each backend has its own serial, passed by reference, so that the two streams of
        // pictures are followed independently.
        if (!backend.takePublishedFrame(serial, frame, tick)) continue;
        uint64_t number = 0;
        bool filed = false;
        {
            // tickFrames belongs to the recorder, which the capture mutex protects. The lock
            // covers the lookup only.
            std::lock_guard<std::mutex> lock(captureMutex);
            const auto it = capture.tickFrames.find(tick);
            // The shadow's picture of a frame is the one of the request that closed it.
            if (it != capture.tickFrames.end() && (which == 0 || it->second.second)) {
                number = it->second.first;
                filed = true;
            }
        }
        // A later picture replaces an earlier one with the same number. If ticks 100 and 101 both
        // belong to frame 50, the primary's picture for 101 ends up in the entry; from the shadow
        // only the tick that cut the frame is filed. A picture whose tick is not in the map is
        // dropped.
        if (filed) (which == 0 ? primaryFrames : shadowFrames)[number] = std::move(frame);
    }
}

GSPresentedFrame InterpBackend::Present(const GSPresentationRequest& request) {
    interp::Frame finished;
    bool cut = false;
    {
        // Held for the primary's present, the cut and the trace, but released before the queue is
        // touched. The wait for queue room below therefore does not block callers that are
        // recording, and the two mutexes are not nested.
        std::lock_guard<std::mutex> lock(captureMutex);
        (void)primaryBackend->Present(request);
        cut = capture.present(request, finished);
        traceLine(request, cut, finished);
    }
    if (cut) {
        std::unique_lock<std::mutex> lock(queueMutex);
        // Holds the presenting thread back when the replay falls behind. With three frames
        // waiting, a fourth is still accepted; with four, Present blocks until the interpolation
        // thread takes one, which bounds the memory held by recorded frames.
        queueRoom.wait(lock, [&] { return frameQueue.size() <= 3; });
        frameQueue.push_back(std::move(finished));
        // Counted under the same lock as the push, so waitForShadowForTesting cannot see a queued
        // frame that is not in the count.
        ++framesQueued;
        // Unlocked before the notification so that the woken thread does not run straight into a
        // held mutex.
        lock.unlock();
        frameQueued.notify_one();
    }

    harvest();
    const interp::Choice choice = interp::choose(showing, primaryFrames, shadowFrames);
    if (choice.show) {
        // at() throws for a missing entry, so the choice must name a number that is present in the
        // map it selects.
        const GSPresentedFrame& picked = (choice.fromShadow ? shadowFrames : primaryFrames).at(choice.number);
        // Copied, not moved, because the entry stays in its map and may be chosen again. When
        // nothing is chosen, shown keeps the previous picture and it is returned once more.
        shown = picked;
    }
    // Pruning comes after the copy, so the picked reference is no longer needed when entries are
    // erased.
    interp::prune(showing.number, primaryFrames);
    interp::prune(showing.number, shadowFrames);

    // The counter advances only while statistics are on, because statsOn is tested first. A line
    // appears at presents 300, 600 and so on.
    if (statsOn() && ++statsPresents % 300 == 0) {
        size_t queued = 0;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            queued = frameQueue.size();
        }
        // The two batch counters are read and cleared in one atomic step, since the interpolation
        // thread may add to them at the same time; a separate read and store could lose its
        // additions.
        std::cerr << "[gl:interp] last 300 vsyncs: " << showing.inBetweenShown << " in-between frames shown, "
                  << showing.skippedLate << " skipped (late), " << showing.jumps << " jumps; batches moved "
                  << batchesMoved.exchange(0) << ", not found in the frame before " << notFoundBefore.exchange(0)
                  << "; game frames queued for the shadow " << queued << std::endl;
        // Plain fields are enough here, as these counters are used on the presenting side alone.
        showing.inBetweenShown = showing.skippedLate = showing.jumps = 0;
    }
    return shown;
}

// ---- Interpolation thread ----

void InterpBackend::threadMain() {
    for (;;) {
        interp::Frame frame;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // The condition is checked again after every wake-up, so spurious ones do no harm.
            // Stopping does not skip work: the loop goes on until the queue is empty.
            frameQueued.wait(lock, [&] { return stop || !frameQueue.empty(); });
            if (frameQueue.empty()) return;  // stopped, and every queued frame was replayed
            frame = std::move(frameQueue.front());
            frameQueue.pop_front();
        }
        // Sent after the lock is released; a Present waiting for room can then take the mutex at
        // once.
        queueRoom.notify_all();
        interp::MoveCounters counters;
        // Frames must pass through here one by one and in order, because each call leaves its own
        // positions behind as the previous ones for the next. A skipped frame would make the next
        // one compare with positions two frames old. Both position tables are used by this thread
        // alone and need no lock.
        interp::moveToMidpoints(frame, previousPositions, currentPositions, counters);
        // Relaxed order is enough: the counts feed the statistics line and no other data depends
        // on them.
        batchesMoved.fetch_add(counters.batchesMoved, std::memory_order_relaxed);
        notFoundBefore.fetch_add(counters.notFoundBefore, std::memory_order_relaxed);
        replay(frame);
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            // Raised only after the replay has returned, so equal counts mean that every queued
            // frame has been handed to the shadow, not merely taken from the queue.
            ++framesReplayed;
        }
        frameReplayed.notify_all();
    }
}

void InterpBackend::waitForShadowForTesting() {
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        frameReplayed.wait(lock, [&] { return framesReplayed == framesQueued; });
    }
    // Comes after the wait above, when the replay has queued all its work; the empty call then
    // runs behind that work on the GL thread.
    shadowBackend->call([] {});
    primaryBackend->call([] {});
}

// Runs on the interpolation thread and repeats the operations in their recorded order. Indices and
// offsets refer to the vectors of this same frame, which must stay alive and unresized until the
// loop ends.
void InterpBackend::replay(interp::Frame& f) {
    GLBackend& shadow = *shadowBackend;
    for (const Op& op : f.ops) {
        switch (op.kind) {
            case Op::kProcessGIF: {
                if (op.index >= 0) g_gsNativeKick = &f.nativeKicks[static_cast<size_t>(op.index)];
                shadow.ProcessGIF(op.a, f.data.data() + op.b, op.c);
                // Cleared after each packet, so that a following packet recorded without a kick is
                // not taken to have this one, and no pointer into the frame outlives it.
                g_gsNativeKick = nullptr;
                break;
            }
            case Op::kWriteRegisterRaw: shadow.WriteRegisterRaw(static_cast<uint8_t>(op.a), op.value); break;
            case Op::kSubmit: shadow.Submit(f.batches[static_cast<size_t>(op.index)]); break;
            case Op::kLoadClut: {
                const auto& clut = f.cluts[static_cast<size_t>(op.index)];
                shadow.LoadClut(clut.first, clut.second);
                break;
            }
            case Op::kBeginTransfer: shadow.BeginTransfer(f.transfers[static_cast<size_t>(op.index)]); break;
            case Op::kUploadImage: shadow.UploadImage(f.data.data() + op.b, op.c); break;
            case Op::kSync:
                if (op.a == static_cast<uint32_t>(GSSyncReason::Reset)) shadow.Sync(GSSyncReason::Reset);
                break;
            // The shadow's presents are replayed too, since they lead to the pictures that harvest
            // collects; the returned frame itself is ignored.
            case Op::kPresent: (void)shadow.Present(f.requests[static_cast<size_t>(op.index)]); break;
            case Op::kClearFramebuffer:
                (void)shadow.ClearFramebuffer(f.contexts[static_cast<size_t>(op.index)], op.a);
                break;
            case Op::kConsumeLocalToHostBytes: {
                // The bytes are thrown away, as the game already got them from the primary. The
                // read is repeated only to advance the shadow's transfer. The size is at least 1,
                // because empty reads are not recorded.
                std::vector<uint8_t> scratch(op.a, 0);
                (void)shadow.ConsumeLocalToHostBytes(scratch.data(), op.a);
                break;
            }
            case Op::kWriteVram: shadow.WriteVram(op.a, op.b, op.c, op.d, op.e, static_cast<uint32_t>(op.value)); break;
            case Op::kReset: shadow.Reset(); break;
            // kind is a plain uint8_t, so the compiler does not warn about a missing enumerator: a
            // new kind without a case here would be dropped silently.
            default: break;
        }
    }
}
