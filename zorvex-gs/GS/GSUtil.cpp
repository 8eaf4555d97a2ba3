/*
 * Turns register values and pixel format numbers into names, relates formats to one another, works
 * out channel masks, settles the renderer and detects processor features. Names other than those
 * of formats come from one bounds-checked table lookup. The format relations are bitmaps filled by
 * a static object's constructor, so a query is a single bit test. The renderer choice is cached on
 * first use, while g_cpu is filled by one detection pass during static initialisation, with
 * environment overrides winning over what the CPU reports.
 */
#include "GS/GSUtil.h"

#include "GS/Renderers/Vulkan/GSDeviceVK.h"


#include <cpuinfo.h>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {
// The range test must come before the read. A null slot gives the same empty string as an index
// past the end, so GetMMINName(6) and GetMMINName(9) agree.
template <size_t N>
const char* Name(const char* const (&table)[N], u32 i) {
    return i < N && table[i] ? table[i] : "";
}

// The values serve as row numbers and bit positions in the maps below, so they must stay under 64.
enum : u32 { C_32 = 0, C_24 = 1, C_16 = 2, C_16S = 10, P_8H = 27, P_4HL = 36, P_4HH = 44, Z_32 = 48, Z_24 = 49, Z_16 = 50, Z_16S = 58 };

// Three 64 by 64 bit relations, two words per row. Column 44 is bit 12 of word 1: 44 >> 5 is 1 and
// 44 & 31 is 12.
struct Maps {
    u32 compatible[64][2] = {};
    u32 disjoint[64][2] = {};
    u32 swizzle[64][2] = {};

    static void Mark(u32 (&t)[64][2], u32 row, u32 bit) { t[row][bit >> 5] |= 1u << (bit & 31); }
    // Marking both directions lets a query use either format as the row and get the same answer.
    static void Both(u32 (&t)[64][2], u32 a, u32 b) {
        Mark(t, a, b);
        Mark(t, b, a);
    }

    Maps() {
        // The disjoint map gets no diagonal, since a format does share bits with itself.
        for (u32 i = 0; i < 64; i++) {
            Mark(compatible, i, i);
            Mark(swizzle, i, i);
        }
        Both(compatible, C_32, C_24);
        Both(compatible, C_16, C_16S);
        Both(compatible, Z_32, Z_24);
        Both(compatible, Z_16, Z_16S);
        // C_24 and Z_24 have channel mask 7 and these three have 8, so they have no bits in
        // common. Swizzle marks are not chained: C_24 and P_8H are each tied to C_32 but not to
        // each other.
        for (u32 h : {P_8H, P_4HL, P_4HH}) {
            Both(disjoint, C_24, h);
            Both(disjoint, Z_24, h);
            Both(swizzle, C_32, h);
        }
        // Both have channel mask 8, so the masks cannot show that this pair is disjoint; it needs
        // its own entry.
        Both(disjoint, P_4HL, P_4HH);
        Both(swizzle, C_32, C_24);
        Both(swizzle, Z_32, Z_24);
    }
};
const Maps s_maps;

bool Marks(const u32* row, u32 bit) { return (row[(bit >> 5) & 1] >> (bit & 31)) & 1; }

GSRendererType s_preferred_renderer = GSRendererType::Auto;

}  // namespace

