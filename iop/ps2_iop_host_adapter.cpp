/*
 * Connects the IOP emulator to the EE runtime, with the IOP either on the caller's thread or on
 * its own. In the threaded case cycles flow one way: advanceIop collects them, handOverEeCycles
 * publishes them and threadMain runs them through the step callback under iopMutex. Requests flow
 * the other way: onEeThread queues a task and blocks until the EE thread reaches serveEeRequests.
 * EE code that needs IOP state takes lockIop, which keeps serving those requests while it waits.
 * CallScope binds an EE context and guest memory for the length of a call.
 */
#include "iop/ps2_iop_host_adapter.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pthread.h>

#include "iop/iop_subsystem.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stubs_list_sif.h"

// While this is set on a thread, lockIop takes the lock but leaves the pending cycles for a later
// holder to run.
thread_local bool g_kivoIopNoCatchUp = false;
uint32_t g_rpc_packet_index = 0;
uint32_t g_rpc_server_index = 0;

namespace {

// True while this thread runs a task the IOP thread is blocked on. That thread may hold iopMutex,
// so lockIop hands out an empty lock then instead of waiting for it.
thread_local bool t_servingIop = false;

constexpr uint32_t kMainMemorySize = 0x02000000u;
constexpr uint32_t kScratchpadSize = 0x4000u;
// The EE thread gathers this many cycles in a plain counter before it pays for an atomic add.
constexpr uint64_t kHandOverStep = 1024;
// Pending cycles at which the IOP thread is woken early; smaller amounts wait for its 1 ms
// timeout.
constexpr uint64_t kIopBatch = 8192;

enum class Window { Main, Scratchpad, None };

// One byte of the EE address map: main memory repeats every 32 MiB below 0x20000000 and is seen again
// through the two 512 MiB windows; the scratchpad sits at 0x70000000 and 0xF0000000.
Window mapEeAddress(uint32_t address, uint32_t& offset) {
    offset = 0;
    if ((address >= 0x70000000u && address < 0x70000000u + kScratchpadSize) ||
        (address >= 0xF0000000u && address < 0xF0000000u + kScratchpadSize)) {
        offset = address & (kScratchpadSize - 1);
        return Window::Scratchpad;
    }
    if (address < 0x20000000u) {
        offset = address & (kMainMemorySize - 1);
        return Window::Main;
    }
    if ((address >= 0x20000000u && address < 0x40000000u) || (address >= 0x80000000u && address < 0xC0000000u)) {
        // The first mask removes the window, the second the 32 MiB mirror: 0x82100000 becomes
        // 0x02100000 and then offset 0x00100000.
        offset = address & 0x1FFFFFFFu & (kMainMemorySize - 1);
        return Window::Main;
    }
    return Window::None;
}

// Vouches for a single byte only. A longer access must go through guestRange, since neighbouring
// guest addresses need not be neighbours in host memory.
uint8_t* hostByte(uint8_t* base, uint32_t address) {
    uint32_t offset = 0;
    switch (mapEeAddress(address, offset)) {
        case Window::Main: return base + offset;
        case Window::Scratchpad: {
            uint8_t* scratchpad = ps2ScratchpadHostPtrStorage();
            return scratchpad != nullptr ? scratchpad + offset : nullptr;
        }
        case Window::None: break;
    }
    return nullptr;
}

// Waits without a predicate, so it may return early or miss a notification; callers loop over
// their own condition and the step bounds the delay.
void waitFor(std::mutex& mutex, std::condition_variable& cv, std::chrono::nanoseconds step) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, step);
}

}  // namespace

PS2IopHostAdapter::PS2IopHostAdapter(PS2Runtime& owner) : runtime(owner) {}

PS2IopHostAdapter::~PS2IopHostAdapter() {
    // The thread is joined first because the emulator step may still be reading the host files
    // closed below.
    stopIopThread();
    for (auto& entry : hostFiles) std::fclose(entry.second.file);
}

