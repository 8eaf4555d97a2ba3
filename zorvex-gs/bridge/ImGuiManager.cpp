#include "bridge/ImGuiManager.h"

#include "bridge/HostStubs.h"
#include "common/FileSystem.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Menu state: written by SetMenu and MenuInput from any thread, read once per frame by the worker.
std::mutex g_menuMutex;
zorvexgs::MenuDrawFn g_menuDraw = nullptr;
void* g_menuUser = nullptr;
ZorvexGsMenuInput g_menuInput{};
float g_menuWheel = 0.0f;

std::mutex g_osdMutex;
std::string g_osdTop;
u32 g_osdTopRgba = 0;
float g_osdTopAlpha = 0.0f;
std::string g_osdBottom;

ImGuiContext* g_context = nullptr;
ImFont* g_osdFont = nullptr;
// The UI scale the last UiBeginWindow chose; UiSetNextWidth scales by it.
float g_uiScale = 1.0f;
// Whether each open UiBeginWindow really began a Dear ImGui window (a window the host starts hidden
// does not), so UiEndWindow ends only what was begun.
std::vector<bool> g_windowStack;

constexpr float kFontSize = 20.0f;

// The host's key bits in order, each at its own slot of io.KeysDown.
constexpr ImGuiKey kKeyOrder[] = {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow,
                                  ImGuiKey_Enter,   ImGuiKey_Space,     ImGuiKey_Escape,    ImGuiKey_Tab};
constexpr int kShiftBit = 8;
constexpr int kCtrlBit = 9;
// The gamepad bits drive navigation inputs: d-pad, face down activates, face right cancels, the
// shoulders move between windows.
constexpr ImGuiNavInput kPadOrder[] = {ImGuiNavInput_DpadUp,   ImGuiNavInput_DpadDown, ImGuiNavInput_DpadLeft,
                                       ImGuiNavInput_DpadRight, ImGuiNavInput_Activate, ImGuiNavInput_Cancel,
                                       ImGuiNavInput_FocusPrev, ImGuiNavInput_FocusNext};

const char* orEmpty(const char* text) { return text ? text : ""; }

// Widgets take their identifier from the label, and Dear ImGui stops the process on an empty one at
// a window's root; "##" draws no text and still gives the widget an identifier of its own.
const char* labelOf(const char* label) { return (label && label[0]) ? label : "##"; }

ImVec2 displaySizeFromWindow() {
    const WindowInfo wi = zorvexgs::GetRenderWindow();
    return ImVec2(static_cast<float>(std::max<u32>(wi.surface_width, 1)),
                  static_cast<float>(std::max<u32>(wi.surface_height, 1)));
}

void applyStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(16, 14);
    style.WindowRounding = 4;
    style.FrameRounding = 3;
    style.ItemSpacing = ImVec2(10, 8);
    style.TabRounding = 3;
    ImVec4* c = style.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.07f, 0.07f, 0.08f, 0.94f);
    c[ImGuiCol_FrameBg] = ImVec4(0.14f, 0.14f, 0.16f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.24f, 0.12f, 0.11f, 1.0f);
    c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.12f, 0.06f, 0.05f, 1.0f);
    c[ImGuiCol_TitleBgActive] = ImVec4(0.45f, 0.07f, 0.05f, 1.0f);
    const ImVec4 accent(0.89f, 0.20f, 0.16f, 1.0f);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] = c[ImGuiCol_TabHovered] = accent;
    c[ImGuiCol_Button] = ImVec4(0.30f, 0.31f, 0.33f, 1.0f);
    // This Dear ImGui names the selected tab TabActive and the navigation cursor NavHighlight.
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_TabActive] = ImVec4(0.79f, 0.12f, 0.09f, 1.0f);
    c[ImGuiCol_Header] = ImVec4(0.30f, 0.09f, 0.07f, 1.0f);
    c[ImGuiCol_Tab] = ImVec4(0.18f, 0.10f, 0.09f, 1.0f);
    c[ImGuiCol_NavHighlight] = ImVec4(0.91f, 0.75f, 0.16f, 1.0f);
}

// Only a file that starts like a TrueType or OpenType font reaches the rasteriser: this Dear ImGui
// stops the process on data it cannot parse instead of failing the load.
// The rasteriser also trusts the table directory, so every table must lie inside the file.
bool looksLikeFont(const std::vector<u8>& data) {
    if (data.size() < 12) return false;
    static const u8 kTags[][4] = {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}};
    if (std::none_of(std::begin(kTags), std::end(kTags),
                     [&](const u8* tag) { return std::memcmp(data.data(), tag, 4) == 0; }))
        return false;
    auto be16 = [&](size_t at) { return static_cast<u32>(data[at] << 8 | data[at + 1]); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    const size_t tables = be16(4);
    if (tables == 0 || 12 + tables * 16 > data.size()) return false;
    for (size_t t = 0; t < tables; t++) {
        const u64 offset = be32(12 + t * 16 + 8);
        const u64 length = be32(12 + t * 16 + 12);
        if (offset + length > data.size()) return false;
    }
    return true;
}

