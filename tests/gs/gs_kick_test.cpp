// Primitive assembly: the kick rules per primitive type, batches, and the preferred display source.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gs/gs_rig.h"

namespace {

using gs_test::GifPacket;
using gs_test::GsRig;
using gs_test::xyz;

// A vertex step: X in pixels (Y = X), XYZ2 (drawing) or XYZ3, or a PRIM write in between.
struct Step {
    char kind;  // '2' XYZ2, '3' XYZ3, 'P' PRIM write of the same type
    int x;
};

TEST(GsKick, RulesPerPrimitiveType) {
    struct Case {
        const char* name;
        uint32_t prim;
        std::vector<Step> steps;
        std::vector<std::vector<int>> batches;  // X of each vertex of each submitted batch
    };
    const Case cases[] = {
        {"triangle strip", 4, {{'2', 1}, {'2', 2}, {'2', 3}, {'2', 4}, {'2', 5}}, {{1, 2, 3}, {2, 3, 4}, {3, 4, 5}}},
        {"triangle fan", 5, {{'2', 1}, {'2', 2}, {'2', 3}, {'2', 4}}, {{1, 2, 3}, {1, 3, 4}}},
        {"strip with an XYZ3", 4, {{'2', 1}, {'2', 2}, {'3', 3}, {'2', 4}}, {{2, 3, 4}}},
        {"line strip", 2, {{'2', 1}, {'2', 2}, {'2', 3}}, {{1, 2}, {2, 3}}},
        {"sprite ended by XYZ3", 6, {{'2', 1}, {'3', 2}, {'2', 3}, {'2', 4}}, {{3, 4}}},
        {"point by XYZ3", 0, {{'3', 1}, {'2', 2}}, {{2}}},
        {"lines", 1, {{'2', 1}, {'2', 2}, {'2', 3}}, {{1, 2}}},
        {"invalid type never draws", 7, {{'2', 1}, {'2', 2}, {'2', 3}, {'2', 4}, {'2', 5}, {'2', 6}, {'2', 7}}, {}},
        {"PRIM between vertices", 3, {{'2', 1}, {'2', 2}, {'P', 0}, {'2', 3}, {'2', 4}, {'2', 5}}, {{3, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GsRig rig;
        rig.gs.writeRegister(0x00, c.prim);
        for (const Step& s : c.steps) {
            if (s.kind == 'P') {
                rig.gs.writeRegister(0x00, c.prim);
            } else {
                rig.gs.writeRegister(s.kind == '2' ? 0x05 : 0x0D, xyz(s.x * 16, s.x * 16));
            }
        }
        std::vector<std::vector<int>> got;
        for (const GSPrimitiveBatch& b : rig.backend->batches) {
            std::vector<int> xs;
            for (int i = 0; i < b.vertexCount; ++i) xs.push_back(static_cast<int>(b.vertices[i].x));
            got.push_back(xs);
        }
        EXPECT_EQ(got, c.batches);
    }
}

TEST(GsKick, BatchCarriesTheDrawStateAndZeroFill) {
    GsRig rig;
    rig.gs.writeRegister(0x4D, 0x00000000000A0005ull);  // FRAME_2: FBP 5, FBW 10
    rig.gs.writeRegister(0x07, (uint64_t{15} << 26) | (uint64_t{3} << 30));  // TEX0_2: TW 15, TH 3
    rig.gs.writeRegister(0x15, 2u << 6);  // TEX1_2: MMIN 2, no filtering
    rig.gs.writeRegister(0x00, 6u | (1u << 9));  // sprite, context 2
    rig.gs.writeRegister(0x05, xyz(0, 0));
    rig.gs.writeRegister(0x05, xyz(160, 160));
    ASSERT_EQ(rig.backend->batches.size(), 1u);
    const GSPrimitiveBatch& b = rig.backend->batches[0];
    EXPECT_EQ(b.vertexCount, 2);
    EXPECT_EQ(b.state.ctx.frame.FBP, 5u);
    EXPECT_EQ(b.state.textureWidth, 1024);
    EXPECT_EQ(b.state.textureHeight, 8);
    EXPECT_EQ(b.state.linearFilter, 0);
    EXPECT_EQ(b.vertices[2].q, 1.0f);
    EXPECT_EQ(b.vertices[2].x, 0.0f);
    // Every byte not covered by a field is zero.
    GSPrimitiveBatch padded = b;
    EXPECT_EQ(padded.pad0[0] | padded.pad0[6] | padded.state.pad0[0] | padded.state.pad2[6], 0);

    // Linear filtering: MMAG 1, MMIN 1, 4..7 filter; 2 and 3 do not.
    for (uint32_t mmin = 0; mmin < 8; ++mmin) {
        rig.gs.writeRegister(0x15, mmin << 6);
        rig.gs.writeRegister(0x05, xyz(0, 0));
        rig.gs.writeRegister(0x05, xyz(16, 16));
        const bool expected = mmin == 1 || mmin >= 4;
        EXPECT_EQ(rig.backend->batches.back().state.linearFilter, expected ? 1 : 0) << mmin;
    }
    rig.gs.writeRegister(0x15, (1u << 5) | (2u << 6));
    rig.gs.writeRegister(0x05, xyz(0, 0));
    rig.gs.writeRegister(0x05, xyz(16, 16));
    EXPECT_EQ(rig.backend->batches.back().state.linearFilter, 1);
}

TEST(GsKick, PrimWithAcZeroChangesOnlyTheType) {
    GsRig rig;
    rig.gs.writeRegister(0x1A, 0);                   // PRMODECONT: AC 0
    rig.gs.writeRegister(0x1B, (1u << 4) | (1u << 6));  // PRMODE: TME, ABE
    rig.gs.writeRegister(0x00, 0u | (1u << 3));      // points with IIP
    rig.gs.writeRegister(0x05, xyz(16, 16));
    ASSERT_EQ(rig.backend->batches.size(), 1u);
    const GSPrimAttributes& a = rig.backend->batches[0].state.prim;
    EXPECT_EQ(a.PRIM, 0);
    EXPECT_EQ(a.TME, 1);
    EXPECT_EQ(a.ABE, 1);
    EXPECT_EQ(a.IIP, 0);
}

// A full-screen copy sprite of context 2 from TBP0 0x1180 into FBP 0 with the given FIX.
void copySprite(GsRig& rig, uint32_t fix, uint32_t fbp = 0) {
    rig.gs.writeRegister(0x4D, fbp);
    rig.gs.writeRegister(0x07, 0x1180u | (10u << 14));
    rig.gs.writeRegister(0x43, 0x64u | (uint64_t{fix} << 32));
    rig.gs.writeRegister(0x00, 6u | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 9));
    rig.gs.writeRegister(0x05, xyz(0, 0));
    rig.gs.writeRegister(0x05, xyz(640 * 16, 448 * 16));
}

TEST(GsKick, PreferredDisplaySource) {
    for (uint32_t fix : {0x60u, 0x70u, 0x80u}) {
        SCOPED_TRACE(fix);
        GsRig rig;
        copySprite(rig, fix);
        GSFrameReg frame{};
        uint32_t displayFbp = 99;
        const bool valid = rig.gs.getPreferredDisplaySource(frame, displayFbp);
        EXPECT_EQ(valid, fix != 0x70u);
        if (valid) {
            EXPECT_EQ(frame.FBP, 0x1180u);
            EXPECT_EQ(frame.FBW, 10u);
            EXPECT_EQ(displayFbp, 0u);
        }
    }
    // Drawing into the recorded display buffer again drops it before the new batch is examined.
    GsRig rig;
    copySprite(rig, 0x80, 7);
    GSFrameReg frame{};
    uint32_t displayFbp = 0;
    ASSERT_TRUE(rig.gs.getPreferredDisplaySource(frame, displayFbp));
    rig.gs.writeRegister(0x00, 0u | (1u << 9));
    rig.gs.writeRegister(0x05, xyz(16, 16));
    EXPECT_FALSE(rig.gs.getPreferredDisplaySource(frame, displayFbp));
    EXPECT_EQ(displayFbp, 7u);
    // A sprite one pixel short of the screen does not qualify.
    GsRig narrow;
    narrow.gs.writeRegister(0x4D, 0);
    narrow.gs.writeRegister(0x07, 0x1180u);
    narrow.gs.writeRegister(0x43, 0x64u | (uint64_t{0x80} << 32));
    narrow.gs.writeRegister(0x00, 6u | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 9));
    narrow.gs.writeRegister(0x05, xyz(0, 0));
    narrow.gs.writeRegister(0x05, xyz(639 * 16, 448 * 16));
    EXPECT_FALSE(narrow.gs.getPreferredDisplaySource(frame, displayFbp));
}

TEST(GsKick, NativeTaggingMatchesAnnouncedVertices) {
    GsRig rig;
    GSNativeKickRecord record{};
    record.tag = 0x77;
    record.count = 2;
    record.expectedX[0] = 16;
    record.expectedY[0] = 32;
    record.exactX[0] = 1.25f;
    record.expectedX[1] = 48;
    record.expectedY[1] = 64;
    g_gsNativeKick = &record;
    rig.gs.writeRegister(0x00, 0);
    rig.gs.writeRegister(0x05, xyz(16, 32));
    rig.gs.writeRegister(0x05, xyz(48, 65));  // mismatch: the record is disabled
    rig.gs.writeRegister(0x05, xyz(48, 64));
    g_gsNativeKick = nullptr;
    ASSERT_EQ(rig.backend->batches.size(), 3u);
    EXPECT_EQ(rig.backend->batches[0].vertices[0].nativeTag, 0x77u);
    EXPECT_EQ(rig.backend->batches[0].vertices[0].exactX, 1.25f);
    EXPECT_EQ(rig.backend->batches[1].vertices[0].nativeTag, 0u);
    EXPECT_EQ(rig.backend->batches[2].vertices[0].nativeTag, 0u);
    EXPECT_EQ(record.count, 0u);
}

}  // namespace
