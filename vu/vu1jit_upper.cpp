// Upper (FMAC) instructions of the lean driver: a packed fast path for lanes well inside the float
// range and the per-lane edge rules of vu_float for the rest. Both give identical values and flags.
#include "vu/vu1jit.h"

#include <cstring>

namespace vu1jit {
namespace {

enum class Kind : uint8_t { Fmac, Max, Min, Itof, Ftoi, Abs, Clip, Nop, Undefined };
enum class Src : uint8_t { Vector, Bc, Q, I, Crossed };

// op has meaning only when kind is Fmac; the other kinds carry Add as a filler.
struct Desc {
    Kind kind;
    Fmac op;
    Src src;
    bool toAcc;
};

// Instruction words put lane 0 in bit 3, while SSE move masks put it in bit 0. Reversal converts
// either way: dest 0xC, the first two lanes, becomes 0x3.
constexpr uint8_t kReverse4[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// The funct table; the accumulator forms of the special table share it where their codes match.
Desc functDesc(uint32_t funct, bool toAcc) {
    // Four codes share each operation, and their low two bits choose the broadcast lane: 0x09 >> 2
    // = 2 picks Madd with lane 1.
    constexpr Fmac bcOps[] = {Fmac::Add, Fmac::Sub, Fmac::Madd, Fmac::Msub};
    if (funct < 0x10) return {Kind::Fmac, bcOps[funct >> 2], Src::Bc, toAcc};
    if (funct < 0x14) return {Kind::Max, Fmac::Add, Src::Bc, toAcc};
    if (funct < 0x18) return {Kind::Min, Fmac::Add, Src::Bc, toAcc};
    if (funct < 0x1C) return {Kind::Fmac, Fmac::Mul, Src::Bc, toAcc};
    switch (funct) {
        case 0x1C: return {Kind::Fmac, Fmac::Mul, Src::Q, toAcc};
        case 0x1D: return {Kind::Max, Fmac::Add, Src::I, toAcc};
        case 0x1E: return {Kind::Fmac, Fmac::Mul, Src::I, toAcc};
        case 0x1F: return {Kind::Min, Fmac::Add, Src::I, toAcc};
        case 0x20: return {Kind::Fmac, Fmac::Add, Src::Q, toAcc};
        case 0x21: return {Kind::Fmac, Fmac::Madd, Src::Q, toAcc};
        case 0x22: return {Kind::Fmac, Fmac::Add, Src::I, toAcc};
        case 0x23: return {Kind::Fmac, Fmac::Madd, Src::I, toAcc};
        case 0x24: return {Kind::Fmac, Fmac::Sub, Src::Q, toAcc};
        case 0x25: return {Kind::Fmac, Fmac::Msub, Src::Q, toAcc};
        case 0x26: return {Kind::Fmac, Fmac::Sub, Src::I, toAcc};
        case 0x27: return {Kind::Fmac, Fmac::Msub, Src::I, toAcc};
        case 0x28: return {Kind::Fmac, Fmac::Add, Src::Vector, toAcc};
        case 0x29: return {Kind::Fmac, Fmac::Madd, Src::Vector, toAcc};
        case 0x2A: return {Kind::Fmac, Fmac::Mul, Src::Vector, toAcc};
        case 0x2B: return {Kind::Max, Fmac::Add, Src::Vector, toAcc};
        case 0x2C: return {Kind::Fmac, Fmac::Sub, Src::Vector, toAcc};
        case 0x2D: return {Kind::Fmac, Fmac::Msub, Src::Vector, toAcc};
        case 0x2E: return {Kind::Fmac, Fmac::Opmsub, Src::Crossed, toAcc};
        case 0x2F: return {Kind::Min, Fmac::Add, Src::Vector, toAcc};
        default: return {Kind::Undefined, Fmac::Add, Src::Vector, toAcc};
    }
}

// A low field of 0x3C or more selects the special table, whose code is rebuilt from bits 6 to 10
// and the low two bits. Codes that differ from the funct table must be caught before the shared
// lookup at the end: 0x2B, for example, would otherwise come back as a Max into the accumulator.
Desc decodeSlow(uint32_t word) {
    const uint32_t funct = word & 0x3Fu;
    if (funct < 0x3C) return functDesc(funct, false);
    const uint32_t code = ((word >> 6) & 0x1Fu) * 4 + (word & 3u);
    if (code >= 0x10 && code < 0x14) return {Kind::Itof, Fmac::Add, Src::Vector, false};
    if (code >= 0x14 && code < 0x18) return {Kind::Ftoi, Fmac::Add, Src::Vector, false};
    switch (code) {
        case 0x1D: return {Kind::Abs, Fmac::Add, Src::Vector, false};
        case 0x1F: return {Kind::Clip, Fmac::Add, Src::Vector, false};
        case 0x2B: return {Kind::Undefined, Fmac::Add, Src::Vector, false};
        case 0x2E: return {Kind::Fmac, Fmac::Opmula, Src::Crossed, true};
        case 0x2F:
        case 0x30: return {Kind::Nop, Fmac::Add, Src::Vector, false};
        default: break;
    }
    if (code > 0x30) return {Kind::Undefined, Fmac::Add, Src::Vector, false};
    return functDesc(code, true);
}

// Index: funct below 0x3C, else 0x40 + special code.
struct DecodeTable {
    // Slots 0x3C to 0x3F stay unused, because decode sends those low fields to the second part.
    Desc entries[0x40 + 0x80];
    DecodeTable() {
        for (uint32_t funct = 0; funct < 0x3C; ++funct) entries[funct] = decodeSlow(funct);
        // Builds a minimal word that decodes back to the code: 0x2E becomes 0xB << 6 | 0x3C | 2 =
        // 0x2FE.
        for (uint32_t code = 0; code < 0x80; ++code) entries[0x40 + code] = decodeSlow(((code >> 2) << 6) | 0x3Cu | (code & 3u));
    }
};
const DecodeTable kDecode;

inline const Desc& decode(uint32_t word) {
    const uint32_t funct = word & 0x3Fu;
    return kDecode.entries[funct < 0x3C ? funct : 0x40 + ((word >> 6) & 0x1Fu) * 4 + (word & 3u)];
}

// Lanes with exponent 0 become zero with their sign kept, so 0x80000001 turns into 0x80000000.
// Lanes with exponent 255 become the largest finite value of the same sign. Integer operations
// keep the result independent of the denormal mode.
inline __m128i normPacked(__m128i v) {
    const __m128i expMask = _mm_set1_epi32(0x7F800000);
    const __m128i sign = _mm_and_si128(v, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128i e = _mm_and_si128(v, expMask);
    const __m128i isZero = _mm_cmpeq_epi32(e, _mm_setzero_si128());
    const __m128i isMax = _mm_cmpeq_epi32(e, expMask);
    __m128i out = _mm_andnot_si128(isZero, v);
    out = _mm_or_si128(out, _mm_and_si128(isZero, sign));
    const __m128i clamped = _mm_or_si128(sign, _mm_set1_epi32(static_cast<int>(kFltMaxBits)));
    return _mm_or_si128(_mm_andnot_si128(isMax, out), _mm_and_si128(isMax, clamped));
}

inline __m128i loadQuad(const VuQuad& q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.u32)); }

// Lane-order mask (bit i = lane i) of lanes whose exponent field lies in 2..253.
inline int inRangeLanes(__m128i bits) {
    // The limits leave out exponents 1 and 254 as well as 0 and 255, so results right at the edge
    // of the float range also go to the lane rules.
    const __m128i e = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    const __m128i low = _mm_cmpgt_epi32(e, _mm_set1_epi32(1));
    const __m128i high = _mm_cmplt_epi32(e, _mm_set1_epi32(254));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(low, high)));
}
// Dropping the sign bit makes +0 and -0 both count as zero.
inline int zeroLanes(__m128i bits) {
    const __m128i magnitude = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(magnitude, _mm_setzero_si128())));
}

