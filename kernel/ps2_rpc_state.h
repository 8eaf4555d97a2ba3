// What the RPC kernel units share: the guest record layouts, the host-side maps, their locks, the
// debug event and its trace, and the guest address helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "kernel/ps2_syscalls_sif.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_syscalls::rpc_detail {

// Client record (40 bytes).
constexpr uint32_t kClientSize = 40;
constexpr uint32_t kClientPacket = 0, kClientRpcId = 4, kClientSema = 8, kClientMode = 12, kClientRpcNumber = 16,
                   kClientBuffer = 20, kClientCallbackBuffer = 24, kClientEndFunction = 28, kClientEndParam = 32,
                   kClientServer = 36;
// Server record (68 bytes).
constexpr uint32_t kServerSize = 68;
constexpr uint32_t kServerSid = 0, kServerFunction = 4, kServerBuffer = 8, kServerSendSize = 12,
                   kServerCallbackFunction = 16, kServerCallbackBuffer = 20, kServerCallbackSize = 24,
                   kServerClient = 28, kServerPacket = 32, kServerRpcNumber = 36, kServerReceiveBuffer = 40,
                   kServerReceiveSize = 44, kServerReceiveMode = 48, kServerRequestId = 52, kServerLink = 56,
                   kServerNext = 60, kServerQueue = 64;
// Queue record (24 bytes).
constexpr uint32_t kQueueSize = 24;
constexpr uint32_t kQueueThread = 0, kQueueActive = 4, kQueueFirstServer = 8, kQueueStart = 12, kQueueEnd = 16,
                   kQueueNext = 20;

constexpr uint32_t kMaxListWalk = 1024;
constexpr uint32_t kMaxCopy = 0x100000;

struct RpcClientState {
    bool busy = false;
    uint32_t rpcNumber = 0;
    uint32_t sid = 0;
};
struct RpcServerState {
    uint32_t sid = 0;
    uint32_t serverAddress = 0;
};

struct RpcState {
    std::mutex mutex;  // g_rpc_mutex
    std::mutex callMutex;  // g_sif_call_rpc_mutex
    std::map<uint32_t, RpcClientState> clients;
    std::map<uint32_t, RpcServerState> servers;
    bool initialized = false;
    uint32_t nextId = 1;
    uint32_t activeQueue = 0;
};
RpcState& state();

struct SifRpcDebugEvent {
    const char* op = "";
    uint32_t pc = 0, ra = 0, threadId = 0, sid = 0, rpcNumber = 0, client = 0, server = 0, sendAddress = 0,
             sendSize = 0, receiveAddress = 0, receiveSize = 0, extra = 0, mode = 0, endFunction = 0, endParam = 0,
             flags = 0, sendCount = 0, receiveCount = 0;
    uint8_t sendBytes[16] = {};
    uint8_t receiveBytes[16] = {};
    int32_t result = 0;
};
bool traceOn();
// Prints the event when KIVO_TRACE_RPC is on. The non-":enter" events are traced with the RPC mutex held.
void traceSifRpcDebugEvent(const SifRpcDebugEvent& event);
// An event with the caller's pc, ra and thread id filled.
SifRpcDebugEvent callerEvent(const char* op, const R5900Context* ctx, PS2Runtime* runtime);

// A whole guest record, or null.
inline uint8_t* record(uint8_t* rdram, uint32_t address, uint32_t size) {
    if (rdram == nullptr) return nullptr;
    return ps2_stubs::resolveGuestRange(rdram, address, size);
}
inline uint32_t load(const uint8_t* record, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}
inline void store(uint8_t* record, uint32_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }
// One guest word by the byte mapping; 0 when it maps nowhere.
inline uint32_t guestWord(uint8_t* rdram, uint32_t address) {
    const uint8_t* p = record(rdram, address, 4);
    return p != nullptr ? load(p, 0) : 0;
}

// Byte copy and fill between guest addresses, cut at 1 MiB with a capped warning, stopping at the
// first byte that maps nowhere. Return the bytes done.
uint32_t rpcCopyToRdram(uint8_t* rdram, uint32_t destination, uint32_t source, uint32_t size);
uint32_t rpcZeroRdram(uint8_t* rdram, uint32_t destination, uint32_t size);
// Up to 16 bytes from the guest, ending at the first unmapped one; the count captured.
uint32_t captureBytes(uint8_t* rdram, uint32_t address, uint32_t size, uint8_t* out);

// A 32-bit value sign-extended into a 64-bit register, upper half cleared.
inline void setGpr32(R5900Context& ctx, int reg, uint32_t value) {
    ctx.gpr[reg].s64[0] = static_cast<int32_t>(value);
    ctx.gpr[reg].u64[1] = 0;
}

}  // namespace ps2_syscalls::rpc_detail
