// The library's UI, driven headless: frames run without a device, and what would be drawn is read
// from Dear ImGui's draw data and input state.
#include "bridge/HostStubs.h"
#include "bridge/ImGuiManager.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kBuildResources = std::string(KIVO_BINARY_DIR) + "/resources";

void setDisplay(u32 width, u32 height) {
    WindowInfo wi;
    wi.surface_width = width;
    wi.surface_height = height;
    zorvexgs::SetRenderWindow(wi);
    ImGuiManager::WindowResized();
}

// What the device does around presentation: end the frame into draw data, then start the next.
void presentAndStartNext() {
    ImGui::Render();
    ImGuiManager::NewFrame();
}

void sendInput(const ZorvexGsMenuInput& record) {
    zorvexgs::MenuInput(&record);
}

// The callback runs a std::function so each test writes its menu inline.
std::function<void(const ZorvexGsUi*)> g_menuBody;
void* g_seenUser = nullptr;
void menuThunk(const ZorvexGsUi* ui, void* user) {
    g_seenUser = user;
    if (g_menuBody) g_menuBody(ui);
}

// Entry n of the table as its typed function, whether the shared header types the slot or not.
template <typename F>
F entry(const ZorvexGsUi* ui, int place) {
    return reinterpret_cast<F>(reinterpret_cast<void* const*>(reinterpret_cast<const unsigned char*>(ui) + 8)[place - 1]);
}

class ZorvexUiTest : public testing::Test {
protected:
    void SetUp() override { open(kBuildResources, 1280, 720); }
    void TearDown() override {
        zorvexgs::SetMenu(nullptr, nullptr);
        zorvexgs::SetOsd(nullptr, 0, 0.0f, nullptr);
        sendInput({});
        g_menuBody = nullptr;
        ImGuiManager::Shutdown(true);
        zorvexgs::SetFolders("", "");
    }
    void open(const std::string& resources, u32 width, u32 height) {
        ImGuiManager::Shutdown(true);
        zorvexgs::SetFolders(resources, "");
        WindowInfo wi;
        wi.surface_width = width;
        wi.surface_height = height;
        zorvexgs::SetRenderWindow(wi);
        ASSERT_TRUE(ImGuiManager::Initialize());
    }
    // Runs one frame with the on-screen text and returns the foreground list as the device gets it.
    const ImDrawList* osdFrame() {
        ImGuiManager::RenderOSD();
        const ImDrawList* foreground = ImGui::GetForegroundDrawList();
        ImGui::Render();
        const ImDrawData* data = ImGui::GetDrawData();
        EXPECT_TRUE(data && data->Valid);
        const ImDrawList* found = nullptr;
        for (int i = 0; data && i < data->CmdListsCount; i++)
            if (data->CmdLists[i] == foreground) found = foreground;
        last_ = found;
        return found;
    }
    void nextFrame() { ImGuiManager::NewFrame(); }
    ImFont* uiFont() { return ImGui::GetIO().Fonts->Fonts[0]; }
    const ImDrawList* last_ = nullptr;
};

struct Quad {
    ImVec2 min, max;
    ImU32 col;
};
// Filled rectangles are four vertices of one colour; the text's glyph quads follow in their own colour.
std::vector<Quad> quadsOf(const ImDrawList* list) {
    std::vector<Quad> quads;
    if (!list) return quads;
    for (int v = 0; v + 3 < list->VtxBuffer.Size; v += 4)
        quads.push_back({list->VtxBuffer[v].pos, list->VtxBuffer[v + 2].pos, list->VtxBuffer[v].col});
    return quads;
}

