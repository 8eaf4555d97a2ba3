// An owning wrapper around a handle of the dynamic loader, and the rules that turn a bare library
// name into its file name.
#pragma once

#include <string>

class Error;

class DynamicLibrary {
public:
    DynamicLibrary();
    explicit DynamicLibrary(const char* filename);
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& move);
    ~DynamicLibrary();
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(DynamicLibrary&& move);

    static std::string GetUnprefixedFilename(const char* filename);
    // "lib" is added unless the name starts with lower-case "lib"; a negative major (or minor) leaves
    // that number out: ("vulkan", 1, -1) gives libvulkan.so.1.
    static std::string GetVersionedFilename(const char* libname, int major = -1, int minor = -1);

    bool IsOpen() const { return m_handle != nullptr; }
    bool Open(const char* filename, Error* error);
    void Adopt(void* handle);
    void Close();
    void* GetSymbolAddress(const char* name) const;

    template <typename T>
    bool GetSymbol(const char* name, T* ptr) const {
        *ptr = reinterpret_cast<T>(GetSymbolAddress(name));
        return *ptr != nullptr;
    }

private:
    void* m_handle = nullptr;
};
