/*
 * Takes each finished frame from the emulated display circuits to the window, and from there to
 * snapshots, video capture and metrics. VSync drives it: Merge has the device combine the circuit
 * outputs into its current texture, two rectangle helpers decide which part is shown and where,
 * and a present is opened, drawn into and closed around the overlay. The size Merge stores in
 * m_internal_resolution feeds cropping and snapshots, and the last draw rectangle maps window
 * positions back to the picture. A snapshot is only queued on request; a later VSync reads it back
 * and hands it to a writer thread. Once opening a present reports Closed, the renderer may no
 * longer exist, so callers return without touching it.
 */
#include "GS/Renderers/Common/GSRenderer.h"

#include "GS/GS.h"
#include "GS/GSPerfMon.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "bridge/HostStubs.h"
#include "bridge/ImGuiManager.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

GSVector4 GSRenderer::s_last_draw_rect;
GSDisplayAlignment GSRenderer::s_display_alignment = GSDisplayAlignment::Center;
// Static so that it outlives a renderer replaced during recovery; 0 means that no device loss has
// happened yet.
u64 GSRenderer::s_last_gpu_reset_time = 0;
u32 GSRenderer::s_device_loss_closures = 0;

namespace {

constexpr const char* kIconWarning = "\xef\x81\xb1";  // U+F071
constexpr const char* kIconCamera = "\xef\x80\xb0";   // U+F030

// The present shaders the tv_shader option picks, in option order.
constexpr PresentShader kTvShaders[8] = {
    PresentShader::COPY,           PresentShader::FILTER_SCANLINES, PresentShader::FILTER_DIAGONAL,
    PresentShader::FILTER_TRIANGULAR, PresentShader::FILTER_COMPLEX, PresentShader::FILTER_LOTTES,
    PresentShader::RGSS_4X,        PresentShader::AUTOMAGICAL_SUPERSAMPLING,
};

// Returns a copy, so the text does not depend on how long the host keeps its string. Translations
// are known only at run time, which is why the formats built from them go through fmt::runtime.
std::string TR(std::string_view text) { return std::string(Host::TranslateToStringView("GS", text)); }

std::time_t SystemTime() { return std::time(nullptr); }
std::time_t (*s_snapshot_clock)() = SystemTime;

bool SaveWithImageWriter(const std::string& path, u32 width, u32 height, const std::vector<u32>& pixels, u32 quality) {
    const RGBA8Image image(width, height, pixels);
    // The limit is applied before narrowing to 8 bits: a quality of 300 becomes 255, whereas a
    // bare cast would give 44.
    return image.SaveToFile(path.c_str(), static_cast<u8>(std::min<u32>(quality, 255)));
}
GSScreenshotSaver s_screenshot_saver = SaveWithImageWriter;

// Any negative value means no override, and InternalFPSMethod then asks PerformanceMetrics.
int s_fps_method_override = -1;
int InternalFPSMethod() {
    return s_fps_method_override >= 0 ? s_fps_method_override : PerformanceMetrics::GetInternalFPSMethod();
}

// Guards the queue below. Three parties use it: the snapshot code adds threads, a finished writer
// removes itself, and GSJoinSnapshotThreads drains the rest.
std::mutex s_screenshot_threads_mutex;
std::deque<std::thread> s_screenshot_threads;

// Ratio of an aspect mode; Stretch answers `stretch`, Auto the custom ratio or the mode's own.
float AspectOf(u8 mode, float custom, bool sdtv_480p, float stretch) {
    // Only mode 1 looks at the custom ratio; the fixed modes 2 to 4 ignore it, and an unknown mode
    // falls back to 4:3.
    switch (mode) {
        case 0:
            return stretch;
        case 1:
            return custom > 0.0f ? custom : (sdtv_480p ? 1.5f : 4.0f / 3.0f);
        case 2:
            return 4.0f / 3.0f;
        case 3:
            return 16.0f / 9.0f;
        case 4:
            return 10.0f / 7.0f;
        default:
            return 4.0f / 3.0f;
    }
}

// The ratio snapshots and captures use: the option set's, Auto and Stretch alike.
float SnapshotAspect(bool sdtv_480p) {
    // A snapshot has no window to stretch to, so mode 0 is treated like mode 1 and the stretch
    // argument passed on further down is never used. The mode comes from GSConfig, while the
    // window rectangle uses the current one in EmuConfig.
    const float custom = EmuConfig.CurrentCustomAspectRatio;
    const u8 mode = GSConfig.AspectRatio;
    if (mode <= 1)
        return custom > 0.0f ? custom : (sdtv_480p ? 1.5f : 4.0f / 3.0f);
    return AspectOf(mode, custom, sdtv_480p, 4.0f / 3.0f);
}

// Extracts n bits starting at bit lo: Bits(0x07800000, 23, 4) is 15. n has to stay below 64, as a
// shift by the full width is undefined, and a field wider than 32 bits would be cut by the return
// type.
u32 Bits(u64 v, int lo, int n) { return static_cast<u32>((v >> lo) & ((u64{1} << n) - 1)); }

// Closes a present that StartPresent answered with Draw, and must not run after Skip or Closed.
// The interface is drawn before EndPresent so that it lands on this frame; NewFrame then starts
// collecting for the next one.
void EndPresentSequence() {
    if (GSDumpReplayer::IsReplayingDump())
        GSDumpReplayer::RenderUI();
    FullscreenUI::Render();
    ImGuiManager::RenderOSD();
    g_gs_device->EndPresent();
    ImGuiManager::NewFrame();
}

// Runs on its own thread and takes everything by value, because the caller's buffers are gone by
// the time it works. The result message reuses the key of the "Saving" message. In runner mode
// success stays silent, but a failure is still reported.
void ScreenshotWriter(std::string key, std::string path, u32 width, u32 height, std::vector<u32> pixels, u32 quality) {
    const std::string name(Path::GetFileName(path));
    if (s_screenshot_saver(path, width, height, pixels, quality)) {
        if (!GSDumpReplayer::IsRunner())
            Host::AddIconOSDMessage(key, kIconCamera, fmt::format(fmt::runtime(TR("Saved screenshot to '{}'.")), name),
                                    5.0f);
    } else {
        Host::AddIconOSDMessage(key, kIconCamera,
                                fmt::format(fmt::runtime(TR("Failed to save screenshot to '{}'.")), name), 15.0f);
    }
    // A writer that finished before anyone joined it leaves the queue on its own; one the joiner
    // took out finds nothing here.
    std::lock_guard lock(s_screenshot_threads_mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = s_screenshot_threads.begin(); it != s_screenshot_threads.end(); ++it) {
        if (it->get_id() == self) {
            // Destroying a std::thread that is still joinable ends the program, so the handle is
            // detached before it is erased. The loop must then stop, because erasing invalidates
            // the iterator.
            it->detach();
            s_screenshot_threads.erase(it);
            break;
        }
    }
}

}  // namespace

// Passing null restores the system clock; the saver setter below treats null the same way.
void GSSetSnapshotTimeForTesting(std::time_t (*clock)()) { s_snapshot_clock = clock ? clock : SystemTime; }
void GSSetScreenshotSaverForTesting(GSScreenshotSaver saver) {
    s_screenshot_saver = saver ? saver : SaveWithImageWriter;
}
void GSSetInternalFPSMethodForTesting(int method) { s_fps_method_override = method; }

GSRenderer::GSRenderer() {
    // Zero point for the time the present shaders receive, so that it counts from the creation of
    // this renderer.
    m_present_time_origin = Common::Timer::GetCurrentValue();
    s_last_draw_rect = GSVector4(0, 0, 0, 0);
}

