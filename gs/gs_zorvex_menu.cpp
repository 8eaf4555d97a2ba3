// The options menu while the graphics library draws the game: the host hands its view over, and the
// library draws it with its own toolkit through drawMenu, called back on the worker inside Vsync.
#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"

#include <mutex>

namespace kivo::zorvexgs {
namespace {

// Guards the view against drawMenu's copy; showMenu also holds it across SetMenu. The library calls
// drawMenu without its own menu lock, so the two never nest the other way round.
std::mutex g_menuMutex;
MenuView g_menuView;
bool g_menuShown = false;

// The highlight of the selected row in the table's colour form (red in the lowest byte).
constexpr uint32_t kSelected = 0xFF8078E8u;

void drawMenu(const ZorvexGsUi* ui, void* /*user*/) {
    if (!ui || !ui->UiBeginWindow || !ui->UiEndWindow) return;
    MenuView view;
    {
        std::lock_guard<std::mutex> lock(g_menuMutex);
        view = g_menuView;
    }
    // Entries a library leaves empty draw nothing rather than take the worker down.
    auto text = [](void (*entry)(const char*), const std::string& s) {
        if (entry) entry(s.c_str());
    };
    int open = 1;
    if (ui->UiBeginWindow(view.title.c_str(), &open, 640.0f, 0.0f)) {
        for (const MenuRow& row : view.rows) {
            const std::string label = (row.selected ? "> " : "  ") + row.label;
            if (row.selected) {
                if (ui->UiTextColored) ui->UiTextColored(kSelected, label.c_str());
            } else {
                text(ui->UiText, label);
            }
            if (ui->UiSameLine) ui->UiSameLine();
            if (row.selected) {
                const std::string value = "<  " + row.value + "  >";
                if (ui->UiTextColored) ui->UiTextColored(kSelected, value.c_str());
            } else {
                text(ui->UiTextDisabled, row.value);
            }
        }
        if (ui->UiSeparator) ui->UiSeparator();
        if (!view.detail.empty()) text(ui->UiTextWrapped, view.detail);
        text(ui->UiTextDisabled, view.footer);
    }
    ui->UiEndWindow();
}

}  // namespace

void showMenu(const MenuView* view) {
    using detail::g_api;
    if (!g_api || !g_api->SetMenu) return;
    std::lock_guard<std::mutex> lock(g_menuMutex);
    if (view) {
        if (view != &g_menuView) g_menuView = *view;
        if (!g_menuShown) {
            g_menuShown = true;
            g_api->SetMenu(drawMenu, nullptr);
        }
    } else if (g_menuShown) {
        g_menuShown = false;
        g_api->SetMenu(nullptr, nullptr);
    }
}

}  // namespace kivo::zorvexgs
