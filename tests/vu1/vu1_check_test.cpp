// The run checker through runVu1 with KIVO_VU1_CORE=check, in child processes (its switches are read
// once): a wrong chunk is reported with its difference and saved as a vector that a plain struct
// reader takes; a long run under a large budget is not reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/vu1_copy_chunk.h"
#include "vu/vu1_check.h"
#include "vu/vu1jit.h"

namespace {

// The copy chunk with a fault: one word of data memory off at the end of the program.
bool wrongChunk(vu1jit::Context& ctx) {
    const bool result = copy_chunk::chunk()(ctx);
    // Changes the data only when the program has ended, so a chunk call that stops at a cycle
    // limit leaves memory as the real chunk would. The XOR alters the byte whatever it held, so
    // the difference can't vanish by chance.
    if (ctx.ended) ctx.data[0x3000] ^= 1;
    return result;
}

// The arguments aren't masked: num has to fit 8 bits and imm 16, or they spill into the field
// above.
uint32_t vifCode(uint32_t cmd, uint32_t num, uint32_t imm) { return (cmd << 24) | (num << 16) | imm; }

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// The process id keeps test processes running at the same time apart. The directory is removed but
// not created, so its existence later shows that the checker saved something.
std::string tempDir(const char* name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      (std::string("kivo_vu1check_") + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir.string();
}

}  // namespace

TEST(Vu1CheckChild, Run) {
    if (!std::getenv("KIVO_VU1_TEST_CHILD")) GTEST_SKIP() << "runs as a child of the Vu1Check tests";
    if (envOr("VU1_TEST_CHUNK", "right") == "wrong") {
        ASSERT_TRUE(vu1jit::checkStallInfo(copy_chunk::words(), copy_chunk::kLength / 8, copy_chunk::kStart));
        // Registers the faulty function under the real chunk's start, length and hash, so the
        // uploaded program binds to it just as it would to the right one.
        vu1jit::registerChunk(copy_chunk::kStart, copy_chunk::kLength, copy_chunk::hash(), wrongChunk);
    } else {
        ASSERT_TRUE(copy_chunk::registerChunk());
    }
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    PS2Memory& mem = runtime.memory();
    const uint32_t count = static_cast<uint32_t>(std::atoi(envOr("VU1_TEST_COUNT", "3").c_str()));
    // The copy program takes its loop count from the first word of data memory, so this must be in
    // place before the stream starts it.
    std::memcpy(mem.vu1Data, &count, 4);
    // The leading NOP puts the microcode at byte 8 of the stream, on the 64-bit boundary MPG data
    // needs. The MPG count is in 8-byte pairs.
    std::vector<uint32_t> stream{vifCode(0x00, 0, 0), vifCode(0x4A, copy_chunk::kLength / 8, 0)};
    stream.insert(stream.end(), copy_chunk::words(), copy_chunk::words() + copy_chunk::kLength / 4);
    // The MSCAL immediate also counts pairs: 0x10 / 8 = 2, which starts the program at byte
    // address 0x10.
    stream.push_back(vifCode(0x14, 0, 0x10 / 8));
    mem.processVIF1Data(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size() * 4));
    // Waits for VU1 work that may still be running on its own thread; the counts are read only
    // after that.
    mem.mtvuWait();
    const Vu1CheckCounts counts = vu1CheckCounts();
    std::printf("result checked=%llu mismatches=%llu\n", static_cast<unsigned long long>(counts.checked),
                static_cast<unsigned long long>(counts.mismatches));
}

