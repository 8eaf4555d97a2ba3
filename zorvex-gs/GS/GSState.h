// What the library's entry points need of the GS state machine: GIF intake, flushes, resets, state
// saving, FIFO and local-memory reads, the display circuits of the vertical sync. The state machine
// itself implements this; the entry points know nothing more of it.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <cstddef>

// The carrier of a saved GS state; the buffer is the caller's.
struct freezeData {
    int size;
    u8* data;
};

enum class FreezeAction : int { Load = 0, Save = 1, Size = 2 };

// Labels a flush; the flush itself is the same whatever the reason.
enum class GSFlushReason : u32 {
    DOWNLOAD_FIFO = 0x200,
    SAVESTATE = 0x400,
    LOADSTATE = 0x800,
    VSYNC = 0x2000,
    GSREOPEN = 0x4000,
};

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

class GSState {
public:
    // Size of the version-9 state record: its header, then the 4 MiB of local memory.
    static constexpr int kFreezeSize = 4194813;

    // Not owned: the host's register block, given right after construction.
    GSPrivRegSet* m_regs = nullptr;
    // Set by a SCANMSK write, counted down by the merge; non-zero means the scan mask is in use.
    u8 m_scanmask_used = 0;
    GSLocalMemory m_mem;

    GSState() = default;
    virtual ~GSState() = default;
    GSState(const GSState&) = delete;
    GSState& operator=(const GSState&) = delete;

    // `size` quadwords of GIF data on path index + 1 (3: the host's path-3 stream).
    template <int index>
    void Transfer(const u8* mem, u32 size) {
        TransferPath(index, mem, size);
    }
    virtual void TransferPath(int index, const u8* mem, u32 size) = 0;

    virtual void SoftReset(u32 mask) = 0;
    virtual void Reset(bool hardware_reset) = 0;
    // Every pending upload and queued draw reaches the renderer before this returns.
    virtual void Flush(GSFlushReason reason) = 0;
    virtual int Freeze(freezeData* data, bool sizeonly) = 0;
    virtual int Defrost(const freezeData* data) = 0;
    virtual void InitReadFIFO(u8* mem, int size) = 0;
    virtual void ReadFIFO(u8* mem, int size) = 0;
    virtual void ReadLocalMemoryUnsync(u8* mem, int size, GIFRegBITBLTBUF bitbltbuf, GIFRegTRXPOS trxpos,
                                       GIFRegTRXREG trxreg) = 0;
    // Renderers that keep data on the GPU write it back into local memory here.
    virtual void ReadbackTextureCache() = 0;
    virtual void InvalidateLocalMem(const GIFRegBITBLTBUF& bitbltbuf, const GSVector4i& rect, bool clut) = 0;
    virtual GSVideoMode GetVideoMode() = 0;
    virtual bool isReallyInterlaced() = 0;
    virtual void ResetPCRTC() = 0;
    virtual GSPCRTCRegs& PCRTCDisplays() = 0;
};