// The accumulating forms add or subtract a product that was already rounded, so these are two
// roundings and not a fused operation. The caller also needs that product for its own range check.
inline __m128 packedResult(Fmac op, __m128 a, __m128 b, __m128 c, __m128 product) {
    switch (op) {
        case Fmac::Add: return _mm_add_ps(a, b);
        case Fmac::Sub: return _mm_sub_ps(a, b);
        case Fmac::Mul:
        case Fmac::Opmula: return product;
        case Fmac::Madd: return _mm_add_ps(c, product);
        case Fmac::Msub:
        case Fmac::Opmsub: return _mm_sub_ps(c, product);
    }
    return a;
}

// Product flags reach only the sticky half, bits 6 to 9; the current half, bits 0 to 3, and the
// mac word describe the final results.
void queueFlagsFromLanes(Context& ctx, const uint8_t laneFlags[4], const uint8_t productFlags[4], int lanes) {
    uint32_t mac = 0;
    uint8_t all = 0, products = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(lanes & (1 << i))) continue;
        mac |= macBits(laneFlags[i], i);
        all |= laneFlags[i];
        products |= productFlags[i];
    }
    queueFmacFlags(ctx, mac, (all & 0xFu) | (((all | products) & 0xFu) << 6));
}

// Leaves the result in the pair instead of the machine state. All four lanes are copied and mask,
// in dest order, tells which count. A target of register 0 drops the value, though the flags have
// been queued by then.
void writeResult(Pair& pair, const Desc& d, uint32_t fd, uint8_t dest, const uint32_t lanes[4]) {
    if (d.toAcc) {
        pair.acc.mask = dest;
        std::memcpy(pair.acc.lanes, lanes, 16);
    } else if (fd != 0) {
        pair.upper.reg = static_cast<uint8_t>(fd);
        pair.upper.mask = dest;
        std::memcpy(pair.upper.lanes, lanes, 16);
    }
}

