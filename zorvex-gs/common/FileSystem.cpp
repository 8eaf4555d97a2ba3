#include "common/FileSystem.h"

#include <cerrno>

#include "common/Error.h"

namespace FileSystem {

std::FILE* OpenCFile(const char* filename, const char* mode, Error* error) {
    std::FILE* fp = std::fopen(filename, mode);
    if (!fp) Error::SetErrno(error, errno);
    return fp;
}

ManagedCFilePtr OpenManagedCFile(const char* filename, const char* mode, Error* error) {
    return ManagedCFilePtr(OpenCFile(filename, mode, error));
}

std::FILE* OpenSharedCFile(const char* filename, const char* mode, FileShareMode share_mode, Error* error) {
    (void)share_mode;
    return OpenCFile(filename, mode, error);
}

ManagedCFilePtr OpenManagedSharedCFile(const char* filename, const char* mode, FileShareMode share_mode,
                                       Error* error) {
    return ManagedCFilePtr(OpenSharedCFile(filename, mode, share_mode, error));
}

}  // namespace FileSystem
