/*
 * Implements the API-independent part of the GPU device: lending textures, copy decisions, output
 * resizing, present pacing and the ImGui font upload. FetchSurface takes a matching texture from
 * one of two lists or has the backend's CreateSurface make one. Recycle puts it back stamped with
 * m_frame_counter, and AgePool advances that counter and destroys what has stayed unused too long.
 * Pass targets such as m_merge_target are owned directly by the device, while m_current_output
 * only points at one of them. The two pacing methods share m_last_present_ticks, so each sees the
 * time the other stored.
 */
#include "GS/Renderers/Common/GSDevice.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "common/Threading.h"

#include <fast_float/fast_float.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

GSDevice::GSDevice() = default;

// The pool lists' storage goes with the device; pooled textures are released by Destroy.
GSDevice::~GSDevice() = default;

// Handles can outlive the device. With no device there is no pool to return to, so the texture is
// destroyed directly.
void TextureRecycleDeleter::operator()(GSTexture* tex) const {
    if (g_gs_device)
        g_gs_device->Recycle(tex);
    else
        delete tex;
}

void GSDevice::DoStretchRect(GSTexture*, const GSVector4&, const GSVector4&, PresentShader, Filter) {
    zvFailRel("Not implemented");
}

bool GSDevice::Create(GSVSyncMode vsync_mode, bool allow_present_throttle) {
    m_vsync_mode = vsync_mode;
    m_allow_present_throttle = allow_present_throttle;
    return true;
}

// The order matters: DestroyImGuiTextures puts the font texture into the pool, so the purge has to
// come last or that texture would be left behind in it.
void GSDevice::Destroy() {
    ClearCurrent();
    DestroyImGuiTextures();
    PurgePool();
}

// ---------------------------------------------------------------------------------------------------
// Texture pool

GSTexture* GSDevice::FetchSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format,
                                  bool clear, bool reuse_recent) {
    // A device that has not set its limit yet reports 0; at least 1 keeps the clamp bounds in
    // order. Sizes outside the range are clamped rather than refused, so the caller may get a
    // texture smaller than it asked for.
    const int max_size = std::max(m_max_texture_size, 1);
    const int w = std::clamp(width, 1, max_size);
    const int h = std::clamp(height, 1, max_size);

    FastList<GSTexture*>& pool = PoolFor(usage);
    GSTexture* t = nullptr;
    auto recent = pool.end();
    // Recycle inserts at the front, so the search runs from the newest texture to the oldest.
    // Everything must match exactly, including usage flags and level count; a larger texture is
    // never substituted.
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        GSTexture* c = *it;
        if (c->GetUsage() != usage || c->GetFormat() != format || c->GetWidth() != w || c->GetHeight() != h ||
            c->GetMipmapLevels() != levels)
            continue;
        // Without reuse_recent a texture given back this frame may still be read by the GPU; take an
        // older one and only fall back to a recent one when the pool is already large.
        if (reuse_recent || c->GetLastFrameUsed() != m_frame_counter) {
            t = c;
            pool.erase(it);
            break;
        }
        // Remembers the first match that was returned this frame, which is the newest one, in case
        // no older match turns up.
        if (recent == pool.end())
            recent = it;
    }
    if (!t && recent != pool.end() && pool.size() >= MAX_POOLED_TEXTURES) {
        t = *recent;
        pool.erase(recent);
    }

    // m_pool_memory_usage counts only textures lying in the pool, so one that is lent out leaves
    // the total here and is added again by Recycle.
    if (t) {
        m_pool_memory_usage -= t->GetMemUsage();
    } else {
        t = CreateSurface(usage, w, h, levels, format);
        if (!t) {
            // Pooled textures still hold memory, so they are all given up before the second
            // attempt. If that fails too the caller gets null and must handle it.
            Console.Error("GS: Memory allocation failure for %dx%d texture. Purging pool and retrying.", w, h);
            PurgePool();
            t = CreateSurface(usage, w, h, levels, format);
            if (!t) {
                Console.Error("GS: Memory allocation failure for %dx%d texture after purging pool.", w, h);
                return nullptr;
            }
        }
    }

    // A pooled texture still holds its previous user's pixels. Targets are therefore marked either
    // as cleared to zero or as having no contents worth keeping; for a plain texture `clear` has
    // no effect and the caller must fill it.
    if (t->IsRenderTargetOrDepthStencil()) {
        if (clear) {
            if (t->IsDepthStencil())
                t->SetClearDepth(0.0f);
            else
                t->SetClearColor(0);
        } else {
            t->SetState(GSTexture::State::Invalidated);
        }
    }
    return t;
}

