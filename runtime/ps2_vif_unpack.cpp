// UNPACK: packed vertex data from the VIF stream expanded into VU data memory quadwords.
//
// Two implementations that must agree: the write loop below follows the console's rules for every
// format, mode, mask and write cycle; the per-format fast routines cover the shapes games send nearly
// always (mode 0, skipping or plain write cycle) without per-lane branches. KIVO_UNPACK_CHECK runs
// both and compares.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_vif.h"

namespace {

// Holds the command and cycle settings in decoded form, so that the write loop and the fast
// routines start from the same numbers. shapeOf fills it once per command and nothing changes it
// afterwards.
struct UnpackShape {
    uint32_t vn = 0;  // components minus one
    uint32_t vl = 0;  // 0 = 32, 1 = 16, 2 = 8, 3 = 5 bits
    bool usn = false;
    bool masked = false;
    bool flg = false;
    uint32_t num = 0;
    uint32_t cl = 0;
    uint32_t wl = 0;
    // Elements the stream supplies. This is below num when CL < WL, because the remaining writes
    // of each block take no data.
    uint32_t elements = 0;
    uint32_t elementBytes = 0;
    uint32_t bytes = 0;
    // Mask over quadword indexes, not bytes: 16384 bytes of memory give 0x3FF.
    uint32_t qmask = 0;
    uint32_t a0 = 0;

