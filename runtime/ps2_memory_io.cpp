// The I/O register file behind 0x10000000-0x1000FFFF (and the privileged GS window for native callers):
// which registers are plain stored words, which have side effects, how a CHCR write starts a channel
// and how D_STAT clears and toggles.
#include "runtime/ps2_memory.h"

#include <cinttypes>
#include <cstdio>

#include "runtime/ps2_dma_registers.h"

namespace {

using namespace ps2_dma;

// These four registers are plain stored words only while no ipu object is attached. With one, the
// 0x40 bytes from kIpuCmd are forwarded to it for both reads and writes.
constexpr uint32_t kIpuCmd = 0x10002000u;
constexpr uint32_t kIpuCtrl = 0x10002010u;
constexpr uint32_t kIpuBp = 0x10002020u;
constexpr uint32_t kIpuTop = 0x10002030u;

bool inRange(uint32_t address, uint32_t first, uint32_t last) { return address >= first && address <= last; }

// Tests the upper bound only; the timer handlers' own result decides whether an address was
// theirs.
bool isTimerWindow(uint32_t address) { return address < 0x10002000u; }

}  // namespace

// Looks up without inserting, so a register that was never written reads as 0 and stays absent
// from the map.
uint32_t PS2Memory::storedRegister(uint32_t address) const {
    const auto found = ioRegisters.find(address);
    return found == ioRegisters.end() ? 0u : found->second;
}