TEST_F(ZorvexUiTest, TopLineBoxTakesTheColourTimesAlphaAndTheTextIsWhite) {
    zorvexgs::SetOsd("Saved to slot 1", 0xFF0000FFu, 0.5f, nullptr);
    const std::vector<Quad> quads = quadsOf(osdFrame());
    ASSERT_GE(quads.size(), 2u);
    const ImVec2 t = uiFont()->CalcTextSizeA(20.0f, FLT_MAX, 0.0f, "Saved to slot 1");
    EXPECT_FLOAT_EQ(quads[0].min.x, 16.0f);
    EXPECT_FLOAT_EQ(quads[0].min.y, 14.0f);
    EXPECT_FLOAT_EQ(quads[0].max.x, t.x + 32.0f);
    EXPECT_FLOAT_EQ(quads[0].max.y, t.y + 26.0f);
    EXPECT_EQ(quads[0].col, 0x7F0000FFu);
    for (size_t q = 1; q < quads.size(); q++) EXPECT_EQ(quads[q].col, 0x7FFFFFFFu) << q;
    nextFrame();
}

TEST_F(ZorvexUiTest, OnScreenTextFollowsItsRules) {
    struct Case {
        const char* name;
        u32 height;
        const char* top;
        float alpha;
        const char* bottom;
        float size;         // expected text size
        bool topShown;
        ImU32 topBoxColour;  // for colour 0xC0402010
        bool bottomShown;
    };
    const Case cases[] = {
        {"720 rows give 20", 720, "Top", 1.0f, nullptr, 20.0f, true, 0xC0402010u, false},
        {"400 rows give the minimum 16", 400, "Top", 1.0f, nullptr, 16.0f, true, 0xC0402010u, false},
        {"1080 rows give 30", 1080, "Top", 1.0f, "Bottom", 30.0f, true, 0xC0402010u, true},
        {"alpha 0 hides the top line", 720, "Top", 0.0f, "Bottom", 20.0f, false, 0, true},
        {"alpha above 1 is 1", 720, "Top", 3.0f, nullptr, 20.0f, true, 0xC0402010u, false},
        {"alpha below 0 is 0", 720, "Top", -2.0f, nullptr, 20.0f, false, 0, false},
        {"empty top, bottom only", 720, "", 1.0f, "Bottom", 20.0f, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDisplay(1280, c.height);
        presentAndStartNext();
        zorvexgs::SetOsd(c.top, 0xC0402010u, c.alpha, c.bottom);
        const std::vector<Quad> quads = quadsOf(osdFrame());
        size_t at = 0;
        if (c.topShown) {
            ASSERT_LT(at, quads.size());
            const ImVec2 t = uiFont()->CalcTextSizeA(c.size, FLT_MAX, 0.0f, c.top);
            EXPECT_FLOAT_EQ(quads[at].max.x, t.x + 32.0f);
            EXPECT_FLOAT_EQ(quads[at].max.y, t.y + 26.0f);
            EXPECT_EQ(quads[at].col, c.topBoxColour);
            while (at + 1 < quads.size() && (quads[at + 1].col & 0x00FFFFFFu) == 0x00FFFFFFu) at++;
            at++;
        }
        if (c.bottomShown) {
            ASSERT_LT(at, quads.size());
            const ImVec2 t = uiFont()->CalcTextSizeA(c.size, FLT_MAX, 0.0f, c.bottom);
            const float y = static_cast<float>(c.height) - c.size - 20.0f;
            EXPECT_FLOAT_EQ(quads[at].min.x, 8.0f);
            EXPECT_FLOAT_EQ(quads[at].min.y, y - 6.0f);
            EXPECT_FLOAT_EQ(quads[at].max.x, t.x + 24.0f);
            EXPECT_FLOAT_EQ(quads[at].max.y, y + t.y + 6.0f);
            EXPECT_EQ(quads[at].col, 0x99000000u);
            ASSERT_LT(at + 1, quads.size());
            EXPECT_EQ(quads[at + 1].col, 0xFFFFFFFFu);
        } else {
            for (const Quad& q : quads) EXPECT_NE(q.col, 0x99000000u);
        }
        if (!c.topShown && !c.bottomShown) {
            EXPECT_TRUE(quads.empty());
        }
        nextFrame();
    }
}

TEST_F(ZorvexUiTest, WindowsScaleWithTheDisplayHeightAndStayInsideIt) {
    struct Case {
        u32 width, height;
        float askW, askH;
        float scale;
        ImVec2 size;
    };
    const Case cases[] = {
        {1280, 720, 2000, 2000, 0.8f, ImVec2(1256, 696)},
        {1280, 450, 100, 100, 0.7f, ImVec2(70, 70)},
        {1600, 900, 100, 100, 1.0f, ImVec2(100, 100)},
        {4000, 2000, 100, 100, 1.8f, ImVec2(180, 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // A fresh context for each: the size applies only on the frame the window first appears.
        open(kBuildResources, c.width, c.height);
        ImVec2 size(0, 0), pos(0, 0);
        float nextWidth = 0;
        g_menuBody = [&](const ZorvexGsUi* ui) {
            if (ui->UiBeginWindow("Options", nullptr, c.askW, c.askH)) {
                size = ImGui::GetWindowSize();
                pos = ImGui::GetWindowPos();
                entry<void (*)(float)>(ui, 27)(50.0f);
                nextWidth = ImGui::CalcItemWidth();
            }
            ui->UiEndWindow();
        };
        zorvexgs::SetMenu(menuThunk, nullptr);
        osdFrame();
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, c.scale);
        EXPECT_FLOAT_EQ(size.x, c.size.x);
        EXPECT_FLOAT_EQ(size.y, c.size.y);
        // Centred on the display.
        EXPECT_FLOAT_EQ(pos.x + size.x / 2, c.width / 2.0f);
        EXPECT_FLOAT_EQ(pos.y + size.y / 2, c.height / 2.0f);
        EXPECT_FLOAT_EQ(nextWidth, 50.0f * c.scale);
        nextFrame();
    }
}

TEST_F(ZorvexUiTest, WheelMovementsAddUpForOneFrameOnly) {
    ZorvexGsMenuInput input{};
    input.wheel = 1.0f;
    sendInput(input);
    input.wheel = 2.0f;
    sendInput(input);
    presentAndStartNext();
    EXPECT_FLOAT_EQ(ImGui::GetIO().MouseWheel, 3.0f);
    presentAndStartNext();
    EXPECT_FLOAT_EQ(ImGui::GetIO().MouseWheel, 0.0f);
}

TEST_F(ZorvexUiTest, InputReachesTheUiOnlyWhileAMenuIsInstalled) {
    int user = 0;
    zorvexgs::SetMenu(menuThunk, &user);
    ZorvexGsMenuInput input{};
    input.mouseX = 10.0f;
    input.mouseY = 20.0f;
    input.mouseButtons = 7;
    input.keys = 0x3FF;
    input.pad = 0xFF;
    sendInput(input);
    presentAndStartNext();
    ImGuiIO& io = ImGui::GetIO();
    const ImGuiKey keys[] = {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                             ImGuiKey_Enter,   ImGuiKey_Space,     ImGuiKey_Escape,    ImGuiKey_Tab};
    EXPECT_FLOAT_EQ(io.MousePos.x, 10.0f);
    EXPECT_FLOAT_EQ(io.MousePos.y, 20.0f);
    for (int b = 0; b < 3; b++) EXPECT_TRUE(io.MouseDown[b]) << b;
    for (ImGuiKey k : keys) EXPECT_TRUE(io.KeysDown[io.KeyMap[k]]) << k;
    EXPECT_TRUE(io.KeyShift);
    EXPECT_TRUE(io.KeyCtrl);
    const ImGuiNavInput pad[] = {ImGuiNavInput_DpadUp,   ImGuiNavInput_DpadDown, ImGuiNavInput_DpadLeft,
                                 ImGuiNavInput_DpadRight, ImGuiNavInput_Activate, ImGuiNavInput_Cancel,
                                 ImGuiNavInput_FocusPrev, ImGuiNavInput_FocusNext};
    for (ImGuiNavInput n : pad) EXPECT_FLOAT_EQ(io.NavInputs[n], 1.0f) << n;
    ImGuiManager::RenderOSD();
    EXPECT_EQ(g_seenUser, &user);

    // The host's last record still says "held": removing the menu must release everything anyway.
    zorvexgs::SetMenu(nullptr, nullptr);
    presentAndStartNext();
    EXPECT_FALSE(ImGui::IsMousePosValid(&io.MousePos));
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);
    for (int b = 0; b < 3; b++) EXPECT_FALSE(io.MouseDown[b]) << b;
    for (ImGuiKey k : keys) EXPECT_FALSE(io.KeysDown[io.KeyMap[k]]) << k;
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(io.KeyCtrl);
    for (ImGuiNavInput n : pad) EXPECT_FLOAT_EQ(io.NavInputs[n], 0.0f) << n;
}

TEST_F(ZorvexUiTest, TheTableHoldsTwentyNineEntriesAfterItsVersion) {
    const ZorvexGsUi* ui = zorvexgs::GetUiTable();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->version, 2u);
    static_assert(sizeof(ZorvexGsUi) == 8 + 29 * sizeof(void*));
    const auto* slots = reinterpret_cast<void* const*>(reinterpret_cast<const unsigned char*>(ui) + 8);
    for (int s = 0; s < 29; s++) EXPECT_NE(slots[s], nullptr) << "place " << s + 1;
    // The host sees the same table the callback gets.
    const ZorvexGsUi* seen = nullptr;
    g_menuBody = [&](const ZorvexGsUi* table) { seen = table; };
    zorvexgs::SetMenu(menuThunk, nullptr);
    ImGuiManager::RenderOSD();
    EXPECT_EQ(seen, ui);
    presentAndStartNext();
}

