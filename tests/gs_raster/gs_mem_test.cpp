// GS local-memory swizzling: every format is a bijection onto memory, wraps and page offsets follow
// the block layout, partial formats keep the bits they do not own, and the texel cache reads what the
// readers read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"

namespace {

struct Tables {
    Tables() { GSCpuBackend backend; }  // builds the lookup tables once per process
};
const Tables& tables() {
    static Tables t;
    return t;
}

struct Format {
    const char* name;
    uint32_t psm;
    uint32_t bits;          // bits each unit holds
    uint32_t width, height; // a buffer that covers all 4 MiB exactly once
    uint32_t bw;
};

const Format kFormats[] = {
    {"CT32", 0x00, 32, 1024, 1024, 16},  {"CT24", 0x01, 24, 1024, 1024, 16},
    {"Z32", 0x30, 32, 1024, 1024, 16},   {"Z24", 0x31, 24, 1024, 1024, 16},
    {"CT16", 0x02, 16, 1024, 2048, 16},  {"CT16S", 0x0A, 16, 1024, 2048, 16},
    {"Z16", 0x32, 16, 1024, 2048, 16},   {"Z16S", 0x3A, 16, 1024, 2048, 16},
    {"P8", 0x13, 8, 2048, 2048, 32},     {"P4", 0x14, 4, 2048, 4096, 32},
    {"P8H", 0x1B, 8, 1024, 1024, 16},    {"P4HL", 0x24, 4, 1024, 1024, 16},
    {"P4HH", 0x2C, 4, 1024, 1024, 16},
};

TEST(GsMemSwizzle, EveryFormatIsABijectionOntoLocalMemory) {
    tables();
    std::vector<uint8_t> mem(GSMem::kMemoryBytes);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        GSMem::Reader read = GSMem::readerFor(f.psm);
        GSMem::Writer write = GSMem::writerFor(f.psm);
        const uint64_t units = uint64_t{f.width} * f.height;
        uint32_t indexBits = 0;
        while ((1ull << indexBits) < units) ++indexBits;
        const uint32_t mask = f.bits == 32 ? 0xFFFFFFFFu : (1u << f.bits) - 1;
        // Pass k stores bits k*bits.. of each pixel's index: two pixels sharing a unit would have to
        // agree in every pass, that is, be the same pixel.
        for (uint32_t shift = 0; shift < indexBits; shift += f.bits) {
            std::memset(mem.data(), 0, mem.size());
            for (uint32_t y = 0; y < f.height; ++y)
                for (uint32_t x = 0; x < f.width; ++x)
                    write(mem.data(), 0, f.bw, x, y, static_cast<uint32_t>((uint64_t{y} * f.width + x) >> shift) & mask);
            uint64_t wrong = 0;
            for (uint32_t y = 0; y < f.height; ++y)
                for (uint32_t x = 0; x < f.width; ++x)
                    wrong += read(mem.data(), 0, f.bw, x, y) !=
                             (static_cast<uint32_t>((uint64_t{y} * f.width + x) >> shift) & mask);
            ASSERT_EQ(wrong, 0u) << "shift " << shift;
        }
    }
}

TEST(GsMemSwizzle, ColumnTablesMatchThePublishedRows) {
    tables();
    const uint16_t c32[] = {0, 1, 4, 5, 8, 9, 12, 13};
    const uint16_t c16[] = {0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27};
    const uint16_t c8row2[] = {33, 37, 49, 53, 1, 5, 17, 21, 35, 39, 51, 55, 3, 7, 19, 23};
    const uint16_t c4[] = {0, 8, 32, 40, 64, 72, 96, 104, 2, 10};
    EXPECT_EQ(0, std::memcmp(GSMem::ColumnTable32, c32, sizeof c32));
    EXPECT_EQ(0, std::memcmp(GSMem::ColumnTable16, c16, sizeof c16));
    EXPECT_EQ(0, std::memcmp(GSMem::ColumnTable8 + 2 * 16, c8row2, sizeof c8row2));
    EXPECT_EQ(0, std::memcmp(GSMem::ColumnTable4, c4, sizeof c4));
    EXPECT_EQ(GSMem::PageTableC32[31][31][63], 4031);
}

