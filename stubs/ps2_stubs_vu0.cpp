// The SDK's VU0 math library (sceVu0*, sceVpu0Reset) in host single precision on guest memory. Nothing
// here touches VU0 state: the vectors and matrices live in guest memory and the arithmetic is plain SSE.
//
// Every step is one IEEE single operation in a fixed order, under whatever rounding the calling thread
// has ("GameThread" truncates unless KIVO_EE_ROUND=near), so results are reproducible bit for bit. The
// project builds with -ffp-contract=off, which keeps the compiler from fusing a product into a sum, and
// the tables of constants (rotations, the screen matrices) go through `opaqueRows` so that it cannot fold
// their zeros and ones away at build time: a NaN or an infinity in a lane must still spread through
// every product, as it does when the whole matrix product runs.
//
// A vector (16 bytes) or a matrix (64 bytes) is resolved as a whole object: one that runs past the end
// of main memory or of the scratchpad, or starts at an address that maps nowhere, counts as unmappable
// (nothing written, 0 in v0) instead of being read or written beyond the host buffer.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

constexpr uint32_t kVectorBytes = 16;
constexpr uint32_t kMatrixBytes = 64;
// 1e-6 as the SDK's constant, below which a length counts as zero.
constexpr float kTinyLength = std::bit_cast<float>(0x358637BDu);

// ---- Registers ----------------------------------------------------------------------------------

// Float argument n (0 for the first) travels in $f12 + n.
float argFloat(const R5900Context* ctx, int n) { return ctx->fpr[12 + n]; }

// Every function leaves all of $v0 written: the value zero-extended, the upper half cleared.
void setResult(R5900Context* ctx, uint32_t value) {
    ctx->gpr[2].u64[0] = value;
    ctx->gpr[2].u64[1] = 0;
}

// ---- Guest objects ------------------------------------------------------------------------------

// Nearly every object lives in main memory, so that test is made here inline; everything else goes to
// the shared resolver, which refuses what runs past the end of its memory the same way.
inline uint8_t* objectPointer(uint8_t* rdram, uint32_t address, uint64_t bytes) {
    if (rdram != nullptr && detail::isMainMemoryAddress(address)) {
        const uint32_t offset = address & kPs2MainMemoryMask;
        return bytes <= kPs2MainMemorySize - offset ? rdram + offset : nullptr;
    }
    return resolveGuestRange(rdram, address, bytes);
}

bool readVuVec4f(uint8_t* rdram, uint32_t address, float out[4]) {
    const uint8_t* source = objectPointer(rdram, address, kVectorBytes);
    if (source == nullptr) return false;
    std::memcpy(out, source, kVectorBytes);
    return true;
}

bool readVuMatrix4f(uint8_t* rdram, uint32_t address, float out[16]) {
    const uint8_t* source = objectPointer(rdram, address, kMatrixBytes);
    if (source == nullptr) return false;
    std::memcpy(out, source, kMatrixBytes);
    return true;
}

// Integer vectors go through here as raw bits.
void writeVuVec4f(uint8_t* rdram, uint32_t address, const void* in) {
    if (uint8_t* destination = objectPointer(rdram, address, kVectorBytes)) std::memcpy(destination, in, kVectorBytes);
}

void writeVuMatrix4f(uint8_t* rdram, uint32_t address, const float in[16]) {
    if (uint8_t* destination = objectPointer(rdram, address, kMatrixBytes)) std::memcpy(destination, in, kMatrixBytes);
}

// Makes the compiler forget what it knows of these values, so that a product by a constant 0 or 1 in a
// rotation or screen matrix is really computed (and spreads an infinity or NaN from the other factor).
void opaqueRows(float* values) { asm volatile("" : : "r"(values) : "memory"); }

// ---- Arithmetic ---------------------------------------------------------------------------------

// Truncation toward zero; NaN and values outside the i32 range give 0x80000000, as cvttss2si does.
int32_t truncateToInt(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// 1/q, except 0 for a q that compares equal to zero (either sign); a NaN q gives a NaN.
float reciprocalOrZero(float q) { return q == 0.0f ? 0.0f : 1.0f / q; }

// sqrt(x·x + y·y + z·z) in that order.
float lengthXyz(const float v[4]) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }

