/*
 * Decides when a translated block may replace interpreted IOP code, and gathers check and coverage
 * data. The constructor indexes the usable blocks by start word; lookup compares a block with RAM
 * once and caches the answer in wordState, installedBlock and pageFlags. That cache is valid just
 * as long as onWrite hears of writes to RAM, or reset is called after a wholesale change. In check
 * mode IopAotShadow holds a block's writes back in a list, and compare sets its outcome against
 * the live state. Coverage works independently of the mode.
 */
#include "iop/iop_aot.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

namespace {
constexpr uint32_t kRamWords = IopMemory::kRamSize / 4;
constexpr uint32_t kPages = IopMemory::kRamSize / 256;
// One bit per instruction word: 8 words of 4 bytes make 32 bytes of RAM per coverage byte.
constexpr size_t kCoverageBytes = IopMemory::kRamSize / 32;

// A missing or short file leaves the remaining bits as they were; the vector's size must be set
// beforehand.
void readInto(const std::string& path, std::vector<uint8_t>& bits) {
    std::ifstream file(path, std::ios::binary);
    if (file) file.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
}

void writeRaw(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
}  // namespace

// The newest write covering the byte wins, hence the reverse walk; RAM answers if none does. After
// a 4-byte write of 0x11223344 at 0x100, byte 0x102 is the value shifted right by 16: 0x22.
uint8_t IopAotShadow::byteAt(uint32_t p) const {
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (p >= it->address && p - it->address < it->size) return static_cast<uint8_t>(it->value >> (8 * (p - it->address)));
    }
    uint8_t b = 0;
    memory.readRam(p, &b, 1);
    return b;
}

uint8_t IopAotShadow::r8(uint32_t a) {
    // Dropping the top three bits makes 0x80001000 and 0xA0001000 both mean 0x1000. Past the end
    // of RAM the result is 0, and the unsupported flag tells it from a 0 really read.
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p >= IopMemory::kRamSize) {
        unsupported = true;
        return 0;
    }
    return byteAt(p);
}

uint16_t IopAotShadow::r16(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p + 1 > IopMemory::kRamSize - 1) {
        unsupported = true;
        return 0;
    }
    return static_cast<uint16_t>(byteAt(p) | (byteAt(p + 1) << 8));
}

uint32_t IopAotShadow::r32(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p + 3 > IopMemory::kRamSize - 1) {
        unsupported = true;
        return 0;
    }
    return static_cast<uint32_t>(byteAt(p)) | (static_cast<uint32_t>(byteAt(p + 1)) << 8) |
           (static_cast<uint32_t>(byteAt(p + 2)) << 16) | (static_cast<uint32_t>(byteAt(p + 3)) << 24);
}

void IopAotShadow::write(uint32_t a, uint32_t value, uint32_t size) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (static_cast<uint64_t>(p) + size > IopMemory::kRamSize) {
        unsupported = true;
        return;
    }
    // A size of 4 skips the mask, since shifting a 32-bit 1 by 32 is undefined. Narrow values are
    // cut so that compare sees just the bytes stored: 0x12345678 with size 2 is kept as 0x5678.
    const uint32_t masked = size >= 4 ? value : value & ((1u << (8 * size)) - 1);
    writes.push_back({p, masked, size});
}

