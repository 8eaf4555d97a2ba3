// The VIF0 command interpreter: VIFcodes for VU0 (no double buffer, no GIF path, no stall). Commands
// cut by the end of a call are carried into the next one, as on VIF1.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_vif.h"

namespace {

// Goes through memcpy because a VIFcode may sit at an odd byte offset; the caller guarantees four
// readable bytes.
uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t kVu0Bytes = PS2Memory::kVu0MemorySize;

// The last test accepts the whole UNPACK group: 0x6C & 0x60 is 0x60, so it passes. 0x50 gives 0x40
// and is refused, as are 0x02, 0x03 and 0x06.
bool vif0Handles(uint32_t command) {
    switch (command) {
        case 0x00:
        case 0x01:
        case 0x04:
        case 0x05:
        case 0x07:
        case 0x10:
        case 0x11:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x17:
        case 0x20:
        case 0x30:
        case 0x31:
        case 0x4A:
            return true;
        default:
            return (command & 0x60u) == 0x60u;
    }
}


// Runs one whole VIF0 command; false when it is one VIF0 does not handle (the rest of the call goes).
bool runVif0Command(PS2Memory& m, const uint8_t* command, uint32_t bytes) {
    VIFRegisters& regs = m.vif0Registers;
    const uint32_t code = load32(command);
    const uint32_t imm = ps2_vif::immediate(code);
    const uint32_t cmd = ps2_vif::command(code);
    regs.code = code;
    regs.num = ps2_vif::numField(code);
    if (ps2_vif::interruptBit(code)) regs.stat |= ps2_vif::kStatInt;
    if (!vif0Handles(cmd)) {
        static uint32_t budget = 0;
        if (kivoLogBudget(budget, 16, "ps2_vif1_interpreter:478")) {
            std::fprintf(stderr, "[vif0] unhandled VIFcode 0x%x (opcode 0x%x), rest of the transfer dropped\n", code,
                         cmd);
        }
        return false;
    }
    if (ps2_vif::isUnpack(code)) {
        PS2Memory::unpackToVu(regs, m.vu0Data, kVu0Bytes, false, code, command + 4, bytes - 4);
        return true;
    }
    switch (cmd) {
        case 0x01:
            regs.cycle = imm;
            break;
        case 0x04:
            regs.itops = imm & 0x3FFu;
            break;
        case 0x05:
            regs.mode = imm & 3u;
            break;
        case 0x07:
            regs.mark = imm;
            regs.stat |= ps2_vif::kStatMrk;
            break;
        case 0x14:
        case 0x15:
        case 0x17:
            // VU0 has no double buffer: TOP, TOPS and DBF stay as they are.
            regs.itop = regs.itops & 0x3FFu;
            // The immediate counts 8-byte instructions, so the mask holds the byte address to
            // 0xFF8 at most. The last argument is true for 0x17, which continues a program instead
            // of starting one at that address.
            if (m.vu0StartHook) m.vu0StartHook((imm & 0x1FFu) * 8u, regs.itop, cmd == 0x17);
            break;
        case 0x20:
            regs.mask = load32(command + 4);
            break;
        case 0x30:
            std::memcpy(regs.row, command + 4, 16);
            break;
        case 0x31:
            std::memcpy(regs.col, command + 4, 16);
            break;
        case 0x4A: {
            const uint32_t destination = (imm & 0x1FFu) * 8u;
            const uint32_t size = bytes - 4;
            // An upload that reaches past the end of the memory is cut there, not wrapped to its
            // start. The caller still skips all of the command's data.
            const uint32_t length = destination + size > kVu0Bytes ? kVu0Bytes - destination : size;
            if (m.vu0Code) {
                std::memcpy(m.vu0Code + destination, command + 4, length);
                // Raised after the copy: a reader that loads the new number with acquire ordering
                // also sees the new code.
                m.vu0CodeGeneration.fetch_add(1, std::memory_order_acq_rel);
            }
            break;
        }
        default:
            break;
    }
    return true;
}

}  // namespace

// Completes a carried command first, then walks the stream command by command. An empty or null
// call returns early and leaves the carried bytes waiting.
void PS2Memory::processVIF0Data(const uint8_t* data, uint32_t size) {
    if (size == 0 || !data) return;
    uint32_t pos = 0;
    if (!vif0Carry.empty()) {
        std::vector<uint8_t>& carry = vif0Carry;
        uint32_t need = 0;
        if (!ps2_vif::completeCarriedCommand(carry, vif0Registers, false, data, size, pos, need)) return;
        // The bytes are moved out before the command runs, and clear() gives the moved-from vector
        // a definite empty state for the next cut.
        const std::vector<uint8_t> command = std::move(carry);
        carry.clear();
        // This fails just for a code that was itself cut within its four bytes; longer carries
        // passed vif0Handles before they were stored.
        if (!runVif0Command(*this, command.data(), need)) return;
    }
    while (pos < size) {
        const uint32_t remaining = size - pos;
        if (remaining < 4) {
            vif0Carry.assign(data + pos, data + size);
            return;
        }
        const uint32_t code = load32(data + pos);
        // An unhandled code stops the call before its size matters.
        if (!vif0Handles(ps2_vif::command(code))) {
            // Called for its effects on CODE, NUM and STAT and for the log line; the bytes after
            // it are dropped, not carried.
            runVif0Command(*this, data + pos, 4);
            return;
        }
        // Must be worked out after the commands before it have run, since the length of an UNPACK
        // is computed from the registers they set.
        const uint32_t need = ps2_vif::commandBytes(vif0Registers, code, false);
        if (need > remaining) {
            vif0Carry.assign(data + pos, data + size);
            return;
        }
        runVif0Command(*this, data + pos, need);
        pos += need;
    }
}

void PS2Memory::processVIF0Data(uint32_t address, uint32_t size) {
    // Clips the range at the end of the 32 MB of main memory: address 0x1FFFFF0 with size 0x40
    // passes on 0x10 bytes.
    if (size == 0 || address > 0x1FFFFFFu || !rdram) return;
    processVIF0Data(rdram + address, std::min(size, 0x2000000u - address));
}
