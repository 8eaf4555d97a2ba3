// SIF commands both ways, SIF DMA into IOP memory, the reverse copy, the registers and the IOP heap
// and control calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <array>
#include <string>
#include <vector>

#include "iop/iop_subsystem.h"
#include "kernel/ps2_kernel_objects.h"
#include "runtime/ps2_memory.h"
#include "tests/sif/sif_test_support.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/occurrences.h"

namespace {

using namespace sif_test;

// Guest addresses in main memory, spaced so that the largest packet (112 bytes), 0x100 bytes of
// extra data and a list of 33 descriptors (33 * 16 = 528 bytes) cannot run into each other.
constexpr uint32_t kPacket = 0x00200000u;
constexpr uint32_t kExtra = 0x00201000u;
constexpr uint32_t kList = 0x00202000u;
constexpr uint32_t kData = 0x00210000u;
constexpr uint32_t kHandler = 0x00150000u;

// One send and what it must leave behind. A refused send has result 0 and keeps the 0x11111111
// fill in word0; an accepted one has result 1 and a written header.
struct SendCase {
    uint32_t size;
    int32_t extraSize;
    int32_t result;
    // Expected first packet word: the packet size in the low byte and the extra size above it. For
    // 16 bytes with 0x100 extra that is 16 | (0x100 << 8) = 0x10010.
    uint32_t word0;
};

TEST(SifCommands, KernelSendWritesTheHeaderAndTheExtraDataFirst) {
    SifMachine m;
    const uint32_t iop = m.rt()->allocateIopMemory(0x200, 64);
    ASSERT_NE(iop, 0u);
    // The pattern is zero at index 0x5A alone, so a copied block cannot be mistaken for the zeroed
    // IOP memory it replaces.
    for (uint32_t i = 0; i < 0x100; ++i) m.rdram()[kExtra + i] = static_cast<uint8_t>(i ^ 0x5A);
    const SendCase cases[] = {
        {15, 0, 0, 0x11111111u},       {113, 0, 0, 0x11111111u},     {16, 0, 1, 16u},
        {16, 0x100, 1, 0x10 | 0x10000u}, {112, 0x100, 1, 112 | 0x10000u},
        {16, 0x300000, 0, 0x11111111u},  // the IOP has no such range: refused before any copy
    };
    for (const SendCase& c : cases) {
        // Both sides are reset in each round. Without this the header or the copied block of an
        // earlier case would still be there and hide a refused send that wrote something, or an
        // accepted one that did not.
        std::memset(m.rdram() + kPacket, 0x11, 112);
        m.rt()->zeroIopMemory(iop, 0x100);
        // The IOP destination and the extra size are the fifth and sixth arguments, which go in
        // registers 8 and 9; the list given to call holds the first four.
        m.ctx.gpr[8].s64[0] = static_cast<int32_t>(iop);
        m.ctx.gpr[9].s64[0] = c.extraSize;
        EXPECT_EQ(m.call(ps2_syscalls::sceSifSendCmd, {0x80000123u, kPacket, c.size, kExtra}), c.result) << c.size;
        EXPECT_EQ(m.word(kPacket), c.word0) << c.size << "/" << c.extraSize;
        if (c.result == 1) {
            // The destination is passed in all cases but reaches the header only when there is
            // extra data; with extraSize 0 the word must be cleared to 0, not left at the fill.
            EXPECT_EQ(m.word(kPacket + 4), c.extraSize > 0 ? iop : 0u);
            EXPECT_EQ(m.word(kPacket + 8), 0x80000123u);
        }
        std::vector<uint8_t> seen(0x100);
        ASSERT_TRUE(m.rt()->readIopMemory(iop, seen.data(), seen.size()));
        // The comparison is tested in both directions: the block must match after an accepted send
        // with extra data, and must not match after a refused send or one without any.
        const bool copied = c.result == 1 && c.extraSize == 0x100;
        EXPECT_EQ(std::memcmp(seen.data(), m.rdram() + kExtra, 0x100) == 0, copied) << c.size;
    }
    // A packet that would run past main memory is refused whole.
    EXPECT_EQ(m.call(ps2_syscalls::sceSifSendCmd, {1, 0x01FFFFF8u, 16, 0}), 0);
}

TEST(SifCommands, IopPacketsBindCallOrReachTheGamesHandler) {
    SifMachine m;
    // An EE server the IOP binds to: its address lands at client + 36 in IOP memory.
    const uint32_t client = m.rt()->allocateIopMemory(64, 64);
    // The stack words that follow the four register arguments of the registration, at stack
    // pointer + 16. The last one is the queue; 0 leaves the server outside any chain.
    m.put(0x1F00010u, {0, 0, 0});
    ASSERT_EQ(m.call(ps2_syscalls::SifRegisterRpc, {0x00200100u, 0x1234, kHandler, 0x00230000u}), 0);
    // Bind packet by word: 0 is the size, 2 the command, 4 the IOP client's address and 5 the sid.
    // Word 5 ends at byte 24, so a 20-byte packet would not contain the sid.
    std::vector<uint32_t> bind(8, 0);
    bind[0] = 24;
    bind[2] = 0x80000009u;
    bind[4] = client;
    bind[5] = 0x1234;
    EXPECT_TRUE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x80000009u, bind.data(), 24));
    uint32_t bound = 0;
    ASSERT_TRUE(m.rt()->readIopMemory(client + 36, &bound, 4));
    EXPECT_EQ(bound, 0x00200100u);
    bind[5] = 0x9999;
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x80000009u, bind.data(), 24)) << "no server";
    // 20 bytes are no bind: the handler table is asked, which has nothing.
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x80000009u, bind.data(), 20));
    // A call whose server function is not translated is not served.
    std::vector<uint32_t> call(12, 0);
    // Word 11 is the server record, the last word of a 48-byte call packet. The record is
    // registered, but nothing was added to the function table for kHandler, so the call must fail
    // on the function and not on the record.
    call[11] = 0x00200100u;
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x8000000Au, call.data(), 48));
    // Sizes outside 16..112.
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 5, call.data(), 15));
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 5, call.data(), 113));

    // A handler whose address has no translated function: false, and nothing allocated.
    m.call(ps2_stubs::sceSifAddCmdHandler, {0x00000001u, 0x00160000u, 7});
    // Counted before the dispatch because a delivered packet is copied into a guest heap block; an
    // unchanged count shows that the handler is looked up before the copy is made.
    const auto blocks = m.rt()->guestHeapBlocks().size();
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 1, call.data(), 16));
    EXPECT_EQ(m.rt()->guestHeapBlocks().size(), blocks);
    // 0x80000001 is another entry than 0x00000001.
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x80000001u, call.data(), 16));
}

