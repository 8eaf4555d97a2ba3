// Palette-building draws through the whole draw: the draw is recognised, drawn on the CPU into GS
// memory, and the palette loader then reads the drawn entries from there. The same packets go to the
// program's GS front end with its CPU rasterizer and palette loader; both loaders must hold the same
// colours for every entry.
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;

constexpr u32 kPsmT8 = 0x13, kPsmT4 = 0x14;
constexpr u32 kPaletteBlock = 0x2000;  // page 0x100, one page wide
constexpr u32 kTextureBlock = 0x2800;

u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc, u32 tfx, u32 cbp = 0, u32 cld = 0) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{tcc} << 34) |
           (u64{tfx} << 35) | (u64{cbp} << 37) | (u64{cld} << 61);
}
u64 Rgba(u32 c) { return u64{c} | (u64{0x3F800000} << 32); }
u64 Xy(int x, int y) { return hwq::Xyz(static_cast<u32>(x * 16), static_cast<u32>(y * 16)); }
u64 UvAt(int u, int v) { return hwq::Uv(static_cast<u32>(u * 16), static_cast<u32>(v * 16)); }
// Distinct colours, alpha kept in GS range.
u32 Entry(int i) { return 0x10000000u * static_cast<u32>(i & 7) + 0x00010203u * static_cast<u32>(i * 7 + 1); }

// The texture of a palette format whose CSM1 palette is loaded from the drawn buffer.
u64 PaletteLoad(u32 tex_psm) { return Tex0(0x3000, 1, tex_psm, 4, 4, 1, 1, kPaletteBlock, 1); }

// The program's GS with its CPU rasterizer; its palette loader's table is read back per entry.
class ProgramGS {
public:
    explicit ProgramGS(const u8* mem) : m_vram(mem, mem + GSLocalMemory::m_vmsize) {
        m_regs.reset();
        m_gs.init(m_vram.data(), static_cast<uint32_t>(m_vram.size()), &m_regs);
        m_gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
    }
    void Send(const Packet& p) { m_gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3); }
    // Entry n of a palette loaded with CPSM PSMCT32 and CSA 0.
    u32 Palette(int n) {
        m_gs.readLocalMemory();  // every queued draw is drawn
        const auto* backend = dynamic_cast<const GSCpuBackend*>(m_gs.rasterBackend());
        EXPECT_NE(backend, nullptr);
        if (!backend)
            return 0;
        const uint16_t* t = backend->HookClutTable();
        return t[n] | (u32{t[256 + n]} << 16);
    }

private:
    std::vector<u8> m_vram;
    GSRegisters m_regs;
    GS m_gs;
};

// A 1-page-wide PSMCT32 buffer at the palette block, depth masked: a palette draw's registers.
Packet PaletteSetup(u32 prim) {
    return Packet().AD({{FRAME_1, Frame(kPaletteBlock / 32, 1, 0)},
                        {ZBUF_1, Zbuf(0x180, 0, true)},
                        {XYOFFSET_1, 0},
                        {SCISSOR_1, Scissor(0, 63, 0, 31)},
                        {TEST_1, hwtest::TestReg{}.value()},
                        {TEX1_1, 0},
                        {CLAMP_1, 0},
                        {ALPHA_1, 0},
                        {PRIM, PrimValue(prim)}});
}

struct PaletteRow {
    const char* name;
    Packet draw;
    u32 tex_psm;
    bool preloaded;  // the palette was loaded from the buffer before the draw wrote it
    bool texflush;
    // The aggressive recogniser takes it too: points, or sprites into the loaded palette's page.
    bool aggressive;
};