TEST_F(ZorvexUiTest, ComboWithNothingValidToShowDrawsNothing) {
    static const char* const kItems[] = {"Off", "On", nullptr};
    struct Case {
        const char* name;
        const char* const* items;
        int count;
        bool hasCurrent;
        int current;
        bool draws;
    };
    const Case cases[] = {
        {"null items", nullptr, 3, true, 0, false},
        {"negative count", kItems, -1, true, 0, false},
        {"current past the end", kItems, 3, true, 3, false},
        {"negative current", kItems, 3, true, -1, false},
        {"no items, null current", kItems, 0, false, 0, false},
        {"a null entry shows empty", kItems, 3, true, 2, true},
        {"null current starts at 0", kItems, 2, false, 0, true},
    };
    using Combo = int (*)(const char*, int*, const char* const*, int);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int current = c.current;
        int result = -1, drawn = -1;
        ImVec2 before, after;
        g_menuBody = [&](const ZorvexGsUi* ui) {
            if (ui->UiBeginWindow("Combo", nullptr, 400, 300)) {
                const int vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
                before = ImGui::GetCursorPos();
                result = entry<Combo>(ui, 21)("Mode", c.hasCurrent ? &current : nullptr, c.items, c.count);
                after = ImGui::GetCursorPos();
                drawn = ImGui::GetWindowDrawList()->VtxBuffer.Size - vertices;
            }
            ui->UiEndWindow();
        };
        zorvexgs::SetMenu(menuThunk, nullptr);
        osdFrame();
        nextFrame();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(drawn > 0, c.draws);
        EXPECT_EQ(after.y != before.y, c.draws);
    }
}