GSRenderer::~GSRenderer() = default;

void GSRenderer::Reset(bool hardware_reset) {
    // A reset can arrive without a device, hence the null test. The current picture is dropped
    // only on a hardware reset; a soft one leaves it on screen.
    if (hardware_reset && g_gs_device)
        g_gs_device->ClearCurrent();
    GSState::Reset(hardware_reset);
}

// This and the small functions below answer for a renderer with no feedback texture, no upscaling
// and no palette source. With a null here, Merge leaves tex[2] empty and skips the write-back
// rectangle.
GSTexture* GSRenderer::GetFeedbackOutput(float&) { return nullptr; }
void GSRenderer::Destroy() { GSCapture::EndCapture(); }
void GSRenderer::UpdateRenderFixes() {}
bool GSRenderer::CanUpscale() { return false; }
float GSRenderer::GetUpscaleMultiplier() { return 1.0f; }
float GSRenderer::GetTextureScaleFactor() { return 1.0f; }
GSTexture* GSRenderer::LookupPaletteSource(u32, u32, u32, GSVector2i&, float*, const GSVector2i&) { return nullptr; }

// Compares the counters with the values VSync stored after its last Merge. It is true when neither
// a draw nor a transfer has come in since, so it has to be asked before the next VSync stores new
// ones.
bool GSRenderer::IsIdleFrame() { return m_last_draw_n == s_n && m_last_transfer_n == s_transfer_n; }
GSVector2i GSRenderer::GetInternalResolution() { return m_internal_resolution; }

// The rounded multiplier picks the added fraction, but the fraction is added to the unrounded one.
// Even values get 0.2, odd ones with bit 1 set get 0.1 and the other odd ones 0.3: 4 gives 4.2, 3
// gives 3.1, 5 gives 5.3 and 2.5, which rounds to 3, gives 2.6.
float GSRenderer::GetModXYOffset() {
    if (GSConfig.HalfPixelOffset != 1)
        return 0.0f;
    const float m = GetUpscaleMultiplier();
    const int r = static_cast<int>(std::lround(m));
    if (r <= 1)
        return 0.0f;
    if ((r & 1) == 0)
        return m + 0.2f;
    return (r & 2) ? m + 0.1f : m + 0.3f;
}

