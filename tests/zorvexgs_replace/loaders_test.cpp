// The PNG and DDS loaders over crafted files: every colour type and depth a PNG can have, each DDS
// pixel format, and the headers that must be refused before anything is read past a buffer.
#include "replace_kit.h"

namespace {

using namespace rtest;
using GTR::MemoryFile;

// Feeds the PNG and DDS loaders files built in memory and compares the resulting texture with
// bytes written out by hand or computed apart from the loader. The tables from PNGCases and
// DDSCases pair a file description with its result, and WritePNG, CraftedPNG or WriteDDS turns a
// description into a file. Refusals are checked by the return value, and in places by the log
// text, the untouched texture and the memory used. The loaders also depend on the device's size
// limit and features and on the memory budget, so a test that varies those sets them before it
// loads.
std::vector<u8> Bytes(std::initializer_list<int> v) {
    std::vector<u8> out;
    for (int b : v)
        out.push_back(static_cast<u8>(b));
    return out;
}

struct PNGCase {
    const char* what;
    PNGSpec spec;
    std::vector<u8> expected;  // RGBA8 rows; empty = the load must fail
};

// The rows are packed as PNG stores them, without filter bytes; below 8 bits the first pixel sits
// in the high bits. Pictures without any alpha must come out with 0x80, which is opaque on the GS,
// while alpha found in the file is passed on unscaled. Fields a case does not set keep the
// defaults of PNGSpec.
std::vector<PNGCase> PNGCases() {
    std::vector<PNGCase> cases;
    {
        PNGSpec s;
        s.width = 2, s.height = 2, s.color_type = PNG_COLOR_TYPE_RGBA;
        s.rows = Pattern(16);
        cases.push_back({"rgba copied as it is", s, s.rows});
    }
    {
        PNGSpec s;
        s.width = 2, s.height = 1, s.color_type = PNG_COLOR_TYPE_RGB;
        s.rows = Bytes({1, 2, 3, 4, 5, 6});
        cases.push_back({"rgb gets opaque GS alpha", s, Bytes({1, 2, 3, 0x80, 4, 5, 6, 0x80})});
    }
    {
        PNGSpec s;
        s.width = 2, s.height = 1, s.color_type = PNG_COLOR_TYPE_GRAY;
        s.rows = Bytes({0x10, 0xF0});
        cases.push_back({"grey", s, Bytes({0x10, 0x10, 0x10, 0x80, 0xF0, 0xF0, 0xF0, 0x80})});
    }
    {
        PNGSpec s;
        s.width = 8, s.height = 1, s.color_type = PNG_COLOR_TYPE_GRAY, s.bit_depth = 1;
        s.rows = Bytes({0xA0});  // 1 0 1 0 0 0 0 0
        std::vector<u8> e;
        for (int i = 0; i < 8; i++) {
            // A set 1-bit sample must be widened to the full range, 0xFF, and not be left as the
            // value 1.
            const u8 g = (i == 0 || i == 2) ? 0xFF : 0x00;
            e.insert(e.end(), {g, g, g, 0x80});
        }
        cases.push_back({"1-bit grey", s, e});
    }
    {
        PNGSpec s;
        s.width = 2, s.height = 1, s.color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
        s.rows = Bytes({0x20, 0x40, 0x30, 0x7F});
        cases.push_back({"grey with alpha", s, Bytes({0x20, 0x20, 0x20, 0x40, 0x30, 0x30, 0x30, 0x7F})});
    }
    {
        PNGSpec s;
        s.width = 2, s.height = 1, s.color_type = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{1, 2, 3}, {4, 5, 6}};
        s.rows = Bytes({1, 0});
        cases.push_back({"palette", s, Bytes({4, 5, 6, 0x80, 1, 2, 3, 0x80})});
    }
    {
        PNGSpec s;
        s.width = 2, s.height = 1, s.color_type = PNG_COLOR_TYPE_PALETTE;
        s.palette = {{1, 2, 3}, {4, 5, 6}};
        // One tRNS entry for two colours. PNG treats a colour without an entry as fully opaque, so
        // index 1 gets 0xFF here and not the 0x80 of a palette with no tRNS at all.
        s.trns = {0x40};
        s.rows = Bytes({1, 0});
        cases.push_back({"palette with tRNS", s, Bytes({4, 5, 6, 0xFF, 1, 2, 3, 0x40})});
    }
    {
        PNGSpec s;
        s.width = 3, s.height = 1, s.color_type = PNG_COLOR_TYPE_PALETTE, s.bit_depth = 4;
        s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        // Three 4-bit pixels fill a byte and a half; the low half of the second byte is padding
        // and must not become a pixel.
        s.rows = Bytes({0x21, 0x00});  // indices 2, 1, 0
        cases.push_back({"4-bit palette", s, Bytes({7, 8, 9, 0x80, 4, 5, 6, 0x80, 1, 2, 3, 0x80})});
    }
    for (const bool interlaced : {false, true}) {
        // 1-bit indices, 10 pixels a row (the second byte half used), 3 rows.
        PNGSpec s;
        s.width = 10, s.height = 3, s.color_type = PNG_COLOR_TYPE_PALETTE, s.bit_depth = 1;
        s.interlaced = interlaced;
        s.palette = {{10, 20, 30}, {200, 210, 220}};
        // Ten bits need two bytes, so row y starts at byte y * 2. In the first row 0x80 sets pixel
        // 0 and 0x40 sets pixel 9: for x = 9 the lookup below takes byte 1 and shifts it by 7 - 1
        // = 6.
        s.rows = Bytes({0x80, 0x40, 0x55, 0x80, 0xFF, 0xC0});
        std::vector<u8> e;
        for (u32 y = 0; y < 3; y++)
            for (u32 x = 0; x < 10; x++) {
                const bool one = (s.rows[y * 2 + x / 8] >> (7 - x % 8)) & 1;
                const png_color c = s.palette[one ? 1 : 0];
                e.insert(e.end(), {c.red, c.green, c.blue, 0x80});
            }
        cases.push_back({interlaced ? "interlaced 1-bit palette" : "1-bit palette", s, e});
    }
    {
        PNGSpec s;
        s.width = 1, s.height = 1, s.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, s.bit_depth = 16;
        // PNG stores 16-bit samples high byte first, and the 8-bit result is that high byte:
        // 0xABCD becomes 0xAB and the alpha 0x1234 becomes 0x12.
        s.rows = Bytes({0xAB, 0xCD, 0x12, 0x34});
        cases.push_back({"16-bit grey with alpha", s, Bytes({0xAB, 0xAB, 0xAB, 0x12})});
    }
    {
        PNGSpec s;
        s.width = 1, s.height = 1, s.color_type = PNG_COLOR_TYPE_RGBA, s.bit_depth = 16;
        s.rows = Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
        cases.push_back({"16-bit rgba", s, Bytes({0x12, 0x56, 0x9A, 0xDE})});
    }
    {
        PNGSpec s;
        s.width = 1, s.height = 1, s.color_type = PNG_COLOR_TYPE_RGB, s.bit_depth = 16;
        s.rows = Bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
        cases.push_back({"16-bit rgb", s, Bytes({0x12, 0x56, 0x9A, 0x80})});
    }
    {
        PNGSpec s;
        // One column more and one row less than the 8x8 pattern of PNG interlacing, so the passes
        // end in partly filled patterns.
        s.width = 9, s.height = 7, s.color_type = PNG_COLOR_TYPE_RGBA, s.interlaced = true;
        s.rows = Pattern(9 * 7 * 4, 3);
        cases.push_back({"interlaced rgba", s, s.rows});
    }
    return cases;
}

