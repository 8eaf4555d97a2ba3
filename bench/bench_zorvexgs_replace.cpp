// Replacement textures against references timed in the same iteration, printed as ratios so a busy
// host changes both sides alike:
// - a hash-cache miss of a texture that has a replacement, with asynchronous loading (the lookup
//   only notes the pending load), against a miss without replacements (the texture is made and
//   uploaded from GS memory): "vsMiss" should stay at or below 1.5;
// - PNGLoader on a 1024x1024 RGBA file against libpng decoding the same file into a plain buffer:
//   "vsLibpng" should stay at or below 1.2.
#include "bench_zorvexgs_kit.h"

#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/HW/GSTextureReplacementsState.h"
#include "bridge/HostStubs.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <vector>

namespace {

namespace GTR = GSTextureReplacements;
using Clock = std::chrono::steady_clock;

// Runs f once and returns its wall time in seconds. The steady clock never steps back, so a sum of
// these times can only grow.
double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A texture kept in ordinary memory, four bytes per pixel whatever the format, with room for the
// base level only even when more levels are asked for.
class BenchTexture final : public GSTexture {
public:
    BenchTexture(TextureUsage usage, int w, int h, int levels, Format format) {
        m_usage = usage;
        m_size = {w, h};
        m_mipmap_levels = levels;
        m_format = format;
        m_pixels.resize(size_t(w) * size_t(h) * 4);
    }
    u64 GetNativeHandle() const override { return 0; }
    // Copies row by row because source and texture may differ in row length. `data` begins at the
    // rectangle's top left corner, so row y is read from (y - top) * pitch but written at its full
    // position: in a 64 wide texture, row 1 from the left edge starts at byte 256. Nothing clips
    // the rectangle, which must lie inside the texture.
    bool Update(const GSVector4i& r, const void* data, int pitch, int) override {
        for (int y = r.top; y < r.bottom; y++)
            std::memcpy(m_pixels.data() + (size_t(y) * size_t(m_size.x) + size_t(r.left)) * 4,
                        static_cast<const u8*>(data) + size_t(y - r.top) * size_t(pitch), size_t(r.width()) * 4);
        return true;
    }
    bool Map(GSMap&, const GSVector4i*, int) override { return false; }
    void Unmap() override {}
    void GenerateMipmap() override {}
    std::vector<u8> m_pixels;
};

// A device that does no graphics work: the drawing and presenting calls are empty. What stays in
// the measured time is the base class's own bookkeeping plus the plain memory work of
// BenchTexture.
class BenchDevice final : public GSDevice {
public:
    BenchDevice() { m_max_texture_size = 8192; }
    // The base teardown is called here, while this class's overrides are still in force; inside
    // the base destructor they would no longer be reached.
    ~BenchDevice() override { GSDevice::Destroy(); }
    GSTexture* CreateSurface(TextureUsage u, int w, int h, int l, GSTexture::Format f) override {
        return new BenchTexture(u, w, h, l, f);
    }
    void DoMerge(GSTexture*[3], GSVector4*, GSTexture*, GSVector4*, const GSRegPMODE&, const GSRegEXTBUF&, u32,
                 Filter) override {}
    void DoInterlace(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderInterlace, Filter,
                     const InterlaceConstantBuffer&) override {}
    void DoFXAA(GSTexture*, GSTexture*) override {}
    void DoShadeBoost(GSTexture*, GSTexture*, const float[4]) override {}
    bool DoCAS(GSTexture*, GSTexture*, bool, const std::array<u32, 12>&) override { return false; }
    void DoStretchRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderConvertSelector,
                       Filter) override {}
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    bool HasSurface() const override { return false; }
    void DestroySurface() override {}
    bool UpdateWindow() override { return true; }
    void ResizeWindow(u32, u32, float) override {}
    bool SupportsExclusiveFullscreen() const override { return false; }
    PresentResult BeginPresent(bool) override { return PresentResult::OK; }
    void EndPresent() override {}
    void SetVSyncMode(GSVSyncMode, bool) override {}
    std::string GetDriverInfo() const override { return "bench"; }
    bool SetGPUTimingEnabled(bool) override { return false; }
    float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() override { return {0, 0}; }
    void PushDebugGroup(const char*, ...) override {}
    void PopDebugGroup() override {}
    void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}
    std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32, u32, GSTexture::Format) override { return nullptr; }
    void CopyRect(GSTexture*, GSTexture*, const GSVector4i&, u32, u32) override {}
    void PresentRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, PresentShader, float,
                     Filter) override {}
    void UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) override {}
    void ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture*, u32, u32) override {}
    void FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2T<int>&, const GSVector4&) override {}
    void RenderHW(GSHWDrawConfig&) override {}
    void ClearSamplerCache() override {}
};

