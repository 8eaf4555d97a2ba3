// IopEmulator: the emulated I/O processor. It owns IOP memory, the interpreter, the kernel and its
// libraries, and advances all of them by IOP cycles derived from EE cycles. Everything but readAudio
// is called with the IOP lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iop/iop_host.h"
#include "iop/iop_types.h"

namespace kivo::iop::detail {

class IopMemory;
class IopKernel;
class IopIntrman;
class IopTimrman;
class IopVblank;
class IopRpcBridge;
class IopSio2;
class IopIoman;
class IopGuestExecutor;
class IopAot;
class IopImportRegistry;
struct IopAotTable;

// One loaded module as the debug views show it.
struct IopModuleInfo {
    int32_t id = 0;
    std::string path;
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    bool resident = false;
};

class IopEmulator {
public:
    // tables: the translated blocks on offer; null takes the ones built into the program.
    explicit IopEmulator(IopHost& host, const IopAotTable* const* tables = nullptr);
    ~IopEmulator();
    IopEmulator(const IopEmulator&) = delete;
    IopEmulator& operator=(const IopEmulator&) = delete;

    void reset();
    RpcResult handleRpc(const RpcRequest& request);
    bool hasRpcServer(uint32_t sid) const;
    void completeEeRpc(uint32_t id);
    void onSifTransfer(const SifTransfer&) {}
    bool sendEeCommand(uint32_t command, const void* data, size_t size);
    void runEeCycles(uint64_t eeCycles);
    uint32_t allocateMemory(uint32_t size, uint32_t alignment);
    bool freeMemory(uint32_t address);
    size_t readAudio(int16_t* out, size_t frames);

    static bool isMemoryRange(uint32_t address, size_t size);
    bool readMemory(uint32_t address, void* dst, size_t size) const;
    bool writeMemory(uint32_t address, const void* src, size_t size);
    bool zeroMemory(uint32_t address, size_t size);

    uint64_t cycles() const;
    uint64_t instructions() const;
    // Modules: read (a host file by guest path, or an image in IOP or EE memory), placed in the module
    // arena, relocated and started; args is a block of NUL-terminated strings, may be null.
    ModuleLoadResult loadModule(std::string_view path, const void* args, uint32_t argsSize);
    ModuleLoadResult loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize);
    // Removes the module's threads, servers and export tables; no guest code runs.
    bool stopModule(int32_t id, int32_t* result);
    uint32_t loadedModuleCount() const;
    std::vector<IopModuleInfo> debugModules() const;
    uint32_t threadCount() const;
    uint32_t rpcServerCount() const;
    std::vector<ThreadDebugEntry> debugThreads() const;

    // The parts inside, for the facade's tests and for code that drives the machine directly.
    IopMemory& memory();
    IopKernel& kernel();
    IopIntrman& intrman();
    IopTimrman& timrman();
    IopVblank& vblank();
    IopRpcBridge& rpcBridge();
    IopSio2& sio2();
    IopIoman& ioman();
    IopImportRegistry& importRegistry();
    IopAot& aot();
    IopGuestExecutor& executor();
    void runCycles(uint64_t n);
    uint32_t callFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t gp,
                          uint32_t budget);
    void raiseInterrupt(int32_t line, uint64_t delayCycles);
    void scheduleCallback(uint64_t delayCycles, uint32_t function, uint32_t gp, uint32_t a0, uint32_t a1);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace kivo::iop::detail
