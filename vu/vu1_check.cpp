/*
 * Repeats a finished VU1 run on a reference interpreter, using a private copy of the data memory,
 * and compares the registers and data with what the live run left. The state shared between calls
 * is one static Checker with the reference unit, its data buffer and the counters. checkVu1Run has
 * to be called after the live run and before VU1's code or data memory changes, since it reads
 * both in place. A difference ends in log lines and a vector file that holds the run's input.
 */
#include "vu/vu1_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"

namespace {

constexpr uint32_t kBytes = 0x4000;

// The checker runs where VU1 runs, one program at a time: its statics are not locked.
struct Checker {
    std::unique_ptr<VU1Interpreter> reference = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    std::vector<uint8_t> referenceData = std::vector<uint8_t>(kBytes, 0);
    uint64_t checkFrom = kivo::env::number("KIVO_VU1_CHECK_FROM", 0);
    bool accurateReference = kivo::env::get("KIVO_VU1_CHECK_ACCURATE").has_value();
    bool saveEveryRead = false;
    uint64_t saveEvery = 0;
    uint64_t checked = 0, mismatches = 0;
    bool dirRead = false;
    std::string dir;
};

Checker& checker() {
    static Checker c;
    return c;
}

// The suffix keeps periodic samples in a subdirectory, apart from mismatch vectors, as both are
// numbered from 1.
std::string checkDir(const char* suffix) {
    const std::string value = kivo::env::get("KIVO_VU1_CHECK_DIR").value_or("");
    return (value.empty() ? std::string("vu1check") : value) + suffix;
}

// Names everything that differs; an empty string means agreement. Values are compared by bits, the
// constant VF0 and VI0 are skipped, and a PC difference shows the reference's value first.
std::string difference(const VU1State& after, const VU1State& ref, const uint8_t* refData, const uint8_t* liveData) {
    std::string text;
    for (int r = 1; r < 32; ++r) {
        if (std::memcmp(&after.vf[r], &ref.vf[r], 16) != 0) text += " vf" + std::to_string(r);
    }
    for (int r = 1; r < 16; ++r) {
        if (after.vi[r] != ref.vi[r]) text += " vi" + std::to_string(r);
    }
    if (std::memcmp(&after.acc, &ref.acc, 16) != 0) text += " acc";
    if (std::memcmp(&after.q, &ref.q, 4) != 0) text += " q";
    if (after.pc != ref.pc) text += " pc(" + std::to_string(ref.pc) + " vs " + std::to_string(after.pc) + ")";
    if (std::memcmp(refData, liveData, kBytes) != 0) text += " data";
    return text;
}

}  // namespace

Vu1CheckCounts vu1CheckCounts() { return {checker().checked, checker().mismatches}; }

void checkVu1Run(PS2Memory& memory, GS& gs, const VU1State& after, bool start, const VU1State& before,
                 const uint8_t* dataBefore, uint32_t pc, uint32_t budget) {
    Checker& c = checker();
    if (!memory.vu1Code || !memory.vu1Data || !dataBefore) return;
    // With a limit of 600, runs before the 600th vblank are neither repeated nor counted; 0 checks
    // from the start.
    if (c.checkFrom != 0 && memory.gsRegisters.vblankCount < c.checkFrom) return;
    VU1Interpreter& ref = *c.reference;
    ref.fastTiming = !c.accurateReference;
    // The live run has already sent its GIF packets, so the repeat must not send them to the same
    // GS again.
    ref.suppressGifOutput = true;
    std::memcpy(c.referenceData.data(), dataBefore, kBytes);
    ref.state = before;
    if (start) {
        ref.execute(memory.vu1Code, kBytes, c.referenceData.data(), kBytes, gs, &memory, pc, before.top, before.itop,
                    budget);
    } else {
        ref.resume(memory.vu1Code, kBytes, c.referenceData.data(), kBytes, gs, &memory, before.top, before.itop,
                   budget);
    }
    ++c.checked;
    // The pc argument only counts for a start; a resumed run begins at the PC in its saved state.
    const uint32_t at = start ? pc : before.pc;
    if (!c.saveEveryRead) {
        c.saveEvery = kivo::env::number("KIVO_VU1_CHECK_SAVE_EVERY", 0);
        c.saveEveryRead = true;
    }
    // Samples are taken whether or not the run matches: with 100, runs 100 and 200 become samples
    // 1 and 2.
    if (c.saveEvery != 0 && c.checked % c.saveEvery == 0) {
        writeVu1Vector(checkDir("/sample"), memory.vu1Code, before, dataBefore, at, c.checked / c.saveEvery);
    }
    const std::string text = difference(after, ref.state, c.referenceData.data(), memory.vu1Data);
    if (text.empty()) return;
    ++c.mismatches;
    // Mismatches past the 32nd are still counted, but no longer logged or written out.
    if (c.mismatches > 32) return;
    std::fprintf(stderr, "[vu1:check] mismatch #%llu of %llu %s pc=0x%x:%s\n",
                 static_cast<unsigned long long>(c.mismatches), static_cast<unsigned long long>(c.checked),
                 start ? "start" : "resume", at, text.c_str());
    std::fprintf(stderr, "[vu1:check]   owners %s\n", vu1jit::ownersSummary().c_str());
    if (!c.dirRead) {
        c.dir = checkDir("");
        c.dirRead = true;
    }
    writeVu1Vector(c.dir, memory.vu1Code, before, dataBefore, at, c.mismatches);
}
