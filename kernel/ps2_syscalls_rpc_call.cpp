// SifCallRpc: one RPC call, served to completion inside the kernel call. The IOP answers first; an EE
// function (an EE-side server, or a callback the IOP asks for) and the end function run as nested
// invocations on the calling thread, each continuing the call in its completion.
#include "kernel/ps2_rpc_state.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <unordered_set>

#include "iop/iop_types.h"
#include "kernel/ps2_kernel_objects.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace {

using namespace rpc_detail;
using kivo::iop::RpcAbiCandidate;
using kivo::iop::RpcAbiRequest;
using kivo::iop::RpcRequest;
using kivo::iop::RpcResult;

// Bits of a trace event's flags, which can be combined. A call with mode bit 0 set that the IOP
// did not handle, but whose EE function and end function both ran, gives 0x1 + 0x4 + 0x10 = 0x15.
constexpr uint32_t kFlagNoWait = 0x1, kFlagHandled = 0x2, kFlagEndDone = 0x4, kFlagFailed = 0x8,
                   kFlagEeFunction = 0x10, kFlagUnhandled = 0x40, kFlagEchoed = 0x80, kFlagZeroed = 0x100;

// Drops the top three address bits, so 0x20100000 and 0x80100000 both count as 0x100000. The rest
// must lie between 64 KB and the last byte of 32 MB.
bool isUserAddress(uint32_t address) {
    const uint32_t low = address & 0x1FFFFFFFu;
    return low >= 0x10000u && low <= 0x1FFFFFFu;
}

// Tells real arguments from leftovers in registers or on the stack. Both addresses may be 0, since
// a call may want no reply and no end function. endParam is not tested because it can hold any
// value.
void judge(RpcAbiCandidate& c) {
    c.plausible = c.sendSize <= 0x2000000u && c.receiveSize <= 0x2000000u &&
                  (c.receiveAddress == 0 || isUserAddress(c.receiveAddress)) &&
                  (c.endFunction == 0 || isUserAddress(c.endFunction));
}

// Carries one call from step to step. The guest functions finish outside SifCallRpc's own frame,
// so the completions keep the record alive through the shared pointer.
struct CallRecord {
    uint8_t* rdram = nullptr;
    PS2Runtime* runtime = nullptr;
    uint32_t client = 0, rpcNumber = 0, mode = 0, sendAddress = 0, sendSize = 0, receiveAddress = 0,
             receiveSize = 0, endFunction = 0, endParam = 0;
    uint32_t server = 0, sid = 0, semaphore = 0;
    RpcResult result;
    uint32_t eeFunction = 0;
    bool eeFunctionRuns = false;
    uint32_t fallbackReply = 0;
    uint32_t replySource = 0;
    bool handled = false, echoed = false, zeroed = false;
};
using Call = std::shared_ptr<CallRecord>;

void signal(const CallRecord& call) {
    // The value may have come from the end parameter. A pointer passed there, such as 0x123450, is
    // not a semaphore id, so anything outside 1 to 0xFFFF is ignored.
    if (call.semaphore < 1 || call.semaphore > 0xFFFF) return;
    if (EeKernelObjects* k = ps2KernelObjects(call.runtime)) k->signalSemaphore(static_cast<int32_t>(call.semaphore), false);
}

// One line per new signature of a call nobody served, at most 128 signatures per process.
void logUnhandledRpcTrace(const SifRpcDebugEvent& e) {
    static std::mutex mutex;
    static std::unordered_set<uint64_t> signatures;
    uint64_t h = 0x14650fb0739d0383ull;
    // Addresses and payload stay out of the signature, so a game that repeats a call with changing
    // data is logged once.
    for (uint32_t value : {e.sid, e.rpcNumber, e.sendSize, e.receiveSize}) h = (h ^ value) * 0x100000001b3ull;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The insert comes before the size test, so the 128th signature still prints and the 129th
        // is stored without a line.
        if (!signatures.insert(h).second || signatures.size() > 128) return;
    }
    std::ostringstream line;
    line << "[IOP/RPC trace:unhandled]" << std::hex << " sid=0x" << e.sid << " rpc=0x" << e.rpcNumber << " pc=0x"
         << e.pc << " ra=0x" << e.ra << " send=0x" << e.sendAddress << "/" << std::dec << e.sendSize << std::hex
         << " recv=0x" << e.receiveAddress << "/" << std::dec << e.receiveSize << " sendBytes=[";
    static const char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < e.sendCount; ++i) {
        if (i != 0) line << ' ';
        line << digits[e.sendBytes[i] >> 4] << digits[e.sendBytes[i] & 15];
    }
    line << "] loadedModules=[" << loadedSifModuleList() << "]";
    std::cerr << line.str() << std::endl;
}

