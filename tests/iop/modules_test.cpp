// Modules in the machine: an IRX built at build time loads by guest path or from memory, starts with
// its argument vector, registers its exports, and its import stubs reach the native libraries or
// loaded exports; a stop takes away exactly what the module left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_import_registry.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::ModuleLoadResult;
using kivo::iop::detail::IopEmulator;

// Files by guest path; every other path does not translate.
using iop_test::FileHost;

const std::map<std::string, uint32_t>& moduleSymbols() {
    static const auto symbols = iop_test::readSymbols(std::string(KIVO_IOP_FIXTURES) + "/irx_module.sym");
    return symbols;
}

constexpr const char* kPath = "host0:modules/irx_module.irx";

struct ModuleMachine {
    ModuleMachine() : emulator(host) {
        host.files[kPath] = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/irx_module.irx");
        EXPECT_FALSE(host.files[kPath].empty());
    }
    ModuleLoadResult load(const std::string& args = std::string(), bool withArgs = false) {
        return emulator.loadModule(kPath, withArgs ? args.data() : nullptr, static_cast<uint32_t>(args.size()));
    }
    uint32_t base(int32_t id) const {
        for (const auto& m : emulator.debugModules())
            if (m.id == id) return m.base;
        ADD_FAILURE() << "no module " << id;
        return 0;
    }
    uint32_t symbol(int32_t id, const std::string& name) const {
        const auto it = moduleSymbols().find(name);
        EXPECT_NE(it, moduleSymbols().end()) << name;
        return base(id) + (it == moduleSymbols().end() ? 0 : it->second);
    }
    uint32_t call(int32_t id, const std::string& stub, uint32_t a0 = 0, uint32_t a1 = 0) {
        return emulator.callFunction(symbol(id, stub), a0, a1, 0, 0, 0, 1000);
    }
    FileHost host;
    IopEmulator emulator;
};

