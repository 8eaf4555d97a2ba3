// Reconfiguration on the fakes: what each changed option costs, reopening with the GS state kept, and
// a reopen that cannot finish, which closes the library instead of ending the process.
#include "api_kit.h"

#include <random>

using namespace apitest;

namespace {

// Reads the first eight bytes of a captured register block. A block that is too short gives 0, so
// a capture that never happened fails the comparison instead of reading past the end.
u64 At(const std::vector<u8>& block) {
    u64 v = 0;
    if (block.size() >= 8) std::memcpy(&v, block.data(), 8);
    return v;
}

// Tests that start with the library open on the fakes and an empty call log. When SetUp skips or
// fails, googletest leaves out the test body but still runs TearDown.
class ReconfigTest : public ApiTest {
protected:
    void SetUp() override {
        // Must come first: it resets the script and installs the fake factories that OpenFake then
        // builds from.
        ApiTest::SetUp();
        if (!HaveDisplay()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(OpenFake());
        Calls().clear();
    }
};

TEST_F(ReconfigTest, EachChangedFieldCausesItsCalls) {
    struct Case {
        const char* name;
        std::function<void(GSOptions&)> change;
        std::vector<std::string> calls;
    };
    // UpdateSettings is called even when no field differs, so this is the least that a
    // reconfiguration costs.
    const std::vector<std::string> none = {"UpdateSettings"};
    const std::vector<std::string> purge = {"UpdateSettings", "PurgeTextureCache 111", "ClearCurrent", "PurgePool"};
    // The order matters: the state is frozen while the old renderer still exists, the renderer
    // goes before its device, the new device comes before the new renderer, and the state is
    // restored last. The quick list is the same without Destroy and Create, because the device
    // stays.
    const std::vector<std::string> full = {"Flush 16384", "Freeze",  "RendererDestroy", "Destroy",
                                           "Create",      "NewRenderer", "ResetPCRTC", "UpdateRenderFixes", "Defrost"};
    const std::vector<std::string> quick = {"Flush 16384", "Freeze", "RendererDestroy", "NewRenderer",
                                            "ResetPCRTC",  "UpdateRenderFixes", "Defrost"};
    // Rows for neighbouring fields show that each is compared separately: the prim level alone
    // costs nothing, while the byte after it purges the texture cache.
    const Case cases[] = {
        {"unchanged", [](GSOptions&) {}, none},
        {"cas", [](GSOptions& o) { o.CasMode = 2; }, none},
        {"anisotropy", [](GSOptions& o) { o.Anisotropy = 8; }, {"UpdateSettings", "ClearSamplerCache"}},
        {"scale", [](GSOptions& o) { o.UpscaleMultiplier = 2; }, {"UpdateRenderFixes", "UpdateSettings"}},
        {"skip count", [](GSOptions& o) { o.GetSkipCountFunctionId = 3; }, {"UpdateRenderFixes", "UpdateSettings"}},
        {"mipmapping", [](GSOptions& o) { o.HardwareMipmapping = !o.HardwareMipmapping; }, purge},
        {"preload", [](GSOptions& o) { o.TexturePreload = 0; }, purge},
        {"trilinear", [](GSOptions& o) { o.TrilinearFiltering = 2; }, purge},
        {"byte after the prim level", [](GSOptions& o) { o.CarriedByte39 = 1; }, purge},
        {"prim level alone", [](GSOptions& o) { o.CpuPrimRenderLevel = 1; }, none},
        {"flag 63", [](GSOptions& o) { o.SetFlag(63, true); }, purge},
        {"dump textures", [](GSOptions& o) { o.DumpTextures = true; }, {"UpdateSettings", "PurgeTextureCache 101"}},
        {"replacements", [](GSOptions& o) { o.TextureReplacements = true; }, {"UpdateSettings", "PurgeTextureCache 101"}},
        {"sw threads", [](GSOptions& o) { o.SwRasterThreads = 4; }, quick},
        {"byte after sw threads", [](GSOptions& o) { o.CarriedByte54 = 1; }, quick},
        {"band height", [](GSOptions& o) { o.SwRasterBandHeight = 8; }, quick},
        {"adapter", [](GSOptions& o) { o.AdapterName = "other"; }, full},
        {"debug device", [](GSOptions& o) { o.VulkanDebugDevice = true; }, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the live set, so the field the row changes is the only difference that
        // GSUpdateConfig sees.
        GSOptions changed = GSConfig;
        c.change(changed);
        Calls().clear();
        GSUpdateConfig(changed);
        // The fake UI manager and texture replacements leave no trace; what is left is the device's
        // and the renderer's.
        EXPECT_EQ(Calls(), c.calls);
        ASSERT_NE(g_gs_renderer, nullptr);
        // Applying the change again undoes the mipmapping toggle. Rows that assign a fixed value
        // keep it, so later rows start from a set that already holds it. The calls made here are
        // dropped by the clear at the start of the next row.
        GSOptions back = GSConfig;
        c.change(back);
        GSUpdateConfig(GSOptions(back));
    }
}

TEST_F(ReconfigTest, ReopenKeepsLocalMemoryAndTheRegisterBlock) {
    // Fills the whole of local memory with random bytes, so that a partial or shifted copy shows
    // up. The fixed seed makes every run use the same image.
    std::vector<u8> image(GSLocalMemory::m_vmsize);
    std::mt19937 rng(5);
    for (auto& b : image) b = static_cast<u8>(rng());
    Api().LoadVram(image.data(), static_cast<u32>(image.size()));
    GSPrivRegSet* const block = g_gs_renderer->m_priv_regs;
    // Device and renderer, renderer alone, then device alone. The image is loaded once, so it has
    // to survive all three reopens in a row.
    for (auto [device, renderer] : {std::pair{true, true}, std::pair{false, true}, std::pair{true, false}}) {
        // Has to be an ASSERT: a failed reopen leaves g_gs_renderer null, and the next lines
        // dereference it.
        ASSERT_TRUE(GSreopen(device, renderer, GSRendererType::VK, std::nullopt));
        EXPECT_EQ(g_gs_renderer->m_priv_regs, block);
        EXPECT_EQ(std::memcmp(g_gs_renderer->m_local_mem.vm8, image.data(), image.size()), 0);
    }
    // A new device under the old renderer drops all the old device held first.
    Calls().clear();
    // The renderer object stays and keeps its own memory, which is why there is no Freeze,
    // NewRenderer or Defrost in the list.
    ASSERT_TRUE(GSreopen(true, false, GSRendererType::VK, std::nullopt));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Flush 16384", "PurgeTextureCache 111", "ClearCurrent", "PurgePool",
                                                 "Destroy", "Create"}));
    // Sends a marker value through the table to show that Vsync still delivers registers to the
    // renderer after the reopens.
    ZorvexGsPrivRegs r{};
    r.PMODE = 0x77;
    Api().Vsync(&r);
    EXPECT_EQ(At(Renderer().lastRegs), 0x77u);
}

