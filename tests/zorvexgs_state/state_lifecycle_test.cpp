#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using staterig::RecordingState;

TEST(StateLifecycle, ConstructsWithContextZeroAndPoints) {
    auto gs = std::make_unique<RecordingState>();
    EXPECT_EQ(gs->m_prim_reg, &gs->m_environment.PRIM);
    EXPECT_EQ(gs->m_current_context, &gs->m_environment.CTXT[0]);
    EXPECT_EQ(gs->m_draw_context, -1);
    EXPECT_EQ(gs->m_flush_reason, GSState::UNKNOWN);
}

}  // namespace
