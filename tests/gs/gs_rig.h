// A GS bound to its own local memory and privileged registers, with a logging backend, and a builder
// for GIF packets.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/gs/gs_test_backend.h"

namespace gs_test {

struct GifPacket {
    std::vector<uint8_t> bytes;

    GifPacket& u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    GifPacket& qword(uint64_t lo, uint64_t hi) { return u64(lo).u64(hi); }
    // A GIF tag: descriptors in `regs` (descriptor i in bits 4i..4i+3).
    GifPacket& tag(uint32_t nloop, uint32_t flg, uint32_t nreg, uint64_t regs, bool eop = true, bool pre = false,
                   uint32_t prim = 0) {
        const uint64_t lo = (nloop & 0x7FFFu) | (eop ? 1ull << 15 : 0) | (pre ? 1ull << 46 : 0) |
                            (uint64_t{prim & 0x7FFu} << 47) | (uint64_t{flg & 3u} << 58) | (uint64_t{nreg & 15u} << 60);
        return qword(lo, regs);
    }
    // One PACKED A+D tag with these writes.
    GifPacket& ad(std::initializer_list<std::pair<uint8_t, uint64_t>> writes) {
        tag(static_cast<uint32_t>(writes.size()), 0, 1, 0xE);
        for (const auto& [reg, value] : writes) qword(value, reg);
        return *this;
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    const uint8_t* data() const { return bytes.data(); }
};

inline uint64_t xyz(uint32_t x, uint32_t y, uint32_t z = 0) {
    return (x & 0xFFFFu) | (uint64_t{y & 0xFFFFu} << 16) | (uint64_t{z} << 32);
}

inline uint32_t floatBits(float f) { return std::bit_cast<uint32_t>(f); }

// Runs a shell command (the Python tools, jq) and returns its standard output; a failing command
// appends its exit status.
inline std::string runCommand(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int status = ::pclose(p);
        if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
    }
    return out;
}

struct GsRig {
    GsRig() : vram(0x400000, 0) {
        regs.reset();
        gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &regs);
        auto owned = std::make_unique<LoggingBackend>();
        backend = owned.get();
        gs.setRasterBackend(std::move(owned));
        backend->calls.clear();
    }
    void send(const GifPacket& p, uint32_t path = 3) { gs.processGIFPacket(p.data(), p.size(), path); }

    std::vector<uint8_t> vram;
    GSRegisters regs;
    GS gs;
    LoggingBackend* backend = nullptr;
};

}  // namespace gs_test
