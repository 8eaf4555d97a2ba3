// The module's surface: three exports and the version-4 table, and every entry while closed or with
// unusable arguments.
#include "api_kit.h"

#include <dlfcn.h>

#include <cstdio>
#include <set>

using namespace apitest;

namespace {

// Returns what the command printed on stdout. Its stderr is not collected and its exit status is
// dropped, and a popen() that fails gives an empty string, just like a command that prints
// nothing. The caller compares the result with a set of names, so an empty string fails there.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        // fread() may return less than a full buffer, so each round appends exactly n bytes; a
        // count of 0, at the end or on an error, ends the loop.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(ZorvexApiModule, ExportsOnlyTheThreeEntriesAndTheVersion4Table) {
    // RTLD_NOW resolves the undefined symbols during the load, so a function the module cannot
    // find is reported here and not at its first call. RTLD_LOCAL keeps the module's names out of
    // the global scope, so they are reached through the handle.
    void* handle = ::dlopen(KIVO_ZORVEXGS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto get = reinterpret_cast<ZorvexGsGetApiFn>(::dlsym(handle, "zorvexgs_get_api"));
    ASSERT_NE(get, nullptr);
    EXPECT_NE(::dlsym(handle, "zorvexgs_set_aspect"), nullptr);
    EXPECT_NE(::dlsym(handle, "zorvexgs_set_options"), nullptr);
    // dlsym() on a handle also searches the libraries loaded as its dependencies. The nm listing
    // below looks at the module's own dynamic table alone.
    EXPECT_EQ(::dlsym(handle, "GSopen"), nullptr);
    // The versions on either side of 4 are refused: the number must match exactly, so neither an
    // older nor a newer request is served with this table.
    EXPECT_EQ(get(3), nullptr);
    EXPECT_EQ(get(5), nullptr);
    const ZorvexGsApi* api = get(4);
    ASSERT_NE(api, nullptr);
    uint64_t first;
    // The first eight bytes are read as one integer, so anything that shares this word with the
    // version has to be zero as well.
    std::memcpy(&first, api, 8);
    EXPECT_EQ(first, 4u);
    // Every slot is filled, read through the program's own layout.
    const void* const* slots = reinterpret_cast<const void* const*>(api) + 1;
    // slots starts one pointer after the version, so slots[0] is the first entry. The message
    // prints i + 1, the position counted in pointer-sized words from the start of the table.
    for (int i = 0; i < 15; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    // Pinning the first and the last entry fixes the length of 15: an entry added before MenuInput
    // would push it out of slots[14] and fail here.
    EXPECT_EQ(reinterpret_cast<const void*>(api->Open), slots[0]);
    EXPECT_EQ(reinterpret_cast<const void*>(api->MenuInput), slots[14]);

    // --defined-only leaves out the symbols the module merely imports. The single quotes keep a
    // path with spaces in one piece for the shell.
    const std::string symbols = RunCommand(std::string("nm -D --defined-only '") + KIVO_ZORVEXGS_MODULE + "'");
    std::set<std::string> names;
    for (size_t at = 0; at < symbols.size();) {
        // The name follows the last space: in "0000000000001234 T zorvexgs_get_api" that space is
        // at 18 and the name starts at 19. If no newline is left, end is npos and substr() cuts
        // the oversized length to what remains.
        const size_t end = symbols.find('\n', at);
        const std::string line = symbols.substr(at, end - at);
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos && line.size() > sp + 1) names.insert(line.substr(sp + 1));
        // npos + 1 would wrap to 0 and start the scan again, so a last line without a newline
        // moves straight to the end.
        at = end == std::string::npos ? symbols.size() : end + 1;
    }
    EXPECT_EQ(names, (std::set<std::string>{"zorvexgs_get_api", "zorvexgs_set_aspect", "zorvexgs_set_options"}))
        << symbols;
}

// Closed, and open with a null pointer or a zero count: nothing happens, nothing is written.
TEST_F(ApiTest, EntriesWhileClosedOrWithUnusableArgumentsDoNothing) {
    const ZorvexGsApi& api = Api();
    // A non-zero fill shows a stray write of zeros too. The 64 bytes match the largest size the
    // cases pass, and the copy is what each case is compared with.
    std::vector<u8> buffer(64, 0xA5);
    const std::vector<u8> untouched = buffer;
    ZorvexGsPrivRegs regs{};
    zvtest::TempDir dir;
    const std::string bmp = dir.file("x.bmp");
    struct Case {
        const char* name;
        // Cases marked false pass usable arguments, so while open they would really do something;
        // they are left out of the second pass.
        bool needsOpen;  // the case is also run while open
        // Entries without a result return 0 from the lambda, which lets one expectation serve all
        // cases. For SaveVram, ReadLocal and Snapshot the 0 is the entry's own answer.
        std::function<u32()> call;
    };
    const Case cases[] = {
        {"Gif closed", false, [&] { api.Gif(buffer.data(), 1); return 0u; }},
        {"Gif null", true, [&] { api.Gif(nullptr, 1); return 0u; }},
        {"Gif zero", true, [&] { api.Gif(buffer.data(), 0); return 0u; }},
        {"Vsync closed", false, [&] { api.Vsync(&regs); return 0u; }},
        {"Vsync null", true, [&] { api.Vsync(nullptr); return 0u; }},
        {"Reset closed", false, [&] { api.Reset(); return 0u; }},
        {"ReadFifo closed", false, [&] { api.ReadFifo(buffer.data(), 1); return 0u; }},
        {"ReadFifo null", true, [&] { api.ReadFifo(nullptr, 1); return 0u; }},
        {"ReadFifo zero", true, [&] { api.ReadFifo(buffer.data(), 0); return 0u; }},
        {"Resize closed", false, [&] { api.Resize(800, 600); return 0u; }},
        {"Resize zero", true, [&] { api.Resize(0, 600); return 0u; }},
        {"SetScale closed", false, [&] { api.SetScale(3); return 0u; }},
        {"LoadVram closed", false, [&] { api.LoadVram(buffer.data(), 64); return 0u; }},
        {"LoadVram null", true, [&] { api.LoadVram(nullptr, 64); return 0u; }},
        {"SaveVram closed", false, [&] { return api.SaveVram(buffer.data(), 64); }},
        {"SaveVram null", true, [&] { return api.SaveVram(nullptr, 64); }},
        {"ReadLocal closed", false, [&] { return api.ReadLocal(buffer.data(), 64, 0, 0, 0x100000001ull); }},
        {"ReadLocal null", true, [&] { return api.ReadLocal(nullptr, 64, 0, 0, 0x100000001ull); }},
        {"ReadLocal zero", true, [&] { return api.ReadLocal(buffer.data(), 0, 0, 0, 0x100000001ull); }},
        {"Snapshot closed", false, [&] { return static_cast<u32>(api.Snapshot(bmp.c_str())); }},
        {"Snapshot null", true, [&] { return static_cast<u32>(api.Snapshot(nullptr)); }},
        {"MenuInput null", true, [&] { api.MenuInput(nullptr); return 0u; }},
        {"set_options closed", false, [&] { zorvexgs_set_options("cas=2"); return 0u; }},
        {"set_options null", true, [&] { zorvexgs_set_options(nullptr); return 0u; }},
    };
    // SetScale(3) and "cas=2" are sent while closed. This copy shows whether either of them
    // reached the configuration.
    const GSOptions before = GSConfig;
    // The closed pass has to come first, since nothing in the loop closes again. It also means
    // that a machine without a display still runs that half before the skip.
    for (bool open : {false, true}) {
        if (open) {
            if (!HaveDisplay()) GTEST_SKIP() << "no display";
            ASSERT_TRUE(OpenFake());
        }
        for (const Case& c : cases) {
            if (open && !c.needsOpen) continue;
            SCOPED_TRACE(c.name);
            // Cleared for each case, so calls recorded by OpenFake() or by an earlier case are not
            // blamed on this one.
            Calls().clear();
            zvtest::FdCapture err(2, false);
            EXPECT_EQ(c.call(), 0u);
            EXPECT_EQ(err.take(), "");
            EXPECT_EQ(buffer, untouched);
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // reached on an empty list.
            EXPECT_TRUE(Calls().empty()) << Calls().front();
            EXPECT_FALSE(std::filesystem::exists(bmp));
        }
        if (!open) {
            EXPECT_EQ(GSConfig.CasMode, before.CasMode);
            EXPECT_EQ(GSConfig.UpscaleMultiplier, before.UpscaleMultiplier);
        }
    }
}

}  // namespace