    // Five-bit fields exist only for the four-component format. The other three combinations still
    // have a size, so the stream position stays right, but they have no decoding.
    bool valid() const { return vl != 3 || vn == 3; }
};

// Works out the whole geometry of an unpack without touching the data. It runs before unpackToVu
// checks the memory size, so it only computes numbers and must not dereference anything.
UnpackShape shapeOf(const VIFRegisters& regs, uint32_t memoryBytes, uint32_t code) {
    UnpackShape s;
    s.vn = (code >> 26) & 3u;
    s.vl = (code >> 24) & 3u;
    s.usn = (code & 0x4000u) != 0;
    s.flg = (code & 0x8000u) != 0;
    s.masked = (code & 0x10000000u) != 0;
    s.num = ps2_vif::numField(code);
    if (s.num == 0) s.num = 256;
    s.cl = regs.cycle & 0xFFu;
    s.wl = (regs.cycle >> 8) & 0xFFu;
    // WL is a divisor here and in writeLoop, so zero has to become 1. CL is raised only when both
    // are zero; CL = 0 with a nonzero WL stays as it is and gives an unpack that consumes no
    // elements.
    if (s.wl == 0) {
        s.wl = 1;
        if (s.cl == 0) s.cl = 1;
    }
    s.elements = s.num;
    // Whole blocks take CL elements each, and a short last block takes at most CL. With CL = 2, WL
    // = 4 and NUM = 10 that is 2 * 2 + min(2, 2) = 6 elements for ten writes.
    if (s.cl < s.wl) s.elements = s.cl * (s.num / s.wl) + std::min(s.cl, s.num % s.wl);
    const uint32_t components = s.vn + 1;
    if (s.vl == 3) {
        s.elementBytes = s.vn == 3 ? 2u : 2u * components;
    } else {
        s.elementBytes = components * (4u >> s.vl);
    }
    // The stream advances in 32-bit words, so the total is rounded up, not each element: three
    // V3-8 elements are 9 bytes and occupy 12.
    s.bytes = (s.elementBytes * s.elements + 3u) & ~3u;
    s.qmask = memoryBytes / 16u - 1u;
    s.a0 = ps2_vif::immediate(code) & s.qmask;
    if (s.flg) s.a0 = (s.a0 + (regs.tops & s.qmask)) & s.qmask;
    return s;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Reads one component and widens it to 32 bits. Signed input goes through the narrow signed type
// first, so the 16-bit value 0xFF80 becomes 0xFFFFFF80; with usn it stays 0x0000FF80. Copying with
// memcpy allows elements that are not aligned.
uint32_t component(const uint8_t* element, uint32_t vl, bool usn, uint32_t index) {
    switch (vl) {
        case 0:
            return load32(element + 4u * index);
        case 1: {
            uint16_t v;
            std::memcpy(&v, element + 2u * index, 2);
            return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
        }
        default: {
            const uint8_t v = element[index];
            return usn ? v : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
        }
    }
}

// Lanes arrive holding the destination's contents (V3 keeps w from there).
void decodeElement(const UnpackShape& s, const uint8_t* element, uint32_t (&lanes)[4]) {
    if (s.vl == 3) {
        uint16_t v;
        std::memcpy(&v, element, 2);
        // The fields are plain integers, not scaled to 8 bits: 0x8421 decodes to 1, 1, 1, 1.
        lanes[0] = v & 0x1Fu;
        lanes[1] = (v >> 5) & 0x1Fu;
        lanes[2] = (v >> 10) & 0x1Fu;
        lanes[3] = (v >> 15) & 1u;
        return;
    }
    switch (s.vn) {
        case 0:
            lanes[0] = lanes[1] = lanes[2] = lanes[3] = component(element, s.vl, s.usn, 0);
            break;
        case 1:
            // Two components repeat as x, y, x, y. The shuffle in decodeFast has to produce the
            // same order.
            lanes[0] = lanes[2] = component(element, s.vl, s.usn, 0);
            lanes[1] = lanes[3] = component(element, s.vl, s.usn, 1);
            break;
        case 2:
            for (uint32_t k = 0; k < 3; ++k) lanes[k] = component(element, s.vl, s.usn, k);
            break;
        default:
            for (uint32_t k = 0; k < 4; ++k) lanes[k] = component(element, s.vl, s.usn, k);
            break;
    }
}

// Performs the writes one quadword at a time and reads the destination before each, since masks
// and V3 formats can keep part of it. It is the only path here that can change regs: mode 2
// accumulates into the row registers.
void writeLoop(const UnpackShape& s, VIFRegisters& regs, uint8_t* memory, bool isVu1, uint32_t code,
               const uint8_t* data) {
    const uint32_t mode = regs.mode & 3u;
    uint32_t elementIndex = 0;
    for (uint32_t j = 0; j < s.num; ++j) {
        const uint32_t block = j / s.wl;
        const uint32_t p = j % s.wl;
        uint32_t address;
        bool takesData;
        // Filling cycle: addresses run on without gaps, and only the first CL writes of each block
        // take data. With CL = 2 and WL = 4, writes 0 and 1 use elements while 2 and 3 are filled
        // from the registers.
        if (s.cl < s.wl) {
            address = (s.a0 + j) & s.qmask;
            takesData = p < s.cl;
        } else {
            // Skipping cycle: each block writes WL quadwords and starts CL after the previous one.
            // With CL = 4 and WL = 2 the offsets from a0 are 0, 1, 4, 5, 8 and so on.
            address = (s.a0 + p + s.cl * block) & s.qmask;
            takesData = true;
        }
        if (isVu1 && ps2Vu1DataWatched(address)) {
            std::fprintf(stderr, "[vu1-watch] unpack cmd=0x%x qw=0x%x tops=0x%x\n", code, address, regs.tops);
        }
        uint8_t* destination = memory + address * 16u;
        uint32_t current[4];
        std::memcpy(current, destination, 16);
        uint32_t decoded[4] = {current[0], current[1], current[2], current[3]};
        const bool hasElement = takesData && elementIndex < s.elements;
        const uint8_t* element = nullptr;
        if (hasElement) {
            element = data + elementIndex * s.elementBytes;
            if (s.valid()) decodeElement(s, element, decoded);
            ++elementIndex;
        }
        // In mode 2 the row register keeps the running sum, so the result depends on write order:
        // row 10 followed by values 1 and 2 stores 11 and then 13. It must be called once per lane
        // that takes data, and not for lanes the mask gives to another source, or the sum would
        // drift.
        auto applyMode = [&](uint32_t k, uint32_t value) {
            if (mode == 1) return value + regs.row[k];
            if (mode == 2) {
                regs.row[k] += value;
                return regs.row[k];
            }
            return value;
        };
        uint32_t out[4] = {current[0], current[1], current[2], current[3]};
        if (!s.masked) {
            if (!hasElement) {
                std::memcpy(out, regs.row, 16);
            } else if (s.vl == 3 && s.vn == 3) {
                // An unmasked V4-5 element is stored as decoded whatever the mode, and leaves the
                // row registers alone.
                std::memcpy(out, decoded, 16);
            } else if (!s.valid()) {
                // No decoding exists for these: the raw element bytes land at the start.
                if (mode == 0 || mode == 3) std::memcpy(out, element, s.elementBytes);
            } else {
                for (uint32_t k = 0; k < 4; ++k) out[k] = applyMode(k, decoded[k]);
            }
        } else {
            // The mask has four rows of eight bits, one row per write in the cycle; the fourth and
            // later writes share row 3. Lane k of row r sits at bit r * 8 + k * 2, so z of the
            // second write is bits 12 and 13.
            const uint32_t r = std::min(p, 3u);
            for (uint32_t k = 0; k < 4; ++k) {
                switch ((regs.mask >> (r * 8u + k * 2u)) & 3u) {
                    case 0:
                        out[k] = hasElement ? applyMode(k, decoded[k]) : regs.row[k];
                        break;
                    case 1:
                        out[k] = regs.row[k];
                        break;
                    case 2:
                        // The column register is chosen by the row, not the lane, so every lane
                        // with this selector gets the same value within one write.
                        out[k] = regs.col[r];
                        break;
                    default:
                        out[k] = current[k];
                        break;
                }
            }
        }
        std::memcpy(destination, out, 16);
    }
}

// ---- Fast routines: mode 0, CL >= WL, valid formats ----

template <uint32_t VN, uint32_t VL>
constexpr uint32_t kElementBytes = VL == 3 ? 2u : (VN + 1) * (4u >> VL);

// The signed case pairs each halfword with itself, which puts the value in the upper half, and the
// arithmetic shift then copies the sign down: 0x8000 becomes 0x80008000 and then 0xFFFF8000.
template <bool USN>
inline __m128i extend16(__m128i v) {
    if constexpr (USN) return _mm_unpacklo_epi16(v, _mm_setzero_si128());
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Same method as extend16 with the byte repeated four times: 0x80 becomes 0x80808080 and, shifted
// by 24, 0xFFFFFF80.
template <bool USN>
inline __m128i extend8(__m128i v) {
    if constexpr (USN) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
    }
    const __m128i wide = _mm_unpacklo_epi8(v, v);
    return _mm_srai_epi32(_mm_unpacklo_epi16(wide, wide), 24);
}

// Loads exactly the element's bytes: the stream must never be read past the unpack's end.
template <std::size_t N>
inline __m128i loadBytes(const uint8_t* p) {
    if constexpr (N == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (N == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (N == 4) {
        return _mm_cvtsi32_si128(static_cast<int>(load32(p)));
    } else if constexpr (N == 12) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_cvtsi32_si128(static_cast<int>(load32(p + 8))));
    } else if constexpr (N == 6) {
        uint16_t high;
        std::memcpy(&high, p + 4, 2);
        return _mm_cvtsi64_si128(static_cast<long long>(load32(p) | (uint64_t{high} << 32)));
    } else if constexpr (N == 3) {
        return _mm_cvtsi32_si128(static_cast<int>(p[0] | (p[1] << 8) | (p[2] << 16)));
    } else if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else {
        static_assert(N == 1);
        return _mm_cvtsi32_si128(p[0]);
    }
}

// Vector counterpart of decodeElement, and must give the same lanes. The exception is w of the V3
// formats, which is meaningless here until storeFast replaces it with the destination's.
template <uint32_t VN, uint32_t VL, bool USN>
inline __m128i decodeFast(const uint8_t* p) {
    if constexpr (VL == 3) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        // Each 5-bit field is moved to the top of its 16-bit lane and shifted down; w is bit 15 alone.
        const __m128i wide = _mm_set1_epi16(static_cast<short>(v));
        // SSE2 shifts all halfwords by one count, so multiplying by a power of two stands in for
        // separate left shifts, and bits above 16 drop out. For v = 0x0043 the first lane is 0x43
        // << 11, cut to 0x1800, and >> 11 gives x = 3; the second gives y = 2.
        const __m128i fields = _mm_srli_epi16(_mm_mullo_epi16(wide, _mm_setr_epi16(1 << 11, 1 << 6, 1 << 1, 1, 0, 0, 0, 0)), 11);
        const __m128i xyz = _mm_and_si128(fields, _mm_setr_epi16(0x1F, 0x1F, 0x1F, 0, 0, 0, 0, 0));
        const __m128i w = _mm_and_si128(_mm_srli_epi16(wide, 15), _mm_setr_epi16(0, 0, 0, 1, 0, 0, 0, 0));
        return _mm_unpacklo_epi16(_mm_or_si128(xyz, w), _mm_setzero_si128());
    } else {
        constexpr std::size_t bytes = kElementBytes<VN, VL>;
        __m128i v = loadBytes<bytes>(p);
        if constexpr (VL == 1) v = extend16<USN>(v);
        if constexpr (VL == 2) v = extend8<USN>(v);
        if constexpr (VN == 0) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 0, 0, 0));
        if constexpr (VN == 1) v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 1, 0));
        return v;
    }
}

