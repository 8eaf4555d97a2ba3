// The IPU's registers, FIFOs and DMA channels as the guest sees them, and the commands' register
// results: the cases where a slip shows in what the game reads back.
#include <gtest/gtest.h>

#include <numeric>
#include <tuple>

#include "tests/ipu/ipu_rig.h"
#include "tests/testkit/child_process.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"

namespace {

using namespace ipu_test;
using namespace ps2_ipu;

// Checks an emulated IPU from the guest's side: quadwords go in directly or by DMA, commands are
// written, and the registers, queues and completion list are compared with fixed values. The
// tables of cases use a fresh Rig for each row, so no state carries over from one row to the next.
// Order matters: input pushed before a command is ready for it, while a command written first
// stays busy until enough bits arrive. The last test works on whole PS2Memory objects instead, one
// here and one in a child process.
std::vector<uint8_t> counting(std::size_t n, uint8_t start = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// A quadword whose bytes are the given values followed by zeros.
std::vector<uint8_t> quad(std::initializer_list<uint8_t> bytes) {
    // The parentheses pick the list constructor, so an empty list gives sixteen zero bytes; the
    // resize would cut more than 16 values.
    std::vector<uint8_t> q(bytes);
    q.resize(16, 0);
    return q;
}

TEST(IpuRegisters, IdleTopAndFifoCounts) {
    Rig rig;
    EXPECT_EQ(rig.read(kTop), 0u);
    EXPECT_EQ(rig.read(kTop + 4), 0x80000000u);
    EXPECT_EQ(rig.read(kBp), 0u);

    rig.pushBytes(quad({0xAB, 0xCD}));
    // 128 bits available: the whole word, not busy.
    EXPECT_EQ(rig.read(kTop), 0xABCD0000u);
    // Bit 31 of the upper word is the busy bit, and it clears once 32 bits can be read.
    EXPECT_EQ(rig.read(kTop + 4), 0u);
    EXPECT_EQ(rig.ipu->read64(0x10002030u), 0xABCD0000u);

    // 16 bits left: in the upper half, with the busy bit.
    rig.command(112u);  // BCLR: the next quadword is read from its bit 112
    // 112 / 8 = 14, so only bytes 14 and 15 are left to read, holding 0x0F and 0x10; the missing
    // lower half of the word reads as zero.
    rig.pushBytes(counting(16));
    EXPECT_EQ(rig.read(kTop), 0x0F100000u);
    EXPECT_EQ(rig.read(kTop + 4), 0x80000000u);

    Rig twelve;
    for (int i = 0; i < 12; ++i) twelve.pushBytes(quad({static_cast<uint8_t>(i)}));
    // One quadword has moved on to the bit reader, which leaves 11 of the 12 queued. The register
    // counts stop at 8 even so: BP shows 8 from bit 8 up and the reader's single quadword from bit
    // 16 up.
    EXPECT_EQ(twelve.state().inFifo.size(), 11u);
    EXPECT_EQ(twelve.read(kBp), (8u << 8) | (1u << 16));
    EXPECT_EQ(twelve.read(kCtrl) & 0xFu, 8u);
}

TEST(IpuRegisters, ControlWriteAndReset) {
    Rig rig;
    Ps2Ipu::State& s = rig.state();
    s.ctrl = 0x0000FF00u;  // CBP, ECD, SCD as a command left them
    s.intraMatrix[3] = 9;
    s.vqClut[2] = 7;
    s.th0 = 5;
    s.dcPred[1] = 300;
    // The write replaces the upper fields but leaves bits 8 to 15 alone.
    rig.write(kCtrl, 0x00F30000u);
    EXPECT_EQ(rig.read(kCtrl), 0x00F3FF00u) << "CBP, ECD and SCD kept";
    rig.pushBytes(quad({1}));
    rig.pushBytes(quad({2}));
    // This write also carries zeros for the upper fields, so 0xF3 goes. Of 0xFF00 the reset clears
    // bits 14 and 15, which leaves 0x3F00, while the matrix, CLUT, th0 and dcPred values set above
    // must survive.
    rig.write(kCtrl, 0x40000000u);
    EXPECT_EQ(rig.read(kCtrl), 0x00003F00u) << "RST clears ECD, SCD and itself, keeps CBP";
    EXPECT_TRUE(s.inFifo.empty());
    EXPECT_EQ(s.fp, 0u);
    EXPECT_EQ(s.intraMatrix[3], 9);
    EXPECT_EQ(s.vqClut[2], 7);
    EXPECT_EQ(s.th0, 5u);
    EXPECT_EQ(s.dcPred[1], 300);
    EXPECT_EQ(rig.read(kCtrl + 4), 0u);
    EXPECT_EQ(rig.read(0x10002008u), 0u) << "unassigned offset";
}

TEST(IpuRegisters, OutputFifoTail) {
    Rig rig;
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rig.state().appendOutput(bytes, 8);
    // Eight bytes are half a quadword: the read still returns sixteen, zeros filling the rest, and
    // takes the tail away so that the count drops to 0.
    const std::vector<uint8_t> out = rig.readOut(1);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.state().outputLeft(), 0u);
    EXPECT_EQ((rig.read(kCtrl) >> 4) & 0xFu, 0u);
}

TEST(IpuDma, ChainOrderThroughTheBitReader) {
    Rig rig;
    // The walk is cnt at 0x1000, call at 0x1020, ref at 0x2000 with its data at 0x3000, ret at
    // 0x2010, then end at 0x1040. The call's own data sits at 0x1030, so the address it saves is
    // 0x1040, just behind that data.
    rig.putTag(0x1000, 1, 1);
    rig.putBytes(0x1010, quad({1}));
    rig.putTag(0x1020, 5, 1, 0x2000);
    rig.putBytes(0x1030, quad({2}));
    rig.putTag(0x2000, 3, 1, 0x3000);
    rig.putBytes(0x3000, quad({3}));
    rig.putTag(0x2010, 6, 1);
    rig.putBytes(0x2020, quad({4}));
    rig.putTag(0x1040, 7, 1);
    rig.putBytes(0x1050, quad({5}));
    rig.startToIpuChain(0x1000);
    std::vector<uint32_t> firsts;
    for (int i = 0; i < 5; ++i) {
        // FDEC with FB 0 looks at the next 32 bits without moving on, so the first byte is
        // recorded before the skips of 63 + 63 + 2 bits.
        rig.command(4u << 28);
        firsts.push_back(rig.state().data >> 24);
        rig.command((4u << 28) | 63u);
        rig.command((4u << 28) | 63u);
        rig.command((4u << 28) | 2u);  // 128 bits: the next quadword
    }
    EXPECT_EQ(firsts, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rig.completions, (std::vector<Completion>{{kToChcr, 4}}));
}

TEST(IpuDma, CallAtDepthTwoAndRetAtZeroAndIrq) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*build)(Rig&);
        uint32_t chcrBits;
        std::vector<uint32_t> delivered;  // first byte of each quadword taken
    };
    const Case cases[] = {
        {"call at ASP 2 jumps without saving",
         [](Rig& r) {
             // The first two calls save 0x1010 and 0x2010; the third saves nothing, so 0x3010 is
             // lost. The ret at 0x4000 therefore goes to 0x2010 and the ret there to 0x1010, which
             // delivers 1, 2, 3.
             r.putTag(0x1000, 5, 0, 0x2000);  // ASP 0 -> 1
             r.putTag(0x2000, 5, 0, 0x3000);  // ASP 1 -> 2
             r.putTag(0x3000, 5, 0, 0x4000);  // ASP 2: plain jump
             r.putTag(0x4000, 6, 1);          // ret to the second call's return point
             r.putBytes(0x4010, quad({1}));
             r.putTag(0x2010, 6, 1);  // ret to the first call's return point
             r.putBytes(0x2020, quad({2}));
             r.putTag(0x1010, 7, 1);
             r.putBytes(0x1020, quad({3}));
         },
         0, {1, 2, 3}},
        {"ret at ASP 0 ends the transfer",
         [](Rig& r) {
             r.putTag(0x1000, 6, 1);
             r.putBytes(0x1010, quad({7}));
             // Lies right behind the ret's data, so a transfer that ran on would deliver an 8 and
             // fail the comparison.
             r.putTag(0x1020, 1, 1);
             r.putBytes(0x1030, quad({8}));
         },
         0, {7}},
        {"IRQ with TIE ends after the tag's data",
         [](Rig& r) {
             r.putTag(0x1000, 1, 1, 0, true);
             r.putBytes(0x1010, quad({4}));
             // Must not be reached: the stop comes after the data of the tag with the IRQ bit, so
             // 4 arrives and 5 does not.
             r.putTag(0x1020, 7, 1);
             r.putBytes(0x1030, quad({5}));
         },
         0x80u, {4}},
        {"IRQ without TIE goes on",
         [](Rig& r) {
             r.putTag(0x1000, 1, 1, 0, true);
             r.putBytes(0x1010, quad({4}));
             r.putTag(0x1020, 7, 1);
             r.putBytes(0x1030, quad({5}));
         },
         0, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.build(rig);
        rig.startToIpuChain(0x1000, c.chcrBits);
        Ps2Ipu::State& s = rig.state();
        std::vector<uint32_t> got;
        // The first quadword delivered has already left the queue for the bit reader, so it is
        // taken from there before the queued ones to keep the order of arrival.
        if (s.fp > 0) got.push_back(s.bits[0]);
        for (const auto& q : s.inFifo) got.push_back(q[0]);
        EXPECT_EQ(got, c.delivered);
        EXPECT_EQ(rig.completions, (std::vector<Completion>{{kToChcr, 4}}));
    }
}