TEST_F(ReconfigTest, FailedReopenClosesTheLibraryAndLaterEntriesReturn) {
    // `options` only selects which setting is changed below: non-null changes the adapter, null
    // the thread count. A null `report` stands for the "old config" message.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* options;
        const char* report;
    };
    // Two failing creates are needed in the first row: one for the new adapter and one for the
    // fallback to the old configuration, whose failure is the one reported. The second row fails
    // the freeze, which a reopen does before it destroys anything.
    const Case cases[] = {
        {"device and old config", [] { Script().failCreates = 2; }, "cas=1", nullptr},
        {"freeze", [] { FakeRenderer::s_failFreezes = 1; }, nullptr, "Failed to do quick GS reopen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row finds the library open from SetUp and later rows from the OpenFake at the
        // end of the loop; this covers a row that left it closed.
        if (!g_gs_renderer) {
            ASSERT_TRUE(OpenFake());
        }
        // Set up only once the library is open, since an open at this point would use up the
        // scripted device failures.
        c.arrange();
        zvtest::FdCapture err(2, false);
        if (c.options) {
            GSOptions changed = GSConfig;
            // A changed adapter name forces a full reopen, which creates a device and so meets the
            // scripted failures.
            changed.AdapterName = "gone";
            EmuConfig.GS = changed;
            GSUpdateConfig(changed);
        } else {
            GSOptions changed = GSConfig;
            // A changed thread count reopens the renderer alone, so no device is created and the
            // freeze is the step that fails.
            changed.SwRasterThreads = 7;
            GSUpdateConfig(changed);
        }
        const std::string lines = err.take();
        const std::string want = c.report ? c.report : "Failed to reopen GS on old config";
        EXPECT_NE(lines.find("[zorvex-gs] Error: " + want + "\n"), std::string::npos) << lines;
        EXPECT_EQ(g_gs_renderer, nullptr);
        EXPECT_EQ(g_gs_device, nullptr);
        // The table notices at its next entry and stays closed: nothing reaches a renderer.
        Calls().clear();
        std::vector<u8> out(16);
        EXPECT_EQ(Api().SaveVram(out.data(), 16), 0u);
        ZorvexGsPrivRegs r{};
        Api().Vsync(&r);
        EXPECT_TRUE(Calls().empty());
        // And it opens again.
        EXPECT_TRUE(OpenFake());
    }
}