// Starts from a copy of the caller's registers, then switches to the scheduler's invocation stack.
// The runtime must have a scheduler.
GuestInvocation invocationFrom(const R5900Context& caller, PS2Runtime* runtime, uint32_t function) {
    GuestInvocation inv;
    inv.kind = GuestInvocationKind::Callback;
    inv.context = caller;
    inv.context.pc = function;
    setGpr32(inv.context, 29, runtime->eeScheduler()->invocationStackTop());
    setGpr32(inv.context, 31, 0);
    return inv;
}

void finishStep(const Call& call, const R5900Context& caller, bool endDone) {
    RpcState& s = state();
    SifRpcDebugEvent e = callerEvent("CallRpc", &caller, call->runtime);
    e.sid = call->sid;
    e.rpcNumber = call->rpcNumber;
    e.client = call->client;
    e.server = call->server;
    e.sendAddress = call->sendAddress;
    e.sendSize = call->sendSize;
    e.receiveAddress = call->receiveAddress;
    e.receiveSize = call->receiveSize;
    e.extra = call->replySource;
    e.mode = call->mode;
    e.endFunction = call->endFunction;
    e.endParam = call->endParam;
    e.flags = (call->mode & 1) | (call->result.handled ? kFlagHandled : 0) | (endDone ? kFlagEndDone : 0) |
              (call->eeFunctionRuns ? kFlagEeFunction : 0) |
              (!call->eeFunctionRuns && !call->result.handled ? kFlagUnhandled : 0) |
              (call->echoed ? kFlagEchoed : 0) | (call->zeroed ? kFlagZeroed : 0);
    if (call->rdram != nullptr && call->sendAddress != 0) {
        e.sendCount = captureBytes(call->rdram, call->sendAddress, call->sendSize, e.sendBytes);
    }
    if (call->receiveAddress != 0 && call->receiveSize != 0 && call->rdram != nullptr) {
        e.receiveCount = captureBytes(call->rdram, call->receiveAddress, call->receiveSize, e.receiveBytes);
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.clients[call->client].busy = false;
        traceSifRpcDebugEvent(e);
    }
    if ((e.flags & kFlagUnhandled) != 0) logUnhandledRpcTrace(e);
}

// After the EE function (finished non-null) or without one. May start the end function (no return).
void replyStep(const Call& call, R5900Context& caller, const R5900Context* finished) {
    CallRecord& c = *call;
    if (finished != nullptr) {
        // An EE function returns the address of its reply in register 2. With 0 the fallback
        // picked in SifCallRpc is used, and the call counts as handled either way.
        const uint32_t v0 = finished->gpr[2].u32[0];
        c.replySource = v0 != 0 ? v0 : c.fallbackReply;
        c.handled = true;
    } else {
        c.replySource = c.result.replyAddress;
        c.handled = c.result.handled;
    }
    // A handled call without a reply address leaves the receive buffer alone. An unhandled one
    // gets its sent bytes back, or zeros if nothing was sent or both buffers are the same. With 16
    // bytes sent and 64 expected, the first 16 are filled and the other 48 keep their contents.
    if (c.receiveAddress != 0 && c.receiveSize != 0) {
        if (c.handled && c.replySource != 0) {
            if (c.replySource != c.receiveAddress) rpcCopyToRdram(c.rdram, c.receiveAddress, c.replySource, c.receiveSize);
        } else if (!c.handled && c.sendAddress != 0 && c.sendSize != 0 && c.receiveAddress != c.sendAddress) {
            rpcCopyToRdram(c.rdram, c.receiveAddress, c.sendAddress, std::min(c.receiveSize, c.sendSize));
            c.echoed = true;
        } else if (!c.handled) {
            rpcZeroRdram(c.rdram, c.receiveAddress, c.receiveSize);
            c.zeroed = true;
        }
    }
    // The guest gets 0 even for an unhandled call. It is set before the end function starts,
    // because finishStep does not change the context it is given.
    caller.gpr[2].u64[0] = 0;
    caller.gpr[2].u64[1] = 0;
    if (c.endFunction == 0) return finishStep(call, caller, false);
    // Status 1 counts the end function as already done: it is not started here, and the trace
    // marks it as finished.
    if (c.result.status == 1) return finishStep(call, caller, true);
    if (c.runtime == nullptr) return finishStep(call, caller, false);
    uint32_t end = c.endFunction;
    // If no function is known at the address, the one 0x10000 below is tried, so 0x210000 becomes
    // 0x200000. The test against 0xFFFF keeps the subtraction from wrapping.
    if (!c.runtime->hasFunction(end) && end > 0xFFFF && c.runtime->hasFunction(end - 0x10000)) end -= 0x10000;
    if (!c.runtime->hasFunction(end)) {
        // With no end function to run, the semaphore is signalled here so that a thread waiting on
        // it can go on.
        signal(c);
        return finishStep(call, caller, false);
    }
    GuestInvocation inv = invocationFrom(caller, c.runtime, end);
    setGpr32(inv.context, 4, c.endParam);
    inv.completion = [call](const R5900Context&, R5900Context& resumed) { finishStep(call, resumed, true); };
    c.runtime->eeScheduler()->invokeCurrent(std::move(inv));
}

}  // namespace

