// The bridge's worker against the stand-in library: what reaches the library, in which form and order,
// is read back from the stand-in's log.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"
#include "host/host_png.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/png_file.h"
#include "tests/zorvex/zorvex_kit.h"

namespace fs = std::filesystem;
using namespace kivo::zorvexgs;

namespace {

constexpr uint64_t kFakeWindow = 0x2A00001;

std::vector<uint8_t> packetOf(std::initializer_list<uint64_t> words) {
    std::vector<uint8_t> out(words.size() * 8);
    std::memcpy(out.data(), std::data(words), out.size());
    return out;
}

class ZorvexWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("KIVO_FAKE_ZORVEX_NO_X", "1", 1);  // the window ids here are made up
        ::setenv("KIVO_ZORVEXGS_LIB", zorvex_kit::fakeLibrary().c_str(), 1);
        GSRegisters registers;
        ASSERT_NE(CreateZorvexGSBackend(registers), nullptr);
    }

    void SetUp() override {
        folder = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvex" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        log = folder / "fake.log";
        ::setenv("KIVO_FAKE_ZORVEX_LOG", log.c_str(), 1);
        // The library's pictures wait in the temporary folder: the test's own, so that it can see them go.
        temporary = folder / "tmp";
        fs::create_directories(temporary);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        detail::publishWindowForTesting(kFakeWindow, 640, 448);
        vram.resize(0x400000);
        for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }

    void TearDown() override {
        backend.reset();
        {
            std::lock_guard<std::mutex> lock(detail::g_snapshotMutex);
            detail::g_snapshotPaths.clear();
            detail::g_snapshotsDropped = 0;
        }
        detail::setScreenshotEncoderForTesting({});
        ::unsetenv("TMPDIR");
        detail::g_windowWaitMs = 30000;
        {
            std::lock_guard<std::mutex> lock(detail::g_windowMutex);
            detail::g_windowGone = false;
        }
        fs::remove_all(folder);
    }

    GSRasterBackend& start() {
        backend = CreateZorvexGSBackend(registers);
        backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        return *backend;
    }
    // Drains the worker, closes the library and returns its log.
    std::vector<std::string> finish() {
        backend.reset();
        return zorvex_kit::readLines(log);
    }

    fs::path folder, log, temporary;
    std::vector<uint8_t> vram;
    GSRegisters registers;
    std::unique_ptr<GSRasterBackend> backend;
};

