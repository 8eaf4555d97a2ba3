// The file calls on descriptors and the calls that change the host tree, checked from the host side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/ps2_audio.h"
#include "audio/ps2_audio_vag.h"
#include "kernel/ps2_syscalls_fileio.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stubs.h"
#include "tests/fileio/fileio_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace fileio_test;
namespace fs = std::filesystem;
namespace sc = ps2_syscalls;
using namespace ps2_open_flags;

// Binary mode and stream iterators keep the bytes exactly as they lie on disk. A file that cannot
// be opened yields an empty string, so a comparison with non-empty contents also proves that the
// file is there.
std::string readBack(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using FileCalls = FileIoMachine;

TEST_F(FileCalls, WrittenBytesReadBackOnTheHostAndThroughTheGuest) {
    std::string payload;
    // The bytes repeat after 256 steps, and 3000 is not a multiple of 256: byte 0 is 7, while byte
    // 3000 is 79 (93007 mod 256). A second write that took its data from the start of the buffer
    // would therefore show up in the comparison.
    for (int i = 0; i < 5000; ++i) payload.push_back(static_cast<char>(i * 31 + 7));
    std::memcpy(at(kBufferAddress), payload.data(), payload.size());

    putString(kPathAddress, "host0:save/data.bin");
    fs::create_directories(hostRoot() / "save");
    const int64_t fd = call(sc::fioOpen, {kPathAddress, kWrite | kCreate | kTruncate});
    ASSERT_GE(fd, 3);
    // Two writes, through the C library's and the SDK's entry points.
    EXPECT_EQ(call(ps2_stubs::write, {static_cast<uint32_t>(fd), kBufferAddress, 3000}), 3000);
    // No file offset is passed: the data must land behind the first 3000 bytes, so both entry
    // points have to work on the same descriptor and the same file position.
    EXPECT_EQ(call(ps2_stubs::sceWrite, {static_cast<uint32_t>(fd), kBufferAddress + 3000, 2000}), 2000);
    EXPECT_EQ(call(sc::fioWrite, {static_cast<uint32_t>(fd), kBufferAddress, 0}), 0);
    EXPECT_EQ(call(sc::fioClose, {static_cast<uint32_t>(fd)}), 0);
    EXPECT_EQ(call(sc::fioClose, {static_cast<uint32_t>(fd)}), -1);
    EXPECT_EQ(readBack(hostRoot() / "save" / "data.bin"), payload);

    const int64_t rd = call(ps2_stubs::sceOpen, {kPathAddress, kRead});
    ASSERT_GE(rd, 3);
    const uint32_t d = static_cast<uint32_t>(rd);
    EXPECT_EQ(call(sc::fioLseek, {d, 0, 2}), 5000);
    // The offset travels as 0xFFFFFC18 and must be taken as signed: from the end at 5000 it moves
    // back to 4000.
    EXPECT_EQ(call(sc::fioLseek, {d, static_cast<uint32_t>(-1000), 1}), 4000);
    EXPECT_EQ(call(sc::fioLseek, {d, 0, 3}), -1);  // whence above 2
    EXPECT_EQ(call(sc::fioLseek, {d, 0, 0}), 0);
    // The buffer still holds the payload from the writes, so without clearing it the comparison
    // below would pass even if the read stored nothing.
    std::memset(at(kBufferAddress), 0, payload.size());
    EXPECT_EQ(call(sc::fioRead, {d, kBufferAddress, 0}), 0);
    EXPECT_EQ(call(ps2_stubs::read, {d, kBufferAddress, 8000}), 5000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kBufferAddress)), payload.size()), payload);
    EXPECT_EQ(call(sc::fioRead, {d, kBufferAddress, 16}), 0);
    // A position past 2 GiB moves the file but is not a 32-bit result.
    EXPECT_EQ(call(sc::fioLseek, {d, 0x7FFFFFFFu, 0}), 0x7FFFFFFF);
    // 0x7FFFFFFF + 1 is 0x80000000, which the signed result would show as a negative number, so
    // the call answers -1.
    EXPECT_EQ(call(sc::fioLseek, {d, 1, 1}), -1);
    EXPECT_EQ(call(ps2_stubs::close, {d}), 0);
    EXPECT_EQ(call(sc::fioRead, {d, kBufferAddress, 16}), -1);
}

