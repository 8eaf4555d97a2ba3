// The disc image check (ISO 9660 of 2048-byte sectors holding the right game), whole-file digests,
// and the copy of the boot files out of the image into a boot folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::launcher {

struct IsoFile {
    std::string path;  // inside the disc, "DIR/NAME", no leading '/', version suffix removed
    uint32_t sector = 0;
    uint32_t size = 0;
};

// Empty when the image is an ISO 9660 image whose root SYSTEM.CNF boots `serial` (any image when the
// serial is empty); otherwise the sentence to show. `files` receives the image's files. A directory
// tree that leads back into itself, nests deeper than 64 folders or 1024 bytes of path, or whose
// folders take more room than the image is reported as a damaged image.
std::string checkImage(const std::filesystem::path& image, const std::string& serial, std::vector<IsoFile>& files);

// The file's MD5 as 32 lower-case hexadecimal characters, empty when md5sum gave none. A non-empty
// title shows a pulsating progress dialog meanwhile.
std::string md5Of(const std::filesystem::path& file, const std::string& title, const std::string& text);

// Copies the files of at most 64 MiB below `bootFolder`. A manifest in the boot folder remembers which
// image (path, size, modification time) and which extents the copies came from, so a changed image is
// copied again; copies go through a temporary name. Names with an empty, "." or ".." part, a backslash
// or a NUL, and destinations that a link would lead out of the boot folder, are skipped with a line.
// False when reading the image or writing a copy failed, or when the files to copy add up to more
// bytes than the image holds (a damaged image whose files share their data).
bool copyBootFiles(const std::filesystem::path& image, const std::vector<IsoFile>& files,
                   const std::filesystem::path& bootFolder);

}  // namespace kivo::launcher
