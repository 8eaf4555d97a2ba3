// The guest heap: a first-fit allocator over a range of guest main memory for allocations that host
// code makes on the guest's behalf (C library replacements, thread stacks, the IOP side, SetupHeap).
// The block list lives on the host, so guest code scribbling over its buffers cannot corrupt it.
//
// heapMutex guards the block list and every heap field; the "Locked" helpers expect it held and never
// take it. callbackStackMutex guards the callback-stack area alone; the two are never held together.
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <cstring>

#include "runtime/ps2_memory.h"

namespace {

constexpr uint32_t kMainMemorySize = 0x2000000u;
constexpr uint32_t kMainMemoryMask = 0x1FFFFFFu;
constexpr uint32_t kDefaultHeapBase = 0x100000u;
constexpr uint32_t kDefaultHeapLimit = 0x1F00000u;
constexpr uint32_t kMinimumAlignment = 16u;
constexpr uint32_t kLargestRequest = 0xFFFFFFF0u;  // the largest size that still rounds up to 16

// True when [address, address + length) of main memory exists in the host buffer. Addresses come in
// masked to main memory, so only the end needs checking.
bool rangeInMainMemory(uint32_t address, uint64_t length) {
    return static_cast<uint64_t>(address & kMainMemoryMask) + length <= kMainMemorySize;
}

}  // namespace

uint32_t PS2Runtime::alignGuestHeapValue(uint32_t value, uint32_t alignment) {
    if (alignment == 0) return value;
    // Saturate rather than wrap: a wrapped value would look like a small, valid address.
    if (static_cast<uint64_t>(value) > (uint64_t{1} << 32) - alignment) return 0xFFFFFFFFu;
    const uint64_t rounded = (static_cast<uint64_t>(value) + alignment - 1) / alignment * alignment;
    return static_cast<uint32_t>(rounded);
}

bool PS2Runtime::isGuestHeapAlignmentValid(uint32_t alignment) {
    return alignment != 0 && (alignment & (alignment - 1)) == 0;
}

uint32_t PS2Runtime::normalizeGuestHeapAlignment(uint32_t alignment) {
    // The EE's quadword loads and stores need 16; callers often pass 0 or a C-library 4 or 8.
    return isGuestHeapAlignmentValid(alignment) && alignment >= kMinimumAlignment ? alignment : kMinimumAlignment;
}

// Called with heapMutex held or from the Locked helpers, so it must not lock.
uint32_t PS2Runtime::clampGuestHeapBase(uint32_t address) const {
    const uint32_t physical = address <= kMainMemoryMask ? address : (address & kMainMemoryMask);
    return std::min(physical, heapCeiling);
}

uint32_t PS2Runtime::clampGuestHeapLimit(uint32_t address) const {
    if (address == 0) return std::min(heapCeiling, kDefaultHeapLimit);
    return std::min(address, heapCeiling);
}

void PS2Runtime::resetGuestHeapLocked(uint32_t base, uint32_t limit) {
    const uint32_t fallbackBase = preferredBase != 0 ? preferredBase : kDefaultHeapBase;
    uint32_t b = alignGuestHeapValue(clampGuestHeapBase(base), kMinimumAlignment);
    uint32_t l = clampGuestHeapLimit(limit);
    if (b == 0) b = alignGuestHeapValue(clampGuestHeapBase(fallbackBase), kMinimumAlignment);
    if (b >= l) {
        // The requested range is unusable: fall back to the default placement under the ceiling.
        b = alignGuestHeapValue(clampGuestHeapBase(fallbackBase), kMinimumAlignment);
        l = clampGuestHeapLimit(0);
    }
    heapBlocks.clear();
    heapInitialized = true;
    if (b >= l) {
        // No heap fits: every later allocation fails with 0.
        heapBase = heapEnd = heapLimit = 0;
        return;
    }
    heapBlocks.push_back(GuestHeapBlock{b, l - b, true});
    heapBase = heapEnd = b;
    heapLimit = l;
}

