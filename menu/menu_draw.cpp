// The options menu's frame: hooks, opening and closing, browsing with keyboard or pad, key capture,
// the saves at fixed points, and the drawing (host overlay) or the hand-over to an external display.
// Main thread only; every key and button test is an edge of this frame.
#include "menu/kivo_menu.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "input/pad_window.h"
#include "menu/menu_registry.h"

namespace kivo_menu {
namespace {

// Navigation state, main thread only.
std::string g_page;
// Index into the whole page's options, not into the rows on screen.
size_t g_selected = 0;
// While set, updateAndDraw reads keys for a binding, and browsing and closing are suspended.
bool g_capturing = false;
// Set once an external display has accepted a frame; closing then owes it a call with null.
bool g_externalShown = false;
// The last value of stickDirection that was acted on, 0 for the centre.
int g_stickLatch = 0;
// Set on the first frame, so KIVO_MENU_OPEN can open the menu once and does not reopen it after
// the user closes it.
bool g_openedFromEnv = false;

constexpr host::Color kBright{226, 218, 200, 255};
constexpr host::Color kDim{150, 142, 128, 255};
constexpr host::Color kAccent{110, 96, 80, 255};
constexpr size_t kVisibleRows = 12;

// The font is chosen on the first call and kept, so a later change of the variable has no effect.
// An unset or empty variable, or a path with no file, gives the default font.
host::FontId menuFont() {
    static const host::FontId font = [] {
        const char* path = std::getenv("KIVO_MENU_FONT");
        if (path && *path && host::FileExists(path)) return host::LoadFontEx(path, 48);
        return host::GetFontDefault();
    }();
    return font;
}

struct Controls {
    bool up = false, down = false, left = false, right = false, confirm = false, back = false;
};

// Deflections up to 0.6 count as centre. The vertical axis is tested first, so a diagonal such as
// x 0.7, y -0.7 is up, not right.
int stickDirection(int pad) {
    const float y = host::GetGamepadAxisMovement(pad, host::GAMEPAD_AXIS_LEFT_Y);
    const float x = host::GetGamepadAxisMovement(pad, host::GAMEPAD_AXIS_LEFT_X);
    if (y < -0.6f) return 1;
    if (y > 0.6f) return 2;
    if (x < -0.6f) return 3;
    if (x > 0.6f) return 4;
    return 0;
}

// Merges keyboard and pad into one set of edges, so pressing the same direction on both in one
// frame still moves one step. The stick latch is updated only here, so it stands still while a key
// is captured.
Controls browseControls(bool padInUse, int pad) {
    Controls c;
    c.up = host::IsKeyPressed(host::KEY_UP);
    c.down = host::IsKeyPressed(host::KEY_DOWN);
    c.left = host::IsKeyPressed(host::KEY_LEFT);
    c.right = host::IsKeyPressed(host::KEY_RIGHT);
    c.confirm = host::IsKeyPressed(host::KEY_ENTER) || host::IsKeyPressed(host::KEY_KP_ENTER);
    c.back = host::IsKeyPressed(host::KEY_ESCAPE);
    if (padInUse) {
        c.up = c.up || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_LEFT_FACE_UP);
        c.down = c.down || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_LEFT_FACE_DOWN);
        c.left = c.left || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_LEFT_FACE_LEFT);
        c.right = c.right || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_LEFT_FACE_RIGHT);
        c.confirm = c.confirm || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN);
        c.back = c.back || host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT);
        // Holding the stick moves once; back at the centre it is armed again.
        const int direction = stickDirection(pad);
        // Going straight from up (1) to right (4) counts as a new move. The return to 0 updates
        // the latch but matches no direction.
        if (direction != g_stickLatch) {
            g_stickLatch = direction;
            c.up = c.up || direction == 1;
            c.down = c.down || direction == 2;
            c.left = c.left || direction == 3;
            c.right = c.right || direction == 4;
        }
    }
    return c;
}

std::string valueText(const Option& option) {
    // Tested before get is called, so a link needs no getter.
    if (!option.opensPage.empty()) return ">";
    const int v = option.get();
    // An index outside the choices shows as "?" and is not used to read the vector: with two
    // choices, 2 and -1 both end here.
    if (v < 0 || v >= static_cast<int>(option.choices.size())) return "?";
    return option.choices[v];
}

std::string footerText(bool padInUse, bool mainPage) {
    if (g_capturing) return "Press a key";
    if (padInUse) {
        return mainPage ? "Up/Down: choose    Left/Right or Cross: change    Circle or L3: close"
                        : "Up/Down: choose    Left/Right or Cross: change    Circle: back    L3: close";
    }
    return mainPage ? "Up/Down: choose    Left/Right or Enter: change    Esc or F2: close"
                    : "Up/Down: choose    Enter: change key    Left/Right: step    Esc: back    F2: close";
}