// Builds the test picture in memory and returns it as a PNG file. The generator always starts from
// 1, so each run encodes and later decodes identical bytes; an empty vector means libpng reported
// an error.
std::vector<u8> EncodeRGBA(u32 w, u32 h) {
    std::vector<u8> rows(size_t(w) * h * 4);
    u32 x = 1;
    for (u8& b : rows) {
        // Unsigned arithmetic wraps at 32 bits, as the generator needs. The first step gives
        // 1103527590, whose upper half is 16838, and its low six bits make the first byte 6. All
        // bytes fall in 0 to 63.
        x = x * 1103515245u + 12345;
        b = static_cast<u8>((x >> 16) & 0x3F);  // some repetition, as in real pictures
    }
    std::vector<u8> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so it has to be set before the first
    // call that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<u8>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    // Eight bits per channel in RGBA make a row w * 4 bytes, the stride used for `rows`; without
    // interlacing one pass over the h rows is enough.
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < h; y++)
        png_write_row(png, rows.data() + size_t(y) * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read position in borrowed bytes: `p` moves forward as `left` shrinks by the same amount, so
// the file's vector must outlive the decode.
struct MemReader {
    const u8* p;
    size_t left;
};

// libpng on its own: the same file into one plain buffer, no transformations.
bool PlainDecode(const std::vector<u8>& file, std::vector<u8>& out) {
    MemReader r{file.data(), file.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // libpng expects exactly n bytes or an error. On a short file png_error does not return but
    // jumps to the setjmp above, and PlainDecode gives false.
    png_set_read_fn(png, &r, [](png_structp p, png_bytep d, png_size_t n) {
        auto* m = static_cast<MemReader*>(png_get_io_ptr(p));
        if (n > m->left)
            png_error(p, "short");
        std::memcpy(d, m->p, n);
        m->p += n;
        m->left -= n;
    });
    png_read_info(png, info);
    const u32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Four bytes per pixel holds because the input is 8-bit RGBA and no transformation is set. A
    // 1024x1024 file needs 4194304 bytes; the caller passes the same vector every time, so only
    // the first decode has to grow it. The row pointers are taken after this resize, since it may
    // move the buffer.
    out.resize(size_t(w) * h * 4);
    rows.resize(h);
    for (u32 y = 0; y < h; y++)
        rows[y] = out.data() + size_t(y) * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The file is encoded once, outside the timed code. Each iteration times both decoders and the
// counter divides the sums: 3.0 ms against 2.5 ms would show as 1.2.
void BM_ZvReplacePNGLoad(benchmark::State& state) {
    const std::vector<u8> file = EncodeRGBA(1024, 1024);
    std::vector<u8> plain;
    double tw = 0, tr = 0;
    for (auto _ : state) {
        tw += Seconds([&] {
            GTR::MemoryFile mf(file.data(), file.size());
            // Made anew in each iteration, so creating and destroying the loader's result is part
            // of its time.
            GTR::ReplacementTexture t;
            benchmark::DoNotOptimize(GTR::PNGLoader(mf, "bench.png", &t, false));
            benchmark::DoNotOptimize(t.m_data.data());
        });
        tr += Seconds([&] {
            benchmark::DoNotOptimize(PlainDecode(file, plain));
            benchmark::DoNotOptimize(plain.data());
        });
    }
    state.counters["vsLibpng"] = tw / tr;
}
BENCHMARK(BM_ZvReplacePNGLoad)->Unit(benchmark::kMillisecond);

void BM_ZvReplaceAsyncLookup(benchmark::State& state) {
    GSLocalMemory& mem = zvBenchMemory();
    // Device and configuration are globals shared with the rest of the program. Both are set aside
    // here and put back at the end, also when the saved device is null.
    std::unique_ptr<GSDevice> saved_device = std::move(g_gs_device);
    g_gs_device = std::make_unique<BenchDevice>();
    const GSOptions saved_config = GSConfig;

    // A writable array, because mkdtemp replaces the X characters in place and the path is then
    // read from it.
    char dir_template[] = "/tmp/zvbench-replace-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(dir_template) ? dir_template : "";
    const std::filesystem::path replacements = dir / "SLUS-00001" / "replacements";
    std::filesystem::create_directories(replacements);
    // A 64x64 32-bit texture (TW 6, TH 6: bits 0x1980).
    {
        const std::vector<u8> png = EncodeRGBA(64, 64);
        // The name has to match `key` below: hash 0x77 in hexadecimal, then the size bits, where
        // 0x1980 is 0x1800 (6 shifted by 10) plus 0x180 (6 shifted by 6).
        FILE* f = std::fopen((replacements / "77-00001980.png").c_str(), "wb");
        if (f) {
            std::fwrite(png.data(), 1, png.size(), f);
            std::fclose(f);
        }
    }
    // Folder, options and serial are all set before ReloadReplacementMap, which builds the map
    // from them.
    zorvexgs::SetTextureFolder((dir / "SLUS-00001").string());
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    GSConfig.TexturePrecache = false;
    GSConfig.DumpTextures = false;
    // No worker runs: the first lookup queues the load and every later one finds it pending, which
    // is what the drawing thread sees until the hand-over.
    GTR::state::s_current_serial = "SLUS-00001";
    GTR::ReloadReplacementMap();

    GSTextureCache::HashCacheKey key;
    key.m_tex0_hash = 0x77;
    key.m_tex0.TW = 6;
    key.m_tex0.TH = 6;
    GSTextureCache::HashCacheKey other = key;
    // No file carries hash 0x78, so this key stands for a texture without a replacement.
    other.m_tex0_hash = 0x78;
    std::unordered_map<GSTextureCache::HashCacheKey, GSTexture*, GSTextureCache::HashCacheKeyHash> hash_cache;
    for (u64 i = 0; i < 256; i++) {
        GSTextureCache::HashCacheKey k = key;
        // The filler hashes run from 0x1000 to 0x10FF, clear of 0x77 and 0x78. Both finds below
        // therefore miss in a populated map, and the null values are never used.
        k.m_tex0_hash = 0x1000 + i;
        hash_cache.emplace(k, nullptr);
    }
    const GSOffset off = GSLocalMemory::GetOffset(0, 1, 0);
    const GSVector4i rect(0, 0, 64, 64);
    // A row takes 256 bytes, a multiple of 32, so every row start keeps the alignment of the
    // first.
    alignas(32) static u8 pixels[64 * 64 * 4];
    // One clock reading covers 200 lookups, which keeps the cost of the timing itself small beside
    // them. Both sides use the same count, so it cancels out in the ratio.
    constexpr int kBatch = 200;

    double tw = 0, tr = 0;
    for (auto _ : state) {
        tw += Seconds([&] {
            for (int i = 0; i < kBatch; i++) {
                benchmark::DoNotOptimize(hash_cache.find(key));
                // Reset for every lookup, so an earlier answer cannot pass for this one.
                bool pending = false;
                std::pair<u8, u8> alpha;
                benchmark::DoNotOptimize(GTR::LookupReplacementTexture(key, false, &pending, &alpha));
                benchmark::DoNotOptimize(pending);
            }
        });
        tr += Seconds([&] {
            for (int i = 0; i < kBatch; i++) {
                benchmark::DoNotOptimize(hash_cache.find(other));
                // Only the cost of asking counts here: the answer is dropped and the texture is
                // made either way.
                benchmark::DoNotOptimize(GTR::HasAnyReplacementTextures());
                GSTexture* t = g_gs_device->CreateTexture(64, 64, 1, GSTexture::Format::Color);
                mem.ReadTexture(off, rect, pixels, 64 * 4, GIFRegTEXA());
                // Reaches BenchTexture::Update, so the upload is 64 row copies of 256 bytes.
                t->Update(rect, pixels, 64 * 4);
                // Handing the texture back each time keeps the 200 textures of a batch from piling
                // up.
                g_gs_device->Recycle(t);
            }
        });
    }
    state.counters["vsMiss"] = tw / tr;

    // The load queued by the first lookup is dropped before the replacement code shuts down, and
    // both happen before the configuration, the device and the folder they worked with go away.
    GTR::CancelPendingLoadsAndDumps();
    GTR::Shutdown();
    GSConfig = saved_config;
    g_gs_device = std::move(saved_device);
    std::error_code ec;
    // With an error code given, a failed removal does not throw out of the benchmark.
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ZvReplaceAsyncLookup);

}  // namespace
