// Two headless devices for tests of everything that draws through GSDevice.
//
// RecordingDevice implements every backend slot by logging the call with its arguments (textures by
// identity, rectangles, selectors, constants) and makes textures that are plain pixel arrays.
// Failures are scripted: failCreates makes the next CreateSurface calls return null.
//
// ReferenceDevice also executes on the CPU what the conversion pipelines do: COPY with its write
// mask, the colour/depth reinterpretations, depth copies, pending clears, Update, Map and downloads.
// Its pictures are the oracle for what a GPU backend must produce for the same calls.
//
// Texel layouts: colour formats hold packed RGBA8 words (red in the low byte); DepthStencil and
// DepthColor hold one float per texel, the GS's 32-bit Z scaled by 2^-32; UNorm8 one byte.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"
#include "common/Console.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace devkit {

// Every log line written while it exists.
class LogCapture {
public:
    // The lines are shared by all captures, so a new one starts by clearing them. Only one capture
    // should exist at a time.
    LogCapture() {
        Lines().clear();
        Log::SetHostOutputLevel(LOGLEVEL_DEV, [](LOGLEVEL, ConsoleColors, std::string_view m) {
            Lines().emplace_back(m);
        });
    }
    // Turns the host output off and removes the callback; an output level set before the capture
    // does not come back.
    ~LogCapture() { Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr); }
    // A static inside the function gives one list for the whole program and lets the callback
    // reach it without capturing anything. The lines outlive the capture until the next one
    // starts.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    size_t Count(std::string_view part) const {
        size_t n = 0;
        for (const std::string& l : Lines())
            n += l.find(part) != std::string::npos;
        return n;
    }
};

// A texture whose pixels are one plain array in memory. The array is made on first use, so
// textures that are only passed around cost no pixel memory, and the public counters let a test
// see how often the texture was touched.
class KitTexture final : public GSTexture {
public:
    // The set may be null. Otherwise the texture enters itself here and leaves in its destructor,
    // so the set has to outlive the texture.
    KitTexture(TextureUsage usage, int w, int h, int levels, Format format, u64 id, std::set<const GSTexture*>* live)
        : m_id(id), m_live(live) {
        m_usage = usage;
        m_size = {w, h};
        m_mipmap_levels = levels;
        m_format = format;
        if (m_live)
            m_live->insert(this);
    }
    ~KitTexture() override {
        if (m_live)
            m_live->erase(this);
    }

    u64 GetNativeHandle() const override { return m_id; }
    bool Update(const GSVector4i& r, const void* data, int pitch, int level) override {
        if (level < 0 || level >= m_mipmap_levels)
            return false;
        Storage();
        const u32 bpp = Bpp();
        const u8* src = static_cast<const u8*>(data);
        // The source begins at the rectangle's corner, not at the texture's: row r.top reads
        // source row 0, and each further row advances by the caller's pitch, which may exceed the
        // copied width.
        for (int y = r.top; y < r.bottom; y++)
            std::memcpy(Row(y) + size_t{bpp} * static_cast<u32>(r.left), src + static_cast<size_t>(y - r.top) * pitch,
                        size_t{bpp} * static_cast<u32>(r.width()));
        updates++;
        m_state = State::Dirty;
        return true;
    }
    bool Map(GSMap& m, const GSVector4i* r, int level) override {
        if (failMap || level != 0)
            return false;
        // Storage has to exist before Row is called. The pointer handed out goes straight into the
        // array, so writes take effect at once and stay valid only while the texture lives.
        Storage();
        const GSVector4i rect = r ? *r : GetRect();
        m.bits = Row(rect.top) + size_t{Bpp()} * static_cast<u32>(rect.left);
        // The pitch is that of the whole texture, even when only a small rectangle is mapped.
        m.pitch = static_cast<int>(Pitch());
        maps++;
        return true;
    }
    void Unmap() override {
        unmaps++;
        m_state = State::Dirty;
    }
    void GenerateMipmap() override { mipmapGenerations++; }

