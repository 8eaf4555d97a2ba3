// The SPU2's register window, sound memory, transfer port, DMA, ADMA queue and address interrupt.
#include "iop/iop_spu2.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kMask = Spu2::kAddressMask;

// The first KIVO_TRACE_SPU2 register writes of the process are printed.
std::atomic<uint64_t> g_traceWrites{0};

// Parsed once per process. An unset variable or text that is not a number gives 0, which turns the
// trace off.
uint64_t traceBudget() {
    static const uint64_t budget = [] {
        const auto text = kivo::env::get("KIVO_TRACE_SPU2");
        if (!text) return uint64_t{0};
        return kivo::env::parseNumber(*text).value_or(0);
    }();
    return budget;
}

}  // namespace

// Static, so all instances add to the same counters, and reset does not clear them.
Spu2::AdmaCounters Spu2::g_adma;

void Spu2::reset() {
    std::fill(soundRam.begin(), soundRam.end(), uint16_t{0});
    regs.fill(0);
    for (Core& core : cores) core = Core();
    // These registers start at 0x7FFF, so the loop has to come after the fill that zeroes regs.
    for (uint32_t offset : {0x768u, 0x76Au, 0x76Cu, 0x76Eu, 0x790u, 0x792u, 0x794u, 0x796u}) {
        regs[offset >> 1] = 0x7FFF;
    }
    irqInfo = 0;
    activeVoices = 0;
    coreEnableMask = 0;
    nextSampleCycle = 0;
    // The lock covers just the ring fields; everything above is reset without it.
    std::lock_guard<std::mutex> lock(ringMutex);
    ringHead = 0;
    ringFrames = 0;
}

// Joins two 16-bit registers into one bit per voice, 24 in all. Low half 0x0001 and high half
// 0x0002 give 0x20001, voices 0 and 17.
uint32_t Spu2::maskOf(int core, uint32_t reg) const {
    const uint32_t offset = static_cast<uint32_t>(core & 1) * 0x400u + (reg & ~1u);
    return shadow(offset) | (static_cast<uint32_t>(shadow(offset + 2) & 0xFFu) << 16);
}

uint16_t Spu2::read16(uint32_t address) {
    const uint32_t offset = address & 0x7FEu;
    // Core 1 repeats core 0's layout 0x400 higher: offset 0x5A8 becomes core 1, register 0x1A8.
    // The untouched offset goes along for the shadow lookup.
    if (offset < 0x760u) return readCoreRegister(offset > 0x3FFu ? 1 : 0, offset & 0x3FEu, offset);
    switch (offset) {
        // The current level is read at a different offset from the one that sets the volume:
        // write16 takes this one at 0x760.
        case 0x770u: return static_cast<uint16_t>(cores[0].masterVolume[0].level);
        case 0x772u: return static_cast<uint16_t>(cores[0].masterVolume[1].level);
        case 0x798u: return static_cast<uint16_t>(cores[1].masterVolume[0].level);
        case 0x79Au: return static_cast<uint16_t>(cores[1].masterVolume[1].level);
        case 0x7C2u: return irqInfo;
        default: return shadow(offset);
    }
}

uint16_t Spu2::readCoreRegister(int c, uint32_t reg, uint32_t offset) {
    Core& core = cores[c];
    if (reg < 0x180u) {
        // Each voice has 16 bytes here, so reg >> 4 runs from 0 to 23 below 0x180.
        const Voice& voice = core.voices[reg >> 4];
        switch (reg & 0xEu) {
            case 0xAu: return static_cast<uint16_t>(voice.envelopeLevel);
            case 0xCu: return static_cast<uint16_t>(voice.volumeLeft.level);
            case 0xEu: return static_cast<uint16_t>(voice.volumeRight.level);
            default: return shadow(offset);
        }
    }
    if (reg >= 0x1C0u && reg < 0x2E0u) {
        // Each voice has 12 bytes here: start, loop and next address, each with its high half
        // first. Register 0x1D2 is 18 bytes in, so it is voice 1, sub 6, the low half of
        // loopAddress.
        const Voice& voice = core.voices[(reg - 0x1C0u) / 12];
        const uint32_t sub = (reg - 0x1C0u) % 12;
        const uint32_t value = sub < 4 ? voice.startAddress : sub < 8 ? voice.loopAddress : voice.nextAddress;
        return (sub & 2u) == 0 ? static_cast<uint16_t>((value >> 16) & 0xFu) : static_cast<uint16_t>(value);
    }
    switch (reg) {
        case 0x1A8u: return static_cast<uint16_t>((core.transferAddress >> 16) & 0xFu);
        case 0x1AAu: return static_cast<uint16_t>(core.transferAddress);
        case 0x1ACu: {
            // Reading has a side effect: the address moves to the next word and wraps at the end
            // of sound memory.
            const uint16_t word = soundRam[core.transferAddress];
            core.transferAddress = (core.transferAddress + 1) & kMask;
            return word;
        }
        case 0x340u: return static_cast<uint16_t>(core.endFlags);
        case 0x342u: return static_cast<uint16_t>((core.endFlags >> 16) & 0xFFu);
        case 0x344u:
            // Busy wins over done, and done shows only while the DMA bits 0x30 of attr are set.
            if (core.dmaBusy) return 0x400u;
            if (!core.dmaDone) return 0;
            return (core.attr & 0x30u) != 0 ? 0x80u : 0;
        default: return shadow(offset);
    }
}

