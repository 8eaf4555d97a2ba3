// The UI drawn over the game picture: the host's menu (a drawing callback fed the version-2 table of
// UI functions) and two lines of on-screen text. SetMenu, MenuInput and SetOsd may come from any
// thread; everything else, and every Dear ImGui call, runs on the thread that drives Vsync.
#pragma once

#include "common/Types.h"

#include "zorvexgs_api.h"

// MenuInput copies the host's record whole; its layout is the interface.
static_assert(sizeof(ZorvexGsMenuInput) == 24);

namespace zorvexgs {

using MenuDrawFn = void (*)(const ZorvexGsUi* ui, void* user);

void SetMenu(MenuDrawFn draw, void* user);
void MenuInput(const ZorvexGsMenuInput* input);
void SetOsd(const char* top, u32 rgba, float alpha, const char* bottom);

// The one UI table handed to the callback.
const ZorvexGsUi* GetUiTable();

}  // namespace zorvexgs

namespace ImGuiManager {
bool Initialize();
void Shutdown(bool clear_state);
void WindowResized();
void NewFrame();
void SkipFrame();
void RenderOSD();
void RequestScaleUpdate();
void ReloadFonts();
}  // namespace ImGuiManager

namespace FullscreenUI {
void Render();
}  // namespace FullscreenUI

namespace ImGuiFreeType {
// No FreeType loader: Dear ImGui's own TrueType rasteriser draws the fonts.
const void* GetFontLoader();
}  // namespace ImGuiFreeType
