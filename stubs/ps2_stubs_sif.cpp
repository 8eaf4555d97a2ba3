// The SIF library's command calls, registers, IOP heap and control calls and the forwarders into the
// kernel's RPC and module handlers. The command table and the registers share one mutex; every call
// runs on "GameThread".
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "kernel/ps2_syscalls_fileio.h"
#include "kernel/ps2_syscalls_sif.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Serves guest SIF calls from host-side tables and from the runtime's IOP memory. Guest code
// stores command handlers and register values in maps under one mutex; dispatchSifCommand works in
// the other direction and turns a packet from the IOP into a bind reply, a served RPC call or a
// queued guest invocation of a stored handler. The maps are seeded at static initialisation and
// again by resetSifState, which sceSifExitCmd also uses. Heap calls go to the runtime's IOP
// allocator, and the last group hands its arguments on to ps2_syscalls.
struct SifCmdHandler {
    // Guest address to run. dispatchSifCommand treats 0 like a missing entry, so registering 0
    // switches an id off.
    uint32_t handler = 0;
    // Handed back to the handler as its second argument, in $a1.
    uint32_t data = 0;
};

// Also guards the two buffer addresses and the log counters. It is not recursive: code that
// already holds it must call seedDefaultSifRegsLocked, not resetSifState.
std::mutex g_sifCmdStateMutex;
std::unordered_map<uint32_t, SifCmdHandler> g_sifCmdHandlers;
// The two buffer addresses are only swapped and reported; dispatchSifCommand allocates its own
// packet copy and does not use them.
uint32_t g_sifCmdBuffer = 0;
uint32_t g_sifSysCmdBuffer = 0;
// A register without an entry reads as 0, and the first write creates it.
std::unordered_map<uint32_t, uint32_t> g_sifRegs;
std::unordered_map<uint32_t, uint32_t> g_sifSregs;
uint32_t g_sifGetRegLogCount = 0;
uint32_t g_sifSetRegLogCount = 0;

// These two ids are answered before the handler table is consulted, provided the packet is long
// enough to hold their fields.
constexpr uint32_t kBindCommand = 0x80000009u;
constexpr uint32_t kCallCommand = 0x8000000Au;

// The caller holds g_sifCmdStateMutex. Clearing comes first so that no register written by the
// guest survives beside the seeds.
void seedDefaultSifRegsLocked() {
    g_sifRegs.clear();
    g_sifSregs.clear();
    g_sifCmdHandlers.clear();
    g_sifCmdBuffer = 0;
    g_sifSysCmdBuffer = 0;
    g_sifGetRegLogCount = 0;
    g_sifSetRegLogCount = 0;
    // The one seed that changes what a guest reads; the zero entries below read the same as
    // missing ones.
    g_sifRegs[4] = 0x20000;
    g_sifRegs[0x80000000u] = 0;
    g_sifRegs[0x80000001u] = 0;
    g_sifRegs[0x80000002u] = 0;
}

// Must stay below the mutex and the maps: objects in one source file are constructed in order of
// definition, and the seeding uses them all.
[[maybe_unused]] const bool g_sifSeeded = [] {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    seedDefaultSifRegsLocked();
    return true;
}();

bool watched(uint32_t reg) { return reg == 2 || reg == 4 || (reg >= 0x80000000u && reg <= 0x80000002u); }

// Copies the bytes because the address need not be aligned for a uint32_t. The caller makes sure
// that offset + 4 lies inside the data.
uint32_t word(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

// A null previous selects the shorter line used for reads. Callers release the state mutex first,
// so the flush to stderr does not hold up other users of the tables.
void logRegister(const char* name, uint32_t reg, const uint32_t* previous, uint32_t value, const R5900Context* ctx) {
    char text[160];
    if (previous != nullptr) {
        std::snprintf(text, sizeof(text), "[%s] reg=0x%x prev=0x%x value=0x%x pc=0x%x ra=0x%x", name, reg, *previous,
                      value, ctx->pc, ctx->gpr[31].u32[0]);
    } else {
        std::snprintf(text, sizeof(text), "[%s] reg=0x%x value=0x%x pc=0x%x ra=0x%x", name, reg, value, ctx->pc,
                      ctx->gpr[31].u32[0]);
    }
    std::cerr << text << std::endl;
}

}  // namespace

