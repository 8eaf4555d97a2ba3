// The executable area handed to the code generator: reservation and commit arithmetic, the end of the
// area, the state before the first reset, and code written into a reservation actually running.
#include "GS/Renderers/Common/GSCodeReserve.h"

#include "tests/testkit/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

TEST(CodeReserveTest, ReservationsFollowTheCommits) {
    GSCodeReserve::ResetMemory();
    u8* start = GSCodeReserve::s_memory_base;
    ASSERT_NE(start, nullptr) << "no executable mapping";
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 0u);

    struct {
        size_t reserve, commit;
        size_t offset;  // of the reservation from the start
    } const steps[] = {
        {8192, 300, 0},
        {8192, 0, 300},  // nothing committed: the next reservation is the same
        {8192, 8192, 300},
        {1, 1, 8492},
        {8192, 0, 8493},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(GSCodeReserve::ReserveMemory(s.reserve), start + s.offset) << "offset " << s.offset;
        GSCodeReserve::CommitMemory(s.commit);
    }
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 8493u);

    GSCodeReserve::ResetMemory();
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 0u);
    EXPECT_EQ(GSCodeReserve::ReserveMemory(8192), start);
}

TEST(CodeReserveTest, NothingIsHandedOutPastTheEnd) {
    GSCodeReserve::ResetMemory();
    u8* start = GSCodeReserve::s_memory_base;
    ASSERT_NE(start, nullptr) << "no executable mapping";
    const size_t area = GSCodeReserve::kAreaSize;
    GSCodeReserve::CommitMemory(area - 100);

    struct {
        size_t reserve;
        bool granted;
    } const cases[] = {{100, true}, {101, false}, {8192, false}, {0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(GSCodeReserve::ReserveMemory(c.reserve) != nullptr, c.granted) << c.reserve << " bytes";

    // A commit larger than what is left stops at the end, and the full area gives nothing more.
    GSCodeReserve::CommitMemory(1000);
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), area);
    EXPECT_EQ(GSCodeReserve::ReserveMemory(1), nullptr);
    GSCodeReserve::CommitMemory(1);
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), area);

    // The way back is a reset.
    GSCodeReserve::ResetMemory();
    EXPECT_EQ(GSCodeReserve::ReserveMemory(8192), start);
}

TEST(CodeReserveTest, CodeWrittenIntoAReservationRuns) {
    GSCodeReserve::ResetMemory();
    GSCodeReserve::CommitMemory(300);  // not at the start of the area
    u8* code = GSCodeReserve::ReserveMemory(8192);
    ASSERT_NE(code, nullptr) << "no executable mapping";
    const u8 mov_eax_42_ret[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(code, mov_eax_42_ret, sizeof(mov_eax_42_ret));
    GSCodeReserve::CommitMemory(sizeof(mov_eax_42_ret));
    int (*fn)();
    std::memcpy(&fn, &code, sizeof(fn));
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(GSCodeReserve::GetMemoryUsed(), 306u);
}

// Before the first reset of a process there is no area: nothing may be reserved or committed. Only a
// fresh process has never been reset.
TEST(CodeReserveTest, NoAreaBeforeTheFirstReset) {
    if (std::getenv("KIVO_CODE_RESERVE_CHILD")) {
        const bool none = GSCodeReserve::ReserveMemory(1) == nullptr && GSCodeReserve::s_memory_base == nullptr;
        GSCodeReserve::CommitMemory(4096);
        const bool still = GSCodeReserve::ReserveMemory(0) == nullptr && GSCodeReserve::GetMemoryUsed() == 0;
        std::printf("before reset: %s\n", none && still ? "nothing reserved" : "memory handed out");
        return;
    }
    const child_process::Result r =
        child_process::runThisTestBinary("CodeReserveTest.NoAreaBeforeTheFirstReset", {"KIVO_CODE_RESERVE_CHILD=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("before reset: nothing reserved\n"), std::string::npos) << r.output;
}

}  // namespace
