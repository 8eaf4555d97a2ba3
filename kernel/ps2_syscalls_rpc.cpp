// RPC clients, EE-side servers and queues, the IOP's calls to EE servers, and the RPC trace.
#include "kernel/ps2_rpc_state.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

#include "kernel/ps2_syscalls_fileio.h"
#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace rpc_detail {

RpcState& state() {
    static RpcState* s = new RpcState();  // lives until exit: guest threads may still call at shutdown
    return *s;
}

// The variable is read once, on the first call, so changing it during a run has no effect. Unset,
// empty or starting with 0 means off: 1 and yes turn tracing on, while 0x1 leaves it off because
// just the first character is tested.
bool traceOn() {
    static const bool on = [] {
        const auto value = kivo::env::get("KIVO_TRACE_RPC");
        return value.has_value() && !value->empty() && (*value)[0] != '0';
    }();
    return on;
}

namespace {

void appendBytes(std::ostringstream& line, const uint8_t* bytes, uint32_t count) {
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        line << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
    }
}

// Say a line on standard output and keep it in the runtime log.
void say(const std::string& text) {
    std::cout << text << std::endl;
    ps2_log::append_runtime_log_text(text + "\n");
}

// Each counter ends its own clamp warning after 8 lines, so a game that keeps asking for too much
// cannot flood the error stream. The clamping itself goes on.
uint32_t s_copyWarnings = 0;
uint32_t s_zeroWarnings = 0;

}  // namespace

// Returns at once when tracing is off, so callers can fill in an event without asking. Takes no
// lock itself: some callers already hold the state mutex here, and taking it twice on one thread
// would deadlock.
void traceSifRpcDebugEvent(const SifRpcDebugEvent& e) {
    if (!traceOn()) return;
    std::ostringstream line;
    line << "[rpc] " << e.op << " t=" << std::dec << e.threadId << std::hex << " ra=0x" << e.ra << " sid=0x" << e.sid
         << " rpc=0x" << e.rpcNumber << " mode=" << e.mode << " client=0x" << e.client << " flags=0x" << e.flags
         << " end=0x" << e.endFunction << " sbuf=0x" << e.sendAddress << "/0x" << e.sendSize << " rbuf=0x"
         << e.receiveAddress << "/0x" << e.receiveSize << std::dec << " result=" << e.result << " send=";
    appendBytes(line, e.sendBytes, e.sendCount);
    line << " recv=";
    appendBytes(line, e.receiveBytes, e.receiveCount);
    std::cerr << line.str() << std::endl;
}

// Either pointer may be null; what cannot be found out keeps the event's defaults. Register 31
// holds the return address, which shows where in the game the call was made.
SifRpcDebugEvent callerEvent(const char* op, const R5900Context* ctx, PS2Runtime* runtime) {
    SifRpcDebugEvent e;
    e.op = op;
    if (ctx != nullptr) {
        e.pc = ctx->pc;
        e.ra = ctx->gpr[31].u32[0];
    }
    if (runtime != nullptr && runtime->eeScheduler() != nullptr) {
        e.threadId = static_cast<uint32_t>(runtime->eeScheduler()->currentThreadId());
    }
    return e;
}

// A copy or fill never leaves the memory its address starts in (main memory up to its end, the
// scratchpad up to its end): what would run on past it wraps to other guest bytes.
uint32_t rpcCopyToRdram(uint8_t* rdram, uint32_t destination, uint32_t source, uint32_t size) {
    if (size == 0 || rdram == nullptr) return 0;
    if (size > kMaxCopy && s_copyWarnings < 8) {
        ++s_copyWarnings;
        std::cerr << "[SifCallRpc] clamping copy size from " << std::dec << size << " to " << kMaxCopy
                  << " bytes (dst=0x" << std::hex << destination << " src=0x" << source << ")" << std::dec
                  << std::endl;
    }
    uint32_t count = size > kMaxCopy ? kMaxCopy : size;
    const uint8_t* from = ps2_stubs::getMemPtr(rdram, source);
    uint8_t* to = ps2_stubs::getMemPtr(rdram, destination);
    if (from == nullptr || to == nullptr) return 0;
    // The smallest of the three limits wins. If 0x100 bytes are asked for but the destination has
    // 0x40 left before its memory ends, 0x40 are copied and returned, so callers must not take the
    // requested size as done.
    count = std::min({count, ps2_stubs::guestContiguousBytes(source), ps2_stubs::guestContiguousBytes(destination)});
    // Byte order as the console's copy loop: increasing addresses, also for overlapping ranges.
    for (uint32_t i = 0; i < count; ++i) to[i] = from[i];
    return count;
}