TEST_F(ZorvexWorker, PacketsReachTheLibraryInTheirWireForm) {
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    std::vector<uint8_t> image(32768 * 16);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i >> 4);
    const uint8_t oneByte = 0xAB;

    struct Case {
        const char* name;
        std::function<void(GSRasterBackend&)> act;
        std::vector<std::vector<uint8_t>> packets;
    };
    std::vector<uint8_t> firstImage((32767 + 1) * 16, 0), lastImage(2 * 16, 0);
    const uint64_t firstTag = 32767 | 0x8000u | (uint64_t{2} << 58), lastTag = 1 | 0x8000u | (uint64_t{2} << 58);
    std::memcpy(firstImage.data(), &firstTag, 8);
    std::memcpy(firstImage.data() + 16, image.data(), 32767 * 16);
    std::memcpy(lastImage.data(), &lastTag, 8);
    std::memcpy(lastImage.data() + 16, image.data() + 32767 * 16, 16);
    const std::vector<Case> cases = {
        {"15 bytes queue nothing", [&](GSRasterBackend& b) { b.ProcessGIF(3, bytes.data(), 15); }, {}},
        {"40 bytes queue 32", [&](GSRasterBackend& b) { b.ProcessGIF(3, bytes.data(), 40); },
         {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32)}},
        {"null packet dropped", [&](GSRasterBackend& b) { b.ProcessGIF(3, nullptr, 64); }, {}},
        {"register write as A+D", [&](GSRasterBackend& b) { b.WriteRegisterRaw(0x4C, 0x1234567890ull); },
         {packetOf({0x1000000000008001ull, 0xE, 0x1234567890ull, 0x4C})}},
        {"one image byte padded", [&](GSRasterBackend& b) { b.UploadImage(&oneByte, 1); },
         {packetOf({lastTag, 0, 0xAB, 0})}},
        {"32768 quadwords split", [&](GSRasterBackend& b) { b.UploadImage(image.data(), static_cast<uint32_t>(image.size())); },
         {firstImage, lastImage}},
        {"empty image dropped", [&](GSRasterBackend& b) { b.UploadImage(&oneByte, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        c.act(start());
        // The first command opened the library; an empty case never needed it.
        const bool any = !c.packets.empty();
        const auto lines = finish();
        std::vector<std::string> expected;
        for (const auto& p : c.packets) expected.push_back(zorvex_kit::gifLine(p));
        EXPECT_EQ(zorvex_kit::linesStarting(lines, "Gif"), expected);
        EXPECT_EQ(zorvex_kit::linesStarting(lines, "Open").size(), any ? 1u : 0u);
    }
}

TEST_F(ZorvexWorker, OpenParametersFromTheEnvironment) {
    char loadVram[64];
    std::snprintf(loadVram, sizeof loadVram, "LoadVram 4194304 %016llX",
                  static_cast<unsigned long long>(zorvex_kit::fnv1a(vram.data(), vram.size())));
    const std::string fakeDir = zorvex_kit::fakeLibrary().parent_path().string();
    const std::string cache = (folder / "cache" / "deep").string();
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        std::string openTail;  // the Open line from its scale on
        const char* stderrLine;
    };
    const std::vector<Case> cases = {
        {{}, "scale=1 resources=" + fakeDir + "/resources cache=" + fakeDir + "/shadercache_zorvex vsync=0 stretch=0 options=\"\"",
         "[gs] ZORVEX GS open: window 640x448, scale 1\n"},
        {{{"KIVO_GS_SCALE", "0"}, {"KIVO_ZORVEX_VSYNC", "-1"}}, "scale=1 ", "scale 1\n"},
        {{{"KIVO_GS_SCALE", "12"}, {"KIVO_ZORVEX_VSYNC", "5"}, {"KIVO_ZORVEX_STRETCH", "3"}},
         "scale=8 resources=" + fakeDir + "/resources cache=" + fakeDir + "/shadercache_zorvex vsync=2 stretch=1 options=\"\"",
         "scale 8\n"},
        {{{"KIVO_GS_SCALE", "x"}, {"KIVO_ZORVEX_SHADER_CACHE", cache.c_str()}, {"KIVO_ZORVEX_OPTIONS", "a=1;b=2"}},
         "scale=1 resources=" + fakeDir + "/resources cache=" + cache + " vsync=0 stretch=0 options=\"a=1;b=2\"", "scale 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openTail);
        fs::remove(log);
        for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
        ::testing::internal::CaptureStderr();
        start().WriteRegisterRaw(0x4C, 1);
        const auto lines = finish();
        const std::string err = ::testing::internal::GetCapturedStderr();
        for (const auto& [name, value] : c.env) ::unsetenv(name);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind("Open window=set 640x448 " + c.openTail, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], loadVram);
        EXPECT_EQ(lines.back(), "Close");
        EXPECT_NE(err.find(c.stderrLine), std::string::npos) << err;
    }
    EXPECT_TRUE(fs::is_directory(fakeDir + "/shadercache_zorvex"));
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST(ZorvexDisplay, NarrowDisplaysAreMagnified) {
    auto display = [](uint64_t magh, uint64_t dw) { return (magh << 23) | (dw << 32) | 0x1BF000000000000ull | 0x4321; };
    struct Case {
        uint64_t in, out;
    };
    const Case cases[] = {
        {display(0, 639), display(3, 2559)},
        {display(0, 719), display(0, 719)},
        {display(0, 1), display(15, 31)},
        {display(0, 0), display(0, 0)},
        {display(2, 639), display(2, 639)},
    };
    for (const Case& c : cases) EXPECT_EQ(ZorvexBackend::widenDisplay(c.in), c.out) << std::hex << c.in;
}

TEST_F(ZorvexWorker, FrameStepHandsOverPendingRequestsOnce) {
    GSRasterBackend& b = start();
    registers.CSR = 0x2000 | 0x3;  // FIELD set in the register, but the request's field wins
    GSPresentationRequest request{};
    request.DISPLAY1 = uint64_t{639} << 32;
    request.BGCOLOR = 0x204060;
    request.FIELD = 0;
    setScale(3);
    setAspect(1);
    EXPECT_TRUE(setOptions("k=v"));
    const std::string first = (folder / "first.png").string(), second = (folder / "second.png").string();
    requestSnapshot(first);
    requestSnapshot(second);
    b.Present(request);
    b.Present(request);
    const auto lines = finish();
    std::vector<std::string> frame;
    std::string picture;
    for (const auto& line : lines) {
        if (line.rfind("Open", 0) == 0 || line.rfind("LoadVram", 0) == 0) continue;
        // The library writes its picture to a file of the temporary folder; the name is made up there.
        if (line.rfind("Snapshot ", 0) == 0) {
            picture = line.substr(9);
            frame.push_back("Snapshot");
        } else {
            frame.push_back(line);
        }
    }
    const std::string vsync = "Vsync csr=3 display1=9FF01800000 display2=0 bgcolor=204060 siglblid=0";
    const std::vector<std::string> expected = {
        "SetScale 3", "set_aspect 1", "set_options \"k=v\"", vsync, "Snapshot", vsync, "Close"};
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(fs::path(picture).parent_path(), temporary);
    // The library's BMP becomes the PNGs that were asked for, and goes: both names asked for before
    // the frame step show its picture.
    EXPECT_TRUE(fs::is_empty(temporary));
    for (const std::string& name : {first, second}) {
        SCOPED_TRACE(name);
        const auto image = png_file::read(name);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 640);
        EXPECT_EQ(image->height, 448);
        // The fake paints BGCOLOR (0x60 red, 0x40 green, 0x20 blue) with its bottom row black.
        EXPECT_EQ(image->at(0, 0), (png_file::Rgba{0x60, 0x40, 0x20, 255}));
        EXPECT_EQ(image->at(639, 446), (png_file::Rgba{0x60, 0x40, 0x20, 255}));
        EXPECT_EQ(image->at(0, 447), (png_file::Rgba{0, 0, 0, 255}));
    }
    EXPECT_EQ(pendingScale(), 0);
    EXPECT_EQ(pendingAspect(), -1);
}

