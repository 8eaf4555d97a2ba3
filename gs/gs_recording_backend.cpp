/*
 * Passes every backend call on to an inner backend and, while a file is open, appends a tagged
 * record for most of them. One recursive mutex covers both the inner call and its record, so the
 * file has the order in which the inner backend saw the calls. startRecording writes a header and
 * the whole memory first, which gives the later records their starting point; stopping adds an end
 * tag. A failed write ends the recording but not the drawing.
 */
#include "gs/gs_recording_backend.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <vector>

namespace {
// The recorder constructed last, or null once that one is destroyed; an older recorder that is
// still alive does not come back.
std::atomic<GSRecordingBackend*> g_recorder{nullptr};
}  // namespace

GSRecordingBackend* kivoGsRecorder() { return g_recorder.load(std::memory_order_acquire); }

GSRecordingBackend::GSRecordingBackend(std::unique_ptr<GSRasterBackend> inner) : innerBackend(std::move(inner)) {
    g_recorder.store(this, std::memory_order_release);
}

GSRecordingBackend::~GSRecordingBackend() {
    GSRecordingBackend* self = this;
    // Clears the pointer only if it still names this object, since a replacement may have been
    // constructed before this one is destroyed.
    g_recorder.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    // A backend switch in the middle of a recording still leaves a complete file behind.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stopLocked();
}

bool GSRecordingBackend::recording() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return stream != nullptr;
}

// Needs the mutex held. After a false result the stream is always null, so callers can simply
// stop. A size of 0 succeeds without touching data, which may be null for an empty vector.
bool GSRecordingBackend::writeLocked(const void* data, std::size_t size) {
    if (!stream) return false;
    if (size != 0 && std::fwrite(data, 1, size, stream) != size) {
        failLocked();
        return false;
    }
    return true;
}

// Needs an open stream. Setting it to null turns later records into no-ops; the file keeps what
// was written and gets no end tag.
void GSRecordingBackend::failLocked() {
    std::fclose(stream);
    stream = nullptr;
    std::cerr << "[gs:record] write failed, recording ended: " << streamPath << std::endl;
}

void GSRecordingBackend::stopLocked() {
    if (!stream) return;
    const uint8_t end = kEnd;
    // On failure failLocked has already closed the file and printed the message, so there is
    // nothing left to close here.
    if (!writeLocked(&end, 1)) return;
    // With a large buffer a full disk may show up only at the flush or the close, so both results
    // count before the recording is reported as stopped. The file is closed even if the flush
    // failed.
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    if (flushed && closed) {
        std::cerr << "[gs:record] stopped" << std::endl;
    } else {
        std::cerr << "[gs:record] write failed, recording ended: " << streamPath << std::endl;
    }
}

void GSRecordingBackend::startRecording(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A second start is ignored and the running recording keeps its file.
    if (stream) return;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::cerr << "[gs:record] cannot open " << path << std::endl;
        return;
    }
    stream = file;
    streamPath = path;
    // setvbuf has to come before the first write to the stream.
    std::setvbuf(stream, nullptr, _IOFBF, 1u << 20);
    // Records hold structs as raw bytes, so a file only makes sense to a program with the same
    // layouts; these sizes are what it can compare.
    const uint32_t header[8] = {0x31525347u /* "GSR1" */,   kVersion, sizeof(GSPrimitiveBatch), sizeof(GSTex0Reg),
                                sizeof(GSTexClutReg), sizeof(GSTransferCommand), sizeof(GSPresentationRequest),
                                sizeof(GSContext)};
    if (!writeLocked(header, sizeof(header))) return;
    std::vector<uint8_t> vram;
    // The sync brings queued drawing into memory before the copy is taken. The mutex is held from
    // here until the snapshot is written, so no call through this backend falls between the
    // snapshot and the first record. Both calls go straight to the inner backend and leave no
    // record.
    innerBackend->Sync(GSSyncReason::Readback);
    innerBackend->SnapshotVram(vram);
    const uint32_t size = static_cast<uint32_t>(vram.size());
    if (!writeLocked(&size, 4) || !writeLocked(vram.data(), vram.size())) return;
    std::cerr << "[gs:record] started -> " << path << std::endl;
}

void GSRecordingBackend::stopRecording() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    stopLocked();
}