    u32 Bpp() const { return GetCompressedBytesPerBlock(m_format); }
    u32 Pitch() const { return Bpp() * static_cast<u32>(m_size.x); }
    // Pure address arithmetic without a range check; it needs Storage to have run and a row inside
    // the texture.
    u8* Row(int y) { return m_pixels.data() + size_t{Pitch()} * static_cast<u32>(y); }
    // Allocates once, filled with zeros, and does nothing afterwards. As the array is never
    // resized later, pointers from Row and Map keep their target.
    void Storage() {
        if (m_pixels.empty())
            m_pixels.assign(size_t{Pitch()} * static_cast<u32>(m_size.y), 0);
    }
    // Commits a pending clear into the pixels, as a backend does before reading or a partial write.
    void Resolve() {
        Storage();
        // Only a pending clear rewrites the pixels; in the other states the existing contents stay
        // as they are.
        if (m_state != State::Cleared)
            return;
        const u32 v = m_clear_value.color;
        for (int y = 0; y < m_size.y; y++)
            for (int x = 0; x < m_size.x; x++)
                Put(x, y, v);
        m_state = State::Dirty;
    }
    // Returns the texel's bytes in the low end of a word, with zeros above for narrower formats: a
    // one-byte texel 0x7F gives 0x0000007F. At most four bytes are read.
    u32 Get(int x, int y) {
        Storage();
        u32 v = 0;
        std::memcpy(&v, Row(y) + size_t{Bpp()} * static_cast<u32>(x), Bpp() < 4 ? Bpp() : 4);
        return v;
    }
    // Writes as many low bytes as the format holds, at most four, so a two-byte texel drops the
    // upper half of the word. Coordinates are not checked; callers clip first.
    void Put(int x, int y, u32 v) {
        Storage();
        std::memcpy(Row(y) + size_t{Bpp()} * static_cast<u32>(x), &v, Bpp() < 4 ? Bpp() : 4);
    }
    // Takes the texel's bits as a float without converting the number: the word 0x3F000000 is the
    // depth 0.5. memcpy does this without breaking the aliasing rules.
    float GetDepth(int x, int y) {
        const u32 b = Get(x, y);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    void PutDepth(int x, int y, float f) {
        u32 b;
        std::memcpy(&b, &f, 4);
        Put(x, y, b);
    }
    void SetStateForTesting(State s) { m_state = s; }

    bool failMap = false;
    int maps = 0, unmaps = 0, updates = 0, mipmapGenerations = 0;

private:
    u64 m_id;
    // Not owned; the device's set of living textures, or null.
    std::set<const GSTexture*>* m_live;
    std::vector<u8> m_pixels;
};

// An unchecked cast, valid only for textures made by these devices.
inline KitTexture* Kit(GSTexture* t) { return static_cast<KitTexture*>(t); }

// The GS's 32-bit Z as the float a depth texture holds, and back.
inline float DepthFromZ(u32 z) { return static_cast<float>(static_cast<double>(z) * 0x1p-32); }
// Rounds down and holds the result within 32 bits. The clamp is needed at the top: 0xFFFFFFFF as a
// float rounds to 1.0, which scales to 4294967296 and would not fit. A float keeps 24 significant
// bits, so larger values may come back changed: 0x01000001 returns as 0x01000000.
inline u32 ZFromDepth(float d) {
    const double z = std::floor(static_cast<double>(d) * 0x1p32);
    return z <= 0 ? 0u : z >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(z);
}

// A readback buffer in ordinary memory. The bytes arrive during CopyFromTexture itself; the flush
// flag and the counters only let a test check that the caller follows the order copy, flush, map.
class KitDownload final : public GSDownloadTexture {
public:
    KitDownload(u32 w, u32 h, GSTexture::Format f, u32 pitch_align) : GSDownloadTexture(w, h, f) {
        m_current_pitch = GetTransferPitch(w, pitch_align);
        m_buffer.assign(GetBufferSize(w, h, f, pitch_align), 0);
    }
    void CopyFromTexture(const GSVector4i& dst, GSTexture* src, const GSVector4i& src_rect, u32, bool) override {
        KitTexture* t = Kit(src);
        // A pending clear has to reach the pixels first, otherwise the download would show what
        // was there before it.
        t->Resolve();
        const u32 bpp = t->Bpp();
        // The size comes from the source rectangle; of the destination only the left and top edges
        // are used.
        for (int y = 0; y < src_rect.height(); y++)
            std::memcpy(m_buffer.data() + size_t{m_current_pitch} * static_cast<u32>(dst.top + y) +
                            size_t{bpp} * static_cast<u32>(dst.left),
                        t->Row(src_rect.top + y) + size_t{bpp} * static_cast<u32>(src_rect.left),
                        size_t{bpp} * static_cast<u32>(src_rect.width()));
        m_needs_flush = true;
        copies++;
    }
    // Exposes the whole buffer whatever area is asked for, so offsets count from the buffer's
    // start.
    bool Map(const GSVector4i&) override {
        if (failMap)
            return false;
        m_map_pointer = m_buffer.data();
        return true;
    }
    void Unmap() override { m_map_pointer = nullptr; }
    void Flush() override {
        m_needs_flush = false;
        flushes++;
    }
    bool failMap = false;
    int copies = 0, flushes = 0;
    std::vector<u8> m_buffer;
};

// One backend call with what it was given.
struct Call {
    // The remaining fields keep their defaults, so a recorded call shows neutral values for
    // whatever the backend function was not given.
    Call(std::string n) : name(std::move(n)) {}
    std::string name;
    // Kept for comparing identity only. The log does not own the textures, and one may be gone by
    // the time the log is read.
    GSTexture* src = nullptr;
    GSTexture* dst = nullptr;
    GSVector4 sRect, dRect;
    ShaderConvertSelector sel;
    Filter filter = Filter::Nearest;
    // The value -1 means that the call has no such shader; the conversion shaders are stored in
    // the selector above instead.
    int shader = -1;  // interlace, present
    InterlaceConstantBuffer icb{};
    std::array<u32, 12> cas{};
    float params[4] = {};
    // Its meaning depends on the call: sharpening only for DoCAS, and whether old words were
    // passed for DrawSharedWords.
    bool flag = false;
};

class RecordingDevice : public GSDevice {
public:
    RecordingDevice(int max_texture_size = 4096) { m_max_texture_size = max_texture_size; }
    // The cleanup runs here and not in the base destructor, because textures freed by it remove
    // themselves from the live set, which is a member of this class and is destroyed before the
    // base part.
    ~RecordingDevice() override {
        EndDSAsRT();
        GSDevice::Destroy();
    }

