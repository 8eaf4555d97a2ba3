// The diagnostic dumps in a folder of their own: a draw's vertex file, the transfer list, the reason
// line, and the register dump of a vertical sync, each against its expected text.
#include "tests/zorvexgs_state/renderer_kit.h"
#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing dump shows up as a text
// mismatch in the comparison that follows.
std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The dump window open for every draw of every frame, its files in a fresh folder.
struct DumpFolder {
    // Built before the constructor body runs, so the guard exists before GSConfig is changed; as
    // the first member it is also destroyed last, after the folder has been removed.
    rendkit::GlobalsGuard globals;
    fs::path dir;
    DumpFolder() {
        // The process id keeps test programs running side by side apart. Within one process the
        // path is the same each time, so only one DumpFolder may be alive at once.
        dir = fs::temp_directory_path() / ("zvdump_" + std::to_string(::getpid()));
        // Leftovers from an earlier run with the same process id would otherwise appear in Files()
        // and break the exact file lists.
        fs::remove_all(dir);
        fs::create_directories(dir);
        GSConfig.DumpDraws = 1;
        GSConfig.HwDumpFolder = GSConfig.SwDumpFolder = dir.string();
    }
    ~DumpFolder() { fs::remove_all(dir); }
    std::vector<std::string> Files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir))
            v.push_back(e.path().filename().string());
        // directory_iterator returns entries in no specified order; sorting makes the result
        // comparable with a literal list.
        std::sort(v.begin(), v.end());
        return v;
    }
};

// Each draw leaves its vertex and transfer files, as the flush asks for them.
class DumpingRenderer final : public rendkit::ScriptedRenderer {
public:
    void Draw() override {
        // The counter has already moved on when Draw runs: a test that sets s_n to 6 gets files
        // starting with 00007. The cast matches the %lld in the path format.
        const long long n = static_cast<long long>(s_n);
        DumpVertices(GetDrawDumpPath("%05lld_vertex.txt", n));
        DumpTransferList(GetDrawDumpPath("%05lld_transfers.txt", n));
    }
};

TEST(DumpDraw, SpriteVertexFileMatchesItsText) {
    // Declared before the stage, so the options are set when the renderer is built and the folder
    // outlives it.
    DumpFolder folder;
    rendkit::Stage<DumpingRenderer> st;
    DumpingRenderer& r = *st.renderer;
    // Red is the lowest byte. Alpha is widened first because 128 << 24 does not fit a signed int.
    const u64 rgba = 10 | (20 << 8) | (30 << 16) | (u64{128} << 24);
    auto xyz = [](u32 x, u32 y, u32 z) { return u64{x} | (u64{y} << 16) | (u64{z} << 32); };
    auto uv = [](u32 u, u32 v) { return u64{u} | (u64{v} << 16); };
    staterig::Packet p;
    // Positions are in 1/16 pixel and include the 0x8000 offset set through 0x18: 0x8000 + 100 *
    // 16 less 0x8000 is 1600, dumped as 100.0000. Each UV write must come before its position
    // write, since the position write stores the vertex with the values current at that moment.
    p.ad({{0x4C, u64{10} << 16},  // a 640-wide frame
          {0x4E, u64{0x100}},
          {0x18, u64{0x8000} | (u64{0x8000} << 32)},
          {0x40, u64{0} | (u64{639} << 16) | (u64{0} << 32) | (u64{447} << 48)},
          {0x00, 0x116},  // sprite, textured, UV coordinates
          {0x01, rgba},
          {0x03, uv(8 * 16, 4 * 16)},
          {0x05, xyz(0x8000 + 100 * 16, 0x8000 + 50 * 16, 5)},
          {0x03, uv(72 * 16, 68 * 16)},
          {0x05, xyz(0x8000 + 200 * 16, 0x8000 + 150 * 16, 5)}},
         true);
    GSState::s_n = 6;
    r.Transfer<3>(p.data(), p.qwords());
    r.Flush(GSFlushReason::GSTRANSFER);
    ASSERT_EQ(GSState::s_n, 7u);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"00007_vertex.txt"}) << "no transfer: no list file";
    // The eq_ fields are 1 where both vertices agree: Z is 5 in both, while X runs from 100 to 200
    // and gives 0.
    const std::string want =
        "flush_reason: \"GS TRANSFER\"\n"
        "\n"
        "vertex: # SPRITE\n"
        "  - {X:   100.0000, Y:    50.0000, Z:          5, U:     8.0000, V:     4.0000, R:  10, G:  20, B:  30, A: "
        "128} # 0\n"
        "  - {X:   200.0000, Y:   150.0000, Z:          5, U:    72.0000, V:    68.0000, R:  10, G:  20, B:  30, A: "
        "128} # 1\n"
        "\n"
        "vertex_trace:\n"
        "min_xyz: {X:   100.0000, Y:    50.0000, Z:          5}\n"
        "max_xyz: {X:   200.0000, Y:   150.0000, Z:          5}\n"
        "min_uv: {U:     8.0000, V:     4.0000}\n"
        "max_uv: {U:    72.0000, V:    68.0000}\n"
        "min_rgba: {R:  10, G:  20, B:  30, A: 128}\n"
        "max_rgba: {R:  10, G:  20, B:  30, A: 128}\n"
        "\n"
        "eq_xyz: {X: 0, Y: 0, Z: 1}\n"
        "eq_uv: {U: 0, V: 0}\n"
        "eq_rgba: {R: 1, G: 1, B: 1, A: 1}\n";
    EXPECT_EQ(Read(folder.dir / "00007_vertex.txt"), want);
}

