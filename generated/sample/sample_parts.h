// What the sample title's translated units share: the helpers of the hand-written translated form, the
// table slot of an address, and the parts' entry points the chain in sample_title.cpp calls.
#pragma once

#include <bit>
#include <cstdint>

#include "runtime/ps2_guest_kit.h"
#include "stubs/ps2_stubs.h"

namespace guest_kit {

// SYSCALL at `address` with the number already in v1: a thread that blocks in the call resumes at
// address + 4 and never issues it twice.
inline void syscallAt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address) {
    ctx->pc = address + 4;
    ps2HandleSyscall(rdram, ctx, runtime, 0);
}

// LWC1 at pc: the word's bits into FPU register fpr.
inline void lwc1(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, int fpr, uint32_t address) {
    ctx->fpr[fpr] = std::bit_cast<float>(lw(rdram, ctx, runtime, pc, address));
}

}  // namespace guest_kit

constexpr uint32_t sampleSlot(uint32_t address) { return (address - g_rekiltiledFunctionTableBase) / 4u; }

// A forwarder: the guest body is `jr ra; nop`, so the native replacement runs and the call returns to ra.
#define SAMPLE_FORWARDER(name, address)                                                    \
    void name##_##address(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {       \
        ctx->pc = ctx->gpr[31].u32[0];                                                     \
        ps2_stubs::name(rdram, ctx, runtime);                                              \
    }

// Each part's start (at its base) and frame hook (base + 0x1000).
#define SAMPLE_PART_ENTRIES(name, init, frame)                                      \
    void part_##name##_init_##init(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime); \
    void part_##name##_frame_##frame(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
SAMPLE_PART_ENTRIES(picture, 0x110000, 0x111000)
SAMPLE_PART_ENTRIES(iop, 0x120000, 0x121000)
SAMPLE_PART_ENTRIES(disc, 0x130000, 0x131000)
SAMPLE_PART_ENTRIES(sound, 0x140000, 0x141000)
SAMPLE_PART_ENTRIES(movie, 0x150000, 0x151000)
SAMPLE_PART_ENTRIES(input, 0x160000, 0x161000)
SAMPLE_PART_ENTRIES(mpeg, 0x180000, 0x181000)
#undef SAMPLE_PART_ENTRIES
// The vu0 part has a start only.
void part_vu0_init_0x170000(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
