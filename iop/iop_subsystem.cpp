/*
 * Joins three parts behind one object: the emulated machine, the record of loaded modules and a
 * list of native services. Which services are active follows from the loaded modules, so a
 * successful load by path, a successful stop and a reset finish with rebuildRoutes, which derives
 * the SID table and activeServices afresh. RPC calls, ABI questions and SIF transfers then read
 * those derived tables. Memory, audio and cycle calls pass straight to the machine.
 */
#include "iop/iop_subsystem.h"

#include <cstdio>

#include "iop/iop_emulator.h"
#include "iop/iop_module_manager.h"
#include "iop/iop_service.h"
#include "runtime/ps2_path.h"

namespace kivo::iop {

namespace {

// The order has meaning: selectRpcAbi asks the active services in this order and takes the first
// non-zero answer.
std::vector<std::unique_ptr<detail::IopService>> coreServices(IopHost& host) {
    std::vector<std::unique_ptr<detail::IopService>> services;
    services.push_back(detail::createMcservService(host));
    services.push_back(detail::createDbcmanService(host));
    services.push_back(detail::createLibSdService(host));
    return services;
}

}  // namespace

IopSubsystem::IopSubsystem(IopHost& iopHost) : IopSubsystem(iopHost, coreServices(iopHost)) {}

IopSubsystem::IopSubsystem(IopHost& iopHost, std::vector<std::unique_ptr<detail::IopService>> givenServices)
    : host(iopHost),
      moduleManager(std::make_unique<detail::IopModuleManager>()),
      machine(std::make_unique<detail::IopEmulator>(iopHost)),
      services(std::move(givenServices)) {
    refreshServiceModuleKeys();
    rebuildRoutes();
}

IopSubsystem::~IopSubsystem() = default;

// The services are reset but stay in the list, so pointers to them remain valid. rebuildRoutes has
// to come last, because it asks the freshly reset module manager which services are active.
void IopSubsystem::reset() {
    // Atomic, so resetCount can be read while another thread is resetting.
    resets.fetch_add(1);
    moduleManager->reset();
    loadOutcomes.clear();
    loggedModules.clear();
    for (const auto& service : services) service->reset();
    machine->reset();
    refreshServiceModuleKeys();
    rebuildRoutes();
}

bool IopSubsystem::isActive(const detail::IopService& service) const {
    const auto aliases = service.moduleAliases();
    return moduleManager->isLoaded(std::vector<std::string_view>(aliases.begin(), aliases.end()));
}

void IopSubsystem::refreshServiceModuleKeys() {
    std::vector<std::string> aliases;
    for (const auto& service : services)
        for (const std::string_view alias : service->moduleAliases()) aliases.emplace_back(alias);
    moduleManager->setServiceModuleKeys(aliases);
}

// Both tables hold raw pointers into services, which is filled at construction and not altered
// afterwards. Code that removed or replaced a service would have to rebuild here before the next
// RPC or transfer.
void IopSubsystem::rebuildRoutes() {
    routes.clear();
    routeError.clear();
    // Which services are active changes only with loads, stops and resets, which all end here; the
    // per-call questions (selectRpcAbi, onSifTransfer) read the flags instead of matching names.
    activeServices.clear();
    for (const auto& service : services) activeServices.push_back(service.get());
    std::erase_if(activeServices, [this](const detail::IopService* service) { return !isActive(*service); });
    for (const auto& service : services) {
        if (!isActive(*service)) continue;
        for (const uint32_t sid : service->sids()) {
            // A SID claimed twice drops the whole table instead of letting list order decide. With
            // one active service on 0x10 and 0x11 and another on 0x11, 0x10 loses its route as
            // well. Guest servers still answer, activeServices stays filled, and the error shows
            // in debugSnapshot until a later rebuild clears it.
            if (routes.count(sid) != 0) {
                char text[64];
                std::snprintf(text, sizeof(text), "duplicate IOP SID 0x%x in core services", sid);
                routeError = text;
                routes.clear();
                return;
            }
            routes[sid] = service.get();
        }
    }
}

void IopSubsystem::recordLoadOutcome(std::string_view path, bool fallback) {
    // Tested before the insert below, so neither the list nor the set of seen paths grows beyond
    // the cap.
    if (loadOutcomes.size() >= kMaxLoadOutcomes) return;
    // The first outcome for a path is the one kept: a module that failed once and later loads
    // through HLE adds no second message until reset clears the set.
    if (!loggedModules.insert(std::string(path)).second) return;
    const std::string text =
        fallback ? "[IOP:HLE] fallback module='" + std::string(path) +
                       "' physical IRX unavailable; using registered HLE provider"
                 : "[IOP:load-failed] module='" + std::string(path) +
                       "' no HLE provider accepted the module; physical IRX was not loaded";
    loadOutcomes.push_back(text);
    host.log(fallback ? LogLevel::Info : LogLevel::Warning, text);
}

ModuleLoadResult IopSubsystem::loadModule(std::string_view path, const void* args, uint32_t argsSize) {
    const ParsedPs2Path parsed = parsePs2Path(path);
    if (parsed.kind == Ps2PathKind::Invalid) return {true, -1, -1};
    const bool rom = parsed.kind == Ps2PathKind::Rom;
    // A rom path skips the machine entirely. For other paths an id above zero settles the load,
    // and anything else falls through to HLE under the same path.
    if (!rom) {
        const ModuleLoadResult physical = machine->loadModule(path, args, argsSize);
        if (physical.moduleId > 0) {
            moduleManager->observePhysicalLoad(physical.moduleId, path);
            rebuildRoutes();
            return physical;
        }
    }
    const ModuleLoadResult hle = moduleManager->loadHle(path);
    // A failed load leaves the set of loaded modules as it was, so the routes need no rebuild.
    if (hle.moduleId <= 0) {
        recordLoadOutcome(path, false);
        return hle;
    }
    rebuildRoutes();
    // For a rom path HLE is the normal provider, not a fallback, so success there is not logged.
    if (!rom) recordLoadOutcome(path, true);
    return hle;
}

ModuleLoadResult IopSubsystem::loadModuleBuffer(uint32_t address, const void* args, uint32_t argsSize) {
    return machine->loadModuleBuffer(address, args, argsSize);
}

// HLE modules are tried first, then the machine. A physical stop must also be reported to the
// module manager before the rebuild, or the services tied to that module would still count as
// active.
bool IopSubsystem::stopModule(int32_t id, int32_t* result) {
    if (moduleManager->stopHle(id, result)) {
        rebuildRoutes();
        return true;
    }
    if (!machine->stopModule(id, result)) return false;
    moduleManager->observePhysicalStop(id);
    rebuildRoutes();
    return true;
}

// The guest server's answer wins. A native service is asked when the guest did not handle the call
// and an active service owns the SID; with no such route the guest's unhandled result goes back
// unchanged.
RpcResult IopSubsystem::handleRpc(const RpcRequest& request) {
    const auto route = routes.find(request.sid);
    const RpcResult guest = machine->handleRpc(request);
    if (guest.handled || route == routes.end()) return guest;
    return route->second->handleRpc(request);
}

bool IopSubsystem::canBindRpc(uint32_t sid) const { return routes.count(sid) != 0 || machine->hasRpcServer(sid); }

// Zero means a service has no answer, so the question moves on to the next one.
int32_t IopSubsystem::selectRpcAbi(const RpcAbiRequest& request) const {
    for (const detail::IopService* service : activeServices) {
        if (const int32_t answer = service->selectRpcAbi(request); answer != 0) return answer;
    }
    return 0;
}

// Native services see the transfer before the machine does.
void IopSubsystem::onSifTransfer(const SifTransfer& transfer) {
    for (detail::IopService* service : activeServices) service->onSifTransfer(transfer);
    machine->onSifTransfer(transfer);
}

void IopSubsystem::completeEeRpc(uint32_t id) { machine->completeEeRpc(id); }
bool IopSubsystem::sendEeCommand(uint32_t command, const void* data, size_t size) {
    return machine->sendEeCommand(command, data, size);
}

DebugSnapshot IopSubsystem::debugSnapshot() const {
    DebugSnapshot snapshot;
    snapshot.cycles = machine->cycles();
    snapshot.instructions = machine->instructions();
    snapshot.loadedModules = machine->loadedModuleCount();
    snapshot.threads = machine->threadCount();
    snapshot.rpcServers = machine->rpcServerCount();
    snapshot.threadEntries = machine->debugThreads();
    // Walks the full list, not activeServices, so inactive services are reported too, with active
    // set to false.
    for (const auto& service : services) {
        ServiceDebugEntry entry;
        entry.name = std::string(service->name());
        entry.sids.assign(service->sids().begin(), service->sids().end());
        entry.active = isActive(*service);
        service->appendDebugMetrics(entry.metrics);
        snapshot.services.push_back(std::move(entry));
    }
    snapshot.messages = loadOutcomes;
    if (!routeError.empty()) snapshot.messages.push_back(routeError);
    return snapshot;
}

void IopSubsystem::runEeCycles(uint64_t eeCycles) { machine->runEeCycles(eeCycles); }

// Runs without the IOP lock, so it must not touch routes, services or the load log.
uint64_t IopSubsystem::readAudio(int16_t* destination, uint64_t frames) {
    return machine->readAudio(destination, static_cast<size_t>(frames));
}

uint32_t IopSubsystem::allocateMemory(uint32_t size, uint32_t alignment) { return machine->allocateMemory(size, alignment); }
bool IopSubsystem::freeMemory(uint32_t address) { return machine->freeMemory(address); }

bool IopSubsystem::isMemoryRange(uint32_t address, uint32_t length) const {
    return detail::IopEmulator::isMemoryRange(address, length);
}

bool IopSubsystem::readMemory(uint32_t address, void* destination, uint32_t length) const {
    return machine->readMemory(address, destination, length);
}

bool IopSubsystem::writeMemory(uint32_t address, const void* source, uint32_t length) {
    return machine->writeMemory(address, source, length);
}

bool IopSubsystem::zeroMemory(uint32_t address, uint32_t length) { return machine->zeroMemory(address, length); }

uint64_t IopSubsystem::cycles() const { return machine->cycles(); }
uint64_t IopSubsystem::instructions() const { return machine->instructions(); }

}  // namespace kivo::iop