// fs and the second operand, normalised.
inline void loadOperands(const VU1State& s, const Desc& d, uint32_t word, __m128i& fsBits, __m128i& srcBits) {
    const uint32_t fs = (word >> 11) & 0x1Fu, ft = (word >> 16) & 0x1Fu;
    fsBits = normPacked(loadQuad(s.vf[fs]));
    switch (d.src) {
        // The default case also serves crossed operands; execute shuffles them afterwards.
        case Src::Bc: srcBits = _mm_set1_epi32(static_cast<int>(normBits(s.vf[ft].u32[word & 3u]))); break;
        case Src::Q: srcBits = _mm_set1_epi32(static_cast<int>(normBits(bitsOf(s.q)))); break;
        case Src::I: srcBits = _mm_set1_epi32(static_cast<int>(normBits(bitsOf(s.i)))); break;
        default: srcBits = normPacked(loadQuad(s.vf[ft])); break;
    }
}

// CLIP, MAX, MINI, ABS, FTOI and ITOF: no flags (CLIP's judgement aside), kept off the FMAC path.
[[gnu::noinline]] bool executeOther(Context& ctx, Pair& pair, uint32_t word, const Desc& d) {
    if (d.kind == Kind::Nop) return true;
    VU1State& s = *ctx.state;
    const uint8_t dest = static_cast<uint8_t>((word >> 21) & 0xFu);
    const uint32_t fd = (word >> 6) & 0x1Fu, fs = (word >> 11) & 0x1Fu, ft = (word >> 16) & 0x1Fu;
    if (d.kind == Kind::Clip) {
        const uint32_t w = s.vf[ft].u32[3];
        // CLIP compares raw bits as integers. A zero or denormal limit becomes 0x007FFFFF, the
        // largest denormal, so denormal inputs never count as outside it.
        const uint32_t limit = (w & 0x7F800000u) ? (w & 0x7FFFFFFFu) : 0x007FFFFFu;
        uint32_t bits = 0;
        for (unsigned i = 0; i < 3; ++i) {
            const int32_t v = s.vf[fs].s32[i];
            if (v > static_cast<int32_t>(limit)) {
                bits |= 1u << (2 * i);
            } else if (static_cast<int32_t>(static_cast<uint32_t>(v) + 0x80000000u) > static_cast<int32_t>(limit)) {
                bits |= 2u << (2 * i);
            }
        }
        // Each judgement takes six bits, so 24 bits keep the latest four. The shift starts from
        // the shadow, which already includes judgements still waiting in a flag slot.
        queueClip(ctx, ((ctx.clipShadow << 6) | bits) & 0xFFFFFFu);
        return true;
    }
    // This test must follow CLIP, which ignores dest.
    if (dest == 0) return true;
    __m128i fsBits, srcBits;
    loadOperands(s, d, word, fsBits, srcBits);
    alignas(16) uint32_t out[4];
    switch (d.kind) {
        case Kind::Max:
        case Kind::Min: {
            if (fd == 0) return true;
            const __m128 a = _mm_castsi128_ps(fsBits), b = _mm_castsi128_ps(srcBits);
            // Ties (+0 against -0 included) give the second operand.
            const __m128 pick = d.kind == Kind::Max ? _mm_cmpgt_ps(a, b) : _mm_cmplt_ps(a, b);
            // Blends by mask: a where the comparison held, b elsewhere. Normalised operands hold
            // no NaN, so the comparison is well defined in each lane.
            _mm_store_ps(reinterpret_cast<float*>(out), _mm_or_ps(_mm_and_ps(pick, a), _mm_andnot_ps(pick, b)));
            pair.upper = {static_cast<uint8_t>(fd), dest, {out[0], out[1], out[2], out[3]}};
            return true;
        }
        case Kind::Abs: {
            if (ft == 0) return true;
            _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(fsBits, _mm_set1_epi32(0x7FFFFFFF)));
            pair.upper = {static_cast<uint8_t>(ft), dest, {out[0], out[1], out[2], out[3]}};
            return true;
        }
        case Kind::Ftoi: {
            if (ft == 0) return true;
            // The low two bits of the word choose 0, 4, 12 or 15 fraction bits. Scaling a float by
            // a power of two is exact in double, so rounding cannot carry a value across the
            // limits below.
            static constexpr double scales[4] = {1.0, 16.0, 4096.0, 32768.0};
            alignas(16) float v[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(v), fsBits);
            for (unsigned i = 0; i < 4; ++i) {
                const double x = static_cast<double>(v[i]) * scales[word & 3u];
                int32_t r;
                // Out-of-range values are clamped before the cast, which would be undefined for
                // them. The cast then truncates towards zero: 1.5 with scale 16 gives 24, and -1.5
                // with scale 1 gives -1.
                if (x >= 2147483647.0) {
                    r = 0x7FFFFFFF;
                } else if (x <= -2147483648.0) {
                    r = INT32_MIN;
                } else {
                    r = static_cast<int32_t>(x);
                }
                out[i] = static_cast<uint32_t>(r);
            }
            pair.upper = {static_cast<uint8_t>(ft), dest, {out[0], out[1], out[2], out[3]}};
            return true;
        }
        case Kind::Itof: {
            if (ft == 0) return true;
            static constexpr float divisors[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
            for (unsigned i = 0; i < 4; ++i) {
                // Takes the raw integer, not fsBits: normalising would flush a small integer such
                // as 16 to zero, as its exponent field is empty. With low bits 1, 24 becomes 24 /
                // 16 = 1.5.
                float f = static_cast<float>(s.vf[fs].s32[i]);
                if (word & 3u) f = f / divisors[word & 3u];
                out[i] = bitsOf(f);
            }
            pair.upper = {static_cast<uint8_t>(ft), dest, {out[0], out[1], out[2], out[3]}};
            return true;
        }
        default: return true;
    }
}