// The software renderer gets its thread count from the one byte; the byte after it is another field.
TEST_F(ReconfigTest, SoftwareRendererThreadsAreOneByte) {
    // With 3 here and 1 in the next byte, a 16-bit little-endian read would give 259 (1 * 256 + 3)
    // instead of 3.
    GSConfig.SwRasterThreads = 3;
    GSConfig.CarriedByte54 = 1;
    GSSetSoftwareRendering(true, 0);
    EXPECT_EQ(g_lastType, GSRendererType::SW);
    EXPECT_EQ(g_lastThreads, 3);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::SW);
    EXPECT_FALSE(GSIsHardwareRenderer());
    GSSetSoftwareRendering(false, 0);
    EXPECT_EQ(g_lastType, GSRendererType::VK);
}

// The maximum is the texture size divided by 1280, rounded down and never below 1: 2559 gives 1,
// 2560 gives 2, 16384 gives 12 and 0 still gives 1.
TEST(ZorvexUpscale, MaximumFollowsTheTextureSize) {
    const std::pair<u32, u32> cases[] = {{1279, 1}, {1280, 1}, {2559, 1}, {2560, 2}, {16384, 12}, {0, 1}};
    for (auto [size, want] : cases) EXPECT_EQ(GSGetMaxUpscaleMultiplier(size), want) << size;
}

TEST_F(ReconfigTest, ClampWarnsOnceAboveTheDeviceAndZeroesNegatives) {
    GSOptions o;
    o.UpscaleMultiplier = 8;
    // A limit of 5120 allows a multiplier of 4, so the 8 asked for is cut to 4 with a warning. The
    // clamp writes its result back into the set it is given.
    Script().maxTextureSize = 4 * 1280;
    ASSERT_TRUE(GSreopen(true, false, GSRendererType::VK, std::nullopt));
    EXPECT_EQ(Stderr([&] { GSClampUpscaleMultiplier(o); }),
              "[zorvex-gs] Configured upscale multiplier 8x is above your GPU's supported multiplier of 4x.\n");
    EXPECT_EQ(o.UpscaleMultiplier, 4.0f);
    // A negative multiplier becomes 0, not 1, and without a warning.
    o.UpscaleMultiplier = -1;
    EXPECT_EQ(Stderr([&] { GSClampUpscaleMultiplier(o); }), "");
    EXPECT_EQ(o.UpscaleMultiplier, 0.0f);
}

