// Frame drawing on the OpenGL context: the offscreen frame, textures, quads, screenshots and PNG files.
//
// Every frame is drawn into an offscreen framebuffer and copied to the window's back buffer just before
// the swap. The copy costs one blit, and in return the finished frame stays readable after the swap:
// the program takes its screenshots after EndDrawing, when the window's own back buffer no longer
// holds anything defined. Without framebuffer objects the frame is drawn straight into the back buffer.
// On the plain path (host_plain.cpp) the same calls draw with the CPU into the window surface, which
// keeps the frame after it is shown, so no offscreen copy is needed there.
#include "host/host.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <png.h>

#include "host/host_internal.h"

namespace host {
namespace {

// Entry points of the framebuffer extension, looked up at run time. Loading stops at the first
// name that is not found, so the struct can be left partly filled: code asks
// `DrawState::offscreen` or a nonzero handle whether the calls may be used, not the single
// pointers.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer = nullptr;
};

// The size of the storage last allocated for a GL texture. UpdateStreamTexture compares it with
// the incoming size to choose between overwriting and reallocating, and the draw calls divide by
// it to turn texels into texture coordinates.
struct TextureInfo {
    int width = 0;
    int height = 0;
};

// The whole state of the drawing side, replaced as one value by drawStart, drawSwitchToPlain and
// drawStop. `ready` gates the drawing calls and `plain` picks the path; a path uses its own
// texture map and leaves the other empty.
struct DrawState {
    bool ready = false;
    bool plain = false;
    // True while the framebuffer calls are loaded and no offscreen frame has proved unusable. The
    // handles below stay 0 until the first frame, so users test both.
    bool offscreen = false;
    FramebufferCalls gl;
    GLuint framebuffer = 0;
    GLuint colorBuffer = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    // Size of the frame being (or last) drawn.
    int frameWidth = 0;
    int frameHeight = 0;
    // The driver's limit on the GL path and kPlainTextureLimit on the plain one, so
    // validTextureSize serves both.
    GLint maxTextureSize = 0;
    std::unordered_map<GLuint, TextureInfo> textures;
    std::unordered_map<TextureId, detail::plain::Texture> plainTextures;
    // Starts at 1 because 0 means no texture. Ids count upward and a destroyed one is not handed
    // out again, so a stale id does not hit a newer texture.
    TextureId nextPlainTexture = 1;
};

// The plain path has no driver limit; this one keeps a texture's bytes within reason.
constexpr int kPlainTextureLimit = 8192;

DrawState g_draw;

template <typename Function>
bool loadCall(Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
    return slot != nullptr;
}

bool loadFramebufferCalls(FramebufferCalls& gl) {
    // The extension is checked first because a non-null address alone proves little: some GL
    // loaders return one for functions the context does not support.
    if (!SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object")) return false;
    return loadCall(gl.genFramebuffers, "glGenFramebuffers") &&
           loadCall(gl.deleteFramebuffers, "glDeleteFramebuffers") &&
           loadCall(gl.bindFramebuffer, "glBindFramebuffer") &&
           loadCall(gl.framebufferRenderbuffer, "glFramebufferRenderbuffer") &&
           loadCall(gl.checkFramebufferStatus, "glCheckFramebufferStatus") &&
           loadCall(gl.genRenderbuffers, "glGenRenderbuffers") &&
           loadCall(gl.deleteRenderbuffers, "glDeleteRenderbuffers") &&
           loadCall(gl.bindRenderbuffer, "glBindRenderbuffer") &&
           loadCall(gl.renderbufferStorage, "glRenderbufferStorage") &&
           loadCall(gl.blitFramebuffer, "glBlitFramebuffer");
}

// Deletes the offscreen frame and leaves the window's back buffer as the drawing target. Nonzero
// handles exist only once the calls were loaded, so no null pointer is called. `offscreen` is left
// as it is: prepareOffscreen clears it itself when it gives up.
void releaseOffscreen() {
    if (g_draw.framebuffer) {
        g_draw.gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
        g_draw.gl.deleteFramebuffers(1, &g_draw.framebuffer);
    }
    if (g_draw.colorBuffer) g_draw.gl.deleteRenderbuffers(1, &g_draw.colorBuffer);
    g_draw.framebuffer = 0;
    g_draw.colorBuffer = 0;
    g_draw.bufferWidth = 0;
    g_draw.bufferHeight = 0;
}

// Sizes the offscreen frame to the drawable; on failure falls back to the back buffer for good.
void prepareOffscreen(int width, int height) {
    if (!g_draw.offscreen) return;
    // The usual case, a frame of unchanged size: binding is enough, and the previous frame's
    // pixels stay until something is drawn over them.
    if (g_draw.framebuffer && g_draw.bufferWidth == width && g_draw.bufferHeight == height) {
        g_draw.gl.bindFramebuffer(GL_FRAMEBUFFER, g_draw.framebuffer);
        return;
    }
    auto& gl = g_draw.gl;
    // The names are made once. After a resize they are kept and only the storage behind the
    // renderbuffer is replaced.
    if (!g_draw.framebuffer) {
        gl.genFramebuffers(1, &g_draw.framebuffer);
        gl.genRenderbuffers(1, &g_draw.colorBuffer);
    }
    gl.bindRenderbuffer(GL_RENDERBUFFER, g_draw.colorBuffer);
    gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.bindFramebuffer(GL_FRAMEBUFFER, g_draw.framebuffer);
    gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_draw.colorBuffer);
    if (gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        detail::report("offscreen frame %dx%d unusable; drawing straight to the window", width, height);
        // The objects have to go before the flag is cleared for good, since drawStop and
        // drawSwitchToPlain release them only while `offscreen` is set.
        releaseOffscreen();
        g_draw.offscreen = false;
        return;
    }
    g_draw.bufferWidth = width;
    g_draw.bufferHeight = height;
    // A new buffer holds garbage until the frame clears it; a frame that does not would show it.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Maps one unit to one pixel with y growing downward, by giving glOrtho the height as its bottom
// edge. In an 800x600 frame, (0, 0) lands on clip position (-1, 1) and (800, 600) on (1, -1). It
// runs for each frame, so a resize takes effect with the next one.
void setPixelProjection(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, width, height, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The common bottom of solid fills. It neither checks for an idle tick nor flushes the overlay;
// its callers do that first. Empty or negative sizes draw nothing, which the letterbox bars rely
// on. On the GL path texturing must be off here, or the bound texture would colour the fill.
void fillRect(float x, float y, float width, float height, Color color) {
    if (width <= 0.0f || height <= 0.0f) return;
    if (g_draw.plain) {
        detail::plain::fillRect(x, y, width, height, color);
        return;
    }
    glColor4ub(color.r, color.g, color.b, color.a);
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x, y + height);
    glVertex2f(x + width, y + height);
    glVertex2f(x + width, y);
    glEnd();
}

// The pointer stays good while other textures are added, because unordered_map does not move its
// elements; erasing this texture or resetting g_draw ends it.
const TextureInfo* findTexture(TextureId texture) {
    const auto it = g_draw.textures.find(texture);
    return it == g_draw.textures.end() ? nullptr : &it->second;
}

detail::plain::Texture* findPlainTexture(TextureId texture) {
    const auto it = g_draw.plainTextures.find(texture);
    return it == g_draw.plainTextures.end() ? nullptr : &it->second;
}

bool validTextureSize(int width, int height) {
    return width > 0 && height > 0 && width <= g_draw.maxTextureSize && height <= g_draw.maxTextureSize;
}

// Takes a copy, so the caller's buffer is free again on return. ANDing the texels leaves 0xFF in
// the top byte only if each of them has alpha 255: 0xFF102030 followed by 0x80FFFFFF leaves
// 0x80000000, so the texture is not opaque. This reads alpha from the top byte, where a
// little-endian machine puts the fourth byte of RGBA8.
void copyPlainPixels(detail::plain::Texture& texture, const void* rgba, int width, int height) {
    texture.width = width;
    texture.height = height;
    texture.pixels.resize(static_cast<size_t>(width) * height);
    std::memcpy(texture.pixels.data(), rgba, texture.pixels.size() * 4);
    uint32_t alpha = 0xFF000000u;
    for (const uint32_t texel : texture.pixels) alpha &= texel;
    texture.opaque = alpha == 0xFF000000u;
}

// Texture calls come every frame; a bad id would flood the log.
void reportBadTexture(const char* call, TextureId texture) {
    // One flag for all callers and for the life of the process: a bad id in one call also silences
    // later reports from the others.
    static bool reported = false;
    if (reported) return;
    reported = true;
    detail::report("%s: no texture %u (further bad texture ids are not reported)", call, texture);
}

}  // namespace

namespace detail {

// Needs a current context, without which glGetString gives null; `ready` then stays false and the
// drawing calls do nothing. Missing framebuffer calls are no failure, they only turn the offscreen
// frame off.
bool drawStart() {
    g_draw = DrawState{};
    if (!glGetString(GL_VERSION)) return false;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g_draw.maxTextureSize);
    g_draw.offscreen = loadFramebufferCalls(g_draw.gl);
    // Pictures are stacked purely by drawing order, so depth plays no part. Culling must stay off
    // because a quad with one negative extent reverses its winding and would vanish.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // The same factors apply to the alpha channel: alpha 128 drawn over 255 leaves about 64 + 127
    // = 191. The frame's own alpha therefore means nothing, and TakeScreenshot overwrites it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Multiplies each texel by the current colour, which is how DrawTexturePro applies its tint;
    // white leaves the texels unchanged.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    g_draw.ready = true;
    return true;
}

bool drawReady() { return g_draw.ready; }

bool drawPlain() { return g_draw.ready && g_draw.plain; }

// Refused while GL textures are alive, since neither their ids nor their pixels are carried over.
// False also comes back when the plain path is already on, so the result tells of a switch made by
// this call, not of the path in use.
bool drawSwitchToPlain() {
    if (!g_draw.ready || g_draw.plain || !g_draw.textures.empty()) return false;
    overlayStop();
    // Must precede the reset below, which wipes both the handles and the function pointers needed
    // to delete them.
    if (g_draw.offscreen) releaseOffscreen();
    g_draw = DrawState{};
    g_draw.ready = true;
    g_draw.plain = true;
    g_draw.maxTextureSize = kPlainTextureLimit;
    return true;
}

// The GL context must still be current here, because the textures and the offscreen frame are
// deleted through it. A second call finds `ready` false and does nothing. On the plain path the
// textures own their pixels, so resetting the state frees them.
void drawStop() {
    if (!g_draw.ready) return;
    overlayStop();
    if (g_draw.plain) {
        g_draw = DrawState{};
        return;
    }
    for (const auto& [id, info] : g_draw.textures) glDeleteTextures(1, &id);
    g_draw.textures.clear();
    if (g_draw.offscreen) releaseOffscreen();
    g_draw = DrawState{};
}

void drawBeginFrame(int drawableWidth, int drawableHeight) {
    if (g_draw.ready && g_draw.plain) {
        // The surface follows the window's size; SDL makes a new one after a resize.
        plain::begin(window());
        g_draw.frameWidth = plain::width();
        g_draw.frameHeight = plain::height();
        return;
    }
    // A drawable without area leaves the previous target, projection and frame size in place.
    if (!g_draw.ready || drawableWidth <= 0 || drawableHeight <= 0) return;
    prepareOffscreen(drawableWidth, drawableHeight);
    g_draw.frameWidth = drawableWidth;
    g_draw.frameHeight = drawableHeight;
    setPixelProjection(drawableWidth, drawableHeight);
}

// Only copies the finished frame to the back buffer; the swap is left to the caller and must
// follow. Without an offscreen frame there is nothing to copy, as the drawing went to the back
// buffer directly.
void drawPresent() {
    if (g_draw.ready && g_draw.plain) {
        plain::present(window());
        return;
    }
    if (!g_draw.ready || !g_draw.offscreen || !g_draw.framebuffer) return;
    auto& gl = g_draw.gl;
    const int w = g_draw.bufferWidth;
    const int h = g_draw.bufferHeight;
    gl.bindFramebuffer(GL_READ_FRAMEBUFFER, g_draw.framebuffer);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Both rectangles have the size of the offscreen buffer, so pixels are copied one to one and
    // nothing is scaled, even if the window has changed size since the frame began.
    gl.blitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Drawing between frames lands offscreen too, and a screenshot after the swap reads this frame.
    gl.bindFramebuffer(GL_FRAMEBUFFER, g_draw.framebuffer);
}

}  // namespace detail

