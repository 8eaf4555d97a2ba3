// The built handler table and the hand-written handlers it names (inside the handler module).
#pragma once

#include <vector>

#include "vu/vu1hle.h"

namespace vu1hle {

// The hand-written rows, then the generated rows registered so far, in their order.
const std::vector<Entry>& builtEntries();
// The lookup's image records describe row numbers of one table: a table that changed forgets them.
void forgetImagesForTable();

enum class MapVariant : uint8_t { Lit = 0, Prelit = 1, LitAdditive = 2 };
template <MapVariant Variant, uint32_t StopPc>
bool tq2Map(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
bool tq2CharOutput(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
bool tq2CharPointLights(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
bool tq2CharDirLights(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
template <bool Two>
bool vnSkin(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
bool vnSkinPlain(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);
bool vn2Strip(VU1State& state, uint8_t* vuData, PS2Memory* memory, uint32_t top, uint64_t& cycles);

}  // namespace vu1hle
