// Shared by the disc tests: scratch folders, outside tools run through the shell with their output
// read back, isoinfo's listing parsed, and an IOP host that serves real host files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "iop/iop_null_host.h"

namespace disc_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with the object.
class ScratchDir {
public:
    // mkdtemp replaces the six X's in place, so the pattern is a writable string and holds the
    // real folder name only after the call.
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "kivo-disc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~ScratchDir() {
        // The error_code overloads keep the destructor from throwing, which would end the program
        // if it ran during another exception's unwinding. Both errors are ignored.
        std::error_code error;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(dir, error);
    }
    const fs::path& path() const { return dir; }
    fs::path operator/(const std::string& name) const { return dir / name; }

private:
    fs::path dir;
};

inline void writeFile(const fs::path& path, const std::string& bytes) {
    // Callers can name a nested path such as sub/deep/tail.dat without making its folders first.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Deterministic bytes that differ per file and per offset.
inline std::string pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // Unsigned arithmetic wraps, so the same size and seed give the same bytes on every run.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

struct CommandResult {
    // Stays -1 when the shell could not be started. Otherwise it is the raw wait status from
    // pclose, so compare it with 0 only: exit code 1 commonly arrives as 256.
    int status = -1;
    std::string output;
};

inline CommandResult run(const std::string& command) {
    CommandResult result;
    // Error text is merged into the output, so a tool's complaint makes a byte comparison fail
    // visibly. If the command already sends its output to a file, the error text goes there too.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, got);
    result.status = ::pclose(pipe);
    return result;
}

// Single quotes keep spaces, '$' and ';' from being read by the shell.
inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// One entry of `isoinfo -l`: its directory, name as recorded, extent and size.
struct IsoListing {
    // Printed with slashes at both ends, as in "/SUB/", so directory + name is a full path on the
    // volume.
    std::string directory;
    std::string name;
    uint32_t extent = 0;
    uint32_t size = 0;
    bool isDirectory = false;
};

// Reads the text line by line, carrying the latest directory heading into the entries below it.
// Lines without a bracketed extent or without five leading fields are skipped, so blank lines and
// messages yield no entry.
inline std::vector<IsoListing> isoinfoListing(const fs::path& image) {
    const CommandResult listed = run("isoinfo -l -i " + quote(image));
    std::vector<IsoListing> out;
    std::istringstream lines(listed.output);
    std::string line, directory;
    const std::string heading = "Directory listing of ";
    while (std::getline(lines, line)) {
        if (line.rfind(heading, 0) == 0) {
            directory = line.substr(heading.size());
            continue;
        }
        // "d---------   0    0    0            2048 Dec 19 2026 [     23 02]  NAME;1 "
        const size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open || line.size() < 10) continue;
        std::istringstream fields(line.substr(0, open));
        std::string perms, links, uid, gid, size;
        if (!(fields >> perms >> links >> uid >> gid >> size)) continue;
        IsoListing item;
        item.directory = directory;
        item.isDirectory = perms[0] == 'd';
        item.size = static_cast<uint32_t>(std::stoul(size));
        // stoul skips the leading blanks and stops at the next one, so "[     23 02]" gives 23.
        item.extent = static_cast<uint32_t>(std::stoul(line.substr(open + 1, close - open - 1)));
        // The name starts after the bracket and two blanks, hence close + 3. Trailing blanks are
        // padding and are cut below.
        std::string name = line.size() > close + 3 ? line.substr(close + 3) : std::string();
        while (!name.empty() && name.back() == ' ') name.pop_back();
        item.name = name;
        out.push_back(item);
    }
    return out;
}

inline uint32_t isoinfoVolumeSize(const fs::path& image) {
    const CommandResult info = run("isoinfo -d -i " + quote(image));
    const std::string key = "Volume size is: ";
    const size_t at = info.output.find(key);
    // 0 stands for output without the key, so a failed isoinfo run gives 0 too.
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(info.output.substr(at + key.size())));
}

// An IOP host whose disc folder and image are real host paths; files through stdio.
class FileHost : public kivo::iop::IopNullHost {
public:
    std::string discDirectory;
    std::string discImage;
    std::map<uint64_t, std::FILE*> files;
    // Handles start at 1 because openHostFile returns 0 for failure.
    uint64_t next = 1;
    int opens = 0;

    ~FileHost() override {
        // Closes what the drive still holds open when the host goes away.
        for (auto& [handle, file] : files) std::fclose(file);
    }
    std::string hostPath(kivo::iop::HostPathKind kind) const override {
        if (kind == kivo::iop::HostPathKind::CdromRoot) return discDirectory;
        if (kind == kivo::iop::HostPathKind::DiscImage) return discImage;
        return {};
    }
    uint64_t openHostFile(std::string_view path) override {
        ++opens;
        // A string_view need not end in a null byte, so it is copied before fopen.
        std::FILE* file = std::fopen(std::string(path).c_str(), "rb");
        if (file == nullptr) return 0;
        files[next] = file;
        return next++;
    }
    // A read that meets the end of the file still returns true with a smaller bytesRead, 0 when it
    // starts past the end. Only an unknown handle, a failed seek or a stream error returns false,
    // so the caller has to compare bytesRead with size.
    bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t size, uint64_t& bytesRead) override {
        bytesRead = 0;
        auto found = files.find(handle);
        if (found == files.end() || fseeko(found->second, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        bytesRead = std::fread(dst, 1, size, found->second);
        return !std::ferror(found->second);
    }
    void closeHostFile(uint64_t handle) override {
        auto found = files.find(handle);
        if (found == files.end()) return;
        std::fclose(found->second);
        // Erasing the entry keeps the destructor from closing the same file twice.
        files.erase(found);
    }
};

}  // namespace disc_test
