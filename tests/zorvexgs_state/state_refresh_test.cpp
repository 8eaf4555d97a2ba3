// The output's refresh rate follows the display mode registers; a mode with no known rate answers 0
// and says so in the log, so a capture started on it is refused rather than timed wrongly.
#include "state_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

namespace {

struct RateCase {
    const char* name;
    u32 cmod, lc, interlaced;
    float rate;
};

TEST(StateRefreshRate, FollowsTheModeRegisters) {
    const RateCase cases[] = {
        {"NTSC", 2, 4, 1, 59.940056f},
        {"NTSC progressive field setting", 2, 4, 0, 59.940056f},
        {"PAL", 3, 4, 1, 50.0f},
        {"1080i", 0, 22, 1, 60.0f},
        {"720p", 0, 22, 0, 60.0f},
        {"480p", 0, 32, 0, 59.940056f},
        {"480p interlaced", 0, 32, 1, 0.0f},
        {"VESA", 0, 4, 0, 0.0f},
        {"CMOD 1", 1, 4, 1, 0.0f},
    };
    auto gs = std::make_unique<staterig::RecordingState>();
    GSPrivRegSet regs{};
    gs->m_priv_regs = &regs;
    for (const RateCase& c : cases) {
        regs.SMODE1 = (u64{c.lc & 0x7F} << 3) | (u64{c.cmod & 3} << 13);
        regs.SMODE2 = c.interlaced & 1;
        EXPECT_EQ(gs->GetTvRefreshRate(), c.rate) << c.name;
    }
    regs.SMODE1 = u64{2} << 13;
    EXPECT_EQ(std::bit_cast<u32>(gs->GetTvRefreshRate()), 0x426FC29Eu);
    gs->m_priv_regs = nullptr;
}

}  // namespace