// The memory bound by the current CallScope wins over the runtime's own.
uint8_t* PS2IopHostAdapter::guestBase() const {
    return boundGuestMemory != nullptr ? boundGuestMemory : runtime.guestMemory();
}

bool PS2IopHostAdapter::onIopThread() const {
    return threadStarted.load(std::memory_order_acquire) && std::this_thread::get_id() == iopThreadId.load();
}

// Runs body at once unless the caller is the IOP thread. There it becomes a queued task, and the
// caller sleeps until serveEeRequests marks it done or a stop is requested.
template <typename F>
auto PS2IopHostAdapter::onEeThread(F body) -> decltype(body()) {
    using Result = decltype(body());
    if (!onIopThread()) return body();
    auto request = std::make_shared<EeRequest>();
    request->waitsForCompletion = true;
    if constexpr (std::is_void_v<Result>) {
        request->task = body;
        queueRequest(request, true);
        std::unique_lock<std::mutex> lock(requestMutex);
        wakeup.wait(lock, [&] { return request->done || stopRequested.load(); });
    } else {
        // Value-initialised, so a bool answer starts as false and an address as 0.
        Result result{};
        request->task = [&result, body] { result = body(); };
        queueRequest(request, true);
        std::unique_lock<std::mutex> lock(requestMutex);
        wakeup.wait(lock, [&] { return request->done || stopRequested.load(); });
        // A stop leaves the task unrun; the requester's preset answer stands.
        return result;
    }
}

void PS2IopHostAdapter::queueRequest(std::shared_ptr<EeRequest> request, bool notify) {
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        pendingRequests.push_back(std::move(request));
        // The counter changes under the same lock as the queue, yet serveEeRequests can read it
        // without the lock to find out cheaply that there is nothing to do.
        queuedRequestCount.fetch_add(1, std::memory_order_release);
    }
    if (notify) wakeup.notify_all();
}

bool PS2IopHostAdapter::guestRange(uint32_t eeAddress, size_t size, uint8_t*& out) const {
    out = nullptr;
    uint8_t* base = guestBase();
    if (base == nullptr) return false;
    // An empty range still needs a mapped address.
    if (size == 0) {
        out = hostByte(base, eeAddress);
        return out != nullptr;
    }
    // Rejects a range that runs past the top of the address space: 0xFFFFFFF0 with size 0x10 ends
    // exactly at 0xFFFFFFFF and passes this test, size 0x11 does not.
    if (static_cast<uint64_t>(eeAddress) + size - 1 > 0xFFFFFFFFull) return false;
    uint8_t* first = hostByte(base, eeAddress);
    uint8_t* last = hostByte(base, static_cast<uint32_t>(eeAddress + size - 1));
    // Both ends must be exactly size - 1 bytes apart in host memory. At 0x01FFFFF0 with size 0x20
    // the last byte, 0x0200000F, mirrors to offset 0xF, before the first one, so the range is
    // refused rather than copied past the end of memory.
    if (first == nullptr || last == nullptr || last < first || static_cast<size_t>(last - first) != size - 1) {
        return false;
    }
    out = first;
    return true;
}

// The IOP thread's copies are carried to the EE thread so that they never race with guest code there.
bool PS2IopHostAdapter::readGuest(uint32_t eeAddress, void* dst, size_t size) const {
    if (dst == nullptr && size != 0) return false;
    // onEeThread is not const because it may queue a request; the guest bytes themselves are only
    // read here.
    auto* self = const_cast<PS2IopHostAdapter*>(this);
    return self->onEeThread([=, this] {
        uint8_t* source = nullptr;
        if (!guestRange(eeAddress, size, source)) return false;
        if (size != 0) std::memcpy(dst, source, size);
        return true;
    });
}

bool PS2IopHostAdapter::writeGuest(uint32_t eeAddress, const void* src, size_t size) {
    if (src == nullptr && size != 0) return false;
    return onEeThread([=, this] {
        uint8_t* target = nullptr;
        if (!guestRange(eeAddress, size, target)) return false;
        if (size != 0) std::memcpy(target, src, size);
        return true;
    });
}

