// The VIF interpreters over whole streams: a stream cut anywhere does what the whole stream does, the
// VU1 thread changes nothing that can be seen, and the command rules with exact outcomes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <emmintrin.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_vif.h"
#include "tests/testkit/child_process.h"
#include "tests/vif/vif_test_support.h"

namespace {

using vif_test::VifRig;
using vif_test::VifStream;

// A VIF1 stream that uses every command with data, the double buffer, interrupt bits, and GIF
// packets cut across DIRECT payloads.
std::vector<uint8_t> richVif1Stream() {
    // The fixed seed makes every call return the same bytes. The tests need that, because they
    // build the stream again in other tests and in child processes and still compare the results.
    std::mt19937 rng(77);
    VifStream s;
    s.base(0x20).offset(0x180).itop(0x33).stcycl(4, 4);
    s.mpg(0x10, {0x1111222233334444ull, 0x5555666677778888ull, 0x99990000AAAABBBBull});
    s.unpack(3, 0, false, 9, 0x8000, 0x8000, vif_test::randomBytes(rng, 9 * 16));  // V4-32, FLG
    s.stmask(0x1B6C93D2u).strow({1, 2, 3, 4}).stcol({5, 6, 7, 8});
    // Five vectors of three halfwords are 30 bytes; appendBytes pads them to 32, so the next code
    // starts on a word.
    s.unpack(2, 1, true, 5, 0x40, 0x4000, vif_test::randomBytes(rng, 5 * 6));  // V3-16 masked, USN
    s.stmod(2).unpack(1, 2, false, 6, 0x50, 0, vif_test::randomBytes(rng, 12));  // V2-8 difference
    s.stmod(0).mark(0x1234, true);
    // With CL 2 and WL 4, two of every four quadwords written take data from the stream, so NUM 8
    // needs four S-32 words: the 16 bytes given.
    s.stcycl(2, 4).unpack(0, 0, false, 8, 0x60, 0, vif_test::randomBytes(rng, 16));  // filling write
    s.stcycl(4, 1).unpack(3, 3, false, 5, 0x70, 0, vif_test::randomBytes(rng, 10));  // V4-5 skipping
    s.mscal(0x20);
    // One packet split over two payloads, then two whole packets and the head of a third.
    const auto packed = vif_test::gifPacket(rng, 7, 0, 1);
    // The packet is 16 + 7 * 16 = 128 bytes. This payload carries its tag and two data quadwords;
    // the DIRECTHL after it carries the other 80 bytes.
    s.direct(std::vector<uint8_t>(packed.begin(), packed.begin() + 48));
    s.direct(std::vector<uint8_t>(packed.begin() + 48, packed.end()), true);
    auto two = vif_test::gifPacket(rng, 3, 1, 1);
    const auto image = vif_test::gifPacket(rng, 2, 2, 0);
    two.insert(two.end(), image.begin(), image.end());
    const auto third = vif_test::gifPacket(rng, 2, 0, 2);
    // Takes just the 16-byte tag of the third packet, so this payload ends with a packet open: 48
    // + 48 + 16 = 112 bytes, or seven quadwords.
    two.insert(two.end(), third.begin(), third.begin() + 16);
    s.direct(two);
    s.direct(std::vector<uint8_t>(third.begin() + 16, third.end()));
    // Two interrupt bits in a row make the feeder take a second stall right after resuming from
    // the first.
    s.mscnt().mark(0x55, true).mark(0x56, true);
    s.mskpath3(true).mskpath3(false);
    s.stcycl(1, 1).unpack(3, 0, false, 0, 0x100, 0, vif_test::randomBytes(rng, 4096));  // NUM 0: 256 quadwords
    s.mscal(0x40).code(0x15, 0, 0x48).offset(0x10);
    // The FIFO tests read the stream 16 bytes at a time, so its length must be a multiple of 16 or
    // the last load would run past the vector.
    s.align();
    return s.bytes();
}

std::vector<uint8_t> richVif0Stream() {
    std::mt19937 rng(78);
    VifStream s;
    // Seventeen instructions from doubleword 0x1F0 reach 0x200, one past the 512 that VU0's 4 KB
    // of micro memory holds.
    s.stcycl(4, 4).itop(0x21).mpg(0x1F0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    // Eight quadwords fill 0xF8 to 0xFF and the other twelve fall after the wrap.
    s.unpack(3, 0, false, 20, 0xF8, 0, vif_test::randomBytes(rng, 320));  // wraps at 0xFF
    s.stmask(0xE4E4E4E4u).strow({9, 8, 7, 6}).stmod(1);
    s.unpack(0, 1, true, 11, 0x10, 0, vif_test::randomBytes(rng, 22));
    // The VIF0 tests feed the stream without a stall loop and still expect both program starts, so
    // the interrupt bit on this mark must not keep MSCAL and MSCNT from running.
    s.mark(3, true).mscal(0x12).mscnt();
    s.align();
    return s.bytes();
}

std::string wholeVif1(const std::vector<uint8_t>& stream) {
    VifRig rig;
    rig.feedVif1(stream.data(), static_cast<uint32_t>(stream.size()));
    return rig.snapshot();
}

TEST(VifStream, StreamCutAnywhereGivesTheSameResult) {
    const std::vector<uint8_t> stream = richVif1Stream();
    const uint32_t size = static_cast<uint32_t>(stream.size());
    const std::string whole = wholeVif1(stream);
    {
        // The stream really did something: packets and VU starts were recorded.
        VifRig rig;
        rig.feedVif1(stream.data(), size);
        // The records may be filled on the VU1 thread, so they can be read only after this wait.
        rig.mem.mtvuWait();
        // In order: the PACKED packet split over two payloads (16 + 112), the REGLIST one (16 + 24
        // rounded up to 32), the IMAGE one (16 + 32) and the PACKED one split after its tag (16 +
        // 64). The four VU starts come from two MSCALs, one MSCNT and the code 0x15.
        ASSERT_EQ(rig.packets.size(), 4u);
        EXPECT_EQ(rig.packets[0].bytes.size(), 128u);
        EXPECT_EQ(rig.packets[1].bytes.size(), 48u);
        EXPECT_EQ(rig.packets[2].bytes.size(), 48u);
        EXPECT_EQ(rig.packets[3].bytes.size(), 80u);
        EXPECT_EQ(rig.vuRuns.size(), 4u);
        // Nothing owed means the stream ends between packets, so it can be fed again to the same
        // rig.
        EXPECT_EQ(rig.mem.path2Owing.load(), 0u);
    }
    // One cut at every word (quadword cuts are among them).
    for (uint32_t cut = 4; cut < size; cut += 4) {
        // A fresh rig per cut keeps registers, half-read commands and records of one cut out of
        // the next. Both parts are non-empty, since the cut runs from 4 to size - 4.
        VifRig rig;
        rig.feedVif1(stream.data(), cut);
        rig.feedVif1(stream.data() + cut, size - cut);
        ASSERT_EQ(rig.snapshot(), whole) << "cut at +0x" << std::hex << cut;
    }
    // Every piece small: each call ends inside some command.
    for (uint32_t piece : {4u, 8u, 12u, 16u, 20u, 36u, 52u}) {
        VifRig rig;
        for (uint32_t at = 0; at < size; at += piece) {
            // The last piece is cut down to what is left, as the size need not be a multiple of
            // the piece.
            rig.feedVif1(stream.data() + at, std::min(piece, size - at));
        }
        ASSERT_EQ(rig.snapshot(), whole) << "pieces of " << piece;
    }
}

TEST(VifStream, FifoWritesGiveTheSameResultAsOneTransfer) {
    const std::vector<uint8_t> vif1 = richVif1Stream();
    const std::vector<uint8_t> vif0 = richVif0Stream();
    VifRig reference;
    reference.feedVif1(vif1.data(), static_cast<uint32_t>(vif1.size()));
    reference.mem.processVIF0Data(vif0.data(), static_cast<uint32_t>(vif0.size()));
    const std::string whole = reference.snapshot();

    VifRig fifo;
    // No stall is taken here, unlike in feedVif1: a FIFO write resumes by itself after an
    // interrupt bit. The unaligned load is needed because a byte vector promises no 16-byte
    // alignment.
    for (std::size_t at = 0; at < vif1.size(); at += 16) {
        fifo.mem.write128(0x10005000u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(vif1.data() + at)));
    }
    for (std::size_t at = 0; at < vif0.size(); at += 16) {
        fifo.mem.write128(0x10004000u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(vif0.data() + at)));
    }
    EXPECT_EQ(fifo.snapshot(), whole);
}

