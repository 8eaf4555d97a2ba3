// File-system access. Paths are UTF-8 with "/" as the only separator; failures fill the trailing
// Error* from errno.
#pragma once

#include <cstdio>
#include <memory>

class Error;

namespace FileSystem {

struct FileDeleter {
    void operator()(std::FILE* fp) const {
        if (fp) std::fclose(fp);
    }
};
using ManagedCFilePtr = std::unique_ptr<std::FILE, FileDeleter>;

// Accepted by the shared-open forms and ignored on this platform.
enum class FileShareMode {
    DenyReadWrite,
    DenyWrite,
    DenyRead,
    DenyNone,
};

std::FILE* OpenCFile(const char* filename, const char* mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedCFile(const char* filename, const char* mode, Error* error = nullptr);
std::FILE* OpenSharedCFile(const char* filename, const char* mode, FileShareMode share_mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedSharedCFile(const char* filename, const char* mode, FileShareMode share_mode,
                                       Error* error = nullptr);

}  // namespace FileSystem
