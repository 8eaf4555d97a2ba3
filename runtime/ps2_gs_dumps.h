// GS captures and VRAM dumps, driven once per host frame on the main thread.
//
// A capture records what the GS receives over a span of vsyncs into a set of files beside a base path
// P: GS local memory before (P.before.bin) and after (P.after.bin), the drawn primitives (P.prims),
// the recording of the backend calls (P.gsr), the raw GS command dump (P.gs, whose header is written
// here) and its transfer tags (P.tags). The formats of the primitive, recording, raw-record and tag
// writers belong to the GS front end; it hands its writers over with setGsCaptureWriters, and every
// writer it leaves empty is skipped.
//
// Threads: everything here runs on the main thread, except the SIGUSR2 handler, which only sets an
// atomic flag. The GS front end writes into the capture files from its own threads while a capture
// runs; it is detached from them before they are flushed and closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "runtime/ps2_dumps.h"

class GS;
struct GSRegisters;

struct GsCaptureWriters {
    // The primitive file (null detaches it) and the base path for its VRAM snapshots (may be empty).
    std::function<void(std::FILE* prims, const std::string& vramPath)> setCaptureFile;
    // The GSR1 recorder; empty when no recording backend exists.
    std::function<void(const std::string& path)> startRecording;
    std::function<void()> stopRecording;
    // The raw command dump: its file (null detaches it), its tag file, and the records written here.
    std::function<void(std::FILE* raw)> setRawFile;
    std::function<void(std::FILE* tags)> setTagsFile;
    std::function<void()> finishTagsFile;
    std::function<void()> rawWriteState;
    // Appends a vsync record; when empty the two bytes (1, 0) are appended here, since nothing else
    // writes the raw file then.
    std::function<void()> rawVsync;
};
void setGsCaptureWriters(GsCaptureWriters writers);

// KIVO_GS_CAPTURE: START[+FRAMES]:PATH or ?ADDR=VALUE[&ADDR=VALUE...][@DELAY][+FRAMES]:PATH.
struct GsCaptureRequest {
    uint64_t startVsync = 0;  // all ones while a conditional capture waits
    uint64_t frames = 1;
    bool conditional = false;
    std::vector<ps2_diag::MemoryCondition> conditions;
    uint64_t delay = 0;
    std::string path;
};
bool parseGsCaptureRequest(const std::string& text, GsCaptureRequest& out, std::string& error);

// KIVO_DUMP_VRAM_AT: ADDR:VALUE[+FRAMES]:PATH.
struct VramDumpTrigger {
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t frames = 1;
    std::string path;
};
bool parseDumpVramAt(const std::string& text, VramDumpTrigger& out, std::string& error);

// KIVO_DUMP_VRAM: TICK:PATH entries separated by ';'.
struct VramDumpAtTick {
    uint64_t tick = 0;
    std::string path;
};
std::vector<VramDumpAtTick> parseDumpVram(const std::string& text, std::vector<std::string>& errors);

// The block of a ".gs" file that holds the privileged registers: 8,192 bytes laid out as the console's
// 0x12000000 register window, each register a 64-bit little-endian value at its offset (PMODE +0x00,
// SMODE1 +0x10 (the video mode the graphics library places the picture by), SMODE2 +0x20, DISPFB1
// +0x70, DISPLAY1 +0x80, DISPFB2 +0x90, DISPLAY2 +0xA0, BGCOLOR +0xE0, CSR with its FIELD bit +0x1000);
// every other byte is zero. It follows local memory in the header, and a register record (byte 0x03,
// then the whole block) stands before each vsync record at which one of them changed, so a reader
// knows what the display showed at every vsync.
constexpr std::size_t kGsRawRegisterBlockSize = 8192;
constexpr uint8_t kGsRawRegisterRecord = 0x03;
std::vector<uint8_t> gsRawRegisterBlock(const GSRegisters& registers);

// The first 4,202,965 bytes of a ".gs" file: the header words, GS local memory, and the register block
// (zeros without registers).
std::vector<uint8_t> gsRawDumpHeader(const uint8_t* gsMemory, const GSRegisters* registers = nullptr);

// Once per frame, first of the frame's diagnostics. gsMemory is PS2Memory's 4 MiB GS memory, gs may
// be null (local memory then comes from gsMemory).
void gsCaptureAtTick(uint64_t vsync, const uint8_t* gsMemory, const uint8_t* mainMemory, GS* gs);
// Once per frame: GS local memory dumps once the word at the KIVO_DUMP_VRAM_AT address reaches its value.
void dumpVramAt(const uint8_t* mainMemory, GS& gs, uint64_t vsync);
// Serves, and forgets, every KIVO_DUMP_VRAM request whose tick has come.
void dumpGsVramAtTick(uint64_t tick, GS* gs, const uint8_t* gsLocalMemory);

// SIGUSR2 requests a capture when KIVO_GS_CAPTURE_SIGNAL starts with '1' and is ignored otherwise, so a
// stray signal never ends the game. Idempotent; gsCaptureAtTick and requestGsCaptureFromHost call it
// too, but the host loop should call it before it starts the game thread.
void installGsCaptureSignal();
// The host loop's capture key (F7, or Select held with L2 pressed): requests a capture directly, without
// a signal, and logs the request. Served by the next gsCaptureAtTick.
void requestGsCaptureFromHost();
bool gsCaptureRunning();

// Test hook: closes a running capture's files without writing more, forgets the parsed switches, the
// counters and the writers.
void resetGsDumpSwitchesForTesting();