void ClearBackground(Color color) {
    if (!g_draw.ready || detail::dropDrawInIdleTick()) return;
    // Overlay items queued before the clear have to be painted now; flushed later, they would
    // appear on top of the cleared frame.
    detail::overlayFlush();
    if (g_draw.plain) {
        detail::plain::clear(color);
        return;
    }
    glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Returns 0 on any failure, an id the later calls treat as unknown. The size given here is not
// final: UpdateStreamTexture may change it under the same id.
TextureId CreateStreamTexture(int width, int height) {
    if (!g_draw.ready) return 0;
    if (!validTextureSize(width, height)) {
        detail::report("CreateStreamTexture: invalid size %dx%d (limit %d)", width, height, g_draw.maxTextureSize);
        return 0;
    }
    if (g_draw.plain) {
        const TextureId id = g_draw.nextPlainTexture++;
        detail::plain::Texture& texture = g_draw.plainTextures[id];
        texture.width = width;
        texture.height = height;
        texture.pixels.assign(static_cast<size_t>(width) * height, 0);
        return id;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) {
        detail::report("CreateStreamTexture: the driver gave no texture");
        return 0;
    }
    // The settings and storage below go to the bound texture. The minifying filter must be set in
    // any case: GL's default reads mipmaps, none are made here, and the texture would count as
    // incomplete.
    glBindTexture(GL_TEXTURE_2D, id);
    // Nearest is raylib's default filter; clamping keeps a linear filter from bleeding the far edge in.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // All four bytes are zero, alpha included, so a texture drawn before its first update is
    // transparent and leaves what lies beneath visible.
    const std::vector<uint8_t> black(static_cast<size_t>(width) * height * 4, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
    g_draw.textures[id] = TextureInfo{width, height};
    return id;
}

// `rgba` must hold width * height * 4 bytes, 1,228,800 for 640x480, and may be reused on return.
// Invalid pixels leave the old picture in place and are reported each time, unlike bad ids. There
// is no idle tick check, so an upload made during one still takes effect.
void UpdateStreamTexture(TextureId texture, const void* rgba, int width, int height) {
    if (!g_draw.ready) return;
    if (g_draw.plain) {
        detail::plain::Texture* plainTexture = findPlainTexture(texture);
        if (!plainTexture) {
            reportBadTexture("UpdateStreamTexture", texture);
        } else if (!rgba || !validTextureSize(width, height)) {
            detail::report("UpdateStreamTexture: invalid pixels (%dx%d%s)", width, height, rgba ? "" : ", none given");
        } else {
            copyPlainPixels(*plainTexture, rgba, width, height);
        }
        return;
    }
    auto it = g_draw.textures.find(texture);
    if (it == g_draw.textures.end()) {
        reportBadTexture("UpdateStreamTexture", texture);
        return;
    }
    if (!rgba || !validTextureSize(width, height)) {
        detail::report("UpdateStreamTexture: invalid pixels (%dx%d%s)", width, height, rgba ? "" : ", none given");
        return;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // An equal size overwrites the existing storage, which spares a reallocation per frame.
    // Otherwise new storage is made under the same id; the filter and wrap settings belong to the
    // texture and survive that.
    if (it->second.width == width && it->second.height == height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        it->second = TextureInfo{width, height};
    }
}

void DestroyTexture(TextureId texture) {
    if (!g_draw.ready) return;
    if (g_draw.plain) {
        g_draw.plainTextures.erase(texture);
        return;
    }
    // Erasing doubles as the ownership check: 0, an unknown id or a second destroy ends here
    // quietly, and only names created by this code reach the driver.
    if (g_draw.textures.erase(texture) == 0) return;
    glDeleteTextures(1, &texture);
}

void SetTextureFilter(TextureId texture, bool linear) {
    if (!g_draw.ready) return;
    if (g_draw.plain) {
        if (detail::plain::Texture* plainTexture = findPlainTexture(texture)) {
            plainTexture->linear = linear;
        } else {
            reportBadTexture("SetTextureFilter", texture);
        }
        return;
    }
    if (!findTexture(texture)) {
        reportBadTexture("SetTextureFilter", texture);
        return;
    }
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// Draws at once, after flushing the overlay so that items queued earlier stay underneath. Exactly
// one of the two lookups below can succeed, depending on the path.
void DrawTexturePro(TextureId texture, Rectangle source, Rectangle dest, Color tint) {
    if (!g_draw.ready || detail::dropDrawInIdleTick()) return;
    detail::overlayFlush();
    const detail::plain::Texture* plainTexture = g_draw.plain ? findPlainTexture(texture) : nullptr;
    const TextureInfo* info = g_draw.plain ? nullptr : findTexture(texture);
    if (!info && !plainTexture) {
        reportBadTexture("DrawTexturePro", texture);
        return;
    }
    // Neither size can be 0, because creation and update both refuse such sizes, so the divisions
    // below are sound.
    const float tw = static_cast<float>(info ? info->width : plainTexture->width);
    const float th = static_cast<float>(info ? info->height : plainTexture->height);
    // A negative extent selects the same texels as its positive counterpart, mirrored.
    float u0 = source.x / tw;
    float u1 = (source.x + std::fabs(source.width)) / tw;
    float v0 = source.y / th;
    float v1 = (source.y + std::fabs(source.height)) / th;
    // For a texture 256 wide, source x 64 and width -128 give u0 = 0.25 and u1 = 0.75; the swap
    // makes the left edge sample 0.75, which mirrors the same texels.
    if (source.width < 0.0f) std::swap(u0, u1);
    if (source.height < 0.0f) std::swap(v0, v1);
    if (plainTexture) {
        // A negative destination extent flips the quad's corners, as the GL quad would.
        Rectangle d = dest;
        // x 100 with width -40 becomes x 60 with width 40 and swapped u. If the source was
        // mirrored too, the two swaps cancel out.
        if (d.width < 0.0f) {
            d.x += d.width;
            d.width = -d.width;
            std::swap(u0, u1);
        }
        if (d.height < 0.0f) {
            d.y += d.height;
            d.height = -d.height;
            std::swap(v0, v1);
        }
        detail::plain::drawTexture(*plainTexture, u0, v0, u1, v1, d.x, d.y, d.width, d.height, tint);
        return;
    }

    // Texturing is on only around this quad, because fillRect draws with it off.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4ub(tint.r, tint.g, tint.b, tint.a);
    glBegin(GL_QUADS);
    // v0 goes with the top edge: the first uploaded row sits at v = 0 and window y grows downward,
    // so the picture stands upright without a flip.
    glTexCoord2f(u0, v0);
    glVertex2f(dest.x, dest.y);
    glTexCoord2f(u0, v1);
    glVertex2f(dest.x, dest.y + dest.height);
    glTexCoord2f(u1, v1);
    glVertex2f(dest.x + dest.width, dest.y + dest.height);
    glTexCoord2f(u1, v0);
    glVertex2f(dest.x + dest.width, dest.y);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void DrawTextureLetterboxed(TextureId texture, float aspect) {
    if (!g_draw.ready || detail::dropDrawInIdleTick()) return;
    detail::overlayFlush();
    const detail::plain::Texture* plainTexture = g_draw.plain ? findPlainTexture(texture) : nullptr;
    const TextureInfo* info = g_draw.plain ? nullptr : findTexture(texture);
    if (!info && !plainTexture) {
        reportBadTexture("DrawTextureLetterboxed", texture);
        return;
    }
    const float tw = static_cast<float>(info ? info->width : plainTexture->width);
    const float th = static_cast<float>(info ? info->height : plainTexture->height);
    // Written as a negated comparison so that NaN is caught along with zero and negative values;
    // isfinite adds infinity.
    if (!(aspect > 0.0f) || !std::isfinite(aspect)) {
        static bool reported = false;
        if (!reported) detail::report("DrawTextureLetterboxed: aspect %g unusable; using the texture's own", aspect);
        reported = true;
        aspect = tw / th;
    }
    // The frame size is 0 until the first frame has begun; the window's size stands in until then.
    const float screenW = static_cast<float>(g_draw.frameWidth ? g_draw.frameWidth : GetScreenWidth());
    const float screenH = static_cast<float>(g_draw.frameHeight ? g_draw.frameHeight : GetScreenHeight());
    if (screenW <= 0.0f || screenH <= 0.0f) return;

    // The width is limited by whichever side runs out first. For aspect 4/3 in 1920x1080, w =
    // min(1440, 1920) = 1440, h = 1080 and x = 240, giving bars left and right. For aspect 2 in
    // 1000x1000, w = 1000, h = 500 and y = 250, giving bars above and below.
    const float w = std::min(screenH * aspect, screenW);
    const float h = w / aspect;
    const float x = (screenW - w) * 0.5f;
    const float y = (screenH - h) * 0.5f;
    const Color black{0, 0, 0, 255};
    // The bars and the picture tile the window; an opaque picture leaves nothing of a clear before it.
    if (plainTexture && plainTexture->opaque) detail::plain::dropClear();
    // The side bars take the full height and the other two only the picture's width, so no bar
    // overlaps another. Those of zero size are dropped by fillRect.
    fillRect(0.0f, 0.0f, x, screenH, black);
    fillRect(x + w, 0.0f, screenW - (x + w), screenH, black);
    fillRect(x, 0.0f, w, y, black);
    fillRect(x, y + h, w, screenH - (y + h), black);
    DrawTexturePro(texture, Rectangle{0.0f, 0.0f, tw, th}, Rectangle{x, y, w, h}, Color{255, 255, 255, 255});
}

// Unlike the texture draws this does not flush an open overlay but adds to it, which keeps the
// order without breaking the overlay's list apart.
void DrawRectangle(int x, int y, int width, int height, Color color) {
    if (!g_draw.ready || detail::dropDrawInIdleTick()) return;
    // Inside an overlay the rectangle joins its list, so it lands between the overlay's items.
    if (detail::overlayOpen()) {
        // The colour is packed with red in the lowest byte: r 0x11, g 0x22, b 0x33, a 0x44 become
        // 0x44332211. The casts come before the shifts because an alpha of 128 or more shifted by
        // 24 would not fit a signed int.
        detail::overlayRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                            static_cast<float>(height),
                            uint32_t(color.r) | uint32_t(color.g) << 8 | uint32_t(color.b) << 16 |
                                uint32_t(color.a) << 24);
        return;
    }
    fillRect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height),
             color);
}

bool TakeScreenshot(const std::string& path) {
    if (!g_draw.ready) {
        detail::report("TakeScreenshot %s: no window", path.c_str());
        return false;
    }
    // Overlay items still queued belong to the picture, so they are painted before the pixels are
    // read.
    detail::overlayFlush();
    if (g_draw.plain) {
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        if (!detail::plain::read(rgba, w, h) || w <= 0 || h <= 0) {
            detail::report("TakeScreenshot %s: the window has no pixels", path.c_str());
            return false;
        }
        return WritePng(path, rgba.data(), w, h);
    }
    int width = g_draw.frameWidth;
    int height = g_draw.frameHeight;
    // The offscreen buffer is measured by its own size rather than the window's, which may have
    // changed since the frame was drawn.
    if (g_draw.offscreen && g_draw.framebuffer) {
        width = g_draw.bufferWidth;
        height = g_draw.bufferHeight;
        g_draw.gl.bindFramebuffer(GL_READ_FRAMEBUFFER, g_draw.framebuffer);
    } else {
        if (width <= 0 || height <= 0) {
            width = GetScreenWidth();
            height = GetScreenHeight();
        }
        glReadBuffer(GL_BACK);
    }
    if (width <= 0 || height <= 0) {
        detail::report("TakeScreenshot %s: the window has no pixels", path.c_str());
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * height);
    // GL keeps errors until they are asked for. Older ones are drained first, so that the check
    // after glReadPixels speaks of that call alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        detail::report("TakeScreenshot %s: reading the frame failed (GL error 0x%x)", path.c_str(), error);
        return false;
    }
    std::vector<uint8_t> topDown(bottomUp.size());
    // GL returns the bottom row first while PNG wants the top one: with height 3, output row 0
    // comes from input row 2.
    for (int row = 0; row < height; ++row) {
        std::memcpy(&topDown[row * rowBytes], &bottomUp[(height - 1 - row) * rowBytes], rowBytes);
    }
    // What the window shows is opaque whatever the blending left in the alpha channel.
    for (size_t i = 3; i < topDown.size(); i += 4) topDown[i] = 255;
    return WritePng(path, topDown.data(), width, height);
}

// The width limit keeps the row length, width * 4, within an int. Alpha is written as given, so a
// caller who wants an opaque picture must set it beforehand.
bool WritePng(const std::string& path, const void* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0 || width > INT_MAX / 4) {
        detail::report("WritePng %s: invalid image (%dx%d%s)", path.c_str(), width, height, rgba ? "" : ", no pixels");
        return false;
    }
    if (path.empty()) {
        detail::report("WritePng: empty path");
        return false;
    }
    png_image image;
    // libpng's simplified interface expects a zeroed structure with the version filled in before
    // any other use.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // libpng removes a partly written file itself when writing fails.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba, width * 4, nullptr)) {
        detail::report("cannot write %s: %s", path.c_str(), image.message[0] ? image.message : "unknown error");
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace host
