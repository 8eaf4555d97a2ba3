// IopHost: everything the IOP emulator needs from outside the IOP (EE memory, host files, memory cards,
// pads, sound commands, SIF commands to the EE, logging). PS2IopHostAdapter implements it on the EE
// runtime. Every call is made by the code running the IOP, with the IOP lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "iop/iop_types.h"

namespace kivo::iop {

class IopHost {
public:
    virtual ~IopHost() = default;

    // EE memory (main memory, scratchpad, mirrors). False, nothing copied, when the range is not EE memory.
    virtual bool readGuest(uint32_t eeAddress, void* dst, size_t size) const = 0;
    virtual bool writeGuest(uint32_t eeAddress, const void* src, size_t size) = 0;
    virtual bool zeroGuest(uint32_t eeAddress, size_t size) = 0;
    virtual bool normalizeGuestAddress(uint32_t eeAddress, uint32_t& out) const = 0;

    virtual bool readIopMemory(uint32_t iopAddress, void* dst, size_t size) const = 0;
    virtual bool writeIopMemory(uint32_t iopAddress, const void* src, size_t size) = 0;
    virtual bool zeroIopMemory(uint32_t iopAddress, size_t size) = 0;
    virtual bool normalizeIopAddress(uint32_t iopAddress, uint32_t& out) const = 0;

    virtual uint32_t allocateIopHandle(IopHandleKind kind) = 0;
    virtual uint32_t allocateGuest(uint32_t size, uint32_t alignment) = 0;
    virtual void freeGuest(uint32_t eeAddress) = 0;
    virtual void audioCommand(uint32_t sid, uint32_t rpcNumber, GuestBuffer send, GuestBuffer receive) = 0;

    virtual std::string hostPath(HostPathKind kind) const = 0;
    virtual std::string translateGuestPath(std::string_view guestPath) const = 0;
    virtual uint64_t openHostFile(std::string_view hostPath) = 0;
    virtual bool hostFileSize(uint64_t handle, uint64_t& size) const = 0;
    virtual bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t size, uint64_t& bytesRead) = 0;
    virtual void closeHostFile(uint64_t handle) = 0;

    virtual int32_t memoryCard(const MemoryCardRequest& request) = 0;
    virtual bool padInput(int /*port*/, PadInput& /*input*/) { return false; }
    virtual bool hasGuestFunction(uint32_t eeAddress) const = 0;
    virtual bool invokeGuestFunction(uint64_t callToken, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                     uint32_t a3, uint32_t* result) = 0;
    virtual bool sendSifCommand(uint32_t /*command*/, const void* /*data*/, size_t /*size*/) { return false; }
    virtual void log(LogLevel level, std::string_view text) = 0;
};

}  // namespace kivo::iop
