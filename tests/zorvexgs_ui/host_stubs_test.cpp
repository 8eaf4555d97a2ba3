// The host services the GS code asks for: folders and the texture serial, the render window, the
// error line, inline "other thread" requests and the code generator's executable block.
#include "bridge/HostStubs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

TEST(HostStubsTextureFolder, SerialFolderAndReplacementsFolderMeanTheSamePlace) {
    struct Case {
        const char* path;
        const char* textures;
        const char* serial;
    };
    const Case cases[] = {
        {"A/B/replacements/", "A", "B"},
        {"A/B/replacements", "A", "B"},
        {"A/B", "A", "B"},
        {"A/B//", "A", "B"},
        {"B", "", "B"},
        {"/srv/textures/SLUS-21000/replacements", "/srv/textures", "SLUS-21000"},
        {"", "", ""},
        // The root has no name to climb to: it must end, not loop.
        {"/", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        zorvexgs::SetTextureFolder(c.path);
        EXPECT_EQ(EmuFolders::Textures, c.textures);
        if (c.serial[0]) {
            EXPECT_EQ(VMManager::GetDiscSerial(), c.serial);
        } else {
            // No serial folder: the fixed ten-character product code names the folder instead.
            EXPECT_EQ(VMManager::GetDiscSerial().size(), 10u);
        }
    }
    zorvexgs::SetTextureFolder("");
}

TEST(HostStubsFolders, OpenSetsResourcesAndCacheAndTheWindowIsHandedBackAsStored) {
    zorvexgs::SetFolders("/res", "/cache");
    EXPECT_EQ(EmuFolders::Resources, "/res");
    EXPECT_EQ(EmuFolders::Cache, "/cache");
    zorvexgs::SetFolders("", "");

    int display = 0;
    WindowInfo wi;
    wi.type = WindowInfo::Type::X11;
    wi.display_connection = &display;
    wi.window_handle = reinterpret_cast<void*>(uintptr_t{0x4200001});
    wi.surface_width = 800;
    wi.surface_height = 600;
    zorvexgs::SetRenderWindow(wi);
    wi.surface_width = 1;  // the stored record is a copy
    const std::optional<WindowInfo> got = Host::AcquireRenderWindow(false);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->type, WindowInfo::Type::X11);
    EXPECT_EQ(got->display_connection, &display);
    EXPECT_EQ(got->window_handle, reinterpret_cast<void*>(uintptr_t{0x4200001}));
    EXPECT_EQ(got->surface_width, 800u);
    EXPECT_EQ(got->surface_height, 600u);
    zorvexgs::SetRenderWindow(WindowInfo{});
}

TEST(HostStubsMessages, ErrorsAreOnePrefixedLineAndSettingsAnswerTheirDefaults) {
    testing::internal::CaptureStderr();
    Host::ReportErrorAsync("Error", "Failed to create render device.");
    Host::ReportFormattedErrorAsync("GS", "%d of %s", 3, "four");
    Host::AddKeyedOSDMessage("key", "Reopened.", 5.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[zorvex-gs] Error: Failed to create render device.\n"
              "[zorvex-gs] GS: 3 of four\n"
              "[zorvex-gs] Reopened.\n");
    EXPECT_EQ(Host::GetStringSettingValue("EmuCore/GS", "Adapter", nullptr), "");
    EXPECT_EQ(Host::GetStringSettingValue("EmuCore/GS", "Adapter", "x"), "x");
    EXPECT_TRUE(Host::GetBaseBoolSettingValue("EmuCore/GS", "Flag", true));
    EXPECT_EQ(GetVerticalFrequency(), 59.94);
}

TEST(HostStubsImages, AnImageMovesAsACopyAndIsNeverWritten) {
    RGBA8Image empty;
    EXPECT_EQ(empty.GetWidth(), 0u);
    EXPECT_EQ(empty.GetHeight(), 0u);
    EXPECT_TRUE(empty.GetPixels().empty());
    RGBA8Image source(2, 1, {0xFF0000FFu, 0xFF00FF00u});
    RGBA8Image moved(std::move(source));
    EXPECT_EQ(moved.GetWidth(), 2u);
    EXPECT_EQ(moved.GetHeight(), 1u);
    EXPECT_EQ(moved.GetPixels(), (std::vector<u32>{0xFF0000FFu, 0xFF00FF00u}));
    EXPECT_EQ(source.GetPixels().size(), 2u);  // the source keeps its pixels
    const std::string path = testing::TempDir() + "zorvexgs_image.png";
    EXPECT_FALSE(moved.SaveToFile(path.c_str()));
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_FALSE(GSCapture::BeginCapture(60.0f, GSVector2i{640, 448}, 4.0f / 3.0f, path));
    EXPECT_FALSE(GSCapture::IsCapturing());
}

TEST(HostStubsThreads, OtherThreadRequestsRunAtOnceOnTheCaller) {
    std::thread::id ranOn;
    Host::RunOnCPUThread([&] { ranOn = std::this_thread::get_id(); }, false);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    ranOn = {};
    MTGS::RunOnGSThread([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_THROW(Host::RunOnCPUThread(std::function<void()>(), true), std::bad_function_call);
    EXPECT_THROW(MTGS::RunOnGSThread(std::function<void()>()), std::bad_function_call);
}

TEST(HostStubsCodeBlock, StartAndEndAre64MiBApartAndTheBlockRuns) {
    u8* start = SysMemory::GetCodePtr(0xF100000);
    u8* end = SysMemory::GetCodePtr(0x13100000);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(end - start, 0x4000000);
    EXPECT_EQ(SysMemory::GetCodePtr(0x13100001), nullptr);
    EXPECT_EQ(SysMemory::GetCodePtr(0), nullptr);
    EXPECT_EQ(SysMemory::GetCodePtr(0xF0FFFFF), nullptr);
    // The same block every time, and code written into it runs: mov eax, 0x2A; ret.
    EXPECT_EQ(SysMemory::GetCodePtr(0xF100000), start);
    const u8 code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    std::memcpy(start, code, sizeof(code));
    int (*fn)() = reinterpret_cast<int (*)()>(start);
    EXPECT_EQ(fn(), 42);
}

}  // namespace