void PS2Runtime::ensureGuestHeapInitializedLocked() {
    if (heapInitialized) return;
    resetGuestHeapLocked(preferredBase != 0 ? preferredBase : kDefaultHeapBase, clampGuestHeapLimit(0));
}

int PS2Runtime::findGuestHeapBlockIndexLocked(uint32_t address) const {
    // Callers may name a block through any segment (0x20xxxxxx, 0x80xxxxxx) of the same memory.
    const uint32_t physical = address & kMainMemoryMask;
    for (std::size_t i = 0; i < heapBlocks.size(); ++i) {
        if (!heapBlocks[i].free && heapBlocks[i].base == physical) return static_cast<int>(i);
    }
    return -1;
}

uint32_t PS2Runtime::allocateGuestBlockLocked(uint32_t size, uint32_t alignment) {
    if (size == 0 || size > kLargestRequest) return 0;
    alignment = normalizeGuestHeapAlignment(alignment);
    size = alignGuestHeapValue(size, kMinimumAlignment);

    for (std::size_t i = 0; i < heapBlocks.size(); ++i) {
        const GuestHeapBlock block = heapBlocks[i];
        if (!block.free) continue;
        const uint32_t start = alignGuestHeapValue(block.base, alignment);
        const uint64_t blockEnd = static_cast<uint64_t>(block.base) + block.size;
        const uint64_t end = static_cast<uint64_t>(start) + size;
        if (start < block.base || end > blockEnd) continue;

        GuestHeapBlock pieces[3];
        std::size_t count = 0;
        if (start > block.base) pieces[count++] = GuestHeapBlock{block.base, start - block.base, true};
        pieces[count++] = GuestHeapBlock{start, size, false};
        if (end < blockEnd) pieces[count++] = GuestHeapBlock{static_cast<uint32_t>(end),
                                                             static_cast<uint32_t>(blockEnd - end), true};
        heapBlocks[i] = pieces[0];
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, pieces + 1, pieces + count);

        heapEnd = std::max(heapEnd, static_cast<uint32_t>(end));
        return start;
    }
    return 0;
}

