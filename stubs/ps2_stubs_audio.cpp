// The EE side of the sound library: its remote calls keep a small record of the voice and block
// transfers the game asks for and answer the status queries from it; no data moves to the SPU2. The
// synthesizer functions report themselves.
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>

#include "runtime/ps2_log_budget.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// The last voice transfer asked for on one core. `done` is 0 in a fresh record; resetLocked raises
// it.
struct VoiceTransfer {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint32_t size = 0;
    uint16_t mode = 0;
    uint8_t done = 0;
};

// One core's block transfer. `base` and `startAddress` are held to 24 bits, `offset` counts from
// `base` and stays below `size` while the transfer is active.
struct BlockTransfer {
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t startAddress = 0;
    uint32_t offset = 0;
    uint32_t statusReports = 0;
    uint16_t mode = 0;
    uint8_t active = 0;
    uint8_t secondHalfFlag = 0;
};

struct AudioStubState {
    VoiceTransfer voice[2];
    BlockTransfer block[2];
};

// Guards the whole record below. It is not recursive, so code that holds it, such as sceSdRemote,
// must not call resetAudioStubState.
std::mutex g_audio_stub_mutex;
AudioStubState g_audio_stub_state;

// The caller must hold the mutex. Both voices start as done, so a status query before any transfer
// answers 1.
void resetLocked() {
    g_audio_stub_state = AudioStubState{};
    g_audio_stub_state.voice[0].done = 1;
    g_audio_stub_state.voice[1].done = 1;
}

// The low 24 bits give the current address and bit 24 marks the second half, if the transfer asked
// for that flag. Base 0x10000, size 0x1000 and offset 0x800 give 0x1010800; offset 0x7FF gives
// 0x107FF. For size 0 the subtraction wraps to the largest value, so the bit stays clear.
uint32_t statusWord(const BlockTransfer& b) {
    const bool secondHalf = b.secondHalfFlag != 0 && b.offset > b.size / 2 - 1;
    return (secondHalf ? 0x1000000u : 0u) | ((b.base + b.offset) & 0xFFFFFFu);
}

// Arguments 4 to 6: $t0-$t2, or the stack word at $sp + 16, 20 or 24 when the register is 0. The stack
// is read in main memory with the address wrapped at 32 MiB, byte by byte.
uint32_t extraArgument(const uint8_t* rdram, const R5900Context* ctx, int index) {
    const uint32_t value = argU32(ctx, 4 + index);
    if (value != 0 || rdram == nullptr) return value;
    const uint32_t address = ctx->gpr[29].u32[0] + 16u + 4u * static_cast<uint32_t>(index);
    uint32_t word = 0;
    // The mask is applied to each byte, so a word at 0x01FFFFFE takes its upper two bytes from
    // addresses 0 and 1 and does not run past the memory.
    for (uint32_t k = 0; k < 4; ++k) word |= static_cast<uint32_t>(rdram[(address + k) & kPs2MainMemoryMask]) << (8 * k);
    return word;
}

// Games start and stop block transfers for every stream they play: the lines stop at their cap.
void printBlock(uint32_t core, const BlockTransfer& b) {
    static std::atomic<uint32_t> budget{0};
    if (!kivoLogBudget(budget, 64, "ps2_stubs_audio.cpp:block-transfer")) return;
    std::cerr << "[Audio:BlockTrans] core=" << core << " active=" << static_cast<int>(b.active) << std::hex
              << " base=0x" << b.base << " size=0x" << b.size << " pause=0x" << b.startAddress << " offset=0x"
              << b.offset << std::dec << std::endl;
}

}  // namespace

void resetAudioStubState() {
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    resetLocked();
}

void sceSdRemoteInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetAudioStubState();
    setReturnS32(ctx, 0);
}

