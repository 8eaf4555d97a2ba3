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
    // Wakes the IOP thread that waits for its client's call to the EE.
    void completeEeRpc(uint32_t client);
    void onSifTransfer(const SifTransfer&) {}
    bool hasPendingEeCall(uint32_t client) const { return pendingEeCalls.count(client) != 0; }
    uint32_t serverCount() const { return static_cast<uint32_t>(servers.size()); }
    void removeServersInRange(uint32_t base, uint32_t size);
    bool dispatchSifCmdImport(uint16_t ordinal, IopCpuState& cpu);
    bool dispatchSifManImport(uint16_t ordinal, IopCpuState& cpu);

    void registerCmdHandler(uint32_t command, uint32_t function, uint32_t argument, uint32_t gp) {
        handlers[command] = {function, argument, gp};
    }
    bool findCmdHandler(uint32_t command, uint32_t& function, uint32_t& argument, uint32_t& gp) const;
    // Transfer ids run 1..0x7FFFFFFF and start again at 1: never 0, never negative.
    static int32_t followingTransferId(int32_t id) { return id >= 0x7FFFFFFF || id < 1 ? 1 : id + 1; }

private:
    struct Handler {
        uint32_t function = 0;
        uint32_t argument = 0;
        uint32_t gp = 0;
    };
    uint32_t stackArgument(const IopCpuState& cpu, uint32_t index) const;
    uint32_t sendCommand(const IopCpuState& cpu);
    void bindClient(const IopCpuState& cpu);
    uint32_t callEeServer(IopCpuState& cpu);
    void getOtherData(const IopCpuState& cpu);
    uint32_t setDma(const IopCpuState& cpu);
    void dmaFailure(const char* reason, uint32_t source, uint32_t destination, uint32_t size, const IopCpuState& cpu);
    int32_t takeTransferId();

    IopHost& host;
    IopMemory& memory;
    IopKernel& kernel;
    std::map<uint32_t, Handler> handlers;
    std::map<uint32_t, RpcServer> servers;
    std::unordered_map<uint32_t, int32_t> queueThreads;
    std::unordered_map<uint32_t, int32_t> pendingEeCalls;
    int32_t nextTransferId = 1;
    bool sifInitialised = false;
};

}  // namespace kivo::iop::detail
