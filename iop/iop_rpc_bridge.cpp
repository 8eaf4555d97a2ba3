#include "iop/iop_rpc_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/iop_guest_executor.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kRam = IopMemory::kRamSize;
constexpr uint32_t kMaxPacket = 112;

// Read on every call, so a trace can be switched on while the game runs.
bool traceSifCmd() { return kivo::env::get("KIVO_TRACE_SIFCMD").has_value(); }

}  // namespace

void IopRpcBridge::reset() {
    handlers.clear();
    servers.clear();
    queueThreads.clear();
    nextTransferId = 1;
    sifInitialised = false;
}

bool IopRpcBridge::findCmdHandler(uint32_t command, uint32_t& function, uint32_t& argument, uint32_t& gp) const {
    const auto it = handlers.find(command);
    if (it == handlers.end() || it->second.function == 0) return false;
    function = it->second.function;
    argument = it->second.argument;
    gp = it->second.gp;
    return true;
}

bool IopRpcBridge::hasServer(uint32_t sid) const {
    const auto it = servers.find(sid);
    return it != servers.end() && it->second.function != 0;
}

int32_t IopRpcBridge::takeTransferId() {
    const int32_t id = nextTransferId;
    nextTransferId = id == 0x7FFFFFFF ? 1 : id + 1;
    return id;
}

uint32_t IopRpcBridge::stackArgument(const IopCpuState& cpu, uint32_t index) const {
    return memory.read32(cpu.gpr[kSp] + 16 + 4 * index);
}

RpcResult IopRpcBridge::handleRpc(const RpcRequest& request, IopGuestExecutor& executor) {
    const auto it = servers.find(request.sid);
    if (it == servers.end() || it->second.function == 0) return {};
    const RpcServer server = it->second;
    if (request.sendSize != 0 && server.buffer != 0) {
        const uint32_t room = server.buffer >= kRam ? 0 : kRam - server.buffer;
        const uint32_t length = std::min(request.sendSize, room);
        if (length != 0) {
            std::vector<uint8_t> data(length, 0);
            if (host.readGuest(request.sendAddress, data.data(), length)) memory.writeRam(server.buffer, data.data(), length);
        }
    }
    uint32_t v0;
    const auto queue = queueThreads.find(server.queue);
    if (queue != queueThreads.end()) {
        v0 = executor.executeGuestFunctionOnThread(queue->second, server.function, request.rpcNumber, server.buffer,
                                                   request.sendSize, 0, server.gp);
    } else {
        v0 = executor.executeGuestFunction(server.function, request.rpcNumber, server.buffer, request.sendSize, 0,
                                           server.gp);
    }
    const uint32_t source = v0 != 0 ? v0 : server.buffer;
    if (request.receiveAddress != 0 && request.receiveSize != 0 && source != 0) {
        const uint32_t p = IopMemory::physicalAddress(source);
        if (p < kRam) {
            const uint32_t length = std::min(request.receiveSize, kRam - p);
            host.writeGuest(request.receiveAddress, memory.ramData() + p, length);
            if (length < request.receiveSize) host.zeroGuest(request.receiveAddress + length, request.receiveSize - length);
        }
    }
    RpcResult result;
    result.handled = true;
    result.replyAddress = request.receiveAddress;
    result.completed = true;
    result.wakeClient = true;
    result.servedOnIop = 1;
    return result;
}