// Takes ownership back; the caller must not use the pointer afterwards, since the texture may be
// lent out again or destroyed. The list is chosen by usage, as in FetchSurface, so the texture
// lands where a later request will look for it.
void GSDevice::Recycle(GSTexture* t) {
    if (!t)
        return;
    // The stamp must be set before insertion: FetchSurface uses it to recognise textures returned
    // this frame, and AgeList relies on the list being ordered by it.
    t->SetLastFrameUsed(m_frame_counter);
    FastList<GSTexture*>& pool = PoolFor(t->GetUsage());
    // The list's 16-bit links cap it; rather than end the process, the oldest texture makes room.
    if (pool.full()) {
        GSTexture* oldest = pool.back();
        pool.pop_back();
        m_pool_memory_usage -= oldest->GetMemUsage();
        delete oldest;
        m_pool_limit_evictions++;
        // True when the count is a power of two, so the message appears at evictions 1, 2, 4, 8
        // and so on instead of flooding the log.
        if ((m_pool_limit_evictions & (m_pool_limit_evictions - 1)) == 0)
            Console.WriteLn(Color_StrongOrange, "GS: texture pool is at its limit of %u textures; evicted the oldest (%llu so far).",
                            pool.size() + 1, static_cast<unsigned long long>(m_pool_limit_evictions));
    }
    pool.InsertFront(t);
    m_pool_memory_usage += t->GetMemUsage();
    // Trims only while the list holds more than MAX_POOLED_TEXTURES, and only textures past their
    // age limit, so a burst of recent returns can still leave it longer than that.
    AgeList(pool, &pool == &m_texture_pool ? POOL_AGE_TEXTURES : POOL_AGE_TARGETS, true);
}

// Works from the back, where the oldest texture is, and stops at the first one that is too young,
// because everything in front of it is younger still. With the counter at 3 and a stamp of
// 0xFFFFFFFE the age comes out as 5.
void GSDevice::AgeList(FastList<GSTexture*>& list, u32 limit, bool only_above_max) {
    while (!list.empty() && (!only_above_max || list.size() > MAX_POOLED_TEXTURES)) {
        GSTexture* t = list.back();
        // Unsigned: the frame counter may have wrapped since the texture came back.
        if (m_frame_counter - t->GetLastFrameUsed() < limit)
            break;
        list.pop_back();
        m_pool_memory_usage -= t->GetMemUsage();
        delete t;
    }
}

// The counter moves first, so textures returned during the frame just ended now count as one frame
// old and become available to fetches without reuse_recent. A plain texture stamped at frame 5 is
// destroyed when the counter reaches 15, a target at 25.
void GSDevice::AgePool() {
    m_frame_counter++;
    AgeList(m_texture_pool, POOL_AGE_TEXTURES, false);
    AgeList(m_target_pool, POOL_AGE_TARGETS, false);
}

// Leaves m_pool_memory_usage alone; PurgePool resets it once both lists are empty.
void GSDevice::DestroyPooled(FastList<GSTexture*>& list) {
    for (GSTexture* t : list)
        delete t;
    list.clear();
}

// Affects only textures lying in the pool. Those lent out stay valid and come back through Recycle
// as usual.
void GSDevice::PurgePool() {
    DestroyPooled(m_texture_pool);
    DestroyPooled(m_target_pool);
    m_pool_memory_usage = 0;
}