TEST(DumpDraw, ReasonLineNamesAPossibleContextChange) {
    struct Row {
        GSFlushReason reason;
        u32 dirty;
        const char* line;
    };
    const Row rows[] = {
        {GSFlushReason::VERTEXCOUNT, 1u << DIRTY_REG_TEX0, "flush_reason: \"VERTEX COUNT AND POSSIBLE CONTEXT CHANGE\""},
        {GSFlushReason::VERTEXCOUNT, 0, "flush_reason: \"VERTEX COUNT\""},
        {GSFlushReason::CONTEXTCHANGE, 1u << DIRTY_REG_TEX0, "flush_reason: \"CONTEXT CHANGE\""},
    };
    DumpFolder folder;
    rendkit::Stage<> st;
    for (const Row& r : rows) {
        // Reason and dirty bits are set by hand and no draw is queued, so the line depends on
        // these two fields alone. A context change as the reason gets no suffix even with a dirty
        // bit.
        st.renderer->m_flush_reason = r.reason;
        st.renderer->m_dirty_regs = r.dirty;
        // All rows share one path, so each dump has to replace the previous text for its own first
        // line to be found.
        const fs::path path = folder.dir / "reason.txt";
        st.renderer->DumpVertices(path.string());
        const std::string text = Read(path);
        EXPECT_EQ(text.substr(0, text.find('\n')), r.line);
    }
    st.renderer->DumpVertices((folder.dir / "missing" / "x.txt").string());
    EXPECT_FALSE(fs::exists(folder.dir / "missing")) << "a file that cannot be made is skipped";
}

TEST(DumpTransfers, ListHoldsTheTransfersSinceThePreviousDraw) {
    DumpFolder folder;
    rendkit::Stage<> st;
    auto blit = [](u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm) {
        GIFRegBITBLTBUF b;
        b.U64 = u64{sbp} | (u64{sbw} << 16) | (u64{spsm} << 24) | (u64{dbp} << 32) | (u64{dbw} << 48) |
                (u64{dpsm} << 56);
        return b;
    };
    // With the counter at 10, the entries stamped 9 are expected in the list and the one stamped 8
    // is left out.
    GSState::s_n = 10;
    auto& list = st.renderer->m_transfer_list;
    list.push_back({blit(0x100, 2, 0, 0x500, 2, 0), 8, GSVector4i(0, 0, 8, 8), 0});  // before the previous draw
    // The last field selects the type: 0 is EE_to_GS, 1 is GS_to_GS and 3 is clear. Only GS_to_GS
    // prints the source fields as well.
    list.push_back({blit(0, 0, 0, 0x1a40, 10, 0), 9, GSVector4i(0, 0, 64, 32), 0});
    list.push_back({blit(0, 0, 0, 0x2000, 4, 0x13), 9, GSVector4i(0, 0, 16, 16), 0});
    list.push_back({blit(0x1a40, 10, 0, 0x3000, 10, 2), 9, GSVector4i(8, 8, 40, 24), 1});
    list.push_back({blit(0, 0, 0, 0x3000, 10, 0), 9, GSVector4i(0, 0, 4, 4), 3});
    const fs::path path = folder.dir / "00010_transfers.txt";
    st.renderer->DumpTransferList(path.string());
    // Formats print in hexadecimal with a prefix, except that zero is a bare 0: 0x13 stays 0x13,
    // and 0 is not 0x0.
    const std::string want =
        "- type: EE_to_GS\n"
        "  BITBLTBUF: {DBP: 0x1a40, DBW: 10, DPSM: 0} # C_32\n"
        "  rect: [0, 0, 64, 32]\n"
        "\n"
        "- type: EE_to_GS\n"
        "  BITBLTBUF: {DBP: 0x2000, DBW: 4, DPSM: 0x13} # P_8\n"
        "  rect: [0, 0, 16, 16]\n"
        "\n"
        "- type: GS_to_GS\n"
        "  BITBLTBUF: {SBP: 0x1a40, SBW: 10, SPSM: 0, DBP: 0x3000, DBW: 10, DPSM: 0x2} # C_32 -> C_16\n"
        "  rect: [8, 8, 40, 24]\n"
        "\n"
        "- type: clear\n"
        "  BITBLTBUF: {DBP: 0x3000, DBW: 10, DPSM: 0} # C_32\n"
        "  rect: [0, 0, 4, 4]\n";
    EXPECT_EQ(Read(path), want);

    // Nothing since the previous draw: no file at all.
    GSState::s_n = 11;
    const fs::path none = folder.dir / "00011_transfers.txt";
    // The newest entry is stamped 9, one short of the 10 that a counter of 11 looks for.
    st.renderer->DumpTransferList(none.string());
    EXPECT_FALSE(fs::exists(none));
}

