// Helpers of the IOP service tests: a host with a block of EE memory, recorded SIF commands and a pad,
// a machine built on it, and R3000A words for the small guest functions the tests place in IOP RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_emulator.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"

namespace iop_services {

using kivo::iop::IopCpuState;
using kivo::iop::detail::IopMemory;

// 256 KiB of EE memory at 0x100000 (0xAA where nothing was written), every SIF command kept, and a pad
// on port 0 when `padPresent` is set.
struct EeHost : kivo::iop::IopNullHost {
    static constexpr uint32_t kBase = 0x100000;
    std::vector<uint8_t> ee = std::vector<uint8_t>(0x40000, 0xAA);
    struct Command {
        uint32_t id;
        std::vector<uint32_t> words;
    };
    std::vector<Command> commands;
    bool acceptCommands = true;
    std::function<void(uint32_t)> onCommand;
    bool padPresent = false;
    kivo::iop::PadInput pad;

    bool inRange(uint32_t a, size_t n) const {
        return a >= kBase && a - kBase <= ee.size() && n <= ee.size() - (a - kBase);
    }
    bool readGuest(uint32_t a, void* dst, size_t n) const override {
        if (!inRange(a, n)) return false;
        std::memcpy(dst, ee.data() + (a - kBase), n);
        return true;
    }
    bool writeGuest(uint32_t a, const void* src, size_t n) override {
        if (!inRange(a, n)) return false;
        std::memcpy(ee.data() + (a - kBase), src, n);
        return true;
    }
    bool zeroGuest(uint32_t a, size_t n) override {
        if (!inRange(a, n)) return false;
        std::memset(ee.data() + (a - kBase), 0, n);
        return true;
    }
    bool sendSifCommand(uint32_t id, const void* data, size_t size) override {
        Command c{id, std::vector<uint32_t>(size / 4)};
        std::memcpy(c.words.data(), data, c.words.size() * 4);
        commands.push_back(c);
        if (onCommand) onCommand(id);
        return acceptCommands;
    }
    bool padInput(int port, kivo::iop::PadInput& input) override {
        if (!padPresent || port != 0) return false;
        input = pad;
        return true;
    }
    uint32_t word(uint32_t a) const {
        uint32_t w;
        std::memcpy(&w, ee.data() + (a - kBase), 4);
        return w;
    }
    uint8_t byte(uint32_t a) const { return ee[a - kBase]; }
};

// R3000A encodings for hand-placed guest functions.
namespace r3k {
enum : uint32_t { zero = 0, v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, sp = 29, ra = 31 };
inline uint32_t lui(uint32_t rt, uint32_t imm) { return (0x0Fu << 26) | (rt << 16) | (imm & 0xFFFF); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) {
    return (0x0Du << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return (0x09u << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
inline uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) {
    return (0x2Bu << 26) | (base << 21) | (rt << 16) | (static_cast<uint32_t>(offset) & 0xFFFF);
}
inline uint32_t jr(uint32_t rs) { return (rs << 21) | 0x08; }
inline constexpr uint32_t nop = 0;
// A function that answers `value`.
inline std::vector<uint32_t> returns(uint32_t value) {
    return {lui(v0, value >> 16), ori(v0, v0, value), jr(ra), nop};
}
}  // namespace r3k

// An emulator on an EeHost, with helpers to place words and call imports the way a module would.
struct ServiceMachine {
    EeHost host;
    kivo::iop::detail::IopEmulator emulator{host};

    IopMemory& memory() { return emulator.memory(); }
    void place(uint32_t address, const std::vector<uint32_t>& words) {
        ASSERT_TRUE(emulator.writeMemory(address, words.data(), static_cast<uint32_t>(words.size() * 4)));
    }
    void placeString(uint32_t address, const std::string& text) {
        ASSERT_TRUE(emulator.writeMemory(address, text.c_str(), static_cast<uint32_t>(text.size() + 1)));
    }
};

// A register file with the given arguments; the fifth and later go to the stack at `sp`.
inline IopCpuState callState(IopMemory& memory, const std::vector<uint32_t>& args, uint32_t sp = 0x1F0000) {
    IopCpuState cpu;
    cpu.gpr[kivo::iop::detail::kSp] = sp;
    cpu.gpr[kivo::iop::detail::kGp] = 0x12340;
    cpu.gpr[kivo::iop::detail::kRa] = 0x4321;
    uint32_t i = 0;
    for (const uint32_t a : args) {
        if (i < 4) {
            cpu.gpr[kivo::iop::detail::kA0 + i] = a;
        } else {
            memory.write32(sp + 4 * i, a);
        }
        ++i;
    }
    return cpu;
}

}  // namespace iop_services