bool PS2IopHostAdapter::zeroGuest(uint32_t eeAddress, size_t size) {
    return onEeThread([=, this] {
        uint8_t* target = nullptr;
        if (!guestRange(eeAddress, size, target)) return false;
        if (size != 0) std::memset(target, 0, size);
        return true;
    });
}

bool PS2IopHostAdapter::normalizeGuestAddress(uint32_t eeAddress, uint32_t& out) const {
    uint32_t offset = 0;
    const Window window = mapEeAddress(eeAddress, offset);
    out = window == Window::Main ? offset : 0;
    return window != Window::Scratchpad;
}

bool PS2IopHostAdapter::readIopMemory(uint32_t iopAddress, void* dst, size_t size) const {
    return runtime.readIopMemory(iopAddress, dst, size);
}

bool PS2IopHostAdapter::writeIopMemory(uint32_t iopAddress, const void* src, size_t size) {
    return runtime.writeIopMemory(iopAddress, src, size);
}

bool PS2IopHostAdapter::zeroIopMemory(uint32_t iopAddress, size_t size) { return runtime.zeroIopMemory(iopAddress, size); }

bool PS2IopHostAdapter::normalizeIopAddress(uint32_t iopAddress, uint32_t& out) const {
    // The address must name a byte of IOP RAM: the end of RAM is no address to normalise to.
    const bool ram = runtime.isIopMemoryRange(iopAddress, 1);
    // The mask drops the top three address bits, so an accepted 0xA0001000 comes out as 0x1000.
    out = ram ? (iopAddress & 0x1FFFFFFFu) : 0;
    return ram;
}

uint32_t PS2IopHostAdapter::allocateIopHandle(kivo::iop::IopHandleKind kind) {
    return onEeThread([=, this]() -> uint32_t {
        uint8_t* base = guestBase();
        if (base == nullptr) return 0;
        uint32_t address = 0;
        uint32_t size = 0;
        // Handles come from two rings in low guest memory: 1024 packets of 64 bytes fill 0x20000
        // to 0x2FFFF, and 512 records of 128 bytes fill 0x30000 to 0x3FFFF. The 1025th packet
        // therefore gets 0x20000 again, so a handle stays unique only until its ring has gone
        // round.
        if (kind == kivo::iop::IopHandleKind::RpcPacket) {
            address = 0x20000u + (g_rpc_packet_index++ % 1024u) * 64u;
            size = 64;
        } else {
            address = 0x30000u + (g_rpc_server_index++ % 512u) * 128u;
            size = 128;
        }
        // A reused slot still holds its previous record, so it is cleared before it is handed out.
        std::memset(base + address, 0, size);
        return address;
    });
}

uint32_t PS2IopHostAdapter::allocateGuest(uint32_t size, uint32_t alignment) {
    return onEeThread([=, this] { return runtime.guestMalloc(size, alignment); });
}

void PS2IopHostAdapter::freeGuest(uint32_t eeAddress) {
    onEeThread([=, this] { runtime.guestFree(eeAddress); });
}

// The sound-effect backend takes no commands yet: the buffers are mapped as it will see them and
// nothing is played.
void PS2IopHostAdapter::audioCommand(uint32_t, uint32_t, kivo::iop::GuestBuffer send,
                                     kivo::iop::GuestBuffer receive) {
    onEeThread([=, this] {
        uint8_t* sendBytes = nullptr;
        uint8_t* receiveBytes = nullptr;
        // Address 0 stands for an absent buffer and is not mapped.
        if (send.address != 0) guestRange(send.address, send.size, sendBytes);
        if (receive.address != 0) guestRange(receive.address, receive.size, receiveBytes);
    });
}

std::string PS2IopHostAdapter::hostPath(kivo::iop::HostPathKind kind) const {
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    switch (kind) {
        case kivo::iop::HostPathKind::CdromRoot: return paths.cdRoot.native();
        case kivo::iop::HostPathKind::DiscImage: return paths.cdImage.native();
        case kivo::iop::HostPathKind::HostRoot: return paths.hostRoot.native();
        case kivo::iop::HostPathKind::MemoryCardRoot: return paths.mcRoot.native();
    }
    // Reached only with a kind outside the four enumerators. The error_code overload below returns
    // an empty path on failure instead of throwing.
    if (!paths.elfDirectory.empty()) return paths.elfDirectory.native();
    std::error_code error;
    return std::filesystem::current_path(error).native();
}