void loadFont() {
    ImGuiIO& io = ImGui::GetIO();
    g_osdFont = nullptr;
    const std::string path = EmuFolders::Resources + "/fonts/Roboto-Regular.ttf";
    if (std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str()); data && looksLikeFont(*data)) {
        // The atlas owns and frees the copy.
        void* copy = IM_ALLOC(data->size());
        std::memcpy(copy, data->data(), data->size());
        g_osdFont = io.Fonts->AddFontFromMemoryTTF(copy, static_cast<int>(data->size()), kFontSize);
        if (g_osdFont && !io.Fonts->Build()) {
            io.Fonts->Clear();
            g_osdFont = nullptr;
        }
    }
    if (!g_osdFont) g_osdFont = io.Fonts->AddFontDefault();
    // Building the atlas here lets frames start before any device has uploaded it.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

void applyMenuInput() {
    zorvexgs::MenuDrawFn draw;
    ZorvexGsMenuInput input;
    float wheel;
    {
        std::lock_guard<std::mutex> lock(g_menuMutex);
        draw = g_menuDraw;
        input = g_menuInput;
        wheel = g_menuWheel;
        g_menuWheel = 0.0f;
    }
    ImGuiIO& io = ImGui::GetIO();
    if (draw) {
        io.MousePos = ImVec2(input.mouseX, input.mouseY);
        for (int b = 0; b < 3; b++) io.MouseDown[b] = (input.mouseButtons >> b) & 1;
        for (size_t k = 0; k < std::size(kKeyOrder); k++) io.KeysDown[k] = (input.keys >> k) & 1;
        io.KeyShift = (input.keys >> kShiftBit) & 1;
        io.KeyCtrl = (input.keys >> kCtrlBit) & 1;
        for (size_t p = 0; p < std::size(kPadOrder); p++)
            io.NavInputs[kPadOrder[p]] = ((input.pad >> p) & 1) ? 1.0f : 0.0f;
    } else {
        // A removed menu must never leave a key held or the pointer over a widget.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        for (int b = 0; b < 3; b++) io.MouseDown[b] = false;
        for (size_t k = 0; k < std::size(kKeyOrder); k++) io.KeysDown[k] = false;
        io.KeyShift = io.KeyCtrl = false;
        for (size_t p = 0; p < std::size(kPadOrder); p++) io.NavInputs[kPadOrder[p]] = 0.0f;
    }
    if (wheel != 0.0f) io.MouseWheel += wheel;
}

void startFrame() {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    applyMenuInput();
    g_windowStack.clear();
    ImGui::NewFrame();
}

// The host's menu may leave windows or groups open; close them so the frame still ends cleanly.
void recoverAfterMenu() {
    while (!g_windowStack.empty()) {
        if (g_windowStack.back()) ImGui::End();
        g_windowStack.pop_back();
    }
    ImGui::ErrorCheckEndFrameRecover(nullptr, nullptr);
}

void drawOsd() {
    std::string top, bottom;
    u32 rgba;
    float alpha;
    {
        std::lock_guard<std::mutex> lock(g_osdMutex);
        top = g_osdTop;
        bottom = g_osdBottom;
        rgba = g_osdTopRgba;
        alpha = g_osdTopAlpha;
    }
    const bool showTop = !top.empty() && alpha > 0.0f;
    if (!showTop && bottom.empty()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImFont* font = g_osdFont ? g_osdFont : ImGui::GetFont();
    const float size = std::max(std::floor(display.y / 36.0f), 16.0f);
    ImDrawList* list = ImGui::GetForegroundDrawList();
    if (showTop) {
        const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0.0f, top.c_str());
        const u32 boxAlpha = static_cast<u32>(static_cast<float>(rgba >> 24) * alpha);
        list->AddRectFilled(ImVec2(16, 14), ImVec2(t.x + 32, t.y + 26), (rgba & 0x00FFFFFFu) | (boxAlpha << 24));
        const u32 textAlpha = static_cast<u32>(255.0f * alpha);
        list->AddText(font, size, ImVec2(24, 20), 0x00FFFFFFu | (textAlpha << 24), top.c_str());
    }
    if (!bottom.empty()) {
        const float y = display.y - size - 20.0f;
        const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0.0f, bottom.c_str());
        list->AddRectFilled(ImVec2(8, y - 6), ImVec2(t.x + 24, y + t.y + 6), 0x99000000u);
        list->AddText(font, size, ImVec2(16, y), 0xFFFFFFFFu, bottom.c_str());
    }
}