TEST_F(ZorvexUiTest, EntriesTakeNullTextsAndHiddenWindowsStayBalanced) {
    int closeFlag = 0;
    int visibleHidden = -1, visibleShown = -1, shownFlag = 7;
    g_menuBody = [&](const ZorvexGsUi* ui) {
        // Started hidden: nothing shows, and its UiEndWindow ends nothing.
        visibleHidden = ui->UiBeginWindow("Hidden", &closeFlag, 200, 200);
        ui->UiEndWindow();
        shownFlag = 1;
        visibleShown = ui->UiBeginWindow(nullptr, &shownFlag, 300, 200);
        ui->UiText(nullptr);
        ui->UiTextWrapped(nullptr);
        ui->UiTextDisabled(nullptr);
        ui->UiTextColored(0xFF00FF00u, nullptr);
        entry<void (*)(const char*)>(ui, 11)(nullptr);
        entry<void (*)(const char*)>(ui, 24)(nullptr);
        int (*checkbox)(const char*, int*) = entry<int (*)(const char*, int*)>(ui, 12);
        EXPECT_EQ(checkbox(nullptr, nullptr), 0);
        EXPECT_EQ(checkbox("", nullptr), 0);
        EXPECT_EQ(entry<int (*)(const char*)>(ui, 23)(nullptr), 0);
        EXPECT_EQ(entry<int (*)(const char*, int)>(ui, 22)(nullptr, 1), 0);
        entry<void (*)(int)>(ui, 28)(0);
        entry<void (*)()>(ui, 29)();
        entry<void (*)(int)>(ui, 28)(1);
        EXPECT_EQ(entry<int (*)(const char*)>(ui, 13)("Apply"), 0);
        entry<void (*)()>(ui, 29)();
        ui->UiEndWindow();
        // A stray end and a window left open do not break the frame.
        ui->UiEndWindow();
        ui->UiBeginWindow("Left open", nullptr, 100, 100);
    };
    zorvexgs::SetMenu(menuThunk, nullptr);
    osdFrame();
    nextFrame();
    EXPECT_EQ(visibleHidden, 0);
    EXPECT_EQ(closeFlag, 0);
    EXPECT_EQ(visibleShown, 1);
    EXPECT_EQ(shownFlag, 1);
}

