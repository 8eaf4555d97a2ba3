// The native RPC services: memory-card calls become host requests with their result in the receive
// buffer, dbcman answers its version query, and the sound calls go to the host untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iop/iop_service.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::MemoryCardRequest;
using kivo::iop::RpcRequest;
using kivo::iop::detail::IopService;

// 64 KiB of EE memory at 0x100000, and a memory card that answers 7 + the operation code.
struct EeHost : iop_test::NullHost {
    static constexpr uint32_t kBase = 0x100000;
    // The 0xAA fill marks bytes nobody wrote: a word that still reads 0xAAAAAAAA shows where a
    // service stopped writing.
    std::vector<uint8_t> ee = std::vector<uint8_t>(0x10000, 0xAA);
    std::vector<MemoryCardRequest> requests;
    int32_t answer = 7;
    // The lower bound is tested first so that a - kBase can't wrap. Four bytes at 0x10FFFC end at
    // offset 0x10000 and pass; five there fail.
    bool inRange(uint32_t a, size_t n) const { return a >= kBase && a - kBase + n <= ee.size(); }
    bool readGuest(uint32_t a, void* dst, size_t n) const override {
        if (!inRange(a, n)) return false;
        std::memcpy(dst, ee.data() + (a - kBase), n);
        return true;
    }
    bool writeGuest(uint32_t a, const void* src, size_t n) override {
        if (!inRange(a, n)) return false;
        std::memcpy(ee.data() + (a - kBase), src, n);
        return true;
    }
    bool zeroGuest(uint32_t a, size_t n) override {
        if (!inRange(a, n)) return false;
        std::memset(ee.data() + (a - kBase), 0, n);
        return true;
    }
    int32_t memoryCard(const MemoryCardRequest& r) override {
        requests.push_back(r);
        return answer + static_cast<int32_t>(r.operation);
    }
    // Writes consecutive words with no range check, so the caller keeps them inside the 64 KiB.
    void put(uint32_t a, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            std::memcpy(ee.data() + (a - kBase), &w, 4);
            a += 4;
        }
    }
    uint32_t word(uint32_t a) const {
        uint32_t w;
        std::memcpy(&w, ee.data() + (a - kBase), 4);
        return w;
    }
};

// The three areas lie 0x1000 apart, so the largest send block here, 1044 bytes, can't run into the
// receive buffer.
constexpr uint32_t kSend = EeHost::kBase;
constexpr uint32_t kReceive = EeHost::kBase + 0x1000;
constexpr uint32_t kArea = EeHost::kBase + 0x2000;

RpcRequest call(uint32_t sid, uint32_t number, uint32_t sendSize, uint32_t receiveSize = 16) {
    RpcRequest r;
    r.sid = sid;
    r.rpcNumber = number;
    r.sendAddress = kSend;
    r.sendSize = sendSize;
    r.receiveAddress = kReceive;
    r.receiveSize = receiveSize;
    return r;
}

