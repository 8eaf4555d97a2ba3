// Mode, display and draw environments of the GS library replacements.
#include <gtest/gtest.h>

#include "kernel/ps2_kernel_objects.h"
#include "tests/stubs_gs/sdk_gs_kit.h"

namespace {

using namespace sdk_gs_test;
using namespace ps2_stubs;
// Guest address at which each record is built. It lies well inside main memory, unlike the edge
// addresses tried in the record bounds test.
constexpr uint32_t kRecord = 0x80000u;

// One call and its result: the display mode and the arguments first, then the register values the
// record must hold. Both contexts share the values, as just the register numbers differ.
struct DrawEnvCase {
    const char* name;
    uint32_t interlace, frameMode, format, w, h, depthTest, depthFormat;
    uint64_t frame, zbuf, xyoffset, scissor, dthe, test;
};

TEST(GsDrawEnv, DefaultRecordsFollowFormatSizeDepthAndMode) {
    // The depth buffer's page comes after two frames. 640x448 at 32 bits is 10 by 14 = 140 pages,
    // so ZBP is 280 (0x118). It is halved to 0x8C for interlaced field mode, and also for 16-bit
    // pixels, which turn dithering on as well. With no depth test, TEST still lets every depth
    // pass and bit 32 of ZBUF masks depth writes. A width of 0 and a height of 0xFFFF stand for
    // 640 and 448. The small case is 2 by 2 pages, doubled to 8.
    const DrawEnvCase cases[] = {
        {"frame mode", 1, 1, 0, 640, 448, 2, 0x31, 0xA0000, 0x1000118, 0x0000720000006C00, 0x01BF0000027F0000, 0, 0x50000},
        {"no depth test", 1, 1, 0, 640, 448, 0, 0x31, 0xA0000, 0x101000118, 0x0000720000006C00, 0x01BF0000027F0000, 0, 0x30000},
        {"field mode", 1, 0, 0, 640, 448, 2, 0x31, 0xA0000, 0x100008C, 0x0000720000006C00, 0x01BF0000027F0000, 0, 0x50000},
        {"16-bit", 1, 1, 2, 640, 448, 2, 0x31, 0x20A0000, 0x100008C, 0x0000720000006C00, 0x01BF0000027F0000, 1, 0x50000},
        {"default size", 0, 0, 0, 0, 0xFFFF, 3, 0, 0xA0000, 0x118, 0x0000720000006C00, 0x01BF0000027F0000, 0, 0x70000},
        {"small", 0, 1, 0, 100, 50, 1, 2, 0x20000, 0x2000008, 0x00007E7000007CE0, 0x0031000000630000, 0, 0x30000},
    };
    for (const DrawEnvCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int context = 0; context < 2; ++context) {
            Machine m;
            // The mode has to be noted before the record is built, since the depth page is worked
            // out from it.
            noteGsCrtMode(c.interlace, 2, c.frameMode, m.rt());
            TranslatedFunction fn = context ? &sceGsSetDefDrawEnv2 : &sceGsSetDefDrawEnv;
            // The return value is the number of register pairs, which a caller can use as the loop
            // count of a GIF tag.
            EXPECT_EQ(m.run(fn, {kRecord, c.format, c.w, c.h, c.depthTest, c.depthFormat}), 8);
            const uint64_t expected[8][2] = {{c.frame, 0x4Cu + context}, {c.zbuf, 0x4Eu + context},
                                             {c.xyoffset, 0x18u + context}, {c.scissor, 0x40u + context},
                                             {1, 0x1A}, {1, 0x46}, {c.dthe, 0x45}, {c.test, 0x47u + context}};
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(m.u64(kRecord + 16 * i), expected[i][0]) << "pair " << i << " context " << context;
                EXPECT_EQ(m.u64(kRecord + 16 * i + 8), expected[i][1]) << "pair " << i << " context " << context;
            }
        }
    }
}

