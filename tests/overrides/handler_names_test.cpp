// The handler name table: every listed name reaches the handler of that name, the kernel list wins
// over the stub list, and the one-underscore rule.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "kernel/ps2_kernel_objects.h"
#include "kernel/ps2_rpc_state.h"
#include "kernel/ps2_syscall_tables.h"
#include "kernel/ps2_syscalls.h"
#include "kernel/ps2_syscalls_fileio.h"
#include "kernel/ps2_syscalls_sif.h"
#include "stubs/ps2_stub_names.h"
#include "stubs/ps2_stubs.h"

namespace {

using ps2_runtime_calls::kStubNames;
using ps2_runtime_calls::kSyscallNames;
using ps2_runtime_calls::resolveHandlerByName;

// Pairs a handler name with the function it must resolve to, and the tests compare
// resolveHandlerByName against such pairs by address. One table is generated from the stub macro
// list, the other is written out in the order of kSyscallNames. The tests first pin down the two
// name lists and their overlap, then resolve the names from each side, and last try spellings that
// must or must not match. Names on both lists must give the kernel handler, so the stub test
// expects a different address for them.
struct Served {
    std::string_view name;
    TranslatedFunction handler;
};

// One name yields both the string and the function address, so the two cannot drift apart. The
// trailing comma lets the expansions follow one another as array elements.
#define KIVO_SERVED_STUB(n) Served{#n, &ps2_stubs::n},
const Served kServedStubs[] = {PS2_STUBS_ALL(KIVO_SERVED_STUB)};
#undef KIVO_SERVED_STUB

// Compares the exact spelling and applies no underscore rule, so it tells whether the list itself
// holds the name, not whether the name would resolve.
bool inSyscallList(std::string_view name) {
    for (std::string_view n : kSyscallNames) {
        if (n == name) return true;
    }
    return false;
}

TEST(HandlerNames, ListsHoldTheirShape) {
    // Sets drop repeats, so comparing a set's size with its list's size shows how many entries are
    // duplicates: none for the kernel list, one for the stub list.
    const std::set<std::string_view> syscalls(kSyscallNames.begin(), kSyscallNames.end());
    const std::set<std::string_view> stubs(kStubNames.begin(), kStubNames.end());
    EXPECT_EQ(syscalls.size(), kSyscallNames.size());
    EXPECT_EQ(stubs.size() + 1, kStubNames.size());  // sceSifLoadElfPart twice
    // Fixed positions make this fail when an entry is inserted or removed ahead of either copy,
    // even if the number of distinct names still fits.
    EXPECT_EQ(kStubNames[97], "sceSifLoadElfPart");
    EXPECT_EQ(kStubNames[420], "sceSifLoadElfPart");
    // With no kernel name starting with an underscore, a spelling such as _FlushCache can reach
    // the kernel list only once its underscore is dropped.
    for (std::string_view n : kSyscallNames) EXPECT_NE(n.front(), '_') << n;

    std::set<std::string_view> shared;
    for (std::string_view n : stubs) {
        if (syscalls.count(n)) shared.insert(n);
    }
    // Compared as a whole set, so a newly shared name fails here as well as a lost one. A name on
    // both lists changes which handler the game gets.
    EXPECT_EQ(shared, (std::set<std::string_view>{"sceSifSendCmd", "sceSifLoadElf", "sceSifLoadElfPart",
                                                  "sceSifLoadModule", "sceSifLoadModuleBuffer"}));
}

// Each kernel name to the handler of that name, compared by address; the shared names included.
#define KIVO_SYSCALL_CASE(n) {#n, &ps2_syscalls::n},
TEST(HandlerNames, EveryKernelNameResolvesToItsHandler) {
    // The order must follow kSyscallNames entry for entry, since the loop below compares by index.
    // A new kernel name needs its case at the same position.
    const Served cases[] = {
        KIVO_SYSCALL_CASE(FlushCache) KIVO_SYSCALL_CASE(iFlushCache) KIVO_SYSCALL_CASE(ResetEE)
        KIVO_SYSCALL_CASE(SetMemoryMode) KIVO_SYSCALL_CASE(InitThread) KIVO_SYSCALL_CASE(CreateThread)
        KIVO_SYSCALL_CASE(DeleteThread) KIVO_SYSCALL_CASE(StartThread) KIVO_SYSCALL_CASE(ExitThread)
        KIVO_SYSCALL_CASE(ExitDeleteThread) KIVO_SYSCALL_CASE(TerminateThread) KIVO_SYSCALL_CASE(SuspendThread)
        KIVO_SYSCALL_CASE(ResumeThread) KIVO_SYSCALL_CASE(GetThreadId) KIVO_SYSCALL_CASE(ReferThreadStatus)
        KIVO_SYSCALL_CASE(iReferThreadStatus) KIVO_SYSCALL_CASE(SleepThread) KIVO_SYSCALL_CASE(WakeupThread)
        KIVO_SYSCALL_CASE(iWakeupThread) KIVO_SYSCALL_CASE(CancelWakeupThread) KIVO_SYSCALL_CASE(iCancelWakeupThread)
        KIVO_SYSCALL_CASE(ChangeThreadPriority) KIVO_SYSCALL_CASE(iChangeThreadPriority)
        KIVO_SYSCALL_CASE(RotateThreadReadyQueue) KIVO_SYSCALL_CASE(iRotateThreadReadyQueue)
        KIVO_SYSCALL_CASE(ReleaseWaitThread) KIVO_SYSCALL_CASE(iReleaseWaitThread) KIVO_SYSCALL_CASE(CreateSema)
        KIVO_SYSCALL_CASE(DeleteSema) KIVO_SYSCALL_CASE(SignalSema) KIVO_SYSCALL_CASE(iSignalSema)
        KIVO_SYSCALL_CASE(WaitSema) KIVO_SYSCALL_CASE(PollSema) KIVO_SYSCALL_CASE(iPollSema)
        KIVO_SYSCALL_CASE(ReferSemaStatus) KIVO_SYSCALL_CASE(iReferSemaStatus) KIVO_SYSCALL_CASE(CreateEventFlag)
        KIVO_SYSCALL_CASE(DeleteEventFlag) KIVO_SYSCALL_CASE(SetEventFlag) KIVO_SYSCALL_CASE(iSetEventFlag)
        KIVO_SYSCALL_CASE(ClearEventFlag) KIVO_SYSCALL_CASE(iClearEventFlag) KIVO_SYSCALL_CASE(WaitEventFlag)
        KIVO_SYSCALL_CASE(PollEventFlag) KIVO_SYSCALL_CASE(iPollEventFlag) KIVO_SYSCALL_CASE(ReferEventFlagStatus)
        KIVO_SYSCALL_CASE(iReferEventFlagStatus) KIVO_SYSCALL_CASE(InitAlarm) KIVO_SYSCALL_CASE(SetAlarm)
        KIVO_SYSCALL_CASE(iSetAlarm) KIVO_SYSCALL_CASE(CancelAlarm) KIVO_SYSCALL_CASE(iCancelAlarm)
        KIVO_SYSCALL_CASE(ReleaseAlarm) KIVO_SYSCALL_CASE(iReleaseAlarm) KIVO_SYSCALL_CASE(AddIntcHandler)
        KIVO_SYSCALL_CASE(AddIntcHandler2) KIVO_SYSCALL_CASE(RemoveIntcHandler) KIVO_SYSCALL_CASE(AddDmacHandler)
        KIVO_SYSCALL_CASE(AddDmacHandler2) KIVO_SYSCALL_CASE(RemoveDmacHandler) KIVO_SYSCALL_CASE(EnableIntc)
        KIVO_SYSCALL_CASE(iEnableIntc) KIVO_SYSCALL_CASE(DisableIntc) KIVO_SYSCALL_CASE(iDisableIntc)
        KIVO_SYSCALL_CASE(EnableDmac) KIVO_SYSCALL_CASE(iEnableDmac) KIVO_SYSCALL_CASE(DisableDmac)
        KIVO_SYSCALL_CASE(iDisableDmac) KIVO_SYSCALL_CASE(SifStopModule) KIVO_SYSCALL_CASE(SifLoadModule)
        KIVO_SYSCALL_CASE(SifInitRpc) KIVO_SYSCALL_CASE(SifBindRpc) KIVO_SYSCALL_CASE(SifCallRpc)
        KIVO_SYSCALL_CASE(SifRegisterRpc) KIVO_SYSCALL_CASE(SifCheckStatRpc) KIVO_SYSCALL_CASE(SifSetRpcQueue)
        KIVO_SYSCALL_CASE(SifRemoveRpcQueue) KIVO_SYSCALL_CASE(SifRemoveRpc) KIVO_SYSCALL_CASE(sceSifCallRpc)
        KIVO_SYSCALL_CASE(sceSifSendCmd) KIVO_SYSCALL_CASE(sceRpcGetPacket) KIVO_SYSCALL_CASE(fioOpen)
        KIVO_SYSCALL_CASE(fioClose) KIVO_SYSCALL_CASE(fioRead) KIVO_SYSCALL_CASE(fioWrite)
        KIVO_SYSCALL_CASE(fioLseek) KIVO_SYSCALL_CASE(fioMkdir) KIVO_SYSCALL_CASE(fioChdir)
        KIVO_SYSCALL_CASE(fioRmdir) KIVO_SYSCALL_CASE(fioGetstat) KIVO_SYSCALL_CASE(fioRemove)
        KIVO_SYSCALL_CASE(SetGsCrt) KIVO_SYSCALL_CASE(GsSetCrt) KIVO_SYSCALL_CASE(GsGetIMR)
        KIVO_SYSCALL_CASE(iGsGetIMR) KIVO_SYSCALL_CASE(GsPutIMR) KIVO_SYSCALL_CASE(iGsPutIMR)
        KIVO_SYSCALL_CASE(SetVSyncFlag) KIVO_SYSCALL_CASE(SetSyscall) KIVO_SYSCALL_CASE(GsSetVideoMode)
        KIVO_SYSCALL_CASE(GetOsdConfigParam) KIVO_SYSCALL_CASE(SetOsdConfigParam)
        KIVO_SYSCALL_CASE(GetOsdConfigParam2) KIVO_SYSCALL_CASE(SetOsdConfigParam2) KIVO_SYSCALL_CASE(EnableCache)
        KIVO_SYSCALL_CASE(DisableCache) KIVO_SYSCALL_CASE(SifLoadElfPart) KIVO_SYSCALL_CASE(sceSifLoadElf)
        KIVO_SYSCALL_CASE(sceSifLoadElfPart) KIVO_SYSCALL_CASE(sceSifLoadModule)
        KIVO_SYSCALL_CASE(sceSifLoadModuleBuffer) KIVO_SYSCALL_CASE(SetupThread) KIVO_SYSCALL_CASE(EndOfHeap)
        KIVO_SYSCALL_CASE(GetMemorySize) KIVO_SYSCALL_CASE(InitTLB) KIVO_SYSCALL_CASE(Deci2Call)
        KIVO_SYSCALL_CASE(QueryBootMode) KIVO_SYSCALL_CASE(GetThreadTLS) KIVO_SYSCALL_CASE(Copy)
        KIVO_SYSCALL_CASE(GetEntryAddress) KIVO_SYSCALL_CASE(RegisterExitHandler)};
    // An assertion that ends the test, because the loop uses one index for both arrays and would
    // read past the end of kSyscallNames if it were the shorter.
    ASSERT_EQ(std::size(cases), kSyscallNames.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].name, kSyscallNames[i]);
        // The resolver returns an optional. An empty one never equals a handler, so an unresolved
        // name fails here without a separate check.
        EXPECT_EQ(resolveHandlerByName(cases[i].name), cases[i].handler) << cases[i].name;
    }
}
#undef KIVO_SYSCALL_CASE

