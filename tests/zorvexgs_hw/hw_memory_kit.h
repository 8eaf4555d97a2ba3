// GIF packets drawn twice: by the hardware renderer on lavapipe (validation layer on, scale 1) and
// by the program's own GS front end with its CPU rasterizer, each on its own 4 MiB of GS memory.
// After the renderer has written its targets back, the two memories can be compared byte for byte.
#pragma once

#include "tests/zorvexgs_hw/hw_picture_kit.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace hwmem {

using drawtest::Packet;
using drawtest::PrimValue;
using drawtest::Scissor;
using namespace drawtest;
using hwpic::Clamp;
using hwpic::CT16;
using hwpic::CT32;
using hwpic::Frame;
using hwpic::Rgbaq;
using hwpic::T8;
using hwpic::Upload;
using hwpic::Uv;
using hwpic::Xyz;

// A depth buffer that is never written.
inline u64 NoDepth() { return u64{0x800 / 32} | (u64{1} << 32); }
// Decal with the texture's alpha: texels reach the frame unchanged.
inline u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th) { return hwpic::Tex0(tbp, tbw, psm, tw, th, true, 1); }
// TA0 0 and TA1 0x80 without AEM: a 16-bit texel's alpha bit survives a trip through 8-bit alpha.
constexpr u64 kTexaBitExact = u64{0} | (u64{0x80} << 32);

// One sprite copying a w x h 32-bit texture of width 1 at `tbp` 1:1 into the 32-bit frame at page
// `fbp`, with no depth, test or blend in the way.
inline Packet CopySprite32(u32 fbp, u32 tbp, int w, int h, u32 tw, u32 th) {
    return Packet().AD({{FRAME_1, Frame(fbp, 1, CT32)},
                        {ZBUF_1, NoDepth()},
                        {XYOFFSET_1, 0},
                        {SCISSOR_1, Scissor(0, w - 1, 0, h - 1)},
                        {TEST_1, u64{1} << 16 | u64{1} << 17},
                        {ALPHA_1, 0},
                        {TEX0_1, Tex0(tbp, 1, CT32, tw, th)},
                        {CLAMP_1, Clamp(1, 1)},
                        {TEX1_1, 0},
                        {PRIM, PrimValue(6, kTME | kFST)},
                        {RGBAQ, Rgbaq(0x80808080)},
                        {UV, Uv(0, 0)},
                        {XYZ2, Xyz(0, 0)},
                        {UV, Uv(static_cast<float>(w), static_cast<float>(h))},
                        {XYZ2, Xyz(static_cast<float>(w), static_cast<float>(h))}});
}

inline std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> out(n);
    for (u8& b : out)
        b = static_cast<u8>(rng());
    return out;
}

// The first bytes where two memories differ, described; empty when they are equal.
inline std::string DescribeDifference(const std::vector<u8>& hw, const std::vector<u8>& cpu) {
    size_t count = 0, first = 0;
    for (size_t i = 0; i < hw.size(); i++) {
        if (hw[i] != cpu[i]) {
            if (count++ == 0)
                first = i;
        }
    }
    if (count == 0)
        return "";
    char line[200];
    std::snprintf(line, sizeof line, "%zu bytes differ; first at 0x%zx (block 0x%zx): %02x, CPU %02x", count, first,
                  first / 256, hw[first], cpu[first]);
    return line;
}

// The picture fixture's device and renderer; here both GS memories are compared whole.
class PictureTest : public hwpic::DrawPictures {
protected:
    // The packets through both; GS memory of each afterwards, the renderer's targets written back.
    void Run(const std::vector<Packet>& packets, std::vector<u8>& hw, std::vector<u8>& cpu) {
        cpu = DrawOnProgramGS(packets);
        hw = DrawOnRenderer(packets);
    }
    std::string Compare(const std::vector<Packet>& packets) {
        std::vector<u8> hw, cpu;
        Run(packets, hw, cpu);
        return DescribeDifference(hw, cpu);
    }
};

}  // namespace hwmem
