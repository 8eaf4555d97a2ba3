/*
 * Writes GIF packets, register writes, vsync markers and a register snapshot as records into one
 * stream, and a JSON line per GIF packet into another. The submitting thread first sets the
 * packet's origin in thread-local storage; kivoGsRawPacket then writes the line and the record
 * under one lock, so the two stay in step. An atomic flag lets some callers leave early without
 * the lock, but the stream pointer is what decides and is tested again under it.
 */
#include "gs/gs_raw_dump.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gs/gs.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

// The written flags tell a register that holds 0 from one that was never set; the snapshot leaves
// out the latter.
std::atomic<const GS*> kivo_gs_raw::mainInstance{nullptr};
std::array<std::atomic<uint64_t>, 256> kivo_gs_raw::lastValue{};
std::array<std::atomic<bool>, 256> kivo_gs_raw::written{};

namespace {

// Guards both streams and the record counter. Taken last: packet records are written with the intake
// mutex of the main GS held.
std::mutex g_rawMutex;
std::FILE* g_raw = nullptr;
std::FILE* g_tags = nullptr;
// Counts packet records, including snapshots and single register writes, but not vsyncs. Those two
// get no tags line, so the numbers in the tags file can skip.
uint32_t g_records = 0;
std::atomic<bool> g_rawActive{false};
auto& g_main = kivo_gs_raw::mainInstance;
auto& g_regValue = kivo_gs_raw::lastValue;
auto& g_regWritten = kivo_gs_raw::written;

// Per thread, so packets submitted by different threads keep their own origins. A value stays
// until it is replaced, and a packet without a new origin repeats the last one.
thread_local KivoGifOrigin t_origin{};
thread_local uint32_t t_batch[4] = {0, 0, 0, 0};

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One packet record: the header and the bytes in one write call under the lock.
void writePacketRecordLocked(const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> record;
    record.reserve(6u + size);
    record.push_back(0x00);
    record.push_back(0x03);
    // Length in little-endian order: 0x120 is written as 20 01 00 00.
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(size >> (8 * i)));
    record.insert(record.end(), data, data + size);
    std::fwrite(record.data(), 1, record.size(), g_raw);
    ++g_records;
}

// The quotes are part of the result because JSON has no hexadecimal numbers: 255 becomes "0xff".
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "\"0x%x\"", v);
    return text;
}

// Has to run before the packet record is written: g_records is then the zero-based number of the
// record that follows.
void writeTagsLineLocked(uint32_t path) {
    const KivoGifOrigin& o = t_origin;
    std::string line = "{\"transfer\":" + std::to_string(g_records) + ",\"path\":" + std::to_string(path);
    line += ",\"dma\":";
    line += o.dmaKind == 1 ? "\"vif1\"" : o.dmaKind == 2 ? "\"gif\"" : "\"?\"";
    line += ",\"chain\":" + hex(o.chain) + ",\"ee_pc\":" + hex(o.eePc) + ",\"ee_ra\":" + hex(o.eeRa);
    line += ",\"callers\":[" + hex(o.callers[0]) + "," + hex(o.callers[1]) + "," + hex(o.callers[2]) + "," +
            hex(o.callers[3]) + "]";
    if (path == 1) {
        // Path 1 packets come from an XGKICK: the program is the one the submitting thread runs, the kick
        // registers are the last kick of any thread.
        const uint32_t program = ps2Vu1CurrentProgram();
        char vu1[32];
        // The top bit of the program value turns into a prefix: 0x80000040 prints as "cont:0x40".
        std::snprintf(vu1, sizeof(vu1), "\"%s0x%x\"", (program & 0x80000000u) ? "cont:" : "", program & 0x7FFFFFFFu);
        line += ",\"vu1\":";
        line += vu1;
        line += ",\"kick_pc\":" + hex(g_vu1LastKickPc.load(std::memory_order_relaxed)) +
                ",\"kick_qw\":" + hex(g_vu1LastKickSource.load(std::memory_order_relaxed));
        line += ",\"data\":[" + hex(t_batch[0]) + "," + hex(t_batch[1]) + "," + hex(t_batch[2]) + "," +
                hex(t_batch[3]) + "]";
    }
    line += "}\n";
    std::fputs(line.c_str(), g_tags);
}

// The registers of a replayable snapshot, in replay order (PRIM last).
constexpr uint8_t kStateRegisters[] = {0x06, 0x07, 0x08, 0x09, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                       0x1A, 0x1B, 0x1C, 0x22, 0x34, 0x35, 0x36, 0x37, 0x3B, 0x3D,
                                       0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
                                       0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x00};
