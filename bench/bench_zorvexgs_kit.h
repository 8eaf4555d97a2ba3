// One GS local memory for every graphics-library benchmark in the program: the wrapped mapping exists
// once at a time, so the benchmark files share this one.
#pragma once

#include "GS/GSLocalMemory.h"

inline GSLocalMemory& zvBenchMemory() {
    static GSLocalMemory* mem = new GSLocalMemory();
    return *mem;
}
