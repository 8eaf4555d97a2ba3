// The IRX loader against ld: a module linked at 0 and turned into an IRX must land, relocated, exactly
// as ld links the same objects at the base the loader picks; and broken images are refused by status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iop/iop_module_loader.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::detail::IopModuleLoader;
using Status = IopModuleLoader::Status;

std::vector<uint8_t> fixture(const std::string& name) {
    std::vector<uint8_t> bytes = iop_test::readFile(std::string(KIVO_IOP_FIXTURES) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name << " is missing";
    return bytes;
}

uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A zeroed image of `size` bytes with an ELF32 little-endian MIPS header of the given type.
std::vector<uint8_t> elfImage(size_t size, uint16_t type) {
    std::vector<uint8_t> b(size, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put16(b, 16, type);
    put16(b, 18, 8);
    put16(b, 40, 52);
    return b;
}

// The reference image of an executable: every PT_LOAD's bytes at its address, zero-filled to p_memsz.
struct LinkedImage {
    uint32_t low = 0xFFFFFFFFu;
    std::vector<uint8_t> bytes;
};
LinkedImage linkedImage(const std::vector<uint8_t>& elf) {
    LinkedImage image;
    const uint32_t phoff = get32(elf, 28);
    const uint16_t phnum = get16(elf, 44);
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + i * 32u;
        if (get32(elf, ph) == 1 && get32(elf, ph + 20) != 0) image.low = std::min(image.low, get32(elf, ph + 8));
    }
    for (uint16_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + i * 32u;
        if (get32(elf, ph) != 1) continue;
        const uint32_t at = get32(elf, ph + 8) - image.low;
        const uint32_t filesz = get32(elf, ph + 16);
        const uint32_t memsz = get32(elf, ph + 20);
        if (image.bytes.size() < at + memsz) image.bytes.resize(at + memsz, 0);
        std::memcpy(image.bytes.data() + at, elf.data() + get32(elf, ph + 4), filesz);
    }
    return image;
}

// The relocation types of every REL section, in order.
std::vector<uint32_t> relocationTypes(const std::vector<uint8_t>& elf) {
    std::vector<uint32_t> types;
    const uint32_t shoff = get32(elf, 32);
    for (uint16_t i = 0; i < get16(elf, 48); ++i) {
        const size_t sh = shoff + i * 40u;
        if (get32(elf, sh + 4) != 9) continue;
        for (uint32_t at = 0; at + 8 <= get32(elf, sh + 20); at += 8)
            types.push_back(get32(elf, get32(elf, sh + 16) + at + 4) & 0xFF);
    }
    return types;
}

// The value of a named symbol of an object file (relative to its section).
uint32_t symbolValue(const std::vector<uint8_t>& elf, const std::string& name) {
    const uint32_t shoff = get32(elf, 32);
    for (uint16_t i = 0; i < get16(elf, 48); ++i) {
        const size_t sh = shoff + i * 40u;
        if (get32(elf, sh + 4) != 2) continue;
        const size_t strings = get32(elf, shoff + get32(elf, sh + 24) * 40u + 16);
        for (uint32_t at = 0; at + 16 <= get32(elf, sh + 20); at += 16) {
            const size_t sym = get32(elf, sh + 16) + at;
            if (name == reinterpret_cast<const char*>(elf.data() + strings + get32(elf, sym))) return get32(elf, sym + 4);
        }
    }
    ADD_FAILURE() << name << " not found";
    return 0;
}

// What the fixture's _start(1) returns when its code and data were placed and relocated right:
// worker(1) = 5 + counter, plus table[2], plus far_word.
constexpr uint32_t kFixtureResult = 8u + 3u + 0x12345678u;

TEST(IopModuleLoader, PlacesTheIrxExactlyAsLdLinksItAtTheChosenBase) {
    const std::vector<uint8_t> irx = fixture("irx_fixture.irx");
    ASSERT_GE(irx.size(), 52u);
    const std::vector<uint32_t> types = relocationTypes(irx);
    for (uint32_t type : {2u, 4u, 5u, 6u}) EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    bool hiHiLo = false;
    for (size_t i = 0; i + 2 < types.size(); ++i) hiHiLo |= types[i] == 5 && types[i + 1] == 5 && types[i + 2] == 6;
    EXPECT_TRUE(hiHiLo) << "the fixture lost its HI16, HI16, LO16 run";

    const struct {
        uint32_t arenaNext;
        uint32_t base;
        const char* reference;
    } cases[] = {{0x10001, 0x10100, "irx_fixture_0x10100.elf"}, {0x1C000, 0x1C000, "irx_fixture_0x1C000.elf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        iop_test::Machine m;
        const std::vector<uint8_t> referenceElf = fixture(c.reference);
        const LinkedImage reference = linkedImage(referenceElf);
        ASSERT_EQ(reference.low, c.base);
        const IopModuleLoader::LoadResult r = IopModuleLoader::load(irx, m.memory(), c.arenaNext);
        ASSERT_EQ(r.status, Status::Ok);
        EXPECT_TRUE(r.relocationsResolved);
        EXPECT_EQ(r.base, c.base);
        EXPECT_EQ(r.size, (reference.bytes.size() + 255) & ~size_t{255});
        EXPECT_EQ(r.nextArena, c.base + r.size);
        EXPECT_EQ(r.entry, get32(referenceElf, 24));
        EXPECT_EQ(r.gp, 0u);
        std::vector<uint8_t> placed(reference.bytes.size());
        ASSERT_TRUE(m.memory().readRam(r.base, placed.data(), static_cast<uint32_t>(placed.size())));
        EXPECT_TRUE(placed == reference.bytes);
        EXPECT_EQ(m.emulator.callFunction(r.entry, 1, 0, 0, 0, r.gp, 10000), kFixtureResult);
    }
}

TEST(IopModuleLoader, RelocatableObjectsGetTheirSectionAddresses) {
    // The object before linking: every symbol counts from its own section, and the sections are packed
    // wherever the loader puts them. The code only works when each symbol got its section's address.
    for (const char* name : {"irx_fixture.o", "irx_fixture_pair.o"}) {
        const std::vector<uint8_t> object = fixture(name);
        ASSERT_EQ(get16(object, 16), 1u) << name;
    }
    iop_test::Machine m;
    const std::vector<uint8_t> pair = fixture("irx_fixture_pair.o");
    const IopModuleLoader::LoadResult pr = IopModuleLoader::load(pair, m.memory(), 0x30000);
    ASSERT_EQ(pr.status, Status::Ok);
    EXPECT_TRUE(pr.relocationsResolved);
    EXPECT_EQ(m.emulator.callFunction(pr.base + symbolValue(pair, "pair_hi"), 0, 0, 0, 0, 0, 1000), 0x12345678u);

    const std::vector<uint8_t> object = fixture("irx_fixture.o");
    const IopModuleLoader::LoadResult r = IopModuleLoader::load(object, m.memory(), pr.nextArena);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_GE(r.base, pr.base + pr.size);
    // counter and table live in .data, not at offset 0 of the image: reading them through the
    // relocated pointers shows each got its section's address.
    const uint32_t worker = r.base + symbolValue(object, "worker");
    EXPECT_EQ(m.emulator.callFunction(worker, 1, 0, 0, 0, 0, 1000), 8u);
    EXPECT_EQ(m.emulator.callFunction(worker, 1, 0, 0, 0, 0, 1000), 13u);
}

TEST(IopModuleLoader, RelaSectionsTakeTheirAddendsFromTheEntries) {
    // An object with .text (16 bytes) and .data (16 bytes, 16-aligned), and RELA entries against a
    // symbol 4 bytes into .data: HI16/LO16 and R_MIPS_26 must use r_addend, not the instruction field.
    std::vector<uint8_t> b = elfImage(0x400, 1);
    put32(b, 32, 0x200);
    put16(b, 46, 40);
    put16(b, 48, 5);
    put32(b, 0x100, 0x3C080000u);  // lui t0, 0
    put32(b, 0x104, 0x25080000u);  // addiu t0, t0, 0
    put32(b, 0x108, 0x11111111u);  // word (the RELA addend is what counts)
    put32(b, 0x10C, 0x0C000000u);  // jal 0
    const uint32_t rela[4][3] = {{0, (1u << 8) | 5, 0x7FFC}, {4, (1u << 8) | 6, 0x7FFC}, {8, (1u << 8) | 2, 8},
                                 {12, (1u << 8) | 4, 0}};
    std::memcpy(b.data() + 0x140, rela, sizeof rela);
    put32(b, 0x180 + 16 + 4, 4);     // symbol 1: value 4
    put16(b, 0x180 + 16 + 14, 2);    // in .data
    const uint32_t sections[5][10] = {{},
                                      {0, 1, 6, 0, 0x100, 16, 0, 0, 4, 0},
                                      {0, 1, 3, 0, 0x110, 16, 0, 0, 16, 0},
                                      {0, 4, 0, 0, 0x140, sizeof rela, 4, 1, 4, 12},
                                      {0, 2, 0, 0, 0x180, 32, 0, 0, 4, 16}};
    std::memcpy(b.data() + 0x200, sections, sizeof sections);
    iop_test::Machine m;
    const auto r = IopModuleLoader::load(b, m.memory(), 0x30000);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_TRUE(r.relocationsResolved);
    const uint32_t symbol = r.base + 16 + 4;
    const uint32_t pair = ((m.memory().read32(r.base) & 0xFFFF) << 16) +
                          static_cast<uint32_t>(static_cast<int16_t>(m.memory().read32(r.base + 4) & 0xFFFF));
    EXPECT_EQ(pair, symbol + 0x7FFC);
    EXPECT_EQ(m.memory().read32(r.base + 8), symbol + 8);
    EXPECT_EQ(m.memory().read32(r.base + 12), 0x0C000000u | (symbol >> 2));
}

// An IRX of one .text section (all "lui t0, 0" words, or "addiu t0, t0, 0x7FF0" where a LO16 points) and
// its REL sections against a symbol table whose symbol i (from 1) sits at 0x100 * i in .text.
struct RelocatedIrx {
    std::vector<uint8_t> image;
    static constexpr uint32_t kLo = 0x25087FF0u, kHi = 0x3C080000u;
    RelocatedIrx(uint32_t textWords, uint32_t symbols, const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& rels) {
        size_t relBytes = 0;
        for (const auto& r : rels) relBytes += r.size() * 8;
        const uint32_t text = 0x100, symtab = text + textWords * 4, rel = symtab + (symbols + 1) * 16;
        const uint32_t shoff = static_cast<uint32_t>(rel + relBytes);
        const uint16_t shnum = static_cast<uint16_t>(3 + rels.size());
        image = elfImage(shoff + shnum * 40u, 0xFF80);
        put32(image, 32, shoff);
        put16(image, 46, 40);
        put16(image, 48, shnum);
        for (uint32_t i = 0; i < textWords; ++i) put32(image, text + 4 * i, kHi);
        for (uint32_t i = 1; i <= symbols; ++i) {
            put32(image, symtab + 16 * i + 4, 0x100 * i);
            put16(image, symtab + 16 * i + 14, 1);
        }
        auto section = [&](uint16_t index, std::initializer_list<uint32_t> fields) {
            uint32_t k = 0;
            for (uint32_t f : fields) put32(image, shoff + index * 40u + 4 * k++, f);
        };
        section(1, {0, 1, 6, 0, text, textWords * 4, 0, 0, 16, 0});
        section(2, {0, 2, 0, 0, symtab, (symbols + 1) * 16, 0, 0, 4, 16});
        uint32_t at = rel;
        for (size_t k = 0; k < rels.size(); ++k) {
            section(static_cast<uint16_t>(3 + k), {0, 9, 0, 0, at, static_cast<uint32_t>(rels[k].size() * 8), 2, 1, 4, 8});
            for (const auto& [offset, info] : rels[k]) {
                if ((info & 0xFF) == 6) put32(image, text + offset, kLo);
                put32(image, at, offset);
                put32(image, at + 4, info);
                at += 8;
            }
        }
    }
};

// A HI16 waits for the next LO16 of its own symbol, in this relocation section or a later one; others
// pass it by. Many unmatched HI16 entries followed by LO16 entries of other symbols are never walked
// again, so pairing stays linear.
TEST(IopModuleLoader, Hi16EntriesPairWithTheNextLo16OfTheirSymbol) {
    auto rel = [](uint32_t offset, uint32_t symbol, uint32_t type) { return std::make_pair(offset, symbol << 8 | type); };
    // HI16 at 0 (symbol 1), 4 (symbol 2) and 8 (symbol 1); LO16 at 12 (symbol 2), then in a second
    // section LO16 at 16 (symbol 1) and a HI16 at 20 (symbol 3) that nothing completes.
    const RelocatedIrx irx(8, 3, {{rel(0, 1, 5), rel(4, 2, 5), rel(8, 1, 5), rel(12, 2, 6)}, {rel(16, 1, 6), rel(20, 3, 5)}});
    iop_test::Machine m;
    const uint64_t visitsBefore = IopModuleLoader::pendingHighVisits();
    const auto r = IopModuleLoader::load(irx.image, m.memory(), 0x30000);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_TRUE(r.relocationsResolved);
    EXPECT_EQ(IopModuleLoader::pendingHighVisits() - visitsBefore, 3u);
    auto pair = [&](uint32_t hiAt, uint32_t loAt) {
        return ((m.memory().read32(r.base + hiAt) & 0xFFFF) << 16) +
               static_cast<uint32_t>(static_cast<int16_t>(m.memory().read32(r.base + loAt) & 0xFFFF));
    };
    const uint32_t symbol1 = r.base + 0x100, symbol2 = r.base + 0x200;
    EXPECT_EQ(pair(0, 16), symbol1 + 0x7FF0);
    EXPECT_EQ(pair(8, 16), symbol1 + 0x7FF0);
    EXPECT_EQ(pair(4, 12), symbol2 + 0x7FF0);
    EXPECT_EQ(m.memory().read32(r.base + 20), RelocatedIrx::kHi) << "an unmatched HI16 is dropped unwritten";

    // 16384 HI16 entries of their own symbols, then 16384 LO16 entries of symbol 0 (the module base).
    constexpr uint32_t kPairs = 16384;
    std::vector<std::pair<uint32_t, uint32_t>> many;
    for (uint32_t i = 0; i < kPairs; ++i) many.push_back(rel(4 * i, 1 + i, 5));
    for (uint32_t i = 0; i < kPairs; ++i) many.push_back(rel(4 * (kPairs + i), 0, 6));
    const RelocatedIrx big(2 * kPairs, kPairs, {many});
    iop_test::Machine bigMachine;
    const uint64_t before = IopModuleLoader::pendingHighVisits();
    const auto rb = IopModuleLoader::load(big.image, bigMachine.memory(), 0x30000);
    ASSERT_EQ(rb.status, Status::Ok);
    EXPECT_EQ(IopModuleLoader::pendingHighVisits() - before, 0u) << "no LO16 had a HI16 of its symbol";
    EXPECT_EQ(bigMachine.memory().read32(rb.base), RelocatedIrx::kHi);
    EXPECT_EQ(bigMachine.memory().read32(rb.base + 4 * kPairs), (RelocatedIrx::kLo & 0xFFFF0000u) | ((rb.base + 0x7FF0) & 0xFFFFu));
}

TEST(IopModuleLoader, GpRelativeCodeIsReportedUnresolvedAndGetsItsGp) {
    iop_test::Machine m;
    const IopModuleLoader::LoadResult r = IopModuleLoader::load(fixture("irx_fixture_gp.irx"), m.memory(), 0x20000);
    ASSERT_EQ(r.status, Status::Ok);
    EXPECT_FALSE(r.relocationsResolved);
    EXPECT_EQ(r.gp, 0x20000u + 0x8000u);
}

// A minimal IRX: a header, one PT_LOAD over [0, memsz) with a few file bytes, and optionally a module
// information and a register information segment.
std::vector<uint8_t> tinyIrx(uint32_t memsz, uint32_t moduleGp = 0, uint32_t reginfoGp = 0) {
    std::vector<uint8_t> b = elfImage(0x200, 0xFF80);
    put32(b, 24, 0x40);
    put32(b, 28, 52);
    put16(b, 42, 32);
    put16(b, 44, 3);
    const uint32_t phdrs[3][8] = {{1, 0x100, 0, 0, 0x10, memsz, 7, 16},
                                  {0x70000080u, 0x180, 0, 0, 12, 12, 4, 4},
                                  {0x70000000u, 0x1A0, 0, 0, 24, 24, 4, 4}};
    std::memcpy(b.data() + 52, phdrs, sizeof phdrs);
    put32(b, 0x100, 0xDEADBEEFu);
    put32(b, 0x184, 0x20);
    put32(b, 0x188, moduleGp);
    put32(b, 0x1A0 + 20, reginfoGp);
    return b;
}

TEST(IopModuleLoader, PlacementAndGpFollowTheHeaders) {
    iop_test::Machine m;
    {
        const auto r = IopModuleLoader::load(tinyIrx(0x1234), m.memory(), 0x10001);
        ASSERT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.base, 0x10100u);
        EXPECT_EQ(r.size, 0x1300u);
        EXPECT_EQ(r.nextArena, 0x11400u);
        EXPECT_EQ(r.entry, 0x10120u);
        EXPECT_EQ(m.memory().read32(0x10100), 0xDEADBEEFu);
        EXPECT_EQ(m.memory().read32(0x10110), 0u);
    }
    {
        const auto r = IopModuleLoader::load(tinyIrx(0x100, 0, 0x8000), m.memory(), 0x40000);
        ASSERT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.gp, 0x48000u);
    }
    {
        const auto r = IopModuleLoader::load(tinyIrx(0x100, 0x7FF0, 0x8000), m.memory(), 0x40000);
        EXPECT_EQ(r.gp, 0x47FF0u);
    }
}