TEST(ZorvexAlphaRange, ScansEveryPixelAndOnlyThose) {
    // Five pixels of a row whose sixth (past the width) would widen the range.
    const u32 row[8] = {0x40000000, 0x80FFFFFF, 0x10000000, 0x20000000, 0x30000000, 0x00000000, 0xFF000000, 0};
    // Alpha is the top byte of each pixel, and the last argument is the row stride in bytes. The
    // five pixels hold 0x40, 0x80, 0x10, 0x20 and 0x30, hence 0x10 to 0x80.
    EXPECT_EQ(GSGetRGBA8AlphaMinMax(row, 5, 1, 32), (std::pair<u8, u8>{0x10, 0x80}));
    // An area with no width or no height gives 255 and 0. The minimum lies above the maximum, so
    // callers can tell it from a real range.
    EXPECT_EQ(GSGetRGBA8AlphaMinMax(row, 0, 4, 32), (std::pair<u8, u8>{255, 0}));
    EXPECT_EQ(GSGetRGBA8AlphaMinMax(row, 4, 0, 32), (std::pair<u8, u8>{255, 0}));
    std::vector<u32> same(7 * 3, 0x80123456u);
    EXPECT_EQ(GSGetRGBA8AlphaMinMax(same.data(), 7, 3, 28), (std::pair<u8, u8>{0x80, 0x80}));
    // The stride steps rows: the second row's only pixel carries the extremes.
    const u32 rows[2][4] = {{0x50000000, 0x60000000, 0x55000000, 0}, {0x05000000, 0xF0000000, 0, 0}};
    // Rows are 16 bytes apart but only two pixels wide. Stepping by the width instead would read
    // 0x55 and 0x00 as the second row and give 0x00 to 0x60.
    EXPECT_EQ(GSGetRGBA8AlphaMinMax(rows, 2, 2, 16), (std::pair<u8, u8>{0x05, 0xF0}));
}

}  // namespace

namespace {

// GSopen straight, on the fakes: which device and renderer each requested type gets.
TEST_F(ApiTest, OpenChoosesTheDeviceAndRendererByType) {
    struct Case {
        GSRendererType requested;
        bool opens;
        GSRendererType built;  // what the renderer factory is asked for
    };
    // Auto resolves to Vulkan and the other types that open are passed on as they are. OpenGL is
    // refused before any device or renderer call, so its `built` value is not compared.
    const Case cases[] = {{GSRendererType::Auto, true, GSRendererType::VK},
                          {GSRendererType::VK, true, GSRendererType::VK},
                          {GSRendererType::Null, true, GSRendererType::Null},
                          {GSRendererType::SW, true, GSRendererType::SW},
                          {GSRendererType::DX11, true, GSRendererType::DX11},
                          {GSRendererType::OGL, false, GSRendererType::Auto}};
    // Static because the renderer keeps a pointer to the block, as the m_priv_regs check below
    // shows.
    static GSPrivRegSet block;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.requested));
        GSOptions config;
        config.Renderer = c.requested;
        Calls().clear();
        // Reset for each row, so that a type left over from the row before cannot satisfy the
        // check.
        g_lastType = GSRendererType::Auto;
        bool opened = false;
        const std::string lines = Stderr([&] {
            opened = GSopen(config, c.requested, reinterpret_cast<u8*>(&block), GSVSyncMode::Mailbox, false);
        });
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(GSConfig.Renderer, c.requested);  // the resolved type is not written back
        if (c.opens) {
            EXPECT_EQ(g_lastType, c.built);
            EXPECT_EQ(GSGetCurrentRenderer(), c.built);
            EXPECT_EQ(g_gs_device->GetVSyncMode(), GSVSyncMode::Mailbox);
            EXPECT_EQ(g_gs_renderer->m_priv_regs, &block);
        } else {
            // googletest evaluates the streamed message only when the check fails, so front() is
            // not called on an empty log.
            EXPECT_TRUE(Calls().empty()) << Calls().front();
            EXPECT_NE(lines.find("the chosen renderer (OpenGL)"), std::string::npos) << lines;
        }
        GSclose();
        EXPECT_EQ(g_gs_renderer, nullptr);
        EXPECT_EQ(g_gs_device, nullptr);
    }
}