// A screenshot asked for every host frame comes faster than the library's frames: no name is lost
// without a word. Names beyond those kept waiting, and names still waiting when the window closes,
// are said once with their count.
TEST_F(ZorvexWorker, ScreenshotsNoFrameTookAreCountedOnce) {
    const struct Case {
        const char* name;
        size_t requests;
        bool present;    // one frame step after the requests
        size_t dropped;  // the oldest names dropped
    } cases[] = {
        {"more than are kept, then a frame", detail::kWaitingSnapshotNames + 3, true, 3},
        {"the window closes first", 2, false, 2},
        {"all kept, then a frame", 5, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        fs::remove_all(folder / "shots");
        fs::create_directories(folder / "shots");
        GSRasterBackend& b = start();
        std::vector<std::string> names;
        for (size_t i = 0; i < c.requests; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06zu.png", i + 1);
            names.push_back((folder / "shots" / name).string());
            requestSnapshot(names.back());
        }
        ::testing::internal::CaptureStderr();
        if (c.present) b.Present(GSPresentationRequest{});
        detachWindow();
        const auto lines = finish();
        const std::string err = ::testing::internal::GetCapturedStderr();
        {
            std::lock_guard<std::mutex> lock(detail::g_windowMutex);
            detail::g_windowGone = false;
        }
        const size_t written = c.present ? c.requests - c.dropped : 0;
        EXPECT_EQ(zorvex_kit::linesStarting(lines, "Snapshot").size(), c.present ? 1u : 0u);
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder / "shots"), fs::directory_iterator())),
                  written);
        for (size_t i = 0; i < c.requests; ++i) {
            if (fs::exists(names[i]) != (c.present && i >= c.dropped)) ADD_FAILURE() << names[i];
        }
        const std::string said = "[gs] ZORVEX GS: " + std::to_string(c.dropped) +
                                 " screenshots not written: the library drew no frame to show them\n";
        const size_t at = err.find(said);
        if (c.dropped == 0) {
            EXPECT_EQ(err.find("not written"), std::string::npos) << err;
        } else {
            ASSERT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find("not written", at + said.size()), std::string::npos) << err;
            EXPECT_EQ(err.find("not written"), err.find(said) + said.find("not written")) << err;
        }
        EXPECT_TRUE(fs::is_empty(temporary));
    }
}