TEST_F(ReplaceTest, PNGLoaderDecodesEveryColourTypeToRGBA8) {
    for (const PNGCase& c : PNGCases()) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> file = WritePNG(c.spec);
        MemoryFile mf(file.data(), file.size());
        GTR::ReplacementTexture tex;
        ASSERT_TRUE(GTR::PNGLoader(mf, "t.png", &tex, false));
        EXPECT_EQ(tex.m_format, GSTexture::Format::Color);
        EXPECT_EQ(tex.m_width, c.spec.width);
        EXPECT_EQ(tex.m_height, c.spec.height);
        // Rows must follow one another without padding, or the comparison of the whole buffer
        // below would not hold.
        EXPECT_EQ(tex.m_pitch, c.spec.width * 4);
        EXPECT_EQ(tex.m_data, c.expected);
        EXPECT_TRUE(tex.m_mips.empty());
    }
}

// Interlaced files as libpng writes them with its defaults: flat pictures compress to a few hundred
// bytes whatever their size, and pictures of every kind of content load whole.
TEST_F(ReplaceTest, InterlacedPNGsOfOrdinarySizesLoad) {
    struct Case {
        const char* what;
        int color_type, bit_depth;
        u32 width, height;
        // When false the samples are all 0; when true they come from a generator with a fixed
        // seed, so a failing picture is the same on the next run.
        bool noise;
    };
    const Case cases[] = {
        {"flat palette 128x128", PNG_COLOR_TYPE_PALETTE, 8, 128, 128, false},
        {"flat palette 512x512", PNG_COLOR_TYPE_PALETTE, 8, 512, 512, false},
        {"flat 4-bit palette 1024x1024", PNG_COLOR_TYPE_PALETTE, 4, 1024, 1024, false},
        {"flat grey 256x256", PNG_COLOR_TYPE_GRAY, 8, 256, 256, false},
        {"flat grey 1024x1024", PNG_COLOR_TYPE_GRAY, 8, 1024, 1024, false},
        {"flat rgb 640x448", PNG_COLOR_TYPE_RGB, 8, 640, 448, false},
        {"flat rgb 2048x2048", PNG_COLOR_TYPE_RGB, 8, 2048, 2048, false},
        {"flat rgba 1024x512", PNG_COLOR_TYPE_RGBA, 8, 1024, 512, false},
        {"noisy rgb 300x200", PNG_COLOR_TYPE_RGB, 8, 300, 200, true},
        {"noisy palette 257x129", PNG_COLOR_TYPE_PALETTE, 8, 257, 129, true},
    };
    for (const Case& c : cases) {
        PNGSpec s;
        s.width = c.width, s.height = c.height;
        s.color_type = c.color_type, s.bit_depth = c.bit_depth;
        s.interlaced = true;
        const u32 samples = PNGChannels(c.color_type);
        std::vector<u8> expected(size_t{c.width} * c.height * 4);
        // A flat picture is index 0 of a one-colour palette, or black: 128x128 of it is a file of 111 bytes.
        if (c.color_type == PNG_COLOR_TYPE_PALETTE)
            for (int i = 0; i < (c.noise ? 16 : 1); i++)
                s.palette.push_back({static_cast<u8>(i * 16 + 7), static_cast<u8>(255 - i), static_cast<u8>(i * 3)});
        // Must start as zeros: palette indices are put in with OR, several to a byte at 4 bits,
        // and flat pictures rely on it too.
        s.rows.assign(PNGRowBytes(s) * c.height, 0);
        u32 seed = 12345;
        for (u32 y = 0; y < c.height; y++)
            for (u32 x = 0; x < c.width; x++) {
                u8 v[4] = {0, 0, 0, 0};
                if (c.noise)
                    for (u8& b : v)
                        b = static_cast<u8>((seed = seed * 1103515245u + 12345u) >> 24);
                u8* out = &expected[(size_t{y} * c.width + x) * 4];
                if (c.color_type == PNG_COLOR_TYPE_PALETTE) {
                    // The last mask keeps the index inside the 16 colours made for noisy palettes.
                    // In a flat picture v is 0, so the index is the single colour 0.
                    const u32 index = v[0] & ((1u << c.bit_depth) - 1) & 15;
                    const size_t bit = size_t{x} * c.bit_depth;
                    // Puts the index where PNG expects it, first pixel highest. At 4 bits, x = 0
                    // gives a shift of 8 - 4 - 0 = 4 and x = 1 a shift of 8 - 4 - 4 = 0; at 8 bits
                    // the shift is 0 throughout.
                    s.rows[PNGRowBytes(s) * y + bit / 8] |= static_cast<u8>(index << (8 - c.bit_depth - bit % 8));
                    const png_color& pc = s.palette[index];
                    out[0] = pc.red, out[1] = pc.green, out[2] = pc.blue, out[3] = 0x80;
                    continue;
                }
                // Copies just the samples the format has: one for grey, three for RGB, four for
                // RGBA. The expected pixel below is then built from the same v.
                std::memcpy(&s.rows[PNGRowBytes(s) * y + size_t{x} * samples], v, samples);
                if (c.color_type == PNG_COLOR_TYPE_GRAY)
                    out[0] = out[1] = out[2] = v[0], out[3] = 0x80;
                else
                    out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = samples == 4 ? v[3] : 0x80;
            }
        const std::vector<u8> file = WritePNG(s);
        SCOPED_TRACE(std::string(c.what) + ", a file of " + std::to_string(file.size()) + " bytes");
        // From memory and from a file on disk: the count of the image data reads ahead of libpng,
        // which must go on from where it stopped.
        const std::string path = (tmp.path() / "interlaced.png").string();
        WriteBytes(path, file);
        std::FILE* fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        MemoryFile mf(file.data(), file.size());
        GTR::CFile cf(fp);
        for (GTR::File* f : {static_cast<GTR::File*>(&mf), static_cast<GTR::File*>(&cf)}) {
            devkit::LogCapture log;
            GTR::ReplacementTexture tex;
            const bool loaded = GTR::PNGLoader(*f, "interlaced.png", &tex, false);
            EXPECT_TRUE(loaded);
            // After a failed load the size has to be 0, so this check covers both outcomes.
            EXPECT_EQ(tex.m_width, loaded ? c.width : 0);
            EXPECT_EQ(tex.m_height, loaded ? c.height : 0);
            EXPECT_TRUE(!loaded || tex.m_data == expected) << "the decoded pixels differ";
            // A picture that loads must not cause any message that names it, not even a warning.
            EXPECT_EQ(log.Count("interlaced.png"), 0u);
        }
        std::fclose(fp);
    }
}

