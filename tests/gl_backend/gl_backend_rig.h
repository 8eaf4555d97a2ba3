// Shared by the GL backend tests: GIF packets that change GS memory in ways a test can check, and a
// started GLBackend over its own GS memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "runtime/ps2_gs_registers.h"

namespace gl_rig {

// A GIF packet built from 64-bit words, two per quadword.
struct Packet {
    std::vector<uint64_t> words;
    void tag(uint32_t nloop, uint32_t flg, uint32_t nreg, uint64_t regs, bool eop = true) {
        words.push_back(uint64_t(nloop) | (uint64_t(eop) << 15) | (uint64_t(flg) << 58) | (uint64_t(nreg & 15) << 60));
        words.push_back(regs);
    }
    // One A+D write per quadword.
    void ad(uint8_t reg, uint64_t value) {
        words.push_back(value);
        words.push_back(reg);
    }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words.data()); }
    uint32_t size() const { return static_cast<uint32_t>(words.size() * 8); }
};

// Host-to-local upload of four PSMCT32 pixels (one quadword) at (x, y) of a buffer 640 wide at page 0.
inline Packet upload4(uint32_t x, uint32_t y, const uint32_t pixels[4]) {
    Packet p;
    p.tag(4, 0, 1, 0xE, false);
    p.ad(0x50, (uint64_t(10) << 48));                           // BITBLTBUF: DBP 0, DBW 10, PSMCT32
    p.ad(0x51, (uint64_t(x) << 32) | (uint64_t(y) << 48));      // TRXPOS
    p.ad(0x52, 4 | (uint64_t(1) << 32));                        // TRXREG 4 x 1
    p.ad(0x53, 0);                                              // TRXDIR host to local
    p.tag(1, 2, 0, 0);
    p.words.push_back(pixels[0] | (uint64_t(pixels[1]) << 32));
    p.words.push_back(pixels[2] | (uint64_t(pixels[3]) << 32));
    return p;
}

// A flat sprite from (x0, y0) to (x1, y1) in a 640-wide PSMCT32 frame at page `fbp`; depth always passes
// and is not written.
inline Packet sprite(uint32_t fbp, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgba) {
    Packet p;
    p.tag(9, 0, 1, 0xE);
    p.ad(0x4C, fbp | (uint64_t(10) << 16));                                 // FRAME_1
    p.ad(0x4E, uint64_t(1) << 32);                                          // ZBUF_1, ZMSK
    p.ad(0x40, (uint64_t(639) << 16) | (uint64_t(447) << 48));              // SCISSOR_1: 0-639 x 0-447
    p.ad(0x18, 0);                                                          // XYOFFSET_1
    p.ad(0x47, 0x30000);                                                    // TEST_1: depth test ALWAYS
    p.ad(0x00, 6);                                                          // PRIM sprite
    p.ad(0x01, rgba);                                                       // RGBAQ
    p.ad(0x05, (x0 << 4) | (uint64_t(y0 << 4) << 16));                      // XYZ2
    p.ad(0x05, (x1 << 4) | (uint64_t(y1 << 4) << 16));
    return p;
}

inline GSNativeKickRecord kickFor(uint32_t id, std::initializer_list<std::pair<float, float>> xy) {
    GSNativeKickRecord k{};
    k.tag = id;
    for (auto [x, y] : xy) {
        k.expectedX[k.count] = static_cast<uint16_t>(x * 16);
        k.expectedY[k.count] = static_cast<uint16_t>(y * 16);
        k.exactX[k.count] = x;
        k.exactY[k.count] = y;
        ++k.count;
    }
    return k;
}

// A GLBackend started on GS memory of its own.
struct Backend {
    GSRegisters registers;
    std::vector<uint8_t> vram = std::vector<uint8_t>(4u << 20);
    std::unique_ptr<GLBackend> backend = std::make_unique<GLBackend>(&registers);
    std::string error;
    bool start() {
        try {
            backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        return true;
    }
};

}  // namespace gl_rig
