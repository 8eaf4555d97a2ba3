// The runtime's own entries in the options menu: window mode, the optional widescreen and frame-rate
// entries, the render quality, and with the graphics library its internal resolution, aspect and the
// hand-over that lets the library draw the menu itself.
#include "menu/kivo_menu.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "input/key_bindings.h"
#include "menu/kivo_switch.h"

namespace {

std::atomic<int> g_quality{0};
// Holds the multiple itself, 1 to 4, while the menu works with an index from 0; the entry's get
// and set shift by one.
std::atomic<int> g_scale{1};
std::atomic<int> g_aspect{0};
// The GS of the runtime that registered last: a process registers its options once, and a later
// runtime (tests run several) takes over the quality option's target.
std::atomic<GS*> g_qualityTarget{nullptr};

const char* variable(const char* name) { return std::getenv(name); }

// Looks at the first character alone: 1 and 10 both count, an unset or empty variable does not.
bool beginsWithOne(const char* name) {
    const char* v = variable(name);
    return v != nullptr && v[0] == '1';
}

bool equals(const char* name, const char* text) {
    const char* v = variable(name);
    return v != nullptr && std::strcmp(v, text) == 0;
}

// Text that does not start with a number gives 0, the same as an unset variable, so a caller that
// must tell these apart tests variable() too.
long decimalOf(const char* name) {
    const char* v = variable(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

kivo::zorvexgs::MenuView bridgeView(const kivo_menu::View& view) {
    kivo::zorvexgs::MenuView copy;
    copy.title = view.title;
    copy.detail = view.detail;
    copy.footer = view.footer;
    for (const auto& row : view.rows) copy.rows.push_back({row.label, row.value, row.selected});
    return copy;
}

}  // namespace

void registerRuntimeMenuOptions(GS& gs) {
    using kivo_menu::Option;
    // Stored ahead of the once-only check, so a later call still points the quality entry at its
    // own GS.
    g_qualityTarget.store(&gs);
    static std::atomic<bool> registered{false};
    if (registered.exchange(true)) return;

    if (beginsWithOne("KIVO_WIDESCREEN_MENU")) {
        std::atomic<bool>* w = kivoSwitchFlag("widescreen");
        Option option;
        option.key = "widescreen";
        option.label = "Widescreen (16:9)";
        option.help = "Zorvex's widescreen patch. Zorvex notes the airship map goes black with it.";
        option.choices = {"Off", "On"};
        option.get = [w] { return w->load(std::memory_order_relaxed) ? 1 : 0; };
        option.set = [w](int v) {
            w->exchange(v == 1);
            // The library's picture shape follows the switch: On sends 1, the index of 16:9 in the
            // aspect entry below, and Off sends 0 for 4:3.
            kivo::zorvexgs::setAspect(v == 1 ? 1 : 0);
        };
        option.order = 10;
        option.lockedByEnv = variable("KIVO_WIDESCREEN") != nullptr;
        kivo_menu::addOption(std::move(option));
    }

    const bool zorvex = equals("KIVO_GS", "zorvex");
    if (zorvex) {
        kivo_menu::setExternalDisplay([](const kivo_menu::View* view) {
            // Answers false while the library is not active, as nothing was handed over; a null
            // view goes on as null and still answers true.
            if (!kivo::zorvexgs::active()) return false;
            if (view) {
                const kivo::zorvexgs::MenuView copy = bridgeView(*view);
                kivo::zorvexgs::showMenu(&copy);
            } else {
                kivo::zorvexgs::showMenu(nullptr);
            }
            return true;
        });

        // The clamp works on the long value before the cast: 3 stays 3, 9 becomes 4, and text that
        // is no number becomes 0 and then 1. The index is one less, so 3 selects "3x".
        g_scale.store(variable("KIVO_GS_SCALE") ? static_cast<int>(std::clamp(decimalOf("KIVO_GS_SCALE"), 1L, 4L)) : 1);
        Option scale;
        scale.key = "zorvex_scale";
        scale.label = "Internal resolution";
        scale.help = "Zorvex's GS renders at this multiple of the PS2's resolution (sharper, heavier on the GPU).";
        scale.choices = {"Native (1x)", "2x", "3x", "4x"};
        scale.get = [] { return g_scale.load(std::memory_order_relaxed) - 1; };
        scale.set = [](int v) {
            g_scale.exchange(v + 1);
            kivo::zorvexgs::setScale(v + 1);
        };
        scale.order = 20;
        scale.lockedByEnv = variable("KIVO_GS_SCALE") != nullptr;
        kivo_menu::addOption(std::move(scale));

        // Any number but 0 starts at index 2, "Fill window". A value of 0 keeps 4:3 but still
        // locks the entry, because the lock asks only whether the variable exists.
        g_aspect.store(variable("KIVO_ZORVEX_STRETCH") && decimalOf("KIVO_ZORVEX_STRETCH") != 0 ? 2 : 0);
        Option aspect;
        aspect.key = "zorvex_aspect";
        aspect.label = "Aspect ratio";
        aspect.help = "16:9 and Fill stretch the 4:3 picture (no wider view without a widescreen patch for the game).";
        aspect.choices = {"4:3", "16:9", "Fill window"};
        aspect.get = [] { return g_aspect.load(std::memory_order_relaxed); };
        aspect.set = [](int v) {
            g_aspect.exchange(v);
            kivo::zorvexgs::setAspect(v);
        };
        aspect.order = 21;
        aspect.lockedByEnv = variable("KIVO_ZORVEX_STRETCH") != nullptr;
        kivo_menu::addOption(std::move(aspect));
    }

    kivo_menu::addSwitch("fullscreen", "Fullscreen (F11)", "windowed", true,
                         "Borderless window over the whole monitor. Off: a normal window.", 2, "");

    if (beginsWithOne("KIVO_FPS_MENU")) {
        std::atomic<bool>* f = kivoSwitchFlag("fps60");
        // Comes before addOption so that a saved "30 FPS" can still override this start value.
        // With the variable set, the flag is left as it was found and the entry is locked.
        if (variable("KIVO_FPS60") == nullptr) f->store(true);
        Option option;
        option.key = "framerate";
        option.label = "Frame rate";
        option.help = "60 FPS runs the game logic at one vsync per frame with the game's own time scale.";
        option.choices = {"30 FPS", "60 FPS"};
        option.get = [f] { return f->load(std::memory_order_relaxed) ? 1 : 0; };
        option.set = [f](int v) { f->store(v == 1); };
        option.order = 5;
        option.lockedByEnv = variable("KIVO_FPS60") != nullptr;
        kivo_menu::addOption(std::move(option));
    }

    kivoRegisterKeyBindingOptions();

    // Shares order 20 with the internal resolution entry; the test on zorvex means only one of the
    // two is registered.
    if (!zorvex) {
        Option quality;
        quality.key = "quality";
        quality.label = "Resolution";
        quality.help = "HD: 4x super sampling shown at twice the resolution. Anti-aliasing: 16x.";
        quality.choices = {"Native", "HD", "HD + anti-aliasing"};
        quality.get = [] { return g_quality.load(std::memory_order_relaxed); };
        quality.set = [](int v) {
            g_quality.exchange(v);
            if (GS* target = g_qualityTarget.load()) target->setRenderQuality(v);
        };
        quality.order = 20;
        quality.lockedByEnv = variable("KIVO_QUALITY") != nullptr;
        // addOption passes over the saved choice of a locked entry, so the variable's value has to
        // be applied here, through the same set that reaches the GS.
        if (quality.lockedByEnv) quality.set(static_cast<int>(decimalOf("KIVO_QUALITY")));
        kivo_menu::addOption(std::move(quality));
    }
}
