// The unimplemented-stub reporter, the system, sound-library and reentrant-library replacements, and
// the name table overrides bind by. The reporter's counts are per process: its tests run in children.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "stubs/ps2_stub_names.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/occurrences.h"

namespace {

using namespace stubs_test;

// Checks the unimplemented-stub reporter, the replacements with fixed results, exit, the sound
// library's transfer status and the lookup of handlers by name. Replacements that touch no guest
// memory are called with null pointers; those that must act on a running guest go through
// runGuestCalling, which starts a small guest function under the scheduler. Tests that depend on
// per-process counts or on environment settings run in children: the child test skips itself
// unless its parent set a variable, and the parent checks both the exit code and the output.
bool inChild(const char* mode) {
    const auto value = kivo::env::get("KIVO_TEST_CHILD");
    return value && *value == mode;
}

// Turns both outcomes into text, the exception's message or "returned", so one comparison tells a
// throwing call from a suppressed one. Memory and runtime are null: the reporter is exercised with
// the context alone.
std::string reporterMessage(const char* name, R5900Context& ctx) {
    try {
        ps2_stubs::TODO_NAMED(name, nullptr, &ctx, nullptr);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "returned";
}

TEST(ReporterChild, CountsPerNameThenReturnsMinusOne) {
    if (!inChild("reporter")) GTEST_SKIP() << "run by Reporter.InAChild";
    R5900Context ctx = makeContext({0, 0x11, 0x22, 0x33});
    // The warning prints this pc, the $ra that makeContext sets (0x123450) and the value placed in
    // $v0 on the next line, so each must be in place before the first call.
    ctx.pc = 0x100200;
    ctx.gpr[2].u64[0] = 0x4D;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reporterMessage("sceDeci2Open", ctx), "Unimplemented PS2 stub called: sceDeci2Open");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Unimplemented PS2 stub called. name=sceDeci2Open PC=0x100200, RA=0x123450, Stub# guess (from "
              "$v0)=0x4d\n  Args: $a0=0x0, $a1=0x11, $a2=0x22, $a3=0x33\n");
    EXPECT_EQ(v0(ctx), 0x4D) << "$v0 unchanged while the call throws";
    // With the call above these make eight that throw. The ninth prints the suppression line and
    // returns -1 in $v0; the tenth returns without printing.
    for (int call = 2; call <= 8; ++call) EXPECT_EQ(reporterMessage("sceDeci2Open", ctx), "Unimplemented PS2 stub called: sceDeci2Open");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reporterMessage("sceDeci2Open", ctx), "returned");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Further calls to PS2 stub 'sceDeci2Open' are suppressed after 8 warnings\n");
    EXPECT_EQ(ctx.gpr[2].s64[0], -1);
    EXPECT_EQ(ctx.gpr[2].u64[1], 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reporterMessage("sceDeci2Open", ctx), "returned");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Another name starts from its own count; a null name is "unknown", shared with TODO.
    EXPECT_EQ(reporterMessage("sceDeci2Close", ctx), "Unimplemented PS2 stub called: sceDeci2Close");
    EXPECT_EQ(reporterMessage(nullptr, ctx), "Unimplemented PS2 stub called: unknown");
    // The null-name call above and these seven make eight under the shared name, so the following
    // one returns.
    for (int call = 2; call <= 8; ++call) EXPECT_THROW(ps2_stubs::TODO(nullptr, &ctx, nullptr), std::runtime_error);
    EXPECT_EQ(reporterMessage(nullptr, ctx), "returned");
}

// A reporting replacement reached from guest code ends "GameThread": the exception leaves the scheduler.
constexpr uint32_t kGuestMain = 0x00100100u;
// A TranslatedFunction has a fixed signature with no room for an extra argument, so the
// replacement to call is handed to the guest function through this variable.
TranslatedFunction g_replacement = nullptr;

