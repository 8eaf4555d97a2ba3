// The kernel units' call-number tables, their handlers, the guest-record resolution they share, and
// the kernel state the runtime keeps for them (system-call overrides, exit handlers, the words this
// kernel writes into the guest's kernel area).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kernel/ps2_syscalls.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {

// Thread calls (create, start, exit, suspend, priorities, sleep and wakeup, status) and the cache and
// reset calls that do nothing.
std::span<const SyscallEntry> threadSyscallTable();
// Process set-up calls (stack, heap, memory size, TLB, FindAddress, Copy, the system-call vector
// table and SetSyscall).
std::span<const SyscallEntry> setupSyscallTable();

// Calls the game reaches by the name of its own function rather than by number.
struct NamedKernelCall {
    std::string_view name;
    TranslatedFunction handler;
};
// The file calls, their status and listing calls, and the guest's executable loads.
std::span<const NamedKernelCall> fileIoCallTable();
// The kernel's handler of that exact name, or null.
TranslatedFunction findNamedKernelCall(std::string_view name);

// ---- Guest records ------------------------------------------------------------------------------

// A host pointer to a guest record of `size` bytes: the address must be a multiple of `alignment` and
// the whole record must lie in the scratchpad (0x70000000 or 0xF0000000 window) or in main memory
// (direct, or the 0x20000000 and 0x80000000 mirrors masked with 0x1FFFFFFF). Null otherwise, and null
// without guest memory or without a scratchpad for scratchpad addresses.
uint8_t* guestRecord(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t size, uint32_t alignment = 4);
// A host pointer to [address, address + length) for calls that take any address: the scratchpad
// window, or main memory with its mirrors folded (address & 0x1FFFFFF). Null when the range runs
// past the end of the memory it starts in, or the address names neither.
uint8_t* guestRange(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t length);

// ---- Thread calls ---------------------------------------------------------------------------------

void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iTerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FlushCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iFlushCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableCache(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ResetEE(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetMemoryMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// ---- Process set-up calls -----------------------------------------------------------------------

// The stack area's lower end as SetupThread last set it; SetupHeap(…, -1) ends the heap there.
extern uint32_t g_mainStackBottom;

void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetupHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EndOfHeap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetMemorySize(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitTLB(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void FindAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetThreadTLS(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void Copy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetEntryAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RegisterExitHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Runs the guest handler installed with SetSyscall for the number, nested on the calling thread; the
// call's result is the handler's v0. False when no handler applies (none installed, or the caller is
// that very handler issuing its own number, which then reaches the built-in call). Installed as the
// dispatcher's override hook when this unit is linked.
bool dispatchSyscallOverride(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// With a runtime, rebuilds the guest's kernel words (PS2Runtime's kernel state).
void initializeGuestKernelState(uint8_t* rdram, PS2Runtime* runtime);

}  // namespace ps2_syscalls

// The kernel state of PS2Runtime, kept in its kernelStateMutex-guarded tables. Each operation holds
// the mutex for its whole duration, guest-memory writes included; no other lock is taken meanwhile.
namespace ps2_kernel_state {

using EeExitHandlerRegistration = PS2Runtime::EeExitHandlerRegistration;

// Install (handler != 0) or remove the guest handler of a call number and mirror it into the guest's
// vector table at 0x11F80 + 4 * n (for n from -18400 to 112671). guestMemory may be null.
void setEeSyscallOverride(PS2Runtime& runtime, uint8_t* guestMemory, uint32_t number, uint32_t handler);
bool findEeSyscallOverride(PS2Runtime& runtime, uint32_t number, uint32_t& handler);
// Clears every kernel word written before, then writes the table address words and the handlers of
// the current overrides.
void initializeEeKernelState(PS2Runtime& runtime, uint8_t* guestMemory);
void addEeExitHandler(PS2Runtime& runtime, int threadId, uint32_t function, uint32_t argument);
// Removes and returns the thread's handlers in registration order.
std::vector<EeExitHandlerRegistration> takeEeExitHandlers(PS2Runtime& runtime, int threadId);
void removeEeExitHandlers(PS2Runtime& runtime, int threadId);

}  // namespace ps2_kernel_state