GSTexture* GSDevice::CreateRenderTarget(int w, int h, GSTexture::Format format, bool clear, bool reuse_recent) {
    return FetchSurface(TextureUsage::RenderTarget, w, h, 1, format, clear, reuse_recent);
}

GSTexture* GSDevice::CreateFeedbackTarget(int w, int h, GSTexture::Format format, bool clear, bool reuse_recent) {
    return FetchSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, w, h, 1, format, clear, reuse_recent);
}

GSTexture* GSDevice::CreateShaderWriteTarget(int w, int h, GSTexture::Format format, bool clear, bool reuse_recent) {
    return FetchSurface(TextureUsage::RenderTarget | TextureUsage::Feedback | TextureUsage::ShaderWrite, w, h, 1,
                        format, clear, reuse_recent);
}

GSTexture* GSDevice::CreateDepthStencil(int w, int h, bool clear, bool reuse_recent) {
    return FetchSurface(GetDepthStencilUsage(), w, h, 1, GSTexture::Format::DepthStencil, clear, reuse_recent);
}

// Unless the backend sets prefer_new_textures, a texture returned this frame may be handed out at
// once, whatever the caller passed for reuse_recent.
GSTexture* GSDevice::CreateTexture(int w, int h, int levels, GSTexture::Format format, bool reuse_recent) {
    const int l = levels < 0 ? GetMipmapLevelsForSize(w, h) : levels;
    return FetchSurface(TextureUsage::Texture, w, h, l, format, false, reuse_recent || !m_features.prefer_new_textures);
}

GSTexture* GSDevice::CreateCompatible(GSTexture* t, bool clear, bool reuse_recent) {
    return CreateCompatible(t, t->GetWidth(), t->GetHeight(), clear, reuse_recent);
}

// Copies usage and format but always asks for one level, even when the model texture has a mipmap
// chain.
GSTexture* GSDevice::CreateCompatible(GSTexture* t, int w, int h, bool clear, bool reuse_recent) {
    return FetchSurface(t->GetUsage(), w, h, 1, t->GetFormat(), clear, reuse_recent);
}

TextureUsage GSDevice::GetDepthStencilUsage() const {
    return m_features.depth_feedback ? TextureUsage::DepthStencil | TextureUsage::Feedback : TextureUsage::DepthStencil;
}

// The level count is the number of bits in the larger side, capped at 7: 16 gives 5 (16, 8, 4, 2,
// 1), 64 gives 7, and 256 would give 9 but is held to 7. A size below 1 gives one level.
int GSDevice::GetMipmapLevelsForSize(int width, int height) {
    const int m = std::max(width, height);
    if (m < 1)
        return 1;
    int levels = 0;
    for (u32 v = static_cast<u32>(m); v; v >>= 1)
        levels++;
    return std::min(levels, 7);
}

// ---------------------------------------------------------------------------------------------------
// Clears and copies

void GSDevice::ClearRenderTarget(GSTexture* t, u32 c) { t->SetClearColor(c); }

void GSDevice::ClearDepth(GSTexture* t, float d) { t->SetClearDepth(d); }

void GSDevice::InvalidateRenderTarget(GSTexture* t) { t->SetState(GSTexture::State::Invalidated); }

// Meant for a source whose clear is still pending; that state is not checked here. False means the
// caller still has to carry out the copy.
bool GSDevice::ProcessClearsBeforeCopy(GSTexture* sTex, GSTexture* dTex, bool full_copy) {
    // When the whole destination is replaced, handing over the clear value gives the same result
    // as copying, without any GPU work.
    if (full_copy) {
        dTex->SetClearColor(sTex->GetClearColor());
        return true;
    }
    // A partial copy can be dropped only if the destination is waiting for a clear to the same
    // value, since the copied area would then end up identical anyway. Any real contents outside
    // the area rule out turning it into a clear.
    if (dTex->GetState() != GSTexture::State::Cleared)
        return false;
    if (dTex->IsDepthStencil())
        return dTex->GetClearDepth() == sTex->GetClearDepth();
    return dTex->GetClearColor() == sTex->GetClearColor();
}