// Run by SifCommands.IopCallLinesStayWithinTheLogCap with KIVO_LOG_CAP=2 (read once a process).
TEST(SifCommandsChild, FourIopCalls) {
    // Skipping keeps these calls out of an ordinary run of the binary, where the cap would be
    // another one and nobody counts the lines.
    if (!std::getenv("KIVO_SIF_CALL_CHILD")) GTEST_SKIP() << "run by SifCommands.IopCallLinesStayWithinTheLogCap";
    SifMachine m;
    std::vector<uint32_t> call(12, 0);
    call[11] = 0x00200100u;
    // Four calls against a cap of 2 leave two to be suppressed. No server is registered in this
    // machine and the results are ignored, since the log lines are what counts.
    for (int i = 0; i < 4; ++i) ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x8000000Au, call.data(), 48);
}

// A driver on the IOP calls the EE at every tick of its own: the call lines stop at their cap, which
// KIVO_LOG_CAP replaces.
TEST(SifCommands, IopCallLinesStayWithinTheLogCap) {
    const auto child =
        child_process::runThisTestBinary("SifCommandsChild.FourIopCalls", {"KIVO_SIF_CALL_CHILD=1", "KIVO_LOG_CAP=2"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const auto count = [&](const std::string& what) { return testkit::occurrences(child.output, what); };
    // Two lines pass and the other two calls share a single notice, so suppression itself does not
    // fill the log.
    EXPECT_EQ(count("[sif] IOP call client="), 2u) << child.output;
    EXPECT_EQ(count("[log] ps2_stubs_sif.cpp:iop-call: further messages suppressed after 2"), 1u) << child.output;
}

TEST(SifCommands, HandlerRunsWithItsPacketCopyAndData) {
    SifMachine m;
    m.table.add(&RecordingFunction::fn, {kHandler});
    // The recorder's counters are static and shared by the tests in this binary, so they are reset
    // before use.
    RecordingFunction::calls = 0;
    // Address 0x1 has no function in the table. If this first entry stayed in force, the dispatch
    // would fail and the handler would never be recorded.
    m.call(ps2_stubs::sceSifAddCmdHandler, {0x12u, 0x1u, 1});
    m.call(ps2_stubs::sceSifAddCmdHandler, {0x12u, kHandler, 0x77});  // the second registration wins
    // Eight words, 32 bytes: the size in word 0, the command in word 2, and two payload words that
    // make the copy recognizable.
    std::vector<uint32_t> packet = {32, 0, 0x12, 0, 0xCAFE0001u, 0xCAFE0002u, 0, 0};
    bool queued = false;
    uint8_t seen[32] = {};
    m.runGuest(
        [&](uint8_t* rdram, R5900Context*, PS2Runtime* rt) {
            queued = ps2_stubs::dispatchSifCommand(rdram, rt, 0x12, packet.data(), 32);
            // The handler runs at the next switch: a vsync wait gives it one.
            ps2_syscalls::WaitVSyncTick(rdram, rt->eeScheduler()->currentContext(), rt, 1);
        },
        [&](R5900Context*) {
            // The first logged argument is the guest address of the packet copy, and the second,
            // checked below, is the registered data 0x77. The bytes are saved here and compared
            // after runGuest returns.
            const uint32_t copy = m.word(RecordingFunction::log);
            std::memcpy(seen, m.rdram() + copy, 32);
        });
    ASSERT_TRUE(queued);
    ASSERT_EQ(RecordingFunction::calls, 1);
    EXPECT_EQ(m.word(RecordingFunction::log + 4), 0x77u);
    EXPECT_EQ(std::memcmp(seen, packet.data(), 32), 0);
    // Freed blocks can stay in the list, so the flag of each block is checked instead of expecting
    // an empty list.
    for (const GuestHeapBlock& block : m.rt()->guestHeapBlocks()) {
        EXPECT_TRUE(block.free) << "the copy is freed after the handler";
    }

    // An exit forgets every handler and both buffers.
    m.call(ps2_stubs::sceSifSetCmdBuffer, {0x00280000u});
    // Setting a buffer returns the one it replaces, so 0x00290000 is current when the exit clears
    // it.
    EXPECT_EQ(m.call(ps2_stubs::sceSifSetCmdBuffer, {0x00290000u}), 0x00280000);
    m.call(ps2_stubs::sceSifExitCmd, {});
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetDataTable, {}), 0);
    EXPECT_FALSE(ps2_stubs::dispatchSifCommand(m.rdram(), m.rt(), 0x12, packet.data(), 32));
}

