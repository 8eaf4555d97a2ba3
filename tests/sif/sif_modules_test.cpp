// IOP module loading from the EE: keys, reference counts, argument blocks, the vblank wait after a
// load and the IRX dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "iop/iop_types.h"
#include "kernel/ps2_kernel_objects.h"
#include "tests/sif/sif_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace sif_test;
using ps2_syscalls::SifLoadModule;
using ps2_syscalls::SifStopModule;

constexpr uint32_t kPath = 0x00200000u;
constexpr uint32_t kResult = 0x00200400u;

// The terminating NUL is copied too, so a short path written over a longer one still ends where it
// should. The address must be a plain offset into main memory.
void putString(SifMachine& m, uint32_t address, const std::string& text) {
    std::memcpy(m.rdram() + address, text.c_str(), text.size() + 1);
}

TEST(SifModules, KeysNormalisePathsTheSameWay) {
    // Keys are lower case with forward slashes, without leading slashes or a ";1" version. "/X.;1"
    // loses slash, version and then the trailing dot to give "x". A ";" without a number after it
    // is kept, which also keeps the dot before it in "b.;".
    const std::pair<const char*, const char*> cases[] = {
        {"cdrom0:\\MODULES\\A.IRX;1", "cdrom0:/modules/a.irx"},
        {"/X.;1", "x"},
        {"host0:a.irx;x1", "host0:a.irx;x1"},
        {"rom0:SIO2MAN", "rom0:sio2man"},
        {"..;1", ".."},
        {"//a/b.;", "a/b.;"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(ps2_syscalls::sifModuleKey(path), key) << path;
}

TEST(SifModules, LoadsCountReferencesAndStopsCountThemDown) {
    SifMachine m;
    putString(m, kPath, "rom0:DBCMAN");
    const int32_t id = m.call(SifLoadModule, {kPath, 0, 0});
    ASSERT_GT(id, 0);
    // Loading the same path again adds a reference to the known module, so two stops are needed
    // before it counts as unloaded.
    EXPECT_EQ(m.call(SifLoadModule, {kPath, 0, 0}), id) << "same id from the IOP";
    auto info = ps2_syscalls::sifModuleInfo(id);
    EXPECT_EQ(info.refCount, 2u);
    EXPECT_TRUE(info.loaded);
    EXPECT_EQ(ps2_syscalls::loadedSifModuleList().find("rom0:dbcman"), 0u);

    // Seeded with neither 0 nor -1, so the 0xFFFFFFFF read back further down can only have been
    // stored by a stop call.
    m.put(kResult, {0x12345678u});
    EXPECT_EQ(m.call(SifStopModule, {static_cast<uint32_t>(id), 0, 0, kResult}), 0);
    EXPECT_EQ(ps2_syscalls::sifModuleInfo(id).refCount, 1u);
    EXPECT_TRUE(ps2_syscalls::sifModuleInfo(id).loaded);
    EXPECT_EQ(m.call(SifStopModule, {static_cast<uint32_t>(id), 0, 0, kResult}), 0);
    EXPECT_FALSE(ps2_syscalls::sifModuleInfo(id).loaded);
    EXPECT_EQ(m.call(SifStopModule, {static_cast<uint32_t>(id), 0, 0, kResult}), 0) << "known, ref stays 0";
    EXPECT_EQ(ps2_syscalls::sifModuleInfo(id).refCount, 0u);
    // An id nobody knows: -1 in both places; an unmappable result word is skipped.
    EXPECT_EQ(m.call(SifStopModule, {77, 0, 0, kResult}), -1);
    EXPECT_EQ(m.word(kResult), 0xFFFFFFFFu);
    EXPECT_EQ(m.call(SifStopModule, {77, 0, 0, 0x50000000u}), -1);
}

TEST(SifModules, BadRequestsFailBeforeTheIopIsAsked) {
    SifMachine m;
    putString(m, kPath, "rom0:DBCMAN");
    // Taken before the bad requests and compared after them, which shows that none of them loaded
    // a module. The unloadable disc path comes after that comparison because it does reach the
    // IOP.
    const uint64_t before = m.rt()->iopDebugSnapshot().loadedModules;
    struct Case {
        const char* name;
        uint32_t path, argsSize, args;
    };
    // The overlong size comes with a mappable address, so the length alone has to cause the
    // refusal.
    const Case cases[] = {
        {"path 0", 0, 0, 0},
        {"wild path", 0x50000000u, 0, 0},
        {"args too long", kPath, 0x10001u, 0x00210000u},
        {"args without an address", kPath, 4, 0},
        {"wild args", kPath, 4, 0x50000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(m.call(SifLoadModule, {c.path, c.argsSize, c.args}), -1) << c.name;
    // "abc" and its NUL fill the last four bytes of the 32 MiB. Replacing the NUL with 'd' leaves
    // a path with no end inside main memory.
    putString(m, 0x01FFFFFCu, "abc");
    m.rdram()[0x01FFFFFFu] = 'd';
    EXPECT_EQ(m.call(SifLoadModule, {0x01FFFFFCu, 0, 0}), -1) << "a path running past main memory";
    putString(m, kPath, "");
    EXPECT_EQ(m.call(SifLoadModule, {kPath, 0, 0}), -1);
    EXPECT_EQ(m.rt()->iopDebugSnapshot().loadedModules, before);
    // A path the IOP cannot load: attempted, no id.
    putString(m, kPath, "cdrom0:\\NOPE.IRX;1");
    EXPECT_EQ(m.call(SifLoadModule, {kPath, 0, 0}), -1);
    EXPECT_EQ(m.call(ps2_syscalls::sceSifLoadModuleBuffer, {0, 0, 0}), -1);
    EXPECT_EQ(m.call(ps2_syscalls::sceSifLoadModuleBuffer, {0x00230000u, 0, 0}), -1) << "no IRX there";
}

TEST(SifModules, ALoadWaitsFiveVblanksOnTheSteppingClock) {
    SifMachine m;
    putString(m, kPath, "rom0:DBCMAN");
    uint64_t startTick = 0;
    uint64_t endTick = 0;
    int32_t result = 0;
    // The load waits, so it runs in a guest thread instead of through call(). mainFn sets pc to
    // kAfter before the step, so being entered again after the wait does not issue a second load.
    m.runGuest(
        [&](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
            startTick = rt->eeScheduler()->currentVSyncTick();
            ctx->gpr[4].s64[0] = kPath;
            ctx->gpr[5].s64[0] = 0;
            ctx->gpr[6].s64[0] = 0;
            SifLoadModule(rdram, ctx, rt);
        },
        [&](R5900Context* ctx) {
            endTick = m.machine.scheduler().currentVSyncTick();
            result = ctx->gpr[2].s32[0];
        });
    EXPECT_GT(result, 0);
    EXPECT_EQ(endTick - startTick, 5u);
}

TEST(SifModules, IrxDumpWritesTheImageUnderItsName) {
    SifMachine m;
    // The process id keeps parallel runs apart, and clearing leftovers first gives the later "does
    // not exist" check its meaning.
    const auto folder = std::filesystem::temp_directory_path() / ("sif_irx_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const uint32_t iop = m.rt()->allocateIopMemory(0x4000, 64);
    // An ELF header whose section table ends at 0x3000 and whose segment ends at 0x3400.
    uint8_t header[0x100] = {};
    const uint32_t magic = 0x464C457Fu;
    std::memcpy(header, &magic, 4);
    auto put32 = [&](uint32_t offset, uint32_t v) { std::memcpy(header + offset, &v, 4); };
    auto put16 = [&](uint32_t offset, uint16_t v) { std::memcpy(header + offset, &v, 2); };
    put32(28, 0x40);    // e_phoff
    put32(32, 0x2F00);  // e_shoff
    // ELF32 header fields: 42 is e_phentsize, 44 e_phnum, 46 e_shentsize and 48 e_shnum.
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put16(48, 6);       // 0x2F00 + 6 * 40 = 0x3000 (past: 0x2FF0)
    // The segment ends at 0x1400 + 0x2000 = 0x3400, beyond the section table, so it decides the
    // size of the dump.
    put32(0x40 + 4, 0x1400);  // p_offset
    put32(0x40 + 16, 0x2000); // p_filesz
    ASSERT_TRUE(m.rt()->writeIopMemory(iop, header, sizeof(header)));
    ::unsetenv("KIVO_DUMP_IRX");
    ps2_syscalls::dumpIopModuleBuffer(m.rt(), iop, 3);
    // Without the variable nothing is written, not even the folder. The test never creates it, so
    // the dump has to once the variable is set.
    EXPECT_FALSE(std::filesystem::exists(folder));
    ::setenv("KIVO_DUMP_IRX", folder.c_str(), 1);
    ps2_syscalls::dumpIopModuleBuffer(m.rt(), iop, 3);
    ps2_syscalls::dumpIopModuleBuffer(m.rt(), iop, 123);
    ::unsetenv("KIVO_DUMP_IRX");
    char name[32];
    // The index is padded to two digits but not cut: 3 gives "irx03" and 123 gives "irx123".
    std::snprintf(name, sizeof(name), "irx03_%06x.irx", iop);
    EXPECT_EQ(std::filesystem::file_size(folder / name), 0x3400u);
    std::snprintf(name, sizeof(name), "irx123_%06x.irx", iop);
    EXPECT_TRUE(std::filesystem::exists(folder / name));
    std::filesystem::remove_all(folder);
}

}  // namespace
