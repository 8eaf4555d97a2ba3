// The facade: modules load physically or as HLE registrations, native services become active with
// their modules, and RPC calls reach them only through routes that survive no SID conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "iop/iop_module_manager.h"
#include "iop/iop_service.h"
#include "iop/iop_subsystem.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::IopSubsystem;
using kivo::iop::RpcRequest;
using kivo::iop::RpcResult;
using kivo::iop::detail::IopModuleManager;
using kivo::iop::detail::IopService;

using iop_test::FileHost;

// A service that answers every call for its SIDs and counts them.
struct CountingService : IopService {
    // In the initialisers the inner aliases is the parameter, which hides the member of the same
    // name. The views are stored without their text, so names must outlive the service; the string
    // literals used here do.
    CountingService(std::string_view name, std::vector<uint32_t> sids, std::vector<std::string_view> aliases)
        : serviceName(name), serviceSids(std::move(sids)), aliases(std::move(aliases)) {}
    std::string_view name() const override { return serviceName; }
    // The span points into the service's own vector, so that vector must not change while a caller
    // holds the span.
    std::span<const uint32_t> sids() const override { return serviceSids; }
    std::span<const std::string_view> moduleAliases() const override { return aliases; }
    void reset() override { ++resets; }
    // The SID is not checked here, so the call count shows purely what the facade chose to route
    // to this service.
    RpcResult handleRpc(const RpcRequest& request) override {
        ++calls;
        RpcResult r;
        r.handled = true;
        r.replyAddress = request.receiveAddress;
        return r;
    }
    std::string_view serviceName;
    std::vector<uint32_t> serviceSids;
    std::vector<std::string_view> aliases;
    int calls = 0;
    int resets = 0;
};

// Builds the subsystem around two counting services. The subsystem owns them; the raw pointers are
// for reading counters and stay valid as long as it lives, since moving a unique_ptr leaves its
// object in place.
struct Facade {
    // A test can pass other SIDs for the second service to make it clash with the first.
    explicit Facade(std::vector<uint32_t> secondSids = {0x80001300u}) {
        auto mc = std::make_unique<CountingService>("MCSERV", std::vector<uint32_t>{0x80000400u, 0x80000480u},
                                                    std::vector<std::string_view>{"mcserv", "xmcserv"});
        auto db = std::make_unique<CountingService>("dbcman", std::move(secondSids),
                                                    std::vector<std::string_view>{"dbcman", "dbcm"});
        mcserv = mc.get();
        dbcman = db.get();
        std::vector<std::unique_ptr<IopService>> services;
        // This order is also the order in the debug snapshot: MCSERV at index 0, dbcman at 1.
        services.push_back(std::move(mc));
        services.push_back(std::move(db));
        iop = std::make_unique<IopSubsystem>(host, std::move(services));
    }
    RpcResult call(uint32_t sid) {
        RpcRequest request;
        request.sid = sid;
        request.receiveAddress = 0x1000;
        return iop->handleRpc(request);
    }
    // Declared before the subsystem, so it is built first and destroyed last; the subsystem is
    // constructed with it.
    FileHost host;
    CountingService* mcserv = nullptr;
    CountingService* dbcman = nullptr;
    std::unique_ptr<IopSubsystem> iop;
};

