// The lean run loop's ends and stops: a zero budget, the E bit's delay slot, D bits off, on and on a
// branch, the I register's normalisation, the pc wrap at the end of micro memory.
#include <gtest/gtest.h>

#include "tests/vu/vu_test_support.h"

using namespace vu_encode;

TEST(VuRunLoop, EndsAndStops) {
    struct Case {
        const char* what;
        Program program;
        uint32_t at;
        bool dEnable;
        uint32_t budget;
        bool ended;
        uint64_t cycles;
        uint32_t stopPc;
        bool dStop;
    };
    Program eFirst;
    eFirst.pair(NOP() | kE, NOPL()).pair(NOP(), IADDIU(1, 0, 7)).pair(NOP(), IADDIU(2, 0, 7));
    Program dPair;
    dPair.pair(NOP(), NOPL()).pair(NOP() | kD, NOPL()).pair(NOP(), NOPL()).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    Program dBranch;
    // B(2) at address 0 goes to 0 + 8 + 2 * 8 = 0x18. A D stop on it therefore leaves pc at the
    // branch target, where a stop on a plain pair would give 0x10.
    dBranch.pair(NOP() | kD, B(2)).pair(NOP(), NOPL()).pair(NOP(), NOPL()).pair(NOP(), NOPL());
    dBranch.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    Program wrap;  // loaded at 0x3FF8: its second pair is at 0
    wrap.pair(NOP(), IADDIU(1, 0, 1)).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    const std::vector<Case> cases = {
        {"budget 0 runs nothing", eFirst, 0, false, 0, false, 0, 0, false},
        {"E on the first pair: its delay slot runs", eFirst, 0, false, 100, true, 2, 0x10, false},
        {"D with its enable clear does nothing", dPair, 0, false, 100, true, 5, 0x28, false},
        {"D on a plain pair stops after it", dPair, 0, true, 100, true, 2, 0x10, true},
        {"D on a branch stops after the delay slot", dBranch, 0, true, 100, true, 2, 0x18, true},
        {"falling off the end wraps to 0", wrap, 0x3FF8, false, 100, true, 3, 0x10, false},
    };
    for (const Case& c : cases) {
        VuRig rig;
        if (c.at == 0x3FF8) {
            // A single copy of the 24 bytes to 0x3FF8 would run 16 bytes past the end of micro
            // memory. The first pair goes to the top and the other two to address 0; + 2 skips one
            // pair of 32-bit words.
            std::memcpy(rig.micro.data() + 0x3FF8, c.program.words.data(), 8);
            std::memcpy(rig.micro.data(), c.program.words.data() + 2, c.program.bytes() - 8);
        } else {
            rig.load(c.program, c.at);
        }
        rig.state.dBitEnable = c.dEnable;
        EXPECT_EQ(rig.runLean(c.at, c.budget), c.ended) << c.what;
        EXPECT_EQ(rig.state.cycle, c.cycles) << c.what;
        // A run that used up its budget has no stop pc to compare, so the 0 in that row is only a
        // filler.
        if (c.ended) {
            EXPECT_EQ(rig.state.pc, c.stopPc) << c.what;
        }
        EXPECT_EQ(rig.state.dBitStop != 0, c.dStop) << c.what;
        EXPECT_EQ(rig.state.vi[2], 0) << c.what << ": a pair after the delay slot ran";
    }
}

TEST(VuRunLoop, IRegisterNormalisation) {
    for (const auto& [word, expected] : {std::pair<uint32_t, uint32_t>{0x7F800001u, 0x7F7FFFFFu}, {0x00000001u, 0u},
                                         {0xFF800000u, 0xFF7FFFFFu}, {0x3F800000u, 0x3F800000u}}) {
        VuRig rig;
        Program p;
        p.pair(NOP() | kI, word).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
        rig.load(p);
        rig.runLean(0);
        // Infinity and NaN patterns become the largest finite value of their sign, and a denormal
        // becomes zero. Comparing bits also catches a wrong sign on zero.
        EXPECT_EQ(bits(rig.state.i), expected) << std::hex << word;
    }
}
