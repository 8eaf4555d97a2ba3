// Host functions taking the place of translated ones, and the one-time report of a branch to an
// address nothing was translated for.
#include "tests/loader/loader_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ps2_function_table.h"

using loader_test::fixtureFunction;

namespace {

// Drives replaceFunction, replaceWholeFunction and reportMissingFunction on the fixture's runtime
// and checks table slots, guest registers and the exact text printed. The replacement tests fill
// the dense table or register an overlay, replace at a guest pc, then read the slots or lookups
// back. The report tests build a scene in rdram and a register context, then capture stderr.
// Slots, overlay overrides, the report-once flag and rdram all carry over from one row of a case
// table to the next, so loops redraw, reset or clear what the next row depends on, and some rows
// rely on their order.
class FunctionReplace : public loader_test::FunctionLookupTest {};

// Slots drawn as text from slot kFirst on: '.' empty, 'A' 'B' 'C' translated functions, 'F' the
// replacement. A is entered at its start and at two resume points, with an empty slot between.
constexpr uint32_t kFirst = 0x100;
// Each slot covers one 4-byte guest instruction address. With the table base at 0x100008, offset 0
// is 0x100008 + 4 * 0x100 = 0x100408 and offset 3 is 0x100414, the addresses the expected messages
// spell out.
constexpr uint32_t slotAddress(uint32_t offset) { return g_rekiltiledFunctionTableBase + 4u * (kFirst + offset); }

// Serves both directions: drawSlots turns letters into pointers, and readSlots tries letters until
// the pointer matches. A letter not listed here, '.' included, means an empty slot.
TranslatedFunction functionFor(char c) {
    switch (c) {
        case 'A':
            return &fixtureFunction<1>;
        case 'B':
            return &fixtureFunction<2>;
        case 'C':
            return &fixtureFunction<3>;
        case 'F':
            return &fixtureFunction<42>;
        default:
            return nullptr;
    }
}

// Writes null for '.', so redrawing a layout also wipes replacements that an earlier case left in
// slots that should be empty.
void drawSlots(const std::string& layout) {
    for (std::size_t k = 0; k < layout.size(); ++k) g_rekiltiledFunctionTable[kFirst + k] = functionFor(layout[k]);
}

// A slot holding a function outside the drawn set reads as '?', which no expected layout contains,
// so a stray pointer fails the comparison instead of passing as empty.
std::string readSlots(std::size_t count) {
    std::string layout;
    for (std::size_t k = 0; k < count; ++k) {
        const TranslatedFunction f = g_rekiltiledFunctionTable[kFirst + k];
        char c = '?';
        for (char candidate : std::string(".ABCF")) {
            if (functionFor(candidate) == f) c = candidate;
        }
        layout += c;
    }
    return layout;
}

}  // namespace

// A whole replacement runs forward from the given pc only. Starting at slot 0 it steps over the
// empty slot 2 without filling it, takes slots 0, 1 and 3, and stops at B. Starting at slot 3 it
// leaves slots 0 and 1 alone. Starting on an empty slot it fills the run of empties, slots 6 to 9,
// and stops at C.
TEST_F(FunctionReplace, ReplacementsRewriteTheRightSlots) {
    const struct {
        const char* name;
        bool whole;
        uint32_t offset;
        const char* after;
        const char* message;  // the standard output line, "" for none
    } cases[] = {
        {"single slot", false, 0, "FA.A.B....C", ""},
        {"resume point only", false, 3, "AA.F.B....C", ""},
        {"whole from the start", true, 0, "FF.F.B....C", "[function-table] wrapped 0x100408 (3 entry/resume slots)\n"},
        {"whole from the last resume point", true, 3, "AA.F.B....C",
         "[function-table] wrapped 0x100414 (1 entry/resume slots)\n"},
        {"whole into an empty run", true, 6, "AA.A.BFFFFC",
         "[function-table] wrapped 0x100420 (4 entry/resume slots)\n"},
        {"whole on a one-slot function", true, 5, "AA.A.F....C",
         "[function-table] wrapped 0x10041c (1 entry/resume slots)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same picture; without the redraw, the F slots of the case
        // before would change where a whole replacement stops.
        drawSlots("AA.A.B....C");
        const uint32_t pc = slotAddress(c.offset);
        testing::internal::CaptureStdout();
        const bool ok = c.whole ? runtime->replaceWholeFunction(pc, functionFor('F'))
                                : runtime->replaceFunction(pc, functionFor('F'));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        EXPECT_EQ(readSlots(11), c.after);
        EXPECT_EQ(out, c.message);
        EXPECT_TRUE(ps2AddressMaybeReplaced(pc));
    }
}

// No different function follows the last slot, so only the table bound can end the run here.
// 0x1813B4 is the address of slot kLast - 1, which makes two slots to wrap.
TEST_F(FunctionReplace, WholeFunctionStopsAtTheTableEnd) {
    constexpr uint32_t kLast = g_rekiltiledFunctionTableSlotCount - 1;
    g_rekiltiledFunctionTable[kLast - 1] = &fixtureFunction<1>;
    g_rekiltiledFunctionTable[kLast] = &fixtureFunction<1>;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runtime->replaceWholeFunction(0x1813B4u, &fixtureFunction<42>));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[function-table] wrapped 0x1813b4 (2 entry/resume slots)\n");
    EXPECT_EQ(g_rekiltiledFunctionTable[kLast], &fixtureFunction<42>);
}

