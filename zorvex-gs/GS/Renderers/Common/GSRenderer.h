// The GS state with an output: once per vertical sync the two read circuits are merged into one
// picture on the device, deinterlaced, post-processed and presented in the window; around that run
// the snapshot, dump, metrics and capture hooks, the duplicate-frame skip and the device-loss
// recovery. Concrete renderers derive from it and supply Draw and GetOutput. Everything runs on the
// thread that calls the library's API, except the screenshot writers, which own their jobs.
#pragma once

#include "GS/GSState.h"
#include "GS/GSVector.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Types.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

class GSTexture;

enum class GSDisplayAlignment : int { Center = 0, LeftOrTop = 1, RightOrBottom = 2 };

// Option flags of the display and dump code that have no name in the option set.
inline constexpr int kGSFlagSkipDuplicateFrames = 15;
inline constexpr int kGSFlagSuppressFieldOffset = 27;
inline constexpr int kGSFlagIntegerScaling = 28;
inline constexpr int kGSFlagReadbackBeforeSnapshot = 52;
inline constexpr int kGSFlagSaveRegisterDumps = 72;
inline constexpr int kGSFlagSaveTransferImages = 73;
inline constexpr int kGSFlagSaveDrawStats = 74;
inline constexpr int kGSFlagSaveFrameStats = 75;
inline constexpr int kGSFlagCaptureAtInternalResolution = 88;
inline constexpr int kGSFlagSnapshotsInTitleFolder = 91;
inline constexpr int kGSFlagVideosInTitleFolder = 92;

class GSRenderer : public GSState {
public:
    u64 m_present_time_origin = 0;
    // Base path, without extension, of the queued snapshot; empty: none queued.
    std::string m_snapshot_base;
    // Frames of GS dump asked for with the snapshot; counts down while the dump records.
    u32 m_dump_frames = 0;
    // Vertical syncs skipped in a row as duplicate frames (0 to 3).
    u32 m_skipped_frames = 0;
    bool m_saving_metrics = false;
    u64 m_last_draw_n = 0;
    u64 m_last_transfer_n = 0;
    // Size of the last merged output; (0, 0) after a frame with nothing to show.
    GSVector2i m_internal_resolution{0, 0};
    // GetOutput sets it when the texture it returns holds alpha doubled; Merge clears it before each
    // call and hands it to the device with the circuit's texture.
    bool m_output_alpha_doubled = false;

    GSRenderer();
    ~GSRenderer() override;

    void Reset(bool hardware_reset) override;

    // The texture holding the circuit's frame buffer (-1: the one both circuits share), its scale to
    // native pixels and a vertical offset in native lines; null when there is nothing to show.
    virtual GSTexture* GetOutput(int circuit, float& scale, int& y_offset) = 0;
    virtual GSTexture* GetFeedbackOutput(float& scale);
    virtual void Destroy();
    virtual void UpdateRenderFixes();
    virtual void VSync(u32 field, bool registers_written, bool idle_frame);
    virtual bool CanUpscale();
    virtual float GetUpscaleMultiplier();
    virtual float GetTextureScaleFactor();
    virtual GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale,
                                           const GSVector2i& size);

    // The entries the API layer calls; virtual so its tests can stand a renderer of their own in.
    // No draw and no transfer since the last vertical sync.
    virtual bool IsIdleFrame();
    virtual GSVector2i GetInternalResolution();
    virtual void PresentCurrentFrame();
    virtual void QueueSnapshot(const std::string& path, u32 gsdump_frames);
    // The current output picture as RGBA8 rows, top row first; false when there is none.
    virtual bool SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders,
                                      u32* width, u32* height, std::vector<u32>* pixels);
    virtual bool BeginCapture(std::string filename, GSVector2i size);
    virtual void EndCapture();
    virtual void StopGSDump();
    virtual void StartSavingMetrics(u32 seconds);
    virtual void DumpSavedMetrics();
    virtual bool IsSavingMetrics();
    // The file name, without extension, a new video capture gets.
    virtual std::string GetBaseVideoFilename();

    // Builds the output picture; false when nothing could be shown.
    bool Merge(int field);
    float GetModXYOffset();
    // True when the caller should draw and present. A device that is lost for good closes the
    // library, this renderer included: the caller must then touch nothing of it.
    bool BeginPresentFrame(bool frame_skip);
    void EndPresentFrame();

    // Left, top, right, bottom of the last presented picture in window pixels.
    static GSVector4 s_last_draw_rect;
    static GSDisplayAlignment s_display_alignment;
    // Timer value of the last device-loss recovery; 0: none yet.
    static u64 s_last_gpu_reset_time;
    // Counts the closes of the library after a device loss, so a caller of VSync can tell that the
    // renderer it called is gone.
    static u32 s_device_loss_closures;

private:
    enum class PresentStart { Draw, Skip, Closed };
    PresentStart StartPresent(bool frame_skip);
    void WriteRegisterDump();
    void WriteFrameStats();
    // The snapshot steps of a vertical sync.
    void TakeQueuedSnapshot();
    void DeliverCaptureFrame();
};

// Null while the GS is closed; created, replaced and destroyed only by the open and reopen steps.
extern std::unique_ptr<GSRenderer> g_gs_renderer;

GSVector4i CalculateDrawSrcRect(const GSTexture* src, GSVector2i size);
GSVector4 CalculateDrawDstRect(int window_width, int window_height, const GSVector4i& src_rect,
                               const GSVector2i& src_size, GSDisplayAlignment alignment, bool flip_y,
                               bool is_progressive);
void GSTranslateWindowToDisplayCoordinates(float window_x, float window_y, float* display_x, float* display_y);
void GSSetDisplayAlignment(GSDisplayAlignment alignment);

std::string GSGetBaseFilename();
std::string GSGetBaseSnapshotFilename();
std::string GSGetBaseVideoFilename();
// Waits for every screenshot writer still running.
void GSJoinSnapshotThreads();

// A device that is lost for good ends the library, not the game: the message goes out once, the
// renderer and the device are destroyed and the GS is closed, as after a failed reopen. Later entries
// find it closed and return at once.
void GSCloseAfterDeviceLoss(const char* message);

// Test seam: the clock of the file names (seconds); null restores time().
void GSSetSnapshotTimeForTesting(std::time_t (*clock)());
// Test seam: how a screenshot writer saves its picture; null restores the image writer.
using GSScreenshotSaver = bool (*)(const std::string& path, u32 width, u32 height, const std::vector<u32>& pixels,
                                   u32 quality);
void GSSetScreenshotSaverForTesting(GSScreenshotSaver saver);
// Test seam: the FPS method the duplicate-frame test asks for; -1 restores the host's answer.
void GSSetInternalFPSMethodForTesting(int method);
