// The hardware renderer's CPU drawing of small primitives: what it writes into GS memory against the
// library's software renderer and the program's CPU rasterizer fed the same packets, when the draw
// entry may send a draw there, what the texture cache is told afterwards, and the 1:1 rectangle copy.
#include "GS/Renderers/SW/GSRendererSW.h"
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace drawtest;
using hwtest::Frame;
using hwtest::Target;
using hwtest::Zbuf;
using Writes = std::vector<std::pair<u8, u64>>;

constexpr u32 kPsmCT32 = 0, kPsmCT16 = 2, kPsmT8 = 0x13;
// The depth buffer's 140 pages start at page 0x100 (block 0x2000); the texture and palette lie past it.
constexpr u32 kTexBlock = 0x3400;
constexpr u32 kClutBlock = 0x3C00;
// A 640x448 frame of 32-bit pixels takes ten pages across and fourteen rows of 32 lines, so 140
// pages of 8192 bytes. The depth buffer has the same shape.
constexpr size_t kDepthBytes = size_t{140} * 8192;

// Packs the writes under one tag whose single register descriptor, 0xE, is A+D: each qword carries
// the value in its low half and the register address in its high half. The writes keep their list
// order, so a later write of the same register wins. The tests rely on that when they append to
// Common().
Packet AdPacket(const Writes& w) {
    Packet p;
    p.Tag(static_cast<u32>(w.size()), 0, 1, 0xE);
    for (const auto& [reg, value] : w)
        p.Qword(value, reg);
    return p;
}

// tw and th are base-two logarithms, so 5 and 4 mean 32x16 texels. Every field is widened to 64
// bits before its shift because TH already straddles bit 32. The palette format, storage mode and
// offset stay 0, and a cld of 1 loads the palette from cbp as the register is written.
u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc, u32 tfx, u32 cbp = 0, u32 cld = 0) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{tcc} << 34) |
           (u64{tfx} << 35) | (u64{cbp} << 37) | (u64{cld} << 61);
}
// The blend is (A - B) * C / 128 + D. For a, b and d, 0 picks the source colour, 1 the frame's and
// 2 zero; for c, 0 picks source alpha and 2 the constant fix. Alpha(0, 1, 0, 1) is therefore
// ordinary source-over blending, and Alpha(0, 2, 2, 1, 0x80) adds the source to the frame at full
// strength.
u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}
u64 Rgba(u8 r, u8 g, u8 b, u8 a, float q = 1.0f) { return hwq::Rgbaq(r, g, b, a, q); }
// Coordinates are whole pixels turned into the GS's 1/16 pixel units: x = 40 is sent as 640. They
// are also absolute window positions, which equal frame positions here because Common() sets
// XYOFFSET to 0.
u64 Xyz(int x, int y, u32 z = 0) { return hwq::Xyz(static_cast<u32>(x * 16), static_cast<u32>(y * 16), z); }
u64 UvAt(int u, int v) { return hwq::Uv(static_cast<u32>(u * 16), static_cast<u32>(v * 16)); }

// The program's GS and its CPU rasterizer on a memory of its own.
class ProgramGS {
public:
    // Works on a copy of the given memory, so the caller can hand the same starting bytes to
    // several renderers.
    explicit ProgramGS(const u8* mem) : m_vram(mem, mem + GSLocalMemory::m_vmsize) {
        m_regs.reset();
        m_gs.init(m_vram.data(), static_cast<uint32_t>(m_vram.size()), &m_regs);
        m_gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
    }
    void Send(const Packet& p) { m_gs.processGIFPacket(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), 3); }
    std::vector<u8> Memory() { return m_gs.readLocalMemory(); }

private:
    // The memory and the registers are declared before m_gs because m_gs is given pointers to
    // both. Members are destroyed in reverse order, so m_gs goes first and never outlives what it
    // points at.
    std::vector<u8> m_vram;
    GSRegisters m_regs;
    GS m_gs;
};

