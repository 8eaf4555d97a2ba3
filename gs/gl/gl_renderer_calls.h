// The renderer operations that the GL drivers (GLDirect, GLBackend) call. The drawing and coherence
// halves of GSGLRenderer grow in parallel with the drivers: each call below reaches the renderer's
// operation when the renderer has it and does nothing otherwise, so a driver never writes back pages
// that a renderer without drawing cannot own. kivoGLRendererDraws tells callers (the GSR1 replay and its
// tests) whether the renderer in this build draws at all.
#pragma once

#include <cstdint>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gs_types.h"

namespace gl_calls {

template <typename R>
inline constexpr bool kDraws = requires(R& r, const GSPrimitiveBatch& b) { r.Draw(b); };

template <typename R>
void draw(R& r, const GSPrimitiveBatch& batch) {
    if constexpr (requires { r.Draw(batch); }) r.Draw(batch);
}

template <typename R>
void syncToVram(R& r, const PageSet& pages, const char* cause) {
    if constexpr (requires { r.SyncToVram(pages, cause); }) r.SyncToVram(pages, cause);
}

template <typename R>
void syncAllToVram(R& r, const char* cause) {
    if constexpr (requires { r.SyncAllToVram(cause); }) r.SyncAllToVram(cause);
}

template <typename R>
void syncToVramAsync(R& r, const PageSet& pages) {
    if constexpr (requires { r.SyncToVramAsync(pages); }) (void)r.SyncToVramAsync(pages);
}

template <typename R>
void prepareVramWrite(R& r, uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if constexpr (requires { r.PrepareVramWrite(bp, bw, psm, x0, y0, x1, y1); })
        r.PrepareVramWrite(bp, bw, psm, x0, y0, x1, y1);
}

template <typename R>
void vramWritten(R& r, uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    if constexpr (requires { r.VramWritten(bp, bw, psm, x0, y0, x1, y1); }) r.VramWritten(bp, bw, psm, x0, y0, x1, y1);
}

}  // namespace gl_calls

inline constexpr bool kivoGLRendererDraws = gl_calls::kDraws<GSGLRenderer>;
