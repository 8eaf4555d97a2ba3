// Run-time set-up code: one straight-line function per set-up key storing what CSetupPrim stores.
#pragma once

#include "GS/Renderers/SW/GSNewCodeGenerator.h"
#include "GS/Renderers/SW/GSScanlineEnvironment.h"

namespace isa_native {

class GSSetupPrimCodeGenerator : public GSNewCodeGenerator {
public:
    GSSetupPrimCodeGenerator(u64 key, void* code, size_t maxSize);
    void Generate();

private:
    void Depth();
    void Texture();
    void Color();
    // dst := a (op) b, as one VEX instruction or a copy and the SSE instruction.
    void MulPS(const Xmm& dst, const Xmm& a, const Operand& b);

    GSScanlineSelector m_sel;
    struct {
        bool depth, fog, texture, color;
    } m_en{};
    int m_lanes;  // lane-offset entries written: 1 with notest, else 4
    bool m_rowsLoaded = false;
};

}  // namespace isa_native