void Spu2::write16(uint32_t address, uint16_t value) {
    const uint32_t offset = address & 0x7FEu;
    // Recorded for every offset before any side effect, including registers that have no case
    // below.
    regs[offset >> 1] = value;
    // The budget is tested first, so the shared counter stays untouched while tracing is off. The
    // count needs no ordering with other memory, hence the relaxed add.
    if (traceBudget() != 0 && g_traceWrites.fetch_add(1, std::memory_order_relaxed) < traceBudget()) {
        std::fprintf(stderr, "[spu2:w] off=0x%03x val=0x%04x\n", offset, value);
    }
    if (offset < 0x760u) {
        writeCoreRegister(offset > 0x3FFu ? 1 : 0, offset & 0x3FEu, value);
        return;
    }
    switch (offset) {
        case 0x760u: cores[0].masterVolume[0].set(value); break;
        case 0x762u: cores[0].masterVolume[1].set(value); break;
        case 0x788u: cores[1].masterVolume[0].set(value); break;
        case 0x78Au: cores[1].masterVolume[1].set(value); break;
        default: break;
    }
}

void Spu2::writeCoreRegister(int c, uint32_t reg, uint16_t value) {
    Core& core = cores[c];
    if (reg < 0x180u) {
        Voice& voice = core.voices[reg >> 4];
        switch (reg & 0xEu) {
            case 0x0u: voice.volumeLeft.set(value); break;
            case 0x2u: voice.volumeRight.set(value); break;
            case 0x4u: voice.pitch = value; break;
            case 0x6u: voice.adsr1 = value; break;
            case 0x8u: voice.adsr2 = value; break;
            default: break;
        }
        return;
    }
    if (reg >= 0x1C0u && reg < 0x2E0u) {
        Voice& voice = core.voices[(reg - 0x1C0u) / 12];
        const uint32_t sub = (reg - 0x1C0u) % 12;
        uint32_t& field = sub < 4 ? voice.startAddress : sub < 8 ? voice.loopAddress : voice.nextAddress;
        if ((sub & 2u) == 0) {
            // Replaces bits 16 to 19 and keeps the low half, so the two halves may be written in
            // either order.
            field = (field & 0xFFFFu) | (static_cast<uint32_t>(value & 0xFu) << 16);
        } else {
            field = (field & 0xF0000u) | value;
        }
        // Writing either half of loopAddress sets the flag; start and next address writes leave it
        // alone.
        if (sub == 4 || sub == 6) voice.loopAddressSet = true;
        return;
    }
    switch (reg) {
        case 0x19Au:
            core.attr = value;
            // Copies bit 15 of the value into this core's bit and leaves the other core's bit
            // alone.
            coreEnableMask = (coreEnableMask & ~(1u << c)) | (((value >> 15) & 1u) << c);
            if ((value & 0x30u) == 0) core.dmaDone = false;
            // Clearing the interrupt enable also drops this core's pending bit, 4 for core 0 and 8
            // for core 1. assertIrq only ever adds bits.
            if ((value & 0x40u) == 0) irqInfo = static_cast<uint16_t>(irqInfo & ~(4u << c));
            break;
        case 0x19Cu: core.irqAddress = (core.irqAddress & 0xFFFFu) | (static_cast<uint32_t>(value & 0xFu) << 16); break;
        case 0x19Eu: core.irqAddress = (core.irqAddress & 0xF0000u) | value; break;
        case 0x1A0u:
        case 0x1A2u:
        case 0x1A4u:
        case 0x1A6u: {
            // The second register of each pair covers voices 16 to 23, so only its low 8 bits
            // count. Writing 0x0005 to 0x1A2 keys on voices 16 and 18.
            const int first = (reg & 2u) != 0 ? 16 : 0;
            const int count = first == 0 ? 16 : 8;
            for (int bit = 0; bit < count; ++bit) {
                if ((value & (1u << bit)) == 0) continue;
                if (reg < 0x1A4u) {
                    keyOn(c, first + bit);
                } else {
                    keyOff(c, first + bit);
                }
            }
            break;
        }
        case 0x1A8u:
            core.transferAddress = (core.transferAddress & 0xFFFFu) | (static_cast<uint32_t>(value & 0xFu) << 16);
            break;
        case 0x1AAu: core.transferAddress = (core.transferAddress & 0xF0000u) | value; break;
        case 0x1ACu:
            soundRam[core.transferAddress] = value;
            // Tests the address just written, so it has to come before the increment.
            testIrqRange(c, core.transferAddress, 1);
            core.transferAddress = (core.transferAddress + 1) & kMask;
            break;
        case 0x1B0u:
            core.admaStatus = value;
            if ((value & (1u << c)) == 0) {
                // Swapping with an empty deque releases the queue's storage, which clear() need
                // not do. Frames still waiting are lost.
                std::deque<Spu2Frame>().swap(core.admaQueue);
                core.admaLastFrame = {};
                core.admaWaiting = true;
            }
            break;
        default: break;
    }
}

