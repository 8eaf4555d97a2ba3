// The options text and the live changes: applied to a fresh set by Open, or to a copy of the live
// set, which the reconfiguration then takes over.
#include "bridge/Bridge.h"

#include "GS/GS.h"
#include "bridge/HostStubs.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

// The hardware renderer's table of skip-count handlers owns this lookup.
__attribute__((weak)) int GSLookupGetSkipCountFunctionId(std::string_view name);

namespace zorvexgs::bridge {
namespace {

// The one title whose fix bundle the options text can ask for, and its skip-count handler.
constexpr std::string_view kGameFixesWord = "kivos";
constexpr std::string_view kGameFixesSkipCount = "GSC_ClampMaxUFix";

s16 SkipCountId(std::string_view name) {
    // The lookup is a weak symbol: its address is null when nothing linked in defines it, so the
    // address is tested before the call. An empty name takes the same way out, so "skip_count="
    // stores -1.
    if (name.empty() || !GSLookupGetSkipCountFunctionId)
        return -1;
    return static_cast<s16>(GSLookupGetSkipCountFunctionId(name));
}

template <typename T>
T Clamp(s32 v, int lo, int hi) {
    // Clamping works on the 32-bit value before the narrowing cast, so 300 for cas_sharpness ends
    // at 100. Casting to u8 first would give 44, which lies inside the range and would pass.
    return static_cast<T>(std::clamp<s32>(v, lo, hi));
}

void ApplyPiece(GSOptions& o, std::string_view key, const std::string& value) {
    // The number is parsed up front, even for keys that use the text instead. Text without leading
    // digits reads as 0 and then meets the key's range: "brightness=abc" stores 1, "cas=abc"
    // stores 0.
    const s32 v = static_cast<s32>(std::strtol(value.c_str(), nullptr, 10));
    if (key == "cas") o.CasMode = Clamp<u8>(v, 0, 2);
    else if (key == "cas_sharpness") o.CasSharpness = Clamp<u8>(v, 0, 100);
    else if (key == "fxaa") o.FXAA = v != 0;
    else if (key == "shadeboost") o.ShadeBoost = v != 0;
    else if (key == "brightness") o.ShadeBoostBrightness = Clamp<u8>(v, 1, 100);
    else if (key == "contrast") o.ShadeBoostContrast = Clamp<u8>(v, 1, 100);
    else if (key == "saturation") o.ShadeBoostSaturation = Clamp<u8>(v, 1, 100);
    else if (key == "gamma") o.ShadeBoostGamma = Clamp<u8>(v, 1, 100);
    else if (key == "tv_shader") o.TVShader = Clamp<u8>(v, 0, 7);
    else if (key == "present_filter") o.PresentFilter = Clamp<u8>(v, 0, 2);
    else if (key == "deinterlace") o.InterlaceMode = Clamp<u8>(v, 0, 9);
    else if (key == "blending") o.BlendingLevel = Clamp<u8>(v, 0, 5);
    else if (key == "dithering") o.Dithering = Clamp<u8>(v, 0, 3);
    else if (key == "texture_filtering") o.TextureFiltering = Clamp<u8>(v, 0, 3);
    else if (key == "trilinear") o.TrilinearFiltering = Clamp<s8>(v, -1, 2);
    else if (key == "anisotropy") o.Anisotropy = Clamp<u8>(v, 0, 16);
    else if (key == "half_pixel_offset") o.HalfPixelOffset = Clamp<u8>(v, 0, 5);
    else if (key == "round_sprite") o.RoundSprite = Clamp<u8>(v, 0, 2);
    else if (key == "align_sprite") o.AlignSprite = v != 0;
    else if (key == "native_scaling") o.NativeScaling = Clamp<u8>(v, 0, 4);
    else if (key == "texture_inside_rt") o.TextureInsideRt = Clamp<u8>(v, 0, 2);
    else if (key == "skip_count") o.GetSkipCountFunctionId = SkipCountId(value);
    else if (key == "texture_dir") {
        // The folder goes out through a call and not into o, so it is set before the caller
        // commits the options. An empty value is passed on too, and turns replacement off.
        zorvexgs::SetTextureFolder(value);
        o.TextureReplacementsAsync = true;
        o.TextureReplacements = !value.empty();
    } else if (key == "texture_precache") o.TexturePrecache = v != 0;
    else if (key == "game_fixes" && value == kGameFixesWord) {
        // These are plain assignments, so the order of pieces counts:
        // "game_fixes=kivos;native_scaling=0" ends with 0, the reverse order with 2.
        o.AlignSprite = true;
        o.TextureInsideRt = 1;
        o.HalfPixelOffset = 4;
        o.NativeScaling = 2;
        o.GetSkipCountFunctionId = SkipCountId(kGameFixesSkipCount);
    }
}

void HandlePiece(GSOptions& o, std::string_view piece) {
    // Only the first "=" splits, so a value may contain more of them: "texture_dir=/a=b" gives the
    // value "/a=b".
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos)
        return;
    ApplyPiece(o, piece.substr(0, eq), std::string(piece.substr(eq + 1)));
}

// Both live changes end the same way: the mirror, then the reconfiguration.
void Commit(const GSOptions& changed) {
    EmuConfig.GS = changed;
    GSUpdateConfig(changed);
    IsOpen();  // a rebuild that failed has closed the GS
}

}  // namespace

// Pieces are applied from left to right, so a repeated key keeps its last value. Empty pieces, as
// in "cas=1;;fxaa=1", have no "=" and are skipped. Blanks are not trimmed: " fxaa=1" matches no
// key.
void ApplyOptions(GSOptions& options, const char* text) {
    if (!text)
        return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        if (semi == std::string_view::npos) {
            // The last piece; one without "=" simply ends the text.
            HandlePiece(options, rest);
            return;
        }
        HandlePiece(options, rest.substr(0, semi));
        rest.remove_prefix(semi + 1);
    }
}

void SetScale(float multiplier) {
    if (!IsOpen())
        return;
    GSOptions copy = GSConfig;
    // Factors below 1 become 1, so 0.5 gives 1 and 2.5 stays. A NaN fails the comparison and also
    // gives 1.
    copy.UpscaleMultiplier = multiplier >= 1.0f ? multiplier : 1.0f;
    Commit(copy);
}

}  // namespace zorvexgs::bridge

#define ZORVEXGS_EXPORT __attribute__((visibility("default")))

extern "C" {

ZORVEXGS_EXPORT void zorvexgs_set_options(const char* text) {
    // No exception may leave through the C interface, so both handlers end in a line on standard
    // error.
    try {
        if (!text || !zorvexgs::bridge::IsOpen())
            return;
        // Starting from the live set keeps the current value of every field the text does not
        // touch.
        GSOptions copy = GSConfig;
        zorvexgs::bridge::ApplyOptions(copy, text);
        zorvexgs::bridge::Commit(copy);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[zorvex-gs] zorvexgs_set_options: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[zorvex-gs] zorvexgs_set_options: unknown exception\n");
    }
}

ZORVEXGS_EXPORT void zorvexgs_set_aspect(int mode) {
    // Mode 2 stores 0, mode 1 stores 3 and any other value stores 2. This needs no open GS and
    // does not go through Commit.
    EmuConfig.CurrentAspectRatio = mode == 2 ? 0 : mode == 1 ? 3 : 2;
}

}  // extern "C"