TEST(IpuDma, NormalModeAndFromIpu) {
    Rig rig;
    rig.putBytes(0x1000, counting(48));
    rig.startToIpu(0x1000, 3);
    EXPECT_EQ(rig.completions, (std::vector<Completion>{{kToChcr, 4}})) << "after the third quadword";
    // Three quadwords are 0x30 bytes, so the address ends at 0x1030.
    EXPECT_EQ(rig.registers[kToMadr], 0x1030u);
    rig.completions.clear();
    rig.startFromIpu(0x8000, 0);
    EXPECT_EQ(rig.completions, (std::vector<Completion>{{kFromChcr, 3}})) << "QWC 0 completes at once";

    // A failed source read gives zeros and still advances.
    Rig far;
    // The quadword would span 0x3FFFF8 to 0x400007, across the 0x400000 boundary; the address
    // still moves on by 16.
    far.startToIpu(0x3FFFF8u, 1);
    EXPECT_EQ(far.registers[kToMadr], 0x400008u);
    EXPECT_EQ(far.state().bits[0], 0);
}

TEST(IpuCommands, VdecFdecSetiq) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t ctrl;
        uint32_t command;
        bool busy;
        // For VDEC the upper half is the code's length in bits and the lower half its signed
        // value: 0x000BFFF0 is an 11-bit code for -16.
        uint32_t data;
        bool ecd;
        // The position after the command. On a failed VDEC only the FB bits are gone, so the row
        // with eleven zeros and FB 4 stays at 4.
        uint32_t bp;
    };
    const Case cases[] = {
        {"VDEC mba 1", quad({0x80, 0xFF}), 0, 3u << 28, false, 0x00010001u, false, 1},
        {"VDEC mba eleven zeros", quad({0x00, 0x00, 0xFF}), 0, (3u << 28) | 4u, false, 0, true, 4},
        {"VDEC I type with PCT 5", quad({0x40}), 5u << 24, (3u << 28) | (1u << 26), false, 0x00020011u, false, 2},
        {"VDEC P type", quad({0x20}), 2u << 24, (3u << 28) | (1u << 26), false, 0x00030008u, false, 3},
        {"VDEC motion -16", quad({0x03, 0x20}), 0, (3u << 28) | (2u << 26), false, 0x000BFFF0u, false, 11},
        {"VDEC dmvector -1", quad({0xC0}), 0, (3u << 28) | (3u << 26), false, 0x0002FFFFu, false, 2},
        {"FDEC skipping 8", quad({0x11, 0x22, 0x33, 0x44, 0x55}), 0, (4u << 28) | 8u, false, 0x22334455u, false, 8},
        {"code 12", quad({}), 0, 12u << 28, false, 0, true, 0},
        {"IDEC", quad({}), 0, 1u << 28, false, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The picture type must be in place before the command, because VDEC chooses its
        // macroblock type table by it.
        rig.write(kCtrl, c.ctrl);
        rig.pushBytes(c.stream);
        rig.command(c.command);
        EXPECT_EQ(rig.busy(), c.busy);
        EXPECT_EQ(rig.read(kCmd), c.data);
        EXPECT_EQ((rig.read(kCtrl) & kCtrlEcd) != 0, c.ecd);
        // The mask keeps the bit position alone; the FIFO and reader counts share this register.
        EXPECT_EQ(rig.read(kBp) & 0x7Fu, c.bp);
    }

    // The last three bits of the input: 011 decodes although the table wants 11; 000 waits.
    for (const auto& [last, busy, data] : {std::tuple{uint8_t{0x03}, false, 0x00030002u}, std::tuple{uint8_t{0x00}, true, 0u}}) {
        Rig tail;
        tail.command(125u);  // BCLR: read from bit 125
        // Bits 125 to 127 are the low three bits of byte 15, so this byte alone decides what the
        // command finds.
        std::vector<uint8_t> q(16, 0);
        q[15] = last;
        tail.pushBytes(q);
        tail.command(3u << 28);
        EXPECT_EQ(tail.busy(), busy) << int(last);
        EXPECT_EQ(tail.read(kCmd), data) << int(last);
        if (busy) {
            // The waiting command joins its three zeros to the new bits 1 and 0, giving the 5-bit
            // code 00010, hence a length of 5 and a value of 7.
            tail.pushBytes(quad({0x80}));  // 000 1000...: increment 7
            EXPECT_FALSE(tail.busy());
            EXPECT_EQ(tail.read(kCmd), 0x00050007u);
        }
    }

    // FDEC twice: the second returns the same word.
    Rig fdec;
    fdec.pushBytes(quad({0x11, 0x22, 0x33, 0x44, 0x55}));
    fdec.command((4u << 28) | 8u);
    // FB is skipped before the word is read, and the word itself is not consumed, so FB 0 reads
    // from bit 8 again.
    fdec.command(4u << 28);
    EXPECT_EQ(fdec.read(kCmd), 0x22334455u);

    // SETIQ: 64 bytes after FB bits into the chosen matrix only; short input waits.
    Rig iq;
    iq.command((5u << 28) | (1u << 27) | 4u);
    std::vector<uint8_t> matrix = counting(80);
    // Swapping the nibbles makes a start at bit 4 visible: 1 and 2 become 0x10 and 0x20, and the
    // first byte loaded is 0x02, made from the low nibble of one and the high nibble of the other.
    for (uint8_t& b : matrix) b = static_cast<uint8_t>((b << 4) | (b >> 4));
    iq.pushBytes(std::vector<uint8_t>(matrix.begin(), matrix.begin() + 48));
    // The command needs 4 + 64 * 8 = 516 bits and 48 bytes give only 384; the other 32 bytes bring
    // it to 640.
    EXPECT_TRUE(iq.busy());
    iq.pushBytes(std::vector<uint8_t>(matrix.begin() + 48, matrix.end()));
    EXPECT_FALSE(iq.busy());
    EXPECT_EQ(iq.state().nonIntraMatrix[0], static_cast<uint8_t>((matrix[0] << 4) | (matrix[1] >> 4)));
    EXPECT_EQ(iq.state().intraMatrix[0], 0) << "intra untouched";

    // BCLR with BP 37: FIFO gone, the next quadword read from its bit 37.
    Rig bclr;
    bclr.pushBytes(quad({1}));
    bclr.command(37u);
    EXPECT_EQ(bclr.read(kBp), 37u);
    EXPECT_TRUE(bclr.state().inFifo.empty());
    const std::vector<uint8_t> q = counting(16, 0x31);
    bclr.pushBytes(q);
    bclr.command(4u << 28);
    uint64_t window = 0;  // bytes 4..11 hold bits 32..95
    for (int i = 4; i < 12; ++i) window = (window << 8) | q[i];
    // Bit 37 is 5 bits into the window, so a shift by 27 brings bits 37 to 68 to the bottom and
    // the cast drops the 5 bits above them, which gives 0xA6C6E707.
    EXPECT_EQ(bclr.read(kCmd), static_cast<uint32_t>(window >> (64 - 5 - 32)));
}

