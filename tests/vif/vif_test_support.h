// VIF test kit: a VIFcode stream builder, a PS2Memory rig that records what leaves VIF1 (GIF
// packets, VU program starts), and a way to run one test of this program in a child process with its
// own environment (for switches that are read once).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gs/gif_arbiter.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_vif.h"

extern char** environ;

namespace vif_test {

// Builds a stream of VIFcodes with their data, in words.
struct VifStream {
    std::vector<uint32_t> words;

    VifStream& code(uint32_t command, uint32_t num, uint32_t imm, bool ibit = false) {
        words.push_back((ibit ? 0x80000000u : 0u) | (command << 24) | ((num & 0xFFu) << 16) | (imm & 0xFFFFu));
        return *this;
    }
    VifStream& nop() { return code(0x00, 0, 0); }
    VifStream& stcycl(uint32_t cl, uint32_t wl) { return code(0x01, 0, cl | (wl << 8)); }
    VifStream& offset(uint32_t v) { return code(0x02, 0, v); }
    VifStream& base(uint32_t v) { return code(0x03, 0, v); }
    VifStream& itop(uint32_t v) { return code(0x04, 0, v); }
    VifStream& stmod(uint32_t v) { return code(0x05, 0, v); }
    VifStream& mskpath3(bool masked) { return code(0x06, 0, masked ? 0x8000u : 0u); }
    VifStream& mark(uint32_t v, bool ibit = false) { return code(0x07, 0, v, ibit); }
    VifStream& mscal(uint32_t imm) { return code(0x14, 0, imm); }
    VifStream& mscnt() { return code(0x17, 0, 0); }
    VifStream& stmask(uint32_t mask) {
        code(0x20, 0, 0);
        words.push_back(mask);
        return *this;
    }
    VifStream& strow(const std::array<uint32_t, 4>& v) {
        code(0x30, 0, 0);
        words.insert(words.end(), v.begin(), v.end());
        return *this;
    }
    VifStream& stcol(const std::array<uint32_t, 4>& v) {
        code(0x31, 0, 0);
        words.insert(words.end(), v.begin(), v.end());
        return *this;
    }
    // MPG of `instructions` 64-bit words at micro-memory doubleword `address`.
    VifStream& mpg(uint32_t address, const std::vector<uint64_t>& instructions) {
        code(0x4A, static_cast<uint32_t>(instructions.size()), address);
        for (uint64_t w : instructions) {
            words.push_back(static_cast<uint32_t>(w));
            words.push_back(static_cast<uint32_t>(w >> 32));
        }
        return *this;
    }
    // UNPACK with its data bytes (padded to a word). `flags`: 0x4000 USN, 0x8000 FLG.
    VifStream& unpack(uint32_t vn, uint32_t vl, bool masked, uint32_t num, uint32_t address, uint32_t flags,
                      const std::vector<uint8_t>& data) {
        const uint32_t command = 0x60u | (masked ? 0x10u : 0u) | (vn << 2) | vl;
        code(command, num, address | flags);
        appendBytes(data);
        return *this;
    }
    // DIRECT (or DIRECTHL) with its quadwords; NOPs first so the payload starts on a quadword.
    VifStream& direct(const std::vector<uint8_t>& payload, bool hl = false) {
        while (words.size() % 4 != 3) nop();
        code(hl ? 0x51 : 0x50, 0, static_cast<uint32_t>(payload.size() / 16));
        appendBytes(payload);
        return *this;
    }
    void appendBytes(const std::vector<uint8_t>& data) {
        std::vector<uint8_t> padded = data;
        padded.resize((data.size() + 3) & ~std::size_t{3}, 0);
        for (std::size_t i = 0; i < padded.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, padded.data() + i, 4);
            words.push_back(w);
        }
    }
    // Pads with NOPs to a whole quadword, as DMA transfers are.
    VifStream& align() {
        while (words.size() % 4 != 0) nop();
        return *this;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(words.size() * 4);
        if (!out.empty()) std::memcpy(out.data(), words.data(), out.size());
        return out;
    }
};

inline std::vector<uint8_t> randomBytes(std::mt19937& rng, std::size_t count) {
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// A GIF tag: FLG 0 PACKED, 1 REGLIST, 2 IMAGE.
inline std::vector<uint8_t> gifTag(uint32_t nloop, uint32_t flg, uint32_t nreg, bool eop = true) {
    const uint64_t low = (nloop & 0x7FFFu) | (eop ? 1ull << 15 : 0) | (uint64_t{flg} << 58) | (uint64_t{nreg & 15} << 60);
    const uint64_t high = 0x0000000000000E0Eull;
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), &low, 8);
    std::memcpy(out.data() + 8, &high, 8);
    return out;
}

