// The text and picture dumps of draws and transfers: written only for draws inside the dump window,
// next to each other in the renderer's dump folder, named by the draw number.
#include "GS/GS.h"
#include "GS/GSState.h"
#include "GS/GSUtil.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

// Writes the text and image dumps for one draw, all named through GetDrawDumpPath from the global
// draw counter s_n. DumpDrawInfo passes one path per kind of dump to the register, vertex and
// transfer writers, while DumpTransferImages builds a path for each picture itself. The vertex
// dump reads the queued vertices and indices together with the bounds in m_vertex_trace, so it
// must run while those still describe the same draw. Both transfer dumps filter m_transfer_list by
// the same draw test, which keeps their entries in matching order.
float Lane(__m128 v, int i) {
    // _mm_store_ps requires a 16-byte aligned destination, hence the alignas. The lane index is
    // not checked and must be 0 to 3.
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
// Integer overload of the lane reader: the register type of the argument picks it, so integer
// lanes print without decimals.
int Lane(__m128i v, int i) {
    alignas(16) int n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), v);
    return n[i];
}

// Vertices of one primitive of the class; 0: the class has no primitive separation.
u32 VerticesPerPrimitive(u32 cls) {
    switch (cls) {
        case GS_POINT_CLASS:
            return 1;
        case GS_LINE_CLASS:
            return 2;
        case GS_TRIANGLE_CLASS:
            return 3;
        case GS_SPRITE_CLASS:
            return 2;
        default:
            return 0;
    }
}

// Copies the bits rather than converting the value, so 1.0f gives 0x3f800000. This tells apart
// floats that look equal once rounded to four decimals.
std::string Hex32(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08x", b);
    return buf;
}

}  // namespace

// The arguments go to vsnprintf unchecked, so their types must match the format exactly. A name
// longer than 511 characters is cut.
std::string GSState::GetDrawDumpPath(const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    char name[512];
    std::vsnprintf(name, sizeof(name), format, ap);
    va_end(ap);
    const std::string& dir = GSIsHardwareRenderer() ? GSConfig.HwDumpFolder : GSConfig.SwDumpFolder;
    return Path::Combine(dir, name);
}

void GSState::DumpDrawInfo(bool dump_regs, bool dump_verts, bool dump_transfers) {
    // The cast makes the argument match %lld in the formats. Padding to five digits keeps files in
    // draw order when sorted by name: draw 42 gives 00042_vertex.txt.
    const long long n = static_cast<long long>(s_n);
    if (dump_regs) {
        const std::string path = GetDrawDumpPath("%05lld_context.txt", n);
        m_active_env->Dump(path);
        m_current_context->Dump(path);
    }
    if (dump_verts)
        DumpVertices(GetDrawDumpPath("%05lld_vertex.txt", n));
    if (dump_transfers)
        DumpTransferList(GetDrawDumpPath("%05lld_transfers.txt", n));
}

