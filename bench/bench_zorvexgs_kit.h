// One GS local memory for every graphics-library benchmark in the program: the wrapped mapping exists
// once at a time, so the benchmark files share this one.
#pragma once

#include "GS/GSLocalMemory.h"

inline GSLocalMemory*& zvBenchMemorySlot() {
    static GSLocalMemory* mem = nullptr;
    return mem;
}

inline GSLocalMemory& zvBenchMemory() {
    GSLocalMemory*& mem = zvBenchMemorySlot();
    if (!mem)
        mem = new GSLocalMemory();
    return *mem;
}

// For a benchmark that builds a GS state, which owns a local memory of its own: the shared one goes
// until the next zvBenchMemory() makes it again.
inline void zvBenchReleaseMemory() {
    delete zvBenchMemorySlot();
    zvBenchMemorySlot() = nullptr;
}