// T(M, v): ((M[0]·v.x + M[1]·v.y) + M[2]·v.z) + M[3]·v.w, lane by lane.
[[gnu::always_inline]] inline void transform(const float m[16], const float v[4], float out[4]) {
    for (int j = 0; j < 4; ++j) out[j] = ((m[j] * v[0] + m[4 + j] * v[1]) + m[8 + j] * v[2]) + m[12 + j] * v[3];
}

// P(A, B): row i = ((((B[i][0]·A[0]) + 0) + B[i][1]·A[1]) + B[i][2]·A[2]) + B[i][3]·A[3]. The +0.0 turns
// a -0 first product into +0; applying the result to a vector applies B first, then A. `out` may be A or B.
[[gnu::always_inline]] inline void product(const float a[16], const float b[16], float out[16]) {
    float result[16];
    for (int i = 0; i < 4; ++i) {
        const float* row = b + 4 * i;
        for (int j = 0; j < 4; ++j) {
            result[4 * i + j] = (((row[0] * a[j] + 0.0f) + row[1] * a[4 + j]) + row[2] * a[8 + j]) + row[3] * a[12 + j];
        }
    }
    std::memcpy(out, result, sizeof result);
}

// P(R, source) for the rotation R by `angle` about axis 0 (X), 1 (Y) or 2 (Z). -s is s with its sign
// bit flipped, so a NaN sine keeps its payload.
void axisRotateMatrix(const float source[16], float angle, int axis, float destination[16]) {
    float s, c;
    ::sincosf(angle, &s, &c);
    const float ns = -s;
    float r[16];
    switch (axis) {
        case 0: {
            const float x[16] = {1, 0, 0, 0, 0, c, s, 0, 0, ns, c, 0, 0, 0, 0, 1};
            std::memcpy(r, x, sizeof r);
            break;
        }
        case 1: {
            const float y[16] = {c, 0, ns, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
            std::memcpy(r, y, sizeof r);
            break;
        }
        default: {
            const float z[16] = {c, s, 0, 0, ns, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            std::memcpy(r, z, sizeof r);
            break;
        }
    }
    opaqueRows(r);
    product(r, source, destination);
}

// One element of sceVu0RotTransPers(N): perspective division and 12.4 fixed point (mode != 0 also
// scales z and w).
[[gnu::always_inline]] inline void rotTransPersOne(const float m[16], const float v[4], uint32_t mode, int32_t out[4]) {
    float t[4];
    transform(m, v, t);
    const float q = reciprocalOrZero(t[3]);
    out[0] = truncateToInt((t[0] * q) * 16.0f);
    out[1] = truncateToInt((t[1] * q) * 16.0f);
    if (mode == 0) {
        out[2] = truncateToInt(t[2] * q);
        out[3] = truncateToInt(t[3]);
    } else {
        out[2] = truncateToInt((t[2] * q) * 16.0f);
        out[3] = truncateToInt(t[3] * 16.0f);
    }
}

uint32_t clipScreenBits(const float v[4]) {
    uint32_t bits = 0;
    if (v[0] > 4096.0f) bits |= 1;
    else if (v[0] < -4096.0f) bits |= 2;
    if (v[1] > 4096.0f) bits |= 4;
    else if (v[1] < -4096.0f) bits |= 8;
    return bits;
}

// ---- Trace --------------------------------------------------------------------------------------

// KIVO_TRACE_VU0LIB=N: the first N calls of the five traced functions, together, one line each.
void traceVu0Call(const char* name, uint8_t* rdram, const R5900Context* ctx) {
    static const uint64_t limit = kivo::env::number("KIVO_TRACE_VU0LIB", 0);
    if (limit == 0) return;
    static std::atomic<uint64_t> count{0};
    if (count.fetch_add(1, std::memory_order_relaxed) >= limit) return;

    // The C library's float formatting follows the rounding mode; the game thread truncates.
    NearestRoundingScope nearest;
    std::ostringstream line;
    line << "[vu0lib] " << name << std::hex;
    for (int n = 0; n < 4; ++n) line << " a" << n << "=0x" << argU32(ctx, n);
    line << std::dec << " f12-15=(" << argFloat(ctx, 0) << "," << argFloat(ctx, 1) << "," << argFloat(ctx, 2) << ","
         << argFloat(ctx, 3) << ")";
    for (int n = 1; n <= 3; ++n) {
        float v[4] = {0, 0, 0, 0};
        readVuVec4f(rdram, argU32(ctx, n), v);
        line << " [a" << n << "]=(" << v[0] << "," << v[1] << "," << v[2] << "," << v[3] << ")";
    }
    line << '\n';
    std::cerr << line.str() << std::flush;
}

// ---- Shapes shared by several functions ---------------------------------------------------------

// out = f(V(a1), V(a2)) lane by lane.
template <typename Op>
void binaryVector(uint8_t* rdram, R5900Context* ctx, Op op) {
    setResult(ctx, 0);
    float a[4], b[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), a) || !readVuVec4f(rdram, argU32(ctx, 2), b)) return;
    float out[4];
    for (int j = 0; j < 4; ++j) out[j] = op(a[j], b[j]);
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

// out = V(a1) × k in `lanes` lanes (4, or 3 keeping w).
void scaleVector(uint8_t* rdram, R5900Context* ctx, float k, int lanes) {
    setResult(ctx, 0);
    float v[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), v)) return;
    for (int j = 0; j < lanes; ++j) v[j] = v[j] * k;
    writeVuVec4f(rdram, argU32(ctx, 0), v);
}