// A screenshot appears whole under its name or not at all, and leaves no file of its own anywhere: not
// the library's picture, not a part-written PNG.
TEST_F(ZorvexWorker, ScreenshotsAppearWholeOrNotAtAll) {
    const struct Case {
        const char* name;
        const char* png;           // below the test's folder
        bool oldFile;              // a file is there under the name already
        bool noTemporaryFolder;    // TMPDIR names a folder that is not there
        bool diskFills;            // the PNG is larger than a file may grow
        const char* message;       // what stderr says, empty for nothing
    } cases[] = {
        {"a new name", "shots/frame_000001.png", false, false, false, ""},
        {"an older picture under the name", "shots/frame_000001.png", true, false, false, ""},
        {"its folder is missing", "missing/frame_000001.png", false, false, false,
         "not written: No such file or directory"},
        {"no temporary folder", "shots/frame_000001.png", false, true, false, "not written: no temporary folder"},
        {"the disk takes only part of it", "shots/frame_000001.png", true, false, true, "not written: File too large"},
    };
    constexpr rlim_t kFileLimit = 1 << 20;  // the library's BMP of 640 x 448 fits, the PNG below does not
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        fs::remove_all(folder / "shots");
        fs::create_directories(folder / "shots");
        const fs::path png = folder / c.png;
        const std::string older = "an older picture";
        if (c.oldFile) std::ofstream(png) << older;
        ::setenv("TMPDIR", c.noTemporaryFolder ? (folder / "gone").c_str() : temporary.c_str(), 1);
        if (c.diskFills) {
            detail::setScreenshotEncoderForTesting(
                [](const std::vector<uint8_t>&, uint32_t, uint32_t, std::string& bytes, std::string&) {
                    bytes.assign(2 * kFileLimit, 'x');
                    return true;
                });
        }
        struct rlimit unlimited {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (c.diskFills) {
            const struct rlimit limited = {kFileLimit, unlimited.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        GSRasterBackend& b = start();
        GSPresentationRequest request{};
        request.BGCOLOR = 0x0A0B0C;
        requestSnapshot(png.string());
        ::testing::internal::CaptureStderr();
        b.Present(request);
        const auto lines = finish();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        std::signal(SIGXFSZ, oldSignal);
        detail::setScreenshotEncoderForTesting({});
        const bool written = *c.message == 0;
        if (c.oldFile && !written) {
            // The older picture is kept whole: the new one never replaced it half written.
            std::ifstream in(png);
            const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(kept == older) << "the file now holds " << kept.size() << " other bytes";
            EXPECT_NE(err.find("[gs] ZORVEX GS: screenshot " + png.string() + " " + c.message), std::string::npos)
                << err;
        } else if (written) {
            EXPECT_EQ(err.find("screenshot"), std::string::npos) << err;
            const auto image = png_file::read(png.string());
            ASSERT_TRUE(image.has_value());
            EXPECT_EQ(image->width, 640);
            EXPECT_EQ(image->height, 448);
            EXPECT_EQ(image->at(320, 200), (png_file::Rgba{0x0C, 0x0B, 0x0A, 255}));
            EXPECT_EQ(image->at(320, 447), (png_file::Rgba{0, 0, 0, 255}));
        } else {
            EXPECT_NE(err.find("[gs] ZORVEX GS: screenshot " + png.string() + " " + c.message), std::string::npos)
                << err;
            EXPECT_FALSE(fs::exists(png));
        }
        // Nothing but the screenshot is left, here or in the temporary folder.
        const size_t expectedFiles = written || c.oldFile ? 1 : 0;
        EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(folder / "shots"), fs::directory_iterator())),
                  expectedFiles);
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_EQ(zorvex_kit::linesStarting(lines, "Snapshot").size(), c.noTemporaryFolder ? 0u : 1u);
    }
}