// Returns false only when a circuit is enabled but none delivered a texture. With both circuits
// off it still runs the device merge, which then has just the background colour to show, and
// returns true.
bool GSRenderer::Merge(int field) {
    const GSPrivRegSet& regs = *m_priv_regs;
    const GSRegPMODE PMODE(regs.PMODE);
    const GSRegEXTBUF EXTBUF(regs.EXTBUF);
    const GSRegSMODE2 SMODE2(regs.SMODE2);
    const bool write_back = (regs.EXTWRITE & 1) != 0;
    GSPCRTCRegs::ReadCircuit* const rc = m_read_circuits.circuits;

    GSTexture* tex[3] = {nullptr, nullptr, nullptr};
    float scale[2] = {1.0f, 1.0f};
    int y_offset[2] = {0, 0};
    float fb_scale = 1.0f;
    // Bit i: tex[i] holds its alpha doubled.
    u32 alpha_doubled = 0;
    const auto fetch = [&](int circuit, int i) {
        // GetOutput reports doubled alpha through this member, so it is cleared before and after
        // the call to keep one circuit's answer from being credited to another. Circuit -1 is the
        // shared source that fills slots 0 and 1, which is why it sets both bits (3) and not one.
        m_output_alpha_doubled = false;
        GSTexture* t = GetOutput(circuit, scale[i], y_offset[i]);
        if (t && m_output_alpha_doubled)
            alpha_doubled |= (circuit < 0 ? 3u : 1u) << i;
        m_output_alpha_doubled = false;
        return t;
    };

    // Step 1: fetch what the circuits show.
    if (m_read_circuits.shared_source && !m_read_circuits.FrameWrap() && !write_back) {
        // Both circuits read the same memory, so one fetch serves both slots and its scale and
        // offset are copied. Frame wrap and write-back need the circuits apart and take the other
        // branch.
        tex[0] = tex[1] = fetch(-1, 0);
        scale[1] = scale[0];
        y_offset[1] = y_offset[0];
    } else {
        // Circuit 1 can be skipped when the fixed blend weight is 0 and the output alpha comes
        // from circuit 2, since nothing of it would be visible. A write-back that reads circuit 1
        // (FBIN 0) still needs it.
        const bool need1 = rc[0].enabled && !(PMODE.MMOD == 1 && PMODE.ALP == 0 && PMODE.AMOD == 1 &&
                                               !(write_back && EXTBUF.FBIN == 0));
        const GSVector4i& r1 = rc[0].screen_rect;
        const GSVector4i& r2 = rc[1].screen_rect;
        // Circuit 1 hides circuit 2 when its rectangle encloses the other and the fixed weight is
        // the full 255. Circuit 2 is then fetched only if its alpha is used or the write-back
        // reads it.
        const bool covers = need1 && r1.x <= r2.x && r1.y <= r2.y && r1.z >= r2.z && r1.w >= r2.w && PMODE.MMOD == 1 &&
                            PMODE.ALP == 255;
        const bool need2 =
            rc[1].enabled && (PMODE.AMOD == 1 || (write_back && EXTBUF.FBIN == 1) || (PMODE.SLBG == 0 && !covers));
        if (need1)
            tex[0] = fetch(0, 0);
        if (need2)
            tex[1] = fetch(1, 1);
        if (write_back)
            tex[2] = GetFeedbackOutput(fb_scale);
    }

    // Step 2: nothing to merge.
    if (!tex[0] && !tex[1]) {
        const u8 d = GSConfig.InterlaceMode;
        // Settings 0, 8 and 9 are the ones that can lead to deinterlace mode 3 further down. Their
        // history buffer is cleared while there is no picture, so that old lines do not show up
        // when one returns.
        if ((d == 0 || d == 8 || d == 9) && g_gs_device->GetMadBuffer())
            g_gs_device->ClearRenderTarget(g_gs_device->GetMadBuffer(), 0);
        if (rc[0].enabled || rc[1].enabled) {
            // The size is set to 0 together with the false result; CalculateDrawSrcRect guards its
            // division against that value.
            m_internal_resolution = GSVector2i{0, 0};
            return false;
        }
    }

    IncDraw();

    // Step 4: the deinterlacer.
    const int d = GSConfig.InterlaceMode;
    int field_offset = 0;
    int mode = -1;
    if (d != 0) {
        // The low bit of the setting gives the field order and the rest the mode: 2 and 3 give
        // mode 0 with offsets 0 and 1, 4 and 5 give mode 1, 8 and 9 give mode 3. Setting 1 yields
        // mode -1, and the Interlace call below excludes it.
        field_offset = d & 1;
        mode = (d - 2) >> 1;
    } else {
        // Automatic choice: mode 3 is taken when just one circuit moved its origin since last
        // time, when FFMD is set, or when a scan mask is active and the circuits are not exactly
        // one line apart. Otherwise mode stays -1.
        const bool moved0 = rc[0].source_origin.y != rc[0].last_source_origin.y;
        const bool moved1 = rc[1].source_origin.y != rc[1].last_source_origin.y;
        const int dy = rc[0].screen_rect.y - rc[1].screen_rect.y;
        if (moved0 != moved1 || SMODE2.FFMD || (m_scanmask_frames != 0 && std::abs(dy) != 1))
            mode = 3;
    }

    // Step 5: rectangles of each circuit.
    GSVector4 src[3];
    GSVector4 dst[3];
    const bool interlaced = isReallyInterlaced();
    // Moves alternate fields by one guest line. Settings 1, 4 and 5 and the suppress flag turn
    // this off.
    const bool field_shift = interlaced && SMODE2.FFMD && d != 4 && d != 5 && d != 1 &&
                             !GSConfig.GetFlag(kGSFlagSuppressFieldOffset);
    for (int i = 0; i < 2; i++) {
        // A circuit that is off or has no texture keeps the default rectangles; the device sees
        // its null texture instead.
        if (!rc[i].enabled || !tex[i])
            continue;
        const float s = scale[i];
        const GSVector4i& sr = rc[i].screen_rect;
        const GSVector4i& so = rc[i].source_rect;
        dst[i] = GSVector4(static_cast<float>(sr.x) * s, static_cast<float>(sr.y) * s, static_cast<float>(sr.z) * s,
                           static_cast<float>(sr.w) * s);
        const float tw = static_cast<float>(tex[i]->GetWidth());
        const float th = static_cast<float>(tex[i]->GetHeight());
        const int o = y_offset[i];
        src[i] = GSVector4(static_cast<float>(so.x) * s / tw, static_cast<float>(so.y + o) * s / th,
                           static_cast<float>(so.z) * s / tw, static_cast<float>(so.w + o) * s / th);
        // One guest line is s target pixels: with field 1, offset 0 and scale 2 the picture moves
        // down by 2.
        float v = field_shift ? static_cast<float>(field_offset ^ field) * s : 0.0f;
        const int other_y = rc[1 - i].screen_rect.y;
        // Applies to the lower circuit when it sits an odd number of lines below the other. It
        // goes up by one scaled line and down again by one unscaled pixel, which cancels at scale
        // 1 and leaves a shift of -2 pixels at scale 3.
        if (m_scanmask_frames != 0 && sr.y > other_y) {
            const int p = (sr.y - other_y) & 1;
            dst[i].y -= s * static_cast<float>(p);
            dst[i].w -= s * static_cast<float>(p);
            v += static_cast<float>(p);
        }
        dst[i].y += v;
        dst[i].w += v;
    }

    // Step 6: the write-back rectangle. The divisors come from guest registers; one of 0 has no
    // rectangle rather than a division by zero.
    if (write_back && tex[2]) {
        const GSRegDISPLAY disp(EXTBUF.FBIN == 0 ? regs.DISPLAY1 : regs.DISPLAY2);
        const u64 ext = regs.EXTDATA;
        const int smph = static_cast<int>(Bits(ext, 23, 4)), smpv = static_cast<int>(Bits(ext, 27, 2));
        const int ww = static_cast<int>(Bits(ext, 32, 12)), wh = static_cast<int>(Bits(ext, 44, 11));
        // The sampling rate and the display magnification together give the divisor. With WW 639,
        // SMPH 3 and MAGH 3 it is 1 and the width is 640. With WH 447, SMPV 0 and MAGV 0 the
        // height is 896 for WFFMD 0 and 448 for WFFMD 1.
        const int dx = smph + 1 - static_cast<int>(disp.MAGH);
        const int dy = smpv + 1 - static_cast<int>(disp.MAGV);
        const int w = dx != 0 ? (ww + 1) / dx : 0;
        const int h = dy != 0 ? (wh + 1) * (2 - static_cast<int>(EXTBUF.WFFMD)) / dy : 0;
        dst[2] = GSVector4(0, 0, static_cast<float>(w) * fb_scale, static_cast<float>(h) * fb_scale);
    }

    // Step 7: the output size.
    GSVector2i fs = m_read_circuits.GetResolution();
    fs.y = static_cast<int>(static_cast<float>(fs.y) * GetUpscaleMultiplier());
    fs.x = static_cast<int>(static_cast<float>(fs.x) * GetUpscaleMultiplier());
    // Kept for later steps: the source rectangle, the snapshot size and capture at internal
    // resolution all read it.
    m_internal_resolution = fs;

    // Step 8: one picture shown twice is merged once.
    if (tex[0] && tex[0] == tex[1] && src[0] == src[1] && dst[0] == dst[1] && rc[0].screen_rect == rc[1].screen_rect &&
        rc[0].source_rect == rc[1].source_rect && !write_back && PMODE.SLBG == 0)
        tex[0] = nullptr;

    // Background colour in the low 24 bits, fixed alpha in the top byte: ALP 0x80 with BGCOLOR
    // 0x102030 gives 0x80102030.
    const u32 colour = static_cast<u32>(regs.BGCOLOR & 0xFFFFFF) | (static_cast<u32>(PMODE.ALP) << 24);
    // Has to reach the device ahead of the Merge call it describes.
    g_gs_device->SetMergeAlphaDoubled(alpha_doubled);
    g_gs_device->Merge(tex, src, dst, GSVector2T<int>{fs.x, fs.y}, PMODE, EXTBUF, colour);

    if ((tex[0] || tex[1]) && interlaced && d != 1) {
        // Only settings 4 and 5 pass an offset, the size of one guest line in target pixels;
        // circuit 2's scale is preferred when that circuit has a texture.
        const float offset = (d == 4 || d == 5) ? (tex[1] ? scale[1] : scale[0]) : 0.0f;
        g_gs_device->Interlace(GSVector2T<int>{fs.x, fs.y}, field ^ field_offset, mode, offset);
    }

    // The effects work on the merged and deinterlaced picture at its internal size. The
    // enlargement to the window comes last, so the filters before it do not have to process the
    // larger image.
    if (GSConfig.ShadeBoost)
        g_gs_device->ShadeBoost();
    if (GSConfig.FXAA)
        g_gs_device->FXAA();
    const WindowInfo& wi = g_gs_device->GetWindowInfo();
    const int win_w = static_cast<int>(wi.surface_width), win_h = static_cast<int>(wi.surface_height);
    if (GSConfig.PresentFilter == 2 && (fs.x < win_w || fs.y < win_h))
        g_gs_device->Resize(win_w, win_h);

    // Counts down once per completed merge; the early false return above leaves it unchanged.
    if (m_scanmask_frames != 0)
        m_scanmask_frames--;
    return true;
}

// Opens a present and reports how to go on. After Draw the caller must finish with
// EndPresentSequence; after Skip nothing is open and there is nothing to finish; after Closed it
// has to return at once.
GSRenderer::PresentStart GSRenderer::StartPresent(bool frame_skip) {
    Host::BeginPresentFrame();
    if (GSDumpReplayer::IsReplayingDump())
        GSDumpReplayer::UpdateGSStats();
    const PresentResult res = g_gs_device->BeginPresent(frame_skip);
    if (res == PresentResult::OK)
        return PresentStart::Draw;
    if (res == PresentResult::FrameSkipped) {
        // No overlay is rendered for a skipped frame, so the interface is told to drop it in place
        // of the usual render and NewFrame.
        ImGuiManager::SkipFrame();
        return PresentStart::Skip;
    }

    const u64 now = Common::Timer::GetCurrentValue();
    // Any other result is handled as a lost device. A second loss within 15 seconds closes the
    // renderer: losses at 100 s and 110 s end it, while losses at 100 s and 120 s are both
    // recovered from. The time is stored before the reopen, so the attempt itself counts towards
    // the interval.
    if (s_last_gpu_reset_time != 0 &&
        Common::Timer::ConvertValueToSeconds(now - s_last_gpu_reset_time) < 15.0) {
        GSCloseAfterDeviceLoss("Host GPU lost too many times, device is probably completely wedged.");
        return PresentStart::Closed;
    }
    s_last_gpu_reset_time = now;
    // A reopen that fails has already destroyed this renderer: nothing of it is touched after.
    if (!GSreopen(true, false, GSGetCurrentRenderer(), std::nullopt) || !g_gs_device) {
        GSCloseAfterDeviceLoss("Failed to recreate GS device after loss.");
        return PresentStart::Closed;
    }
    Host::AddIconOSDMessage(
        "GSDeviceLost", kIconWarning,
        TR("Host GPU device encountered an error and was recovered. This may have broken rendering."), 20.0f);
    // The new device has no open present, so the caller must neither draw nor end one; the next
    // frame starts normally.
    return PresentStart::Skip;
}

