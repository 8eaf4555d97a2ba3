// Guest exceptions, the TLB instructions and the address errors of the memory slow paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

// Calls the exception, TLB and load/store handlers of a PS2Runtime directly on a hand-filled
// R5900Context and reads the outcome from the context's registers. Faults come back through cause,
// with the code in bits 2-6 and BD in bit 31, through epc, and through pc, which moves to the
// vector. Each fixture test has its own runtime with 32 MiB of initialised memory and a reset
// context, so TLB entries do not carry over between tests. Within a test they do, and loops reset
// the context themselves where a case needs it.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running without guest memory.
        ASSERT_TRUE(rt.memory().initialize(0x2000000));
        ps2ResetContextDefault(ctx);
    }

    PS2Runtime rt;
    R5900Context ctx;
};

// Which runtime method raises the exception; only Signal passes a code, the other three imply
// theirs.
enum class Raise { Signal, Overflow, Break, Trap };

struct ExceptionCase {
    const char* name;
    Raise raise;
    PS2Exception code;  // for Raise::Signal
    bool inDelaySlot;
    // Extra Status bits, ORed onto a fixed base of 0x00010001 before the exception.
    uint32_t status;
    uint32_t cause;
    uint32_t expectCause;
    uint32_t expectEpc;
    // The vector: 0xBFC00200 when Status has BEV (0x00400000), else 0x80000000 for a TLB refill
    // and 0x80000080 for the others.
    uint32_t expectPc;
};

constexpr uint32_t kPc = 0x00123450u;
// The branch directly before kPc. EPC must name it when kPc is in the delay slot, so that a return
// runs the branch again and not just the slot.
constexpr uint32_t kBranchPc = 0x0012344Cu;

TEST_F(RuntimeTest, ExceptionsRecordCauseEpcStatusAndVector) {
    // First row traced: 0x3000FF7F without bits 2-6 is 0x3000FF03, code 12 shifted left by 2 adds
    // 0x30, and BD adds 0x80000000, giving 0xB000FF33.
    const ExceptionCase cases[] = {
        // Bits 2..6 of the old Cause go, everything else but BD stays; BD follows the delay slot.
        {"overflow in delay slot", Raise::Overflow, EXCEPTION_INTEGER_OVERFLOW, true, 0x00000000u, 0x3000FF7Fu,
         0xB000FF33u, kBranchPc, 0x80000080u},
        {"overflow through SignalException", Raise::Signal, EXCEPTION_INTEGER_OVERFLOW, false, 0, 0, 0x30u, kPc,
         0x80000080u},
        {"load address error clears stale BD", Raise::Signal, EXCEPTION_ADDRESS_ERROR_LOAD, false, 0, 0x8000047Cu,
         0x00000410u, kPc, 0x80000080u},
        {"store address error in delay slot", Raise::Signal, EXCEPTION_ADDRESS_ERROR_STORE, true, 0, 0x00000300u,
         0x80000314u, kBranchPc, 0x80000080u},
        {"refill has its own vector", Raise::Signal, EXCEPTION_TLB_REFILL_LOAD, false, 0, 0, 0x08u, kPc,
         0x80000000u},
        {"break", Raise::Break, EXCEPTION_BREAKPOINT, false, 0, 0, 0x24u, kPc, 0x80000080u},
        {"trap in delay slot", Raise::Trap, EXCEPTION_TRAP, true, 0, 0, 0x80000034u, kBranchPc, 0x80000080u},
        {"reserved instruction", Raise::Signal, EXCEPTION_RESERVED_INSTRUCTION, false, 0, 0, 0x28u, kPc,
         0x80000080u},
        {"BEV sends everything to the boot vector", Raise::Break, EXCEPTION_BREAKPOINT, false, 0x00400000u, 0,
         0x24u, kPc, 0xBFC00200u},
        {"BEV beats the refill vector", Raise::Signal, EXCEPTION_TLB_REFILL_LOAD, true, 0x00400000u, 0,
         0x80000008u, kBranchPc, 0xBFC00200u},
        {"BEV overflow", Raise::Overflow, EXCEPTION_INTEGER_OVERFLOW, false, 0x00400000u, 0, 0x30u, kPc,
         0xBFC00200u},
        // With no guest handler the newest fault is kept even when EXL was already set.
        {"EXL already set still writes EPC", Raise::Trap, EXCEPTION_TRAP, false, 0x00000002u, 0x10u, 0x34u, kPc,
         0x80000080u},
    };
    for (const ExceptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ps2ResetContextDefault(ctx);
        ctx.pc = kPc;
        ctx.branchPc = kBranchPc;
        ctx.inDelaySlot = c.inDelaySlot;
        ctx.status = 0x00010001u | c.status;
        ctx.cause = c.cause;
        // A value no case expects, so an EPC that was never written fails the check.
        ctx.epc = 0xDEADBEEFu;
        switch (c.raise) {
            case Raise::Signal: rt.SignalException(&ctx, c.code); break;
            case Raise::Overflow: rt.HandleIntegerOverflow(&ctx); break;
            case Raise::Break: rt.handleBreak(rt.guestMemory(), &ctx); break;
            case Raise::Trap: rt.handleTrap(rt.guestMemory(), &ctx); break;
        }
        EXPECT_EQ(ctx.cause, c.expectCause);
        EXPECT_EQ(ctx.epc, c.expectEpc);
        EXPECT_EQ(ctx.pc, c.expectPc);
        // EXL (bit 1) is set and the other Status bits survive.
        EXPECT_EQ(ctx.status, 0x00010001u | c.status | 2u);
        // The flag has to be used up, or the next exception would wrongly report a delay slot.
        EXPECT_EQ(ctx.inDelaySlot, 0);
        EXPECT_EQ(ctx.branchPc, kBranchPc);
    }
}