TEST(HandlerNames, EveryServedStubNameResolvesToItsHandler) {
    // Listed names the stub families serve reach their ps2_stubs handler, unless the kernel list
    // holds the same name; a served name that neither list holds is not reachable by name.
    const std::set<std::string_view> listed(kStubNames.begin(), kStubNames.end());
    // Gathered during the first loop so that the second can pick out the listed names that have no
    // stub handler.
    std::set<std::string_view> served;
    for (const Served& s : kServedStubs) {
        served.insert(s.name);
        if (!listed.count(s.name)) continue;
        if (inSyscallList(s.name)) {
            // This proves only that the stub was passed over. That the kernel handler comes back
            // instead is checked by EveryKernelNameResolvesToItsHandler.
            EXPECT_NE(resolveHandlerByName(s.name), s.handler) << s.name;
        } else {
            EXPECT_EQ(resolveHandlerByName(s.name), s.handler) << s.name;
        }
    }
    // A listed name no family serves yet resolves to nothing rather than to a wrong handler.
    for (std::string_view n : listed) {
        // Kernel names are left out because they resolve through the kernel list even when no stub
        // family serves them.
        if (!served.count(n) && !inSyscallList(n)) {
            EXPECT_FALSE(resolveHandlerByName(n).has_value()) << n;
        }
    }
}

