// The GS state with an output: what the open, close and per-frame entry points ask of a renderer.
#pragma once

#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"

#include <memory>
#include <string>
#include <vector>

class GSRenderer : public GSState {
public:
    ~GSRenderer() override = default;

    // Merge, post-processing and presentation of one frame.
    virtual void VSync(u32 field, bool registers_written, bool idle_frame) = 0;
    // No draw and no transfer since the last presented frame.
    virtual bool IsIdleFrame() = 0;
    virtual void Destroy() = 0;
    virtual void UpdateRenderFixes() = 0;
    virtual void UpdateSettings(const GSOptions& old_config) = 0;
    virtual void PurgeTextureCache(bool sources, bool targets, bool hash_cache) = 0;
    virtual GSVector2i GetInternalResolution() = 0;
    virtual void PresentCurrentFrame() = 0;
    virtual void QueueSnapshot(const std::string& path, u32 gsdump_frames) = 0;
    // The current output picture as RGBA8 rows, top row first; false when there is none.
    virtual bool SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders,
                                      u32* width, u32* height, std::vector<u32>* pixels) = 0;
    virtual bool BeginCapture(std::string filename, GSVector2i size) = 0;
    virtual void EndCapture() = 0;
    virtual void StopGSDump() = 0;
    virtual void StartSavingMetrics(u32 frames) = 0;
    virtual void DumpSavedMetrics() = 0;
    virtual bool IsSavingMetrics() = 0;
    // The file name, without extension, a new video capture gets.
    virtual std::string GetBaseVideoFilename() = 0;
};

// Null while the GS is closed; created, replaced and destroyed only by the open and reopen steps.
extern std::unique_ptr<GSRenderer> g_gs_renderer;
