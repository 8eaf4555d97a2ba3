// Guest stdio handles: unsigned 32-bit handles from 1, each standing for a host stream opened by the
// stdio replacements and shared with fprintf and vfprintf.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ps2_stubs {

// The host stream behind a guest handle, or null (handle 0 or not open). The lock is held only for the
// look-up, so callers use the stream without it.
FILE* get_file_ptr(uint32_t handle);

}  // namespace ps2_stubs
