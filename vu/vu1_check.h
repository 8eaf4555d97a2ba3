// The VU1 run checker: repeats a run of the lean driver and the translated chunks on the cycle-level
// interpreter, from copies of the state and data memory taken before it, and reports where the two
// disagree ("[vu1:check] " lines and replayable vector files).
#pragma once

#include <cstdint>

#include "vu/vu_state.h"

class PS2Memory;
class GS;

// `before` holds the run's TOP and ITOP; `dataBefore` is the 16 KiB data memory before the run; `pc`
// counts for a start only. The reference gets the run's own cycle budget, so a run that ended within
// it is never compared with a reference cut short.
void checkVu1Run(PS2Memory& memory, GS& gs, const VU1State& after, bool start, const VU1State& before,
                 const uint8_t* dataBefore, uint32_t pc, uint32_t budget = 0x10000);

struct Vu1CheckCounts {
    uint64_t checked, mismatches;
};
Vu1CheckCounts vu1CheckCounts();
