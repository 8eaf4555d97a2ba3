// gsr1_replay FILE.gsr: replays a GSR1 recording into a fresh CPU rasterizer, starting from the recorded
// local memory, and compares every presented frame with the recorded pixels. One line per Present;
// exit status 0 when every frame matches, 1 on a difference, 2 on a file it cannot read.
// tools/gsr1 replay --check runs it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gs/gs_cpu_backend.h"

namespace {

struct Reader {
    const std::vector<uint8_t>& data;
    size_t at = 0;
    bool take(void* out, size_t n) {
        if (n > data.size() - at) return false;
        std::memcpy(out, data.data() + at, n);
        at += n;
        return true;
    }
    bool u32(uint32_t& v) { return take(&v, 4); }
};

int fail(const std::string& message) {
    std::fprintf(stderr, "gsr1_replay: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gsr1_replay FILE.gsr\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot open ") + argv[1]);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r{data};
    char magic[4];
    uint32_t version = 0, sizes[6], vramBytes = 0;
    if (!r.take(magic, 4) || std::memcmp(magic, "GSR1", 4) != 0) return fail("not a GSR1 file");
    if (!r.u32(version) || version != 1) return fail("unknown version");
    const uint32_t expected[6] = {sizeof(GSPrimitiveBatch), sizeof(GSTex0Reg),          sizeof(GSTexClutReg),
                                  sizeof(GSTransferCommand), sizeof(GSPresentationRequest), sizeof(GSContext)};
    for (uint32_t& s : sizes)
        if (!r.u32(s)) return fail("header cut short");
    if (std::memcmp(sizes, expected, sizeof sizes) != 0) return fail("record sizes differ from this build's");
    if (!r.u32(vramBytes) || vramBytes != GSMem::kMemoryBytes) return fail("local memory is not 4 MiB");
    std::vector<uint8_t> vram(vramBytes);
    if (!r.take(vram.data(), vramBytes)) return fail("local memory cut short");

    GSCpuBackend backend;
    backend.Initialize(vram.data(), vramBytes);
    uint32_t presents = 0, mismatches = 0;
    for (;;) {
        uint8_t tag;
        if (!r.take(&tag, 1)) return fail("no end tag");
        bool ok = true;
        switch (tag) {
            case 1: {
                GSPrimitiveBatch b;
                ok = r.take(&b, sizeof b);
                if (ok) backend.Submit(b);
                break;
            }
            case 2: {
                GSTex0Reg t;
                GSTexClutReg c;
                ok = r.take(&t, sizeof t) && r.take(&c, sizeof c);
                if (ok) backend.LoadClut(t, c);
                break;
            }
            case 3: {
                GSTransferCommand c;
                ok = r.take(&c, sizeof c);
                if (ok) backend.BeginTransfer(c);
                break;
            }
            case 4: {
                uint32_t n = 0;
                ok = r.u32(n) && n <= data.size() - r.at;
                if (ok) {
                    backend.UploadImage(data.data() + r.at, n);
                    r.at += n;
                }
                break;
            }
            case 5: backend.Flush(); break;
            case 6: backend.TextureFlush(); break;
            case 7: {
                uint8_t reason;
                ok = r.take(&reason, 1);
                if (ok) backend.Sync(static_cast<GSSyncReason>(reason));
                break;
            }
            case 8: {
                GSPresentationRequest req;
                uint32_t w = 0, h = 0, n = 0;
                ok = r.take(&req, sizeof req) && r.u32(w) && r.u32(h) && r.u32(n) && n <= data.size() - r.at;
                if (!ok) break;
                const GSPresentedFrame frame = backend.Present(req);
                size_t differ = 0, first = 0;
                const size_t common = std::min<size_t>(n, frame.pixels.size());
                for (size_t i = 0; i < common; ++i)
                    if (frame.pixels[i] != data[r.at + i] && differ++ == 0) first = i;
                differ += std::max(n, static_cast<uint32_t>(frame.pixels.size())) - common;
                if (frame.width != w || frame.height != h || differ) {
                    ++mismatches;
                    const size_t stride = (n == w * 4 * h) ? w * 4 : 2560;
                    std::printf("present %u %ux%u: %zu bytes differ (replayed %ux%u), first at %zu,%zu\n", presents,
                                w, h, differ, frame.width, frame.height, stride ? (first % stride) / 4 : 0,
                                stride ? first / stride : 0);
                } else {
                    std::printf("present %u %ux%u ok\n", presents, w, h);
                }
                ++presents;
                r.at += n;
                break;
            }
            case 9: {
                GSContext c;
                uint32_t colour;
                ok = r.take(&c, sizeof c) && r.u32(colour);
                if (ok) backend.ClearFramebuffer(c, colour);
                break;
            }
            case 10: {
                uint32_t requested = 0, delivered = 0;
                ok = r.u32(requested) && r.u32(delivered);
                if (ok) {
                    std::vector<uint8_t> sink(requested);
                    backend.ConsumeLocalToHostBytes(sink.data(), requested);
                }
                break;
            }
            case 11: {
                uint32_t w[6];
                ok = r.take(w, sizeof w);
                if (ok) backend.WriteVram(w[0], w[1], w[2], w[3], w[4], w[5]);
                break;
            }
            case 12: backend.Reset(); break;
            case 0xFF:
                std::printf("%u presents, %u differ\n", presents, mismatches);
                return mismatches ? 1 : 0;
            default: return fail("unknown record tag " + std::to_string(tag) + " at byte " + std::to_string(r.at - 1));
        }
        if (!ok) return fail("record cut short at byte " + std::to_string(r.at));
    }
}
