// VU1 run statistics (KIVO_TRACE_VU1_STATS) and the program recorder (KIVO_DUMP_VU1_PROGRAMS). Both
// only watch: nothing here changes a run. Counters are atomic and the maps locked, so any thread that
// runs VU1 may record while the host loop takes the text.
#pragma once

#include <cstdint>
#include <string>

class PS2Memory;

void ps2Vu1RecordProgramStart(uint32_t pc);
void ps2Vu1RecordContinue(uint32_t pc);
void ps2Vu1RecordRunStats(bool ended, uint64_t cycles);
void ps2Vu1RecordMpg(uint32_t address, uint32_t size);
// Start pc of the program running on this thread; bit 31 set when it was entered by a continue.
uint32_t ps2Vu1CurrentProgram();
// The period's statistics line (no line feed), or "" when statistics are off; starts a new period.
std::string ps2Vu1TakeRunStats();
// Records the micro-memory image and the entry pc; returns the image hash, 0 when recording is off.
uint64_t recordVu1Program(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory, uint32_t pc);