// The library's software renderer, single-threaded, on a copy of a memory.
std::vector<u8> DrawWithSoftwareRenderer(const u8* mem, const Packet& p) {
    // Fills the vertex conversion table that the software renderer needs before it can take in any
    // vertex.
    GSVertexSW::InitStatic();
    auto sw = isa_native::GSRendererSW::Create(0);
    EXPECT_NE(sw, nullptr);
    // An empty result still fails the caller's comparison: FirstDifference sees unequal lengths
    // and returns 0 instead of npos.
    if (!sw)
        return {};
    // The renderer keeps only a pointer to this local, so it has to stay alive for as long as the
    // renderer does.
    GSPrivRegSet priv{};
    sw->m_priv_regs = &priv;
    std::memcpy(sw->m_local_mem.vm8, mem, GSLocalMemory::m_vmsize);
    sw->Transfer<3>(p.bytes.data(), p.Qwords());
    // The packet only queues the primitives. The flush draws them and the sync waits for that
    // work, so both must come before the memory is copied out.
    sw->Flush(GSState::CONTEXTCHANGE);
    sw->Sync(0);
    std::vector<u8> out(sw->m_local_mem.vm8, sw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    // priv was declared after sw and would be destroyed first on return, leaving the renderer with
    // a dangling register pointer during its own destruction. Ending the renderer here keeps the
    // order right.
    sw.reset();
    return out;
}

// Returns the byte offset of the first mismatch, or npos when the vectors are equal. If one is a
// prefix of the other, the shorter length is returned. Reporting an offset keeps a failure
// readable, and dividing it by 256 gives the GS block: 0x200000 is block 0x2000, the start of
// depth.
size_t FirstDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// The common state of every scene: a 640x448 frame at 0, depth at page 0x100, scissor over the
// frame, no offset.
Writes Common(u32 fpsm = kPsmCT32, u32 fbmsk = 0) {
    // FRAME_1 must stay the first entry, because SendDraw replaces it by index. Depth writes are
    // masked here, so a scene that wants them appends its own ZBUF_1, which takes effect because
    // it comes later.
    return {{FRAME_1, Frame(0, 10, fpsm, fbmsk)},
            {ZBUF_1, Zbuf(0x100, 0, true)},
            {XYOFFSET_1, 0},
            {SCISSOR_1, Scissor(0, 639, 0, 447)},
            {TEST_1, hwtest::TestReg{}.value()},
            {ALPHA_1, 0},
            {TEX1_1, 0},
            {CLAMP_1, 0},
            {COLCLAMP, 1},
            {DTHE, 0},
            {FBA_1, 0},
            {PABE, 0}};
}

// One parameter of the scene test. The name also becomes the test's name, so two names must still
// differ after their punctuation and spaces turn into underscores.
struct Scene {
    const char* name;
    Writes writes;
    // The program's rasterizer follows the same GS rules to the byte on this scene. It does not on
    // triangle and line edges, with COLCLAMP off (it saturates) or for sizes past 1024.
    bool program_exact = true;
    // Set only for a scene that selects a smaller level. The test copies it into both the
    // configuration and the renderer, then checks that the renderer agrees mipmapping is active
    // exactly when this is set.
    bool mipmapping = false;
};

// Takes the first list by value and appends the second, so the writes in b override those in a for
// the same register.
Writes Join(Writes a, const Writes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Scene> Scenes() {
    std::vector<Scene> s;
    // The second XYZ2 completes the sprite. The right and bottom edges are exclusive, so it covers
    // 32x16 pixels, x from 8 to 39 and y from 8 to 23.
    s.push_back(
        {"flat sprite",
         Join(Common(), {{PRIM, 6}, {RGBAQ, Rgba(10, 200, 30, 0x80)}, {XYZ2, Xyz(8, 8)}, {XYZ2, Xyz(40, 24)}})});
    // Each UV must precede its XYZ2, because the vertex takes the coordinates current at that
    // moment. 32x16 texels land on 32x16 pixels, so no filtering or scaling can blur the
    // comparison.
    s.push_back({"decal sprite at 1:1", Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, 5, 5, 1, 1)},
                                                        {PRIM, 6 | kTME | kFST},
                                                        {RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80)},
                                                        {UV, UvAt(0, 0)},
                                                        {XYZ2, Xyz(8, 8)},
                                                        {UV, UvAt(32, 16)},
                                                        {XYZ2, Xyz(40, 24)}})});
    // In modulation 0x80 stands for 1.0, so red at 0x60 scales texels by 0.75 and green at 0x90 by
    // 1.125. The result is then mixed with what the frame held before, which makes the starting
    // memory part of the outcome.
    s.push_back(
        {"modulated sprite blended over the frame", Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, 5, 5, 1, 0)},
                                                                    {ALPHA_1, Alpha(0, 1, 0, 1)},
                                                                    {PRIM, 6 | kTME | kFST | kABE},
                                                                    {RGBAQ, Rgba(0x60, 0x90, 0x20, 0x50)},
                                                                    {UV, UvAt(0, 0)},
                                                                    {XYZ2, Xyz(4, 4)},
                                                                    {UV, UvAt(32, 32)},
                                                                    {XYZ2, Xyz(36, 36)}})});
    s.push_back({"gouraud triangle",
                 Join(Common(), {{PRIM, 3 | hwtest::kIIP},
                                 {RGBAQ, Rgba(255, 0, 0, 0x80)},
                                 {XYZ2, Xyz(10, 10)},
                                 {RGBAQ, Rgba(0, 255, 0, 0x40)},
                                 {XYZ2, Xyz(60, 14)},
                                 {RGBAQ, Rgba(0, 0, 255, 0x20)},
                                 {XYZ2, Xyz(20, 50)}}),
                 false});
    // The alpha test passes at 0x40 and above, and the vertex alphas 0x10, 0x70, 0x30 and 0x80 lie
    // on both sides of it, so the strip has passing and failing pixels. The depth test is
    // greater-or-equal, which passes over the zeroed depth buffer. The second ZBUF_1 lifts the
    // depth mask set by Common().
    s.push_back({"alpha-tested strip writing depth",
                 Join(Common(), {{ZBUF_1, Zbuf(0x100, 0, false)},
                                 {TEST_1, hwtest::TestReg{1, 5, 0x40, 0, 0, 0, 1, 2}.value()},
                                 {PRIM, 4 | hwtest::kIIP},
                                 {RGBAQ, Rgba(200, 100, 50, 0x10)},
                                 {XYZ2, Xyz(0, 0, 0x1000)},
                                 {RGBAQ, Rgba(100, 200, 50, 0x70)},
                                 {XYZ2, Xyz(48, 0, 0x2000)},
                                 {RGBAQ, Rgba(50, 100, 200, 0x30)},
                                 {XYZ2, Xyz(0, 32, 0x3000)},
                                 {RGBAQ, Rgba(20, 20, 20, 0x80)},
                                 {XYZ2, Xyz(48, 32, 0x4000)}}),
                 false});
    // The mask is written in 32-bit layout even for a 16-bit frame, which stores only the top five
    // bits of each colour. 0xF8 in the blue byte protects all of blue, 0x1F in the red byte
    // protects the lowest two stored bits of red, and green and alpha are written in full.
    s.push_back({"dithered 16-bit frame under a partial mask",
                 Join(Common(kPsmCT16, 0x00F8001Fu), {{DTHE, 1},
                                                      {DIMX, 0x1357024613570246ull},
                                                      {PRIM, 6},
                                                      {RGBAQ, Rgba(123, 45, 67, 0x80)},
                                                      {XYZ2, Xyz(2, 2)},
                                                      {XYZ2, Xyz(34, 18)}})});
    // With Q at 1, ST is a fraction of the texture: 0.5 and 0.25 of 64 texels are 32 and 16, so
    // this is again one texel per pixel. The buffer width is 2 because an 8-bit page is 128 texels
    // wide and the width counts in units of 64.
    s.push_back({"palette texture sampled through ST",
                 Join(Common(), {{TEX0_1, Tex0(kTexBlock, 2, kPsmT8, 6, 6, 1, 1, kClutBlock, 1)},
                                 {PRIM, 6 | kTME},
                                 {RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80, 1.0f)},
                                 {ST, hwq::St(0.0f, 0.0f)},
                                 {XYZ2, Xyz(16, 16)},
                                 {ST, hwq::St(0.5f, 0.25f)},
                                 {XYZ2, Xyz(48, 32)}})});
    s.push_back({"lines",
                 Join(Common(), {{PRIM, 1}, {RGBAQ, Rgba(9, 99, 199, 0x80)}, {XYZ2, Xyz(3, 5)}, {XYZ2, Xyz(50, 17)}}),
                 false});
    // With PRIM 0 every XYZ2 draws a pixel of its own. The last one, (639, 447), is the final
    // pixel inside the scissor and checks that its limits are inclusive.
    s.push_back(
        {"points",
         Join(
             Common(),
             {{PRIM, 0}, {RGBAQ, Rgba(1, 2, 3, 4)}, {XYZ2, Xyz(7, 9)}, {XYZ2, Xyz(100, 200)}, {XYZ2, Xyz(639, 447)}})});
    // Register 0x04 is XYZF2, which carries fog in its top byte; the z of 0 leaves that byte free.
    // At fog 0x40 the red 250 mixes with fog red 0x60 to about 134, and the constant 0xC0 scales
    // that by 1.5 to about 201. Frame values above 54 then push the sum past 255, where it wraps
    // instead of saturating.
    s.push_back({"fogged sprite with colour clamp off",
                 Join(Common(), {{COLCLAMP, 0},
                                 {FOGCOL, 0x204060},
                                 {ALPHA_1, Alpha(0, 2, 2, 1, 0xC0)},
                                 {PRIM, 6 | kFGE | kABE},
                                 {RGBAQ, Rgba(250, 240, 230, 0x80)},
                                 {0x04, Xyz(12, 12) | (u64{0x40} << 56)},
                                 {0x04, Xyz(44, 28) | (u64{0x40} << 56)}}),
                 false});
    // A logarithm of 15 declares 32768 texels each way, yet only the first 32x16 are sampled, so
    // the draw stays inside the texture data.
    s.push_back({"texture declared 32768 texels square",
                 Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, 15, 15, 1, 1)},
                                 {PRIM, 6 | kTME | kFST},
                                 {RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80)},
                                 {UV, UvAt(0, 0)},
                                 {XYZ2, Xyz(8, 8)},
                                 {UV, UvAt(32, 16)},
                                 {XYZ2, Xyz(40, 24)}}),
                 false});
    // Level 1 (16x16) of the 32x32 texture, chosen by a fixed LOD of 1.0.
    s.push_back({"mipmapped triangle at a fixed level",
                 Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, 5, 5, 1, 1)},
                                 {MIPTBP1_1, u64{kTexBlock + 0x40} | (u64{1} << 14)},
                                 {TEX1_1, 1u | (1u << 2) | (2u << 6) | (u64{16} << 32)},
                                 {PRIM, 3 | kTME},
                                 {RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80)},
                                 {ST, hwq::St(0.0f, 0.0f)},
                                 {XYZ2, Xyz(0, 0)},
                                 {ST, hwq::St(1.0f, 0.0f)},
                                 {XYZ2, Xyz(64, 0)},
                                 {ST, hwq::St(0.0f, 1.0f)},
                                 {XYZ2, Xyz(0, 64)}}),
                 false,
                 true});
    return s;
}

