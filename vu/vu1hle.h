// vu1hle: native handlers that replace a whole known VU1 microprogram. A handler is found by the
// micro-memory image it was written for (the hash of all 16 KiB) and its entry pc. This game links
// none, so find answers none; the dispatcher's handler modes still run against the table.
#pragma once

#include <cstdint>

#include "vu/vu_state.h"

class PS2Memory;

namespace vu1hle {

// True: the whole program ran. False with `out` all ones: hand the program over to the translated
// code at the state's pc; false otherwise: declined. A null memory suppresses GIF output.
using Handler = bool (*)(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& out);

struct Entry {
    const char* name;
    uint64_t imageHash;  // vu1jit::hashBytes of the 16 KiB micro memory
    uint32_t pc;
    Handler fn;
};

// Adds a handler (static initialisation of a handler unit, or a test).
void registerHandler(const Entry& entry);
// The handler for this image and entry pc, or null; the image is identified once per generation.
Handler find(const uint8_t* micro, uint64_t generation, uint32_t pc, const char** name);
// Runs the handler under the VU's rounding toward zero with flush-to-zero and denormals-are-zero.
bool run(Handler handler, VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& out);

}  // namespace vu1hle
