// The native EE kernel: every SYSCALL of translated code reaches dispatchNumericSyscall, which runs the
// handler registered for the call number. Handlers have the translated-code signature and write their
// own results into the context. This header stays within the translated-code contract so kernel units
// and generated code can include it cheaply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/ps2_translated.h"

namespace ps2_syscalls {

// Call numbers are the guest's 32-bit register value read as signed: a call made from an interrupt
// handler uses the negated number (-67 for the interrupt variant of 66). Every number the guest
// kernel defines lies within [kMinSyscallNumber, kMaxSyscallNumber]; the table covers exactly that.
constexpr int32_t kMinSyscallNumber = -256;
constexpr int32_t kMaxSyscallNumber = 255;

struct SyscallEntry {
    int32_t number;
    TranslatedFunction handler;
};

// Runs the guest override for the number if one applies, else the handler of the table. True when the
// number was handled (an override that ran or failed counts), false when it is unknown; 0 is never
// handled.
bool dispatchNumericSyscall(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Reporter for unknown numbers. `encodedNumber` is the SYSCALL instruction's code field (0 when the
// number came from v1). Answers 0 in v0 and returns false; the report is written once per number (and
// a hit count every 5000 calls), because a game that polls an unknown call would otherwise drown every
// other message. An unknown call 4 is Exit(): it runs the handler of 35 (ExitThread) when there is one.
bool TODO(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t encodedNumber);

// Adds, replaces or (with a null handler) removes the handler of a number; false for 0 and for numbers
// outside the table. Registration happens before "GameThread" starts; dispatch reads without locks.
bool registerSyscallHandler(int32_t number, TranslatedFunction handler);
// Registers every entry; false if any was refused (the others are still registered).
bool registerSyscallHandlers(const SyscallEntry* entries, std::size_t count);
// The handler of a number, or null.
TranslatedFunction findSyscallHandler(int32_t number);

// Guest-installed overrides (SetSyscall) run before the table. The kernel unit that can run guest
// invocations installs its dispatcher here; without one no override applies. The dispatcher answers
// true when it handled the call.
using OverrideDispatcher = bool (*)(uint32_t number, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void setSyscallOverrideDispatcher(OverrideDispatcher dispatcher);

// Kernel calls 124 and -124, the debugger interface: nothing is attached, so they do nothing and leave
// v0 as it was.
void Deci2Call(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// How often an unknown number has been reported so far (process-wide, never reset by the scheduler).
uint64_t unknownSyscallHits(uint32_t number);

}  // namespace ps2_syscalls