// A stand-in encoder that hands each picture over and then waits to be let go, so that a test can hold
// a screenshot in its encoding for as long as it likes.
struct HeldEncoder {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<uint8_t> rgba;

    detail::ScreenshotEncoder encoder() {
        return [this](const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, std::string& png,
                      std::string& error) {
            rgba = pixels;
            started.set_value();
            released.wait();
            return host::EncodePng(pixels.data(), static_cast<int>(width), static_cast<int>(height), png, error);
        };
    }
};

// While a screenshot is encoded the library goes on drawing: every frame and packet queued after it is
// run, and the screenshot still shows the frame it was taken at.
TEST_F(ZorvexWorker, EncodingAScreenshotDoesNotHoldUpDrawing) {
    HeldEncoder held;
    detail::setScreenshotEncoderForTesting(held.encoder());
    GSRasterBackend& b = start();
    const fs::path png = folder / "frame_000001.png";
    GSPresentationRequest request{};
    request.BGCOLOR = 0x112233;
    requestSnapshot(png.string());
    b.Present(request);
    held.started.get_future().wait();
    std::vector<uint8_t> packet(32, 0);
    for (uint64_t colour : {0x445566u, 0x778899u, 0xAABBCCu}) {
        b.ProcessGIF(3, packet.data(), 32);
        request.BGCOLOR = colour;
        b.Present(request);
    }
    b.Sync(GSSyncReason::Reset);  // everything above has reached the library
    const auto drawn = zorvex_kit::readLines(log);
    EXPECT_EQ(zorvex_kit::linesStarting(drawn, "Vsync").size(), 4u);
    EXPECT_EQ(zorvex_kit::linesStarting(drawn, "Gif").size(), 3u);
    EXPECT_FALSE(fs::exists(png));
    held.release.set_value();
    finish();
    const auto image = png_file::read(png.string());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->at(0, 0), (png_file::Rgba{0x33, 0x22, 0x11, 255}));
}

// The program ends soon after it closes the window: screenshots still being encoded are written before
// the library's close returns.
TEST_F(ZorvexWorker, ScreenshotsInFlightAreWrittenBeforeTheLibraryCloses) {
    HeldEncoder held;
    detail::setScreenshotEncoderForTesting(held.encoder());
    GSRasterBackend& b = start();
    const fs::path png = folder / "frame_000002.png";
    requestSnapshot(png.string());
    b.Present(GSPresentationRequest{});
    held.started.get_future().wait();
    std::thread closing([] { detachWindow(); });
    // Let the encoder go only once the library has closed, which the stand-in library logs.
    for (;;) {
        const auto lines = zorvex_kit::readLines(log);
        if (!lines.empty() && lines.back() == "Close") break;
        std::this_thread::yield();
    }
    held.release.set_value();
    closing.join();
    EXPECT_TRUE(png_file::read(png.string()).has_value());
    EXPECT_TRUE(fs::is_empty(temporary));
}