// A name is tried as spelled, and one leading underscore may be dropped, but only one. So
// ___divdi3 reaches __divdi3, while __FlushCache becomes _FlushCache, which is on no list, and
// gives nothing. Underscores are never added: divdi3 does not find __divdi3. Letter case counts.
TEST(HandlerNames, UnderscoreRuleAndCase) {
    struct Case {
        // An owning string built with an explicit length keeps the embedded null: the row of 8
        // bytes holds printf, a null and an x. It must not resolve as printf, so the lookup has to
        // compare the full length and not stop at the null.
        std::string name;
        TranslatedFunction expected;  // null: resolves to nothing
    };
    // The rows for _ and the empty string cover a name with nothing left to look up, and the row
    // of 200 letters a very long one; all must give an empty result.
    const Case cases[] = {
        {"FlushCache", &ps2_syscalls::FlushCache},
        {"_FlushCache", &ps2_syscalls::FlushCache},
        {"flushcache", nullptr},
        {"__FlushCache", nullptr},
        {"_printf", &ps2_stubs::printf},
        {"printf", &ps2_stubs::printf},
        {"__divdi3", &ps2_stubs::__divdi3},
        {"___divdi3", &ps2_stubs::__divdi3},
        {"_divdi3", nullptr},
        {"divdi3", nullptr},
        {"_malloc_lock", nullptr},
        {"malloc_lock", nullptr},
        {"sceSifLoadModule", &ps2_syscalls::sceSifLoadModule},
        {"_sceSifLoadModule", &ps2_syscalls::sceSifLoadModule},
        {"sceSifLoadElfPart", &ps2_syscalls::sceSifLoadElfPart},
        {"_", nullptr},
        {"", nullptr},
        {"noSuchName", nullptr},
        {std::string("printf\0x", 8), nullptr},
        {std::string(200, 'a'), nullptr},
    };
    for (const Case& c : cases) {
        const auto got = resolveHandlerByName(c.name);
        // Expecting nothing is tested through has_value, because an optional holding a null
        // pointer would be a different result from an empty one.
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            EXPECT_FALSE(got.has_value()) << c.name;
        }
    }
}

}  // namespace