// The order of the blocks matters: DMA work is synchronised and timers are flushed before any
// register changes, and the windows with their own storage rules return before the generic store.
// The result tells whether the address was recognised.
bool PS2Memory::writeIORegister(uint32_t address, uint32_t value) {
    if (asyncDmaEnabled() && inRange(address, 0x10003000u, 0x1000FFFFu)) {
        // Completed work of the DMA thread must be visible before a channel register changes; anything
        // else there (FIFOs, VIF and GIF registers) may be in use by a running job.
        if (inRange(address, 0x10008000u, 0x1000DFFFu) || address == kDStat) {
            applyAsyncDmaCompletions();
        } else {
            waitAsyncDmaIdle();
        }
    }
    // The returned bits are OR-ed in so that those gathered by earlier flushes are not lost.
    eeTimerLateIrqs |= flushEeTimers();
    eeTimerFlushCycles = 0;

    if (isTimerWindow(address) && writeTimerRegister(address, value)) return true;

    if (inRange(address, GSRegisters::kBase, GSRegisters::kWindowEnd)) {
        ioRegisters[address] = value;
        const uint32_t lane = address & 7u;
        if (lane == 0 || lane == 4) {
            writeGs32(address, value);  // counts the write and applies the CSR clear rule
            return true;
        }
        // An odd lane only comes from native callers; merge it like the console's byte lanes would.
        gsRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
        const uint32_t registerOffset = (address - GSRegisters::kBase) & ~7u;
        // Lane 2 with value 0x11223344 replaces bits 16-47 with 0x112233440000 and keeps the rest.
        // From lane 5 upwards the bytes beyond the 64-bit register are shifted out.
        const uint64_t keep = ~(0xFFFFFFFFull << (lane * 8));
        const uint64_t put = static_cast<uint64_t>(value) << (lane * 8);
        if (registerOffset == GSRegisters::kCsrOffset) {
            uint64_t old = gsRegisters.CSR.load(std::memory_order_acquire);
            // Another thread may change CSR between the load and the store. A failed exchange
            // reloads old, and the merge is computed again from it.
            while (!gsRegisters.CSR.compare_exchange_weak(old, (old & keep) | put, std::memory_order_acq_rel,
                                                          std::memory_order_acquire)) {
            }
        } else if (uint64_t* reg = gsRegisters.plainRegisterAt(registerOffset)) {
            GSRegisters::update(reg, keep, put);
        }
        return true;
    }

    if (ipu && inRange(address, kIpuCmd, kIpuCmd + 0x3Fu)) {
        ipu->write32(address, value);
        return true;
    }
    if (inRange(address, kIpuCmd, kIpuTop)) {
        if (address == kIpuCtrl) {
            ioRegisters[address] = value & 0x7FFFFFFFu;
            // Bit 30 acts as a reset and zeroes the other three registers.
            if (value & 0x40000000u) {
                ioRegisters[kIpuCmd] = 0;
                ioRegisters[kIpuBp] = 0;
                ioRegisters[kIpuTop] = 0;
            }
        } else {
            ioRegisters[address] = value;
        }
        return true;
    }

    if (address == kDStat) {
        const uint32_t clear = value & 0x3FFu;
        const auto found = ioRegisters.find(kDStat);
        if (found != ioRegisters.end()) {
            const uint32_t old = found->second;
            // Status bits clear where 1 is written. Writing 0x4 over 0x80040004 leaves 0x00040000:
            // status gone, mask kept, bit 31 down.
            const uint32_t status = old & ~clear & 0x3FFu;
            const uint32_t mask = (value ^ old) & 0x3FF0000u;  // mask bits toggle where 1 is written
            // Bit 31 is left out of the kept bits and derived again from the new status and mask.
            // Writing 0x00040000 over 0x00000004 gives 0x80040004.
            uint32_t next = mask | status | (old & 0x7C00FC00u);
            if (((mask >> 16) & status) != 0) next |= 0x80000000u;
            found->second = next;
        } else {
            // With no stored value the old mask is zero, so toggling equals taking the written
            // mask bits.
            ioRegisters[kDStat] = value & 0x3FF0000u;
        }
        if (clear) {
            // The guest acknowledged these channels: their queued causes must not run handlers.
            std::lock_guard<std::mutex> lock(completedDmacLock);
            // The cause <= 9 test keeps the shift within the ten channel bits; higher causes stay
            // queued. A clear of 0x4 removes cause 2.
            std::erase_if(completedDmacCauses, [clear](uint32_t cause) { return cause <= 9 && ((clear >> cause) & 1u); });
        }
        return true;
    }

    // Stored before the dispatch below, so the raw value is already in the map when a VIF1 write
    // is applied or a channel starts.
    ioRegisters[address] = value;

    if (inRange(address, kVif1Base, kVif1Base + 0x1FFu)) {
        vifRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
        writeVif1Register(address, value);
        return true;
    }
    if (inRange(address, kVif0Base, kVif0Base + 0x1FFu)) {
        // VIF0's registers change only through its interpreter.
        vifRegisterWriteCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (inRange(address, 0x10008000u, 0x1000EFFFu)) {
        const int channel = channelOfChcr(address);
        // A CHCR write without STR is only stored; it starts nothing here.
        if (channel >= 0 && (value & kChcrStr)) startDmaChannel(address, value);
        return true;
    }
    // The value is stored either way; only the result differs. The mask leaves out bit 8, so
    // 0x10000210 counts as recognised and 0x10000110 does not.
    return (address & ~0x2FFu) == 0x10000000u;
}

// Applies the write to the live VIF1 state, cutting each value to its register's width. Reads come
// from this structure and not from the stored word, except at offset 0xF0.
void PS2Memory::writeVif1Register(uint32_t address, uint32_t value) {
    VIFRegisters& vif = vif1Registers;
    switch (address - kVif1Base) {
        case 0x00: vif.stat = (vif.stat & ~0x800000u) | (value & 0x800000u); break;  // only FDR is writable
        case 0x10: {
            if (value & 1u) {
                vif = VIFRegisters{};
                path3MaskRequested = false;
                // The path-2 packet being assembled and any DIRECT payload still owed go with it.
                if (vif1ResetHook) vif1ResetHook();
                // vu1ThreadVifRegisters and path3Masked belong to the thread that feeds the
                // arbiter, so their reset is handed to it.
                onGifFeeder([this] {
                    vu1ThreadVifRegisters = VIFRegisters{};
                    const bool wasMasked = path3Masked;
                    // Must be cleared before the flush, which returns without sending anything
                    // while the mask is set.
                    path3Masked = false;
                    if (wasMasked) flushMaskedPath3Packets(true);
                });
            }
            if (value & 8u) {
                // The stall bits go first, so that the resumed transfers start from a cleared
                // status.
                vif.stat &= ~0x3F00u;
                resumeStalledVif1Transfers();
            }
            break;
        }
        case 0x20: vif.err = value & 7u; break;
        case 0x30:
            vif.mark = value & 0xFFFFu;
            // Writing MARK also clears the mark flag, bit 6 of STAT.
            vif.stat &= ~0x40u;
            break;
        case 0x40: vif.cycle = value & 0xFFFFu; break;
        case 0x50: vif.mode = value & 3u; break;
        case 0x60: vif.num = value & 0xFFu; break;
        case 0x70: vif.mask = value; break;
        case 0x80: vif.code = value; break;
        case 0x90: vif.itops = value & 0x3FFu; break;
        case 0xA0: vif.base = value & 0x3FFu; break;
        case 0xB0: vif.ofst = value & 0x3FFu; break;
        case 0xC0: vif.tops = value & 0x3FFu; break;
        case 0xD0: vif.itop = value & 0x3FFu; break;
        case 0xE0: vif.top = value & 0x3FFu; break;
        default: break;
    }
}

// Mirrors the write path: waits for the DMA worker where a running job may use the registers, and
// only applies finished work for the channel range. Timers are flushed so that a counter read is
// current.
uint32_t PS2Memory::readIORegister(uint32_t address) {
    if (asyncDmaEnabled()) {
        if (inRange(address, 0x10003000u, 0x10007FFFu)) {
            waitAsyncDmaIdle();
        } else if (inRange(address, 0x10008000u, 0x1000FFFFu)) {
            applyAsyncDmaCompletions();
        }
    }
    eeTimerLateIrqs |= flushEeTimers();

    uint32_t value = 0;
    if (isTimerWindow(address) && readTimerRegister(address, value)) return value;

    if (inRange(address, GSRegisters::kBase, GSRegisters::kWindowEnd)) {
        const uint32_t lane = address & 7u;
        const uint32_t registerOffset = (address - GSRegisters::kBase) & ~7u;
        uint64_t reg = 0;
        if (registerOffset == GSRegisters::kCsrOffset) {
            reg = gsRegisters.CSR.load(std::memory_order_acquire);
        } else if (const uint64_t* plain = gsRegisters.plainRegisterAt(registerOffset)) {
            reg = GSRegisters::load(plain);
        }
        // Shifts the addressed byte down to bit 0, so lane 4 yields the upper word of the 64-bit
        // register.
        return static_cast<uint32_t>(reg >> (lane * 8));
    }

    if (ipu && inRange(address, kIpuCmd, kIpuCmd + 0x3Fu)) return ipu->read32(address);
    if (inRange(address, kIpuCmd, kIpuTop)) {
        switch (address) {
            case kIpuCtrl: return storedRegister(address) & 0x7FFFFFFFu;
            case kIpuCmd:
            case kIpuBp:
            case kIpuTop: return storedRegister(address);
            default: return 0;
        }
    }

    const bool vif0 = inRange(address, kVif0Base, kVif0Base + 0x17Fu);
    const bool vif1 = inRange(address, kVif1Base, kVif1Base + 0x17Fu);
    if (vif0 || vif1) {
        const VIFRegisters& vif = vif1 ? vif1Registers : vif0Registers;
        // Drops the low four address bits, so every byte of a 16-byte slot reads the same
        // register.
        const uint32_t offset = (address - (vif1 ? kVif1Base : kVif0Base)) & 0x1F0u;
        switch (offset) {
            case 0x000: return vif.stat;
            case 0x010: return 0;  // FBRST is write-only
            case 0x020: return vif.err;
            case 0x030: return vif.mark;
            case 0x040: return vif.cycle;
            case 0x050: return vif.mode;
            case 0x060: return vif.num;
            case 0x070: return vif.mask;
            case 0x080: return vif.code;
            case 0x090: return vif.itops;
            case 0x0A0: return vif.base;
            case 0x0B0: return vif.ofst;
            case 0x0C0: return vif.tops;
            case 0x0D0: return vif.itop;
            case 0x0E0: return vif.top;
            case 0x0F0: return storedRegister(address);
            default:
                // Four row registers start at 0x100 and four column registers at 0x140: offset
                // 0x120 reads row[2] and 0x150 reads col[1].
                return offset < 0x140u ? vif.row[(offset - 0x100u) >> 4] : vif.col[(offset - 0x140u) >> 4];
        }
    }

    if (address == kGifStat) {
        // The low four bits are rebuilt on each read: bit 1 from the VIF1 mask request, bits 0 and
        // 2 from GIF_MODE, bit 3 from GIF_CTRL. Mode 5 with a mask requested gives 7. The request
        // flag is used because path3Masked changes on the feeder's side and may lag behind.
        return (storedRegister(kGifStat) & ~0xFu) | (path3MaskRequested ? 2u : 0u) |
               (storedRegister(kGifMode) & 5u) | (storedRegister(kGifCtrl) & 8u);
    }
    if (inRange(address, 0x10000200u, 0x100002FFu)) return 0;
    // Reads in this block return fixed values and ignore whatever was stored there.
    if (inRange(address, 0x1000F200u, 0x1000F260u)) {
        if (address == 0x1000F230u) return 0x60000u;
        if (address == 0x1000F240u) return 0xF0000002u;
        return 0;
    }
    // Comes before the plain lookup so that a CHCR read goes through readChannelControl and not
    // straight to the stored word.
    if (channelOfChcr(address) >= 0) return readChannelControl(address);
    return storedRegister(address);
}
