// Translated functions of the sample title's sound part (part_sound.S).
#include "sample_parts.h"

using namespace guest_kit;

void part_sound_init_0x140000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_sound_frame_0x141000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x140000u), &part_sound_init_0x140000},
    {sampleSlot(0x141000u), &part_sound_frame_0x141000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
