// A runtime for the SDK GS, DMA and packet replacements: guest memory, a bound GS whose backend logs
// what it receives, and every GIF packet the GS takes kept with its path.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_gs.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/guest_kit.h"

namespace sdk_gs_test {

using stubs_test::call;
using stubs_test::makeContext;

// The bytes are a copy, so a packet can still be compared after the guest buffer it came from has
// been reused.
struct Packet {
    uint32_t path;
    std::vector<uint8_t> bytes;
};

// The logging backend that also keeps the frame each clear was asked for.
class ClearLoggingBackend : public gs_test::LoggingBackend {
public:
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override {
        // The entry is made before the base class runs, and the number of batches so far places
        // the clear among the draws.
        clears.push_back("clear fbp=" + std::to_string(context.frame.FBP) + " colour=" + std::to_string(colour) +
                         " after " + std::to_string(batches.size()) + " draws");
        return LoggingBackend::ClearFramebuffer(context, colour);
    }
    std::vector<std::string> clears;
};

struct Machine {
    Machine() {
        ps2_stubs::resetGsGParam();
        if (!rt()->syncCoreSubsystems()) throw std::runtime_error("no core");
        auto owned = std::make_unique<ClearLoggingBackend>();
        // The GS takes ownership of the backend in the next step. This plain pointer stays for the
        // tests to read the log through and must not be deleted.
        backend = owned.get();
        rt()->gs().setRasterBackend(std::move(owned));
        // The observer holds the address of this Machine, so the object must not move while the
        // observer is set.
        rt()->gs().setPacketObserver([this](const uint8_t* data, uint32_t size, uint32_t path) {
            packets.push_back({path, std::vector<uint8_t>(data, data + size)});
        });
    }
    // Members are destroyed in reverse order, so the packet list goes before the runtime. Removing
    // the observer first keeps a late packet from being added to a dead list.
    ~Machine() { rt()->gs().setPacketObserver(nullptr); }

    PS2Runtime* rt() { return machine.rt(); }
    uint8_t* rdram() { return machine.rdram(); }
    PS2Memory& mem() { return rt()->memory(); }

    int64_t run(TranslatedFunction fn, std::initializer_list<uint64_t> args) { return call(fn, rdram(), rt(), args); }

    // The address is a plain offset into main memory. Mirrors are not resolved and the range is
    // not checked, so a test must pass an address whose 8 bytes lie inside.
    uint64_t u64(uint32_t address) const {
        uint64_t v;
        std::memcpy(&v, const_cast<Machine*>(this)->machine.rdram() + address, 8);
        return v;
    }
    void put64(uint32_t address, uint64_t v) { std::memcpy(rdram() + address, &v, 8); }
    std::vector<uint8_t> bytes(uint32_t address, uint32_t n) { return {rdram() + address, rdram() + address + n}; }

    // All A+D writes of the PACKED packets taken since the last call, as (register, value).
    std::vector<std::pair<uint8_t, uint64_t>> takeAdWrites() {
        std::vector<std::pair<uint8_t, uint64_t>> out;
        for (const Packet& p : packets) {
            for (std::size_t at = 0; at + 16 <= p.bytes.size();) {
                uint64_t lo, hi;
                std::memcpy(&lo, p.bytes.data() + at, 8);
                std::memcpy(&hi, p.bytes.data() + at + 8, 8);
                at += 16;
                const uint32_t nloop = lo & 0x7FFFu;
                const uint32_t flg = (lo >> 58) & 3u;
                // IMAGE data is raw quadwords without registers, so the walk steps over NLOOP of
                // them to the next tag.
                if (flg >= 2) {
                    at += 16 * nloop;
                    continue;
                }
                // Other layouts than PACKED with a single A+D register are not decoded. The rest
                // of that packet is dropped, and the walk continues with the next packet.
                if (flg != 0 || hi != 0xE || ((lo >> 60) & 0xFu) != 1) break;
                // The size test ends the loop early when a tag announces more pairs than the
                // packet holds.
                for (uint32_t i = 0; i < nloop && at + 16 <= p.bytes.size(); ++i, at += 16) {
                    uint64_t value, reg;
                    std::memcpy(&value, p.bytes.data() + at, 8);
                    std::memcpy(&reg, p.bytes.data() + at + 8, 8);
                    out.emplace_back(static_cast<uint8_t>(reg), value);
                }
            }
        }
        packets.clear();
        return out;
    }

    guest_kit::GuestMachine machine;
    ClearLoggingBackend* backend = nullptr;
    std::vector<Packet> packets;
};

}  // namespace sdk_gs_test
