// The raw memory-card image behind 0x81 packets: creation, the command set, flash writes and erases,
// and images that cannot be opened or written (which must stay as they were).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "iop/iop_null_host.h"
#include "iop/iop_sio2.h"

namespace {

using kivo::iop::detail::IopSio2;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A scratch folder, removed afterwards, with slot 0's image path pointed into it.
struct CardDir {
    fs::path dir;
    // The pattern must be a writable array because mkdtemp fills in the X characters in place. It
    // creates the folder for its owner alone; the wider permissions let a child running as another
    // user reach the image, so that the file's own mode is what refuses it. No variable is set
    // here: each test points KIVO_MEMCARD_IMAGE at its file before it uses a Card.
    CardDir() {
        char pattern[] = "/tmp/kivo-card-XXXXXX";
        dir = ::mkdtemp(pattern);
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    // Clears both variables so that the next test in this process does not inherit a path into a
    // deleted folder. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~CardDir() {
        unsetenv("KIVO_MEMCARD_IMAGE");
        unsetenv("KIVO_MEMCARD_IMAGE2");
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string image(const std::string& name) const { return (dir / name).string(); }
};

// A file that cannot be opened yields an empty vector, which then fails the comparison with the
// expected bytes.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces existing content. The stream closes on return, so the bytes are in the file before a
// port opens it.
void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The host is declared before the port because members are built in that order and the port is
// constructed from it. The image is opened by the first exchange, not by construction, which is
// why tests can start capturing stderr after creating a Card.
struct Card {
    kivo::iop::IopNullHost host;
    IopSio2 port{host};
    bool answered = false;
    // The reply starts as 0x11 so that a byte the port leaves untouched differs from the 0xFF it
    // puts after the end of an answer. The answered flag describes the latest call only.
    Bytes send(const Bytes& command, size_t replyBytes, uint32_t slot = 0) {
        Bytes reply(replyBytes, 0x11);
        answered = port.memcardExchange(slot, command, reply);
        return reply;
    }
};

// The page number follows the command low byte first: page(0x10) gives 81 21 10 00 00 00. The
// slot's address then becomes the page number times 528.
Bytes page(uint32_t n) {
    return {0x81, 0x21, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}

// Extends an expected reply with the 0xFF filler up to the number of bytes requested.
Bytes tail(Bytes head, size_t total) {
    head.resize(total, 0xFF);
    return head;
}

TEST(IopCardImage, FirstUseCreatesAnUnformattedCard) {
    CardDir d;
    const std::string path = d.image("memcard0.ps2");
    setenv("KIVO_MEMCARD_IMAGE", path.c_str(), 1);
    Card c;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.send({0x81, 0x11}, 6), tail({0x00, 0x00, 0x2B, 0x55}, 6));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(c.answered);
    EXPECT_NE(log.find("[sio2:mc] created an unformatted 8 MB card " + path + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[sio2:mc] slot 1: " + path + " (16384 pages)\n"), std::string::npos) << log;
    EXPECT_LT(log.find("created"), log.find("slot 1"));
    // 16384 pages of 528 bytes are 8650752 bytes, all in the erased state.
    EXPECT_EQ(readFile(path), Bytes(8650752, 0xFF));
    // Slot 1 is empty by default: nothing answers.
    EXPECT_EQ(c.send({0x81, 0x11}, 4, 1), Bytes(4, 0xFF));
    EXPECT_FALSE(c.answered);
    // 0x26 on the full card: 0x4000 pages.
    EXPECT_EQ(c.send({0x81, 0x26}, 14), Bytes({0x00, 0x00, 0x2B, 0x00, 0x02, 0x10, 0x00, 0x00, 0x40, 0x00, 0x00,
                                               0x12 ^ 0x40, 0x55, 0xFF}));
}

// One Card serves the whole test, so the address and the terminator left by one command carry over
// into the next, and the order of the steps matters.
TEST(IopCardImage, CommandsOnASmallImage) {
    CardDir d;
    const std::string path = d.image("small.ps2");
    Bytes image(528 * 100);
    // Because 7 is odd, the pattern repeats only after 256 bytes, so a read that is off by a few
    // bytes cannot match by chance.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
    writeFile(path, image);
    setenv("KIVO_MEMCARD_IMAGE", path.c_str(), 1);
    Card c;
    testing::internal::CaptureStderr();
    // The rows run in order and depend on each other: 0x27 stores 0xAA as the terminator, the
    // following row ends with it, and the last row stores 0x00 since its byte is absent. In the
    // size reply, 0x64 is the 100 pages and 0x76 is the XOR of 0x02, 0x10 and 0x64.
    const struct {
        const char* name;
        Bytes command;
        Bytes reply;
    } table[] = {
        {"probe", {0x81, 0x12}, {0x00, 0x00, 0x2B, 0x55}},
        {"0x81", {0x81, 0x81}, {0x00, 0x00, 0x2B, 0x55}},
        {"size", {0x81, 0x26}, {0x00, 0x00, 0x2B, 0x00, 0x02, 0x10, 0x00, 0x64, 0x00, 0x00, 0x00, 0x76, 0x55}},
        {"0x28", {0x81, 0x28}, {0x00, 0x00, 0x2B, 0x55, 0x55}},
        {"0xBF", {0x81, 0xBF}, {0x00, 0x00, 0x00, 0x2B, 0x55}},
        {"page 10", page(10), {0, 0, 0, 0, 0, 0, 0, 0x2B, 0x55}},
        {"short page", {0x81, 0x22, 0x02}, {0, 0, 0, 0, 0, 0, 0, 0x2B, 0x55}},
        {"unknown", {0x81, 0x77, 1, 2}, {0x00, 0x00}},
        {"no command", {0x81}, {0x00, 0x00}},
        {"terminator", {0x81, 0x27, 0xAA}, {0x00, 0x00, 0x00, 0x2B, 0xAA}},
        {"new terminator", {0x81, 0x11}, {0x00, 0x00, 0x2B, 0xAA}},
        {"missing terminator byte", {0x81, 0x27}, {0x00, 0x00, 0x00, 0x2B, 0x00}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        // Two bytes more than the answer are requested, to see that the rest is filled with 0xFF.
        EXPECT_EQ(c.send(t.command, t.reply.size() + 2), tail(t.reply, t.reply.size() + 2));
        EXPECT_TRUE(c.answered);
    }
    // The short command carried only the low byte, 2; the absent ones count as zero. The rows
    // after it must not move the address.
    EXPECT_EQ(c.port.cardSlot(0).address, 2u * 528) << "the short page command";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[sio2:mc] unhandled command 0x77 (4 bytes)"), std::string::npos);
    EXPECT_NE(log.find("[sio2:mc] unhandled command 0x00 (1 bytes)"), std::string::npos);
    // Restores the usual terminator, which the last row had set to 0x00; the replies below end in
    // 0x55 again.
    c.send({0x81, 0x27, 0x55}, 5);

    // Read 128 bytes at page 0x10: bytes 8448..8575, then the address moves on.
    c.send(page(0x10), 9);
    Bytes read = {0x81, 0x43, 128};
    // The packet is as long as its data phase: three command bytes, then 128 dummy bytes. The
    // reply holds 4 leading bytes, the data, its XOR at index 132 and the terminator at 133.
    read.resize(3 + 128, 0);
    Bytes reply = c.send(read, 4 + 128 + 2);
    uint8_t x = 0;
    for (size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(reply[4 + i], image[8448 + i]) << i;
        x ^= image[8448 + i];
    }
    EXPECT_EQ(reply[132], x);
    EXPECT_EQ(reply[133], 0x55);
    EXPECT_EQ(c.port.cardSlot(0).address, 8576u);

    // A write only clears bits; an erase sets the (unaligned) block at the address to 0xFF.
    c.send(page(20), 9);
    const Bytes write = {0x81, 0x42, 3, 0x0F, 0xFF, 0x00};
    // The check byte is the XOR of the data as sent, 0x0F ^ 0xFF ^ 0x00, not of what ends up
    // stored.
    EXPECT_EQ(c.send(write, 9), Bytes({0x00, 0x00, 0x00, 0x2B, 0x00, 0x00, 0x00, 0x0F ^ 0xFF, 0x55}));
    EXPECT_EQ(c.port.cardSlot(0).address, 20u * 528 + 3);
    Bytes stored = readFile(path);
    // The old byte here is 0xC3, so ANDing it with 0x0F stores 0x03. The next byte, 0xCA, survives
    // the 0xFF written over it.
    EXPECT_EQ(stored[20 * 528], image[20 * 528] & 0x0F);
    EXPECT_EQ(stored[20 * 528 + 1], image[20 * 528 + 1]);
    EXPECT_EQ(stored[20 * 528 + 2], 0x00);
    EXPECT_EQ(c.send({0x81, 0x42, 0}, 7), Bytes({0x00, 0x00, 0x00, 0x2B, 0x00, 0x55, 0xFF}));
    EXPECT_EQ(c.port.cardSlot(0).address, 20u * 528 + 3) << "a zero-length write";
    // The write moved the address 3 bytes on, so the page is set again to make the erase start
    // exactly at page 20.
    c.send(page(20), 9);
    EXPECT_EQ(c.send({0x81, 0x82}, 4), Bytes({0x00, 0x00, 0x2B, 0x55}));
    stored = readFile(path);
    // Pages 20 to 35 are erased. Page 20 is not a multiple of 16, so this also shows that the
    // start is not rounded down; the checks below cover the neighbours on both sides.
    EXPECT_EQ(Bytes(stored.begin() + 20 * 528, stored.begin() + 36 * 528), Bytes(16 * 528, 0xFF));
    EXPECT_EQ(stored[36 * 528], image[36 * 528]);
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 20 * 528), Bytes(image.begin(), image.begin() + 20 * 528));

    // Past the end: a read that crosses it is all 0xFF; a write extends the file with the data as sent.
    c.send(page(99), 9);
    Bytes skip = {0x81, 0x43, 255};
    skip.resize(3 + 255, 0);
    // Two reads of 255 bytes bring the address 510 bytes into page 99, the last one. Only 18 bytes
    // remain, so the 200-byte read below crosses the end, and even those 18 come back as 0xFF.
    c.send(skip, 4 + 255 + 2);
    c.send(skip, 4 + 255 + 2);
    EXPECT_EQ(c.port.cardSlot(0).address, 99u * 528 + 510);
    read = {0x81, 0x43, 200};
    read.resize(3 + 200, 0);
    reply = c.send(read, 4 + 200 + 2);
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 204), Bytes(200, 0xFF));
    c.send(page(150), 9);
    // Page 150 lies beyond the 100-page image, yet the write is acknowledged with 0x2B and the
    // file grows to just past its two bytes.
    EXPECT_EQ(c.send({0x81, 0x42, 2, 0x12, 0x34}, 8)[3], 0x2B);
    stored = readFile(path);
    ASSERT_EQ(stored.size(), 150u * 528 + 2);
    EXPECT_EQ(stored[150 * 528 + 1], 0x34);
}

TEST(IopCardImage, NoGrowthPastAFullCard) {
    CardDir d;
    const std::string path = d.image("full.ps2");
    writeFile(path, Bytes(8650752, 0xFF));
    setenv("KIVO_MEMCARD_IMAGE", path.c_str(), 1);
    Card c;
    testing::internal::CaptureStderr();
    // An erase covers 16 pages, so from the last page it would run 15 pages over the end. The
    // reply then lacks the 0x2B acknowledgement.
    c.send(page(0x4000 - 1), 9);
    EXPECT_EQ(c.send({0x81, 0x82}, 4), Bytes({0x00, 0x00, 0xFF, 0xFF})) << "an erase past the card's end";
    // The byte offset of this page needs more than 32 bits, and even cut to 32 bits it would lie
    // past the end of a full card.
    c.send(page(0xFFFFFF), 9);
    EXPECT_EQ(c.send({0x81, 0x42, 1, 0x00}, 4), Bytes({0x00, 0x00, 0xFF, 0xFF}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[sio2:mc] erase at 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("[sio2:mc] write at 0x"), std::string::npos) << log;
    EXPECT_EQ(fs::file_size(path), 8650752u);
}

TEST(IopCardImage, ImagesThatFailAreReportedAndKept) {
    // /dev/full opens, reads zeros and fails every write: a write or erase is never acknowledged.
    {
        setenv("KIVO_MEMCARD_IMAGE", "/dev/full", 1);
        Card c;
        testing::internal::CaptureStderr();
        // The probe still succeeds, so what follows tests failing writes and not a failing open.
        EXPECT_EQ(c.send({0x81, 0x11}, 4), Bytes({0x00, 0x00, 0x2B, 0x55}));
        EXPECT_EQ(c.send({0x81, 0x42, 2, 0x01, 0x02}, 8), tail({0x00, 0x00}, 8));
        EXPECT_EQ(c.port.cardSlot(0).address, 0u) << "a failed write does not move on";
        EXPECT_EQ(c.send({0x81, 0x82}, 4), Bytes({0x00, 0x00, 0xFF, 0xFF}));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[sio2:mc] write at 0x0 failed: No space left on device"), std::string::npos) << log;
        EXPECT_NE(log.find("[sio2:mc] erase at 0x0 failed"), std::string::npos) << log;
        // This block has no CardDir to clear the variable for it.
        unsetenv("KIVO_MEMCARD_IMAGE");
    }
    // A path where nothing can be created leaves the slot empty.
    {
        CardDir d;
        const std::string path = d.image("missing/dir/card.ps2");
        setenv("KIVO_MEMCARD_IMAGE", path.c_str(), 1);
        Card c;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.send({0x81, 0x11}, 4), Bytes(4, 0xFF));
        EXPECT_FALSE(c.answered);
        // The first failure is remembered. The log check below proves it: the first and the last
        // match of the message are at the same position.
        EXPECT_EQ(c.send({0x81, 0x11}, 4), Bytes(4, 0xFF)) << "one attempt per slot";
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[sio2:mc] cannot create " + path + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("cannot create"), log.rfind("cannot create"));
    }
    // Slot 1 configured.
    {
        CardDir d;
        const std::string path = d.image("second.ps2");
        writeFile(path, Bytes(528 * 4, 0xFF));
        // The value "none" leaves the first slot empty. The log numbers slots from one, so index 1
        // is reported as slot 2.
        setenv("KIVO_MEMCARD_IMAGE", "none", 1);
        setenv("KIVO_MEMCARD_IMAGE2", path.c_str(), 1);
        Card c;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.send({0x81, 0x11}, 4, 0), Bytes(4, 0xFF));
        EXPECT_EQ(c.send({0x81, 0x11}, 4, 1), Bytes({0x00, 0x00, 0x2B, 0x55}));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[sio2:mc] slot 2: " + path + " (4 pages)"), std::string::npos) << log;
    }
}

