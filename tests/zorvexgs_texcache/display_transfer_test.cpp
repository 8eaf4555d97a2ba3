// Which recorded transfer a read circuit's lookup takes its picture from when no target holds it.
#include "texcache_kit.h"

namespace tctest {
namespace {

// A move the renderer already carried out between targets on the device says nothing about what GS
// memory holds: the lookup passes over it, keeps it, and takes the next older record or nothing.
TEST_F(CacheTest, DisplayLookupPassesOverMovesDoneOnTheDevice) {
    struct Case {
        const char* name;
        bool older_upload;  // a plain upload of the shown buffer lies behind the device move
    };
    FillRandom(*mem, 7);
    for (const Case c : {Case{"only a device move", false}, Case{"device move over an upload", true}}) {
        SCOPED_TRACE(c.name);
        renderer->transfers.clear();
        if (c.older_upload)
            renderer->AddTransfer(0, 10, TC::PSMCT32, GSVector4i(0, 0, 640, 448), 0, GSState::s_n - 2);
        renderer->AddTransfer(0, 10, TC::PSMCT32, GSVector4i(0, 0, 640, 448), 1, GSState::s_n);
        renderer->transfers.back().gpu_done = true;

        Target* t = tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, 1.0f, false);
        if (!c.older_upload) {
            EXPECT_EQ(t, nullptr) << "no target from memory the device move never wrote";
            ASSERT_EQ(renderer->transfers.size(), 1u) << "the device move stays recorded";
            EXPECT_TRUE(renderer->transfers[0].gpu_done);
            continue;
        }
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(renderer->transfers.size(), 1u) << "the upload is taken, the device move stays";
        EXPECT_TRUE(renderer->transfers[0].gpu_done);
        EXPECT_TRUE(t->valid_rgb);
        EXPECT_TRUE(t->valid_alpha_low && t->valid_alpha_high);
        tc->RemoveAll(true, true, true);
    }
}

}  // namespace
}  // namespace tctest
