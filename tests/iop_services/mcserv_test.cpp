// The memory-card service's two numberings lead to the same host requests, and its write splits the
// inline bytes from the buffer ones.
#include <gtest/gtest.h>

#include <vector>

#include "iop/iop_service.h"
#include "services_kit.h"

namespace {

using iop_services::EeHost;
using kivo::iop::MemoryCardRequest;
using kivo::iop::RpcRequest;

// A host that keeps each card request and answers from a script, so a test can check both what the
// service asked and what it made of the answer.
struct CardHost : EeHost {
    std::vector<MemoryCardRequest> requests;
    std::vector<int32_t> answers;
    int32_t memoryCard(const MemoryCardRequest& r) override {
        requests.push_back(r);
        // Without a script the answer names the operation, for example 42 for operation 2, so a
        // result in the receive buffer shows which request it came from.
        if (answers.empty()) return 40 + static_cast<int32_t>(r.operation);
        const int32_t a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

// The four areas lie 0x1000 bytes apart, so the largest block used here, 1044 bytes, ends well
// before the receive word.
constexpr uint32_t kSend = EeHost::kBase;
constexpr uint32_t kReceive = EeHost::kBase + 0x1000;
constexpr uint32_t kArea = EeHost::kBase + 0x2000;
constexpr uint32_t kData = EeHost::kBase + 0x3000;

RpcRequest call(uint32_t number, uint32_t sendSize) {
    RpcRequest r;
    r.sid = 0x80000400u;
    r.rpcNumber = number;
    r.sendAddress = kSend;
    r.sendSize = sendSize;
    r.receiveAddress = kReceive;
    r.receiveSize = 4;
    return r;
}

// Only the given words are written. The rest of a block keeps the host's 0xAA fill, and the
// service learns the block's length from sendSize alone.
void putBlock(CardHost& host, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) host.writeGuest(kSend + 4 * static_cast<uint32_t>(i), &words[i], 4);
}

TEST(IopMcserv, BothNumberingsMakeTheSameRequests) {
    // fd, port, slot, count, offset, origin, data, area.
    const std::vector<uint32_t> file{3, 1, 0, 64, 512, 2, kData, kArea, 0, 0, 0, 0};
    // port, slot, flags, -, name output.
    const std::vector<uint32_t> path{1, 0, 0x203, 0, kArea};
    // The name lies inside the block, right after its five words. The host is handed its EE
    // address and not its text, so the test needs no real name there.
    const uint32_t name = kSend + 20;
    // The operation is a numbering of its own: calls 10 and 122 both give operation 7. The
    // arguments are also reordered, as in the row for 4 and 117, where fd 3, offset 512 and origin
    // 2 are picked from words 0, 4 and 5.
    const struct {
        uint32_t oldNumber;
        uint32_t newNumber;
        bool pathBlock;
        std::vector<uint32_t> request;  // operation, then the five arguments
    } pairs[] = {
        {2, 113, true, {2, 1, 0, name, 0x203, 0}},
        {3, 114, false, {3, 3, 0, 0, 0, 0}},
        {4, 117, false, {4, 3, 512, 2, 0, 0}},
        {5, 115, false, {5, 3, kData, 64, 0, 0}},
        {10, 122, false, {7, 3, 0, 0, 0, 0}},
        {12, 123, true, {8, 1, 0, name, kArea, 0}},
        {14, 124, true, {10, 1, 0, name, 0, 0}},
        {15, 121, true, {11, 1, 0, name, 0, 0}},
        {16, 119, false, {12, 1, 0, 0, 0, 0}},
        {17, 128, false, {13, 1, 0, 0, 0, 0}},
    };
    for (const auto& p : pairs) {
        for (const uint32_t number : {p.oldNumber, p.newNumber}) {
            SCOPED_TRACE(number);
            CardHost host;
            auto service = kivo::iop::detail::createMcservService(host);
            putBlock(host, p.pathBlock ? path : file);
            // A path block is five words and 1024 bytes of name, 20 + 1024 = 1044. A file block is
            // twelve words, 48 bytes.
            const uint32_t blockSize = p.pathBlock ? 1044 : 48;
            // The word still holds the fill here, so the -5 after the short call must have been
            // written by the service, without any request to the host.
            EXPECT_EQ(static_cast<int32_t>(host.word(kReceive)), static_cast<int32_t>(0xAAAAAAAAu));
            service->handleRpc(call(number, blockSize - 1));
            EXPECT_EQ(static_cast<int32_t>(host.word(kReceive)), -5) << "a block one byte short";
            EXPECT_TRUE(host.requests.empty());
            service->handleRpc(call(number, blockSize));
            ASSERT_EQ(host.requests.size(), 1u);
            EXPECT_EQ(host.requests[0].operation, p.request[0]);
            // All five arguments are compared, so those an operation does not use must be zero and
            // not left over from the block.
            for (size_t a = 0; a < 5; ++a) EXPECT_EQ(host.requests[0].args[a], p.request[a + 1]) << a;
            EXPECT_EQ(static_cast<int32_t>(host.word(kReceive)), 40 + static_cast<int32_t>(p.request[0]));
        }
    }
}

// One write call can become two host writes: first up to 16 bytes held in the block itself, then
// the buffer. When both succeed the answers are added, 3 + 100 = 103. A negative answer ends the
// call and is returned as it is.
TEST(IopMcserv, WritesSplitTheirInlineBytes) {
    const struct {
        const char* name;
        uint32_t inlineBytes;  // w5
        std::vector<int32_t> answers;
        size_t requests;
        int32_t result;
    } cases[] = {
        {"inline then buffer", 3, {3, 100}, 2, 103},
        {"a failing inline write is the answer", 3, {-2, 100}, 1, -2},
        {"a failing buffer write is the answer", 16, {16, -4}, 2, -4},
        {"no inline bytes", 0, {100}, 1, 100},
        {"more than 16 is not inline", 17, {100}, 1, 100},
    };
    for (const auto& c : cases) {
        for (const uint32_t number : {6u, 116u}) {
            SCOPED_TRACE(c.name);
            CardHost host;
            host.answers = c.answers;
            auto service = kivo::iop::detail::createMcservService(host);
            // Word 3 is the buffer's count, word 5 the inline count and word 6 the buffer's
            // address. The inline bytes start after these eight words, at kSend + 32.
            putBlock(host, {5, 0, 0, 100, 0, c.inlineBytes, kData, 0});
            service->handleRpc(call(number, 48));
            ASSERT_EQ(host.requests.size(), c.requests);
            // The subtraction is unsigned, so an inline count of 0 wraps to 0xFFFFFFFF and fails
            // the test. The second half therefore holds for 1 to 16 only.
            if (c.requests == 2 || c.inlineBytes - 1 < 16) {
                EXPECT_EQ(host.requests[0].args[1], kSend + 32);
                EXPECT_EQ(host.requests[0].args[2], c.inlineBytes);
            }
            EXPECT_EQ(host.requests.back().operation, 6u);
            // The row whose inline write fails is left out, since its last request is the inline
            // one. Elsewhere the buffer write must ask for the full 100 bytes, not reduced by the
            // inline ones.
            if (c.requests == 2 || c.inlineBytes == 0 || c.inlineBytes > 16) {
                EXPECT_EQ(host.requests.back().args[1], kData);
                EXPECT_EQ(host.requests.back().args[2], 100u);
            }
            EXPECT_EQ(static_cast<int32_t>(host.word(kReceive)), c.result);
        }
    }
}

TEST(IopMcserv, ReadsAndInfoZeroTheirAreaFirst) {
    for (const uint32_t number : {5u, 115u, 1u, 120u}) {
        SCOPED_TRACE(number);
        CardHost host;
        auto service = kivo::iop::detail::createMcservService(host);
        putBlock(host, {3, 1, 0, 8, 0, 0, kData, kArea});
        service->handleRpc(call(number, 48));
        // The old numbers clear 192 bytes and the new ones 64. The last word inside the area and
        // the first word after it pin the exact size, and the host writes nothing there itself.
        const uint32_t zeroed = number == 5 || number == 1 ? 192 : 64;
        EXPECT_EQ(host.word(kArea + zeroed - 4), 0u);
        EXPECT_EQ(host.word(kArea + zeroed), 0xAAAAAAAAu);
        // The same block with a null area: the request must still reach the host.
        putBlock(host, {3, 1, 0, 8, 0, 0, kData, 0});
        host.requests.clear();
        service->handleRpc(call(number, 48));
        ASSERT_EQ(host.requests.size(), 1u);
        if (number == 1 || number == 120) {
            EXPECT_EQ(host.requests[0].args[2], 0u) << "no area, no pointers";
            EXPECT_EQ(host.requests[0].args[3], 0u);
            EXPECT_EQ(host.requests[0].args[4], 0u);
        }
    }
}

}  // namespace