TEST(SifCommands, IopCallsToEeServersReplyIntoIopMemory) {
    SifMachine m;
    m.table.add(&RecordingFunction::fn, {kHandler});
    RecordingFunction::calls = 0;
    constexpr uint32_t kServerRecord = 0x00200100u;
    constexpr uint32_t kBuffer = 0x00230000u;
    constexpr uint32_t kReply = 0x00240000u;
    m.put(0x1F00010u, {0, 0, 0});
    ASSERT_EQ(m.call(ps2_syscalls::SifRegisterRpc, {kServerRecord, 0x1234, kHandler, kBuffer}), 0);
    const uint32_t send = m.rt()->allocateIopMemory(64, 64);
    const uint32_t receive = m.rt()->allocateIopMemory(64, 64);
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(m.rt()->writeIopMemory(send, data.data(), data.size()));
    // These bytes differ from the send data (1, 2, 3 and so on) that end up in the server's
    // buffer, so the comparison at the end tells which of the two was sent as the reply.
    for (uint32_t i = 0; i < 16; ++i) m.rdram()[kReply + i] = static_cast<uint8_t>(0xE0 + i);
    // What the server function returns: the address of its reply, which here is not the server's
    // buffer.
    RecordingFunction::result = kReply;
    // Call packet by word: 5 is the rpc number, 6 and 7 the send address and size, 8 and 9 the
    // receive address and size, 11 the server record. The send and receive addresses are in IOP
    // memory, the record in EE memory.
    std::vector<uint32_t> call(12, 0);
    call[0] = 48;
    call[2] = 0x8000000Au;
    call[4] = 0x1000;  // the IOP client record
    call[5] = 7;
    call[6] = send;
    call[7] = 64;
    call[8] = receive;
    call[9] = 16;
    call[11] = kServerRecord;
    bool served = false;
    // The dispatch returning true means the call was accepted. The server function is guest code,
    // so the caller has to wait and let it run before the reply can be checked.
    m.runGuest([&](uint8_t* rdram, R5900Context*, PS2Runtime* rt) {
        served = ps2_stubs::dispatchSifCommand(rdram, rt, 0x8000000Au, call.data(), 48);
        ps2_syscalls::WaitVSyncTick(rdram, rt->eeScheduler()->currentContext(), rt, 1);
    });
    ASSERT_TRUE(served);
    ASSERT_EQ(RecordingFunction::calls, 1);
    EXPECT_EQ(m.word(RecordingFunction::log), 7u);
    EXPECT_EQ(m.word(RecordingFunction::log + 4), kBuffer);
    EXPECT_EQ(m.word(RecordingFunction::log + 8), 64u);
    EXPECT_EQ(std::memcmp(m.rdram() + kBuffer, data.data(), 64), 0) << "the send data in the server's buffer";
    EXPECT_EQ(m.word(kServerRecord + 28), 0x1000u);
    uint8_t reply[16] = {};
    ASSERT_TRUE(m.rt()->readIopMemory(receive, reply, 16));
    EXPECT_EQ(std::memcmp(reply, m.rdram() + kReply, 16), 0);

    // A buffer 10 bytes before the end of main memory cannot take 64 bytes: refused, record untouched.
    ASSERT_EQ(m.call(ps2_syscalls::SifRegisterRpc, {kServerRecord, 0x1234, kHandler, 0x01FFFFF6u}), 0);
    // Read after the registration, since registering rewrites the record. The refused call names
    // client 0x2000, so an early write to the record would show up at +28.
    const uint32_t before = m.word(kServerRecord + 28);
    EXPECT_FALSE(ps2_syscalls::serveIopRpcCall(m.rdram(), m.rt(), 0x2000, 7, send, 64, receive, 16, kServerRecord));
    EXPECT_EQ(m.word(kServerRecord + 28), before);
    // A send size the IOP cannot hold is refused before any buffer of that size exists.
    ASSERT_EQ(m.call(ps2_syscalls::SifRegisterRpc, {kServerRecord, 0x1234, kHandler, kBuffer}), 0);
    // Added to the send address in 32 bits, 0xFFFFFFF0 wraps to 16 bytes below it, so a check of
    // the end address alone would not catch this size.
    EXPECT_FALSE(ps2_syscalls::serveIopRpcCall(m.rdram(), m.rt(), 0x2000, 7, send, 0xFFFFFFF0u, receive, 16,
                                               kServerRecord));
}

