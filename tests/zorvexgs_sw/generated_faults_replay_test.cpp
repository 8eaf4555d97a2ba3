// Faults the scene generator (scene_generator.h) found in the hardware renderer, each cut down to the
// steps that show it and replayed by kivo_zorvex_replay --check on the software renderer and on the
// hardware renderer at internal resolution 1 and 2 against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace generatedfaults {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options.
using FaultRow = generatedrows::Row;

class GeneratedFaults : public generatedrows::ScaledRows {};

TEST_P(GeneratedFaults, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    generatedrows::ExpectScaledRowMatches(GetParam(), "fault_");
}

void UploadPastTheEndOntoAFrame(Builder& b, u32 psm) {
    b.shown = {0, 8, CT32, 512, 64};
    b.Regs({{FRAME_1, 0x80000}, {ZBUF_1, 0x1000001FF}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000},
            {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
    b.Prim(0x6, {{0x5BB7C91, 0, 0, 0, 0, 0x29D}, {0x5BB7C91, 0, 0, 512, 64, 0x29D}});
    b.Vsync();
    // Pages 504 on, 10 to a row: its columns 6 and 7 of the second page row are pages 520 and 521,
    // memory's 8 and 9, inside the frame.
    b.Upload(0x3F00, 10, psm, 384, 3, 128, 182, 483766);
    b.Vsync();
}

// Seed 381's frame: a PSMCT16S (or `frame_psm`) buffer at page 133, 8 pages wide, one sprite drawn
// into it; then `transfer` writes part of its pages in another layout of the same pages. With
// `shown` the display shows that buffer at memory's start at a vsync before the transfer (a target
// of the display's format there).
void TransferOverADrawnFrame(Builder& b, u32 frame_psm, const std::function<void(Builder&)>& transfer,
                             const Display* shown = nullptr) {
    b.shown = shown ? *shown : Display{133, 8, frame_psm, 512, 64};
    b.Regs({{FRAME_1, 0x80085 | (u64{frame_psm} << 24)}, {ZBUF_1, 0x1000000CB}, {XYOFFSET_1, 0x0},
            {SCISSOR_1, 0x3F000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Prim(0x6, {{0x1C48C2CE, 0, 0, 0, 0, 0x277B40}, {0x1C48C2CE, 0, 0, 354, 40, 0x277B40}});
    if (shown)
        b.Vsync();
    transfer(b);
    b.Vsync();
}

// Seed 615's frame: a masked PSMCT16S sprite into a buffer two pages wide at page 385, then an
// upload at the width `shown` shows it at (one page), over part of it.
void UploadAtTheShownWidthOverATwoPageFrame(Builder& b, const Display& shown) {
    b.shown = {385, 2, CT16S, 128, 64};
    b.Show(shown);
    b.Regs({{FRAME_1, 0xFF0000000A020181}, {ZBUF_1, 0x1000000B1}, {XYOFFSET_1, 0x7E0000007C00},
            {SCISSOR_1, 0x3F0000007F0000}, {TEST_1, 0x30C73}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000000080}});
    b.Prim(0x6, {{0x4F8F49B1, 0, 0, 1984, 2016, 0x27E3}, {0x4F8F49B1, 126, 64, 2110, 2080, 0x27E3}});
    b.Upload(0x3020, 2, CT16S, 0, 6, 96, 47, 747151);
    b.Vsync();
}

// Seed 449's frame: a PSMCT32 buffer at page 154, 8 pages wide, gets two pixels by `first` (two
// points, or one line between them), then a sprite into a buffer of the same width a page on, whose
// target loads those pages from GS memory, and a textured sprite back in the first. The display
// grows the first buffer's target; a draw at 9 pages wide and a display at 8 make new targets over
// the pages, and a sprite under an alpha test that keeps the alpha blends beside the two pixels.
void PixelsBeforeABufferAPageOn(Builder& b, const std::function<void(Builder&)>& first) {
    b.shown = {154, 8, CT32, 512, 224};
    b.Regs({{FRAME_1, 0x8009A}, {ZBUF_1, 0x1020000B5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
            {TEST_1, 0x3318F}, {ALPHA_1, 0x2C00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x8000000080}});
    first(b);
    b.Regs({{FRAME_1, 0x8009B}});
    b.Prim(0x6, {{0x62333EA5, 0, 0, 107, 62, 0xE162}, {0x62333EA5, 61, 126, 168, 188, 0xE162}});
    b.Regs({{FRAME_1, 0x8009A}, {ZBUF_1, 0x1000000DD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x2D000000CC0000},
            {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD5CA0B9A0}, {CLAMP_1, 0x1002000009}, {TEX1_1, 0x0}});
    b.Prim(0x116, {{0x3C9AC15A, 77, 0, 13, 11, 0xDA38}, {0x3C9AC15A, 133, 48, 69, 59, 0xDA38}});
    b.Vsync();
    b.Regs({{FRAME_1, 0x9009A}});
    b.Prim(0x0, {{0x18E5BF6E, 0, 0, 66, 2, 0xA310}});
    b.Prim(0x0, {{0x5D0F58F4, 0, 0, 139, 31, 0x5ED8}});
    b.Vsync();
    b.Regs({{FRAME_1, 0x8009A}, {ZBUF_1, 0x100000079}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
            {TEST_1, 0x33451}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
    b.Prim(0x6, {{0x2A3EDE2D, 0, 0, 119, 128, 0x1392}, {0x2A3EDE2D, 49, 20, 168, 148, 0x1392}});
    b.Prim(0x6, {{0x11116F8A, 0, 0, 344, 44, 0xD5C0}, {0x11116F8A, 164, 75, 508, 119, 0xD5C0}});
    b.Vsync();
}

const FaultRow kFaults[] = {
    // PSMCT16 and PSMCT16S lay the same pixels of a page at other places, and so do PSMZ16 and
    // PSMZ16S: a move or upload in one layout over a target drawn in the other writes other pixels of
    // the target than its rectangle names there. Those pixels must come back from GS memory; the
    // target reloaded the rectangle's own pixels, and its write-back put the drawn ones over the
    // transfer.
    {"Ct16MoveOverACt16sFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         TransferOverADrawnFrame(b, CT16S, [](Builder& t) { t.Move(0x0, 11, CT16, 395, 0, 0x10A0, 8, CT16, 142, 6, 208, 32); });
     }},
    {"Ct16sMoveOverACt16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         TransferOverADrawnFrame(b, CT16, [](Builder& t) { t.Move(0x0, 11, CT16S, 395, 0, 0x10A0, 8, CT16S, 142, 6, 208, 32); });
     }},
    // The same moves from a buffer the display showed: both sides have targets, and a copy between
    // them on the device puts the source's pixels at the same places in the other layout.
    {"Ct16MoveFromAShownBufferOverACt16sFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         const Display shown{0, 11, CT16, 704, 32};
         TransferOverADrawnFrame(
             b, CT16S, [](Builder& t) { t.Move(0x0, 11, CT16, 395, 0, 0x10A0, 8, CT16, 142, 6, 208, 32); }, &shown);
     }},
    {"Ct16sMoveFromAShownBufferOverACt16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         const Display shown{0, 11, CT16S, 704, 32};
         TransferOverADrawnFrame(
             b, CT16, [](Builder& t) { t.Move(0x0, 11, CT16S, 395, 0, 0x10A0, 8, CT16S, 142, 6, 208, 32); }, &shown);
     }},
    {"Ct16UploadOverACt16sFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         TransferOverADrawnFrame(b, CT16S, [](Builder& t) { t.Upload(0x10A0, 8, CT16, 142, 6, 208, 32, 442180); });
     }},
    // A write of 32-bit words over 16-bit pixels (seed 66: PSMZ24 over a PSMCT16S frame) changes both
    // halves of each word: the alpha bit of one pixel lies in the written bytes as much as its colour.
    // The target reloaded only the colour the write's format holds and kept its own alpha bits.
    {"Z24UploadOverACt16sFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         TransferOverADrawnFrame(b, CT16S, [](Builder& t) { t.Upload(0x10A0, 8, Z24, 96, 8, 32, 12, 442180); });
     }},
    {"T8hUploadOverACt16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         TransferOverADrawnFrame(b, CT16, [](Builder& t) { t.Upload(0x10A0, 8, T8H, 96, 8, 32, 12, 442180); });
     }},
    // A depth-only clear with ZBP equal to FBP (PSMZ32 under a masked PSMCT16 frame), then a sprite
    // into the same frame textured from the depth buffer's third page row (REGION_CLAMP in V from
    // 23): the texture is a view of the depth target, which the frame's lookup drops (a 16-bit
    // buffer drawn over its pages). The view must outlive the target for the draw, and its texels
    // start at the texture's corner in the target, not at the first row the draw reads. The clear
    // fills that page row whole: PSMCT32 reads PSMZ32's blocks in another order inside a page.
    {"DepthViewOfATargetTheFrameLookupDrops", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {274, 9, CT16, 576, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF02090112}, {ZBUF_1, 0x112}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x11FB4F07, 0, 0, 0, 0, 0x8836F7}, {0x11FB4F07, 0, 0, 576, 96, 0x8836F7}});
         b.Regs({{FRAME_1, 0x2090112}, {ZBUF_1, 0x10000015F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7600000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xD500008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1DA8026480}, {CLAMP_1, 0xFC17000009}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x5A522C63, 257, 21, 240, 63, 0x8446D2}, {0x5A522C63, 366, 27, 349, 69, 0x8446D2}});
         b.Vsync();
     }},
    // One sprite that writes only alpha (FBMSK 0x00FFFFFF) into a frame no target held over zero
    // memory (REGION_REPEAT in U, TCC 0: the vertex alpha): the target holds alpha and no colour, and
    // the display's lookup loads its colour from GS memory. That load must leave the drawn alpha
    // (and the target's claim to have drawn it) alone.
    {"AlphaOnlyWriteOfARegionRepeatedTexture", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {9, 10, CT32, 640, 224};
         b.Regs({{FRAME_1, 0xFFFFFF000A0009}, {ZBUF_1, 0x100000040}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x300F3}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1E4122B20}, {CLAMP_1, 0xFF7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x71315B4B, 72, 0, 198, 63, 0x6134D2}, {0x71315B4B, 423, 144, 549, 207, 0x6134D2}});
         b.Vsync();
     }},
    // FRAME one column narrower (FBW 3 to 2) under a scissor 176 wide: the GS writes x past 128 into
    // the next pages of the row. The second sprite crosses the buffer's edge: drawn as one band's
    // sprite it had no band, and the words past the edge were lost.
    {"FrameOneColumnNarrowerThanItsScissor", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 3, CT32, 192, 160};
         b.Regs({{FRAME_1, 0x30000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x89000000AE0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x4F00000080}});
         b.Regs({{FRAME_1, 0x20000}});
         b.Prim(0x46, {{0xAE8408AF, 0, 0, 0, 50, 0xC87129}, {0xAE8408AF, 59, 41, 59, 91, 0xC87129}});
         b.Prim(0x46, {{0x5C7A8A96, 0, 0, 97, 18, 0xB88B5E}, {0x5C7A8A96, 94, 117, 191, 135, 0xB88B5E}});
         b.Vsync();
     }},
    // A 16-bit frame with its alpha bit masked, PABE on and a blend that gives Cd back: the sprite's
    // alpha is below 128, so no pixel blends and each writes the sprite's colour. Taken for a draw
    // that writes nothing, it was left out.
    {"UnblendedUnderPabeWithABlendThatKeepsCd", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(1630949213);
         b.shown = {0, 3, CT16, 192, 128};
         b.Regs({{FRAME_1, 0x8000000002030000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x7C0000007A00},
                {SCISSOR_1, 0x7F000000BF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x340000004A}, {COLCLAMP, 0x1},
                {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x35FE16D1, 0, 0, 2099, 2002, 0xD96047}, {0x35FE16D1, 20, 44, 2119, 2046, 0xD96047}});
         b.Vsync();
     }},
    // A frame over memory's first pages, then an upload whose rows run past the end of memory and go
    // on over the frame's second page row: the upload was taken to end where memory ends, the frame
    // kept its pixels there, and its write-back came over the upload.
    {"UploadPastTheEndOntoAFrame_Z16", "blending=2;texture_inside_rt=0",
     [](Builder& b) { UploadPastTheEndOntoAFrame(b, Z16); }},
    {"UploadPastTheEndOntoAFrame_CT32", "blending=2;texture_inside_rt=0",
     [](Builder& b) { UploadPastTheEndOntoAFrame(b, CT32); }},
    // A PSMCT16 frame 2048 wide and 1536 rows, more than GS memory holds (its rows past 1024 wrap
    // round to the start), filled by a sprite and then by a picture uploaded in bands of 32 rows:
    // the bands merge into one dirty area over the whole target, whose update reads 12 MiB of
    // texels. They must go through the unswizzle buffer in parts that fit it.
    {"UploadOverATargetLargerThanGsMemory", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 32, CT16, 640, 224};
         b.Regs({{FRAME_1, 0x2200000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5FF000007FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008000}});
         b.Prim(0x6, {{0x5A3C1E0F, 0, 0, 0, 0, 0}, {0x5A3C1E0F, 0, 0, 2048, 1536, 0}});
         for (int y = 0; y < 1536; y += 32)
             b.Upload(0x0, 32, CT16, 0, y, 2048, 32, 7919u + static_cast<u32>(y));
         b.Prim(0x6, {{0x1E8C4B2D, 0, 0, 100, 40, 0}, {0x1E8C4B2D, 0, 0, 300, 120, 0}});
         b.Vsync();
     }},
    // A PSMCT24 frame at page 494, 14 pages wide: its second page row runs past the end of memory
    // onto pages 0 to 9. A sprite there, then an upload into page 5: the upload's blocks lie below
    // the target's base, and only the wrapped rows reach them. The target must reload them.
    {"UploadOnTheWrappedRowsOfATarget", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {494, 14, CT24, 896, 64};
         b.Regs({{FRAME_1, 0x10E01EE}, {ZBUF_1, 0x100000199}, {XYOFFSET_1, 0x7E0000006400}, {SCISSOR_1, 0x3F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x32000000C2}});
         b.Prim(0x6, {{0x8BC61C62, 0, 0, 2109, 2016, 0xA7F299}, {0x8BC61C62, 181, 64, 2290, 2080, 0xA7F299}});
         b.Upload(0xA0, 1, CT32, 0, 0, 32, 32, 136052, true);
         b.Vsync();
     }},
    // The same in another layout: a PSMCT32 frame at page 500, 4 pages wide, whose last page row is
    // pages 0 to 3, filled by a sprite; then a PSMCT16 upload into page 1 changes half the bytes of
    // the words there. The other half is what the sprite drew: it must reach memory first.
    {"Ct16UploadOnTheWrappedRowsOfACt32Target", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {500, 4, CT32, 256, 128};
         b.Regs({{FRAME_1, 0x401F4}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x6A5B4C3D, 0, 0, 0, 0, 0}, {0x6A5B4C3D, 0, 0, 256, 128, 0}});
         b.Upload(0x20, 1, CT16, 0, 0, 32, 32, 52711);
         b.Vsync();
     }},
    // A CT32 buffer shown 2 pages wide at page 336, then a buffer 10 pages wide at page 339 over
    // its last pages: the triangles drawn into the wide one reach the shown one's target by a copy
    // on the device. A PSMT8 upload into page 342 leaves both targets dirty there, so the clear of
    // the wide buffer that follows cannot go across by a copy: the narrow target is written back
    // and marked. Its write-back first loads its dirty blocks, writing back the wide target (with
    // the clear) before, so it must hold the clear by then: marked after, it wrote the triangles
    // over the clear.
    {"ClearOfABufferAfterAnUploadIntoTheShownTargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {336, 2, CT32, 128, 128};
         b.Upload(0x2A60, 10, CT32, 0, 0, 640, 32, 742022, true);
         b.Vsync();
         b.Regs({{FRAME_1, 0xA0153}, {ZBUF_1, 0x100000154}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5E00000096}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x3, {{0x1E09FB9F, 0, 0, 0, 0, 0xD74503}, {0x1E09FB9F, 180, 0, 180, 0, 0xD74503},
                      {0x1E09FB9F, 0, 70, 0, 70, 0xD74503}});
         b.Prim(0x3, {{0xE53B663, 35, 0, 256, 14, 0xD03017}, {0xE53B663, 187, 19, 408, 33, 0xD0300C},
                      {0xE53B663, 123, 91, 344, 105, 0xD03018}});
         b.Upload(0x2AC0, 2, T8, 0, 0, 32, 64, 948193);
         b.Regs({{FRAME_1, 0xA0153}, {ZBUF_1, 0x1000000EB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x41E384F5, 0, 0, 0, 0, 0xE5290B}, {0x41E384F5, 0, 0, 640, 224, 0xE5290B}});
         b.Vsync();
     }},
    // The same marking for a buffer drawn pages into a target: CT24 buffers 5 pages wide at page
    // 112 and 6 wide at page 111 each take a sprite, then a buffer 6 wide at page 112, which
    // texture_inside_rt 1 draws one page into the target at 111. Its rectangle is then in that
    // target's layout, from the target's base: marked in the 5-wide target from page 112, it
    // named blocks a page beside the draw, and that target's write-back put its older words over
    // the draw.
    {"DrawPagesIntoATargetOverAnotherWidthsPages", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {95, 15, CT32, 960, 32};
         b.Upload(0x1B20, 1, CT16, 0, 0, 64, 64, 35907);
         b.Regs({{FRAME_1, 0x1050070}, {ZBUF_1, 0x102000093}, {XYOFFSET_1, 0x780000007600}, {SCISSOR_1, 0xFF0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x3739688F, 0, 0, 1945, 2011, 0xBB7A}, {0x3739688F, 146, 123, 2091, 2134, 0xBB7A}});
         b.Regs({{FRAME_1, 0x106006F}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x16803CBE0}, {CLAMP_1, 0x4003EC906E}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1F39B3C2, 728, 0, 2128, 2008, 0xE229}, {0x1F39B3C2, 780, 32, 2180, 2040, 0xE229}});
         b.Regs({{FRAME_1, 0x1060070}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x598205B20}, {CLAMP_1, 0x400F7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x2CAFD06, 1, 6, 2113, 1972, 0xBD13}, {0x2CAFD06, 59, 40, 2171, 2006, 0xBD13}});
         b.Vsync();
     }},
    // A CT24 buffer 4 pages wide at page 3 takes a sprite on its second page row (page 7); at the
    // vsync the display shows a buffer 10 pages wide at memory's start, which an upload there made
    // a target for. That target loads page 7 from GS memory, so the sprite must reach memory first;
    // without it the next vsync's sprites into the wide buffer carried the old words of page 7 into
    // the narrow target, and both wrote them back over the sprite.
    {"ShownTargetFromAnUploadOverAnotherWidthsDrawnPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(670181477);
         b.shown = {0, 10, CT24, 640, 64};
         b.Upload(0x0, 10, CT24, 0, 32, 640, 32, 749254);
         b.Regs({{FRAME_1, 0xFF00000001040003}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x349BC045, 0, 0, 1, 32, 0x601E00}, {0x349BC045, 15, 20, 16, 52, 0x601E00}});
         b.Vsync();
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x10000016D}, {XYOFFSET_1, 0x7E0000006C00}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x4C1705C1, 0, 0, 2025, 2016, 0x8452D5}, {0x4C1705C1, 103, 33, 2128, 2049, 0x8452D5}});
         b.Prim(0x6, {{0x1D743680, 0, 0, 2177, 2019, 0x3FF2B8}, {0x1D743680, 92, 46, 2269, 2065, 0x3FF2B8}});
         b.Vsync();
     }},
    // A CT16S buffer 768 x 192 drawn whole, then a sprite textured from it as a 1024 x 256 texture
    // repeated in V, rows 389 to 459: the repeat reads rows 133 to 203, the last ones below the
    // target (GS memory). The target is shorter than the texture, so the repeat cannot be left to
    // the device's sampler; in one period of rows it was taken for a clamp, which clamps the
    // draw's own rows (past 256) to the target's last row.
    {"RepeatOfATargetShorterThanItsTextureInALaterPeriod", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 12, CT16S, 768, 192};
         b.Regs({{FRAME_1, 0xA0C0000}, {ZBUF_1, 0x1000000BC}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x237D4871, 0, 0, 0, 0, 0xE2B87F}, {0x237D4871, 0, 0, 768, 192, 0xE2B87F}});
         b.Regs({{FRAME_1, 0xA0028}, {ZBUF_1, 0x100000005}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xA28A30000}, {CLAMP_1, 0x1FF3}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xB915DE1, 99, 389, 256, 21, 0x1F8416}, {0xB915DE1, 137, 459, 294, 91, 0x1F8416}});
         b.Vsync();
     }},
    // A sprite into a PSMCT16S frame with a PSMZ32 buffer at page 328, then a PSMT8 picture and
    // its palette uploaded into the depth buffer's last page row, and a sprite through them with a GREATER depth
    // test: the depth target holds those pages with every channel. A PSMT8 texel is a byte of a
    // word in an 8-bit block's order, so no view of the target gives it; the view read the top
    // byte of the target's pixel at the texel's own place, one index for the whole sprite.
    {"PsmT8ThroughAPaletteFromADepthTargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0x800000000A0A0000}, {ZBUF_1, 0x148}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x3100000099}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5942074C0}, {CLAMP_1, 0xD00101003F}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x59D1B133, 0, 0, 226, 142, 0x963432}, {0x59D1B133, 32, 64, 258, 206, 0x963432}});
         b.Upload(0x3160, 2, T8, 0, 0, 128, 64, 917023);
         b.Upload(0x31A0, 1, CT32, 0, 0, 16, 16, 190569);
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x148}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x7200000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000083}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x200634019D30B160}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x4852EAC1, 46, 11, 116, 75, 0x1306CD}, {0x4852EAC1, 199, 58, 269, 122, 0x1306CD}});
         b.Vsync();
     }},
    // A depth-only sprite (FBMSK all ones) into a PSMZ24 buffer at a PSMCT32 frame's own base, then
    // a blended colour sprite into that frame over part of it: the colour target takes the depth
    // target's colour for its picture and the depth target gives the channel up. Without a channel
    // it writes nothing back, so every depth word the colour sprite did not cover was lost (seeds
    // 355, 1915, 1925: a textured sprite first, a wide frame, a flat one).
    {"DepthOnlyDrawThenBlendedColourAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 32};
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x10000003C}, {XYOFFSET_1, 0x7F0000007C00}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x95C108040}, {CLAMP_1, 0x0}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x11905B24, 172, 28, 2068, 2032, 0xEEE726}, {0x11905B24, 205, 52, 2101, 2056, 0xEEE726}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00020000}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x7A02AED3, 0, 0, 0, 0, 0x14CCCC}, {0x7A02AED3, 0, 0, 128, 32, 0x14CCCC}});
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x654050D0, 0, 0, 91, 2, 0xBCE95B}, {0x654050D0, 16, 30, 107, 32, 0xBCE95B}});
         b.Vsync();
     }},
    {"WideDepthOnlyDrawBetweenTwoColourDraws", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 16, CT32, 1024, 160};
         b.Regs({{FRAME_1, 0x100000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x1}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x1C87E567, 0, 0, 907, 0, 0xF79DF0}, {0x1C87E567, 107, 41, 1014, 41, 0xF79DF0}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00100000}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x16EA3566, 0, 0, 0, 0, 0x3EBAC3}, {0x16EA3566, 0, 0, 1024, 160, 0x3EBAC3}});
         b.Regs({{FRAME_1, 0x100000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x5AEF7D15, 0, 0, 431, 0, 0xA8EF6E}, {0x5AEF7D15, 494, 26, 925, 26, 0xA8EF6E}});
         b.Vsync();
     }},
    // Seed 1593: the same with a small PSMCT32 upload into the depth buffer's pages between. The
    // colour target took the depth target's picture pixel for pixel, but depth puts a page's blocks
    // elsewhere: only a picture of one word everywhere reads the same in both layouts, and the
    // upload's words came back on other blocks.
    {"UploadIntoADepthBufferThenColourAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT32, 256, 32};
         b.Vsync();
         b.Regs({{FRAME_1, 0xFFFFFFFF00040000}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x2B76691C, 0, 0, 0, 0, 0x14C0FE}, {0x2B76691C, 0, 0, 256, 32, 0x14C0FE}});
         b.Upload(0x58, 1, CT32, 0, 0, 8, 2, 44824);
         b.Regs({{FRAME_1, 0xFF00000000040000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x7F0000007800},
                {SCISSOR_1, 0x1F000000FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x485015F6, 0, 0, 1952, 2032, 0x18D46C}, {0x485015F6, 10, 22, 1962, 2054, 0x18D46C}});
         b.Prim(0x6, {{0x7A87BD16, 0, 0, 2072, 2035, 0x5837B3}, {0x7A87BD16, 56, 29, 2128, 2064, 0x5837B3}});
         b.Vsync();
     }},
    // A target of the other kind at the draw's base, laid out at another width, is no picture of the
    // draw's buffer below its first row of pages: a target converted from it keeps its width, and
    // the draw's rows past the first 32 (and the channels the conversion withholds) went elsewhere
    // or nowhere. Seed 654: two depth-only PSMZ32 sprites, one page wide, at the base of a shown
    // PSMCT32 buffer two pages wide.
    {"OnePageWideDepthDrawAtAWiderShownFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {465, 1, CT16, 64, 224};
         b.Show({465, 2, CT32, 64, 160});
         b.Vsync();
         b.Regs({{FRAME_1, 0xFFFFFFFF000101D1}, {ZBUF_1, 0x1D1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x13BAF1D0, 0, 0, 0, 0, 0xA03DD7}, {0x13BAF1D0, 0, 0, 64, 160, 0xA03DD7}});
         b.Prim(0x6, {{0x757D11BF, 0, 0, 0, 0, 0x886C69}, {0x757D11BF, 0, 0, 64, 160, 0x886C69}});
         b.Vsync();
     }},
    // Seed 961: a depth-only PSMZ16S sprite four pages wide, then a blended PSMCT16S sprite ten pages
    // wide at the same base (DATE), reaching past the first row of pages.
    {"WideColourDrawOverANarrowerDepthBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2655938675);
         b.shown = {0, 10, CT16S, 640, 256};
         b.Regs({{FRAME_1, 0xFFFFFFFF000401F7}, {ZBUF_1, 0xA000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x54DDCC9A, 0, 0, 0, 0, 0xD265}, {0x54DDCC9A, 0, 0, 256, 224, 0xD265}});
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x10A000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x42824A11, 0, 0, 59, 105, 0x7198}, {0x42824A11, 107, 62, 166, 167, 0x7198}});
         b.Vsync();
     }},
    // Seed 1199: a PSMZ32 buffer under a PSMCT16 frame, then a PSMCT32 frame six pages wide at the
    // depth buffer's base that writes only alpha, textured from the first frame.
    {"AlphaOnlyColourDrawOverAWiderDepthBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 5, CT16, 320, 224};
         b.Regs({{FRAME_1, 0x2050000}, {ZBUF_1, 0xEE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000013F0000},
                {TEST_1, 0x54000}, {ALPHA_1, 0x4C00000064}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x284EE2D7, 0, 0, 204, 83, 0x39035D}, {0x284EE2D7, 88, 128, 292, 211, 0x39035D}});
         b.Regs({{FRAME_1, 0xFF000000000600EE}, {ZBUF_1, 0x1000001F7}, {XYOFFSET_1, 0x780000007400},
                {SCISSOR_1, 0xFF0000017F0000}, {TEST_1, 0x32F37}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x600008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x624214000}, {CLAMP_1, 0x3080100000C}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x2B545221, 307, 71, 1856, 1977, 0x4FDD2D}, {0x2B545221, 450, 248, 1999, 2154, 0x4FDD2D}});
         b.Prim(0x116, {{0x947B4A8, 757, 1, 2219, 1920, 0x8A1532}, {0x947B4A8, 768, 250, 2230, 2169, 0x8A1532}});
         b.Vsync();
     }},
    // Seed 1231: a textured PSMCT32 sprite three pages wide at page 103, then a PSMZ32 buffer there
    // under a frame four pages wide at page 91, reaching the depth buffer's second row of pages.
    {"DepthBufferAtANarrowerColourTargetsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {91, 4, CT32, 256, 96};
         b.Regs({{FRAME_1, 0x40067}, {ZBUF_1, 0x100000067}, {XYOFFSET_1, 0x7D0000007800}, {SCISSOR_1, 0x5F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{FRAME_1, 0x30067}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDDC20AA40}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x12E8D79B, 27, 189, 2065, 2038, 0xE2FA1}, {0x12E8D79B, 43, 236, 2081, 2085, 0xE2FA1}});
         b.Regs({{FRAME_1, 0x4005B}, {ZBUF_1, 0x67}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000000FF0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x500000001A}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000005B}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD54005BA0}, {CLAMP_1, 0x380100000D}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x24FECC4B, 33, 0, 170, 14, 0xD48381}, {0x24FECC4B, 42, 32, 179, 46, 0xD48381}});
         b.Vsync();
     }},
    // A frame drawn at one width, then uploaded over at the width the display shows it at: the
    // display's lookup drops the target, which holds what it drew beside the upload newer than GS
    // memory. Seeds 615 (PSMCT16S, two pages wide shown one wide), 711 (a draw three pages wide over a
    // buffer two wide), 1893 (PSMCT24, fifteen wide shown fourteen wide).
    {"UploadAtTheShownWidthOverAFrameOfAnother", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         UploadAtTheShownWidthOverATwoPageFrame(b, {385, 1, CT16S, 128, 64});
     }},
    // The same with the display showing the target's second page one page wide: a target the shown
    // buffer lies inside, of another width, is dropped as well, and the sprite's first page is not
    // even shown.
    {"UploadOverAFrameShownFromItsSecondPage", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         UploadAtTheShownWidthOverATwoPageFrame(b, {386, 1, CT16S, 64, 64});
     }},
    {"DrawAtAWiderStepThenUploadAtTheShownWidth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT16S, 128, 256};
         b.Regs({{FRAME_1, 0xA020000}, {ZBUF_1, 0x102000004}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000007F0000},
                {TEST_1, 0x30663}, {ALPHA_1, 0x5100000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x5100000080}});
         b.Regs({{FRAME_1, 0x800A030000}});
         b.Prim(0x6, {{0x45BE4298, 0, 0, 46, 9, 0xF4ED}, {0x45BE4298, 31, 238, 77, 247, 0xF4ED}});
         b.Upload(0x0, 2, CT16S, 0, 224, 128, 32, 77854);
         b.Vsync();
     }},
    {"Ct24UploadAtTheShownWidthOverAFrameOfAnother", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 15, CT24, 960, 96};
         b.Show({0, 14, CT24, 960, 96});
         b.Regs({{FRAME_1, 0x10F0000}, {ZBUF_1, 0x10000002B}, {XYOFFSET_1, 0x790000006200}, {SCISSOR_1, 0xDF000003BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080A8}});
         b.Prim(0x46, {{0x228DDC61, 0, 0, 1923, 1998, 0x9955}, {0x228DDC61, 250, 80, 2173, 2078, 0x9955}});
         b.Upload(0x0, 15, CT24, 0, 64, 960, 32, 857437);
         b.Vsync();
     }},
    // The pixels of the right and bottom vertices of points or lines are drawn: the target holding
    // them must write them to GS memory before a target a page on loads those pages, or that
    // target's copy of them stays older than memory, and a target made over the pages later takes
    // it in and writes its colour back beside the alpha memory kept.
    {"PointsBeforeABufferAPageOn", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         PixelsBeforeABufferAPageOn(b, [](Builder& f) {
             f.Prim(0x0, {{0x44F8D27F, 0, 0, 131, 74, 0x3E59}});
             f.Prim(0x0, {{0x80FBF72C, 0, 0, 391, 49, 0x4C63}});
         });
     }},
    {"LineBeforeABufferAPageOn", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         PixelsBeforeABufferAPageOn(b, [](Builder& f) {
             f.Prim(0x1, {{0x44F8D27F, 0, 0, 131, 74, 0x3E59}, {0x80FBF72C, 0, 0, 391, 49, 0x4C63}});
         });
     }},
    // Seed 1842 cut down: PSMZ24 words uploaded into the lower pages of a PSMCT16 frame 3 pages
    // wide give bright destinations; a blended sprite under COLCLAMP saturates channels there to
    // 255, which the 16-bit frame holds as 248, and a second blend without COLCLAMP adds over them.
    // The 8-bit target keeps the 255, and taken as it is into the wider sums that wrap, its low bits
    // carried into the 5 the frame keeps.
    {"WrappingBlendOverASaturatedCt16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {439, 3, CT16, 192, 128};
         b.Upload(0x36E0, 3, Z24, 0, 32, 192, 32, 26701);
         b.Regs({{FRAME_1, 0x20301B7}, {ZBUF_1, 0x1000001BC}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8300000080}});
         b.Prim(0x46, {{0x1DB51EB9, 0, 0, 132, 6, 0xF14E}, {0x1DB51EB9, 22, 106, 154, 112, 0xF14E}});
         b.Regs({{COLCLAMP, 0x0}});
         b.Prim(0x46, {{0x7BC42DCD, 0, 0, 8, 5, 0x539A}, {0x7BC42DCD, 174, 82, 182, 87, 0x539A}});
         b.Vsync();
     }},
    // One draw writing colour and depth words over the same pages: the GS writes each pixel's colour,
    // then its depth, and each pixel sees what the pixels before it wrote, so which word stays (and
    // what a depth test reads) follows the pixel order. Separate colour and depth textures cannot
    // give that; the draw goes to GS memory in the GS's order. A PSMCT16 frame at memory's start
    // under a PSMZ16S buffer whose rows wrap past the end onto it, GEQUAL tested, blended (seed 1107).
    {"Ct16FrameUnderAZ16sBufferWrappingOntoIt", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 224};
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0xA0001FD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0xA600000061}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x194F5734, 0, 0, 228, 18, 0xC5CA}, {0x194F5734, 94, 115, 322, 133, 0xC5CA}});
         b.Prim(0x6, {{0x2ED5489, 0, 0, 487, 11, 0x3A55}, {0x2ED5489, 78, 10, 565, 21, 0x3A55}});
         b.Vsync();
     }},
    // A PSMCT24 frame 16 pages wide over a PSMZ16S buffer 13 pages before it (seed 1338).
    {"Ct24FrameOverAZ16sBufferPagesBeforeIt", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {197, 16, CT32, 1024, 32};
         b.Regs({{FRAME_1, 0x11000D5}, {ZBUF_1, 0xA0000C8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x74778EBD, 0, 0, 0, 0, 0x1FC5}, {0x74778EBD, 0, 0, 1024, 160, 0x1FC5}});
         b.Vsync();
     }},
    // A PSMZ32 buffer at page 469 whose rows wrap onto a PSMCT16 frame at memory's start (seed 1409).
    {"Z32BufferWrappingOntoACt16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 16, CT16, 1024, 160};
         b.Regs({{FRAME_1, 0x2100000}, {ZBUF_1, 0x1D5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xF000000059}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xD900000080}});
         b.Prim(0x6, {{0x1043DF46, 0, 0, 552, 17, 0x78EC43}, {0x1043DF46, 364, 119, 916, 136, 0x78EC43}});
         b.Vsync();
     }},
    // A PSMZ16 buffer two pages from the end under a PSMCT32 frame three pages wide (seed 1555).
    {"Z16BufferWrappingOntoACt32Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(1707932395);
         b.shown = {0, 3, CT32, 192, 224};
         b.Regs({{FRAME_1, 0x30000}, {ZBUF_1, 0x20001FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x3FDB4ADF, 0, 0, 0, 0, 0xCB28}, {0x3FDB4ADF, 0, 0, 192, 224, 0xCB28}});
         b.Vsync();
     }},
    // A PSMCT16S frame at page 30 over a PSMZ24 buffer at memory's start, GREATER tested: the test
    // reads colour words earlier rows wrote (seed 391).
    {"GreaterTestReadingColourWordsEarlierRowsWrote", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 15, CT32, 960, 96};
         b.Regs({{FRAME_1, 0xA0F001E}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x58000001AB0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080B7}});
         b.Prim(0x46, {{0x146CC5D0, 0, 0, 247, 36, 0x2338F7}, {0x146CC5D0, 137, 39, 384, 75, 0x2338F7}});
         b.Vsync();
     }},
    // A PSMCT16 frame writing one bit (FBMSK 0xFF7FFFFF) with its PSMZ32 buffer at the same base
    // (seed 934).
    {"OneBitCt16FrameOverItsZ32BufferAtOneBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(592645169);
         b.shown = {0, 10, CT16, 640, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF020A0000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFF7FFFFF020A0000}});
         b.Prim(0x46, {{0xB9CFAFFB, 0, 0, 23, 26, 0xDDD8BE}, {0xB9CFAFFB, 116, 33, 139, 59, 0xDDD8BE}});
         b.Vsync();
     }},
    // A draw's colour and depth pages apart, their block ranges interleaved (a buffer's pages between
    // the other's, a page on): the colour target's rectangle takes in pages the depth buffer wrote,
    // which it must take up, as its write-back goes last. A PSMCT32 frame two pages wide writing one
    // bit and its PSMZ24 buffer a page on, two draws (seed 516).
    {"DepthPagesInsideTheColourTargetsRectangle", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {146, 2, CT32, 128, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF00020092}, {ZBUF_1, 0x1000093}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFFFFFBF00020092}});
         b.Prim(0x46, {{0x210AE374, 0, 0, 36, 39, 0x7510BC}, {0x210AE374, 9, 9, 45, 48, 0x7510BC}});
         b.Prim(0x6, {{0x1D79D606, 0, 0, 66, 45, 0xDDBDB0}, {0x1D79D606, 29, 67, 95, 112, 0xDDBDB0}});
         b.Vsync();
     }},
    // The same over a PSMCT32 frame 13 pages wide and a PSMZ24 buffer 17 pages before it, GEQUAL
    // tested, after a colour draw over the whole frame (seed 114).
    {"GequalDepthPagesInsideTheColourTargetsRectangle", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {306, 13, CT32, 832, 96};
         b.Regs({{FRAME_1, 0xD0132}, {ZBUF_1, 0x101000121}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x7242B}, {ALPHA_1, 0xD100000052}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x6B00000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDDC00BB40}, {CLAMP_1, 0x178011E007F}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xED06D489, 0, 78, 524, 39, 0x2642FD}, {0xED06D489, 128, 125, 652, 86, 0x2642FD}});
         b.Regs({{FRAME_1, 0xD0132}, {ZBUF_1, 0x100000081}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x425233AA, 0, 0, 0, 0, 0x7908D5}, {0x425233AA, 0, 0, 832, 96, 0x7908D5}});
         b.Regs({{FRAME_1, 0xD0132}, {ZBUF_1, 0x1000121}, {XYOFFSET_1, 0x7D0000006600}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDDC00BB40}, {CLAMP_1, 0x154266}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3EAC3A15, 0, 64, 2206, 2006, 0x81F416}, {0x3EAC3A15, 144, 133, 2350, 2075, 0x81F416}});
         b.Vsync();
     }},
    // A depth target that a later draw only tests is not newer for it: the colour that draw writes
    // over pages the depth target's rectangle takes in goes to GS memory after it (seed 1108).
    {"TestedDepthTargetWrittenBackBeforeTheColourOverIt", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 160};
         b.Regs({{FRAME_1, 0xA0014}, {ZBUF_1, 0x2000003}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD54104200}, {CLAMP_1, 0x440003003B}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4D560A05, 0, 4, 259, 42, 0x8179}, {0x4D560A05, 32, 40, 291, 78, 0x8179}});
         b.Prim(0x156, {{0xBE3D0812, 0, 2, 459, 0, 0x626B}, {0xBE3D0812, 32, 16, 491, 14, 0x626B}});
         b.Regs({{FRAME_1, 0xFF000000000A0014}, {ZBUF_1, 0x102000003}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0xD700000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x8000000028}});
         b.Prim(0x46, {{0x5AA6033D, 0, 0, 4, 21, 0xE2FB}, {0x5AA6033D, 293, 49, 297, 70, 0xE2FB}});
         b.Vsync();
     }},
    // A draw on the CPU after a colour and a depth target drew over each other's pages: each goes to
    // GS memory whole first, or a later write-back of one puts words it never drew over the other's
    // (an upload after it, seed 1651; a masked colour draw after it, seed 1347).
    {"UploadAfterACpuDrawOverTwoTargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xC001E}, {ZBUF_1, 0x8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000}, {TEST_1, 0x30000},
                {ALPHA_1, 0x7100000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x2C0000004E}});
         b.Prim(0x46, {{0x5E33C421, 0, 0, 524, 3, 0x924AB7}, {0x5E33C421, 112, 181, 636, 184, 0x924AB7}});
         b.Prim(0x6, {{0x2863517B, 0, 0, 44, 46, 0x853AA5}, {0x2863517B, 256, 42, 300, 88, 0x853AA5}});
         b.Prim(0x46, {{0x4E002911, 0, 0, 529, 16, 0x105B20}, {0x4E002911, 118, 102, 647, 118, 0x105B20}});
         b.Upload(0x0, 10, Z32, 384, 2, 224, 76, 390867, true);
         b.Vsync();
     }},
    {"MaskedDrawAfterACpuDrawOverTwoTargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT16, 512, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF020A0007}, {ZBUF_1, 0xA000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFFFEFFF020A0007}});
         b.Prim(0x6, {{0x1D991361, 0, 0, 121, 54, 0x46F0}, {0x1D991361, 63, 193, 184, 247, 0x46F0}});
         b.Prim(0x46, {{0x400086A, 0, 0, 215, 9, 0x4CFA}, {0x400086A, 208, 239, 423, 248, 0x4CFA}});
         b.Prim(0x6, {{0x4748C3A1, 0, 0, 497, 109, 0xC618}, {0x4748C3A1, 135, 138, 632, 247, 0xC618}});
         b.Regs({{FRAME_1, 0x12010127020A0007}, {ZBUF_1, 0x10A000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000CB}});
         b.Prim(0x6, {{0x34B11E73, 0, 0, 88, 3, 0x17B4}, {0x34B11E73, 64, 214, 152, 217, 0x17B4}});
         b.Vsync();
     }},
    // A PSMT8H texture inside a 32-bit target that holds its alpha doubled, with a PSMCT16 palette
    // and TEXA's TA0 at 0x80: the palette texture holds the palette's colours widened with TEXA
    // already, and the doubled alpha is the texel's index, not the palette colour's alpha (seed
    // 1016, with texture_inside_rt).
    {"Ct16PaletteOfAPsmt8hTextureInsideATargetWidenedOnce", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {368, 6, CT32, 384, 128};
         b.Regs({{FRAME_1, 0xD0034}, {ZBUF_1, 0x10000017B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x6B00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xF600000042}});
         b.Prim(0x6, {{0x1B8CEF64, 0, 0, 585, 22, 0xAF2240}, {0x1B8CEF64, 154, 18, 739, 40, 0xAF2240}});
         b.Regs({{FRAME_1, 0x80183}, {ZBUF_1, 0x1000001CF}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x1200000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x7300000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2010DF0D99B046A0}, {CLAMP_1, 0x6400000009}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4F21CD30, 53, 23, 459, 0, 0xA88B2D}, {0x4F21CD30, 71, 77, 477, 54, 0xA88B2D}});
         b.Vsync();
     }},
    // A PSMCT16S texture read with region repeat (texels 44-45, 60-61) from a target a few pixels of
    // which were drawn, while the draw's own depth buffer, wider and lower in memory, takes that
    // target's pages: the view lost its target mid-draw and was sampled as a texture from memory
    // holding texels 0-45, repeating them all (seed 859).
    {"RegionRepeatThroughAViewWhoseTargetTheDrawsDepthBufferTakes", "blending=2",
     [](Builder& b) {
         b.shown = {272, 10, CT24, 640, 224};
         b.Regs({{FRAME_1, 0xA010021}, {ZBUF_1, 0xC}, {XYOFFSET_1, 0x7E0000007E00}, {SCISSOR_1, 0x37000000030000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0xC76D65C, 0, 0, 2016, 2017, 0x91B616}, {0xC76D65C, 27, 62, 2043, 2079, 0x91B616}});
         b.Regs({{FRAME_1, 0x10A0110}, {ZBUF_1, 0xC}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x3900000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD98A04420}, {CLAMP_1, 0xF0010B001F}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3C952F26, 0, 0, 391, 101, 0xCC1B75}, {0x3C952F26, 64, 64, 455, 165, 0xCC1B75}});
         b.Vsync();
     }},
    // A PSMZ32 texture read from a depth target, while the draw's own depth buffer, wider and lower in
    // memory, takes the depth target's pages: the view lost its target mid-draw and its depth texels
    // were read as colour.
    {"DepthTextureWhoseTargetTheDrawsDepthBufferTakes", "blending=2",
     [](Builder& b) {
         b.shown = {200, 10, CT32, 640, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF0001012C}, {ZBUF_1, 0x14}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1FF000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x80808080, 0, 0, 0, 0, 0xABCDEF}, {0x80808080, 0, 0, 32, 32, 0xABCDEF}});
         b.Prim(0x6, {{0x80808080, 0, 0, 32, 0, 0x123456}, {0x80808080, 0, 0, 64, 32, 0x123456}});
         b.Regs({{FRAME_1, 0xA00C8}, {ZBUF_1, 0xC}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD5B004280}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x80808080, 0, 0, 0, 32, 0x10}, {0x80808080, 64, 32, 64, 64, 0x10}});
         b.Vsync();
     }},
    // A PSMCT24 sprite over the pages of a PSMCT16S buffer drawn before it: the 24-bit write leaves
    // each word's top byte, which holds bits of the 16-bit pixels (seed 3494).
    {"Ct24SpriteOverTheTopBytesOfACt16sBuffersWords", "blending=2",
     [](Builder& b) {
         b.shown = {0, 16, CT24, 1024, 160};
         b.Vsync();
         b.Regs({{FRAME_1, 0xA100040}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000003FF0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x2000000011}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x575FBC3E, 0, 0, 693, 0, 0xC61965}, {0x575FBC3E, 330, 28, 1023, 28, 0xC61965}});
         b.Regs({{FRAME_1, 0x1100000}, {ZBUF_1, 0x100000189}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x1EAE476D, 0, 0, 0, 0, 0x697125}, {0x1EAE476D, 0, 0, 1024, 160, 0x697125}});
         b.Vsync();
     }},
    // A PSMCT32 sprite whose last row is the first row of a block row of a PSMCT24 buffer's page, at
    // another base of the same width: the buffer's pixels in the rest of those blocks, drawn before
    // and never written back, were loaded again from GS memory (seed 3791).
    {"Ct32RowOverTheFirstRowOfACt24BuffersBlocks", "blending=2",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 256};
         b.Vsync();
         b.Regs({{FRAME_1, 0x10A001E}, {ZBUF_1, 0x2000010}, {XYOFFSET_1, 0x7E0000006C00}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x517F7}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x5D780B23, 0, 0, 1881, 2016, 0xFA18}, {0x5D780B23, 237, 54, 2118, 2070, 0xFA18}});
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1000001BB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x213B367F, 0, 0, 0, 0, 0x1DB0}, {0x213B367F, 0, 0, 640, 129, 0x1DB0}});
         b.Vsync();
     }},
    // A PSMCT32 buffer a page row into a PSMCT16 buffer of the same width: the 16-bit target is cut
    // to the rows above it and dropped what it drew below without writing it back (seed 4134).
    {"Ct32BufferCuttingACt16TargetItsRowsBelowDrawn", "blending=2",
     [](Builder& b) {
         b.shown = {249, 16, CT16, 1024, 160};
         b.Regs({{FRAME_1, 0xFFFFFF00100109}, {ZBUF_1, 0x102000109}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000003FF0000},
                {TEST_1, 0x30EFF}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000080F8}});
         b.Prim(0x6, {{0x458D27AE, 0, 0, 516, 42, 0xBAC4}, {0x458D27AE, 507, 34, 1023, 76, 0xBAC4}});
         b.Regs({{FRAME_1, 0x21000F9}, {ZBUF_1, 0x1000001C7}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000F4}});
         b.Prim(0x6, {{0x50307CC5, 0, 0, 15, 56, 0xCDB9}, {0x50307CC5, 27, 85, 42, 141, 0xCDB9}});
         b.Regs({{FRAME_1, 0x100109}, {ZBUF_1, 0x102000109}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xFB00000080}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x800000808B}});
         b.Prim(0x6, {{0x7B89F6D7, 0, 0, 122, 0, 0x5533}, {0x7B89F6D7, 147, 55, 269, 55, 0x5533}});
         b.Vsync();
     }},
    // A move on the device into a target whose pages a target at another base, drawn before it,
    // lies on: that target's older pixels went back over the moved ones (seed 4021).
    {"DeviceMoveOverATargetInsideTheDestination", "blending=2",
     [](Builder& b) {
         b.shown = {433, 4, CT32, 256, 160};
         b.Upload(0x3740, 4, CT32, 32, 2, 96, 41, 339152);
         b.Regs({{FRAME_1, 0x401B1}, {ZBUF_1, 0x10000012A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0xC09A31E, 0, 0, 0, 0, 0xA2FD}, {0xC09A31E, 0, 0, 256, 160, 0xA2FD}});
         b.Show({163, 12, CT32, 768, 96});
         b.Vsync();
         b.Regs({{FRAME_1, 0x401BA}, {ZBUF_1, 0x100000110}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x33039}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x2F000080D9}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x9E8031460}, {CLAMP_1, 0x320037}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x6B760371, 349, 24, 69, 13, 0xAD34}, {0x6B760371, 371, 64, 91, 53, 0xAD34}});
         b.Move(0x1460, 12, CT32, 150, 0, 0x3620, 4, CT32, 33, 37, 112, 96);
         b.Regs({{FRAME_1, 0x401B1}, {ZBUF_1, 0x1000000FF}, {XYOFFSET_1, 0x7B0000007800}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x100000001}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5D8006780}, {CLAMP_1, 0x14812000008}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x330B8F41, 9, 54, 2125, 2061, 0xB991}, {0x330B8F41, 25, 65, 2141, 2072, 0xB991}});
         b.Vsync();
     }},
    // A PSMZ16 depth-only draw over two whole pages, the first of which the shown target holds a
    // draw's pixels on in its lower blocks: a depth rectangle's corner lies in block 24 of its page,
    // and the overlap test took the rectangle to start there, past the target's last block (seed 4180).
    {"Z16PagesOverTheLowerBlocksOfAShownTarget", "blending=2",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 64};
         b.Vsync();
         b.Regs({{FRAME_1, 0x20002}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1E000000130000},
                {TEST_1, 0x33767}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20007D9D9DB08360}, {CLAMP_1, 0x80100000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xACA222D, 174, 33, 0, 7, 0xDA2A}, {0xACA222D, 253, 36, 79, 10, 0xDA2A}});
         b.Regs({{FRAME_1, 0x20001}});
         b.Prim(0x6, {{0x2AE0E8, 0, 0, 2, 5, 0xD57E}, {0x2AE0E8, 92, 14, 94, 19, 0xD57E}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00020000}, {ZBUF_1, 0x2000001}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x15AAB083, 0, 0, 0, 0, 0x4788}, {0x15AAB083, 0, 0, 128, 64, 0x4788}});
         b.Vsync();
     }},
    // An alpha-only sprite (FBMSK 0x00FFFFFF) into the shown buffer, then a point into a buffer of its
    // width two page rows on: shown, the target loads its colour from GS memory under its alpha, and
    // the load took the alpha out of its doubled form into another texture before the alpha was
    // copied into the one it left (from seed 3443).
    {"AlphaOnlySpriteShownAfterAPointTwoPageRowsOn", "blending=2",
     [](Builder& b) {
         b.shown = {22, 7, CT32, 448, 256};
         b.Regs({{FRAME_1, 0xFFFFFF00070016}, {ZBUF_1, 0x10000012E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x39000000FC0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xC400000080}});
         b.Prim(0x6, {{0x38D0D62A, 0, 0, 98, 1, 0x11AFAC}, {0x38D0D62A, 27, 169, 125, 170, 0x11AFAC}});
         b.Regs({{FRAME_1, 0x70024}, {ZBUF_1, 0x100000029}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xE00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x0, {{0xC1D79FA1, 0, 0, 17, 11, 0x260E97}});
         b.Vsync();
     }},
    // A depth buffer read as a PSMZ32 texture at its own base, every texel read (region clamp to
    // column 239, rows 131-155) below the rows its depth draw wrote: the target held none of them,
    // and its texture gave texels GS memory does not have (seed 3636).
    {"DepthTextureReadWhollyBelowTheRowsItsTargetHolds", "blending=2",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 32};
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x3E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x344212F6, 0, 0, 0, 0, 0xF67E69}, {0x344212F6, 0, 0, 640, 32, 0xF67E69}});
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x100000040}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xB0000026F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x62B0287C0}, {CLAMP_1, 0x35068764EFA}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x44C32C7, 90, 131, 508, 4, 0xF655CB}, {0x44C32C7, 181, 155, 599, 28, 0xF655CB}});
         b.Vsync();
     }},
    // The same with a PSMZ16S depth buffer read at its base from rows past those drawn (seed 4885).
    {"Z16sTextureReadWhollyPastTheRowsItsTargetHolds", "blending=2",
     [](Builder& b) {
         b.shown = {348, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xA015C}, {ZBUF_1, 0xA00010A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xD000002230000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4300000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x72CDBDA9, 0, 0, 75, 0, 0x3EDA}, {0x72CDBDA9, 7, 25, 82, 25, 0x3EDA}});
         b.Regs({{FRAME_1, 0xA015C}, {ZBUF_1, 0x10000015C}, {XYOFFSET_1, 0x7F0000006C00},
                {SCISSOR_1, 0x1F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0xAC000000AE}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x62BA2A140}, {CLAMP_1, 0x2483D000008}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x170346EC, 602, 76, 1919, 2032, 0xAA64}, {0x170346EC, 899, 104, 2216, 2060, 0xAA64}});
         b.Vsync();
     }},
    // A PSMZ32 texture at the base of a depth buffer a draw tested but never wrote, read past the
    // rows it covers (from seed 4807).
    {"DepthTextureOfAnUnwrittenDepthBufferReadPastItsRows", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(4283009233);
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1000000DD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x5C000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000B3}});
         b.Prim(0x46, {{0x77942DA4, 0, 0, 492, 28, 0xE82F3D}, {0x77942DA4, 34, 64, 526, 92, 0xE82F3D}});
         b.Regs({{FRAME_1, 0x2001A}, {ZBUF_1, 0x10000011B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x156B029BA0}, {CLAMP_1, 0xF00000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x1BFB1330, 961, 5, 96, 12, 0xFBAEE7}, {0x1BFB1330, 990, 22, 125, 29, 0xFBAEE7}});
         b.Vsync();
     }},
    // A depth buffer first drawn on one page row grows to its colour target's 160 rows, a depth
    // clear covers 115 of them, and a GEQUAL sprite below the clear tests rows it never held (from
    // seed 4947): they are GS memory's zeros, not the clear's depth.
    {"GequalSpriteBelowADepthClearInRowsTheDepthTargetGrewTo", "blending=2",
     [](Builder& b) {
         b.shown = {507, 6, CT24, 384, 160};
         b.Vsync();
         b.Regs({{FRAME_1, 0x10601FB}, {ZBUF_1, 0x178}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000017F0000},
                 {TEST_1, 0x70000}, {ALPHA_1, 0x1700000098}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xB00008045}});
         b.Prim(0x6, {{0x91A83A1C, 0, 0, 69, 1, 0x1EE9}, {0x91A83A1C, 102, 16, 171, 17, 0x1EE9}});
         b.Regs({{FRAME_1, 0xFFFFFFFF010601FB}, {ZBUF_1, 0x178}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000017F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x35117898, 0, 0, 0, 0, 0x7B7E}, {0x35117898, 0, 0, 384, 115, 0x7B7E}});
         b.Regs({{FRAME_1, 0x10601FB}, {ZBUF_1, 0x178}, {XYOFFSET_1, 0x7B0000007400}, {SCISSOR_1, 0x9F0000017F0000},
                 {TEST_1, 0x51385}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x625AE73D, 0, 0, 1912, 2014, 0x6CCD}, {0x625AE73D, 64, 104, 1976, 2118, 0x6CCD}});
         b.Vsync();
     }},
    // A whole-frame clear of a buffer that starts a page row or two into a target (texture_inside_rt 1
    // moves the draw into it): its rectangle covers as many rows as the target holds, but they lie
    // further down; the rows above it are the target's older pixels and stay (from seeds 4147, 4796,
    // 4919).
    {"ClearOfA24BitBufferTwoPageRowsIntoItsTargetKeepsTheRowsAbove", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.MidGameMemory(2086875939);
         b.shown = {0, 2, CT24, 128, 224};
         b.Regs({{FRAME_1, 0x1020000}, {ZBUF_1, 0x100000129}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x3B00000082}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x628228980}, {CLAMP_1, 0x1140D000009}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x7CADB08F, 629, 15, 77, 0, 0xF999C}, {0x7CADB08F, 656, 230, 104, 215, 0xF999C}});
         b.Regs({{FRAME_1, 0x1020004}, {ZBUF_1, 0x1000000A1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x7B4F1B70, 0, 0, 0, 0, 0x552075}, {0x7B4F1B70, 0, 0, 128, 224, 0x552075}});
         b.Vsync();
     }},
    {"ClearOfACt16sBufferAPageRowIntoItsTargetKeepsTheRowsAbove", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {355, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0x20A004A}, {ZBUF_1, 0x10000002E}, {XYOFFSET_1, 0x790000006C00},
                 {SCISSOR_1, 0xDF0000027F0000}, {TEST_1, 0x341A5}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x1}, {TEXA, 0x800000009E}});
         b.Prim(0x6, {{0x293325B, 0, 0, 1996, 1936, 0x944362}, {0x293325B, 108, 214, 2104, 2150, 0x944362}});
         b.Regs({{FRAME_1, 0x20A0054}, {ZBUF_1, 0x100000184}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x57F971B7, 0, 0, 0, 0, 0x3D22B2}, {0x57F971B7, 0, 0, 640, 256, 0x3D22B2}});
         b.Vsync();
     }},
    {"DepthClearOfABufferAPageRowIntoItsDepthTargetKeepsTheRowsAbove", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.MidGameMemory(2219342003);
         b.shown = {124, 7, CT32, 448, 128};
         b.Regs({{FRAME_1, 0x7007C}, {ZBUF_1, 0xEE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                 {TEST_1, 0x5267F}, {ALPHA_1, 0xF000000011}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x4E00008080}});
         b.Prim(0x46, {{0x5CFD4081, 0, 0, 349, 27, 0x3C60F7}, {0x5CFD4081, 60, 49, 409, 76, 0x3C60F7}});
         b.Regs({{FRAME_1, 0x7007C}, {ZBUF_1, 0xF5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x53F6C9CD, 0, 0, 0, 0, 0x8EAEF8}, {0x53F6C9CD, 0, 0, 448, 128, 0x8EAEF8}});
         b.Vsync();
     }},
    // A depth buffer read as a PSMZ32 or PSMZ16 texture with region clamp, from the target that holds it
    // (seeds 3103, 3376, 3560): the clamp keeps each fetch inside the region's texels; every texel read
    // was the region's first row or column's.
    {"DepthTextureRegionClampedOnBothAxesReadsItsOwnTexels", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(1950042691);
         b.shown = {116, 10, CT16, 640, 128};
         b.Regs({{FRAME_1, 0x11018160020A0074}, {ZBUF_1, 0x1F6}, {XYOFFSET_1, 0x7C0000006C00},
                 {SCISSOR_1, 0x7F0000027F0000}, {TEST_1, 0x70000}, {ALPHA_1, 0x6600000098}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x5000008080}});
         b.Prim(0x6, {{0x7CC5FF49, 0, 0, 2135, 1995, 0x9FEDC0}, {0x7CC5FF49, 151, 34, 2286, 2029, 0x9FEDC0}});
         b.Regs({{FRAME_1, 0xE904400020A0074}, {ZBUF_1, 0x1000000CD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xF00000095}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x80000000ED}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD6B02BEC0}, {CLAMP_1, 0x3C0D3E81EA}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x41C22840, 427, 2, 384, 54, 0x47E3B9}, {0x41C22840, 551, 31, 508, 83, 0x47E3B9}});
         b.Vsync();
     }},
    {"Z16TextureRegionClampedOnVReadsItsOwnTexels", "blending=2",
     [](Builder& b) {
         b.shown = {0, 5, CT32, 320, 256};
         b.Regs({{FRAME_1, 0x10A0016}, {ZBUF_1, 0x1000001F8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0xE000008080}});
         b.Prim(0x4, {{0x391B0CED, 0, 0, 171, 15, 0xDCF7}, {0x391B0CED, 142, 0, 313, 15, 0xDCF7},
                {0x391B0CED, 0, 218, 171, 233, 0xDCF7}, {0x391B0CED, 142, 218, 313, 233, 0xDCF7}});
         b.Regs({{FRAME_1, 0x50000}, {ZBUF_1, 0x200004A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000013F0000},
                 {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x2D0E287F, 0, 0, 196, 60, 0x9BAB}, {0x2D0E287F, 122, 14, 318, 74, 0x9BAB}});
         b.Regs({{FRAME_1, 0x50000}, {ZBUF_1, 0x1000001BA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000013F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x800000080}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x19A3210940}, {CLAMP_1, 0xCC06000009}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xC266E79F, 85, 0, 110, 92, 0x4D51}, {0xC266E79F, 187, 80, 212, 172, 0x4D51}});
         b.Vsync();
     }},
    {"Z32TextureRegionClampedOnVAtAnotherWidthReadsItsOwnTexels", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(2414295473);
         b.shown = {0, 9, CT32, 576, 128};
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x103}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000023F0000},
                 {TEST_1, 0x50000}, {ALPHA_1, 0x8600000021}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x23E9D583, 0, 0, 393, 0, 0x3432BC}, {0x23E9D583, 34, 101, 427, 101, 0x3432BC}});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x1000001F4}, {XYOFFSET_1, 0x7C0000006E00}, {SCISSOR_1, 0x7F0000023F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x1100000054}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x627022060}, {CLAMP_1, 0x4806000009}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x609913FE, 112, 21, 1773, 2001, 0x82D8}, {0x609913FE, 287, 103, 1948, 2083, 0x82D8}});
         b.Vsync();
     }},
    // A PSMZ32 texture at a depth buffer's base read both inside the rows its target holds and past the
    // buffer's width (from seed 4807): the texels past the width lie in later page rows of GS memory,
    // not beside the target's first row.
    {"DepthTextureReadPastItsBuffersWidthAndInsideItsTarget", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(4283009233);
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1000000DD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                 {TEST_1, 0x5C000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000B3}});
         b.Prim(0x46, {{0x77942DA4, 0, 0, 492, 28, 0xE82F3D}, {0x77942DA4, 34, 64, 526, 92, 0xE82F3D}});
         b.Regs({{FRAME_1, 0x2001A}, {ZBUF_1, 0x10000011B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                 {TEST_1, 0x34000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x156B029BA0}, {CLAMP_1, 0xF00000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x1767B464, 77, 15, 66, 1, 0x43F910}, {0x1767B464, 79, 24, 68, 10, 0x43F910}});
         b.Prim(0x156, {{0x1BFB1330, 961, 5, 96, 12, 0xFBAEE7}, {0x1BFB1330, 990, 22, 125, 29, 0xFBAEE7}});
         b.Vsync();
     }},
    // A local move done on the device into a shown target, over pages a depth buffer at another base
    // holds, then draws through that depth buffer (from seed 3972): its older words there went back over
    // the moved ones.
    {"MoveOntoAShownTargetOverTheDepthBuffersPagesKeepsTheMovedWords", "blending=2",
     [](Builder& b) {
         b.shown = {279, 7, CT32, 448, 128};
         b.Regs({{FRAME_1, 0x301F1}, {ZBUF_1, 0x1000127}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000BF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x58191E84, 0, 0, 71, 30, 0xBC6A76}, {0x58191E84, 3, 108, 74, 138, 0xBC6A76}});
         b.Vsync();
         b.Move(0x3E20, 3, CT32, 0, 108, 0x22E0, 7, CT32, 181, 70, 192, 12);
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2003CB85DD409E00}, {CLAMP_1, 0x100071001FF}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xF83AE9E5, 32, 4, 62, 0, 0x1718D6}, {0xF83AE9E5, 63, 120, 93, 116, 0x1718D6}});
         b.Prim(0x116, {{0x771D9AF4, 48, 0, 121, 0, 0xA14FBE}, {0x771D9AF4, 69, 98, 142, 98, 0xA14FBE}});
         b.Vsync();
     }},
    // A 16-bit palette loaded from blocks that a fully masked draw's 32-bit depth had just written (from
    // seed 3830): the depth target goes to GS memory before the palette is read there.
    {"PaletteLoadedFromBlocksAMaskedDrawsDepthWrote", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(4082155469);
         b.shown = {0, 4, CT32, 256, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF00040000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20011C05994088A0}, {CLAMP_1, 0xBC030DC1AA}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x251F2A85, 30, 22, 11, 0, 0x26C9BF}, {0x251F2A85, 68, 47, 49, 25, 0x26C9BF}});
         b.Regs({{FRAME_1, 0x40000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000FF0000},
                 {TEST_1, 0x3230B}, {ALPHA_1, 0xA200000028}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008033}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2010018D95B07F40}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x8554451, 0, 47, 126, 0, 0xBE8B82}, {0x8554451, 64, 71, 190, 24, 0xBE8B82}});
         b.Vsync();
     }},
    // A frame written in one bit over pages its own depth target holds apart from the depth write, then
    // the shown buffer's format changes and a depth draw grows that target over them (from seed 3907):
    // the depth target takes the colour words, so its write-back leaves them.
    {"OneBitFrameWriteOverTheDepthTargetsPagesKeptWhenTheShownFormatChanges", "blending=2",
     [](Builder& b) {
         b.shown = {320, 4, CT32, 256, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF00040140}, {ZBUF_1, 0x100014C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFBFFFFF00040140}});
         b.Prim(0x6, {{0x6445C8DF, 0, 0, 200, 35, 0x584E02}, {0x6445C8DF, 38, 93, 238, 128, 0x584E02}});
         b.Show({320, 4, CT16, 256, 128});
         b.Prim(0x46, {{0x25F1E1F6, 0, 0, 241, 5, 0xBCE740}, {0x25F1E1F6, 3, 81, 244, 86, 0xBCE740}});
         b.Vsync();
     }},
    // A CT32 texture two pages wide read from inside a ten-page-wide target (texture_inside_rt 1 makes it
    // a view there), then read again further down, into its second row of pages, which the target holds
    // elsewhere than under its first (from seed 4264): the cached view is not used for those texels.
    {"TextureCachedInsideATargetOfAnotherWidthReadFurtherDown", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {201, 10, CT16, 640, 64};
         b.Upload(0x1D80, 2, CT32, 0, 0, 128, 64, 666980);
         b.Regs({{FRAME_1, 0xFFFFFF000A00D3}, {ZBUF_1, 0x10000013E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xDE000000A0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x11A8229920}, {CLAMP_1, 0xF8E007F}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x4900851D, 461, 0, 165, 163, 0x6FD7}, {0x4900851D, 611, 64, 315, 227, 0x6FD7}});
         b.Regs({{FRAME_1, 0x20A00C9}, {ZBUF_1, 0x10A0000C9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x159C009D80}, {CLAMP_1, 0x18013}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x629CB2C1, 0, 71, 115, 40, 0xE1EC}, {0x629CB2C1, 128, 93, 243, 62, 0xE1EC}});
         b.Prim(0x116, {{0xE3F8833, 0, 82, 336, 3, 0xAC44}, {0xE3F8833, 128, 123, 464, 44, 0xAC44}});
         b.Vsync();
     }},
    // A frame a page column into its colour target beside a depth buffer at its own target's origin,
    // drawn through the temporary depth buffer; the depth target grows and loads rows from GS memory
    // (from seed 4952): they go into the temporary buffer a page column over, where it holds the rest.
    {"DepthLoadedIntoTheTemporaryDepthBufferAPageColumnOver", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {385, 16, CT24, 1024, 128};
         b.Regs({{FRAME_1, 0x1100181}, {ZBUF_1, 0x1000001A5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000003FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x4200000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Regs({{FRAME_1, 0x400001100180}});
         b.Prim(0x6, {{0x54738D3D, 0, 0, 678, 4, 0xC78B2B}, {0x54738D3D, 32, 70, 710, 74, 0xC78B2B}});
         b.Upload(0x680, 1, CT32, 0, 0, 64, 64, 942008);
         b.Regs({{FRAME_1, 0x44C80A8001100181}, {ZBUF_1, 0x1F6}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000003FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x78000000A9}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDE8128120}, {CLAMP_1, 0xC0079F48FE}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x27B2A391, 13, 51, 363, 77, 0xEBD870}, {0x27B2A391, 565, 55, 915, 81, 0xEBD870}});
         b.Regs({{FRAME_1, 0x1100181}, {ZBUF_1, 0x1F6}, {XYOFFSET_1, 0x7C0000006000}, {SCISSOR_1, 0x7F000003FF0000},
                 {TEST_1, 0x50000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x3500008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x168028180}, {CLAMP_1, 0x6007F7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xB8152B70, 397, 0, 1972, 2061, 0x486410}, {0xB8152B70, 598, 48, 2173, 2109, 0x486410}});
         b.Vsync();
     }},
    // A whole-frame depth clear of a buffer a page row into its depth target, beside a colour buffer at
    // its own target's origin (texture_inside_rt 1 moves it there), drawn through the temporary depth
    // buffer (from seed 4919): the clear goes into that buffer, which goes back over the target after
    // the draw, not into the target's texture alone.
    {"DepthClearThroughTheTemporaryDepthBufferReachesTheDepthTarget", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.MidGameMemory(2219342003);
         b.shown = {124, 7, CT32, 448, 128};
         b.Regs({{FRAME_1, 0x7007C}, {ZBUF_1, 0xEE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                 {TEST_1, 0x5267F}, {ALPHA_1, 0xF000000011}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x4E00008080}});
         b.Prim(0x6, {{0x6B7677E3, 0, 0, 112, 54, 0xA71500}, {0x6B7677E3, 93, 66, 205, 120, 0xA71500}});
         b.Regs({{FRAME_1, 0x7007C}, {ZBUF_1, 0xF5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x53F6C9CD, 0, 0, 0, 0, 0x8EAEF8}, {0x53F6C9CD, 0, 0, 448, 128, 0x8EAEF8}});
         b.Vsync();
     }},
    // Two sprites in one draw into a buffer narrower than the scissor, one across the buffer's right
    // edge and one inside it: drawn in bands, the second run of the first band (from seed 3892) drew the
    // first run's sprite again in place of its own.
    {"SecondSpriteOfABandOfASplitDrawIsDrawn", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(1728361517);
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x10A00000A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x2E00008080}});
         b.Regs({{FRAME_1, 0x400090000}});
         b.Prim(0x6, {{0x367EA628, 0, 0, 488, 3, 0xE927}, {0x367EA628, 137, 92, 625, 95, 0xE927}});
         b.Prim(0x6, {{0x346B0F4B, 0, 0, 90, 19, 0x1D38}, {0x346B0F4B, 115, 19, 205, 38, 0x1D38}});
         b.Vsync();
     }},
    // A depth buffer drawn, a PSMZ32 picture uploaded over its first page row, then read as a PSMZ32
    // texture from the depth target that holds those pages (from seed 3103): the target loads what the
    // upload wrote before the draw samples it.
    {"DepthTextureOfATargetAnUploadWentOverReadsTheUpload", "blending=2",
     [](Builder& b) {
         b.MidGameMemory(1950042691);
         b.shown = {116, 10, CT16, 640, 128};
         b.Regs({{FRAME_1, 0x11018160020A0074}, {ZBUF_1, 0x1F6}, {XYOFFSET_1, 0x7C0000006C00},
                 {SCISSOR_1, 0x7F0000027F0000}, {TEST_1, 0x70000}, {ALPHA_1, 0x6600000098}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x5000008080}});
         b.Prim(0x6, {{0x7CC5FF49, 0, 0, 2135, 1995, 0x9FEDC0}, {0x7CC5FF49, 151, 34, 2286, 2029, 0x9FEDC0}});
         b.Upload(0x3EC0, 10, Z32, 0, 0, 640, 32, 91940, true);
         b.Regs({{FRAME_1, 0x20A0074}, {ZBUF_1, 0x10000013F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x3C000}, {ALPHA_1, 0xE00000092}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x196B02BEC0}, {CLAMP_1, 0x5890B2}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x6C6C22F3, 135, 0, 320, 46, 0xAC4AC7}, {0x6C6C22F3, 454, 64, 639, 110, 0xAC4AC7}});
         b.Vsync();
     }},
};

