// The C library's allocation functions on the runtime's guest heap, its math functions on the host's
// IEEE arithmetic, and the compiler's 64-bit signed division. Host math runs in round-to-nearest:
// "GameThread" keeps the guest FPU's toward-zero mode, which the host library was not written for.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Keeps the compiler from moving a float computation out of the rounding scope around it.
template <typename T>
T fenced(T value) {
    // Emits no instruction, but tells the compiler that the value is read and changed in an SSE
    // register here, so it can neither fold the computation at build time nor carry it past this
    // point. T must be a type that fits such a register, as float and double do.
    asm volatile("" : "+x"(value));
    return value;
}

// The argument is fenced on the way in and the result on the way out, so fn runs wholly inside the
// nearest-rounding scope. The result is stored after the scope has closed and the guest's mode is
// back.
template <typename Fn>
void unaryDouble(R5900Context* ctx, Fn fn) {
    const double x = argDouble(ctx, 0);
    double result;
    {
        NearestRoundingScope nearest;
        result = fenced(fn(fenced(x)));
    }
    setReturnDouble(ctx, result);
}

template <typename Fn>
void binaryDouble(R5900Context* ctx, Fn fn) {
    const double a = argDouble(ctx, 0);
    const double b = argDouble(ctx, 1);
    double result;
    {
        NearestRoundingScope nearest;
        result = fenced(fn(fenced(a), fenced(b)));
    }
    setReturnDouble(ctx, result);
}

}  // namespace

// Blocks are aligned to 16 bytes. Without a runtime the guest gets 0, as from a failed allocation.
void malloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestMalloc(argU32(ctx, 0), 16) : 0);
}

// The guest passes the alignment first and the size second, the reverse of guestMalloc.
void memalign(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestMalloc(argU32(ctx, 1), argU32(ctx, 0)) : 0);
}

void calloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestCalloc(argU32(ctx, 0), argU32(ctx, 1), 16) : 0);
}

void realloc(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnAddress(ctx, runtime ? runtime->guestRealloc(argU32(ctx, 0), argU32(ctx, 1), 16) : 0);
}

// Freeing 0 does nothing, as in C.
void free(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr && argU32(ctx, 0) != 0) runtime->guestFree(argU32(ctx, 0));
}

// For this and the functions below, a bad argument gives whatever the host returns, such as NaN
// for the root of -1. No guest errno is written.
void sqrt(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::sqrt(x); }); }
void sin(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::sin(x); }); }
void cos(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::cos(x); }); }
void tan(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::tan(x); }); }
void atan(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::atan(x); }); }
void exp(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::exp(x); }); }
void log(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::log(x); }); }
void log10(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::log10(x); }); }
void ceil(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::ceil(x); }); }
void floor(uint8_t*, R5900Context* ctx, PS2Runtime*) { unaryDouble(ctx, [](double x) { return std::floor(x); }); }
void atan2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    binaryDouble(ctx, [](double y, double x) { return std::atan2(y, x); });
}
void pow(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    binaryDouble(ctx, [](double x, double y) { return std::pow(x, y); });
}

// On the bits, so a NaN keeps its payload.
void fabs(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[2].u64[0] = argU64(ctx, 0) & ~(uint64_t{1} << 63); }

// Sine of x plus its small tail y. The integer argument says whether y is meaningful; when it is
// 0, y is ignored, whatever its register holds.
void __kernel_sinf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float x = ctx->fpr[12];
    const float y = argU32(ctx, 0) != 0 ? ctx->fpr[13] : 0.0f;
    float result;
    {
        NearestRoundingScope nearest;
        const float sum = fenced(fenced(x) + fenced(y));
        result = fenced(std::sin(sum));
    }
    setReturnFloat(ctx, result);
}

// Unlike the sine, there is no flag here: the tail in the second float register is always added.
void __kernel_cosf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const float x = ctx->fpr[12];
    const float y = ctx->fpr[13];
    float result;
    {
        NearestRoundingScope nearest;
        const float sum = fenced(fenced(x) + fenced(y));
        result = fenced(std::cos(sum));
    }
    setReturnFloat(ctx, result);
}

// Reduces x to n quarter turns and a remainder. For x = 3.0, q is about 1.91, n is 2 and r is
// about 3 - 3.1415927 = -0.1415927. n is returned whole, not reduced modulo 4.
void __ieee754_rem_pio2f(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const float x = ctx->fpr[12];
    int32_t n;
    float r;
    {
        NearestRoundingScope nearest;
        const float q = fenced(fenced(x) * 0.63661975f);
        // Uses the current rounding mode. Under the guest's toward-zero mode 1.91 would become 1,
        // and the remainder would leave the range of about plus or minus pi/4.
        const float rounded = fenced(std::nearbyint(q));
        // Quotients beyond int32 (and NaN) saturate; the remainder then follows from that n.
        if (std::isnan(rounded)) {
            n = 0;
        } else if (rounded >= 2147483648.0f) {
            n = INT32_MAX;
        } else if (rounded < -2147483648.0f) {
            n = INT32_MIN;
        } else {
            n = static_cast<int32_t>(rounded);
        }
        const float product = fenced(static_cast<float>(n) * 1.5707964f);
        r = fenced(x - product);
    }
    const uint32_t p = argU32(ctx, 0);
    const float zero = 0.0f;
    // The two result words are the remainder and its tail, which is always 0 here. Each is stored
    // only if its own address resolves, and n is returned either way.
    if (uint8_t* word = resolveGuestRange(rdram, p, 4)) std::memcpy(word, &r, 4);
    if (uint8_t* word = resolveGuestRange(rdram, p + 4, 4)) std::memcpy(word, &zero, 4);
    setReturnS32(ctx, n);
}

void abs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t value = argS32(ctx, 0);
    // INT32_MIN has no positive counterpart, and negating it would overflow, so it becomes
    // INT32_MAX.
    setReturnS32(ctx, value == INT32_MIN ? INT32_MAX : (value < 0 ? -value : value));
}

// Keeps 15 bits, so results run from 0 to 32767. The sequence is the host generator's, seeded
// through srand below.
void rand(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, std::rand() & 0x7FFF); }

void srand(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::srand(argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

// Returns the full quotient in register 2 and its upper 32 bits, zero-extended, in register 3: -7
// / 2 gives -3 and 0xFFFFFFFF.
void __divdi3(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int64_t a = static_cast<int64_t>(argU64(ctx, 0));
    const int64_t b = static_cast<int64_t>(argU64(ctx, 1));
    int64_t quotient;
    uint64_t high;
    // Division by zero, like INT64_MIN / -1 below, is undefined in C++ and traps on x86 hosts, so
    // both get fixed results before the real division.
    if (b == 0) {
        quotient = 0;
        high = 0;
    } else if (a == INT64_MIN && b == -1) {
        quotient = INT64_MIN;
        high = 0x80000000u;
    } else {
        quotient = a / b;
        high = static_cast<uint64_t>(quotient) >> 32;
    }
    ctx->gpr[2].s64[0] = quotient;
    ctx->gpr[2].u64[1] = 0;
    ctx->gpr[3].u64[0] = high;
    ctx->gpr[3].u64[1] = 0;
}

}  // namespace ps2_stubs
