// Per-frame performance counters of the renderer and the device: the drawing code adds to them, each
// vsync closes a frame and turns the sums into per-frame averages.
#pragma once

#include "common/Types.h"

#include <string>

class GSPerfMon {
public:
    enum counter_t {
        Prim,
        Draw,
        DrawCalls,
        Readbacks,
        Swizzle,
        Unswizzle,
        TextureCopies,
        Fillrate = TextureCopies,
        TextureUploads,
        SyncPoint = TextureUploads,
        Barriers,
        RenderPasses,
        // Three more the Vulkan device adds to; they have no printable names.
        DeviceCounter10,
        DeviceCounter11,
        DeviceCounter12,
        CounterLast,
    };

    GSPerfMon();

    void Reset();
    void EndFrame(bool skipped);
    void Update();
    GSPerfMon operator-(const GSPerfMon& other) const;
    void Dump(const std::string& filename, bool hardware) const;

    void Put(counter_t c, double val = 1) { m_counters[c] += val; }
    double Get(counter_t c) const { return m_stats[c]; }
    double GetCounter(counter_t c) const { return m_counters[c]; }
    u32 GetFrame() const { return m_frame; }
    // A loaded state starts counting frames again.
    void SetFrame(u32 frame) { m_frame = frame; }
    int GetDisplayFramebufferSpriteBlits() const { return m_disp_fb_sprite_blits; }
    void AddDisplayFramebufferSpriteBlit() { m_disp_fb_sprite_blits++; }
    void ClearDisplayFramebufferSpriteBlits() { m_disp_fb_sprite_blits = 0; }

private:
    double m_counters[CounterLast];
    double m_stats[CounterLast];
    u32 m_frame;
    int m_count;
    int m_disp_fb_sprite_blits;
};

extern GSPerfMon g_perfmon;