// Returns the area to copy, which may be larger than the one asked for; an empty area comes back
// unchanged.
GSVector4i GSDevice::ProcessCopyArea(const GSVector4i& full, const GSVector4i& area) {
    if (area.rempty())
        return area;
    // Nearly whole copies are cheaper as whole ones: the backend can then discard the old contents.
    const s64 full_px = s64{full.width()} * full.height();
    const s64 area_px = s64{area.width()} * area.height();
    // For a 640x448 texture, an area of 640x430 is 275200 of 286720 pixels, about 96 percent, so
    // the whole texture is copied. The products are 64-bit so that large sizes cannot overflow.
    if (area_px * 100 >= full_px * 95)
        return full;
    // Rounds outwards to multiples of four: left 5 becomes 4 and right 13 becomes 16. The clamps
    // below are needed because a side that is not a multiple of four would be passed; in a texture
    // 6 wide, right 6 rounds to 8 and is brought back to 6.
    GSVector4i r(area.x & ~3, area.y & ~3, (area.z + 3) & ~3, (area.w + 3) & ~3);
    r.x = std::max(r.x, full.x);
    r.y = std::max(r.y, full.y);
    r.z = std::min(r.z, full.z);
    r.w = std::min(r.w, full.w);
    return r;
}

// Gives a draw a colour copy of the depth buffer. Only `rect` is filled; the rest of the texture
// has no defined contents. Each call must be paired with EndDSAsRT before the next, because the
// pointer is simply overwritten. When no texture is obtained, m_ds_as_rt_target stays null and
// nothing is drawn.
void GSDevice::BeginDSAsRT(GSTexture* ds, const GSVector4i& rect) {
    GSDevice* dev = g_gs_device ? g_gs_device.get() : this;
    m_ds_as_rt_target = dev->FetchSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, ds->GetWidth(),
                                          ds->GetHeight(), 1, GSTexture::Format::DepthColor, false, true);
    if (!m_ds_as_rt_target)
        return;
    const float w = static_cast<float>(ds->GetWidth()), h = static_cast<float>(ds->GetHeight());
    // The source rectangle is normalised and the destination is in pixels. Both describe the same
    // area of equally sized textures, so with Nearest each texel maps to itself.
    const GSVector4 src(static_cast<float>(rect.x) / w, static_cast<float>(rect.y) / h, static_cast<float>(rect.z) / w,
                        static_cast<float>(rect.w) / h);
    StretchRectAuto(ds, src, m_ds_as_rt_target, GSVector4(rect), Filter::Nearest, 32, 32);
}

