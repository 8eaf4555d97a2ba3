// IopModuleLoader: turns an IOP module file (IRX, relocatable object or fixed executable, ELF32
// little-endian MIPS) into code and data in IOP RAM. It fetches the image bytes from a host file,
// EE memory or IOP memory, places the image in the module arena below the heap and applies its
// relocations. Starting and recording the module is the machine's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "iop/iop_host.h"

namespace kivo::iop::detail {

class IopMemory;

class IopModuleLoader {
public:
    enum class Status : uint8_t { Ok = 0, InvalidElf = 1, ArenaExhausted = 2, Malformed = 3 };

    struct LoadResult {
        Status status = Status::Malformed;
        uint32_t base = 0;
        uint32_t size = 0;
        uint32_t entry = 0;
        uint32_t gp = 0;
        uint32_t nextArena = 0;
        bool relocationsResolved = true;
    };

    // Images larger than this are refused by the readers.
    static constexpr uint64_t kMaxImageSize = 0x4000000u;

    // A guest path that does not translate to a host path fails: the guest never names host files
    // directly.
    static bool readWholeHostFile(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& out);
    // Reads an image whose length is taken from its own headers.
    static bool readElfImage(const std::function<bool(uint32_t, void*, size_t)>& reader, uint32_t address,
                             std::vector<uint8_t>& out);
    static bool readElfFromGuest(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& out);
    static bool readElfFromIopMemory(const IopMemory& memory, uint32_t iopAddress, std::vector<uint8_t>& out);

    static LoadResult load(std::span<const uint8_t> image, IopMemory& memory, uint32_t arenaNext);

    // For the tests: how many pending HI16 entries this thread's loads have looked at to pair them with a
    // LO16 entry. Pairing stays linear in the number of relocations however they are ordered.
    static uint64_t pendingHighVisits();
};

}  // namespace kivo::iop::detail
