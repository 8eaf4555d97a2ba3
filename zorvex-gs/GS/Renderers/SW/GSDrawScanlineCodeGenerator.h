// Run-time scanline code: one function per draw-scanline (or edge) key that writes the same memory
// as CDrawScanline for that key. Keys this generator does not cover (IsGenerated: a frame or depth
// buffer in use with the fourth format class) are kept on the reference functions by the drawer.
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

    // Vectors the generated code reads besides the shared table of lane masks.
    struct alignas(16) Constants {
        u32 sign[4];
        u32 zMax[3][4];  // the depth clamp by depth format
        u32 red5[4], green5[4], blue5[4], alpha1[4];
        double zOffset[2];
        u32 topByte[4], red16[4], blue16[4], alpha16[4], bytePairs[4], bit7[4], zero[4], one[4], half128[4], bias127[4];
    };
    static const Constants kConstants;

private:
    // Frame.
    void Init();
    void Step();
    void ReferenceStub();
    // Tests and output.
    void TestZ();
    void ReadMask();
    void ReadFrame();
    void WriteZBuf();
    void WriteFrame();
    // ecx := the GS memory address, in 16-bit units, of lane j of the group at `group`.
    void LaneAddress(const Xbyak::Reg32& group, int j);
    // Each lane the test left (r11d's bits) to rsi + rcx * 2 at lane j's address in `group`: kind 0 a
    // 32-bit word of `whole`, 1 the low 24 bits of `part` under the stored top byte, 2 16 bits of `part`.
    void StoreLanes(const Xbyak::Reg32& group, int kind, const Xbyak::Xmm& whole, const Xbyak::Xmm& part);
    void AllRejectedExit();
    void TestAlpha();
    void TestDestAlpha();
    void AlphaBlend();
    void BlendChannels(const Xmm& cs, const Xmm& cd, bool alphaPair);
    // Whether the alpha test's failures widen the depth or the frame mask.
    bool AlphaFailMasksDepth() const;
    bool AlphaFailMasksFrame() const;
    // Texture.
    void SampleTexture();
    void SampleTextureLOD();
    void SampleMipLevel(int k);
    // From coordinates in xmm2 (u) and xmm3 (v), already moved by half a texel where needed.
    void SampleAt();
    void FetchTexels(const Xmm& dst, int uWord, int vWord);
    void Lerp16(const Xmm& a, const Xmm& b, const Address& w);
    // Colour.
    void ColorTFX();
    void Coverage();
    void Fog();
    void ColorOutput();

    // The frame below the saved registers: 16-byte slots at Scratch(0..5) for the mipmapped
    // sampling and Scratch(6) for the edge coverage, and the span's spilled values at Stack(n),
    // n bytes below the caller's stack pointer.
    static constexpr int kFrame = 248;
    Address Stack(int n) { return ptr[rsp + kFrame - n]; }
    Address Scratch(int k) { return ptr[rsp + 16 * k]; }

    GSScanlineSelector m_sel;
    bool m_fb, m_zb, m_sprite, m_tex;
    int m_mipLevel = -1;  // while sampling a mip level: 0 the lane's level, 1 the next one
    Xbyak::Label m_exit, m_step;
};

}  // namespace isa_native
