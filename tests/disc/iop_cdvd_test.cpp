// The IOP's disc drive: the disc folder as an ISO 9660 volume, checked against isoinfo and xorriso
// reading it back, and file searches and reads on images made by xorriso and genisoimage, single and
// dual layer.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "iop/iop_cdvd.h"
#include "iop/iop_cpu.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "tests/disc/disc_test_support.h"

namespace {

using namespace disc_test;
using kivo::iop::IopCpuState;
using kivo::iop::detail::IopCdvd;
using kivo::iop::detail::IopKernel;
using kivo::iop::detail::IopMemory;

// Sectors moved per read and the size of the drive's buffer: 64 * 2048 = 131072 bytes.
constexpr uint32_t kChunkSectors = 64;

// A disc drive with its own host, IOP memory and kernel, driven either directly or through import
// calls. A test sets the host's disc folder or image after construction and before the first
// request.
struct Drive {
    // The order of these members matters: cdvd is built from the three above it and, being last,
    // is destroyed before them.
    FileHost host;
    IopMemory memory;
    IopKernel kernel{memory};
    IopCdvd cdvd{host, memory, kernel};
    uint32_t buffer = 0;

    Drive() {
        buffer = memory.allocate(kChunkSectors * 2048, 64);
        if (buffer == 0) throw std::runtime_error("no IOP buffer");
    }

    // Reads through IOP memory and copies the result out. The count must not exceed kChunkSectors,
    // the size of the buffer; a count of 0 gives an empty string.
    bool read(uint32_t first, uint32_t count, std::string& out) {
        if (!cdvd.readSectors(first, count, buffer)) return false;
        out.resize(static_cast<size_t>(count) * 2048);
        return memory.readRam(buffer, out.data(), static_cast<uint32_t>(out.size()));
    }

    // The whole volume, sector by sector as the drive serves it, into a file.
    fs::path dump(const fs::path& where) {
        const uint32_t total = cdvd.virtualVolumeSectors();
        std::string image;
        for (uint32_t at = 0; at < total; at += kChunkSectors) {
            std::string chunk;
            // The last chunk is cut to what is left: 100 sectors are read as 64 and then 36, since
            // a read past the volume fails.
            const uint32_t n = std::min(kChunkSectors, total - at);
            if (!read(at, n, chunk)) throw std::runtime_error("volume read failed");
            image += chunk;
        }
        writeFile(where, image);
        return where;
    }

    // Calls an import as an IOP program would, with arguments in a0 to a2 and the result taken
    // from v0. The registers are new for each call, so only the drive and its memory carry state
    // from one call to the next. An ordinal the drive does not answer fails the test here.
    uint32_t call(uint16_t ordinal, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t gp = 0) {
        IopCpuState cpu;
        cpu.gpr[kivo::iop::detail::kA0] = a0;
        cpu.gpr[kivo::iop::detail::kA1] = a1;
        cpu.gpr[kivo::iop::detail::kA2] = a2;
        cpu.gpr[kivo::iop::detail::kGp] = gp;
        EXPECT_TRUE(cdvd.dispatchImport(ordinal, cpu)) << "ordinal " << ordinal;
        return cpu.gpr[kivo::iop::detail::kV0];
    }