IopAot::IopAot(IopMemory& mem, const IopAotTable* const* tables) : memory(mem) {
    const auto setting = kivo::env::get("KIVO_IOP_AOT");
    if (setting) {
        // A setting that starts with 0 turns translation off and "check" selects check mode; an
        // unset variable or another text leaves it on.
        if (!setting->empty() && (*setting)[0] == '0') {
            modeValue = Off;
        } else if (*setting == "check") {
            modeValue = Check;
        }
    }
    size_t accepted = 0;
    for (size_t t = 0; tables != nullptr && tables[t] != nullptr; ++t) {
        for (size_t i = 0; i < tables[t]->count; ++i) {
            const IopAotBlock& block = tables[t]->blocks[i];
            // The 64-bit sum keeps a large instruction count from wrapping past the test. Later
            // code indexes RAM and the word and page tables by these addresses without testing
            // them again.
            if (block.address > 0x1FFFFFu ||
                static_cast<uint64_t>(block.address) + 4ull * block.instructionCount > IopMemory::kRamSize) {
                continue;
            }
            candidates[block.address / 4].push_back(&block);
            // The longest block tells onWrite how far before a write a block reaching it can
            // start.
            maxBlockBytes = std::max(maxBlockBytes, 4 * block.instructionCount);
            ++accepted;
        }
    }
    if (accepted == 0) modeValue = Off;
    wordState.assign(kRamWords, 0);
    installedBlock.assign(kRamWords, nullptr);
    pageFlags.assign(kPages, 0);
    const auto coverage = kivo::env::get("KIVO_IOP_COVERAGE");
    if (coverage && !coverage->empty()) {
        coverageOn = true;
        coverageDirectory = *coverage;
        coveredBits.assign(kCoverageBytes, 0);
        entryBits.assign(kCoverageBytes, 0);
        // Earlier results are loaded first, so coverage adds up over several runs.
        readInto(coverageDirectory + "/covered.bin", coveredBits);
        readInto(coverageDirectory + "/entries.bin", entryBits);
    }
    if (modeValue != Off) {
        std::fprintf(stderr, "[iop:aot] %zu translated blocks (%s)\n", accepted, modeValue == Check ? "check mode" : "on");
    }
}

// dumpCoverage reads RAM, so the IopMemory must still be alive here.
IopAot::~IopAot() {
    if (coverageOn) dumpCoverage();
    if (modeValue != Off) report();
}

// Wants a physical, aligned pc; 0x80001000 gets null. A word's state is 0 while undecided, 1 when
// no block fits and 2 when installedBlock holds the proved one. Several blocks may share a start
// address, and the first whose words equal RAM is installed.
const IopAotBlock* IopAot::lookup(uint32_t pc) {
    if (modeValue == Off || pc > 0x1FFFFFu || (pc & 3) != 0) return nullptr;
    const uint32_t w = pc / 4;
    if (wordState[w] == 1) return nullptr;
    if (wordState[w] == 2) return installedBlock[w];
    const auto it = candidates.find(w);
    if (it != candidates.end()) {
        const uint8_t* ram = memory.ramData();
        for (const IopAotBlock* block : it->second) {
            if (std::memcmp(ram + block->address, block->code, 4ull * block->instructionCount) == 0) {
                wordState[w] = 2;
                installedBlock[w] = block;
                const uint32_t last = block->address + 4 * block->instructionCount - 1;
                // Flags each page the block touches, not just its first, so a write to its tail
                // gets past onWrite's quick test.
                for (uint32_t page = block->address / 256; page <= last / 256; ++page) pageFlags[page] = 1;
                ++installed;
                return block;
            }
        }
        ++rejected;
    }
    // The miss is cached too, and its page flagged, so that code loaded here later clears the
    // state and is compared afresh.
    wordState[w] = 1;
    pageFlags[pc / 256] = 1;
    return nullptr;
}

// Looks back by maxBlockBytes, as a block that starts before the write may run into it. With a
// longest block of 64 bytes, a 4-byte write at 0x1000 scans words from 0xFC0 on. Page flags stay
// set after a drop, which costs an extra scan but misses nothing.
void IopAot::onWrite(uint32_t address, uint32_t length) {
    if (modeValue == Off || length == 0 || address > 0x1FFFFFu) return;
    const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(address) + length, IopMemory::kRamSize));
    const uint32_t start = address < maxBlockBytes ? 0 : address - maxBlockBytes;
    bool cached = false;
    for (uint32_t page = start / 256; page <= (end - 1) / 256 && !cached; ++page) cached = pageFlags[page] != 0;
    if (!cached) return;
    for (uint32_t w = start / 4; 4 * w < end; ++w) {
        if (wordState[w] == 2) {
            const IopAotBlock* block = installedBlock[w];
            // A block ending at or before the write is untouched: 4 instructions at 0xFF0 end at
            // 0x1000 and survive a write there, while 8 instructions are dropped.
            if (address >= block->address + 4 * block->instructionCount) continue;
            installedBlock[w] = nullptr;
            ++dropped;
        }
        wordState[w] = 0;
    }
}

void IopAot::reset() {
    std::fill(wordState.begin(), wordState.end(), 0);
    std::fill(installedBlock.begin(), installedBlock.end(), nullptr);
    std::fill(pageFlags.begin(), pageFlags.end(), 0);
}

