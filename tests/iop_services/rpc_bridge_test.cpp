// The IOP end of SIF: guest servers answering EE calls, SIF commands and DMA to the EE, calls from IOP
// threads to EE servers and their completion, each through a real emulator and small R3000A servers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop/iop_kernel.h"
#include "iop/iop_rpc_bridge.h"
#include "services_kit.h"

namespace {

using iop_services::EeHost;
using iop_services::ServiceMachine;
using kivo::iop::RpcRequest;
using kivo::iop::detail::IopRpcBridge;
using kivo::iop::detail::IopThread;
using kivo::iop::detail::kV0;
namespace r3k = iop_services::r3k;

constexpr uint32_t kSid = 0x4B560001u;
constexpr uint32_t kRecord = 0x30000;     // server record
constexpr uint32_t kFunction = 0x31000;   // server code
constexpr uint32_t kSeen = 0x32000;       // where a server stores its $a0..$a2
constexpr uint32_t kSend = EeHost::kBase;
constexpr uint32_t kReceive = EeHost::kBase + 0x1000;

struct Bridge : ServiceMachine {
    IopRpcBridge& bridge() { return emulator.rpcBridge(); }
    // Arguments after the fourth reach the import through the guest stack, where callState puts
    // them. The result is v0, and an ordinal that is not handled fails the test here.
    uint32_t sifcmd(uint16_t ordinal, const std::vector<uint32_t>& args) {
        auto cpu = iop_services::callState(memory(), args);
        EXPECT_TRUE(bridge().dispatchSifCmdImport(ordinal, cpu)) << ordinal;
        return cpu.gpr[kV0];
    }
    uint32_t sifman(uint16_t ordinal, const std::vector<uint32_t>& args) {
        auto cpu = iop_services::callState(memory(), args);
        EXPECT_TRUE(bridge().dispatchSifManImport(ordinal, cpu)) << ordinal;
        return cpu.gpr[kV0];
    }
    // A server that records its arguments and answers `reply` (0: its buffer).
    void registerServer(uint32_t sid, uint32_t buffer, uint32_t reply, uint32_t record = kRecord,
                        uint32_t function = kFunction) {
        // The address takes a lui and an ori because its low half is not zero: 0x30000 | 0x2000.
        // The reply's low half is set in the delay slot of jr.
        place(function, {r3k::lui(r3k::t0, kSeen >> 16), r3k::ori(r3k::t0, r3k::t0, kSeen),
                         r3k::sw(r3k::a0, 0, r3k::t0),
                         r3k::sw(r3k::a1, 4, r3k::t0), r3k::sw(r3k::a2, 8, r3k::t0), r3k::lui(r3k::v0, reply >> 16),
                         r3k::jr(r3k::ra), r3k::ori(r3k::v0, r3k::v0, reply)});
        // The record is cleared first, so what a test later reads in it was put there by the
        // registration.
        place(record, std::vector<uint32_t>(12, 0));
        // Registration answers with the address of the record. The function, the buffer and the
        // three zeros after it are the remaining arguments, the last three passed on the stack.
        EXPECT_EQ(sifcmd(17, {record, sid, function, buffer, 0, 0, 0}), record);
    }
    RpcRequest request(uint32_t sid, uint32_t sendSize, uint32_t receiveSize) {
        RpcRequest r;
        r.sid = sid;
        r.rpcNumber = 7;
        r.sendAddress = kSend;
        r.sendSize = sendSize;
        r.receiveAddress = kReceive;
        r.receiveSize = receiveSize;
        return r;
    }
};

TEST(IopRpcBridge, GuestServersAnswerEeCalls) {
    // RAM ends at 0x200000, which sets the cut lengths: a reply at 0x1FFFF0 has 16 bytes left, so
    // 48 of the 64 asked for are zeroed, and a buffer at 0x1FFF80 takes 0x80 of the 0x100 sent.
    // The kseg0 rows name the same physical addresses and must give the same counts.
    const struct {
        const char* name;
        uint32_t buffer;
        uint32_t reply;          // the server's v0
        uint32_t sendSize;
        uint32_t receiveSize;
        uint32_t copiedIn;       // send bytes that reach the buffer
        uint32_t copiedOut;      // receive bytes from IOP RAM; the rest up to receiveSize is zeroed
        bool receiveTouched;
    } cases[] = {
        {"buffer answers", 0x40000, 0, 0x40, 0x40, 0x40, 0x40, true},
        {"v0 names the reply", 0x40000, 0x41000, 0x10, 0x20, 0x10, 0x20, true},
        {"reply at the top of RAM", 0x40000, 0x1FFFF0, 0, 64, 0, 16, true},
        {"kseg0 reply at the top", 0x40000, 0x801FFFF0u, 0, 64, 0, 16, true},
        {"send cut at the end of RAM", 0x1FFF80, 0x40000, 0x100, 0, 0x80, 0, false},
        {"kseg0 buffer cut alike", 0x801FFF80u, 0x40000, 0x100, 0, 0x80, 0, false},
        {"no buffer, no reply", 0, 0, 0x40, 0x40, 0, 0, false},
        {"reply beyond RAM", 0x40000, 0x00300000, 0, 0x40, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge m;
        // Byte i holds i + 1, so the last of n copied bytes equals n. The check after the call
        // uses this to find where the copy ended.
        for (uint32_t i = 0; i < 0x200; ++i) m.host.ee[i] = static_cast<uint8_t>(i + 1);
        m.registerServer(kSid, c.buffer, c.reply);
        std::vector<uint8_t> replyBytes(0x40);
        for (uint32_t i = 0; i < replyBytes.size(); ++i) replyBytes[i] = static_cast<uint8_t>(0x80 + i);
        // A v0 of zero stands for the server's own buffer, as in the first row. The row with
        // neither has no source at all, and its receive area must keep the fill.
        const uint32_t source = c.reply != 0 ? c.reply : c.buffer;
        const uint32_t sourcePhysical = source & 0x1FFFFFFF;
        if (source != 0 && sourcePhysical < 0x200000) {
            // The planted reply is cut at the end of RAM as well, so writeMemory is never asked to
            // pass it.
            const uint32_t n = std::min<uint32_t>(0x40, 0x200000 - sourcePhysical);
            m.emulator.writeMemory(sourcePhysical, replyBytes.data(), n);
        }
        const auto reply = m.emulator.handleRpc(m.request(kSid, c.sendSize, c.receiveSize));
        // Also holds for the rows without a usable reply: the call counts as handled and the
        // client is woken even though nothing was copied back.
        EXPECT_TRUE(reply.handled);
        EXPECT_EQ(reply.replyAddress, kReceive);
        EXPECT_TRUE(reply.completed);
        EXPECT_TRUE(reply.wakeClient);
        EXPECT_EQ(reply.servedOnIop, 1u);
        EXPECT_EQ(m.memory().read32(kSeen), 7u) << "procedure number";
        EXPECT_EQ(m.memory().read32(kSeen + 4), c.buffer);
        EXPECT_EQ(m.memory().read32(kSeen + 8), c.sendSize) << "the full send size";
        if (c.copiedIn != 0 && c.reply != c.buffer) {
            const uint32_t p = c.buffer & 0x1FFFFFFF;
            EXPECT_EQ(m.memory().read8(p), 1u);
            EXPECT_EQ(m.memory().read8(p + c.copiedIn - 1), static_cast<uint8_t>(c.copiedIn));
        }
        for (uint32_t i = 0; i < 0x40; ++i) {
            uint8_t expected = 0xAA;
            if (c.receiveTouched && i < c.receiveSize) {
                // The expected byte is read from IOP RAM after the call. In the first row the sent
                // bytes have by then replaced the planted reply in the shared buffer, and they are
                // what must come back.
                expected = i < c.copiedOut ? m.memory().read8((source & 0x1FFFFFFF) + i) : 0;
            }
            ASSERT_EQ(m.host.byte(kReceive + i), expected) << i;
        }
    }
}

TEST(IopRpcBridge, UnknownIdsAndServerLifetimes) {
    Bridge m;
    const auto none = m.emulator.handleRpc(m.request(kSid, 0x10, 0x10));
    EXPECT_FALSE(none.handled);
    // An id without a server is left unhandled, and the receive area is neither filled nor zeroed.
    EXPECT_EQ(m.host.word(kReceive), 0xAAAAAAAAu);

    m.registerServer(kSid, 0x40000, 0, 0x30000, 0x31000);
    // A second registration of the same id under another record replaces the first, so the count
    // stays at 1.
    m.registerServer(kSid, 0x40000, 0, 0x30100, 0x31100);
    // The registration fills the guest's record as well: the id at +32, the function at +40 and
    // the buffer at +44.
    EXPECT_EQ(m.memory().read32(0x30100 + 32), kSid);
    EXPECT_EQ(m.memory().read32(0x30100 + 40), 0x31100u);
    EXPECT_EQ(m.memory().read32(0x30100 + 44), 0x40000u);
    EXPECT_EQ(m.bridge().serverCount(), 1u);
    EXPECT_EQ(m.host.lines.back(), "[IOP] RegisterRpc sid=0x4b560001 function=0x31100 buffer=0x40000 ra=0x4321");
    m.sifcmd(24, {0x30000});
    EXPECT_TRUE(m.bridge().hasServer(kSid)) << "the replaced record removes nothing";
    m.sifcmd(24, {0x30100});
    EXPECT_FALSE(m.bridge().hasServer(kSid));

    // A module stop takes exactly the servers whose functions lie inside it, whatever their buffers.
    m.registerServer(1, 0x50000, 0, 0x30000, 0x31000);
    m.registerServer(2, 0x31000, 0, 0x30100, 0x31100);
    m.registerServer(3, 0x50000, 0, 0x30200, 0x33000);
    // The range is half open: 0x31000 + 0x2000 = 0x33000, exactly where the third server's
    // function starts, so that server stays.
    m.bridge().removeServersInRange(0x31000, 0x2000);
    EXPECT_FALSE(m.bridge().hasServer(1));
    EXPECT_FALSE(m.bridge().hasServer(2));
    EXPECT_TRUE(m.bridge().hasServer(3));
    m.emulator.reset();
    EXPECT_EQ(m.bridge().serverCount(), 0u);
}

TEST(IopRpcBridge, CommandsAndDmaShareTransferIds) {
    Bridge m;
    const uint32_t packet = 0x20000, extra = 0x21000;
    // 28 words are 112 bytes, the longest packet accepted below.
    m.place(packet, std::vector<uint32_t>(28, 0x11111111u));
    m.place(extra, {0xA1, 0xA2, 0xA3, 0xA4});
    // Sizes from 16 to 112 are accepted, and 15 and 113 fall just outside. The destination matters
    // only when there is extra data: 0x1234 passes with none, while 0 and 0x40000000 are refused
    // with 16 bytes.
    const struct {
        uint32_t size;
        uint32_t extraSize;
        uint32_t destination;
        bool sent;
    } sends[] = {{15, 0, 0, false}, {113, 0, 0, false}, {16, 0, 0x1234, true}, {112, 0, 0, true},
                 {16, 16, kReceive, true}, {16, 16, 0x40000000u, false}, {16, 16, 0, false}};
    uint32_t id = 1;
    for (const auto& s : sends) {
        SCOPED_TRACE(s.size);
        const size_t before = m.host.commands.size();
        const uint32_t v0 = m.sifcmd(12, {0x55, packet, s.size, extra, s.destination, s.extraSize});
        // A refused send answers 0 and uses up no id, so the counter here moves only with the
        // sends that went out.
        EXPECT_EQ(v0, s.sent ? id : 0u);
        ASSERT_EQ(m.host.commands.size(), before + (s.sent ? 1 : 0));
        if (!s.sent) continue;
        ++id;
        const auto& words = m.host.commands.back().words;
        EXPECT_EQ(m.host.commands.back().id, 0x55u);
        ASSERT_EQ(words.size(), s.size / 4);
        // The first word packs both sizes: 16 bytes with 16 extra give 0x1010. The first three
        // words are set by the service, and from the fourth on the packet keeps the caller's
        // content.
        EXPECT_EQ(words[0], s.size | (s.extraSize << 8));
        EXPECT_EQ(words[1], s.destination);
        EXPECT_EQ(words[2], 0x55u);
        EXPECT_EQ(words[3], 0x11111111u);
        if (s.extraSize != 0) {
            // The extra data is in EE memory by the time the send returns. This is its fourth and
            // last word.
            EXPECT_EQ(m.host.word(kReceive + 12), 0xA4u);
        }
    }
    // The DMA requests draw from the same counter.
    const uint32_t list = 0x22000, source = 0x23000;
    m.place(source, {1, 2, 3, 4, 5, 6, 7, 8});
    // Each descriptor is source, destination, size and a fourth word, zero here. The first moves 8
    // bytes, so the word at +0x108 keeps the fill, and the second moves words 5 to 8.
    m.place(list, {source, kReceive + 0x100, 8, 0, source + 16, kReceive + 0x200, 16, 0});
    // The whole list takes a single id. Three commands went out above, so this is 4, and the
    // command after it gets 5.
    EXPECT_EQ(m.sifman(7, {list, 2}), id++);
    EXPECT_EQ(m.host.word(kReceive + 0x104), 2u);
    EXPECT_EQ(m.host.word(kReceive + 0x108), 0xAAAAAAAAu);
    EXPECT_EQ(m.host.word(kReceive + 0x20C), 8u);
    EXPECT_EQ(m.sifcmd(13, {0x56, packet, 16, 0, 0, 0}), id++);

    EXPECT_EQ(IopRpcBridge::followingTransferId(1), 2);
    EXPECT_EQ(IopRpcBridge::followingTransferId(0x7FFFFFFE), 0x7FFFFFFF);
    // The largest positive id is followed by 1, so an id can't be mistaken for the 0 that reports
    // a failure.
    EXPECT_EQ(IopRpcBridge::followingTransferId(0x7FFFFFFF), 1);
}

TEST(IopRpcBridge, DmaListsAreCheckedBeforeAnythingIsCopied) {
    const uint32_t list = 0x22000, source = 0x23000;
    // In the two-entry failures the first descriptor is good and only the second is refused, so an
    // untouched receive word shows that the whole list is checked before the first copy. Sizes of
    // 0 and -8 are no failure: those entries move nothing and the list still gets an id.
    const struct {
        const char* name;
        std::vector<uint32_t> descriptors;
        uint32_t count;
        const char* failure;  // null: a transfer id
    } cases[] = {
        {"count 0", {source, kReceive, 4, 0}, 0, "bad descriptor list"},
        {"count 33", {source, kReceive, 4, 0}, 33, "bad descriptor list"},
        {"all empty", {source, kReceive, 0, 0, source, kReceive + 4, static_cast<uint32_t>(-8), 0}, 2, nullptr},
        {"unowned source", {source, kReceive, 4, 0, 0x60000, kReceive + 4, 4, 0}, 2, "source not in owned IOP RAM"},
        {"destination past EE memory", {source, kReceive, 4, 0, source, 0x7FFFFFF0u, 4, 0}, 2,
         "EE destination out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bridge m;
        m.place(source, {0xC0FFEE});
        m.place(list, c.descriptors);
        const uint32_t v0 = m.sifman(7, {list, c.count});
        EXPECT_EQ(m.host.word(kReceive), 0xAAAAAAAAu) << "nothing copied";
        if (c.failure == nullptr) {
            EXPECT_EQ(v0, 1u);
            // The checks below are for the refused rows, which answer 0 and log their reason.
            continue;
        }
        EXPECT_EQ(v0, 0u);
        ASSERT_FALSE(m.host.lines.empty());
        EXPECT_NE(m.host.lines.back().find(std::string("[IOP] sceSifSetDma failed: ") + c.failure), std::string::npos)
            << m.host.lines.back();
        EXPECT_EQ(m.sifman(7, {list, 0}), 0u);
        EXPECT_EQ(m.sifcmd(12, {0x55, 0x60000, 16, 0, 0, 0}), 0u) << "unowned packet";
    }
    Bridge m;
    // A descriptor takes 16 bytes and only 8 are left between 0x1FFFF8 and the end of RAM.
    EXPECT_EQ(m.sifman(7, {0x1FFFF8, 1}), 0u);
    EXPECT_NE(m.host.lines.back().find("unreadable descriptors"), std::string::npos);
}

TEST(IopRpcBridge, CallsToTheEeSleepUntilCompleted) {
    Bridge m;
    auto& kernel = m.emulator.kernel();
    const uint32_t client = 0x24000;
    m.place(client, std::vector<uint32_t>(16, 0));
    // Binding sends a command that carries the client's address and the server id after four zero
    // words. It answers 0 before the EE side has replied.
    EXPECT_EQ(m.sifcmd(15, {client, 0x80000123u}), 0u);
    ASSERT_EQ(m.host.commands.size(), 1u);
    EXPECT_EQ(m.host.commands[0].id, 0x80000009u);
    EXPECT_EQ(m.host.commands[0].words, (std::vector<uint32_t>{0, 0, 0, 0, client, 0x80000123u}));
    // The host here never answers the bind, so the test stores the server's address in the client
    // itself. Calls read it from +36 and send it as their last word.
    m.memory().write32(client + 36, 0xEE5000);

    // A waiting call puts the current thread to sleep, so one has to be created and begun before
    // any call is made.
    const int32_t id = kernel.createHostThread(0x31000, 10, 0x800, 0, 0, 0, 0);
    ASSERT_GT(id, 0);
    IopThread* thread = kernel.beginNextReady(0, false);
    ASSERT_NE(thread, nullptr);
    // Returns the whole register file, unlike sifcmd, because the yield request matters as much as
    // v0. The last three arguments go through the stack.
    auto call = [&](uint32_t mode) {
        auto cpu = iop_services::callState(m.memory(), {client, 3, mode, 0x25000, 0x40, 0x26000, 0x80});
        EXPECT_TRUE(m.bridge().dispatchSifCmdImport(16, cpu));
        return cpu;
    };

    // A waiting call sleeps until the EE side completes it.
    auto cpu = call(0);
    // Zero means the call was sent, not that it has finished. The thread is asleep, and the yield
    // request makes the CPU leave it.
    EXPECT_EQ(cpu.gpr[kV0], 0u);
    EXPECT_TRUE(cpu.yieldRequested);
    EXPECT_EQ(thread->state, IopThread::Sleep);
    EXPECT_EQ(m.host.commands.back().id, 0x8000000Au);
    EXPECT_EQ(m.host.commands.back().words,
              (std::vector<uint32_t>{0, 0, 0, 0, client, 3, 0x25000, 0x40, 0x26000, 0x80, 0, 0xEE5000}));
    // A completion is matched by the client's exact address, so one for an address 4 bytes further
    // on wakes nobody.
    m.bridge().completeEeRpc(client + 4);
    EXPECT_EQ(thread->state, IopThread::Sleep) << "another client";
    m.bridge().completeEeRpc(client);
    EXPECT_EQ(thread->state, IopThread::Ready);
    EXPECT_FALSE(m.bridge().hasPendingEeCall(client));

    // Finished inside the send: no sleep. Not waiting: nothing recorded.
    thread->state = IopThread::Running;
    // The hook runs inside sendSifCommand, so the completion arrives before the call could go to
    // sleep. Sleeping afterwards would leave the thread waiting for a wake-up that has already
    // come.
    m.host.onCommand = [&](uint32_t) { m.bridge().completeEeRpc(client); };
    cpu = call(0);
    EXPECT_FALSE(cpu.yieldRequested);
    EXPECT_EQ(thread->state, IopThread::Running);
    m.host.onCommand = nullptr;
    // Mode 1 does not wait: the thread goes on, and a later completion would find nothing to wake.
    cpu = call(1);
    EXPECT_FALSE(cpu.yieldRequested);
    EXPECT_FALSE(m.bridge().hasPendingEeCall(client));

    // A refused send, or a client never bound to a server, answers -1 and leaves nothing pending.
    m.host.acceptCommands = false;
    cpu = call(0);
    EXPECT_EQ(cpu.gpr[kV0], 0xFFFFFFFFu);
    EXPECT_FALSE(m.bridge().hasPendingEeCall(client));
    EXPECT_EQ(thread->state, IopThread::Running);
    EXPECT_EQ(m.host.lines.back(), "[IOP] CallRpc to EE failed client=0x24000 server=0xee5000 rpc=0x3 ra=0x4321");
    m.host.acceptCommands = true;
    // Without a server address the call fails before anything is sent, which the unchanged command
    // count shows.
    m.memory().write32(client + 36, 0);
    const size_t sent = m.host.commands.size();
    EXPECT_EQ(call(0).gpr[kV0], 0xFFFFFFFFu);
    EXPECT_EQ(m.host.commands.size(), sent);
}

TEST(IopRpcBridge, EeDataIntoOwnedRamAndSifState) {
    Bridge m;
    const uint32_t destination = 0x27000;
    m.place(destination, std::vector<uint32_t>(8, 0x5A5A5A5Au));
    m.host.ee[0] = 0x11;
    m.host.ee[15] = 0x22;
    // The arguments after the first are the EE source, the IOP destination and the size. Only 16
    // of the 32 prepared bytes may change, so byte 16 must still be 0x5A.
    EXPECT_EQ(m.sifcmd(23, {0, kSend, destination, 16}), 0u);
    EXPECT_EQ(m.memory().read8(destination), 0x11u);
    EXPECT_EQ(m.memory().read8(destination + 15), 0x22u);
    EXPECT_EQ(m.memory().read8(destination + 16), 0x5Au);
    // Address 0x10 lies below the host's EE block, so the read is refused. The answer is 0, as on
    // success, and only the log line and the untouched destination tell them apart.
    EXPECT_EQ(m.sifcmd(23, {0, 0x10, destination, 16}), 0u);
    EXPECT_EQ(m.host.lines.back(), "[IOP] sceSifGetOtherData: EE source out of range");
    EXPECT_EQ(m.memory().read8(destination), 0x11u);
    const size_t lines = m.host.lines.size();
    EXPECT_EQ(m.sifcmd(23, {0, kSend, 0x70000, 16}), 0u) << "unowned destination";
    // A negative size and a destination the IOP does not own are dropped without a log line.
    EXPECT_EQ(m.sifcmd(23, {0, kSend, destination, static_cast<uint32_t>(-1)}), 0u);
    EXPECT_EQ(m.host.lines.size(), lines);
    EXPECT_EQ(m.memory().read8(0x70000), 0u);

    // Ordinal 29 reports whether ordinal 5 has been called: 0 before, 1 after, and 0 again once
    // the emulator is reset at the end.
    EXPECT_EQ(m.sifman(29, {}), 0u);
    EXPECT_EQ(m.sifman(5, {}), 0u);
    EXPECT_EQ(m.sifman(29, {}), 1u);
    EXPECT_EQ(m.sifman(8, {}), 0xFFFFFFFFu);
    EXPECT_EQ(m.sifman(40, {}), 0u);

    EXPECT_EQ(m.sifcmd(10, {0x20, 0x31000, 0x77}), 0u);
    uint32_t handler = 0, data = 0, gp = 0;
    ASSERT_TRUE(m.bridge().findCmdHandler(0x20, handler, data, gp));
    EXPECT_EQ(handler, 0x31000u);
    EXPECT_EQ(data, 0x77u);
    // The gp of the registering caller is kept with the handler, next to its address and data
    // word.
    EXPECT_EQ(gp, 0x12340u);
    m.sifcmd(11, {0x20});
    EXPECT_FALSE(m.bridge().findCmdHandler(0x20, handler, data, gp));
    // These ordinals are accepted and answer 0 whatever they are given, while 3 and 30 below are
    // not handled at all.
    for (const uint16_t nothing : {4, 9, 14, 18, 20, 21, 25, 27}) EXPECT_EQ(m.sifcmd(nothing, {1, 2, 3}), 0u);
    auto cpu = iop_services::callState(m.memory(), {});
    EXPECT_FALSE(m.bridge().dispatchSifCmdImport(3, cpu));
    EXPECT_FALSE(m.bridge().dispatchSifCmdImport(30, cpu));
    m.emulator.reset();
    EXPECT_EQ(m.sifman(29, {}), 0u);
}

}  // namespace
