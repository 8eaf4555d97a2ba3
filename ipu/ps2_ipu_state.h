// The IPU's inner state and the operations its command engine, block decoder and colour converter
// share. Only the ipu/ sources and tests include this.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ipu/ps2_ipu.h"

namespace ps2_ipu {

using Quadword = std::array<uint8_t, 16>;

constexpr uint32_t kFromChcr = 0x1000B000u;
constexpr uint32_t kFromMadr = 0x1000B010u;
constexpr uint32_t kFromQwc = 0x1000B020u;
constexpr uint32_t kToChcr = 0x1000B400u;
constexpr uint32_t kToMadr = 0x1000B410u;
constexpr uint32_t kToQwc = 0x1000B420u;
constexpr uint32_t kToTadr = 0x1000B430u;
constexpr uint32_t kToAsr0 = 0x1000B440u;
constexpr uint32_t kToAsr1 = 0x1000B450u;

constexpr uint32_t kCtrlEcd = 1u << 14;
constexpr uint32_t kCtrlScd = 1u << 15;
constexpr uint32_t kCtrlRst = 1u << 30;

}  // namespace ps2_ipu

struct Ps2Ipu::State {
    using Quadword = ps2_ipu::Quadword;

    explicit State(Bus busIn);

    Bus bus;
    uint32_t cmd = 0;
    uint32_t data = 0;
    bool busy = false;
    uint32_t ctrl = 0;
    uint32_t top = 0;
    bool topBusy = true;
    std::deque<Quadword> inFifo;
    std::array<uint8_t, 32> bits{};
    uint32_t fp = 0;
    uint32_t bp = 0;
    std::array<uint8_t, 32> savedBits{};
    uint32_t savedFp = 0;
    uint32_t savedBp = 0;
    int32_t savedDcPred[3] = {128, 128, 128};
    bool recording = false;
    // Every quadword moved from the FIFO (or DMA) into `bits` since the snapshot, in order.
    std::vector<Quadword> recorded;
    std::vector<uint8_t> outFifo;
    std::size_t outPos = 0;
    uint8_t intraMatrix[64] = {};
    uint8_t nonIntraMatrix[64] = {};
    uint16_t vqClut[16] = {};
    uint32_t th0 = 0;
    uint32_t th1 = 0;
    int32_t dcPred[3] = {128, 128, 128};
    uint32_t mbDone = 0;
    bool decoded = false;
    bool toIpuFinished = true;
    bool traceEnabled = false;
    uint32_t traceCmdCount = 0;
    uint32_t traceDmaCount = 0;
    bool idecReported = false;
    bool busyReported = false;

    // The DMA registers the model touches, each looked up once through the bus.
    enum class Reg { ToChcr, ToMadr, ToQwc, ToTadr, ToAsr0, ToAsr1, FromChcr, FromMadr, FromQwc, Count };
    mutable std::array<uint32_t*, static_cast<std::size_t>(Reg::Count)> regs{};
    uint32_t& reg(Reg which) const {
        uint32_t* slot = regs[static_cast<std::size_t>(which)];
        return slot != nullptr ? *slot : lookUpReg(which);
    }
    uint32_t& lookUpReg(Reg which) const;

    // ---- device (ps2_ipu.cpp) ----
    std::size_t outputLeft() const { return outFifo.size() - outPos; }
    uint32_t ifc() const { return static_cast<uint32_t>(std::min<std::size_t>(inFifo.size(), 8)); }
    uint32_t ofc() const { return static_cast<uint32_t>(std::min<std::size_t>(outputLeft() / 16, 8)); }
    uint32_t ctrlRead() const { return (ctrl & 0x7FFFFF00u) | (busy ? 0x80000000u : 0u) | (ofc() << 4) | ifc(); }
    uint32_t bpRead() const { return (bp & 0x7Fu) | (ifc() << 8) | (fp << 16); }
    // Bits loaded in `bits` and not yet read.
    uint32_t available() const { return fp * 128u > bp ? fp * 128u - bp : 0u; }
    void resetDevice();  // what RST does

    bool readToIpu(Quadword& quadword);
    std::size_t readToIpuQuadwords(uint8_t* destination, std::size_t n);
    // n bits loaded past bp, pulling quadwords as needed; false when they cannot be.
    bool fill(uint32_t n) { return fp * 128u >= bp + n || fillFrom(n); }
    uint32_t peekBits(uint32_t n) const {
        const uint32_t first = bp / 8u;
        if (n == 0 || first + 5u > 16u * fp) return peekNearEnd(n);
        // All five bytes are loaded (the buffer holds at most 32): no per-byte tests.
        const uint8_t* b = bits.data() + first;
        uint32_t word;
        if (std::endian::native == std::endian::little && first + 8u <= bits.size()) {
            // Eight bytes in one load; the three past the five needed are shifted out.
            uint64_t window;
            std::memcpy(&window, b, 8);
            word = static_cast<uint32_t>(__builtin_bswap64(window) >> (32u - (bp & 7u)));
        } else {
            const uint64_t window =
                uint64_t{b[0]} << 32 | uint64_t{b[1]} << 24 | uint64_t{b[2]} << 16 | uint64_t{b[3]} << 8 | b[4];
            word = static_cast<uint32_t>(window >> (8u - (bp & 7u)));
        }
        return n >= 32 ? word : word >> (32u - n);
    }
    void advanceBits(uint32_t n) {
        bp += n;
        if (bp >= 128u) dropQuadwords();
    }
    // Makes n (any size) bits available in chunks of 32 and moves past them; false when short.
    bool skipBits(uint32_t n);
    void takeSnapshot();
    void rollback();
    void releaseSnapshot();
    void appendOutput(const uint8_t* bytes, std::size_t size);
    void drainOutput();
    void refreshTop();
    void prefetchInput();
    void trace(const char* kind, uint32_t value);
    std::string describe() const;

    // ---- command engine (ps2_ipu_commands.cpp) ----
    void start(uint32_t command);
    void process();

    // ---- colour conversion and packing (ps2_ipu_csc.cpp) ----
    int colourConvert(uint32_t command);
    int pack(uint32_t command);
    void packToRgb16(const uint8_t* rgba, bool dither, uint8_t* out) const;

    // ---- block decoding (ps2_ipu_bdec.cpp) ----
    // One macroblock into its 384 little-endian halfwords.
    int blockDecode(uint32_t command, uint8_t (&out)[768]);
    int decodeBlock(bool intra, int cc, int quantiserScale, int16_t (&block)[64]);

private:
    bool pullQuadword();  // one quadword into `bits` from the FIFO or DMA; false when none
    bool fillFrom(uint32_t n);
    uint32_t peekNearEnd(uint32_t n) const;
    void dropQuadwords();
    int readMacroblockBytes(uint8_t* bytes, uint32_t count);
};

namespace ps2_ipu {
// The fixed integer inverse DCT of BDEC, in place on a block in raster order.
void inverseDct(int16_t (&block)[64]);
// CSC of one macroblock (384 bytes of Y, Cb, Cr) into 1024 RGBA bytes with the alpha thresholds.
void convertMacroblock(const uint8_t* ycbcr, uint32_t th0, uint32_t th1, uint8_t* rgba);
}  // namespace ps2_ipu