void IopAot::report() const {
    std::fprintf(stderr,
                 "[iop:aot] blocks run %llu (%llu instructions), installed %llu, rejected %llu, dropped %llu; checked "
                 "%llu, mismatches %llu, unchecked %llu\n",
                 static_cast<unsigned long long>(blocksRun), static_cast<unsigned long long>(instructionsRun),
                 static_cast<unsigned long long>(installed), static_cast<unsigned long long>(rejected),
                 static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(checked),
                 static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(unchecked));
}

void IopAot::record(uint32_t pc, bool entry) {
    if (!coverageOn || pc > 0x1FFFFFu) return;
    // For pc 0x1234 the byte index is 0x91 and the bit number 5.
    const uint8_t bit = static_cast<uint8_t>(1u << ((pc >> 2) & 7));
    coveredBits[pc >> 5] |= bit;
    if (entry) entryBits[pc >> 5] |= bit;
    if (++recordCount % 0x2000000u == 0) dumpCoverage();
}

void IopAot::dumpCoverage() const {
    // The error code overload keeps a failed directory creation from throwing.
    std::error_code ignored;
    std::filesystem::create_directories(coverageDirectory, ignored);
    writeRaw(coverageDirectory + "/ram.bin", memory.ramData(), IopMemory::kRamSize);
    writeRaw(coverageDirectory + "/covered.bin", coveredBits.data(), coveredBits.size());
    writeRaw(coverageDirectory + "/entries.bin", entryBits.data(), entryBits.size());
    size_t count = 0;
    for (uint8_t b : coveredBits) count += static_cast<size_t>(std::popcount(b));
    std::fprintf(stderr, "[iop:aot] coverage: %zu instructions -> %s\n", count, coverageDirectory.c_str());
}

// Differences are gathered as shadow/live pairs, and an empty text means agreement. Register 0 is
// left out.
void IopAot::compare(const IopAotBlock& block, const IopCpuState& shadowState, const IopAotShadow& shadow,
                     const IopCpuState& liveState, const std::vector<IopAotShadow::Write>& writes,
                     uint32_t instructions) {
    if (++checked % 0x100000u == 0) report();
    std::string text;
    char piece[96];
    auto add = [&](const char* label, uint32_t a, uint32_t b) {
        if (a == b) return;
        std::snprintf(piece, sizeof(piece), " %s %08x/%08x", label, a, b);
        text += piece;
    };
    for (int r = 1; r < 32; ++r) {
        if (shadowState.gpr[r] != liveState.gpr[r]) {
            std::snprintf(piece, sizeof(piece), " r%d %08x/%08x", r, shadowState.gpr[r], liveState.gpr[r]);
            text += piece;
        }
    }
    add("hi", shadowState.hi, liveState.hi);
    add("lo", shadowState.lo, liveState.lo);
    add("pc", shadowState.pc, liveState.pc);
    add("pendingLoad", shadowState.pendingLoad, liveState.pendingLoad);
    // Register and value of a delayed load mean something just while one is pending, so stale
    // leftovers are not reported.
    if (liveState.pendingLoad) {
        add("pendingReg", shadowState.pendingReg, liveState.pendingReg);
        add("pendingValue", shadowState.pendingValue, liveState.pendingValue);
    }
    add("branchPending", shadowState.branchPending, liveState.branchPending);
    if (liveState.branchPending) add("branchTarget", shadowState.branchTarget, liveState.branchTarget);
    if (shadow.writes.size() != writes.size()) {
        add("writes", static_cast<uint32_t>(shadow.writes.size()), static_cast<uint32_t>(writes.size()));
    } else {
        // Writes must agree in order as well as content; the first difference is enough.
        for (size_t i = 0; i < writes.size(); ++i) {
            const auto& s = shadow.writes[i];
            const auto& l = writes[i];
            if (s.address != l.address || s.value != l.value || s.size != l.size) {
                std::snprintf(piece, sizeof(piece), " write%zu %x=%x(%u)/%x=%x(%u)", i, s.address, s.value, s.size,
                              l.address, l.value, l.size);
                text += piece;
                break;
            }
        }
    }
    if (text.empty()) return;
    // The counter keeps rising, but just the first 50 mismatches are printed.
    if (mismatches++ < 50) {
        std::fprintf(stderr, "[iop:aot] MISMATCH block %06x (%u instructions):%s\n", block.address, instructions,
                     text.c_str());
    }
}

}  // namespace kivo::iop::detail