void GSState::DumpVertices(const std::string& filename) {
    std::ofstream file(filename);
    if (!file.is_open())
        return;
    // The classic locale fixes the decimal point and prevents digit grouping, so the output does
    // not depend on the host's settings.
    file.imbue(std::locale::classic());
    file << std::fixed << std::setprecision(4);

    const GIFRegPRIM& prim = *m_prim_reg;
    const GSDrawingContext& ctx = *m_current_context;
    const bool tme = prim.TME, fst = prim.FST, fge = prim.FGE;
    const u32 cls = static_cast<u32>(m_vertex_trace.m_primclass);
    const u32 per = VerticesPerPrimitive(cls);
    const char* cls_name = GSUtil::GetPrimClassName(cls);
    // Offsets and vertex positions are both in sixteenths of a pixel. With OFX 32768, an X of
    // 32808 prints as (32808 - 32768) / 16 = 2.5.
    const float ofx = static_cast<float>(ctx.XYOFFSET.OFX), ofy = static_cast<float>(ctx.XYOFFSET.OFY);
    // TW and TH are base-two logarithms of the texture size: a TW of 8 means 256 texels.
    const float tw = static_cast<float>(1u << ctx.TEX0.TW), th = static_cast<float>(1u << ctx.TEX0.TH);
    const GSVertex* v = m_vertex_queue->data;
    const u16* idx = m_index_queue->data;
    // This counts indices, not vertices. A vertex shared by several primitives is printed once for
    // each index that refers to it, and the number after # is the index position.
    const u32 count = m_index_queue->count;

    file << "flush_reason: \"" << GetFlushReasonString(static_cast<GSFlushReason>(m_flush_reason));
    // A context change already named as the reason needs no hint. For other reasons, registers
    // still marked dirty show that one may be pending too.
    if (m_flush_reason != CONTEXTCHANGE && m_dirty_regs != 0)
        file << " AND POSSIBLE CONTEXT CHANGE";
    file << "\"\n\n";

    auto separate = [&](u32 k) {
        // Testing per > 1 before the modulo also guards against dividing by zero for a class
        // without separation. Triangles get a blank line before indices 3, 6, 9 and so on.
        if (k > 0 && per > 1 && k % per == 0)
            file << "\n";
    };

    file << "vertex: # " << cls_name << "\n";
    for (u32 k = 0; k < count; k++) {
        separate(k);
        const GSVertex& x = v[idx[k]];
        file << "  - {X: " << std::setw(10) << (static_cast<float>(x.X) - ofx) / 16.0f << ", Y: " << std::setw(10)
             << (static_cast<float>(x.Y) - ofy) / 16.0f << ", Z: " << std::setw(10) << x.Z;
        if (tme) {
            // With FST set, U and V are texel coordinates in sixteenths. Otherwise S and T are
            // divided by Q and scaled by the texture size: S 0.5, Q 2 and width 256 give 64.
            if (fst)
                file << ", U: " << std::setw(10) << static_cast<float>(x.U) / 16.0f << ", V: " << std::setw(10)
                     << static_cast<float>(x.V) / 16.0f;
            else
                file << ", U: " << std::setw(15) << x.S / x.Q * tw << ", V: " << std::setw(15) << x.T / x.Q * th;
        }
        file << ", R: " << std::setw(3) << static_cast<u32>(x.R) << ", G: " << std::setw(3) << static_cast<u32>(x.G)
             << ", B: " << std::setw(3) << static_cast<u32>(x.B) << ", A: " << std::setw(3) << static_cast<u32>(x.A);
        if (fge)
            file << ", F: " << std::setw(3) << x.FOG;
        file << "} # " << k << "\n";
    }
    file << "\n";

    // The section above shows only the divided coordinates, so the raw S, T and Q follow here with
    // their bit patterns.
    if (tme && !fst) {
        file << "vertex_stq: # " << cls_name << "\n";
        for (u32 k = 0; k < count; k++) {
            separate(k);
            const GSVertex& x = v[idx[k]];
            file << "  - {S: " << std::setw(15) << x.S << ", T: " << std::setw(15) << x.T << ", Q: " << std::setw(15)
                 << x.Q << ", Si: " << Hex32(x.S) << ", Ti: " << Hex32(x.T) << ", Qi: " << Hex32(x.Q) << "} # " << k
                 << "\n";
        }
        file << "\n";
    }

    const GSVertexTrace& vt = m_vertex_trace;
    file << "vertex_trace:\n";
    // Bounds are printed in the units the trace holds them in; no offset or scale is applied here,
    // unlike in the vertex list.
    auto xyz = [&](const char* key, const GSVertexTrace::Bounds& b) {
        file << key << "{X: " << std::setw(10) << Lane(b.p, 0) << ", Y: " << std::setw(10) << Lane(b.p, 1)
             << ", Z: " << std::setw(10) << static_cast<u32>(Lane(b.p, 2)) << "}\n";
    };
    xyz("min_xyz: ", vt.m_min);
    xyz("max_xyz: ", vt.m_max);
    if (tme) {
        auto tex = [&](const char* key, const GSVertexTrace::Bounds& b) {
            if (fst)
                file << key << "{U: " << std::setw(10) << Lane(b.t, 0) << ", V: " << std::setw(10) << Lane(b.t, 1)
                     << "}\n";
            else
                file << key << "{S: " << std::setw(15) << Lane(b.t, 0) << ", T: " << std::setw(15) << Lane(b.t, 1)
                     << ", Q: " << std::setw(15) << Lane(b.t, 2) << "}\n";
        };
        tex(fst ? "min_uv: " : "min_uvq: ", vt.m_min);
        tex(fst ? "max_uv: " : "max_uvq: ", vt.m_max);
    }
    auto rgba = [&](const char* key, const GSVertexTrace::Bounds& b) {
        file << key << "{R: " << std::setw(3) << Lane(b.c, 0) << ", G: " << std::setw(3) << Lane(b.c, 1)
             << ", B: " << std::setw(3) << Lane(b.c, 2) << ", A: " << std::setw(3) << Lane(b.c, 3) << "}\n";
    };
    rgba("min_rgba: ", vt.m_min);
    rgba("max_rgba: ", vt.m_max);
    if (fge) {
        // The fog bound travels in the fourth position lane, which is why it is read from p.
        file << "min_f: {F: " << std::setw(3) << static_cast<u32>(Lane(vt.m_min.p, 3)) << "}\n";
        file << "max_f: {F: " << std::setw(3) << static_cast<u32>(Lane(vt.m_max.p, 3)) << "}\n";
    }
    file << "\n";

    // Bits of the equality mask: colour lanes four bits each from 0, position lanes from 16,
    // texture lanes from 20.
    auto eq = [&](int bit) { return (vt.m_eq >> bit) & 1; };
    file << "eq_xyz: {X: " << eq(16) << ", Y: " << eq(17) << ", Z: " << eq(18) << "}\n";
    if (tme) {
        if (fst)
            file << "eq_uv: {U: " << eq(20) << ", V: " << eq(21) << "}\n";
        else
            file << "eq_uvq: {S: " << eq(20) << ", T: " << eq(21) << ", Q: " << eq(22) << "}\n";
    }
    // Each colour lane fills four mask bits, so one bit per lane is enough: bit 4 answers for G.
    file << "eq_rgba: {R: " << eq(0) << ", G: " << eq(4) << ", B: " << eq(8) << ", A: " << eq(12) << "}\n";
    if (fge)
        file << "eq_f: {F: " << eq(19) << "}\n";
}