// Skip and Closed both become false here, so after false the caller may not assume that this
// renderer still exists.
bool GSRenderer::BeginPresentFrame(bool frame_skip) { return StartPresent(frame_skip) == PresentStart::Draw; }

void GSRenderer::EndPresentFrame() { EndPresentSequence(); }

// Shows the message and counts the closure before GSclose takes things down; callers must not use
// the renderer afterwards.
void GSCloseAfterDeviceLoss(const char* message) {
    Host::AddKeyedOSDMessage("GSDeviceLost", TR(message), 20.0f);
    GSRenderer::s_device_loss_closures++;
    GSclose();
}

// Handles one field in a fixed order: dumps, duplicate check, merge, present, then snapshot or GS
// dump, metrics and capture. The later steps read the picture the merge left in the device, so
// they cannot move ahead of it.
void GSRenderer::VSync(u32 field, bool registers_written, bool idle_frame) {
    const int frame = static_cast<int>(g_perfmon.GetFrame());
    if (GSConfig.ShouldDump(s_n, frame)) {
        if (GSConfig.GetFlag(kGSFlagSaveRegisterDumps)) {
            WriteRegisterDump();
            DumpDrawInfo(false, false, true);
        }
        if (GSConfig.GetFlag(kGSFlagSaveTransferImages))
            DumpTransferImages();
        if (GSConfig.GetFlag(kGSFlagSaveFrameStats))
            WriteFrameStats();
    }

    // Read and cleared before the merge, so the count covers the blits since the previous VSync.
    const int disp_draws = g_perfmon.GetDisplayFramebufferSpriteBlits();
    g_perfmon.ClearDisplayFramebufferSpriteBlits();

    bool skipped_duplicate = false;
    if (GSConfig.GetFlag(kGSFlagSkipDuplicateFrames) && !GSCapture::IsCapturingVideo()) {
        const int method = InternalFPSMethod();
        // Method 1 trusts register writes and method 2 display blits; any other method calls every
        // frame new, which turns skipping off.
        const bool is_new = method == 1 ? registers_written : method == 2 ? disp_draws > 0 : true;
        // Allows three skips in a row: the counter goes 0, 1, 2, 3, and the fourth duplicate is
        // presented and resets it. A still picture is therefore refreshed regularly.
        if (!is_new && m_skipped_frames <= 2) {
            m_skipped_frames++;
            skipped_duplicate = true;
        } else {
            m_skipped_frames = 0;
        }
    }

    // Runs for skipped frames too, which keeps the deinterlacer fed and the scan mask countdown
    // moving.
    const bool ok = Merge(static_cast<int>(field));
    // Stored after the merge, so that its IncDraw call is not mistaken for a guest draw by
    // IsIdleFrame.
    m_last_draw_n = s_n;
    m_last_transfer_n = s_transfer_n;

    if (skipped_duplicate || g_gs_device->ShouldSkipPresentingFrame()) {
        // Asks for a skip but does not rely on getting one: if the device opens a present anyway,
        // it is closed properly with just the overlay on it.
        const PresentStart start = StartPresent(true);
        if (start == PresentStart::Closed)
            return;
        if (start == PresentStart::Draw)
            EndPresentSequence();
        PerformanceMetrics::Update(registers_written, disp_draws > 0, skipped_duplicate);
    } else {
        if (!idle_frame)
            g_gs_device->AgePool();
        g_perfmon.EndFrame(idle_frame);
        // True for every 32nd frame number, so the averages are refreshed at that interval and not
        // on each frame.
        if ((g_perfmon.GetFrame() & 0x1F) == 0)
            g_perfmon.Update();

        GSTexture* current = g_gs_device->GetCurrent();
        GSVector4i src_rect;
        GSVector4 src_uv, draw_rect;
        const WindowInfo& wi = g_gs_device->GetWindowInfo();
        const int win_w = static_cast<int>(wi.surface_width), win_h = static_cast<int>(wi.surface_height);
        // Without a merged picture the rectangles stay unused, but the present below still runs so
        // that the overlay keeps updating.
        if (current && ok) {
            src_rect = CalculateDrawSrcRect(current, m_internal_resolution);
            const float cw = static_cast<float>(current->GetWidth()), ch = static_cast<float>(current->GetHeight());
            src_uv = GSVector4(static_cast<float>(src_rect.x) / cw, static_cast<float>(src_rect.y) / ch,
                               static_cast<float>(src_rect.z) / cw, static_cast<float>(src_rect.w) / ch);
            draw_rect = CalculateDrawDstRect(win_w, win_h, src_rect, GSVector2i{current->GetWidth(), current->GetHeight()}, s_display_alignment,
                                             g_gs_device->UsesLowerLeftOrigin(),
                                             GetVideoMode() == GSVideoMode::SDTV_480P);
            // Remembered for GSTranslateWindowToDisplayCoordinates, which has to match what is
            // really on screen.
            s_last_draw_rect = draw_rect;
            if (GSConfig.CasMode != 0) {
                // Static, so the warning appears once per program run and not on every frame.
                static bool cas_log_once = false;
                if (!g_gs_device->Features().cas_sharpening) {
                    if (!cas_log_once) {
                        cas_log_once = true;
                        Host::AddIconOSDMessage(
                            "CASUnsupported", kIconWarning,
                            TR("CAS is not available, your graphics driver does not support the required "
                               "functionality."),
                            10.0f);
                    }
                } else {
                    // When the picture is larger than the window in both directions there is
                    // nothing to enlarge, so the pass only sharpens, even if the option asks for
                    // scaling.
                    const bool sharpen_only =
                        GSConfig.CasMode == 1 || (current->GetWidth() > win_w && current->GetHeight() > win_h);
                    g_gs_device->CAS(current, src_rect, src_uv, draw_rect, sharpen_only);
                }
            }
        }

        const PresentStart start = StartPresent(false);
        if (start == PresentStart::Closed)
            return;
        // After a recovered device loss the answer is Skip, so current, which came from the old
        // device, is not used again.
        if (start == PresentStart::Draw) {
            if (current && ok) {
                // The subtraction is done on the integer clock values and only the small
                // difference becomes a float; converting first would lose the fine steps.
                const float t = static_cast<float>(Common::Timer::ConvertValueToSeconds(
                    Common::Timer::GetCurrentValue() - m_present_time_origin));
                // The mask keeps the index inside the eight-entry table: option 9 picks entry 1.
                g_gs_device->PresentRect(current, src_uv, nullptr, draw_rect, kTvShaders[GSConfig.TVShader & 7], t,
                                         GSConfig.PresentFilter != 0 ? Filter::Linear : Filter::Nearest);
            }
            EndPresentSequence();
            // Both readings reset their totals, so each report covers only the time since the
            // previous one.
            const float gpu_time = g_gs_device->GetAndResetAccumulatedGPUTime();
            const auto stats = g_gs_device->GetAndResetAccumulatedGPUPipelineStatistics();
            PerformanceMetrics::OnGPUPresent(gpu_time, stats.first, stats.second);
        }
        PerformanceMetrics::Update(registers_written, disp_draws > 0, false);
    }

    // A queued snapshot goes first, and a running GS dump does not get this VSync while one is
    // being taken.
    if (!m_snapshot_base.empty()) {
        TakeQueuedSnapshot();
    } else if (m_gs_dump) {
        // The dump is told to finish when the count is 0. Starting from 2, it is called with
        // false, false and then true, which makes three calls.
        const bool done = m_gs_dump->VSync(static_cast<int>(field), m_dump_frames == 0, m_priv_regs);
        if (done) {
            // The dump writers of this library carry no file name.
            m_gs_dump.reset();
            Host::AddKeyedOSDMessage("GSDump", fmt::format(fmt::runtime(TR("Saved GS dump to '{}'.")), ""), 5.0f);
        } else if (m_dump_frames > 0) {
            m_dump_frames--;
        }
    }

    // The recording can end by itself when its time is up; this notices the change and writes the
    // results once.
    if (m_saving_metrics && !PerformanceMetrics::IsSavingMetrics())
        DumpSavedMetrics();

    if (GSCapture::IsCapturingVideo())
        DeliverCaptureFrame();

    // Checked again because the frame number may have advanced since the test at the top.
    if (GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame())) &&
        GSConfig.GetFlag(kGSFlagSaveTransferImages))
        DumpTransferImages();
}

