// Translated functions of the sample title's iop part (part_iop.S).
#include "sample_parts.h"

using namespace guest_kit;

void part_iop_init_0x120000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_iop_frame_0x121000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x120000u), &part_iop_init_0x120000},
    {sampleSlot(0x121000u), &part_iop_frame_0x121000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
