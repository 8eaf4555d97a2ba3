// The guest format engine: a guest printf-style format with its arguments taken from guest registers,
// the guest stack or a guest va_list, rendered one directive at a time by the host snprintf. It never
// writes guest memory and keeps no state between calls; the formatted-output replacements decide where
// the text goes and how much of it.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace ps2_stubs {

// Width and precision beyond this are taken as this, so a guest "%*d" of 0x7FFFFFFF renders 64 KiB of
// padding instead of asking for a 2 GiB buffer.
constexpr int32_t kFormatFieldCap = 0x10000;

// The two fetches of one argument source. next32 clears `readable` when the argument's word could not
// be read (an "s" argument then prints "(null)"); an unreadable word is 0 and still consumed.
struct Ps2ArgFetch {
    void* state;
    uint32_t (*next32)(void* state, bool& readable);
    uint64_t (*next64)(void* state);
};

// Arguments in slots: 0-7 are $a0-$a3 and $t0-$t3 (low 32 bits), slot n >= 8 the word at
// $sp + 16 + 4 * (n - 8). A 64-bit value starts at an even slot.
struct Ps2VarArgCursor {
    uint8_t* rdram;
    const R5900Context* ctx;
    PS2Runtime* runtime;
    uint32_t stackBase;
    uint32_t nextSlot;

    uint32_t nextU32(bool& readable);
    uint32_t nextU32() {
        bool readable = true;
        return nextU32(readable);
    }
    uint64_t nextU64();
};

// A guest va_list: every argument in an 8-byte cell; a 64-bit value starts at a multiple of 8.
struct Ps2VaListReader {
    uint8_t* rdram;
    PS2Runtime* runtime;
    uint32_t address;

    uint32_t nextU32(bool& readable);
    uint64_t nextU64();
};

// `format` is a host string (already read out of guest memory); null gives "".
std::string formatPs2StringCore(uint8_t* rdram, PS2Runtime* runtime, const char* format, const Ps2ArgFetch& fetch);
std::string formatPs2StringWithArgs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* format,
                                    int firstSlot);
std::string formatPs2StringWithVaList(uint8_t* rdram, PS2Runtime* runtime, const char* format, uint32_t vaList);

}  // namespace ps2_stubs