TEST_F(ReplaceTest, PNGLoaderRefusesBrokenFiles) {
    PNGSpec s;
    s.width = 16, s.height = 16;
    s.rows = Pattern(16 * 16 * 4, 7);
    const std::vector<u8> good = WritePNG(s);

    std::vector<u8> zero_width = good;
    // The width lies at byte 16, after the 8-byte signature and the 4-byte length and 4-byte type
    // of the first chunk.
    std::memset(zero_width.data() + 16, 0, 4);  // IHDR width

    PNGSpec wide;
    // One pixel past the 16384 the fixture's device allows. The row is complete, so the width is
    // the only reason to refuse it.
    wide.width = 16385, wide.height = 1;
    wide.rows.assign(16385 * 4, 0x11);

    // The header cut at 20 bytes ends straight after the width, in the middle of IHDR. The random
    // bytes and the empty input must fail before any size is known.
    const struct {
        const char* what;
        std::vector<u8> bytes;
    } cases[] = {
        {"cut in the pixel data", std::vector<u8>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"cut in the header", std::vector<u8>(good.begin(), good.begin() + 20)},
        {"width 0", zero_width},
        {"not a PNG", Pattern(64)},
        {"empty", {}},
        {"wider than the device's textures", WritePNG(wide)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryFile mf(c.bytes.data(), c.bytes.size());
        GTR::ReplacementTexture tex;
        EXPECT_FALSE(GTR::PNGLoader(mf, "t.png", &tex, false));
        // A refused file must not leave part of an image behind, even when the cut comes after
        // some rows could have been decoded.
        EXPECT_TRUE(tex.m_data.empty());
    }
}

// A reader whose reads fail from some byte of the file on while the bytes still arrive, as an I/O
// error part way through a read does: the load must fail, whatever libpng makes of the buffer.
class ErrorAfterFile final : public GTR::File {
public:
    // good is the number of bytes from the start of the file that can be read without an error.
    ErrorAfterFile(const std::vector<u8>& bytes, size_t good) : m_mem(bytes.data(), bytes.size()), m_good(good) {}
    bool Read(void* dst, size_t size) override {
        // The bytes are copied before the failure is reported, so dst holds correct data even when
        // the result is false. A loader that looked at the buffer and not at the result would
        // decode the picture without noticing.
        const bool ok = m_mem.Read(dst, size);
        m_pos += size;
        return ok && m_pos <= m_good;
    }
    bool Seek(size_t offset) override {
        // The position follows the seek, so what counts is where in the file a read ends and not
        // how much has been read in total. It is held to the file's size.
        m_pos = std::min<size_t>(offset, static_cast<size_t>(m_mem.Size()));
        return m_mem.Seek(offset);
    }
    // Reports the full size, so the error cannot be foreseen from the length of the file.
    s64 Size() override { return m_mem.Size(); }

private:
    MemoryFile m_mem;
    size_t m_good;
    size_t m_pos = 0;
};

TEST_F(ReplaceTest, PNGReadErrorsFailTheLoad) {
    PNGSpec s;
    s.width = 16, s.height = 16;
    s.rows = Pattern(16 * 16 * 4, 11);
    const std::vector<u8> file = WritePNG(s);
    // The reads start to fail straight after the signature, in the chunk that follows IHDR (which
    // ends at byte 33), half way through, and at the very last byte. That last byte belongs to the
    // checksum of the closing chunk, so an error after the pixels counts as well.
    for (const size_t good : {size_t{8}, size_t{40}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(good);
        ErrorAfterFile f(file, good);
        GTR::ReplacementTexture tex;
        EXPECT_FALSE(GTR::PNGLoader(f, "t.png", &tex, false));
    }
    // The same reader without an error loads the file, which shows that the failures above come
    // from the read errors alone.
    ErrorAfterFile whole(file, file.size());
    GTR::ReplacementTexture tex;
    EXPECT_TRUE(GTR::PNGLoader(whole, "t.png", &tex, false));
    EXPECT_EQ(tex.m_data, s.rows);
}

TEST_F(ReplaceTest, LoaderIsChosenByExtensionIgnoringCase) {
    // Only the last extension counts, so a.dds.png is a PNG. A missing, empty or unknown extension
    // gives a null loader, which a caller has to check for.
    const struct {
        const char* name;
        GTR::ReplacementTextureLoader loader;
    } cases[] = {
        {"a.png", GTR::PNGLoader}, {"a.PNG", GTR::PNGLoader}, {"a.Png", GTR::PNGLoader}, {"a.dds", GTR::DDSLoader},
        {"a.DDS", GTR::DDSLoader}, {"a.dds.png", GTR::PNGLoader}, {"a", nullptr}, {"a.", nullptr},
        {"a.jpg", nullptr}, {"a.pngx", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GTR::GetLoader(c.name), c.loader) << c.name;
}

// ---- DDS -----------------------------------------------------------------------------------------

struct DDSExpect {
    GSTexture::Format format = GSTexture::Format::Color;
    // For block formats the pitch is the bytes in a row of 4x4 blocks, not in a row of pixels: 16
    // for a BC1 level 8 pixels wide, which is two blocks of 8 bytes.
    u32 width = 0, height = 0, pitch = 0;
    std::vector<u8> data;
    std::vector<std::array<u32, 3>> mips;  // width, height, byte count
};

// When ok is false, expect stays empty, because CheckDDS returns before it reads it.
struct DDSCase {
    const char* what;
    DDSSpec spec;
    bool ok;
    DDSExpect expect;
};

// The masks come in the order red, green, blue, alpha. The cases pass 0x41 for pf_flags where the
// header declares alpha and 0x40 where it does not.
DDSSpec Uncompressed(u32 w, u32 h, u32 pf_flags, u32 bits, std::array<u32, 4> masks, std::vector<u8> data) {
    DDSSpec s;
    s.width = w, s.height = h, s.pf_flags = pf_flags, s.bit_count = bits;
    std::copy(masks.begin(), masks.end(), s.masks);
    s.data = std::move(data);
    return s;
}

// Clears the bit count and the masks, so the format can be told from the FourCC alone. The caller
// gives the byte count for all levels together; nothing here checks it against the size, which
// lets a case supply too much or too little.
DDSSpec Compressed(u32 w, u32 h, u32 fourcc, size_t bytes) {
    DDSSpec s;
    s.width = w, s.height = h, s.pf_flags = 0x4, s.fourcc = fourcc, s.bit_count = 0;
    std::fill(std::begin(s.masks), std::end(s.masks), 0u);
    s.data = Pattern(bytes, w * 31 + h);
    return s;
}

// The DX10 FourCC announces a second header that holds the real format, so dx10 has to be set
// along with it for that header to be written.
DDSSpec DX10(u32 w, u32 h, u32 dxgi, size_t bytes) {
    DDSSpec s = Compressed(w, h, FourCC("DX10"), bytes);
    s.dx10 = true;
    s.dxgi_format = dxgi;
    return s;
}

// Masks apply to the pixel as a little-endian number, so red at 0xFF0000 is the third byte in the
// file. The bytes 1, 2, 3, 4 are then blue, green, red, alpha and must come out as 3, 2, 1, 4.
// With kABGR the file is already in RGBA order.
constexpr std::array<u32, 4> kARGB = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
constexpr std::array<u32, 4> kXRGB = {0xFF0000, 0xFF00, 0xFF, 0};
constexpr std::array<u32, 4> kXBGR = {0xFF, 0xFF00, 0xFF0000, 0};
constexpr std::array<u32, 4> kABGR = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};

std::vector<DDSCase> DDSCases() {
    std::vector<DDSCase> c;
    const std::vector<u8> px = Bytes({1, 2, 3, 4, 5, 6, 7, 8});  // two 32-bit pixels
    c.push_back({"A8R8G8B8 swaps red and blue", Uncompressed(2, 1, 0x41, 32, kARGB, px), true,
                 {GSTexture::Format::Color, 2, 1, 8, Bytes({3, 2, 1, 4, 7, 6, 5, 8}), {}}});
    c.push_back({"X8R8G8B8 gets opaque GS alpha", Uncompressed(2, 1, 0x40, 32, kXRGB, px), true,
                 {GSTexture::Format::Color, 2, 1, 8, Bytes({3, 2, 1, 0x80, 7, 6, 5, 0x80}), {}}});
    c.push_back({"X8B8G8R8 gets opaque GS alpha", Uncompressed(2, 1, 0x40, 32, kXBGR, px), true,
                 {GSTexture::Format::Color, 2, 1, 8, Bytes({1, 2, 3, 0x80, 5, 6, 7, 0x80}), {}}});
    c.push_back({"A8B8G8R8 is taken as it is", Uncompressed(2, 1, 0x41, 32, kABGR, px), true,
                 {GSTexture::Format::Color, 2, 1, 8, px, {}}});
    // The rows in the file are packed without padding to four bytes, so the second row begins at
    // the value 10. Each pixel also has its red and blue swapped and gains an alpha of 0x80.
    c.push_back({"R8G8B8 of width 3 widens its rows from 9 to 12 bytes",
                 Uncompressed(3, 2, 0x40, 24, kXRGB, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18})),
                 true,
                 {GSTexture::Format::Color, 3, 2, 12,
                  Bytes({3, 2, 1, 0x80, 6, 5, 4, 0x80, 9, 8, 7, 0x80, 12, 11, 10, 0x80, 15, 14, 13, 0x80, 18, 17, 16, 0x80}),
                  {}}});
    // The flag promises alpha but the alpha mask is empty. The pair matches no supported format
    // and is refused, not read as either of its neighbours.
    c.push_back({"X8R8G8B8 declared with the alpha flag", Uncompressed(2, 1, 0x41, 32, kXRGB, px), false, {}});
    c.push_back({"unknown masks", Uncompressed(2, 1, 0x41, 32, {0xFF00, 0xFF, 0xFF0000, 0xFF000000}, px), false, {}});
    {
        // 8x8 is four blocks of 8 bytes, 32 in all. The 4x4, 2x2 and 1x1 levels take one whole
        // block of 8 bytes apiece, because a level smaller than a block still occupies one.
        DDSSpec s = Compressed(8, 8, FourCC("DXT1"), 32 + 8 + 8 + 8);
        s.flags |= 0x20000, s.mip_count = 4;
        DDSExpect e{GSTexture::Format::BC1, 8, 8, 16, std::vector<u8>(s.data.begin(), s.data.begin() + 32),
                    {{4, 4, 8}, {2, 2, 8}, {1, 1, 8}}};
        c.push_back({"DXT1 8x8 with four levels", s, true, e});
    }
    c.push_back({"DXT1 6x6 is not whole blocks", Compressed(6, 6, FourCC("DXT1"), 64), false, {}});
    {
        DDSSpec s = Compressed(4, 4, FourCC("DXT3"), 16);
        c.push_back({"DXT3", s, true, {GSTexture::Format::BC2, 4, 4, 16, s.data, {}}});
    }
    {
        DDSSpec s = Compressed(4, 4, FourCC("DXT5"), 16);
        c.push_back({"DXT5", s, true, {GSTexture::Format::BC3, 4, 4, 16, s.data, {}}});
    }
    {
        // 4x8 pixels are one block across and two down: a pitch of 16 and 32 bytes of data.
        DDSSpec s = DX10(4, 8, 98, 32);
        c.push_back({"DX10 BC7", s, true, {GSTexture::Format::BC7, 4, 8, 16, s.data, {}}});
    }
    {
        DDSSpec s = DX10(4, 4, 71, 8);
        c.push_back({"DX10 BC1", s, true, {GSTexture::Format::BC1, 4, 4, 8, s.data, {}}});
    }
    c.push_back({"DX10 BC1 sRGB", DX10(4, 4, 72, 8), false, {}});
    c.push_back({"DX10 BC7 sRGB", DX10(4, 4, 99, 16), false, {}});
    c.push_back({"DX10 plain RGBA8", DX10(4, 4, 28, 64), false, {}});
    {
        // The data is enough for both 16-byte images, so the refusal is due to the array size and
        // not to a short file.
        DDSSpec s = DX10(4, 4, 98, 32);
        s.array_size = 2;
        c.push_back({"DX10 array of two", s, false, {}});
    }
    {
        DDSSpec s = DX10(4, 4, 98, 16);
        s.resource_dimension = 2;
        c.push_back({"DX10 one-dimensional", s, false, {}});
    }
    {
        // The flag by itself marks a volume texture, so even a depth of 1 is refused.
        DDSSpec s = Uncompressed(2, 1, 0x41, 32, kARGB, px);
        s.flags |= 0x800000, s.depth = 1;
        c.push_back({"depth flag with depth 1", s, false, {}});
    }
    c.push_back({"width 32767, above the device's limit", Uncompressed(32767, 1, 0x41, 32, kABGR, std::vector<u8>(32767 * 4, 9)), false, {}});
    c.push_back({"width 32768", Uncompressed(32768, 1, 0x41, 32, kABGR, std::vector<u8>(32768 * 4, 9)), false, {}});
    c.push_back({"height 0", Uncompressed(2, 0, 0x41, 32, kABGR, px), false, {}});
    {
        // A row of two 32-bit pixels needs 8 bytes. A pitch of 4 would make the rows overlap.
        DDSSpec s = Uncompressed(2, 2, 0x41, 32, kARGB, Pattern(16));
        s.flags |= 0x8 | 0x80000, s.pitch_or_linear = 4;
        c.push_back({"header pitch shorter than a row", s, false, {}});
    }
    {
        // The longer pitch is kept: 2 rows of 12 bytes give 24 bytes of data, padding included,
        // and m_pitch tells the user of the texture where the second row begins.
        DDSSpec s = Uncompressed(2, 2, 0x41, 32, kABGR, Pattern(24));
        s.flags |= 0x8 | 0x80000, s.pitch_or_linear = 12;
        c.push_back({"header pitch longer than a row", s, true, {GSTexture::Format::Color, 2, 2, 12, s.data, {}}});
    }
    {
        // Two rows of 0x80000000 bytes make 2^32, which is 0 in 32 bits. The size has to be worked
        // out in a wider type, or it would seem to fit the file.
        DDSSpec s = Uncompressed(1, 2, 0x41, 32, kABGR, Pattern(64));
        s.flags |= 0x8 | 0x80000, s.pitch_or_linear = 0x80000000u;
        c.push_back({"header pitch whose rows pass 32 bits", s, false, {}});
    }
    c.push_back({"size far beyond the file", Uncompressed(30000, 30000, 0x41, 32, kABGR, Pattern(16)), false, {}});
    c.push_back({"header only", Uncompressed(2, 1, 0x41, 32, kABGR, {}), false, {}});
    {
        DDSSpec s = Uncompressed(2, 1, 0x41, 32, kABGR, px);
        s.header_size = 100;
        c.push_back({"header size below 124", s, false, {}});
    }
    {
        // Three levels need 64 + 16 + 4 bytes and the last 4 are absent. The load still succeeds
        // with the levels that are whole; a missing base level, as in the header-only case, fails
        // it.
        DDSSpec s = Uncompressed(4, 4, 0x41, 32, kABGR, Pattern(64 + 16));
        s.flags |= 0x20000, s.mip_count = 3;
        DDSExpect e{GSTexture::Format::Color, 4, 4, 16, std::vector<u8>(s.data.begin(), s.data.begin() + 64),
                    {{2, 2, 16}}};
        c.push_back({"mip chain cut short keeps the levels read", s, true, e});
    }
    {
        // The data for smaller levels is there, but without the flag it must be left alone.
        DDSSpec s = Uncompressed(4, 4, 0x41, 32, kABGR, Pattern(64 + 16 + 4));
        DDSExpect e{GSTexture::Format::Color, 4, 4, 16, std::vector<u8>(s.data.begin(), s.data.begin() + 64), {}};
        c.push_back({"no mip-count flag reads one level", s, true, e});
    }
    {
        // With the flag set, 0 does not mean no levels: the chain goes down to 1x1, here two
        // levels below the base.
        DDSSpec s = Uncompressed(4, 4, 0x41, 32, kABGR, Pattern(64 + 16 + 4));
        s.flags |= 0x20000, s.mip_count = 0;
        DDSExpect e{GSTexture::Format::Color, 4, 4, 16, std::vector<u8>(s.data.begin(), s.data.begin() + 64),
                    {{2, 2, 16}, {1, 1, 4}}};
        c.push_back({"mip count 0 means the full chain", s, true, e});
    }
    {
        // The header claims seven levels, but 4x4 halves to 2x2 and 1x1 and then ends. The last 8
        // bytes of the data stay unread, and no further 1x1 levels may appear.
        DDSSpec s = Uncompressed(4, 4, 0x41, 32, kABGR, Pattern(64 + 16 + 4 + 4 + 4));
        s.flags |= 0x20000, s.mip_count = 7;
        DDSExpect e{GSTexture::Format::Color, 4, 4, 16, std::vector<u8>(s.data.begin(), s.data.begin() + 64),
                    {{2, 2, 16}, {1, 1, 4}}};
        c.push_back({"a mip count beyond 1x1 ends at 1x1", s, true, e});
    }
    return c;
}