TEST(VifStream, Vif0StreamCutAnywhereGivesTheSameResult) {
    const std::vector<uint8_t> stream = richVif0Stream();
    const uint32_t size = static_cast<uint32_t>(stream.size());
    VifRig reference;
    reference.mem.processVIF0Data(stream.data(), size);
    const std::string whole = reference.snapshot();
    // One MSCAL and one MSCNT. Without this check, a stream that stopped early would still match
    // itself at every cut.
    ASSERT_EQ(reference.vu0Runs.size(), 2u);
    for (uint32_t cut = 4; cut < size; cut += 4) {
        VifRig rig;
        rig.mem.processVIF0Data(stream.data(), cut);
        rig.mem.processVIF0Data(stream.data() + cut, size - cut);
        ASSERT_EQ(rig.snapshot(), whole) << "cut at +0x" << std::hex << cut;
    }
}

// Child side of the VU1 thread comparison: writes the snapshot of the rich streams to the file named
// by KIVO_VIF_TEST_DUMP, fed whole, in pieces and through the FIFO.
TEST(VifMtvuChild, Dump) {
    const char* path = std::getenv("KIVO_VIF_TEST_DUMP");
    // In a normal run of the whole program the variable is unset, so the test skips and writes no
    // file.
    if (!path) GTEST_SKIP() << "runs as a child of VifStream.Vu1ThreadChangesNothingVisible";
    const std::vector<uint8_t> vif1 = richVif1Stream();
    std::string out;
    {
        VifRig rig;
        // Names the mode that was really in use, so the parent can tell that its switch took
        // effect. Both words are seven bytes long with the newline.
        out += rig.mem.vu1Thread ? "thread\n" : "inline\n";
        rig.feedVif1(vif1.data(), static_cast<uint32_t>(vif1.size()));
        // A vsync callback queued now runs after the VU programs started before it.
        rig.mem.mtvuQueueVsync([&rig] { rig.vuRuns.push_back({0x500, 0, 0, 0}); });
        out += rig.snapshot();
    }
    {
        VifRig rig;
        for (std::size_t at = 0; at < vif1.size(); at += 16) {
            rig.mem.write128(0x10005000u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(vif1.data() + at)));
        }
        out += rig.snapshot();
    }
    {
        // Enough traffic to wrap the VU1 thread's ring several times over.
        VifRig rig;
        // All passes go into one rig, so registers carry over from pass to pass and the records
        // pile up. A packet or start lost or reordered in any pass changes the dump.
        for (int i = 0; i < 1500; ++i) rig.feedVif1(vif1.data(), static_cast<uint32_t>(vif1.size()));
        out += rig.snapshot();
    }
    std::FILE* file = std::fopen(path, "wb");
    // A failed open makes the child exit with a non-zero status, which the parent checks.
    ASSERT_NE(file, nullptr);
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
}

