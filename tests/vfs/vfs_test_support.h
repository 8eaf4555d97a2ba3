// Shared pieces of the file-system and diagnostics tests: a temporary directory tree that removes
// itself, file helpers that read the bytes back from the host side, patterned guest memory, the
// runtime log lines of a test and per-test environment variables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"

namespace vfs_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-vfs-XXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        root = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    std::filesystem::path operator/(const std::string& relative) const { return root / relative; }

    std::filesystem::path write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path root;
};

inline std::string readHost(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> readHostBytes(const std::filesystem::path& file) {
    const std::string text = readHost(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace vfs_test


namespace vfs_test {

// The runtime log lines appended since a mark, so a test sees what a diagnostic announced.
class LogWatch {
public:
    LogWatch() {
        std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
        mark = ps2_log::runtime_log_next_seq();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
        for (const auto& entry : ps2_log::runtime_log_entries()) {
            if (entry.seq >= mark) out.push_back(entry.text);
        }
        return out;
    }
    std::string joined() const {
        std::string all;
        for (const auto& line : lines()) all += line;
        return all;
    }

private:
    uint64_t mark = 0;
};

// Guest memory whose every byte depends on its block and position, so a dump that copies the wrong
// block, the wrong range or shifted bytes compares unequal.
inline uint8_t patternByte(uint32_t seed, size_t i) {
    return static_cast<uint8_t>((i ^ (i >> 8) ^ (i >> 16)) * 7u + seed);
}

inline void fillPattern(uint8_t* block, size_t size, uint32_t seed) {
    for (size_t i = 0; i < size; ++i) block[i] = patternByte(seed, i);
}

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    fillPattern(bytes.data(), size, seed);
    return bytes;
}

struct PatternedMemory {
    PS2Memory memory;
    PatternedMemory() {
        EXPECT_TRUE(memory.initialize(0x2000000u));
        fillPattern(memory.rdram, 0x2000000u, 1);
        fillPattern(memory.scratchpad, PS2Memory::kScratchpadSize, 2);
        fillPattern(memory.vu0Code, PS2Memory::kVu0MemorySize, 3);
        fillPattern(memory.vu0Data, PS2Memory::kVu0MemorySize, 4);
        fillPattern(memory.vu1Code, PS2Memory::kVu1MemorySize, 5);
        fillPattern(memory.vu1Data, PS2Memory::kVu1MemorySize, 6);
        fillPattern(memory.gsLocalMemory, PS2Memory::kGsLocalMemorySize, 7);
    }
    void setWord(uint32_t offset, uint32_t value) { std::memcpy(memory.rdram + offset, &value, 4); }
};

// Sets an environment variable for one test and restores the old state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : key(name) {
        if (const char* old = std::getenv(name)) previous = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (previous) {
            setenv(key.c_str(), previous->c_str(), 1);
        } else {
            unsetenv(key.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string key;
    std::optional<std::string> previous;
};

}  // namespace vfs_test
