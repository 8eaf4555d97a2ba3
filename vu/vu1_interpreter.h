// VU1Interpreter: runs VU microprograms of one unit (0 or 1) instruction by instruction.
#pragma once

#include <cstdint>

class VU1Interpreter {
public:
    explicit VU1Interpreter(int unit) : unitNumber(unit) {}
    // Back to the power-on state.
    void reset() { ++resets; }
    int unit() const { return unitNumber; }
    uint64_t resetCount() const { return resets; }

private:
    int unitNumber;
    uint64_t resets = 0;
};