    // sceCdSearchFile: the 32-byte record, or nothing.
    std::optional<std::string> search(const std::string& name) {
        const uint32_t nameAddress = buffer;
        // The name and the record share the read buffer, the record 1088 bytes in, so a name with
        // its null byte must stay within that. A search therefore overwrites sectors read earlier.
        const uint32_t record = buffer + 1024 + 64;
        memory.writeRam(nameAddress, name.c_str(), static_cast<uint32_t>(name.size() + 1));
        if (call(10, record, nameAddress) != 1) return std::nullopt;
        std::string bytes(32, '\0');
        memory.readRam(record, bytes.data(), 32);
        return bytes;
    }
};

// memcpy allows an unaligned offset such as 158. The value comes out in the host's byte order, so
// a little-endian host is assumed.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A tree with what the volume must get right: nesting, an empty file, a name past 200 bytes, a name
// with its own ';', enough long names that records straddle a sector, and a link that must not show.
void makeTree(const fs::path& root) {
    // The sizes probe the rounding to sectors: 5000 bytes need three, 2048 fill exactly one, and
    // 4097 spill a single byte into a third.
    writeFile(root / "b.bin", pattern(5000, 1));
    writeFile(root / "A.TXT", "alpha\n");
    writeFile(root / "sub" / "x", pattern(2048, 2));
    writeFile(root / "sub" / "deep" / "tail.dat", pattern(4097, 3));
    writeFile(root / "empty.bin", "");
    writeFile(root / std::string(250, 'n'), pattern(10, 4));
    writeFile(root / "readme;2", "readme\n");
    // With ";1" these names have 95 characters, so an ISO 9660 record takes 33 + 95 = 128 bytes.
    // After the two 34-byte dot records, 15 fit in the first sector and the 16th has to start the
    // next one, because a record may not cross a sector boundary. The sizes 100 to 129 also make
    // each file distinct.
    for (int i = 0; i < 30; ++i) {
        writeFile(root / "many" / (std::string(90, 'f') + std::to_string(100 + i)), pattern(100 + i, 10 + i));
    }
    fs::create_symlink("/etc/passwd", root / "link");
}

TEST(IopVirtualIso, ReadBackByIsoinfoAndXorriso) {
    ScratchDir scratch;
    const fs::path root = scratch / "disc";
    makeTree(root);
    Drive drive;
    drive.host.discDirectory = root.string();
    const fs::path image = drive.dump(scratch / "volume.iso");

    const uint32_t total = drive.cdvd.virtualVolumeSectors();
    EXPECT_EQ(isoinfoVolumeSize(image), total);
    EXPECT_EQ(fs::file_size(image), static_cast<uint64_t>(total) * 2048);
    std::string sector;
    // Sectors 0 to 15 are the system area that ISO 9660 leaves to the platform, and 18 and 19 lie
    // between the descriptors and the root directory at 20. All of them must read as zeros, not as
    // an error.
    for (uint32_t s : {0u, 5u, 15u, 18u, 19u}) {
        ASSERT_TRUE(drive.read(s, 1, sector));
        EXPECT_EQ(sector, std::string(2048, '\0')) << "sector " << s;
    }
    EXPECT_FALSE(drive.read(total, 1, sector)) << "the first sector past the volume";
    EXPECT_EQ(drive.cdvd.errorCode(), 0x30u);

    const std::vector<IsoListing> listing = isoinfoListing(image);
    std::vector<std::string> rootNames;
    std::map<std::string, IsoListing> files;
    for (const IsoListing& item : listing) {
        if (item.name == "." || item.name == "..") continue;
        // Kept in the order of the listing, so the comparison below checks the sorting of the
        // records as well as the names.
        if (item.directory == "/") rootNames.push_back(item.name);
        if (!item.isDirectory) files[item.directory + item.name] = item;
    }
    // The name of 250 letters is cut to 200 before its version is added, and "readme;2" keeps its
    // own version instead of gaining ";1".
    const std::vector<std::string> expectedRoot = {"A.TXT;1", "B.BIN;1", "EMPTY.BIN;1", "MANY", std::string(200, 'N') + ";1",
                                                   "README;2", "SUB"};
    EXPECT_EQ(rootNames, expectedRoot) << "sorted ISO names, no link";

    // Every file through isoinfo -x, byte for byte.
    const std::map<std::string, fs::path> expected = {
        {"/A.TXT;1", root / "A.TXT"},
        {"/B.BIN;1", root / "b.bin"},
        {"/EMPTY.BIN;1", root / "empty.bin"},
        {"/README;2", root / "readme;2"},
        {"/SUB/X;1", root / "sub" / "x"},
        {"/SUB/DEEP/TAIL.DAT;1", root / "sub" / "deep" / "tail.dat"},
        {"/MANY/" + std::string(90, 'F') + "117;1", root / "many" / (std::string(90, 'f') + "117")},
    };
    for (const auto& [isoPath, host] : expected) {
        ASSERT_EQ(files.count(isoPath), 1u) << isoPath;
        EXPECT_EQ(files[isoPath].size, fs::file_size(host)) << isoPath;
        // The path is quoted because the ';' before the version would otherwise end the shell
        // command.
        const CommandResult extracted = run("isoinfo -i " + quote(image) + " -x '" + isoPath + "'");
        EXPECT_EQ(extracted.output, readFile(host)) << isoPath;
    }
    // Six files outside "many" with short names, the thirty inside it, and the one with the long
    // name. A link that slipped in would raise the count.
    EXPECT_EQ(files.size(), 6u + 30u + 1u);

    // Extents: directories from 20 in tree order, then files in tree order, without gaps.
    uint32_t previousEnd = 0;
    std::vector<IsoListing> byExtent;
    for (const auto& [path, item] : files) byExtent.push_back(item);
    std::sort(byExtent.begin(), byExtent.end(), [](const IsoListing& a, const IsoListing& b) {
        // An empty file takes no sectors and so shares its extent with the file after it. The
        // smaller size must sort first; the other way round, previousEnd would already be past the
        // shared extent and the check would fail.
        return a.extent != b.extent ? a.extent < b.extent : a.size < b.size;
    });
    for (const IsoListing& item : byExtent) {
        // 0 marks the first file, which has no predecessor to adjoin.
        if (previousEnd != 0) {
            EXPECT_EQ(item.extent, previousEnd) << item.name;
        }
        // Rounds up to whole sectors: 5000 bytes give 7047 / 2048 = 3, and 0 bytes give 0.
        previousEnd = item.extent + (item.size + 2047) / 2048;
    }
    // The volume ends with its last file but is never shorter than 32 sectors, the size the empty
    // folder below also gets.
    EXPECT_EQ(std::max<uint32_t>(previousEnd, 32), total);

    // xorriso reads the whole tree back.
    const fs::path out = scratch / "out";
    // The osirrox option is what permits xorriso to copy files out of an image to the disk.
    const CommandResult extract = run("xorriso -osirrox on -indev " + quote(image) + " -extract / " + quote(out));
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(readFile(out / "SUB" / "DEEP" / "TAIL.DAT"), readFile(root / "sub" / "deep" / "tail.dat"));
    EXPECT_EQ(readFile(out / "B.BIN"), readFile(root / "b.bin"));
    EXPECT_FALSE(fs::exists(out / "LINK")) << "links are not on the volume";
    size_t extractedFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) extractedFiles += entry.is_regular_file();
    EXPECT_EQ(extractedFiles, files.size());
}