// Shows the last merged picture again without a new guest frame: no merge, no frame count and no
// statistics. It relies on the size stored by the previous merge.
void GSRenderer::PresentCurrentFrame() {
    const PresentStart start = StartPresent(false);
    if (start != PresentStart::Draw)
        return;
    if (GSTexture* current = g_gs_device->GetCurrent()) {
        const WindowInfo& wi = g_gs_device->GetWindowInfo();
        const GSVector4i src_rect = CalculateDrawSrcRect(current, m_internal_resolution);
        const float cw = static_cast<float>(current->GetWidth()), ch = static_cast<float>(current->GetHeight());
        const GSVector4 src_uv(static_cast<float>(src_rect.x) / cw, static_cast<float>(src_rect.y) / ch,
                               static_cast<float>(src_rect.z) / cw, static_cast<float>(src_rect.w) / ch);
        const GSVector4 draw_rect = CalculateDrawDstRect(
            static_cast<int>(wi.surface_width), static_cast<int>(wi.surface_height), src_rect, GSVector2i{current->GetWidth(), current->GetHeight()},
            s_display_alignment, g_gs_device->UsesLowerLeftOrigin(), GetVideoMode() == GSVideoMode::SDTV_480P);
        s_last_draw_rect = draw_rect;
        const float t = static_cast<float>(
            Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - m_present_time_origin));
        g_gs_device->PresentRect(current, src_uv, nullptr, draw_rect, kTvShaders[GSConfig.TVShader & 7], t,
                                 GSConfig.PresentFilter != 0 ? Filter::Linear : Filter::Nearest);
    }
    EndPresentSequence();
}

GSVector4i CalculateDrawSrcRect(const GSTexture* src, GSVector2i size) {
    const float w = static_cast<float>(src->GetWidth()), h = static_cast<float>(src->GetHeight());
    // The ratio of texture size to internal size carries the crop over when the texture has been
    // resized. With upscale 2, a left crop of 10 removes 20 pixels at the internal size and 30
    // once the picture is 1.5 times as wide. The lower limit of 0.1 avoids dividing by a size of
    // 0.
    const float sx = w / std::max(0.1f, static_cast<float>(size.x));
    const float sy = h / std::max(0.1f, static_cast<float>(size.y));
    const float u = GSIsHardwareRenderer() ? GSConfig.UpscaleMultiplier : 1.0f;
    const s32* crop = GSConfig.SourceCrop;
    // The last two crop values are distances from the right and bottom edges, so they are
    // subtracted from the size.
    return GSVector4i(static_cast<int>(static_cast<float>(crop[0]) * sx * u),
                      static_cast<int>(static_cast<float>(crop[1]) * sy * u),
                      src->GetWidth() - static_cast<int>(static_cast<float>(crop[2]) * sx * u),
                      src->GetHeight() - static_cast<int>(static_cast<float>(crop[3]) * sy * u));
}

GSVector4 CalculateDrawDstRect(int window_width, int window_height, const GSVector4i& src_rect,
                               const GSVector2i& src_size, GSDisplayAlignment alignment, bool flip_y,
                               bool is_progressive) {
    const float W = static_cast<float>(window_width), H = static_cast<float>(window_height);
    const float client = W / H;
    const float target = AspectOf(EmuConfig.CurrentAspectRatio, EmuConfig.CurrentCustomAspectRatio, is_progressive,
                                  client);
    const float rw = static_cast<float>(src_rect.z - src_rect.x), rh = static_cast<float>(src_rect.w - src_rect.y);
    // Compares the picture's shape with the window's, corrected for the cropped share. A 1920x1080
    // window with a 4:3 target gives 0.75, hence 1440x1080 at 100 percent stretch, centred from x
    // 240 to 1680. Cutting away half the height would double the value.
    const float arr = ((rw / static_cast<float>(src_size.x)) / (rh / static_cast<float>(src_size.y))) * target / client;
    const float stretch = GSConfig.VerticalStretch / 100.0f;
    float tw, th;
    if (arr < 1.0f) {
        tw = std::floor(W * arr + 0.5f);
        th = H * stretch;
    } else if (arr > 1.0f) {
        tw = W;
        th = std::floor(H / arr + 0.5f) * stretch;
    } else {
        tw = W;
        th = H * stretch;
    }

    if (GSConfig.GetFlag(kGSFlagIntegerScaling)) {
        float sw = rw, sh = rh;
        // With this filter Merge may already have enlarged the texture to the window, so its size
        // no longer tells the size of the picture. The test repeats Merge's condition and measures
        // with the internal size instead.
        if (src_rect.x < src_rect.z && src_rect.y < src_rect.w && GSConfig.PresentFilter == 2 && g_gs_renderer &&
            g_gs_device) {
            GSVector2i native = g_gs_renderer->m_read_circuits.GetResolution();
            const float m = g_gs_renderer->GetUpscaleMultiplier();
            const WindowInfo& wi = g_gs_device->GetWindowInfo();
            const float nw = static_cast<float>(native.x) * m, nh = static_cast<float>(native.y) * m;
            if (nw < static_cast<float>(wi.surface_width) || nh < static_cast<float>(wi.surface_height)) {
                sw = nw;
                sh = nh;
            }
        }
        // The scale is rounded down to a whole number. For 1440x1080 from 640x448 it is 2.25, so
        // both sides are multiplied by 2 / 2.25 and become 1280x960. Scales up to 1 are left
        // alone, since rounding down would shrink the picture to nothing.
        const float k = (sw / sh >= 1.0f) ? tw / sw : th / sh;
        if (k > 1.0f) {
            const float f = std::floor(k) / k;
            tw *= f;
            th *= f;
        }
    }

    auto place = [alignment](float room, float size) {
        // A picture larger than the window is centred whatever the alignment, so both sides lose
        // the same amount: 1200 in a room of 1080 starts at -60.
        if (size >= room)
            return (room - size) / 2.0f;
        switch (alignment) {
            case GSDisplayAlignment::LeftOrTop:
                return 0.0f;
            case GSDisplayAlignment::RightOrBottom:
                return room - size;
            default:
                return (room - size) / 2.0f;
        }
    };
    const float left = place(W, tw), top = place(H, th);
    GSVector4 r(left, top, left + tw, top + th);
    if (flip_y) {
        // Mirrors the rectangle for a lower-left origin while keeping y above w in order: top 60
        // and bottom 960 in a height of 1080 become 120 and 1020.
        const float t = H - r.w, b = H - r.y;
        r.y = t;
        r.w = b;
    }
    return r;
}

