// The IOP link's host side: the EE address map the IOP copies through, host files, RPC slots, call
// scopes, and the IOP thread's hand-over of EE cycles and requests carried back to the EE thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/guest_kit.h"

namespace {

struct RangeCase {
    uint32_t address;
    uint32_t size;
    bool maps;
};

TEST(SifHostAdapter, GuestRangeRefusesWildAndSplitRanges) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    // A range must be contiguous in host memory. 0x01FFFFF0 + 16 ends exactly at 32 MiB and fits,
    // while 32 bytes would go on in the mirror, which is back at offset 0. Size 0 is accepted at a
    // mapped address but refused at 0x50000000.
    const RangeCase cases[] = {
        {0x01FFFFF0u, 16, true},   {0x01FFFFF0u, 32, false},  // across the 32 MiB mirror
        {0xFFFFFFF0u, 32, false},                             // past 0xFFFFFFFF
        {0x50000000u, 1, false},   {0x50000000u, 0, false},   // outside every window: never byte 0
        {0xC0000000u, 4, false},   {0x40000000u, 4, false},
        {0x02000010u, 4, true},    {0xA0100000u, 4, true},    {0x3FFFFFFCu, 4, true},
        {0x1FFFFFFFu, 2, false},   {0x00000000u, 0, true},
    };
    uint8_t* rdram = machine.rt()->guestMemory();
    for (const RangeCase& c : cases) {
        // Starts as a non-null junk pointer, so the nullptr check below proves that a refusal
        // clears it.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(host.guestRange(c.address, c.size, out), c.maps) << std::hex << c.address << "+" << c.size;
        if (c.maps) {
            uint32_t offset = 0;
            ASSERT_TRUE(host.normalizeGuestAddress(c.address, offset));
            EXPECT_EQ(out, rdram + offset);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    // A wild one-byte write leaves byte 0 alone.
    rdram[0] = 0x5A;
    const uint8_t byte = 0xEE;
    // 0x50000000 normalises to offset 0, so a write that trusted the offset alone would land on
    // byte 0.
    EXPECT_FALSE(host.writeGuest(0x50000000u, &byte, 1));
    EXPECT_EQ(rdram[0], 0x5A);

    struct NormalizeCase {
        uint32_t address;
        bool result;
        uint32_t offset;
    };
    // A true result does not mean the address is mapped: 0x50000000 gives true with offset 0, and
    // guestRange is what refuses it. The two scratchpad addresses give false, and the offset is
    // still set to 0.
    const NormalizeCase normalized[] = {{0x02000010u, true, 0x10},   {0xA0100000u, true, 0x100000},
                                        {0x50000000u, true, 0},      {0x70000010u, false, 0},
                                        {0xF0000010u, false, 0},     {0x2000FFFFu, true, 0xFFFF}};
    for (const NormalizeCase& c : normalized) {
        uint32_t offset = 99;
        EXPECT_EQ(host.normalizeGuestAddress(c.address, offset), c.result) << std::hex << c.address;
        EXPECT_EQ(offset, c.offset) << std::hex << c.address;
    }

    uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
    if (scratchpad != nullptr) {
        // The pattern 1 to 16 has no zero byte, so a read that leaves the zeroed buffers untouched
        // cannot pass. Both address forms must reach these same bytes.
        for (int i = 0; i < 16; ++i) scratchpad[0x10 + i] = static_cast<uint8_t>(i + 1);
        uint8_t low[16] = {}, high[16] = {};
        EXPECT_TRUE(host.readGuest(0x70000010u, low, 16));
        EXPECT_TRUE(host.readGuest(0xF0000010u, high, 16));
        EXPECT_EQ(std::memcmp(low, scratchpad + 0x10, 16), 0);
        EXPECT_EQ(std::memcmp(high, scratchpad + 0x10, 16), 0);
        // 0x3FF0 + 32 = 0x4010, which is 16 bytes beyond the 16 KiB scratchpad.
        EXPECT_FALSE(host.readGuest(0x70003FF0u, low, 32)) << "past the scratchpad";
    }
}

TEST(SifHostAdapter, HostFilesKeepTheirOpenSize) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kivo_sif_host_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "data.bin";
    // The temporary stream closes at the end of the statement, so all ten bytes are in the file
    // before it is opened below.
    std::ofstream(file, std::ios::binary) << "0123456789";

    EXPECT_EQ(host.openHostFile(dir.native()), 0u) << "a directory is no file";
    EXPECT_EQ(host.openHostFile((dir / "missing").native()), 0u);
    EXPECT_EQ(host.openHostFile(""), 0u);
    const uint64_t first = host.openHostFile(file.native());
    const uint64_t second = host.openHostFile(file.native());
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);