TEST(IpuCommands, BusyMessageOnceAndReplacement) {
    Rig rig;
    testing::internal::CaptureStderr();
    // No input is ever pushed, so this command cannot finish and both later writes find it busy.
    rig.command((7u << 28) | 4u);  // CSC waiting for its first macroblock
    rig.command((7u << 28) | 4u);
    rig.command((7u << 28) | 4u);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole captured text also proves that the third write adds no second message.
    EXPECT_EQ(err, "[IPU] command 0x70000004 written while 0x70000004 is still busy\n");
}

TEST(IpuModelOwner, DisabledByKivoIpuZeroInAChild) {
    // The child runs this same test, so this branch must come first and return; otherwise the
    // child would start a child of its own.
    if (kivo::env::get("KIVO_TEST_CHILD").value_or("") == "no-ipu") {
        PS2Memory memory;
        ASSERT_TRUE(memory.initialize(0x200000u));
        EXPECT_EQ(memory.ipu, nullptr);
        memory.write32(0x10002010u, 0x00F30000u);
        EXPECT_EQ(memory.read32(0x10002010u), 0x00F30000u) << "the ordinary stored word";
        EXPECT_EQ(ps2IpuDescribe(), "no IPU");
        return;
    }
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x200000u));
    ASSERT_NE(memory.ipu, nullptr);
    memory.write32(0x10002010u, 0x00F30000u);
    // An absent IPU reads back the same word, so the pointer and the description are what tell the
    // two setups apart.
    EXPECT_EQ(memory.read32(0x10002010u), 0x00F30000u);
    EXPECT_NE(ps2IpuDescribe().find("ctrl=0xf30000"), std::string::npos) << ps2IpuDescribe();
    // The filter must equal this test's suite and name. The variables are passed to the child, so
    // the IPU can be off there while the object above has one.
    const child_process::Result child = child_process::runThisTestBinary(
        "IpuModelOwner.DisabledByKivoIpuZeroInAChild", {"KIVO_TEST_CHILD=no-ipu", "KIVO_IPU=0"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
}

}  // namespace
