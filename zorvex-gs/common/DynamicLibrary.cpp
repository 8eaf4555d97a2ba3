#include "common/DynamicLibrary.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"

DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::DynamicLibrary(const char* filename) {
    Error error;
    if (!Open(filename, &error) && Log::GetMaxLevel() >= LOGLEVEL_INFO)
        Log::WriteFmt(LOGLEVEL_INFO, Color_StrongRed, "DynamicLibrary open failed: {}", error.GetDescription());
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& move) : m_handle(move.m_handle) {
    move.m_handle = nullptr;
}

DynamicLibrary::~DynamicLibrary() {
    Close();
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& move) {
    if (this != &move) {
        Close();
        m_handle = move.m_handle;
        move.m_handle = nullptr;
    }
    return *this;
}

std::string DynamicLibrary::GetUnprefixedFilename(const char* filename) {
    return fmt::format("{}.so", filename);
}

std::string DynamicLibrary::GetVersionedFilename(const char* libname, int major, int minor) {
    const char* prefix = std::strncmp(libname, "lib", 3) == 0 ? "" : "lib";
    if (major < 0) return fmt::format("{}{}.so", prefix, libname);
    if (minor < 0) return fmt::format("{}{}.so.{}", prefix, libname, major);
    return fmt::format("{}{}.so.{}.{}", prefix, libname, major, minor);
}

bool DynamicLibrary::Open(const char* filename, Error* error) {
    m_handle = dlopen(filename, RTLD_NOW);
    if (m_handle) return true;
    const char* why = dlerror();
    Error::SetString(error, fmt::format("Loading {} failed: {}", filename, why ? why : "<UNKNOWN>"));
    return false;
}

void DynamicLibrary::Adopt(void* handle) {
    zvAssertRel(handle, "Handle is valid");
    Close();
    m_handle = handle;
}

void DynamicLibrary::Close() {
    if (!m_handle) return;
    dlclose(m_handle);
    m_handle = nullptr;
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const {
    return dlsym(m_handle, name);
}
