// A backend for tests: it logs every call it receives in order and can be told what to present and
// what a local-to-host read delivers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gs/gs_raster_backend.h"

namespace gs_test {

// The code under test owns the backend, while the test keeps a plain pointer and reads the public
// fields directly. Nothing here locks, so calls from several threads must be serialized by the
// caller.
class LoggingBackend : public GSRasterBackend {
public:
    struct Upload {
        std::vector<uint8_t> bytes;
    };

    // Keeps the pointer and copies nothing, so the memory must outlive the backend and later
    // snapshots show its current content.
    void Initialize(uint8_t* localMemory, uint32_t bytes) override {
        vram = localMemory;
        vramSize = bytes;
        calls.push_back("Initialize");
    }
    void Reset() override { calls.push_back("Reset"); }
    void Submit(const GSPrimitiveBatch& batch) override {
        batches.push_back(batch);
        calls.push_back("Submit");
    }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg&) override {
        cluts.push_back(tex0);
        calls.push_back("LoadClut");
    }
    void BeginTransfer(const GSTransferCommand& command) override {
        transfers.push_back(command);
        calls.push_back("BeginTransfer");
    }
    // Joins all uploads into one byte stream and notes each size: uploads of 5 and 3 bytes leave 8
    // bytes in uploaded and {5, 3} in uploadCalls.
    void UploadImage(const uint8_t* data, uint32_t bytes) override {
        uploaded.insert(uploaded.end(), data, data + bytes);
        uploadCalls.push_back(bytes);
        calls.push_back("UploadImage");
    }
    void Flush() override { calls.push_back("Flush"); }
    void TextureFlush() override { calls.push_back("TextureFlush"); }
    // Logs the reason as its number, so tests compare with strings such as "Sync3" and renumbering
    // GSSyncReason would break them.
    void Sync(GSSyncReason reason) override { calls.push_back("Sync" + std::to_string(static_cast<int>(reason))); }
    GSPresentedFrame Present(const GSPresentationRequest& request) override {
        presented.push_back(request);
        calls.push_back("Present");
        GSPresentedFrame frame = nextFrame;
        // The stamp goes into the copy, so nextFrame stays as the test set it. A frame with fewer
        // than 4 bytes is returned unstamped.
        if (stampSubmits && frame.pixels.size() >= 4) {
            const uint32_t drawn = static_cast<uint32_t>(batches.size());
            std::memcpy(frame.pixels.data(), &drawn, 4);
        }
        return frame;
    }
    bool ClearFramebuffer(const GSContext&, uint32_t) override {
        calls.push_back("ClearFramebuffer");
        return true;
    }
    // After a local-to-host BeginTransfer, reads deliver `readback` until it runs out.
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override {
        // Only the latest transfer counts, so beginning one in another direction stops delivery.
        // This call is not logged.
        bool pending = !transfers.empty() && transfers.back().XDIR == 1;
        if (!pending) return 0;
        // With 10 bytes of readback and 8 already read, a request for 4 delivers 2 and the next
        // one 0. A new transfer does not rewind readbackAt.
        const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(readback.size() - readbackAt));
        if (n != 0) std::memcpy(destination, readback.data() + readbackAt, n);  // no readback set: data() is null
        readbackAt += n;
        return n;
    }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>& out) const override {
        // A fill value wins over real memory but still takes its length from Initialize, so before
        // that call the snapshot is empty either way.
        if (snapshotFill >= 0) {
            out.assign(vramSize, static_cast<uint8_t>(snapshotFill));
        } else if (vram) {
            out.assign(vram, vram + vramSize);
        } else {
            out.clear();
        }
    }
    GSTransferSnapshot GetTransferSnapshot() const override {
        GSTransferSnapshot s{};
        s.direction = 3;
        return s;
    }

    uint8_t* vram = nullptr;
    uint32_t vramSize = 0;
    int snapshotFill = -1;  // >= 0: snapshots read as this byte
    std::vector<std::string> calls;
    std::vector<GSPrimitiveBatch> batches;
    std::vector<GSTex0Reg> cluts;
    std::vector<GSTransferCommand> transfers;
    std::vector<uint8_t> uploaded;
    std::vector<uint32_t> uploadCalls;
    std::vector<GSPresentationRequest> presented;
    GSPresentedFrame nextFrame;
    bool stampSubmits = false;  // the first 4 bytes of a presented frame count the batches drawn before it
    std::vector<uint8_t> readback;
    std::size_t readbackAt = 0;
};

}  // namespace gs_test