TEST_F(FunctionReplace, AddressesOutsideTheTable) {
    // 0x660900, used in the steps below, is not a listed entry but lies between these two, and
    // replacing it is still accepted.
    static const PS2OverlayFunction kFunctions[] = {{0x660840u, &fixtureFunction<10>},
                                                    {0x660A00u, &fixtureFunction<11>}};
    static const uint8_t kSignature[16] = {'M', 'W', 'o', '3'};
    ps2RegisterOverlay({"ovl_test", 0x660800u, kSignature, 16, kFunctions, 2});

    const std::string cannot =
        "[function-table] cannot replace guest PC 0x1813bc: outside generated dense table [0x100008, 0x1813bc)\n";
    // The steps build on each other. The second replacement of 0x660900 succeeds silently because
    // the address already has an override, so the notice appears once per address. The refused
    // steps pass the same function that the first step stored in the last slot.
    const struct {
        const char* name;
        bool whole;
        uint32_t pc;
        uint32_t fn;
        bool result;
        std::string out;
        std::string err;
    } steps[] = {
        {"last table slot", false, 0x1813B8u, 40, true, "", ""},
        {"just past the table", false, 0x1813BCu, 40, false, "", cannot},
        {"whole, past the table", true, 0x1813BCu, 40, false, "", cannot},
        {"overlay address", false, 0x660900u, 41, true,
         "[function-table] overlay function 0x660900 replaced (dispatched calls)\n", ""},
        {"same overlay address again", false, 0x660900u, 42, true, "", ""},
        {"whole, overlay address", true, 0x660A00u, 43, true,
         "[function-table] overlay function 0x660a00 replaced (dispatched calls)\n", ""},
    };
    const TranslatedFunction fns[] = {&fixtureFunction<40>, &fixtureFunction<41>, &fixtureFunction<42>,
                                      &fixtureFunction<43>};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The fn column holds the fixture number, 40 to 43, so subtracting 40 gives the array
        // index; a new row needs its function added to the array as well.
        const TranslatedFunction fn = fns[s.fn - 40];
        const bool ok = s.whole ? runtime->replaceWholeFunction(s.pc, fn) : runtime->replaceFunction(s.pc, fn);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, s.result);
        EXPECT_EQ(out, s.out);
        EXPECT_EQ(err, s.err);
        // Set even when refused, so a dispatcher never trusts a stale binding for it.
        EXPECT_TRUE(ps2AddressMaybeReplaced(s.pc));
    }
    EXPECT_EQ(g_rekiltiledFunctionTable[g_rekiltiledFunctionTableSlotCount - 1], &fixtureFunction<40>);
    EXPECT_EQ(g_overlayOverrides.size(), 2u) << "one entry per replaced overlay address";
    EXPECT_EQ(runtime->lookupFunction(0x660900u), &fixtureFunction<42>) << "the second replacement wins";
    EXPECT_EQ(runtime->lookupFunction(0x660A00u), &fixtureFunction<43>);
    // This address is a listed overlay entry that nobody replaced: registering an overlay must not
    // mark its addresses as replaced.
    EXPECT_FALSE(ps2AddressMaybeReplaced(0x660840u));
}

