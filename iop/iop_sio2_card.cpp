// The raw memory-card image behind SIO2 packets that start with 0x81: one host file per slot, pages
// of 528 bytes, written with flash semantics (a write only clears bits; an erase sets a block to 0xFF).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "iop/iop_sio2.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace kivo::iop::detail {

namespace {

bool mcTrace() {
    static const bool on = kivo::env::get("KIVO_MC_TRACE").has_value();
    return on;
}

// Made only where nothing exists: O_EXCL never truncates an image that appeared meanwhile.
std::FILE* createImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    // fdopen takes over the descriptor only when it succeeds, so a failure has to close it here.
    if (file == nullptr) ::close(fd);
    return file;
}

// Writes 1024 blocks of 8448 bytes, 8650752 in all, which equals kCardBytes. The final flush makes
// a full disk show up here, while the caller can still remove the file.
bool fillUnformatted(std::FILE* file) {
    const std::vector<uint8_t> block(IopSio2::kBlockBytes, 0xFF);
    for (uint32_t i = 0; i < IopSio2::kCardPages / 16; ++i) {
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) return false;
    }
    return std::fflush(file) == 0;
}

}  // namespace

std::string IopSio2::cardPath(uint32_t slot) const {
    const auto value = kivo::env::get(slot == 0 ? "KIVO_MEMCARD_IMAGE" : "KIVO_MEMCARD_IMAGE2");
    // An empty variable counts as unset. Slot 0 then falls back to a file in the working directory
    // and slot 1 to no card; the value "none" leaves either slot empty.
    if (value && !value->empty()) return *value;
    return slot == 0 ? "memcard0.ps2" : "none";
}

// Opens the image on first use and tries only once: after a failure the slot answers false without
// going back to the host's files. An opened file belongs to the slot until the destructor closes
// it.
bool IopSio2::memcardOpen(uint32_t slot) {
    CardSlot& card = cards[slot & 1u];
    if (card.file != nullptr) return true;
    if (card.openAttempted) return false;
    card.openAttempted = true;
    const std::string path = cardPath(slot & 1u);
    if (path == "none") return false;
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        // Copied at once, because later library calls may change errno.
        const int error = errno;
        // Only a missing image is made anew: one that exists but cannot be opened is somebody's card.
        if (error != ENOENT) {
            std::fprintf(stderr, "[sio2:mc] cannot open %s: %s; the slot stays empty\n", path.c_str(),
                         std::strerror(error));
            return false;
        }
        file = createImage(path);
        if (file == nullptr) {
            std::fprintf(stderr, "[sio2:mc] cannot create %s\n", path.c_str());
            return false;
        }
        if (!fillUnformatted(file)) {
            std::fprintf(stderr, "[sio2:mc] cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            // A half-written image must not stay behind, or the next run would open it as a
            // finished card.
            std::fclose(file);
            ::unlink(path.c_str());
            return false;
        }
        std::fprintf(stderr, "[sio2:mc] created an unformatted 8 MB card %s\n", path.c_str());
    }
    off_t size = 0;
    // A failed seek or tell counts as size 0, for which the slot reports a full card of 16384
    // pages. Otherwise the count is the size divided by 528, leaving out a partial last page.
    if (::fseeko(file, 0, SEEK_END) == 0) size = std::max<off_t>(::ftello(file), 0);
    card.file = file;
    card.fileBytes = static_cast<uint64_t>(size);
    card.pageCount = size == 0 ? kCardPages : static_cast<uint32_t>(static_cast<uint64_t>(size) / kPageBytes);
    std::fprintf(stderr, "[sio2:mc] slot %d: %s (%u pages)\n", static_cast<int>(slot & 1u) + 1, path.c_str(),
                 card.pageCount);
    return true;
}

