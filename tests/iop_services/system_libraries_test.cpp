// sysmem, heaplib, loadcore and sysclib as modules call them: allocation through the one IOP
// allocator, the kernel print, library lookup, and the C library against the host's on the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "iop/iop_import_registry.h"
#include "iop/iop_loadcore.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"
#include "iop/iop_sysclib.h"
#include "iop/iop_sysmem.h"
#include "services_kit.h"

namespace {

using kivo::iop::detail::IopMemory;
using kivo::iop::detail::kV0;

// Dispatches one import by ordinal and hands back what the handler left in v0. v0 starts as 0xBAD,
// so a handler that accepts the ordinal but sets no result fails the caller's comparison instead
// of passing on a leftover zero. A refused ordinal fails here, with its number in the message.
template <typename Library>
uint32_t call(Library& library, IopMemory& memory, uint16_t ordinal, const std::vector<uint32_t>& args) {
    auto cpu = iop_services::callState(memory, args, 0x1FF000);
    cpu.gpr[kV0] = 0xBAD;
    EXPECT_TRUE(library.dispatchImport(ordinal, cpu)) << ordinal;
    return cpu.gpr[kV0];
}

// A failure result of -1 as it looks in a 32-bit register read as unsigned.
constexpr uint32_t kMinus1 = 0xFFFFFFFFu;

// The expected numbers follow from a heap running from 0x120000 up to 0x1F0000 with sizes rounded
// up to 16. The steps share one allocator state, so their order matters.
TEST(IopSysmem, AllocationAndKernelPrint) {
    kivo::iop::IopNullHost host;
    IopMemory memory;
    kivo::iop::detail::IopSysmem sysmem(host, memory);
    // Nothing is allocated yet, so the answer is the whole heap: 0x1F0000 - 0x120000 = 0xD0000.
    EXPECT_EQ(call(sysmem, memory, 7, {}), 0xD0000u);
    EXPECT_EQ(call(sysmem, memory, 6, {}), 0x200000u);
    const uint32_t block = call(sysmem, memory, 4, {0, 1});
    EXPECT_EQ(block, 0x120000u);
    // The request for 1 byte became a 16-byte block, and an address inside it finds it: block + 15
    // is the last that does, block + 16 the first that does not. On a miss ordinal 9 answers 0,
    // while ordinal 10 answers -1.
    EXPECT_EQ(call(sysmem, memory, 10, {block + 5}), 16u);
    EXPECT_EQ(call(sysmem, memory, 9, {block + 15}), block);
    EXPECT_EQ(call(sysmem, memory, 9, {block + 16}), 0u);
    EXPECT_EQ(call(sysmem, memory, 10, {block + 16}), kMinus1);
    EXPECT_EQ(call(sysmem, memory, 4, {2, 100, 0x100000}), 0u) << "a fixed address below the heap";
    EXPECT_EQ(call(sysmem, memory, 4, {2, 100, 0x150000}), 0x150000u);
    // 100 bytes round up to 112 (0x70), so the fixed block ends at 0x150070 and the result is the
    // stretch from there to the heap's end. The gap between the first block and 0x150000 is not
    // part of it.
    EXPECT_EQ(call(sysmem, memory, 8, {}), 0x1F0000u - 0x150070u);
    // Unlike the two queries, freeing takes the exact start address. The lookup that follows shows
    // that the refused call left the block allocated.
    EXPECT_EQ(call(sysmem, memory, 5, {block + 4}), kMinus1) << "not a block's start";
    EXPECT_TRUE(memory.allocationContaining(block));
    EXPECT_EQ(call(sysmem, memory, 5, {block}), 0u);
    EXPECT_FALSE(memory.allocationContaining(block));
    EXPECT_EQ(call(sysmem, memory, 15, {}), 0u);

    memory.writeRam(0x2000, "%d items\n", 10);
    // The argument 5 is not substituted: the raw format reaches the host, and 9 is the length of
    // that format without its terminator. The formatted text "5 items\n" would have given 8.
    EXPECT_EQ(call(sysmem, memory, 14, {0x2000, 5}), 9u);
    ASSERT_EQ(host.lines.size(), 1u);
    EXPECT_EQ(host.lines[0], "[IOP Kprintf] %d items\n");
    // These ordinals are refused by the dispatcher itself, so the state is built by hand; the call
    // helper would report a failure on the false result.
    for (const uint16_t declined : {3, 11, 12, 13, 16}) {
        auto cpu = iop_services::callState(memory, {});
        EXPECT_FALSE(sysmem.dispatchImport(declined, cpu)) << declined;
    }
}

// A heap handle is itself a block of the common allocator, and the blocks requested through it are
// independent of it.
TEST(IopHeaplib, HeapsAreTokensOnTheCommonAllocator) {
    IopMemory memory;
    kivo::iop::detail::IopHeaplib heaplib(memory);
    const uint32_t heap = call(heaplib, memory, 4, {0x1000, 0});
    ASSERT_NE(heap, 0u);
    const uint32_t block = call(heaplib, memory, 6, {heap, 100});
    ASSERT_NE(block, 0u);
    EXPECT_NE(block, heap);
    EXPECT_EQ(call(heaplib, memory, 15, {block}), 112u);
    EXPECT_EQ(call(heaplib, memory, 5, {heap}), 0u);
    EXPECT_FALSE(memory.allocationContaining(heap));
    EXPECT_EQ(memory.allocationContaining(block)->size, 112u) << "a deleted heap's blocks stay";
    // The heap is already deleted and the handle passed is 0, yet the free succeeds: the block
    // address is enough.
    EXPECT_EQ(call(heaplib, memory, 7, {0, block}), 0u);
    EXPECT_EQ(call(heaplib, memory, 7, {0, block}), kMinus1) << "double free";
    // With the token and the block both released the free size is back at 0xD0000, so neither has
    // left anything behind.
    EXPECT_EQ(call(heaplib, memory, 8, {}), 0xD0000u);
    EXPECT_EQ(call(heaplib, memory, 11, {}), 0u);
    EXPECT_EQ(call(heaplib, memory, 5, {0}), 0u);
    auto cpu = iop_services::callState(memory, {});
    EXPECT_FALSE(heaplib.dispatchImport(9, cpu));
}

// 0x1FFFF0 lies 16 bytes before the end of the 2 MiB RAM, and 0x801FFFF0 is the same place through
// the KSEG0 mirror. Both lookups have to end with 0, as does a null address.
TEST(IopLoadcore, LookupReadsNoDescriptorPastRam) {
    IopMemory memory;
    kivo::iop::detail::IopImportRegistry registry(memory);
    kivo::iop::detail::IopLoadcore loadcore(memory, registry);
    EXPECT_EQ(call(loadcore, memory, 11, {0}), 0u);
    EXPECT_EQ(call(loadcore, memory, 11, {0x1FFFF0}), 0u);
    EXPECT_EQ(call(loadcore, memory, 11, {0x801FFFF0u}), 0u);
    EXPECT_EQ(call(loadcore, memory, 7, {0x1000}), kMinus1);
}

// The same bytes in IOP RAM and in a host buffer, so each sysclib call can be set against libc.
struct Strings {
    // Has to stay ahead of sysclib, which is constructed from it: members are initialised in
    // declaration order.
    IopMemory memory;
    kivo::iop::detail::IopSysclib sysclib{memory};
    // Offset n here mirrors IOP address kBase + n. The two stay comparable only while each write
    // is made to both sides.
    std::vector<char> host = std::vector<char>(0x10000, 0);
    static constexpr uint32_t kBase = 0x40000;