TEST(IopVirtualIso, LayoutOfSmallTrees) {
    ScratchDir scratch;
    {
        Drive drive;
        fs::create_directories(scratch / "empty");
        drive.host.discDirectory = (scratch / "empty").string();
        EXPECT_EQ(drive.cdvd.virtualVolumeSectors(), 32u);
        std::string pvd;
        ASSERT_TRUE(drive.read(16, 1, pvd));
        // The root's directory record sits at byte 156 of the primary volume descriptor in sector
        // 16. Within it the extent is at 2 and the length at 10, each stored little-endian first
        // and then big-endian, so le32 reads the first half.
        EXPECT_EQ(le32(pvd, 156 + 2), 20u) << "root extent";
        EXPECT_EQ(le32(pvd, 156 + 10), 2048u);
        // The system identifier: 32 bytes from offset 8, filled up with blanks, here 10 letters
        // and 22 blanks.
        EXPECT_EQ(pvd.substr(8, 32), "KIVOREKILT" + std::string(22, ' '));
        std::string rootSector;
        ASSERT_TRUE(drive.read(20, 1, rootSector));
        // A record begins with its own length. Both dot records are 33 bytes plus a one-byte name,
        // so the second starts at 34 and the pair ends at 68.
        EXPECT_EQ(static_cast<uint8_t>(rootSector[0]) + static_cast<uint8_t>(rootSector[34]), 68) << "two fixed records";
        // A zero length where the next record would start marks the end of the records in this
        // sector.
        EXPECT_EQ(rootSector[68], 0);
    }
    {
        const fs::path root = scratch / "small";
        writeFile(root / "b.bin", "bb");
        writeFile(root / "A.TXT", "a");
        writeFile(root / "sub" / "x", "x");
        Drive drive;
        drive.host.discDirectory = root.string();
        ASSERT_GT(drive.cdvd.virtualVolumeSectors(), 0u);
        // Directories come first, the root at 20 and SUB at 21, then the one-sector files from 22
        // on in tree order. The names also vary case, version, separator and device prefix, none
        // of which may change what is found.
        const struct {
            const char* name;
            uint32_t extent;
        } table[] = {{"A.TXT", 22}, {"b.bin;1", 23}, {"SUB/X", 24}, {"cdrom0:\\SUB", 21}, {"\\", 20}};
        for (const auto& row : table) {
            const auto record = drive.search(row.name);
            ASSERT_TRUE(record.has_value()) << row.name;
            EXPECT_EQ(le32(*record, 0), row.extent) << row.name;
        }
        EXPECT_FALSE(drive.search("SUB/../A.TXT").has_value()) << ".. is never walked";
        EXPECT_FALSE(drive.search("host0:A.TXT").has_value());
        // Byte 24 of the search record carries the ISO 9660 file flags, in which 2 is the
        // directory bit.
        EXPECT_EQ(drive.search("SUB")->at(24), 2) << "directory flag";
    }
}

