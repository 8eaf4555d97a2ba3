#include "runtime/ps2_rom_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<uint8_t> kRomVer = {'0', '2', '0', '0', 'A', 'C', '2', '0', '0', '4', '0', '6', '1', '4'};

PS2RomProfile profile(const char* scope, const char* name, const char* elf, uint32_t entry, uint32_t crc) {
    PS2RomProfile p;
    p.scope = scope;
    p.name = name;
    p.elfName = elf;
    p.entry = entry;
    p.crc = crc;
    p.files[std::string(name) + ".bin"] = {static_cast<uint8_t>(name[0])};
    return p;
}

class RomDevice : public ::testing::Test {
protected:
    void SetUp() override { PS2RomDevice::clearProfilesForTesting(); }
    void TearDown() override { PS2RomDevice::clearProfilesForTesting(); }
};

TEST_F(RomDevice, BaseProfileAnswersEverySpellingOfRomver) {
    PS2RomDevice rom;
    for (const char* name : {"rom0:ROMVER", "ROMVER", "/romver", "\\ROMVER", "ROM0:\\romver"}) {
        SCOPED_TRACE(name);
        uint64_t size = 0;
        EXPECT_TRUE(rom.fileSize(name, size));
        EXPECT_EQ(size, 14u);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(rom.readFile(name, bytes));
        EXPECT_EQ(bytes, kRomVer);
    }
    std::vector<uint8_t> stale = {1, 2, 3};
    uint64_t size = 7;
    EXPECT_FALSE(rom.readFile("rom0:", stale));
    EXPECT_TRUE(stale.empty());
    EXPECT_FALSE(rom.fileSize("rom0:OTHER", size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(rom.contains("romver2"));

    EXPECT_EQ(PS2RomDevice::normalizePath("ROM0:\\Sub\\File"), "sub/file");
    EXPECT_EQ(PS2RomDevice::normalizePath("\\\\Sub\\\\File"), "sub//file");
    EXPECT_EQ(PS2RomDevice::normalizePath("//"), "");
}

TEST_F(RomDevice, ConfigureKeepsTheBestScoringProfile) {
    const kivo::iop::GameIdentity game{"SLUS_123.45", 0x100008u, 0xDEADBEEFu};
    struct Case {
        const char* what;
        std::vector<PS2RomProfile> registered;
        bool result;
        const char* profileName;  // empty: only the base profile
        const char* error;
    };
    const Case cases[] = {
        {"empty registry", {}, true, "", ""},
        {"a name match beats a profile without keys",
         {profile("s", "any", "", 0, 0), profile("s", "named", "slus_123.45", 0, 0)}, true, "named", ""},
        {"all three keys beat two",
         {profile("s", "two", "SLUS_123.45", 0x100008u, 0), profile("s", "three", "SLUS_123.45", 0x100008u, 0xDEADBEEFu)},
         true, "three", ""},
        {"a differing crc disqualifies despite name and entry",
         {profile("s", "wrongcrc", "SLUS_123.45", 0x100008u, 0x1234u), profile("s", "any", "", 0, 0)}, true, "any", ""},
        {"a name of another length never fits", {profile("s", "longer", "SLUS_123.456", 0, 0)}, true, "", ""},
        {"a differing entry never fits", {profile("s", "entry", "", 0x200000u, 0)}, true, "", ""},
        {"equal best scores are ambiguous",
         {profile("a", "first", "SLUS_123.45", 0, 0), profile("z", "low", "", 0, 0), profile("b", "second", "", 0x100008u, 0)},
         false, "", "ambiguous ROM profiles 'a:first' and 'b:second'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PS2RomDevice::clearProfilesForTesting();
        for (const PS2RomProfile& p : c.registered) PS2RomDevice::registerProfile(p);
        PS2RomDevice rom;
        rom.mountFiles({{"leftover", {1}}});
        std::string error;
        EXPECT_EQ(rom.configure(game, &error), c.result);
        EXPECT_EQ(rom.profileName(), c.profileName);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(rom.contains("leftover"));
        EXPECT_TRUE(rom.contains("ROMVER"));
        const std::string own = std::string(c.profileName) + ".bin";
        EXPECT_EQ(rom.fileCount(), *c.profileName ? 2u : 1u);
        if (*c.profileName) {
            EXPECT_TRUE(rom.contains(own));
        }
        // A null error pointer is allowed.
        EXPECT_EQ(rom.configure(game, nullptr), c.result);
    }
}

TEST_F(RomDevice, ProfileFilesAreStoredUnderNormalisedKeysAndNeverOutliveTheProfile) {
    PS2RomProfile p = profile("game", "extra", "SLUS_123.45", 0, 0);
    p.files["ROM0:\\Sub\\File"] = {9};
    p.files["ROMVER"] = {'N', 'E', 'W'};
    PS2RomDevice::registerProfile(p);
    PS2RomDevice rom;
    ASSERT_TRUE(rom.configure({"slus_123.45", 0, 0}, nullptr));
    EXPECT_EQ(rom.profileScope(), "game");
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(rom.readFile("sub/file", bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
    EXPECT_TRUE(rom.readFile("ROMVER", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'N', 'E', 'W'}));

    ASSERT_TRUE(rom.configure({"OTHER.ELF", 0, 0}, nullptr));
    EXPECT_FALSE(rom.contains("sub/file"));
    EXPECT_TRUE(rom.readFile("ROMVER", bytes));
    EXPECT_EQ(bytes, kRomVer);
    EXPECT_EQ(rom.profileName(), "");
}

}  // namespace