// Buffers and paths that leave the memory they start in, or name no memory, are refused before the
// host file or any memory is touched.
TEST_F(FileCalls, RangesThatLeaveGuestMemoryAreRefused) {
    std::string contents(0x100, 'x');
    std::ofstream(hostRoot() / "f.bin", std::ios::binary) << contents;
    putString(kPathAddress, "host0:f.bin");
    const uint32_t fd = static_cast<uint32_t>(call(sc::fioOpen, {kPathAddress, kReadWrite}));
    ASSERT_GE(static_cast<int32_t>(fd), 3);

    struct Case {
        const char* name;
        uint32_t address;
        uint32_t count;
    };
    // The ends work out as 0x02000010 for a main memory that stops at 0x02000000, 0x82000008 for
    // its mirror, and 0x70004010 for a scratchpad that stops at 0x70004000. The count near 4 GiB
    // wraps: 0x00100000 + 0xFFFFFFF0 is 0x000FFFF0 in 32 bits, so a check that merely adds and
    // compares the end would let it through.
    const Case cases[] = {
        {"past the end of main memory", 0x01FFFFF0u, 0x20},
        {"past the end of a main-memory mirror", 0x81FFFFF8u, 0x10},
        {"past the end of the scratchpad", 0x70003FF0u, 0x20},
        {"a count near 4 GiB", 0x00100000u, 0xFFFFFFF0u},
        {"an address in no memory", 0x50000000u, 0x10},
        {"a kseg2 address", 0xC0000000u, 4},
    };
    // A pattern at the start of main memory shows a wild address does not land on byte 0.
    std::memset(at(0), 0x5A, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(sc::fioRead, {fd, c.address, c.count}), -1);
        EXPECT_EQ(call(sc::fioWrite, {fd, c.address, c.count}), -1);
        // Seeking by 0 from the current place reports the position without changing it; 0 means
        // that neither refused call consumed or skipped bytes of the file.
        EXPECT_EQ(call(sc::fioLseek, {fd, 0, 1}), 0) << "the file position moved";
    }
    EXPECT_EQ(std::vector<uint8_t>(at(0), at(64)), std::vector<uint8_t>(64, 0x5A));
    EXPECT_EQ(readBack(hostRoot() / "f.bin"), contents);
    // The last whole range of main memory still works.
    EXPECT_EQ(call(sc::fioRead, {fd, 0x01FFFFF0u, 0x10}), 0x10);
    EXPECT_EQ(call(sc::fioClose, {fd}), 0);

    // A path whose terminator would lie past the end of main memory.
    std::memcpy(at(0x01FFFFF8u), "host0:f.", 8);
    // The eight characters fill 0x01FFFFF8 to 0x01FFFFFF without a NUL, so a search for the
    // terminator would have to step to 0x02000000, where main memory has ended.
    EXPECT_EQ(call(sc::fioOpen, {0x01FFFFF8u, kRead}), -1);
    EXPECT_EQ(call(sc::fioMkdir, {0x01FFFFF8u}), -1);
    EXPECT_EQ(call(sc::fioOpen, {0x50000000u, kRead}), -1);
}