std::vector<PaletteRow> Rows() {
    std::vector<PaletteRow> rows;
    {
        Packet p = PaletteSetup(6);
        p.AD({{RGBAQ, Rgba(0x80402010)}, {XYZ2, Xy(0, 0)}, {XYZ2, Xy(16, 1)}});
        rows.push_back({"one 16x1 sprite", p, kPsmT4, false, true, false});
    }
    {
        Packet p = PaletteSetup(6);
        for (int i = 0; i < 16; i++)
            p.AD({{RGBAQ, Rgba(Entry(i))}, {XYZ2, Xy(i, 0)}, {XYZ2, Xy(i + 1, 1)}});
        rows.push_back({"sixteen 1x1 sprites", p, kPsmT4, false, true, false});
        rows.push_back({"sixteen 1x1 sprites over a loaded palette", p, kPsmT4, true, true, true});
        rows.push_back({"sixteen 1x1 sprites, no texture flush", p, kPsmT4, true, false, true});
    }
    {
        Packet p = PaletteSetup(0);
        for (int i = 0; i < 16; i++)
            p.AD({{RGBAQ, Rgba(Entry(i + 3))}, {XYZ2, Xy(i, 0)}});
        rows.push_back({"sixteen points", p, kPsmT4, false, true, true});
    }
    {
        Packet p = PaletteSetup(6);
        for (int y = 0; y < 16; y++)
            p.AD({{RGBAQ, Rgba(Entry(y * 5))}, {XYZ2, Xy(0, y)}, {XYZ2, Xy(16, y + 1)}});
        rows.push_back({"256 entries in sixteen rows", p, kPsmT8, true, true, true});
    }
    {
        // Sixteen texels copied 1:1 from a PSMCT32 texture: the colours are whatever memory holds.
        Packet p = PaletteSetup(6 | drawtest::kTME | drawtest::kFST);
        p.AD({{TEX0_1, Tex0(kTextureBlock, 1, 0, 4, 4, 1, 1)},
              {RGBAQ, Rgba(0x80808080)},
              {UV, UvAt(0, 0)},
              {XYZ2, Xy(0, 0)},
              {UV, UvAt(16, 1)},
              {XYZ2, Xy(16, 1)}});
        rows.push_back({"a texture row copied", p, kPsmT4, false, true, false});
    }
    return rows;
}

class PaletteDrawTest : public ClearTest {};

TEST_F(PaletteDrawTest, TheLoaderReadsTheDrawnEntriesFromGSMemory) {
    for (const u8 mode : {1, 2}) {
        for (const PaletteRow& c : Rows()) {
            if (mode == 2 && !c.aggressive)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << (mode == 2 ? ", aggressive" : ""));
            GSConfig.CpuClutRender = mode;
            FillMemory(0xC107 + static_cast<u32>(c.draw.bytes.size()));
            const std::vector<u8> before(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
            ProgramGS program(before.data());
            ProgramGS untouched(before.data());  // the palette memory held before the draw

            std::vector<Packet> packets;
            if (c.preloaded)
                packets.push_back(Packet().AD({{TEX0_1, PaletteLoad(c.tex_psm)}}));
            packets.push_back(c.draw);
            if (c.texflush)
                packets.push_back(Packet().AD({{TEXFLUSH, 0}}));
            const u64 load = PaletteLoad(c.tex_psm);
            packets.push_back(Packet().AD({{TEX0_1, load}}));
            for (const Packet& p : packets) {
                Send(p);
                program.Send(p);
            }
            untouched.Send(Packet().AD({{TEX0_1, load}}));

            GSClut& clut = r->m_local_mem.m_clut;
            GIFRegTEX0 tex0;
            tex0.U64 = load;
            clut.Read32(tex0, r->m_environment.TEXA);
            const int count = c.tex_psm == kPsmT8 ? 256 : 16;
            int differing = 0, drawn = 0;
            for (int i = 0; i < count; i++) {
                const u32 want = program.Palette(i);
                if (clut.m_buff32[i] != want && differing++ < 4)
                    ADD_FAILURE() << "entry " << i << ": " << std::hex << clut.m_buff32[i] << " instead of " << want;
                drawn += want != untouched.Palette(i);
            }
            EXPECT_EQ(differing, 0);
            // Equal, and not because neither palette saw the draw.
            EXPECT_GT(drawn, 0);
            // The draw was settled on the CPU: the library's memory holds it too.
            EXPECT_NE(std::memcmp(r->m_local_mem.vm8 + size_t{kPaletteBlock} * 256,
                                  before.data() + size_t{kPaletteBlock} * 256, 8192),
                      0);
            Flush();
        }
    }
}

}  // namespace