// Calls the replacement once and then loops without end. When backEdge returns true the function
// has to return; a later entry at kLoop takes case 1 straight to the loop, so the replacement is
// not called a second time.
void guestCallsReplacementThenSpins(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    constexpr uint32_t kLoop = kGuestMain + 16;
    switch (guest_kit::resumePoint(ctx, {kLoop})) {
        case 1:
            goto loop;
        default:
            break;
    }
    // The forwarder's form: pc = $ra, then the replacement.
    guest_kit::setGpr32(ctx, guest_kit::ra, kGuestMain + 8);
    ctx->pc = kGuestMain + 8;
    g_replacement(rdram, ctx, rt);
loop:
    for (;;) {
        if (guest_kit::backEdge(ctx, rt, kLoop)) return;
    }
}

// The variable must be set before the machine runs. Both addresses are registered for the same
// function: the start, and the loop head where it can be entered again. As the guest never
// finishes by itself, run() comes back only when the replacement stops the scheduler or throws.
void runGuestCalling(TranslatedFunction replacement) {
    g_replacement = replacement;
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(guestCallsReplacementThenSpins, {kGuestMain, kGuestMain + 16});
    machine.reset(kGuestMain);
    machine.run();
}

TEST(ReporterChild, EndsTheGameThread) {
    if (!inChild("reporter-guest")) GTEST_SKIP() << "run by Reporter.InAChild";
    try {
        runGuestCalling(ps2_stubs::sceTtyInit);
        // Reached only if run() returned normally, which would mean the exception had been
        // swallowed on its way out of the scheduler.
        ADD_FAILURE() << "the run went on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unimplemented PS2 stub called: sceTtyInit");
    }
}

