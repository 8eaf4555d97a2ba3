// Delivery of what guest stores and DMA work caused: the guest's DMAC handlers of completed channels,
// VIF1 interrupt tags and GS SIGNAL/FINISH events, run after every 32-bit guest store and on every
// DMA-completion event of the scheduler. Also the runtime's GIF chain kick offered to translated code.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/ps2_translated.h"

// GS SIGNAL or FINISH events so far; the GS front end increments it, never reset.
extern std::atomic<uint32_t> g_gsCsrEventCount;

namespace ps2_dmac {

// Runs the guest DMAC handlers registered for one channel cause. The kernel installs it; without one
// completed causes are consumed and dropped.
using CauseDispatcher = void (*)(uint8_t* rdram, PS2Runtime* runtime, uint32_t cause);
void setCauseDispatcher(CauseDispatcher dispatcher);

// Completed DMA causes in completion order, then pending VIF1 interrupts, then at most one GS
// interrupt per new SIGNAL/FINISH event that IMR does not mask.
void drainCompletedDmacHandlers(PS2Runtime& runtime, uint8_t* memory);

// Starts a GIF chain as if the guest had written D_PCR, D_STAT, D2_TADR and D2_CHCR, trying the native
// fast paths first, then delivers what completed.
void kickGifDmaChainFromMMIO(PS2Runtime& runtime, uint8_t* memory, R5900Context* ctx, uint32_t pcr, uint32_t stat,
                             uint32_t tadr, uint32_t chcr);

}  // namespace ps2_dmac