namespace GSUtil {
const char* GetATSTName(u32 v) {
    static const char* const t[] = {"NEVER", "ALWAYS", "LESS", "LEQUAL", "EQUAL", "GEQUAL", "GREATER", "NOTEQUAL"};
    return Name(t, v);
}
const char* GetAFAILName(u32 v) {
    static const char* const t[] = {"KEEP", "FB_ONLY", "ZB_ONLY", "RGB_ONLY"};
    return Name(t, v);
}
const char* GetWMName(u32 v) {
    static const char* const t[] = {"REPEAT", "CLAMP", "REGION_CLAMP", "REGION_REPEAT"};
    return Name(t, v);
}
const char* GetZTSTName(u32 v) {
    static const char* const t[] = {"NEVER", "ALWAYS", "GEQUAL", "GREATER"};
    return Name(t, v);
}
const char* GetPrimName(u32 v) {
    static const char* const t[] = {"POINT", "LINE", "LINESTRIP", "TRIANGLE", "TRIANGLESTRIP", "TRIANGLEFAN", "SPRITE", "INVALID"};
    return Name(t, v);
}
const char* GetPrimClassName(u32 v) {
    static const char* const t[] = {"POINT", "LINE", "TRIANGLE", "SPRITE", "INVALID"};
    return Name(t, v);
}
const char* GetMMAGName(u32 v) {
    static const char* const t[] = {"NEAREST", "LINEAR"};
    return Name(t, v);
}
const char* GetMMINName(u32 v) {
    static const char* const t[8] = {"NEAREST", "LINEAR", "NEAREST_MIPMAP_NEAREST", "NEAREST_MIPMAP_LINEAR",
                                     "LINEAR_MIPMAP_NEAREST", "LINEAR_MIPMAP_LINEAR", nullptr, nullptr};
    return Name(t, v);
}
const char* GetMTBAName(u32 v) {
    static const char* const t[] = {"MIPTBP1", "AUTO"};
    return Name(t, v);
}
const char* GetLCMName(u32 v) {
    static const char* const t[] = {"Formula", "K"};
    return Name(t, v);
}
const char* GetSCANMSKName(u32 v) {
    static const char* const t[] = {"Normal", "Reserved", "Even prohibited", "Odd prohibited"};
    return Name(t, v);
}
const char* GetDATMName(u32 v) {
    static const char* const t[] = {"0 pass", "1 pass"};
    return Name(t, v);
}
const char* GetTFXName(u32 v) {
    static const char* const t[] = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
    return Name(t, v);
}
const char* GetTCCName(u32 v) {
    static const char* const t[] = {"RGB", "RGBA"};
    return Name(t, v);
}
const char* GetACName(u32 v) {
    static const char* const t[] = {"PRMODE", "PRIM"};
    return Name(t, v);
}

// One counter number can have two meanings: 6 is TextureCopies for hardware and Fillrate for
// software.
const char* GetPerfMonCounterName(GSPerfMon::counter_t counter, bool hardware) {
    static const char* const hw[13] = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle",
                                       "TextureCopies", "TextureUploads", "Barriers", "RenderPasses",
                                       nullptr, nullptr, nullptr};
    static const char* const sw[8] = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle", "Unswizzle", "Fillrate", "SyncPoint"};
    const u32 i = static_cast<u32>(counter);
    return hardware ? Name(hw, i) : Name(sw, i);
}

const char* GetPSMName(int psm) {
    switch (psm) {
        case 0: return "C_32";
        case 1: return "C_24";
        case 2: return "C_16";
        case 10: return "C_16S";
        case 18: return "PS24";
        case 19: return "P_8";
        case 20: return "P_4";
        case 27: return "P_8H";
        case 36: return "P_4HL";
        case 44: return "P_4HH";
        case 48: return "Z_32";
        case 49: return "Z_24";
        case 50: return "Z_16";
        case 58: return "Z_16S";
        default: return "BAD_PSM";
    }
}

// Relies on BAD_PSM being the one name that starts with B; a new format name with that initial
// would count as invalid.
bool IsValidPSM(int psm) { return GetPSMName(psm)[0] != 'B'; }

// The map holds pairs without common bits, hence the negation: a pair left unmarked counts as
// sharing.
bool HasSharedBits(u32 spsm, u32 dpsm) { return !Marks(s_maps.disjoint[dpsm & 63], spsm & 63); }
// A set bit in this row means no shared bits, the opposite of the name, so test it through the
// overload below that takes a row.
const u32* HasSharedBitsPtr(u32 dpsm) { return s_maps.disjoint[dpsm & 63]; }
bool HasSharedBits(u32 spsm, const u32* row) { return !Marks(row, spsm & 63); }
bool HasSharedBits(u32 sbp, u32 spsm, u32 dbp, u32 dpsm) { return sbp == dbp && HasSharedBits(spsm, dpsm); }
bool HasCompatibleBits(u32 spsm, u32 dpsm) { return Marks(s_maps.compatible[spsm & 63], dpsm & 63); }
bool HasSameSwizzleBits(u32 spsm, u32 dpsm) { return Marks(s_maps.swizzle[spsm & 63], dpsm & 63); }

u32 GetChannelMask(u32 psm) {
    if (psm > 49)
        return 15;
    switch (psm) {
        case P_8H: case P_4HL: case P_4HH: return 8;
        case C_24: case Z_24: return 7;
        default: return 15;
    }
}

// Result bits 0 to 3 follow the bytes of fbmsk from the lowest up. A channel is dropped only when
// its whole byte is masked. C_24 with 0x00FF00FF starts from noRed, 6, then loses bit 2 and gives
// 2.
u32 GetChannelMask(u32 psm, u32 fbmsk) {
    u32 full = 15, noRed = 14;
    if (psm == P_8H || psm == P_4HL || psm == P_4HH) {
        full = noRed = 8;
    } else if (psm == C_24 || psm == Z_24) {
        full = 7;
        noRed = 6;
    }
    u32 mask = (fbmsk & 0xFF) == 0xFF ? noRed : full;
    if ((fbmsk & 0x0000FF00) == 0x0000FF00)
        mask &= 0xD;
    if ((fbmsk & 0x00FF0000) == 0x00FF0000)
        mask &= 0xB;
    if ((fbmsk & 0xFF000000) == 0xFF000000)
        mask &= 0x7;
    return mask;
}

