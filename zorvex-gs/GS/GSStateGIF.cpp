// The GIF packet parser of the four paths. A path's state survives between calls, so a packet may be
// cut anywhere on a quadword boundary; every call consumes exactly the quadwords it is given.
#include "GS/GSState.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 kKindPacked = 0;
constexpr u32 kKindAD = 1;
constexpr u32 kKindSTQRGBAXYZF2 = 2;
constexpr u32 kKindSTQRGBAXYZ2 = 3;

// The register list of a PACKED tag decides which loop its data takes; bit j of `ad_mask` is set
// when descriptor j is A+D.
void ChooseKind(GIFPathState& path, u32 ad_mask) {
    const u8* r = path.regs;
    const u32 nreg = path.nreg;
    const u32 used = (1u << nreg) - 1;
    if ((ad_mask & used) == used) {
        path.kind = kKindAD;
        return;
    }
    if (nreg != 3 && nreg != 9 && nreg != 12)
        return;
    const auto vertex_groups = [&](u32 groups) {
        for (u32 g = 0; g < groups; g++)
            if (r[g * 3] != 2 || r[g * 3 + 1] != 1 || r[g * 3 + 2] != 4)
                return false;
        return true;
    };
    if (nreg == 3 && r[0] == 2 && r[1] == 1 && (r[2] == 4 || r[2] == 5)) {
        path.kind = r[2] == 4 ? kKindSTQRGBAXYZF2 : kKindSTQRGBAXYZ2;
    } else if ((nreg == 9 && vertex_groups(3)) || (nreg == 12 && vertex_groups(4))) {
        // Three or four vertices a loop are the same stream as one vertex a loop.
        path.nloop *= nreg / 3;
        path.nreg = 3;
        std::fill(path.regs + 3, path.regs + 16, u8{0});
        path.kind = kKindSTQRGBAXYZF2;
    }
}

}  // namespace

// Every handler is loaded into a local before the call through it: a call through a member pointer
// read straight out of an array miscompiles under GCC's bounds sanitizer (the index it checks is
// never stored).
template <int index>
void GSState::Transfer(const u8* mem, u32 size) {
    if (size == 0)
        return;
    const u8* const start = mem;
    const u8* const end = mem + static_cast<size_t>(size) * 16;
    GIFPathState& path = m_gif_paths[index];

    while (mem < end) {
        if (path.nloop == 0) {
            GIFTag tag;
            std::memcpy(&tag, mem, 16);
            mem += 16;
            path.tag.U64[0] = tag.U64[0];
            path.nloop = static_cast<u32>(tag.NLOOP);
            if (path.nloop == 0) {
                // An empty tag applies nothing, not even its PRIM.
                if (index == 0 && tag.EOP)
                    break;
                continue;
            }
            path.nreg = tag.NREG ? static_cast<u32>(tag.NREG) : 16;
            // The sixteen descriptors, one a byte (low nibble first), those past NREG zero.
            const __m128i packed = _mm_cvtsi64_si128(static_cast<long long>(tag.REGS));
            const __m128i low = _mm_set1_epi8(0x0F);
            const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(packed, low),
                                                      _mm_and_si128(_mm_srli_epi16(packed, 4), low));
            const __m128i in_use = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(path.nreg)),
                                                  _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
            const __m128i regs = _mm_and_si128(nibbles, in_use);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(path.regs), regs);
            path.reg = 0;
            path.kind = kKindPacked;
            m_packed_q = 1.0f;
            if (tag.FLG == 0) {
                ChooseKind(path, static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(regs, _mm_set1_epi8(0x0E)))));
                if (tag.PRE)
                    ApplyPRIM(static_cast<u32>(tag.PRIM));
            }
            continue;
        }

        switch (path.tag.FLG) {
            case 0: {
                if (path.reg != 0) {
                    // The previous call ended inside a loop: finish it first.
                    while (mem < end) {
                        const GIFPackedRegHandler h = m_packed_handlers[path.regs[path.reg]];
                        (this->*h)(reinterpret_cast<const GIFPackedReg*>(mem));
                        mem += 16;
                        if (++path.reg == path.nreg) {
                            path.reg = 0;
                            path.nloop--;
                            break;
                        }
                    }
                    if (path.reg != 0 || path.nloop == 0 || mem >= end)
                        break;
                }
                const u64 total = u64{path.nloop} * path.nreg;
                const u64 left = static_cast<u64>(end - mem) / 16;
                if (left >= total) {
                    const GIFPackedReg* r = reinterpret_cast<const GIFPackedReg*>(mem);
                    const GIFPackedRegHandlerC* const fused = m_fused_handlers;
                    switch (path.kind) {
                        case kKindAD:
                            for (u64 k = 0; k < total; k++) {
                                const GIFRegHandler h = m_ad_handlers[r[k].U8[8] & 0x7F];
                                (this->*h)(&r[k].r);
                            }
                            break;
                        case kKindSTQRGBAXYZF2:
                            (this->*fused[0])(r, static_cast<u32>(total));
                            break;
                        case kKindSTQRGBAXYZ2:
                            (this->*fused[1])(r, static_cast<u32>(total));
                            break;
                        default: {
                            const u32 nreg = path.nreg;
                            u32 j = 0;
                            for (u64 k = 0; k < total; k++) {
                                const GIFPackedRegHandler h = m_packed_handlers[path.regs[j]];
                                (this->*h)(&r[k]);
                                if (++j == nreg)
                                    j = 0;
                            }
                            break;
                        }
                    }
                    mem += total * 16;
                    path.nloop = 0;
                } else {
                    // The tag goes on in a later call: one register at a time up to the end.
                    while (mem < end) {
                        const GIFPackedRegHandler h = m_packed_handlers[path.regs[path.reg]];
                        (this->*h)(reinterpret_cast<const GIFPackedReg*>(mem));
                        mem += 16;
                        if (++path.reg == path.nreg) {
                            path.reg = 0;
                            path.nloop--;
                        }
                    }
                }
                break;
            }
            case 1: {
                while (mem < end) {
                    const GIFRegHandler h = m_ad_handlers[path.regs[path.reg]];
                    (this->*h)(reinterpret_cast<const GIFReg*>(mem));
                    mem += 8;
                    if (++path.reg == path.nreg) {
                        path.reg = 0;
                        if (--path.nloop == 0)
                            break;
                    }
                }
                // An odd number of registers leaves the upper half of the last quadword unused.
                if ((mem - start) & 15)
                    mem += 8;
                break;
            }
            default: {
                const u32 n = static_cast<u32>(std::min<u64>(path.nloop, static_cast<u64>(end - mem) / 16));
                switch (m_environment.TRXDIR.XDIR) {
                    case 0: Write(mem, static_cast<int>(n * 16)); break;
                    case 2: Move(); break;
                    default: break;
                }
                path.nloop -= n;
                mem += static_cast<size_t>(n) * 16;
                break;
            }
        }

        if (index == 0 && path.nloop == 0 && path.tag.EOP)
            break;
    }

    if (m_gs_dump && mem != start)
        m_gs_dump->Transfer(index, start, static_cast<size_t>(mem - start));
    // Path 0 data ends with its window: an unfinished tag does not reach into the next call.
    if (index == 0)
        path.nloop = 0;
}

template void GSState::Transfer<0>(const u8* mem, u32 size);
template void GSState::Transfer<1>(const u8* mem, u32 size);
template void GSState::Transfer<2>(const u8* mem, u32 size);
template void GSState::Transfer<3>(const u8* mem, u32 size);
