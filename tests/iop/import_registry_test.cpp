// Import stubs decode to the library, ordinal and version of the table they sit in; export tables
// registered by guest modules resolve by name (case ignored) and major version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "iop/iop_import_registry.h"
#include "iop/iop_memory.h"

namespace {

using kivo::iop::detail::IopImportRegistry;
using kivo::iop::detail::IopMemory;

// Builds import and export tables by hand in IOP RAM and asks the registry to decode stubs or
// resolve names from them. The registry is constructed over the same memory object the helpers
// write to, so a change to the bytes can be tested without telling the registry. Import stubs are
// decoded straight from memory, while export tables take part in lookups only after
// registerExportTable. Memory is declared before the registry because the registry's initializer
// uses it.
struct Tables {
    IopMemory memory;
    IopImportRegistry registry{memory};

    void name(uint32_t at, const char* text) {
        uint8_t bytes[8] = {};
        // Shorter names are padded with zeros; a name of eight characters fills the field and has
        // no terminator.
        std::memcpy(bytes, text, std::min<size_t>(8, std::strlen(text)));
        memory.writeRam(at, bytes, 8);
    }
    // An import table at `at` with stubs for the given ordinals; returns the first stub's address.
    uint32_t importTable(uint32_t at, const char* library, uint16_t version, std::initializer_list<uint16_t> ordinals) {
        memory.write32(at, IopImportRegistry::kImportMagic);
        memory.write32(at + 4, 0);
        memory.write16(at + 8, version);
        memory.write16(at + 10, 0);
        name(at + 12, library);
        uint32_t slot = at + 20;
        // A slot is two words: the return instruction, then a word carrying the ordinal in its low
        // half. With the table at 0x30000 and ordinals 4, 5 and 20, the slots lie at 0x30014,
        // 0x3001C and 0x30024, and the closing zero slot at 0x3002C.
        for (uint16_t ordinal : ordinals) {
            memory.write32(slot, IopImportRegistry::kStubReturn);
            memory.write32(slot + 4, 0x24000000u | ordinal);
            slot += 8;
        }
        memory.write32(slot, 0);
        memory.write32(slot + 4, 0);
        return at + 20;
    }
    // Entry i holds the made-up address 0x20000 + 4 * i, so a resolved address tells which ordinal
    // was read. The zero word after the last entry ends the table.
    void exportTable(uint32_t at, const char* library, uint16_t version, uint32_t count) {
        memory.write32(at, IopImportRegistry::kExportMagic);
        memory.write16(at + 8, version);
        name(at + 12, library);
        for (uint32_t i = 0; i < count; ++i) memory.write32(at + 20 + 4 * i, 0x20000u + 4 * i);
        memory.write32(at + 20 + 4 * count, 0);
    }
};

TEST(IopImportRegistry, StubsDecodeToTheirTable) {
    Tables t;
    const uint32_t first = t.importTable(0x30000, "thbase", 0x0102, {4, 5, 20});
    // A table whose name fills all 8 bytes, 40 KiB above it, to be found only from its own stubs.
    const uint32_t eight = t.importTable(0x3A000, "eightchr", 0x0101, {7});
    // A well-formed stub with no table of its own: the nearest header below is at 0x3A000, which
    // is 0x16000 bytes away.
    t.memory.write32(0x50000, IopImportRegistry::kStubReturn);
    t.memory.write32(0x50004, 0x24000005u);

    struct Case {
        uint32_t address;
        bool decodes;
        const char* library;
        uint16_t ordinal;
    } cases[] = {
        {first, true, "thbase", 4},
        {first + 16, true, "thbase", 20},
        {0x80000000u | (first + 8), true, "thbase", 5},
        {first + 4, false, "", 0},   // the second word of a slot
        {first + 2, false, "", 0},   // misaligned
        {eight, true, "eightchr", 7},
        {0x50000, false, "", 0},     // no header within 64 KiB below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto call = t.registry.decode(c.address);
        ASSERT_EQ(call.has_value(), c.decodes);
        if (!call) continue;
        EXPECT_EQ(call->library, c.library);
        EXPECT_EQ(call->ordinal, c.ordinal);
    }
    EXPECT_EQ(t.registry.decode(first)->version, 0x0102u);

    // A stub past a zero slot belongs to no table; one the header is more than 64 KiB above does not
    // reach it.
    t.memory.write32(first + 8, 0);
    // Slot 1 is now entirely zero, which cuts slot 2 off from the header although slot 2 itself is
    // unchanged.
    t.memory.write32(first + 12, 0);
    EXPECT_FALSE(t.registry.decode(first + 16).has_value());
    // This is 0x40014, or 0x10014 above the header at 0x30000. The table at 0x3A000 is nearer, but
    // its zero slot at 0x3A01C ends it long before this address.
    const uint32_t far = 0x30014u + 0x10000u;
    t.memory.write32(far, IopImportRegistry::kStubReturn);
    t.memory.write32(far + 4, 0x24000001u);
    EXPECT_FALSE(t.registry.decode(far).has_value());
}

TEST(IopImportRegistry, ARewrittenTableDecodesAfresh) {
    Tables t;
    const uint32_t stub = t.importTable(0x30000, "intrman", 0x0101, {4, 9});
    ASSERT_EQ(t.registry.decode(stub + 8)->library, "intrman");
    // Offset 12 of the table is its name field. The stub was decoded just before, so an answer
    // remembered from that call would still say intrman.
    t.name(0x3000C, "timrman");
    EXPECT_EQ(t.registry.decode(stub + 8)->library, "timrman");
    t.memory.write32(stub + 12, 0x2400000Bu);
    EXPECT_EQ(t.registry.decode(stub + 8)->ordinal, 11u);
    t.memory.write32(stub + 8, 0);
    EXPECT_FALSE(t.registry.decode(stub + 8).has_value());
}

TEST(IopImportRegistry, ExportTablesResolveByNameAndMajorVersion) {
    Tables t;
    t.exportTable(0x40000, "sifcmd", 0x0101, 3);
    t.exportTable(0x40100, "sifcmd", 0x0102, 5);
    // Registered through a 0x80000000 address, yet the lookup near the end of this test returns
    // plain 0x40000.
    ASSERT_TRUE(t.registry.registerExportTable(0x80040000u));
    ASSERT_TRUE(t.registry.registerExportTable(0x40100));
    EXPECT_EQ(t.registry.findTable("SIFCMD", std::nullopt), 0x40100u);
    // Only the high byte has to match: 0x0100 accepts a 0x0102 table, while 0x0200 finds nothing.
    EXPECT_EQ(t.registry.findTable("sifcmd", 0x0100), 0x40100u);
    EXPECT_EQ(t.registry.findTable("sifcmd", 0x0200), 0u);
    EXPECT_EQ(t.registry.findTable("sifcm", std::nullopt), 0u);
    // Ordinal 4 is the last of five entries, 0x20000 + 16. Ordinal 5 would be the terminating zero
    // and resolves to 0.
    EXPECT_EQ(t.registry.resolve("sifcmd", 4, std::nullopt), 0x20010u);
    EXPECT_EQ(t.registry.resolve("sifcmd", 5, std::nullopt), 0u);

    // 1024 entries is the largest table accepted; one more is refused and leaves nothing
    // registered.
    t.exportTable(0x50000, "big", 0x0101, 1024);
    EXPECT_TRUE(t.registry.registerExportTable(0x50000));
    t.exportTable(0x60000, "bigger", 0x0101, 1025);
    EXPECT_FALSE(t.registry.registerExportTable(0x60000));
    EXPECT_EQ(t.registry.findTable("bigger", std::nullopt), 0u);
    // A 20-byte header here would run past the end of the 2 MiB RAM; the next address simply holds
    // no header.
    EXPECT_FALSE(t.registry.registerExportTable(0x1FFFF0));
    EXPECT_FALSE(t.registry.registerExportTable(0x70000));

    EXPECT_TRUE(t.registry.releaseExportTable(0x40100));
    EXPECT_FALSE(t.registry.releaseExportTable(0x40100));
    // Releasing the 0x0102 table makes the other table of that name visible again.
    EXPECT_EQ(t.registry.findTable("sifcmd", std::nullopt), 0x40000u);
    // The length reaches one byte into the table at 0x50000, so that one is dropped along with the
    // one at 0x40000.
    t.registry.eraseRange(0x40000, 0x10001);
    EXPECT_EQ(t.registry.all().size(), 0u);
}

TEST(IopImportRegistry, RebootModeTouchesOnlyExportTables) {
    Tables t;
    t.exportTable(0x40000, "lib", 0x0101, 1);
    t.memory.write16(0x4000A, 0xFFFF);
    // Mode 2 keeps bit 1 and clears bit 2 of the halfword at offset 10, so 0xFFFF becomes 0xFFFB
    // and the remaining bits survive.
    EXPECT_EQ(t.registry.setRebootTimeLibraryHandlingMode(0x40000, 2), 0);
    EXPECT_EQ(t.memory.read16(0x4000A), 0xFFFBu);
    EXPECT_EQ(t.registry.setRebootTimeLibraryHandlingMode(0, 2), -214);
    // Too close to the end of RAM to hold a header, and below an address without one; both give
    // -213, whereas address 0 has its own code.
    EXPECT_EQ(t.registry.setRebootTimeLibraryHandlingMode(0x1FFFF8, 2), -213);
    EXPECT_EQ(t.registry.setRebootTimeLibraryHandlingMode(0x41000, 2), -213);
}

}  // namespace