// The table's entries.

int UiBeginWindow(const char* title, int* open, float width, float height) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float k = std::clamp(display.y / 900.0f, 0.7f, 1.8f);
    ImGui::GetIO().FontGlobalScale = k;
    g_uiScale = k;
    if (open && *open == 0) {
        // Started hidden: nothing begins, and the paired UiEndWindow ends nothing.
        g_windowStack.push_back(false);
        return 0;
    }
    const ImVec2 size(std::min(width * k, display.x - 24.0f), std::min(height * k, display.y - 24.0f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Dear ImGui refuses an empty window name; "##" keeps the title bar empty.
    const char* name = (title && title[0]) ? title : "##zorvexgs-menu";
    bool shown = true;
    const bool visible = ImGui::Begin(name, open ? &shown : nullptr, ImGuiWindowFlags_NoCollapse);
    if (open) *open = shown ? 1 : 0;
    g_windowStack.push_back(true);
    return visible ? 1 : 0;
}

void UiEndWindow() {
    if (g_windowStack.empty()) return;
    if (g_windowStack.back()) ImGui::End();
    g_windowStack.pop_back();
}

int UiBeginTabBar(const char* id) { return ImGui::BeginTabBar(labelOf(id)) ? 1 : 0; }
void UiEndTabBar() { ImGui::EndTabBar(); }
int UiBeginTab(const char* label) { return ImGui::BeginTabItem(labelOf(label)) ? 1 : 0; }
void UiEndTab() { ImGui::EndTabItem(); }
void UiText(const char* text) { ImGui::TextUnformatted(orEmpty(text)); }
void UiTextWrapped(const char* text) { ImGui::TextWrapped("%s", orEmpty(text)); }
void UiTextDisabled(const char* text) { ImGui::TextDisabled("%s", orEmpty(text)); }

void UiTextColored(u32 rgba, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgba);
    ImGui::TextUnformatted(orEmpty(text));
    ImGui::PopStyleColor();
}

void UiHeading(const char* text) {
    // Without a per-call font size the window's font scale stands in for it.
    ImGui::SetWindowFontScale(1.35f);
    ImGui::TextUnformatted(orEmpty(text));
    ImGui::SetWindowFontScale(1.0f);
}

int UiCheckbox(const char* label, int* value) {
    bool checked = value && *value != 0;
    if (!ImGui::Checkbox(labelOf(label), &checked)) return 0;
    if (value) *value = checked ? 1 : 0;
    return 1;
}

int UiButton(const char* label) { return ImGui::Button(labelOf(label)) ? 1 : 0; }
void UiSameLine() { ImGui::SameLine(); }
void UiSeparator() { ImGui::Separator(); }
void UiSpacing() { ImGui::Spacing(); }
int UiBeginChild(const char* id, float width, float height) {
    return ImGui::BeginChild(labelOf(id), ImVec2(width, height), true) ? 1 : 0;
}
void UiEndChild() { ImGui::EndChild(); }
void UiPushId(int id) { ImGui::PushID(id); }
void UiPopId() { ImGui::PopID(); }

int UiCombo(const char* label, int* current, const char* const* items, int count) {
    int selected = current ? *current : 0;
    // Nothing valid to show: no list, a negative count, or a selection outside it.
    if (!items || count < 0 || selected < 0 || selected >= count) return 0;
    auto getter = [](void* data, int idx, const char** out) {
        *out = orEmpty(static_cast<const char* const*>(data)[idx]);
        return true;
    };
    if (!ImGui::Combo(labelOf(label), &selected, getter, const_cast<char**>(items), count)) return 0;
    if (current) *current = selected;
    return 1;
}

int UiRadio(const char* label, int active) { return ImGui::RadioButton(labelOf(label), active != 0) ? 1 : 0; }
int UiSmallButton(const char* label) { return ImGui::SmallButton(labelOf(label)) ? 1 : 0; }

void UiSeparatorText(const char* text) {
    ImGui::Separator();
    ImGui::TextUnformatted(orEmpty(text));
}

void UiIndent() { ImGui::Indent(); }
void UiUnindent() { ImGui::Unindent(); }
void UiSetNextWidth(float width) {
    if (width > 0.0f) ImGui::SetNextItemWidth(width * g_uiScale);
}
// Always a group, enabled or not, so the paired UiEndDisabled has one to end.
void UiBeginDisabled(int disabled) { ImGui::BeginDisabled(disabled != 0); }
void UiEndDisabled() { ImGui::EndDisabled(); }