// Tries all four lanes at once when kPacked is set and falls back to the lane rules if a selected
// lane leaves the comfortable range; otherwise it goes straight to those rules. Returns false only
// for undefined codes, and an empty dest queues no flags.
template <bool kPacked>
bool execute(Context& ctx, Pair& pair, uint32_t word) {
    const Desc& d = decode(word);
    if (d.kind == Kind::Undefined) return false;
    if (d.kind != Kind::Fmac) return executeOther(ctx, pair, word, d);
    const uint8_t dest = static_cast<uint8_t>((word >> 21) & 0xFu);
    if (dest == 0) return true;
    VU1State& s = *ctx.state;
    const uint32_t fd = (word >> 6) & 0x1Fu;
    const int lanes = kReverse4[dest];  // lane order
    __m128i fsBits, srcBits;
    loadOperands(s, d, word, fsBits, srcBits);
    alignas(16) uint32_t out[4];
    __m128 a = _mm_castsi128_ps(fsBits), b = _mm_castsi128_ps(srcBits);
    if (d.src == Src::Crossed) {
        // Rotates fs to lanes 1, 2, 0 and ft to lanes 2, 0, 1, so lane 0 multiplies fs lane 1 by
        // ft lane 2, as in a cross product. Lane 3 stays in place.
        a = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
        b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
    }
    const Fmac op = d.op;
    const __m128 c = accumulates(op) ? _mm_castsi128_ps(normPacked(loadQuad(s.acc))) : _mm_setzero_ps();
    // A crossed operation that selects lane 3 is left to the lane rules, which receive the lane
    // index.
    const bool crossedW = d.src == Src::Crossed && (lanes & 8);
    if (kPacked && !crossedW) {
        const __m128 product = _mm_mul_ps(a, b);
        const __m128 r = packedResult(op, a, b, c, product);
        const __m128i rBits = _mm_castps_si128(r);
        const int factorZero =
            multiplies(op) ? zeroLanes(_mm_castps_si128(a)) | zeroLanes(_mm_castps_si128(b)) : 0;
        const int zero = zeroLanes(rBits);
        // For Add and Sub a zero result is accepted as it is. With a multiplication it needs a
        // zero factor, since two non-zero factors can underflow: 2^-100 * 2^-100 also comes out as
        // zero.
        const int exactZero = (op == Fmac::Add || op == Fmac::Sub) ? zero : (zero & factorZero);
        // One selected lane outside the range sends the whole instruction to the lane rules;
        // unselected lanes have no say.
        bool ok = ((inRangeLanes(rBits) | exactZero) & lanes) == lanes;
        int productNegative = 0;
        if (ok && accumulates(op)) {
            const __m128i p = _mm_castps_si128(product);
            // The sum can hide a troubled product: 1.0 plus a product of 2^-130 looks ordinary,
            // yet the product has underflowed. It therefore needs its own check.
            ok = ((inRangeLanes(p) | factorZero) & lanes) == lanes;
            productNegative = _mm_movemask_ps(_mm_castsi128_ps(p));
        }
        if (ok) {
            const int negative = _mm_movemask_ps(r) & lanes;
            const int zeroDest = zero & lanes;
            // Sign bits go to bits 4 to 7 and zero bits to bits 0 to 3, with lane 0 highest in
            // each group: a negative result in lane 0 alone gives 0x80. A -0 sets both.
            const uint32_t mac = (static_cast<uint32_t>(kReverse4[negative]) << 4) | kReverse4[zeroDest];
            uint32_t all = (zeroDest ? kFlagZ : 0u) | (negative ? kFlagS : 0u);
            uint32_t products = 0;
            if (accumulates(op)) {
                products = ((factorZero & lanes) ? kFlagZ : 0u) | ((productNegative & lanes) ? kFlagS : 0u);
            }
            // Only sign and zero can appear here, as the range checks have already turned away
            // lanes near overflow or underflow.
            queueFmacFlags(ctx, mac, all | ((all | products) << 6));
            _mm_store_ps(reinterpret_cast<float*>(out), r);
            writeResult(pair, d, fd, dest, out);
            return true;
        }
    }
    alignas(16) float av[4], bv[4], cv[4];
    _mm_store_ps(av, a);
    _mm_store_ps(bv, b);
    _mm_store_ps(cv, c);
    uint8_t laneFlags[4] = {}, productFlags[4] = {};
    for (unsigned i = 0; i < 4; ++i) {
        if (!(lanes & (1 << i))) {
            // Unselected lanes get a defined value because writeResult copies all four.
            out[i] = 0;
            continue;
        }
        const LaneResult lane = fmacLaneRules(op, av[i], bv[i], cv[i], i);
        out[i] = bitsOf(lane.value);
        laneFlags[i] = lane.flags;
        productFlags[i] = lane.productFlags;
    }
    queueFlagsFromLanes(ctx, laneFlags, productFlags, lanes);
    writeResult(pair, d, fd, dest, out);
    return true;
}