// Takes the lock itself and drops command handlers too, so a guest must register them again
// afterwards.
void resetSifState() {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    seedDefaultSifRegsLocked();
}

// ---- Commands -----------------------------------------------------------------------------------------

void sceSifInitCmd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    { std::lock_guard<std::mutex> lock(g_sifCmdStateMutex); }
    // Stored handlers and registers are left alone, so a handler added before this call still
    // works after it.
    setReturnS32(ctx, 0);
}

void sceSifExitCmd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetSifState();
    setReturnS32(ctx, 0);
}

// The old address is returned so that the guest can put it back later.
void sceSifSetCmdBuffer(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    const uint32_t previous = g_sifCmdBuffer;
    g_sifCmdBuffer = argU32(ctx, 0);
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

void sceSifSetSysCmdBuffer(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    const uint32_t previous = g_sifSysCmdBuffer;
    g_sifSysCmdBuffer = argU32(ctx, 0);
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

// Returns what sceSifSetCmdBuffer stored, or 0 before the first call; the system buffer is not
// reported here.
void sceSifGetDataTable(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    setReturnS32(ctx, static_cast<int32_t>(g_sifCmdBuffer));
}

// Arguments are id, handler and data. Adding an id that is already present replaces its entry.
void sceSifAddCmdHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    g_sifCmdHandlers[argU32(ctx, 0)] = SifCmdHandler{argU32(ctx, 1), argU32(ctx, 2)};
    setReturnS32(ctx, 0);
}

// Removing an id that has no entry is not an error.
void sceSifRemoveCmdHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    g_sifCmdHandlers.erase(argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

// Only the extra data reach the IOP; the four-register layout puts destination and size on the stack.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The result 1 covers both a finished copy and a call with nothing to copy; 0 means there was
    // extra data but it could not be placed in IOP memory.
    if (rdram == nullptr) return setReturnS32(ctx, 1);
    const uint32_t sp = ctx->gpr[29].u32[0];
    const uint32_t source = argU32(ctx, 3);
    // With $sp = 0x1000 the destination is read from 0x1010 and the size from 0x1014. An
    // unreadable destination counts as 0 and so ends in the same early return as a null one.
    const uint8_t* destinationWord = resolveGuestRange(rdram, sp + 16, 4);
    const uint8_t* sizeWord = resolveGuestRange(rdram, sp + 20, 4);
    const uint32_t destination = destinationWord != nullptr ? word(destinationWord, 0) : 0;
    if (sizeWord == nullptr) return setReturnS32(ctx, 1);
    const uint32_t size = word(sizeWord, 0);
    if (size == 0 || destination == 0 || source == 0) return setReturnS32(ctx, 1);
    // Both ends before anything of the guest's size is made.
    const uint8_t* bytes = resolveGuestRange(rdram, source, size);
    if (runtime == nullptr || bytes == nullptr || !runtime->isIopMemoryRange(destination, size)) {
        return setReturnS32(ctx, 0);
    }
    setReturnS32(ctx, runtime->writeIopMemory(destination, bytes, size) ? 1 : 0);
}

// Returns true when the packet was answered or its handler was queued. The lower size bound covers
// the 16 bytes before the first field read below, and the upper one limits the guest allocation
// made for a handler.
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t id, const void* payload, std::size_t size) {
    if (rdram == nullptr || runtime == nullptr || payload == nullptr || size < 16 || size > 112) return false;
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    // The last field starts at offset 20, hence 24 bytes. A shorter packet with this id goes on to
    // the handler table.
    if (id == kBindCommand && size >= 24) {
        const uint32_t client = word(p, 16);
        const uint32_t sid = word(p, 20);
        const uint32_t server = ps2_syscalls::findSifRpcServer(sid);
        char text[128];
        std::snprintf(text, sizeof(text), "[sif] IOP bind sid=0x%x client=0x%x -> EE server 0x%x", sid, client, server);
        std::cerr << text << std::endl;
        if (server == 0) return false;
        // The reply is the server's address, stored in the client structure in IOP memory: for a
        // client at 0x1000 it lands at 0x1024. For an unknown sid nothing is written.
        return runtime->writeIopMemory(client + 36, &server, 4);
    }
    // The last field starts at offset 44, hence 48 bytes; the word at offset 40 is not used.
    if (id == kCallCommand && size >= 48) {
        const uint32_t client = word(p, 16), rpc = word(p, 20), send = word(p, 24), sendSize = word(p, 28),
                       receive = word(p, 32), receiveSize = word(p, 36), server = word(p, 44);
        const bool served = ps2_syscalls::serveIopRpcCall(rdram, runtime, client, rpc, send, sendSize, receive,
                                                          receiveSize, server);
        // A sound or streaming driver on the IOP calls the EE at every tick of its own.
        static std::atomic<uint32_t> budget{0};
        if (kivoLogBudget(budget, 64, "ps2_stubs_sif.cpp:iop-call")) {
            char text[200];
            std::snprintf(text, sizeof(text),
                          "[sif] IOP call client=0x%x rpc=0x%x server=0x%x send=0x%x/%x recv=0x%x/%x%s", client, rpc,
                          server, send, sendSize, receive, receiveSize, served ? "" : " NOT SERVED");
            std::cerr << text << std::endl;
        }
        return served;
    }
    // The entry is copied out so that the lock is not held while guest memory is allocated and the
    // call is queued. Replacing the handler afterwards does not change this dispatch.
    SifCmdHandler entry;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        const auto it = g_sifCmdHandlers.find(id);
        if (it == g_sifCmdHandlers.end() || it->second.handler == 0) return false;
        entry = it->second;
    }
    // Checked before the allocation, so this exit has nothing to free.
    if (!runtime->hasFunction(entry.handler) || runtime->eeScheduler() == nullptr) return false;
    // The handler runs from a queue, when the caller's payload may be gone, and it needs a guest
    // address to read. From here on each failing exit must free the copy.
    const uint32_t copy = runtime->guestMalloc(static_cast<uint32_t>(size), 16);
    if (copy == 0) return false;
    uint8_t* target = resolveGuestRange(rdram, copy, size);
    if (target == nullptr) {
        runtime->guestFree(copy);
        return false;
    }
    std::memcpy(target, p, size);
    GuestInvocation call;
    call.kind = GuestInvocationKind::SifCommand;
    call.tag = id;
    // Registers not set below keep the main context's values, $gp among them.
    call.context = runtime->mainContext();
    call.context.pc = entry.handler;
    // The cast sign-extends the 32-bit address into the 64-bit register, as the EE holds 32-bit
    // values: 0x80001000 becomes 0xFFFFFFFF80001000.
    call.context.gpr[4].s64[0] = static_cast<int32_t>(copy);
    call.context.gpr[5].s64[0] = static_cast<int32_t>(entry.data);
    // $a2, $a3, $sp and $ra are cleared so that the handler does not inherit the main context's
    // stack pointer and return address.
    for (int reg : {6, 7, 29, 31}) call.context.gpr[reg].s64[0] = 0;
    // Ownership of the copy passes to the completion. The lambda holds a plain address, so
    // destroying it without running it frees nothing.
    call.completion = [runtime, copy](const R5900Context&, R5900Context&) { runtime->guestFree(copy); };
    try {
        runtime->eeScheduler()->queueInvocation(std::move(call));
    } catch (...) {
        runtime->guestFree(copy);
        return false;
    }
    return true;
}