TEST_F(RuntimeTest, ClearLLBitDropsTheReservation) {
    ctx.llBit = 1;
    ctx.llAddress = 0x1000u;
    rt.clearLLBit(&ctx);
    EXPECT_EQ(ctx.llBit, 0u);
    EXPECT_EQ(ctx.llAddress, 0u);
}

// ---- TLB instructions ----

struct TlbFields {
    uint32_t entryHi, entryLo0, pageMask;
};

// Loads the registers TLBWI and TLBWR take an entry from. Index is left to the caller.
void loadFields(R5900Context& ctx, const TlbFields& f) {
    ctx.entryHi = f.entryHi;
    ctx.entryLo0 = f.entryLo0;
    ctx.pageMask = f.pageMask;
}

TEST_F(RuntimeTest, TlbwiThenTlbrRoundTripsTheModelledFields) {
    // EntryHi's low 12 bits (ASID) and EntryLo0's C/D/G and top bits are not modelled: TLBR keeps
    // whatever the registers held and replaces only VPN2, PFN, V and the mask.
    ctx.index = 5;
    // Sets bits outside the modelled fields too, to see them cut off: the ASID 0xABC disappears
    // from the VPN, and a mask of all ones is stored as 0x01FFE000.
    loadFields(ctx, {0xC0123ABCu, (0x54321u << 6) | 0x3Fu | 0xFC000000u, 0xFFFFFFFFu});
    rt.handleTLBWI(rt.guestMemory(), &ctx);
    EXPECT_EQ(ctx.cause, 0u);

    uint32_t vpn, pfn, mask;
    bool valid;
    ASSERT_TRUE(rt.memory().tlbRead(5, vpn, pfn, mask, valid));
    EXPECT_EQ(vpn, 0xC0123000u);
    EXPECT_EQ(pfn, 0x54321u);
    EXPECT_EQ(mask, 0x01FFE000u);
    EXPECT_TRUE(valid);

    // Replaces the written values before the read, so that matching results can only come from the
    // entry. V (bit 1) is 0 in 0xA5A5A5A5 and must come back as 1.
    loadFields(ctx, {0x00000FEDu, 0xA5A5A5A5u, 0});
    rt.handleTLBR(rt.guestMemory(), &ctx);
    EXPECT_EQ(ctx.entryHi, 0xC0123FEDu);
    // Traced: the kept bits are 0xA4000025, the PFN shifted by 6 is 0x0150C840 and V adds 2,
    // together 0xA550C867.
    EXPECT_EQ(ctx.entryLo0, (0xA5A5A5A5u & 0xFC00003Du) | (0x54321u << 6) | 2u);
    EXPECT_EQ(ctx.pageMask, 0x01FFE000u);
    EXPECT_EQ(ctx.cause, 0u);
}