void PS2Runtime::coalesceGuestHeapLocked() {
    std::size_t i = 1;
    while (i < heapBlocks.size()) {
        GuestHeapBlock& previous = heapBlocks[i - 1];
        const GuestHeapBlock& current = heapBlocks[i];
        if (previous.free && current.free &&
            static_cast<uint64_t>(previous.base) + previous.size == current.base) {
            previous.size += current.size;
            heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void PS2Runtime::freeGuestBlockLocked(uint32_t address) {
    // Unknown addresses, double frees and pointers into a block are ignored: guest code does all of
    // these, and the console's allocator does not stop it either.
    const int index = findGuestHeapBlockIndexLocked(address);
    if (index < 0) return;
    heapBlocks[static_cast<std::size_t>(index)].free = true;
    coalesceGuestHeapLocked();
}

void PS2Runtime::configureGuestHeap(uint32_t base, uint32_t limit) {
    std::lock_guard<std::mutex> lock(heapMutex);
    uint32_t b = alignGuestHeapValue(clampGuestHeapBase(base), kMinimumAlignment);
    if (b == 0) b = preferredBase != 0 ? preferredBase : kDefaultHeapBase;
    preferredBase = b;
    resetGuestHeapLocked(b, limit);
}

uint32_t PS2Runtime::guestMalloc(uint32_t size, uint32_t alignment) {
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapInitializedLocked();
    return allocateGuestBlockLocked(size, alignment);
}

uint32_t PS2Runtime::guestCalloc(uint32_t count, uint32_t size, uint32_t alignment) {
    if (count == 0 || size == 0) return 0;
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > 0xFFFFFFFFu) return 0;
    const uint32_t n = static_cast<uint32_t>(total);

    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapInitializedLocked();
    const uint32_t address = allocateGuestBlockLocked(n, alignment);
    // Only the n bytes asked for: the rounding tail of the block is left as it was.
    uint8_t* rdram = memoryPtr ? memoryPtr->rdram : nullptr;
    if (address != 0 && rdram && rangeInMainMemory(address, n)) {
        std::memset(rdram + (address & kMainMemoryMask), 0, n);
    }
    return address;
}

void PS2Runtime::guestFree(uint32_t address) {
    if (address == 0) return;
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapInitializedLocked();
    freeGuestBlockLocked(address);
}

uint32_t PS2Runtime::guestRealloc(uint32_t address, uint32_t size, uint32_t alignment) {
    if (address == 0) return guestMalloc(size, alignment);
    if (size == 0) {
        guestFree(address);
        return 0;
    }
    if (size > kLargestRequest) return 0;

    std::lock_guard<std::mutex> lock(heapMutex);
    alignment = normalizeGuestHeapAlignment(alignment);
    const uint32_t newSize = alignGuestHeapValue(size, kMinimumAlignment);
    ensureGuestHeapInitializedLocked();
    const int found = findGuestHeapBlockIndexLocked(address);
    if (found < 0) return 0;
    const std::size_t index = static_cast<std::size_t>(found);
    const uint32_t oldBase = heapBlocks[index].base;
    const uint32_t oldSize = heapBlocks[index].size;

    if (newSize == oldSize) return address;

    if (newSize < oldSize) {
        heapBlocks[index].size = newSize;
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                          GuestHeapBlock{oldBase + newSize, oldSize - newSize, true});
        coalesceGuestHeapLocked();
        return address;
    }

    // Grow in place when the free neighbour behind the block has room.
    if (index + 1 < heapBlocks.size()) {
        GuestHeapBlock& next = heapBlocks[index + 1];
        const uint32_t extra = newSize - oldSize;
        if (next.free && static_cast<uint64_t>(oldBase) + oldSize == next.base &&
            static_cast<uint64_t>(oldSize) + next.size >= newSize) {
            heapBlocks[index].size = newSize;
            if (next.size == extra) {
                heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(index) + 1);
            } else {
                next.base += extra;
                next.size -= extra;
            }
            heapEnd = std::max(heapEnd, oldBase + newSize);
            return address;
        }
    }

    // Move: the old block stays allocated until the copy is done, so a failed move loses nothing.
    const uint32_t moved = allocateGuestBlockLocked(size, alignment);
    if (moved == 0) return 0;
    const uint32_t copySize = std::min(size, oldSize);
    uint8_t* rdram = memoryPtr ? memoryPtr->rdram : nullptr;
    if (rdram && rangeInMainMemory(oldBase, copySize) && rangeInMainMemory(moved, copySize)) {
        std::memmove(rdram + (moved & kMainMemoryMask), rdram + (oldBase & kMainMemoryMask), copySize);
    }
    freeGuestBlockLocked(oldBase);
    return moved;
}

uint32_t PS2Runtime::guestHeapBase() const {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapInitialized ? heapBase : preferredBase;
}

uint32_t PS2Runtime::guestHeapEnd() const {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapInitialized ? heapEnd : preferredBase;
}

uint32_t PS2Runtime::guestHeapLimit() const {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapInitialized ? heapLimit : preferredBase;
}

std::vector<GuestHeapBlock> PS2Runtime::guestHeapBlocks() const {
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapBlocks;
}

uint32_t PS2Runtime::reserveAsyncCallbackStack(uint32_t size, uint32_t alignment) {
    if (size == 0 || size > kLargestRequest) return 0;
    alignment = normalizeGuestHeapAlignment(alignment);
    const uint32_t s = alignGuestHeapValue(size, kMinimumAlignment);

    std::lock_guard<std::mutex> lock(callbackStackMutex);
    const uint32_t e = callbackStackTop <= kMainMemorySize ? (callbackStackTop & ~0xFu) : kMainMemorySize;
    if (s >= e) return 0;
    const uint32_t n = (e - s) & ~(alignment - 1);
    if (n < callbackStackFloor) return 0;
    // Carved downward and never given back: callback stacks live as long as the run.
    callbackStackTop = n;
    return e - 16;
}