class SwPrimScenes : public hwq::HwQueueTest, public ::testing::WithParamInterface<Scene> {};

// The CPU path writes what the library's software renderer writes for the same packets, and what
// the program's own rasterizer writes where its rules are the same pixel for pixel.
TEST_P(SwPrimScenes, WritesWhatTheSoftwareRenderersWrite) {
    const Scene& scene = GetParam();
    FillMemory(0x5EED);
    // Depth starts near, so a depth test passes where the draw is nearer.
    std::memset(hw->m_local_mem.vm8 + size_t{0x2000} * 256, 0, kDepthBytes);
    // Taken after the memory has been prepared and before the draw. Both reference renderers start
    // from these bytes, so any difference comes from the drawing.
    const std::vector<u8> before(hw->m_local_mem.vm8, hw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    GSConfig.HardwareMipmapping = scene.mipmapping;
    hw->m_mipmap_enabled = scene.mipmapping;
    const Packet p = AdPacket(scene.writes);
    hw->Transfer<3>(p.bytes.data(), p.Qwords());
    Prepare();
    EXPECT_EQ(hw->IsMipMapActive(), scene.mipmapping);
    // The second argument asks for the texture cache to be told of the change and the third for a
    // transfer record. The result says whether the draw was done on the CPU, and nothing below
    // makes sense if it was not.
    ASSERT_TRUE(hw->m_sw_prim_render(*hw, true, false));
    hwq::DropQueuedDraw(*hw);
    const std::vector<u8> ours(hw->m_local_mem.vm8, hw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    EXPECT_NE(ours, before) << "the draw wrote nothing";
    // One GS memory and one scanline drawer at a time: the software renderer builds its own next.
    hw.reset();

    const std::vector<u8> library = DrawWithSoftwareRenderer(before.data(), p);
    EXPECT_EQ(FirstDifference(ours, library), std::string::npos) << "against the library's software renderer";

    if (scene.program_exact) {
        ProgramGS program(before.data());
        program.Send(p);
        const std::vector<u8> theirs = program.Memory();
        EXPECT_EQ(FirstDifference(ours, theirs), std::string::npos) << "against the program's rasterizer";
    }
}

INSTANTIATE_TEST_SUITE_P(Draws, SwPrimScenes, ::testing::ValuesIn(Scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             // Test names may hold only letters, digits and underscores, so "decal
                             // sprite at 1:1" becomes "decal_sprite_at_1_1". The cast to unsigned
                             // char is needed because isalnum is undefined for negative values.
                             std::string n;
                             for (const char c : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// --- when the draw entry may draw on the CPU ---

// An opaque untextured sprite over (8, 8, 40, 24) of a frame of width fbw, or with blend a sprite of
// alpha 0x40 blended as (Cs - Cd) * As + Cd, or textured a 1:1 sprite of the 32x32 texture.
struct Draw {
    // The condition table fills this struct by position, so reordering the fields would silently
    // change its rows. {10, 0, false, true, kPsmT8} reads as width 10, no mask, opaque, textured,
    // 8-bit texture.
    u32 fbw = 10;
    u32 fbmsk = 0;
    bool blend = false;
    bool textured = false;
    u32 tpsm = kPsmCT32;
};

// Queues one sprite and brings it to the point where the CPU drawing functions can be called
// directly. The caller must create any targets first and drop the queued draw afterwards.
void SendDraw(GSRendererHW& r, const Draw& d) {
    Writes w = Common(kPsmCT32, d.fbmsk);
    // Replaces the first entry of Common(), which is FRAME_1, since that function fixes the width
    // at 10.
    w[0].second = Frame(0, d.fbw, kPsmCT32, d.fbmsk);
    w.push_back({ALPHA_1, Alpha(0, 1, 0, 1)});
    // The palette load is requested only for the 8-bit format, because the 32-bit texture has no
    // palette.
    w.push_back({TEX0_1, Tex0(kTexBlock, 1, d.tpsm, 5, 5, 1, 1, kClutBlock, d.tpsm == kPsmT8 ? 1 : 0)});
    w.push_back({PRIM, 6 | (d.blend ? kABE : 0) | (d.textured ? kTME | kFST : 0)});
    // Alpha 0x40 is one half on the GS scale, so the blended form mixes source and frame equally.
    // The opaque form leaves 0x803C3228 in memory: alpha 0x80, blue 60, green 50, red 40.
    w.push_back({RGBAQ, Rgba(40, 50, 60, d.blend ? 0x40 : 0x80)});
    w.push_back({UV, UvAt(0, 0)});
    w.push_back({XYZ2, Xyz(8, 8)});
    w.push_back({UV, UvAt(32, 16)});
    w.push_back({XYZ2, Xyz(40, 24)});
    const Packet p = AdPacket(w);
    r.Transfer<3>(p.bytes.data(), p.Qwords());
    hwq::PrepareQueuedDraw(r);
    // The tests skip the draw entry and call the decision and the CPU draw themselves, so the
    // covered area is set by hand to match the two vertices.
    r.m_draw_rect = GSVector4i(8, 8, 40, 24);
}

// Red, green, blue and alpha take one bit each, from bit 0 up: 0x7 is the colour alone and 0x8 the
// alpha alone.
RGBAMask AllChannels() {
    RGBAMask m;
    m._u32 = 0xF;
    return m;
}

class SwPrimConditions : public hwq::HwQueueTest {
protected:
    // A frame target over the 640x448 frame, dirty where `dirty` is not empty.
    Target* FrameTarget(const GSVector4i& dirty = GSVector4i()) {
        // May be null, which the tests that use the pointer check for. A dirty area on a target
        // means GS memory is newer than the texture there, so an empty one makes a clean target.
        Target* t = MakeTarget(0, 10, kPsmCT32, 448);
        if (t && !dirty.rempty())
            t->dirty.push_back(GSDirtyRect(dirty, kPsmCT32, 10, AllChannels(), false));
        return t;
    }
};

TEST_F(SwPrimConditions, TheEntryDrawsOnTheCpuOnlyWhenTheOptionsAndTheCacheAllowIt) {
    struct Row {
        const char* name;
        // width is the widest frame the CPU may draw to, in units of 64 pixels, and 0 turns the
        // path off. In the rows below, level 0 admits only textured sprites, level 1 other opaque
        // draws as well, and level 2 blended ones too.
        u8 width, level;
        Draw draw;
        // These go straight to CanUseSwPrimRender as arguments. They are not derived from the
        // queued draw, so a row can claim that depth is used without setting up a depth test.
        bool frame_not_written, depth_not_used, textured_sprite;
        // 0 no target, 1 a clean frame target, 2 dirty under the whole draw, 3 dirty under part of
        // it, 4 a clean target holding the texture, 5 a texture target dirty over the whole texture,
        // 6 a two-page texture target dirty only on the page the texture does not use.
        int targets;
        // A non-zero page count means bands of a split shuffle are still being accumulated, and
        // the CPU path must then refuse the draw.
        u32 split_pages;
        bool expected;
    };
    const Row rows[] = {
        {"switched off", 0, 2, {}, false, true, true, 0, 0, false},
        {"writes no colour", 10, 2, {}, true, true, true, 0, 0, false},
        {"uses depth", 10, 2, {}, false, false, true, 0, 0, false},
        {"level 0 without a textured sprite", 10, 0, {}, false, true, false, 0, 0, false},
        {"level 0 with a textured sprite", 10, 0, {}, false, true, true, 0, 0, true},
        {"level 1 any primitive", 10, 1, {}, false, true, false, 0, 0, true},
        {"frame wider than the limit", 4, 1, {5}, false, true, true, 0, 0, false},
        {"frame of width 32 whatever the limit", 4, 1, {32}, false, true, true, 0, 0, true},
        {"blended below level 2", 10, 1, {10, 0, true}, false, true, true, 0, 0, false},
        {"blended with no frame target", 10, 2, {10, 0, true}, false, true, true, 0, 0, true},
        {"blended over a clean frame target", 10, 2, {10, 0, true}, false, true, true, 1, 0, false},
        {"blended where memory is newer under the draw", 10, 2, {10, 0, true}, false, true, true, 2, 0, true},
        {"blended where memory is newer under part of it", 10, 2, {10, 0, true}, false, true, true, 3, 0, false},
        {"opaque over a clean frame target", 10, 1, {}, false, true, true, 1, 0, true},
        {"part of the colour masked over a clean target", 10, 1, {10, 0x0000FF00u}, false, true, true, 1, 0, false},
        {"part of the colour masked with no target", 10, 1, {10, 0x0000FF00u}, false, true, true, 0, 0, true},
        {"16-bit-style mask of whole channels", 10, 1, {10, 0xFF000000u}, false, true, true, 1, 0, true},
        {"a split texture shuffle under way", 10, 2, {}, false, true, true, 0, 3, false},
        {"texture in a clean target of its layout", 10, 1, {10, 0, false, true}, false, true, true, 4, 0, false},
        {"texture target newer in memory", 10, 1, {10, 0, false, true}, false, true, true, 5, 0, true},
        {"texture target newer in memory elsewhere", 10, 1, {10, 0, false, true, kPsmT8}, false, true, true, 6, 0,
         false},
        {"texture in a clean target of another layout", 10, 1, {10, 0, false, true, kPsmT8}, false, true, true, 7, 0,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a new renderer, so targets and dirty areas from one row cannot decide the
        // next.
        TearDown();
        SetUp();
        GSConfig.CpuPrimRenderWidth = row.width;
        GSConfig.CpuPrimRenderLevel = row.level;
        // The draw covers (8, 8, 40, 24). Case 2's dirty area contains all of it, so a blend can
        // read the frame from memory. Case 3's 16x16 corner leaves pixels whose current value is
        // only in the target, so the blend is refused.
        if (row.targets == 1)
            FrameTarget();
        else if (row.targets == 2)
            FrameTarget(GSVector4i(0, 0, 64, 32));
        else if (row.targets == 3)
            FrameTarget(GSVector4i(0, 0, 16, 16));
        else if (row.targets >= 4) {
            // A 32-bit page is 64x32 pixels, so height 32 gives a one-page target and 64 a
            // two-page one. Case 7 reaches neither branch below and keeps its two-page target
            // clean.
            Target* t = MakeTarget(kTexBlock, 1, kPsmCT32, row.targets >= 6 ? 64 : 32);
            ASSERT_NE(t, nullptr);
            if (row.targets == 5)
                t->dirty.push_back(GSDirtyRect(GSVector4i(0, 0, 64, 32), kPsmCT32, 1, AllChannels(), false));
            // Rows 32 to 63 are the second page, while the texture's data sits on the first.
            // Memory being newer there says nothing about the texels the draw reads.
            if (row.targets == 6)
                t->dirty.push_back(GSDirtyRect(GSVector4i(0, 32, 64, 64), kPsmCT32, 1, AllChannels(), false));
        }
        SendDraw(*hw, row.draw);
        // Set only after the draw has been queued, so that it affects the decision below and not
        // the setup. It goes back to 0 before the draw is dropped.
        hw->m_split_shuffle.pages = row.split_pages;
        EXPECT_EQ(hw->CanUseSwPrimRender(row.frame_not_written, row.depth_not_used, row.textured_sprite), row.expected);
        hw->m_split_shuffle.pages = 0;
        hwq::DropQueuedDraw(*hw);
    }
}

// --- what the cache is told ---

TEST_F(SwPrimConditions, TheCacheLearnsWhichChannelsOfTheFrameChanged) {
    struct Row {
        const char* name;
        u32 fbmsk;
        bool invalidate;
        u32 channels;  // of the one dirty area the frame target gets; 0: none
    };
    // Set bits in the frame mask protect, so the channels reported are the inverse of it:
    // 0xFF000000 guards alpha and leaves 0x7, the colour. The last row draws the same pixels but
    // must leave the target's dirty list alone.
    const Row rows[] = {
        {"every channel", 0, true, 0xF},
        {"colour only", 0xFF000000u, true, 0x7},
        {"alpha only", 0x00FFFFFFu, true, 0x8},
        {"not asked to", 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Target* t = FrameTarget();
        ASSERT_NE(t, nullptr);
        SendDraw(*hw, {10, row.fbmsk});
        ASSERT_TRUE(hw->m_sw_prim_render(*hw, row.invalidate, false));
        hwq::DropQueuedDraw(*hw);
        if (row.channels == 0) {
            EXPECT_TRUE(t->dirty.empty());
            continue;
        }
        ASSERT_EQ(t->dirty.size(), 1u);
        EXPECT_EQ(t->dirty[0].channels._u32, row.channels);
        const GSVector4i r = t->dirty[0].GetDirtyRect(t->TEX0, false);
        // Only containment is required, since the reported area may be larger than the draw.
        // Reporting too little would leave stale pixels in the target.
        EXPECT_TRUE(r.x <= 8 && r.y <= 8 && r.z >= 40 && r.w >= 24) << r.x << "," << r.y << "," << r.z << "," << r.w;
    }
}

// The CPU has changed GS memory as a transfer would, so the record must carry the frame's base,
// width and format as its destination, the drawn area as its rectangle and the current draw
// number.
TEST_F(SwPrimConditions, ARecordedDrawReadsAsAnUploadOfTheFrameArea) {
    SendDraw(*hw, {});
    // Emptied first, so that the single entry found below can only come from this draw.
    hw->m_transfer_list.clear();
    ASSERT_TRUE(hw->m_sw_prim_render(*hw, false, true));
    ASSERT_EQ(hw->m_transfer_list.size(), 1u);
    const GSState::GSTransferRecord& rec = hw->m_transfer_list[0];
    EXPECT_EQ(rec.blit.DBP, 0u);
    EXPECT_EQ(rec.blit.DBW, 10u);
    EXPECT_EQ(rec.blit.DPSM, kPsmCT32);
    EXPECT_EQ(rec.draw, GSState::s_n);
    EXPECT_EQ(rec.transfer_type, 0u);
    EXPECT_EQ(rec.rect, GSVector4i(8, 8, 40, 24));
}

TEST_F(SwPrimConditions, DrawsThatCannotBeDrawnLeaveMemoryAlone) {
    struct Row {
        const char* name;
        Writes extra;
    };
    // Format 1 stores no alpha, so there is nothing for the destination alpha test to read. The
    // second row masks all colour while Common() masks depth. The third enables depth writes, but
    // comparison 0 never passes, so neither buffer changes.
    const Row rows[] = {
        {"24-bit frame with the destination alpha test",
         {{FRAME_1, Frame(0, 10, 1)}, {TEST_1, hwtest::TestReg{0, 1, 0, 0, 1}.value()}}},
        {"nothing written", {{FRAME_1, Frame(0, 10, kPsmCT32, 0xFFFFFFFFu)}}},
        {"depth test that never passes",
         {{ZBUF_1, Zbuf(0x100, 0, false)}, {TEST_1, hwtest::TestReg{0, 1, 0, 0, 0, 0, 1, 0}.value()}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FillMemory(7);
        Writes w = Join(Common(), row.extra);
        w = Join(w, {{PRIM, 6}, {RGBAQ, Rgba(1, 2, 3, 0x80)}, {XYZ2, Xyz(8, 8)}, {XYZ2, Xyz(40, 24)}});
        const Packet p = AdPacket(w);
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        Prepare();
        // Taken after the draw is prepared, so whatever queuing it did is already included and
        // only the refused call is measured.
        const hwtest::Snapshot before = hwtest::Snapshot::Take(*hw);
        EXPECT_FALSE(hw->m_sw_prim_render(*hw, true, true));
        EXPECT_TRUE(hwtest::Snapshot::Take(*hw) == before);
        hwq::DropQueuedDraw(*hw);
    }
}

// --- the 1:1 rectangle copy ---

TEST_F(SwPrimConditions, OnlyWholeTexturesAtOneToOneTakeTheRectangleCopy) {
    struct Row {
        const char* name;
        u32 prim;
        int x0, y0, x1, y1;
        bool textured;
        int tw_log2, th_log2;
        u64 test;
        bool expected;
    };
    const u64 no_depth = hwtest::TestReg{}.value();
    const u64 depth_gequal = hwtest::TestReg{0, 1, 0, 0, 0, 0, 1, 2}.value();
    // Each refused row changes one thing from an accepted one. The odd left edge moves both sides
    // by one, from 8..72 to 9..73, so the width stays 64 and only the alignment differs. The 64x32
    // row cuts the height of an otherwise accepted 64x64 texture.
    const Row rows[] = {
        {"64x64 at an even place", 6, 8, 8, 72, 72, false, 0, 0, no_depth, true},
        {"66 wide", 6, 8, 8, 74, 72, false, 0, 0, no_depth, false},
        {"odd left edge", 6, 9, 8, 73, 72, false, 0, 0, no_depth, false},
        {"whole 64x64 texture at 1:1", 6, 8, 8, 72, 72, true, 6, 6, no_depth, true},
        {"64x64 texture drawn 64x32", 6, 8, 8, 72, 40, true, 6, 6, no_depth, false},
        {"depth tested", 6, 8, 8, 72, 72, false, 0, 0, depth_gequal, false},
        {"a four-vertex strip of one depth", 4, 8, 8, 24, 24, false, 0, 0, no_depth, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Writes w = Common();
        w.push_back({TEST_1, row.test});
        w.push_back(
            {TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, static_cast<u32>(row.tw_log2), static_cast<u32>(row.th_log2), 1, 1)});
        w.push_back({PRIM, row.prim | (row.textured ? kTME | kFST : 0)});
        // Untextured rows get a size of 1x1 here. Their UV writes have no effect because PRIM
        // leaves texturing off.
        const int tw = 1 << row.tw_log2, th = 1 << row.th_log2;
        if (row.prim == 6) {
            w.push_back({UV, UvAt(0, 0)});
            w.push_back({XYZ2, Xyz(row.x0, row.y0)});
            w.push_back({UV, UvAt(tw, th)});
            w.push_back({XYZ2, Xyz(row.x1, row.y1)});
        } else {
            // Bit 0 of k picks the right edge and bit 1 the bottom, giving top left, top right,
            // bottom left, bottom right. That is strip order, so the two triangles form the full
            // rectangle.
            for (int k = 0; k < 4; k++) {
                w.push_back({UV, UvAt(k & 1 ? tw : 0, k & 2 ? th : 0)});
                // All four corners share depth 5, so the strip is flat like a sprite.
                w.push_back({XYZ2, Xyz(k & 1 ? row.x1 : row.x0, k & 2 ? row.y1 : row.y0, 5)});
            }
        }
        const Packet p = AdPacket(w);
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        Prepare();
        hw->m_draw_rect = GSVector4i(row.x0, row.y0, row.x1, row.y1);
        EXPECT_EQ(hw->CanUseSwSpriteRender(), row.expected);
        hwq::DropQueuedDraw(*hw);
    }
}

// The rectangle copy blends with the GS equation: 130 + 130 * 128 / 128 = 260 saturates with the
// colour clamp on and keeps its low byte without it.
TEST_F(SwPrimConditions, TheRectangleCopyClampsOrWrapsBlendedColours) {
    for (const bool clamp : {true, false}) {
        SCOPED_TRACE(clamp ? "clamp on" : "clamp off");
        // Fills 48 columns although the draw is 32 wide, so the strip to its right can show
        // whether the copy overruns. 0x82 is the 130 of the sum above, and alpha starts at 0x40 to
        // differ from the 0x33 drawn.
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 48; x++)
                hw->m_local_mem.WritePixel32(x, y, 0x40828282u, 0, 10);
        Writes w = Join(Common(), {{COLCLAMP, clamp ? 1u : 0u},
                                   {ALPHA_1, Alpha(0, 2, 2, 1, 0x80)},
                                   {PRIM, 6 | kABE},
                                   {RGBAQ, Rgba(130, 130, 130, 0x33)},
                                   {XYZ2, Xyz(0, 0)},
                                   {XYZ2, Xyz(32, 32)}});
        const Packet p = AdPacket(w);
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 32, 32);
        ASSERT_TRUE(hw->CanUseSwSpriteRender());
        hw->SwSpriteRender();
        hwq::DropQueuedDraw(*hw);
        // 260 is 0x104, so its low byte is 4.
        const u32 c = clamp ? 255u : 4u;
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(5, 7, 0, 10), 0x33000000u | c | (c << 8) | (c << 16));
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(31, 31, 0, 10), 0x33000000u | c | (c << 8) | (c << 16));
        // Column 32 is the first one past the exclusive right edge and must keep its old value.
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(32, 5, 0, 10), 0x40828282u);
    }
}

// Both CPU paths draw a whole texture modulated and blended at 1:1 to the same bytes, and the
// rectangle copy tells the frame's target what it wrote.
TEST_F(SwPrimConditions, TheRectangleCopyWritesWhatTheRasterizerWrites) {
    // The source texture, the frame and its alpha all come from this fill, and both passes below
    // must start from it.
    FillMemory(99);
    Writes w = Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmCT32, 5, 4, 1, 0)},
                               {ALPHA_1, Alpha(0, 1, 0, 1)},
                               {PRIM, 6 | kTME | kFST | kABE},
                               {RGBAQ, Rgba(0x70, 0x90, 0x40, 0x60)},
                               {UV, UvAt(0, 0)},
                               {XYZ2, Xyz(16, 10)},
                               {UV, UvAt(32, 16)},
                               {XYZ2, Xyz(48, 26)}});
    const Packet p = AdPacket(w);
    const std::vector<u8> before(hw->m_local_mem.vm8, hw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);

    hw->Transfer<3>(p.bytes.data(), p.Qwords());
    Prepare();
    // No frame target exists yet and the cache is not told, so this pass leaves no dirty area that
    // could be mistaken for the rectangle copy's.
    ASSERT_TRUE(hw->m_sw_prim_render(*hw, false, false));
    hwq::DropQueuedDraw(*hw);
    const std::vector<u8> rasterized(hw->m_local_mem.vm8, hw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);

    // Puts back the starting bytes. The draw blends over the frame, so running the second path on
    // the first one's output would blend twice.
    std::memcpy(hw->m_local_mem.vm8, before.data(), before.size());
    Target* t = FrameTarget();
    ASSERT_NE(t, nullptr);
    hw->Transfer<3>(p.bytes.data(), p.Qwords());
    Prepare();
    hw->m_draw_rect = GSVector4i(16, 10, 48, 26);
    ASSERT_TRUE(hw->CanUseSwSpriteRender());
    hw->SwSpriteRender();
    hwq::DropQueuedDraw(*hw);
    const std::vector<u8> copied(hw->m_local_mem.vm8, hw->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    EXPECT_NE(copied, before);
    EXPECT_EQ(FirstDifference(copied, rasterized), std::string::npos);
    ASSERT_EQ(t->dirty.size(), 1u);
    // Here the rectangle must match exactly: the sprite starts at (16, 10) and is 32x16, which
    // ends at (48, 26).
    EXPECT_EQ(t->dirty[0].rect, GSVector4i(16, 10, 48, 26));
}

// A hardware session never opens the software renderer, which is what fills the vertex conversion
// table: the first CPU draw must not depend on it.
TEST_F(SwPrimConditions, TheFirstCpuDrawNeedsNoSoftwareRendererOpenedBefore) {
    // The table is static and shared with every other test in the process, so it is saved here and
    // must be put back on every path.
    GSVertexSW::ConvertVertexBufferPtr saved[32];
    std::memcpy(saved, GSVertexSW::s_cvb, sizeof saved);
    std::memset(GSVertexSW::s_cvb, 0, sizeof GSVertexSW::s_cvb);
    SendDraw(*hw, {});
    const bool drawn = hw->m_sw_prim_render(*hw, false, false);
    hwq::DropQueuedDraw(*hw);
    // Read before the saved table is restored, or it would report the old contents. The
    // expectations likewise wait until after the restore.
    const bool filled = GSVertexSW::s_cvb[0] != nullptr;
    std::memcpy(GSVertexSW::s_cvb, saved, sizeof saved);
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(filled);
    EXPECT_EQ(hw->m_local_mem.ReadPixel32(8, 8, 0, 10), 0x803C3228u);
}

// The frame's target takes what the CPU wrote from memory when it is next brought up to date.
TEST_F(SwPrimConditions, TheFrameTargetTakesTheCpuPixelsFromMemory) {
    Target* t = FrameTarget();
    ASSERT_NE(t, nullptr);
    SendDraw(*hw, {});
    // Unlike the previous test, this one asks for the cache to be told. That marks the target's
    // area dirty, which Update() below depends on.
    ASSERT_TRUE(hw->m_sw_prim_render(*hw, true, false));
    hwq::DropQueuedDraw(*hw);
    ASSERT_FALSE(t->dirty.empty());
    t->Update();
    EXPECT_TRUE(t->dirty.empty());
    auto* tex = devkit::Kit(t->texture);
    tex->Resolve();
    // The first pixel of the sprite, its last one inside the exclusive edges, and one from the
    // middle.
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{39, 23}, std::pair{20, 15}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(x, y, 0, 10), 0x803C3228u);
        // The target keeps alpha in its own scale; the colour is memory's.
        EXPECT_EQ(tex->Get(x, y) & 0xFFFFFFu, 0x3C3228u);
    }
}