// out = (1 - r)·B + r·A in `lanes` lanes; the rest keep A's value.
void interVector(uint8_t* rdram, R5900Context* ctx, int lanes) {
    setResult(ctx, 0);
    float a[4], b[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), a) || !readVuVec4f(rdram, argU32(ctx, 2), b)) return;
    const float r = argFloat(ctx, 0);
    const float rest = 1.0f - r;
    float out[4] = {a[0], a[1], a[2], a[3]};
    for (int j = 0; j < lanes; ++j) out[j] = rest * b[j] + r * a[j];
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

// Integer vector to floats, times `scale` (a power of two, so exact unless the result is tiny).
void intToFloatVector(uint8_t* rdram, R5900Context* ctx, float scale, bool scaled) {
    setResult(ctx, 0);
    int32_t in[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), reinterpret_cast<float*>(in))) return;
    float out[4];
    for (int j = 0; j < 4; ++j) {
        out[j] = static_cast<float>(in[j]);
        if (scaled) out[j] = out[j] * scale;
    }
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

void floatToIntVector(uint8_t* rdram, R5900Context* ctx, bool times16) {
    setResult(ctx, 0);
    float v[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), v)) return;
    int32_t out[4];
    for (int j = 0; j < 4; ++j) out[j] = truncateToInt(times16 ? v[j] * 16.0f : v[j]);
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

void rotateAboutAxis(uint8_t* rdram, R5900Context* ctx, int axis) {
    setResult(ctx, 0);
    float m[16];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m)) return;
    float out[16];
    axisRotateMatrix(m, argFloat(ctx, 0), axis, out);
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

}  // namespace

// ---- Vectors ------------------------------------------------------------------------------------

void sceVpu0Reset(uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

void sceVu0AddVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    binaryVector(rdram, ctx, [](float a, float b) { return a + b; });
}

void sceVu0SubVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    binaryVector(rdram, ctx, [](float a, float b) { return a - b; });
}

void sceVu0MulVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    binaryVector(rdram, ctx, [](float a, float b) { return a * b; });
}

// Callers that leave $f12 zero and pass the scale in $a2 get it from there: as a float when its bits
// are a nonzero float, else as the unsigned number they hold.
void sceVu0ScaleVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float t = argFloat(ctx, 0);
    if (t == 0.0f) {
        const uint32_t bits = argU32(ctx, 2);
        const float asFloat = std::bit_cast<float>(bits);
        t = asFloat != 0.0f ? asFloat : static_cast<float>(bits);
    }
    scaleVector(rdram, ctx, t, 4);
}

