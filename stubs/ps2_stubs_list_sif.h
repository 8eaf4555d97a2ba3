// The SDK's SIF library: commands, DMA and registers, IOP heap and control, and the entry points of
// the RPC and module calls, which forward to the kernel's handlers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ps2_translated.h"

class PS2Runtime;

#define PS2_STUBS_SIF(X) \
    X(sceSifInitCmd) X(sceSifExitCmd) X(sceSifSetCmdBuffer) X(sceSifSetSysCmdBuffer) \
    X(sceSifGetDataTable) X(sceSifAddCmdHandler) X(sceSifRemoveCmdHandler) X(sceSifSendCmd) \
    X(sceSifSetDma) X(isceSifSetDma) X(sceSifDmaStat) X(sceSifSetDChain) \
    X(isceSifSetDChain) X(sceSifStopDma) X(sceSifGetOtherData) X(sceSifGetReg) \
    X(sceSifSetReg) X(sceSifGetSreg) X(sceSifSetSreg) X(sceSifAllocIopHeap) \
    X(sceSifAllocSysMemory) X(sceSifFreeIopHeap) X(sceSifFreeSysMemory) X(sceSifLoadIopHeap) \
    X(sceSifInitIopHeap) X(sceSifGetIopAddr) X(sceSifSetIopAddr) X(sceSifRebootIop) \
    X(sceSifResetIop) X(sceSifSyncIop) X(sceSifIsAliveIop) X(sceSifWriteBackDCache) \
    X(sceSifLoadFileReset) X(sceSifExecRequest) X(sceSifGetNextRequest) X(sceSifRpcLoop) \
    X(sceSifExitRpc) X(sceSifInitRpc) X(sceSifBindRpc) X(sceSifCheckStatRpc) \
    X(sceSifRegisterRpc) X(sceSifRemoveRpc) X(sceSifSetRpcQueue) X(sceSifRemoveRpcQueue) \
    X(sceSifLoadModule) X(sceSifLoadModuleBuffer) X(sceSifLoadElf) X(sceSifLoadElfPart)

// SIF functions that report themselves.
#define PS2_STUBS_SIF_REPORTING(X) X(sceSifCmdIntrHdlr)

namespace ps2_stubs {

// A SIF command from the IOP: the IOP's bind and call requests to EE-side RPC servers, or the packet
// for the guest handler registered for its id, run later as a queued invocation. False when nothing
// takes it. EE thread.
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t id, const void* payload, std::size_t size);
// The SIF command and register state back to its defaults; the runtime calls it when a run starts.
void resetSifState();

}  // namespace ps2_stubs