TEST(VifStream, Vu1ThreadChangesNothingVisible) {
    // The names contain the process id, so two runs of the test program at once do not overwrite
    // each other's dumps.
    const std::string inlinePath = vif_test::tempPath("mtvu0");
    const std::string threadPath = vif_test::tempPath("mtvu1");
    ASSERT_EQ(vif_test::runChild("VifMtvuChild.Dump", {"KIVO_MTVU=0", "KIVO_VIF_TEST_DUMP=" + inlinePath}), 0);
    ASSERT_EQ(vif_test::runChild("VifMtvuChild.Dump", {"KIVO_MTVU=1", "KIVO_VIF_TEST_DUMP=" + threadPath}), 0);
    const std::string inlineDump = vif_test::readFile(inlinePath);
    const std::string threadDump = vif_test::readFile(threadPath);
    std::remove(inlinePath.c_str());
    std::remove(threadPath.c_str());
    // Checks the first line of each dump. Without it, two children in the same mode would compare
    // equal and prove nothing; a child that wrote no file fails here too, as its dump reads back
    // empty.
    ASSERT_EQ(inlineDump.rfind("inline\n", 0), 0u);
    ASSERT_EQ(threadDump.rfind("thread\n", 0), 0u);
    // Drops the seven-byte mode line, which must differ. Comparing inside EXPECT_TRUE keeps a
    // failure from printing the large binary dumps.
    EXPECT_TRUE(inlineDump.substr(7) == threadDump.substr(7));
}

// ---- Command rules ----