// Here the registers for depth test and format are both zero, so the words at +16 and +20 of the
// stack are used: test 2 gives 0x50000, and format 0x32 keeps its low digit as the 2 in bits 24
// and up.
TEST(GsDrawEnv, DepthArgumentsComeFromTheStackWhenBothRegistersAreZero) {
    Machine m;
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 16, 2);
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 20, 0x32);
    m.run(&sceGsSetDefDrawEnv, {kRecord, 0, 640, 448, 0, 0});
    EXPECT_EQ(m.u64(kRecord + 16), 0x2000118u);
    EXPECT_EQ(m.u64(kRecord + 7 * 16), 0x50000u);
}

TEST(GsDrawEnv, PutSendsTheEightPairsOnPathTwo) {
    Machine m;
    m.run(&sceGsSetDefDrawEnv, {kRecord, 0, 640, 448, 2, 0x31});
    EXPECT_EQ(m.run(&sceGsPutDrawEnv, {kRecord}), 0);
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(m.packets[0].path, 2u);
    // 144 bytes are one 16-byte GIF tag and eight 16-byte pairs.
    EXPECT_EQ(m.packets[0].bytes.size(), 144u);
    const auto writes = m.takeAdWrites();
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(writes[0], (std::pair<uint8_t, uint64_t>{0x4C, 0xA0000}));
    // The snapshot shows that the GS decoded the pairs, beyond their having been sent: width 640 /
    // 64 = 10, depth page 280, last column 639.
    const GSDebugSnapshot s = m.rt()->gs().getDebugSnapshot();
    EXPECT_EQ(s.contexts[0].frame.FBW, 10u);
    EXPECT_EQ(s.contexts[0].ZBP, 280u);
    EXPECT_EQ(s.contexts[0].SCAX1, 639u);
    EXPECT_EQ(s.contexts[0].OFX, 0x6C00u);
}

// The page is twice the frame's size in pages, halved when interlace is on and frame mode off. For
// 512x512 at 24 bits that is 8 * 16 * 2 = 256, and a single pixel still takes a page, giving 2.
// The 0x7FFF square makes 512 * 1024 * 2 = 0x100000, whose low 16 bits are zero, and 0 is
// expected. At 0x7FFF by 64 the result is 1024, so it is not cut to the 9 bits of a page field.
TEST(GsZbufAddr, PagesFollowFormatAndMode) {
    const struct {
        uint32_t format, w, h, interlace, frameMode;
        int64_t page;
    } cases[] = {
        {0, 640, 448, 1, 1, 280}, {0, 640, 448, 1, 0, 140}, {0, 640, 448, 0, 0, 280}, {2, 640, 448, 0, 1, 140},
        {0x0A, 640, 448, 1, 0, 70}, {1, 512, 512, 0, 1, 256}, {0, 1, 1, 1, 1, 2},
        {0, 0x7FFF, 0x7FFF, 0, 1, 0}, {0, 0x7FFF, 64, 1, 0, 1024}, {0, 0xFFFF, 448, 0, 1, 0},
    };
    for (const auto& c : cases) {
        Machine m;
        noteGsCrtMode(c.interlace, 2, c.frameMode, m.rt());
        EXPECT_EQ(m.run(&sceGszbufaddr, {c.format, c.w, c.h}), c.page) << c.format << " " << c.w << "x" << c.h;
    }
}

TEST(GsDispEnv, DefaultsOffsetsAndPut) {
    Machine m;
    // Zero width and height mean 640x448. DISPLAY holds both less one, 0x27F and 0x1BF, and the
    // pixel format goes to bit 15 of DISPFB.
    EXPECT_EQ(m.run(&sceGsSetDefDispEnv, {kRecord, 2, 0, 0, 0, 0}), 0);
    EXPECT_EQ(m.u64(kRecord + 16), 0x1400u | (2u << 15));
    EXPECT_EQ(m.u64(kRecord + 24), 0x1BF27F00000000ull);
    m.run(&sceGsSetDefDispEnv, {kRecord, 0, 320, 224, 5, 7});
    EXPECT_EQ(m.u64(kRecord + 16), 5u << 9);
    // 0x13F and 0xDF are 319 and 223. The offsets 5 and 7 go in the low bits and at bit 12.
    EXPECT_EQ(m.u64(kRecord + 24), 0xDF13F00000000ull | 5u | (7u << 12));
    // Offsets from the stack when both registers are zero.
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 16, 9);
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 20, 0);
    m.run(&sceGsSetDefDispEnv, {kRecord, 0, 640, 448, 0, 0});
    EXPECT_EQ(m.u64(kRecord + 24) & 0xFFFFFFu, 9u);

    // The mode words and the background colour get values of their own, so that each register
    // checked below can be traced to its place in the record. One DISPFB and one DISPLAY serve
    // both read circuits.
    m.put64(kRecord, 0x8007);
    m.put64(kRecord + 8, 3);
    m.put64(kRecord + 32, 0x123456);
    EXPECT_EQ(m.run(&sceGsPutDispEnv, {kRecord}), 0);
    const GSRegisters& regs = m.mem().gsRegisters;
    EXPECT_EQ(regs.PMODE, 0x8007u);
    EXPECT_EQ(regs.SMODE2, 3u);
    EXPECT_EQ(regs.DISPFB1, m.u64(kRecord + 16));
    EXPECT_EQ(regs.DISPFB2, m.u64(kRecord + 16));
    EXPECT_EQ(regs.DISPLAY1, m.u64(kRecord + 24));
    EXPECT_EQ(regs.DISPLAY2, m.u64(kRecord + 24));
    EXPECT_EQ(regs.BGCOLOR, 0x123456u);
}