    // Test access to the state the device keeps for itself.
    void SetFrameCounter(u32 frame) { m_frame_counter = frame; }
    CapabilityFlags& MutableFeatures() { return m_features; }
    void SetWindowInfo(const WindowInfo& wi) { m_window_info = wi; }

    // Counts down with each attempt: set to 2, the next two calls return null and the third
    // succeeds.
    int failCreates = 0;  // the next CreateSurface calls that fail
    bool failMaps = false;  // textures made from now on refuse Map
    int creates = 0;      // successful CreateSurface calls
    int createAttempts = 0;
    // Textures add and remove themselves, so what is left at the end of a test shows what was not
    // freed.
    std::set<const GSTexture*> live;  // textures alive
    int purges = 0;
    std::vector<Call> calls;

    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const Call& c : calls)
            n += c.name == name;
        return n;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (const Call& c : calls)
            v.push_back(c.name);
        return v;
    }

    GSTexture* CreateSurface(TextureUsage usage, int w, int h, int levels, GSTexture::Format format) override {
        // Counted before the scripted failure, so the attempts minus the successes give the number
        // of failed calls.
        createAttempts++;
        if (failCreates > 0) {
            failCreates--;
            return nullptr;
        }
        creates++;
        KitTexture* t = new KitTexture(usage, w, h, levels, format, ++m_next_id, &live);
        // The switch is copied at creation; changing it later leaves existing textures as they
        // were.
        t->failMap = failMaps;
        return t;
    }
    void PurgePool() override {
        purges++;
        GSDevice::PurgePool();
    }
    // Only the first source and the first rectangle are kept; the registers and the colour are not
    // recorded.
    void DoMerge(GSTexture* sTex[3], GSVector4*, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE&,
                 const GSRegEXTBUF&, u32, Filter filter) override {
        Call c{"DoMerge"};
        c.src = sTex[0];
        c.dst = dTex;
        c.dRect = dRect[0];
        c.filter = filter;
        calls.push_back(c);
    }
    void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb) override {
        Call c{"DoInterlace"};
        c.src = sTex;
        c.dst = dTex;
        c.sRect = sRect;
        c.dRect = dRect;
        c.shader = static_cast<int>(shader);
        c.filter = filter;
        c.icb = cb;
        calls.push_back(c);
    }
    void DoFXAA(GSTexture* sTex, GSTexture* dTex) override {
        Call c{"DoFXAA"};
        c.src = sTex;
        c.dst = dTex;
        calls.push_back(c);
    }
    void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override {
        Call c{"DoShadeBoost"};
        c.src = sTex;
        c.dst = dTex;
        std::memcpy(c.params, params, sizeof(c.params));
        calls.push_back(c);
    }
    bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override {
        Call c{"DoCAS"};
        c.src = sTex;
        c.dst = dTex;
        c.flag = sharpen_only;
        c.cas = constants;
        calls.push_back(c);
        // The call is logged before the scripted result is returned, so a failed attempt also
        // appears in the list.
        return !failCAS;
    }
    bool failCAS = false;

    using GSDevice::DoStretchRect;
    // Declaring this overload would hide the base class's others of the same name, which is why
    // they are brought in by the using declaration above.
    void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                       ShaderConvertSelector shader, Filter filter) override {
        Call c{"DoStretchRect"};
        c.src = sTex;
        c.dst = dTex;
        c.sRect = sRect;
        c.dRect = dRect;
        c.sel = shader;
        c.filter = filter;
        calls.push_back(c);
    }

    RenderAPI GetRenderAPI() const override { return api; }
    // Open for a test to change, to follow code that depends on the backend.
    RenderAPI api = RenderAPI::Vulkan;
    bool HasSurface() const override { return false; }
    void DestroySurface() override {}
    bool UpdateWindow() override { return true; }
    void ResizeWindow(u32, u32, float) override {}
    bool SupportsExclusiveFullscreen() const override { return false; }
    PresentResult BeginPresent(bool) override { return PresentResult::OK; }
    void EndPresent() override {}
    void SetVSyncMode(GSVSyncMode mode, bool allow) override {
        m_vsync_mode = mode;
        m_allow_present_throttle = allow;
    }
    std::string GetDriverInfo() const override { return "recording"; }
    bool SetGPUTimingEnabled(bool) override { return false; }
    float GetAndResetAccumulatedGPUTime() override { return 0.0f; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() override { return {0, 0}; }
    void PushDebugGroup(const char*, ...) override {}
    void PopDebugGroup() override {}
    void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}
    std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 w, u32 h, GSTexture::Format format) override {
        // Logged before the failure switch is looked at, so a refused request still counts as a
        // call.
        calls.push_back(Call{"CreateDownloadTexture"});
        if (failDownloads)
            return nullptr;
        return std::make_unique<KitDownload>(w, h, format, 32);
    }
    bool failDownloads = false;
    void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 x, u32 y) override {
        Call c{"CopyRect"};
        c.src = sTex;
        c.dst = dTex;
        c.sRect = GSVector4(r);
        // The target position goes into the first two components; the other two are zero, not a
        // right and bottom edge.
        c.dRect = GSVector4(static_cast<float>(x), static_cast<float>(y), 0, 0);
        calls.push_back(c);
    }
    void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     PresentShader shader, float, Filter filter) override {
        Call c{"PresentRect"};
        c.src = sTex;
        c.dst = dTex;
        c.sRect = sRect;
        c.dRect = dRect;
        c.shader = static_cast<int>(shader);
        c.filter = filter;
        calls.push_back(c);
    }
    void UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) override {
        calls.push_back(Call{"UpdateCLUTTexture"});
    }
    void ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture* dTex, u32, u32) override {
        Call c{"ConvertToIndexedTexture"};
        c.dst = dTex;
        // Converting the whole target is recorded as a rectangle of its full size, so it compares
        // directly with a conversion of only a part.
        c.dRect = GSVector4(0.0f, 0.0f, static_cast<float>(dTex->GetWidth()), static_cast<float>(dTex->GetHeight()));
        calls.push_back(c);
    }
    // Recorded under the same name, with the part converted as dRect.
    void ConvertToIndexedArea(GSTexture*, float, u32, u32, GSTexture* dTex, u32, const GSVector4i& area) override {
        Call c{"ConvertToIndexedTexture"};
        c.dst = dTex;
        c.dRect = GSVector4(area);
        calls.push_back(c);
    }
    void FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2T<int>&, const GSVector4&) override {
        calls.push_back(Call{"FilteredDownsampleTexture"});
    }
    // The shared-words draws as one call: the first rectangle's source, the target, the form (as
    // `shader`) and whether the old words came along. Off, the texture cache takes its other ways.
    bool shared_words = true;
    bool CanDrawSharedWords() const override { return shared_words; }
    bool DrawSharedWords(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, SharedWords form,
                         GSTexture* words, const GSVector2i&) override {
        // When switched off, the call is refused and leaves no trace in the log.
        if (!shared_words)
            return false;
        Call c{"DrawSharedWords"};
        // An empty list of rectangles is recorded with a null source.
        c.src = num_rects ? rects[0].src : nullptr;
        c.dst = dTex;
        c.shader = static_cast<int>(form);
        c.flag = words != nullptr;
        calls.push_back(c);
        return true;
    }
    // The configuration is not kept; a test can only see that a draw happened and where it stands
    // among the other calls.
    void RenderHW(GSHWDrawConfig&) override { calls.push_back(Call{"RenderHW"}); }
    void ClearSamplerCache() override { calls.push_back(Call{"ClearSamplerCache"}); }