// Loads one file and checks it against its case. With only_base the same file must give the same
// base level and no smaller ones. An ASSERT here leaves only this function, so the caller goes on
// with its next case.
void CheckDDS(const DDSCase& c, const std::vector<u8>& file, bool only_base) {
    MemoryFile mf(file.data(), file.size());
    GTR::ReplacementTexture tex;
    const bool ok = GTR::DDSLoader(mf, "t.dds", &tex, only_base);
    ASSERT_EQ(ok, c.ok);
    if (!ok)
        return;
    EXPECT_EQ(tex.m_format, c.expect.format);
    EXPECT_EQ(tex.m_width, c.expect.width);
    EXPECT_EQ(tex.m_height, c.expect.height);
    EXPECT_EQ(tex.m_pitch, c.expect.pitch);
    EXPECT_EQ(tex.m_data, c.expect.data);
    if (only_base) {
        EXPECT_TRUE(tex.m_mips.empty());
        return;
    }
    ASSERT_EQ(tex.m_mips.size(), c.expect.mips.size());
    // Levels lie one after another in the file, so the first smaller level begins where the base
    // level ends. This holds because the cases with smaller levels have a base that is stored
    // without conversion.
    size_t offset = c.expect.data.size();
    for (size_t i = 0; i < tex.m_mips.size(); i++) {
        const auto& m = tex.m_mips[i];
        EXPECT_EQ(m.m_width, c.expect.mips[i][0]);
        EXPECT_EQ(m.m_height, c.expect.mips[i][1]);
        ASSERT_EQ(m.m_data.size(), c.expect.mips[i][2]);
        // Pitch times the number of rows must give the byte count, where a row is a line of blocks
        // for BC formats, rounded up. A 2x2 BC1 level has (2 + 3) / 4 = 1 row of 8 bytes; a 2x2
        // RGBA level has 2 rows of 8 bytes.
        EXPECT_EQ(m.m_pitch * ((m.m_height + (GSTexture::IsBlockCompressedFormat(tex.m_format) ? 3 : 0)) /
                               (GSTexture::IsBlockCompressedFormat(tex.m_format) ? 4 : 1)),
                  m.m_data.size());
        // The uncompressed cases are A8B8G8R8 (no conversion) or BC blocks: bytes as in the file.
        EXPECT_EQ(m.m_data, std::vector<u8>(c.spec.data.begin() + static_cast<long>(offset),
                                             c.spec.data.begin() + static_cast<long>(offset + m.m_data.size())));
        offset += m.m_data.size();
    }
}

