// What the overrides' installations leave behind: which guest routines the two trace variables
// replace, and the shoulder camera's menu entries and frame hooks. A stand-in overlay lists every
// routine the overrides replace, so that replaceFunction can take them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "menu/kivo_menu.h"
#include "menu/kivo_switch.h"
#include "menu/menu_registry.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_runtime.h"

namespace {

using namespace varnok2;

// Has an empty body because its address is all that counts: it fills the slot that an override
// then takes.
void standIn(uint8_t*, R5900Context*, PS2Runtime*) {}

const uint8_t kSignature[4] = {0x12, 0x34, 0x56, 0x78};
// 0x1FE2D0 is the routine the shoulder camera takes, 0x2D7840 and 0x2D7AB0 belong to the skip
// trace, and the three 0x3B.... addresses to the ring trace. The expected lists below repeat these
// numbers, so a changed hook address has to be changed in both places.
const PS2OverlayFunction kStandIns[] = {
    {0x1FE2D0u, &standIn}, {0x2459A8u, &standIn}, {0x2613B0u, &standIn}, {0x2D7840u, &standIn},
    {0x2D7AB0u, &standIn}, {0x3B9ED0u, &standIn}, {0x3BA040u, &standIn}, {0x3BA200u, &standIn},
};

// The function lookup, the menu registry, the switches and the environment all belong to the
// process, so a fresh fixture object alone would not separate the tests. Both ends of each test
// therefore reset them.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before the registration, since it also drops registered overlays.
        ps2ResetFunctionLookupForTesting();
        kivo_menu::detail::resetForTests();
        ps2RegisterOverlay({"stand-in", 0x1FE2D0u, kSignature, sizeof kSignature, kStandIns,
                            sizeof kStandIns / sizeof kStandIns[0]});
    }
    void TearDown() override {
        // A KIVO_SHOULDER left behind, even as "0", would lock the camera's menu entry for a later
        // test.
        for (const char* name : {"KIVO_SKIP_TRACE", "KIVO_RING_TRACE", "KIVO_SHOULDER"}) ::unsetenv(name);
        ps2ResetFunctionLookupForTesting();
        kivo_menu::detail::resetForTests();
        // The menu test ends on choice 1, which leaves this flag true.
        kivoSwitchFlag("shoulder")->store(false);
        shoulder::resetForTest();
    }
    // A null value removes the variable, while "" leaves it set but empty; the trace cases below
    // need both states.
    static void setOrUnset(const char* name, const char* value) {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Sorting makes the comparison independent of the order in which the overrides install
    // themselves. Duplicates are kept, so an address recorded twice would fail the comparison.
    static std::vector<uint32_t> replaced() {
        std::vector<uint32_t> addresses;
        for (const PS2OverlayOverride& o : g_overlayOverrides) addresses.push_back(o.address);
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }
    // The result points into the registry itself, so use it only while no option is added or
    // cleared. A key that is absent gives null.
    static const kivo_menu::Option* option(const std::string& key) {
        for (const kivo_menu::Option& o : kivo_menu::detail::registry().options) {
            if (o.key == key) return &o;
        }
        return nullptr;
    }

    PS2Runtime runtime;
};

TEST_F(Installation, TraceVariablesChooseWhatIsReplaced) {
    const std::vector<uint32_t> skip = {0x2D7840u, 0x2D7AB0u};
    const std::vector<uint32_t> ring = {0x3B9ED0u, 0x3BA040u, 0x3BA200u};
    // The skip addresses all lie below the ring addresses, so appending one list to the other is
    // already in the sorted order that replaced() returns.
    std::vector<uint32_t> both = skip;
    both.insert(both.end(), ring.begin(), ring.end());
    const std::string skipLine = "[skip] draw-skip request trace on\n";
    const std::string ringLine = "[ring] minimap ring trace on\n";
    struct Case {
        const char* skip;
        const char* ring;
        std::vector<uint32_t> replaced;
        std::string err;
    };
    // Only a leading '1' turns a trace on: "10" and "1yes" do, while " 1" starts with a space and
    // does not. With both on, the skip line is printed before the ring line.
    const Case cases[] = {
        {nullptr, nullptr, {}, ""},
        {"1", nullptr, skip, skipLine},
        {nullptr, "1", ring, ringLine},
        {"1", "1", both, skipLine + ringLine},
        {"10", "1yes", both, skipLine + ringLine},  // the first character decides
        {"0", "0", {}, ""},
        {"", "yes", {}, ""},
        {" 1", "true", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.skip ? c.skip : "(unset)") + " / " + (c.ring ? c.ring : "(unset)"));
        // Without this, the replacements of the previous row would still be listed: the "0" / "0"
        // row would find the five addresses of the row before it.
        ps2ResetFunctionLookupForTesting();
        ps2RegisterOverlay({"stand-in", 0x1FE2D0u, kSignature, sizeof kSignature, kStandIns,
                            sizeof kStandIns / sizeof kStandIns[0]});
        // Both variables are set before apply on each row, so apply has to read them afresh; a
        // value remembered from the first row would fail the second.
        setOrUnset("KIVO_SKIP_TRACE", c.skip);
        setOrUnset("KIVO_RING_TRACE", c.ring);
        testing::internal::CaptureStderr();
        ring::apply(runtime);
        // This is an exact comparison, so the rows with both traces off also demand complete
        // silence.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(replaced(), c.replaced);
    }
}