// With the options allowing it, a flushed draw goes through the draw entry onto the CPU: GS memory
// holds its pixels at once, as it never does for a device draw.
TEST_F(SwPrimConditions, TheDrawEntrySendsAllowedDrawsToTheCpu) {
    // Runs the same packet with the path off and on. The off pass proves that the colour in memory
    // comes from the CPU path and not from the flush itself.
    for (const u8 width : {u8{0}, u8{10}}) {
        SCOPED_TRACE(width ? "allowed" : "switched off");
        TearDown();
        SetUp();
        GSConfig.CpuPrimRenderWidth = width;
        GSConfig.CpuPrimRenderLevel = 1;
        FillMemory(3);
        const Packet p = AdPacket(
            Join(Common(), {{PRIM, 6}, {RGBAQ, Rgba(40, 50, 60, 0x80)}, {XYZ2, Xyz(8, 8)}, {XYZ2, Xyz(40, 24)}}));
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        // Goes through the ordinary flush, with no direct call to the CPU drawing functions, so
        // the configured width and level alone decide.
        Flush();
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(8, 8, 0, 10) == 0x803C3228u, width != 0);
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(39, 23, 0, 10) == 0x803C3228u, width != 0);
    }
}

// A texture read in another layout from a target whose pixels live only on the device: before the
// CPU may sample it, the target's valid area is read back into memory.
TEST_F(SwPrimConditions, ATextureInATargetIsReadBackBeforeTheCpuSamplesIt) {
    GSConfig.CpuPrimRenderWidth = 10;
    GSConfig.CpuPrimRenderLevel = 1;
    FillMemory(11);
    Target* t = MakeTarget(kTexBlock, 1, kPsmCT32, 32);
    ASSERT_NE(t, nullptr);
    // Marks colour and both halves of alpha as valid in the texture, so the target counts as
    // holding data that memory lacks.
    t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
    auto* tex = devkit::Kit(t->texture);
    tex->Resolve();
    // Gives each of the 2048 pixels its own value, so a pixel read back to the wrong place is
    // noticed. The largest addition is 63 + 64 * 31 = 2047, which never carries out of the low 16
    // bits.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            tex->Put(x, y, 0x11223344u + static_cast<u32>(x + 64 * y));
    // The 8-bit format lays out its page differently from the 32-bit target at the same block, so
    // the target cannot simply stand in for the texture.
    Writes w = Join(Common(), {{TEX0_1, Tex0(kTexBlock, 1, kPsmT8, 5, 5, 1, 1, kClutBlock, 1)},
                               {PRIM, 6 | kTME | kFST},
                               {RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80)},
                               {UV, UvAt(0, 0)},
                               {XYZ2, Xyz(8, 8)},
                               {UV, UvAt(32, 32)},
                               {XYZ2, Xyz(40, 40)}});
    const Packet p = AdPacket(w);
    hw->Transfer<3>(p.bytes.data(), p.Qwords());
    Prepare();
    // The decision itself performs the read-back before it answers true. No draw follows, so the
    // pixels checked below can only have come from that call.
    EXPECT_TRUE(hw->CanUseSwPrimRender(false, true, true));
    hwq::DropQueuedDraw(*hw);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 31}, std::pair{17, 9}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        // Read in the target's own format and width. Alpha is left out because the target keeps it
        // in a different scale from memory.
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(x, y, kTexBlock, 1) & 0xFFFFFFu,
                  (0x11223344u + static_cast<u32>(x + 64 * y)) & 0xFFFFFFu);
    }
}

}  // namespace