float4 correctLanes(Context* ctx, Fmac op, float4 a, float4 b, float4 c, float4 result, int lanes, bool turbo) {
    // The native code may run with denormals-are-zero; the edge rules must see denormals as they are.
    const unsigned mxcsr = _mm_getcsr();
    // Clears only the denormals-are-zero bit. The caller's mode is restored just before the
    // return, so an early exit added in between would leak the changed mode.
    _mm_setcsr(mxcsr & ~0x40u);
    alignas(16) float av[4], bv[4], cv[4], rv[4];
    _mm_store_ps(av, a);
    _mm_store_ps(bv, b);
    _mm_store_ps(cv, c);
    // Starting from the native result lets unselected lanes pass through unchanged.
    _mm_store_ps(rv, result);
    uint8_t laneFlags[4] = {}, productFlags[4] = {};
    for (unsigned i = 0; i < 4; ++i) {
        if (!(lanes & (1 << i))) continue;
        // Native code may pass operands that are not yet normalised, whereas execute gets them
        // normalised from loadOperands.
        const float na = norm(av[i]), nb = norm(bv[i]), nc = norm(cv[i]);
        if (turbo) {
            float value = fmacLane(op, na, nb, nc, i);
            const unsigned e = (bitsOf(value) >> 23) & 0xFFu;
            // Turbo mode keeps the quick value unless its exponent lies outside 2 to 253 and it is
            // not an exact zero. It records no flags.
            if ((e < 2 || e > 253) && !exactZero(op, na, nb, value, i)) exactFmacLane(op, na, nb, nc, i, value);
            rv[i] = value;
        } else {
            const LaneResult lane = fmacLaneRules(op, na, nb, nc, i);
            rv[i] = lane.value;
            laneFlags[i] = lane.flags;
            productFlags[i] = lane.productFlags;
        }
    }
    // ctx is null in turbo mode. With no lanes selected nothing is queued, matching execute on an
    // empty dest.
    if (ctx && lanes) queueFlagsFromLanes(*ctx, laneFlags, productFlags, lanes);
    _mm_setcsr(mxcsr);
    return _mm_load_ps(rv);
}

}  // namespace

