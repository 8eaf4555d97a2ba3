// Reading the program's raw GS capture (the ".gs" file of KIVO_GS_CAPTURE): a header with the local
// memory at the start and the privileged register block, then records back to back: GIF packets
// ("00 03", u32 length, the bytes), vertical syncs ("01 00") and register blocks (byte 0x03, then the
// 8,192-byte block). A register block describes the display at the vertical sync that follows it, so
// the reader hands it over with that sync. kivo_zorvex_replay and the library's capture tests read
// captures through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gsraw {

constexpr size_t kHeaderBytes = 4202965;
constexpr size_t kMemoryAt = 469;
constexpr size_t kMemoryBytes = size_t{4} << 20;
constexpr size_t kRegistersAt = kMemoryAt + kMemoryBytes;
constexpr size_t kRegisterBlockBytes = 8192;

// The registers a block holds, at their offsets in the console's 0x12000000 window.
struct Registers {
    uint64_t PMODE = 0, SMODE1 = 0, SMODE2 = 0, DISPFB1 = 0, DISPLAY1 = 0, DISPFB2 = 0, DISPLAY2 = 0, BGCOLOR = 0, CSR = 0;
    // An all-zero block: a capture written before the block held registers.
    bool empty = true;
};

inline Registers DecodeRegisters(const uint8_t* block) {
    const auto at = [&](size_t offset) {
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k) v = (v << 8) | block[offset + k];
        return v;
    };
    Registers r;
    r.PMODE = at(0x00);
    r.SMODE1 = at(0x10);
    r.SMODE2 = at(0x20);
    r.DISPFB1 = at(0x70);
    r.DISPLAY1 = at(0x80);
    r.DISPFB2 = at(0x90);
    r.DISPLAY2 = at(0xA0);
    r.BGCOLOR = at(0xE0);
    r.CSR = at(0x1000);
    r.empty = true;
    for (size_t i = 0; i < kRegisterBlockBytes && r.empty; ++i) r.empty = block[i] == 0;
    return r;
}

struct Record {
    bool vsync = false;
    std::vector<uint8_t> packet;
    // On a vertical sync: the register block recorded before it, when one was.
    bool hasRegisters = false;
    Registers registers;
};

struct Capture {
    std::vector<uint8_t> memory;  // 4 MiB at the start
    Registers registers;          // at the start
    std::vector<Record> records;
    std::string error;
};

inline Capture Parse(const std::vector<uint8_t>& file) {
    Capture c;
    if (file.size() < kHeaderBytes) {
        c.error = "capture shorter than its header: " + std::to_string(file.size()) + " bytes";
        return c;
    }
    c.memory.assign(file.begin() + kMemoryAt, file.begin() + kMemoryAt + kMemoryBytes);
    c.registers = DecodeRegisters(file.data() + kRegistersAt);
    bool pending = false;
    Registers next;
    size_t at = kHeaderBytes;
    while (at < file.size()) {
        const size_t left = file.size() - at;
        if (left >= 2 && file[at] == 1 && file[at + 1] == 0) {
            Record r;
            r.vsync = true;
            r.hasRegisters = pending;
            r.registers = next;
            pending = false;
            c.records.push_back(std::move(r));
            at += 2;
        } else if (left >= 6 && file[at] == 0 && file[at + 1] == 3) {
            const uint32_t n = file[at + 2] | (uint32_t{file[at + 3]} << 8) | (uint32_t{file[at + 4]} << 16) |
                               (uint32_t{file[at + 5]} << 24);
            if (left - 6 < n) {
                c.error = "packet record at byte " + std::to_string(at) + " runs past the end";
                return c;
            }
            Record r;
            r.vsync = false;
            r.packet.assign(file.begin() + at + 6, file.begin() + at + 6 + n);
            c.records.push_back(std::move(r));
            at += 6 + n;
        } else if (file[at] == 3) {
            if (left - 1 < kRegisterBlockBytes) {
                c.error = "register record at byte " + std::to_string(at) + " runs past the end";
                return c;
            }
            next = DecodeRegisters(file.data() + at + 1);
            pending = true;
            at += 1 + kRegisterBlockBytes;
        } else {
            c.error = "unknown record " + std::to_string(file[at]) + " at byte " + std::to_string(at);
            return c;
        }
    }
    return c;
}

// Reads and parses a file; the error says why when it cannot be read.
inline Capture Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Capture c;
        c.error = "cannot open " + path;
        return c;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Parse(bytes);
}

}  // namespace gsraw
