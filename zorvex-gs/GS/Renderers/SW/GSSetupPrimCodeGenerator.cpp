/*
 * Emits x86-64 code that turns one primitive's gradients and vertices into the lane offsets, group
 * steps and constants of the local record. The constructor decodes the key into enable flags, and
 * Generate then runs the depth and fog, texture and colour emitters in that order. The emitted
 * code shares registers: rdi holds the vertices, rsi the indices, rdx the gradients and rcx the
 * local record, while xmm3 to xmm7 carry the factor rows. Colour must come last, because it
 * overwrites xmm3 and may reuse the vertex address that Depth left in rax.
 */
#include "GS/Renderers/SW/GSSetupPrimCodeGenerator.h"

#include "GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

namespace {
constexpr int kLaneOffsetSize = sizeof(GSScanlineLocalData::LaneOffset);
#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
// A LaneOffset is seven 16-byte vectors, 112 bytes, so the t of entry 2 lies 2 * 112 + 32 = 256
// bytes past laneOffset.
#define LANE(k, member) (LOCAL(laneOffset) + (k) * kLaneOffsetSize + static_cast<int>(offsetof(GSScanlineLocalData::LaneOffset, member)))
#define VERTEX(member) static_cast<int>(offsetof(GSVertexSW, member))
}  // namespace

GSSetupPrimCodeGenerator::GSSetupPrimCodeGenerator(u64 key, void* code, size_t maxSize)
    : GSNewCodeGenerator(maxSize, code), m_sel(key) {
    const bool fb = m_sel.fwrite || m_sel.ftest;
    m_en.depth = m_sel.zw || m_sel.ztest;
    m_en.fog = fb && m_sel.fge;
    m_en.texture = fb && m_sel.tfx != 4;
    // With tfx 1 and tcc set no colour is stored, so code running under such a key must not read
    // flatColor or the colour steps.
    m_en.color = fb && !(m_sel.tfx == 1 && m_sel.tcc);
    // With notest only entry 0 is written, so spans under such a key must start at an x that is a
    // multiple of 4.
    m_lanes = m_sel.notest ? 1 : 4;
}

void GSSetupPrimCodeGenerator::MulPS(const Xmm& dst, const Xmm& a, const Operand& b) {
    if (hasAVX) {
        vmulps(dst, a, b);
    } else {
        // This copy would destroy b if dst and b were the same register, so callers must keep
        // those two apart.
        if (dst.getIdx() != a.getIdx())
            movaps(dst, a);
        mulps(dst, b);
    }
}

void GSSetupPrimCodeGenerator::Generate() {
    const bool sprite = m_sel.prim == GS_SPRITE_CLASS;
    // Flat colour and a sprite's depth and fog are stored unscaled, so a key with nothing else
    // skips loading the factor rows.
    if (((m_en.depth || m_en.fog) && !sprite) || m_en.texture || (m_en.color && m_sel.iip)) {
        mov(rax, reinterpret_cast<size_t>(&g_const_128b[8][0]));
        movaps(xmm3, ptr[rax]);
        // Xmm(4 + k) becomes the factor row for skip k; for k = 2 it holds -2, -1, 0, 1.
        for (int k = 0; k < m_lanes; k++)
            movaps(Xmm(4 + k), ptr[rax + 16 * (k + 1)]);
        m_rowsLoaded = true;
    }
    if (m_en.depth || m_en.fog)
        Depth();
    // The frame's part only matters when the frame is used; depth alone ends here.
    if (m_en.texture)
        Texture();
    if (m_en.color)
        Color();
    ret();
}

void GSSetupPrimCodeGenerator::Depth() {
    if (m_sel.prim == GS_SPRITE_CLASS) {
        // A sprite has constant depth and fog, both taken from its second vertex. The shift by 6
        // relies on GSVertexSW being 64 bytes.
        movzx(eax, word[rsi + 2]);
        shl(eax, 6);
        add(rax, rdi);
        if (m_en.fog) {
            cvttps2dq(xmm1, ptr[rax + VERTEX(position)]);
            // Spreads the low word of lane 3 over the upper four words; the next shuffle then
            // copies lane 2 everywhere, filling all eight words.
            pshufhw(xmm1, xmm1, 0xAA);
            pshufd(xmm1, xmm1, 0xAA);
            movdqa(ptr[rcx + LOCAL(spriteConst.f)], xmm1);
        }
        if (m_en.depth) {
            pshufd(xmm0, ptr[rax + VERTEX(texCoord)], 0xFF);
            movdqa(ptr[rcx + LOCAL(spriteConst.z)], xmm0);
        }
        return;
    }
    if (m_en.fog) {
        if (hasAVX) {
            vbroadcastss(xmm1, ptr[rdx + VERTEX(texCoord) + 12]);
        } else {
            movss(xmm1, ptr[rdx + VERTEX(texCoord) + 12]);
            shufps(xmm1, xmm1, 0);
        }
        // Pass -1 stores the four-pixel step, the others the lane offsets. A gradient of 10 gives
        // a step of 40 and, for skip 1, offsets of -10, 0, 10 and 20.
        for (int k = -1; k < m_lanes; k++) {
            MulPS(xmm2, xmm1, k < 0 ? xmm3 : Xmm(4 + k));
            cvttps2dq(xmm2, xmm2);
            pshuflw(xmm2, xmm2, 0xA0);
            pshufhw(xmm2, xmm2, 0xA0);
            movdqa(ptr[rcx + (k < 0 ? LOCAL(groupStep.f) : LANE(k, f))], xmm2);
        }
    }
    if (m_en.depth) {
        movddup(xmm0, ptr[rdx + VERTEX(position) + 8]);
        // The group step stays in f64, while the lane offsets below are computed from the gradient
        // narrowed to four floats.
        cvtps2pd(xmm1, xmm3);
        mulpd(xmm1, xmm0);
        movaps(ptr[rcx + LOCAL(groupStep.z)], xmm1);
        cvtpd2ps(xmm0, xmm0);
        unpcklpd(xmm0, xmm0);
        for (int k = 0; k < m_lanes; k++) {
            MulPS(xmm1, xmm0, Xmm(4 + k));
            movaps(ptr[rcx + LANE(k, z)], xmm1);
        }
    }
}

