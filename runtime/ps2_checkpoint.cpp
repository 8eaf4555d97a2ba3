// The runtime's face of the scheduler's cycle accounting for translated code: the slow half of the
// loop back-edge checkpoint, the idle-loop checkpoint, the vsync wait offered to host code and the
// event entry for other host threads.
#include "runtime/ps2_runtime.h"

#include <stdexcept>

#include "runtime/ee_scheduler.h"

constinit thread_local uint64_t g_guestUnwinds __attribute__((tls_model("local-exec"))) = 0;

bool PS2Runtime::eeCheckpointDueSlow() {
    const bool due = scheduler->checkpointDueSlow();
    if (due) ++g_guestUnwinds;
    return due;
}

bool PS2Runtime::eeWaitLoopCheckpoint() {
    const bool due = scheduler->waitLoopCheckpoint();
    if (due) ++g_guestUnwinds;
    return due;
}

void PS2Runtime::eeWaitVSyncTicks(uint32_t ticks, uint32_t resumePc) {
    if (scheduler->currentThread() == nullptr) {
        throw std::logic_error("PS2Runtime::eeWaitVSyncTicks: no guest thread is running to wait");
    }
    const uint64_t now = scheduler->currentVSyncTick();
    // Both 0 and 1 wait for the next vblank start; n waits for the n-th.
    const uint64_t target = ticks == 0 ? now : now + ticks - 1;
    scheduler->waitVSync(target, 0, [resumePc](R5900Context& context) { context.pc = resumePc; });
}

void PS2Runtime::postEeEvent(const EeEvent& event) { scheduler->postEvent(event); }