    // Writes the text and its terminator to both sides. Bytes beyond the terminator keep their
    // earlier contents, which the writer checks below rely on.
    void put(uint32_t offset, const std::string& text) {
        std::memcpy(host.data() + offset, text.c_str(), text.size() + 1);
        memory.writeRam(kBase + offset, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    uint32_t run(uint16_t ordinal, const std::vector<uint32_t>& args) { return call(sysclib, memory, ordinal, args); }
    char* at(uint32_t offset) { return host.data() + offset; }
    // An IOP result address as a host pointer (0 stays null).
    char* hostPointer(uint32_t address) { return address == 0 ? nullptr : host.data() + (address - kBase); }
    bool sameBytes(uint32_t offset, size_t n) {
        std::vector<char> iop(n);
        memory.readRam(kBase + offset, iop.data(), static_cast<uint32_t>(n));
        return std::memcmp(iop.data(), host.data() + offset, n) == 0;
    }
};

// C defines only the sign of a strcmp or memcmp result, so the magnitudes are not compared.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(IopSysclib, StringAndMemoryCallsMatchTheHostLibrary) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(1234);
    // Few distinct characters make matches frequent. 0x80 and 0xFF would expose a comparison done
    // on signed chars.
    const std::string alphabet = "abcXYZ09 \t-+x\x80\xff";
    auto text = [&](size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    const uint32_t a = 0x0, b = 0x1000, set = 0x2000, dst = 0x3000, B = Strings::kBase;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Strings s;
        // Every third round uses equal strings, a case that random text would seldom produce.
        const std::string x = text(40), y = round % 3 == 0 ? x : text(40), chars = text(4);
        s.put(a, x);
        s.put(b, y);
        s.put(set, chars);
        // Unsigned, because the host's ctype functions are undefined for negative values other
        // than EOF, which 0x80 and 0xFF could become as plain char.
        const uint8_t c = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
        // 0 to 47 goes past the longest text of 40 characters, so the counted calls meet both
        // truncation and running beyond the terminator.
        const uint32_t n = random() % 48;
        EXPECT_EQ(s.run(27, {B + a}), std::strlen(s.at(a)));
        EXPECT_EQ(sign(static_cast<int32_t>(s.run(22, {B + a, B + b}))), sign(std::strcmp(s.at(a), s.at(b))));
        EXPECT_EQ(sign(static_cast<int32_t>(s.run(29, {B + a, B + b, n}))), sign(std::strncmp(s.at(a), s.at(b), n)));
        // 41 is the longest text plus its terminator.
        EXPECT_EQ(sign(static_cast<int32_t>(s.run(11, {B + a, B + b, std::min<uint32_t>(n, 41)}))),
                  sign(std::memcmp(s.at(a), s.at(b), std::min<uint32_t>(n, 41))));
        EXPECT_EQ(s.hostPointer(s.run(21, {B + a, c})), std::strchr(s.at(a), c));
        EXPECT_EQ(s.hostPointer(s.run(26, {B + a, c})), std::strrchr(s.at(a), c));
        EXPECT_EQ(s.hostPointer(s.run(10, {B + a, c, std::min<uint32_t>(n, 41)})),
                  std::memchr(s.at(a), c, std::min<uint32_t>(n, 41)));
        EXPECT_EQ(s.run(33, {B + a, B + set}), std::strspn(s.at(a), s.at(set)));
        EXPECT_EQ(s.run(24, {B + a, B + set}), std::strcspn(s.at(a), s.at(set)));
        EXPECT_EQ(s.hostPointer(s.run(31, {B + a, B + set})), std::strpbrk(s.at(a), s.at(set)));
        EXPECT_EQ(s.hostPointer(s.run(34, {B + a, B + set})), std::strstr(s.at(a), s.at(set)));
        EXPECT_EQ(s.run(6, {c}), static_cast<uint32_t>(std::toupper(c)));
        EXPECT_EQ(s.run(7, {c}), static_cast<uint32_t>(std::tolower(c)));
        const uint32_t bits = s.run(8, {c});
        EXPECT_EQ((bits & 0x01) != 0, std::isupper(c) != 0);
        EXPECT_EQ((bits & 0x02) != 0, std::islower(c) != 0);
        EXPECT_EQ((bits & 0x04) != 0, std::isdigit(c) != 0);
        EXPECT_EQ((bits & 0x08) != 0, std::isspace(c) != 0);
        EXPECT_EQ((bits & 0x10) != 0, std::ispunct(c) != 0);
        EXPECT_EQ((bits & 0x20) != 0, std::iscntrl(c) != 0);
        // This bit covers the hex letters alone: 'a' gives 0x02 | 0x40 = 0x42, but '7' gives just
        // 0x04.
        EXPECT_EQ((bits & 0x40) != 0, std::isxdigit(c) != 0 && std::isdigit(c) == 0);

        // Writers, each on its own copy of the same destination text.
        const std::string prefix = text(10);
        // Each reference does to the host buffer what the ordinal should do in IOP RAM. bcopy
        // takes its source first, memmove works on overlapping ranges 3 bytes apart, and the
        // memset value carries an extra 0x100 to show that only the low byte is stored.
        const struct {
            const char* name;
            uint16_t ordinal;
            std::vector<uint32_t> args;
            std::function<void(char*)> reference;
        } writers[] = {
            {"strcpy", 23, {B + dst, B + a}, [&](char* d) { std::strcpy(d, s.at(a)); }},
            {"strncpy", 30, {B + dst, B + a, n}, [&](char* d) { std::strncpy(d, s.at(a), n); }},
            {"strcat", 20, {B + dst, B + a}, [&](char* d) { std::strcat(d, s.at(a)); }},
            {"strncat", 28, {B + dst, B + a, n}, [&](char* d) { std::strncat(d, s.at(a), n); }},
            {"memcpy", 12, {B + dst, B + a, n}, [&](char* d) { std::memcpy(d, s.at(a), n); }},
            {"memmove", 13, {B + dst, B + dst + 3, n}, [&](char* d) { std::memmove(d, d + 3, n); }},
            {"memset", 14, {B + dst, 0x100u | c, n}, [&](char* d) { std::memset(d, c, n); }},
            {"bcopy", 16, {B + a, B + dst, n}, [&](char* d) { std::memmove(d, s.at(a), n); }},
            {"bzero", 17, {B + dst, n}, [&](char* d) { std::memset(d, 0, n); }},
        };
        for (const auto& w : writers) {
            SCOPED_TRACE(w.name);
            // The second put lays the prefix and its terminator over the first, leaving 'q' bytes
            // behind them. A write that is one byte too long or too short then differs from the
            // host's, which zeros could hide.
            s.put(dst, prefix + std::string(80, 'q'));
            s.put(dst, prefix);
            const uint32_t v0 = s.run(w.ordinal, w.args);
            w.reference(s.at(dst));
            EXPECT_TRUE(s.sameBytes(dst, 200));
            // bcopy and bzero return nothing in C, so v0 is not compared for them.
            if (w.ordinal != 16 && w.ordinal != 17) {
                EXPECT_EQ(v0, B + dst);
            }
        }
    }
}

TEST(IopSysclib, NumbersAndPrinting) {
    Strings s;
    const uint32_t B = Strings::kBase;
    const struct {
        const char* text;
        uint32_t base;
    } numbers[] = {{"  -42xyz", 10}, {"0x1F", 0}, {"0777", 0}, {"zz", 36},
                   {"", 10},         {"+9", 10},  {"-1", 16},  {"99999999999", 10}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        s.put(0, n.text);
        char* end = nullptr;
        const long long expected = std::strtoll(n.text, &end, static_cast<int>(n.base));
        // The expected value is the low 32 bits of a 64-bit parse, so 99999999999 must give
        // 0x4876E7FF, not a saturated 0x7FFFFFFF.
        EXPECT_EQ(s.run(36, {B, B + 0x100, n.base}), static_cast<uint32_t>(expected));
        // The end pointer is stored as an IOP address. For the empty string nothing is consumed
        // and it equals the start.
        EXPECT_EQ(s.memory.read32(B + 0x100), B + static_cast<uint32_t>(end - n.text));
        const unsigned long long uexpected = std::strtoull(n.text, nullptr, static_cast<int>(n.base));
        EXPECT_EQ(s.run(38, {B, 0, n.base}), static_cast<uint32_t>(uexpected));
    }
    s.put(0x200, "%s=%04x|%-3d|");
    s.put(0x300, "key");
    EXPECT_EQ(s.run(19, {B + 0x400, B + 0x200, B + 0x300, 0xBEEF, 7}), 13u);
    EXPECT_EQ(s.memory.readString(B + 0x400, 64), "key=beef|7  |");
    EXPECT_EQ(s.memory.read8(B + 0x40D), 0u) << "the terminator is written";
    // This variant takes its arguments from words in IOP RAM. The list has two while the format
    // asks for three, so the last conversion reads the untouched word at B + 0x508 and prints 0.
    const uint32_t list[2] = {B + 0x300, 0x10};
    s.memory.writeRam(B + 0x500, list, sizeof(list));
    EXPECT_EQ(s.run(42, {B + 0x600, B + 0x200, B + 0x500}), 13u);
    EXPECT_EQ(s.memory.readString(B + 0x600, 64), "key=0010|0  |");

    const uint32_t words[3] = {1, 2, 3};
    s.memory.writeRam(B + 0x700, words, sizeof(words));
    // The count is in words: 3 moves 12 bytes, up to the value at offset 8. The fill of 2 words
    // after it therefore leaves that third word at 3.
    EXPECT_EQ(s.run(40, {B + 0x800, B + 0x700, 3}), B + 0x800);
    EXPECT_EQ(s.memory.read32(B + 0x808), 3u);
    EXPECT_EQ(s.run(41, {B + 0x800, 0xCAFE, 2}), B + 0x800);
    EXPECT_EQ(s.memory.read32(B + 0x804), 0xCAFEu);
    EXPECT_EQ(s.memory.read32(B + 0x808), 3u);
}

TEST(IopSysclib, EdgesAndBounds) {
    Strings s;
    const uint32_t B = Strings::kBase;
    // A value of 0 comes back as 1 and others unchanged, the rule C sets for longjmp.
    EXPECT_EQ(s.run(5, {0, 0}), 1u);
    EXPECT_EQ(s.run(5, {0, 9}), 9u);
    EXPECT_EQ(s.run(8, {'a'}), 0x42u);
    EXPECT_EQ(s.run(8, {' '}), 0x88u);
    EXPECT_EQ(s.run(8, {'7'}), 0x04u);
    EXPECT_EQ(s.run(8, {0x137}), 0x04u) << "the low byte";
    // These ordinals are accepted and answer 0, whereas 39 and 44 below are refused by the
    // dispatcher.
    for (const uint16_t none : {4, 9, 18, 35, 37, 43}) EXPECT_EQ(s.run(none, {1, 2, 3}), 0u) << none;
    auto cpu = iop_services::callState(s.memory, {});
    EXPECT_FALSE(s.sysclib.dispatchImport(39, cpu));
    EXPECT_FALSE(s.sysclib.dispatchImport(44, cpu));
    s.put(0, "abc");
    EXPECT_EQ(s.run(21, {B, 0}), B + 3) << "a zero character finds the terminator";
    EXPECT_EQ(s.run(32, {B, 0}), B + 3);
    EXPECT_EQ(s.run(34, {B, B + 3}), B) << "an empty needle";

    // Two equal strings longer than the scan bound compare equal after it.
    std::vector<uint8_t> fill(0x10A000, 'm');
    // The fill also covers the "abc" at 0x40000 and its terminator, so no zero byte below 0x10A000
    // can end a scan early.
    ASSERT_TRUE(s.memory.writeRam(0x0, fill.data(), static_cast<uint32_t>(fill.size())));
    EXPECT_EQ(s.run(22, {0x0, 0x1}), 0u);
    EXPECT_EQ(s.run(27, {0x0}), kivo::iop::detail::IopSysclib::kScanBound);
    // A copy onto the next byte of its own source never meets a terminator: it stops at the bound.
    EXPECT_EQ(s.run(23, {0x1, 0x0}), 0x1u);
    // The cut copy is still terminated, at destination 0x1 plus the bound.
    EXPECT_EQ(s.memory.read8(0x1 + kivo::iop::detail::IopSysclib::kScanBound), 0u);

    // A wild memmove count is refused before any host buffer is sized by it; so is a range leaving RAM.
    s.put(0x100, "keep");
    EXPECT_EQ(s.run(13, {B + 0x100, B, 0xFFFFFFFFu}), B + 0x100);
    // 0x1FFFF0 + 0x20 = 0x200010 passes the end of RAM at 0x200000. A refused call still returns
    // its destination.
    EXPECT_EQ(s.run(13, {0x1FFFF0, B, 0x20}), 0x1FFFF0u);
    EXPECT_EQ(s.memory.readString(B + 0x100, 8), "keep");
    // Counts larger than all of IOP RAM are cut to it.
    EXPECT_EQ(s.run(14, {0, 'z', 0xFFFFFFFFu}), 0u);
    // The last byte of RAM was reached, so the oversized count was shortened, not refused as
    // memmove's was.
    EXPECT_EQ(s.memory.read8(0x1FFFFF), 'z');
}

}  // namespace