TEST_F(RuntimeTest, TlbInstructionsOutsideTheTableRaiseReservedInstruction) {
    struct Case {
        const char* name;
        void (PS2Runtime::*op)(uint8_t*, R5900Context*);
        uint32_t index;
    };
    // Only the low six bits of Index select the entry, and the table ends at 47: 0x80000030 means
    // 48 and 0x7F means 63, both refused.
    const Case cases[] = {
        {"TLBR of entry 63", &PS2Runtime::handleTLBR, 63},
        {"TLBR of entry 48", &PS2Runtime::handleTLBR, 0x80000030u},
        {"TLBWI of entry 48", &PS2Runtime::handleTLBWI, 48},
        {"TLBWI index field wraps to 0x3F", &PS2Runtime::handleTLBWI, 0x7Fu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps2ResetContextDefault(ctx);
        ctx.pc = kPc;
        ctx.index = c.index;
        // V is set, so a write that slipped through to some entry would show up in the scan after
        // the loop.
        loadFields(ctx, {0xC0000000u, (0x100u << 6) | 2u, 0});
        const R5900Context before = ctx;
        (rt.*c.op)(rt.guestMemory(), &ctx);
        EXPECT_EQ((ctx.cause >> 2) & 0x1Fu, 10u);
        EXPECT_EQ(ctx.epc, kPc);
        EXPECT_EQ(ctx.pc, 0x80000080u);
        // A refused instruction leaves its registers as they were; for TLBR this means no
        // half-filled result.
        EXPECT_EQ(ctx.index, before.index);
        EXPECT_EQ(ctx.entryHi, before.entryHi);
        EXPECT_EQ(ctx.entryLo0, before.entryLo0);
        EXPECT_EQ(ctx.pageMask, before.pageMask);
    }
    // Nothing was written by the refused TLBWIs.
    for (uint32_t i = 0; i < PS2Memory::kTlbEntryCount; ++i) {
        uint32_t vpn, pfn, mask;
        bool valid;
        ASSERT_TRUE(rt.memory().tlbRead(i, vpn, pfn, mask, valid));
        EXPECT_FALSE(valid) << i;
    }
}

TEST_F(RuntimeTest, TlbwrPicksAboveTheWiredBoundaryAndCountsRandomDown) {
    struct Case {
        uint32_t wired, random, expectEntry, expectRandom;
    };
    // Random below Wired is raised to Wired, and a Wired of 60 is limited to 47. A Random of 100
    // gives 100 mod 48 = 4. Afterwards Random is one less than the entry used, or 47 again once
    // that entry is the boundary: with Wired 10, entry 11 leaves 10 and entry 10 leaves 47.
    const Case cases[] = {
        {10, 47, 47, 46}, {10, 5, 10, 47},  {10, 11, 11, 10}, {10, 10, 10, 47}, {0, 0, 0, 47},
        {0, 1, 1, 0},     {60, 3, 47, 47}, {0, 100, 4, 3},    {47, 47, 47, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "wired " << c.wired << " random " << c.random);
        ASSERT_TRUE(rt.memory().initialize(0x2000000));
        ps2ResetContextDefault(ctx);
        ctx.wired = c.wired;
        ctx.random = c.random;
        ctx.index = 0x80000007u;
        // The page number contains the expected entry, so the probe below can match it with the
        // entry it landed in.
        loadFields(ctx, {0xC0000000u + (c.expectEntry << 12), (0x200u << 6) | 2u, 0});
        rt.handleTLBWR(rt.guestMemory(), &ctx);
        EXPECT_EQ(ctx.cause, 0u);
        // The chosen entry is reported in the low six bits of Index, replacing the 7, while bit 31
        // stays set.
        EXPECT_EQ(ctx.index, 0x80000000u | c.expectEntry);
        EXPECT_EQ(ctx.random, c.expectRandom);
        EXPECT_EQ(rt.memory().tlbProbe(0xC0000000u + (c.expectEntry << 12)), static_cast<int>(c.expectEntry));
    }
}

TEST(RuntimeTlbNoModel, TlbwrWithoutEntriesRaisesReservedInstruction) {
    PS2Runtime rt;  // memory never initialised: the model has no entries
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    ctx.pc = kPc;
    rt.handleTLBWR(rt.guestMemory(), &ctx);
    EXPECT_EQ(ctx.cause, 10u << 2);
    // A refused write does not count Random down; a completed one at entry 47 would leave 46.
    EXPECT_EQ(ctx.random, 47u);
}

TEST_F(RuntimeTest, TlbpFindsTheFirstMatchOrSetsProbeFailure) {
    // Mask 0 is a single 4 KiB page, so this entry ends at 0xC0000FFF, while entry 7 reaches up to
    // 0xC1FFFFFF.
    ASSERT_TRUE(rt.memory().tlbWrite(3, 0xC0000000u, 0x100u, 0, true));
    ASSERT_TRUE(rt.memory().tlbWrite(7, 0xC0000000u, 0x200u, 0x01FFE000u, true));  // 32 MiB, overlaps 3
    ASSERT_TRUE(rt.memory().tlbWrite(9, 0xE0000000u, 0x300u, 0, false));          // invalid
    struct Case {
        uint32_t entryHi, index, expectIndex;
    };
    // 0xC0000ABC lies in entries 3 and 7, and the lower number wins. A hit replaces the low six
    // bits of Index and clears bit 31; a miss only sets bit 31.
    const Case cases[] = {
        {0xC0000ABCu, 0x8000003Fu, 3},                 // hit: P cleared, low 12 bits of EntryHi ignored
        {0xC0001000u, 0x80000000u, 7},                 // outside entry 3's page, inside entry 7's range
        {0xC1FFF000u, 0x00000100u, 0x00000107u},       // keeps Index bits above 5
        {0xC2000000u, 0x00000025u, 0x80000025u},       // miss keeps the entry number
        {0xE0000000u, 0x0000002Au, 0x8000002Au},       // an invalid entry never matches
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "EntryHi 0x" << c.entryHi);
        ctx.entryHi = c.entryHi;
        ctx.index = c.index;
        rt.handleTLBP(rt.guestMemory(), &ctx);
        EXPECT_EQ(ctx.index, c.expectIndex);
        // A miss is an answer in Index, not an exception.
        EXPECT_EQ(ctx.cause, 0u);
    }
}