// The forwards that test for a renderer do nothing without one; with one they reach it.
TEST_F(ApiTest, RendererForwardsWithAndWithoutARenderer) {
    GSToggleVideoCapture();
    GSQueueSnapshot("", 0);
    EXPECT_FALSE(GSIsSavingMetrics());
    // Starts at -1 to show that the call writes zeros without a renderer rather than leaving its
    // outputs alone.
    int w = -1, h = -1;
    GSgetInternalResolution(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(Calls().empty());
    static GSPrivRegSet block;
    ASSERT_TRUE(GSopen(GSOptions(), GSRendererType::VK, reinterpret_cast<u8*>(&block), GSVSyncMode::FIFO, false));
    Calls().clear();
    GSToggleVideoCapture();
    EXPECT_EQ(Calls(), std::vector<std::string>{"BeginCapture clip.mp4"});
    // A Size request needs no buffer: it fills in `size` and leaves `data` null.
    freezeData fd{0, nullptr};
    EXPECT_EQ(GSfreeze(FreezeAction::Size, &fd), 0);
    EXPECT_EQ(fd.size, 4194813);
    EXPECT_EQ(fd.data, nullptr);
    GSclose();
    Calls().clear();
    GSclose();  // closed already: nothing reaches a device or renderer
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ApiTest, HotkeyTableActsOnRelease) {
    size_t rows = 0;
    // The table ends with a row whose name is null. Both this loop and `find` depend on it to
    // stop.
    while (g_gs_hotkeys[rows].name) {
        EXPECT_STREQ(g_gs_hotkeys[rows].category, "Graphics");
        rows++;
    }
    // Adding or removing a hotkey means changing this count.
    EXPECT_EQ(rows, 18u);
    const auto find = [](const char* name) {
        for (const GSHotkeyInfo* h = g_gs_hotkeys; h->name; h++)
            if (std::string(h->name) == name) return h->handler;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires. An unknown name yields a null handler, so the names used below must match the
        // table exactly.
        return static_cast<void (*)(s32)>(nullptr);
    };
    EmuConfig.CurrentAspectRatio = 2;
    // An argument of 1 leaves the ratio alone; the call with 0 below moves it from 2 to 3.
    find("CycleAspectRatio")(1);
    EXPECT_EQ(EmuConfig.CurrentAspectRatio, 2);
    EXPECT_EQ(Stderr([&] { find("CycleAspectRatio")(0); }), "[zorvex-gs] Aspect ratio set to '16:9'.\n");
    EXPECT_EQ(EmuConfig.CurrentAspectRatio, 3);
    // Without a renderer the multiplier keys do nothing.
    const float before = EmuConfig.GS.UpscaleMultiplier;
    EXPECT_EQ(Stderr([&] { find("IncreaseUpscaleMultiplier")(0); }), "");
    EXPECT_EQ(EmuConfig.GS.UpscaleMultiplier, before);
}

// FIFO presentation already waits for the display, so only the Disabled and Mailbox modes reach
// the device's throttle.
TEST_F(ApiTest, PresentationThrottlesUnlessFIFO) {
    static GSPrivRegSet block;
    for (auto [mode, throttles] : {std::pair{GSVSyncMode::FIFO, false}, std::pair{GSVSyncMode::Disabled, true},
                                   std::pair{GSVSyncMode::Mailbox, true}}) {
        ASSERT_TRUE(GSopen(GSOptions(), GSRendererType::VK, reinterpret_cast<u8*>(&block), mode, false));
        // Drops the calls logged by GSopen, so the count covers GSThrottlePresentation alone.
        Calls().clear();
        GSThrottlePresentation();
        EXPECT_EQ(Count("Throttle"), throttles ? 1u : 0u) << static_cast<int>(mode);
        GSclose();
    }
}

}  // namespace