// The program reads the library's snapshot files back: the library's layout gives its picture, top
// row first; anything else is refused, before the picture's memory is taken.
TEST_F(ZorvexWorker, SnapshotFilesReadBackOnlyInTheLibrarysLayout) {
    // A BMP of w x h with the given bit depth and compression, rows bottom first, pixel (x, row) =
    // (blue x, green row, red 9).
    const auto bmp = [](uint32_t w, uint32_t h, uint16_t bits, uint32_t compression) {
        const uint32_t stride = (w * 3 + 3) & ~3u;
        std::vector<uint8_t> out(54, 0);
        const auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        out[0] = 'B', out[1] = 'M';
        put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, h, 4), put(26, 1, 2), put(28, bits, 2);
        put(30, compression, 4);
        if (uint64_t{w} * h <= 64)
            for (uint32_t row = 0; row < h; ++row) {
                std::vector<uint8_t> line(stride, 0);
                for (uint32_t x = 0; x < w; ++x)
                    line[x * 3] = uint8_t(x), line[x * 3 + 1] = uint8_t(row), line[x * 3 + 2] = 9;
                out.insert(out.end(), line.begin(), line.end());
            }
        return out;
    };
    std::vector<uint8_t> cut = bmp(3, 2, 24, 0);
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> notBm = bmp(3, 2, 24, 0);
    notBm[0] = 'X';
    std::vector<uint8_t> shortHeader = bmp(3, 2, 24, 0);
    shortHeader.resize(30);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool reads;
    } cases[] = {
        {"the library's layout, rows padded", bmp(3, 2, 24, 0), true},
        {"a header cut short", shortHeader, false},
        {"no BM mark", notBm, false},
        {"32 bits a pixel", bmp(3, 2, 32, 0), false},
        {"compressed", bmp(3, 2, 24, 1), false},
        {"no width", bmp(0, 2, 24, 0), false},
        {"a side past 16384", bmp(16385, 1, 24, 0), false},
        {"the last row cut short", cut, false},
        {"16384 x 16384 in a header alone", bmp(16384, 16384, 24, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "snapshot.bmp";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        }
        std::vector<uint8_t> rgba;
        uint32_t width = 0, height = 0;
        std::string error;
        ASSERT_EQ(detail::readSnapshotBmp(path.string(), rgba, width, height, error), c.reads);
        EXPECT_EQ(error.empty(), c.reads) << error;
        if (!c.reads) {
            EXPECT_LT(rgba.size(), size_t{1} << 20) << "memory taken for a picture that is not there";
            continue;
        }
        ASSERT_EQ(width, 3u);
        ASSERT_EQ(height, 2u);
        ASSERT_EQ(rgba.size(), 3u * 2 * 4);
        // Top row first: the file's second row (green 1) comes first.
        const std::vector<uint8_t> expected = {9, 1, 0, 255, 9, 1, 1, 255, 9, 1, 2, 255,
                                               9, 0, 0, 255, 9, 0, 1, 255, 9, 0, 2, 255};
        EXPECT_EQ(rgba, expected);
    }
}

// The display registers that GS packets set (DISPFB1/2, DISPLAY1/2, BGCOLOR) are written by the
// worker's inner front end into the register block that the owning front end reads for every
// presentation request on the caller's thread. Each value is n in both halves, so a torn read shows
// two different halves. Run under ThreadSanitizer in CI.
TEST_F(ZorvexWorker, DisplayRegistersFromTheWorkerReachPresentationRequests) {
    registers.reset();
    registers.DISPFB1 = registers.DISPLAY1 = registers.DISPFB2 = registers.DISPLAY2 = 0;
    GS gs;
    gs.shadow = true;
    gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &registers);
    gs.setRasterBackend(CreateZorvexGSBackend(registers));
    constexpr uint32_t kPackets = 3000;
    std::atomic<bool> sent{false};
    std::thread game([&] {
        for (uint32_t n = 1; n <= kPackets; ++n) {
            const uint64_t v = uint64_t(n) << 32 | n;
            const std::vector<uint8_t> p =
                packetOf({5 | (uint64_t(1) << 15) | (uint64_t(1) << 60), 0xE, v, 0x59, v, 0x5A, v, 0x5B, v, 0x5C, v, 0x5F});
            gs.processGIFPacket(p.data(), static_cast<uint32_t>(p.size()), 3);
        }
        sent.store(true);
    });
    auto whole = [](uint64_t v) { return (v >> 32) == (v & 0xFFFFFFFFu); };
    bool wholeWords = true, inOrder = true;
    uint64_t last = 0;
    for (bool more = true; more;) {
        more = !sent.load();
        GSPresentationRequest request{};
        if (!gs.captureHostPresentationRequest(request)) continue;
        for (uint64_t v : {request.DISPFB1, request.DISPLAY1, request.DISPFB2, request.DISPLAY2, request.BGCOLOR}) {
            if (!whole(v) && wholeWords) ADD_FAILURE() << std::hex << "torn: " << v;
            wholeWords = wholeWords && whole(v);
        }
        inOrder = inOrder && (request.DISPFB1 & 0xFFFFFFFFu) >= last;
        last = request.DISPFB1 & 0xFFFFFFFFu;
    }
    game.join();
    EXPECT_TRUE(wholeWords);
    EXPECT_TRUE(inOrder);
    // A snapshot waits for the worker to run everything queued before it.
    std::vector<uint8_t> ignored;
    gs.rasterBackend()->SnapshotVram(ignored);
    GSPresentationRequest request{};
    ASSERT_TRUE(gs.captureHostPresentationRequest(request));
    EXPECT_EQ(request.DISPFB1, uint64_t(kPackets) << 32 | kPackets);
    EXPECT_EQ(request.BGCOLOR, uint64_t(kPackets) << 32 | kPackets);
}

