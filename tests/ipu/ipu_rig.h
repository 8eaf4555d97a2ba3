// An IPU model over its own small guest memory and register map, with the guest's side of the
// protocol: register reads and writes, FIFO quadwords, toIPU chains and the fromIPU sink.
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <memory>
#include <vector>

#include "ipu/ps2_ipu.h"
#include "ipu/ps2_ipu_state.h"

namespace ipu_test {

constexpr uint32_t kCmd = 0x10002000u, kCtrl = 0x10002010u, kBp = 0x10002020u, kTop = 0x10002030u;

struct Completion {
    uint32_t chcr;
    uint32_t channel;
    bool operator==(const Completion&) const = default;
};

class Rig {
public:
    // The bus callbacks capture this, so a Rig has to stay at the address where it was built. The
    // default is 4 MiB of main memory; a smaller size lets a test run a transfer off the end.
    explicit Rig(std::size_t mainMemory = 0x400000u) : main(mainMemory, 0), scratch(0x4000u, 0) {
        Ps2Ipu::Bus bus;
        bus.readMemory = [this](uint32_t address, void* destination, uint32_t size) {
            const uint8_t* p = locate(address, size);
            if (!p) return false;
            std::memcpy(destination, p, size);
            return true;
        };
        bus.writeMemory = [this](uint32_t address, const void* source, uint32_t size) {
            uint8_t* p = locate(address, size);
            if (!p) return false;
            std::memcpy(p, source, size);
            return true;
        };
        // The first access to an address creates its register as zero. The reference stays valid
        // when other registers are added, since a rehash of unordered_map doesn't move its
        // elements.
        bus.ioRegister = [this](uint32_t address) -> uint32_t& { return registers[address]; };
        bus.completeDma = [this](uint32_t chcr, uint32_t channel) {
            // Clears the start bit that the start helpers set, so a test can see that the channel
            // stopped; the list keeps the completions in order.
            registers[chcr] &= ~0x100u;
            completions.push_back({chcr, channel});
        };
        ipu = std::make_unique<Ps2Ipu>(std::move(bus));
    }

    Ps2Ipu::State& state() { return ipu->state(); }
    uint32_t read(uint32_t address) { return ipu->read32(address); }
    void write(uint32_t address, uint32_t value) { ipu->write32(address, value); }
    void command(uint32_t value) { write(kCmd, value); }
    bool busy() { return (read(kCtrl) >> 31) != 0; }

    void pushQuadword(const uint8_t* bytes) { ipu->writeInFifo(bytes); }
    // Pushes bytes (zero-padded to whole quadwords) through IPU_in_FIFO.
    void pushBytes(const std::vector<uint8_t>& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            uint8_t q[16] = {};
            std::memcpy(q, bytes.data() + at, std::min<std::size_t>(16, bytes.size() - at));
            pushQuadword(q);
        }
    }
    std::vector<uint8_t> readOut(std::size_t quadwords) {
        std::vector<uint8_t> out(16 * quadwords);
        for (std::size_t i = 0; i < quadwords; ++i) ipu->readOutFifo(out.data() + 16 * i);
        return out;
    }

    // toIPU in normal mode from a main-memory offset.
    void startToIpu(uint32_t madr, uint32_t qwc) {
        registers[ps2_ipu::kToMadr] = madr;
        registers[ps2_ipu::kToQwc] = qwc;
        // 0x100 is the start bit and 1 the direction out of memory. Address and count must be
        // stored before onDmaStart, which is told only the channel's control register.
        registers[ps2_ipu::kToChcr] = 0x101u;
        ipu->onDmaStart(ps2_ipu::kToChcr);
    }
    void startToIpuChain(uint32_t tadr, uint32_t chcrBits = 0) {
        registers[ps2_ipu::kToTadr] = tadr;
        // With a zero count there is no data to move before the first tag, so the chain begins by
        // reading the tag at tadr. The extra 4 in the control value selects chain mode.
        registers[ps2_ipu::kToQwc] = 0;
        registers[ps2_ipu::kToChcr] = 0x105u | chcrBits;
        ipu->onDmaStart(ps2_ipu::kToChcr);
    }
    void startFromIpu(uint32_t madr, uint32_t qwc) {
        registers[ps2_ipu::kFromMadr] = madr;
        registers[ps2_ipu::kFromQwc] = qwc;
        // The direction bit stays 0 here: data goes from the IPU to memory.
        registers[ps2_ipu::kFromChcr] = 0x100u;
        ipu->onDmaStart(ps2_ipu::kFromChcr);
    }
    void putTag(uint32_t offset, uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false) {
        // Count in bits 0 to 15, id in 28 to 30, interrupt flag in 31, address in the upper word.
        // Id 7 with 36 quadwords gives 0x70000024.
        const uint64_t tag = (uint64_t{qwc} & 0xFFFFu) | (uint64_t{id & 7u} << 28) | (irq ? (uint64_t{1} << 31) : 0) |
                             (uint64_t{addr} << 32);
        std::memcpy(main.data() + offset, &tag, 8);
        std::memset(main.data() + offset + 8, 0, 8);
    }
    void putBytes(uint32_t offset, const std::vector<uint8_t>& bytes) {
        std::memcpy(main.data() + offset, bytes.data(), bytes.size());
    }

    std::vector<uint8_t> main;
    std::vector<uint8_t> scratch;
    std::unordered_map<uint32_t, uint32_t> registers;
    std::vector<Completion> completions;
    // Declared last so that it is destroyed first, while the memory and registers its callbacks
    // use still exist.
    std::unique_ptr<Ps2Ipu> ipu;

private:
    uint8_t* locate(uint32_t address, uint32_t size) {
        std::vector<uint8_t>& memory = (address & 0x80000000u) ? scratch : main;
        // Bit 31 selects the scratchpad, whose offset wraps at 16 KiB; for main memory the top
        // three bits are dropped, so 0x20004000 reads offset 0x4000.
        const uint32_t offset = (address & 0x80000000u) ? (address & 0x3FFFu) : (address & 0x1FFFFFFFu);
        // The whole range must fit: 16 bytes at 0x80003FF0 do, 32 give null. The sum is 64-bit so
        // that a large size can't wrap past the check.
        if (uint64_t{offset} + size > memory.size()) return nullptr;
        return memory.data() + offset;
    }
};

}  // namespace ipu_test
