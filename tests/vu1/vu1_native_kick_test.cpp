// The exact-position announcement of a native VU1 kick applies to path-1 packets only: a path-3
// packet delivered while it is set neither takes its vertices nor disables it.
#include <gtest/gtest.h>

#include "gs/gs_types.h"
#include "tests/gs/gs_rig.h"

using namespace gs_test;

namespace {
// A PACKED XYZ2 quadword: X in bits 0-15, Y in bits 32-47, Z in the upper doubleword.
uint64_t packedXy(uint32_t x, uint32_t y) { return x | (uint64_t{y} << 32); }
}  // namespace

TEST(Vu1NativeKick, OnlyPathOnePacketsUseTheAnnouncement) {
    GsRig rig;
    GSNativeKickRecord record{};
    record.tag = 0x55;
    record.count = 2;
    record.expectedX[0] = 16;
    record.expectedY[0] = 32;
    record.exactX[0] = 1.0625f;
    record.expectedX[1] = 48;
    record.expectedY[1] = 64;
    record.exactX[1] = 3.0625f;
    GifPacket points;
    points.tag(2, 0, 1, 0x5, true, true, 0).qword(packedXy(16, 32), 0).qword(packedXy(48, 64), 0);
    GifPacket other;
    other.tag(1, 0, 1, 0x5, true, true, 0).qword(packedXy(400, 400), 0);
    g_gsNativeKick = &record;
    rig.send(other, 3);  // a queued path-3 packet drained ahead of the handler's own
    rig.send(other, 2);
    EXPECT_EQ(record.count, 2u);
    EXPECT_EQ(record.next, 0u);
    const GSNativeKickRecord* const announced = g_gsNativeKick;
    EXPECT_EQ(announced, &record);
    rig.send(points, 1);
    g_gsNativeKick = nullptr;
    ASSERT_EQ(rig.backend->batches.size(), 4u);
    EXPECT_EQ(rig.backend->batches[0].vertices[0].nativeTag, 0u);
    EXPECT_EQ(rig.backend->batches[1].vertices[0].nativeTag, 0u);
    EXPECT_EQ(rig.backend->batches[2].vertices[0].nativeTag, 0x55u);
    EXPECT_EQ(rig.backend->batches[2].vertices[0].exactX, 1.0625f);
    EXPECT_EQ(rig.backend->batches[3].vertices[0].nativeTag, 0x55u);
    EXPECT_EQ(rig.backend->batches[3].vertices[0].exactX, 3.0625f);
    EXPECT_EQ(record.next, 2u);
}
