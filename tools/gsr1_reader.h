// Reading and replaying a GSR1 recording of GS backend calls: the header with the recorded local
// memory, then one record per call, ended by tag 0xFF. The replayers (tools/gsr1_replay*.cpp) feed the
// records to one or more backends side by side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "gs/gs_raster_backend.h"

namespace gsr1 {

struct File {
    std::vector<uint8_t> data;
    std::vector<uint8_t> vram;  // the local memory at the start of the recording
    size_t at = 0;              // first record
};

// The recorded picture of one Present.
struct RecordedFrame {
    uint32_t width = 0, height = 0;
    const uint8_t* pixels = nullptr;
    uint32_t bytes = 0;
    // Recorded rows are packed or at the front end's 2560-byte stride.
    size_t stride() const { return bytes == width * 4 * height ? width * 4 : 2560; }
};

namespace detail {
struct Reader {
    const std::vector<uint8_t>& data;
    size_t& at;
    bool take(void* out, size_t n) {
        if (n > data.size() - at) return false;
        std::memcpy(out, data.data() + at, n);
        at += n;
        return true;
    }
    bool u32(uint32_t& v) { return take(&v, 4); }
};
}  // namespace detail

// Reads FILE and its header; the error text, or "" when the file can be replayed.
inline std::string open(const char* path, File& file) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open ") + path;
    file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file.at = 0;
    detail::Reader r{file.data, file.at};
    char magic[4];
    uint32_t version = 0, sizes[6], vramBytes = 0;
    if (!r.take(magic, 4) || std::memcmp(magic, "GSR1", 4) != 0) return "not a GSR1 file";
    if (!r.u32(version) || version != 1) return "unknown version";
    const uint32_t expected[6] = {sizeof(GSPrimitiveBatch), sizeof(GSTex0Reg),          sizeof(GSTexClutReg),
                                  sizeof(GSTransferCommand), sizeof(GSPresentationRequest), sizeof(GSContext)};
    for (uint32_t& s : sizes)
        if (!r.u32(s)) return "header cut short";
    if (std::memcmp(sizes, expected, sizeof sizes) != 0) return "record sizes differ from this build's";
    if (!r.u32(vramBytes) || vramBytes != GSMem::kMemoryBytes) return "local memory is not 4 MiB";
    file.vram.resize(vramBytes);
    if (!r.take(file.vram.data(), vramBytes)) return "local memory cut short";
    return "";
}

// Feeds every record to each backend in turn, in order. At a Present, onPresent receives the recorded
// picture and each backend's frame. The error text, or "" once the end tag is reached.
using PresentFn =
    std::function<void(const GSPresentationRequest&, const RecordedFrame&, const std::vector<GSPresentedFrame>&)>;

inline std::string replay(File& file, const std::vector<GSRasterBackend*>& backends, const PresentFn& onPresent) {
    const std::vector<uint8_t>& data = file.data;
    detail::Reader r{data, file.at};
    auto each = [&](auto&& fn) {
        for (GSRasterBackend* b : backends) fn(*b);
    };
    for (;;) {
        uint8_t tag;
        if (!r.take(&tag, 1)) return "no end tag";
        bool ok = true;
        switch (tag) {
            case 1: {
                GSPrimitiveBatch b;
                ok = r.take(&b, sizeof b);
                if (ok) each([&](GSRasterBackend& x) { x.Submit(b); });
                break;
            }
            case 2: {
                GSTex0Reg t;
                GSTexClutReg c;
                ok = r.take(&t, sizeof t) && r.take(&c, sizeof c);
                if (ok) each([&](GSRasterBackend& x) { x.LoadClut(t, c); });
                break;
            }
            case 3: {
                GSTransferCommand c;
                ok = r.take(&c, sizeof c);
                if (ok) each([&](GSRasterBackend& x) { x.BeginTransfer(c); });
                break;
            }
            case 4: {
                uint32_t n = 0;
                ok = r.u32(n) && n <= data.size() - r.at;
                if (ok) {
                    each([&](GSRasterBackend& x) { x.UploadImage(data.data() + r.at, n); });
                    r.at += n;
                }
                break;
            }
            case 5: each([](GSRasterBackend& x) { x.Flush(); }); break;
            case 6: each([](GSRasterBackend& x) { x.TextureFlush(); }); break;
            case 7: {
                uint8_t reason;
                ok = r.take(&reason, 1);
                if (ok) each([&](GSRasterBackend& x) { x.Sync(static_cast<GSSyncReason>(reason)); });
                break;
            }
            case 8: {
                GSPresentationRequest req;
                RecordedFrame recorded;
                ok = r.take(&req, sizeof req) && r.u32(recorded.width) && r.u32(recorded.height) &&
                     r.u32(recorded.bytes) && recorded.bytes <= data.size() - r.at;
                if (!ok) break;
                recorded.pixels = data.data() + r.at;
                std::vector<GSPresentedFrame> frames;
                each([&](GSRasterBackend& x) { frames.push_back(x.Present(req)); });
                onPresent(req, recorded, frames);
                r.at += recorded.bytes;
                break;
            }
            case 9: {
                GSContext c;
                uint32_t colour;
                ok = r.take(&c, sizeof c) && r.u32(colour);
                if (ok) each([&](GSRasterBackend& x) { x.ClearFramebuffer(c, colour); });
                break;
            }
            case 10: {
                uint32_t requested = 0, delivered = 0;
                ok = r.u32(requested) && r.u32(delivered);
                if (!ok) break;
                // The request is the guest's range, up to 4 GiB in a damaged file; no transfer delivers more
                // than the rasterizer's read-back bound, so asking for that much replays the same way.
                const uint32_t asked =
                    static_cast<uint32_t>(std::min<uint64_t>(requested, GSCpuBackend::kMaxReadbackBytes));
                if (delivered > asked)
                    return "damaged file: the read-back record at byte " + std::to_string(r.at - 9) + " delivered " +
                           std::to_string(delivered) + " bytes of " + std::to_string(requested) +
                           " asked; a transfer delivers at most " +
                           std::to_string(GSCpuBackend::kMaxReadbackBytes);
                std::vector<uint8_t> sink(asked);
                each([&](GSRasterBackend& x) { x.ConsumeLocalToHostBytes(sink.data(), asked); });
                break;
            }
            case 11: {
                uint32_t w[6];
                ok = r.take(w, sizeof w);
                if (ok) each([&](GSRasterBackend& x) { x.WriteVram(w[0], w[1], w[2], w[3], w[4], w[5]); });
                break;
            }
            case 12: each([](GSRasterBackend& x) { x.Reset(); }); break;
            case 0xFF: return "";
            default: return "unknown record tag " + std::to_string(tag) + " at byte " + std::to_string(r.at - 1);
        }
        if (!ok) return "record cut short at byte " + std::to_string(r.at);
    }
}

}  // namespace gsr1