const char* const kScales[] = {"1", "2"};

// An upload sent as one IMAGE tag however long its picture, as a broken capture holds it: the tag's
// count keeps its low 15 bits, and the GS reads the rest of the picture as tags.
void OverlongUpload(Builder& b, u32 bp, u32 bw, u32 psm, int x, int y, int w, int h, u32 seed, bool high_alpha) {
    uploadscene::Gif g = uploadscene::Upload(bp, bw, psm, x, y, w, h, {});
    std::vector<u8> data = Pixels(psm, w, h, seed, high_alpha);
    data.resize((data.size() + 15) / 16 * 16, 0);
    g.tag(static_cast<u32>(data.size() / 16), 2, 0, 0);
    g.bytes.insert(g.bytes.end(), data.begin(), data.end());
    b.Packet(std::move(g.bytes), "OverlongUpload(b, ...);");
}

// Scenes the hardware renderer must replay to the end, whatever it draws: kivo_zorvex_replay prints
// its count line only when every vsync was replayed and compared.
const FaultRow kReplayedToTheEnd[] = {
    // A textured sprite into a PSMCT32 frame that writes one bit (FBMSK 0xFFFEFFFF) with a PSMZ16
    // buffer at the frame's own base: the colour target is made first, and the depth lookup after
    // it passes over the colour list, where it must keep the draw's own new target (dropped, the
    // draw went on into freed memory). Such a draw now goes to GS memory on the CPU, its colour and
    // depth words meeting there; the row holds that it still replays.
    {"DepthLookupAfterTheColourTargetAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2891770167);
         b.shown = {278, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0116}, {ZBUF_1, 0xA000116}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFFEFFFF000A0116}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD54204840}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x33220CA5, 0, 0, 384, 136, 0x8124}, {0x33220CA5, 48, 48, 432, 184, 0x8124}});
         b.Vsync();
     }},
    // Seed 87 cut down, from before the scene kit split long pictures: its first picture (640 x 242
    // PSMCT32) is one IMAGE packet longer than a GIF tag counts (NLOOP has 15 bits), so most of the
    // picture reaches the GS as tags and registers: transfers and draws with frames up to 63 wide at
    // far offsets, formats no buffer has and far Q. Targets larger than GS memory come of it, and
    // their updates overran the unswizzle buffer.
    {"Seed87PictureReadAsTags", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 256};
         OverlongUpload(b, 0x0, 10, CT32, 0, 2, 640, 242, 849693, true);
         b.Upload(0x8C0, 10, CT32, 544, 96, 64, 17, 438198);
         b.Regs({{FRAME_1, 0xA0028}, {ZBUF_1, 0x1000001EB}, {XYOFFSET_1, 0x7C0000006C00}, {SCISSOR_1, 0x7A0000026D0000},
                {TEST_1, 0x3C000}, {ALPHA_1, 0x8000000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0xD0000000F7}});
         b.Prim(0x46, {{0x3F1DE44E, 0, 0, 1957, 1984, 0x7FFC55}, {0x3F1DE44E, 172, 37, 2129, 2021, 0x7FFC55}});
         b.Prim(0x46, {{0x28AAAA07, 0, 0, 2256, 1994, 0x3BA555}, {0x28AAAA07, 17, 74, 2273, 2068, 0x3BA555}});
         b.Upload(0x0, 10, CT32, 0, 128, 640, 32, 448286);
         b.Vsync();
     }},
    // Seed 1761 whole: a colour write drops the depth target at the frame's own base, and the depth
    // write's steps after it must not reach the dropped target (the sanitizer build sees the use).
    {"Seed1761", "blending=2;texture_inside_rt=0", [](Builder& b) { b = Generate(1761); }},
};

class GeneratedFaultsReplayed : public generatedrows::ScaledRows {};

TEST_P(GeneratedFaultsReplayed, TheHardwareRendererReplaysEveryVsync) {
    const FaultRow& row = std::get<0>(GetParam());
    const char* scale = std::get<1>(GetParam());
    const std::filesystem::path capture = generatedrows::WriteRow(row, std::string("fault_") + row.name + "_x" + scale);
    const std::string out = gs_test::runCommand("ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation '" KIVO_ZORVEX_REPLAY "' " +
                                                replaycheck::HardwareAt(scale, row.options) + " --check '" +
                                                capture.string() + "' 2>&1");
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)[0-9]+ vsyncs compared, [0-9]+ differ"))) << out;
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Faults, GeneratedFaults, generatedrows::AtScales(kFaults, kScales), generatedrows::ScaledName);
INSTANTIATE_TEST_SUITE_P(Faults, GeneratedFaultsReplayed, generatedrows::AtScales(kReplayedToTheEnd, kScales),
                         generatedrows::ScaledName);

}  // namespace
}  // namespace generatedfaults