// Per mask row: which lanes take the element, which keep the destination, and the row/column values
// of the others.
struct MaskRows {
    __m128i take[4];
    __m128i keep[4];
    __m128i fixed[4];
};

// Expands the mask register once per unpack. That is valid only because fast routines run in mode
// 0, where the row registers do not change between writes.
MaskRows maskRows(const VIFRegisters& regs) {
    MaskRows m;
    for (uint32_t r = 0; r < 4; ++r) {
        alignas(16) uint32_t take[4], keep[4], fixed[4];
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t sel = (regs.mask >> (r * 8u + k * 2u)) & 3u;
            take[k] = sel == 0 ? ~0u : 0u;
            keep[k] = sel == 3 ? ~0u : 0u;
            // Lanes that take or keep must hold zero here, because storeFast ORs this value in
            // without a mask of its own.
            fixed[k] = sel == 1 ? regs.row[k] : sel == 2 ? regs.col[r] : 0u;
        }
        m.take[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(take));
        m.keep[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
        m.fixed[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(fixed));
    }
    return m;
}

template <uint32_t VN, uint32_t VL, bool USN, bool MASKED>
inline void storeFast(uint8_t* destination, const uint8_t* element, const MaskRows& m, uint32_t row) {
    auto* q = reinterpret_cast<__m128i*>(destination);
    __m128i value = decodeFast<VN, VL, USN>(element);
    // V3 formats carry no w, so the destination has to be read even without a mask. Other unmasked
    // formats overwrite the whole quadword and skip that read.
    constexpr bool keepsW = VN == 2 && VL != 3;
    if constexpr (!MASKED && !keepsW) {
        _mm_storeu_si128(q, value);
    } else {
        const __m128i current = _mm_loadu_si128(q);
        if constexpr (keepsW) {
            const __m128i wLane = _mm_setr_epi32(0, 0, 0, -1);
            value = _mm_or_si128(_mm_andnot_si128(wLane, value), _mm_and_si128(wLane, current));
        }
        if constexpr (MASKED) {
            // Each lane has one source and zeros from the others, so OR acts as a selection. A
            // mask row of 0xE4 gives x from the element, y from row[1], z from this row's column
            // register and w from the destination.
            value = _mm_or_si128(_mm_or_si128(_mm_and_si128(value, m.take[row]), _mm_and_si128(current, m.keep[row])),
                                 m.fixed[row]);
        }
        _mm_storeu_si128(q, value);
    }
}

