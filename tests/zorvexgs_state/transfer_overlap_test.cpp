// The flush of queued draws before a transfer touches what they read or write, with its reason, and
// before any byte of the transfer reaches local memory.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace transferrig;

constexpr u64 kTex0At4096 = 4096 | (1ull << 14) | (5ull << 26) | (5ull << 30);  // 32 x 32 PSMCT32
constexpr u64 kZbufAt2048 = 64;                                                  // PSMZ32, writes on

struct OverlapCase {
    const char* name;
    SpriteDraw draw;
    u32 xdir;
    u32 sbp, dbp;
    u32 want;  // flush reason, 0 for none
};

SpriteDraw Textured() {
    SpriteDraw d;
    d.prim_bits = 0x10;
    d.tex0 = kTex0At4096;
    return d;
}
SpriteDraw WithDepth() {
    SpriteDraw d;
    d.zbuf = kZbufAt2048;
    return d;
}
SpriteDraw MaskedColour() {
    SpriteDraw d;
    d.frame |= 0xFFFFFFFFull << 32;
    return d;
}
SpriteDraw AlphaNeverKeep() {
    SpriteDraw d;
    d.test = 1;  // ATE, ATST NEVER, AFAIL KEEP
    return d;
}

// A one-page-wide frame sampling a 256 x 256 texture from a 64-wide buffer, its vertices addressing
// texels 0 to 16 only: just the texture's first page can be read.
SpriteDraw NarrowSampler() {
    SpriteDraw d;
    d.prim_bits = 0x10 | 0x100;
    d.tex0 = 4096 | (1ull << 14) | (8ull << 26) | (8ull << 30);
    d.u1 = 16;
    d.v1 = 16;
    return d;
}

const OverlapCase kCases[] = {
    {"upload onto the frame", SpriteDraw{}, 0, 0, 0, GSState::UPLOADDIRTYFRAME},
    {"upload onto the texture", Textured(), 0, 0, 4096, GSState::UPLOADDIRTYTEX},
    {"upload onto the depth buffer", WithDepth(), 0, 0, 2048, GSState::UPLOADDIRTYZBUF},
    {"upload elsewhere", Textured(), 0, 0, 8192, 0},
    {"upload onto a frame whose colour is masked", MaskedColour(), 0, 0, 0, 0},
    {"upload onto a frame alpha NEVER/KEEP never writes", AlphaNeverKeep(), 0, 0, 0, 0},
    {"move onto the frame", SpriteDraw{}, 2, 8192, 0, GSState::LOCALTOLOCALMOVE},
    {"move out of the frame", SpriteDraw{}, 2, 0, 8192, GSState::LOCALTOLOCALMOVE},
    {"move onto the texture", Textured(), 2, 8192, 4096, GSState::UPLOADDIRTYTEX},
    {"download from the frame", SpriteDraw{}, 1, 0, 8192, GSState::DOWNLOAD_FIFO},
    {"download from the depth buffer", WithDepth(), 1, 2048, 8192, GSState::DOWNLOAD_FIFO},
    {"download from the texture reads nothing drawn", Textured(), 1, 4096, 8192, 0},
    {"upload onto the texels the vertices address", NarrowSampler(), 0, 0, 4096, GSState::UPLOADDIRTYTEX},
    {"upload onto texels of the region no vertex addresses", NarrowSampler(), 0, 0, 4096 + 5 * 32, 0},
};

TEST(TransferOverlap, ReasonsAndOrder) {
    for (const OverlapCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        QueueSprite(*gs, c.draw);
        ASSERT_GT(gs->m_index_queue->count, 0u);
        gs->hooks.clear();
        gs->Send(Opening(Bitbltbuf(c.sbp, 1, 0, c.dbp, 1, 0), Trxpos(0, 0, 0, 0), Trxreg(8, 8), c.xdir).bytes);
        if (c.xdir == 0) {
            const auto data = RandomBytes(256, 1);
            Packet image;
            image.Image(data.data(), data.size());
            gs->Send(image.bytes);
        } else if (c.xdir == 1) {
            u8 dst[256];
            gs->InitReadFIFO(dst, 16);
            gs->ReadFIFO(dst, 16);
        }
        if (c.want == 0) {
            EXPECT_TRUE(gs->draws.empty());
            continue;
        }
        ASSERT_EQ(gs->draws.size(), 1u);
        EXPECT_EQ(gs->draws[0].reason, c.want);
        // The draw reached the renderer before the renderer heard of the transfer.
        ASSERT_FALSE(gs->hooks.empty());
        EXPECT_EQ(gs->hooks[0], "Draw");
    }
}

}  // namespace