// No guest path reaches a host entry outside the root of its device, whatever the call.
TEST_F(FileCalls, EscapingPathsAreRefused) {
    // This folder sits beside the device roots in the same temporary directory, so one step up
    // from a root is enough to reach it.
    const fs::path outside = host.path() / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "victim.txt") << "keep";
    // The link carries no dot-dot, so a check of the path text alone would miss it; where the path
    // really leads has to be looked at.
    fs::create_symlink(outside, hostRoot() / "link");

    const char* paths[] = {
        "host0:../outside/victim.txt", "host0:a/../../outside/victim.txt", "host0:link/victim.txt",
        "cdrom0:\\..\\outside\\victim.txt", "c:\\outside\\victim.txt", "host0:/../outside/victim.txt",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        putString(kPathAddress, path);
        EXPECT_EQ(call(sc::fioOpen, {kPathAddress, kRead}), -1);
        // An open with these flags that got through would empty victim.txt, which the comparison
        // after the loop would show.
        EXPECT_EQ(call(sc::fioOpen, {kPathAddress, kWrite | kCreate | kTruncate}), -1);
        EXPECT_EQ(call(sc::fioRemove, {kPathAddress}), -1);
        EXPECT_EQ(call(sc::fioRmdir, {kPathAddress}), -1);
        EXPECT_EQ(call(sc::fioGetstat, {kPathAddress, kRecordAddress}), -1);
        EXPECT_EQ(call(sc::sceFioDopen, {kPathAddress}), -1);
    }
    // The parent of newdir exists, and dir below exists and is empty, so leaving the root is what
    // is left to make these calls fail.
    putString(kPathAddress, "host0:../outside/newdir");
    EXPECT_EQ(call(sc::fioMkdir, {kPathAddress}), -1);
    putString(kPathAddress, "host0:../outside/dir");
    EXPECT_EQ(call(sc::fioRmdir, {kPathAddress}), -1);
    EXPECT_EQ(call(sc::fioChdir, {kPathAddress}), -1);

    EXPECT_EQ(readBack(outside / "victim.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(outside / "dir"));
    EXPECT_FALSE(fs::exists(outside / "newdir"));
}

TEST_F(FileCalls, DirectoryCallsChangeTheHostTree) {
    putString(kPathAddress, "host0:saves");
    putString(kOtherPathAddress, "host0:saves/slot.dat");
    const fs::path dir = hostRoot() / "saves";

    EXPECT_EQ(call(sc::fioChdir, {kPathAddress}), -1);
    EXPECT_EQ(call(ps2_stubs::sceMkdir, {kPathAddress, 0777}), 0);
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(call(sc::fioMkdir, {kPathAddress}), 0) << "an existing directory counts as made";
    EXPECT_EQ(call(sc::fioChdir, {kPathAddress}), 0);

    std::ofstream(dir / "slot.dat") << "data";
    EXPECT_EQ(call(sc::fioChdir, {kOtherPathAddress}), -1) << "a file is no directory";
    // rmdir leaves a file alone; remove takes it.
    EXPECT_EQ(call(sc::fioRmdir, {kOtherPathAddress}), -1);
    EXPECT_EQ(readBack(dir / "slot.dat"), "data");
    EXPECT_EQ(call(sc::fioRmdir, {kPathAddress}), -1) << "a directory that is not empty stays";
    EXPECT_EQ(call(sc::fioRemove, {kOtherPathAddress}), 0);
    EXPECT_FALSE(fs::exists(dir / "slot.dat"));
    EXPECT_EQ(call(sc::fioRemove, {kOtherPathAddress}), -1) << "nothing left to remove";
    EXPECT_EQ(call(sc::fioRmdir, {kPathAddress}), 0);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(call(sc::fioRmdir, {kPathAddress}), -1);

    putString(kPathAddress, "host0:a/b");
    EXPECT_EQ(call(sc::fioMkdir, {kPathAddress}), -1) << "no parents are made";
    EXPECT_EQ(call(sc::fioMkdir, {0x50000000u}), -1);
}

// A VAG file read in pieces reaches the sound-effect backend once, at close, under the address of the
// buffer of the read that first returned the header; reads before that one are not part of it, and a
// collection too short for a header is dropped.
TEST_F(FileCalls, VagFilesReachTheSoundBackendAtClose) {
    // The file is 100 bytes: a 48-byte header and 52 bytes of data, which is three whole 16-byte
    // blocks and 4 bytes over. short.vag has the same first four characters but stops at 44 bytes,
    // 4 short of a header.
    std::string vag = "VAGp";
    for (int i = 0; i < 96; ++i) vag.push_back(static_cast<char>(i));
    std::ofstream(hostRoot() / "a.vag", std::ios::binary) << vag;
    std::ofstream(hostRoot() / "short.vag", std::ios::binary) << std::string("VAGp").append(40, '\1');
    std::ofstream(hostRoot() / "late.vag", std::ios::binary) << std::string(16, '\0') + vag;
    std::ofstream(hostRoot() / "plain.bin", std::ios::binary) << std::string(200, 'p');

    // Each piece goes to a buffer 0x100 above the one before, so the key under which a sample is
    // stored tells which read supplied it.
    auto readInPieces = [&](const char* path, uint32_t firstBuffer, std::initializer_list<uint32_t> pieces) {
        putString(kPathAddress, path);
        const uint32_t fd = static_cast<uint32_t>(call(sc::fioOpen, {kPathAddress, kRead}));
        // Samples of files read earlier stay in the backend, so the check before the close
        // compares with this count, not with zero.
        const std::size_t before = machine.rt()->audioBackend().samplesSnapshot().size();
        uint32_t address = firstBuffer;
        for (uint32_t piece : pieces) {
            call(sc::fioRead, {fd, address, piece});
            address += 0x100;
        }
        EXPECT_EQ(machine.rt()->audioBackend().samplesSnapshot().size(), before) << "handed over before the close";
        EXPECT_EQ(call(sc::fioClose, {fd}), 0);
    };

    readInPieces("host0:short.vag", 0x00200000u, {44});
    readInPieces("host0:plain.bin", 0x00300000u, {100, 100});
    readInPieces("host0:late.vag", 0x00400000u, {16, 100});
    // The first 10 bytes hold the mark but not the whole header, which is complete with the second
    // read; the key must still be the first buffer. The last read asks for 60 with 50 left, so the
    // bytes returned count, not the bytes asked for.
    readInPieces("host0:a.vag", 0x00500000u, {10, 40, 60});
    const auto samples = machine.rt()->audioBackend().samplesSnapshot();
    ASSERT_EQ(samples.size(), 2u);
    ASSERT_EQ(samples.count(0x00400100u), 1u) << "the late file is keyed by its second read's buffer";
    ASSERT_EQ(samples.count(0x00500000u), 1u);
    // Both hold the whole file, decoded: three blocks after the header.
    std::vector<int16_t> expected;
    uint32_t rate = 0;
    ASSERT_TRUE(ps2_vag::decode(reinterpret_cast<const uint8_t*>(vag.data()), vag.size(), expected, rate));
    ASSERT_EQ(expected.size(), 3u * 28);
    EXPECT_EQ(samples.at(0x00400100u).samples, expected);
    EXPECT_EQ(samples.at(0x00500000u).samples, expected);
    EXPECT_EQ(samples.at(0x00500000u).sampleRate, rate);
}

// The test starts its own binary again for this one case: the environment variable tells the child
// to do the traced open, while the parent sets the trace switch and examines the output.
TEST_F(FileCalls, TraceLinesInAChild) {
    if (std::getenv("FILEIO_TRACE_CHILD") != nullptr) {
        std::ofstream(hostRoot() / "t.bin") << "abc";
        putString(kPathAddress, "host0:t.bin");
        ctx.gpr[31].u64[0] = 0x123450u;
        const int64_t fd = call(sc::fioOpen, {kPathAddress, 1});
        std::cerr << "opened " << fd << std::endl;
        return;
    }
    const auto on = child_process::runThisTestBinary("FileCalls.TraceLinesInAChild",
                                                     {"FILEIO_TRACE_CHILD=1", "KIVO_TRACE_IO=1"});
    ASSERT_EQ(on.exitCode, 0) << on.output;
    const std::string fdText = on.output.substr(on.output.find("opened ") + 7, 1);
    EXPECT_NE(on.output.find("[io] open \"host0:t.bin\" -> " + fdText + "\n"), std::string::npos) << on.output;
    EXPECT_NE(on.output.find("[io] open-flags fd=" + fdText + " 1 0 -> " + fdText + " ra=0x123450\n"),
              std::string::npos)
        << on.output;
    for (const char* off : {"KIVO_TRACE_IO=0", "KIVO_TRACE_IO="}) {
        const auto quiet = child_process::runThisTestBinary("FileCalls.TraceLinesInAChild", {"FILEIO_TRACE_CHILD=1", off});
        // Checked first because a child that did not run properly might print no trace either.
        ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
        EXPECT_EQ(quiet.output.find("[io] "), std::string::npos) << off;
    }
}

}  // namespace