void sceVu0ScaleVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    scaleVector(rdram, ctx, argFloat(ctx, 0), 3);
}

void sceVu0DivVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    scaleVector(rdram, ctx, reciprocalOrZero(argFloat(ctx, 0)), 4);
}

void sceVu0DivVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    scaleVector(rdram, ctx, reciprocalOrZero(argFloat(ctx, 0)), 3);
}

void sceVu0InterVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { interVector(rdram, ctx, 4); }
void sceVu0InterVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { interVector(rdram, ctx, 3); }

// All four lanes, w included; the sum in $f0 and its bits in $v0.
void sceVu0InnerProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float a[4], b[4];
    float s = 0.0f;
    if (readVuVec4f(rdram, argU32(ctx, 0), a) && readVuVec4f(rdram, argU32(ctx, 1), b)) {
        s = ((a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]) + a[3] * b[3];
    }
    setReturnFloat(ctx, s);
    setResult(ctx, std::bit_cast<uint32_t>(s));
}

void sceVu0OuterProduct(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float a[4], b[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), a) || !readVuVec4f(rdram, argU32(ctx, 2), b)) return;
    const float out[4] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

void sceVu0Normalize(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float v[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), v)) return;
    const float n = lengthXyz(v);
    const float k = n > kTinyLength ? 1.0f / n : 0.0f;
    const float out[4] = {v[0] * k, v[1] * k, v[2] * k, 0.0f};
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

// A NaN lane fails both comparisons and passes through; a NaN bound never wins one.
void sceVu0ClampVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float v[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), v)) return;
    const float low = argFloat(ctx, 0);
    const float high = argFloat(ctx, 1);
    for (float& lane : v) {
        const float t = low > lane ? low : lane;
        lane = high < t ? high : t;
    }
    writeVuVec4f(rdram, argU32(ctx, 0), v);
}

void sceVu0CopyVector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    const uint8_t* source = objectPointer(rdram, argU32(ctx, 1), kVectorBytes);
    uint8_t* destination = objectPointer(rdram, argU32(ctx, 0), kVectorBytes);
    if (source != nullptr && destination != nullptr) std::memmove(destination, source, kVectorBytes);
}

// x, y and z only: the destination's w keeps its value.
void sceVu0CopyVectorXYZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    const uint8_t* source = objectPointer(rdram, argU32(ctx, 1), kVectorBytes);
    uint8_t* destination = objectPointer(rdram, argU32(ctx, 0), kVectorBytes);
    if (source != nullptr && destination != nullptr) std::memmove(destination, source, 12);
}

void sceVu0FTOI0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { floatToIntVector(rdram, ctx, false); }
void sceVu0FTOI4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { floatToIntVector(rdram, ctx, true); }
void sceVu0ITOF0Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { intToFloatVector(rdram, ctx, 1.0f, false); }
void sceVu0ITOF4Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { intToFloatVector(rdram, ctx, 0.0625f, true); }
void sceVu0ITOF12Vector(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    intToFloatVector(rdram, ctx, 0.000244140625f, true);
}

void sceVu0ecossin(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float s, c;
    ::sincosf(argFloat(ctx, 0), &s, &c);
    const float out[4] = {c, s, 0.0f, 0.0f};
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

void sceVu0ClipScreen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    float v[4];
    setResult(ctx, readVuVec4f(rdram, argU32(ctx, 0), v) ? clipScreenBits(v) : 0);
}

void sceVu0ClipScreen3(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint32_t bits = 0;
    for (int n = 0; n < 3; ++n) {
        float v[4];
        if (readVuVec4f(rdram, argU32(ctx, n), v)) bits |= clipScreenBits(v);
    }
    setResult(ctx, bits);
}

// ---- Matrices -----------------------------------------------------------------------------------

