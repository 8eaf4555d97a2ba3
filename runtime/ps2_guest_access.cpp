/*
 * Defines the guest's 8, 16, 32 and 64-bit loads and stores, with one macro producing a load, a
 * store and their two cold helpers for each width. An access first takes the coarse test
 * Ps2MayBeSpecialAddress; a hit goes to the helper, where Ps2IsSpecialAddress decides between the
 * runtime call and the same masked access that the short path makes. The coarse test must
 * therefore accept every address the exact one accepts, or a special address would be served from
 * main memory. The helper stores pc in ctx just before the runtime call, so that call sees the
 * accessing instruction's address; accesses that end in main memory leave ctx->pc untouched.
 */
#include "runtime/ps2_runtime.h"

// Each access tests the address class first and leaves for the rest of the test only in the classes
// that hold special addresses; that part and the runtime call live in a cold function of their own, so
// the main-memory path is the class test, the masked access and a return, with no argument shuffling
// for the slow call ahead of it.
#define KIVO_GUEST_ACCESS(bits, type, load, store, fastRead, fastWrite)                                      \
    namespace {                                                                                              \
    [[gnu::noinline, gnu::cold]] type guestLoadRare##bits(uint8_t* memory, R5900Context* ctx,                \
                                                         PS2Runtime* runtime, uint32_t pc, uint32_t address) { \
        if (Ps2IsSpecialAddress(address)) {                                                                  \
            ctx->pc = pc;                                                                                    \
            return runtime->load(memory, ctx, address);                                                      \
        }                                                                                                    \
        return fastRead;                                                                                     \
    }                                                                                                        \
    [[gnu::noinline, gnu::cold]] void guestStoreRare##bits(uint8_t* memory, R5900Context* ctx,               \
                                                          PS2Runtime* runtime, uint32_t pc, uint32_t address, \
                                                          type value) {                                      \
        if (Ps2IsSpecialAddress(address)) {                                                                  \
            ctx->pc = pc;                                                                                    \
            runtime->store(memory, ctx, address, value);                                                     \
            return;                                                                                          \
        }                                                                                                    \
        fastWrite;                                                                                           \
    }                                                                                                        \
    }                                                                                                        \
    type ps2GuestLoad##bits(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc,            \
                            uint32_t address) {                                                              \
        if (Ps2MayBeSpecialAddress(address)) [[unlikely]]                                                    \
            return guestLoadRare##bits(memory, ctx, runtime, pc, address);                                   \
        return fastRead;                                                                                     \
    }                                                                                                        \
    void ps2GuestStore##bits(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc,           \
                             uint32_t address, type value) {                                                 \
        if (Ps2MayBeSpecialAddress(address)) [[unlikely]] {                                                  \
            guestStoreRare##bits(memory, ctx, runtime, pc, address, value);                                  \
            return;                                                                                          \
        }                                                                                                    \
        fastWrite;                                                                                           \
    }

// The last two arguments are pasted as text into both the public function and its cold helper, so
// they must use the macro's own parameter names memory, address and value; renaming one there
// breaks these lines. Each access still evaluates its expression at most once, since the two
// copies sit on separate paths. With bits = 8 the pasting yields ps2GuestLoad8 and guestLoadRare8,
// the latter local to this source file. Masking makes addresses that differ only in bits outside
// kPs2MainMemoryMask reach the same byte. The macro supplies the semicolon after the write and
// ends with a function body, so none follows here.
KIVO_GUEST_ACCESS(8, uint8_t, Load8, Store8, memory[address & kPs2MainMemoryMask],
                  memory[address & kPs2MainMemoryMask] = value)
KIVO_GUEST_ACCESS(16, uint16_t, Load16, Store16, Ps2FastRead16(memory, address), Ps2FastWrite16(memory, address, value))
KIVO_GUEST_ACCESS(32, uint32_t, Load32, Store32, Ps2FastRead32(memory, address), Ps2FastWrite32(memory, address, value))
KIVO_GUEST_ACCESS(64, uint64_t, Load64, Store64, Ps2FastRead64(memory, address), Ps2FastWrite64(memory, address, value))