// Needs the mutex held. A record has no overall length: fixed parts follow from the tag, and
// variable data comes after its own byte count. An upload of 16 bytes takes 1 + 4 + 16 = 21 bytes.
void GSRecordingBackend::record(uint8_t tag, std::initializer_list<std::pair<const void*, std::size_t>> parts) {
    if (!stream) return;
    // One write per record: the stream's lock and bookkeeping are paid once.
    recordBuffer.clear();
    recordBuffer.push_back(tag);
    for (const auto& [data, size] : parts) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        if (size != 0) recordBuffer.insert(recordBuffer.end(), bytes, bytes + size);
    }
    // The result can be ignored, because a failed write has already ended the recording.
    writeLocked(recordBuffer.data(), recordBuffer.size());
}

// Leaves no record; the memory contents enter the file through the snapshot in startRecording.
void GSRecordingBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->Initialize(localMemory, bytes);
}

void GSRecordingBackend::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->Reset();
    record(kReset, {});
}

void GSRecordingBackend::Submit(const GSPrimitiveBatch& batch) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->Submit(batch);
    record(kSubmit, {{&batch, sizeof(batch)}});
}

// Recorded for every call, whether or not the inner backend then loads a palette.
void GSRecordingBackend::LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->LoadClut(tex0, texclut);
    record(kLoadClut, {{&tex0, sizeof(tex0)}, {&texclut, sizeof(texclut)}});
}

void GSRecordingBackend::BeginTransfer(const GSTransferCommand& command) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->BeginTransfer(command);
    record(kBeginTransfer, {{&command, sizeof(command)}});
}

void GSRecordingBackend::UploadImage(const uint8_t* data, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->UploadImage(data, bytes);
    record(kUploadImage, {{&bytes, 4}, {data, data ? bytes : 0u}});
}

void GSRecordingBackend::Flush() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->Flush();
    record(kFlush, {});
}

void GSRecordingBackend::TextureFlush() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->TextureFlush();
    record(kTextureFlush, {});
}

void GSRecordingBackend::Sync(GSSyncReason reason) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->Sync(reason);
    record(kSync, {{&reason, 1}});
}

// Records the resulting picture along with the request, so the inner call has to come first. A
// frame without pixels is stored with a byte count of 0 and nothing after it.
GSPresentedFrame GSRecordingBackend::Present(const GSPresentationRequest& request) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    GSPresentedFrame frame = innerBackend->Present(request);
    const uint32_t bytes = static_cast<uint32_t>(frame.pixels.size());
    record(kPresent, {{&request, sizeof(request)},
                      {&frame.width, 4},
                      {&frame.height, 4},
                      {&bytes, 4},
                      {frame.pixels.data(), frame.pixels.size()}});
    return frame;
}

bool GSRecordingBackend::ClearFramebuffer(const GSContext& context, uint32_t colour) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const bool done = innerBackend->ClearFramebuffer(context, colour);
    record(kClearFramebuffer, {{&context, sizeof(context)}, {&colour, 4}});
    return done;
}

// Recorded because it uses up a pending transfer. The file gets the requested and the delivered
// count, not the bytes themselves.
uint32_t GSRecordingBackend::ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const uint32_t delivered = innerBackend->ConsumeLocalToHostBytes(destination, bytes);
    record(kConsumeLocalToHost, {{&bytes, 4}, {&delivered, 4}});
    return delivered;
}

// Leaves no record, like the other queries below, but still takes the mutex so that it can't
// overlap a call that draws or writes.
uint32_t GSRecordingBackend::ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x,
                                      uint32_t y) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return innerBackend->ReadVram(psm, basePointer, bufferWidth, x, y);
}

void GSRecordingBackend::WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                                   uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->WriteVram(psm, basePointer, bufferWidth, x, y, value);
    // Six words in argument order, so with the tag the record is 25 bytes.
    const uint32_t words[6] = {psm, basePointer, bufferWidth, x, y, value};
    record(kWriteVram, {{words, sizeof(words)}});
}

void GSRecordingBackend::SnapshotVram(std::vector<uint8_t>& out) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    innerBackend->SnapshotVram(out);
}

GSTransferSnapshot GSRecordingBackend::GetTransferSnapshot() const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return innerBackend->GetTransferSnapshot();
}
