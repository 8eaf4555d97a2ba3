// Finding the function for a guest pc: main-table slot bounds, overlays that share a load address
// and are told apart only by the signature in guest memory, replaced overlay addresses, and the
// per-thread dispatch history that error reports print.
#include "tests/loader/loader_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ps2_function_table.h"

using loader_test::fixtureFunction;

namespace {

std::string hexText(uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

template <typename F>
void onFreshThread(F&& body) {
    std::thread worker(std::forward<F>(body));
    worker.join();
}

class FunctionTable : public loader_test::FunctionLookupTest {};

}  // namespace

TEST_F(FunctionTable, SlotsCoverExactlyTheTableRange) {
    constexpr uint32_t kLastSlot = g_rekiltiledFunctionTableSlotCount - 1;
    const PS2FunctionTableEntry entries[] = {
        {0, &fixtureFunction<1>},
        {7, nullptr},  // a null entry leaves its slot empty
        {kLastSlot, &fixtureFunction<2>},
    };
    ps2FillFunctionTable(entries, std::size(entries));
    ASSERT_EQ(g_rekiltiledFunctionTable[7], nullptr);

    // A code region right past the table shows that the error line asks the memory model.
    testing::internal::CaptureStdout();
    runtime->memory().registerCodeRegion(0x1813BCu, 0x1813C0u);
    testing::internal::GetCapturedStdout();

    const struct {
        uint32_t pc;
        TranslatedFunction expected;
        const char* codeRegion;
    } cases[] = {
        {0x100004u, nullptr, "no"},            // just below the base
        {0x100008u, &fixtureFunction<1>, ""},  // slot 0
        {0x10000Au, nullptr, "no"},            // unaligned, although slot 0 is filled
        {0x100024u, nullptr, "no"},            // slot 7, left null
        {0x1813B8u, &fixtureFunction<2>, ""},  // last slot
        {0x1813BCu, nullptr, "yes"},           // the end is exclusive
        {0xFFFFFFFCu, nullptr, "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hexText(c.pc));
        EXPECT_EQ(runtime->hasFunction(c.pc), c.expected != nullptr);
        testing::internal::CaptureStderr();
        const TranslatedFunction found = runtime->lookupFunction(c.pc);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.expected != nullptr) {
            EXPECT_EQ(found, c.expected);
            EXPECT_EQ(err, "");
            continue;
        }
        EXPECT_EQ(found, &ps2MissingFunctionStub);
        const std::string head = "Error: No exact recompiled function for guest PC " + hexText(c.pc) +
                                 " tableBase=0x100008 tableEnd=0x1813bc codeRegion=" + c.codeRegion + " trace=";
        ASSERT_EQ(err.rfind(head, 0), 0u) << err;
        // The failed pc itself is the newest entry of the trace.
        const std::string tail = hexText(c.pc) + "\n";
        ASSERT_GE(err.size(), tail.size());
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    }
}

TEST_F(FunctionTable, MissingStubReportsAnIndirectDispatch) {
    R5900Context ctx;
    ps2ResetContextMain(ctx);
    ctx.pc = 0x1813BCu;
    testing::internal::CaptureStderr();
    const TranslatedFunction stub = runtime->lookupFunction(ctx.pc);
    ctx.pc = 0x1813C0u;  // the stub reports whatever the context says is running
    stub(runtime->memory().rdram, &ctx, runtime.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\n[guest-branch:missing-target] kind=IndirectJump op=dispatch source=0x0 target=0x1813c0 "
                       "pc=0x1813c0 "),
              std::string::npos)
        << err;
    EXPECT_EQ(ctx.pc, 0x1813C0u);
    EXPECT_FALSE(runtime->isStopRequested());
}