// The one function that writes byte by byte, so that a matrix in memory without a host location (an I/O
// or VU window, a TLB-mapped page) is still written through the memory model. Bytes stored before a
// failure stay stored.
void sceVu0UnitMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, 0);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto* bytes = reinterpret_cast<const uint8_t*>(kIdentity);
    const uint32_t base = argU32(ctx, 0);
    const auto reachesTop = [base](uint32_t j) { return uint64_t{base} + j > 0xFFFFFFFFull; };
    bool stored = true;
    bool throughMemoryModel = false;
    for (uint32_t j = 0; j < kMatrixBytes; ++j) {
        if (reachesTop(j)) {
            stored = false;
            break;
        }
        uint8_t* p = getMemPtr(rdram, base + j);
        if (p == nullptr) {
            throughMemoryModel = true;
            break;
        }
        *p = bytes[j];
    }
    if (throughMemoryModel) {
        stored = runtime != nullptr;
        try {
            for (uint32_t j = 0; j < kMatrixBytes && stored; ++j) {
                if (reachesTop(j)) stored = false;
                else runtime->memory().write8(base + j, bytes[j]);
            }
        } catch (...) {
            stored = false;
        }
    }
    if (stored) return;
    static std::atomic<uint32_t> warnCount{0};
    if (kivoLogBudget(warnCount, 8, "sceVu0UnitMatrix")) {
        std::cerr << "sceVu0UnitMatrix: failed to write matrix at 0x" << std::hex << base << std::dec << std::endl;
    }
}

// Row by row, so an output that partly overlaps the source sees its own earlier rows.
void sceVu0CopyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    const uint8_t* source = objectPointer(rdram, argU32(ctx, 1), kMatrixBytes);
    uint8_t* destination = objectPointer(rdram, argU32(ctx, 0), kMatrixBytes);
    if (source == nullptr || destination == nullptr) return;
    for (uint32_t row = 0; row < 4; ++row) std::memmove(destination + 16 * row, source + 16 * row, 16);
}

void sceVu0TransposeMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float m[16];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m)) return;
    float out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = m[4 * j + i];
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0MulMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    traceVu0Call("sceVu0MulMatrix", rdram, ctx);
    setResult(ctx, 0);
    float a[16], b[16];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), a) || !readVuMatrix4f(rdram, argU32(ctx, 2), b)) return;
    float out[16];
    product(a, b, out);
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0ApplyMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float m[16], v[4];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m) || !readVuVec4f(rdram, argU32(ctx, 2), v)) return;
    float out[4];
    transform(m, v, out);
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

void sceVu0TransMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    traceVu0Call("sceVu0TransMatrix", rdram, ctx);
    setResult(ctx, 0);
    float m[16], t[4];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m) || !readVuVec4f(rdram, argU32(ctx, 2), t)) return;
    for (int j = 0; j < 3; ++j) m[12 + j] = m[12 + j] + t[j];
    writeVuMatrix4f(rdram, argU32(ctx, 0), m);
}

// The inverse of a rotation followed by a translation: the transposed rotation and the rotated,
// negated translation; M[3][3] is kept as it is.
void sceVu0InversMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float m[16];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m)) return;
    float out[16];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[4 * i + j] = m[4 * j + i];
        out[4 * i + 3] = 0.0f;
    }
    for (int j = 0; j < 3; ++j) out[12 + j] = -((m[4 * j] * m[12] + m[4 * j + 1] * m[13]) + m[4 * j + 2] * m[14]);
    out[15] = m[15];
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0RotMatrixX(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateAboutAxis(rdram, ctx, 0); }
void sceVu0RotMatrixY(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateAboutAxis(rdram, ctx, 1); }
void sceVu0RotMatrixZ(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { rotateAboutAxis(rdram, ctx, 2); }

// Z first, then Y, then X; the w angle is not used.
void sceVu0RotMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    traceVu0Call("sceVu0RotMatrix", rdram, ctx);
    setResult(ctx, 0);
    float m[16], r[4];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m) || !readVuVec4f(rdram, argU32(ctx, 2), r)) return;
    float z[16], y[16], out[16];
    axisRotateMatrix(m, r[2], 2, z);
    axisRotateMatrix(z, r[1], 1, y);
    axisRotateMatrix(y, r[0], 0, out);
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0LightColorMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float out[16];
    for (int row = 0; row < 4; ++row)
        if (!readVuVec4f(rdram, argU32(ctx, row + 1), out + 4 * row)) return;
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