void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    RpcState& s = state();
    std::unique_lock<std::mutex> callLock(s.callMutex);
    auto call = std::make_shared<CallRecord>();
    CallRecord& c = *call;
    c.rdram = rdram;
    c.runtime = runtime;
    c.client = ps2ArgU32(ctx, 0);
    c.rpcNumber = ps2ArgU32(ctx, 1);
    c.mode = ps2ArgU32(ctx, 2);
    c.sendAddress = ps2ArgU32(ctx, 3);
    {
        SifRpcDebugEvent e = callerEvent("CallRpc:enter", ctx, runtime);
        e.rpcNumber = c.rpcNumber;
        e.client = c.client;
        e.mode = c.mode;
        traceSifRpcDebugEvent(e);
    }
    const uint32_t sp = ctx->gpr[29].u32[0];
    RpcAbiRequest abi;
    abi.rpcNumber = c.rpcNumber;
    // Depending on the calling convention, the last five arguments are either four registers and
    // the word at sp, or five stack words from sp + 16. Both sets are read, and the choice is made
    // below.
    abi.registerArgs = {ps2ArgU32(ctx, 4), ps2ArgU32(ctx, 5), ps2ArgU32(ctx, 6), ps2ArgU32(ctx, 7),
                        guestWord(rdram, sp), false};
    abi.stackArgs = {guestWord(rdram, sp + 16), guestWord(rdram, sp + 20), guestWord(rdram, sp + 24),
                     guestWord(rdram, sp + 28), guestWord(rdram, sp + 32), false};
    judge(abi.registerArgs);
    judge(abi.stackArgs);
    if (rdram == nullptr) abi.stackArgs.plausible = true;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto it = s.clients.find(c.client);
        abi.sid = it != s.clients.end() ? it->second.sid : 0;
    }
    const uint32_t answer = runtime != nullptr ? runtime->selectIopRpcAbi(abi) : 0;
    const RpcAbiCandidate* chosen = &abi.registerArgs;
    // A runtime answer of 2 picks the stack, and another non-zero answer the registers. With 0,
    // the registers win if plausible, even when the stack is too, and also when neither is.
    if (answer != 0 || abi.registerArgs.plausible) {
        chosen = answer == 2 ? &abi.stackArgs : &abi.registerArgs;
    } else if (abi.stackArgs.plausible) {
        // The registers can fail on a size and still hold a usable end function. If the stack has
        // none, they are chosen after all, so that the end function is not lost.
        const bool registerEnd = abi.registerArgs.endFunction != 0 && isUserAddress(abi.registerArgs.endFunction);
        chosen = registerEnd && abi.stackArgs.endFunction == 0 ? &abi.registerArgs : &abi.stackArgs;
    }
    c.sendSize = chosen->sendSize;
    c.receiveAddress = chosen->receiveAddress;
    c.receiveSize = chosen->receiveSize;
    c.endFunction = chosen->endFunction;
    c.endParam = chosen->endParam;
    c.sid = abi.sid;

    uint8_t* client = record(rdram, c.client, kClientSize);
    if (client == nullptr) {
        SifRpcDebugEvent e = callerEvent("CallRpc", ctx, runtime);
        e.sid = c.sid;
        e.rpcNumber = c.rpcNumber;
        e.client = c.client;
        e.sendAddress = c.sendAddress;
        e.sendSize = c.sendSize;
        e.receiveAddress = c.receiveAddress;
        e.receiveSize = c.receiveSize;
        e.mode = c.mode;
        e.endFunction = c.endFunction;
        e.endParam = c.endParam;
        e.flags = (c.mode & 1) | kFlagFailed;
        e.result = -1;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            traceSifRpcDebugEvent(e);
        }
        ps2SetReturnS32(ctx, -1);
        return;
    }
    store(client, kClientRpcNumber, c.rpcNumber);
    store(client, kClientEndFunction, c.endFunction);
    store(client, kClientEndParam, c.endParam);
    store(client, kClientMode, c.mode);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        RpcClientState& entry = s.clients[c.client];
        entry.busy = true;
        entry.rpcNumber = c.rpcNumber;
        // A server may have registered or been replaced since the bind, so its address is looked
        // up again by sid. Without an entry the client's own server word stands.
        if (entry.sid != 0) {
            const auto it = s.servers.find(entry.sid);
            if (it != s.servers.end() && it->second.serverAddress != 0) store(client, kClientServer, it->second.serverAddress);
        }
    }
    c.server = load(client, kClientServer);
    uint8_t* server = c.server != 0 ? record(rdram, c.server, kServerSize) : nullptr;
    if (server != nullptr) {
        store(server, kServerClient, c.client);
        store(server, kServerRequestId, 0);
        store(server, kServerPacket, load(client, kClientPacket));
        store(server, kServerSendSize, c.sendSize);
        store(server, kServerRpcNumber, c.rpcNumber);
        store(server, kServerReceiveBuffer, c.receiveAddress);
        store(server, kServerReceiveSize, c.receiveSize);
        // Gives 0 just for a call with mode bit 0 set and no end function. Mode 1 with an end
        // function gives 1, and mode 0 gives 1 either way.
        store(server, kServerReceiveMode, (c.mode & 1) != 0 && c.endFunction == 0 ? 0 : 1);
        const uint32_t buffer = load(server, kServerBuffer);
        // The payload has to be in place before the IOP or an EE function runs, since a server's
        // function is handed this buffer and not the caller's send address.
        if (buffer != 0 && c.sendAddress != 0 && c.sendSize != 0) rpcCopyToRdram(rdram, buffer, c.sendAddress, c.sendSize);
    }
    const uint32_t sema = load(client, kClientSema);
    c.semaphore = sema == 0 || sema == 0xFFFFFFFFu ? c.endParam : sema;

    RpcRequest request;
    request.clientAddress = c.client;
    request.serverAddress = c.server;
    request.serverFunction = server != nullptr ? load(server, kServerFunction) : 0;
    request.serverBuffer = server != nullptr ? load(server, kServerBuffer) : 0;
    request.sid = c.sid;
    request.rpcNumber = c.rpcNumber;
    request.mode = c.mode;
    request.sendAddress = c.sendAddress;
    request.sendSize = c.sendSize;
    request.receiveAddress = c.receiveAddress;
    request.receiveSize = c.receiveSize;
    request.endFunction = c.endFunction;
    request.endParam = c.endParam;
    if (runtime != nullptr) c.result = runtime->handleIopRpc(rdram, ctx, request);
    if (c.result.completed && (c.mode & 1) != 0) signal(c);
    if (c.result.wakeClient) signal(c);

    uint32_t args[4] = {};
    // A callback that the IOP asks for goes before the server's function. That function runs only
    // if the IOP did not serve the call and the word is not 0, which rules out the blank records
    // made by SifBindRpc.
    if (c.result.callbackFunction != 0) {
        c.eeFunction = c.result.callbackFunction;
        c.fallbackReply = c.result.callbackReplyAddress;
        for (int i = 0; i < 4; ++i) args[i] = c.result.callbackArgs[static_cast<size_t>(i)];
    } else if (server != nullptr && c.result.servedOnIop != 1 && request.serverFunction != 0) {
        c.eeFunction = request.serverFunction;
        c.fallbackReply = request.serverBuffer != 0 ? request.serverBuffer : c.receiveAddress;
        args[0] = c.rpcNumber;
        args[1] = request.serverBuffer;
        args[2] = c.sendSize;
        args[3] = c.result.callbackArgs[3];
    }
    // A function that the runtime does not know is passed over, and the IOP result alone decides
    // the reply.
    if (c.eeFunction != 0 && runtime != nullptr && runtime->hasFunction(c.eeFunction)) {
        c.eeFunctionRuns = true;
        GuestInvocation inv = invocationFrom(*ctx, runtime, c.eeFunction);
        for (int i = 0; i < 4; ++i) setGpr32(inv.context, 4 + i, args[i]);
        inv.completion = [call](const R5900Context& finished, R5900Context& resumed) {
            replyStep(call, resumed, &finished);
        };
        // The EE function may make an RPC call itself, and SifCallRpc begins by taking this mutex.
        callLock.unlock();
        // Control does not come back from here; the completion goes on with replyStep. Falling
        // through to the call below would reply twice.
        runtime->eeScheduler()->invokeCurrent(std::move(inv));
    }
    replyStep(call, *ctx, nullptr);
}

void sceSifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifCallRpc(rdram, ctx, runtime); }

}  // namespace ps2_syscalls
