#include "iop/ps2_iop_host_adapter.h"

#include <cstdio>
#include <cstring>

#include <pthread.h>

#include "iop/iop_subsystem.h"
#include "runtime/ps2_guest_memory.h"
#include "runtime/ps2_runtime.h"

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime& owner) : runtime(owner) {}

PS2IopHostAdapter::~PS2IopHostAdapter() { stopIopThread(); }

namespace {
// EE copies are bounded by the 32-bit range the guest helpers take.
bool fitsGuestLength(size_t size) { return size <= UINT32_MAX; }
}  // namespace

bool PS2IopHostAdapter::readGuest(uint32_t eeAddress, void* dst, size_t size) const {
    if ((dst == nullptr && size != 0) || !fitsGuestLength(size)) return false;
    return ps2_guest::copyOut(runtime.guestMemory(), eeAddress, dst, static_cast<uint32_t>(size));
}

bool PS2IopHostAdapter::writeGuest(uint32_t eeAddress, const void* src, size_t size) {
    if ((src == nullptr && size != 0) || !fitsGuestLength(size)) return false;
    return ps2_guest::copyIn(runtime.guestMemory(), eeAddress, src, static_cast<uint32_t>(size));
}

bool PS2IopHostAdapter::zeroGuest(uint32_t eeAddress, size_t size) {
    if (!fitsGuestLength(size)) return false;
    uint8_t* target = ps2_guest::pointer(runtime.guestMemory(), eeAddress, static_cast<uint32_t>(size));
    if (target == nullptr) return size == 0 && ps2_guest::mainMemoryOffset(eeAddress).has_value();
    std::memset(target, 0, size);
    return true;
}

bool PS2IopHostAdapter::normalizeGuestAddress(uint32_t eeAddress, uint32_t& out) const {
    const auto offset = ps2_guest::mainMemoryOffset(eeAddress);
    out = offset.value_or(0);
    return offset.has_value();
}

bool PS2IopHostAdapter::readIopMemory(uint32_t iopAddress, void* dst, size_t size) const {
    kivo::iop::IopSubsystem* iop = runtime.iopSubsystem();
    return iop != nullptr && fitsGuestLength(size) && iop->readMemory(iopAddress, dst, static_cast<uint32_t>(size));
}

bool PS2IopHostAdapter::writeIopMemory(uint32_t iopAddress, const void* src, size_t size) {
    kivo::iop::IopSubsystem* iop = runtime.iopSubsystem();
    return iop != nullptr && fitsGuestLength(size) && iop->writeMemory(iopAddress, src, static_cast<uint32_t>(size));
}

bool PS2IopHostAdapter::zeroIopMemory(uint32_t iopAddress, size_t size) {
    kivo::iop::IopSubsystem* iop = runtime.iopSubsystem();
    return iop != nullptr && fitsGuestLength(size) && iop->zeroMemory(iopAddress, static_cast<uint32_t>(size));
}

bool PS2IopHostAdapter::normalizeIopAddress(uint32_t iopAddress, uint32_t& out) const {
    const uint32_t physical = iopAddress & 0x1FFFFFFFu;
    const bool ram = physical < kivo::iop::IopSubsystem::kIopMemorySize;
    out = ram ? physical : 0;
    return ram;
}

// The IOP link (issue of SIF, RPC and file I/O) serves these; until then they report "not available".
uint32_t PS2IopHostAdapter::allocateIopHandle(kivo::iop::IopHandleKind) { return 0; }
uint32_t PS2IopHostAdapter::allocateGuest(uint32_t, uint32_t) { return 0; }
void PS2IopHostAdapter::freeGuest(uint32_t) {}
void PS2IopHostAdapter::audioCommand(uint32_t, uint32_t, kivo::iop::GuestBuffer, kivo::iop::GuestBuffer) {}
std::string PS2IopHostAdapter::hostPath(kivo::iop::HostPathKind) const { return {}; }
std::string PS2IopHostAdapter::translateGuestPath(std::string_view) const { return {}; }
uint64_t PS2IopHostAdapter::openHostFile(std::string_view) { return 0; }
bool PS2IopHostAdapter::hostFileSize(uint64_t, uint64_t& size) const {
    size = 0;
    return false;
}
bool PS2IopHostAdapter::readHostFile(uint64_t, uint64_t, void*, uint64_t, uint64_t& bytesRead) {
    bytesRead = 0;
    return false;
}
void PS2IopHostAdapter::closeHostFile(uint64_t) {}
int32_t PS2IopHostAdapter::memoryCard(const kivo::iop::MemoryCardRequest&) { return -1; }
bool PS2IopHostAdapter::hasGuestFunction(uint32_t) const { return false; }
bool PS2IopHostAdapter::invokeGuestFunction(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t* result) {
    if (result != nullptr) *result = 0;
    return false;
}

void PS2IopHostAdapter::log(kivo::iop::LogLevel level, std::string_view text) {
    const char* tag = level == kivo::iop::LogLevel::Error     ? "[kivoIOP:error]"
                      : level == kivo::iop::LogLevel::Warning ? "[kivoIOP:warning]"
                                                               : "[kivoIOP]";
    std::fprintf(stderr, "%s %.*s\n", tag, static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

PS2IopHostAdapter::IopLock PS2IopHostAdapter::lockIop() {
    if (!threadRunning.load(std::memory_order_acquire) || std::this_thread::get_id() == iopThreadId) {
        return IopLock();
    }
    return IopLock(iopMutex);
}

void PS2IopHostAdapter::startIopThread(StepFunction step) {
    if (threadRunning.load()) return;
    stepFunction = std::move(step);
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        stopThread = false;
        pendingCycles = 0;
    }
    threadRunning = true;
    iopThread = std::thread([this] { threadMain(); });
    iopThreadId = iopThread.get_id();
}

void PS2IopHostAdapter::stopIopThread() {
    if (!iopThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        stopThread = true;
    }
    pendingWake.notify_all();
    iopThread.join();
    threadRunning = false;
    iopThreadId = std::thread::id();
}

void PS2IopHostAdapter::advanceIop(uint64_t eeCycles) {
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pendingCycles += eeCycles;
    }
    pendingWake.notify_one();
}

void PS2IopHostAdapter::threadMain() {
    pthread_setname_np(pthread_self(), "IOP");
    std::unique_lock<std::mutex> lock(pendingMutex);
    while (true) {
        pendingWake.wait(lock, [this] { return stopThread || pendingCycles != 0; });
        if (stopThread) break;
        const uint64_t cycles = pendingCycles;
        pendingCycles = 0;
        lock.unlock();
        {
            std::lock_guard<std::recursive_mutex> iopLock(iopMutex);
            if (stepFunction) stepFunction(cycles);
        }
        lock.lock();
    }
}
