// Reading the build-time fixtures of tests/ipu.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ipu_test {

inline std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(KIVO_IPU_FIXTURES) + "/" + name, std::ios::binary);
    // A file that can't be opened gives an empty vector, not an error, so the tests check for
    // emptiness before parsing. The stream-buffer iterator keeps whitespace bytes that a formatted
    // one would skip.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Sequential little-endian reads over a fixture.
struct Reader {
    const std::vector<uint8_t>& bytes;
    std::size_t at = 0;
    template <typename T>
    T get() {
        T value{};
        // A read past the end yields zero and still advances, so later reads yield zeros too.
        if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
    std::vector<uint8_t> take(std::size_t n) {
        std::vector<uint8_t> out;
        if (at + n <= bytes.size()) out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return out;
    }
};

}  // namespace ipu_test
