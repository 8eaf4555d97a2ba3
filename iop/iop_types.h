// Records passed between the EE runtime and the IOP emulator. They are plain values: copied, never
// shared.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::iop {

// The boot executable as the ROM profiles and the game overrides see it.
struct GameIdentity {
    std::string elfName;
    uint32_t entry = 0;
    uint32_t crc = 0;
};

// One IOP thread as the debug views show it.
struct ThreadDebugEntry {
    int32_t id = 0;
    std::string state;
    uint32_t pc = 0;
    uint32_t ra = 0;
    uint32_t priority = 0;
    uint32_t waitId = 0;
};

// One EE-to-IOP RPC call.
struct RpcRequest {
    uint64_t callToken = 0;
    uint32_t clientAddress = 0;
    uint32_t serverAddress = 0;
    uint32_t serverFunction = 0;
    uint32_t serverBuffer = 0;
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    uint32_t mode = 0;
    uint32_t sendAddress = 0;
    uint32_t sendSize = 0;
    uint32_t receiveAddress = 0;
    uint32_t receiveSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParam = 0;
};

// The answer to an RpcRequest; all zero means nobody handled the call.
struct RpcResult {
    bool handled = false;
    uint32_t replyAddress = 0;
    bool completed = false;
    bool wakeClient = false;
    uint32_t status = 0;
    uint32_t servedOnIop = 0;
    uint32_t callbackFunction = 0;
    std::array<uint32_t, 4> callbackArgs{};
    uint32_t callbackReplyAddress = 0;
};

// The services' and the bridge's name for the same record.
using RpcReply = RpcResult;

struct RpcAbiCandidate {
    uint32_t sendSize = 0;
    uint32_t receiveAddress = 0;
    uint32_t receiveSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParam = 0;
    bool plausible = false;
};

struct RpcAbiRequest {
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    RpcAbiCandidate registerArgs;
    RpcAbiCandidate stackArgs;
};

struct SifTransfer {
    uint32_t direction = 0;
    uint32_t completed = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t size = 0;
};

struct MemoryCardRequest {
    uint32_t operation = 0;
    std::array<uint32_t, 5> args{};
};

// A 0 bit in buttons means pressed; axes are centred at 0x80. Callers preset a released, centred pad.
struct PadInput {
    uint16_t buttons = 0xFFFF;
    std::array<uint8_t, 4> axes{0x80, 0x80, 0x80, 0x80};
};

struct GuestBuffer {
    uint32_t address = 0;
    uint32_t size = 0;
};

enum class IopHandleKind : uint32_t { RpcPacket = 1 };
enum class HostPathKind : uint32_t { CdromRoot = 1, DiscImage = 2, HostRoot = 3, MemoryCardRoot = 4 };
enum class LogLevel : uint32_t { Info = 1, Warning = 2, Error = 3 };

struct ModuleLoadResult {
    bool attempted = false;
    int32_t moduleId = -1;
    int32_t status = -1;
};

struct DebugMetric {
    std::string name;
    uint64_t value = 0;
    bool hex = false;
};

struct ServiceDebugEntry {
    std::string name;
    std::vector<uint32_t> sids;
    bool active = false;
    std::vector<DebugMetric> metrics;
};

struct DebugSnapshot {
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint32_t loadedModules = 0;
    uint32_t threads = 0;
    uint32_t rpcServers = 0;
    std::vector<ThreadDebugEntry> threadEntries;
    std::vector<ServiceDebugEntry> services;
    std::vector<std::string> messages;
};

}  // namespace kivo::iop