// Writes the list as the guest lays it out, 16 bytes a descriptor: source, IOP destination, size
// and a fourth word that is 0 in these tests. The count is not part of the list; callers pass it
// separately.
void putDescriptors(SifMachine& m, const std::vector<std::array<uint32_t, 4>>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        m.put(kList + 16 * static_cast<uint32_t>(i), {list[i][0], list[i][1], list[i][2], list[i][3]});
    }
}

TEST(SifDma, DescriptorsAreCheckedWholeBeforeAnyCopy) {
    SifMachine m;
    const uint32_t iop = m.rt()->allocateIopMemory(0x10000, 64);
    ASSERT_NE(iop, 0u);
    for (uint32_t i = 0; i < 0x2000; ++i) m.rdram()[kData + i] = static_cast<uint8_t>(i * 7);
    uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    ASSERT_NE(scratchpad, nullptr);
    std::memset(scratchpad, 0x3C, 64);

    struct Case {
        const char* name;
        std::vector<std::array<uint32_t, 4>> list;
        uint32_t count;
        bool succeeds;
    };
    // The cases share one IOP block and run in order, so the memory checked after the loop is what
    // the last successful case left at each address. A refused case that copied anything would
    // overwrite it.
    const Case cases[] = {
        {"count 0", {{kData, iop, 16, 0}}, 0, false},
        {"count 33", std::vector<std::array<uint32_t, 4>>(33, {kData, iop, 16, 0}), 33, false},
        {"zero and negative sizes are skipped", {{kData, iop, 0, 0}, {kData, iop, 0xFFFFFFF0u, 0}}, 2, true},
        {"two blocks", {{kData, iop, 0x1000, 0}, {kData + 0x1000, iop + 0x1000, 0x1000, 0}}, 2, true},
        {"scratchpad at 0x70000000", {{0x70000000u, iop + 0x2000, 64, 0}}, 1, true},
        {"scratchpad mirror at 0xF0000000", {{0xF0000000u, iop + 0x2000, 64, 0}}, 1, false},
        {"source past 32 MiB of its window", {{0x01FFFFF0u, iop, 0x20, 0}}, 1, true},
        {"IOP range outside RAM", {{kData, 0x1FFFF0u, 0x20, 0}}, 1, false},
        {"wild source", {{0x50000000u, iop, 16, 0}}, 1, false},
        {"more than 32 MiB", {{kData, iop, 0x2000001u, 0}}, 1, false},
    };
    int32_t lastId = 0;
    for (const Case& c : cases) {
        putDescriptors(m, c.list);
        const int32_t id = m.call(ps2_stubs::sceSifSetDma, {kList, c.count});
        EXPECT_EQ(id != 0, c.succeeds) << c.name;
        // Ids grow by one per accepted list. A refused list uses none up, and a list whose
        // descriptors are all skipped still gets one.
        if (id != 0) {
            if (lastId != 0) {
                EXPECT_EQ(id, lastId + 1) << c.name;
            }
            lastId = id;
        }
    }
    std::vector<uint8_t> seen(0x2000);
    ASSERT_TRUE(m.rt()->readIopMemory(iop, seen.data(), 0x2000));
    // The first 0x20 bytes are left out because the case with the source at 0x01FFFFF0 overwrote
    // them after the two blocks were copied: 0x2000 - 0x20 = 0x1FE0 bytes remain.
    EXPECT_EQ(std::memcmp(seen.data() + 0x20, m.rdram() + kData + 0x20, 0x1FE0), 0);
    EXPECT_EQ(std::memcmp(seen.data(), m.rdram() + 0x01FFFFF0u, 16), 0) << "the source wraps at the 32 MiB mirror";
    ASSERT_TRUE(m.rt()->readIopMemory(iop + 0x2000, seen.data(), 64));
    EXPECT_EQ(seen[0], 0x3C);
    // The last id already reads -1 with no wait in between: the copy is over when the call that
    // started it returns.
    EXPECT_EQ(m.call(ps2_stubs::sceSifDmaStat, {static_cast<uint32_t>(lastId)}), -1);
}