TEST(IopServices, MemoryCardCallsBecomeHostRequests) {
    const struct {
        const char* name;
        uint32_t number;
        uint32_t sendSize;
        std::vector<uint32_t> block;
        int32_t result;
        std::vector<std::vector<uint32_t>> requests;  // operation, then the five arguments
    } cases[] = {
        {"close, short block", 3, 47, {9}, -5, {}},
        {"close", 3, 48, {9}, 7 + 3, {{3, 9, 0, 0, 0, 0}}},
        {"open with 0x40 makes a directory", 2, 1044, {1, 2, 0x41}, 7 + 14, {{14, 1, 2, kSend + 20, 0, 0}}},
        {"new open", 113, 1044, {1, 2, 0x2}, 7 + 2, {{2, 1, 2, kSend + 20, 2, 0}}},
        {"write with inline bytes", 6, 48, {4, 0, 0, 100, 0, 3, 0x5000}, 7 + 6 + 7 + 6,
         {{6, 4, kSend + 32, 3, 0, 0}, {6, 4, 0x5000, 100, 0, 0}}},
        {"negative count reads nothing", 115, 48, {4, 0, 0, 0xFFFFFFFFu, 0, 0, 0x5000}, 7 + 5, {{5, 4, 0x5000, 0, 0, 0}}},
        {"get directory", 13, 1044, {}, 0, {}},
        {"old name length", 18, 1044, {}, 1024, {}},
        {"unknown", 99, 48, {}, -5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EeHost host;
        auto service = kivo::iop::detail::createMcservService(host);
        std::vector<uint32_t> block = c.block;
        // Twelve words fill the 48-byte block, so parameters a case leaves out read as 0 and not
        // as the 0xAA fill.
        block.resize(12, 0);
        host.put(kSend, block);
        const auto reply = service->handleRpc(call(0x80000400u, c.number, c.sendSize));
        EXPECT_TRUE(reply.handled);
        EXPECT_EQ(reply.replyAddress, kReceive);
        EXPECT_EQ(reply.servedOnIop, 0u);
        EXPECT_EQ(static_cast<int32_t>(host.word(kReceive)), c.result);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(host.requests.size(), c.requests.size());
        for (size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(host.requests[i].operation, c.requests[i][0]);
            for (size_t a = 0; a < 5; ++a) EXPECT_EQ(host.requests[i].args[a], c.requests[i][a + 1]) << i << " " << a;
        }
    }
}

TEST(IopServices, MemoryCardInfoZeroesItsAreaAndTheVersionCallWritesWhatFits) {
    EeHost host;
    auto service = kivo::iop::detail::createMcservService(host);
    // Word 7 carries the address of the area to be zeroed.
    host.put(kSend, {0, 1, 2, 0, 0, 0, 0, kArea, 0, 0, 0, 0});
    service->handleRpc(call(0x80000480u, 1, 48));
    // The word at 188 is the last one cleared: 192 bytes are zeroed and the next word keeps its
    // fill.
    EXPECT_EQ(host.word(kArea + 188), 0u);
    EXPECT_EQ(host.word(kArea + 192), 0xAAAAAAAAu);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].args[4], kArea + 0x90);

    // A receive size of 8 has room for two words, so the third must stay untouched. The first
    // word, 7, is what this host answers for operation 0.
    service->handleRpc(call(0x80000400u, 254, 0, 8));
    EXPECT_EQ(host.word(kReceive), 7u);
    EXPECT_EQ(host.word(kReceive + 4), 0x205u);
    EXPECT_EQ(host.word(kReceive + 8), 0xAAAAAAAAu);

    // The unknown-call log stops after 32 lines until a reset, which also initialises the cards.
    for (int i = 0; i < 40; ++i) service->handleRpc(call(0x80000400u, 200, 0));
    EXPECT_EQ(host.lines.size(), 32u);
    // Emptied so that the one request found below can only come from the reset.
    host.requests.clear();
    service->reset();
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].operation, 0u);
    service->handleRpc(call(0x80000400u, 200, 0));
    EXPECT_EQ(host.lines.size(), 33u);
}

TEST(IopServices, DbcmanAndSound) {
    EeHost host;
    auto dbcman = kivo::iop::detail::createDbcmanService(host);
    EXPECT_FALSE(dbcman->handleRpc(call(0x80001301u, 0x80001363u, 0)).handled);
    // Six bytes hold one whole word; the second is left alone, not half written.
    EXPECT_TRUE(dbcman->handleRpc(call(0x80001300u, 0x80001363u, 0, 6)).handled);
    EXPECT_EQ(host.word(kReceive), 0x310u);
    EXPECT_EQ(host.word(kReceive + 4), 0xAAAAAAAAu);
    // With 64 bytes on offer the reply still ends after four words, at offset 16.
    dbcman->handleRpc(call(0x80001300u, 0x80001363u, 0, 64));
    EXPECT_EQ(host.word(kReceive + 12), 0x310u);
    EXPECT_EQ(host.word(kReceive + 16), 0xAAAAAAAAu);
    std::vector<kivo::iop::DebugMetric> metrics;
    dbcman->appendDebugMetrics(metrics);
    ASSERT_EQ(metrics.size(), 4u);
    EXPECT_EQ(metrics[1].name, "version_queries");
    // The call refused for its SID is not counted, only the two that were answered.
    EXPECT_EQ(metrics[1].value, 2u);
    EXPECT_EQ(host.lines.size(), 1u);

    auto sound = kivo::iop::detail::createLibSdService(host);
    EXPECT_TRUE(sound->handleRpc(call(0x80000701u, 3, 0)).handled);
    EXPECT_FALSE(sound->handleRpc(call(0x80000700u, 3, 0)).handled);
}

}  // namespace
