// Entry points of the GS side of the library that live beside the GS code.
#pragma once

#include "common/Types.h"

// `size` bytes of memory seen `repeat` times back to back, so that code running past the end of GS
// local memory lands on its start without wrap-around arithmetic. Null on any failure, with a line on
// standard error and nothing left open or mapped. One mapping exists at a time.
void* GSAllocateWrappedMemory(size_t size, size_t repeat);
void GSFreeWrappedMemory(void* ptr, size_t size, size_t repeat);

// Test seam: makes step `step` of the next GSAllocateWrappedMemory calls fail as the system call would
// (1 create, 2 size, 3 map, 4 mirror); 0 switches it off.
void GSWrappedMemoryFailStepForTesting(int step);
