/*
 * Answers EE RPC calls for three IOP modules natively instead of running guest code. A request
 * enters through handleRpc, which passes work to the host or answers it directly, and returns a
 * result marked handled that carries the EE receive address. Parameters and replies held in EE
 * memory are reached through the host. The two services with counters guard them with their own
 * mutex and release it before calling the host. The host is kept by reference, so it must outlive
 * the services that the factory functions create.
 */
#include "iop/iop_service.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace kivo::iop::detail {

namespace {

class LibSdService final : public IopService {
public:
    explicit LibSdService(IopHost& host) : host(host) {}
    std::string_view name() const override { return "libsd"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleAliases() const override { return kAliases; }
    void reset() override {}
    // Hands the send and receive areas to the host as address and size pairs; no bytes are copied
    // here. A request for another sid gets a default result.
    RpcResult handleRpc(const RpcRequest& request) override {
        if (request.sid != kSid) return {};
        host.audioCommand(request.sid, request.rpcNumber, {request.sendAddress, request.sendSize},
                          {request.receiveAddress, request.receiveSize});
        RpcResult result;
        result.handled = true;
        result.replyAddress = request.receiveAddress;
        return result;
    }

private:
    static constexpr uint32_t kSid = 0x80000701u;
    static constexpr uint32_t kSids[] = {kSid};
    static constexpr std::string_view kAliases[] = {"libsd"};
    IopHost& host;
};

// The memory-card server: its calls (an older and a newer numbering) become memory-card requests for
// the host, whose result goes back into the EE receive buffer.
class McservService final : public IopService {
public:
    explicit McservService(IopHost& host) : host(host) {}
    std::string_view name() const override { return "MCSERV"; }
    std::span<const uint32_t> sids() const override { return serviceSids; }
    std::span<const std::string_view> moduleAliases() const override { return aliases; }
    void reset() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            unknownRpcLogs = 0;
        }
        host.memoryCard(MemoryCardRequest{});
    }
    RpcResult handleRpc(const RpcRequest& request) override {
        RpcResult result;
        result.handled = true;
        result.replyAddress = request.receiveAddress;
        const uint32_t n = request.rpcNumber;
        // Both numbers run operation 0 and reply with its result; 112 returns one word and 254 up
        // to three, as many as fit, so a receive size of 8 gives 254 two words. The host is asked
        // even when there is no room for a reply.
        if (n == 112 || n == 254) {
            const uint32_t words[3] = {static_cast<uint32_t>(ask(0, {})), 0x205, 0x206};
            const uint32_t count = std::min<uint32_t>(n == 112 ? 1 : 3, request.receiveSize / 4);
            // The sum is taken in 64 bits so that it cannot wrap: 12 bytes at 0xFFFFFFF8 would end
            // past 4 GiB and are not written.
            if (request.receiveAddress != 0 && count != 0 &&
                static_cast<uint64_t>(request.receiveAddress) + count * 4 <= 0x100000000ull) {
                host.writeGuest(request.receiveAddress, words, count * 4);
            }
            return result;
        }
        const int32_t answer = serve(request);
        if (request.receiveSize >= 4 && request.receiveAddress >= 1 && request.receiveAddress <= 0xFFFFFFFCu) {
            host.writeGuest(request.receiveAddress, &answer, 4);
        }
        return result;
    }
    void appendDebugMetrics(std::vector<DebugMetric>& out) const override {
        std::lock_guard<std::mutex> lock(mutex);
        out.push_back({"unknown_rpc_logs", unknownRpcLogs, false});
    }

private:
    static constexpr int32_t kBadBlock = -5;
    static constexpr uint32_t kFileBlock = 48;
    // 20 bytes of leading words plus 1024 for the name, which serve addresses at sendAddress + 20.
    static constexpr uint32_t kPathBlock = 1044;

