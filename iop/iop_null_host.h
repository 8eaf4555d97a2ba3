// IopNullHost: a host that serves nothing outside the IOP (no EE memory, files, memory cards or
// commands) and keeps the log lines it is given. The IOP machine runs on it headless: the tests and
// benchmarks use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "iop/iop_host.h"

namespace kivo::iop {

// The data and address calls ignore their arguments and report failure, even for a zero length, so
// code on this host takes its failure branches. Only log changes any state.
class IopNullHost : public IopHost {
public:
    bool readGuest(uint32_t, void*, size_t) const override { return false; }
    bool writeGuest(uint32_t, const void*, size_t) override { return false; }
    bool zeroGuest(uint32_t, size_t) override { return false; }
    // The output is set to 0 along with the failure, so a caller that reads it anyway sees a fixed
    // value and not leftovers.
    bool normalizeGuestAddress(uint32_t, uint32_t& out) const override {
        out = 0;
        return false;
    }
    bool readIopMemory(uint32_t, void*, size_t) const override { return false; }
    bool writeIopMemory(uint32_t, const void*, size_t) override { return false; }
    bool zeroIopMemory(uint32_t, size_t) override { return false; }
    bool normalizeIopAddress(uint32_t, uint32_t& out) const override {
        out = 0;
        return false;
    }
    uint32_t allocateIopHandle(IopHandleKind) override { return 0; }
    uint32_t allocateGuest(uint32_t, uint32_t) override { return 0; }
    void freeGuest(uint32_t) override {}
    void audioCommand(uint32_t, uint32_t, GuestBuffer, GuestBuffer) override {}
    std::string hostPath(HostPathKind) const override { return {}; }
    std::string translateGuestPath(std::string_view) const override { return {}; }
    uint64_t openHostFile(std::string_view) override { return 0; }
    bool hostFileSize(uint64_t, uint64_t& size) const override {
        size = 0;
        return false;
    }
    bool readHostFile(uint64_t, uint64_t, void*, uint64_t, uint64_t& bytesRead) override {
        bytesRead = 0;
        return false;
    }
    void closeHostFile(uint64_t) override {}
    int32_t memoryCard(const MemoryCardRequest&) override { return -1; }
    bool hasGuestFunction(uint32_t) const override { return false; }
    // A null result pointer is allowed; otherwise the result reads as 0, though no guest code has
    // run.
    bool invokeGuestFunction(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* result) override {
        if (result != nullptr) *result = 0;
        return false;
    }
    // The level is dropped and the text is copied into an owned string, so a caller may pass a
    // view of a stack buffer, as IopRpcBridge does.
    void log(LogLevel, std::string_view text) override { lines.emplace_back(text); }

    // Lines in the order they arrived; they pile up until the owner clears them.
    std::vector<std::string> lines;
};

}  // namespace kivo::iop
