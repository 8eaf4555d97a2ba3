// GSRecordingBackend: a decorator that forwards every backend call to the backend it owns and, while a
// recording is open, appends the call and its arguments to a "GSR1" file, so the exact stream of
// primitives, transfers, palette loads and presentations a backend received can be inspected offline
// (tools/gsr1 reads it).
//
// File: "GSR1", u32 version, six u32 record sizes, u32 V and V bytes of local memory, then records of
// one tag byte and a payload, ended by the tag 0xFF. A failed write closes the file and ends the
// recording with a message; a recorder destroyed mid-recording ends the file properly.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gs/gs_raster_backend.h"

class GSRecordingBackend final : public GSRasterBackend {
public:
    static constexpr uint32_t kVersion = 1;
    enum Tag : uint8_t {
        kSubmit = 1,
        kLoadClut = 2,
        kBeginTransfer = 3,
        kUploadImage = 4,
        kFlush = 5,
        kTextureFlush = 6,
        kSync = 7,
        kPresent = 8,
        kClearFramebuffer = 9,
        kConsumeLocalToHost = 10,
        kWriteVram = 11,
        kReset = 12,
        kEnd = 0xFF,
    };

    explicit GSRecordingBackend(std::unique_ptr<GSRasterBackend> inner);
    ~GSRecordingBackend() override;

    void startRecording(const std::string& path);
    void stopRecording();
    bool recording() const;
    GSRasterBackend* inner() const { return innerBackend.get(); }

    void Initialize(uint8_t* localMemory, uint32_t bytes) override;
    void Reset() override;
    void Submit(const GSPrimitiveBatch& batch) override;
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override;
    void BeginTransfer(const GSTransferCommand& command) override;
    void UploadImage(const uint8_t* data, uint32_t bytes) override;
    void Flush() override;
    void TextureFlush() override;
    void Sync(GSSyncReason reason) override;
    GSPresentedFrame Present(const GSPresentationRequest& request) override;
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override;
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override;
    uint32_t ReadVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y) const override;
    void WriteVram(uint32_t psm, uint32_t basePointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                   uint32_t value) override;
    void SnapshotVram(std::vector<uint8_t>& out) const override;
    GSTransferSnapshot GetTransferSnapshot() const override;

private:
    // Appends one record (tag, then the parts in order); a failed write ends the recording.
    void record(uint8_t tag, std::initializer_list<std::pair<const void*, std::size_t>> parts);
    bool writeLocked(const void* data, std::size_t size);
    void failLocked();
    void stopLocked();

    std::unique_ptr<GSRasterBackend> innerBackend;
    mutable std::recursive_mutex mutex;
    std::FILE* stream = nullptr;
    std::string streamPath;
    std::vector<uint8_t> recordBuffer;
};

// The recorder constructed most recently, or null once it is destroyed.
GSRecordingBackend* kivoGsRecorder();