void GSSetupPrimCodeGenerator::Texture() {
    movaps(xmm0, ptr[rdx + VERTEX(texCoord)]);
    MulPS(xmm1, xmm0, xmm3);
    if (m_sel.fst)
        cvttps2dq(xmm1, xmm1);
    movaps(ptr[rcx + LOCAL(groupStep.stq)], xmm1);
    const int comps = m_sel.fst ? 2 : 3;
    for (int c = 0; c < comps; c++) {
        // Multiplying by 0x55 repeats c in all four 2-bit fields, so 0x00, 0x55 and 0xAA broadcast
        // lanes 0, 1 and 2.
        const u8 selector = static_cast<u8>(0x55 * c);
        if (hasAVX) {
            vshufps(xmm1, xmm0, xmm0, selector);
        } else {
            movaps(xmm1, xmm0);
            shufps(xmm1, xmm0, selector);
        }
        for (int k = 0; k < m_lanes; k++) {
            MulPS(xmm2, Xmm(4 + k), xmm1);
            if (m_sel.fst)
                cvttps2dq(xmm2, xmm2);
            const int off = c == 0 ? LANE(k, s) : c == 1 ? LANE(k, t) : LANE(k, q);
            movaps(ptr[rcx + off], xmm2);
        }
    }
}

void GSSetupPrimCodeGenerator::Color() {
    if (m_sel.iip) {
        // With four lanes xmm4 to xmm7 are all occupied, so the mask needs xmm8; with notest only
        // xmm4 is, and xmm6 is free.
        const Xmm mask = m_sel.notest ? xmm6 : xmm8;
        movaps(xmm0, ptr[rdx + VERTEX(color)]);
        pcmpeqd(mask, mask);
        psrld(mask, 16);
        MulPS(xmm1, xmm0, xmm3);
        cvttps2dq(xmm1, xmm1);
        pshufd(xmm1, xmm1, 0xD8);
        // A truncated -3 is masked to 0x0000FFFD and packs to 0xFFFD; unmasked, the pack would
        // clamp it to 0.
        pand(xmm1, mask);
        packusdw(xmm1, xmm1);
        movdqa(ptr[rcx + LOCAL(groupStep.c)], xmm1);
        // Masking before the unsigned-saturating pack keeps each word the low 16 bits of the
        // truncated value, as the reference's casts do.
        for (int pair = 0; pair < 2; pair++) {
            // The lane loop used xmm0 as scratch, so the gradient has to be loaded again for lanes
            // 1 and 3.
            if (pair == 1)
                movaps(xmm0, ptr[rdx + VERTEX(color)]);
            const u8 s0 = pair == 0 ? 0x00 : 0x55, s1 = pair == 0 ? 0xAA : 0xFF;
            if (hasAVX) {
                vshufps(xmm2, xmm0, xmm0, s0);
                vshufps(xmm3, xmm0, xmm0, s1);
            } else {
                movaps(xmm2, xmm0);
                shufps(xmm2, xmm0, s0);
                movaps(xmm3, xmm0);
                shufps(xmm3, xmm0, s1);
            }
            for (int k = 0; k < m_lanes; k++) {
                MulPS(xmm0, Xmm(4 + k), xmm2);
                cvttps2dq(xmm0, xmm0);
                pand(xmm0, mask);
                packusdw(xmm0, xmm0);
                MulPS(xmm1, Xmm(4 + k), xmm3);
                cvttps2dq(xmm1, xmm1);
                pand(xmm1, mask);
                packusdw(xmm1, xmm1);
                punpcklwd(xmm0, xmm1);
                movdqa(ptr[rcx + (pair == 0 ? LANE(k, rb) : LANE(k, ga))], xmm0);
            }
        }
        return;
    }
    const bool sprite = m_sel.prim == GS_SPRITE_CLASS;
    // Depth has already left the address of index 1's vertex in rax, and Texture does not touch
    // that register.
    const bool haveVertex = sprite && (m_en.depth || m_en.fog);
    if (!haveVertex) {
        // Flat colour comes from the primitive's last vertex: index 2 for a triangle, 0 for a
        // point, 1 otherwise.
        const int p = m_sel.prim == GS_TRIANGLE_CLASS ? 2 : m_sel.prim == GS_POINT_CLASS ? 0 : 1;
        movzx(eax, word[rsi + 2 * p]);
        shl(eax, 6);
        add(rax, rdi);
    }
    cvttps2dq(xmm0, ptr[rax + VERTEX(color)]);
    // Swapping the halves and interleaving words puts lanes 0 and 2 side by side in dword 0 and
    // lanes 1 and 3 in dword 2, ready for the two broadcasts.
    pshufd(xmm1, xmm0, 0x4E);
    punpcklwd(xmm0, xmm1);
    if (m_sel.tfx == 4)
        psrlw(xmm0, 7);
    pshufd(xmm1, xmm0, 0x00);
    pshufd(xmm2, xmm0, 0xAA);
    movdqa(ptr[rcx + LOCAL(flatColor.rb)], xmm1);
    movdqa(ptr[rcx + LOCAL(flatColor.ga)], xmm2);
}

}  // namespace isa_native
