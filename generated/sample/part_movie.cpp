// Translated functions of the sample title's movie part (part_movie.S).
#include "sample_parts.h"

using namespace guest_kit;

void part_movie_init_0x150000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

void part_movie_frame_0x151000(uint8_t*, R5900Context* ctx, PS2Runtime*) { jrRa(ctx); }

namespace {

const PS2FunctionTableEntry kEntries[] = {
    {sampleSlot(0x150000u), &part_movie_init_0x150000},
    {sampleSlot(0x151000u), &part_movie_frame_0x151000},
};

const bool kTableFilled = (ps2FillFunctionTable(kEntries, sizeof(kEntries) / sizeof(kEntries[0])), true);

}  // namespace