GSRendererType GetPreferredRenderer() {
    // The device is always the Vulkan one; what its check finds about the host is only logged.
    if (s_preferred_renderer == GSRendererType::Auto) {
        GSDeviceVK::IsSuitableDefaultRenderer();
        s_preferred_renderer = GSRendererType::VK;
    }
    return s_preferred_renderer;
}
}  // namespace GSUtil

namespace {
// 'Y', 'y' or '1' as the first character switches an override on; anything else off.
bool OverrideOn(const char* v) { return v[0] == 'Y' || v[0] == 'y' || v[0] == '1'; }

ProcessorFeatures DetectFeatures() {
    cpuinfo_initialize();
    // Zeroing leaves hasSlowGather false, the result for levels other than AVX2 when no override
    // is set.
    ProcessorFeatures f{};
    using ISA = ProcessorFeatures::VectorISA;
    // Case is ignored, and a name outside these four falls back to detection. FMA and BMI2 are
    // settled separately, so sse4 here can still go with hasFMA true.
    const char* isa = std::getenv("OVERRIDE_VECTOR_ISA");
    bool overridden = true;
    if (isa && strcasecmp(isa, "avx512f") == 0) {
        f.vectorISA = ISA::AVX512F;
        std::fprintf(stderr, "Vector ISA Override: AVX512F\n");
    } else if (isa && strcasecmp(isa, "avx2") == 0) {
        f.vectorISA = ISA::AVX2;
        std::fprintf(stderr, "Vector ISA Override: AVX2\n");
    } else if (isa && strcasecmp(isa, "avx") == 0) {
        f.vectorISA = ISA::AVX;
        std::fprintf(stderr, "Vector ISA Override: AVX\n");
    } else if (isa && strcasecmp(isa, "sse4") == 0) {
        f.vectorISA = ISA::SSE4;
        std::fprintf(stderr, "Vector ISA Override: SSE4\n");
    } else {
        overridden = false;
    }
    if (!overridden) {
        // Each level needs the ones below it.
        f.vectorISA = !cpuinfo_has_x86_avx()       ? ISA::SSE4
                      : !cpuinfo_has_x86_avx2()    ? ISA::AVX
                      : !cpuinfo_has_x86_avx512f() ? ISA::AVX2
                                                   : ISA::AVX512F;
    }
    f.hasFMA = cpuinfo_has_x86_fma3();
    if (const char* v = std::getenv("OVERRIDE_FMA")) {
        // A variable that is set replaces the detected value in either direction. The value "true"
        // switches the feature off, because it starts with none of the accepted characters.
        f.hasFMA = OverrideOn(v);
        std::fprintf(stderr, "Processor FMA override: %s\n", f.hasFMA ? "Supported" : "Unsupported");
    }
    f.hasBMI2 = cpuinfo_has_x86_bmi() && cpuinfo_has_x86_bmi2();
    if (const char* v = std::getenv("OVERRIDE_BMI2")) {
        f.hasBMI2 = OverrideOn(v);
        std::fprintf(stderr, "Processor BMI2 override: %s\n", f.hasBMI2 ? "Supported" : "Unsupported");
    }
    if (const char* v = std::getenv("OVERRIDE_SLOW_GATHER")) {
        f.hasSlowGather = OverrideOn(v);
        std::fprintf(stderr, "Processor gather override: %s\n", f.hasSlowGather ? "Slow" : "Fast");
    } else if (f.vectorISA == ISA::AVX2) {
        // Index 0 is requested only when the count is not zero. Gather counts as fast here just
        // for an Intel core with a known microarchitecture other than Haswell; other vendors or
        // missing data mean slow.
        const cpuinfo_core* core = cpuinfo_get_cores_count() ? cpuinfo_get_core(0) : nullptr;
        const cpuinfo_uarch_info* uarch = cpuinfo_get_uarchs_count() ? cpuinfo_get_uarch(0) : nullptr;
        if (core && core->vendor == cpuinfo_vendor_intel && uarch)
            f.hasSlowGather = uarch->uarch == cpuinfo_uarch_haswell;
        else
            f.hasSlowGather = true;
    }
    return f;
}
}  // namespace

// A dynamic initialiser: static initialisers in other source files cannot rely on it having run.
ProcessorFeatures g_cpu = DetectFeatures();