void drawHint(float width, float height, bool padInUse) {
    // 26 pixels on a 1080-line picture. Below 648 lines the factor stops at 0.6, so the text does
    // not go under 15.6 pixels.
    const float f = std::max(height / 1080.0f, 0.6f) * 26.0f;
    const std::string text = padInUse ? "SELECT   Options" : "F2   Options";
    const host::FontId font = menuFont();
    const host::Vector2 size = host::MeasureTextEx(font, text, f, 1.0f);
    // Measured first, because the hint is placed from the right edge and the pad and keyboard
    // texts differ in width.
    const float x = width - size.x - 1.5f * f;
    const float y = height - 2.2f * f;
    host::DrawRectangleRounded({x - 0.6f * f, y - 0.35f * f, size.x + 1.2f * f, 1.7f * f}, 0.3f, 6, {10, 9, 9, 170});
    host::DrawTextEx(font, text, {x, y}, f, 1.0f, {226, 218, 200, 230});
}

// Text no wider than `limit`: its size shrinks when it would be wider. The letter spacing does not
// shrink with the glyphs, so the glyphs alone take the width the spacing leaves.
float fittedSize(host::FontId font, const std::string& text, float size, float limit) {
    const float width = host::MeasureTextEx(font, text, size, 1.0f).x;
    if (width <= limit || width <= 0.0f) return size;
    // Measuring again with no spacing isolates the part of the width that does not scale.
    const float spacing = width - host::MeasureTextEx(font, text, size, 0.0f).x;
    const float glyphs = width - spacing;
    // Here the spacing alone fills the limit, or there are no glyphs to scale. The formula below
    // would give a zero or negative size or divide by zero, so the whole width is scaled in
    // proportion.
    if (glyphs <= 0.0f || limit <= spacing) return size * limit / width;
    // Size 22, width 500 of which 100 is spacing, limit 400: 22 * (400 - 100) / 400 = 16.5. The
    // glyphs then take 300 and the spacing still 100.
    return size * (limit - spacing) / glyphs;
}

// What drawMenu shows. visible points into the registry's options, so a Frame may be used only
// while the registry lock is held. first is the page index of visible[0], and count is the page's
// total, which can exceed the rows shown.
struct Frame {
    std::string title;
    std::string detail;
    std::string footer;
    std::vector<Option*> visible;
    size_t first = 0;
    size_t count = 0;
};

void drawMenu(const Frame& frame, float width, float height) {
    const host::FontId font = menuFont();
    const float s = std::max(height / 1080.0f, 0.6f);
    const float T = 46.0f * s, R = 30.0f * s, S = 22.0f * s;
    const float rows = static_cast<float>(frame.visible.size());
    const float Wp = std::min(880.0f * s, 0.8f * width);
    // The height follows the rows shown. At 1080 lines, 12 rows give 558 + 101.2 + 88 = 747.2
    // pixels, so a full window still fits the picture.
    const float Hp = rows * 1.55f * R + 2.2f * T + 4.0f * S;
    const float X0 = (width - Wp) / 2.0f;
    const float Y0 = (height - Hp) / 2.0f;

    // Painted first to dim the game picture; what follows is drawn over it.
    host::DrawRectangle(0, 0, static_cast<int>(width), static_cast<int>(height), {0, 0, 0, 120});
    host::DrawRectangleRounded({X0, Y0, Wp, Hp}, 0.04f, 8, {10, 9, 9, 232});
    host::DrawRectangleRoundedLinesEx({X0, Y0, Wp, Hp}, 0.04f, 8, 2.0f * s, kAccent);

    const float titleWidth = host::MeasureTextEx(font, frame.title, T, 1.0f).x;
    host::DrawTextEx(font, frame.title, {X0 + (Wp - titleWidth) / 2.0f, Y0 + 0.5f * T}, T, 1.0f, kBright);
    host::DrawLineEx({X0 + 0.2f * Wp, Y0 + 1.75f * T}, {X0 + 0.8f * Wp, Y0 + 1.75f * T}, 1.5f * s, kAccent);

    float y = Y0 + 2.2f * T;
    const float valueRight = X0 + Wp - 48.0f * s;
    for (size_t i = 0; i < frame.visible.size(); ++i) {
        const Option& option = *frame.visible[i];
        // i counts rows on screen and g_selected counts options on the page, so first has to be
        // added before comparing.
        const bool selected = frame.first + i == g_selected;
        std::string value = valueText(option);
        if (selected) {
            host::DrawRectangle(static_cast<int>(X0 + 24.0f * s), static_cast<int>(y - 0.2f * R),
                                static_cast<int>(Wp - 48.0f * s), static_cast<int>(1.4f * R), {176, 38, 52, 70});
            // The arrows show that left and right step the value. A link keeps its plain ">", as
            // it has nothing to step.
            if (option.opensPage.empty()) value = g_capturing ? "press a key..." : "<  " + value + "  >";
        }
        host::DrawTextEx(font, option.label, {X0 + 48.0f * s, y}, R, 1.0f, selected ? kBright : kDim);
        const float valueWidth = host::MeasureTextEx(font, value, R, 1.0f).x;
        // Values end at a common right edge, so each one starts its own measured width to the left
        // of it.
        host::DrawTextEx(font, value, {valueRight - valueWidth, y}, R, 1.0f,
                         selected ? host::Color{232, 120, 128, 255} : kDim);
        y += 1.55f * R;
    }

    // Shown only when the page does not fit, to tell that more rows exist. It counts from one:
    // index 6 of 15 reads "7 / 15".
    if (frame.count > kVisibleRows) {
        const std::string position = std::to_string(g_selected + 1) + " / " + std::to_string(frame.count);
        const float w = host::MeasureTextEx(font, position, S, 1.0f).x;
        host::DrawTextEx(font, position, {valueRight - w, Y0 + 0.7f * T}, S, 1.0f, kDim);
    }
    // The panel's width less a margin of 48 scaled pixels on both sides, the same margin the
    // labels use.
    const float limit = Wp - 96.0f * s;
    if (!frame.detail.empty()) {
        const float size = fittedSize(font, frame.detail, S, limit);
        host::DrawTextEx(font, frame.detail, {X0 + 48.0f * s, y + 0.6f * S}, size, 1.0f, g_capturing ? kBright : kDim);
    }
    const float footerSize = fittedSize(font, frame.footer, S, limit);
    const float footerWidth = host::MeasureTextEx(font, frame.footer, footerSize, 1.0f).x;
    host::DrawTextEx(font, frame.footer, {X0 + (Wp - footerWidth) / 2.0f, Y0 + Hp - 1.6f * S}, footerSize, 1.0f,
                     kDim);
}