// Host folders named by the bytes that mean "." and ".." in a directory record keep their contents
// reachable, for isoinfo and for the drive's own search.
TEST(IopVirtualIso, NamesOfTheDotRecordsAreEscaped) {
    ScratchDir scratch;
    const fs::path root = scratch / "tree";
    // The single byte 1 is how a directory record spells "..", so a folder recorded under it would
    // be taken for the parent. The two names after it only begin with that byte and need no
    // escape.
    writeFile(root / "\x01" / "in.bin", "inside\n");
    writeFile(root / "\x01x" / "two.bin", "two\n");
    writeFile(root / "\x01.bin", "file\n");
    Drive drive;
    drive.host.discDirectory = root.string();
    const fs::path image = drive.dump(scratch / "volume.iso");
    std::set<std::string> names;
    for (const IsoListing& item : isoinfoListing(image)) {
        // An unescaped folder would be listed as ".." and dropped here, so the check for
        // "/_/IN.BIN;1" would miss it.
        if (item.name != "." && item.name != "..") names.insert(item.directory + item.name);
    }
    EXPECT_EQ(names.count("/_/IN.BIN;1"), 1u) << run("isoinfo -l -i " + quote(image)).output;
    EXPECT_EQ(names.count("/\x01X/TWO.BIN;1"), 1u) << "longer names are kept as they are";
    ASSERT_TRUE(drive.search("_/IN.BIN").has_value());
    EXPECT_TRUE(drive.search("\x01.BIN").has_value()) << "a file's ';1' already keeps it apart";
}

// Images made by two tools; the dual-layer disc is two of them back to back.
struct ImageFixture {
    // Declared first because the constructor builds its paths inside it.
    ScratchDir scratch;
    fs::path layer0, layer1, dual;
    fs::path tree0, tree1;

    ImageFixture() {
        tree0 = scratch / "tree0";
        tree1 = scratch / "tree1";
        // 70000 bytes fill 34 sectors and part of a 35th, the count used by the dd comparison.
        writeFile(tree0 / "DATA" / "FILE.BIN", pattern(70000, 7));
        writeFile(tree0 / "FILE", "no extension\n");
        // This name exists in both layers with different sizes, 11 bytes here and 10 in layer 1,
        // so a search shows which layer answered.
        writeFile(tree0 / "BOTH.BIN", "layer zero\n");
        writeFile(tree1 / "ONLY1.BIN", pattern(3000, 8));
        writeFile(tree1 / "BOTH.BIN", "layer one\n");
        writeFile(tree1 / "PAD.BIN", pattern(200000, 9));
        layer0 = scratch / "layer0.iso";
        layer1 = scratch / "layer1.iso";
        dual = scratch / "dual.iso";
        // Each step needs the one before, and the chain stops at the first tool that fails or is
        // not installed.
        if (run("genisoimage -quiet -o " + quote(layer0) + " " + quote(tree0)).status != 0 ||
            run("xorriso -as mkisofs -quiet -o " + quote(layer1) + " " + quote(tree1)).status != 0 ||
            run("cat " + quote(layer0) + " " + quote(layer1) + " > " + quote(dual)).status != 0) {
            throw std::runtime_error("could not make the images");
        }
    }

    // Gives the extent within the image's own layer; a file in layer 1 needs layer 0's size added.
    // An entry that is not listed gives a value no real extent matches.
    static uint32_t extentOf(const fs::path& image, const std::string& directory, const std::string& name) {
        for (const IsoListing& item : isoinfoListing(image)) {
            if (item.directory == directory && item.name == name) return item.extent;
        }
        return 0xFFFFFFFFu;
    }
};