TEST(SifDma, LinesAreCappedAndStaleRepeatsTraced) {
    // The test runs itself again in a child process. This variable selects the part that produces
    // the lines, and its early return keeps the child from starting another child.
    if (std::getenv("SIF_DMA_CHILD") != nullptr) {
        SifMachine m;
        const uint32_t iop = m.rt()->allocateIopMemory(0x1000, 64);
        std::memset(m.rdram() + kData, 0x42, 0x800);
        // Each size is sent twice with the same source, destination and data, so the second of a
        // pair is a stale repeat. 0x3FF and 0x400 lie on either side of the smallest traced size.
        for (uint32_t size : {0x800u, 0x800u, 0x3FFu, 0x3FFu, 0x400u, 0x400u}) {
            m.put(kList, {kData, iop, size, 0});
            m.call(ps2_stubs::sceSifSetDma, {kList, 1});
        }
        std::memset(m.rdram() + kData + 0x1000, 0, 0x800);
        for (int i = 0; i < 2; ++i) {
            m.put(kList, {kData + 0x1000, iop, 0x800, 0});
            m.call(ps2_stubs::sceSifSetDma, {kList, 1});
        }
        // A huge count reads 33 descriptors at most, and the lines stop at their cap.
        for (int i = 0; i < 10; ++i) m.call(ps2_stubs::sceSifSetDma, {kList, 0x7FFFFFFFu});
        return;
    }
    const auto r = child_process::runThisTestBinary("SifDma.LinesAreCapped*", {"SIF_DMA_CHILD=1", "KIVO_TRACE_STALE_DMA=1"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = r.output.find(needle); at != std::string::npos; at = r.output.find(needle, at + 1)) ++n;
        return n;
    };
    // The second 0x800 and the second 0x400 repeat; 1023 bytes are not traced, zeros never stale.
    EXPECT_EQ(count("[sif:stale]"), 2u) << r.output;
    // The second number counts the traced transfers so far. The repeat of 0x800 is the second of
    // them; the 0x3FF pair is not counted, so the repeat of 0x400 is the fourth.
    EXPECT_NE(r.output.find("(1 of 2)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(2 of 4)"), std::string::npos) << r.output;
    // 6 sized transfers, 2 of zeros and 10 with the huge count make 18 calls. Their descriptors
    // number at most 8 + 10 * 33 = 338, enough to pass the cap of 256 on descriptor lines.
    EXPECT_EQ(count("[sceSifSetDma:CALL]"), 18u);
    EXPECT_LE(count("[sceSifSetDma:DESC]"), 256u);
    EXPECT_NE(r.output.find("sceSifSetDma:DESC: further messages suppressed"), std::string::npos);
}

