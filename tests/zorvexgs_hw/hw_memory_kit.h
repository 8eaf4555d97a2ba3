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
