// The stream ring against real fence counters: each scenario is a list of steps on a 1 KiB ring with
// the offset and space expected after each.
#include "vk_kit.h"

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

enum class Op { Reserve, Commit, Submit, WaitOldest, Recreate };

struct Step {
    Op op;
    u32 bytes;  // Reserve, Commit
    u32 align;  // Reserve
    bool ok;    // Reserve
    u32 offset, space;
    size_t tracked;  // entries after the step
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST(VkStreamBuffer, Reservations) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    constexpr u32 N = 1024;
    const Scenario scenarios[] = {
        {"fresh ring",
         {{Op::Reserve, 100, 4, true, 0, N, 0}, {Op::Commit, 100, 0, true, 100, N - 100, 1},
          // A second commit in the same slot moves the one entry on.
          {Op::Reserve, 30, 16, true, 112, N - 112, 1}, {Op::Commit, 30, 0, true, 142, N - 142, 1}}},
        {"tail wrap",
         {{Op::Reserve, 600, 4, true, 0, N, 0}, {Op::Commit, 600, 0, true, 600, N - 600, 1},
          {Op::Submit, 0, 0, true, 600, N - 600, 1}, {Op::Reserve, 300, 4, true, 600, N - 600, 1},
          {Op::Commit, 300, 0, true, 900, N - 900, 2}, {Op::Submit, 0, 0, true, 900, N - 900, 2},
          {Op::WaitOldest, 0, 0, true, 900, N - 900, 2},
          // 200 + 4 do not fit behind 900, but do before the GPU's 600: the byte below it stays free.
          {Op::Reserve, 200, 4, true, 0, 599, 1}}},
        {"full ring needs a flush",
         {{Op::Reserve, 1000, 4, true, 0, N, 0}, {Op::Commit, 1000, 0, true, 1000, N - 1000, 1},
          // Everything belongs to the slot being recorded: nothing can be waited for.
          {Op::Reserve, 100, 4, false, 1000, N - 1000, 1}, {Op::Submit, 0, 0, true, 1000, N - 1000, 1},
          {Op::Reserve, 100, 4, true, 0, N, 0}}},
        {"re-create",
         {{Op::Reserve, 200, 4, true, 0, N, 0}, {Op::Commit, 200, 0, true, 200, N - 200, 1},
          {Op::Recreate, 0, 0, true, 0, N, 0}, {Op::Reserve, 8, 4, true, 0, N, 0}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        GSDeviceVKTestAccess::Execute(d, true);  // nothing of an earlier scenario in flight
        VKStreamBuffer ring;
        ASSERT_TRUE(ring.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, N));
        u64 oldest = 0;
        for (size_t i = 0; i < s.steps.size(); i++) {
            const Step& st = s.steps[i];
            SCOPED_TRACE(i);
            switch (st.op) {
                case Op::Reserve: EXPECT_EQ(ring.ReserveMemory(st.bytes, st.align), st.ok); break;
                case Op::Commit:
                    if (!oldest) oldest = d->GetCurrentFenceCounter();
                    ring.CommitMemory(st.bytes);
                    break;
                case Op::Submit: GSDeviceVKTestAccess::Execute(d, false); break;
                case Op::WaitOldest: d->WaitForFenceCounter(oldest); break;
                case Op::Recreate: ASSERT_TRUE(ring.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, N)); break;
            }
            EXPECT_EQ(ring.GetCurrentOffset(), st.offset);
            EXPECT_EQ(ring.GetCurrentSpace(), st.space);
            EXPECT_EQ(ring.GetTrackedFenceCount(), st.tracked);
        }
    }
}

// Sprite vertices start at an even vertex; alignments that are not powers of two are kept.
TEST(VkStreamBuffer, VertexUploadAlignment) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::vector<u8> v(32 * 3, 0x5A);
    d->IASetVertexBuffer(v.data(), 32, 3);      // odd count: the next start is odd without alignment
    d->IASetVertexBuffer(v.data(), 32, 2, 2);  // sprites
    EXPECT_EQ(d->GetVertexStart() % 2, 0u);
    EXPECT_EQ(std::memcmp(d->GetVertexStreamBuffer().GetHostPointer() + d->GetVertexStart() * 32, v.data(), 64), 0);

    VKStreamBuffer ring;
    ASSERT_TRUE(ring.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 1000));
    ASSERT_TRUE(ring.ReserveMemory(7, 1));
    ring.CommitMemory(7);
    ASSERT_TRUE(ring.ReserveMemory(20, 20));
    EXPECT_EQ(ring.GetCurrentOffset(), 20u);
}

// Where a draw's vertices and indices go, by its expansion mode.
TEST(VkStreamBuffer, DrawUploadsByExpansion) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::vector<u8> verts(32 * 5, 0x11);
    const u16 indices[6] = {0, 1, 2, 2, 3, 4};
    const struct {
        GSHWDrawConfig::VSExpand expand;
        bool expansion_buffer;  // the fixed quad list instead of uploaded indices
    } cases[] = {
        {GSHWDrawConfig::VSExpand::None, false},
        {GSHWDrawConfig::VSExpand::Sprite, true},
        {GSHWDrawConfig::VSExpand::Point, true},
        {GSHWDrawConfig::VSExpand::Line, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.expand));
        d->IASetVertexBuffer(verts.data(), 32, 1);  // leaves the next vertex start odd
        GSHWDrawConfig config;
        config.vs.expand = static_cast<u8>(c.expand);
        config.vertices = verts.data();
        config.vertex_count = 5;
        config.indices = indices;
        config.index_count = 6;
        d->UploadHWDrawVerticesAndIndices(config);
        EXPECT_EQ(d->GetIndexCount(), 6u);
        EXPECT_EQ(d->GetBoundIndexBuffer(), c.expansion_buffer ? d->GetExpansionIndexBuffer() : d->GetIndexStreamBuffer());
        if (c.expand == GSHWDrawConfig::VSExpand::Sprite) {
            EXPECT_EQ(d->GetVertexStart() % 2, 0u);
        }
        if (c.expansion_buffer) {
            EXPECT_EQ(d->GetIndexStart(), 0u);
        }
    }
}