TEST(GsEnvRecords, RecordsThatLeaveTheirMemoryAreNotTouched) {
    // The first three start 8 or 16 bytes before the end of main memory, the scratchpad and its
    // 0xF0000000 mirror, so the records cross the end. The last two are not mapped at all.
    const uint32_t addresses[] = {0x01FFFFF8u, 0x70003FF8u, 0xF0003FF0u, 0x40000000u, 0x60000000u};
    for (uint32_t address : addresses) {
        SCOPED_TRACE(address);
        Machine m;
        const std::vector<uint8_t> before = m.bytes(0x01FFFF00u, 0x100);
        EXPECT_EQ(m.run(&sceGsPutDispEnv, {address}), -1);
        EXPECT_EQ(m.run(&sceGsPutDrawEnv, {address}), -1);
        // The builders return their usual 0 and 8 even when nothing is written, so a caller cannot
        // tell a refused record from the result. The puts do report -1.
        EXPECT_EQ(m.run(&sceGsSetDefDispEnv, {address, 0, 640, 448, 0, 0}), 0);
        EXPECT_EQ(m.run(&sceGsSetDefDrawEnv, {address, 0, 640, 448, 0, 0}), 8);
        EXPECT_EQ(m.bytes(0x01FFFF00u, 0x100), before);
        EXPECT_TRUE(m.packets.empty());
    }
}