TEST(SifOtherData, CopiesBackAndWritesTheRecordOnlyWhereItMaps) {
    SifMachine m;
    const uint32_t iop = m.rt()->allocateIopMemory(0x100, 64);
    std::vector<uint8_t> bytes(0x40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_TRUE(m.rt()->writeIopMemory(iop, bytes.data(), bytes.size()));
    const uint32_t record = 0x00200000u;
    // Marker values in the three words that a successful copy fills with source, destination and
    // size, so an untouched record can be told from a written one.
    m.put(record + 16, {1, 2, 3});
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {record, iop, kData, 0}), 0);
    EXPECT_EQ(m.word(record + 16), 1u) << "size 0 leaves the record alone";
    // One byte more than 32 MiB, the same limit as for a DMA descriptor.
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {record, iop, kData, 0x2000001u}), -1);
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {record, iop, kData, 0x40}), 0);
    EXPECT_EQ(std::memcmp(m.rdram() + kData, bytes.data(), 0x40), 0);
    EXPECT_EQ(m.word(record + 16), iop);
    EXPECT_EQ(m.word(record + 20), kData);
    EXPECT_EQ(m.word(record + 24), 0x40u);
    // A wild record: the copy happens, byte 0 stays.
    m.rdram()[0] = 0x5A;
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {0x50000000u, iop, kData, 0x40}), 0);
    EXPECT_EQ(m.rdram()[0], 0x5A);
    // 0x1FFFF0 + 0x40 = 0x200030, which is 0x30 bytes beyond the 2 MiB of IOP memory.
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {record, 0x1FFFF0u, kData, 0x40}), -1) << "past IOP RAM";
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetOtherData, {record, iop, 0xF0000000u, 0x40}), -1) << "scratchpad mirror";
}

