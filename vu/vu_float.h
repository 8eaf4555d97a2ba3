// The console's float rules for the vector units, shared by every executor: the lean driver, the
// translated chunks and the cycle-level interpreter compute FMAC lanes, FDIV and EFU results here, so
// the rules exist once. Everything assumes the caller runs under round-toward-zero with denormals and
// flush-to-zero off (vu1jit::RoundingScope); the build must not contract a*b+c into one rounding.
#pragma once

#include <cstdint>
#include <cstring>

namespace vu1jit {

// FMAC operation kinds. The values are an interface with the translated microprograms.
enum class Fmac : uint8_t { Add = 0, Sub = 1, Madd = 2, Msub = 3, Mul = 4, Opmula = 5, Opmsub = 6 };

// Lane flags.
constexpr uint8_t kFlagZ = 1, kFlagS = 2, kFlagU = 4, kFlagO = 8;
constexpr uint32_t kFltMaxBits = 0x7F7FFFFFu;

inline uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
inline float floatOf(uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}

// Operand normalisation: exponent 0 is the signed zero, exponent 255 is the signed largest finite value.
inline uint32_t normBits(uint32_t b) {
    const uint32_t e = b & 0x7F800000u;
    if (e == 0) return b & 0x80000000u;
    if (e == 0x7F800000u) return (b & 0x80000000u) | kFltMaxBits;
    return b;
}
inline float norm(float v) { return floatOf(normBits(bitsOf(v))); }

inline bool multiplies(Fmac op) { return op == Fmac::Madd || op == Fmac::Msub || op == Fmac::Mul || op >= Fmac::Opmula; }
inline bool accumulates(Fmac op) { return op == Fmac::Madd || op == Fmac::Msub || op == Fmac::Opmsub; }

// MAC bits of one lane (x = lane 0) from its flag nibble.
inline uint32_t macBits(uint8_t flags, unsigned lane) {
    const unsigned b = 3 - lane;
    return ((flags & 1u) << b) | (((flags >> 1) & 1u) << (4 + b)) | (((flags >> 2) & 1u) << (8 + b)) |
           (((flags >> 3) & 1u) << (12 + b));
}

// A zero lane result that needs no recomputation: sums and differences, products with a zero factor,
// and lane w of the crossed kinds.
inline bool exactZero(Fmac op, float a, float b, float r, unsigned lane) {
    if ((bitsOf(r) & 0x7FFFFFFFu) != 0) return false;
    return op == Fmac::Add || op == Fmac::Sub || (bitsOf(a) & 0x7FFFFFFFu) == 0 || (bitsOf(b) & 0x7FFFFFFFu) == 0 ||
           (lane == 3 && (op == Fmac::Opmula || op == Fmac::Opmsub));
}

// The single-precision lane result: products are rounded before the addition.
float fmacLane(Fmac op, float a, float b, float c, unsigned lane);
// Classifies an extended-precision value; may replace out (zero, clamp); returns the lane flags.
uint8_t normExact(float& out, long double x);
// Recomputes the lane in extended precision and classifies it.
uint8_t exactFmacLane(Fmac op, float a, float b, float c, unsigned lane, float& out);
uint8_t exactProductFlags(float a, float b);

// The whole per-lane rule for normalised operands: value, lane flags and (accumulating kinds)
// product flags.
struct LaneResult {
    float value;
    uint8_t flags;
    uint8_t productFlags;
};
LaneResult fmacLaneRules(Fmac op, float a, float b, float c, unsigned lane);

// The division unit and the elementary functions, on normalised operands; results normalised.
struct QResult {
    float value;
    uint32_t status;  // 0, 0x10 (I) or 0x20 (D)
};
QResult fdivDiv(float s, float t);
QResult fdivSqrt(float t);
QResult fdivRsqrt(float s, float t);
float efuEsadd(float x, float y, float z);
float efuErsadd(float x, float y, float z);
float efuEleng(float x, float y, float z);
float efuErleng(float x, float y, float z);
float efuEsum(float x, float y, float z, float w);
float efuErcpr(float s);
float efuEsqrt(float s);
float efuErsqrt(float s);
float efuEsin(float s);
float efuEatan(float s);
float efuEatanRatio(float x, float v);  // EATANxy / EATANxz: v / x
float efuEexp(float s);

// Latencies of the FDIV and EFU instructions by lower special code (0 for others).
uint32_t fdivEfuLatency(uint32_t specialCode);

}  // namespace vu1jit