TEST_F(Installation, ShoulderCameraAddsItsThreeMenuEntriesAndTwoHooks) {
    ::unsetenv("KIVO_SHOULDER");
    testing::internal::CaptureStderr();
    shoulder::apply(runtime);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[shoulder] over-the-shoulder camera available (options menu; KIVO_SHOULDER=1 starts on)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("not replaceable"), std::string::npos) << err;
    EXPECT_EQ(replaced(), (std::vector<uint32_t>{0x1FE2D0u}));
    EXPECT_EQ(kivo_menu::detail::registry().frameHooks.size(), 2u) << "the frame-rate switch and the idle hook";

    const kivo_menu::Option* camera = option("shoulder");
    const kivo_menu::Option* mouse = option("shouldermouse");
    const kivo_menu::Option* sens = option("mousesens");
    // Fatal, because the three pointers are dereferenced from here on.
    ASSERT_TRUE(camera && mouse && sens);
    EXPECT_EQ(camera->label, "Over-the-shoulder camera");
    EXPECT_EQ(camera->choices, (std::vector<std::string>{"Off", "Fights only", "Streets + fights"}));
    EXPECT_EQ(camera->order, 30);
    EXPECT_EQ(camera->page, "");
    EXPECT_FALSE(camera->lockedByEnv);
    EXPECT_FALSE(camera->transient);
    EXPECT_EQ(mouse->label, "Mouse camera");
    EXPECT_EQ(mouse->order, 31);
    EXPECT_EQ(mouse->page, kivo_menu::kKeyboardPage);
    EXPECT_EQ(sens->label, "Mouse sensitivity");
    EXPECT_EQ(sens->choices, (std::vector<std::string>{"Low", "Medium", "High", "Very high"}));
    EXPECT_EQ(sens->order, 32);
    EXPECT_EQ(sens->page, kivo_menu::kKeyboardPage);
    EXPECT_FALSE(sens->lockedByEnv);

    // "shoulder": off, fights only, streets and fights, read back from the switch and the flag.
    std::atomic<bool>* on = kivoSwitchFlag("shoulder");
    std::atomic<bool>* noMouse = kivoSwitchFlag("shouldernomouse");
    EXPECT_EQ(camera->get(), 0);
    struct Choice {
        int value;
        bool on, fightsOnly;
    };
    // The order matters: 2 has to clear the fights-only mark that 1 set, and the final 1 has to
    // set both values again after 0 cleared them.
    for (const Choice& c : {Choice{1, true, true}, Choice{2, true, false}, Choice{0, false, false}, Choice{1, true, true}}) {
        SCOPED_TRACE(c.value);
        camera->set(c.value);
        EXPECT_EQ(on->load(), c.on);
        EXPECT_EQ(shoulder::g_fightsOnly.load(), c.fightsOnly);
        EXPECT_EQ(camera->get(), c.value);
    }
    // "Mouse camera" shows the no-mouse switch inverted.
    noMouse->store(false);
    EXPECT_EQ(mouse->get(), 1);
    mouse->set(0);
    EXPECT_TRUE(noMouse->load());
    mouse->set(1);
    EXPECT_FALSE(noMouse->load());
    // "Mouse sensitivity" is the index into the sensitivities, Medium to start.
    EXPECT_EQ(sens->get(), 1);
    // 3 is the last of the four choices, "Very high".
    sens->set(3);
    EXPECT_EQ(shoulder::g_mouseSens.load(), 3);
    EXPECT_EQ(sens->get(), 3);
}

TEST_F(Installation, ShoulderOptionLockedByItsVariable) {
    ::setenv("KIVO_SHOULDER", "0", 1);
    testing::internal::CaptureStderr();
    shoulder::apply(runtime);
    testing::internal::GetCapturedStderr();
    const kivo_menu::Option* camera = option("shoulder");
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->lockedByEnv) << "set at all, \"0\" included";
    // The variable locks the camera's own entry and leaves the sensitivity adjustable.
    EXPECT_FALSE(option("mousesens")->lockedByEnv);
}

TEST_F(Installation, ShoulderCameraNotReplaceableAddsOnlyTheFrameRateHook) {
    ps2ResetFunctionLookupForTesting();  // no overlay: 0x1FE2D0 has no function to replace
    testing::internal::CaptureStderr();
    shoulder::apply(runtime);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[shoulder] camera functions not replaceable: not installed\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("available"), std::string::npos) << err;
    // A refused installation must not leave menu entries for a camera that cannot run.
    EXPECT_TRUE(kivo_menu::detail::registry().options.empty());
    EXPECT_EQ(kivo_menu::detail::registry().frameHooks.size(), 1u);
}

}  // namespace
