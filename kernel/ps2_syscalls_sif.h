// The EE side of the SIF RPC library and of the IOP module calls: clients bind to services and call
// them, EE-side servers are registered in guest records and served by the runtime itself, IOP modules
// are loaded and stopped, and the kernel's SIF command sender hands packets to the IOP. All of it runs
// on "GameThread" with the translated-function form.
//
// Guest records and buffers: a record is used only when the whole of it lies inside the memory its
// address names (main memory with its mirrors, or the scratchpad); byte copies go one address at a
// time and stop at the first byte that maps nowhere. An address outside every window is unmapped; it
// never stands for the guest's first bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace ps2_syscalls {

// ---- Clients (records of 40 bytes) ----------------------------------------------------------------
void SifInitRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifBindRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifCheckStatRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- EE-side servers (records of 68 bytes) and queues (24 bytes) ----------------------------------
void SifRegisterRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifSetRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpcQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifRemoveRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceRpcGetPacket(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The server record registered for the service id, or 0. Any thread.
uint32_t findSifRpcServer(uint32_t sid);
// Starts serving a call an IOP module made to the EE server record at serverAddress: the send data
// go into the server's buffer, the server function is queued and its reply goes back to IOP memory,
// after which the IOP call completes. False, nothing started, when it cannot be served.
bool serveIopRpcCall(uint8_t* rdram, PS2Runtime* runtime, uint32_t iopClient, uint32_t rpcNumber,
                     uint32_t iopSendAddress, uint32_t sendSize, uint32_t iopReceiveAddress, uint32_t receiveSize,
                     uint32_t serverAddress);

// ---- The call ---------------------------------------------------------------------------------------
// Never blocks: the IOP answers inside the call, then an EE server function, the reply copy, the end
// function and the semaphore signals follow on the calling thread.
void SifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifCallRpc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- IOP modules -------------------------------------------------------------------------------------
void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceSifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SifStopModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// After a load: waits KIVO_IOP_MODULE_LOAD_VSYNCS vblanks (5 by default) while guest code runs, then
// the thread sees the id in v0. Does not return when it waits.
void finishIopModuleLoad(R5900Context* ctx, PS2Runtime* runtime, int32_t id);
// With KIVO_DUMP_IRX naming a folder: the IRX image at that IOP address goes to
// "irx%02d_%06x.irx" (id, address) there, at most 2 MiB. Silent; never affects the load.
void dumpIopModuleBuffer(PS2Runtime* runtime, uint32_t iopAddress, int32_t id);
// The normalised key of a module path ("cdrom0:\\MODULES\\A.IRX;1" gives "cdrom0:/modules/a.irx").
std::string sifModuleKey(const std::string& path);
struct SifModuleInfo {
    bool known = false;
    uint32_t refCount = 0;
    bool loaded = false;
    std::string path;
};
SifModuleInfo sifModuleInfo(int32_t id);
// "a; b; c": the keys (or paths) of up to six loaded modules, in id order.
std::string loadedSifModuleList();

// ---- SIF commands to the IOP ---------------------------------------------------------------------
// a0 id, a1 packet (16..112 bytes), a2 packet size, a3 extra source (EE), t0 extra destination (IOP),
// t1 extra size. 1 when the packet went to the IOP, 0 otherwise.
void sceSifSendCmd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The calls of this header that the game reaches by name.
std::span<const NamedKernelCall> sifCallTable();

namespace rpc_detail {
// Back to the state before the first SifInitRpc (tests): maps emptied, counters and logs restarted.
void resetForTests();
}  // namespace rpc_detail

}  // namespace ps2_syscalls
