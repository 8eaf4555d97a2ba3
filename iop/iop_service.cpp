#include "iop/iop_service.h"

namespace kivo::iop::detail {

namespace {

class LibSdService final : public IopService {
public:
    explicit LibSdService(IopHost& host) : host(host) {}
    std::string_view name() const override { return "libsd"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleAliases() const override { return kAliases; }
    void reset() override {}
    RpcResult handleRpc(const RpcRequest& request) override {
        if (request.sid != kSid) return {};
        host.audioCommand(request.sid, request.rpcNumber, {request.sendAddress, request.sendSize},
                          {request.receiveAddress, request.receiveSize});
        RpcResult result;
        result.handled = true;
        result.replyAddress = request.receiveAddress;
        return result;
    }

private:
    static constexpr uint32_t kSid = 0x80000701u;
    static constexpr uint32_t kSids[] = {kSid};
    static constexpr std::string_view kAliases[] = {"libsd"};
    IopHost& host;
};

}  // namespace

std::unique_ptr<IopService> createLibSdService(IopHost& host) { return std::make_unique<LibSdService>(host); }

}  // namespace kivo::iop::detail