    int32_t ask(uint32_t operation, std::array<uint32_t, 5> args) {
        return host.memoryCard(MemoryCardRequest{operation, args});
    }
    // Fails on a zero address or on a block shorter than the call needs. After a success serve may
    // index the words of that size: 0 to 11 for a file block.
    bool readBlock(const RpcRequest& request, uint32_t size, std::vector<uint32_t>& words) {
        if (request.sendAddress == 0 || request.sendSize < size) return false;
        words.assign((size + 3) / 4, 0);
        return host.readGuest(request.sendAddress, words.data(), size);
    }
    // Turns a call number into a host operation; most calls have an old number up to 20 and a new
    // one from 113 up. The block must be read with file() or path() before w is used, because w is
    // empty until then; a failed read answers kBadBlock.
    int32_t serve(const RpcRequest& request) {
        const uint32_t n = request.rpcNumber;
        const bool old = n <= 20;
        auto is = [n](uint32_t oldNumber, uint32_t newNumber) { return n == oldNumber || n == newNumber; };
        std::vector<uint32_t> w;
        const uint32_t name = request.sendAddress + 20;
        auto file = [&] { return readBlock(request, kFileBlock, w); };
        auto path = [&] { return readBlock(request, kPathBlock, w); };
        // A negative count is raised to 0 before the conversion, which would otherwise turn -1
        // into 0xFFFFFFFF.
        auto count = [&] { return static_cast<uint32_t>(std::max<int32_t>(static_cast<int32_t>(w[3]), 0)); };
        if (is(1, 120)) {
            if (!file()) return kBadBlock;
            // The results go to an optional EE area, cleared first so that fields the host leaves
            // alone read as 0. The third lies at area + 0x90, inside the 192 bytes of the old
            // layout but past the 64 of the new one, so new calls pass 0 for it.
            const uint32_t area = w[7];
            if (area != 0) host.zeroGuest(area, old ? 192 : 64);
            return ask(1, {w[1], w[2], area, area != 0 ? area + 4 : 0, old && area != 0 ? area + 0x90 : 0});
        }
        if (is(2, 113)) {
            if (!path()) return kBadBlock;
            // Flag 0x40 selects operation 14 in place of 2, and the flags are then not passed on.
            if ((w[2] & 0x40) != 0) return ask(14, {w[0], w[1], name, 0, 0});
            return ask(2, {w[0], w[1], name, w[2], 0});
        }
        if (is(3, 114)) return file() ? ask(3, {w[0], 0, 0, 0, 0}) : kBadBlock;
        if (is(4, 117)) return file() ? ask(4, {w[0], w[4], w[5], 0, 0}) : kBadBlock;
        if (is(5, 115)) {
            if (!file()) return kBadBlock;
            if (w[7] != 0) host.zeroGuest(w[7], old ? 192 : 64);
            return ask(5, {w[0], w[6], count(), 0, 0});
        }
        if (is(6, 116)) {
            if (!file()) return kBadBlock;
            int32_t inline_ = 0;
            // Up to 16 bytes can travel in the block itself, from offset 32 to its end at 48, and
            // they go out before the main data. With 5 inline bytes and 100 at w[6], the answer is
            // 105 if the host takes them all. An error in either part is returned as the answer.
            if (w[5] >= 1 && w[5] <= 16) {
                inline_ = ask(6, {w[0], request.sendAddress + 32, w[5], 0, 0});
                if (inline_ < 0) return inline_;
            }
            const int32_t rest = ask(6, {w[0], w[6], count(), 0, 0});
            return rest < 0 ? rest : inline_ + rest;
        }
        if (is(10, 122)) return file() ? ask(7, {w[0], 0, 0, 0, 0}) : kBadBlock;
        if (is(12, 123)) return path() ? ask(8, {w[0], w[1], name, w[4], 0}) : kBadBlock;
        // Answered without asking the host, but the parameter block must still be readable.
        if (is(13, 118)) return path() ? 0 : kBadBlock;
        if (is(14, 124)) return path() ? ask(10, {w[0], w[1], name, 0, 0}) : kBadBlock;
        if (is(15, 121)) return path() ? ask(11, {w[0], w[1], name, 0, 0}) : kBadBlock;
        if (is(16, 119)) return file() ? ask(12, {w[1], w[2], 0, 0, 0}) : kBadBlock;
        if (is(17, 128)) return file() ? ask(13, {w[1], w[2], 0, 0, 0}) : kBadBlock;
        if (n == 18) return path() ? 1024 : kBadBlock;
        if (n == 20) return file() ? 0 : kBadBlock;
        bool log = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Stops at 32, so a game that repeats an unknown call cannot flood the log.
            if (unknownRpcLogs <= 31) {
                ++unknownRpcLogs;
                log = true;
            }
        }
        if (log) {
            char text[160];
            std::snprintf(text, sizeof(text), "MCSERV unknown RPC sid=0x%x function=0x%x send=0x%x size=0x%x",
                          request.sid, n, request.sendAddress, request.sendSize);
            host.log(LogLevel::Warning, text);
        }
        return kBadBlock;
    }

    IopHost& host;
    // sids() returns a span over this member, so the span is valid only while the service exists.
    const uint32_t serviceSids[2] = {0x80000400u, 0x80000480u};
    const std::string_view aliases[2] = {"mcserv", "xmcserv"};
    mutable std::mutex mutex;
    uint32_t unknownRpcLogs = 0;
};

