// Raw GS command dump: every GIF packet and register write that reaches the main GS, vsync markers
// and a replayable register snapshot, written as records into a file the capture opens, plus one
// JSON line per packet saying where it came from.
//
// Records: packet = 0x00, 0x03, u32 length, bytes; vsync = 0x01, 0x00. Each record is written whole
// under one lock, so a vsync from the main thread never lands inside a packet record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

class GS;

struct KivoGifOrigin {
    uint32_t dmaKind;  // 1 VIF1, 2 GIF
    uint32_t chain;
    uint32_t eePc;
    uint32_t eeRa;
    uint32_t callers[4];
};
static_assert(sizeof(KivoGifOrigin) == 32);

// The caller owns and closes the streams. Removing the raw file returns only once no writer holds it.
void kivoGsSetRawFile(std::FILE* file);
void kivoGsSetTagsFile(std::FILE* file);  // restarts the record numbering at 0
void kivoGsFinishTagsFile();              // detaches and flushes the tags file
bool kivoGsRawActive();
void kivoGsSetOrigin(const KivoGifOrigin& origin);
void kivoGsSetBatchData(const uint32_t* words);
void kivoGsRawVsync();
void kivoGsRawWriteState();

// Front-end side: the main instance, every register write it decodes, and the records it writes.
void kivoGsRawSetMainInstance(GS* gs);
void kivoGsRawForgetInstance(GS* gs);
bool kivoGsRawIsMain(const GS* gs);
// Every register write of the main instance lands here, file or not: inline, since it is on the
// decoder's path. The table is read by the state snapshot from the capture's thread.
namespace kivo_gs_raw {
extern std::atomic<const GS*> mainInstance;
extern std::array<std::atomic<uint64_t>, 256> lastValue;
extern std::array<std::atomic<bool>, 256> written;
}  // namespace kivo_gs_raw
inline void kivoGsRawNoteRegister(const GS* gs, uint8_t reg, uint64_t value) {
    if (kivo_gs_raw::mainInstance.load(std::memory_order_relaxed) != gs) return;
    kivo_gs_raw::lastValue[reg].store(value, std::memory_order_relaxed);
    kivo_gs_raw::written[reg].store(true, std::memory_order_relaxed);
}
void kivoGsRawPacket(const uint8_t* data, uint32_t size, uint32_t path);
void kivoGsRawRegisterWrite(uint8_t reg, uint64_t value);