// Each core has its own bit in its own status: bit 0 for core 0 and bit 1 for core 1.
bool Spu2::admaActive(int core) const {
    const int c = core & 1;
    return (cores[c].admaStatus & (1u << c)) != 0;
}

// With ADMA on, the bytes go to the frame queue, and sound memory and transferAddress stay as they
// are. Otherwise they are stored as little-endian words, and an odd last byte is ignored.
void Spu2::dmaWrite(int core, const uint8_t* bytes, uint32_t length) {
    const int c = core & 1;
    if (bytes == nullptr) return;
    if (admaActive(c)) {
        admaPush(c, bytes, length);
        return;
    }
    Core& state = cores[c];
    const uint32_t start = state.transferAddress;
    const uint32_t words = length / 2;
    for (uint32_t i = 0; i < words; ++i) {
        soundRam[(start + i) & kMask] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    // Tested once for the whole range after the copy, so the interrupt callback runs at most once
    // per transfer and finds the new data in place.
    testIrqRange(c, start, words);
    state.transferAddress = (start + words) & kMask;
}

// The mirror of the plain path in dmaWrite: whole words only, wrapping at the end of sound memory,
// with the address moved once at the end.
void Spu2::dmaRead(int core, uint8_t* dest, uint32_t length) {
    Core& state = cores[core & 1];
    const uint32_t words = length / 2;
    if (dest == nullptr) return;
    for (uint32_t i = 0; i < words; ++i) {
        const uint16_t word = soundRam[(state.transferAddress + i) & kMask];
        dest[2 * i] = static_cast<uint8_t>(word);
        dest[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
    state.transferAddress = (state.transferAddress + words) & kMask;
}

// Takes blocks of 1024 bytes: 256 left samples, then 256 right samples, paired into frames. A
// length of 2500 queues 512 frames and counts the last 452 bytes as tail, which is not kept for
// the next call.
void Spu2::admaPush(int c, const uint8_t* bytes, uint32_t length) {
    Core& core = cores[c];
    ++g_adma.writes[c];
    g_adma.tailBytes[c] += length & 0x3FFu;
    for (uint32_t block = 0; block + 1024 <= length; block += 1024) {
        const uint8_t* left = bytes + block;
        const uint8_t* right = left + 512;
        for (uint32_t j = 0; j < 256; ++j) {
            core.admaQueue.push_back({static_cast<int16_t>(left[2 * j] | (left[2 * j + 1] << 8)),
                                      static_cast<int16_t>(right[2 * j] | (right[2 * j + 1] << 8))});
        }
    }
    // On overflow the oldest frames go first, so the queue keeps the newest audio.
    while (core.admaQueue.size() > kAdmaQueueLimit) {
        core.admaQueue.pop_front();
        ++g_adma.dropped[c];
    }
}

// Together with dmaCompleted this drives status register 0x344: 0x400 while busy, then 0x80 once
// done if attr still has a DMA bit set.
void Spu2::dmaStarted(int core) {
    cores[core & 1].dmaBusy = true;
    cores[core & 1].dmaDone = false;
}

void Spu2::dmaCompleted(int core) {
    cores[core & 1].dmaBusy = false;
    cores[core & 1].dmaDone = true;
}

void Spu2::testIrqRange(int core, uint32_t address, uint32_t count) {
    const Core& state = cores[core & 1];
    // The masked difference makes one comparison enough, even for a range that wraps. From 0x100
    // with count 0x10, irqAddress 0x108 gives 8 and hits, while 0xFF gives the largest masked
    // value and misses. A count of 0 cannot hit.
    if ((state.attr & 0x40u) != 0 && ((state.irqAddress - address) & kMask) < count) assertIrq(core & 1);
}

// Unlike testIrqRange, compares a single address with both cores, so one access can raise both
// interrupts.
void Spu2::testIrqAllCores(uint32_t address) {
    for (int c = 0; c < 2; ++c) {
        if ((cores[c].attr & 0x40u) != 0 && cores[c].irqAddress == (address & kMask)) assertIrq(c);
    }
}

// Stores before testing, so the callback already sees the new word.
void Spu2::memoryOutWrite(uint32_t address, uint16_t value) {
    soundRam[address & kMask] = value;
    testIrqAllCores(address);
}

// The callback runs on each call, even when the bit is already set, and inside the register write
// or DMA copy that caused it. In the transfer paths transferAddress has not moved on yet at that
// point.
void Spu2::assertIrq(int core) {
    irqInfo = static_cast<uint16_t>(irqInfo | (4u << (core & 1)));
    if (irqCallback) irqCallback();
}

}  // namespace kivo::iop::detail
