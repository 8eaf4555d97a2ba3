// A VU1 micro and data memory with a state, run on the lean driver or on the cycle-level interpreter.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gs.h"
#include "tests/testkit/vu_encoder.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"

struct VuRig {
    std::vector<uint8_t> micro = std::vector<uint8_t>(0x4000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    VU1State state{};
    vu1jit::Context ctx;

    VuRig() {
        state.vf[0].f32[3] = 1.0f;
        state.q = 1.0f;
        state.r = 0x3F800000u;
    }
    void load(const vu_encode::Program& program, uint32_t at = 0) {
        std::memcpy(micro.data() + at, program.words.data(), program.bytes());
    }
    // Runs the program from pc on the lean driver; true when it ended.
    bool runLean(uint32_t pc, uint32_t budget = 0x10000) {
        vu1jit::begin(ctx, state, data.data(), 0x4000, nullptr, nullptr, pc, 0, 0);
        return vu1jit::run(ctx, micro.data(), budget, nullptr);
    }
    bool resumeLean(uint32_t budget) {
        vu1jit::resume(ctx, state, data.data(), 0x4000, nullptr, nullptr, 0, 0);
        return vu1jit::run(ctx, micro.data(), budget, nullptr);
    }
};

// The same program and data on the interpreter.
struct InterpreterRig {
    std::vector<uint8_t> micro = std::vector<uint8_t>(0x4000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    std::unique_ptr<VU1Interpreter> unit = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    GS gs;

    void run(uint32_t pc, uint32_t budget = 0x10000) {
        unit->execute(micro.data(), 0x4000, data.data(), 0x4000, gs, nullptr, pc, 0, 0, budget);
    }
    void resume(uint32_t budget) { unit->resume(micro.data(), 0x4000, data.data(), 0x4000, gs, nullptr, 0, 0, budget); }
};

inline float f32(uint32_t pattern) { return vu1jit::floatOf(pattern); }
inline uint32_t bits(float v) { return vu1jit::bitsOf(v); }