TEST(IopCdvdImage, SearchesBothLayersAndReadsLikeDd) {
    ImageFixture fx;
    // Layer 0's length in sectors, which is also the disc sector where layer 1 begins.
    const uint32_t v = isoinfoVolumeSize(fx.layer0);
    ASSERT_GT(v, 64u);
    // The volume size must match the file's length, or layer 1 would not start at sector v once
    // the two are joined.
    ASSERT_EQ(fs::file_size(fx.layer0), static_cast<uint64_t>(v) * 2048);
    Drive drive;
    drive.host.discImage = fx.dual.string();
    drive.host.discDirectory = fx.tree1.string();  // never used while an image is configured

    const uint32_t fileBin = ImageFixture::extentOf(fx.layer0, "/DATA/", "FILE.BIN;1");
    // genisoimage records a name without extension as "FILE.;1", yet a search for "FILE" must find
    // it. BOTH.BIN has to come from layer 0, and ONLY1.BIN is expected at v plus its extent within
    // layer 1.
    const struct {
        std::string name;
        uint32_t lsn;
        uint32_t size;
    } table[] = {
        {"cdrom0:\\DATA\\FILE.BIN;1", fileBin, 70000},
        {"\\data\\file.bin", fileBin, 70000},
        {"FILE", ImageFixture::extentOf(fx.layer0, "/", "FILE.;1"), 13},
        {"BOTH.BIN", ImageFixture::extentOf(fx.layer0, "/", "BOTH.BIN;1"), 11},
        {"ONLY1.BIN", v + ImageFixture::extentOf(fx.layer1, "/", "ONLY1.BIN;1"), 3000},
    };
    for (const auto& row : table) {
        const auto record = drive.search(row.name);
        ASSERT_TRUE(record.has_value()) << row.name;
        EXPECT_EQ(le32(*record, 0), row.lsn) << row.name;
        EXPECT_EQ(le32(*record, 4), row.size) << row.name;
    }
    EXPECT_FALSE(drive.search("MISSING.BIN").has_value());

    // One sector, the whole file, and a full buffer that runs on past the file's end: reads go by
    // sector and take no notice of file bounds.
    for (uint32_t count : {1u, 35u, 64u}) {
        std::string ours;
        ASSERT_TRUE(drive.read(fileBin, count, ours));
        const CommandResult dd = run("dd if=" + quote(fx.dual) + " bs=2048 skip=" + std::to_string(fileBin) +
                                     " count=" + std::to_string(count) + " status=none");
        EXPECT_EQ(ours, dd.output) << count << " sectors";
    }
    std::string none;
    EXPECT_TRUE(drive.read(fileBin, 0, none));
    // Call 8 returns the last error, and a read of no sectors leaves it at 0.
    EXPECT_EQ(drive.call(8), 0u);
    // 1025 sectors are 2099200 bytes, more than the 2097152 bytes of IOP RAM, so the request must
    // be refused before anything is copied.
    EXPECT_FALSE(drive.cdvd.readSectors(0, 1025, drive.buffer));
    EXPECT_EQ(drive.call(8), 0x30u);
    // The address lies within IOP RAM but outside any block allocated here.
    EXPECT_FALSE(drive.cdvd.readSectors(0, 1, 0x1F0000)) << "a buffer nobody owns";
    // Sectors count from 0, so the total is the number of the first one past the image.
    const uint64_t total = fs::file_size(fx.dual) / 2048;
    EXPECT_FALSE(drive.cdvd.readSectors(static_cast<uint32_t>(total), 1, drive.buffer))
        << "a short image read is an error, not the disc folder's sector";
    EXPECT_EQ(drive.call(8), 0x30u);
}

// Moves the start of layer 1 around the end of layer 0's volume. It is found exactly at the end
// and up to 32 sectors before it, but not 33 before or one after.
TEST(IopCdvdImage, ProbeFindsTheSecondLayerOnlyNearTheVolumeEnd) {
    ImageFixture fx;
    const uint32_t v = isoinfoVolumeSize(fx.layer0);
    const std::string zero(2048, '\0');
    const std::string first = readFile(fx.layer0), second = readFile(fx.layer1);
    const struct {
        const char* what;
        // Signed and 64 bits wide, so that v + gapSectors below is computed without unsigned wrap
        // for the negative rows.
        int64_t gapSectors;  // between the end of layer 0 and the start of layer 1
        bool found;
    } table[] = {{"back to back", 0, true}, {"32 sectors early", -32, true}, {"33 early", -33, false},
                 {"one sector late", 1, false}};
    for (const auto& row : table) {
        // A negative gap cuts sectors off the end of layer 0, so layer 1 starts at v - 32 or v -
        // 33 while layer 0's descriptor still states v. A positive gap puts zero sectors between
        // them.
        std::string image = row.gapSectors >= 0 ? first : first.substr(0, (v + row.gapSectors) * 2048);
        for (int64_t i = 0; i < row.gapSectors; ++i) image += zero;
        image += second;
        writeFile(fx.scratch / "probe.iso", image);
        // Each row gets a new drive, so no layer found in an earlier image can carry over.
        Drive drive;
        drive.host.discImage = (fx.scratch / "probe.iso").string();
        const auto record = drive.search("ONLY1.BIN");
        EXPECT_EQ(record.has_value(), row.found) << row.what;
        if (record && row.found) {
            // The result must count from where layer 1 really starts, not from the volume size
            // that layer 0 states.
            EXPECT_EQ(le32(*record, 0), v + row.gapSectors + ImageFixture::extentOf(fx.layer1, "/", "ONLY1.BIN;1"))
                << row.what;
        }
    }
}