TEST(Reporter, InAChild) {
    for (const char* mode : {"reporter", "reporter-guest"}) {
        // The mode string serves twice: it picks the test to run and is the value that test looks
        // for in its environment. Each mode gets a process of its own, so the counts of one cannot
        // affect the other.
        const auto child = child_process::runThisTestBinary(
            std::string("ReporterChild.") + (std::string(mode) == "reporter" ? "CountsPerNameThenReturnsMinusOne" : "EndsTheGameThread"),
            {std::string("KIVO_TEST_CHILD=") + mode});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // A child that skipped its test would also exit with 0, so the pass line is needed as
        // well.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    }
}

TEST(SystemStubs, ExitEndsTheRun) {
    runGuestCalling(ps2_stubs::exit);  // returns only because the scheduler stopped
    // Without a runtime there is no scheduler to stop, and the call still answers 0.
    EXPECT_EQ(call(ps2_stubs::exit, nullptr, nullptr, {}), 0);
}

TEST(SystemStubs, FixedResultsAndTheInterruptMaskNote) {
    for (TranslatedFunction fn : {ps2_stubs::sceIDC, ps2_stubs::sceSDC, ps2_stubs::sceDevVif0Reset, ps2_stubs::sceDevVu0Reset}) {
        // The argument 7 shows that the 0 is a result of its own and not $a0 handed back.
        EXPECT_EQ(call(fn, nullptr, nullptr, {7}), 0);
    }
    EXPECT_EQ(call(ps2_stubs::getpid, nullptr, nullptr, {}), 1);
    testing::internal::CaptureStdout();
    // Ten calls print the note eight times. It carries no newline, so the expected text is the
    // eight copies run together.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(call(ps2_stubs::builtin_set_imask, nullptr, nullptr, {1}), 0);
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "ps2_stub builtin_set_imask";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(CompatibilityStubs, FixedResultHandlersReturnToTheCaller) {
    // These handlers are called directly, not through call(), because the test also looks at pc,
    // which call() discards with its context.
    R5900Context ctx = makeContext({0x80001000u});
    ps2_stubs::reta0(nullptr, &ctx, nullptr);
    // The low 32 bits of $a0 come back sign-extended: bit 31 of 0x80001000 is set, so the upper
    // word becomes all ones.
    EXPECT_EQ(ctx.gpr[2].u64[0], 0xFFFFFFFF80001000ull);
    EXPECT_EQ(ctx.pc, 0x123450u);
    ps2_stubs::ret1(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 1);
    ps2_stubs::ret0(nullptr, &ctx, nullptr);
    EXPECT_EQ(v0(ctx), 0);

    guest_kit::GuestMachine m;
    struct Case {
        uint8_t byte;
        uint32_t count;
        int64_t result;
        uint32_t stored;
    } cases[] = {{0x41, 1, 1, 0x41}, {0x00, 1, 0, 0}, {0xE9, 1, 1, 0xE9}, {0x41, 0, 0, 0xFFFFFFFFu}};
    // The output word is preset to 0xFFFFFFFF so that an untouched word can be told from a stored
    // 0. A count of 0 leaves it alone, a zero byte stores 0 and answers 0, and 0xE9 is stored as
    // 0xE9, without sign extension.
    for (const Case& c : cases) {
        m.rdram()[0x8000] = c.byte;
        putWord(m.rdram(), 0x8010, 0xFFFFFFFFu);
        EXPECT_EQ(call(ps2_stubs::mbtowc_r, m.rdram(), m.rt(), {0, 0x8010, 0x8000, c.count}), c.result);
        EXPECT_EQ(word(m.rdram(), 0x8010), c.stored);
    }
    EXPECT_EQ(call(ps2_stubs::mbtowc_r, m.rdram(), m.rt(), {0, 0x8010, 0x50000000u, 1}), -1);
}

TEST(AudioStubs, BlockTransferStatusFollowsThePlayPosition) {
    // The transfer's base, size and position outlive a call, so they are reset before anything is
    // measured.
    ps2_stubs::resetAudioStubState();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::sceSdRemoteInit, nullptr, nullptr, {}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x80F0, 1}), 1);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x80E0, 0, 0x10, 0x120000, 0x4000, 0}), 0);
    const int64_t expected[] = {0x120400, 0x120800, 0x120C00, 0x121000, 0x121400, 0x121800, 0x121C00, 0x1122000,
                                0x1122400, 0x1122800, 0x1122C00, 0x1123000, 0x1123400, 0x1123800, 0x1123C00, 0x120000};
    // Each query moves the position by 0x400 and then reports base plus offset. From offset
    // 0x2000, the second half of the 0x4000 bytes, 0x1000000 is added: the eighth answer is
    // 0x120000 + 0x2000 + 0x1000000 = 0x1122000. The sixteenth wraps to the base.
    for (int64_t status : expected) EXPECT_EQ(call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x8100, 0}), status);
    // Twenty more queries are one full round of 16 and four steps, so the position ends at 4 *
    // 0x400 = 0x1000 and the stop below answers 0x121000. That makes 36 queries in all, of which
    // 32 are logged.
    for (int i = 0; i < 20; ++i) call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x8100, 0});
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x80E0, 0, 2}), 0x121000) << "stop answers the status";
    const std::string lines = testing::internal::GetCapturedStderr();
    size_t statusLines = 0;
    for (size_t at = lines.find("[Audio:BlockStatus]"); at != std::string::npos; at = lines.find("[Audio:BlockStatus]", at + 1)) {
        ++statusLines;
    }
    EXPECT_EQ(statusLines, 32u);
    EXPECT_NE(lines.find("[Audio:BlockStatus] core=0 status=0x120400 offset=0x400 size=0x4000\n"), std::string::npos);
    EXPECT_NE(lines.find("[Audio:BlockTrans] core=0 active=0 base=0x0 size=0x0 pause=0x0 offset=0x0\n"), std::string::npos);

    // Arguments 4 to 6 come from the stack when their registers are 0; a start without an address fails.
    guest_kit::GuestMachine m;
    // Argument 4 falls back to the word at $sp + 16 and argument 5 to the one at $sp + 20, so the
    // zeros passed in registers below turn into 0x8000 and 0x100 in the logged lines.
    putWord(m.rdram(), kStackTop + 16, 0x8000);
    putWord(m.rdram(), kStackTop + 20, 0x100);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, m.rdram(), nullptr, {0, 0x80D0, 1, 0, 0, 0, 0x40}), 0x40);
    // The same transfer with 8 in place of the 0 for argument 3 answers 0 instead of the size.
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, m.rdram(), nullptr, {0, 0x80D0, 1, 8, 0, 0, 0x40}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, m.rdram(), nullptr, {0, 0x80E0, 1, 0, 0, 0, 0}), 0);
    // With this slot cleared, neither the register nor the stack supplies an address, so the start
    // fails with -1.
    putWord(m.rdram(), kStackTop + 16, 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, m.rdram(), nullptr, {0, 0x80E0, 1, 0, 0, 0, 0}), -1);
    const std::string voice = testing::internal::GetCapturedStderr();
    EXPECT_NE(voice.find("[Audio:VoiceTrans] core=1 src=0x8000 dest=0x100 size=0x40 mode=0x0\n"), std::string::npos);
    EXPECT_NE(voice.find("[Audio:BlockTrans] core=1 active=1 base=0x8000 size=0x100 pause=0x8000 offset=0x0\n"),
              std::string::npos);
    EXPECT_EQ(call(ps2_stubs::sceSSyn_SetOutputMode, nullptr, nullptr, {}), 0);
    EXPECT_EQ(call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x1234}), 0);
}

