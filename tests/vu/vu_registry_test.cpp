// The chunk registry and the owner table: which uploads bind a translated chunk to micro memory, which
// uploads take it away, and the verification and summary texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vu/vu1jit.h"

namespace {

bool chunkA(vu1jit::Context&) { return true; }
bool chunkB(vu1jit::Context&) { return true; }

std::vector<uint8_t> image(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> code(bytes);
    for (uint32_t k = 0; k < bytes; ++k) code[k] = static_cast<uint8_t>(seed + k * 7);
    return code;
}

// A micro memory whose uploads go through noteMpg as the memory model does, with its generation.
struct Micro {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x4000, 0);
    uint64_t generation;
    explicit Micro(uint64_t first) : generation(first) {}
    void upload(uint32_t at, const std::vector<uint8_t>& code) {
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(code.size()), 0x4000 - at);
        if (std::memcmp(bytes.data() + at, code.data(), size) != 0) {
            std::memcpy(bytes.data() + at, code.data(), size);
            ++generation;
        }
        vu1jit::noteMpg(at, bytes.data() + at, static_cast<uint32_t>(code.size()), generation);
    }
    const vu1jit::ChunkFn* owners() const { return vu1jit::pairOwners(generation); }
    uint32_t owned(vu1jit::ChunkFn fn) const {
        uint32_t n = 0;
        for (uint32_t s = 0; s < 2048; ++s) n += owners()[s] == fn;
        return n;
    }
};

const std::vector<uint8_t> kA = image(1248, 1);    // registered at 0
const std::vector<uint8_t> kB = image(2048, 50);   // registered at 0x2000
const std::vector<uint8_t> kTail = image(64, 99);  // registered at 0x3FF8

struct Registered {
    Registered() {
        vu1jit::registerChunk(0, 1248, vu1jit::hashBytes(kA.data(), 1248), chunkA);
        vu1jit::registerChunk(0x2000, 2048, vu1jit::hashBytes(kB.data(), 2048), chunkB);
        // Only the first pair of the tail upload lands in micro memory.
        vu1jit::registerChunk(0x3FF8, 64, vu1jit::hashBytes(kTail.data(), 8), chunkA);
    }
};

uint64_t g_nextGeneration = 1000;  // every test starts on a generation the table has never seen

}  // namespace

TEST(VuRegistry, HashAndLookup) {
    static Registered registered;
    EXPECT_EQ(vu1jit::hashBytes(nullptr, 0), 0xCBF29CE484222325ull);
    EXPECT_EQ(vu1jit::findChunk(0, 1248, vu1jit::hashBytes(kA.data(), 1248)), &chunkA);
    EXPECT_EQ(vu1jit::findChunk(8, 1248, vu1jit::hashBytes(kA.data(), 1248)), nullptr);
    EXPECT_GE(vu1jit::registeredChunkCount(), 3u);
}

TEST(VuRegistry, UploadsBindAndUnbind) {
    static Registered registered;
    struct Case {
        const char* what;
        uint32_t at;
        std::vector<uint8_t> code;
        uint32_t ownedA;
    };
    std::vector<uint8_t> offByOne = kA;
    offByOne[700] ^= 1;
    const std::vector<Case> cases = {
        {"exact bytes at the chunk's start", 0, kA, 156},
        {"the same bytes elsewhere", 0x800, kA, 0},
        {"one byte different", 0, offByOne, 0},
        {"the tail upload covers only slot 2047", 0x3FF8, kTail, 1},
    };
    for (const Case& c : cases) {
        Micro micro(g_nextGeneration += 100);
        micro.upload(c.at, c.code);
        EXPECT_EQ(micro.owned(chunkA), c.ownedA) << c.what;
        if (c.ownedA == 1) {
            EXPECT_EQ(micro.owners()[2047], &chunkA) << c.what;
        }
    }

    Micro micro(g_nextGeneration += 100);
    micro.upload(0, kA);
    micro.upload(0x2000, kB);
    EXPECT_EQ(vu1jit::ownersSummary(), "0:4e0,2000:800");
    // An identical re-upload leaves micro memory (and its generation) as it was: the other chunk stays.
    micro.upload(0, kA);
    EXPECT_EQ(vu1jit::ownersSummary(), "0:4e0,2000:800");
    // Eight bytes into the middle of a chunk disown all of it and bind nothing.
    micro.upload(0x2400, image(8, 3));
    EXPECT_EQ(micro.owned(chunkB), 0u);
    EXPECT_EQ(vu1jit::ownersSummary(), "0:4e0");
    // A change the table did not see (the generation moved by more than one) clears it.
    micro.generation += 2;
    EXPECT_EQ(micro.owned(chunkA), 0u);
    EXPECT_EQ(vu1jit::ownersSummary(), "");
}

TEST(VuRegistry, StaleOwnersAreReportedOncePerTuple) {
    static Registered registered;
    Micro micro(g_nextGeneration += 100);
    micro.upload(0, kA);
    EXPECT_EQ(vu1jit::reportStaleOwners(micro.bytes.data(), micro.generation), 0u);
    micro.bytes[16] ^= 0xFF;  // changed behind the table's back, generation unchanged
    testing::internal::CaptureStderr();
    EXPECT_EQ(vu1jit::reportStaleOwners(micro.bytes.data(), micro.generation), 1u);
    EXPECT_EQ(vu1jit::reportStaleOwners(micro.bytes.data(), micro.generation), 1u);
    const std::string text = testing::internal::GetCapturedStderr();
    char expected[96];
    std::snprintf(expected, sizeof(expected), "[vu1:verify] stale chunk owner at 0x0 size 0x4e0 (code hash now %llx)\n",
                  static_cast<unsigned long long>(vu1jit::hashBytes(micro.bytes.data(), 1248)));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(vu1jit::reportStaleOwners(micro.bytes.data(), micro.generation + 1), 0u) << "another generation";
}