    // The file now has 14 bytes, but an open handle keeps reporting the 10 it had when opened.
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    uint64_t size = 0;
    EXPECT_TRUE(host.hostFileSize(first, size));
    EXPECT_EQ(size, 10u);

    char buffer[8] = {};
    uint64_t got = 99;
    // Offset 6 plus 4 bytes ends exactly at the recorded size. A read from beyond the end still
    // succeeds with 0 bytes; false is kept for an offset of 2^63, a null buffer or a closed
    // handle.
    EXPECT_TRUE(host.readHostFile(first, 6, buffer, 4, got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_TRUE(host.readHostFile(first, 100, buffer, 4, got));
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(host.readHostFile(first, 1ull << 63, buffer, 4, got));
    EXPECT_FALSE(host.readHostFile(first, 0, nullptr, 4, got));

    host.closeHostFile(first);
    // A second close of the same handle is accepted. Afterwards the size query fails and resets
    // its output from 10 to 0.
    host.closeHostFile(first);
    EXPECT_FALSE(host.hostFileSize(first, size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(host.readHostFile(first, 0, buffer, 1, got));
    host.closeHostFile(second);
    std::filesystem::remove_all(dir);
}

TEST(SifHostAdapter, RpcSlotsRotate) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    // The slot counters are globals that outlive a machine, so they are reset to make the expected
    // addresses independent of earlier tests.
    g_rpc_packet_index = 0;
    g_rpc_server_index = 0;
    uint8_t* rdram = machine.rt()->guestMemory();
    // Fills two 64-byte slots with 0xFF, so the zero in each slot's last byte shows that handing
    // out a slot clears it.
    std::memset(rdram + 0x20000, 0xFF, 128);
    const uint32_t a = host.allocateIopHandle(kivo::iop::IopHandleKind::RpcPacket);
    const uint32_t b = host.allocateIopHandle(kivo::iop::IopHandleKind::RpcPacket);
    EXPECT_EQ(a, 0x20000u);
    EXPECT_EQ(b, 0x20040u);
    EXPECT_EQ(rdram[0x20000 + 63], 0u);
    EXPECT_EQ(rdram[0x20040 + 63], 0u);
    // Two slots are already taken, so this brings the count to 1024. 1024 * 64 = 0x10000 bytes
    // reach up to 0x30000, where the other kind's slots begin, so the next packet slot must wrap
    // to 0x20000.
    for (int i = 2; i < 1024; ++i) host.allocateIopHandle(kivo::iop::IopHandleKind::RpcPacket);
    EXPECT_EQ(host.allocateIopHandle(kivo::iop::IopHandleKind::RpcPacket), 0x20000u) << "the 1025th";
    // This kind has its own counter and moves in steps of 0x80 bytes, unaffected by the packet
    // slots used above.
    EXPECT_EQ(host.allocateIopHandle(static_cast<kivo::iop::IopHandleKind>(2)), 0x30000u);
    EXPECT_EQ(host.allocateIopHandle(static_cast<kivo::iop::IopHandleKind>(2)), 0x30080u);
    EXPECT_EQ(host.memoryCard(kivo::iop::MemoryCardRequest{15, {}}), -1) << "no such card operation";
}

TEST(SifHostAdapter, CallScopesNestAndRestore) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    R5900Context outerContext, innerContext;
    EXPECT_EQ(host.currentToken(), 0u);
    {
        auto outer = host.enterCall(&outerContext, machine.rt()->guestMemory());
        EXPECT_EQ(outer.token(), 1u);
        {
            auto inner = host.enterCall(&innerContext, machine.rt()->guestMemory());
            EXPECT_EQ(inner.token(), 2u);
            EXPECT_EQ(host.boundCallContext(), &innerContext);
            // The move hands over the duty to end the call. When the block closes, the moved-to
            // scope restores the outer call and the emptied `inner` must not end anything a second
            // time.
            PS2IopHostAdapter::CallScope moved(std::move(inner));
            EXPECT_EQ(host.currentToken(), 2u);
        }
        EXPECT_EQ(host.currentToken(), 1u);
        EXPECT_EQ(host.boundCallContext(), &outerContext);
    }
    EXPECT_EQ(host.currentToken(), 0u);
    EXPECT_EQ(host.boundCallContext(), nullptr);
    // Tokens are not reused: the third call gets 3 although 1 and 2 have ended. Null pointers
    // still open a scope.
    auto third = host.enterCall(nullptr, nullptr);
    EXPECT_EQ(third.token(), 3u);
}

TEST(SifHostAdapter, HandOverRunsInBatchesAndDrainsOnStop) {
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    std::atomic<uint64_t> ran{0};
    host.startIopThread([&ran](uint64_t n) { ran += n; });
    host.advanceIop(1023);
    EXPECT_EQ(host.localIopCycles(), 1023u) << "fewer than 1024 stay on the EE side";
    // 1023 + 1 reaches the batch size of 1024, so the whole local count goes to the IOP thread at
    // once.
    host.advanceIop(1);
    EXPECT_EQ(host.localIopCycles(), 0u);
    host.advanceIop(500);
    EXPECT_EQ(host.localIopCycles(), 500u);
    {
        auto lock = host.lockIop();  // hands the local cycles over and catches the IOP up
        EXPECT_TRUE(lock.holds());
        // 1024 + 500 = 1524. The exact count can be checked here because the lock is granted only
        // after the IOP has run everything handed over.
        EXPECT_EQ(ran.load(), 1524u);
    }
    host.advanceIop(5000);
    host.stopIopThread();
    EXPECT_EQ(ran.load(), 6524u) << "a stop runs what was pending";
    host.stopIopThread();
    EXPECT_FALSE(host.lockIop().holds()) << "inline again";
}

TEST(SifHostAdapter, IopThreadReachesTheEeWhileItWaitsForTheLock) {
    guest_kit::GuestMachine machine;
    PS2Runtime& rt = *machine.rt();
    PS2IopHostAdapter& host = *rt.iopHostAdapter();
    // Set up before the IOP thread starts, because its batch allocates from this heap.
    rt.configureGuestHeap(0x00400000u, 0x00800000u);
    std::atomic<uint32_t> allocated{0};
    std::atomic<bool> wrote{false};
    std::atomic<bool> reentered{false};
    const uint32_t word = 0xC0FFEE00u;
    host.startIopThread([&](uint64_t) {
        // IOP-side code that locks again passes straight through.
        uint32_t iopWord = 0;
        reentered = host.readIopMemory(0x1000, &iopWord, 4) && !host.lockIop().holds();
        // This runs on the IOP thread with the IOP lock held, and the request has to be answered
        // by the EE thread.
        allocated = host.allocateGuest(64, 16);
        wrote = host.writeGuest(0x00100000u, &word, 4);
    });
    host.advanceIop(16384);
    uint32_t back = 0;
    // The EE thread has to serve requests while it waits in lockIop. If it only blocked, each
    // thread would wait for the other: the IOP for its answer, the EE for the lock.
    while (allocated.load() == 0) {
        auto lock = host.lockIop();
        if (allocated.load() == 0) std::this_thread::yield();
    }
    // The loop above waits for the allocation alone, so the guest write may still be under way.
    // `wrote` and the memory are read only after the stop has let the batch finish.
    host.stopIopThread();
    EXPECT_TRUE(reentered.load());
    EXPECT_NE(allocated.load(), 0u);
    EXPECT_TRUE(wrote.load());
    std::memcpy(&back, rt.guestMemory() + 0x00100000u, 4);
    EXPECT_EQ(back, word);
}

TEST(SifHostAdapter, BacklogLimitChild) {
    // The bound checked below depends on the backlog limit the parent test passes in the
    // environment, so a plain run of the binary skips this test.
    if (std::getenv("KIVO_SIF_BACKLOG_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    guest_kit::GuestMachine machine;
    PS2IopHostAdapter& host = *machine.rt()->iopHostAdapter();
    std::atomic<uint64_t> ran{0};
    host.startIopThread([&ran](uint64_t n) { ran += n; });
    // Twice the limit of 0x10000, so the call can return only after the IOP has run at least half
    // of it.
    host.advanceIop(0x20000);
    EXPECT_LE(host.pendingIopCycles(), 0x10000u) << "the EE waited for the IOP";
    host.stopIopThread();
    // Waiting delays cycles but drops none.
    EXPECT_EQ(ran.load(), 0x20000u);
}

TEST(SifHostAdapter, BacklogLimitIsAnnounced) {
    const auto child = child_process::runThisTestBinary(
        "SifHostAdapter.BacklogLimitChild", {"KIVO_SIF_BACKLOG_CHILD=1", "KIVO_IOP_MAX_BACKLOG=0x10000"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // 0x10000 is printed as 65536. A skipped child would also exit with 0, so this line is what
    // shows that the limit was in force.
    EXPECT_NE(child.output.find("[iop] the EE waits when the IOP is more than 65536 EE cycles behind"),
              std::string::npos)
        << child.output;
}

}  // namespace