// A whole GIF packet with random data after its tag.
inline std::vector<uint8_t> gifPacket(std::mt19937& rng, uint32_t nloop, uint32_t flg, uint32_t nreg) {
    std::vector<uint8_t> out = gifTag(nloop, flg, nreg);
    const uint32_t regs = nreg ? nreg : 16;
    std::size_t data = flg == 0 ? std::size_t{nloop} * regs * 16
                       : flg == 1 ? ((std::size_t{nloop} * regs * 8 + 15) & ~std::size_t{15})
                                  : std::size_t{nloop} * 16;
    const auto body = randomBytes(rng, data);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Bytes of the GIF packet whose tag starts at `tag`, the tag included.
inline uint64_t gifPacketBytes(const uint8_t* tag) {
    uint64_t low;
    std::memcpy(&low, tag, 8);
    const uint64_t nloop = low & 0x7FFF, flg = (low >> 58) & 3;
    const uint64_t nreg = ((low >> 60) & 15) ? (low >> 60) & 15 : 16;
    if (flg == 0) return 16 + nloop * nreg * 16;
    if (flg == 1) return 16 + ((nloop * nreg * 8 + 15) & ~uint64_t{15});
    return 16 + nloop * 16;
}

struct Packet {
    uint32_t path;
    std::vector<uint8_t> bytes;
};

// A PS2Memory with the GIF sink and the VU hooks recording into plain vectors. The hooks run on the
// VU1 thread when it exists; read the records only after mem.mtvuWait().
struct VifRig {
    // Declared before mem: its VU1 thread may still deliver to them while it is drained.
    GifArbiter arbiter;
    std::vector<Packet> packets;
    // {unit << 8 | kind, pc, top, itop}; VU1's are recorded on the VU1 thread when it exists.
    std::vector<std::array<uint32_t, 4>> vuRuns;
    std::vector<std::array<uint32_t, 4>> vu0Runs;
    PS2Memory mem;

    explicit VifRig(std::size_t mainMemory = 0x100000) {
        mem.initialize(mainMemory);
        // One record per GIF packet, however many packets one submission carried.
        arbiter.setPathSink([this](const uint8_t* data, uint32_t size, GifPathId path) {
            uint32_t at = 0;
            while (size - at >= 16) {
                const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(gifPacketBytes(data + at), size - at));
                packets.push_back(Packet{static_cast<uint32_t>(path), std::vector<uint8_t>(data + at, data + at + bytes)});
                at += bytes;
            }
        });
        mem.gifArbiter = &arbiter;
        mem.vu1StartHook = [this](uint32_t pc, uint32_t top, uint32_t itop) { vuRuns.push_back({0x101, pc, top, itop}); };
        mem.vu1ContinueHook = [this](uint32_t top, uint32_t itop) { vuRuns.push_back({0x102, 0, top, itop}); };
        mem.vu0StartHook = [this](uint32_t pc, uint32_t itop, bool cont) {
            vu0Runs.push_back({cont ? 0x002u : 0x001u, pc, 0, itop});
        };
    }

    // Feeds VIF1 as the DMA transfer lists do: a stall is taken and the rest fed again.
    void feedVif1(const uint8_t* data, uint32_t size) {
        mem.processVIF1Data(data, size);
        uint32_t position = 0;
        while (ps2Vif1TakeStall(position)) {
            if (position >= size) break;
            data += position;
            size -= position;
            mem.processVIF1Data(data, size);
        }
    }

    // Everything VIF may have changed, as one comparable text of bytes.
    std::string snapshot() {
        mem.mtvuWait();
        std::string out;
        auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
        put(mem.vu1Data, PS2Memory::kVu1MemorySize);
        put(mem.vu1Code, PS2Memory::kVu1MemorySize);
        put(mem.vu0Data, PS2Memory::kVu0MemorySize);
        put(mem.vu0Code, PS2Memory::kVu0MemorySize);
        put(&mem.vif0Registers, sizeof(VIFRegisters));
        put(&mem.vif1Registers, sizeof(VIFRegisters));
        for (const Packet& p : packets) {
            put(&p.path, 4);
            const uint32_t size = static_cast<uint32_t>(p.bytes.size());
            put(&size, 4);
            put(p.bytes.data(), p.bytes.size());
        }
        for (const auto& run : vuRuns) put(run.data(), sizeof(run));
        for (const auto& run : vu0Runs) put(run.data(), sizeof(run));
        const int32_t interrupts = g_vif1IbitInterrupts.load();
        put(&interrupts, 4);
        return out;
    }
};

// Runs this test program again with only `filter` selected and the given variables added to the
// environment; returns its exit status (-1 when it did not exit normally).
inline int runChild(const std::string& filter, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filterArg = "--gtest_filter=" + filter;
    std::vector<char*> argv = {self.data(), filterArg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::string tempPath(const std::string& name) {
    return "/tmp/kivo_vif_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace vif_test
