// Slow paths of translated code's loads and stores, and the delivery of what a store caused.
#include "runtime/ps2_runtime.h"

#include <exception>

#include "gs/gs.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_dmac_delivery.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_vif.h"
#include "vu/vu_globals.h"

// Carries guest loads and stores to the memory object, turning a C++ exception from it into a
// guest address error, and hands finished DMA work to guest handlers. A 32-bit store drains right
// after its write: DMA causes go to the installed dispatcher, then VIF1 and GS interrupts go
// through the scheduler's hook. The GIF kick does several register writes in one call and drains
// once, at its end. This counter tells the drain that GS events happened; the runtime's
// gsCsrEventMark remembers the count last delivered.
std::atomic<uint32_t> g_gsCsrEventCount{0};

namespace {

// Atomic because drains may read it while another thread installs a dispatcher; null means none is
// installed.
std::atomic<ps2_dmac::CauseDispatcher> g_causeDispatcher{nullptr};

constexpr uint32_t kIntcCauseGs = 0;
constexpr uint32_t kIntcCauseVif1 = 5;

void dispatchIrq(PS2Runtime& runtime, EeIrqController controller, uint32_t cause) {
    EeScheduler* scheduler = runtime.eeScheduler();
    // Without a scheduler or an installed hook the interrupt is dropped: callers have already
    // taken it off their counters.
    if (scheduler && scheduler->hooks().dispatchIrq) scheduler->hooks().dispatchIrq(controller, cause);
}

}  // namespace

namespace ps2_dmac {

void setCauseDispatcher(CauseDispatcher dispatcher) { g_causeDispatcher.store(dispatcher); }

// Completions are applied before the causes are collected, so a transfer that has just finished is
// delivered in this drain and not a later one.
void drainCompletedDmacHandlers(PS2Runtime& runtime, uint8_t* memory) {
    PS2Memory& mem = runtime.memory();
    mem.applyAsyncDmaCompletions();
    // VU1 runs of the DMA thread (or the VU1 thread) published their D/T stop bits.
    ps2MergeVu1StopBits(runtime.currentContext());
    const std::vector<uint32_t> causes = mem.consumeCompletedDmacCauses();
    // The pointer is loaded once, so the whole batch goes to one dispatcher even if it is replaced
    // meanwhile.
    if (CauseDispatcher dispatcher = g_causeDispatcher.load()) {
        for (uint32_t cause : causes) dispatcher(memory, &runtime, cause);
    }

    // The exchange makes each VIF1 interrupt delivered exactly once, whichever thread raised it.
    const int32_t vif1 = g_vif1IbitInterrupts.exchange(0);
    for (int32_t i = 0; i < vif1; ++i) dispatchIrq(runtime, EeIrqController::Intc, kIntcCauseVif1);

    // Read before CSR: an event that lands after this load leaves the count different from the
    // mark, so the next drain still sees it.
    const uint32_t events = g_gsCsrEventCount.load(std::memory_order_acquire);
    const uint64_t csr = mem.gsRegisters.CSR.load(std::memory_order_acquire);
    const uint64_t imr = mem.gsRegisters.IMR;
    // One GS interrupt per change of the count, however many events the change covers.
    if ((csr & 3u & ~((imr >> 8) & 3u)) != 0 && events != runtime.gsCsrEventMark.load(std::memory_order_relaxed)) {
        // The mark moves just when an unmasked bit is set, so an event masked by IMR stays pending
        // until the guest unmasks it. With CSR bits 3 and IMR 0x100, bit 0 is masked and bit 1
        // still interrupts. Storing before the dispatch keeps a nested drain from delivering the
        // same change twice.
        runtime.gsCsrEventMark.store(events, std::memory_order_relaxed);
        dispatchIrq(runtime, EeIrqController::Intc, kIntcCauseGs);
    }
}

void kickGifDmaChainFromMMIO(PS2Runtime& runtime, uint8_t* memory, R5900Context*, uint32_t pcr, uint32_t stat,
                             uint32_t tadr, uint32_t chcr) {
    PS2Memory& mem = runtime.memory();
    mem.writeIORegister(0x1000E020u, pcr);
    mem.writeIORegister(0x1000E010u, stat);
    mem.writeIORegister(0x1000A030u, tadr);
    mem.waitAsyncDmaIdle();
    // The packed walk is tried when the image upload walk declines. CHCR is written here after
    // both decline, since that write is what starts the generic transfer; TADR must already be in
    // place by then.
    if (!mem.tryProcessNativeGifImageUploadChain(runtime.gs(), tadr, chcr) &&
        !mem.tryProcessNativeGifPackedChain(runtime.gs(), tadr, chcr)) {
        mem.writeIORegister(0x1000A000u, chcr);
        mem.processPendingTransfers();
    }
    drainCompletedDmacHandlers(runtime, memory);
}

}  // namespace ps2_dmac

uint8_t PS2Runtime::Load8(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read8(address);
    } catch (const std::exception&) {
        // The guest exception is raised in ctx and control still returns to the translated code,
        // which gets 0 as the loaded value.
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint16_t PS2Runtime::Load16(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read16(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint32_t PS2Runtime::Load32(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read32(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

uint64_t PS2Runtime::Load64(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read64(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return 0;
    }
}

__m128i PS2Runtime::Load128(uint8_t*, R5900Context* ctx, uint32_t address) {
    try {
        return memoryPtr->read128(address);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_LOAD);
        return _mm_setzero_si128();
    }
}

void PS2Runtime::Store8(uint8_t*, R5900Context* ctx, uint32_t address, uint8_t value) {
    try {
        memoryPtr->write8(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store16(uint8_t*, R5900Context* ctx, uint32_t address, uint16_t value) {
    try {
        memoryPtr->write16(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store32(uint8_t* rdram, R5900Context* ctx, uint32_t address, uint32_t value) {
    try {
        memoryPtr->write32(address, value);
        // Reached when the write did not throw. Draining here lets a store that starts a DMA
        // transfer have its handlers dispatched before the translated code goes on.
        ps2_dmac::drainCompletedDmacHandlers(*this, rdram);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store64(uint8_t*, R5900Context* ctx, uint32_t address, uint64_t value) {
    try {
        memoryPtr->write64(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::Store128(uint8_t*, R5900Context* ctx, uint32_t address, __m128i value) {
    try {
        memoryPtr->write128(address, value);
    } catch (const std::exception&) {
        SignalException(ctx, EXCEPTION_ADDRESS_ERROR_STORE);
    }
}

void PS2Runtime::drainCompletedDmacHandlers(uint8_t* rdram) { ps2_dmac::drainCompletedDmacHandlers(*this, rdram); }

void PS2Runtime::kickGifDmaChainFromMMIO(uint8_t* rdram, R5900Context* ctx, uint32_t pcr, uint32_t stat,
                                         uint32_t tadr, uint32_t chcr) {
    ps2_dmac::kickGifDmaChainFromMMIO(*this, rdram, ctx, pcr, stat, tadr, chcr);
}