uint32_t run1(VifRig& rig, const VifStream& s) {
    // Feeds the stream in one call and returns the byte offset where it stalled, or 0xFFFFFFFF for
    // no stall. Codes behind a stall are dropped, not fed again as feedVif1 does. Taking the stall
    // here also keeps it from showing up in the next call.
    const auto bytes = s.bytes();
    rig.mem.processVIF1Data(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t position = 0xFFFFFFFFu;
    ps2Vif1TakeStall(position);
    return position;
}

TEST(VifStream, DoubleBufferSteps) {
    VifRig rig;
    VIFRegisters& r = rig.mem.vif1Registers;
    run1(rig, VifStream().base(0x10).offset(0x200));
    EXPECT_EQ(r.tops, 0x10u);
    // A value that neither BASE nor OFFSET could give shows that MSCAL copies TOPS as it stands
    // into TOP, and does not work it out again.
    r.tops = 0x77;
    run1(rig, VifStream().mscal(1));
    EXPECT_EQ(r.top, 0x77u);
    // The buffers swap after the copy: 0x10 + 0x200 = 0x210 with DBF set. The MSCNT below swaps
    // back to the base, 0x10.
    EXPECT_EQ(r.tops, 0x210u);
    EXPECT_TRUE(r.stat & ps2_vif::kStatDbf);
    run1(rig, VifStream().mscnt());
    EXPECT_EQ(r.top, 0x210u);
    EXPECT_EQ(r.tops, 0x10u);
    EXPECT_FALSE(r.stat & ps2_vif::kStatDbf);
    // MSCAL alone would leave TOPS at 0x210 and DBF set; the OFFSET after it puts TOPS back to the
    // base and clears DBF.
    run1(rig, VifStream().mscal(2).offset(0x30));
    EXPECT_EQ(r.tops, 0x10u);
    EXPECT_FALSE(r.stat & ps2_vif::kStatDbf);
    EXPECT_EQ(rig.vuRuns.size(), 3u);
    // 0x101 marks an MSCAL start on VU1, and the program counter is a byte address: immediate 1 *
    // 8 = 8.
    EXPECT_EQ(rig.vuRuns[0], (std::array<uint32_t, 4>{0x101, 8, 0x77, 0}));
}

TEST(VifStream, InterruptBitStopsBeforeTheNextCode) {
    VifRig rig;
    // The counter is global to the process, so the test compares the increase and not the value.
    const int32_t before = g_vif1IbitInterrupts.load();
    // Position 4 is just behind the first code. The second mark never runs, so MARK stays 1 and
    // one interrupt is counted, not two.
    EXPECT_EQ(run1(rig, VifStream().mark(1, true).mark(2, true).mark(3)), 4u);
    EXPECT_EQ(rig.mem.vif1Registers.mark, 1u);
    EXPECT_EQ(rig.mem.vif1Registers.stat & 0xC00u, 0xC00u);
    EXPECT_EQ(g_vif1IbitInterrupts.load(), before + 1);
    // On the last code of a call the stop is at the call's end.
    EXPECT_EQ(run1(rig, VifStream().mark(4).mark(5, true)), 8u);
    // The error mask's bit 0 turns the stall off.
    rig.mem.vif1Registers.err = 1;
    EXPECT_EQ(run1(rig, VifStream().mark(6, true).mark(7)), 0xFFFFFFFFu);
    EXPECT_EQ(rig.mem.vif1Registers.mark, 7u);
}

TEST(VifStream, FifoWriteResumesAStallAtOnce) {
    VifRig rig;
    // Four one-word codes fill exactly one quadword, so both interrupt bits fall inside a single
    // FIFO write.
    const auto bytes = VifStream().mark(1, true).mark(2).mark(3, true).mark(4).bytes();
    rig.mem.write128(0x10005000u, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data())));
    EXPECT_EQ(rig.mem.vif1Registers.mark, 4u);
    uint32_t position = 0;
    EXPECT_FALSE(ps2Vif1TakeStall(position));
}

TEST(VifStream, MpgCutAtTheEndOfMicroMemory) {
    VifRig rig;
    VifStream s;
    // Doubleword 0x7FF is byte 0x3FF8, the last of VU1 micro memory, so the other three
    // instructions do not fit behind it. MARK reaching 9 shows that their data was still consumed
    // and not read as codes.
    s.mpg(0x7FF, {0x0102030405060708ull, 1, 2, 3}).mark(9);
    run1(rig, s);
    uint64_t last = 0;
    std::memcpy(&last, rig.mem.vu1Code + 0x3FF8, 8);
    EXPECT_EQ(last, 0x0102030405060708ull);
    EXPECT_EQ(rig.mem.vif1Registers.mark, 9u);
    // Identical bytes again keep the generation.
    const uint64_t generation = rig.mem.vu1CodeGeneration.load();
    run1(rig, s);
    EXPECT_EQ(rig.mem.vu1CodeGeneration.load(), generation);
}

