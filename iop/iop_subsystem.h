// IopSubsystem: the facade through which the EE runtime drives the IOP emulator. It loads modules
// (a physical IRX first, else an HLE registration of a recognised name; rom0: always HLE), routes RPC
// calls to a guest server first and then to an active native service, and reports it all. Every call
// but readAudio is made with the IOP lock held.
#pragma once

#include "iop/iop_host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kivo::iop {

namespace detail {
class IopEmulator;
class IopModuleManager;
class IopService;
}  // namespace detail

class IopSubsystem {
public:
    explicit IopSubsystem(IopHost& host);
    // The given services in place of the built-in ones (tests drive routing with their own).
    IopSubsystem(IopHost& host, std::vector<std::unique_ptr<detail::IopService>> services);
    ~IopSubsystem();
    IopSubsystem(const IopSubsystem&) = delete;
    IopSubsystem& operator=(const IopSubsystem&) = delete;

    // Back to the state before any module was loaded.
    void reset();
    // Advances the IOP by the time that matches the given EE cycles (8 EE cycles per IOP cycle,
    // times KIVO_IOP_SPEED).
    void runEeCycles(uint64_t eeCycles);
    // Fills up to `frames` stereo frames of SPU2 output; returns the frames written. Called by the
    // audio thread without the IOP lock.
    uint64_t readAudio(int16_t* destination, uint64_t frames);

    ModuleLoadResult loadModule(std::string_view path, const void* args, uint32_t argsSize);
    ModuleLoadResult loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize);
    bool stopModule(int32_t id, int32_t* result);

    RpcResult handleRpc(const RpcRequest& request);
    bool canBindRpc(uint32_t sid) const;
    int32_t selectRpcAbi(const RpcAbiRequest& request) const;
    void onSifTransfer(const SifTransfer& transfer);
    void completeEeRpc(uint32_t id);
    bool sendEeCommand(uint32_t command, const void* data, size_t size);
    DebugSnapshot debugSnapshot() const;

    // IOP memory (2 MiB), by IOP address in kuseg, kseg0 or kseg1. A range that leaves it is refused:
    // false, nothing copied.
    static constexpr uint32_t kIopMemorySize = 0x200000u;
    uint32_t allocateMemory(uint32_t size, uint32_t alignment);
    bool freeMemory(uint32_t address);
    bool readMemory(uint32_t address, void* destination, uint32_t length) const;
    bool writeMemory(uint32_t address, const void* source, uint32_t length);
    bool zeroMemory(uint32_t address, uint32_t length);
    bool isMemoryRange(uint32_t address, uint32_t length) const;

    uint64_t resetCount() const { return resets.load(); }
    uint64_t cycles() const;
    uint64_t instructions() const;
    detail::IopEmulator& emulator() { return *machine; }

private:
    static constexpr size_t kMaxLoadOutcomes = 32;

    bool isActive(const detail::IopService& service) const;
    void refreshServiceModuleKeys();
    void rebuildRoutes();
    void recordLoadOutcome(std::string_view path, bool fallback);

    IopHost& host;
    std::atomic<uint64_t> resets{0};
    std::unique_ptr<detail::IopModuleManager> moduleManager;
    std::unique_ptr<detail::IopEmulator> machine;
    std::vector<std::unique_ptr<detail::IopService>> services;
    std::unordered_map<uint32_t, detail::IopService*> routes;
    std::vector<detail::IopService*> activeServices;
    std::vector<std::string> loadOutcomes;
    std::unordered_set<std::string> loggedModules;
    std::string routeError;
};

}  // namespace kivo::iop
