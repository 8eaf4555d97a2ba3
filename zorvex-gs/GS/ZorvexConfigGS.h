// The renderer option set of the library, the configuration object that carries it, and the live set
// the GS code reads. Field order and flag numbers are fixed: other units address flags by number.
#pragma once

#include "GS/GSRendererType.h"
#include "common/Types.h"

#include <optional>
#include <string>

extern const char* const AspectRatioNames[5];
extern const char* const FMVAspectRatioSwitchNames[5];
extern const char* const BlendingLevelNames[6];
extern const char* const CaptureContainers[6];
extern const char* const DEFAULT_CAPTURE_CONTAINER;

struct GSOptions {
    // 128 one-bit flags; bit n is bit n % 64 of word n / 64. Only the named ones have names here;
    // the rest are reached by number.
    union {
        u64 OptionFlags[2];
        struct {
            u64 : 4;
            u64 PcrtcDisplayOffsets : 1;    // 4
            u64 NoInterlaceLineOffset : 1;  // 5
            u64 : 3;
            u64 VulkanDebugDevice : 1;  // 9
            u64 : 33;
            u64 HardwareMipmapping : 1;  // 43
            u64 : 6;
            u64 AlignSprite : 1;  // 50
            u64 : 13;
            u64 FXAA : 1;        // 64
            u64 ShadeBoost : 1;  // 65
            u64 DumpDraws : 1;   // 66
            u64 : 11;
            u64 DumpTextures : 1;  // 78
            u64 : 4;
            u64 TextureReplacements : 1;       // 83
            u64 TextureReplacementsAsync : 1;  // 84
            u64 TexturePrecache : 1;           // 85
            u64 : 42;
        };
    };

    s32 CarriedCount = 2;
    float NtscFrameRate = 59.94f;
    float PalFrameRate = 50.0f;
    u8 AspectRatio = 1;
    u8 FMVAspectRatioSwitch = 0;
    u8 InterlaceMode = 0;
    u8 PresentFilter = 1;
    float VerticalStretch = 100.0f;
    s32 SourceCrop[4] = {0, 0, 0, 0};
    float OsdScalePercent = 100.0f;
    float OsdCarriedValue = 10.0f;
    std::string OsdFontName;
    u8 OsdMessagePosition = 1;
    u8 OsdStatsPosition = 3;
    GSRendererType Renderer = GSRendererType::Auto;
    float UpscaleMultiplier = 1.0f;
    u8 BlendingLevel = 1;
    u8 TextureFiltering = 2;
    u8 TexturePreload = 2;
    u8 DumpCompression = 2;
    u8 HostReadbackMode = 0;
    u8 CasMode = 0;
    u8 Dithering = 2;
    u8 Anisotropy = 0;
    u8 TVShader = 0;
    s16 GetSkipCountFunctionId = -1;
    s16 BeforeDrawFunctionId = -1;
    s16 MoveHandlerFunctionId = -1;
    s32 SkipDrawFirst = 0;
    s32 SkipDrawLast = 0;
    u8 AutoFlushMode = 0;
    u8 HalfPixelOffset = 0;
    u8 RoundSprite = 0;
    u8 NativeScaling = 0;
    s32 TCOffsetHackX = 0, TCOffsetHackY = 0;
    u8 CpuPrimRenderWidth = 0;
    u8 CpuPrimRenderLevel = 0;
    u8 CarriedByte39 = 0;
    u8 CpuClutRender = 0;
    u8 TextureInsideRt = 0;
    u8 VertexMode = 0;
    u8 TargetUpdateMode = 0;
    s8 TrilinearFiltering = -1;
    s8 DeviceOverride = -1;
    u8 DeviceOption = 1;
    u8 CasSharpness = 50;
    u8 ShadeBoostBrightness = 50;
    u8 ShadeBoostContrast = 50;
    u8 ShadeBoostSaturation = 50;
    u8 ShadeBoostGamma = 50;
    u8 PngCompression = 1;
    u8 SwRasterThreads = 2;
    u8 CarriedByte54 = 0;
    u16 SwRasterBandHeight = 4;
    s32 DumpFirstDraw = 0;
    s32 DumpDrawCount = 5000;
    s32 DumpDrawStep = 1;
    s32 DumpFirstFrame = 0;
    s32 DumpFrameCount = -1;
    s32 DumpFrameStep = 1;
    s32 CarriedValues62[2] = {0, 0};
    s32 CarriedValue63 = 0;
    s32 MetricsDuration = 10;
    s8 ExclusiveFullscreen = -1;
    u8 SnapshotSizeMode = 0;
    u8 SnapshotFormat = 0;
    s32 SnapshotQuality = 90;
    std::string CaptureContainer = DEFAULT_CAPTURE_CONTAINER;
    std::string VideoCaptureCodec;
    std::string VideoCaptureFormat;
    std::string VideoCaptureParameters;
    std::string AudioCaptureCodec;
    std::string AudioCaptureParameters;
    s32 CaptureVideoBitrate = 6000;
    s32 CaptureVideoWidth = 640;
    s32 CaptureVideoHeight = 480;
    s32 CaptureAudioBitrate = 192;
    std::string AdapterName;
    std::string HwDumpFolder;
    std::string SwDumpFolder;
    // No options key sets these two; they keep their defaults unless a caller builds a set with them.
    // 1 and 2 rewrite the depth of vertices drawn into a 32-bit depth buffer (hardware renderer).
    u8 DepthAdjustment = 0;
    // Up to three draws wait together while the registers alternate between a few states.
    bool BufferedDraws = false;

    GSOptions();

    bool GetFlag(int bit) const { return (OptionFlags[bit >> 6] >> (bit & 63)) & 1; }
    void SetFlag(int bit, bool on) {
        const u64 m = u64{1} << (bit & 63);
        OptionFlags[bit >> 6] = on ? (OptionFlags[bit >> 6] | m) : (OptionFlags[bit >> 6] & ~m);
    }

    static const char* GetRendererName(GSRendererType type);
    static std::optional<bool> TriStateToOptionalBoolean(int value);
    bool RestartOptionsAreEqual(const GSOptions& other) const;
    bool ShouldDump(u64 draw, int frame) const;
};

// The configuration object around the option set; of its other members only the aspect ratio is
// read by the GS code, the rest keep the shape of the set.
struct ZorvexConfig {
    struct CpuOptions {};
    struct SpeedhackOptions {};
    struct GamefixOptions {};
    struct ProfilerOptions {};
    struct TraceLogFilters {};
    struct EmulationSpeedOptions {};
    struct SavestateOptions {};
    struct SPU2Options {};
    struct DEV9Options {};
    struct USBOptions {};
    struct FilenameOptions {};
    struct AchievementsOptions {};

    u32 Flags = 0;
    CpuOptions Cpu;
    GSOptions GS;
    SpeedhackOptions Speedhacks;
    GamefixOptions Gamefixes;
    ProfilerOptions Profiler;
    TraceLogFilters TraceLog;
    EmulationSpeedOptions EmulationSpeed;
    SavestateOptions Savestate;
    SPU2Options SPU2;
    DEV9Options DEV9;
    USBOptions USB;
    FilenameOptions Filenames;
    AchievementsOptions Achievements;
    // 0 Stretch, 1 Auto 4:3/3:2, 2 4:3, 3 16:9, 4 10:7; read for every presented frame.
    u8 CurrentAspectRatio = 1;
    float CurrentCustomAspectRatio = 0.0f;
    u8 CarriedByte = 0;
};

extern ZorvexConfig EmuConfig;
// The live option set every GS unit reads; replaced only when the GS opens or its options change.
extern GSOptions GSConfig;