TEST_F(ReplaceTest, DDSLoaderReadsEachFormatAndRefusesBadHeaders) {
    for (const DDSCase& c : DDSCases()) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> file = WriteDDS(c.spec);
        CheckDDS(c, file, false);
        CheckDDS(c, file, true);
    }
}

TEST_F(ReplaceTest, DDSWidthLimitIs32767) {
    // The fixture's device limit is below 32767: raise it for this size check alone.
    g_gs_device = std::make_unique<ReplaceDevice>(65536);
    // Both widths are within the raised device limit and both files are complete, so only the
    // loader's own limit can tell them apart.
    for (const u32 width : {32767u, 32768u}) {
        SCOPED_TRACE(width);
        const std::vector<u8> file =
            WriteDDS(Uncompressed(width, 1, 0x41, 32, kABGR, std::vector<u8>(size_t{width} * 4, 9)));
        MemoryFile mf(file.data(), file.size());
        GTR::ReplacementTexture tex;
        ASSERT_EQ(GTR::DDSLoader(mf, "t.dds", &tex, false), width == 32767u);
        if (width == 32767u) {
            EXPECT_EQ(tex.m_pitch, 32767u * 4);
        }
    }
}

TEST_F(ReplaceTest, DDSDimensionErrorNamesTheFileAndBlockSize) {
    devkit::LogCapture log;
    // 6x6 pixels round up to 2x2 blocks, or 32 bytes, and the file holds 64. The refusal is
    // therefore about the dimensions and not about missing data.
    const std::vector<u8> file = WriteDDS(Compressed(6, 6, FourCC("DXT1"), 64));
    MemoryFile mf(file.data(), file.size());
    GTR::ReplacementTexture tex;
    EXPECT_FALSE(GTR::DDSLoader(mf, "odd.dds", &tex, false));
    EXPECT_EQ(log.Count("Invalid dimensions for DDS texture odd.dds. For compressed textures of this format, the "
                        "width/height of the first mip level must be a multiple of 4."),
              1u);
}