TEST(IopModuleManager, KeysIdsAndReferenceCounts) {
    IopModuleManager manager;
    // The key drops device, directories, extension, version suffix and case, so this path and
    // plain "libsd" below are one module. The second load returns the same id and adds a
    // reference, which is why two stops are needed.
    const auto first = manager.loadHle("cdrom0:\\MODULES\\LIBSD.IRX;1");
    EXPECT_EQ(first.moduleId, IopModuleManager::kFirstHleId);
    EXPECT_EQ(manager.loadHle("libsd").moduleId, first.moduleId);
    // Not a known module name yet; the same load succeeds at the end, once its key has been set.
    EXPECT_EQ(manager.loadHle("host0:KVOSRV.IRX").moduleId, -1);
    // An empty list of names counts as loaded.
    EXPECT_TRUE(manager.isLoaded({}));
    EXPECT_TRUE(manager.isLoaded({"LIBSD"}));
    EXPECT_FALSE(manager.isLoaded({"mcserv", "padman"}));
    // A start value the stop can't be confused with, since a successful stop writes 0.
    int32_t result = -3;
    EXPECT_TRUE(manager.stopHle(first.moduleId, &result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(manager.isLoaded({"libsd"}));
    EXPECT_TRUE(manager.stopHle(first.moduleId, nullptr));
    EXPECT_FALSE(manager.isLoaded({"libsd"}));
    EXPECT_FALSE(manager.stopHle(first.moduleId, nullptr));

    // Physical modules are only observed here: an HLE stop refuses their id, and a physical stop
    // with a different id leaves padman loaded.
    manager.observePhysicalLoad(1, "cdrom0:\\PADMAN.IRX");
    EXPECT_FALSE(manager.stopHle(1, nullptr));
    manager.observePhysicalStop(IopModuleManager::kFirstHleId);
    EXPECT_TRUE(manager.isLoaded({"padman"}));
    manager.observePhysicalStop(1);
    EXPECT_FALSE(manager.isLoaded({"padman"}));

    // The keys survive the reset while the ids start over, so the load that failed above now gets
    // the first HLE id.
    manager.setServiceModuleKeys({"kvosrv"});
    manager.reset();
    EXPECT_EQ(manager.loadHle("host0:KVOSRV.IRX").moduleId, IopModuleManager::kFirstHleId);
}

TEST(IopSubsystem, PhysicalModulesFirstThenHleRegistrations) {
    Facade f;
    const std::string path = "cdrom0:\\MODULES\\MCSERV.IRX;1";
    // No image: an HLE registration activates the service, with one fallback message.
    EXPECT_FALSE(f.call(0x80000400u).handled);
    const auto hle = f.iop->loadModule(path, nullptr, 0);
    EXPECT_EQ(hle.moduleId, IopModuleManager::kFirstHleId);
    EXPECT_EQ(hle.status, 0);
    // One registration opens both of the service's SIDs, not just the one called before the load.
    EXPECT_TRUE(f.iop->canBindRpc(0x80000480u));
    EXPECT_TRUE(f.call(0x80000480u).handled);
    EXPECT_EQ(f.mcserv->calls, 1);
    EXPECT_FALSE(f.iop->canBindRpc(0x80001300u));
    // A second reference to the same module; the fallback line must still appear only once.
    f.iop->loadModule(path, nullptr, 0);
    EXPECT_EQ(f.host.linesWith("[IOP:HLE] fallback module='" + path + "'"), 1u);
    // Two loads, two stops: the first keeps the service active.
    EXPECT_TRUE(f.iop->stopModule(hle.moduleId, nullptr));
    EXPECT_TRUE(f.iop->canBindRpc(0x80000400u));
    EXPECT_TRUE(f.iop->stopModule(hle.moduleId, nullptr));
    EXPECT_FALSE(f.iop->canBindRpc(0x80000400u));
    EXPECT_FALSE(f.call(0x80000400u).handled);

    // rom0: never tries a file and logs no fallback; an unknown rom0 module fails.
    EXPECT_GT(f.iop->loadModule("rom0:DBCMAN", nullptr, 0).moduleId, 0);
    EXPECT_TRUE(f.iop->canBindRpc(0x80001300u));
    EXPECT_EQ(f.host.linesWith("rom0:DBCMAN"), 0u);
    // Unlike DBCMAN, this name belongs to no service or known module, so there is nothing to
    // register.
    EXPECT_EQ(f.iop->loadModule("rom0:NOSUCH", nullptr, 0).moduleId, -1);
    EXPECT_EQ(f.host.linesWith("[IOP:load-failed] module='rom0:NOSUCH'"), 1u);
    // A path with a second colon is rejected.
    EXPECT_EQ(f.iop->loadModule("bad:device:path", nullptr, 0).moduleId, -1);

    // An image on the disc loads physically: a module of the service's name activates it too.
    f.host.files[path] = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/irx_module.irx");
    const auto physical = f.iop->loadModule(path, nullptr, 0);
    // Physical ids count from 1 even though HLE modules were loaded earlier. All HLE references to
    // this module were stopped above, so the physical load alone makes the service active.
    EXPECT_EQ(physical.moduleId, 1);
    EXPECT_TRUE(f.iop->canBindRpc(0x80000400u));
    EXPECT_TRUE(f.iop->stopModule(1, nullptr));
    EXPECT_FALSE(f.iop->canBindRpc(0x80000400u));

    const auto snapshot = f.iop->debugSnapshot();
    ASSERT_EQ(snapshot.services.size(), 2u);
    EXPECT_FALSE(snapshot.services[0].active);
    // dbcman was loaded from rom0: and never stopped, so it remains active while MCSERV does not.
    EXPECT_TRUE(snapshot.services[1].active);
    // Repeated, malformed and physical loads add nothing here: two messages remain, in line with
    // one fallback and one failed rom0: load.
    EXPECT_EQ(snapshot.messages.size(), 2u);

    f.iop->reset();
    // A count of 1 also shows that neither construction nor the loads above reset the service.
    EXPECT_EQ(f.mcserv->resets, 1);
    EXPECT_FALSE(f.iop->canBindRpc(0x80001300u));
    EXPECT_TRUE(f.iop->debugSnapshot().messages.empty());
}

TEST(IopSubsystem, AnSidConflictDisablesEveryRoute) {
    Facade f({0x80001300u, 0x80000400u});
    ASSERT_GT(f.iop->loadModule("rom0:MCSERV", nullptr, 0).moduleId, 0);
    // The clash does no harm while only one of the two services is active.
    EXPECT_TRUE(f.iop->canBindRpc(0x80000400u));
    ASSERT_GT(f.iop->loadModule("rom0:DBCMAN", nullptr, 0).moduleId, 0);
    EXPECT_FALSE(f.iop->canBindRpc(0x80000400u));
    EXPECT_FALSE(f.iop->canBindRpc(0x80001300u));
    // Even 0x80000480, which only MCSERV claims, stops answering: a conflict closes all routes,
    // not just the shared SID.
    EXPECT_FALSE(f.call(0x80000480u).handled);
    const auto messages = f.iop->debugSnapshot().messages;
    // Calling back() on an empty list is undefined, so the test has to end here if there is no
    // message.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "duplicate IOP SID 0x80000400 in core services");
}

TEST(IopSubsystem, AGuestServerAnswersBeforeTheNativeService) {
    // KVOTEST matches no service alias, so this load activates nothing native; MCSERV has to be
    // loaded separately below.
    Facade f;
    const std::string path = "host0:MODULES/KVOTEST.IRX";
    f.host.files[path] = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/irx_module.irx");
    const auto symbols = iop_test::readSymbols(std::string(KIVO_IOP_FIXTURES) + "/irx_module.sym");
    ASSERT_EQ(f.iop->loadModule(path, nullptr, 0).moduleId, 1);
    ASSERT_GT(f.iop->loadModule("rom0:MCSERV", nullptr, 0).moduleId, 0);
    // The symbol file holds offsets within the module, so each use below adds the load base.
    const uint32_t base = f.iop->emulator().debugModules().front().base;
    auto& machine = f.iop->emulator();
    // The module registers a server for one of the service's SIDs through its sifcmd import.
    machine.callFunction(base + symbols.at("stub_sifcmd_17"), base + symbols.at("server_record"), 0x80000400u,
                         base + symbols.at("rpc_server"), base + symbols.at("server_buffer"), 0, 1000);
    EXPECT_EQ(f.iop->debugSnapshot().rpcServers, 1u);
    EXPECT_EQ(f.host.linesWith("[IOP] RegisterRpc sid=0x80000400"), 1u);
    // The registration also fills the guest's own record, with the SID at offset 32.
    EXPECT_EQ(machine.memory().read32(base + symbols.at("server_record") + 32), 0x80000400u);

    // Both the guest server and the active MCSERV could take this SID. The guest wins, as
    // servedOnIop is 1 and the native call count stays 0.
    const RpcResult guest = f.call(0x80000400u);
    EXPECT_TRUE(guest.handled);
    EXPECT_EQ(guest.servedOnIop, 1u);
    EXPECT_TRUE(guest.completed);
    EXPECT_EQ(machine.memory().read32(base + symbols.at("server_buffer")), 1u);
    EXPECT_EQ(f.mcserv->calls, 0);
    // The guest registered only 0x80000400, so the service's other SID still goes to the native
    // side.
    EXPECT_TRUE(f.call(0x80000480u).handled);
    EXPECT_EQ(f.mcserv->calls, 1);

    // The stop takes the module's server away; the service answers again.
    ASSERT_TRUE(f.iop->stopModule(1, nullptr));
    EXPECT_EQ(f.iop->debugSnapshot().rpcServers, 0u);
    EXPECT_EQ(f.call(0x80000400u).servedOnIop, 0u);
    EXPECT_EQ(f.mcserv->calls, 2);
}

TEST(IopSubsystem, LoadOutcomesStopAt32) {
    Facade f;
    // Each name is different, so the limit itself is tested and not the merging of repeats. The
    // index runs from 0 to 32, which makes MISSING32 the 33rd failure and the first one left out.
    for (int i = 0; i < 33; ++i) f.iop->loadModule("rom0:MISSING" + std::to_string(i), nullptr, 0);
    EXPECT_EQ(f.host.linesWith("[IOP:load-failed]"), 32u);
    EXPECT_EQ(f.host.linesWith("rom0:MISSING32"), 0u);
    // The limit holds for the stored messages as well as for the host log.
    EXPECT_EQ(f.iop->debugSnapshot().messages.size(), 32u);
}

}  // namespace
