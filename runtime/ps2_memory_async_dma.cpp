// The asynchronous DMA thread (KIVO_ASYNC_DMA=1): GIF and VIF1 transfer lists run on a host thread of
// their own while "GameThread" goes on with guest code. The thread never touches channel registers;
// what a job finished is applied on "GameThread" at the next DMA register access or drain, in the
// order the jobs finished, so the guest sees the same completions as with the switch off.
#include "runtime/ps2_memory.h"

#include <algorithm>

#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_env.h"

namespace {

thread_local bool t_onAsyncDmaThread = false;

}  // namespace

bool PS2Memory::asyncDmaEnabled() {
    static const bool enabled = kivo::env::flagOn("KIVO_ASYNC_DMA");
    return enabled;
}

bool PS2Memory::onAsyncDmaThread() { return t_onAsyncDmaThread; }

bool PS2Memory::enqueueAsyncDma() {
    if (!asyncDmaEnabled()) return false;
    if (!vif0Transfers.empty()) {
        // VIF0 always runs on the caller, after everything the thread was given before it.
        waitAsyncDmaIdle();
        return false;
    }
    if (gifTransfers.empty() && vif1Transfers.empty()) return false;

    uint32_t fifo = 0;
    for (const PendingTransfer& t : gifTransfers)
        fifo = std::min<uint32_t>(16u, fifo + (t.data.empty() ? t.qwc : static_cast<uint32_t>(t.data.size() / 16u)));
    if (fifo != 0) {
        uint32_t& stat = ioRegisters[ps2_dma::kGifStat];
        stat = (stat & 0xE0FFFFFFu) | (fifo << 24);
    }

    asyncJobChannels.push_back((gifTransfers.empty() ? 0u : 4u) | (vif1Transfers.empty() ? 0u : 2u));
    AsyncDmaJob job;
    job.gif = std::move(gifTransfers);
    job.vif1 = std::move(vif1Transfers);
    gifTransfers.clear();
    vif1Transfers.clear();
    // The job owns copies of its source data: guest code may rewrite the buffers at once.
    for (PendingTransfer& t : job.gif) snapshotTransfer(t);
    for (PendingTransfer& t : job.vif1) snapshotTransfer(t);

    if (asyncDmaEnqueueHook) asyncDmaEnqueueHook();
    {
        std::lock_guard<std::mutex> lock(asyncDmaMutex);
        if (!asyncDmaThread.joinable()) asyncDmaThread = std::thread([this] { asyncDmaLoop(); });
        asyncDmaJobs.push_back(std::move(job));
        ++asyncDmaInFlight;
    }
    asyncDmaWork.notify_one();
    return true;
}

void PS2Memory::asyncDmaLoop() {
    t_onAsyncDmaThread = true;
    for (;;) {
        AsyncDmaJob job;
        {
            std::unique_lock<std::mutex> lock(asyncDmaMutex);
            asyncDmaWork.wait(lock, [this] { return !asyncDmaJobs.empty() || asyncDmaStop; });
            // Jobs queued before the stop still run.
            if (asyncDmaJobs.empty()) return;
            job = std::move(asyncDmaJobs.front());
            asyncDmaJobs.pop_front();
        }
        std::vector<PendingTransfer> noVif0;
        const uint32_t flags = processTransferLists(job.gif, noVif0, job.vif1, false);
        {
            std::lock_guard<std::mutex> lock(asyncDmaMutex);
            asyncDmaCompletions.push_back(flags);
        }
        // The job counts as in flight until its done hook has returned: a caller that waited for
        // idle may tear down what the hook reaches (the scheduler it posts to).
        if (asyncDmaDoneHook) asyncDmaDoneHook();
        {
            std::lock_guard<std::mutex> lock(asyncDmaMutex);
            --asyncDmaInFlight;
        }
        asyncDmaIdle.notify_all();
    }
}

void PS2Memory::waitAsyncDmaIdle() {
    if (!asyncDmaEnabled() || onAsyncDmaThread()) return;
    {
        std::unique_lock<std::mutex> lock(asyncDmaMutex);
        asyncDmaIdle.wait(lock, [this] { return asyncDmaInFlight == 0; });
    }
    applyAsyncDmaCompletions();
}

void PS2Memory::applyAsyncDmaCompletions() {
    if (!asyncDmaEnabled() || onAsyncDmaThread()) return;
    std::vector<uint32_t> finished;
    {
        std::lock_guard<std::mutex> lock(asyncDmaMutex);
        finished.swap(asyncDmaCompletions);
    }
    for (uint32_t flags : finished) {
        // Jobs finish in the order they were queued: each completion ends the oldest job.
        if (!asyncJobChannels.empty()) asyncJobChannels.pop_front();
        applyTransferCompletion(flags);
    }
}
