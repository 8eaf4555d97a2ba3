// The I/O manager's driver list: additions run the driver's init inside the emulator, deletions its
// deinit, with the bounds and failures of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop/iop_ioman.h"
#include "services_kit.h"

namespace {

using iop_services::ServiceMachine;
using kivo::iop::detail::kV0;
namespace r3k = iop_services::r3k;

// The low 16 bits must stay zero: the guest code below loads this base with a single lui, and the
// slot goes into the sw offset.
constexpr uint32_t kCalls = 0x40000;  // init and deinit bump their words here and store their $a0

struct Ioman : ServiceMachine {
    kivo::iop::detail::IopIoman& ioman() { return emulator.ioman(); }
    // A refusal by the service still counts as a handled import. The EXPECT covers only whether
    // the ordinal exists, and the service's own answer comes back through v0.
    uint32_t run(uint16_t ordinal, uint32_t a0) {
        auto cpu = iop_services::callState(memory(), {a0});
        EXPECT_TRUE(ioman().dispatchImport(ordinal, cpu, emulator.executor()));
        return cpu.gpr[kV0];
    }
    // A function that stores $a0 at kCalls + slot and answers `result`.
    uint32_t function(uint32_t at, uint32_t slot, uint32_t result) {
        // The closing ori sits in the delay slot of jr, so it still runs before the return and
        // completes v0. For -5 the lui loads 0xFFFF0000 and the ori adds 0xFFFB.
        place(at, {r3k::lui(r3k::t0, kCalls >> 16), r3k::sw(r3k::a0, static_cast<int32_t>(slot), r3k::t0),
                   r3k::lui(r3k::v0, result >> 16), r3k::jr(r3k::ra), r3k::ori(r3k::v0, r3k::v0, result)});
        return at;
    }
    // A descriptor at `at`: the name at +0x40, the operations at +0x80.
    uint32_t driver(uint32_t at, const std::string& name, uint32_t init, uint32_t deinit) {
        place(at, {at + 0x40, 0, 0, 0, at + 0x80});
        placeString(at + 0x40, name);
        place(at + 0x80, {init, deinit});
        return at;
    }
};

TEST(IopIoman, DriversAddAndDeleteWithTheirOwnFunctions) {
    Ioman m;
    const uint32_t init = m.function(0x31000, 0, 0);
    const uint32_t deinit = m.function(0x31100, 4, 0);
    // This init stores its $a0 before it answers -5, so the test can tell an init that ran and
    // failed from one that was never called.
    const uint32_t failing = m.function(0x31200, 8, static_cast<uint32_t>(-5));
    const uint32_t a = m.driver(0x20000, "cdfs", init, deinit);
    EXPECT_EQ(m.run(20, a), 0u);
    EXPECT_EQ(m.memory().read32(kCalls), a) << "init runs with the descriptor";
    ASSERT_EQ(m.ioman().driverList().size(), 1u);
    EXPECT_EQ(m.ioman().driverList()[0].name, "cdfs");
    // The gp is the one callState puts into the calling register file, so the entry keeps the gp
    // of the module that added the driver.
    EXPECT_EQ(m.ioman().driverList()[0].gp, 0x12340u);

    const uint32_t b = m.driver(0x20200, "cdfs", 0, deinit);
    EXPECT_EQ(m.run(20, b), 0u) << "no init: added without a guest call";
    // The guest's -5 is not passed on: the caller sees -1 for a failed init, as for the other
    // refusals below.
    EXPECT_EQ(m.run(20, m.driver(0x20400, "bad", failing, deinit)), 0xFFFFFFFFu);
    EXPECT_EQ(m.memory().read32(kCalls + 8), 0x20400u);
    EXPECT_EQ(m.ioman().driverList().size(), 2u) << "a failed init leaves the list as it was";

    m.placeString(0x21000, "cdfs");
    EXPECT_EQ(m.run(21, 0x21000), 0u);
    EXPECT_EQ(m.memory().read32(kCalls + 4), a) << "the earlier of two equal names goes first";
    ASSERT_EQ(m.ioman().driverList().size(), 1u);
    EXPECT_EQ(m.ioman().driverList()[0].descriptor, b);
    m.placeString(0x21100, "CDFS");
    EXPECT_EQ(m.run(21, 0x21100), 0xFFFFFFFFu) << "names are case-sensitive";

    // Each row has one zero word and borrows the rest from the first descriptor, whose name is at
    // 0x20040 and whose operations are at 0x20080, so that zero is the only reason to refuse.
    const struct {
        const char* name;
        std::vector<uint32_t> descriptor;
    } refused[] = {{"no name address", {0, 0, 0, 0, 0x20080}}, {"no operations", {0x20040, 0, 0, 0, 0}}};
    for (const auto& r : refused) {
        m.place(0x22000, r.descriptor);
        EXPECT_EQ(m.run(20, 0x22000), 0xFFFFFFFFu) << r.name;
    }
    m.place(0x22100, {0x22140, 0, 0, 0, 0x22180});
    m.placeString(0x22140, "");
    EXPECT_EQ(m.run(20, 0x22100), 0xFFFFFFFFu) << "empty name";
    EXPECT_EQ(m.run(20, 0), 0xFFFFFFFFu);
    EXPECT_EQ(m.ioman().driverList().size(), 1u);

    auto cpu = iop_services::callState(m.memory(), {});
    // An ordinal the service does not have is reported by the false return, not by a value in v0.
    EXPECT_FALSE(m.ioman().dispatchImport(4, cpu, m.emulator.executor()));
}

TEST(IopIoman, SixteenDriversAndLongNames) {
    Ioman m;
    const std::string longName(80, 'n');
    // The sixteen share one name, so equal names take a place each in the list.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(m.run(20, m.driver(0x20000 + i * 0x100, longName, 0, 0)), 0u) << i;
    EXPECT_EQ(m.ioman().driverList()[0].name, std::string(64, 'n'));
    // The 17th is refused before its descriptor is read: a null name would not matter.
    m.place(0x30000, {0, 0, 0, 0, 0});
    EXPECT_EQ(m.run(20, 0x30000), 0xFFFFFFFFu);
    m.placeString(0x31000, std::string(64, 'n'));
    EXPECT_EQ(m.run(21, 0x31000), 0u) << "a deletion matches the stored 64 bytes";
    EXPECT_EQ(m.ioman().driverList().size(), 15u);
    const uint32_t deinit = m.function(0x32000, 4, 0);
    // The deletion above left 15 entries, which makes room for this one. Its init is null, so only
    // a deinit call could write to the word checked below.
    m.run(20, m.driver(0x33000, "last", 0, deinit));
    m.ioman().reset();
    EXPECT_TRUE(m.ioman().driverList().empty());
    EXPECT_EQ(m.memory().read32(kCalls + 4), 0u) << "a reset calls no deinit";
    m.run(20, m.driver(0x33000, "last", 0, deinit));
    m.emulator.reset();
    EXPECT_TRUE(m.ioman().driverList().empty()) << "the emulator's reset empties the list";
}

}  // namespace