// Inverse of the last draw: gives the position as a fraction of the picture, or -1 for both when
// it lies outside. With a picture from x 240 to 1680, window x 960 gives 0.5.
void GSTranslateWindowToDisplayCoordinates(float window_x, float window_y, float* display_x, float* display_y) {
    const GSVector4& r = GSRenderer::s_last_draw_rect;
    const float w = r.z - r.x, h = r.w - r.y;
    const float rx = window_x - r.x, ry = window_y - r.y;
    if (rx < 0.0f || ry < 0.0f || rx > w || ry > h) {
        *display_x = -1.0f;
        *display_y = -1.0f;
        return;
    }
    *display_x = rx / w;
    *display_y = ry / h;
}

// Takes effect the next time a draw rectangle is computed; the remembered one stays as it was
// drawn.
void GSSetDisplayAlignment(GSDisplayAlignment alignment) { GSRenderer::s_display_alignment = alignment; }

// ---- snapshots ----

bool GSRenderer::SaveSnapshotToMemory(u32 window_width, u32 window_height, bool apply_aspect, bool crop_borders,
                                      u32* width, u32* height, std::vector<u32>* pixels) {
    // Every failure leaves the outputs empty, so a caller does not pick up results of an earlier
    // call.
    auto fail = [&]() {
        *width = 0;
        *height = 0;
        pixels->clear();
        return false;
    };
    GSTexture* current = g_gs_device ? g_gs_device->GetCurrent() : nullptr;
    if (!current)
        return fail();

    const GSVector4i src_rect = CalculateDrawSrcRect(current, m_internal_resolution);
    const float cw = static_cast<float>(current->GetWidth()), ch = static_cast<float>(current->GetHeight());
    const GSVector4 src_uv(static_cast<float>(src_rect.x) / cw, static_cast<float>(src_rect.y) / ch,
                           static_cast<float>(src_rect.z) / cw, static_cast<float>(src_rect.w) / ch);
    const bool sdtv = GetVideoMode() == GSVideoMode::SDTV_480P;
    float fw, fh;
    if (window_width != 0 && window_height != 0) {
        // Only the size of this rectangle is used. The picture is placed by the copy further down,
        // so alignment and flipping have no effect here.
        const GSVector4 r = CalculateDrawDstRect(static_cast<int>(window_width), static_cast<int>(window_height),
                                                 src_rect, GSVector2i{current->GetWidth(), current->GetHeight()}, GSDisplayAlignment::LeftOrTop, false,
                                                 sdtv);
        fw = r.z - r.x;
        fh = r.w - r.y;
    } else {
        fw = cw;
        fh = ch;
        if (apply_aspect) {
            const float ratio = SnapshotAspect(sdtv);
            // Only ever enlarges one side, so no detail is thrown away: 640x448 at 4:3 is too wide
            // and becomes 640x480.
            if (fw / fh < ratio)
                fw = fh * ratio;
            else
                fh = fw / ratio;
        }
    }
    // The fractions are cut off, so a very thin picture can end with a side of 0, for which no
    // texture is requested.
    const u32 w = static_cast<u32>(fw), h = static_cast<u32>(fh);
    if (w == 0 || h == 0)
        return fail();
    // Without cropping the output is at least as large as the window and the picture gets borders;
    // a picture larger than the window still sets the size.
    const u32 out_w = crop_borders ? w : std::max(w, window_width);
    const u32 out_h = crop_borders ? h : std::max(h, window_height);

    // Borrowed from the device's pool: each way out from here on has to hand it back with Recycle.
    GSTexture* target = g_gs_device->CreateRenderTarget(static_cast<int>(w), static_cast<int>(h),
                                                        GSTexture::Format::Color, false, true);
    if (!target)
        return fail();
    std::unique_ptr<GSDownloadTexture> dl = g_gs_device->CreateDownloadTexture(w, h, GSTexture::Format::Color);
    if (!dl) {
        g_gs_device->Recycle(target);
        return fail();
    }
    const GSVector4i rect(0, 0, static_cast<int>(w), static_cast<int>(h));
    g_gs_device->StretchRect(current, src_uv, target, GSVector4(rect),
                             ShaderConvertSelector(ShaderConvert::TRANSPARENCY_FILTER, 0xF), Filter::Linear);
    // Copy, flush and map have to come in this order, as the mapped memory holds the picture only
    // after the GPU copy has been submitted and finished.
    dl->CopyFromTexture(rect, target, rect, 0, true);
    dl->Flush();
    if (!dl->Map(rect)) {
        g_gs_device->Recycle(target);
        return fail();
    }

    // The zero fill is what forms the borders; the copy below touches only the picture area.
    pixels->assign(size_t{out_w} * out_h, 0);
    *width = out_w;
    *height = out_h;
    const u8* src = dl->GetMapPointer();
    const u32 pitch = dl->GetMapPitch();
    // Centres the picture: 1440 pixels in a row of 1920 start at column 240.
    const u32 ox = (out_w - w) / 2, oy = (out_h - h) / 2;
    u8* dst = reinterpret_cast<u8*>(pixels->data()) + (size_t{oy} * out_w + ox) * 4;
    // One block copy works only if neither side has gaps between its rows. Otherwise the rows go
    // one at a time, since the download pitch may include padding and the output may include
    // borders.
    if (pitch == w * 4 && out_w == w) {
        std::memcpy(dst, src, size_t{pitch} * h);
    } else {
        for (u32 y = 0; y < h; y++)
            std::memcpy(dst + size_t{y} * out_w * 4, src + size_t{y} * pitch, size_t{w} * 4);
    }
    dl->Unmap();
    g_gs_device->Recycle(target);
    return true;
}

// Holds one request at a time: another one is ignored until a VSync has taken the first. A path
// without a .png ending is not used, and a generated name takes its place.
void GSRenderer::QueueSnapshot(const std::string& path, u32 gsdump_frames) {
    if (!m_snapshot_base.empty())
        return;
    auto ends_png = [](const std::string& p) {
        // A path of just ".png" is refused too, because removing the ending would leave an empty
        // base name, which means that nothing is queued.
        if (p.size() <= 4)
            return false;
        std::string ext = p.substr(p.size() - 4);
        for (char& c : ext)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".png";
    };
    m_snapshot_base = ends_png(path) ? path.substr(0, path.size() - 4) : GSGetBaseSnapshotFilename();
    m_dump_frames = gsdump_frames;
}

// Withdraws a snapshot that is still waiting and sets the count to 0, which makes VSync tell a
// running dump to finish next time.
void GSRenderer::StopGSDump() {
    m_snapshot_base.clear();
    m_dump_frames = 0;
}

