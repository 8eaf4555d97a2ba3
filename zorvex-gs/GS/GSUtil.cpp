#include "GS/GSUtil.h"

const char* GSUtil::GetPerfMonCounterName(GSPerfMon::counter_t counter, bool hardware) {
    static const char* const kHardware[13] = {"Prim", "Draw", "DrawCalls", "Readbacks", "Swizzle",
                                              "Unswizzle", "TextureCopies", "TextureUploads", "Barriers",
                                              "RenderPasses", "", "", ""};
    static const char* const kSoftware[8] = {"Prim", "Draw", "DrawCalls", "Readbacks",
                                             "Swizzle", "Unswizzle", "Fillrate", "SyncPoint"};
    const int i = static_cast<int>(counter);
    if (hardware)
        return i >= 0 && i < 13 ? kHardware[i] : "";
    return i >= 0 && i < 8 ? kSoftware[i] : "";
}

const char* GSUtil::GetPSMName(int psm) {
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

bool GSUtil::IsValidPSM(int psm) { return GetPSMName(psm)[0] != 'B'; }