TEST_F(ZorvexUiTest, TabsHeadingsAndIndentsShapeTheWindow) {
    int bar = -1, first = -1, second = -1, child = -1;
    float textHeight = 0, headingHeight = 0, indentStep = 0, indentBack = 0;
    g_menuBody = [&](const ZorvexGsUi* ui) {
        if (ui->UiBeginWindow("Tabs", nullptr, 600, 400)) {
            bar = entry<int (*)(const char*)>(ui, 3)("bar");
            if (bar) {
                first = entry<int (*)(const char*)>(ui, 5)("Video");
                if (first) entry<void (*)()>(ui, 6)();
                second = entry<int (*)(const char*)>(ui, 5)("Sound");
                if (second) entry<void (*)()>(ui, 6)();
                entry<void (*)()>(ui, 4)();
            }
            ui->UiText("Plain");
            textHeight = ImGui::GetItemRectSize().y;
            entry<void (*)(const char*)>(ui, 11)("Heading");
            headingHeight = ImGui::GetItemRectSize().y;
            const float x0 = ImGui::GetCursorPosX();
            entry<void (*)()>(ui, 25)();
            indentStep = ImGui::GetCursorPosX() - x0;
            entry<void (*)()>(ui, 26)();
            indentBack = ImGui::GetCursorPosX() - x0;
            child = entry<int (*)(const char*, float, float)>(ui, 17)("list", 200, 100);
            entry<void (*)()>(ui, 18)();
        }
        ui->UiEndWindow();
    };
    zorvexgs::SetMenu(menuThunk, nullptr);
    for (int f = 0; f < 2; f++) {
        osdFrame();
        nextFrame();
    }
    EXPECT_EQ(bar, 1);
    EXPECT_EQ(first, 1);  // the first tab is the selected one
    EXPECT_EQ(second, 0);
    EXPECT_EQ(child, 1);
    EXPECT_NEAR(headingHeight, textHeight * 1.35f, 1.0f);
    EXPECT_FLOAT_EQ(indentStep, ImGui::GetStyle().IndentSpacing);
    EXPECT_FLOAT_EQ(indentBack, 0.0f);
}

