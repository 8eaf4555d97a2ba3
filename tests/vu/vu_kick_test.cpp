// The raw-data test of a staged XGKICK transfer: a transfer of 48 bytes or more whose first quadword is
// all zero counts as raw vertex data once; a 32-byte one does not.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vu/vu_test_support.h"

namespace {

void putTag(std::vector<uint8_t>& data, uint32_t at, uint32_t nloop, bool eop) {
    const uint64_t tag = nloop | (eop ? 1ull << 15 : 0) | (1ull << 60);  // PACKED, NREG 1
    std::memcpy(data.data() + at, &tag, 8);
}

}  // namespace

TEST(VuLeanXgkick, RawLookingTransfersCountFromFortyEightBytes) {
    struct Case {
        uint32_t nloop;  // of the EOP packet after the all-zero quadword
        uint32_t total;
        uint32_t raw;
    };
    for (const Case& c : {Case{1, 48, 1}, Case{0, 32, 0}}) {
        VuRig rig;
        std::fill(rig.data.begin(), rig.data.end(), 0);
        putTag(rig.data, 0x110, c.nloop, true);  // the quadword at 0x100 stays zero: a tag of NLOOP 0
        rig.ctx.start(rig.state, rig.data.data(), 0x4000, nullptr, nullptr);
        vu1jit::startXgkick(rig.ctx, 0x10);
        uint32_t cycles = 0;
        while (rig.ctx.kickActive && cycles < 100) {
            vu1jit::progressXgkick(rig.ctx);  // one cycle at a time: the staged path
            ++cycles;
        }
        EXPECT_FALSE(rig.ctx.kickActive);
        EXPECT_EQ(rig.ctx.kickTotal, c.total);
        EXPECT_EQ(rig.ctx.rawKicks, c.raw) << c.total << " bytes";
        if (c.raw) {
            EXPECT_EQ(rig.ctx.firstRawKickSource, 0x100u);
        }
        EXPECT_EQ(cycles, 2 * c.total / 16 - 1) << "two cycles per quadword, one credit from the start";
    }
}
