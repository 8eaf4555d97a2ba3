// Helpers of the IOP tests: a host that serves nothing, the routines assembled at build time, and a
// machine with those routines loaded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_host.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"

namespace iop_test {

using NullHost = kivo::iop::IopNullHost;

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// A host with files by guest path (the host path is the guest path); every other path does not
// translate. It also counts the log lines holding a text.
struct FileHost : NullHost {
    std::map<std::string, std::vector<uint8_t>> files;
    const std::vector<uint8_t>* open = nullptr;
    std::string translateGuestPath(std::string_view guest) const override {
        return files.count(std::string(guest)) != 0 ? std::string(guest) : std::string();
    }
    uint64_t openHostFile(std::string_view path) override {
        const auto it = files.find(std::string(path));
        open = it == files.end() ? nullptr : &it->second;
        return open == nullptr ? 0 : 1;
    }
    bool hostFileSize(uint64_t, uint64_t& size) const override {
        size = open->size();
        return true;
    }
    bool readHostFile(uint64_t, uint64_t offset, void* dst, uint64_t size, uint64_t& bytesRead) override {
        bytesRead = std::min<uint64_t>(size, open->size() - offset);
        std::memcpy(dst, open->data() + offset, bytesRead);
        return true;
    }
    size_t linesWith(const std::string& text) const {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

// The symbol list nm wrote for a fixture: address by name.
inline std::map<std::string, uint32_t> readSymbols(const std::string& path) {
    std::map<std::string, uint32_t> symbols;
    std::ifstream sym(path);
    std::string line;
    while (std::getline(sym, line)) {
        std::istringstream in(line);
        std::string address, kind, name;
        if (in >> address >> kind >> name) symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

// The routines of routines.S: their bytes (linked at 0x10000) and their addresses by name.
struct Routines {
    static constexpr uint32_t kBase = 0x10000u;
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> symbols;

    static const Routines& get() {
        static const Routines routines = [] {
            Routines r;
            r.bytes = readFile(std::string(KIVO_IOP_FIXTURES) + "/routines.bin");
            r.symbols = readSymbols(std::string(KIVO_IOP_FIXTURES) + "/routines.sym");
            return r;
        }();
        return routines;
    }
    uint32_t at(const std::string& name) const {
        const auto it = symbols.find(name);
        EXPECT_NE(it, symbols.end()) << name;
        return it == symbols.end() ? 0 : it->second;
    }
};

// A machine with the routines in RAM.
struct Machine {
    explicit Machine(const kivo::iop::detail::IopAotTable* const* tables = nullptr) : emulator(host, tables) {
        load();
    }
    void load() {
        const Routines& r = Routines::get();
        EXPECT_FALSE(r.bytes.empty()) << "routines.bin is missing";
        EXPECT_TRUE(emulator.writeMemory(Routines::kBase, r.bytes.data(), static_cast<uint32_t>(r.bytes.size())));
    }
    uint32_t at(const std::string& name) const { return Routines::get().at(name); }
    kivo::iop::detail::IopMemory& memory() { return emulator.memory(); }

    NullHost host;
    kivo::iop::detail::IopEmulator emulator;
};

}  // namespace iop_test
