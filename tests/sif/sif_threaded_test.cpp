// SIF commands from the IOP thread: they travel to the EE thread without waiting, and what they do
// there (an IOP memory write for a bind) takes the IOP lock like any other EE code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "iop/iop_subsystem.h"
#include "iop/ps2_iop_host_adapter.h"
#include "tests/sif/sif_test_support.h"

namespace {

using namespace sif_test;

std::atomic<uint64_t> seenWords{0};

TEST(SifThreaded, BindsSentFromTheIopThreadAreServedOnTheEeThread) {
    SifMachine m;
    m.put(0x1F00010u, {0, 0, 0});
    ASSERT_EQ(m.call(ps2_syscalls::SifRegisterRpc, {0x00200100u, 0x1234, 0x00150000u, 0x00230000u}), 0);
    const uint32_t client = m.rt()->allocateIopMemory(64, 64);
    ASSERT_NE(client, 0u);
    PS2IopHostAdapter& host = *m.rt()->iopHostAdapter();
    std::atomic<int> sent{0};
    std::atomic<int> batches{0};
    host.startIopThread([&](uint64_t) {
        std::vector<uint32_t> bind(8, 0);
        bind[0] = 24;
        bind[2] = 0x80000009u;
        bind[4] = client;
        bind[5] = 0x1234;
        batches.fetch_add(1);
        // The IOP side reads its client record as the module's code would, with the IOP lock held.
        uint32_t seen = 0;
        m.rt()->iopSubsystem()->readMemory(client + 36, &seen, 4);
        seenWords.fetch_add(seen);
        // Queued for the EE thread: true at once, whatever the EE side will answer.
        if (host.sendSifCommand(0x80000009u, bind.data(), 24)) sent.fetch_add(1);
        // The IOP runs on meanwhile; the EE side's write must wait for the lock, not land during this.
        const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
        while (std::chrono::steady_clock::now() < busyUntil) {
            m.rt()->iopSubsystem()->readMemory(client + 36, &seen, 4);
            seenWords.fetch_add(seen, std::memory_order_relaxed);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent.load() < 20 && std::chrono::steady_clock::now() < until) {
        host.advanceIop(4096);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    host.stopIopThread();
    host.serveEeRequests();
    EXPECT_GE(sent.load(), 20) << batches.load() << " batches";
    uint32_t bound = 0;
    ASSERT_TRUE(m.rt()->readIopMemory(client + 36, &bound, 4));
    EXPECT_EQ(bound, 0x00200100u);
}

}  // namespace