// Column i holds light i, normalised and negated, so that a normal transformed by the matrix gives the
// negated cosines to the three lights.
void sceVu0NormalLightMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float light[3][4];
    for (int i = 0; i < 3; ++i)
        if (!readVuVec4f(rdram, argU32(ctx, i + 1), light[i])) return;
    float k[3];
    for (int i = 0; i < 3; ++i) {
        const float n = lengthXyz(light[i]);
        k[i] = n > kTinyLength ? -(1.0f / n) : 0.0f;
    }
    float out[16] = {};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) out[4 * j + i] = light[i][j] * k[i];
    out[15] = 1.0f;
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0CameraMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    traceVu0Call("sceVu0CameraMatrix", rdram, ctx);
    setResult(ctx, 0);
    float p[4], zd[4], yd[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), p) || !readVuVec4f(rdram, argU32(ctx, 2), zd) ||
        !readVuVec4f(rdram, argU32(ctx, 3), yd))
        return;
    const float x[3] = {yd[1] * zd[2] - yd[2] * zd[1], yd[2] * zd[0] - yd[0] * zd[2], yd[0] * zd[1] - yd[1] * zd[0]};
    const float nx = lengthXyz(x);
    const float kx = nx > kTinyLength ? 1.0f / nx : 0.0f;
    const float xa[3] = {x[0] * kx, x[1] * kx, x[2] * kx};
    const float nz = lengthXyz(zd);
    const float kz = nz > kTinyLength ? 1.0f / nz : 0.0f;
    const float za[3] = {zd[0] * kz, zd[1] * kz, zd[2] * kz};
    const float ya[3] = {za[1] * xa[2] - za[2] * xa[1], za[2] * xa[0] - za[0] * xa[2], za[0] * xa[1] - za[1] * xa[0]};
    const auto dot = [&p](const float axis[3]) { return -((axis[0] * p[0] + axis[1] * p[1]) + axis[2] * p[2]); };
    const float out[16] = {xa[0], ya[0], za[0], 0.0f, xa[1], ya[1], za[1], 0.0f,
                           xa[2], ya[2], za[2], 0.0f, dot(xa), dot(ya), dot(za), 1.0f};
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