// Index of the link to `page` among the main page's options (the last one when several match).
size_t linkPosition(const std::vector<Option>& options, const std::string& page) {
    // index advances only over main-page options, so it matches the row numbers updateAndDraw
    // builds for that page. With main-page options A and B and another page's option between them,
    // B is 1, not 2. Without a match the result is 0, the first row.
    size_t index = 0, found = 0;
    for (const Option& option : options) {
        if (!option.page.empty()) continue;
        if (option.opensPage == page) found = index;
        ++index;
    }
    return found;
}

}  // namespace

namespace detail {
// Puts back the navigation state of a fresh start, so the next frame looks at KIVO_MENU_OPEN
// again. The registry, the open state and the chosen font are not touched.
void resetNavigationForTests() {
    g_page.clear();
    g_selected = 0;
    g_capturing = false;
    g_externalShown = false;
    g_stickLatch = 0;
    g_openedFromEnv = false;
}
}  // namespace detail

// One frame runs in stages: hooks, opening or closing, then key capture or browsing, then the
// picture. Input is handled before the picture is built, so a changed value shows in the same
// frame. From the page lookup to the end the registry lock is held, because the option pointers
// must stay valid through drawing.
void updateAndDraw(float width, float height) {
    detail::Registry& r = detail::registry();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Copied under the lock and run without it, so a hook may itself register options or
        // hooks. A hook added meanwhile first runs on the next frame.
        hooks = r.frameHooks;
    }
    for (auto& hook : hooks) hook();

    // kivoActiveGamepad can be negative when no pad is active. The clamp keeps pad usable as an
    // index, and padInUse guards the button reads.
    const int pad = std::max(kivoActiveGamepad(), 0);
    const bool padInUse = kivoActiveGamepad() >= 0 && host::IsGamepadAvailable(pad);
    const bool toggle =
        host::IsKeyPressed(host::KEY_F2) || (padInUse && host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_LEFT_THUMB));

    // Done before the open test below, so the menu already appears in this frame.
    if (!g_openedFromEnv) {
        g_openedFromEnv = true;
        const char* open = std::getenv("KIVO_MENU_OPEN");
        if (open && open[0] == '1') setOpen(true);
    }

    const bool backPressed = host::IsKeyPressed(host::KEY_ESCAPE) ||
                             (padInUse && host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT));
    // Opening falls through to the code below and draws at once. Closing is an else branch, so the
    // press that opens the menu cannot also close it.
    if (!isOpen()) {
        if (toggle) {
            setOpen(true);
        } else if (r.contextHint && padInUse && host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_MIDDLE_LEFT)) {
            setOpen(true);
        } else {
            if (r.contextHint) drawHint(width, height, padInUse);
            return;
        }
    } else if (!g_capturing && (toggle || (backPressed && g_page.empty()))) {
        // F2 or L3 closes from whichever page is open, while back closes only from the main page;
        // elsewhere the browsing code turns it into a step up. During a capture neither applies,
        // so Esc can cancel the capture. setOpen runs under the registry lock here and so must not
        // take it.
        std::lock_guard<std::mutex> lock(r.mutex);
        detail::saveSettingsLocked();
        setOpen(false);
        g_page.clear();
        // A display that has not accepted a frame since the menu opened gets no closing call.
        if (g_externalShown && r.external) r.external(nullptr);
        g_externalShown = false;
        return;
    }

    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<Option*> pageOptions;
    // Pointers into r.options hold because the lock keeps other threads from adding options, which
    // could move the vector's elements.
    for (Option& option : r.options) {
        if (option.page == g_page) pageOptions.push_back(&option);
    }
    // Must come before the lines below: with no options, size() - 1 would wrap around and the row
    // steps would divide by zero. The menu stays open and shows the main page from the next frame.
    if (pageOptions.empty()) {
        g_page.clear();
        return;
    }
    // g_selected may come from a longer page, for instance after closing on one, so it is brought
    // back into range.
    g_selected = std::min(g_selected, pageOptions.size() - 1);
    const size_t count = pageOptions.size();

    if (g_capturing) {
        Option& option = *pageOptions[g_selected];
        const int key = host::GetKeyPressed();
        // Esc and Circle cancel and leave the binding as it was.
        if (key == host::KEY_ESCAPE || (padInUse && host::IsGamepadButtonPressed(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT))) {
            g_capturing = false;
        } else if (key != 0 && key != host::KEY_F2) {
            g_capturing = false;
            if (option.onKey) option.onKey(key);
            // Printed after onKey, so the line shows the new binding.
            std::cerr << "[menu] " << option.label << " = " << valueText(option) << std::endl;
            detail::saveSettingsLocked();
        }
    } else {
        const Controls c = browseControls(padInUse, pad);
        if (!g_page.empty() && c.back) {
            // Copied because g_page is cleared before the search. The selection then lands on the
            // link that led to this page.
            const std::string left = g_page;
            g_selected = 0;
            g_page.clear();
            g_selected = linkPosition(r.options, left);
            detail::saveSettingsLocked();
            return;
        }
        // count is added first because the index is unsigned: from row 0 of 5, (0 + 5 - 1) % 5
        // gives 4, the last row.
        if (c.up) g_selected = (g_selected + count - 1) % count;
        if (c.down) g_selected = (g_selected + 1) % count;
        Option& option = *pageOptions[g_selected];
        // A link reacts to right and confirm only, and does not reach change.
        if (!option.opensPage.empty()) {
            if (c.right || c.confirm) {
                g_page = option.opensPage;
                g_selected = 0;
                return;
            }
        } else {
            // Stepped values are not saved at this point; that happens on leaving the page, on
            // closing the menu or after a key capture.
            if (c.left) change(option, -1);
            if (c.right) change(option, +1);
            if (c.confirm) {
                if (option.onKey) {
                    // The prompt appears in this frame, but the key is read from the next one on.
                    g_capturing = true;
                } else {
                    change(option, +1);
                }
            }
        }
    }

    Frame frame;
    frame.title = g_page.empty() ? "Options" : g_page;
    const Option& selected = *pageOptions[g_selected];
    frame.detail = g_capturing ? "Press the new key for \"" + selected.label + "\"  (Esc: cancel)" : selected.help;
    frame.footer = footerText(padInUse, g_page.empty());
    frame.count = count;
    // Keeps the selection on the seventh row until the end of the list comes into view. With 15
    // options, index 4 gives first 0, index 8 gives 2, and index 10 gives min(4, 3) = 3, so rows 3
    // to 14 show.
    frame.first = count <= kVisibleRows ? 0 : std::min(g_selected > 6 ? g_selected - 6 : 0, count - kVisibleRows);
    const size_t shown = std::min(count, kVisibleRows);
    for (size_t i = 0; i < shown; ++i) frame.visible.push_back(pageOptions[frame.first + i]);

    if (r.external) {
        // The View holds copies of the texts, so nothing in it points into the registry.
        View view;
        view.title = frame.title;
        view.detail = frame.detail;
        view.footer = frame.footer;
        for (size_t i = 0; i < frame.visible.size(); ++i) {
            const Option& option = *frame.visible[i];
            const bool isSelected = frame.first + i == g_selected;
            const std::string value = isSelected && g_capturing ? "..." : valueText(option);
            view.rows.push_back({option.label, value, isSelected});
        }
        // An answer of false leaves this frame to the host overlay below.
        if (r.external(&view)) {
            g_externalShown = true;
            return;
        }
    }
    drawMenu(frame, width, height);
}

}  // namespace kivo_menu
