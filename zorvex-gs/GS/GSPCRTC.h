// The privileged register block, the video modes and the model of the two read circuits.
#pragma once

#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <cstddef>

enum class GSVideoMode : u8 { Unknown, NTSC, PAL, VESA, SDTV_480P, HDTV_720P, HDTV_1080I, HDTV_1080P };

// The privileged register space as the GS sees it: 8 KiB, the display registers in the first 256
// bytes and CSR at 0x1000. The host bridge owns one block and every renderer reads it.
struct alignas(16) GSPrivRegSet {
    u64 PMODE, _p0;
    u64 SMODE1, _p1;
    u64 SMODE2, _p2;
    u64 SRFSH, _p3;
    u64 SYNCH1, _p4;
    u64 SYNCH2, _p5;
    u64 SYNCV, _p6;
    u64 DISPFB1, _p7;
    u64 DISPLAY1, _p8;
    u64 DISPFB2, _p9;
    u64 DISPLAY2, _p10;
    u64 EXTBUF, _p11;
    u64 EXTDATA, _p12;
    u64 EXTWRITE, _p13;
    u64 BGCOLOR, _p14;
    u8 _gap0[0x1000 - 0xF0];
    u64 CSR, _p15;
    u64 IMR, _p16;
    u8 _gap1[0x1040 - 0x1020];
    u64 BUSDIR, _p17;
    u8 _gap2[0x1080 - 0x1050];
    u64 SIGLBLID, _p18;
    u8 _gap3[0x2000 - 0x1090];
};
static_assert(sizeof(GSPrivRegSet) == 0x2000);
static_assert(offsetof(GSPrivRegSet, BGCOLOR) == 0xE0 && offsetof(GSPrivRegSet, CSR) == 0x1000);
static_assert(offsetof(GSPrivRegSet, BUSDIR) == 0x1040 && offsetof(GSPrivRegSet, SIGLBLID) == 0x1080);

// The two read circuits' state, updated from the registers at every vertical sync.
class GSPCRTCRegs {
public:
    virtual ~GSPCRTCRegs() = default;
    virtual void SetVideoMode(GSVideoMode mode) = 0;
    virtual void EnableDisplays(u64 pmode, u64 smode2, bool interlaced) = 0;
    virtual void SetRects(int circuit, u64 display, u64 dispfb) = 0;
    virtual void CheckSameSource() = 0;
    virtual void CalculateDisplayOffset(bool scanmask) = 0;
    virtual void CalculateFramebufferOffset(bool scanmask, u64 dispfb1, u64 dispfb2) = 0;
};