// Run by AudioStubs.TransferLinesStayWithinTheLogCap with KIVO_LOG_CAP=2 (read once a process).
TEST(AudioStubsChild, FourVoiceAndFourBlockTransfers) {
    if (!std::getenv("KIVO_AUDIO_STUBS_CHILD")) GTEST_SKIP() << "run by AudioStubs.TransferLinesStayWithinTheLogCap";
    ps2_stubs::resetAudioStubState();
    // Four of each kind exceed the cap of 2. The addresses and sizes are nonzero in their
    // registers, so the null guest memory is not needed for the stack fallback.
    for (int i = 0; i < 4; ++i) {
        call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x80D0, 0, 0, 0x8000, 0x100, 0x40});
        call(ps2_stubs::sceSdRemote, nullptr, nullptr, {0, 0x80E0, 0, 0x10, 0x120000, 0x4000, 0});
    }
}

// A game loads a sound and starts a stream many times a minute: the transfer lines stop at their cap,
// which KIVO_LOG_CAP replaces.
TEST(AudioStubs, TransferLinesStayWithinTheLogCap) {
    const auto child = child_process::runThisTestBinary("AudioStubsChild.FourVoiceAndFourBlockTransfers",
                                                        {"KIVO_AUDIO_STUBS_CHILD=1", "KIVO_LOG_CAP=2"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const auto count = [&](const std::string& what) { return testkit::occurrences(child.output, what); };
    // Each kind of line has its own cap: of four transfers two are logged, and a single
    // suppression message stands for the rest.
    EXPECT_EQ(count("[Audio:VoiceTrans] "), 2u) << child.output;
    EXPECT_EQ(count("[Audio:BlockTrans] "), 2u) << child.output;
    EXPECT_EQ(count("[log] ps2_stubs_audio.cpp:voice-transfer: further messages suppressed after 2"), 1u)
        << child.output;
    EXPECT_EQ(count("[log] ps2_stubs_audio.cpp:block-transfer: further messages suppressed after 2"), 1u)
        << child.output;
}

// A name matches as it stands or with one leading underscore removed: ___divdi3 finds __divdi3,
// but _divdi3 would leave divdi3, which is no entry. Case matters, and an empty name or a lone
// underscore finds nothing.
TEST(StubNames, ResolveWithTheUnderscoreRule) {
    using ps2_runtime_calls::resolveHandlerByName;
    struct Case {
        const char* name;
        TranslatedFunction expected;
    } cases[] = {
        {"printf", ps2_stubs::printf},         {"_printf", ps2_stubs::printf},
        {"__divdi3", ps2_stubs::__divdi3},     {"___divdi3", ps2_stubs::__divdi3},
        {"_divdi3", nullptr},                  {"divdi3", nullptr},
        {"_malloc_lock", nullptr},             {"sceSdRemote", ps2_stubs::sceSdRemote},
        {"sceSynthSizerLfoTriangle", ps2_stubs::sceSynthSizerLfoTriangle},
        {"sceeFontPrintfAt2", ps2_stubs::sceeFontPrintfAt2},
        {"PRINTF", nullptr},                   {"", nullptr},
        {"_", nullptr},                        {"notAStub", nullptr},
    };
    for (const Case& c : cases) {
        const auto handler = resolveHandlerByName(c.name);
        EXPECT_EQ(handler.has_value(), c.expected != nullptr) << c.name;
        // The check above does not end the test on failure, so this guard keeps an empty result
        // from being dereferenced.
        if (handler && c.expected) {
            EXPECT_EQ(*handler, c.expected) << c.name;
        }
    }
}

}  // namespace
