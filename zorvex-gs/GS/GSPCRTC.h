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

// The display registers the read circuits are built from, with the published bit layouts.
#define ZV_PRIVREG(name, ...)                 \
    union name {                              \
        struct {                              \
            __VA_ARGS__                       \
        };                                    \
        u64 U64;                              \
        u32 U32[2];                           \
        name() : U64(0) {}                    \
        explicit name(u64 v) : U64(v) {}      \
    };                                        \
    static_assert(sizeof(name) == 8)

ZV_PRIVREG(GSRegPMODE,
    u64 EN1 : 1; u64 EN2 : 1; u64 CRTMD : 3; u64 MMOD : 1; u64 AMOD : 1; u64 SLBG : 1; u64 ALP : 8;
    u64 _PAD1 : 48;);
ZV_PRIVREG(GSRegSMODE1,
    u64 RC : 3; u64 LC : 7; u64 T1248 : 2; u64 SLCK : 1; u64 CMOD : 2; u64 EX : 1; u64 PRST : 1; u64 SINT : 1;
    u64 XPCK : 1; u64 PCK2 : 2; u64 SPML : 4; u64 GCONT : 1; u64 PHS : 1; u64 PVS : 1; u64 PEHS : 1;
    u64 PEVS : 1; u64 CLKSEL : 2; u64 NVCK : 1; u64 SLCK2 : 1; u64 VCKSEL : 2; u64 VHP : 1; u64 _PAD1 : 27;);
ZV_PRIVREG(GSRegSMODE2,
    u64 INT : 1; u64 FFMD : 1; u64 DPMS : 2; u64 _PAD1 : 60;);
ZV_PRIVREG(GSRegSYNCV,
    u64 VFP : 10; u64 VFPE : 10; u64 VBP : 12; u64 VBPE : 10; u64 VDP : 11; u64 VS : 11;);
ZV_PRIVREG(GSRegDISPFB,
    u64 FBP : 9; u64 FBW : 6; u64 PSM : 5; u64 _PAD1 : 12; u64 DBX : 11; u64 DBY : 11; u64 _PAD2 : 10;);
ZV_PRIVREG(GSRegDISPLAY,
    u64 DX : 12; u64 DY : 11; u64 MAGH : 4; u64 MAGV : 2; u64 _PAD1 : 3; u64 DW : 12; u64 DH : 11;
    u64 _PAD2 : 9;);

#undef ZV_PRIVREG

// The model of the two read circuits, recomputed from the display registers at every vertical sync
// and asked by the merge, the flush and the renderers what is on screen. Index 0 is circuit 1
// (DISPFB1, DISPLAY1), index 1 circuit 2. Everything is zero at construction. A video mode the
// tables have no row for is measured with NTSC's row and one output pixel per two video clocks, and
// reported once per process.
struct GSPCRTCRegs {
    struct ReadCircuit {
        bool enabled = false;
        int fbp = 0, fbw = 0, psm = 0;
        int dby = 0, dbx = 0;
        u64 last_dispfb = 0;
        GSVector2i crt_position{0, 0};
        GSVector4i screen_rect;
        GSVector2i zoom{0, 0};
        GSVector2i last_source_origin{0, 0};
        GSVector2i source_origin{0, 0};
        GSVector4i source_rect;
    };

    // Rows NTSC, PAL, VESA, 480p, 720p, 1080i: width, height, x origin, y origin.
    static const int VideoModeOffsets[6][4];
    static const int VideoModeOffsetsOverscan[6][4];
    // x divider, y divider and two columns nothing reads.
    static const int VideoModeDividers[6][4];

    int mode_row = 0;
    int interlaced = 0;
    int ffmd = 0;
    bool shared_source = false;
    bool field_alternates = false;
    ReadCircuit circuits[2];

    // The per-frame update, in the order the vertical sync calls it.
    void SetVideoMode(GSVideoMode mode);
    void EnableDisplays(GSRegPMODE pmode, GSRegSMODE2 smode2, bool alternating);
    void SetRects(int circuit, GSRegDISPLAY display, GSRegDISPFB dispfb);
    void CheckSameSource();
    void CalculateDisplayOffset(bool masked);
    void CalculateFramebufferOffset(bool masked, GSRegDISPFB dispfb1, GSRegDISPFB dispfb2);

    // The first four steps in one call, for a renderer just opened or a state just loaded; an
    // unknown mode gets a horizontal divider of 1.
    void Reset(GSVideoMode mode, bool alternating, const GSPrivRegSet& regs);

    bool IsAnalogue() const;
    bool FrameRectMatch() const { return shared_source; }
    bool FrameWrap() const;
    GSVector2i NearestToZeroOffset() const;
    GSVector2i GetResolution() const;
    GSVector4i GetFramebufferRect(int circuit) const;
    int GetFramebufferBitDepth() const;
    GSVector2i GetFramebufferSize(int circuit) const;
    void RemoveFramebufferOffset(int circuit);

    // Fixes the renderer kind the framebuffer queries assume (1 hardware, 0 software); -1 goes back
    // to asking the library.
    static void SetHardwareRendererForTesting(int hardware);
};