// An empty string means the guest path could not be resolved.
std::string PS2IopHostAdapter::translateGuestPath(std::string_view guestPath) const {
    std::filesystem::path resolved;
    if (!runtime.vfs().resolveHostPath(std::string(guestPath), currentVfsMounts(), resolved)) return {};
    return resolved.native();
}

// Returns 0 on failure, which is why 0 is never issued as a handle. The size is measured once
// here, and hostFileSize keeps reporting that value.
uint64_t PS2IopHostAdapter::openHostFile(std::string_view path) {
    if (path.empty()) return 0;
    const std::string text(path);
    std::error_code error;
    // A directory opens as a stream on Linux; only regular sizes are files here.
    const uint64_t size = std::filesystem::file_size(text, error);
    if (error) return 0;
    std::FILE* file = std::fopen(text.c_str(), "rb");
    if (file == nullptr) return 0;
    std::lock_guard<std::mutex> lock(hostFileMutex);
    uint64_t handle = nextHostFileHandle == 0 ? 1 : nextHostFileHandle;
    nextHostFileHandle = handle + 1;
    hostFiles[handle] = HostFile{file, size};
    return handle;
}

bool PS2IopHostAdapter::hostFileSize(uint64_t handle, uint64_t& size) const {
    size = 0;
    std::lock_guard<std::mutex> lock(hostFileMutex);
    auto found = hostFiles.find(handle);
    if (found == hostFiles.end()) return false;
    size = found->second.size;
    return true;
}

bool PS2IopHostAdapter::readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t size,
                                     uint64_t& bytesRead) {
    bytesRead = 0;
    if (dst == nullptr && size != 0) return false;
    // The lock spans both seek and read: the stream has one position, and another reader of the
    // same handle could move it in between.
    std::lock_guard<std::mutex> lock(hostFileMutex);
    auto found = hostFiles.find(handle);
    // An offset of 2^63 or more would turn negative in a signed 64-bit off_t.
    if (found == hostFiles.end() || offset >= (1ull << 63)) return false;
    std::FILE* file = found->second.file;
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    if (size == 0) return true;
    bytesRead = std::fread(dst, 1, size, file);
    // A short read at the end of the file is a success with a smaller bytesRead; only a stream
    // error fails, and its flag is cleared so that it does not taint the next read.
    if (bytesRead < size && std::ferror(file)) {
        std::clearerr(file);
        return false;
    }
    return true;
}

void PS2IopHostAdapter::closeHostFile(uint64_t handle) {
    std::FILE* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(hostFileMutex);
        auto found = hostFiles.find(handle);
        if (found == hostFiles.end()) return;
        file = found->second.file;
        // Once the entry is gone under the lock no reader can find the stream, and readers hold
        // the lock while they use it, so it can be closed outside.
        hostFiles.erase(found);
    }
    std::fclose(file);
}

// No memory-card library and no pad backend exist on the EE side yet: every request finds no card and
// no pad, answered on the EE thread where those will live.
int32_t PS2IopHostAdapter::memoryCard(const kivo::iop::MemoryCardRequest&) {
    return onEeThread([] { return -1; });
}

bool PS2IopHostAdapter::padInput(int, kivo::iop::PadInput&) {
    return onEeThread([] { return false; });
}

bool PS2IopHostAdapter::hasGuestFunction(uint32_t eeAddress) const { return runtime.hasFunction(eeAddress); }

// Guest calls are refused here: the result is zeroed, so the caller does not read a stale value,
// and the answer is false.
bool PS2IopHostAdapter::invokeGuestFunction(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t* result) {
    if (result != nullptr) *result = 0;
    return false;
}