// Also fine after a BeginDSAsRT that got no texture, as Recycle ignores null.
void GSDevice::EndDSAsRT() {
    Recycle(m_ds_as_rt_target);
    m_ds_as_rt_target = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Output targets

void GSDevice::DestroyPassTarget(GSTexture*& t) {
    delete t;
    t = nullptr;
}

void GSDevice::ClearCurrent() {
    // This pointer owns nothing; it aliases one of the targets deleted below, so it is only reset,
    // and would dangle otherwise.
    m_current_output = nullptr;
    DestroyPassTarget(m_merge_target);
    DestroyPassTarget(m_interlace_target);
    DestroyPassTarget(m_blend_target);
    DestroyPassTarget(m_mad_buffer);
    DestroyPassTarget(m_scratch_target);
    DestroyPassTarget(m_cas_target);
}

// On success *t has the requested size; on failure it still holds the old texture, because the new
// one is obtained before the old is given up. An empty slot gets a cleared colour render target,
// while an existing texture passes on its usage and format.
bool GSDevice::ResizeRenderTarget(GSTexture** t, int w, int h, bool preserve_contents, bool recycle) {
    GSTexture* old = *t;
    if (old && old->GetWidth() == w && old->GetHeight() == h) {
        if (!preserve_contents)
            InvalidateRenderTarget(old);
        return true;
    }
    GSTexture* fresh = old ? FetchSurface(old->GetUsage(), w, h, 1, old->GetFormat(), !preserve_contents, false)
                           : CreateRenderTarget(w, h, GSTexture::Format::Color, true, false);
    if (!fresh) {
        Console.Error("%dx%d texture allocation failed in ResizeTexture()", w, h);
        return false;
    }
    if (old) {
        // The old picture is drawn at its own size from the top left corner, so pixels keep their
        // place and scale instead of being stretched to the new size.
        if (preserve_contents)
            StretchRect(old, GSVector4(0, 0, 1, 1), fresh,
                        GSVector4(0, 0, static_cast<float>(old->GetWidth()), static_cast<float>(old->GetHeight())),
                        ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
        if (recycle)
            Recycle(old);
        else
            delete old;
    }
    *t = fresh;
    return true;
}

bool GSDevice::ResizeTexture(GSTexture*& t, int w, int h) { return ResizeRenderTarget(&t, w, h, false, false); }

// Redraws the current output at a size suited to the window and makes the result the current
// output. If the target cannot be allocated, the old output stays current.
void GSDevice::Resize(int width, int height) {
    if (!m_current_output)
        return;
    // The output is read while the new target is written, so they must be different textures; the
    // merge target is used when the scratch target is already the output.
    GSTexture*& slot = m_current_output == m_scratch_target ? m_merge_target : m_scratch_target;
    const int cw = m_current_output->GetWidth(), ch = m_current_output->GetHeight();
    int nw = width, nh = height;
    // A 640x448 picture for a 1920x1080 window fails at k = 2 (1280 wide) and passes at k = 3,
    // giving 1920x1344. If the picture already covers the requested size in both directions,
    // exactly that size is used.
    if (width > cw || height > ch) {
        // The integer present filter wants a whole multiple of the picture, at least double.
        int k = 2;
        while (cw * k < width || ch * k < height)
            k++;
        nw = cw * k;
        nh = ch * k;
    }
    if (!ResizeRenderTarget(&slot, nw, nh, false, false))
        return;
    StretchRectAuto(m_current_output, GSVector4(0, 0, 1, 1), slot,
                    GSVector4(0, 0, static_cast<float>(nw), static_cast<float>(nh)), Filter::Nearest, 32, 32);
    m_current_output = slot;
}

// ---------------------------------------------------------------------------------------------------
// Window and presentation pacing

bool GSDevice::AcquireWindow(bool recreate_window) {
    // On failure m_window_info keeps its previous value.
    std::optional<WindowInfo> wi = Host::AcquireRenderWindow(recreate_window);
    if (!wi) {
        Console.Error("Failed to acquire render window.");
        Host::ReportErrorAsync("Error", "Failed to acquire render window. The log may have more information.");
        return false;
    }
    m_window_info = *wi;
    return true;
}

namespace {
// Leading decimal digits of s, then everything up to and including `stop`; values past 32 bits refused.
std::optional<u32> TakeNumberUpTo(std::string_view& s, char stop) {
    // Anything between the digits and `stop` is skipped: "1920 x 1080" with stop 'x' gives 1920
    // and leaves " 1080". No leading space is accepted, and `s` changes only on success.
    size_t i = 0;
    u64 value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + static_cast<u64>(s[i] - '0');
        // Checking after every digit keeps the 64-bit value itself from overflowing on a long run
        // of digits.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
        i++;
    }
    if (i == 0)
        return std::nullopt;
    const size_t at = s.find(stop, i);
    if (at == std::string_view::npos)
        return std::nullopt;
    s.remove_prefix(at + 1);
    return static_cast<u32>(value);
}

void SkipSpace(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f' || s.front() == '\v'))
        s.remove_prefix(1);
}
}  // namespace

// The outputs are zeroed first and filled only once all three numbers have been read, so a failure
// never leaves a partial mode behind.
bool GSDevice::ParseFullscreenMode(std::string_view mode, u32* width, u32* height, float* refresh_rate) {
    *width = 0;
    *height = 0;
    *refresh_rate = 0.0f;
    std::string_view s = mode;
    const std::optional<u32> w = TakeNumberUpTo(s, 'x');
    if (!w)
        return false;
    SkipSpace(s);
    const std::optional<u32> h = TakeNumberUpTo(s, '@');
    if (!h)
        return false;
    // fast_float does not skip leading white space, so the blank after '@' has to be removed
    // first.
    SkipSpace(s);
    // The rate is the number at the start of the rest; " Hz" and anything else after it is ignored.
    float r;
    const auto parsed = fast_float::from_chars(s.data(), s.data() + s.size(), r);
    if (parsed.ec != std::errc() || parsed.ptr == s.data())
        return false;
    *width = *w;
    *height = *h;
    *refresh_rate = r;
    return true;
}

bool GSDevice::GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh_rate) {
    const std::string mode = Host::GetStringSettingValue("EmuCore/GS", "FullscreenMode", "");
    return ParseFullscreenMode(mode, width, height, refresh_rate);
}

