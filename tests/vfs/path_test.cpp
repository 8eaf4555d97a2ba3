#include "runtime/ps2_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using kivo::iop::parsePs2Path;
using kivo::iop::ps2PathLeafKey;
using kivo::iop::Ps2PathKind;

struct PathCase {
    std::string_view input;
    Ps2PathKind kind;
    const char* device;
    const char* path;
    const char* leafKey;
};

const PathCase kPathCases[] = {
    {"", Ps2PathKind::Invalid, "", "", ""},
    // Devices, case of the prefix, separators and version suffixes.
    {"cdrom0:\\MODULES\\SIO2MAN.IRX;1", Ps2PathKind::Cdrom, "cdrom0", "MODULES/SIO2MAN.IRX", "sio2man"},
    {"CDROM0:\\\\DATA\\A.BIN;12", Ps2PathKind::Cdrom, "cdrom0", "DATA/A.BIN", "a.bin"},
    {"cdrom0:A\\\\B", Ps2PathKind::Cdrom, "cdrom0", "A//B", "b"},
    {"cdrom:FILE.;1", Ps2PathKind::Cdrom, "cdrom", "FILE", "file"},
    {"cdrom0:..;1", Ps2PathKind::Cdrom, "cdrom0", "..", ".."},
    {"cdrom0:/.;1", Ps2PathKind::Cdrom, "cdrom0", ".", "."},
    {"cdrom0:A.BIN;", Ps2PathKind::Cdrom, "cdrom0", "A.BIN;", "a.bin;"},
    {"cdrom0:A.BIN;1a", Ps2PathKind::Cdrom, "cdrom0", "A.BIN;1a", "a.bin;1a"},
    {"cdrom0:A;1;2", Ps2PathKind::Cdrom, "cdrom0", "A;1", "a;1"},
    {"cdrom0:///", Ps2PathKind::Cdrom, "cdrom0", "", ""},
    {"host0:", Ps2PathKind::Host, "host0", "", ""},
    {"HOST:logs/x.txt", Ps2PathKind::Host, "host", "logs/x.txt", "x.txt"},
    {"Host0:Dir\\Mixed.IRX", Ps2PathKind::Host, "host0", "Dir/Mixed.IRX", "mixed"},
    {"rom0:ROMVER", Ps2PathKind::Rom, "rom0", "ROMVER", "romver"},
    {"mc0:/BASLUS/icon.sys", Ps2PathKind::MemoryCard, "mc0", "BASLUS/icon.sys", "icon.sys"},
    // Units other than 0, stray colons and drive paths.
    {"mc1:/x", Ps2PathKind::Invalid, "", "", ""},
    {"cdrom1:x", Ps2PathKind::Invalid, "", "", ""},
    {"C:\\Games\\x.irx", Ps2PathKind::Native, "native", "C:\\Games\\x.irx", "x"},
    {"c:/../../x;1", Ps2PathKind::Native, "native", "c:/../../x;1", "x;1"},
    {"1:/x", Ps2PathKind::Invalid, "", "", ""},
    {"C:x", Ps2PathKind::Invalid, "", "", ""},
    // Without a device: the disc.
    {"MODULE.IRX", Ps2PathKind::Cdrom, "cdrom0", "MODULE.IRX", "module"},
    {"/A/B;1", Ps2PathKind::Cdrom, "cdrom0", "A/B", "b"},
    {"a/.irx", Ps2PathKind::Cdrom, "cdrom0", "a/.irx", ".irx"},
    {"dir/", Ps2PathKind::Cdrom, "cdrom0", "dir/", ""},
};

TEST(Ps2Path, ParsesDevicesSeparatorsVersionsAndCase) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(std::string(c.input));
        const auto parsed = parsePs2Path(c.input);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.device, c.device);
        EXPECT_EQ(parsed.path, c.path);
        EXPECT_EQ(ps2PathLeafKey(parsed), c.leafKey);
        EXPECT_EQ(ps2PathLeafKey(c.input), c.leafKey);
    }
}

TEST(Ps2Path, ReadsOnlyTheGivenLengthOfTheView) {
    // A view into a longer buffer: the parser must not look past its end for a suffix or a colon.
    const std::string buffer = "cdrom0:A.BIN;1:trailing";
    const auto parsed = parsePs2Path(std::string_view(buffer).substr(0, 14));
    EXPECT_EQ(parsed.kind, Ps2PathKind::Cdrom);
    EXPECT_EQ(parsed.path, "A.BIN");
    EXPECT_EQ(parsePs2Path(std::string_view(buffer).substr(7, 7)).path, "A.BIN");
}

}  // namespace