// SIF commands to the EE go to the EE's command handlers. From the IOP thread the command is queued
// with its bytes and not waited for; its answer is dropped.
bool PS2IopHostAdapter::sendSifCommand(uint32_t command, const void* data, size_t size) {
    if (onIopThread()) {
        auto request = std::make_shared<EeRequest>();
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The caller does not wait, so its buffer may be gone when the task runs; the task owns a
        // copy, empty when data is null.
        std::vector<uint8_t> copy(bytes, bytes + (data != nullptr ? size : 0));
        // On the EE thread the same method takes its direct path to the command handlers.
        request->task = [this, command, copy = std::move(copy)] {
            sendSifCommand(command, copy.data(), copy.size());
        };
        queueRequest(std::move(request), false);
        return true;
    }
    return ps2_stubs::dispatchSifCommand(runtime.guestMemory(), &runtime, command, data, size);
}

void PS2IopHostAdapter::log(kivo::iop::LogLevel level, std::string_view text) {
    const char* tag = level == kivo::iop::LogLevel::Error     ? "[kivoIOP:error]"
                      : level == kivo::iop::LogLevel::Warning ? "[kivoIOP:warning]"
                                                               : "[kivoIOP]";
    // A string_view need not end in a zero byte, so its length is passed as the precision.
    std::fprintf(stderr, "%s %.*s\n", tag, static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

PS2IopHostAdapter::IopLock::~IopLock() {
    if (adapter == nullptr) return;
    // The owner is cleared before the unlock; afterwards the store could wipe out the id of the
    // next holder.
    adapter->iopOwner.store(std::thread::id());
    adapter->iopMutex.unlock();
    adapter->wakeup.notify_all();
}

// Gives the caller exclusive use of the IOP until the returned object dies. The lock is empty, and
// its destructor does nothing, when no IOP thread runs, when that thread is already blocked on
// this one, or when this thread holds the lock already.
PS2IopHostAdapter::IopLock PS2IopHostAdapter::lockIop() {
    if (!threadStarted.load(std::memory_order_acquire) || t_servingIop) return IopLock();
    const std::thread::id self = std::this_thread::get_id();
    if (iopOwner.load() == self) return IopLock();
    const std::thread::id ee = eeThread.load();
    // Until advanceIop has recorded the EE thread, a caller counts as the EE side.
    const bool eeSide = self == ee || ee == std::thread::id();
    // Cycles still in the local counter are published first, so that the catch-up below includes
    // them.
    if (eeSide) handOverEeCycles();
    // A blocking lock could deadlock: the IOP thread may hold iopMutex while it waits for a task
    // that only the EE side runs. Hence the loop of trying, serving and sleeping briefly.
    while (!iopMutex.try_lock()) {
        if (eeSide) serveEeRequests();
        waitFor(requestMutex, wakeup, std::chrono::microseconds(200));
    }
    iopOwner.store(self);
    if (!g_kivoIopNoCatchUp) {
        // The IOP catches up with the EE before the caller's operation sees it.
        const uint64_t cycles = pendingEeCycles.exchange(0);
        if (cycles != 0 && advanceCallback) advanceCallback(cycles);
    }
    return IopLock(this);
}

// Takes the call mutex before touching the bindings, and keeps the previous context, memory and
// token so that release can put them back.
PS2IopHostAdapter::CallScope::CallScope(PS2IopHostAdapter& owner, R5900Context* context, uint8_t* guestMemory)
    : mutex(&owner.callMutex), ownsMutex(true), adapter(&owner) {
    mutex->lock();
    savedContext = owner.boundContext;
    savedGuestMemory = owner.boundGuestMemory;
    savedToken = owner.currentCallToken;
    scopeToken = owner.nextCallToken;
    owner.nextCallToken = scopeToken + 1;
    // Token 0 is never given to a call: a counter that stands at 0 yields 1 and moves on to 2,
    // while one at 5 yields 5 and moves on to 6.
    if (scopeToken == 0) {
        scopeToken = 1;
        owner.nextCallToken = 2;
    }
    owner.boundContext = context;
    owner.boundGuestMemory = guestMemory;
    owner.currentCallToken = scopeToken;
}

// The source gives up both the mutex and the adapter, so its destructor neither restores the
// bindings nor unlocks a second time.
PS2IopHostAdapter::CallScope::CallScope(CallScope&& other) noexcept
    : mutex(other.mutex), ownsMutex(other.ownsMutex), adapter(other.adapter), savedContext(other.savedContext),
      savedGuestMemory(other.savedGuestMemory), savedToken(other.savedToken), scopeToken(other.scopeToken) {
    other.ownsMutex = false;
    other.adapter = nullptr;
}

PS2IopHostAdapter::CallScope& PS2IopHostAdapter::CallScope::operator=(CallScope&& other) noexcept {
    if (this == &other) return *this;
    // The scope held so far ends first, and its bindings are restored while its mutex is still
    // held.
    release();
    unlockMutex();
    mutex = other.mutex;
    ownsMutex = other.ownsMutex;
    adapter = other.adapter;
    savedContext = other.savedContext;
    savedGuestMemory = other.savedGuestMemory;
    savedToken = other.savedToken;
    scopeToken = other.scopeToken;
    other.ownsMutex = false;
    other.adapter = nullptr;
    return *this;
}

PS2IopHostAdapter::CallScope::~CallScope() {
    release();
    unlockMutex();
}

// Restores the saved bindings once; the null adapter turns later calls into no-ops. The mutex
// stays locked until unlockMutex.
void PS2IopHostAdapter::CallScope::release() {
    if (adapter == nullptr) return;
    adapter->boundContext = savedContext;
    adapter->boundGuestMemory = savedGuestMemory;
    adapter->currentCallToken = savedToken;
    adapter = nullptr;
}

void PS2IopHostAdapter::CallScope::unlockMutex() {
    if (ownsMutex && mutex != nullptr) mutex->unlock();
    ownsMutex = false;
}

PS2IopHostAdapter::CallScope PS2IopHostAdapter::enterCall(R5900Context* context, uint8_t* guestMemory) {
    return CallScope(*this, context, guestMemory);
}

void PS2IopHostAdapter::startIopThread(StepFunction step) {
    if (threadStarted.load()) return;
    // The callback must be in place before the thread exists, because threadMain reads it without
    // a lock.
    advanceCallback = std::move(step);
    stopRequested.store(false);
    // Set before the thread is launched, since onIopThread tests this flag before it compares ids.
    threadStarted.store(true, std::memory_order_release);
    iopThread = std::thread([this] { threadMain(); });
    // The thread records its own id first; the starter waits for it so that onIopThread holds at once.
    while (iopThreadId.load() == std::thread::id()) std::this_thread::yield();
    std::fprintf(stderr, "[iop] the IOP runs on its own thread (KIVO_IOP_THREAD=1)\n");
    std::fflush(stderr);
}

void PS2IopHostAdapter::stopIopThread() {
    if (!threadStarted.load()) return;
    stopRequested.exchange(true);
    wakeup.notify_all();
    if (iopThread.joinable()) iopThread.join();
    threadStarted.store(false, std::memory_order_release);
    // An empty id makes a later startIopThread wait for the new thread to report itself.
    iopThreadId.store(std::thread::id());
}

void PS2IopHostAdapter::handOverEeCycles() {
    const uint64_t cycles = localEeCycles;
    localEeCycles = 0;
    if (cycles == 0) return;
    // fetch_add returns the old value, so the new total needs the cycles added again. With 7500
    // pending, a hand-over of 1024 gives 8524, which reaches the batch of 8192 and wakes a waiting
    // thread.
    const uint64_t sum = pendingEeCycles.fetch_add(cycles) + cycles;
    if (sum >= kIopBatch && iopWaiting.load()) wakeup.notify_all();
}

// Reports EE progress. The first thread to call it is recorded as the EE thread, the one whose
// calls also serve the queued requests.
void PS2IopHostAdapter::advanceIop(uint64_t eeCycles) {
    // A plain load first: the exchange is paid once, not at every flush.
    if (eeThread.load(std::memory_order_relaxed) == std::thread::id()) {
        std::thread::id none;
        eeThread.compare_exchange_strong(none, std::this_thread::get_id());
    }
    serveEeRequests();
    localEeCycles += eeCycles;
    // Small steps stay local: after three flushes of 300 cycles nothing is published, and the
    // fourth hands over all 1200.
    if (localEeCycles < kHandOverStep) return;
    handOverEeCycles();
    static const uint64_t maxBacklog = [] {
        const uint64_t value = kivo::env::number("KIVO_IOP_MAX_BACKLOG", 0);
        if (value != 0) {
            std::fprintf(stderr, "[iop] the EE waits when the IOP is more than %llu EE cycles behind\n",
                         static_cast<unsigned long long>(value));
            std::fflush(stderr);
        }
        return value;
    }();
    if (maxBacklog == 0) return;
    // Running cycles count too, because the IOP thread empties the pending counter as soon as it
    // takes a batch. Requests are served inside the loop, or an IOP step waiting for one could
    // never finish and shrink the backlog.
    while (!stopRequested.load() && pendingEeCycles.load() + runningEeCycles.load() > maxBacklog) {
        serveEeRequests();
        wakeup.notify_all();
        waitFor(requestMutex, wakeup, std::chrono::microseconds(100));
    }
}

void PS2IopHostAdapter::serveEeRequests() {
    if (queuedRequestCount.load(std::memory_order_acquire) == 0) return;
    // A batch of its own: a task may take the IOP lock and serve requests again while it waits.
    std::vector<std::shared_ptr<EeRequest>> batch;
    {
        std::lock_guard<std::mutex> lock(requestMutex);
        batch.swap(pendingRequests);
        queuedRequestCount.store(0);
    }
    for (const auto& request : batch) {
        // Only a waiting IOP thread stands still while its request runs; a fire-and-forget one (a SIF
        // command) runs on, so that task takes the IOP lock like any other EE code.
        const bool saved = t_servingIop;
        t_servingIop = request->waitsForCompletion;
        // Runs without requestMutex, since the task may itself queue or serve requests.
        request->task();
        t_servingIop = saved;
        if (request->waitsForCompletion) {
            // The requester tests done under this mutex, so the change cannot fall between its
            // test and its sleep.
            std::lock_guard<std::mutex> lock(requestMutex);
            request->done = true;
        }
    }
    wakeup.notify_all();
}

void PS2IopHostAdapter::threadMain() {
    iopThreadId.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "IOP");
    while (!stopRequested.load()) {
        {
            std::unique_lock<std::mutex> lock(requestMutex);
            iopWaiting.store(true);
            // Wakes for a stop, for a full batch, or after 1 ms, when whatever is pending runs
            // even if it is less than a batch.
            wakeup.wait_for(lock, std::chrono::milliseconds(1),
                            [this] { return stopRequested.load() || pendingEeCycles.load() >= kIopBatch; });
            iopWaiting.store(false);
        }
        if (pendingEeCycles.load() == 0) continue;
        {
            std::lock_guard<std::mutex> iopLock(iopMutex);
            // Recording the owner lets code inside the step call lockIop and get an empty lock
            // instead of blocking on its own mutex.
            iopOwner.store(std::this_thread::get_id());
            const uint64_t cycles = pendingEeCycles.exchange(0);
            runningEeCycles.store(cycles);
            if (cycles != 0 && advanceCallback) advanceCallback(cycles);
            runningEeCycles.store(0);
            iopOwner.store(std::thread::id());
        }
        // Wakes EE code that waits in lockIop for the mutex or in advanceIop for the backlog to
        // shrink.
        wakeup.notify_all();
    }
    // Cycles handed over just before the stop still run once, whenever the stop came.
    std::lock_guard<std::mutex> iopLock(iopMutex);
    const uint64_t cycles = pendingEeCycles.exchange(0);
    if (cycles != 0 && advanceCallback) advanceCallback(cycles);
}