TEST(Vu1Check, WrongChunkIsReportedAndSaved) {
    const std::string dir = tempDir("wrong");
    const child_process::Result r = child_process::runThisTestBinary(
        "Vu1CheckChild.Run", {"KIVO_VU1_TEST_CHILD=1", "KIVO_VU1_CORE=check", "VU1_TEST_CHUNK=wrong",
                              "KIVO_VU1_CHECK_DIR=" + dir, "KIVO_VU1_CHECK_SAVE_EVERY=1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The count includes whatever this test program links besides the copy chunk.
    EXPECT_NE(r.output.find("[vu1] core: lean + recompiled chunks, checked ("), std::string::npos) << r.output;
    // The child makes one start, so the first mismatch is also "of 1", and the only kind of
    // difference named is data, the one byte that wrongChunk changes.
    EXPECT_NE(r.output.find("[vu1:check] mismatch #1 of 1 start pc=0x10: data\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[vu1:check]   owners 0:c8\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("result checked=1 mismatches=1"), std::string::npos) << r.output;

    // The mismatch vector and the sample vector, read by a plain struct reader.
    std::vector<std::string> vectors;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".vec") vectors.push_back(entry.path().string());
    }
    // Saving every start adds a sample of the same run to the mismatch vector, so one start leaves
    // two files.
    ASSERT_EQ(vectors.size(), 2u) << r.output;
    for (const std::string& vec : vectors) {
        EXPECT_NE(vec.find("_0010_1.vec"), std::string::npos) << vec;
        // The file is a 12-byte header, the 664-byte state and 16384 bytes of data memory. The pc
        // is therefore at 12 + 608, and the loop count, the first data word, at 12 + 664. The
        // magic 0x56315556 stored in little-endian order reads as the bytes VU1V.
        const std::string script =
            "import struct,sys\n"
            "b=open(sys.argv[1],'rb').read()\n"
            "magic,version,size=struct.unpack_from('<III',b,0)\n"
            "assert (magic,version,size)==(0x56315556,1,664),(magic,version,size)\n"
            "assert b[:4]==b'VU1V'\n"
            "pc,=struct.unpack_from('<I',b,12+608)\n"
            "top,=struct.unpack_from('<I',b,12+640)\n"
            "assert len(b)==12+664+16384,len(b)\n"
            "count,=struct.unpack_from('<I',b,12+664)\n"
            "print('vec pc=%x count=%d' % (pc,count))\n";
        const std::string reader = dir + "/read_vec.py";
        {
            FILE* out = std::fopen(reader.c_str(), "w");
            ASSERT_NE(out, nullptr);
            std::fputs(script.c_str(), out);
            // The script has to be closed, and so flushed, before Python opens it.
            std::fclose(out);
        }
        // Sending stderr into the pipe puts the first line of a Python error into the failure
        // message. The quotes keep a temporary path with spaces in one piece.
        const std::string command = "python3 '" + reader + "' '" + vec + "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
        // A failed assert in the script makes Python exit with a nonzero status, which this
        // returns.
        const int status = ::pclose(pipe);
        EXPECT_TRUE(got);
        EXPECT_EQ(status, 0) << line;
        EXPECT_STREQ(line, "vec pc=10 count=3\n") << vec;
    }
    std::filesystem::remove_all(dir);
}

TEST(Vu1Check, RightChunkUnderALargeBudgetIsNotReported) {
    // 8,000 loop iterations run about 80,000 cycles, past the reference's old fixed
    // budget of 0x10000 cycles: the reference must get the run's own budget.
    for (const char* count : {"3", "8000"}) {
        const std::string dir = tempDir("right");
        // The budget of 0x100000 is 1,048,576 cycles, so even the 8000-iteration run ends within
        // it. VU1_TEST_CHUNK isn't set, so the child registers the right chunk.
        const child_process::Result r = child_process::runThisTestBinary(
            "Vu1CheckChild.Run", {"KIVO_VU1_TEST_CHILD=1", "KIVO_VU1_CORE=check", "KIVO_VU1_BUDGET=0x100000",
                                  std::string("VU1_TEST_COUNT=") + count, "KIVO_VU1_CHECK_DIR=" + dir});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("[vu1:check] mismatch"), std::string::npos) << count << "\n" << r.output;
        EXPECT_NE(r.output.find("result checked=1 mismatches=0"), std::string::npos) << r.output;
        // With no mismatch and no sampling asked for, the checker must not even create its
        // directory.
        EXPECT_FALSE(std::filesystem::exists(dir));
        std::filesystem::remove_all(dir);
    }
}
