// IopService: a native RPC service that stands in for an IOP module's RPC server. The facade routes a
// call to it when one of its module aliases is loaded and no guest server answered.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "iop/iop_host.h"
#include "iop/iop_types.h"

namespace kivo::iop::detail {

class IopService {
public:
    virtual ~IopService() = default;
    virtual std::string_view name() const = 0;
    virtual std::span<const uint32_t> sids() const = 0;
    // No alias means the service is always active.
    virtual std::span<const std::string_view> moduleAliases() const { return {}; }
    virtual void reset() = 0;
    virtual int32_t selectRpcAbi(const RpcAbiRequest&) const { return 0; }
    virtual RpcResult handleRpc(const RpcRequest& request) = 0;
    virtual void onSifTransfer(const SifTransfer&) {}
    virtual void appendDebugMetrics(std::vector<DebugMetric>&) const {}
};

// The memory-card server: its calls become memory-card requests for the host.
std::unique_ptr<IopService> createMcservService(IopHost& host);
// The dbcman server: its version query answers a fixed version; other calls are logged.
std::unique_ptr<IopService> createDbcmanService(IopHost& host);
// The sound library's server: its calls go to the host's sound backend.
std::unique_ptr<IopService> createLibSdService(IopHost& host);

}  // namespace kivo::iop::detail