// ---- Registers --------------------------------------------------------------------------------------

void sceSifGetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t reg = argU32(ctx, 0);
    uint32_t value = 0;
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // find is used instead of operator[] so that reading an unknown register does not create
        // an entry.
        const auto it = g_sifRegs.find(reg);
        if (it != g_sifRegs.end()) value = it->second;
        // Allows 128 lines between resets. The counter stops at 128 and so cannot wrap; the
        // decision is made under the lock and the line is written after it.
        if (watched(reg) && g_sifGetRegLogCount <= 127) {
            ++g_sifGetRegLogCount;
            log = true;
        }
    }
    if (log) logRegister("sceSifGetReg", reg, nullptr, value, ctx);
    setReturnS32(ctx, static_cast<int32_t>(value));
}

void sceSifSetReg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t reg = argU32(ctx, 0);
    const uint32_t value = argU32(ctx, 1);
    uint32_t previous = 0;
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // operator[] creates a missing register as 0, so the first write to it reports 0 as the
        // previous value.
        uint32_t& slot = g_sifRegs[reg];
        previous = slot;
        slot = value;
        if (watched(reg) && g_sifSetRegLogCount <= 127) {
            ++g_sifSetRegLogCount;
            log = true;
        }
    }
    if (log) logRegister("sceSifSetReg", reg, &previous, value, ctx);
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

