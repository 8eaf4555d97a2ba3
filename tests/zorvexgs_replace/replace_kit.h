// Fixtures for the replacement and dump tests: PNG files written with libpng at test time, DDS files
// from a small writer, a device whose textures keep their uploaded pixels on the CPU, and a fixture that leaves the replacement state as
// it found it (no worker, empty maps, no device, no cache).
#pragma once

#include "../zorvexgs_common/zv_test_support.h"
#include "../zorvexgs_device/device_kit.h"
#include "GS/GSLocalMemory.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/HW/GSTextureReplacementsState.h"
#include "tests/zorvexgs_texcache/scripted_renderer.h"
#include "bridge/HostStubs.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace rtest {

namespace GTR = GSTextureReplacements;

struct PNGSpec {
    u32 width = 4, height = 4;
    int color_type = PNG_COLOR_TYPE_RGBA;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;  // for PNG_COLOR_TYPE_PALETTE
    std::vector<u8> trns;            // palette alpha entries
    // Raw rows as libpng takes them (samples big-endian for 16 bits), height rows of rowbytes.
    std::vector<u8> rows;
};

inline u32 PNGChannels(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGBA: return 4;
        default: return 1;  // palette
    }
}

inline size_t PNGRowBytes(const PNGSpec& s) {
    return (size_t{s.width} * PNGChannels(s.color_type) * static_cast<u32>(s.bit_depth) + 7) / 8;
}

struct MemoryWriter {
    std::vector<u8> bytes;
};

inline std::vector<u8> WritePNG(const PNGSpec& s) {
    MemoryWriter out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            auto* w = static_cast<MemoryWriter*>(png_get_io_ptr(p));
            w->bytes.insert(w->bytes.end(), data, data + len);
        },
        nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trns.empty())
        png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> rows(s.height);
    const size_t rb = PNGRowBytes(s);
    for (u32 y = 0; y < s.height; y++)
        rows[y] = const_cast<png_bytep>(s.rows.data() + rb * y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.bytes;
}

inline u32 PNGCrc(const u8* data, size_t size, u32 crc = 0xFFFFFFFFu) {
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

inline void PutBE32(std::vector<u8>& out, u32 v) {
    out.insert(out.end(), {u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v)});
}

inline void PNGChunk(std::vector<u8>& out, const char (&type)[5], const std::vector<u8>& data) {
    PutBE32(out, static_cast<u32>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBE32(out, ~PNGCrc(out.data() + start, out.size() - start));
}

// A well-formed PNG whose header claims width x height while its IDAT holds only `idat_bytes` of
// stored (uncompressed) deflate data: a file of a hundred bytes that asks for any size. Its IDAT
// chunk holds idat_bytes + 11 bytes. `before_idat` (whole chunks, made with PNGChunk) goes between
// the header and the image data: a palette, or padding.
inline std::vector<u8> CraftedPNG(u32 width, u32 height, u8 bit_depth, u8 color_type, u16 idat_bytes = 16,
                                  const std::vector<u8>& before_idat = {}, bool interlaced = false) {
    std::vector<u8> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    ihdr.insert(ihdr.end(), {bit_depth, color_type, 0, 0, u8(interlaced ? 1 : 0)});
    PNGChunk(out, "IHDR", ihdr);
    out.insert(out.end(), before_idat.begin(), before_idat.end());
    std::vector<u8> z = {0x78, 0x01, 0x00, u8(idat_bytes), u8(idat_bytes >> 8), u8(~idat_bytes), u8(~idat_bytes >> 8)};
    u32 a = 1, b = 0;
    for (u16 i = 0; i < idat_bytes; i++) {
        z.push_back(0);
        b = (b + a) % 65521;
    }
    PutBE32(z, (b << 16) | a);
    PNGChunk(out, "IDAT", z);
    PNGChunk(out, "IEND", {});
    return out;
}

// A DDS file: magic, the 124-byte header, an optional DX10 extension, then the data as given.
struct DDSSpec {
    u32 flags = 0x1007;  // caps, height, width, pixel format
    u32 width = 4, height = 4;
    u32 pitch_or_linear = 0;
    u32 depth = 0;
    u32 mip_count = 0;
    u32 pf_flags = 0x41;
    u32 fourcc = 0;
    u32 bit_count = 32;
    u32 masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    bool dx10 = false;
    u32 dxgi_format = 0, resource_dimension = 3, array_size = 1;
    u32 header_size = 124;
    std::vector<u8> data;
};

constexpr u32 FourCC(const char (&s)[5]) {
    return u32(u8(s[0])) | (u32(u8(s[1])) << 8) | (u32(u8(s[2])) << 16) | (u32(u8(s[3])) << 24);
}

inline std::vector<u8> WriteDDS(const DDSSpec& s) {
    std::vector<u32> w;
    w.push_back(0x20534444);
    w.push_back(s.header_size);
    w.push_back(s.flags);
    w.push_back(s.height);
    w.push_back(s.width);
    w.push_back(s.pitch_or_linear);
    w.push_back(s.depth);
    w.push_back(s.mip_count);
    for (int i = 0; i < 11; i++)
        w.push_back(0);
    w.push_back(32);
    w.push_back(s.pf_flags);
    w.push_back(s.fourcc);
    w.push_back(s.bit_count);
    for (u32 m : s.masks)
        w.push_back(m);
    w.push_back(0x1000);
    for (int i = 0; i < 4; i++)
        w.push_back(0);
    if (s.dx10) {
        w.push_back(s.dxgi_format);
        w.push_back(s.resource_dimension);
        w.push_back(0);
        w.push_back(s.array_size);
        w.push_back(0);
    }
    std::vector<u8> bytes(w.size() * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());
    bytes.insert(bytes.end(), s.data.begin(), s.data.end());
    return bytes;
}

inline std::vector<u8> Pattern(size_t n, u32 seed = 1) {
    std::vector<u8> v(n);
    u32 x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345;
        v[i] = static_cast<u8>(x >> 16);
    }
    return v;
}

