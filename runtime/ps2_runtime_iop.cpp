// The runtime's RPC, module and SIF entries into the IOP. The call scope comes first, then the IOP
// lock, so the IOP sees the caller's context and guest memory for every call back into the EE.
#include "runtime/ps2_runtime.h"

#include "iop/iop_subsystem.h"
#include "iop/ps2_iop_host_adapter.h"

// The request is taken by value, so the token written below stays out of the caller's copy. With
// no IOP subsystem the result is a value-initialised RpcResult and the adapter is never touched;
// past that test the adapter is dereferenced unchecked, so it must exist whenever the subsystem
// does.
kivo::iop::RpcResult PS2Runtime::handleIopRpc(uint8_t* rdram, R5900Context* caller, kivo::iop::RpcRequest request) {
    if (!iopSubsystemPtr) return {};
    auto scope = iopHostAdapterPtr->enterCall(caller, rdram);
    auto lock = iopHostAdapterPtr->lockIop();
    // The token comes from the scope, so it can be set only after enterCall. Both locals outlive
    // handleRpc and are destroyed in reverse order: the lock is released first, then the call
    // scope ends.
    request.callToken = scope.token();
    return iopSubsystemPtr->handleRpc(request);
}

kivo::iop::ModuleLoadResult PS2Runtime::loadIopModule(const std::string& path, const void* args, uint32_t argsSize) {
    if (!iopSubsystemPtr) return {};
    // A module load has no guest caller to name, so the context is null and the runtime's own
    // guest memory is used.
    auto scope = iopHostAdapterPtr->enterCall(nullptr, guestMemory());
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->loadModule(path, args, argsSize);
}

kivo::iop::ModuleLoadResult PS2Runtime::loadIopModuleBuffer(uint32_t address, const void* args, uint32_t argsSize) {
    if (!iopSubsystemPtr) return {};
    auto scope = iopHostAdapterPtr->enterCall(nullptr, guestMemory());
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->loadModuleBuffer(address, args, argsSize);
}

bool PS2Runtime::stopIopModule(int id, int* stopResult) {
    if (!iopSubsystemPtr) return false;
    auto scope = iopHostAdapterPtr->enterCall(nullptr, guestMemory());
    auto lock = iopHostAdapterPtr->lockIop();
    // The result is collected in a local, so the caller's variable is written only after a
    // successful stop and keeps its old value otherwise. A null stopResult means the caller
    // doesn't want it.
    int32_t result = -1;
    const bool stopped = iopSubsystemPtr->stopModule(id, &result);
    if (stopped && stopResult != nullptr) *stopResult = result;
    return stopped;
}

void PS2Runtime::completeIopEeRpc(uint32_t id) {
    if (!iopSubsystemPtr) return;
    auto scope = iopHostAdapterPtr->enterCall(nullptr, guestMemory());
    auto lock = iopHostAdapterPtr->lockIop();
    iopSubsystemPtr->completeEeRpc(id);
}

void PS2Runtime::notifyIopSifTransfer(uint8_t* rdram, const kivo::iop::SifTransfer& transfer) {
    if (!iopSubsystemPtr) return;
    // A null rdram falls back to the runtime's guest memory, so the scope is still entered with a
    // memory base.
    auto scope = iopHostAdapterPtr->enterCall(nullptr, rdram != nullptr ? rdram : guestMemory());
    auto lock = iopHostAdapterPtr->lockIop();
    iopSubsystemPtr->onSifTransfer(transfer);
}

// This query takes the lock but enters no call scope, as do the two below.
uint32_t PS2Runtime::selectIopRpcAbi(const kivo::iop::RpcAbiRequest& request) {
    if (!iopSubsystemPtr) return 0;
    auto lock = iopHostAdapterPtr->lockIop();
    const int32_t answer = iopSubsystemPtr->selectRpcAbi(request);
    // Only 1 and 2 pass through. An answer of -1 or 3 becomes 0, the same value as with no
    // subsystem, so a negative answer never turns into a large unsigned number.
    return answer == 1 || answer == 2 ? static_cast<uint32_t>(answer) : 0u;
}

bool PS2Runtime::canBindIopRpc(uint32_t sid) {
    if (!iopSubsystemPtr) return false;
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->canBindRpc(sid);
}

kivo::iop::DebugSnapshot PS2Runtime::iopDebugSnapshot() {
    if (!iopSubsystemPtr) return {};
    // The snapshot is returned by value and is built before the lock is released.
    auto lock = iopHostAdapterPtr->lockIop();
    return iopSubsystemPtr->debugSnapshot();
}

bool PS2IopTransport::sendSifCommand(PS2Runtime* runtime, uint8_t* rdram, uint32_t id, const void* packet,
                                     size_t size) {
    // The runtime is tested before it is used, and the adapter is dereferenced only once a
    // subsystem is known to exist.
    if (runtime == nullptr || runtime->iopSubsystem() == nullptr) return false;
    PS2IopHostAdapter& host = *runtime->iopHostAdapter();
    auto scope = host.enterCall(nullptr, rdram != nullptr ? rdram : runtime->guestMemory());
    auto lock = host.lockIop();
    return runtime->iopSubsystem()->sendEeCommand(id, packet, size);
}