uint32_t rpcZeroRdram(uint8_t* rdram, uint32_t destination, uint32_t size) {
    if (size == 0 || rdram == nullptr) return 0;
    if (size > kMaxCopy && s_zeroWarnings < 8) {
        ++s_zeroWarnings;
        std::cerr << "[SifCallRpc] clamping zero size from " << std::dec << size << " to " << kMaxCopy
                  << " bytes (dst=0x" << std::hex << destination << ")" << std::dec << std::endl;
    }
    uint8_t* to = ps2_stubs::getMemPtr(rdram, destination);
    if (to == nullptr) return 0;
    const uint32_t count = std::min({size > kMaxCopy ? kMaxCopy : size, ps2_stubs::guestContiguousBytes(destination)});
    std::memset(to, 0, count);
    return count;
}

// Stores at most 16 bytes, so out needs room for 16. Each byte is mapped by its own address and
// the count stops at the first that fails: a 5-byte range whose fourth byte does not map gives 3.
uint32_t captureBytes(uint8_t* rdram, uint32_t address, uint32_t size, uint8_t* out) {
    const uint32_t wanted = size < 16 ? size : 16;
    for (uint32_t i = 0; i < wanted; ++i) {
        const uint8_t* p = ps2_stubs::getMemPtr(rdram, address + i);
        if (p == nullptr) return i;
        out[i] = *p;
    }
    return wanted;
}

void resetForTests() {
    RpcState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clients.clear();
    s.servers.clear();
    s.initialized = false;
    s.nextId = 1;
    s.activeQueue = 0;
    g_rpc_packet_index = 0;
    g_rpc_server_index = 0;
    s_copyWarnings = 0;
    s_zeroWarnings = 0;
}

}  // namespace rpc_detail

using namespace rpc_detail;

// ---- Clients ----------------------------------------------------------------------------------------

void SifInitRpc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    RpcState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the first init clears anything. A game that calls it again keeps its servers, its queue
    // list and its bound clients, whose sids SifCallRpc still has to look up.
    if (!s.initialized) {
        s.servers.clear();
        s.clients.clear();
        s.nextId = 1;
        g_rpc_packet_index = 0;
        g_rpc_server_index = 0;
        s.activeQueue = 0;
        s.initialized = true;
        say("[SifInitRpc] Initialized");
    }
    traceSifRpcDebugEvent(callerEvent("InitRpc", ctx, runtime));
    ps2SetReturnS32(ctx, 0);
}

// Ties the guest's client record to a sid. An already registered server comes first; failing that,
// a blank server record is made if the IOP side accepts the sid; failing that, the client stays
// without a server until SifRegisterRpc finds it by its sid.
void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t client = ps2ArgU32(ctx, 0);
    const uint32_t sid = ps2ArgU32(ctx, 1);
    const uint32_t mode = ps2ArgU32(ctx, 2);
    SifRpcDebugEvent e = callerEvent("BindRpc:enter", ctx, runtime);
    e.sid = sid;
    e.client = client;
    e.mode = mode;
    traceSifRpcDebugEvent(e);
    e.op = "BindRpc";
    RpcState& s = state();
    uint8_t* c = record(rdram, client, kClientSize);
    if (c == nullptr) {
        e.flags = 8;
        e.result = -1;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            traceSifRpcDebugEvent(e);
        }
        ps2SetReturnS32(ctx, -1);
        return;
    }
    store(c, kClientPacket, 0);
    // All ones means that the client has no semaphore. SifCallRpc treats it like 0 and uses the
    // call's end parameter as the semaphore id.
    store(c, kClientSema, 0xFFFFFFFFu);
    store(c, kClientMode, mode);
    for (uint32_t offset : {kClientRpcNumber, kClientBuffer, kClientCallbackBuffer, kClientEndFunction,
                            kClientEndParam, kClientServer}) {
        store(c, offset, 0);
    }
    uint32_t found = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        store(c, kClientRpcId, s.nextId++);
        const auto it = s.servers.find(sid);
        if (it != s.servers.end()) found = it->second.serverAddress;
        // Stored even when no server was found, because SifRegisterRpc goes through these entries
        // to complete clients that bound too early. Binding the same address again replaces its
        // entry and clears busy.
        s.clients[client] = RpcClientState{false, 0, sid};
    }
    uint32_t server = 0;
    if (found != 0) {
        server = found;
        const uint8_t* sd = record(rdram, found, kServerSize);
        store(c, kClientBuffer, sd != nullptr ? load(sd, kServerBuffer) : 0);
        store(c, kClientCallbackBuffer, sd != nullptr ? load(sd, kServerCallbackBuffer) : 0);
    } else if (runtime == nullptr || runtime->canBindIopRpc(sid)) {
        // Slots lie 128 bytes apart from 0x30000: index 3 gives 0x30180, and the 512 slots end at
        // 0x40000. The cleared record gets just its sid, and the function word left at 0 keeps
        // SifCallRpc from looking for an EE function to run.
        const uint32_t slot = 0x30000u + (g_rpc_server_index++ % 512u) * 128u;
        std::memset(rdram + slot, 0, 128);
        store(rdram + slot, kServerSid, sid);
        std::lock_guard<std::mutex> lock(s.mutex);
        s.servers[sid] = RpcServerState{sid, slot};
        server = slot;
    }
    // A sid that nothing serves still makes the call return 0. The guest can tell from the server
    // word, which is then 0.
    store(c, kClientServer, server);
    e.server = server;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        traceSifRpcDebugEvent(e);
    }
    ps2SetReturnS32(ctx, 0);
}