static_assert(sizeof(kStateRegisters) == 37);

}  // namespace

void kivoGsSetRawFile(std::FILE* file) {
    std::lock_guard<std::mutex> lock(g_rawMutex);
    g_raw = file;
    g_rawActive.store(file != nullptr, std::memory_order_release);
}

void kivoGsSetTagsFile(std::FILE* file) {
    std::lock_guard<std::mutex> lock(g_rawMutex);
    g_tags = file;
    g_records = 0;
}

void kivoGsFinishTagsFile() {
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (g_tags) std::fflush(g_tags);
    g_tags = nullptr;
}

bool kivoGsRawActive() { return g_rawActive.load(std::memory_order_acquire); }

void kivoGsSetOrigin(const KivoGifOrigin& origin) { t_origin = origin; }

// Copies four words; a null pointer keeps the previous ones.
void kivoGsSetBatchData(const uint32_t* words) {
    if (words) std::memcpy(t_batch, words, sizeof(t_batch));
}

void kivoGsRawVsync() {
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (!g_raw) return;
    static const uint8_t record[2] = {0x01, 0x00};
    std::fwrite(record, 1, sizeof(record), g_raw);
}

// Packs the last known register values into one packet record, so a replay can begin from this
// state. Nothing is written if no listed register has been set.
void kivoGsRawWriteState() {
    if (!kivoGsRawActive()) return;
    // A backend that takes undecoded commands may keep the registers itself, so its values replace
    // those in the table first.
    if (GS* gs = const_cast<GS*>(g_main.load(std::memory_order_acquire))) {
        std::vector<std::pair<uint8_t, uint64_t>> pairs;
        if (gs->copyBackendRegisterState(pairs)) {
            for (const auto& [reg, value] : pairs) {
                // The value goes in before the flag, and the release store pairs with the acquire
                // load below: a reader that sees the flag also sees this value.
                g_regValue[reg].store(value, std::memory_order_relaxed);
                g_regWritten[reg].store(true, std::memory_order_release);
            }
        }
    }
    std::vector<uint8_t> packet;
    // Holds the place of the tag's first 8 bytes, which are filled in once the number of registers
    // is known.
    put64(packet, 0);
    put64(packet, 0x0E);
    uint32_t count = 0;
    for (uint8_t reg : kStateRegisters) {
        if (!g_regWritten[reg].load(std::memory_order_acquire)) continue;
        put64(packet, g_regValue[reg].load(std::memory_order_relaxed));
        put64(packet, reg);
        ++count;
    }
    if (count == 0) return;
    // The list has 37 registers, so the count stays far below bit 15. With all of them the word is
    // 0x1000000000008025.
    const uint64_t tag = uint64_t{count} | 0x1000000000008000ull;
    std::memcpy(packet.data(), &tag, 8);
    std::lock_guard<std::mutex> lock(g_rawMutex);
    // The packet was built without the lock and the file may have been removed meanwhile, so the
    // stream is checked again.
    if (g_raw) writePacketRecordLocked(packet.data(), static_cast<uint32_t>(packet.size()));
}

void kivoGsRawSetMainInstance(GS* gs) { g_main.store(gs, std::memory_order_release); }

// Clears the pointer only if it still names gs, so destroying an older instance doesn't detach a
// newer one. The exchange overwrites `expected` on failure, hence the local copy.
void kivoGsRawForgetInstance(GS* gs) {
    const GS* expected = gs;
    g_main.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool kivoGsRawIsMain(const GS* gs) { return g_main.load(std::memory_order_relaxed) == gs; }

void kivoGsRawPacket(const uint8_t* data, uint32_t size, uint32_t path) {
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (!g_raw) return;
    if (g_tags) writeTagsLineLocked(path);
    writePacketRecordLocked(data, size);
}

// Wraps one write in the same packet form as the snapshot, with a count of 1 and one value and
// register pair: 32 bytes in all.
void kivoGsRawRegisterWrite(uint8_t reg, uint64_t value) {
    if (!kivoGsRawActive()) return;
    uint8_t packet[32];
    const uint64_t words[4] = {0x1000000000008001ull, 0x0E, value, reg};
    std::memcpy(packet, words, sizeof(packet));
    std::lock_guard<std::mutex> lock(g_rawMutex);
    if (g_raw) writePacketRecordLocked(packet, sizeof(packet));
}