void GSState::DumpTransferList(const std::string& filename) {
    std::ofstream file;
    bool first = true;
    for (const GSTransferRecord& t : m_transfer_list) {
        // Records carry a draw number one below the counter at dump time: with s_n at 42, those
        // stamped 41 are listed.
        if (t.draw + 1 != s_n)
            continue;
        // The file is opened only at the first matching record, so a draw without transfers leaves
        // no file behind.
        if (first) {
            file.open(filename, std::ios::out | std::ios::trunc);
            if (!file.is_open())
                return;
            file.imbue(std::locale::classic());
        } else {
            file << "\n";
        }
        first = false;
        const GIFRegBITBLTBUF& b = t.blit;
        const bool move = t.transfer_type == 1;
        file << "- type: " << (t.transfer_type == 3 ? "clear" : t.transfer_type == 0 ? "EE_to_GS" : "GS_to_GS")
             << "\n";
        // Showbase adds 0x to the hex fields only. Hex mode is sticky, so each hex field is
        // followed by std::dec to keep the widths decimal.
        file << "  BITBLTBUF: {" << std::showbase;
        if (move)
            file << "SBP: " << std::hex << static_cast<u32>(b.SBP) << std::dec << ", SBW: " << static_cast<u32>(b.SBW)
                 << ", SPSM: " << std::hex << static_cast<u32>(b.SPSM) << std::dec << ", ";
        file << "DBP: " << std::hex << static_cast<u32>(b.DBP) << std::dec << ", DBW: " << static_cast<u32>(b.DBW)
             << ", DPSM: " << std::hex << static_cast<u32>(b.DPSM) << std::dec << "} # ";
        if (move)
            file << GSUtil::GetPSMName(static_cast<int>(b.SPSM)) << " -> ";
        file << GSUtil::GetPSMName(static_cast<int>(b.DPSM)) << "\n";
        file << std::noshowbase << "  rect: [" << t.rect.x << ", " << t.rect.y << ", " << t.rect.z << ", " << t.rect.w
             << "]\n";
    }
}

void GSState::DumpTransferImages() {
    // Counts matching records only, so transfer02 in a file name is the third entry of the text
    // list.
    int n = 0;
    for (const GSTransferRecord& t : m_transfer_list) {
        if (t.draw + 1 != s_n)
            continue;
        const GIFRegBITBLTBUF& b = t.blit;
        const long long dn = static_cast<long long>(s_n);
        std::string path;
        if (t.transfer_type == 1) {
            path = GetDrawDumpPath("%05lld_transfer%02d_GS_to_GS_%04x_%d_%s_%04x_%d_%s_%d_%d_%d_%d.bmp", dn, n,
                                   static_cast<u32>(b.SBP), static_cast<int>(b.SBW),
                                   GSUtil::GetPSMName(static_cast<int>(b.SPSM)), static_cast<u32>(b.DBP),
                                   static_cast<int>(b.DBW), GSUtil::GetPSMName(static_cast<int>(b.DPSM)), t.rect.x,
                                   t.rect.y, t.rect.z, t.rect.w);
        } else {
            path = GetDrawDumpPath("%05lld_transfer%02d_%s_%04x_%d_%s_%d_%d_%d_%d.png", dn, n,
                                   t.transfer_type == 3 ? "clear" : "EE_to_GS", static_cast<u32>(b.DBP),
                                   static_cast<int>(b.DBW), GSUtil::GetPSMName(static_cast<int>(b.DPSM)), t.rect.x,
                                   t.rect.y, t.rect.z, t.rect.w);
        }
        // The picture is taken from the destination in local memory as it stands at this call, so
        // two transfers to the same place show the same final contents. The right and bottom edges
        // are exclusive: a rect of 16, 0, 80, 32 saves 64 by 32 pixels starting at 16, 0.
        m_local_mem.SaveBMP(path, static_cast<u32>(b.DBP), static_cast<u32>(b.DBW), static_cast<u32>(b.DPSM),
                            t.rect.z - t.rect.x, t.rect.w - t.rect.y, t.rect.x, t.rect.y);
        n++;
    }
}
