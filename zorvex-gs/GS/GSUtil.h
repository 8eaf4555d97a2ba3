// Small table-driven functions the whole GS code shares: names of register fields and formats, the
// relations between pixel formats, channel masks, the renderer "Auto" means, and the processor
// features chosen when the library is loaded.
#pragma once

#include "GS/GSPerfMon.h"
#include "GS/GSRendererType.h"
#include "common/Types.h"

namespace GSUtil {
// Each gives "" past its table, and for the table's slots that have no name, so a "%s" never meets
// a null pointer.
const char* GetATSTName(u32 atst);
const char* GetAFAILName(u32 afail);
const char* GetWMName(u32 wm);
const char* GetZTSTName(u32 ztst);
const char* GetPrimName(u32 prim);
const char* GetPrimClassName(u32 primclass);
const char* GetMMAGName(u32 mmag);
const char* GetMMINName(u32 mmin);
const char* GetMTBAName(u32 mtba);
const char* GetLCMName(u32 lcm);
const char* GetSCANMSKName(u32 scanmsk);
const char* GetDATMName(u32 datm);
const char* GetTFXName(u32 tfx);
const char* GetTCCName(u32 tcc);
const char* GetACName(u32 ac);
const char* GetPerfMonCounterName(GSPerfMon::counter_t counter, bool hardware = true);
const char* GetPSMName(int psm);

bool IsValidPSM(int psm);
bool HasSharedBits(u32 spsm, u32 dpsm);
const u32* HasSharedBitsPtr(u32 dpsm);
bool HasSharedBits(u32 spsm, const u32* row);
bool HasSharedBits(u32 sbp, u32 spsm, u32 dbp, u32 dpsm);
bool HasCompatibleBits(u32 spsm, u32 dpsm);
bool HasSameSwizzleBits(u32 spsm, u32 dpsm);
u32 GetChannelMask(u32 psm);
u32 GetChannelMask(u32 psm, u32 fbmsk);
GSRendererType GetPreferredRenderer();
}  // namespace GSUtil

struct ProcessorFeatures {
    enum class VectorISA : u32 { SSE4, AVX, AVX2, AVX512F };
    VectorISA vectorISA;
    bool hasFMA;
    bool hasBMI2;
    bool hasSlowGather;
};

// Filled while the library is loaded (OVERRIDE_VECTOR_ISA, OVERRIDE_FMA, OVERRIDE_BMI2 and
// OVERRIDE_SLOW_GATHER are read then), read-only afterwards.
extern ProcessorFeatures g_cpu;
