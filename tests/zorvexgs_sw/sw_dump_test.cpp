// The software renderer's pictures of a dumped draw: the raw texture, the target and the depth
// buffer before the draw, each texture level as the draw reads it and its palette, then the target
// and the depth buffer after it. The pictures reach the test through the encoder's sink.
#include "../zorvexgs_state/draw_rig.h"
#include "GS/GS.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "sw_dump_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace swtest {
namespace {

using drawtest::Packet;
using drawtest::Upload;
using isa_native::GSRendererSW;
namespace R = drawtest;

constexpr u32 kTexBp = 0x1000, kClutBp = 0x1400, kZbp = 0x100;  // ZBP in pages: block 0x2000
constexpr u32 kZ = 0x12345;

u32 PaletteEntry(int k) { return 0x80000000u | static_cast<u32>(k) * 0x00010203u; }

struct Case {
    const char* name;
    u32 fpsm, tpsm;
    std::vector<std::string> pictures;  // in the order they are made
};

TEST(SwDump, ADumpedDrawHandsOverItsPicturesByName) {
    const Case cases[] = {
        {"a palette texture into a 32-bit frame", 0, 0x13,
         {"itexraw_01000_P_8.bmp", "rt0_00000_C_32.bmp", "rz0_02000_Z_32.bmp", "itex0_01000_P_8.bmp",
          "itexp_01400_C_32.bmp", "rt1_00000_C_32.bmp", "rz1_02000_Z_32.bmp"}},
        {"16-bit sprites over a 16-bit texture: the 32-bit views too", 2, 2,
         {"itexraw_01000_32bits.bmp", "itexraw_01000_C_16.bmp", "rt0_00000_32bits.bmp", "rt0_00000_C_16.bmp",
          "rz0_02000_Z_32.bmp", "itex0_01000_C_16.bmp", "rt1_00000_32bits.bmp", "rt1_00000_C_16.bmp",
          "rz1_02000_Z_32.bmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DumpWindow window;
        auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 2);
        ASSERT_NE(r, nullptr);
        std::vector<Packet> packets;
        const bool palette = c.tpsm == 0x13;
        if (palette) {
            std::vector<u8> clut(1024), indices(256);
            for (int k = 0; k < 256; k++) {
                const u32 e = PaletteEntry(k);
                std::memcpy(&clut[static_cast<size_t>(k) * 4], &e, 4);
                indices[static_cast<size_t>(k)] = static_cast<u8>((k % 16 + k / 16) & 0xFF);
            }
            // CSM1 keeps entries 8-15 of each 32 swapped with 16-23: the index order above only
            // holds for the first eight, which is all the check below reads.
            packets.push_back(Upload(kClutBp, 1, 0, 16, 16, clut));
            packets.push_back(Upload(kTexBp, 1, 0x13, 16, 16, indices));
        } else {
            packets.push_back(Upload(kTexBp, 1, c.tpsm, 16, 16, std::vector<u8>(512, 0x5A)));
        }
        const u64 tex0 = u64{kTexBp} | (u64{1} << 14) | (u64{c.tpsm} << 20) | (u64{4} << 26) | (u64{4} << 30) |
                         (u64{1} << 34) | (u64{1} << 35) | (palette ? (u64{kClutBp} << 37) | (u64{1} << 61) : 0);
        Packet draw;
        draw.AD({{R::FRAME_1, u64{0} | (u64{1} << 16) | (u64{c.fpsm} << 24)},
                 {R::ZBUF_1, u64{kZbp}},
                 {R::TEST_1, (u64{1} << 16) | (u64{1} << 17)},
                 {R::XYOFFSET_1, 0},
                 {R::SCISSOR_1, R::Scissor(0, 63, 0, 63)},
                 {R::TEX0_1, tex0},
                 {R::CLAMP_1, 1 | (1u << 2)},
                 {R::PRIM, R::PrimValue(6, R::kTME | R::kFST)},
                 {R::RGBAQ, 0x80808080u | (u64{R::FloatBits(1.0f)} << 32)},
                 {R::UV, 0},
                 {R::XYZ2, u64{kZ} << 32},
                 {R::UV, u64{16 * 16} | (u64{16 * 16} << 16)},
                 {R::XYZ2, u64{16 * 16} | (u64{16 * 16} << 16) | (u64{kZ} << 32)}});
        packets.push_back(draw);
        for (const Packet& p : packets)
            r->Transfer<3>(p.bytes.data(), p.Qwords());
        r->Flush(GSState::UNKNOWN);
        static_cast<GSRendererSW&>(*r).Sync(0);

        std::vector<std::string> names;
        for (const DumpPicture& p : window.pictures) {
            names.push_back(p.name);
            EXPECT_EQ(p.prefix, window.pictures.front().prefix) << "every picture of one draw: " << p.name;
        }
        EXPECT_EQ(names, c.pictures);
        auto find = [&](const std::string& name) -> const DumpPicture* {
            for (const DumpPicture& p : window.pictures)
                if (p.name == name)
                    return &p;
            return nullptr;
        };
        // The target and depth pictures cover the draw's rectangle (right and bottom exclusive).
        const DumpPicture* before = find(c.pictures[palette ? 1 : 3]);
        const DumpPicture* after = find(palette ? "rt1_00000_C_32.bmp" : "rt1_00000_C_16.bmp");
        const DumpPicture* depth = find("rz1_02000_Z_32.bmp");
        ASSERT_TRUE(before && after && depth);
        EXPECT_EQ(before->w, 17);
        EXPECT_EQ(before->h, 17);
        EXPECT_EQ(before->pixels[0], 0u) << "the target before the draw";
        EXPECT_EQ(depth->pixels[0], kZ) << "the depth after it";
        if (palette) {
            // Texel (x, y) is index x + y: through the palette in the level's picture and the frame.
            const DumpPicture* level = find("itex0_01000_P_8.bmp");
            const DumpPicture* clut = find("itexp_01400_C_32.bmp");
            ASSERT_TRUE(level && clut);
            EXPECT_EQ(level->w, 16);
            EXPECT_EQ(clut->w, 256);
            EXPECT_EQ(clut->h, 1);
            for (int k = 0; k < 8; k++)
                EXPECT_EQ(clut->pixels[static_cast<size_t>(k)], PaletteEntry(k)) << k;
            EXPECT_EQ(level->pixels[2 * 16 + 3], PaletteEntry(5));
            EXPECT_EQ(after->pixels[2 * 17 + 3], PaletteEntry(5));
        }
    }
}

}  // namespace
}  // namespace swtest