// The names appear verbatim after kind= in the missing-target line. Values with no enumerator must
// still give a printable string, since the result goes into text.
TEST(GuestBranchKind, Names) {
    using K = PS2Runtime::GuestBranchKind;
    const struct {
        K kind;
        const char* name;
    } cases[] = {
        {K::DirectJump, "DirectJump"},           {K::DirectCall, "DirectCall"}, {K::IndirectJump, "IndirectJump"},
        {K::IndirectCall, "IndirectCall"},       {K::Return, "Return"},         {static_cast<K>(5), "Unknown"},
        {static_cast<K>(0xFFFFFFFFu), "Unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(PS2Runtime::describeGuestBranchKind(c.kind), c.name);
}

// ---- Missing-function report --------------------------------------------------------------------

namespace {

using Kind = PS2Runtime::GuestBranchKind;

// The address is used as a plain offset into rdram with no masking or bounds check, so callers
// must keep all four bytes inside main memory.
void putWord(uint8_t* rdram, uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); }
void putWords(uint8_t* rdram, uint32_t address, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        putWord(rdram, address, v);
        address += 4;
    }
}

// A context and memory in which every probe finds something: a0 points at an object whose first
// word is its vtable, s0 at a record whose second word points at another record.
void buildReadableScene(uint8_t* rdram, R5900Context& ctx) {
    // Reset comes first because it would otherwise undo the register values set below. The values
    // differ from one another, so a report that printed the wrong register or word would not
    // match.
    ps2ResetContextMain(ctx);
    ctx.pc = 0x1234u;
    const struct {
        int reg;
        uint32_t value;
    } regs[] = {{31, 0x100100u}, {29, 0x1FFF000u}, {28, 0x2B0000u}, {4, 0x200000u}, {5, 5}, {6, 6},
                {7, 7},          {16, 0x210000u},  {17, 0x11},      {2, 2},         {3, 3}};
    for (const auto& r : regs) ctx.gpr[r.reg].u32[0] = r.value;
    putWords(rdram, 0x200000u, {0x300000u, 0xA1, 0xA2, 0xA3});
    putWords(rdram, 0x300000u, {0xB0, 0xB1, 0xB2, 0xB3});
    putWords(rdram, 0x210000u, {0xC0, 0x220000u, 0xC2, 0xC3});
    putWords(rdram, 0x220000u, {0xD0, 0xD1, 0xD2, 0xD3});
}

// Capture starts before the thread and is read after the join, so the whole report is in the
// string and the references the lambda holds outlive their use.
std::string reportOnFreshThread(PS2Runtime& runtime, uint8_t* memory, R5900Context& ctx, uint32_t target,
                                uint32_t source, Kind kind, const char* op) {
    testing::internal::CaptureStderr();
    // A fresh thread has an empty dispatch history, which makes the trace predictable.
    std::thread worker([&] { runtime.reportMissingFunction(memory, &ctx, target, source, kind, op); });
    worker.join();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST_F(FunctionReplace, MissingFunctionReportLine) {
    uint8_t* rdram = runtime->memory().rdram;
    R5900Context ctx;
    buildReadableScene(rdram, ctx);
    const std::string err = reportOnFreshThread(*runtime, rdram, ctx, 0x660B10u, 0x100200u, Kind::IndirectCall, "JALR");
    // The line shows pc=0x1234, the value before the call, while the context ends up at the
    // target: the report must be composed before pc is moved.
    EXPECT_EQ(err,
              "[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x100200 target=0x660b10 pc=0x1234 "
              "ra=0x100100 sp=0x1fff000 gp=0x2b0000 a0=0x200000 a1=0x5 a2=0x6 a3=0x7 s0=0x210000 s1=0x11 v0=0x2 "
              "v1=0x3 a0Readable=yes a0[0]=0x300000 a0[4]=0xa1 a0[8]=0xa2 a0[c]=0xa3 s0Readable=yes s0[0]=0xc0 "
              "s0[4]=0x220000 s0[8]=0xc2 s0[c]=0xc3 recordReadable=yes record[0]=0xd0 record[4]=0xd1 "
              "record[8]=0xd2 record[c]=0xd3 vtableReadable=yes vtbl[0]=0xb0 vtbl[4]=0xb1 vtbl[8]=0xb2 "
              "vtbl[c]=0xb3 codeRegion=no policy=1 trace=(empty)\n");
    EXPECT_EQ(ctx.pc, 0x660B10u);
}

TEST_F(FunctionReplace, MissingFunctionProbesStayInsideMainMemory) {
    // Main memory ends at 0x2000000. From 0x1FFFFF8 two words fit, so they are printed, yet
    // Readable stays "no" and the record pointer is not followed, although 0x220000 itself is
    // readable. At 0xFFFFFFF8 adding 8 wraps to 0 in 32 bits, so a bounds check on the wrapped sum
    // would accept it. A vtable at 0x1FFFFFD starts inside, but its first word's last byte falls
    // on 0x2000000. Record pointer 0 counts as no record even though offset 0 exists in rdram.
    const struct {
        const char* name;
        std::function<void(uint8_t*, R5900Context&)> setup;
        bool nullMemory;
        std::vector<std::string> expected;
    } cases[] = {
        {"s0 two words below the end",
         [](uint8_t* m, R5900Context& ctx) {
             ctx.gpr[16].u32[0] = 0x1FFFFF8u;
             putWords(m, 0x1FFFFF8u, {0xE0, 0x220000u});
         },
         false,
         {" s0Readable=no s0[0]=0xe0 s0[4]=0x220000 s0[8]=0x0 s0[c]=0x0 recordReadable=no record[0]=0x0 "
          "record[4]=0x0 record[8]=0x0 record[c]=0x0 "}},
        {"a0 in a kernel segment",
         [](uint8_t* m, R5900Context& ctx) {
             // Dropping the top bits would turn this into 0x100000, where the next line plants a
             // plausible object; finding it would also make the vtable readable.
             ctx.gpr[4].u32[0] = 0x80100000u;
             putWords(m, 0x100000u, {0x300000u, 1, 2, 3});  // what masking would wrongly find
         },
         false,
         {" a0Readable=no a0[0]=0x0 a0[4]=0x0 a0[8]=0x0 a0[c]=0x0 s0Readable=",
          " vtableReadable=no vtbl[0]=0x0 vtbl[4]=0x0 vtbl[8]=0x0 vtbl[c]=0x0 "}},
        {"a0 near the top of the address space",
         [](uint8_t*, R5900Context& ctx) { ctx.gpr[4].u32[0] = 0xFFFFFFF8u; },
         false,
         {" a0Readable=no a0[0]=0x0 a0[4]=0x0 a0[8]=0x0 a0[c]=0x0 "}},
        {"record pointer 0",
         [](uint8_t* m, R5900Context&) { putWord(m, 0x210004u, 0); },
         false,
         {" s0Readable=yes s0[0]=0xc0 s0[4]=0x0 s0[8]=0xc2 s0[c]=0xc3 recordReadable=no record[0]=0x0 "}},
        {"vtable past main memory",
         [](uint8_t* m, R5900Context&) { putWord(m, 0x200000u, 0x1FFFFFDu); },
         false,
         {" a0Readable=yes a0[0]=0x1fffffd ", " vtableReadable=no vtbl[0]=0x0 "}},
        {"no guest memory",
         [](uint8_t*, R5900Context&) {},
         true,
         {" a0Readable=no ", " s0Readable=no ", " recordReadable=no ", " vtableReadable=no "}},
    };
    uint8_t* rdram = runtime->memory().rdram;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        R5900Context ctx;
        buildReadableScene(rdram, ctx);
        c.setup(rdram, ctx);
        // Without the reset only the first case would print, and the later ones would search an
        // empty string.
        runtime->resetMissingFunctionReportOnce();
        const std::string err = reportOnFreshThread(*runtime, c.nullMemory ? nullptr : rdram, ctx, 0x660B10u, 0,
                                                    Kind::IndirectJump, nullptr);
        EXPECT_NE(err.find(" op=<unknown> "), std::string::npos) << err;
        for (const std::string& piece : c.expected) {
            EXPECT_NE(err.find(piece), std::string::npos) << piece << "\n" << err;
        }
        // Clears the two places that setups write outside the scene. Words changed inside the
        // scene, such as 0x210004, are rewritten by buildReadableScene on the next pass.
        std::memset(rdram + 0x1FFFFF0u, 0, 16);
        std::memset(rdram + 0x100000u, 0, 16);
    }
}

TEST_F(FunctionReplace, MissingFunctionIsReportedOnceAcrossThreads) {
    uint8_t* rdram = runtime->memory().rdram;
    R5900Context contexts[2];
    for (R5900Context& ctx : contexts) buildReadableScene(rdram, ctx);

    testing::internal::CaptureStderr();
    // Holds both threads until each has arrived, so the two reports compete for the once-flag.
    // Either may win, which is why the checks count lines rather than expect a certain target.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (uint32_t k = 0; k < 2; ++k) {
        // k is captured by value because the loop changes it while the thread may still be
        // running. Each thread gets its own context, so both pc moves can be checked afterwards.
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            runtime->reportMissingFunction(rdram, &contexts[k], 0x660B10u + 4u * k, 0x100200u, Kind::DirectCall, "JAL");
        });
    }
    for (std::thread& t : threads) t.join();
    // Later reports stay silent too, until the once-flag is reset.
    R5900Context late;
    buildReadableScene(rdram, late);
    runtime->reportMissingFunction(rdram, &late, 0x660B20u, 0, Kind::IndirectJump, "JR");
    const std::string silent = testing::internal::GetCapturedStderr();

    std::size_t reports = 0;
    for (std::size_t at = silent.find("[guest-branch:missing-target]"); at != std::string::npos;
         at = silent.find("[guest-branch:missing-target]", at + 1)) {
        ++reports;
    }
    // Must be an ASSERT: one match proves the string is not empty, which the back() call below
    // requires.
    ASSERT_EQ(reports, 1u) << silent;
    EXPECT_EQ(silent.back(), '\n') << "the one line must be whole";
    EXPECT_EQ(contexts[0].pc, 0x660B10u);
    EXPECT_EQ(contexts[1].pc, 0x660B14u);
    EXPECT_EQ(late.pc, 0x660B20u) << "an unreported miss still moves pc to the target";

    runtime->resetMissingFunctionReportOnce();
    testing::internal::CaptureStderr();
    runtime->reportMissingFunction(rdram, &late, 0x660B20u, 0, Kind::IndirectJump, "JR");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("target=0x660b20"), std::string::npos);
}

// Only policy 0 requests a stop, and it does so even when the once-flag keeps the report silent.
// Its row comes last because nothing in the loop withdraws a stop request, so a later row
// expecting none would fail.
TEST_F(FunctionReplace, PolicyZeroStopsTheRun) {
    const struct {
        uint32_t policy;
        bool alreadyReported;
        bool stops;
    } cases[] = {{1, false, false}, {3, true, false}, {7, true, false}, {0, true, true}};
    R5900Context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        buildReadableScene(runtime->memory().rdram, ctx);
        runtime->setMissingFunctionPolicy(c.policy);
        // Only the first row resets the flag. Its report uses the flag up, and that is what makes
        // the following rows "already reported".
        if (!c.alreadyReported) runtime->resetMissingFunctionReportOnce();
        testing::internal::CaptureStderr();
        runtime->reportMissingFunction(runtime->memory().rdram, &ctx, 0x660B10u, 0, Kind::IndirectJump, "JR");
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.alreadyReported) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(" policy=" + std::to_string(c.policy) + " "), std::string::npos) << err;
        }
        EXPECT_EQ(runtime->isStopRequested(), c.stops);
        EXPECT_EQ(ctx.pc, 0x660B10u);
    }
}
