// Translated functions of the sample title's picture part (part_picture.S).
#include "sample_parts.h"

using namespace guest_kit;

void part_picture_init_0x110000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_picture_frame_0x111000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x110000u), &part_picture_init_0x110000},
    {sampleSlot(0x111000u), &part_picture_frame_0x111000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