TEST_F(ReplaceTest, DDSBlockFormatsNeedTheDeviceSupport) {
    // In the two refused cases the other feature is switched on, so a loader that asked the device
    // about the wrong one would accept the file and fail the test.
    const struct {
        const char* what;
        DDSSpec spec;
        bool dxt, bptc, ok;
    } cases[] = {
        {"BC7 without BC7 support", DX10(4, 4, 98, 16), true, false, false},
        {"BC7 with it", DX10(4, 4, 98, 16), false, true, true},
        {"DXT5 without BC1-3 support", Compressed(4, 4, FourCC("DXT5"), 16), false, true, false},
        {"DXT1 with it", Compressed(4, 4, FourCC("DXT1"), 8), true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both features are set for every case, because the device is shared and would keep the
        // values of the case before.
        device->MutableFeatures().dxt_textures = c.dxt;
        device->MutableFeatures().bptc_textures = c.bptc;
        const std::vector<u8> file = WriteDDS(c.spec);
        MemoryFile mf(file.data(), file.size());
        GTR::ReplacementTexture tex;
        EXPECT_EQ(GTR::DDSLoader(mf, "t.dds", &tex, false), c.ok);
    }
}

// A header is a claim: the image it asks for must fit what the file can hold, the device and the
// memory budget before anything of that size is allocated. Each refusal names the file.
TEST_F(ReplaceTest, ImageHeadersAreCheckedBeforeTheirPixelsAreAllocated) {
    PNGSpec real;
    // As RGBA this is 1024 * 512 * 4 bytes = 2 MiB, twice the 1 MiB budget its case sets.
    real.width = 1024, real.height = 512;
    real.rows = Pattern(size_t{1024} * 512 * 4, 5);
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        GTR::ReplacementTextureLoader loader;
        u64 budget;  // 0: the host's
        std::string message;
        // The limit on how far resident memory may grow during the load. 16 MiB is far below the 1
        // GiB that 16384x16384 RGBA pixels need, so making the image before refusing it would
        // show.
        u64 most_growth = u64{16} << 20;
    };
    // CraftedPNG's IDAT chunk holds its stored bytes and 11 more.
    auto too_small = [](const char* what, std::vector<u8> bytes, u32 w, u32 h, u32 idat) {
        // The 11 extra bytes are the 2-byte zlib header, the 5-byte header of a stored block and
        // the 4-byte checksum: 16 stored bytes make an IDAT of 27, and 1000 make 1011.
        const std::string message = "Replacement texture big.img: its header gives " + std::to_string(w) + "x" +
                                    std::to_string(h) + " pixels, more than its " + std::to_string(idat) +
                                    " bytes of image data can hold.";
        return Case{what, std::move(bytes), GTR::PNGLoader, 0, message};
    };
    // A 1-bit palette image of 16384x16384 decodes to 1 GiB of RGBA from 32 MiB of pixel bits, which
    // 33,912 bytes of deflate data could just give: the file is that long, but its image data is not.
    std::vector<u8> palette;
    PNGChunk(palette, "PLTE", {0, 0, 0, 255, 255, 255});
    std::vector<u8> padded = palette;
    // A lower-case first letter marks a chunk a decoder may skip. With 33,798 bytes in it the file
    // comes to 33 for signature and IHDR, 18 for PLTE, 33,810 here, 39 for IDAT and 12 for IEND:
    // 33,912 in all. A bound based on the file's length would let it through.
    PNGChunk(padded, "pdAt", std::vector<u8>(33798, 0));
    // Two numbers in the messages can be worked out. A plain row is 1 + 16384 / 8 = 2049 bytes, so
    // 33,800 bytes hold 16 whole rows and part of another. Interlacing splits the image into seven
    // passes with 30,720 rows between them, and their filter bytes bring the total to 33,585,152,
    // which is 14,336 more than the plain 33,570,816.
    const Case cases[] = {
        too_small("a tiny RGBA PNG that claims 16384x16384", CraftedPNG(16384, 16384, 8, PNG_COLOR_TYPE_RGBA), 16384,
                  16384, 27),
        too_small("a 1-bit grey PNG that claims 16384x16384", CraftedPNG(16384, 16384, 1, PNG_COLOR_TYPE_GRAY), 16384,
                  16384, 27),
        too_small("a 16-bit RGBA PNG that claims 4096x4096", CraftedPNG(4096, 4096, 16, PNG_COLOR_TYPE_RGBA, 1000),
                  4096, 4096, 1011),
        too_small("a 1-bit palette PNG of 33,912 bytes padded outside its image data",
                  CraftedPNG(16384, 16384, 1, PNG_COLOR_TYPE_PALETTE, 16, padded), 16384, 16384, 27),
        // The image data is long enough for the header, but it stops after 33,800 bytes of rows
        // (16 rows of a filter byte and 2048 bytes): only what arrived takes memory, a megabyte
        // (AddressSanitizer adds the shadow of the space set aside for the whole image, 128 MiB).
        {"a 1-bit palette PNG whose 33,811 bytes of image data stop short",
         CraftedPNG(16384, 16384, 1, PNG_COLOR_TYPE_PALETTE, 33800, palette), GTR::PNGLoader, 0,
         "Replacement texture big.img: its image data ends after 16 of its 16384 rows.", u64{400} << 20},
        // Interlaced rows fill in pass by pass, so the whole image is made before the first row: its
        // image data must first be shown to hold every pass.
        {"an interlaced 1-bit palette PNG with the same image data",
         CraftedPNG(16384, 16384, 1, PNG_COLOR_TYPE_PALETTE, 33800, palette, true), GTR::PNGLoader, 0,
         "Replacement texture big.img: its image data inflates to 33800 bytes, fewer than the 33585152 its "
         "interlaced 16384x16384 pixels are stored in."},
        too_small("the padded PNG of 33,912 bytes, interlaced",
                  CraftedPNG(16384, 16384, 1, PNG_COLOR_TYPE_PALETTE, 16, padded, true), 16384, 16384, 27),
        {"a real PNG over the budget", WritePNG(real), GTR::PNGLoader, u64{1} << 20,
         "Replacement texture big.img is 1024x512, which needs 2 MiB, more than the 1 MiB budget of replacement "
         "images."},
        {"a DDS over the budget",
         WriteDDS(Uncompressed(1024, 512, 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                               std::vector<u8>(size_t{1024} * 512 * 4, 7))),
         GTR::DDSLoader, u64{1} << 20,
         "Replacement texture big.img is 1024x512, which needs 2 MiB, more than the 1 MiB budget of replacement "
         "images."},
        {"a PNG wider than the device's textures", CraftedPNG(16385, 1, 8, PNG_COLOR_TYPE_RGBA, 1000), GTR::PNGLoader, 0,
         "Replacement texture big.img is 16385x1, larger than the device's 16384-pixel textures."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every case, so a small budget does not carry over into the next one; 0 goes back
        // to the host's.
        GTR::SetReplacementMemoryBudgetForTesting(c.budget);
        devkit::LogCapture log;
        MemoryFile mf(c.bytes.data(), c.bytes.size());
        GTR::ReplacementTexture tex;
        // The input file is built before the reset, so the growth measured is that of the load
        // itself.
        const PeakGrowth peak;
        ASSERT_TRUE(peak.Reset()) << "the peak of resident memory cannot be reset";
        EXPECT_FALSE(c.loader(mf, "big.img", &tex, false));
        EXPECT_LT(peak.Bytes(), c.most_growth) << peak.Bytes() << " bytes";
        EXPECT_TRUE(tex.m_data.empty());
        // The exact text is compared because it shows which check refused the file. Another check
        // refusing it first would fail the test here.
        EXPECT_EQ(log.Count(c.message), 1u) << c.message;
    }
    // A real file of the most compressible content still loads: the bound is what deflate can reach.
    GTR::SetReplacementMemoryBudgetForTesting(0);
    PNGSpec flat;
    flat.width = 2048, flat.height = 2048;
    // 16 MiB of a single value compresses close to the best that deflate can do. A size bound set
    // too tight would refuse this ordinary file.
    flat.rows.assign(size_t{2048} * 2048 * 4, 0x42);
    const std::vector<u8> file = WritePNG(flat);
    MemoryFile mf(file.data(), file.size());
    GTR::ReplacementTexture tex;
    ASSERT_TRUE(GTR::PNGLoader(mf, "flat.png", &tex, false)) << file.size() << " bytes";
    EXPECT_EQ(tex.m_data, flat.rows);
}

}  // namespace
