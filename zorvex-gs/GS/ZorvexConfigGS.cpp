/*
 * Holds the option names, the rules for comparing and interpreting options, and the two global
 * configuration objects. The name tables and the default container are constant-initialized, so
 * they are ready before the constructors of the globals at the end copy from them. The option
 * constructor sets only the flag words; the other defaults come from the member initializers in
 * the header.
 */
#include "GS/ZorvexConfigGS.h"

const char* const AspectRatioNames[5] = {"Stretch", "Auto 4:3/3:2", "4:3", "16:9", "10:7"};
const char* const FMVAspectRatioSwitchNames[5] = {"Off", "Auto 4:3/3:2", "4:3", "16:9", "10:7"};
const char* const BlendingLevelNames[6] = {"Minimum", "Basic", "Medium", "High", "Full", "Maximum"};
const char* const CaptureContainers[6] = {"mp4", "mkv", "mov", "avi", "wav", "mp3"};
const char* const DEFAULT_CAPTURE_CONTAINER = "mp4";

GSOptions::GSOptions() {
    // Among the named flags this turns on 4 and 43, and the second word turns on 84 (64 + 20).
    OptionFlags[0] = 0x00000D0604008010ull;
    OptionFlags[1] = 0x0000000002560000ull;
}

const char* GSOptions::GetRendererName(GSRendererType type) {
    switch (type) {
        case GSRendererType::Auto: return "Auto";
        case GSRendererType::DX11: return "Direct3D 11";
        case GSRendererType::Null: return "Null";
        case GSRendererType::OGL: return "OpenGL";
        case GSRendererType::SW: return "Software";
        case GSRendererType::VK: return "Vulkan";
        case GSRendererType::DX12: return "Direct3D 12";
        case GSRendererType::Metal: return "Metal";
        default: return "";
    }
}

std::optional<bool> GSOptions::TriStateToOptionalBoolean(int value) {
    if (value < 0)
        return std::nullopt;
    return value != 0;
}

bool GSOptions::RestartOptionsAreEqual(const GSOptions& other) const {
    if (Renderer != other.Renderer)
        return false;
    if (AdapterName.size() != other.AdapterName.size() || AdapterName != other.AdapterName)
        return false;
    // Flags 11 to 14 have no named field, so they are compared by number.
    for (int bit : {9, 11, 12, 13, 14})
        if (GetFlag(bit) != other.GetFlag(bit))
            return false;
    if (DeviceOverride != other.DeviceOverride || DeviceOption != other.DeviceOption)
        return false;
    if (GetFlag(45) != other.GetFlag(45))
        return false;
    return ExclusiveFullscreen == other.ExclusiveFullscreen;
}

// The counts limit a span, not the number of dumps: first draw 10, count 6 and step 3 select draws
// 10 and 13, while 16 is already outside. A negative count means no upper limit.
bool GSOptions::ShouldDump(u64 draw, int frame) const {
    const s32 d = static_cast<s32>(draw) - DumpFirstDraw;
    const s32 f = frame - DumpFirstFrame;
    // A step of 0 (nothing here sets one) counts as every draw or frame rather than dividing by it.
    const s32 dstep = DumpDrawStep != 0 ? DumpDrawStep : 1;
    const s32 fstep = DumpFrameStep != 0 ? DumpFrameStep : 1;
    return DumpDraws && d >= 0 && (DumpDrawCount < 0 || d < DumpDrawCount) && d % dstep == 0 && f >= 0 &&
           (DumpFrameCount < 0 || f < DumpFrameCount) && f % fstep == 0;
}

ZorvexConfig EmuConfig;
GSOptions GSConfig;