void IopRpcBridge::removeServersInRange(uint32_t base, uint32_t size) {
    for (auto it = servers.begin(); it != servers.end();) {
        const uint32_t p = IopMemory::physicalAddress(it->second.function);
        if (p >= base && p - base < size) {
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t IopRpcBridge::sendCommand(const IopCpuState& cpu) {
    const uint32_t id = cpu.gpr[kA0];
    const uint32_t packet = cpu.gpr[kA1];
    const uint32_t size = cpu.gpr[kA2];
    const uint32_t extra = cpu.gpr[kA3];
    const uint32_t destination = stackArgument(cpu, 0);
    const int32_t extraSize = static_cast<int32_t>(stackArgument(cpu, 1));
    if (size < 16 || size > kMaxPacket || packet == 0 || !memory.ownsRamRange(packet, size)) return 0;
    uint32_t words[kMaxPacket / 4] = {};
    memory.readRam(packet, words, size);
    if (extraSize > 0) {
        const uint32_t length = static_cast<uint32_t>(extraSize);
        if (extra == 0 || destination == 0 || !memory.ownsRamRange(extra, length)) return 0;
        if (!host.writeGuest(destination, memory.ramData() + IopMemory::physicalAddress(extra), length)) return 0;
    }
    words[0] = extraSize > 0 ? size | (static_cast<uint32_t>(extraSize) << 8) : size;
    words[1] = destination;
    words[2] = id;
    if (traceSifCmd()) {
        char text[128];
        std::snprintf(text, sizeof(text), "[sifcmd] IOP SendCmd cid=0x%x psize=0x%x extra=0x%x ra=0x%x", id, size,
                      extraSize > 0 ? static_cast<uint32_t>(extraSize) : 0u, cpu.gpr[kRa]);
        host.log(LogLevel::Info, text);
    }
    host.sendSifCommand(id, words, size);
    return static_cast<uint32_t>(takeTransferId());
}

bool IopRpcBridge::dispatchSifCmdImport(uint16_t ordinal, IopCpuState& cpu) {
    if (ordinal < 4 || ordinal > 29) return false;
    const uint32_t a0 = cpu.gpr[kA0];
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 10:
        handlers[a0] = {cpu.gpr[kA1], cpu.gpr[kA2], cpu.gpr[kGp]};
        if (traceSifCmd()) {
            char text[128];
            std::snprintf(text, sizeof(text), "[sifcmd] IOP AddCmdHandler cid=0x%x handler=0x%x data=0x%x ra=0x%x", a0,
                          cpu.gpr[kA1], cpu.gpr[kA2], cpu.gpr[kRa]);
            host.log(LogLevel::Info, text);
        }
        v0 = 0;
        return true;
    case 11:
        handlers.erase(a0);
        v0 = 0;
        return true;
    case 12:
    case 13:
        v0 = sendCommand(cpu);
        return true;
    case 15:
    case 16:
    case 23:
        // Binding clients of EE servers, calling them and copying EE data come with the EE side of
        // the link; until then these calls are left unanswered rather than faked.
        return false;
    case 17: {
        RpcServer server{cpu.gpr[kA1], a0, cpu.gpr[kA2], cpu.gpr[kGp], cpu.gpr[kA3],
                         stackArgument(cpu, 0), stackArgument(cpu, 1), stackArgument(cpu, 2)};
        servers[server.sid] = server;
        char text[128];
        std::snprintf(text, sizeof(text), "[IOP] RegisterRpc sid=0x%x function=0x%x buffer=0x%x ra=0x%x", server.sid,
                      server.function, server.buffer, cpu.gpr[kRa]);
        host.log(LogLevel::Info, text);
        if (a0 != 0) {
            memory.write32(a0 + 32, server.sid);
            memory.write32(a0 + 40, server.function);
            memory.write32(a0 + 44, server.buffer);
        }
        v0 = a0;
        return true;
    }
    case 19:
        queueThreads[a0] = static_cast<int32_t>(cpu.gpr[kA1]);
        v0 = a0;
        return true;
    case 22:
        kernel.sleepCurrent(cpu);
        v0 = 0;
        return true;
    case 24:
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            if (it->second.serverData == a0) {
                servers.erase(it);
                break;
            }
        }
        v0 = 0;
        return true;
    default:
        v0 = 0;
        return true;
    }
}

bool IopRpcBridge::dispatchSifManImport(uint16_t ordinal, IopCpuState& cpu) {
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 4:
    case 5:
        sifInitialised = true;
        v0 = 0;
        return true;
    case 7:
        // SIF DMA to the EE comes with the EE side of the link.
        return false;
    case 8:
        v0 = static_cast<uint32_t>(-1);
        return true;
    case 29:
        v0 = sifInitialised ? 1 : 0;
        return true;
    default:
        v0 = 0;
        return true;
    }
}

}  // namespace kivo::iop::detail