TEST(IopModules, StartResultsArgvAndResidency) {
    const struct {
        const char* name;
        std::string args;
        bool withArgs;
        int32_t status;
        bool resident;
        uint32_t argc;
        const char* argvText;
    } cases[] = {
        {"no block", "", false, 0, true, 1, R"(argv=["irx_module.irx"])"},
        {"empty strings skipped", std::string("a\0\0b", 4), true, 2, true, 3, R"(argv=["irx_module.irx" "a" "b"])"},
        {"last string without NUL", "x", true, 1, false, 2, R"(argv=["irx_module.irx" "x"])"},
        {"start thread exits", std::string("a\0b\0c", 5), true, 1, false, 4, R"("a" "b" "c"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleMachine m;
        const ModuleLoadResult r = m.load(c.args, c.withArgs);
        EXPECT_TRUE(r.attempted);
        ASSERT_EQ(r.moduleId, 1);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(m.emulator.loadedModuleCount(), 1u);
        const auto info = m.emulator.debugModules().front();
        EXPECT_EQ(info.resident, c.resident);
        EXPECT_EQ(info.name, "irx_module.irx");
        EXPECT_EQ(info.path, kPath);
        EXPECT_GE(info.base, 0x10000u);
        EXPECT_EQ(m.emulator.memory().read32(m.symbol(1, "start_argc")), c.argc);
        // The start function ran on a thread of its own.
        EXPECT_GT(m.emulator.memory().read32(m.symbol(1, "start_thread")), 0u);
        EXPECT_EQ(m.host.linesWith(c.argvText), 1u);
        EXPECT_EQ(m.host.linesWith("loaded IRX id=1 "), 1u);
    }
}

TEST(IopModules, ImportStubsReachNativeLibrariesOrLoadedExports) {
    ModuleMachine m;
    ASSERT_EQ(m.load().moduleId, 1);
    m.host.lines.clear();
    // Library names compare without case; a longer name is another library.
    EXPECT_EQ(m.call(1, "stub_caps_thbase_21"), 4096u);
    EXPECT_EQ(m.call(1, "stub_thbasex_21"), 0u);
    EXPECT_EQ(m.host.linesWith("unhandled import thbasex:21 version=0x101"), 1u);
    // A kernel library's unknown ordinal is answered as unhandled, quietly, never by an export, even
    // when a guest table of that name provides one.
    constexpr uint32_t kTable = 0x150000;
    auto& memory = m.emulator.memory();
    memory.write32(kTable, kivo::iop::detail::IopImportRegistry::kExportMagic);
    memory.write16(kTable + 8, 0x0101);
    memory.writeRam(kTable + 12, "thbase\0\0", 8);
    for (uint32_t i = 0; i < 100; ++i) memory.write32(kTable + 20 + 4 * i, m.symbol(1, "export_add"));
    ASSERT_TRUE(m.emulator.importRegistry().registerExportTable(kTable));
    EXPECT_EQ(m.call(1, "stub_thbase_99", 1, 1), 0u);
    EXPECT_EQ(m.host.linesWith("thbase:99"), 0u);
    // A loaded module's export, found by name and major version, runs with the caller's arguments.
    EXPECT_EQ(m.call(1, "stub_kvotest_4", 5, 6), 1011u);
    EXPECT_EQ(m.call(1, "stub_kvotest_9"), 0u);
    EXPECT_EQ(m.host.linesWith("unhandled import kvotest:9"), 1u);
    // An intrman ordinal the native library declines runs the guest intrman export.
    EXPECT_EQ(m.call(1, "stub_intrman_12", 10), 27u);
    EXPECT_EQ(m.call(1, "stub_dmacman_28"), 1u);
    EXPECT_EQ(m.call(1, "stub_dmacman_40"), 1u);
    // sifcmd's send with a completion function: no SIF commands leave yet, so nothing is scheduled.
    EXPECT_EQ(m.call(1, "stub_sifcmd_28"), 0u);
    EXPECT_EQ(m.host.linesWith("sifcmd"), 0u);
    // An import polled in a loop reports only its first few calls.
    for (int i = 0; i < 40; ++i) m.call(1, "stub_nolib_1");
    EXPECT_EQ(m.host.linesWith("unhandled import nolib:1"), 4u);
}

TEST(IopModules, SifcmdSendsScheduleTheirCompletionFunction) {
    // The caller's stack (host calls start with sp at 0x1FFEE0) holds the function and its argument.
    constexpr uint32_t kStack = 0x1FFEE0u;
    struct Case {
        bool withFunction;
        uint32_t packetSize;
        uint32_t transfer;
        uint32_t calls;
    } cases[] = {{true, 16, 1, 1}, {false, 16, 1, 0}, {true, 8, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withFunction);
        ModuleMachine m;
        ASSERT_EQ(m.load().moduleId, 1);
        const uint32_t counter = m.symbol(1, "server_record");
        m.emulator.memory().write32(kStack + 24, c.withFunction ? m.symbol(1, "count_callback") : 0);
        m.emulator.memory().write32(kStack + 28, counter);
        const uint32_t sent = m.emulator.callFunction(m.symbol(1, "stub_sifcmd_28"), 0x12, m.symbol(1, "server_buffer"),
                                                      c.packetSize, 0, 0, 100);
        EXPECT_EQ(sent, c.transfer);
        m.emulator.runCycles(2000);
        EXPECT_EQ(m.emulator.memory().read32(counter), c.calls);
    }
}

TEST(IopModules, AStopRemovesExactlyTheModulesThreadsAndExports) {
    ModuleMachine m;
    ASSERT_EQ(m.load().moduleId, 1);
    const ModuleLoadResult second = m.load();
    ASSERT_EQ(second.moduleId, 2);
    EXPECT_GT(m.base(2), m.base(1));
    m.emulator.runCycles(10000);
    // Each module left a sleeping worker and two export tables.
    ASSERT_EQ(m.emulator.threadCount(), 2u);
    auto& registry = m.emulator.importRegistry();
    ASSERT_EQ(registry.all().size(), 4u);

    int32_t result = -5;
    EXPECT_FALSE(m.emulator.stopModule(3, &result));
    EXPECT_EQ(result, -5);
    ASSERT_TRUE(m.emulator.stopModule(2, &result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m.emulator.loadedModuleCount(), 1u);
    EXPECT_EQ(m.emulator.threadCount(), 1u);
    ASSERT_EQ(registry.all().size(), 2u);
    for (const auto& [address, library] : registry.all()) EXPECT_LT(address, m.base(1) + 0x10000u);
    EXPECT_EQ(m.call(1, "stub_kvotest_4", 1, 2), 1003u);
    EXPECT_FALSE(m.emulator.stopModule(2, nullptr));

    // The arena is not reused: the next module goes above the stopped one.
    const ModuleLoadResult third = m.load();
    EXPECT_EQ(third.moduleId, 3);
    EXPECT_GT(m.base(3), m.base(1));
}

TEST(IopModules, BuffersAndFailures) {
    ModuleMachine m;
    const std::vector<uint8_t>& image = m.host.files[kPath];
    ASSERT_TRUE(m.emulator.writeMemory(0x1A0000u, image.data(), image.size()));
    // An image in IOP memory, named by its address.
    const ModuleLoadResult fromIop = m.emulator.loadModuleBuffer(0x1A0000u, nullptr, 0);
    ASSERT_EQ(fromIop.moduleId, 1);
    EXPECT_EQ(m.emulator.debugModules().front().name, "buffer@0x1a0000");
    EXPECT_EQ(m.emulator.debugModules().front().path, "buffer@0x1a0000");

    EXPECT_EQ(m.emulator.loadModuleBuffer(0x1B0000u, nullptr, 0).moduleId, -1);
    EXPECT_EQ(m.host.linesWith("no IRX image at buffer address"), 1u);
    const ModuleLoadResult missing = m.emulator.loadModule("host0:missing.irx", nullptr, 0);
    EXPECT_TRUE(missing.attempted);
    EXPECT_EQ(missing.moduleId, -1);
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(m.host.linesWith("failed to open IRX 'host0:missing.irx'"), 1u);

    m.host.files["host0:bad.irx"] = std::vector<uint8_t>(image.begin(), image.end());
    m.host.files["host0:bad.irx"][5] = 2;
    EXPECT_EQ(m.emulator.loadModule("host0:bad.irx", nullptr, 0).moduleId, -1);
    EXPECT_EQ(m.host.linesWith("rejected invalid/non-MIPS IRX ELF"), 1u);
    // gp-relative code loads and starts, with the warning that some relocations were left alone.
    m.host.files["host0:gp.irx"] = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/irx_fixture_gp.irx");
    const ModuleLoadResult gp = m.emulator.loadModule("host0:gp.irx", nullptr, 0);
    EXPECT_EQ(gp.moduleId, 2);
    EXPECT_EQ(m.host.linesWith("one or more IRX relocations were unsupported"), 1u);
    // Ids keep counting from the last success only.
    EXPECT_EQ(m.load().moduleId, 3);
    m.emulator.reset();
    EXPECT_EQ(m.emulator.loadedModuleCount(), 0u);
    EXPECT_EQ(m.load().moduleId, 1);
    EXPECT_EQ(m.base(1), 0x10000u);
}

}  // namespace