TEST(IopModuleLoader, TheArenaEndsBelowItsLimit) {
    iop_test::Machine m;
    ASSERT_EQ(m.memory().lowestBelowHeap, 0x120000u);
    const auto exact = IopModuleLoader::load(tinyIrx(0x1000), m.memory(), 0x11F000);
    EXPECT_EQ(exact.status, Status::ArenaExhausted);
    EXPECT_EQ(exact.nextArena, 0x11F000u);
    const auto below = IopModuleLoader::load(tinyIrx(0xF00), m.memory(), 0x11F000);
    EXPECT_EQ(below.status, Status::Ok);
    EXPECT_EQ(below.nextArena, 0x11FF00u);
    const auto huge = IopModuleLoader::load(tinyIrx(0xFFFFFF00u), m.memory(), 0x10000);
    EXPECT_EQ(huge.status, Status::ArenaExhausted);
}

TEST(IopModuleLoader, BrokenImagesAreRefusedByStatus) {
    const std::vector<uint8_t> good = tinyIrx(0x100);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        Status status;
        uint32_t nextArena;
    };
    std::vector<Case> cases;
    cases.push_back({"51 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 51), Status::Malformed, 0x10000});
    auto patched = [&](const char* name, size_t at, uint8_t value, Status status, uint32_t next) {
        std::vector<uint8_t> image = good;
        image[at] = value;
        cases.push_back({name, image, status, next});
    };
    patched("wrong magic", 1, 'X', Status::InvalidElf, 0x10000);
    patched("64-bit", 4, 2, Status::InvalidElf, 0x10000);
    patched("big-endian", 5, 2, Status::InvalidElf, 0x10000);
    patched("not MIPS", 18, 3, Status::InvalidElf, 0x10000);
    {
        // The segment's file bytes run past the end of the image: placed, then refused.
        std::vector<uint8_t> image = good;
        put32(image, 52 + 16, 0x1000);
        put32(image, 52 + 20, 0x1000);
        cases.push_back({"segment past the image", image, Status::Malformed, 0x11000});
    }
    {
        std::vector<uint8_t> image = good;
        put32(image, 52 + 16, 0x200);
        cases.push_back({"file size above memory size", image, Status::Malformed, 0x10100});
    }
    {
        // A fixed executable whose second segment wraps past 4 GiB lands nowhere in RAM.
        std::vector<uint8_t> image = good;
        put16(image, 16, 2);
        put32(image, 52 + 32 + 0, 1);
        put32(image, 52 + 32 + 8, 0xFFFFFF00u);
        put32(image, 52 + 32 + 20, 0x100);
        cases.push_back({"segment past RAM", image, Status::ArenaExhausted, 0x10000});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iop_test::Machine m;
        const auto r = IopModuleLoader::load(c.image, m.memory(), 0x10000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.nextArena, c.nextArena);
    }
}

TEST(IopModuleLoader, ReadsImagesByTheirOwnLengthAndOnlyThroughTranslatedPaths) {
    iop_test::Machine m;
    const std::vector<uint8_t> irx = fixture("irx_fixture.irx");
    ASSERT_TRUE(m.memory().writeRam(0x80000, irx.data(), static_cast<uint32_t>(irx.size())));
    std::vector<uint8_t> read;
    ASSERT_TRUE(IopModuleLoader::readElfFromIopMemory(m.memory(), 0x80080000u, read));
    EXPECT_EQ(read, irx);

    // Tables whose ends overflow 32 bits are too large, not small.
    std::vector<uint8_t> wrapping = tinyIrx(0x100);
    put32(wrapping, 28, 0xFFFFFFF0u);
    ASSERT_TRUE(m.memory().writeRam(0x80000, wrapping.data(), static_cast<uint32_t>(wrapping.size())));
    EXPECT_FALSE(IopModuleLoader::readElfFromIopMemory(m.memory(), 0x80000, read));
    std::vector<uint8_t> section = tinyIrx(0x100);
    put32(section, 32, 0x100);
    put16(section, 46, 40);
    put16(section, 48, 1);
    put32(section, 0x100 + 4, 1);
    put32(section, 0x100 + 16, 0xFFFFFF00u);
    put32(section, 0x100 + 20, 0x200);
    ASSERT_TRUE(m.memory().writeRam(0x80000, section.data(), static_cast<uint32_t>(section.size())));
    EXPECT_FALSE(IopModuleLoader::readElfFromIopMemory(m.memory(), 0x80000, read));

    // A guest path the host does not translate never opens as a host path of its own.
    struct OpenRecorder : iop_test::NullHost {
        uint64_t openHostFile(std::string_view path) override {
            opened.emplace_back(path);
            return 0;
        }
        std::vector<std::string> opened;
    } host;
    EXPECT_FALSE(IopModuleLoader::readWholeHostFile(host, "/etc/passwd", read));
    EXPECT_TRUE(host.opened.empty());
}

}  // namespace