TEST(GsResetGraph, StoresTheModeAndSendsTheDisplayDefaults) {
    Machine m;
    // The mode record is kept in guest memory at scratchpad offset 0x100, where a program can read
    // it through the returned pointer. Its first three bytes are interlace, video mode and frame
    // mode.
    EXPECT_EQ(m.run(&sceGsGetGParam, {}), 0x70000100);
    EXPECT_EQ(std::vector<uint8_t>(m.mem().scratchpad + 0x100, m.mem().scratchpad + 0x104),
              (std::vector<uint8_t>{1, 2, 1, 3}));

    m.mem().gsRegisters.SMODE1 = 0x1234;
    // With a first argument of 1 the reset leaves the mode and SMODE1 alone, although the call
    // names video mode 3.
    EXPECT_EQ(m.run(&sceGsResetGraph, {1, 0, 3, 0}), 0);
    EXPECT_TRUE(m.packets.empty());
    EXPECT_EQ(currentGsGParam().videoMode, 2u);
    EXPECT_EQ(m.mem().gsRegisters.SMODE1, 0x1234u);

    // Zeroed so that the 0x1400 found later must have come from the reset.
    m.mem().gsRegisters.DISPFB1 = 0;
    const GSDebugSnapshot before = m.rt()->gs().getDebugSnapshot();
    // 0x103 is stored as 3 because the record keeps the low 8 bits of the mode.
    EXPECT_EQ(m.run(&sceGsResetGraph, {0, 1, 0x103, 0}), 0);
    const GsGParam p = currentGsGParam();
    EXPECT_EQ(p.interlace, 1u);
    EXPECT_EQ(p.videoMode, 3u);
    EXPECT_EQ(p.fieldFrame, 0u);
    EXPECT_EQ(std::vector<uint8_t>(m.mem().scratchpad + 0x100, m.mem().scratchpad + 0x104),
              (std::vector<uint8_t>{1, 3, 0, 3}));
    const GSRegisters& regs = m.mem().gsRegisters;
    EXPECT_EQ(regs.PMODE, 0x8005u);
    EXPECT_EQ(regs.SMODE2, 1u);
    const auto writes = m.takeAdWrites();
    const std::vector<std::pair<uint8_t, uint64_t>> expected = {
        {0x59, 0x1400}, {0x5A, 0x1BF27F00000000ull}, {0x5B, 0x1400}, {0x5C, 0x1BF27F00000000ull}, {0x5F, 0}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(regs.DISPFB1, 0x1400u);
    EXPECT_EQ(regs.DISPLAY2, 0x1BF27F00000000ull);
    // Nothing of the mode reaches the drawing registers that share its numbers.
    const GSDebugSnapshot after = m.rt()->gs().getDebugSnapshot();
    // As drawing registers, 0x41 and 0x42 are SCISSOR_2 and ALPHA_1, while in the display set they
    // are PMODE and SMODE2. A mode sent as A+D writes would change these two fields.
    EXPECT_EQ(after.contexts[1].SCAX1, before.contexts[1].SCAX1);
    EXPECT_EQ(after.contexts[0].ALPHA, before.contexts[0].ALPHA);
}

// The reset sets the video mode as the kernel's mode call does, SMODE1 included: a display that
// reads the mode from it (the graphics library places the picture by it) must not see SMODE1 = 0,
// which reads as a VESA mode.
TEST(GsResetGraph, SetsSmode1AsTheKernelModeCallDoes) {
    // The call replaces two fields of SMODE1: CMOD in bits 13 and 14, and LC in bits 3 to 9. NTSC
    // 0x4100 is CMOD 2 with LC 32, and PAL has CMOD 3. The mask of both is 0x63F8, so all ones
    // become 0xFFFF9C07 and then, with 0x4100 added, 0xFFFFDD07.
    const struct {
        const char* what;
        uint32_t interlace, videoMode, fieldFrame;
        uint64_t before, smode1;
    } cases[] = {
        {"NTSC", 1, 2, 1, 0, 0x4100},
        {"PAL", 0, 3, 0, 0, 0x6100},
        {"PAL in the low 8 bits", 1, 0x103, 0, 0, 0x6100},
        {"VESA range", 0, 0x1A, 0, 0, 0x0078},
        {"DTV 1080", 1, 0x52, 1, 0, 0x00B0},
        {"DTV outside both ranges", 0, 0x50, 0, 0, 0x0100},
        {"bits outside CMOD and LC kept", 1, 2, 1, 0xFFFFFFFFull, 0xFFFFDD07ull},
        {"a mode set earlier replaced", 1, 2, 1, 0x6100, 0x4100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t kernel = 0;
        {
            // The kernel call runs on a machine of its own, starting from the same SMODE1, so
            // neither call sees what the other wrote.
            Machine m;
            m.mem().gsRegisters.SMODE1 = c.before;
            // The reset takes the mode's low 8 bits, as its record holds them.
            R5900Context ctx = makeContext({c.interlace, c.videoMode & 0xFFu, c.fieldFrame});
            ps2_syscalls::GsSetCrt(m.rdram(), &ctx, m.rt());
            kernel = m.mem().gsRegisters.SMODE1;
        }
        Machine m;
        m.mem().gsRegisters.SMODE1 = c.before;
        EXPECT_EQ(m.run(&sceGsResetGraph, {0, c.interlace, c.videoMode, c.fieldFrame}), 0);
        // The fixed value and the kernel's value are both checked. Comparing the two calls alone
        // would still pass if both were wrong in the same way.
        EXPECT_EQ(m.mem().gsRegisters.SMODE1, c.smode1);
        EXPECT_EQ(m.mem().gsRegisters.SMODE1, kernel) << "the kernel's mode call sets another SMODE1";
        EXPECT_EQ(m.mem().gsRegisters.SMODE2, (c.fieldFrame << 1) | c.interlace);
    }
}

}  // namespace