void GSRenderer::TakeQueuedSnapshot() {
    GSTexture* current = g_gs_device->GetCurrent();
    // Undoes Merge's enlargement to the window, so that the snapshot is made from the picture at
    // internal size.
    if (GSConfig.PresentFilter == 2 && current &&
        (current->GetWidth() > m_internal_resolution.x || current->GetHeight() > m_internal_resolution.y))
        g_gs_device->Resize(m_internal_resolution.x, m_internal_resolution.y);

    // No dump writer exists in this library; the frozen state and the preview would only feed one.
    if (!m_gs_dump && m_dump_frames > 0 && GSConfig.GetFlag(kGSFlagReadbackBeforeSnapshot))
        ReadbackTextureCache();

    const WindowInfo& wi = g_gs_device->GetWindowInfo();
    // Mode 0 uses the window size, mode 2 the plain texture size, and other modes the texture size
    // with its aspect corrected.
    const bool window_size = GSConfig.SnapshotSizeMode == 0;
    u32 w = 0, h = 0;
    std::vector<u32> pixels;
    if (!SaveSnapshotToMemory(window_size ? wi.surface_width : 0, window_size ? wi.surface_height : 0,
                              GSConfig.SnapshotSizeMode != 2, true, &w, &h, &pixels)) {
        Host::AddIconOSDMessage("GSScreenshot", kIconCamera, TR("Failed to render/download screenshot."), 15.0f);
    } else {
        static constexpr const char* suffixes[3] = {"png", "jpg", "webp"};
        // The remainder keeps the index inside the table: format 4 becomes jpg.
        const std::string file = fmt::format("{}.{}", m_snapshot_base, suffixes[GSConfig.SnapshotFormat % 3]);
        std::string key = fmt::format("GSScreenshot_{}", file);
        if (!GSDumpReplayer::IsRunner())
            Host::AddIconOSDMessage(key, kIconCamera,
                                    fmt::format(fmt::runtime(TR("Saving screenshot to '{}'.")), Path::GetFileName(file)),
                                    60.0f);
        const u32 quality = static_cast<u32>(std::max(GSConfig.SnapshotQuality, 0));
        // The lock is held while the thread starts and is stored. A very quick writer then waits
        // for it at its end and is sure to find its own entry. The pixels are moved, which avoids
        // copying the whole image.
        std::lock_guard lock(s_screenshot_threads_mutex);
        s_screenshot_threads.emplace_back(ScreenshotWriter, std::move(key), file, w, h, std::move(pixels), quality);
    }
    // Also cleared after a failure: the attempt is not repeated on each frame, and a new request
    // is accepted.
    m_snapshot_base.clear();
}

// Waits for the writers still in the queue. Each is taken out before the wait, so it finds no
// entry of its own to detach.
void GSJoinSnapshotThreads() {
    std::unique_lock lock(s_screenshot_threads_mutex);
    while (!s_screenshot_threads.empty()) {
        std::thread t = std::move(s_screenshot_threads.front());
        s_screenshot_threads.pop_front();
        // The writer needs this mutex before it can end, so joining with the lock held would block
        // both threads for good.
        lock.unlock();
        if (t.joinable())
            t.join();
        lock.lock();
    }
}

// Builds title, serial and time stamp joined by underscores; a missing title or serial is left
// out. Calls must not overlap between threads, because the two statics below carry state from one
// call to the next without a lock.
std::string GSGetBaseFilename() {
    static std::time_t prev_snap = 0;
    static int n = 2;
    std::string name;
    const std::string title = VMManager::GetTitle(true);
    if (!title.empty()) {
        std::string t = Path::SanitizeFileName(title, true);
        // Limits the title to 219 bytes, which leaves room for the serial, stamp and extension in
        // the file name.
        if (t.size() > 219)
            t.resize(219);
        name += t;
    }
    const std::string serial = VMManager::GetDiscSerial();
    if (!serial.empty()) {
        name += '_';
        name += Path::SanitizeFileName(serial, true);
    }
    const std::time_t now = s_snapshot_clock();
    std::tm local{};
    // The stamp has 14 digits and needs 15 bytes with its terminator. If it cannot be made, the
    // name goes out without one.
    char buf[16];
    if (!localtime_r(&now, &local) || std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &local) == 0)
        return name;
    name += '_';
    // Names made within the same second are numbered: the first has the plain stamp, the next ones
    // end in _(2) and _(3). A new second starts again at 2.
    if (now == prev_snap) {
        name += fmt::format("{0}_({1})", buf, n);
        n++;
    } else {
        n = 2;
        name += buf;
    }
    prev_snap = now;
    return name;
}

namespace {
std::string BaseInFolder(bool in_title_folder, const std::string& root) {
    if (in_title_folder) {
        const std::string title =
            VMManager::GetTitle(Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false));
        if (!title.empty()) {
            const std::string folder = Path::Combine(root, Path::SanitizeFileName(title, true));
            // If there is no title or the folder cannot be created, the file goes to the root
            // folder, so an unusable title does not cost the snapshot.
            if (FileSystem::DirectoryExists(folder.c_str()) || FileSystem::CreateDirectoryPath(folder.c_str(), false))
                return Path::Combine(folder, GSGetBaseFilename());
        }
    }
    return Path::Combine(root, GSGetBaseFilename());
}
}  // namespace

std::string GSGetBaseSnapshotFilename() {
    return BaseInFolder(GSConfig.GetFlag(kGSFlagSnapshotsInTitleFolder), EmuFolders::Snapshots);
}
std::string GSGetBaseVideoFilename() {
    return BaseInFolder(GSConfig.GetFlag(kGSFlagVideosInTitleFolder), EmuFolders::Videos);
}
std::string GSRenderer::GetBaseVideoFilename() { return GSGetBaseVideoFilename(); }

// ---- per-frame diagnostics ----

