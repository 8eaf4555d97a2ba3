// What the library's entry points need of the GS state machine: GIF intake, flushes, resets, state
// saving, FIFO and local-memory reads, the display circuits of the vertical sync. The state machine
// itself implements this; the entry points know nothing more of it.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSPCRTC.h"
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
