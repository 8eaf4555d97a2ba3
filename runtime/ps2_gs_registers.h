// GSRegisters: the privileged GS registers as the guest reaches them at 0x12000000-0x12001FFF. The
// block lives inside PS2Memory and GS keeps a pointer to it, so both sides see one copy.
#pragma once

#include <atomic>
#include <cstdint>

struct GSRegisters {
    static constexpr uint32_t kBase = 0x12000000u;
    static constexpr uint32_t kWindowEnd = 0x12001FFFu;  // last byte of the guest window
    static constexpr uint32_t kCsrOffset = 0x1000u;

    static constexpr uint64_t kDefaultDispfb = 0x1400u;                 // width 640, PSMCT32, base 0
    static constexpr uint64_t kDefaultDisplay = 0x1BF27F00000000ull;    // 640 x 448

    uint64_t PMODE = 0;     // 0x12000000
    uint64_t SMODE1 = 0;    // 0x12000010
    uint64_t SMODE2 = 0;    // 0x12000020
    uint64_t SRFSH = 0;     // 0x12000030
    uint64_t SYNCH1 = 0;    // 0x12000040
    uint64_t SYNCH2 = 0;    // 0x12000050
    uint64_t SYNCV = 0;     // 0x12000060
    uint64_t DISPFB1 = 0;   // 0x12000070
    uint64_t DISPLAY1 = 0;  // 0x12000080
    uint64_t DISPFB2 = 0;   // 0x12000090
    uint64_t DISPLAY2 = 0;  // 0x120000A0
    uint64_t EXTBUF = 0;    // 0x120000B0
    uint64_t EXTDATA = 0;   // 0x120000C0
    uint64_t EXTWRITE = 0;  // 0x120000D0
    uint64_t BGCOLOR = 0;   // 0x120000E0
    // 0x12001000. The GS side sets SIGNAL (bit 0) and FINISH (bit 1) from its own threads while
    // "GameThread" writes the register, so every update is a compare-and-swap.
    std::atomic<uint64_t> CSR{0};
    // No guest address: the scheduler's vblank tick count. "GameThread" writes it; the VU1 thread, the
    // frame loop and front ends under their intake lock read it, so it is atomic.
    std::atomic<uint64_t> vblankCount{0};
    uint64_t IMR = 0;       // 0x12001010
    uint64_t BUSDIR = 0;    // 0x12001040
    uint64_t SIGLBLID = 0;  // 0x12001080

    // The register at an offset from kBase, or null when no register sits exactly there. CSR is
    // not reachable through this (it is atomic); callers test kCsrOffset first.
    uint64_t* plainRegisterAt(uint32_t offset) {
        switch (offset) {
            case 0x0000: return &PMODE;
            case 0x0010: return &SMODE1;
            case 0x0020: return &SMODE2;
            case 0x0030: return &SRFSH;
            case 0x0040: return &SYNCH1;
            case 0x0050: return &SYNCH2;
            case 0x0060: return &SYNCV;
            case 0x0070: return &DISPFB1;
            case 0x0080: return &DISPLAY1;
            case 0x0090: return &DISPFB2;
            case 0x00A0: return &DISPLAY2;
            case 0x00B0: return &EXTBUF;
            case 0x00C0: return &EXTDATA;
            case 0x00D0: return &EXTWRITE;
            case 0x00E0: return &BGCOLOR;
            case 0x1010: return &IMR;
            case 0x1040: return &BUSDIR;
            case 0x1080: return &SIGLBLID;
            default: return nullptr;
        }
    }

    // The plain registers as the guest reaches them. A backend's own front end writes SIGLBLID (LABEL)
    // on its thread while "GameThread" reads it, so each access is atomic, and a partial write keeps
    // the bits that the other side changed meanwhile.
    static uint64_t load(const uint64_t* reg) {
        return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(reg)).load(std::memory_order_acquire);
    }
    static void store(uint64_t* reg, uint64_t value) {
        std::atomic_ref<uint64_t>(*reg).store(value, std::memory_order_release);
    }
    // (old & keep) | put, as one atomic update.
    static void update(uint64_t* reg, uint64_t keep, uint64_t put) {
        std::atomic_ref<uint64_t> word(*reg);
        uint64_t old = word.load(std::memory_order_acquire);
        while (!word.compare_exchange_weak(old, (old & keep) | put, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
        }
    }

    // Power-on state: everything zero except a 640 x 448 display of a 640-wide PSMCT32 frame buffer
    // at address 0 on both read circuits.
    void reset() {
        PMODE = SMODE1 = SMODE2 = SRFSH = SYNCH1 = SYNCH2 = SYNCV = 0;
        EXTBUF = EXTDATA = EXTWRITE = BGCOLOR = 0;
        CSR.exchange(0, std::memory_order_acq_rel);
        vblankCount.store(0, std::memory_order_relaxed);
        IMR = BUSDIR = SIGLBLID = 0;
        DISPFB1 = DISPFB2 = kDefaultDispfb;
        DISPLAY1 = DISPLAY2 = kDefaultDisplay;
    }
};