// Writes the layout ParseFullscreenMode reads. %f prints six decimals, so a rate of 59.94 held as
// a float appears as "1920 x 1080 @ 59.939999 Hz".
std::string GSDevice::GetFullscreenModeString(u32 width, u32 height, float refresh_rate) {
    return StringUtil::StdStringFromFormat("%u x %u @ %f Hz", width, height, static_cast<double>(refresh_rate));
}

namespace {
// Length of one display refresh in CPU ticks, rounded down. A refresh rate of zero or below counts
// as unknown and is replaced by 60 Hz, which also avoids dividing by zero.
u64 TicksPerFrame(const WindowInfo& wi) {
    const double refresh = wi.surface_refresh_rate > 0.0f ? static_cast<double>(wi.surface_refresh_rate) : 60.0;
    return static_cast<u64>(static_cast<double>(GetTickFrequency()) / refresh);
}
}  // namespace

// Applies only to FIFO with throttling allowed. The stored time moves only when a frame is let
// through, so the interval is measured from the last presented frame and skipped ones do not
// extend it.
bool GSDevice::ShouldSkipPresentingFrame() {
    if (!m_allow_present_throttle || m_vsync_mode != GSVSyncMode::FIFO)
        return false;
    const u64 ticks_per_frame = TicksPerFrame(m_window_info);
    const u64 now = GetCPUTicks();
    if (ticks_per_frame > now - m_last_present_ticks)
        return true;
    m_last_present_ticks = now;
    return false;
}

// Each deadline is counted from the previous deadline rather than from the moment of the call, so
// small delays do not add up. With 100 ticks per frame and a last deadline of 1000, a call at 1090
// sleeps until 1100, while one at 1250 starts over with 1350.
void GSDevice::ThrottlePresentation() {
    const u64 ticks_per_frame = TicksPerFrame(m_window_info);
    const u64 now = GetCPUTicks();
    // The stored value is a deadline and may lie ahead of now, so the distance is taken in
    // whichever direction is positive; a plain unsigned subtraction would wrap to a huge number.
    const u64 since = now > m_last_present_ticks ? now - m_last_present_ticks : m_last_present_ticks - now;
    // A schedule that has drifted by more than two frames starts again from now.
    const u64 next = since > 2 * ticks_per_frame ? now + ticks_per_frame : m_last_present_ticks + ticks_per_frame;
    m_last_present_ticks = next;
    Threading::SleepUntil(next);
}

