// The IOP on the EE runtime: the adapter's copies between EE memory, IOP memory and the log, the link
// operations that answer "not available" yet, and EE cycles reaching the IOP through the runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "iop/iop_subsystem.h"
#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/guest_kit.h"

namespace {

TEST(IopHostAdapter, CopiesAndAnswers) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    const uint32_t word = 0xA1B2C3D4u;
    EXPECT_TRUE(host.writeGuest(0x100000, &word, 4));
    uint32_t back = 0;
    EXPECT_TRUE(host.readGuest(0x80100000u, &back, 4));
    EXPECT_EQ(back, word);
    EXPECT_FALSE(host.readGuest(0x01FFFFFEu, &back, 4)) << "past the end of main memory";
    EXPECT_FALSE(host.readGuest(0x100000, nullptr, 4));
    EXPECT_TRUE(host.zeroGuest(0x100000, 4));
    EXPECT_TRUE(host.readGuest(0x100000, &back, 4));
    EXPECT_EQ(back, 0u);
    uint32_t offset = 1;
    EXPECT_TRUE(host.normalizeGuestAddress(0x80100010u, offset));
    EXPECT_EQ(offset, 0x100010u);

    EXPECT_TRUE(host.writeIopMemory(0xA0001000u, &word, 4));
    EXPECT_TRUE(host.readIopMemory(0x1000, &back, 4));
    EXPECT_EQ(back, word);
    EXPECT_FALSE(host.readIopMemory(0x1FFFFE, &back, 4));
    EXPECT_TRUE(host.normalizeIopAddress(0x80001234u, offset));
    EXPECT_EQ(offset, 0x1234u);
    EXPECT_FALSE(host.normalizeIopAddress(0x00200000u, offset));
    EXPECT_EQ(offset, 0u);

    // Served by the IOP link once it exists.
    uint32_t result = 5;
    EXPECT_FALSE(host.invokeGuestFunction(0, 0x100000, 0, 0, 0, 0, &result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(host.memoryCard({15, {}}), -1) << "no such card operation";
    EXPECT_FALSE(host.sendSifCommand(1, &word, 4));
    // The pad comes from the runtime's pad backend: port 0 is a neutral pad without host input, other
    // ports have none and leave the record alone.
    kivo::iop::PadInput pad;
    pad.buttons = 0x1234;
    EXPECT_FALSE(host.padInput(1, pad));
    EXPECT_EQ(pad.buttons, 0x1234);
    EXPECT_TRUE(host.padInput(0, pad));
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.axes, (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));

    testing::internal::CaptureStderr();
    host.log(kivo::iop::LogLevel::Warning, "abc");
    host.log(static_cast<kivo::iop::LogLevel>(0), "def");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kivoIOP:warning] abc\n[kivoIOP] def\n");
}

TEST(IopHostAdapter, EeCyclesReachTheIopAtEightToOne) {
    guest_kit::GuestMachine machine;
    kivo::iop::IopSubsystem& iop = *machine.rt()->iopSubsystem();
    machine.rt()->resetIop();
    machine.rt()->advanceIopEeCycles(8000);
    EXPECT_EQ(iop.cycles(), 1000u);
    // The guest dump reader takes all of IOP RAM in one read.
    std::string ram(kivo::iop::IopSubsystem::kIopMemorySize, '\0');
    EXPECT_TRUE(iop.readMemory(0, ram.data(), static_cast<uint32_t>(ram.size())));
    EXPECT_FALSE(iop.readMemory(1, ram.data(), static_cast<uint32_t>(ram.size())));
}

}  // namespace
