// Shared pieces of the loader tests: a runtime with guest memory but no window, a hand-built MIPS
// ELF image that the tests mutate, temporary files, and a handful of distinct translated functions.
#pragma once

#include "runtime/ps2_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"

// The runtime declares this class its friend so tests can read placement state that has no getter.
class PS2RuntimeTestAccess {
public:
    static uint32_t heapBase(const PS2Runtime& r) { return r.heapBase; }
    static uint32_t heapEnd(const PS2Runtime& r) { return r.heapEnd; }
    static uint32_t heapLimit(const PS2Runtime& r) { return r.heapLimit; }
    static uint32_t preferredBase(const PS2Runtime& r) { return r.preferredBase; }
    static uint32_t heapCeiling(const PS2Runtime& r) { return r.heapCeiling; }
    static bool heapInitialized(const PS2Runtime& r) { return r.heapInitialized; }
    static uint32_t callbackStackFloor(const PS2Runtime& r) { return r.callbackStackFloor; }
    static uint32_t callbackStackTop(const PS2Runtime& r) { return r.callbackStackTop; }
};

namespace loader_test {

constexpr uint32_t kMainMemorySize = 0x2000000u;
constexpr uint32_t kScratchpadSize = 0x4000u;

// A runtime as main() has it after initialize(), minus the window and audio: guest memory exists.
inline std::unique_ptr<PS2Runtime> makeRuntime() {
    auto runtime = std::make_unique<PS2Runtime>();
    EXPECT_TRUE(runtime->memory().initialize(kMainMemorySize));
    return runtime;
}

// Distinct translated functions: each stores its own number into v0 so a call shows which one ran.
template <uint32_t N>
void fixtureFunction(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[2].u32[0] = N;
}

struct Segment {
    uint32_t type = 1;
    uint32_t vaddr = 0;
    uint32_t flags = 5;
    std::vector<uint8_t> bytes;  // file contents; filesz unless overridden
    uint32_t memsz = 0;
};

// A minimal 32-bit little-endian MIPS executable, laid out as header, program headers, payloads.
// Tests build one, then patch fields in `bytes` to make the broken variants.
struct ElfImage {
    static constexpr uint32_t kEntryOffset = 24;
    static constexpr uint32_t kPhoffOffset = 28;
    static constexpr uint32_t kPhentsizeOffset = 42;
    static constexpr uint32_t kPhnumOffset = 44;
    static constexpr uint32_t kHeaderSize = 52;
    static constexpr uint32_t kPhdrSize = 32;

    std::vector<uint8_t> bytes;

    static ElfImage build(uint32_t entry, const std::vector<Segment>& segments) {
        ElfImage image;
        image.bytes.assign(kHeaderSize + kPhdrSize * segments.size(), 0);
        const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0};
        std::memcpy(image.bytes.data(), ident, sizeof(ident));
        image.put16(16, 2);  // ET_EXEC
        image.put16(18, 8);  // EM_MIPS
        image.put32(20, 1);
        image.put32(kEntryOffset, entry);
        image.put32(kPhoffOffset, kHeaderSize);
        image.put16(40, kHeaderSize);
        image.put16(kPhentsizeOffset, kPhdrSize);
        image.put16(kPhnumOffset, static_cast<uint16_t>(segments.size()));
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& s = segments[i];
            const uint32_t offset = static_cast<uint32_t>(image.bytes.size());
            image.bytes.insert(image.bytes.end(), s.bytes.begin(), s.bytes.end());
            const uint32_t ph = phdr(static_cast<uint32_t>(i));
            image.put32(ph + 0, s.type);
            image.put32(ph + 4, offset);
            image.put32(ph + 8, s.vaddr);
            image.put32(ph + 12, s.vaddr);
            image.put32(ph + 16, static_cast<uint32_t>(s.bytes.size()));
            image.put32(ph + 20, s.memsz);
            image.put32(ph + 24, s.flags);
            image.put32(ph + 28, 4);
        }
        return image;
    }

    // One executable segment at 0x100000 with 16 bytes of payload and a 16-byte zero tail.
    static ElfImage simple() { return build(0x100008u, {Segment{1, 0x100000u, 5, pattern(16, 0xA0), 32}}); }

    static std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
        std::vector<uint8_t> out(size);
        for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<uint8_t>(seed + k * 7);
        return out;
    }

    static constexpr uint32_t phdr(uint32_t index) { return kHeaderSize + kPhdrSize * index; }
    // Program-header field offsets within one entry.
    static constexpr uint32_t kPhType = 0, kPhOffset = 4, kPhVaddr = 8, kPhFilesz = 16, kPhMemsz = 20;

    void put16(uint32_t at, uint16_t value) {
        bytes[at] = static_cast<uint8_t>(value);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    void put32(uint32_t at, uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
    }
};

// A directory under the system temp folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        static std::atomic<uint32_t> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("kivo-loader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// The main table and the overlay registry are process-wide: every test starts and ends with both
// empty (this program links no translated code, so empty is their natural state).
class FunctionLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearLookupState();
        runtime = makeRuntime();
    }
    void TearDown() override { clearLookupState(); }

    static void clearLookupState() {
        ps2ResetFunctionLookupForTesting();
        std::fill(std::begin(g_rekiltiledFunctionTable), std::end(g_rekiltiledFunctionTable), nullptr);
    }

    std::unique_ptr<PS2Runtime> runtime;
};

}  // namespace loader_test
