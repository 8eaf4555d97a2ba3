// Translated functions of the sample title's input part (part_input.S).
#include "sample_parts.h"

using namespace guest_kit;

// Neither function does more than return to its guest caller through jrRa, and a static
// initialiser puts them in the function table at 0x160000 and 0x161000 during program start.
void part_input_init_0x160000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_input_frame_0x161000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x160000u), &part_input_init_0x160000},
    {sampleSlot(0x161000u), &part_input_frame_0x161000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