inline void WriteBytes(const std::string& path, const std::vector<u8>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Block-compressed textures hold whole blocks per level; the kit's textures store texels, so the
// BC formats get a texture of their own that keeps each level's blocks as uploaded.
class BlockTexture final : public GSTexture {
public:
    BlockTexture(int w, int h, int levels, Format format) {
        m_size = {w, h};
        m_mipmap_levels = levels;
        m_format = format;
        m_levels.resize(static_cast<size_t>(levels));
    }
    u64 GetNativeHandle() const override { return 0; }
    bool Update(const GSVector4i& r, const void* data, int pitch, int level) override {
        if (level < 0 || level >= m_mipmap_levels)
            return false;
        const size_t rows = static_cast<size_t>((r.height() + 3) / 4);
        const size_t row_bytes = size_t{GetCompressedBytesPerBlock()} * static_cast<size_t>((r.width() + 3) / 4);
        std::vector<u8>& out = m_levels[static_cast<size_t>(level)];
        out.clear();
        for (size_t y = 0; y < rows; y++) {
            const u8* src = static_cast<const u8*>(data) + y * static_cast<size_t>(pitch);
            out.insert(out.end(), src, src + row_bytes);
        }
        return true;
    }
    bool Map(GSMap&, const GSVector4i*, int) override { return false; }
    void Unmap() override {}
    void GenerateMipmap() override {}
    std::vector<std::vector<u8>> m_levels;
};

class ReplaceDevice final : public devkit::RecordingDevice {
public:
    using RecordingDevice::RecordingDevice;
    GSTexture* CreateSurface(TextureUsage usage, int w, int h, int levels, GSTexture::Format format) override {
        if (GSTexture::IsBlockCompressedFormat(format)) {
            creates++;
            return new BlockTexture(w, h, levels, format);
        }
        return RecordingDevice::CreateSurface(usage, w, h, levels, format);
    }
};

// Every test starts and ends with the replacement feature off, a fresh reference device that
// supports the BC formats, and a cache stand-in that owns the injected textures.
class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved_config = GSConfig;
        // Also fills the per-format table the names read (palette sizes, format classes).
        mem = std::make_unique<GSLocalMemory>();
        auto dev = std::make_unique<ReplaceDevice>(16384);
        dev->MutableFeatures().dxt_textures = true;
        dev->MutableFeatures().bptc_textures = true;
        device = dev.get();
        g_gs_device = std::move(dev);
        renderer = std::make_unique<tcrender::ScriptedRenderer>(*mem);
        cache = std::make_unique<GSTextureCache>(*renderer);
        g_texture_cache = cache.get();
        zorvexgs::SetTextureFolder((tmp.path() / "SLUS-12345").string());
        GSConfig.TextureReplacements = false;
        GSConfig.TextureReplacementsAsync = false;
        GSConfig.TexturePrecache = false;
        GSConfig.DumpTextures = false;
    }
    void TearDown() override {
        GTR::Shutdown();
        GTR::SetPNGWriteFailAfterForTesting(0);
        GTR::SetReplacementMemoryBudgetForTesting(0);
        g_texture_cache = nullptr;
        cache.reset();
        g_gs_device.reset();
        mem.reset();
        GSConfig = m_saved_config;
    }

    std::string ReplacementPath(const std::string& name) const {
        return (tmp.path() / "SLUS-12345" / "replacements" / name).string();
    }
    std::string DumpPath(const std::string& name) const {
        return (tmp.path() / "SLUS-12345" / "dumps" / name).string();
    }

    zvtest::TempDir tmp;
    ReplaceDevice* device = nullptr;
    std::unique_ptr<tcrender::ScriptedRenderer> renderer;
    std::unique_ptr<GSTextureCache> cache;
    std::unique_ptr<GSLocalMemory> mem;