using FastRoutine = void (*)(const UnpackShape&, const VIFRegisters&, uint8_t*, const uint8_t*);

template <uint32_t VN, uint32_t VL, bool USN, bool MASKED>
void fastUnpack(const UnpackShape& s, const VIFRegisters& regs, uint8_t* memory, const uint8_t* data) {
    constexpr uint32_t elementBytes = kElementBytes<VN, VL>;
    MaskRows m;
    // Left unset without a mask, which is fine because storeFast reads it only when MASKED is
    // true.
    if constexpr (MASKED) m = maskRows(regs);
    const uint32_t qmask = s.qmask;
    // With one write per block the position in the cycle stays 0, so mask row 0 serves every
    // write.
    if (s.wl == 1) {
        // Consecutive quadwords lie CL apart.
        uint32_t address = s.a0;
        for (uint32_t j = 0; j < s.num; ++j) {
            storeFast<VN, VL, USN, MASKED>(memory + address * 16u, data, m, 0);
            data += elementBytes;
            address = (address + s.cl) & qmask;
        }
        return;
    }
    uint32_t base = s.a0;
    uint32_t j = 0;
    while (j < s.num) {
        // The last block may be short: NUM = 5 with WL = 2 makes blocks of 2, 2 and 1. Without
        // this limit the loop would read elements beyond the unpack.
        const uint32_t count = std::min(s.wl, s.num - j);
        for (uint32_t p = 0; p < count; ++p) {
            storeFast<VN, VL, USN, MASKED>(memory + ((base + p) & qmask) * 16u, data, m, p < 3 ? p : 3);
            data += elementBytes;
        }
        j += count;
        base += s.cl;
    }
}

