// Without an IPU model (KIVO_IPU=0, read once per process, so in a child) toIPU transfers go whole to
// the MPEG library's hook and decode into the playback of the latest sceMpegCreate: a normal transfer
// and a chain that splits the stream over two tags both give ffmpeg's pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"
#include "tests/testkit/child_process.h"

using namespace ps2_stubs;

namespace {

// Runs itself again in a child process with the IPU model switched off, and there sends one MPEG-2
// stream through the toIPU DMA channel in two ways. sceMpegCreate makes the playback active, the
// register writes start the transfer, and the hook decodes into that playback. After a flush, the
// MD5 of each queued picture is compared with the reference list, so number, order and content
// must all match.
constexpr uint32_t kMpeg = 0x200000u;
constexpr uint32_t kStream = 0x600000u;
constexpr uint32_t kTags = 0x500000u;
// Channel control of DMA channel 4; its address, count and tag address registers follow at +0x10,
// +0x20 and +0x30.
constexpr uint32_t kToIpuChcr = 0x1000B400u;

// A file that cannot be opened gives an empty vector, which runChild rejects.
std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(KIVO_MPEG_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> referenceMd5s(const std::string& name) {
    std::ifstream in(std::string(KIVO_MPEG_FIXTURES) + "/" + name + ".framemd5");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Lines starting with # are the header; in the others the hash is the last field, after
        // the last space.
        if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
}

std::string md5Of(const std::vector<uint8_t>& bytes) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
    char text[33] = {};
    // Each step writes two digits and a terminator that the next step overwrites, so 32 digits
    // need 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Builds a DMA tag: quadword count in bits 0 to 15, id from bit 28, address from bit 32. The count
// is not masked, so it must fit 16 bits.
void putTag(uint8_t* rdram, uint32_t at, uint32_t id, uint32_t qwc, uint32_t address) {
    const uint64_t tag = uint64_t{qwc} | uint64_t{id} << 28 | uint64_t{address} << 32;
    std::memcpy(rdram + at, &tag, 8);
    std::memset(rdram + at + 8, 0, 8);
}

void runChild() {
    PS2Runtime runtime;
    PS2Memory& memory = runtime.memory();
    ASSERT_TRUE(memory.initialize(kPs2MainMemorySize));
    ASSERT_EQ(memory.ipu, nullptr) << "KIVO_IPU=0 leaves no IPU model";
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    const std::vector<uint8_t> stream = readFixture("intra.m2v");
    const std::vector<std::string> expected = referenceMd5s("intra");
    ASSERT_FALSE(stream.empty());
    // DMA moves whole 16-byte quadwords, so the length is rounded up; the buffer is zeroed first
    // to pad the tail.
    const uint32_t qwords = static_cast<uint32_t>((stream.size() + 15) / 16);
    const uint32_t firstHalf = qwords / 2;
    for (const bool chain : {false, true}) {
        SCOPED_TRACE(chain ? "a chain of two tags" : "a normal transfer");
        resetMpegStubState();
        R5900Context ctx{};
        ctx.gpr[4].u64[0] = kMpeg;
        ctx.gpr[5].u64[0] = 0x210000u;
        ctx.gpr[6].u64[0] = 0x1000u;
        sceMpegCreate(memory.rdram, &ctx, &runtime);
        std::memset(memory.rdram + kStream, 0, qwords * 16u);
        std::memcpy(memory.rdram + kStream, stream.data(), stream.size());
        if (chain) {
            putTag(memory.rdram, kTags, 3 /* REF */, firstHalf, kStream);
            // REF continues with the tag 16 bytes on, and REFE ends the chain after its data. The
            // second part takes the odd quadword: 101 would split into 50 and 51.
            putTag(memory.rdram, kTags + 16, 0 /* REFE */, qwords - firstHalf, kStream + firstHalf * 16u);
            memory.write32(kToIpuChcr + 0x30, kTags);
            memory.write32(kToIpuChcr + 0x20, 0);
            // Written last because bit 0x100 starts the transfer. 0x105 adds chain mode (4) and
            // the from-memory direction (1); 0x101 is the same in normal mode.
            memory.write32(kToIpuChcr, 0x105u);
        } else {
            memory.write32(kToIpuChcr + 0x10, kStream);
            memory.write32(kToIpuChcr + 0x20, qwords);
            memory.write32(kToIpuChcr, 0x101u);
        }
        ctx.gpr[4].u64[0] = kMpeg;
        sceMpegFlush(memory.rdram, &ctx, &runtime);  // the parser's last picture
        std::vector<std::string> seen;
        {
            std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
            MpegPlaybackState& p = g_mpeg_stub_state.playbacks.at(kMpeg);
            for (const MpegDecodedFrame& f : p.frames) seen.push_back(md5Of(f.rgba));
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST(MpegToIpuHook, WithoutAnIpuModelTransfersDecodeIntoTheActivePlayback) {
    // The child enters the same test, and this variable sends it to the transfers instead of
    // starting another child.
    if (kivo::env::get("KIVO_TEST_CHILD").value_or("") == "mpeg-no-ipu") {
        runChild();
        return;
    }
    // The string must follow the test's name, since it selects what the child runs.
    const child_process::Result child = child_process::runThisTestBinary(
        "MpegToIpuHook.WithoutAnIpuModelTransfersDecodeIntoTheActivePlayback", {"KIVO_TEST_CHILD=mpeg-no-ipu", "KIVO_IPU=0"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // A filter that matches no test can still exit with 0, so the output must also show that one
    // test passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