// The buffer must hold EXPAND_BUFFER_SIZE bytes. Each quad becomes two triangles sharing the edge
// between its second and third vertex: quad 1 gives 4, 5, 6 and 5, 6, 7. The last index is 16382 *
// 4 + 3 = 65531; one more quad would reach 65535, the strip restart value of 16-bit indices.
void GSDevice::GenerateExpansionIndexBuffer(void* buffer) {
    u16* idx = static_cast<u16*>(buffer);
    for (u32 q = 0; q < EXPAND_BUFFER_QUADS; q++) {
        const u16 b = static_cast<u16>(q * 4);
        *idx++ = b;
        *idx++ = static_cast<u16>(b + 1);
        *idx++ = static_cast<u16>(b + 2);
        *idx++ = static_cast<u16>(b + 1);
        *idx++ = static_cast<u16>(b + 2);
        *idx++ = static_cast<u16>(b + 3);
    }
}

std::optional<std::string> GSDevice::ReadShaderSource(const char* name) {
    return FileSystem::ReadFileToString(Path::Combine(EmuFolders::Resources, name).c_str());
}

// ---------------------------------------------------------------------------------------------------
// Interface textures. Dear ImGui 1.86 has one: the font atlas, made once and then left alone.

bool GSDevice::UpdateImGuiTextures() {
    // Without an ImGui context there is no interface to draw, which does not count as a failure.
    if (!ImGui::GetCurrentContext())
        return true;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!pixels || width <= 0 || height <= 0)
        return false;
    if (m_imgui_font && (m_imgui_font->GetWidth() != width || m_imgui_font->GetHeight() != height)) {
        // The atlas was rebuilt at another size (new font): its texture is made again.
        Recycle(m_imgui_font);
        m_imgui_font = nullptr;
    }
    // The atlas receives this handle only after the pixels have been uploaded, so a match means
    // the work is done. An atlas that carries another handle gets its pixels uploaded again.
    if (m_imgui_font && atlas->TexID == reinterpret_cast<ImTextureID>(m_imgui_font->GetNativeHandle()))
        return true;

    if (!m_imgui_font) {
        m_imgui_font = FetchSurface(TextureUsage::Texture, width, height, 1, GSTexture::Format::Color, false,
                                    !m_features.prefer_new_textures);
        if (!m_imgui_font) {
            // One allocation failure must not end the game: the interface waits for the next frame.
            if (!m_imgui_failure_logged) {
                Console.Error("Failed to create ImGui texture (%dx%d); the interface is skipped until it can be.",
                              width, height);
                m_imgui_failure_logged = true;
            }
            return false;
        }
    }
    // Clearing the flag lets a later failure, after a success, be logged once more.
    m_imgui_failure_logged = false;

    const u32 row = static_cast<u32>(width) * 4;
    const GSVector4i rect(0, 0, width, height);
    GSMap map;
    // Rows are copied one by one because the mapped pitch can be larger than the row length of the
    // tightly packed atlas. If the texture cannot be mapped, the same rows go through Update
    // instead.
    if (m_imgui_font->Map(map, &rect, 0)) {
        for (int y = 0; y < height; y++)
            std::memcpy(map.bits + static_cast<size_t>(y) * static_cast<u32>(map.pitch), pixels + size_t{row} * y, row);
        m_imgui_font->Unmap();
    } else {
        for (int y = 0; y < height; y++)
            m_imgui_font->Update(GSVector4i(0, y, width, y + 1), pixels + size_t{row} * y, static_cast<int>(row), 0);
    }
    atlas->SetTexID(reinterpret_cast<ImTextureID>(m_imgui_font->GetNativeHandle()));
    return true;
}

void GSDevice::DestroyImGuiTextures() {
    if (!m_imgui_font)
        return;
    // The atlas is reset only if it still refers to this texture. Its handle must not stay there
    // once the texture is back in the pool, and the null makes the next UpdateImGuiTextures upload
    // again.
    if (ImGui::GetCurrentContext() &&
        ImGui::GetIO().Fonts->TexID == reinterpret_cast<ImTextureID>(m_imgui_font->GetNativeHandle()))
        ImGui::GetIO().Fonts->SetTexID(nullptr);
    Recycle(m_imgui_font);
    m_imgui_font = nullptr;
}