template <uint32_t Index>
constexpr FastRoutine fastEntry() {
    constexpr uint32_t vn = (Index >> 4) & 3u;
    constexpr uint32_t vl = (Index >> 2) & 3u;
    constexpr bool usn = (Index >> 1) & 1u;
    constexpr bool masked = Index & 1u;
    // The invalid five-bit combinations get no routine, and the constexpr branch keeps them from
    // being instantiated at all.
    if constexpr (vl == 3 && vn != 3) {
        return nullptr;
    } else {
        return &fastUnpack<vn, vl, usn, masked>;
    }
}

template <std::size_t... I>
constexpr std::array<FastRoutine, sizeof...(I)> makeFastTable(std::index_sequence<I...>) {
    return {fastEntry<static_cast<uint32_t>(I)>()...};
}

// Indexed by vn << 4 | vl << 2 | usn << 1 | masked.
constexpr auto kFastRoutines = makeFastTable(std::make_index_sequence<64>{});

// Returns null whenever the general loop has to do the work: any nonzero mode, a filling cycle, an
// undecodable format, or an active VU1 watch, whose messages only writeLoop prints.
FastRoutine fastRoutineFor(const UnpackShape& s, uint32_t mode, bool isVu1) {
    if ((mode & 3u) != 0 || s.cl < s.wl || !s.valid()) return nullptr;
    if (isVu1 && ps2Vu1DataWatchActive()) return nullptr;
    // The bit layout must stay the one fastEntry takes apart. Masked unsigned V4-16 is 48 + 4 + 2
    // + 1 = 55.
    return kFastRoutines[(s.vn << 4) | (s.vl << 2) | (s.usn ? 2u : 0u) | (s.masked ? 1u : 0u)];
}

// ---- Diagnostics ----

bool unpackCheckOn() {
    static const bool on = kivo::env::isSet("KIVO_UNPACK_CHECK");
    return on;
}