TEST_F(RuntimeTest, Kseg2LoadGoesThroughTheEntryTlbwiWrote) {
    const uint32_t word = 0x11223344u;
    std::memcpy(rt.memory().rdram + 0x100010u, &word, 4);

    ctx.index = 0;
    // PFN 0x100 is physical 0x100000, so 0xC0000010 reads the word stored at 0x100010.
    loadFields(ctx, {0xC0000000u, (0x100u << 6) | 2u, 0});
    rt.handleTLBWI(rt.guestMemory(), &ctx);
    ASSERT_EQ(ctx.cause, 0u);

    ctx.pc = kPc;
    EXPECT_EQ(rt.Load32(rt.guestMemory(), &ctx, 0xC0000010u), word);
    EXPECT_EQ(ctx.cause, 0u);
    // A load that succeeds leaves pc alone, which the fault check at the end relies on.
    EXPECT_EQ(ctx.pc, kPc);

    // The last word of the page, to show that the mapping holds up to its end.
    rt.Store32(rt.guestMemory(), &ctx, 0xC0000FFCu, 0xCAFEF00Du);
    uint32_t stored;
    std::memcpy(&stored, rt.memory().rdram + 0x100FFCu, 4);
    EXPECT_EQ(stored, 0xCAFEF00Du);

    // The next page is unmapped: a TLB miss becomes a load address error.
    EXPECT_EQ(rt.Load32(rt.guestMemory(), &ctx, 0xC0001000u), 0u);
    EXPECT_EQ((ctx.cause >> 2) & 0x1Fu, 4u);
    EXPECT_EQ(ctx.epc, kPc);
}

// ---- address errors from the slow paths ----

TEST_F(RuntimeTest, SlowPathFaultsBecomeAddressErrors) {
    constexpr uint32_t kIoWord = 0x10001F00u;  // an I/O word no device claims
    // A known value, so that any effect of a faulting store of 0xFFFFFFFF is visible.
    rt.memory().writeIORegister(kIoWord, 0x5A5A5A5Au);
    struct Case {
        const char* name;
        bool store;
        uint32_t address;
        bool inDelaySlot;
    };
    // The I/O rows fault on alignment alone, with offsets 1, 2 and 3 for a 4-byte access. The
    // kseg3 rows use an aligned address that no TLB entry maps.
    const Case cases[] = {
        {"unaligned I/O load", false, kIoWord + 2, false},
        {"unaligned I/O load in delay slot", false, kIoWord + 1, true},
        {"unaligned I/O store", true, kIoWord + 2, false},
        {"unaligned I/O store in delay slot", true, kIoWord + 3, true},
        {"unmapped kseg3 load", false, 0xE0000000u, false},
        {"unmapped kseg3 store in delay slot", true, 0xE0000000u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ps2ResetContextDefault(ctx);
        ctx.pc = kPc;
        ctx.branchPc = kBranchPc;
        ctx.inDelaySlot = c.inDelaySlot;
        if (c.store) {
            rt.Store32(rt.guestMemory(), &ctx, c.address, 0xFFFFFFFFu);
            EXPECT_EQ(rt.memory().readIORegister(kIoWord), 0x5A5A5A5Au) << "a faulting store has no effect";
        } else {
            EXPECT_EQ(rt.Load32(rt.guestMemory(), &ctx, c.address), 0u);
        }
        // Code 5 for stores and 4 for loads, also on a TLB miss: the slow path reports neither the
        // refill code nor its vector 0x80000000.
        EXPECT_EQ((ctx.cause >> 2) & 0x1Fu, c.store ? 5u : 4u);
        EXPECT_EQ(ctx.cause >> 31, c.inDelaySlot ? 1u : 0u);
        EXPECT_EQ(ctx.epc, c.inDelaySlot ? kBranchPc : kPc);
        EXPECT_EQ(ctx.pc, 0x80000080u);
        EXPECT_EQ(ctx.inDelaySlot, 0);
    }
}

}  // namespace
