// The guest dump's IOP memory with the IOP on its own thread (KIVO_IOP_THREAD=1): the dump reads it
// under the IOP lock, as every other reader of IOP memory does, while another thread keeps writing it
// under that lock. Run under ThreadSanitizer in CI, which reports the unlocked read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_dumps.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

TEST(IopThreadDump, GuestDumpReadsIopMemoryUnderTheIopLock) {
    ::setenv("KIVO_IOP_THREAD", "1", 1);
    auto runtime = std::make_unique<PS2Runtime>();
    ::unsetenv("KIVO_IOP_THREAD");
    ASSERT_TRUE(runtime->memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime->iopHostAdapter()->iopThreadRunning());

    // Each write fills one 16-byte line with one number, so a dump taken in the middle of a write
    // shows two numbers in that line.
    constexpr uint32_t kLine = 0x1000;
    // The writer plays "GameThread": its first hand-over of EE cycles makes it the EE side of the IOP
    // lock, and the dumps come from another thread, as the frame loop's do.
    std::atomic<bool> stop{false}, ready{false};
    std::thread writer([&] {
        runtime->advanceIopEeCycles(1000);
        ready.store(true);
        for (uint32_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
            const uint32_t line[4] = {n, n, n, n};
            ASSERT_TRUE(runtime->writeIopMemory(kLine, line, sizeof line));
            runtime->advanceIopEeCycles(1000);
        }
    });
    while (!ready.load()) std::this_thread::yield();
    for (int dump = 0; dump < 5; ++dump) {
        const std::vector<GuestDumpPart> parts = collectGuestDump("kivo_iop_dump", runtime->memory());
        const GuestDumpPart* iop = nullptr;
        for (const GuestDumpPart& part : parts)
            if (part.path == "kivo_iop_dump.iop") iop = &part;
        ASSERT_NE(iop, nullptr);
        ASSERT_GE(iop->bytes.size(), kLine + 16u);
        uint32_t line[4];
        std::memcpy(line, iop->bytes.data() + kLine, sizeof line);
        EXPECT_TRUE(line[0] == line[1] && line[1] == line[2] && line[2] == line[3])
            << "a dump in the middle of a write: " << line[0] << " " << line[1] << " " << line[2] << " " << line[3];
    }
    stop.store(true);
    writer.join();
    runtime.reset();
}

}  // namespace
