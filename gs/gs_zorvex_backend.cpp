// Finding and binding libzorvexgs. The library is looked up once, kept loaded for the rest of the
// process and reached only through the table it hands out.
#include "gs/gs_zorvex_backend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <system_error>

#include "gs/gs_backends.h"

static_assert(sizeof(ZorvexGsApi) == 16 * sizeof(uint64_t), "version word and fifteen entries");
static_assert(sizeof(ZorvexGsPrivRegs) == 19 * sizeof(uint64_t), "nineteen registers");
static_assert(sizeof(ZorvexGsUi) == 30 * sizeof(void*), "version word and 29 entries");

namespace kivo::zorvexgs::detail {

const ZorvexGsApi* g_api = nullptr;
std::filesystem::path g_libraryDir;
ZorvexGsSetAspectFn g_setAspect = nullptr;
ZorvexGsSetOptionsFn g_setOptions = nullptr;

namespace {

constexpr const char* kLibraryFile = "libzorvexgs.so";
// Where a developer's own build of the library lands below the home folder. A released program
// never looks there: a stale or planted file would be loaded silently once the first two miss.
constexpr const char* kDeveloperRelative = "zorvex-gs/build/libzorvexgs.so";

std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::filesystem::path> candidates() {
    std::vector<std::filesystem::path> list;
    if (const char* named = std::getenv("KIVO_ZORVEXGS_LIB"); named && *named) {
        // Absolute before both the status check and dlopen: a bare file name would pass the check on
        // the working folder's file while dlopen searched the library path for another.
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(named, ec);
        list.push_back(ec ? std::filesystem::path(named) : path);
    }
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) list.push_back(self.parent_path() / kLibraryFile);
#ifdef KIVO_DEV_LIBRARY_SEARCH
    if (const char* home = std::getenv("HOME")) list.push_back(std::filesystem::path(home) / kDeveloperRelative);
#endif
    return list;
}

}  // namespace

bool loadLibrary() {
    for (const std::filesystem::path& candidate : candidates()) {
        std::error_code ec;
        const auto status = std::filesystem::status(candidate, ec);
        if (status.type() == std::filesystem::file_type::not_found ||
            status.type() == std::filesystem::file_type::none) {
            continue;
        }
        const std::string path = candidate.string();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!handle) {
            const char* why = ::dlerror();
            std::cerr << "[gs] ZORVEX GS: " << quoted(path) << " did not load: " << (why ? why : "") << std::endl;
            continue;
        }
        // Rejected handles stay open: the library may have run constructors that expect to stay.
        auto getApi = reinterpret_cast<ZorvexGsGetApiFn>(::dlsym(handle, "zorvexgs_get_api"));
        g_api = getApi ? getApi(ZORVEXGS_API_VERSION) : nullptr;
        if (!g_api) {
            std::cerr << "[gs] ZORVEX GS: " << path << " has no zorvexgs_get_api version " << ZORVEXGS_API_VERSION
                      << std::endl;
            continue;
        }
        g_libraryDir = candidate.parent_path();
        g_setAspect = reinterpret_cast<ZorvexGsSetAspectFn>(::dlsym(handle, "zorvexgs_set_aspect"));
        g_setOptions = reinterpret_cast<ZorvexGsSetOptionsFn>(::dlsym(handle, "zorvexgs_set_options"));
        std::cerr << "[gs] ZORVEX GS: " << path << std::endl;
        return true;
    }
    std::ostringstream searched;
    searched << "[gs] KIVO_GS=zorvex: " << kLibraryFile << " not found (KIVO_ZORVEXGS_LIB, next to the executable";
#ifdef KIVO_DEV_LIBRARY_SEARCH
    searched << ", ~/" << kDeveloperRelative;
#endif
    searched << ")";
    std::cerr << searched.str() << std::endl;
    return false;
}

}  // namespace kivo::zorvexgs::detail

std::unique_ptr<GSRasterBackend> CreateZorvexGSBackend(GSRegisters& registers) {
    using namespace kivo::zorvexgs::detail;
    if (!g_api && !loadLibrary()) return nullptr;
    return std::make_unique<ZorvexBackend>(registers);
}
