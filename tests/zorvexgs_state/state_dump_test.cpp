// The text dumps of the register file, for one register set with every field non-zero where it can be.
#include "tests/zorvexgs_common/zv_test_support.h"
#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using staterig::Packet;
using staterig::RecordingState;

// A file that is missing or cannot be opened reads as an empty string, so a dump that was never
// written fails the text comparison instead of stopping the test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// TEX0 and TRXDIR are set directly after the packet: their handlers start CLUT loads and moves.
Packet FullRegisterSet() {
    // The per-context addresses here are those of CTXT[0], the context the tests dump. PRMODECONT
    // is not written: the AC of 1 in the golden text is the one the state is constructed with, and
    // it lets the PRIM write keep its attribute bits.
    return Packet().ad({
        {0x00, 0x1FD},                                  // PRIM: fan with IIP, TME, FGE, ABE, AA1, FST
        {0x1C, 0x3 | (u64{5} << 6) | (u64{700} << 12)},  // TEXCLUT
        {0x22, 3},                                      // SCANMSK
        {0x3B, 0x80 | (u64{1} << 15) | (u64{0x40} << 32)},  // TEXA
        {0x3D, 0x112233},                               // FOGCOL
        {0x44, 0x0123456701234567ull},                  // DIMX
        {0x45, 1}, {0x46, 1}, {0x49, 1},
        {0x50, 0x123 | (u64{10} << 16) | (u64{0x13} << 24) | (u64{0x2AB} << 32) | (u64{5} << 48) | (u64{0x30} << 56)},
        {0x51, 7 | (u64{9} << 16) | (u64{11} << 32) | (u64{13} << 48) | (u64{1} << 59) | (u64{1} << 60)},
        {0x52, 640 | (u64{448} << 32)},
        {0x18, 0x8000 | (u64{0x8008} << 32)},                          // XYOFFSET_1
        {0x34, 0x100 | (u64{2} << 14) | (u64{0x200} << 20) | (u64{3} << 34) | (u64{0x300} << 40) | (u64{4} << 54)},
        {0x36, 0x400 | (u64{5} << 14) | (u64{0x500} << 20) | (u64{6} << 34) | (u64{0x600} << 40) | (u64{7} << 54)},
        {0x14, 1 | (u64{6} << 2) | (u64{1} << 5) | (u64{5} << 6) | (u64{1} << 9) | (u64{3} << 19) |
                   (u64{0xFF8} << 32)},                                // TEX1, K = -0.5
        {0x08, 1 | (u64{3} << 2) | (u64{10} << 4) | (u64{20} << 14) | (u64{30} << 24) | (u64{40} << 34)},
        {0x40, 1 | (u64{638} << 16) | (u64{2} << 32) | (u64{446} << 48)},
        {0x42, 0 | (1 << 2) | (2 << 4) | (1 << 6) | (u64{0x80} << 32)},
        {0x47, 1 | (5 << 1) | (0x7F << 4) | (3 << 12) | (1 << 14) | (1 << 15) | (1 << 16) | (2 << 17)},
        {0x4A, 1},
        {0x4C, 0x10 | (u64{10} << 16) | (u64{0x02} << 24) | (u64{0xFF000000} << 32)},
        {0x4E, 0x80 | (u64{2} << 24) | (u64{1} << 32)},
    });
}

// The comparison is exact, so field order, number bases, the notes after # and the blank line
// after each register all count. Some values print in another form than they were written: DIMX
// entries are signed three-bit numbers (7 prints as -1, 4 as -4), offsets count sixteenths (0x8008
// is 32776 / 16 = 2048.5), K is a signed twelve-bit count of sixteenths (0xFF8 is -8, so -0.5),
// FBP and ZBP are multiplied by 32 (0x10 gives 0x200), and the Z format written as 2 prints as
// 0x32.
const char* const kGolden = R"(PRIM:
    PRIM: 5 # TRIANGLEFAN
    IIP: 1
    TME: 1
    FGE: 1
    ABE: 1
    AA1: 1
    FST: 1
    CTXT: 0
    FIX: 0

PRMODECONT:
    AC: 1 # PRIM

TEXCLUT:
    CBW: 3
    COU: 5
    COV: 700

SCANMSK:
    MSK: 3 # Odd prohibited

TEXA:
    AEM: 1
    TA0: 128
    TA1: 64

FOGCOL:
    FCG: 34
    FCB: 17
    FCR: 51

DIMX:
    DM22: -3
    DM23: -4
    DM31: 2
    DM02: -3
    DM21: -2
    DM12: 1
    DM03: -4
    DM01: -2
    DM33: 0
    DM30: 3
    DM11: 2
    DM10: 3
    DM20: -1
    DM32: 1
    DM00: -1
    DM13: 0

DTHE:
    DTHE: 1

COLCLAMP:
    CLAMP: 1

PABE:
    PABE: 1

BITBLTBUF:
    SBW: 10
    SBP: 0x123
    SPSM: 19 # P_8
    DBW: 5
    DPSM: 48 # Z_32
    DBP: 0x2ab

