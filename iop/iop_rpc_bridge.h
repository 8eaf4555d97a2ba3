// IopRpcBridge: the guest side of SIF commands and RPC servers on the IOP. For now it only keeps the
// SIF command handlers guest code registers; RPC servers and the sifcmd/sifman imports come with the
// IOP link, so every RPC call answers "not handled".
#pragma once

#include <cstdint>
#include <map>

#include "iop/iop_cpu.h"
#include "iop/iop_types.h"

namespace kivo::iop::detail {

class IopRpcBridge {
public:
    void reset() { handlers.clear(); }
    RpcResult handleRpc(const RpcRequest&) { return {}; }
    bool hasServer(uint32_t) const { return false; }
    void completeEeRpc(uint32_t) {}
    uint32_t serverCount() const { return 0; }
    // There are no guest RPC servers yet, so a stopped module leaves none behind, and the sifcmd and
    // sifman imports are declined (the dispatcher answers them as unhandled).
    void removeServersInRange(uint32_t, uint32_t) {}
    bool dispatchSifCmdImport(uint16_t, IopCpuState&) { return false; }
    bool dispatchSifManImport(uint16_t, IopCpuState&) { return false; }

    void registerCmdHandler(uint32_t command, uint32_t function, uint32_t argument, uint32_t gp) {
        handlers[command] = {function, argument, gp};
    }
    bool findCmdHandler(uint32_t command, uint32_t& function, uint32_t& argument, uint32_t& gp) const {
        const auto it = handlers.find(command);
        if (it == handlers.end() || it->second.function == 0) return false;
        function = it->second.function;
        argument = it->second.argument;
        gp = it->second.gp;
        return true;
    }

private:
    struct Handler {
        uint32_t function = 0;
        uint32_t argument = 0;
        uint32_t gp = 0;
    };
    std::map<uint32_t, Handler> handlers;
};

}  // namespace kivo::iop::detail