TEST_F(ZorvexUiTest, ACheckboxClickedWithThePointerStoresOneAndReturnsOne) {
    int value = 0;
    int pressed = 0;
    ImVec2 centre(0, 0);
    g_menuBody = [&](const ZorvexGsUi* ui) {
        if (ui->UiBeginWindow("Check", nullptr, 400, 300)) {
            pressed += entry<int (*)(const char*, int*)>(ui, 12)("Widescreen", &value);
            centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        }
        ui->UiEndWindow();
    };
    zorvexgs::SetMenu(menuThunk, nullptr);
    ZorvexGsMenuInput input{};
    // Input sent now reaches the frame after the current one: settle, hover, press, release, then
    // the frame that sees the release.
    const u32 buttons[] = {0, 0, 1, 0, 0};
    for (u32 b : buttons) {
        input.mouseX = centre.x;
        input.mouseY = centre.y;
        input.mouseButtons = b;
        sendInput(input);
        osdFrame();
        nextFrame();
    }
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(value, 1);
}

TEST_F(ZorvexUiTest, TheFontIsTheResourcesFolderRobotoOrTheBuiltInOne) {
    const std::string fontPath = kBuildResources + "/fonts/Roboto-Regular.ttf";
    if (std::filesystem::exists(fontPath)) {
        EXPECT_FLOAT_EQ(uiFont()->FontSize, 20.0f);
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
    }
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "zorvexgs_ui_fonts";
    std::filesystem::create_directories(dir / "broken" / "fonts");
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    // A tag and a table directory pointing past the end; a tag, one table inside the file, no glyphs.
    std::string pastEnd("true\x00\x01\x00\x00\x00\x00\x00\x00" "cmap\x00\x00\x00\x00\x00\x00\x00\x1C\x00\x00\x10\x00", 28);
    std::string noGlyphs("true\x00\x01\x00\x00\x00\x00\x00\x00" "abcd\x00\x00\x00\x00\x00\x00\x00\x1C\x00\x00\x00\x04xxxx", 32);
    const Case cases[] = {
        {"missing", ""},
        {"not a font", "hello, world"},
        {"tables past the end", pastEnd},
        {"no glyph tables", noGlyphs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "broken" / "fonts" / "Roboto-Regular.ttf");
        if (!c.bytes.empty()) {
            std::ofstream(dir / "broken" / "fonts" / "Roboto-Regular.ttf", std::ios::binary) << c.bytes;
        }
        open((dir / "broken").string(), 1280, 720);
        // Dear ImGui's built-in font is 13 pixels; text still draws with it.
        EXPECT_FLOAT_EQ(uiFont()->FontSize, 13.0f);
        zorvexgs::SetOsd("Readable", 0xFF000000u, 1.0f, nullptr);
        EXPECT_GT(quadsOf(osdFrame()).size(), 1u);
        nextFrame();
    }
    std::filesystem::remove_all(dir);
}

TEST_F(ZorvexUiTest, MenuAndTextMayChangeFromOtherThreadsWhileFramesRun) {
    g_menuBody = [](const ZorvexGsUi* ui) {
        if (ui->UiBeginWindow("Busy", nullptr, 300, 200)) ui->UiText("row");
        ui->UiEndWindow();
    };
    std::thread other([] {
        for (int i = 0; i < 2000; i++) {
            zorvexgs::SetOsd(i % 2 ? "odd" : "", 0xFF0000FFu, 0.5f, i % 3 ? "b" : nullptr);
            ZorvexGsMenuInput input{};
            input.wheel = 1.0f;
            input.keys = static_cast<u32>(i);
            sendInput(input);
            zorvexgs::SetMenu(i % 2 ? menuThunk : nullptr, nullptr);
        }
    });
    for (int f = 0; f < 200; f++) {
        osdFrame();
        nextFrame();
    }
    other.join();
}

}  // namespace
