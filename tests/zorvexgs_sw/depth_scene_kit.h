// Pieces of the replay scenes that draw with depth: one PACKED A+D packet of any number of writes,
// the depth buffer right after the 640 x 448 frame, and the depth-only clear games draw between
// passes.
#pragma once

#include "tests/zorvexgs_hw/hw_upload_scenes.h"

#include <utility>
#include <vector>

namespace depthscene {

using namespace uploadscene;

// The depth buffer in the pages right after a 640 x 448 32-bit frame (14 rows of 10 pages).
constexpr u32 kZbp = 140;
// Depth test on, ALWAYS.
constexpr u64 kZAlways = u64{1} << 16 | u64{1} << 17;

inline Gif Writes(const std::vector<std::pair<u8, u64>>& writes) {
    Gif g;
    g.tag(static_cast<u32>(writes.size()), 0, 1, 0xE);
    for (const auto& [r, v] : writes)
        g.qword(v, r);
    return g;
}

inline u64 XyzZ(int x, int y, u32 z) { return Xyz(x, y) | (u64{z} << 32); }
inline u64 Zbuf(u32 zpsm, bool zmsk = false) { return u64{kZbp} | (u64{zpsm & 0xF} << 24) | (u64{zmsk} << 32); }

// A depth-only clear of the depth buffer at zbp: every frame bit masked, depth written with ZTST
// ALWAYS, as games clear depth between passes.
inline Gif DepthClear(u32 zpsm, int x0, int y0, int x1, int y1, u32 z, u32 zbp = kZbp) {
    return Writes({{reg::FRAME_1, Frame(0, kFbw, CT32, 0xFFFFFFFF)},
                   {reg::ZBUF_1, Zbuf(zpsm) - kZbp + zbp},
                   {reg::XYOFFSET_1, 0},
                   {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 447)},
                   {reg::TEST_1, kZAlways},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(0x80402010)},
                   {reg::XYZ2, XyzZ(x0, y0, z)},
                   {reg::XYZ2, XyzZ(x1, y1, z)}});
}

}  // namespace depthscene