TEST(VifStream, Vif0StopsAtCodesItDoesNotHandle) {
    // In VifStream's terms these are OFFSET, BASE, MSKPATH3, DIRECT and DIRECTHL. MARK staying at
    // 1 shows that the code after the unhandled one is not reached.
    for (uint32_t command : {0x02u, 0x03u, 0x06u, 0x50u, 0x51u}) {
        VifRig rig;
        const auto bytes = VifStream().mark(1).code(command, 0, 1).mark(2).bytes();
        rig.mem.processVIF0Data(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(rig.mem.vif0Registers.mark, 1u) << std::hex << command;
    }
}

TEST(VifStream, DirectPayloadsMakeWholePackets) {
    std::mt19937 rng(5);
    VifRig rig;
    const auto packet = vif_test::gifPacket(rng, 7, 0, 1);
    // Three quadwords, then five: nothing goes out until the packet is whole.
    rig.mem.submitVif1DirectPayload(packet.data(), 3, false);
    EXPECT_TRUE(rig.packets.empty());
    // The tag announces seven data quadwords and two have arrived, so five are still owed.
    EXPECT_EQ(rig.mem.path2Owing.load(), 5u);
    rig.mem.submitVif1DirectPayload(packet.data() + 48, 5, false);
    ASSERT_EQ(rig.packets.size(), 1u);
    EXPECT_EQ(rig.packets[0].path, 2u);
    EXPECT_TRUE(rig.packets[0].bytes == packet);
    EXPECT_TRUE(rig.mem.path2Buffer.empty());
    // REGLIST NLOOP 3 NREG 1: 24 data bytes round up to 32.
    const auto reglist = vif_test::gifPacket(rng, 3, 1, 1);
    EXPECT_EQ(reglist.size(), 48u);
    rig.mem.submitVif1DirectPayload(reglist.data(), 3, true);
    EXPECT_EQ(rig.packets.size(), 2u);
}

TEST(VifStream, Mskpath3HoldsPath3UntilUnmasked) {
    std::mt19937 rng(9);
    VifRig rig;
    run1(rig, VifStream().mskpath3(true));
    EXPECT_TRUE(rig.mem.path3MaskRequested);
    EXPECT_TRUE(rig.mem.path3Masked);
    const auto packet = vif_test::gifPacket(rng, 2, 0, 1);
    rig.mem.submitGifPacket(GifPathId::Path3, packet.data(), static_cast<uint32_t>(packet.size()), true, false);
    EXPECT_TRUE(rig.packets.empty());
    // Unmasking alone must release the held packet; nothing is submitted again.
    run1(rig, VifStream().mskpath3(false));
    EXPECT_FALSE(rig.mem.path3Masked);
    ASSERT_EQ(rig.packets.size(), 1u);
    EXPECT_EQ(rig.packets[0].path, 3u);
    EXPECT_TRUE(rig.packets[0].bytes == packet);
}

TEST(VifStream, AddressFormsStopAtTheEndOfMainMemory) {
    // The default rig has 1 MB; this test needs the full 32 MB so that 0x1FFFFF0 is the last
    // quadword of main memory.
    VifRig rig(0x2000000);
    const auto marks = VifStream().mark(1).mark(2).mark(3).mark(4).bytes();
    std::memcpy(rig.mem.rdram + 0x1FFFFF0, marks.data(), 16);
    // Asks for 0x100 bytes where 16 remain: the four marks are read and the rest is cut off. The
    // next call starts at the very end and changes nothing.
    rig.mem.processVIF1Data(0x1FFFFF0u, 0x100u);
    EXPECT_EQ(rig.mem.vif1Registers.mark, 4u);
    rig.mem.processVIF1Data(0x2000000u, 16u);
    EXPECT_EQ(rig.mem.vif1Registers.mark, 4u);
}

TEST(VifStream, TransferGuestAddressFromSegments) {
    VifRig rig;
    // Pairs of stream offset and guest address. Offset 0x44 lies 4 bytes into the second segment,
    // giving 0x200004.
    const std::vector<PS2Memory::TransferSegment> segments = {{0, 0x100000}, {0x40, 0x200000}};
    EXPECT_EQ(rig.mem.vif1TransferGuestAddress(0x3C), 0u);
    rig.mem.vif1Segments = &segments;
    EXPECT_EQ(rig.mem.vif1TransferGuestAddress(0x3C), 0x10003Cu);
    EXPECT_EQ(rig.mem.vif1TransferGuestAddress(0x44), 0x200004u);
    // The base is added to the position before the lookup: 0x34 + 0x10 = 0x44, the same place as
    // above.
    rig.mem.vif1SegmentBase = 0x10;
    EXPECT_EQ(rig.mem.vif1TransferGuestAddress(0x34), 0x200004u);
    // The list is destroyed before the rig, being declared after it, so the pointer must be
    // cleared first or it would dangle while the rig is torn down.
    rig.mem.vif1Segments = nullptr;
}

TEST(VifStream, GsEventHookOncePerRisingBit) {
    VifRig rig;
    int calls = 0;
    rig.mem.gsEventHook = [&calls] { ++calls; };
    // Step by step: bit 0 rises, nothing changes, bit 1 rises, both fall without a call, then bit
    // 1 rises again and counts as new.
    const uint64_t steps[] = {1, 1, 3, 0, 2};
    const int expected[] = {1, 1, 2, 2, 3};
    for (std::size_t i = 0; i < 5; ++i) {
        rig.mem.gsRegisters.CSR.store(steps[i]);
        rig.mem.mtvuAfterCommand();
        EXPECT_EQ(calls, expected[i]) << "step " << i;
    }
}

// Child side of the switch tests: KIVO_VIF_TEST_CASE names which.
TEST(VifSwitchChild, Run) {
    const char* which = std::getenv("KIVO_VIF_TEST_CASE");
    if (!which) GTEST_SKIP() << "runs as a child of VifStream.SwitchesReadOnce";
    VifRig rig;
    if (std::string(which) == "nostall") {
        // With the stall switched off the stream runs through to the second mark, yet the
        // interrupt bit still shows in STAT.
        EXPECT_EQ(run1(rig, VifStream().mark(1, true).mark(2)), 0xFFFFFFFFu);
        EXPECT_EQ(rig.mem.vif1Registers.mark, 2u);
        EXPECT_TRUE(rig.mem.vif1Registers.stat & ps2_vif::kStatInt);
    } else if (std::string(which) == "trap") {
        std::mt19937 rng(1);
        const auto packet = vif_test::gifPacket(rng, 1, 0, 1);
        // Two quadwords are the tag and its single data quadword, so the packet is whole and goes
        // out at once.
        rig.mem.submitVif1DirectPayload(packet.data(), 2, false);
        EXPECT_EQ(rig.packets.size(), 1u);
    } else if (std::string(which) == "path2trace") {
        // The tag of a 300-quadword IMAGE packet: the packet stays open, owing 300.
        std::mt19937 rng(2);
        const auto packet = vif_test::gifPacket(rng, 300, 2, 1);
        rig.mem.submitVif1DirectPayload(packet.data(), 1, false);
        EXPECT_TRUE(rig.packets.empty());
    } else {
        // A misspelt case name fails the child and does not pass as an empty test.
        FAIL() << which;
    }
}

TEST(VifStream, SwitchesReadOnce) {
    // Each setting gets its own process, because a switch read once could not be changed later in
    // this one.
    EXPECT_EQ(vif_test::runChild("VifSwitchChild.Run", {"KIVO_VIF_TEST_CASE=nostall", "KIVO_VIF1_IBIT_STALL=0"}), 0);
    // Without a debugger attached the watch trap must not end the process.
    EXPECT_EQ(vif_test::runChild("VifSwitchChild.Run", {"KIVO_VIF_TEST_CASE=trap", "KIVO_GDB_WATCH=vif1-image-latch"}), 0);
    // The path-2 trace follows KIVO_TRACE_GS_FINISH being set, whatever its value.
    for (const char* value : {"1", "yes", ""}) {
        SCOPED_TRACE(value);
        // This helper also returns the child's output, which runChild does not, and the trace line
        // has to be searched for there.
        const auto child = child_process::runThisTestBinary(
            "VifSwitchChild.Run", {"KIVO_VIF_TEST_CASE=path2trace", std::string("KIVO_TRACE_GS_FINISH=") + value});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_NE(child.output.find("[vif1:path2] opened by DIRECT qw=1 owing=300"), std::string::npos) << child.output;
    }
    // The same packet without the trace variable must leave no path-2 line in the output.
    const auto quiet = child_process::runThisTestBinary("VifSwitchChild.Run", {"KIVO_VIF_TEST_CASE=path2trace"});
    EXPECT_EQ(quiet.output.find("[vif1:path2]"), std::string::npos) << quiet.output;
}

}  // namespace
