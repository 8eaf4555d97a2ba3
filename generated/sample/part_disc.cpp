// Translated functions of the sample title's disc part (part_disc.S).
#include "sample_parts.h"

using namespace guest_kit;

// Both functions only return to the guest caller through jrRa, without using guest memory or the
// runtime, and static initialisation enters them in the function table at 0x130000 and 0x131000.
void part_disc_init_0x130000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_disc_frame_0x131000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x130000u), &part_disc_init_0x130000},
    {sampleSlot(0x131000u), &part_disc_frame_0x131000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