// Fills one slot of the shared table whether the header types it or keeps it as an opaque pointer.
template <typename F>
struct Slot {
    F fn;
    template <typename T>
    operator T() const {
        if constexpr (std::is_same_v<T, void*>) {
            return reinterpret_cast<void*>(fn);
        } else {
            static_assert(std::is_same_v<T, F>, "a UI slot's type differs from its entry");
            return fn;
        }
    }
};
template <typename F>
Slot(F) -> Slot<F>;

const ZorvexGsUi g_ui = {
    ZORVEXGS_UI_VERSION,
    Slot{&UiBeginWindow}, Slot{&UiEndWindow}, Slot{&UiBeginTabBar}, Slot{&UiEndTabBar},
    Slot{&UiBeginTab}, Slot{&UiEndTab}, Slot{&UiText}, Slot{&UiTextWrapped},
    Slot{&UiTextDisabled}, Slot{&UiTextColored}, Slot{&UiHeading}, Slot{&UiCheckbox},
    Slot{&UiButton}, Slot{&UiSameLine}, Slot{&UiSeparator}, Slot{&UiSpacing},
    Slot{&UiBeginChild}, Slot{&UiEndChild}, Slot{&UiPushId}, Slot{&UiPopId},
    Slot{&UiCombo}, Slot{&UiRadio}, Slot{&UiSmallButton}, Slot{&UiSeparatorText},
    Slot{&UiIndent}, Slot{&UiUnindent}, Slot{&UiSetNextWidth}, Slot{&UiBeginDisabled},
    Slot{&UiEndDisabled},
};

}  // namespace

void zorvexgs::SetMenu(MenuDrawFn draw, void* user) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    g_menuDraw = draw;
    g_menuUser = user;
}

void zorvexgs::MenuInput(const ZorvexGsMenuInput* input) {
    if (!input) return;
    std::lock_guard<std::mutex> lock(g_menuMutex);
    g_menuWheel += input->wheel;
    g_menuInput = *input;
}

void zorvexgs::SetOsd(const char* top, u32 rgba, float alpha, const char* bottom) {
    // NaN compares false both ways and would survive a plain clamp; it hides the line instead.
    const float clamped = alpha > 1.0f ? 1.0f : (alpha >= 0.0f ? alpha : 0.0f);
    std::lock_guard<std::mutex> lock(g_osdMutex);
    g_osdTop = orEmpty(top);
    g_osdBottom = orEmpty(bottom);
    g_osdTopRgba = rgba;
    g_osdTopAlpha = clamped;
}

const ZorvexGsUi* zorvexgs::GetUiTable() { return &g_ui; }

bool ImGuiManager::Initialize() {
    if (!g_context) {
        g_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(g_context);
        ImGuiIO& io = ImGui::GetIO();
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
        io.IniFilename = nullptr;
        for (size_t k = 0; k < std::size(kKeyOrder); k++) io.KeyMap[kKeyOrder[k]] = static_cast<int>(k);
        applyStyle();
        io.DisplayFramebufferScale = ImVec2(1, 1);
        loadFont();
    }
    ImGui::SetCurrentContext(g_context);
    ImGui::GetIO().DisplaySize = displaySizeFromWindow();
    startFrame();
    return true;
}

void ImGuiManager::Shutdown(bool) {
    if (!g_context) return;
    ImGui::DestroyContext(g_context);
    g_context = nullptr;
    g_osdFont = nullptr;
    g_windowStack.clear();
}

void ImGuiManager::WindowResized() {
    if (!g_context) return;
    ImGui::SetCurrentContext(g_context);
    ImGui::GetIO().DisplaySize = displaySizeFromWindow();
}

void ImGuiManager::NewFrame() {
    if (!g_context) return;
    ImGui::SetCurrentContext(g_context);
    startFrame();
}

void ImGuiManager::SkipFrame() {
    if (!g_context) return;
    ImGui::SetCurrentContext(g_context);
    ImGui::EndFrame();
    startFrame();
}

void ImGuiManager::RenderOSD() {
    if (!g_context) return;
    ImGui::SetCurrentContext(g_context);
    zorvexgs::MenuDrawFn draw;
    void* user;
    {
        std::lock_guard<std::mutex> lock(g_menuMutex);
        draw = g_menuDraw;
        user = g_menuUser;
    }
    if (draw) {
        draw(&g_ui, user);
        recoverAfterMenu();
    }
    drawOsd();
}

void ImGuiManager::RequestScaleUpdate() {}
void ImGuiManager::ReloadFonts() {}
void FullscreenUI::Render() {}
const void* ImGuiFreeType::GetFontLoader() { return nullptr; }