// Four slots form a ring indexed by cycle, so cycle 10 uses slot 2. The first writer clears the
// slot and marks it pending; a later one finds the mark and adds to it, which lets mac and clip
// results share a slot.
FlagSlot& flagSlotForWrite(Context& ctx) {
    const unsigned slot = static_cast<unsigned>(ctx.cycle & 3u);
    FlagSlot& f = ctx.flagSlots[slot];
    if (!(ctx.flagPending & (1u << slot))) {
        f = FlagSlot{};
        ctx.flagPending |= 1u << slot;
    }
    return f;
}

void queueFmacFlags(Context& ctx, uint32_t mac, uint32_t statusLow) {
    FlagSlot& f = flagSlotForWrite(ctx);
    f.mac = mac;
    f.macValid = 1;
    f.statusLow = statusLow;
    f.statusLowValid = 1;
}

// The shadow changes at once while the slot holds the value for later, so a following CLIP shifts
// on from this judgement.
void queueClip(Context& ctx, uint32_t clip) {
    FlagSlot& f = flagSlotForWrite(ctx);
    ctx.clipShadow = clip;
    f.clip = clip;
    f.clipValid = 1;
}

bool execUpper(Context& ctx, Pair& pair, uint32_t word) { return execute<true>(ctx, pair, word); }
bool execUpperLanes(Context& ctx, Pair& pair, uint32_t word) { return execute<false>(ctx, pair, word); }

// dest comes in instruction order and is reversed here, whereas turboFmacFix below expects its
// mask in lane order already. Mixing the two up would correct the wrong lanes.
float4 nativeFmacFlagsSlow(Context& ctx, Fmac op, float4 a, float4 b, float4 c, float4 result, uint8_t dest) {
    return correctLanes(&ctx, op, a, b, c, result, kReverse4[dest & 0xFu], false);
}

float4 turboFmacFix(Fmac op, float4 a, float4 b, float4 c, float4 result, int lanes) {
    return correctLanes(nullptr, op, a, b, c, result, lanes & 0xF, true);
}

}  // namespace vu1jit