void sceSdRemote(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t command = argU32(ctx, 1);
    // Keeps the index inside the two-entry arrays.
    const uint32_t core = argU32(ctx, 2) & 1u;
    const uint32_t mode = argU32(ctx, 3);
    std::lock_guard<std::mutex> lock(g_audio_stub_mutex);
    // Commands the switch does not know answer 0.
    int32_t result = 0;
    switch (command) {
        case 0x80D0: {
            VoiceTransfer& v = g_audio_stub_state.voice[core];
            v.source = extraArgument(rdram, ctx, 0);
            v.destination = extraArgument(rdram, ctx, 1);
            v.size = extraArgument(rdram, ctx, 2);
            v.mode = static_cast<uint16_t>(mode);
            // No data moves, so the transfer counts as finished at once and command 0x80F0 reports
            // 1.
            v.done = 1;
            // One for every sound the game loads into sound memory, for as long as it runs.
            static std::atomic<uint32_t> voiceLines{0};
            if (kivoLogBudget(voiceLines, 64, "ps2_stubs_audio.cpp:voice-transfer"))
                std::cerr << "[Audio:VoiceTrans] core=" << core << std::hex << " src=0x" << v.source << " dest=0x"
                      << v.destination << " size=0x" << v.size << " mode=0x" << v.mode << std::dec << std::endl;
            // Mode bit 3 selects a result of 0, otherwise the size is returned: size 0x800 gives
            // 0x800 with mode 0 and 0 with mode 8.
            result = (mode & 8u) ? 0 : static_cast<int32_t>(v.size);
            break;
        }
        case 0x80E0: {
            BlockTransfer& b = g_audio_stub_state.block[core];
            if ((mode & 3u) == 2u) {
                // The status must be taken before the record is cleared, or the final position
                // would be lost. The line printed afterwards shows the cleared record.
                result = static_cast<int32_t>(statusWord(b));
                b = BlockTransfer{};
            } else {
                const uint32_t address = extraArgument(rdram, ctx, 0);
                const uint32_t size = extraArgument(rdram, ctx, 1);
                const uint32_t start = extraArgument(rdram, ctx, 2);
                // A refused start leaves the previous transfer as it was.
                if (address == 0 || size == 0) {
                    result = -1;
                } else {
                    b.base = address & 0xFFFFFFu;
                    if (start != 0) {
                        b.startAddress = start & 0xFFFFFFu;
                        // The distance is taken modulo 2^24. Base 0x10000, start 0x10400 and size
                        // 0x1000 give offset 0x400; a start of 0xFF00 gives 0xFFFF00, which is
                        // beyond the size, so the offset becomes 0.
                        const uint32_t offset = (b.startAddress - b.base) & 0xFFFFFFu;
                        b.offset = offset < size ? offset : 0;
                    } else {
                        b.startAddress = b.base;
                        b.offset = 0;
                    }
                    b.size = size;
                    b.mode = static_cast<uint16_t>(mode);
                    b.secondHalfFlag = (mode & 0x10u) ? 1 : 0;
                    b.statusReports = 0;
                    b.active = 1;
                    result = 0;
                }
            }
            printBlock(core, b);
            break;
        }
        case 0x80F0:
            result = g_audio_stub_state.voice[core].done;
            break;
        case 0x8100: {
            BlockTransfer& b = g_audio_stub_state.block[core];
            if (b.active && b.size != 0) {
                // Progress is driven by the queries, not by time: each one moves 1024 bytes on and
                // wraps at the size. With size 0x1000 successive queries see 0x400, 0x800, 0xC00
                // and 0. The size check above keeps the modulo from dividing by zero, and the
                // 64-bit sum cannot overflow.
                b.offset = static_cast<uint32_t>((uint64_t{b.offset} + 1024u) % b.size);
                // Allows 32 lines per transfer, since a new start sets the counter back to 0.
                if (b.statusReports <= 31) {
                    std::cerr << "[Audio:BlockStatus] core=" << core << std::hex << " status=0x" << statusWord(b)
                              << " offset=0x" << b.offset << " size=0x" << b.size << std::dec << std::endl;
                    ++b.statusReports;
                }
            }
            result = static_cast<int32_t>(statusWord(b));
            break;
        }
        default:
            break;
    }
    setReturnS32(ctx, result);
}

void sceSSyn_SetOutputMode(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

PS2_STUBS_AUDIO_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