private:
    u64 m_next_id = 0;
};

// Executes the conversions on the CPU with nearest sampling of texel centres.
class ReferenceDevice final : public RecordingDevice {
public:
    using RecordingDevice::RecordingDevice;
    using GSDevice::DoStretchRect;

    void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                       ShaderConvertSelector shader, Filter filter) override {
        // The base class logs the call first, so tests can check calls and pixels on the same
        // device.
        RecordingDevice::DoStretchRect(sTex, sRect, dTex, dRect, shader, filter);
        KitTexture* s = Kit(sTex);
        KitTexture* d = Kit(dTex);
        s->Resolve();
        // The target is resolved too, because a masked or partial draw keeps some of its old
        // texels.
        d->Resolve();
        const int x0 = static_cast<int>(dRect.x), y0 = static_cast<int>(dRect.y);
        const int x1 = static_cast<int>(dRect.z), y1 = static_cast<int>(dRect.w);
        const u32 mask = shader.GetWriteMask();
        // The loop is clipped to the target, but the sampling position below still counts from the
        // unclipped edge, so a rectangle that sticks out loses its outer part and does not shift.
        for (int y = std::max(y0, 0); y < std::min(y1, d->GetHeight()); y++) {
            for (int x = std::max(x0, 0); x < std::min(x1, d->GetWidth()); x++) {
                // Source coordinates run from 0 to 1 and are taken at the texel's centre. With a
                // source 8 wide, sRect from 0 to 1 and dRect from 0 to 4, texel 1 gives 1.5 / 4 =
                // 0.375 and reads source column 3.
                const float u = sRect.x + (sRect.z - sRect.x) * ((static_cast<float>(x - x0) + 0.5f) / (dRect.z - dRect.x));
                const float v = sRect.y + (sRect.w - sRect.y) * ((static_cast<float>(y - y0) + 0.5f) / (dRect.w - dRect.y));
                // The clamp keeps coordinates at or beyond the edge inside the source: u = 1 would
                // otherwise read one column past the end.
                const int sx = std::clamp(static_cast<int>(u * static_cast<float>(s->GetWidth())), 0, s->GetWidth() - 1);
                const int sy = std::clamp(static_cast<int>(v * static_cast<float>(s->GetHeight())), 0, s->GetHeight() - 1);
                Texel(shader.GetShader(), mask, s, sx, sy, d, x, y);
            }
        }
    }

    void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 dx, u32 dy) override {
        RecordingDevice::CopyRect(sTex, dTex, r, dx, dy);
        KitTexture* s = Kit(sTex);
        KitTexture* d = Kit(dTex);
        // A source with a pending clear may not need its pixels at all. The last argument tells
        // the base whether the copy covers both textures completely; when it returns true, nothing
        // is left to copy.
        if (s->GetState() == GSTexture::State::Cleared &&
            ProcessClearsBeforeCopy(sTex, dTex, r == sTex->GetRect() && dx == 0 && dy == 0 &&
                                                    sTex->GetSize() == dTex->GetSize()))
            return;
        s->Resolve();
        d->Resolve();
        // Here the rectangle is in source texels and is not clipped, so it has to fit both
        // textures.
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                d->Put(static_cast<int>(dx) + x - r.left, static_cast<int>(dy) + y - r.top, s->Get(x, y));
    }