// Answers 1 from the moment SifCallRpc marks the client busy until finishStep clears it, which is
// after an end function has run. An unknown client counts as idle.
void SifCheckStatRpc(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    RpcState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.clients.find(ps2ArgU32(ctx, 0));
    ps2SetReturnS32(ctx, it != s.clients.end() && it->second.busy ? 1 : 0);
}

// ---- Servers and queues -----------------------------------------------------------------------------

void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t server = ps2ArgU32(ctx, 0);
    const uint32_t sid = ps2ArgU32(ctx, 1);
    const uint32_t function = ps2ArgU32(ctx, 2);
    const uint32_t buffer = ps2ArgU32(ctx, 3);
    const uint32_t sp = ctx->gpr[29].u32[0];
    // Arguments past the fourth come from the stack, after the 16 bytes that the o32 convention
    // sets aside for the register arguments: sp + 16, sp + 20 and sp + 24.
    const uint32_t callbackFunction = guestWord(rdram, sp + 16);
    const uint32_t callbackBuffer = guestWord(rdram, sp + 20);
    const uint32_t queue = guestWord(rdram, sp + 24);
    SifRpcDebugEvent e = callerEvent("RegisterRpc", ctx, runtime);
    e.sid = sid;
    e.server = server;
    e.sendAddress = buffer;
    e.receiveAddress = callbackBuffer;
    e.extra = queue;
    e.endFunction = callbackFunction;
    RpcState& s = state();
    uint8_t* sd = record(rdram, server, kServerSize);
    if (sd == nullptr) {
        e.flags = 8;
        e.result = -1;
        std::lock_guard<std::mutex> lock(s.mutex);
        traceSifRpcDebugEvent(e);
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // Clears the link word too. A new server goes to the end of its queue's list, and a leftover
    // link would join unrelated memory to it.
    std::memset(sd, 0, kServerSize);
    store(sd, kServerSid, sid);
    store(sd, kServerFunction, function);
    store(sd, kServerBuffer, buffer);
    store(sd, kServerCallbackFunction, callbackFunction);
    store(sd, kServerCallbackBuffer, callbackBuffer);
    store(sd, kServerQueue, queue);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The list is kept in guest memory, headed by the queue's first-server word. With a queue
        // of 0, or one that does not map, the server joins no list but is still registered under
        // its sid.
        if (uint8_t* q = queue != 0 ? record(rdram, queue, kQueueSize) : nullptr) {
            uint32_t cursor = load(q, kQueueFirstServer);
            if (cursor == 0) {
                store(q, kQueueFirstServer, server);
            } else {
                // Finds the last server, whose link is 0, and hangs the new one on it. Meeting the
                // new server itself ends the walk, since linking it again would turn the list into
                // a ring. The guest can write these links, so the step limit ends the walk if they
                // already form one.
                for (uint32_t walked = 0; walked < kMaxListWalk && cursor != server; ++walked) {
                    uint8_t* link = record(rdram, cursor, kServerSize);
                    if (link == nullptr) break;
                    const uint32_t next = load(link, kServerLink);
                    if (next == 0) {
                        store(link, kServerLink, server);
                        break;
                    }
                    cursor = next;
                }
            }
        }
        s.servers[sid] = RpcServerState{sid, server};
        // Clients that bound before their server existed are completed here: one that still holds
        // server 0 gets the new address and both buffers without binding again.
        for (const auto& [address, client] : s.clients) {
            if (client.sid != sid) continue;
            if (uint8_t* c = record(rdram, address, kClientSize)) {
                store(c, kClientServer, server);
                store(c, kClientBuffer, buffer);
                store(c, kClientCallbackBuffer, callbackBuffer);
            }
        }
    }
    // The longest text is 45 characters, with eight digits for each number, so it is not cut.
    char text[64];
    std::snprintf(text, sizeof(text), "[SifRegisterRpc] sid=0x%x sd=0x%x", sid, server);
    say(text);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        traceSifRpcDebugEvent(e);
    }
    ps2SetReturnS32(ctx, 0);
}

void SifSetRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t queue = ps2ArgU32(ctx, 0);
    uint8_t* q = record(rdram, queue, kQueueSize);
    if (q == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // Empties the queue's server list along with its next link, so a queue has to be set up before
    // servers are registered on it.
    std::memset(q, 0, kQueueSize);
    store(q, kQueueThread, ps2ArgU32(ctx, 1));
    RpcState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.activeQueue == 0) {
        s.activeQueue = queue;
    } else {
        uint32_t cursor = s.activeQueue;
        for (uint32_t walked = 0; walked < kMaxListWalk && cursor != queue; ++walked) {
            uint8_t* link = record(rdram, cursor, kQueueSize);
            if (link == nullptr) break;
            const uint32_t next = load(link, kQueueNext);
            if (next == 0) {
                store(link, kQueueNext, queue);
                break;
            }
            cursor = next;
        }
    }
    ps2SetReturnS32(ctx, 0);
}

// Returns the queue's address if it was found and unlinked, otherwise 0. A queue of 0 is turned
// away first, because 0 marks the end of the list.
void SifRemoveRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t queue = ps2ArgU32(ctx, 0);
    uint32_t result = 0;
    RpcState& s = state();
    if (queue != 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        const uint8_t* self = record(rdram, queue, kQueueSize);
        const uint32_t after = self != nullptr ? load(self, kQueueNext) : 0;
        // No earlier queue links to the head, so host state moves on instead. Removing the sole
        // queue leaves 0, and SifSetRpcQueue then starts a new list.
        if (s.activeQueue == queue) {
            s.activeQueue = after;
            result = queue;
        } else {
            uint32_t cursor = s.activeQueue;
            for (uint32_t walked = 0; walked < kMaxListWalk && cursor != 0; ++walked) {
                uint8_t* link = record(rdram, cursor, kQueueSize);
                if (link == nullptr) break;
                // With three queues in a row, removing the second is noticed while standing on the
                // first, whose link then becomes the address of the third.
                if (load(link, kQueueNext) == queue) {
                    store(link, kQueueNext, after);
                    result = queue;
                    break;
                }
                cursor = load(link, kQueueNext);
            }
        }
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(result));
}

void SifRemoveRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t server = ps2ArgU32(ctx, 0);
    uint8_t* q = record(rdram, ps2ArgU32(ctx, 1), kQueueSize);
    uint32_t result = 0;
    if (q != nullptr && server != 0) {
        std::lock_guard<std::mutex> lock(state().mutex);
        uint8_t* self = record(rdram, server, kServerSize);
        // Read before any link changes: the server's own link is set to 0 on removal, and the
        // servers behind it would be lost.
        const uint32_t after = self != nullptr ? load(self, kServerLink) : 0;
        if (load(q, kQueueFirstServer) == server) {
            store(q, kQueueFirstServer, after);
            if (self != nullptr) store(self, kServerLink, 0);
            result = server;
        } else {
            uint32_t cursor = load(q, kQueueFirstServer);
            for (uint32_t walked = 0; walked < kMaxListWalk && cursor != 0; ++walked) {
                uint8_t* link = record(rdram, cursor, kServerSize);
                if (link == nullptr) break;
                if (load(link, kServerLink) == server) {
                    store(link, kServerLink, after);
                    if (self != nullptr) store(self, kServerLink, 0);
                    result = server;
                    break;
                }
                cursor = load(link, kServerLink);
            }
        }
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(result));
}

void sceRpcGetPacket(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, ps2ArgS32(ctx, 0)); }

// Gives 0 for a sid without a server. Must not be called with the state mutex held, as it takes
// that mutex itself.
uint32_t findSifRpcServer(uint32_t sid) {
    RpcState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.servers.find(sid);
    return it != s.servers.end() ? it->second.serverAddress : 0;
}

