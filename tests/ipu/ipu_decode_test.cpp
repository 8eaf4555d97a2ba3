// Whole streams made by ffmpeg, decoded through the IPU as a game's library drives it, against
// ffmpeg's own decode (-idct simple): within 1 per sample, exact for a flat picture. The same stream
// fed whole by DMA, quadword by quadword through the FIFO and through chains cut at every quadword
// gives the same pictures and the same register results after every command.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/ipu/ipu_driver.h"
#include "tests/ipu/ipu_fixture_io.h"

namespace {

using namespace ipu_test;

struct Reference {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> yuv;
};

// ffmpeg's elementary streams stop after the last macroblock; a disc's movie ends its sequence, and
// without that end code the last BDEC would wait for the byte after its macroblock forever.
Reference load(const std::string& name) {
    Reference ref{readFixture(name + ".mpv"), readFixture(name + ".yuv")};
    ref.stream.insert(ref.stream.end(), {0x00, 0x00, 0x01, 0xB7});
    return ref;
}

// Largest difference between the decoded pictures and ffmpeg's planes.
int compare(const std::vector<Picture>& pictures, const std::vector<uint8_t>& yuv, std::string& where) {
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
        const Picture& p = pictures[n];
        for (const std::vector<uint8_t>* plane : {&p.y, &p.cb, &p.cr}) {
            for (std::size_t i = 0; i < plane->size(); ++i, ++at) {
                if (at >= yuv.size()) return 999;
                const int d = std::abs(int((*plane)[i]) - int(yuv[at]));
                if (d > worst) {
                    worst = d;
                    where = "picture " + std::to_string(n) + " sample " + std::to_string(i);
                }
            }
        }
    }
    return at == yuv.size() ? worst : 999;
}

TEST(IpuDecode, FfmpegStreamsMatchItsDecode) {
    struct Case {
        const char* name;
        std::size_t pictures;
        int tolerance;
    };
    const Case cases[] = {
        {"plain", 2, 1}, {"tools", 2, 1}, {"matrix", 3, 1}, {"fine", 1, 1}, {"flat", 1, 0}, {"mpeg1", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reference ref = load(c.name);
        ASSERT_FALSE(ref.stream.empty());
        Rig rig;
        Driver driver(rig, ref.stream, Feed::Dma);
        std::vector<Picture> pictures;
        ASSERT_TRUE(driver.decode(pictures));
        ASSERT_EQ(pictures.size(), c.pictures);
        std::string where;
        EXPECT_LE(compare(pictures, ref.yuv, where), c.tolerance) << where;
    }
}

TEST(IpuDecode, SplitInvariance) {
    for (const char* name : {"tools", "mpeg1"}) {
        SCOPED_TRACE(name);
        const Reference ref = load(name);
        Rig wholeRig;
        Driver whole(wholeRig, ref.stream, Feed::Dma);
        std::vector<Picture> expected;
        ASSERT_TRUE(whole.decode(expected));
        struct Variant {
            const char* name;
            Feed feed;
            uint32_t seed;
        };
        const Variant variants[] = {
            {"per quadword through the FIFO", Feed::Fifo, 1},
            {"chain cut at every quadword", Feed::Chain, 0},
            {"chain of random pieces ending in refe", Feed::Chain, 3},
            {"chain of random pieces ending in end", Feed::Chain, 4},
            {"chain with IRQ and TIE", Feed::ChainWithInterrupts, 0},
            {"random chain with IRQ and TIE", Feed::ChainWithInterrupts, 5},
        };
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            Rig rig;
            Driver driver(rig, ref.stream, v.feed, v.seed);
            std::vector<Picture> pictures;
            ASSERT_TRUE(driver.decode(pictures));
            ASSERT_EQ(pictures.size(), expected.size());
            for (std::size_t n = 0; n < pictures.size(); ++n) {
                EXPECT_EQ(pictures[n].y, expected[n].y) << n;
                EXPECT_EQ(pictures[n].cb, expected[n].cb) << n;
                EXPECT_EQ(pictures[n].cr, expected[n].cr) << n;
            }
            EXPECT_EQ(driver.log, whole.log);
        }
    }
}

}  // namespace
