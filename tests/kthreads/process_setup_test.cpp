// The process set-up calls, the guest-installed system calls and the kernel words the runtime keeps
// in the guest's kernel area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kthreads/kthreads_support.h"

namespace {

using namespace kthreads;

// Checks set-up calls by what they return in v0 and by what they leave in guest memory and runtime
// state. The fixture tests issue each call directly on a bound main-thread context, outside the
// run loop, so a result can be read as soon as the call comes back. Calls within one test build on
// each other: the stack chosen by call 60 decides where a later heap ends. The exit handler test
// works on the runtime's table alone, and the last test needs the run loop because its replacement
// call is itself a guest function.
void returnAtOnce(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

class ProcessSetup : public ::testing::Test {
protected:
    void SetUp() override {
        registerKernel();
        table.add(&returnAtOnce, {kMainEntry});
        machine.reset(kMainEntry);
        // This local only seeds the binding and ends with SetUp, so the tests work on the context
        // the scheduler reports as current.
        R5900Context caller;
        ps2ResetContextDefault(caller);
        machine.scheduler().bindMainContextForSyscall(caller, machine.rdram());
        ctx = machine.scheduler().currentContext();
    }

    // Only the registers for the given arguments are set; later ones keep what an earlier call
    // left there. The result is the low word of v0 as a signed number, so addresses with the top
    // bit set need a cast.
    int32_t call(int32_t number, std::initializer_list<uint32_t> args) {
        callKernel(machine.rt(), ctx, number, args);
        return result32(ctx);
    }
    uint8_t* rdram() { return machine.rdram(); }

    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    R5900Context* ctx = nullptr;
};

TEST_F(ProcessSetup, SetupThreadChoosesTheStackAndSetupHeapEndsBelowIt) {
    struct Case {
        const char* name;
        uint32_t stack;
        uint32_t size;
        uint32_t sp;
        uint32_t bottom;
    };
    // Deliberately misaligned: the last case returns it rounded down to 16 bytes, 0x1234560.
    guest_kit::setGpr32(ctx, guest_kit::sp, 0x1234567u);
    // For an explicit stack the result is stack plus size rounded down to 16, while the bottom
    // stays as given: 0x1F00008 with no size gives 0x1F00000 but bottom 0x1F00008. A stack of
    // 0xFFFFFFFF counts down from the end of memory instead: 0x2000000 - 0x100000 = 0x1F00000.
    const Case cases[] = {
        {"end of memory", 0xFFFFFFFFu, 0x100000u, 0x2000000u, 0x1F00000u},
        {"end of memory, no size", 0xFFFFFFFFu, 0, 0x2000000u, 0x2000000u},
        {"explicit", 0x1F00000u, 0x100000u, 0x2000000u, 0x1F00000u},
        {"explicit, no size", 0x1F00008u, 0, 0x1F00000u, 0x1F00008u},
        {"caller's stack", 0, 0x1000u, 0x1234560u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<uint32_t>(call(60, {0x150000u, c.stack, c.size, 0})), c.sp);
        EXPECT_EQ(ps2_syscalls::g_mainStackBottom, c.bottom);
        EXPECT_EQ(machine.scheduler().thread(1)->stack, c.bottom);
        EXPECT_EQ(guest_kit::gpr32(ctx, guest_kit::gp), 0x150000u);
    }

    // The last case left the bottom at 0, so a real stack is chosen again; a heap size of
    // 0xFFFFFFFF then reaches up to its bottom, 0x1F00000.
    call(60, {0, 0xFFFFFFFFu, 0x100000u, 0});
    EXPECT_EQ(call(61, {0x200000u, 0xFFFFFFFFu}), 0x200000);
    EXPECT_EQ(machine.rt()->guestHeapLimit(), 0x1F00000u);
    EXPECT_EQ(call(62, {}), 0x1F00000);
    // The heap start is rounded up to 16 bytes, and the limit lies the full 0x1000 above the
    // rounded start.
    EXPECT_EQ(call(61, {0x100001u, 0x1000u}), 0x100010);
    EXPECT_EQ(machine.rt()->guestHeapLimit(), 0x101010u);
    EXPECT_EQ(call(127, {}), 0x2000000);
}

TEST_F(ProcessSetup, ArgumentBlockHoldsTheBootPathOrIsSkippedWhole) {
    // The path expected below comes from elfPath, so the test stops if the environment sets one.
    ASSERT_EQ(std::getenv("KIVO_BOOT_PATH"), nullptr);
    const PS2Runtime::IoPaths saved = PS2Runtime::getIoPaths();
    PS2Runtime::IoPaths paths = saved;
    paths.elfPath = "/games/disc/main.elf";
    PS2Runtime::setIoPaths(paths);

    const uint32_t block = 0xB0000u;
    // The block spans 324 bytes: a count, pointers from +4 and text from +68. The 0xEE fill proves
    // that the zeros checked below, including the very last byte, were written.
    std::memset(rdram() + block, 0xEE, 324);
    call(60, {0, 0x1F00000u, 0x100000u, block});
    EXPECT_EQ(word(rdram(), block), 1u);
    EXPECT_EQ(word(rdram(), block + 4), block + 68);
    EXPECT_EQ(word(rdram(), block + 8), 0u);
    // Only the file name of elfPath survives, in upper case and in disc form.
    EXPECT_STREQ(reinterpret_cast<const char*>(rdram() + block + 68), "cdrom0:\\MAIN.ELF;1");
    EXPECT_EQ(rdram()[block + 323], 0);

    // A block whose last bytes would pass the end of main memory is not written at all.
    const uint32_t nearEnd = kPs2MainMemorySize - 200;
    std::memset(rdram() + nearEnd, 0xEE, 200);
    // Just 200 of the 324 bytes would fit. The stack is still set up and its top returned, so a
    // skipped block does not fail the call.
    EXPECT_EQ(call(60, {0, 0x1F00000u, 0x100000u, nearEnd}), 0x2000000);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(rdram()[nearEnd + i], 0xEE) << i;
    PS2Runtime::setIoPaths(saved);
}

TEST_F(ProcessSetup, CopyMovesWholeRangesOnly) {
    uint8_t* m = rdram();
    for (uint32_t i = 0; i < 64; ++i) m[0xC0000 + i] = static_cast<uint8_t>(i);
    // The arguments are destination, source and size.
    EXPECT_EQ(call(90, {0xC1000u, 0xC0000u, 16}), 0);
    EXPECT_EQ(m[0xC100F], 15);
    // Overlap: the source is read as it was before the copy.
    EXPECT_EQ(call(90, {0xC0004u, 0xC0000u, 16}), 0);
    EXPECT_EQ(m[0xC0004], 0);
    // Byte 15 of the source lands here. A plain forward byte copy would have repeated the first
    // four bytes and left 3.
    EXPECT_EQ(m[0xC0013], 15);
    EXPECT_EQ(call(90, {0xC1000u, 0xC0000u, 0}), 0);

    // Into the scratchpad and back through the kseg1 mirror.
    EXPECT_EQ(call(90, {0x70000100u, 0xA00C1000u, 16}), 0);
    EXPECT_EQ(call(90, {0xC2000u, 0x70000100u, 16}), 0);
    EXPECT_EQ(m[0xC200F], 15);

    // Ranges that leave their memory: nothing is written.
    std::memset(m + kPs2MainMemorySize - 8, 0xEE, 8);
    // In turn: a destination past main memory, a destination past the 16 KB scratchpad (0x70003FF8
    // + 16 = 0x70004008), a source past main memory, and an address in neither.
    EXPECT_EQ(call(90, {kPs2MainMemorySize - 8, 0xC0000u, 16}), -1);
    EXPECT_EQ(call(90, {0x70003FF8u, 0xC0000u, 16}), -1);
    EXPECT_EQ(call(90, {0xC3000u, kPs2MainMemorySize - 8, 16}), -1);
    EXPECT_EQ(call(90, {0x50000000u, 0xC0000u, 16}), -1);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m[kPs2MainMemorySize - 8 + i], 0xEE);
    EXPECT_EQ(m[0xC3000], 0);
}

TEST_F(ProcessSetup, SmallServices) {
    uint8_t* m = rdram();
    putWord(m, 0x1004, 0x12345678u);
    putWord(m, 0x1008, 0xA0002000u);
    putWord(m, 0x100C, 0x80002000u);
    // The first match wins: 0x1008 is returned although 0x100C holds the exact value. The
    // misaligned start is accepted.
    EXPECT_EQ(call(131, {0x1001u, 0x1010u, 0x80002000u}), 0x1008) << "an alias in another segment matches";
    // Start equals end, so the range is empty and the answer is 0.
    EXPECT_EQ(call(131, {0x1010u, 0x1010u, 0x80002000u}), 0);

    ps2_syscalls::GetThreadTLS(rdram(), ctx, machine.rt());
    const uint32_t first = static_cast<uint32_t>(result32(ctx));
    EXPECT_EQ(first % 256, 0u);
    EXPECT_GE(first, 0x40000u);
    EXPECT_LT(first, 0x50000u);
    // Asking again must return the same block, not allocate another.
    ps2_syscalls::GetThreadTLS(rdram(), ctx, machine.rt());
    EXPECT_EQ(static_cast<uint32_t>(result32(ctx)), first);

    machine.rt()->memory().tlbWrite(3, 0x1000, 5, 0, true);
    EXPECT_EQ(call(130, {}), 0);
    uint32_t vpn = 1, pfn = 1, mask = 1;
    // Starts as true so that the false below can only come from the entry read back.
    bool valid = true;
    ASSERT_TRUE(machine.rt()->memory().tlbRead(3, vpn, pfn, mask, valid));
    EXPECT_FALSE(valid);
    EXPECT_EQ(ctx->random, PS2Memory::kTlbEntryCount - 1);

    guest_kit::setGpr32(ctx, guest_kit::a0, 0);
    ps2_syscalls::RegisterExitHandler(rdram(), ctx, machine.rt());
    EXPECT_EQ(result32(ctx), -1);
    ps2_syscalls::InitThread(rdram(), ctx, machine.rt());
    EXPECT_EQ(result32(ctx), 1);
}

TEST_F(ProcessSetup, SetSyscallMirrorsIntoTheKernelTable) {
    PS2Runtime& rt = *machine.rt();
    uint8_t* m = rdram();
    uint32_t handler = 0;
    EXPECT_EQ(call(116, {0x3C, 0x100200u}), 0);
    EXPECT_TRUE(ps2_kernel_state::findEeSyscallOverride(rt, 0x3C, handler));
    EXPECT_EQ(handler, 0x100200u);
    // Entries are four bytes each around 0x11F80: 0x11F80 + 0x3C * 4 = 0x12070. Negative numbers
    // index below it: 0x11F80 - 0x1A * 4 = 0x11F18.
    EXPECT_EQ(word(m, 0x12070), 0x100200u);
    EXPECT_EQ(call(91, {0x3C}), 0x100200) << "GetEntryAddress reads the table back";

    call(116, {static_cast<uint32_t>(-0x1A), 0x100300u});
    EXPECT_EQ(word(m, 0x11F18), 0x100300u);
    // The last mirrored number: 0x11F80 + 112671 * 4 = 0x7FFFC. The next would fall on 0x80000,
    // which must stay untouched.
    call(116, {112671, 0x100400u});
    EXPECT_EQ(word(m, 0x7FFFC), 0x100400u);
    call(116, {112672, 0x100500u});
    EXPECT_TRUE(ps2_kernel_state::findEeSyscallOverride(rt, 112672, handler));
    EXPECT_EQ(handler, 0x100500u) << "installed though not mirrored";
    EXPECT_EQ(word(m, 0x80000), 0u);

    // A handler address of 0 removes the override and clears its word.
    call(116, {0x3C, 0});
    EXPECT_FALSE(ps2_kernel_state::findEeSyscallOverride(rt, 0x3C, handler));
    EXPECT_EQ(word(m, 0x12070), 0u);

    // Re-initialising rewrites the table address and the current overrides over whatever the guest
    // put there.
    putWord(m, 0x2F0, 0xDEAD);
    putWord(m, 0x11F18, 0xBEEF);
    ps2_syscalls::initializeGuestKernelState(m, &rt);
    // The two words hold the upper and lower halves of 0x80011F80, the table's kseg0 address.
    EXPECT_EQ(word(m, 0x2F0), 0x8001u);
    EXPECT_EQ(word(m, 0x2F8), 0x1F80u);
    EXPECT_EQ(word(m, 0x11F18), 0x100300u);
    // Removed now: the word goes back to 0 at once and stays 0 after the next re-initialisation.
    call(116, {static_cast<uint32_t>(-0x1A), 0});
    ps2_syscalls::initializeGuestKernelState(m, &rt);
    EXPECT_EQ(word(m, 0x11F18), 0u);
    for (uint32_t n : {112671u, 112672u}) call(116, {n, 0});
}

TEST(ExitHandlerTable, KeepsRegistrationOrderPerThread) {
    guest_kit::GuestMachine machine;
    PS2Runtime& rt = *machine.rt();
    ps2_kernel_state::addEeExitHandler(rt, 7, 0x100, 1);
    ps2_kernel_state::addEeExitHandler(rt, 8, 0x200, 2);
    // An exact repeat of the first registration is kept as a second entry, not merged.
    ps2_kernel_state::addEeExitHandler(rt, 7, 0x100, 1);
    ps2_kernel_state::addEeExitHandler(rt, 7, 0x300, 3);
    const auto seven = ps2_kernel_state::takeEeExitHandlers(rt, 7);
    ASSERT_EQ(seven.size(), 3u);
    EXPECT_EQ(seven[0].function, 0x100u);
    EXPECT_EQ(seven[1].argument, 1u);
    EXPECT_EQ(seven[2].function, 0x300u);
    // Taking the handlers also empties the thread's list, so they cannot run twice.
    EXPECT_TRUE(ps2_kernel_state::takeEeExitHandlers(rt, 7).empty());
    // Removing from a thread that has no handlers is harmless.
    ps2_kernel_state::removeEeExitHandlers(rt, 9);
    ps2_kernel_state::removeEeExitHandlers(rt, 8);
    EXPECT_TRUE(ps2_kernel_state::takeEeExitHandlers(rt, 8).empty());
}

// ---- Guest-installed system calls ---------------------------------------------------------------

constexpr uint32_t kOverride = 0x160000u, kOverrideCall = 0x160010u;

// Asks the built-in call it replaces and adds 100 to its answer.
void override(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    // A fresh entry issues the call; a re-entry at the resume point skips it, as its answer is
    // already in v0. Issued from inside the handler, call 47 reaches the built-in one instead of
    // recursing.
    if (guest_kit::resumePoint(ctx, {kOverrideCall + 4}) == 0) guest_kit::syscall(rdram, ctx, rt, kOverrideCall, 47);
    ctx->gpr[2].s64[0] += 100;
    guest_kit::jrRa(ctx);
}

TEST(SyscallOverride, GuestHandlerRunsNestedAndGivesTheResult) {
    eventLog().clear();
    registerKernel();
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    addScript(table);
    table.add(&override, {kOverride, kOverrideCall + 4});
    // Steps with an empty label log nothing. Call 48 is pointed at an address without a function,
    // to show that it fails with -1 rather than falling back to the built-in call.
    script() = {
        {"", 116, {47, kOverride}, {}},
        {"overridden", 47, {}, {}},
        {"", 116, {48, kNoCode}, {}},
        {"no translated handler", 48, {0, 0xD0000u}, {}},
        {"", 116, {47, 0}, {}},
        {"", 116, {48, 0}, {}},
        {"restored", 47, {}, {}},
    };
    machine.reset(kScript);
    machine.run();
    // The built-in answer is 1, so the override gives 1 + 100 = 101, and plain 1 returns once it
    // is removed.
    const std::vector<std::string> expected = {"overridden=101", "no translated handler=-1", "restored=1"};
    EXPECT_EQ(eventLog(), expected);
    EXPECT_EQ(word(machine.rdram(), 0xD0000u), 0u) << "the built-in ReferThreadStatus did not run";
}

}  // namespace