TEST(GsMemSwizzle, AddressesWrapAndUnalignedBasesRunIntoTheNextPage) {
    tables();
    std::vector<uint8_t> mem(GSMem::kMemoryBytes, 0);
    // (0, 1024) of a 1024-wide CT32 buffer is page 512, which is page 0.
    GSMem::WriteCT32(mem.data(), 0, 16, 0, 1024, 0x11223344);
    EXPECT_EQ(GSMem::ReadCT32(mem.data(), 0, 16, 0, 0), 0x11223344u);
    // bp 31: pixel (8, 0) lies in block 32, block 0 of page 1.
    GSMem::WriteCT32(mem.data(), 31, 1, 8, 0, 0xCAFEF00D);
    EXPECT_EQ(GSMem::ReadCT32(mem.data(), 32, 1, 0, 0), 0xCAFEF00Du);
    // Depth formats are the colour layout with blocks XOR 24: pixel (0,0) of Z32 is block 24.
    GSMem::WriteZ32(mem.data(), 0, 1, 0, 0, 0x5A5A5A5A);
    EXPECT_EQ(mem[24 * 256], 0x5A);
    GSMem::WriteZ16(mem.data(), 0, 1, 0, 0, 0x1234);
    EXPECT_EQ(mem[24 * 256], 0x34);
    EXPECT_EQ(mem[24 * 256 + 1], 0x12);
    // PSMT8 with bw 1 keeps every page row on the same page row (bw / 2 is 0).
    GSMem::WriteP8(mem.data(), 64, 1, 3, 64, 0x77);
    EXPECT_EQ(GSMem::ReadP8(mem.data(), 64, 1, 3, 0), 0x77u);
}

TEST(GsMemSwizzle, PartialFormatsKeepTheOtherBits) {
    tables();
    std::vector<uint8_t> mem(GSMem::kMemoryBytes, 0);
    uint8_t* m = mem.data();
    GSMem::WriteCT32(m, 0, 1, 5, 3, 0xAABBCCDD);
    GSMem::WriteCT24(m, 0, 1, 5, 3, 0xFF112233);
    EXPECT_EQ(GSMem::ReadCT32(m, 0, 1, 5, 3), 0xAA112233u);
    EXPECT_EQ(GSMem::ReadCT24(m, 0, 1, 5, 3), 0x112233u);
    GSMem::WriteP8H(m, 0, 1, 5, 3, 0x1C7);
    EXPECT_EQ(GSMem::ReadCT32(m, 0, 1, 5, 3), 0xC7112233u);
    GSMem::WriteP4HH(m, 0, 1, 5, 3, 5);
    EXPECT_EQ(GSMem::ReadCT32(m, 0, 1, 5, 3), 0x57112233u);
    EXPECT_EQ(GSMem::ReadP4HL(m, 0, 1, 5, 3), 7u);
    GSMem::WriteP4HL(m, 0, 1, 5, 3, 0xA);
    EXPECT_EQ(GSMem::ReadCT32(m, 0, 1, 5, 3), 0x5A112233u);
    GSMem::WriteZ32(m, 0, 1, 1, 1, 0x01020304);
    GSMem::WriteZ24(m, 0, 1, 1, 1, 0x00FFFFFF);
    EXPECT_EQ(GSMem::ReadZ32(m, 0, 1, 1, 1), 0x01FFFFFFu);
    // Two nibbles of one byte: each write changes only its own half.
    GSMem::WriteP4(m, 0, 2, 0, 0, 0xF);
    GSMem::WriteP4(m, 0, 2, 1, 0, 0x3);
    EXPECT_EQ(GSMem::ReadP4(m, 0, 2, 0, 0), 0xFu);
    EXPECT_EQ(GSMem::ReadP4(m, 0, 2, 1, 0), 0x3u);
}

TEST(GsMemSwizzle, TextureReadsThroughThePageCacheEqualTheReaders) {
    tables();
    std::vector<uint8_t> mem(GSMem::kMemoryBytes);
    std::mt19937 rng(7);
    for (auto& b : mem) b = static_cast<uint8_t>(rng());
    auto cache = std::make_unique<GSMem::TexturePageCache>();
    GSMem::invalidate(*cache);
    for (const Format& f : kFormats) {
        for (int i = 0; i < 20000; ++i) {
            const uint32_t bp = rng() % 16384, bw = rng() % 20, x = rng() % 2048, y = rng() % 2048;
            ASSERT_EQ(GSMem::ReadTexture(*cache, mem.data(), f.psm, bp, bw, x, y),
                      GSMem::readerFor(f.psm)(mem.data(), bp, bw, x, y))
                << f.name << " bp " << bp << " bw " << bw << " at " << x << "," << y;
        }
    }
    const uint32_t pageBefore = cache->page;
    EXPECT_EQ(GSMem::ReadTexture(*cache, mem.data(), 0x09, 0, 1, 0, 0), 0u);
    EXPECT_EQ(cache->page, pageBefore);
}

}  // namespace