private:
    // The mask has one bit per channel, red lowest, and a channel whose bit is clear keeps its old
    // byte. With mask 7, old 0x11223344 and new 0xAABBCCDD give 0x11BBCCDD.
    static u32 Merge(u32 old, u32 v, u32 mask) {
        u32 keep = 0;
        for (int c = 0; c < 4; c++)
            if (!(mask & (1u << c)))
                keep |= 0xFFu << (8 * c);
        return (old & keep) | (v & ~keep);
    }

    static void Texel(ShaderConvert s, u32 mask, KitTexture* src, int sx, int sy, KitTexture* dst, int x, int y) {
        switch (s) {
            case ShaderConvert::COPY:
                dst->Put(x, y, Merge(dst->Get(x, y), src->Get(sx, sy), mask));
                break;
            case ShaderConvert::DEPTH_COPY:
                dst->PutDepth(x, y, src->GetDepth(sx, sy));
                break;
            case ShaderConvert::DEPTH32_TO_DEPTH24:
                // Goes through the integer Z because the upper byte has to be dropped there:
                // 0x12345600 becomes 0x345600.
                dst->PutDepth(x, y, DepthFromZ(ZFromDepth(src->GetDepth(sx, sy)) & 0xFFFFFF));
                break;
            case ShaderConvert::DEPTH32_TO_RGBA8:
            case ShaderConvert::DEPTH32_TO_RGB8:
                // Both shaders produce the same word; only the write mask can make their results
                // differ.
                dst->Put(x, y, Merge(dst->Get(x, y), ZFromDepth(src->GetDepth(sx, sy)), mask));
                break;
            case ShaderConvert::DEPTH16_TO_RGB5A1: {
                const u32 z = ZFromDepth(src->GetDepth(sx, sy)) & 0xFFFF;
                // Spreads a 16-bit 5:5:5:1 value over the four bytes, each five-bit field landing
                // in the top bits of its channel and the highest bit in alpha's. Z 0x8421 has a
                // one in each field and becomes 0x80080808. The low three bits stay zero and are
                // not filled by repetition.
                const u32 c = ((z & 0x1F) << 3) | (((z >> 5) & 0x1F) << 11) | (((z >> 10) & 0x1F) << 19) |
                              ((z & 0x8000) ? 0x80000000u : 0u);
                dst->Put(x, y, Merge(dst->Get(x, y), c, mask));
                break;
            }
            case ShaderConvert::RGBA8_TO_DEPTH32:
                // The packed colour word is read as an integer Z, with alpha as the highest byte.
                dst->PutDepth(x, y, DepthFromZ(src->Get(sx, sy)));
                break;
            case ShaderConvert::RGBA8_TO_DEPTH24:
                dst->PutDepth(x, y, DepthFromZ(src->Get(sx, sy) & 0xFFFFFF));
                break;
            case ShaderConvert::RGBA8_TO_DEPTH16:
                dst->PutDepth(x, y, DepthFromZ(src->Get(sx, sy) & 0xFFFF));
                break;
            case ShaderConvert::RGB5A1_TO_DEPTH16: {
                const u32 c = src->Get(sx, sy);
                // The reverse of the spreading above: 0x80080808 gives 0x8421 again. The low three
                // bits of each colour are dropped, and alpha counts as set only from 0x80 upwards.
                const u32 z = ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) |
                              ((c >> 31) << 15);
                dst->PutDepth(x, y, DepthFromZ(z));
                break;
            }
            // The readback packings into UInt16 and UInt32 textures.
            case ShaderConvert::RGB5A1_TO_16_BITS: {
                const u32 c = src->Get(sx, sy);
                // The same packing as for depth, but stored as an integer. No mask applies, since
                // the packed word has no channels to keep.
                dst->Put(x, y, ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) |
                                   ((c >> 31) << 15));
                break;
            }
            case ShaderConvert::DEPTH32_TO_16_BITS:
                dst->Put(x, y, ZFromDepth(src->GetDepth(sx, sy)) & 0xFFFF);
                break;
            case ShaderConvert::DEPTH32_TO_32_BITS:
                dst->Put(x, y, ZFromDepth(src->GetDepth(sx, sy)));
                break;
            // Alpha doubled for draws (0x80 becomes 0xFF) and halved back, as unorm writes round.
            case ShaderConvert::RTA_CORRECTION:
            case ShaderConvert::RTA_DECORRECTION: {
                const u32 c = src->Get(sx, sy);
                // Alpha 0x40 is corrected to 127.5, which lround takes up to 128; values above
                // 0x80 stop at 255. On the way back, 255 gives 128 and 128 gives 64. The colour
                // bytes pass through unchanged.
                const double a = static_cast<double>(c >> 24);
                const double na = s == ShaderConvert::RTA_CORRECTION ? std::min(255.0, a * 255.0 / 128.0)
                                                                     : a * 128.0 / 255.0;
                const u32 v = (c & 0x00FFFFFF) | (static_cast<u32>(std::lround(na)) << 24);
                dst->Put(x, y, Merge(dst->Get(x, y), v, mask));
                break;
            }
            default:
                // The other conversions are only recorded.
                break;
        }
    }
};

}  // namespace devkit