TEST_F(ZorvexWorker, ThirdPresentWaitsForTheFirstFrame) {
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    ::setenv("KIVO_FAKE_ZORVEX_VSYNC_FD", std::to_string(hold[0]).c_str(), 1);
    GSRasterBackend& b = start();
    std::atomic<int> returned{0};
    std::thread game([&] {
        for (int i = 0; i < 3; ++i) {
            b.Present(GSPresentationRequest{});
            ++returned;
        }
    });
    while (returned.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(returned.load(), 2);  // the worker sits in the first Vsync
    ASSERT_EQ(::write(hold[1], "x", 1), 1);
    game.join();
    EXPECT_EQ(returned.load(), 3);
    ASSERT_EQ(::write(hold[1], "yy", 2), 2);
    const auto lines = finish();
    ::unsetenv("KIVO_FAKE_ZORVEX_VSYNC_FD");
    ::close(hold[0]);
    ::close(hold[1]);
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "Vsync").size(), 3u);
}

TEST_F(ZorvexWorker, LocalToHostTransfers) {
    GSRasterBackend& b = start();
    auto transfer = [&](uint64_t psm, uint64_t w, uint64_t h) {
        b.WriteRegisterRaw(0x50, psm << 24);           // BITBLTBUF: source format
        b.WriteRegisterRaw(0x52, w | (h << 32));        // TRXREG
        b.WriteRegisterRaw(0x53, 1);                    // TRXDIR: local to host
        b.Sync(GSSyncReason::Reset);
    };
    transfer(20, 64, 64);  // PSMT4
    EXPECT_EQ(b.GetTransferSnapshot().pendingBytes, 2048u);
    EXPECT_EQ(b.GetTransferSnapshot().direction, 1u);
    std::vector<uint8_t> out(4096, 0xEE);
    EXPECT_EQ(b.ConsumeLocalToHostBytes(out.data(), 4096), 2048u);
    for (size_t i = 1; i < 2048; ++i) ASSERT_EQ(static_cast<uint8_t>(out[i] - out[i - 1]), 1) << i;
    EXPECT_EQ(out[2048], 0xEE);
    EXPECT_EQ(b.ConsumeLocalToHostBytes(out.data(), 4096), 0u);
    EXPECT_EQ(b.GetTransferSnapshot().direction, 3u);
    transfer(0, 2048, 2048);  // PSMCT32, larger than GS memory
    EXPECT_EQ(b.GetTransferSnapshot().pendingBytes, 4194304u);
    const auto reads = zorvex_kit::linesStarting(finish(), "ReadFifo");
    EXPECT_EQ(reads, std::vector<std::string>{"ReadFifo 128"});
}

TEST_F(ZorvexWorker, SnapshotBeforeAndAfterOpen) {
    detail::publishWindowForTesting(0, 0, 0);
    GSRasterBackend& b = start();
    std::vector<uint8_t> out;
    b.SnapshotVram(out);
    EXPECT_TRUE(out == vram);
    detail::publishWindowForTesting(kFakeWindow, 640, 448);
    b.WriteRegisterRaw(0x4C, 1);
    b.SnapshotVram(out);
    EXPECT_TRUE(out == vram);  // what the library got at its LoadVram
    EXPECT_EQ(zorvex_kit::linesStarting(finish(), "SaveVram"), std::vector<std::string>{"SaveVram 4194304 -> 4194304"});
}