TRXDIR:
    XDIR: 2

TRXPOS:
    DIRY: 1
    SSAY: 9
    SSAX: 7
    DIRX: 1
    DSAX: 11
    DSAY: 13

TRXREG:
    RRH: 448
    RRW: 640

XYOFFSET:
    OFX: 2048.0000
    OFY: 2048.5000

MIPTBP1:
    TBP1: 0x100
    TBW1: 2
    TBP2: 0x200
    TBW2: 3
    TBP3: 0x300
    TBW3: 4

MIPTBP2:
    TBP4: 0x400
    TBW4: 5
    TBP5: 0x500
    TBW5: 6
    TBP6: 0x600
    TBW6: 7

TEX0:
    TBP0: 0x1000
    TBW: 4
    PSM: 0x13 # P_8
    TW: 8
    TH: 7
    TCC: 1 # RGBA
    TFX: 2 # HIGHLIGHT
    CBP: 0x3000
    CPSM: 0x2 # C_16
    CSM: 1
    CSA: 3
    CLD: 4

TEX1:
    LCM: 1 # K
    MXL: 6
    MMAG: 1 # LINEAR
    MMIN: 5 # LINEAR_MIPMAP_LINEAR
    MTBA: 1
    L: 3
    K: -0.5000

CLAMP:
    WMS: 1 # CLAMP
    WMT: 3 # REGION_REPEAT
    MINU: 10
    MAXU: 20
    MINV: 30
    MAXV: 40

SCISSOR:
    SCAX0: 1
    SCAX1: 638
    SCAY0: 2
    SCAY1: 446

ALPHA:
    A: 0
    B: 1
    C: 2
    D: 1
    FIX: 128
    # => (Cs - Cd) * Af + Cd

TEST:
    ATE: 1
    ATST: 5 # GEQUAL
    AREF: 127
    AFAIL: 3 # RGB_ONLY
    DATE: 1
    DATM: 1 # 1 pass
    ZTE: 1
    ZTST: 2 # GEQUAL

FBA:
    FBA: 1

FRAME:
    FBP: 0x200 # (*32)
    FBW: 10
    PSM: 0x2 # C_16
    FBMSK: 0xff000000

ZBUF:
    ZBP: 0x1000 # (*32)
    PSM: 0x32 # Z_16
    ZMSK: 1

)";

// The state whose dump is the golden text.
std::unique_ptr<RecordingState> GoldenState() {
    auto gs = std::make_unique<RecordingState>();
    const Packet p = FullRegisterSet();
    gs->Transfer<3>(p.data(), p.qwords());
    gs->m_environment.TRXDIR.XDIR = 2;
    // The packet has already set TEX1.MTBA, under which a TEX0 write would also rebuild MIPTBP1.
    // Assigning the field directly keeps the MIPTBP1 values the golden text expects.
    gs->m_environment.CTXT[0].TEX0.U64 = 0x1000 | (u64{4} << 14) | (u64{0x13} << 20) | (u64{8} << 26) |
                                         (u64{7} << 30) | (u64{1} << 34) | (u64{2} << 35) | (u64{0x3000} << 37) |
                                         (u64{2} << 51) | (u64{1} << 55) | (u64{3} << 56) | (u64{4} << 61);
    return gs;
}

TEST(StateDump, EnvironmentAndContextText) {
    zvtest::TempDir dir;
    auto gs = GoldenState();
    const std::string path = (dir.path() / "00001_context.txt").string();
    gs->m_environment.Dump(path);
    // The environment's dump starts the file anew and the context's appends to it, so this order
    // of calls is the one that yields the golden text.
    gs->m_environment.CTXT[0].Dump(path);
    EXPECT_EQ(ReadFile(path), kGolden);
    // Dumped again, the environment replaces the file.
    gs->m_environment.Dump(path);
    // XYOFFSET heads the context's part, so the text before it is exactly the environment's share:
    // PRIM to TRXREG and the blank line that closes it.
    EXPECT_EQ(ReadFile(path), std::string(kGolden).substr(0, std::string(kGolden).find("XYOFFSET:")));
}

// A dump whose file cannot be opened writes nothing anywhere and leaves the next dump whole.
TEST(StateDump, AFileThatCannotBeOpenedIsSkipped) {
    zvtest::TempDir dir;
    auto gs = GoldenState();
    // The parent folder does not exist, and a dump must not create it to make the path work.
    const std::string missing = dir.file("missing/00001_context.txt");
    const std::string folder = dir.path().string();  // a folder where the file should be
    for (const std::string& bad : {missing, folder}) {
        SCOPED_TRACE(bad);
        gs->m_environment.Dump(bad);
        gs->m_environment.CTXT[0].Dump(bad);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    // An empty folder also shows that neither failed dump left a file under some other name.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const std::string good = dir.file("00002_context.txt");
    // The same state object writes the good file, so anything a failed open left behind in it
    // would show as a difference from the golden text.
    gs->m_environment.Dump(good);
    gs->m_environment.CTXT[0].Dump(good);
    EXPECT_EQ(ReadFile(good), kGolden);
}

}  // namespace