// An image the process may not read (CI runs as root, so a child drops to nobody) is somebody's card:
// it is reported, the slot stays empty, and the file is left byte for byte as it was.
TEST(IopCardImage, AnUnreadableImageIsNeverRecreated) {
    CardDir d;
    const std::string path = d.image("locked.ps2");
    Bytes image(528 * 32);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8));
    writeFile(path, image);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    // Mode bits do not stop root, so a root run relies on the child changing its user. Any other
    // user takes away its own access instead.
    if (!root) {
        ASSERT_EQ(::chmod(path.c_str(), 0000), 0);
    }
    auto md5 = [&] {
        std::string sum;
        if (FILE* p = ::popen(("md5sum " + path + " 2>/dev/null").c_str(), "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof(line), p) != nullptr) sum = line;
            ::pclose(p);
        }
        return sum.substr(0, 32);
    };
    // Taken only as root, since otherwise the file is already unreadable at this point.
    const std::string before = root ? md5() : std::string();
    const std::string logPath = d.image("child.log");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened before the identity changes, because only the owner may create files in this
        // folder. The parent reads the log once the child has ended.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (log >= 0) ::dup2(log, 2);
        // The group goes first: after setuid the process would no longer be allowed to change it.
        // Exit code 3 separates a failed drop from a wrong answer, which gives 1.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        setenv("KIVO_MEMCARD_IMAGE", path.c_str(), 1);
        kivo::iop::IopNullHost host;
        IopSio2 port(host);
        Bytes reply(4, 0x11);
        // A write is sent as the very first command, so an image that had been recreated or opened
        // would show it in the reply or in the file.
        const bool answered = port.memcardExchange(0, Bytes{0x81, 0x42, 1, 0x00}, reply);
        // The child leaves through _exit, which skips destructors; otherwise its copy of CardDir
        // would delete the folder the parent still needs.
        const bool untouched = reply == Bytes(4, 0xFF);
        ::_exit(!answered && untouched ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes childLog = readFile(logPath);
    const std::string text(childLog.begin(), childLog.end());
    EXPECT_NE(text.find("[sio2:mc] cannot open " + path + ": Permission denied"), std::string::npos) << text;
    EXPECT_EQ(text.find("created"), std::string::npos) << text;
    if (!root) {
        // The mode has to be restored before the parent can read the image for the comparison.
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    EXPECT_EQ(readFile(path), image);
    if (root) {
        EXPECT_EQ(md5(), before);
    }
}

}  // namespace
