// GSGLRenderer's render targets and the ownership of GS memory pages between them and the CPU image.
#include <cstdio>
#include <cstdlib>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"

namespace {

bool traceTouch() {
    static const bool on = std::getenv("KIVO_GL_TRACE_TOUCH") != nullptr;
    return on;
}

// Psm values listed here get depth storage in target(), unless marksDepth() has already given them
// a stencil plane as well; the rest become RGBA8 textures.
bool isDepthTarget(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

}  // namespace

PageSet GSGLRenderer::RectPages(uint32_t bp, uint32_t bw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1,
                                int32_t y1) {
    // The base arrives in 256-byte blocks, 32 to a page, so bp 6720 is page 210. A buffer width of
    // 0 counts as 1, as it does in target().
    return rectPages(bp >> 5, bw ? bw : 1, psm, x0, y0, x1, y1);
}

std::vector<GSGLRenderer::TargetInfo> GSGLRenderer::Targets() const {
    std::vector<TargetInfo> out;
    for (const auto& [key, t] : impl_->targets) out.push_back({t->fbp, t->fbw, t->psm, t->ownedPages});
    return out;
}

PageSet GSGLRenderer::OwnedPages() const {
    PageSet owned;
    for (const auto& [key, t] : impl_->targets) owned |= t->ownedPages;
    return owned;
}

// Finds or creates the target for this base, width and format. The map holds each Target through a
// unique_ptr, so the references returned and the pointers in recentTargets survive later
// insertions.
GSGLRenderer::Impl::Target& GSGLRenderer::Impl::target(uint32_t fbp, uint32_t fbw, uint32_t psm) {
    if (fbw == 0) fbw = 1;
    const TargetKey key{fbp, fbw, psm};
    // Draws alternate between a colour and a depth target: two recent entries spare the map search.
    for (const RecentTarget& recent : recentTargets)
        if (recent.target && recent.key == key) return *recent.target;
    auto& slot = targets[key];
    if (!slot) {
        slot = std::make_unique<Target>();
        slot->fbp = fbp;
        slot->fbw = fbw;
        slot->psm = psm;
        // The buffer width counts units of 64 pixels: fbw 10 makes a texture of 640 by 1024.
        const GLsizei width = static_cast<GLsizei>(fbw * 64);
        g_gl.GenTextures(1, &slot->texture);
        g_gl.BindTexture(GL_TEXTURE_2D, slot->texture);
        if (marksDepth(psm)) {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH32F_STENCIL8, width, 1024, 0, GL_DEPTH_STENCIL,
                            GL_FLOAT_32_UNSIGNED_INT_24_8_REV, nullptr);
        } else if (isDepthTarget(psm)) {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, 1024, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                            nullptr);
        } else {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, 1024, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // There is a single mip level. GL's default minifying filter expects a full chain and
        // would leave the texture incomplete.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    // A hit in either entry leaves the order alone, so two alternating targets both stay; a third
    // pushes out the one entered earlier.
    recentTargets[1] = recentTargets[0];
    recentTargets[0] = {key, slot.get()};
    return *slot;
}

// Notes a write to `pages` by a draw into `drawn`, or by a transfer when it is null. Versions move
// on, copies go stale and the other targets lose the pages.
void GSGLRenderer::Impl::touch(const PageSet& pages, Target* drawn) {
    if (drawn) {
        TouchEntry* entry = nullptr;
        for (TouchEntry& e : touchCache) {
            if (e.target != drawn) continue;
            // Within one generation, a second draw into pages already touched for this target changes
            // nothing anyone could have observed in between.
            if (e.generation == generation && e.pages.contains(pages)) return;
            if (e.generation != generation) e.pages = PageSet{};
            entry = &e;
            break;
        }
        if (!entry) {
            touchCache[1] = touchCache[0];
            touchCache[0] = {drawn, PageSet{}, 0};
            entry = &touchCache[0];
        }
        entry->pages |= pages;
        entry->generation = generation;
    }
    for (TouchEntry& e : touchCache) {
        if (e.target == drawn || (!drawn && !e.target)) continue;
        // Forces another target's next draw through the full path. If A, B and A draw to page 5 in
        // turn, A's second draw would otherwise return early and leave the page with B.
        if (e.pages.intersects(pages)) e.generation = 0;
    }
    // The versions feed the key in texture(), so a texture read from these pages misses its
    // version lookup next time.
    pages.forEach([&](uint32_t page) { ++pageVersions[page]; });
    mirrorValid.remove(pages);
    composedStale |= pages;
    for (auto& [key, t] : targets) {
        if (t.get() == drawn) continue;
        if (traceTouch() && t->validPages.intersects(pages)) {
            std::fprintf(stderr, "[gl:touch] target fbp %u psm 0x%x loses %zu pages to %s fbp %u psm 0x%x\n",
                         t->fbp, t->psm, static_cast<size_t>((t->validPages & pages).count()),
                         drawn ? "draw" : "transfer", drawn ? drawn->fbp : 0u, drawn ? drawn->psm : 0u);
        }
        t->validPages.remove(pages);
        t->ownedPages.remove(pages);
    }
}