TEST(DumpVSync, RegisterDumpMatchesItsText) {
    DumpFolder folder;
    rendkit::Stage<> st;
    GSConfig.SetFlag(kGSFlagSaveRegisterDumps, true);
    GSPrivRegSet& r = st.regs;
    r.PMODE = 0x8001;
    // The base is counted in pages of 32 blocks, and the dump prints blocks: 0x10 * 32 = 0x200.
    r.DISPFB1 = 0x10 | (u64{10} << 9);
    r.DISPLAY1 = u64{636} | (u64{50} << 12) | (u64{3} << 23) | (u64{2559} << 32) | (u64{447} << 44);
    r.SMODE1 = u64{2} << 13;
    r.SMODE2 = 1;
    r.SYNCV = 1;
    // Different halves show the word order: U32_0 is the low word 0x55667788.
    r.SYNCH1 = 0x1122334455667788ull;
    r.CSR = 0x1234;
    // Red is the low byte, so this is R 1, G 2, B 3, printed in the order B, G, R.
    r.BGCOLOR = 0x030201;
    r.EXTBUF = 0x2A | (u64{5} << 14) | (u64{1} << 20);
    r.EXTDATA = 7 | (u64{9} << 12) | (u64{2} << 23) | (u64{1} << 27) | (u64{639} << 32) | (u64{223} << 44);
    // Nothing is queued, so the vertical sync leaves the counter at 20; with frame 3 the file name
    // becomes 00020_f00003.
    GSState::s_n = 20;
    g_perfmon.SetFrame(3);
    st.renderer->VSync(0, true, false);
    const fs::path path = folder.dir / "00020_f00003_vsync_gs_reg.txt";
    ASSERT_TRUE(fs::exists(path)) << folder.Files().size();
    // The dump counts circuits from 0, so DISPFB1 and DISPLAY1 appear as DISPFB0 and DISPLAY0.
    const std::string want =
        "DISPFB0: { BP: 0x00200, BW: 10, PSM: 0, DBX: 0, DBY: 0 }\n"
        "DISPLAY0: { DX: 636, DY: 50, DW: 2559, DH: 447, MAGH: 3, MAGV: 0 }\n"
        "PMODE: { EN1: 1, EN2: 0, CRTMD: 0, MMOD: 0, AMOD: 0, SLBG: 0, ALP: 128 }\n"
        "SMODE1: { CLKSEL: 0, CMOD: 2, EX: 0, GCONT: 0, LC: 0, NVCK: 0, PCK2: 0, PEHS: 0, PEVS: 0, PHS: 0, PRST: 0, "
        "PVS: 0, RC: 0, SINT: 0, SLCK: 0, SLCK2: 0, SPML: 0, T1248: 0, VCKSEL: 0, VHP: 0, XPCK: 0 }\n"
        "SMODE2: { INT: 1, FFMD: 0, DPMS: 0 }\n"
        "SRFSH: { U32_0: 0x00000000, U32_1: 0x00000000 }\n"
        "SYNCH1: { U32_0: 0x55667788, U32_1: 0x11223344 }\n"
        "SYNCH2: { U32_0: 0x00000000, U32_1: 0x00000000 }\n"
        "SYNCV: { VBP: 0, VBPE: 0, VDP: 0, VFP: 1, VFPE: 0, VS: 0 }\n"
        "CSR: { U32_0: 0x00001234, U32_1: 0x00000000 }\n"
        "BGCOLOR: { B: 3, G: 2, R: 1 }\n"
        "EXTBUF: { BP: 0x0002a, BW: 5, FBIN: 1, WFFMD: 0, EMODA: 0, EMODC: 0, WDX: 0, WDY: 0 }\n"
        "EXTDATA: { SX: 7, SY: 9, SMPH: 2, SMPV: 1, WW: 639, WH: 223 }\n"
        "EXTWRITE: { EN: 0 }\n";
    EXPECT_EQ(Read(path), want);
    EXPECT_EQ(folder.Files().size(), 1u) << "no transfers, so no list beside it";
}

TEST(DumpVSync, ClosedWindowWritesNothing) {
    DumpFolder folder;
    rendkit::Stage<> st;
    GSConfig.SetFlag(kGSFlagSaveRegisterDumps, true);
    // Undoes the 1 set by DumpFolder. The register dump flag stays on, so the empty folder is due
    // to the closed window and not to a missing option.
    GSConfig.DumpDraws = 0;
    st.renderer->VSync(0, true, false);
    EXPECT_TRUE(folder.Files().empty());
}

}  // namespace