void GSRenderer::WriteRegisterDump() {
    const std::string path = GetDrawDumpPath("%05lld_f%05lld_vsync_gs_reg.txt", static_cast<long long>(s_n),
                                             static_cast<long long>(g_perfmon.GetFrame()));
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "wt");
    if (!fp)
        return;
    std::FILE* f = fp.get();
    const GSPrivRegSet& r = *m_priv_regs;
    const GSRegPMODE pm(r.PMODE);
    for (int i = 0; i < 2; i++) {
        // Disabled circuits are left out. The printed numbers are 0 and 1, although the registers
        // are named 1 and 2.
        if (!(i == 0 ? pm.EN1 : pm.EN2))
            continue;
        const GSRegDISPFB fb(i == 0 ? r.DISPFB1 : r.DISPFB2);
        const GSRegDISPLAY dp(i == 0 ? r.DISPLAY1 : r.DISPLAY2);
        std::fprintf(f, "DISPFB%d: { BP: 0x%05x, BW: %u, PSM: %u, DBX: %u, DBY: %u }\n", i,
                     static_cast<u32>(fb.FBP) * 32, static_cast<u32>(fb.FBW), static_cast<u32>(fb.PSM),
                     static_cast<u32>(fb.DBX), static_cast<u32>(fb.DBY));
        std::fprintf(f, "DISPLAY%d: { DX: %u, DY: %u, DW: %u, DH: %u, MAGH: %u, MAGV: %u }\n", i,
                     static_cast<u32>(dp.DX), static_cast<u32>(dp.DY), static_cast<u32>(dp.DW),
                     static_cast<u32>(dp.DH), static_cast<u32>(dp.MAGH), static_cast<u32>(dp.MAGV));
    }
    std::fprintf(f, "PMODE: { EN1: %u, EN2: %u, CRTMD: %u, MMOD: %u, AMOD: %u, SLBG: %u, ALP: %u }\n",
                 static_cast<u32>(pm.EN1), static_cast<u32>(pm.EN2), static_cast<u32>(pm.CRTMD),
                 static_cast<u32>(pm.MMOD), static_cast<u32>(pm.AMOD), static_cast<u32>(pm.SLBG),
                 static_cast<u32>(pm.ALP));
    const GSRegSMODE1 s1(r.SMODE1);
    std::fprintf(f,
                 "SMODE1: { CLKSEL: %u, CMOD: %u, EX: %u, GCONT: %u, LC: %u, NVCK: %u, PCK2: %u, PEHS: %u, PEVS: %u, "
                 "PHS: %u, PRST: %u, PVS: %u, RC: %u, SINT: %u, SLCK: %u, SLCK2: %u, SPML: %u, T1248: %u, VCKSEL: %u, "
                 "VHP: %u, XPCK: %u }\n",
                 static_cast<u32>(s1.CLKSEL), static_cast<u32>(s1.CMOD), static_cast<u32>(s1.EX),
                 static_cast<u32>(s1.GCONT), static_cast<u32>(s1.LC), static_cast<u32>(s1.NVCK),
                 static_cast<u32>(s1.PCK2), static_cast<u32>(s1.PEHS), static_cast<u32>(s1.PEVS),
                 static_cast<u32>(s1.PHS), static_cast<u32>(s1.PRST), static_cast<u32>(s1.PVS),
                 static_cast<u32>(s1.RC), static_cast<u32>(s1.SINT), static_cast<u32>(s1.SLCK),
                 static_cast<u32>(s1.SLCK2), static_cast<u32>(s1.SPML), static_cast<u32>(s1.T1248),
                 static_cast<u32>(s1.VCKSEL), static_cast<u32>(s1.VHP), static_cast<u32>(s1.XPCK));
    const GSRegSMODE2 s2(r.SMODE2);
    std::fprintf(f, "SMODE2: { INT: %u, FFMD: %u, DPMS: %u }\n", static_cast<u32>(s2.INT), static_cast<u32>(s2.FFMD),
                 static_cast<u32>(s2.DPMS));
    // Prints a register undecoded, as its lower and upper 32 bits.
    auto words = [f](const char* name, u64 v) {
        std::fprintf(f, "%s: { U32_0: 0x%08x, U32_1: 0x%08x }\n", name, static_cast<u32>(v),
                     static_cast<u32>(v >> 32));
    };
    words("SRFSH", r.SRFSH);
    words("SYNCH1", r.SYNCH1);
    words("SYNCH2", r.SYNCH2);
    const GSRegSYNCV sv(r.SYNCV);
    std::fprintf(f, "SYNCV: { VBP: %u, VBPE: %u, VDP: %u, VFP: %u, VFPE: %u, VS: %u }\n", static_cast<u32>(sv.VBP),
                 static_cast<u32>(sv.VBPE), static_cast<u32>(sv.VDP), static_cast<u32>(sv.VFP),
                 static_cast<u32>(sv.VFPE), static_cast<u32>(sv.VS));
    words("CSR", r.CSR);
    std::fprintf(f, "BGCOLOR: { B: %u, G: %u, R: %u }\n", Bits(r.BGCOLOR, 16, 8), Bits(r.BGCOLOR, 8, 8),
                 Bits(r.BGCOLOR, 0, 8));
    const GSRegEXTBUF eb(r.EXTBUF);
    std::fprintf(f, "EXTBUF: { BP: 0x%05x, BW: %u, FBIN: %u, WFFMD: %u, EMODA: %u, EMODC: %u, WDX: %u, WDY: %u }\n",
                 static_cast<u32>(eb.EXBP), static_cast<u32>(eb.EXBW), static_cast<u32>(eb.FBIN),
                 static_cast<u32>(eb.WFFMD), static_cast<u32>(eb.EMODA), static_cast<u32>(eb.EMODC),
                 static_cast<u32>(eb.WDX), static_cast<u32>(eb.WDY));
    const u64 ed = r.EXTDATA;
    std::fprintf(f, "EXTDATA: { SX: %u, SY: %u, SMPH: %u, SMPV: %u, WW: %u, WH: %u }\n", Bits(ed, 0, 12),
                 Bits(ed, 12, 11), Bits(ed, 23, 4), Bits(ed, 27, 2), Bits(ed, 32, 12), Bits(ed, 44, 11));
    std::fprintf(f, "EXTWRITE: { EN: %u }\n", Bits(r.EXTWRITE, 0, 1));
}

void GSRenderer::WriteFrameStats() {
    // The member normally holds the counters from the last dump. For the moment of writing it
    // becomes the difference since then, and afterwards it has to be set to the present counters
    // or the next difference would be wrong.
    m_perf_last_frame = g_perfmon - m_perf_last_frame;
    m_perf_last_frame.Dump(GetDrawDumpPath("%05lld_f%05lld_frame_stats.txt", static_cast<long long>(s_n),
                                           static_cast<long long>(g_perfmon.GetFrame())),
                           GSIsHardwareRenderer());
    m_perf_last_frame = g_perfmon;
}

// ---- metrics and capture ----

void GSRenderer::StartSavingMetrics(u32 seconds) {
    m_saving_metrics = true;
    PerformanceMetrics::StartSavingMetrics(seconds);
    // 0 and the largest value are shown without a duration; either way the number is passed on
    // unchanged.
    const std::string extra = (seconds == 0 || seconds == 0xFFFFFFFFu)
                                  ? std::string()
                                  : fmt::format(fmt::runtime(TR(" ({} seconds)")), seconds);
    Host::AddKeyedOSDMessage("GSMetrics",
                             fmt::format(fmt::runtime(TR("Started saving performance metrics{}")), extra), 5.0f);
}

void GSRenderer::DumpSavedMetrics() {
    // Cleared first, so that VSync does not write the same results again.
    m_saving_metrics = false;
    PerformanceMetrics::DumpSavedMetrics();
    Host::AddKeyedOSDMessage("GSMetrics", TR("Logging saved performance metrics"), 5.0f);
}

bool GSRenderer::IsSavingMetrics() { return m_saving_metrics; }

bool GSRenderer::BeginCapture(std::string filename, GSVector2i size) {
    GSVector2i capture = size;
    // One missing dimension is enough to replace both with the configured capture size or the
    // internal resolution.
    if (size.x == 0 || size.y == 0) {
        capture = GSConfig.GetFlag(kGSFlagCaptureAtInternalResolution)
                      ? m_internal_resolution
                      : GSVector2i{GSConfig.CaptureVideoWidth, GSConfig.CaptureVideoHeight};
    }
    const float aspect = SnapshotAspect(GetVideoMode() == GSVideoMode::SDTV_480P);
    return GSCapture::BeginCapture(GetTvRefreshRate(), capture, aspect, std::move(filename));
}

void GSRenderer::EndCapture() { GSCapture::EndCapture(); }

void GSRenderer::DeliverCaptureFrame() {
    const auto [w, h] = GSCapture::GetSize();
    GSTexture* current = g_gs_device->GetCurrent();
    // With no picture a fresh target is sent in its place, so the video still receives a frame for
    // this VSync and keeps its length.
    if (!current) {
        if (GSTexture* t = g_gs_device->CreateRenderTarget(w, h, GSTexture::Format::Color, true, true)) {
            GSCapture::DeliverVideoFrame(t);
            g_gs_device->Recycle(t);
        }
        return;
    }
    // A picture that already fits is delivered directly. It still belongs to the device, so unlike
    // the temporary targets it is not recycled.
    if (current->GetWidth() == w && current->GetHeight() == h) {
        GSCapture::DeliverVideoFrame(current);
        return;
    }
    GSTexture* t = g_gs_device->CreateRenderTarget(w, h, GSTexture::Format::Color, false, true);
    // If no target can be had, this frame is missing from the video and the capture carries on.
    if (!t)
        return;
    // Stretched to the full capture size without regard to shape; the aspect ratio was given to
    // the capture when it began.
    g_gs_device->StretchRect(current, t, GSVector4(0, 0, static_cast<float>(w), static_cast<float>(h)),
                             ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
    GSCapture::DeliverVideoFrame(t);
    g_gs_device->Recycle(t);
}