// Runs an EE server's function for a call made by the IOP. False means that nothing was queued or
// written to guest memory and no completion will follow. True means only that the work was handed
// to the scheduler; the IOP gets the outcome through completeIopEeRpc.
bool serveIopRpcCall(uint8_t* rdram, PS2Runtime* runtime, uint32_t iopClient, uint32_t rpcNumber,
                     uint32_t iopSendAddress, uint32_t sendSize, uint32_t iopReceiveAddress, uint32_t receiveSize,
                     uint32_t serverAddress) {
    if (rdram == nullptr || runtime == nullptr || runtime->eeScheduler() == nullptr) return false;
    uint8_t* sd = record(rdram, serverAddress, kServerSize);
    if (sd == nullptr) return false;
    const uint32_t function = load(sd, kServerFunction);
    const uint32_t buffer = load(sd, kServerBuffer);
    if (!runtime->hasFunction(function)) return false;
    if (sendSize != 0 && buffer != 0) {
        // Both ends are checked before a host buffer of the guest's size exists.
        uint8_t* target = record(rdram, buffer, sendSize);
        if (target == nullptr || !runtime->isIopMemoryRange(iopSendAddress, sendSize)) return false;
        // Goes through a host buffer so that a read that fails part way leaves the server's buffer
        // as it was.
        std::vector<uint8_t> bytes(sendSize, 0);
        if (!runtime->readIopMemory(iopSendAddress, bytes.data(), sendSize)) return false;
        std::memcpy(target, bytes.data(), sendSize);
    }
    store(sd, kServerSendSize, sendSize);
    store(sd, kServerClient, iopClient);
    store(sd, kServerRpcNumber, rpcNumber);
    store(sd, kServerReceiveBuffer, iopReceiveAddress);
    store(sd, kServerReceiveSize, receiveSize);

    GuestInvocation call;
    call.kind = GuestInvocationKind::Callback;
    // No EE thread made this call, so the registers start from the main context. Registers 4 to 6
    // then carry the first three arguments: RPC number, server buffer and size.
    call.context = runtime->mainContext();
    call.context.pc = function;
    setGpr32(call.context, 4, rpcNumber);
    setGpr32(call.context, 5, buffer);
    setGpr32(call.context, 6, sendSize);
    setGpr32(call.context, 7, 0);
    setGpr32(call.context, 29, 0);
    setGpr32(call.context, 31, 0);
    // Captured by value, since it can run after serveIopRpcCall has returned. Register 2 holds the
    // address of the server's reply; if that is 0 or does not map for the full size, nothing is
    // written back.
    call.completion = [rdram, runtime, iopClient, iopReceiveAddress, receiveSize](const R5900Context& finished,
                                                                                  R5900Context&) {
        const uint32_t reply = finished.gpr[2].u32[0];
        if (iopReceiveAddress != 0 && receiveSize != 0 && reply != 0) {
            if (const uint8_t* bytes = record(rdram, reply, receiveSize)) {
                runtime->writeIopMemory(iopReceiveAddress, bytes, receiveSize);
            }
        }
        // Reached with or without a reply; otherwise the IOP client would be left waiting for a
        // call that has ended.
        runtime->completeIopEeRpc(iopClient);
    };
    runtime->eeScheduler()->queueInvocation(std::move(call));
    return true;
}

// ---- Calls by name ------------------------------------------------------------------------------------

namespace {
constexpr NamedKernelCall kSifCalls[] = {
    {"SifInitRpc", SifInitRpc},
    {"SifBindRpc", SifBindRpc},
    {"SifCheckStatRpc", SifCheckStatRpc},
    {"SifRegisterRpc", SifRegisterRpc},
    {"SifSetRpcQueue", SifSetRpcQueue},
    {"SifRemoveRpcQueue", SifRemoveRpcQueue},
    {"SifRemoveRpc", SifRemoveRpc},
    {"sceRpcGetPacket", sceRpcGetPacket},
    {"SifCallRpc", SifCallRpc},
    {"sceSifCallRpc", sceSifCallRpc},
    {"SifLoadModule", SifLoadModule},
    {"sceSifLoadModule", sceSifLoadModule},
    {"sceSifLoadModuleBuffer", sceSifLoadModuleBuffer},
    {"SifStopModule", SifStopModule},
    {"sceSifSendCmd", sceSifSendCmd},
};
}  // namespace

std::span<const NamedKernelCall> sifCallTable() { return kSifCalls; }

}  // namespace ps2_syscalls