bool IopSio2::seekCard(CardSlot& card, uint64_t offset) {
    // Reads and writes share one update stream, and C requires a seek or flush when switching from
    // writing to reading and a seek from reading to writing. Both directions therefore come
    // through here first.
    std::clearerr(card.file);
    return ::fseeko(card.file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Leaves card.address alone; the caller advances it. A read that runs past the end of the image
// returns all 0xFF, like erased flash, and discards the part it did get.
std::vector<uint8_t> IopSio2::cardRead(CardSlot& card, uint32_t n) {
    std::vector<uint8_t> bytes(n, 0xFF);
    if (n == 0 || !seekCard(card, card.address)) return bytes;
    if (std::fread(bytes.data(), 1, n, card.file) != n) std::fill(bytes.begin(), bytes.end(), 0xFF);
    return bytes;
}

// Depends on errno being zeroed before the attempt, as cardWrite does: a 0 here is reported as a
// range refusal, anything else as a host error.
void IopSio2::cardFailure(const char* what, uint32_t address) {
    if (!kivoLogBudget(cardFailureLogs, 32, "sio2-mc-failure")) return;
    std::fprintf(stderr, "[sio2:mc] %s at 0x%x failed: %s; the packet is not acknowledged\n", what, address,
                 errno != 0 ? std::strerror(errno) : "beyond the card");
}

// Writes at card.address and flushes. A range reaching past both the image and a full card is
// refused, so a wild page number cannot grow the host file without bound.
bool IopSio2::cardWrite(CardSlot& card, const std::vector<uint8_t>& bytes, const char* what) {
    // Summed in 64 bits, so an address near the top of 32 bits cannot wrap past the check. On a
    // standard image a write at 8650752, page 0x4000, ends beyond both limits and is refused; a
    // shorter image may still grow up to kCardBytes.
    const uint64_t end = uint64_t{card.address} + bytes.size();
    errno = 0;
    if (end > card.fileBytes && end > kCardBytes) {
        cardFailure(what, card.address);
        return false;
    }
    // Flushing with each packet lets a host error surface before the guest gets its
    // acknowledgement.
    if (!seekCard(card, card.address) || std::fwrite(bytes.data(), 1, bytes.size(), card.file) != bytes.size() ||
        std::fflush(card.file) != 0) {
        cardFailure(what, card.address);
        std::clearerr(card.file);
        return false;
    }
    card.fileBytes = std::max(card.fileBytes, end);
    return true;
}

void IopSio2::unhandled(uint8_t command, size_t length) {
    if (!kivoLogBudget(unhandledLogs, 64, "sio2-mc-unhandled")) return;
    std::fprintf(stderr, "[sio2:mc] unhandled command 0x%02x (%zu bytes)\n", command, length);
}

// Returns true whenever an image is open, even for an unhandled command or a failed write. The
// guest recognises those by the missing 0x2B and terminator: out is then just two zeros, and the
// reply bytes after it stay 0xFF.
bool IopSio2::memcardExchange(uint32_t slot, std::span<const uint8_t> command, std::span<uint8_t> reply) {
    std::fill(reply.begin(), reply.end(), 0xFF);
    if (!memcardOpen(slot)) return false;
    CardSlot& card = cards[slot & 1u];
    const uint8_t t = card.terminator;
    auto arg = [&](size_t i) -> uint8_t { return i < command.size() ? command[i] : 0; };
    std::vector<uint8_t> out;
    const uint8_t code = command.size() >= 2 ? command[1] : 0;
    if (command.size() < 2) {
        unhandled(0, command.size());
        out = {0x00, 0x00};
    } else {
        switch (code) {
        case 0x11:
        case 0x12:
        case 0x81: out = {0x00, 0x00, 0x2B, t}; break;
        case 0x21:
        case 0x22:
        case 0x23: {
            // The page number is little-endian: bytes 10 00 00 00 give page 16 and address 8448,
            // the start of the second erase block. Later read, write and erase packets work from
            // this address.
            const uint32_t page = arg(2) | (arg(3) << 8) | (arg(4) << 16) | (static_cast<uint32_t>(arg(5)) << 24);
            card.address = page * kPageBytes;
            out = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2B, t};
            break;
        }
        case 0x26: {
            const uint32_t pages = card.pageCount;
            const std::array<uint8_t, 8> info{0x00, 0x02, 0x10, 0x00, static_cast<uint8_t>(pages),
                                              static_cast<uint8_t>(pages >> 8), static_cast<uint8_t>(pages >> 16),
                                              static_cast<uint8_t>(pages >> 24)};
            // For 0x4000 pages the eight bytes are 00 02 10 00 00 40 00 00, and their XOR is 0x52.
            uint8_t x = 0;
            for (const uint8_t b : info) x ^= b;
            out = {0x00, 0x00, 0x2B};
            for (const uint8_t b : info) out.push_back(b);
            out.push_back(x);
            out.push_back(t);
            break;
        }
        case 0x27:
            card.terminator = arg(2);
            // Uses card.terminator because t still holds the old value; this reply already ends
            // with the new one.
            out = {0x00, 0x00, 0x00, 0x2B, card.terminator};
            break;
        case 0x28: out = {0x00, 0x00, 0x2B, t, t}; break;
        case 0x42: {
            const uint32_t n = arg(2);
            uint8_t x = 0;
            // The checksum covers the bytes as sent, not the merged bytes that reach the image.
            for (size_t i = 3; i < command.size() && i < 3 + size_t{n}; ++i) x ^= command[i];
            bool done = true;
            if (n != 0) {
                std::vector<uint8_t> merged = cardRead(card, n);
                // Bits can only go from 1 to 0: a stored 0xF0 and a written 0x3C leave 0x30.
                // Arbitrary new data therefore needs an erase first.
                for (uint32_t i = 0; i < n; ++i) merged[i] &= arg(3 + i);
                done = cardWrite(card, merged, "write");
                // Moves on only after success, so a repeated packet aims at the same bytes.
                if (done) card.address += n;
            }
            if (done) {
                out = {0x00, 0x00, 0x00, 0x2B};
                // Zeros hold the place of the n data bytes, which puts the checksum at index 4 + n
                // and the terminator at 5 + n.
                out.resize(out.size() + n, 0x00);
                out.push_back(x);
                out.push_back(t);
            } else {
                out = {0x00, 0x00};
            }
            break;
        }
        case 0x43: {
            const uint32_t n = arg(2);
            const std::vector<uint8_t> data = cardRead(card, n);
            // Successive reads walk through a page: four of 128 bytes and one of 16 cover its 528.
            // The address moves even when cardRead fell back to 0xFF.
            card.address += n;
            uint8_t x = 0;
            for (const uint8_t b : data) x ^= b;
            out = {0x00, 0x00, 0x00, 0x2B};
            for (const uint8_t b : data) out.push_back(b);
            out.push_back(x);
            out.push_back(t);
            break;
        }
        case 0x82:
            // Erases 8448 bytes from card.address as earlier packets left it. Nothing here rounds
            // down to a block start, and the address does not move afterwards.
            if (cardWrite(card, std::vector<uint8_t>(kBlockBytes, 0xFF), "erase")) {
                out = {0x00, 0x00, 0x2B, t};
            } else {
                out = {0x00, 0x00};
            }
            break;
        case 0xBF: out = {0x00, 0x00, 0x00, 0x2B, t}; break;
        default:
            unhandled(code, command.size());
            out = {0x00, 0x00};
            break;
        }
    }
    std::copy_n(out.begin(), std::min(out.size(), reply.size()), reply.begin());
    // Printed after the copy, so the trace shows the bytes the guest receives, at most 12 each
    // way.
    if (mcTrace()) {
        std::fprintf(stderr, "[sio2:mc] cmd=%02x len=%zu resp=%zu in:", code, command.size(), reply.size());
        for (size_t i = 0; i < 12 && i < command.size(); ++i) std::fprintf(stderr, " %02x", command[i]);
        std::fprintf(stderr, " out:");
        for (size_t i = 0; i < 12 && i < reply.size(); ++i) std::fprintf(stderr, " %02x", reply[i]);
        std::fprintf(stderr, " addr=0x%x\n", card.address);
    }
    return true;
}

}  // namespace kivo::iop::detail