// farz, the ninth float argument, is the word at the guest stack pointer.
void sceVu0ViewScreenMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    traceVu0Call("sceVu0ViewScreenMatrix", rdram, ctx);
    setResult(ctx, 0);
    const float scrz = argFloat(ctx, 0), ax = argFloat(ctx, 1), ay = argFloat(ctx, 2), cx = argFloat(ctx, 3);
    const float cy = argFloat(ctx, 4), zmin = argFloat(ctx, 5), zmax = argFloat(ctx, 6), nearz = argFloat(ctx, 7);
    float farz = 0.0f;
    if (const uint8_t* word = objectPointer(rdram, ctx->gpr[29].u32[0], 4)) std::memcpy(&farz, word, 4);
    const float d = farz - nearz;
    float a = 0.0f, b = 0.0f;
    if (d != 0.0f) {
        b = ((farz * nearz) * (zmax - zmin)) / d;
        a = (farz * zmin - zmax * nearz) / d;
    }
    float s[16] = {scrz, 0, 0, 0, 0, scrz, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    float u[16] = {ax, 0, 0, 0, 0, ay, 0, 0, 0, 0, b, 0, cx, cy, a, 1};
    opaqueRows(s);
    opaqueRows(u);
    float out[16];
    product(u, s, out);
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

// Projection onto the plane a·x + b·y + c·z = 1 along the light: parallel light for mode != 0, a point
// light for mode 0.
void sceVu0DropShadowMatrix(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float light[4];
    if (!readVuVec4f(rdram, argU32(ctx, 1), light)) return;
    const float a = argFloat(ctx, 0), b = argFloat(ctx, 1), c = argFloat(ctx, 2);
    const float lx = light[0], ly = light[1], lz = light[2];
    const float l = (a * lx + b * ly) + c * lz;
    float out[16];
    if (argU32(ctx, 2) != 0) {
        const float e = 1.0f - l;
        const float rows[16] = {a * lx + e, a * ly, a * lz, a,  b * lx, b * ly + e, b * lz, b,
                                lx * c,     ly * c, e + c * lz, c, -lx, -ly, -lz, -l};
        std::memcpy(out, rows, sizeof out);
    } else {
        const float o = l == 0.0f ? 0.0f : -(1.0f / l);
        const float rows[16] = {(a * lx - l) * o, (a * ly) * o, (a * lz) * o, 0.0f,
                                (b * lx) * o, (b * ly - l) * o, (b * lz) * o, 0.0f,
                                (c * lx) * o, (c * ly) * o, (c * lz - l) * o, 0.0f,
                                (-lx) * o, (-ly) * o, (-lz) * o, 1.0f};
        std::memcpy(out, rows, sizeof out);
    }
    writeVuMatrix4f(rdram, argU32(ctx, 0), out);
}

void sceVu0RotTransPers(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float m[16], v[4];
    if (!readVuMatrix4f(rdram, argU32(ctx, 1), m) || !readVuVec4f(rdram, argU32(ctx, 2), v)) return;
    int32_t out[4];
    rotTransPersOne(m, v, argU32(ctx, 3), out);
    writeVuVec4f(rdram, argU32(ctx, 0), out);
}

// Element by element: an input that cannot be mapped ends the walk, an output that cannot be mapped
// skips its element. Both arrays inside their memory (the usual case) take the loop without lookups.
void sceVu0RotTransPersN(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float m[16];
    const int32_t n = argS32(ctx, 3);
    if (rdram == nullptr || n <= 0 || !readVuMatrix4f(rdram, argU32(ctx, 1), m)) return;
    const uint32_t mode = argU32(ctx, 4);
    const uint32_t outBase = argU32(ctx, 0), inBase = argU32(ctx, 2);
    const uint64_t bytes = uint64_t{kVectorBytes} * static_cast<uint32_t>(n);
    const uint8_t* in = objectPointer(rdram, inBase, bytes);
    uint8_t* out = objectPointer(rdram, outBase, bytes);
    if (in != nullptr && out != nullptr) {
        for (int32_t i = 0; i < n; ++i) {
            float v[4];
            int32_t result[4];
            std::memcpy(v, in + kVectorBytes * i, kVectorBytes);
            rotTransPersOne(m, v, mode, result);
            std::memcpy(out + kVectorBytes * i, result, kVectorBytes);
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t offset = kVectorBytes * static_cast<uint32_t>(i);
        float v[4];
        if (!readVuVec4f(rdram, inBase + offset, v)) return;
        int32_t result[4];
        rotTransPersOne(m, v, mode, result);
        writeVuVec4f(rdram, outBase + offset, result);
    }
}

// 1 when every vertex lies outside the window (z is not tested), 0 at the first one that does not. A NaN
// makes every comparison false, so such a vertex counts as inside.
void sceVu0ClipAll(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, 0);
    float low[4], high[4], m[16];
    if (!readVuVec4f(rdram, argU32(ctx, 0), low) || !readVuVec4f(rdram, argU32(ctx, 1), high) ||
        !readVuMatrix4f(rdram, argU32(ctx, 2), m))
        return;
    const int32_t n = argS32(ctx, 4);
    const uint32_t base = argU32(ctx, 3);
    for (int32_t i = 0; i < n; ++i) {
        float v[4];
        if (!readVuVec4f(rdram, base + kVectorBytes * static_cast<uint32_t>(i), v)) break;
        float t[4];
        transform(m, v, t);
        const float x = t[0], y = t[1], w = t[3];
        const bool outside = low[0] * w > x || low[1] * w > y || y > high[1] * w || x > high[0] * w;
        if (!outside) return;
    }
    setResult(ctx, 1);
}

}  // namespace ps2_stubs