// The dbcman server: answers its version query with a fixed version and logs every other call.
class DbcmanService final : public IopService {
public:
    explicit DbcmanService(IopHost& host) : host(host) {}
    std::string_view name() const override { return "dbcman"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleAliases() const override { return kAliases; }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex);
        stubLogs = 0;
        versionQueries = 0;
        failedVersionReplies = 0;
    }
    RpcResult handleRpc(const RpcRequest& request) override {
        if (request.sid != kSid) return {};
        RpcResult result;
        result.handled = true;
        result.replyAddress = request.receiveAddress;
        // A call without a receive buffer is acknowledged but neither counted nor logged.
        if (request.receiveAddress == 0 || request.receiveSize == 0) return result;
        if (request.rpcNumber == kVersionQuery) {
            // The version fills as many of the four words as fit: a receive size of 8 gets two.
            // Below 4 bytes no word fits, and the query counts as a failed reply.
            const uint32_t words = std::min<uint32_t>(4, request.receiveSize / 4);
            const uint32_t reply[4] = {kVersion, kVersion, kVersion, kVersion};
            const bool fits = words != 0 && static_cast<uint64_t>(request.receiveAddress) + words * 4 <= 0x100000000ull;
            const bool written = fits && host.writeGuest(request.receiveAddress, reply, words * 4);
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The counter is compared before it is raised, so just the first query since a
                // reset is logged.
                first = versionQueries++ == 0;
                if (!written) ++failedVersionReplies;
            }
            if (first) host.log(LogLevel::Info, "[DBCMAN:HLE] check-version reply=0x310");
            return result;
        }
        bool log = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stubLogs <= 31) {
                ++stubLogs;
                log = true;
            }
        }
        if (log) {
            char text[192];
            std::snprintf(text, sizeof(text),
                          "[DBCMAN:stub] sid=0x%x rpc=0x%x send=0x%x sendSize=0x%x recv=0x%x recvSize=0x%x", request.sid,
                          request.rpcNumber, request.sendAddress, request.sendSize, request.receiveAddress,
                          request.receiveSize);
            host.log(LogLevel::Info, text);
        }
        return result;
    }
    void appendDebugMetrics(std::vector<DebugMetric>& out) const override {
        std::lock_guard<std::mutex> lock(mutex);
        out.push_back({"reported_version", kVersion, true});
        out.push_back({"version_queries", versionQueries, false});
        out.push_back({"failed_version_replies", failedVersionReplies, false});
        // Counts logged calls, so it stays at 32 however many more arrive.
        out.push_back({"unknown_rpc_logs", stubLogs, false});
    }

private:
    static constexpr uint32_t kSid = 0x80001300u;
    static constexpr uint32_t kVersionQuery = 0x80001363u;
    static constexpr uint32_t kVersion = 0x310;
    static constexpr uint32_t kSids[] = {kSid};
    static constexpr std::string_view kAliases[] = {"dbcman", "dbcm", "dbcmserv"};
    IopHost& host;
    mutable std::mutex mutex;
    uint32_t stubLogs = 0;
    uint64_t versionQueries = 0;
    uint64_t failedVersionReplies = 0;
};

}  // namespace

std::unique_ptr<IopService> createMcservService(IopHost& host) { return std::make_unique<McservService>(host); }
std::unique_ptr<IopService> createDbcmanService(IopHost& host) { return std::make_unique<DbcmanService>(host); }

std::unique_ptr<IopService> createLibSdService(IopHost& host) { return std::make_unique<LibSdService>(host); }

}  // namespace kivo::iop::detail
