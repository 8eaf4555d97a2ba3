// VIF state that lives beside PS2Memory's interpreters: the VIF1 interrupt-bit stall, the VIF1
// history rings and traces, the VU1 data watch range, and the VIFcode fields shared by the
// interpreters and the unpack.
//
// Threads: everything here belongs to the thread that runs VIF1 ("GameThread" or the asynchronous DMA
// thread, never both at once). Only g_vif1IbitInterrupts and the stall trace count are read elsewhere,
// and they are atomic.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ps2_memory.h"

namespace ps2_vif {

// VIFcode fields.
constexpr uint32_t command(uint32_t code) { return (code >> 24) & 0x7Fu; }
constexpr uint32_t immediate(uint32_t code) { return code & 0xFFFFu; }
constexpr uint32_t numField(uint32_t code) { return (code >> 16) & 0xFFu; }
constexpr bool interruptBit(uint32_t code) { return (code & 0x80000000u) != 0; }
constexpr bool isUnpack(uint32_t code) { return (command(code) & 0x60u) == 0x60u; }

// Bytes a command occupies with its VIFcode, on VIF0 or VIF1 (which differ only in the VU memory an
// UNPACK fills). A DIRECT payload is not counted: VIF1 takes it apart, since it may be cut.
inline uint32_t commandBytes(VIFRegisters& regs, uint32_t code, bool vif1) {
    if (isUnpack(code)) {
        const uint32_t memory = vif1 ? PS2Memory::kVu1MemorySize : PS2Memory::kVu0MemorySize;
        return 4u + PS2Memory::unpackToVu(regs, nullptr, memory, vif1, code, nullptr, 0);
    }
    switch (command(code)) {
        case 0x20:  // STMASK
            return 8;
        case 0x30:  // STROW
        case 0x31:  // STCOL
            return 20;
        case 0x4A: {  // MPG
            const uint32_t num = numField(code);
            return 4u + (num ? num : 256u) * 8u;
        }
        default:
            return 4;
    }
}

// A command cut by the end of an earlier call is kept in `carry` and completed from the next data:
// takes bytes from data[pos..size) until the VIFcode and all its data are there. True when the command
// is whole (`need` bytes in carry); false when the data ran out first (everything taken is kept).
inline bool completeCarriedCommand(std::vector<uint8_t>& carry, VIFRegisters& regs, bool vif1, const uint8_t* data,
                                   uint32_t size, uint32_t& pos, uint32_t& need) {
    if (carry.size() < 4) {
        const uint32_t take = std::min<uint32_t>(4u - static_cast<uint32_t>(carry.size()), size - pos);
        carry.insert(carry.end(), data + pos, data + pos + take);
        pos += take;
        if (carry.size() < 4) return false;
    }
    uint32_t code;
    std::memcpy(&code, carry.data(), 4);
    need = commandBytes(regs, code, vif1);
    const uint32_t take = std::min<uint32_t>(need - static_cast<uint32_t>(carry.size()), size - pos);
    carry.insert(carry.end(), data + pos, data + pos + take);
    pos += take;
    return carry.size() >= need;
}

// VIFn_STAT bits the interpreters use.
constexpr uint32_t kStatMrk = 0x40u;
constexpr uint32_t kStatDbf = 0x80u;
constexpr uint32_t kStatVis = 0x400u;
constexpr uint32_t kStatInt = 0x800u;

// The [start, end] quadword range of a KIVO_WATCH_VU1 text ("100-10f" or "200", hexadecimal);
// nothing for an empty or malformed text.
std::optional<std::pair<uint32_t, uint32_t>> parseVu1WatchRange(const std::string& text);

}  // namespace ps2_vif

// The stall: a VIFcode with the interrupt bit ran; the stream stops before the next VIFcode (or at
// the end of the call). Plain process-wide variables despite the prefix: they belong to the thread
// that runs VIF1.
extern bool t_vif1IbitArmed;
extern bool t_vif1Stalled;
extern uint32_t t_vif1StallPos;
// Stalls not yet turned into guest interrupts; the runtime drains it.
extern std::atomic<int32_t> g_vif1IbitInterrupts;

// The bytes of the VIF1 call being run on this thread (left set after the call).
extern thread_local const uint8_t* t_vif1TransferData;
extern thread_local uint32_t t_vif1TransferSize;

// False only when KIVO_VIF1_IBIT_STALL begins with '0' (read once).
bool ps2Vif1IbitStallEnabled();
// Takes a pending stall: true with the byte position where the stream stopped.
bool ps2Vif1TakeStall(uint32_t& position);
void ps2Vif1ResetStall();
// True for the first KIVO_TRACE_VIF1_STALL calls.
bool ps2TraceVif1Stall();
// Records one DMA tag of a VIF1 chain when KIVO_TRACE_RAWXYZ is set.
void ps2Vif1TagRingPush(uint32_t tagAddress, uint64_t tag, uint32_t asp, uint32_t chcr);
// Prints the DMA tag ring and the VIFcode ring to the error stream.
void ps2Vif1RingDump();
// Whether a VU1 data quadword lies in the KIVO_WATCH_VU1 range.
bool ps2Vu1DataWatched(uint32_t qword);
// True when KIVO_WATCH_VU1 names a range at all (the unpack fast path is off then).
bool ps2Vu1DataWatchActive();