TEST(SifRegisters, DefaultsPreviousValuesAndSoftwareRegisters) {
    SifMachine m;
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetReg, {4}), 0x20000);
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetReg, {3}), 0);
    EXPECT_EQ(m.call(ps2_stubs::sceSifSetReg, {0x80000000u, 5}), 0);
    // Setting a register returns its previous value: 0 the first time, then the 5 stored by the
    // line above.
    EXPECT_EQ(m.call(ps2_stubs::sceSifSetReg, {0x80000000u, 6}), 5);
    EXPECT_EQ(m.call(ps2_stubs::sceSifSetSreg, {9, 0xFFFFFFFFu}), 0);
    // This -1 is the stored 0xFFFFFFFF read as a signed number, not an error code.
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetSreg, {9}), -1);
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetReg, {9}), 0) << "software registers are apart";
    // The reset must clear both sets: register 0x80000000 still held 6 and software register 9
    // held 0xFFFFFFFF.
    ps2_stubs::resetSifState();
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetReg, {0x80000000u}), 0);
    EXPECT_EQ(m.call(ps2_stubs::sceSifGetSreg, {9}), 0);
}

TEST(SifIopControl, HeapAddressesAndFixedAnswers) {
    SifMachine m;
    const int32_t block = m.call(ps2_stubs::sceSifAllocIopHeap, {0x1000});
    ASSERT_NE(block, 0);
    EXPECT_EQ(block % 64, 0);
    EXPECT_EQ(m.call(ps2_stubs::sceSifFreeIopHeap, {static_cast<uint32_t>(block)}), 0);
    // The first free gave the block up, so a second free of the same address is refused with -1.
    EXPECT_EQ(m.call(ps2_stubs::sceSifFreeIopHeap, {static_cast<uint32_t>(block)}), -1);
    const int32_t sys = m.call(ps2_stubs::sceSifAllocSysMemory, {0, 0x800, 0});
    EXPECT_NE(sys, 0);
    EXPECT_EQ(m.call(ps2_stubs::sceSifFreeSysMemory, {static_cast<uint32_t>(sys)}), 0);
    m.call(ps2_stubs::sceSifGetIopAddr, {0x80001000u});
    // The address comes back unchanged but sign-extended, so the whole 64-bit register is
    // compared; the 32-bit result of call would not show the upper half.
    EXPECT_EQ(m.ctx.gpr[2].u64[0], 0xFFFFFFFF80001000ull);
    // The count is taken first and compared as a difference, so resets made while the machine was
    // set up do not matter and the reboot must add exactly one.
    const uint64_t resets = m.rt()->iopSubsystem()->resetCount();
    EXPECT_EQ(m.call(ps2_stubs::sceSifRebootIop, {}), 1);
    EXPECT_EQ(m.rt()->iopSubsystem()->resetCount(), resets + 1);
    EXPECT_EQ(m.call(ps2_stubs::sceSifIsAliveIop, {}), 1);
    EXPECT_EQ(m.call(ps2_stubs::sceSifSyncIop, {}), 1);
}

}  // namespace