private:
    GSOptions m_saved_config;
};

// A hash-cache key for a direct-colour 32-bit texture of 2^tw x 2^th.
inline GSTextureCache::HashCacheKey Key32(u64 hash, u32 tw = 2, u32 th = 2) {
    GSTextureCache::HashCacheKey k;
    k.m_tex0_hash = hash;
    k.m_tex0.PSM = 0;
    k.m_tex0.TW = tw;
    k.m_tex0.TH = th;
    return k;
}

// How much resident memory the process gains at its peak while the watch is open: the kernel's
// high-water mark, reset when the watch opens, against the resident size then. For tests that a
// header is refused before what it asks for is allocated (and zeroed, which makes it resident).
class PeakGrowth {
public:
    PeakGrowth() {
        FILE* f = std::fopen("/proc/self/clear_refs", "w");
        m_reset = f && std::fputs("5", f) >= 0;
        if (f)
            m_reset = std::fclose(f) == 0 && m_reset;
        m_start_kib = Status("VmRSS:");
    }
    bool Reset() const { return m_reset; }
    u64 Bytes() const {
        const u64 peak = Status("VmHWM:");
        return peak > m_start_kib ? (peak - m_start_kib) * 1024 : 0;
    }

private:
    static u64 Status(const char* field) {
        FILE* f = std::fopen("/proc/self/status", "r");
        if (!f)
            return 0;
        char line[256];
        u64 kib = 0;
        while (std::fgets(line, sizeof(line), f))
            if (std::strncmp(line, field, std::strlen(field)) == 0)
                kib = std::strtoull(line + std::strlen(field), nullptr, 10);
        std::fclose(f);
        return kib;
    }
    bool m_reset = false;
    u64 m_start_kib = 0;
};

// Queues a normal item and waits for it: everything queued before it has then run.
inline void Drain() {
    std::promise<void> p;
    GTR::QueueWorkerThreadItem([&p] { p.set_value(); }, false);
    p.get_future().wait();
}

// An item that holds the worker until released, so the test can arrange the queue behind it.
class Blocker {
public:
    Blocker() {
        GTR::QueueWorkerThreadItem(
            [this] {
                m_started.set_value();
                m_release.get_future().wait();
                m_done = true;
            },
            false);
        m_started.get_future().wait();
    }
    void Release() { m_release.set_value(); }
    bool Done() const { return m_done; }

private:
    std::promise<void> m_started;
    std::promise<void> m_release;
    std::atomic<bool> m_done{false};
};

// Runs the scenario in a child process and kills it if it has not ended by the deadline, so a
// scenario that hangs fails this test instead of holding the suite. The deadline is no measure of
// speed: the scenario takes a fraction of a second.
inline ::testing::AssertionResult EndsInAChild(const std::function<std::string()>& scenario) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
        const std::string failure = scenario();
        if (!failure.empty())
            std::fprintf(stderr, "%s\n", failure.c_str());
        std::fflush(nullptr);
        ::_exit(failure.empty() ? 0 : 1);
    }
    for (int tick = 0; tick < 1200; tick++) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "the child failed (status " << status << ")";
        }
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ::testing::AssertionFailure() << "the child still ran after a minute: a load, a reload or the stop hung";
}

}  // namespace rtest
