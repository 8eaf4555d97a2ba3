// Every instance of the vertex-kick family, and the rows the handler tables install from. There is
// no point instance without automatic flushing: points always test it.
#include "GS/GS.h"
#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// The kicks are built for SSE4.1, as the vertex trace and the swizzle code are; the headers above
// keep their own target.
#pragma GCC push_options
#pragma GCC target("sse4.1")
#include "GS/GSStateKick.h"

// The definitions sit in a header that only this unit includes, so these explicit instantiations
// emit the symbols other units link to. With adc 1 the kick is skipped whatever the register
// holds; with 0 the PACKED forms still skip when bit 111 is set, while the GIFReg forms always try
// to draw.
#define ZV_KICK_SINGLE(prim, adc, af)                                                        \
    template void GSState::GIFPackedRegHandlerXYZF2<prim, adc, af>(const GIFPackedReg* r);  \
    template void GSState::GIFPackedRegHandlerXYZ2<prim, adc, af>(const GIFPackedReg* r);   \
    template void GSState::GIFRegHandlerXYZF2<prim, adc, af>(const GIFReg* r);              \
    template void GSState::GIFRegHandlerXYZ2<prim, adc, af>(const GIFReg* r);

// No adc parameter here: each group of the run passes its own ADC bit as the skip flag. The u32
// counts 16-byte registers, not bytes, and must be a multiple of three because the loop takes 48
// bytes per vertex: 6 means 96 bytes and two kicks.
#define ZV_KICK_FUSED(prim, af)                                                                     \
    template void GSState::GIFPackedRegHandlerSTQRGBAXYZF2<prim, af>(const GIFPackedReg* r, u32 size); \
    template void GSState::GIFPackedRegHandlerSTQRGBAXYZ2<prim, af>(const GIFPackedReg* r, u32 size);

// Ten handlers per pair: four single forms for each adc value, plus two fused ones, the same ten
// that a table row points to.
#define ZV_KICK_PRIM(prim, af) ZV_KICK_SINGLE(prim, 0u, af) ZV_KICK_SINGLE(prim, 1u, af) ZV_KICK_FUSED(prim, af)

// Column 0 of both table rows uses this one instance. Type 7 never reaches ProcessVertexKick: its
// handlers store the position, then set count back to start, so its two auto-flush variants behave
// alike.
ZV_KICK_PRIM(0u, true)
ZV_KICK_PRIM(1u, false)
ZV_KICK_PRIM(1u, true)
ZV_KICK_PRIM(2u, false)
ZV_KICK_PRIM(2u, true)
ZV_KICK_PRIM(3u, false)
ZV_KICK_PRIM(3u, true)
ZV_KICK_PRIM(4u, false)
ZV_KICK_PRIM(4u, true)
ZV_KICK_PRIM(5u, false)
ZV_KICK_PRIM(5u, true)
ZV_KICK_PRIM(6u, false)
ZV_KICK_PRIM(6u, true)
ZV_KICK_PRIM(7u, false)
ZV_KICK_PRIM(7u, true)

#undef ZV_KICK_PRIM
#undef ZV_KICK_FUSED
#undef ZV_KICK_SINGLE

#define ZV_KICK_ROW(prim, af)                                                                             \
    GSState::VertexKickRow {                                                                              \
        {&GSState::GIFPackedRegHandlerXYZF2<prim, 0u, af>, &GSState::GIFPackedRegHandlerXYZF2<prim, 1u, af>, \
         &GSState::GIFPackedRegHandlerXYZ2<prim, 0u, af>, &GSState::GIFPackedRegHandlerXYZ2<prim, 1u, af>},  \
            {&GSState::GIFRegHandlerXYZF2<prim, 0u, af>, &GSState::GIFRegHandlerXYZF2<prim, 1u, af>,        \
             &GSState::GIFRegHandlerXYZ2<prim, 0u, af>, &GSState::GIFRegHandlerXYZ2<prim, 1u, af>},         \
            &GSState::GIFPackedRegHandlerSTQRGBAXYZF2<prim, af>, &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<prim, af> \
    }

const GSState::VertexKickRow GSState::s_vertex_kick_rows[2][8] = {
    {ZV_KICK_ROW(0u, true), ZV_KICK_ROW(1u, false), ZV_KICK_ROW(2u, false), ZV_KICK_ROW(3u, false),
     ZV_KICK_ROW(4u, false), ZV_KICK_ROW(5u, false), ZV_KICK_ROW(6u, false), ZV_KICK_ROW(7u, false)},
    {ZV_KICK_ROW(0u, true), ZV_KICK_ROW(1u, true), ZV_KICK_ROW(2u, true), ZV_KICK_ROW(3u, true),
     ZV_KICK_ROW(4u, true), ZV_KICK_ROW(5u, true), ZV_KICK_ROW(6u, true), ZV_KICK_ROW(7u, true)},
};

#undef ZV_KICK_ROW

#pragma GCC pop_options
