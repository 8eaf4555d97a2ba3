// The sample title's GS capture: made by running the program once per test process, then read as its
// records (GIF packets and vertical syncs) after the header with the start's local memory.
#pragma once

#include "common/Types.h"
#include "gs/gs_raster_backend.h"
#include "tools/gs_raw_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace statecap {

// The program's GS front end on a backend that does nothing with what it is given, for comparisons
// that only read the front end's registers or time its intake.
class NullBackend final : public GSRasterBackend {
public:
    void Initialize(uint8_t*, uint32_t) override {}
    void Reset() override {}
    void Submit(const GSPrimitiveBatch&) override {}
    void LoadClut(const GSTex0Reg&, const GSTexClutReg&) override {}
    void BeginTransfer(const GSTransferCommand&) override {}
    void UploadImage(const uint8_t*, uint32_t) override {}
    void Flush() override {}
    void TextureFlush() override {}
    void Sync(GSSyncReason) override {}
    GSPresentedFrame Present(const GSPresentationRequest&) override { return {}; }
    bool ClearFramebuffer(const GSContext&, uint32_t) override { return false; }
    uint32_t ConsumeLocalToHostBytes(uint8_t*, uint32_t) override { return 0; }
    uint32_t ReadVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) const override { return 0; }
    void WriteVram(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void SnapshotVram(std::vector<uint8_t>&) const override {}
    GSTransferSnapshot GetTransferSnapshot() const override { return {}; }
};

constexpr size_t kHeaderBytes = gsraw::kHeaderBytes;
constexpr size_t kMemoryAt = gsraw::kMemoryAt;

// Packets, vertical syncs and the register blocks handed over with the syncs (tools/gs_raw_capture.h);
// a record of no known kind ends the parse with its error.
using Record = gsraw::Record;
using Capture = gsraw::Capture;
using gsraw::Parse;

// Runs the program on the sample title with a capture of 30 frames from the first; empty when the
// test binary was built without them or no display is there (*skip says why).
inline std::vector<u8> MakeSampleCapture(std::string* skip) {
#if !defined(KIVO_PORT_PATH) || !defined(KIVO_SAMPLE_ELF)
    *skip = "built without the program or the sample title";
    return {};
#else
    if (!std::getenv("DISPLAY")) {
        *skip = "no display";
        return {};
    }
    static std::vector<u8> cached;
    if (!cached.empty())
        return cached;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zvstate_capture_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string command = "cd '" + dir.string() +
                                "' && env ASAN_OPTIONS=detect_leaks=0 KIVO_MAX_FRAMES=40 KIVO_AUDIO=0 "
                                "SDL_AUDIODRIVER=dummy KIVO_GS_CAPTURE='0+30:" + (dir / "cap").string() +
                                "' timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' > run.log 2>&1";
    if (std::system(command.c_str()) != 0) {
        *skip = "";
        return {};
    }
    std::ifstream in(dir / "cap.gs", std::ios::binary);
    cached.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove_all(dir);
    return cached;
#endif
}

// Makes and reads the sample capture; the text says why there is none (empty when `cap` holds it).
inline std::string LoadSample(Capture& cap) {
    std::string skip;
    const std::vector<u8> file = MakeSampleCapture(&skip);
    if (file.empty())
        return skip.empty() ? "the program made no capture" : skip;
    cap = Parse(file);
    return cap.error;
}

// The packets as whole 64-bit words, in order; with `vsyncs` a vertical sync is an empty entry, else
// it is left out. `bytes` (if given) counts the packets' whole quadwords in bytes.
inline std::vector<std::vector<u64>> PacketWords(const Capture& cap, bool vsyncs, size_t* bytes = nullptr) {
    std::vector<std::vector<u64>> packets;
    for (const Record& r : cap.records) {
        if (r.vsync && !vsyncs)
            continue;
        packets.emplace_back((r.packet.size() + 7) / 8);
        if (!r.vsync) {
            std::memcpy(packets.back().data(), r.packet.data(), r.packet.size());
            if (bytes)
                *bytes += r.packet.size() & ~size_t{15};
        }
    }
    return packets;
}

}  // namespace statecap
