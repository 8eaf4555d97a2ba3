// The constant stall rules by which translated chunks carry their stall records, and the gate that
// compares them with the interpreter's decoder before a chunk may run.
#include <cstdio>
#include <cstring>

#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"

namespace vu1jit {
namespace {

struct Read {
    uint8_t reg, lanes;
};

// Holds up to two distinct registers. A repeated register widens its existing entry: fs = ft = 5
// with dest 0x8 and broadcast lane 3 gives one entry with lanes 0x9.
struct Reads {
    Read r[2]{};
    unsigned n = 0;
    void add(uint32_t reg, uint8_t lanes) {
        if (!lanes) return;
        for (unsigned k = 0; k < n; ++k) {
            if (r[k].reg == reg) {
                r[k].lanes |= lanes;
                return;
            }
        }
        if (n < 2) r[n++] = {static_cast<uint8_t>(reg), lanes};
    }
};

// Lane masks here run from 8 for lane 0 down to 1 for lane 3, the same order as the dest field.
inline uint8_t bcLane(uint32_t w) { return static_cast<uint8_t>(8u >> (w & 3u)); }

// Reads and write of an upper word by the constant rules.
void upperRules(uint32_t w, Reads& reads, uint8_t& writeReg, uint8_t& writeLanes) {
    const uint8_t dest = static_cast<uint8_t>((w >> 21) & 0xFu);
    const uint32_t fs = (w >> 11) & 0x1Fu, ft = (w >> 16) & 0x1Fu, fd = (w >> 6) & 0x1Fu;
    const uint32_t funct = w & 0x3Fu;
    writeReg = writeLanes = 0;
    // The ft lane is a read even when dest is 0; the fs read disappears in that case.
    auto broadcastForm = [&] {
        if (dest) reads.add(fs, dest);
        reads.add(ft, bcLane(w));
    };
    auto qiForm = [&] {
        if (dest) reads.add(fs, dest);
    };
    // The crossed form reads the first three lanes of ft whatever dest says, while fs is still
    // listed by dest alone.
    auto fullForm = [&](bool crossed) {
        if (dest) reads.add(fs, dest);
        if (crossed) {
            reads.add(ft, 0xE);
        } else if (dest) {
            reads.add(ft, dest);
        }
    };
    if (funct < 0x3C) {
        // Codes 0x30 to 0x3B carry neither reads nor a write.
        if (funct >= 0x30) return;
        if (funct < 0x1C) {
            broadcastForm();
        } else if (funct < 0x28) {
            qiForm();
        } else {
            fullForm(funct == 0x2E);
        }
        // Register 0 is never recorded as written, and an empty dest writes nothing, so both leave
        // the record's write half at zero.
        if (fd && dest) {
            writeReg = static_cast<uint8_t>(fd);
            writeLanes = dest;
        }
        return;
    }
    // Special forms spread their code over two fields: field 11 with low bits 2 gives 11 * 4 + 2 =
    // 46, the crossed accumulator form. The accumulator forms list their reads but no write, since
    // the record names vector registers only.
    const uint32_t code = ((w >> 6) & 0x1Fu) * 4 + (w & 3u);
    if (code < 16 || (code >= 24 && code <= 27)) {
        broadcastForm();
    } else if (code == 28 || code == 30 || (code >= 32 && code <= 39)) {
        qiForm();
    } else if ((code >= 40 && code <= 42) || (code >= 44 && code <= 46)) {
        fullForm(code == 46);
    } else if ((code >= 16 && code <= 23) || code == 29) {
        // These forms take their target from ft instead of fd, so ft appears as a write and not as
        // a read.
        if (dest) {
            reads.add(fs, dest);
            if (ft) {
                writeReg = static_cast<uint8_t>(ft);
                writeLanes = dest;
            }
        }
    } else if (code == 31) {
        reads.add(fs, 0xE);
        reads.add(ft, 0x1);
    }
}

}  // namespace

namespace stallc {

// Packs the result into bytes, lowest first: two read registers, their two lane masks, the read
// count, then write register, write lanes and latency. Code 48 with dest 0xF, fs 3 and ft 5 gives
// 0x040F0501000F0003. The unpacking in constantStallInfo depends on this layout.
uint64_t lower(uint32_t w) {
    // The upper bound keeps the opcode below at 0x40 or less. Zero and 0x8000033C have an empty
    // dest and would yield no reads or write anyway.
    if (w == 0 || w == 0x8000033Cu || w > 0x81FFFFFFu) return 0;
    const uint8_t dest = static_cast<uint8_t>((w >> 21) & 0xFu);
    const uint32_t fs = (w >> 11) & 0x1Fu, ft = (w >> 16) & 0x1Fu;
    // These two-bit lane selectors overlap the dest field, so a given code uses one meaning or the
    // other for its reads.
    const uint8_t fsf = static_cast<uint8_t>(8u >> ((w >> 21) & 3u)), ftf = static_cast<uint8_t>(8u >> ((w >> 23) & 3u));
    Reads reads;
    uint32_t writeReg = 0;
    uint8_t writeLanes = 0;
    auto write = [&](uint32_t reg) {
        if (reg && dest) {
            writeReg = reg;
            writeLanes = dest;
        }
    };
    const uint32_t opcode = w >> 25;
    if (opcode == 0x00) {
        write(ft);
    } else if (opcode == 0x01) {
        if (dest) reads.add(fs, dest);
    } else if (opcode == 0x40 && (w & 0x3Cu) == 0x3Cu) {
        const uint32_t code = ((w >> 6) & 0x1Fu) * 4 + (w & 3u);
        switch (code) {
            case 48: if (dest) reads.add(fs, dest); write(ft); break;
            // Reads all four lanes of fs regardless of dest, unlike code 48 above.
            case 49: reads.add(fs, 0xF); write(ft); break;
            case 52: case 54: case 61: case 64: case 65: case 100: write(ft); break;
            case 53: case 55: if (dest) reads.add(fs, dest); break;
            case 56: case 58: reads.add(fs, fsf); reads.add(ft, ftf); break;
            case 57: reads.add(ft, ftf); break;
            case 60: case 66: case 67: reads.add(fs, fsf); break;
            case 112: case 113: case 114: case 115: reads.add(fs, 0xE); break;
            case 116: reads.add(fs, 0xC); break;
            case 117: reads.add(fs, 0xA); break;
            case 118: reads.add(fs, 0xF); break;
            case 119: case 120: case 121: case 122: case 124: case 125: reads.add(fs, fsf); break;
            default: break;
        }
    }
    uint64_t packed = 0;
    packed |= uint64_t{reads.r[0].reg} | (uint64_t{reads.r[1].reg} << 8) | (uint64_t{reads.r[0].lanes} << 16) |
              (uint64_t{reads.r[1].lanes} << 24) | (uint64_t{reads.n} << 32);
    packed |= (uint64_t{writeReg} << 40) | (uint64_t{writeLanes} << 48) | (uint64_t{writeReg ? 4u : 0u} << 56);
    return packed;
}

}  // namespace stallc

// Lists the upper word's reads first, then the lower's, without merging across the two. The order
// matters because checkStallRecords compares whole records byte by byte.
VfStallInfo constantStallInfo(uint32_t upper, uint32_t lower) {
    VfStallInfo info{};
    Reads up;
    uint8_t upperReg = 0, upperLanes = 0;
    upperRules(upper, up, upperReg, upperLanes);
    unsigned n = 0;
    // Register 0 is dropped here rather than in the rules. Two reads from each word fill the four
    // slots at most.
    auto list = [&](uint32_t reg, uint8_t lanes) {
        if (reg && lanes && n < 4) {
            info.readRegs[n] = static_cast<uint8_t>(reg);
            info.readLanes[n] = lanes;
            ++n;
        }
    };
    for (unsigned k = 0; k < up.n; ++k) list(up.r[k].reg, up.r[k].lanes);
    // With bit 31 of the upper word set, the lower word is an immediate value, not an instruction,
    // so it must not be decoded.
    const uint64_t lo = (upper & 0x80000000u) ? 0 : stallc::lower(lower);
    const unsigned loReads = static_cast<unsigned>((lo >> 32) & 0xFF);
    if (loReads > 0) list(lo & 0xFF, static_cast<uint8_t>(lo >> 16));
    if (loReads > 1) list((lo >> 8) & 0xFF, static_cast<uint8_t>(lo >> 24));
    if (upperReg) {
        info.upperWriteReg = upperReg;
        info.upperWriteLanes = upperLanes;
        info.upperLatency = 4;
    }
    const uint8_t lowerReg = static_cast<uint8_t>(lo >> 40);
    // When both words write the same register the upper one wins and the lower write is left out,
    // even if their lanes differ.
    if (lowerReg && lowerReg != upperReg) {
        info.lowerWriteReg = lowerReg;
        info.lowerWriteLanes = static_cast<uint8_t>(lo >> 48);
        info.lowerLatency = static_cast<uint8_t>(lo >> 56);
    }
    return info;
}

bool checkStallInfo(const uint32_t* words, uint32_t pairs, uint32_t start) {
    return checkStallRecords(words, nullptr, pairs, start);
}

// A null records pointer means the constants are worked out here; otherwise it must hold at least
// one record per pair. Stops at the first mismatch.
bool checkStallRecords(const uint32_t* words, const VfStallInfo* records, uint32_t pairs, uint32_t start) {
    if (pairs == 0) return true;
    VU1Interpreter reference(VU1Interpreter::Unit::VU1);
    for (uint32_t i = 0; i < pairs; ++i) {
        // Each pair is stored lower word first and takes 8 bytes, hence the 8 * i in the message:
        // pair 3 of a chunk at 0x0100 is reported at 0x0118.
        const uint32_t lower = words[2 * i], upper = words[2 * i + 1];
        const VfStallInfo constant = records ? records[i] : constantStallInfo(upper, lower);
        const VfStallInfo decoded = reference.vfStallInfo(upper, lower);
        if (std::memcmp(&constant, &decoded, sizeof(VfStallInfo)) != 0) {
            std::fprintf(stderr, "[vu1jit] chunk 0x%04x: constant stall info differs at 0x%04x (%08x %08x); chunk not registered\n",
                         start, start + 8 * i, upper, lower);
            return false;
        }
    }
    return true;
}

}  // namespace vu1jit