TEST(IopCdvd, CallbackEventFlagAndStatusCalls) {
    ScratchDir scratch;
    writeFile(scratch / "disc" / "A.BIN", "a");
    Drive drive;
    drive.host.discDirectory = (scratch / "disc").string();
    // Call 37 sets the callback and returns the one it replaces, 0 if there was none. The gp
    // passed along is kept with the function, as done.gp shows below.
    EXPECT_EQ(drive.call(37, 0x1000, 0, 0, 0x7777), 0u) << "no callback before";
    EXPECT_EQ(drive.call(37, 0x2000, 0, 0, 0x8888), 0x1000u);
    // Reads one sector, the root directory at 20. Success queues a completion that names the
    // latest callback, with reason 1 for a read.
    EXPECT_EQ(drive.call(6, 20, 1, drive.buffer), 1u);
    auto done = drive.cdvd.takeCompletionCallback();
    EXPECT_TRUE(done.pending);
    EXPECT_EQ(done.function, 0x2000u);
    EXPECT_EQ(done.gp, 0x8888u);
    EXPECT_EQ(done.reason, 1u);
    // Taking a completion removes it, so a second take finds nothing pending.
    EXPECT_FALSE(drive.cdvd.takeCompletionCallback().pending);
    EXPECT_EQ(drive.call(7, 30), 1u);
    // Call 7 completes with reason 4, which lets a callback tell it from a read.
    EXPECT_EQ(drive.cdvd.takeCompletionCallback().reason, 4u);
    // 2000 sectors exceed what IOP RAM can hold, so the call returns 0.
    EXPECT_EQ(drive.call(6, 0, 2000, drive.buffer), 0u);
    EXPECT_FALSE(drive.cdvd.takeCompletionCallback().pending) << "a failed read queues nothing";
    drive.call(4, 5);
    drive.call(7, 30);
    EXPECT_TRUE(drive.cdvd.takeCompletionCallback().pending) << "mode 5 keeps the callback";
    // Mode 0 switches completions off although the callback is still set, so the same call 7 now
    // queues nothing.
    drive.call(4, 0);
    drive.call(7, 30);
    EXPECT_FALSE(drive.cdvd.takeCompletionCallback().pending);

    const uint32_t flag = drive.call(50, static_cast<uint32_t>(-11));
    EXPECT_NE(flag, 0u);
    // Asking again must return the same flag, not create a second one.
    EXPECT_EQ(drive.call(50, static_cast<uint32_t>(-11)), flag);
    const uint8_t seven = 7;
    drive.memory.writeRam(drive.buffer, &seven, 1);
    // Selector -2 takes a byte from the address in a1 and makes it the current error, which call 8
    // then returns.
    EXPECT_EQ(drive.call(50, static_cast<uint32_t>(-2), drive.buffer), 7u);
    EXPECT_EQ(drive.call(8), 7u);
    const struct {
        uint16_t ordinal;
        uint32_t a0;
        uint32_t v0;
    } fixed[] = {{5, 0, 1}, {11, 0, 0}, {12, 0, 0x14}, {13, 0, 2}, {28, 0, 0x0A}, {75, 0, 1},
                 {50, static_cast<uint32_t>(-9), 550}, {50, static_cast<uint32_t>(-15), 15000},
                 {50, static_cast<uint32_t>(-17), 5000}, {50, 2, 2}, {50, static_cast<uint32_t>(-1), 2}};
    // The rows run in order on one drive, so selector -1 is asked right after the row that passes
    // 2, and both expect 2.
    for (const auto& row : fixed) EXPECT_EQ(drive.call(row.ordinal, row.a0), row.v0) << row.ordinal << " " << row.a0;
    IopCpuState cpu;
    // Dispatched directly because call() expects the ordinal to be answered and would fail the
    // test.
    EXPECT_FALSE(drive.cdvd.dispatchImport(9, cpu)) << "not answered";
}

}  // namespace
