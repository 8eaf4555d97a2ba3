// Run-time scanline code: one function per draw-scanline (or edge) key that writes the same memory
// as CDrawScanline for that key. Keys needing a stage this generator does not emit yet are kept on
// the reference functions by the drawer (IsGenerated), so no key ever gets different pixels.
#pragma once

#include "GS/Renderers/SW/GSNewCodeGenerator.h"
#include "GS/Renderers/SW/GSScanlineEnvironment.h"

namespace isa_native {

// Byte offset of a member of the draw's global data, which holds non-trivial members and so is
// not standard layout for offsetof.
template <typename M>
int GlobalOffset(M GSScanlineGlobalData::*member) {
    static const GSScanlineGlobalData probe{};
    return static_cast<int>(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
}

class GSDrawScanlineCodeGenerator : public GSNewCodeGenerator {
public:
    GSDrawScanlineCodeGenerator(u64 key, void* code, size_t maxSize);
    void Generate();

    // Whether every stage the key needs is emitted by this generator.
    static bool IsGenerated(u64 key);

private:
    // Frame.
    void Init();
    void Step();
    void ReferenceStub();
    // Tests and output.
    void ReadMask();
    void WriteFrame();
    // Colour.
    void ColorOutput();

    GSScanlineSelector m_sel;
    Xbyak::Label m_exit;
};

}  // namespace isa_native