namespace {

// Two overlays at one load address, as the game's golf and shogi modules are: both list an entry at
// 0x660840, each has one the other lacks.
constexpr uint32_t kLoad = 0x660800u;
const uint8_t kGolfSignature[16] = {'M', 'W', 'o', '3', 'g', 'o', 'l', 'f', 0, 0, 0, 1, 0x10, 0x20, 0x30, 0x40};
const uint8_t kShogiSignature[16] = {'M', 'W', 'o', '3', 's', 'h', 'o', 'g', 'i', 0, 0, 2, 0x11, 0x21, 0x31, 0x41};
const PS2OverlayFunction kGolfFunctions[] = {
    {0x660840u, &fixtureFunction<10>}, {0x660900u, &fixtureFunction<11>}, {0x660A40u, &fixtureFunction<12>}};
const PS2OverlayFunction kShogiFunctions[] = {
    {0x660840u, &fixtureFunction<20>}, {0x660A00u, &fixtureFunction<21>}, {0x660A40u, &fixtureFunction<22>}};
// Its signature would end past 32 MiB: it must never match, nor be read out of bounds.
const uint8_t kEdgeSignature[16] = {'M', 'W', 'o', '3', 'e', 'd', 'g', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
const PS2OverlayFunction kEdgeFunctions[] = {{0x660B00u, &fixtureFunction<30>}};

void registerGolfAndShogi() {
    ps2RegisterOverlay({"ovl_golf", kLoad, kGolfSignature, 16, kGolfFunctions, 3});
    ps2RegisterOverlay({"ovl_empty", 0x700000u, kGolfSignature, 16, nullptr, 0});  // listed, never matches
    ps2RegisterOverlay({"ovl_shogi", kLoad, kShogiSignature, 16, kShogiFunctions, 3});
    ps2RegisterOverlay({"ovl_edge", 0x21FFFFF8u, kEdgeSignature, 16, kEdgeFunctions, 1});
}

void makeResident(uint8_t* rdram, const uint8_t* signature) { std::memcpy(rdram + kLoad, signature, 16); }

}  // namespace

TEST_F(FunctionTable, OverlayWindowSpansListedEntries) {
    EXPECT_GT(g_overlayLowest, g_overlayHighest) << "no overlay yet: the window is empty";
    registerGolfAndShogi();
    EXPECT_EQ(g_overlayLowest, 0x660840u);
    EXPECT_EQ(g_overlayHighest, 0x660B00u);
}

TEST_F(FunctionTable, ResidentSignatureDecidesWhichOverlayAnswers) {
    registerGolfAndShogi();
    uint8_t* rdram = runtime->memory().rdram;
    std::memcpy(rdram + 0x1FFFFF8u, kEdgeSignature, 8);  // as much of it as fits

    // Each step changes guest memory, then every row is looked up again on the same thread, so a
    // cached answer from the step before must not survive a signature swap.
    const uint8_t* const nothing = nullptr;
    const struct {
        const char* step;
        const uint8_t* resident;
        uint32_t pc;
        TranslatedFunction expected;
    } cases[] = {
        {"none", nothing, 0x660840u, nullptr},
        {"golf", kGolfSignature, 0x660840u, &fixtureFunction<10>},
        {"golf", kGolfSignature, 0x660900u, &fixtureFunction<11>},
        {"golf", kGolfSignature, 0x660A00u, nullptr},  // shogi's entry
        {"golf", kGolfSignature, 0x660844u, nullptr},  // inside a function, not an entry
        {"golf", kGolfSignature, 0x660B00u, nullptr},  // the edge overlay
        {"shogi", kShogiSignature, 0x660840u, &fixtureFunction<20>},
        {"shogi", kShogiSignature, 0x660A00u, &fixtureFunction<21>},
        {"shogi", kShogiSignature, 0x660900u, nullptr},
        {"shogi", kShogiSignature, 0x660A40u, &fixtureFunction<22>},
        {"golf again", kGolfSignature, 0x660840u, &fixtureFunction<10>},
        {"golf again", kGolfSignature, 0x660A40u, &fixtureFunction<12>},
        {"none again", nothing, 0x660A40u, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + hexText(c.pc));
        if (c.resident != nullptr) {
            makeResident(rdram, c.resident);
        } else {
            std::memset(rdram + kLoad, 0, 16);
        }
        EXPECT_EQ(runtime->hasFunction(c.pc), c.expected != nullptr);
        testing::internal::CaptureStderr();
        const TranslatedFunction found = runtime->lookupFunction(c.pc);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, c.expected != nullptr ? c.expected : &ps2MissingFunctionStub);
    }
}

TEST_F(FunctionTable, EachThreadFindsTheResidentOverlayOnItsOwn) {
    registerGolfAndShogi();
    uint8_t* rdram = runtime->memory().rdram;
    makeResident(rdram, kGolfSignature);
    ASSERT_EQ(runtime->lookupFunction(0x660840u), &fixtureFunction<10>);
    makeResident(rdram, kShogiSignature);
    TranslatedFunction seenByOtherThread = nullptr;
    onFreshThread([&] { seenByOtherThread = runtime->lookupFunction(0x660840u); });
    EXPECT_EQ(seenByOtherThread, &fixtureFunction<20>);
    EXPECT_EQ(runtime->lookupFunction(0x660840u), &fixtureFunction<20>);
}

