// IopRpcBridge: the IOP end of the SIF link, standing in for the "sifcmd" and "sifman" libraries.
// Guest modules register RPC servers and SIF command handlers and send SIF commands through it; EE
// RPC calls reach the registered guest servers through handleRpc.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

#include "iop/iop_cpu.h"
#include "iop/iop_host.h"
#include "iop/iop_types.h"

namespace kivo::iop::detail {

class IopMemory;
class IopKernel;
class IopGuestExecutor;

class IopRpcBridge {
public:
    struct RpcServer {
        uint32_t sid = 0;
        uint32_t serverData = 0;
        uint32_t function = 0;
        uint32_t gp = 0;
        uint32_t buffer = 0;
        uint32_t spare1 = 0;
        uint32_t spare2 = 0;
        uint32_t queue = 0;
    };

    IopRpcBridge(IopHost& host, IopMemory& memory, IopKernel& kernel) : host(host), memory(memory), kernel(kernel) {}

    void reset();
    RpcResult handleRpc(const RpcRequest& request, IopGuestExecutor& executor);
    bool hasServer(uint32_t sid) const;
    void completeEeRpc(uint32_t) {}
    uint32_t serverCount() const { return static_cast<uint32_t>(servers.size()); }
    void removeServersInRange(uint32_t base, uint32_t size);
    bool dispatchSifCmdImport(uint16_t ordinal, IopCpuState& cpu);
    bool dispatchSifManImport(uint16_t ordinal, IopCpuState& cpu);

    void registerCmdHandler(uint32_t command, uint32_t function, uint32_t argument, uint32_t gp) {
        handlers[command] = {function, argument, gp};
    }
    bool findCmdHandler(uint32_t command, uint32_t& function, uint32_t& argument, uint32_t& gp) const;

private:
    struct Handler {
        uint32_t function = 0;
        uint32_t argument = 0;
        uint32_t gp = 0;
    };
    uint32_t stackArgument(const IopCpuState& cpu, uint32_t index) const;
    uint32_t sendCommand(const IopCpuState& cpu);
    int32_t takeTransferId();

    IopHost& host;
    IopMemory& memory;
    IopKernel& kernel;
    std::map<uint32_t, Handler> handlers;
    std::map<uint32_t, RpcServer> servers;
    std::unordered_map<uint32_t, int32_t> queueThreads;
    int32_t nextTransferId = 1;
    bool sifInitialised = false;
};

}  // namespace kivo::iop::detail