// Read once and kept. Zero turns the statistics off, and countShape divides by this value, so it
// may be called only when it is nonzero.
uint64_t unpackStatsEvery() {
    static const uint64_t every = kivo::env::number("KIVO_TRACE_UNPACK_STATS", 0);
    return every;
}

// Runs the fast routine on a copy taken before either path writes, then the loop on the real
// memory, so the loop's result is the one that stands. Comparing the whole memory also catches
// writes to wrong addresses, at the price of a full copy per unpack.
void checkAgainstLoop(const UnpackShape& s, FastRoutine fast, VIFRegisters& regs, uint8_t* memory,
                      uint32_t memoryBytes, bool isVu1, uint32_t code, const uint8_t* data) {
    static std::atomic<uint32_t> differences{0};
    static std::atomic<uint64_t> matches{0};
    std::vector<uint8_t> copy(memory, memory + memoryBytes);
    fast(s, regs, copy.data(), data);
    writeLoop(s, regs, memory, isVu1, code, data);
    if (std::memcmp(copy.data(), memory, memoryBytes) != 0) {
        if (differences.fetch_add(1) < 32) {
            std::fprintf(stderr, "[unpack-check] direct path differs: cmd=0x%x cycle=0x%x num=%u\n", code, regs.cycle,
                         s.num);
        }
    } else if (((matches.fetch_add(1) + 1) & 0xFFFFFu) == 0) {
        std::fprintf(stderr, "[unpack-check] %llu direct unpacks match\n",
                     static_cast<unsigned long long>(matches.load()));
    }
}

void countShape(const UnpackShape& s, uint32_t mode, bool direct) {
    static std::mutex lock;
    static std::map<std::string, uint64_t> shapes;
    static uint64_t total = 0;
    char text[160];
    const uint32_t bits = s.vl == 3 ? 5u : 32u >> s.vl;
    std::snprintf(text, sizeof(text), "v%u-%u mask=%d mode=%u cl=%u wl=%u usn=%d %s n=%u", s.vn + 1, bits,
                  s.masked ? 1 : 0, mode & 3u, s.cl, s.wl, s.usn ? 1 : 0, direct ? "direct" : "general", s.num);
    std::lock_guard<std::mutex> guard(lock);
    ++shapes[text];
    // The total runs on while the shapes are cleared after each report, so a report covers only
    // the unpacks since the previous one.
    if (++total % unpackStatsEvery() != 0) return;
    std::vector<std::pair<std::string, uint64_t>> sorted(shapes.begin(), shapes.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < sorted.size() && i < 8; ++i) {
        std::fprintf(stderr, "[unpack:stats] %llu %s\n", static_cast<unsigned long long>(sorted[i].second),
                     sorted[i].first.c_str());
    }
    shapes.clear();
}

}  // namespace

// Returns the stream bytes the command occupies, even when the arguments are rejected and nothing
// is written. The fast path is tried first; the loop takes whatever it declines.
uint32_t PS2Memory::unpackToVu(VIFRegisters& regs, uint8_t* memory, uint32_t memoryBytes, bool isVu1, uint32_t code,
                               const uint8_t* data, uint32_t available) {
    const UnpackShape s = shapeOf(regs, memoryBytes, code);
    // Addresses wrap through qmask, which only keeps them inside a power-of-two memory.
    if (!memory || available < s.bytes || memoryBytes < 16 || (memoryBytes & (memoryBytes - 1)) != 0) return s.bytes;
    const FastRoutine fast = fastRoutineFor(s, regs.mode, isVu1);
    if (unpackStatsEvery() != 0) countShape(s, regs.mode, fast != nullptr);
    if (fast) {
        if (unpackCheckOn()) {
            checkAgainstLoop(s, fast, regs, memory, memoryBytes, isVu1, code, data);
        } else {
            fast(s, regs, memory, data);
        }
    } else {
        writeLoop(s, regs, memory, isVu1, code, data);
    }
    return s.bytes;
}