TEST_F(FunctionTable, ReplacedOverlayAddressWinsButOriginalStaysReachable) {
    registerGolfAndShogi();
    uint8_t* rdram = runtime->memory().rdram;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(runtime->replaceFunction(0x660900u, &fixtureFunction<99>));
    testing::internal::GetCapturedStdout();

    // No overlay resident: the replacement still answers, the original does not exist.
    std::memset(rdram + kLoad, 0, 16);
    EXPECT_EQ(runtime->lookupFunction(0x660900u), &fixtureFunction<99>);
    EXPECT_TRUE(runtime->hasFunction(0x660900u));
    EXPECT_EQ(runtime->overlayOriginal(0x660900u), nullptr);

    makeResident(rdram, kGolfSignature);
    EXPECT_EQ(runtime->lookupFunction(0x660900u), &fixtureFunction<99>);
    EXPECT_EQ(runtime->overlayOriginal(0x660900u), &fixtureFunction<11>);
    EXPECT_FALSE(g_skipOverlayOverrides) << "overlayOriginal must clear its skip flag";
    EXPECT_EQ(runtime->lookupFunction(0x660900u), &fixtureFunction<99>);

    // Unreplaced addresses and the main table are not overlayOriginal's business.
    EXPECT_EQ(runtime->overlayOriginal(0x660840u), &fixtureFunction<10>);
    g_rekiltiledFunctionTable[0] = &fixtureFunction<1>;
    EXPECT_EQ(runtime->overlayOriginal(0x100008u), nullptr);
}

// A remembered original answers exactly as overlayOriginal would after each change the guest or a
// test can make: the other overlay loaded over it, none resident, a replacement at the address, the
// registry emptied and filled again, another guest memory.
TEST_F(FunctionTable, RememberedOriginalFollowsEveryResidencyChange) {
    registerGolfAndShogi();
    uint8_t* rdram = runtime->memory().rdram;
    PS2OverlayOriginal memo;
    std::vector<uint8_t> otherMemory(kPs2MainMemorySize);
    std::memcpy(otherMemory.data() + kLoad, kGolfSignature, 16);
    const struct {
        const char* step;
        void (*change)(PS2Runtime&);
        uint32_t pc;
        TranslatedFunction expected;
    } steps[] = {
        {"golf loaded", [](PS2Runtime& r) { makeResident(r.memory().rdram, kGolfSignature); }, 0x660840u,
         &fixtureFunction<10>},
        {"again, remembered", [](PS2Runtime&) {}, 0x660840u, &fixtureFunction<10>},
        {"shogi loaded over it", [](PS2Runtime& r) { makeResident(r.memory().rdram, kShogiSignature); }, 0x660840u,
         &fixtureFunction<20>},
        {"nothing resident", [](PS2Runtime& r) { std::memset(r.memory().rdram + kLoad, 0, 16); }, 0x660840u, nullptr},
        {"golf back", [](PS2Runtime& r) { makeResident(r.memory().rdram, kGolfSignature); }, 0x660840u,
         &fixtureFunction<10>},
        {"replaced: the original still",
         [](PS2Runtime& r) { r.replaceFunction(0x660840u, &fixtureFunction<99>); }, 0x660840u, &fixtureFunction<10>},
        // Same memory, same signature, another overlay under it: only the registry tells.
        {"registry filled again",
         [](PS2Runtime&) {
             ps2ResetFunctionLookupForTesting();
             ps2RegisterOverlay({"ovl_shogi", kLoad, kGolfSignature, 16, kShogiFunctions, 3});
         },
         0x660840u, &fixtureFunction<20>},
    };
    testing::internal::CaptureStdout();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change(*runtime);
        EXPECT_EQ(ps2OverlayOriginal(*runtime, rdram, s.pc, memo), s.expected);
        EXPECT_EQ(runtime->overlayOriginal(s.pc), s.expected);
        EXPECT_FALSE(g_skipOverlayOverrides);
    }
    testing::internal::GetCapturedStdout();
    // Handed a memory other than the runtime's, the memo does not answer for it: the runtime's own
    // memory decides, as it does for overlayOriginal.
    std::memset(rdram + kLoad, 0, 16);
    EXPECT_EQ(ps2OverlayOriginal(*runtime, otherMemory.data(), 0x660840u, memo), nullptr);
}

TEST_F(FunctionTable, DispatchHistoryKeepsTheLast64OldestFirst) {
    for (uint32_t slot = 0; slot < 65; ++slot) g_rekiltiledFunctionTable[slot] = &fixtureFunction<1>;
    auto expectedTrace = [](uint32_t first, uint32_t count) {
        std::string text;
        for (uint32_t k = 0; k < count; ++k) text += (k ? " -> " : "") + hexText(0x100008u + 4u * (first + k));
        return text;
    };

    const struct {
        uint32_t lookups;
        uint32_t oldest;
        uint32_t listed;
    } cases[] = {{1, 0, 1}, {63, 0, 63}, {64, 0, 64}, {65, 1, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lookups);
        std::string before, after;
        onFreshThread([&] {
            before = formatDispatchHistory();
            for (uint32_t k = 0; k < c.lookups; ++k) runtime->lookupFunction(0x100008u + 4u * k);
            after = formatDispatchHistory();
        });
        EXPECT_EQ(before, "(empty)");
        EXPECT_EQ(after, expectedTrace(c.oldest, c.listed));
    }
}
