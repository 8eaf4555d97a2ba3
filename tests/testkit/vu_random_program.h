// Random microprograms from the encoder: FMAC chains that stall, flag reads, integer work, loads and
// stores, R, forward branches, occasional I immediates, and an E-bit end. FDIV, EFU and integer loads
// are spaced out so that their results are in before anything waits on them, where the lean driver's
// timing (it forwards at once) and the interpreter's (it stalls) legitimately differ. OPMULA and
// OPMSUB use dest xyz or xyzw: their stall records name fs.dest while the lanes read are crossed, and
// a partial dest would read a lane the stall rule does not wait for.
#pragma once

#include <cstdint>
#include <random>

#include "tests/testkit/vu_encoder.h"

inline vu_encode::Program randomProgram(uint32_t seed, int body = 120) {
    using namespace vu_encode;
    std::mt19937 random(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto reg = [&] { return pick(8); };
    auto vi = [&] { return 1 + pick(7); };
    auto dest = [&] { return static_cast<uint8_t>(1 + pick(15)); };
    Program p;
    int lastFdiv = -100, lastEfu = -100, lastLoad = -100, lastBranch = -100;
    for (int k = 0; k < body; ++k) {
        uint32_t upper;
        switch (pick(16)) {
            case 0: upper = ADD(dest(), reg(), reg(), reg()); break;
            case 1: upper = SUB(dest(), reg(), reg(), reg()); break;
            case 2: upper = MUL(dest(), reg(), reg(), reg()); break;
            case 3: upper = MADD(dest(), reg(), reg(), reg()); break;
            case 4: upper = MSUBbc(pick(4), dest(), reg(), reg(), reg()); break;
            case 5: upper = MULAbc(pick(4), dest(), reg(), reg()); break;
            case 6: upper = MADDA(dest(), reg(), reg()); break;
            case 7: upper = OPMULA(XYZ, reg(), reg()); break;
            case 8: upper = OPMSUB(pick(2) ? XYZ : XYZW, reg(), reg(), reg()); break;
            case 9: upper = pick(2) ? MAX(dest(), reg(), reg(), reg()) : MINIi(dest(), reg(), reg()); break;
            case 10: upper = pick(2) ? FTOI(pick(4), dest(), reg(), reg()) : ITOF(pick(4), dest(), reg(), reg()); break;
            case 11: upper = CLIP(reg(), reg()); break;
            case 12: upper = pick(2) ? MULq(dest(), reg(), reg()) : ADDi(dest(), reg(), reg()); break;
            case 13: upper = ABS(dest(), reg(), reg()); break;
            default: upper = NOP(); break;
        }
        if (pick(24) == 0) {
            // The I immediate: a random float pattern in the lower word.
            p.pair(upper | kI, static_cast<uint32_t>(random()));
            continue;
        }
        uint32_t lower = NOPL();
        const bool loadQuiet = k - lastLoad < 5;
        const bool branchSlot = k - lastBranch < 2;
        switch (pick(30)) {
            case 0: lower = MOVE(dest(), reg(), reg()); break;
            case 1: lower = MR32(dest(), reg(), reg()); break;
            case 2: if (!loadQuiet) lower = LQ(dest(), reg(), vi(), static_cast<int32_t>(pick(64))); break;
            case 3: if (!loadQuiet) lower = SQ(dest(), reg(), vi(), static_cast<int32_t>(pick(64))); break;
            case 4: if (!loadQuiet) lower = LQI(dest(), reg(), vi()); break;
            case 5: if (!loadQuiet) lower = SQD(dest(), reg(), vi()); break;
            case 6: if (!loadQuiet) lower = IADD(vi(), vi(), vi()); break;
            case 7: if (!loadQuiet) lower = IADDI(vi(), vi(), static_cast<int32_t>(pick(32)) - 16); break;
            case 8: if (!loadQuiet) lower = IADDIU(vi(), vi(), pick(0x8000)); break;
            case 9: if (!loadQuiet) lower = IAND(vi(), vi(), vi()); break;
            case 10: if (!loadQuiet) lower = MTIR(vi(), reg(), pick(4)); break;
            case 11: if (!loadQuiet) lower = MFIR(dest(), reg(), vi()); break;
            case 12: if (!loadQuiet) lower = FMAND(vi(), vi()); break;
            case 13: if (!loadQuiet) lower = FMOR(vi(), vi()); break;
            case 14: if (!loadQuiet) lower = FSAND(vi(), pick(0x1000)); break;
            case 15: if (!loadQuiet) lower = FCGET(vi()); break;
            case 16: lower = FSSET(pick(0x1000)); break;
            case 17: lower = FCSET(pick(0x1000000)); break;
            case 18: lower = pick(2) ? RNEXT(dest(), reg()) : RXOR(reg(), pick(4)); break;
            case 19:
                if (k - lastFdiv > 14 && !loadQuiet) {
                    lower = pick(2) ? DIV(reg(), pick(4), reg(), pick(4)) : RSQRT(reg(), pick(4), reg(), pick(4));
                    lastFdiv = k;
                }
                break;
            case 20:
                if (k - lastEfu > 56) {
                    lower = pick(2) ? ESADD(reg()) : EATAN(reg(), pick(4));
                    lastEfu = k;
                }
                break;
            case 21: lower = MFP(dest(), reg()); break;
            case 22:
                if (!loadQuiet && !branchSlot) {
                    lower = ILW(static_cast<uint8_t>(dest()), vi(), vi(), static_cast<int32_t>(pick(64)));
                    lastLoad = k;
                }
                break;
            case 23:
            case 24:
                if (!loadQuiet && !branchSlot && k < body - 4) {
                    const int32_t skip = static_cast<int32_t>(1 + pick(3));
                    lower = pick(2) ? IBNE(vi(), vi(), skip) : (pick(2) ? IBGEZ(vi(), skip) : B(skip));
                    lastBranch = k;
                }
                break;
            case 25: if (!loadQuiet) lower = ISW(dest(), vi(), vi(), static_cast<int32_t>(pick(64))); break;
            case 26: if (!loadQuiet) lower = XTOP(vi()); break;
            case 27: lower = RGET(dest(), reg()); break;
            default: break;
        }
        p.pair(upper, lower);
    }
    // Quiet pairs before the end: the interpreter's drain also waits for register writes in flight,
    // which the lean driver has already made, so an end right after a write differs in cycles only.
    for (int k = 0; k < 4; ++k) p.pair(NOP(), NOPL());
    p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    return p;
}