void sceSifGetSreg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    const auto it = g_sifSregs.find(argU32(ctx, 0));
    setReturnS32(ctx, static_cast<int32_t>(it != g_sifSregs.end() ? it->second : 0));
}

void sceSifSetSreg(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    uint32_t& slot = g_sifSregs[argU32(ctx, 0)];
    const uint32_t previous = slot;
    slot = argU32(ctx, 1);
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

// ---- IOP heap and control ---------------------------------------------------------------------------

void sceSifAllocIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Blocks are requested with 64-byte alignment; without a runtime the guest gets address 0.
    setReturnAddress(ctx, runtime != nullptr ? runtime->allocateIopMemory(argU32(ctx, 0), 64) : 0);
}
void sceSifAllocSysMemory(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // The size is the second argument here, where sceSifAllocIopHeap takes it from the first.
    setReturnAddress(ctx, runtime != nullptr ? runtime->allocateIopMemory(argU32(ctx, 1), 64) : 0);
}
void sceSifFreeIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // Returns 0 when the block was freed and -1 when the runtime refuses the address or is absent.
    setReturnS32(ctx, runtime != nullptr && runtime->freeIopMemory(argU32(ctx, 0)) ? 0 : -1);
}
void sceSifFreeSysMemory(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceSifFreeIopHeap(rdram, ctx, runtime);
}
void sceSifLoadIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifInitIopHeap(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifGetIopAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, argS32(ctx, 0)); }
void sceSifSetIopAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, argS32(ctx, 1)); }
void sceSifRebootIop(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr) runtime->resetIop();
    setReturnS32(ctx, 1);
}
void sceSifResetIop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceSifRebootIop(rdram, ctx, runtime); }
// Answers 1 at the first poll, so a guest loop that waits for a nonzero result ends at once.
void sceSifSyncIop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceSifIsAliveIop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceSifWriteBackDCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifLoadFileReset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
// EE-side servers are served by the runtime when a call arrives; the SDK's serving loop has no work.
void sceSifExecRequest(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifGetNextRequest(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifRpcLoop(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void sceSifExitRpc(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Each use defines one function with the common stub signature. The target gets the same context,
// so the result it sets there is what the guest sees.
#define PS2_SIF_FORWARDER(name, target) \
    void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ps2_syscalls::target(rdram, ctx, runtime); }
PS2_SIF_FORWARDER(sceSifInitRpc, SifInitRpc)
PS2_SIF_FORWARDER(sceSifBindRpc, SifBindRpc)
PS2_SIF_FORWARDER(sceSifCheckStatRpc, SifCheckStatRpc)
PS2_SIF_FORWARDER(sceSifRegisterRpc, SifRegisterRpc)
PS2_SIF_FORWARDER(sceSifRemoveRpc, SifRemoveRpc)
PS2_SIF_FORWARDER(sceSifSetRpcQueue, SifSetRpcQueue)
PS2_SIF_FORWARDER(sceSifRemoveRpcQueue, SifRemoveRpcQueue)
PS2_SIF_FORWARDER(sceSifLoadModule, SifLoadModule)
PS2_SIF_FORWARDER(sceSifLoadModuleBuffer, sceSifLoadModuleBuffer)
PS2_SIF_FORWARDER(sceSifLoadElf, sceSifLoadElf)
PS2_SIF_FORWARDER(sceSifLoadElfPart, sceSifLoadElfPart)
#undef PS2_SIF_FORWARDER

PS2_STUBS_SIF_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