TEST_F(ZorvexWorker, MissingWindowIsWaitedForOnce) {
    detail::publishWindowForTesting(0, 0, 0);
    detail::g_windowWaitMs = 50;
    ::testing::internal::CaptureStderr();
    GSRasterBackend& b = start();
    std::vector<uint8_t> packet(32, 0);
    for (int i = 0; i < 4; ++i) {
        b.ProcessGIF(3, packet.data(), 32);
        b.Present(GSPresentationRequest{});
    }
    b.Sync(GSSyncReason::Reset);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[gs] ZORVEX GS: no game window after 30 s\n");
    EXPECT_FALSE(active());
    // Later commands look again and open once the window is there.
    detail::publishWindowForTesting(kFakeWindow, 640, 448);
    b.WriteRegisterRaw(0x4C, 1);
    b.Sync(GSSyncReason::Reset);
    EXPECT_TRUE(active());
    const auto lines = finish();
    EXPECT_FALSE(active());
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "Open").size(), 1u);
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "Gif").size(), 1u);
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "Vsync").size(), 0u);
}

// The host closes the game window after its loop: frames still queued for the library are presented
// first, then the library is closed, and nothing opens it again on the window that is going away.
TEST_F(ZorvexWorker, DetachingTheWindowClosesTheLibraryAfterTheQueuedFrames) {
    GSRasterBackend& b = start();
    b.Present(GSPresentationRequest{});
    b.Present(GSPresentationRequest{});
    EXPECT_TRUE(active() || zorvex_kit::linesStarting(zorvex_kit::readLines(log), "Open").empty());
    detachWindow();
    EXPECT_FALSE(active());
    const auto atDetach = zorvex_kit::readLines(log);
    ASSERT_FALSE(atDetach.empty());
    EXPECT_EQ(atDetach.back(), "Close");
    EXPECT_EQ(zorvex_kit::linesStarting(atDetach, "Vsync").size(), 2u);
    std::vector<uint8_t> packet(32, 0);
    b.ProcessGIF(3, packet.data(), 32);
    b.Present(GSPresentationRequest{});
    b.Sync(GSSyncReason::Reset);
    detachWindow();  // the runtime's teardown asks again
    EXPECT_EQ(finish(), atDetach);
}

TEST(ZorvexWorkerChild, OpenRetry) {
    if (!std::getenv("KIVO_ZORVEX_WORKER_CHILD")) GTEST_SKIP() << "run by ZorvexOpen.FailedOpenIsRetried";
    GSRegisters registers;
    auto b = CreateZorvexGSBackend(registers);
    ASSERT_NE(b, nullptr);
    detail::publishWindowForTesting(kFakeWindow, 640, 448);
    std::vector<uint8_t> vram(0x400000, 0);
    b->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    b->WriteRegisterRaw(0x4C, 1);
    b->WriteRegisterRaw(0x4C, 2);
    b->WriteRegisterRaw(0x4C, 3);
}

TEST(ZorvexOpen, FailedOpenIsRetried) {
    const fs::path log = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvex" / "open_retry.log";
    fs::remove(log);
    const auto child = child_process::runThisTestBinary(
        "ZorvexWorkerChild.OpenRetry",
        {"KIVO_ZORVEX_WORKER_CHILD=1", "KIVO_FAKE_ZORVEX_NO_X=1", "KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary().string(),
         "KIVO_FAKE_ZORVEX_LOG=" + log.string(), "KIVO_FAKE_ZORVEX_OPEN_FAIL=1"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string failed = "[gs] ZORVEX GS: the device did not open (Vulkan); nothing will be drawn\n";
    const auto at = child.output.find(failed);
    EXPECT_NE(at, std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(failed, at + 1), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("[gs] ZORVEX GS open: window 640x448, scale 1\n"), std::string::npos) << child.output;
    std::vector<std::string> kinds;
    for (const auto& line : zorvex_kit::readLines(log)) kinds.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> expected = {"get_api", "Open", "Open", "Open", "LoadVram", "Gif", "Gif", "Close"};
    EXPECT_EQ(kinds, expected);
    fs::remove(log);
}

}  // namespace
