// The two PS-ADPCM decoders (the SPU2's and the VAG file decoder's) against ffmpeg's VAG demuxer and
// adpcm_psx decoder, and the header fields where they differ from it by design.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/ps2_audio_vag.h"
#include "iop/iop_spu2.h"
#include "tests/audio/audio_kit.h"

namespace {

using kivo::iop::detail::Spu2;

// The file goes through one fixed scratch path that each call overwrites. The demuxer is forced
// with -f vag, and raw little-endian 16-bit samples come back on stdout.
std::vector<int16_t> ffmpegDecode(const std::vector<uint8_t>& file) {
    const auto path = audio_kit::scratchDir() / "in.vag";
    audio_kit::writeFile(path, file);
    return audio_kit::s16(audio_kit::run("ffmpeg -nostdin -v error -f vag -i '" + path.string() + "' -f s16le -"));
}

// A block is 16 bytes: a header byte, a flags byte and 14 bytes of nibble pairs, hence 28 samples.
// The two history values start at zero once per stream and live outside the loop, because
// prediction runs across block boundaries. A trailing partial block is ignored.
std::vector<int16_t> spu2Decode(const std::vector<uint8_t>& blocks) {
    std::vector<int16_t> out;
    int32_t h1 = 0, h2 = 0;
    for (size_t at = 0; at + 16 <= blocks.size(); at += 16) {
        uint16_t words[8];
        // The SPU2 decoder takes 16-bit words, low byte first, so the header byte is the low half
        // of word 0 and the flags byte its high half.
        for (int i = 0; i < 8; ++i) words[i] = static_cast<uint16_t>(blocks[at + 2 * i] | (blocks[at + 2 * i + 1] << 8));
        int16_t samples[28];
        Spu2::decodeAdpcm(words, h1, h2, samples);
        out.insert(out.end(), samples, samples + 28);
    }
    return out;
}

TEST(Adpcm, BothDecodersMatchFfmpegOnAHalfScaleSine) {
    // A missing ffmpeg fails the test instead of skipping it.
    ASSERT_TRUE(audio_kit::haveTool("ffmpeg")) << "ffmpeg is the reference (tools/install-deps.sh)";
    // 5600 samples fill exactly 200 blocks, so the decoded length can be compared without allowing
    // for padding.
    const auto pcm = audio_kit::sine(28 * 200, 440.0, 44100.0, 16384.0);
    for (int filter = 0; filter <= 4; ++filter) {
        SCOPED_TRACE(filter);
        const auto blocks = audio_kit::encodeAdpcm(pcm, filter);
        const auto file = audio_kit::vagFile(blocks, 44100);
        const auto reference = ffmpegDecode(file);
        ASSERT_EQ(reference.size(), pcm.size());
        // Decoders that agree on a badly encoded signal would still match each other, so the
        // reference is first held against the input sine.
        EXPECT_GT(audio_kit::snrDb(pcm, reference), 20.0) << "the encoder itself is sound";

        std::vector<int16_t> vag;
        uint32_t rate = 0;
        ASSERT_TRUE(ps2_vag::decode(file.data(), file.size(), vag, rate));
        EXPECT_EQ(rate, 44100u);
        const auto spu = spu2Decode(blocks);
        // Filter 0 predicts nothing, so no history product is rounded and the match must be exact.
        // With the other filters a rounding difference feeds back through the history, so only
        // closeness is required.
        if (filter == 0) {
            EXPECT_EQ(vag, reference);
            EXPECT_EQ(spu, reference);
        } else {
            ASSERT_EQ(vag.size(), reference.size());
            EXPECT_GE(audio_kit::snrDb(reference, vag), 40.0);
            EXPECT_GE(audio_kit::snrDb(reference, spu), 40.0);
        }
    }
}

// The header fields ffmpeg reads its own way: shift fields 13-15, filters 5-7, flags 7.
TEST(Adpcm, HeaderFieldsOutsideTheStandardRange) {
    struct Case {
        const char* what;
        uint8_t header;
        uint8_t flags;
        int32_t vagSample0;  // nibble 1 after a zero history
        int32_t spuSample0;
    };
    // A nibble of 1 decodes to 1 << (12 - shift field): field 2 gives 1024 and field 12 gives 1.
    // Fields 13 and 15 are expected to act as 9, giving 8.
    const Case cases[] = {
        {"0xC2: filter 4, shift 10 (both)", 0xC2, 0x00, 1 << 10, 1 << 10},
        {"0x5D: the file decoder reads filter 0 shift 3, the SPU2 filter 4 shift 9", 0x5D, 0x00, 1 << 3, 1 << 3},
        {"shift field 15", 0x0F, 0x00, 1 << 3, 1 << 3},
        {"flags 7 decode like any other", 0x0C, 0x07, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(16, 0x11);
        block[0] = c.header;
        block[1] = c.flags;
        // The history carries into the second sample: filter 4 adds (122 * s0 + 32) >> 6 there.
        const auto file = audio_kit::vagFile(block, 0);
        std::vector<int16_t> vag;
        uint32_t rate = 0;
        ASSERT_TRUE(ps2_vag::decode(file.data(), file.size(), vag, rate));
        EXPECT_EQ(rate, 44100u) << "rate 0 reads as 44100";
        ASSERT_EQ(vag.size(), 28u);
        EXPECT_EQ(vag[0], c.vagSample0);
        const auto spu = spu2Decode(block);
        EXPECT_EQ(spu[0], c.spuSample0);
        // The file decoder drops the top bit of the filter field and reads 5-7 as 0, while the
        // SPU2 clamps to 4. Field 5 thus gives 0 and 4, and field 12 gives 4 in both.
        const int vagFilter = ((c.header >> 4) & 7) > 4 ? 0 : (c.header >> 4) & 7;
        const int spuFilter = std::min((c.header >> 4) & 0xF, 4);
        // All data nibbles are equal, so the first two samples differ only if a filter adds
        // history. With filter 4 and a first sample of 8, the second is 8 + ((976 + 32) >> 6) =
        // 23.
        EXPECT_EQ(vag[1] == vag[0], vagFilter == 0);
        EXPECT_EQ(spu[1] == spu[0], spuFilter == 0);
    }
    // The rounding differs: truncation toward zero against a floor, seen on a negative history.
    std::vector<uint8_t> block(16, 0x00);
    block[0] = 0x1C;  // filter 1, shift 0
    // The low nibble comes first and is signed, so F is -1.
    block[2] = 0x0F;  // first sample -1, the rest 0
    std::vector<int16_t> vag;
    uint32_t rate = 0;
    const auto file = audio_kit::vagFile(block, 48000);
    ASSERT_TRUE(ps2_vag::decode(file.data(), file.size(), vag, rate));
    const auto spu = spu2Decode(block);
    EXPECT_EQ(vag[1], 0) << "(60 * -1 + 32) / 64 truncates to 0";
    EXPECT_EQ(spu[1], -1) << "(60 * -1 + 32) >> 6 floors to -1";
}

TEST(Adpcm, VagFileSizes) {
    struct Case {
        const char* what;
        size_t fileBytes;
        uint32_t declared;
        size_t samples;
    };
    // The expected count is 28 times the smaller of the whole blocks present and the declared size
    // in blocks, rounded up. 1000 bytes less the 48-byte header leave 59 whole blocks, and 17
    // declared bytes make 2.
    const Case cases[] = {
        {"the blocks the file holds", 1000, 64 * 1024, 59 * 28},
        {"the declared size rounds up to whole blocks", 48 + 16 * 4, 17, 2 * 28},
        {"nothing declared", 48 + 16 * 4, 0, 0},
        {"header only", 48, 64, 0},
        // A 1 KiB file declaring nearly 4 GiB: room is made for the blocks that are there.
        {"a declared size far past the file", 1024, 0xFFFFFFF0u, 61 * 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> blocks(c.fileBytes - 48, 0x22);
        const auto file = audio_kit::vagFile(blocks, 22050, c.declared);
        std::vector<int16_t> samples;
        uint32_t rate = 0;
        ASSERT_TRUE(ps2_vag::decode(file.data(), file.size(), samples, rate));
        EXPECT_EQ(samples.size(), c.samples);
        // Catches room reserved from the declared size. The factor of 2 allows for a vector that
        // doubles as it grows.
        EXPECT_LE(samples.capacity(), std::max<size_t>(c.samples, 1) * 2);
        EXPECT_EQ(rate, 22050u);
    }
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    // Long enough for a header, so the missing magic is what must reject it.
    std::vector<uint8_t> notVag(64, 0);
    EXPECT_FALSE(ps2_vag::decode(notVag.data(), notVag.size(), samples, rate));
    EXPECT_FALSE(ps2_vag::decode(nullptr, 64, samples, rate));
    auto shortFile = audio_kit::vagFile({}, 44100);
    EXPECT_FALSE(ps2_vag::decode(shortFile.data(), 47, samples, rate));
    shortFile[0] = 'p', shortFile[1] = 'G', shortFile[2] = 'A', shortFile[3] = 'V';
    EXPECT_TRUE(ps2_vag::decode(shortFile.data(), shortFile.size(), samples, rate)) << "the little-endian magic";
}

}  // namespace
