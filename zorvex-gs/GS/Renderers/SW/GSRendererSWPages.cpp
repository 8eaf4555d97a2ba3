// Which GS memory pages queued draws use, so that later draws, texture updates, uploads and
// readbacks wait for them only when they really overlap. Only the producer adds and reads; the
// thread that drops a draw's last reference subtracts.
#include "GS/Renderers/SW/GSRendererSW.h"

#include "GS/GSPerfMon.h"
#include "GS/GSPng.h"
#include "GS/GSUtil.h"

#include <cstdio>

namespace isa_native {

namespace {
constexpr u64 kDepthUnit = u64{1} << 32;
}

// Type 0 counts frame users, 1 depth users and 2 texture users. One depth user and two frame users
// of a page read as 0x100000002.
void GSRendererSW::UsePages(const GSOffset::PageLooper& pages, int type) {
    pages.loopPages([&](int p) {
        switch (type) {
            case 0: m_fzb_pages[p].fetch_add(1, std::memory_order_relaxed); break;
            case 1: m_fzb_pages[p].fetch_add(kDepthUnit, std::memory_order_relaxed); break;
            case 2: m_tex_pages[p].fetch_add(1, std::memory_order_relaxed); break;
            default: break;
        }
    });
}

// Pages and type must match an earlier UsePages call. An extra release would take a count below
// zero, and on the frame half it would borrow from the depth count above it.
void GSRendererSW::ReleasePages(const GSOffset::PageLooper& pages, int type) {
    pages.loopPages([&](int p) {
        switch (type) {
            case 0: m_fzb_pages[p].fetch_sub(1, std::memory_order_acq_rel); break;
            case 1: m_fzb_pages[p].fetch_sub(kDepthUnit, std::memory_order_acq_rel); break;
            case 2: m_tex_pages[p].fetch_sub(1, std::memory_order_acq_rel); break;
            default: break;
        }
    });
}

void GSRendererSW::SharedData::UsePages(const GSOffset::PageLooper* fb, int fpsm, const GSOffset::PageLooper* zb,
                                        int zpsm) {
    // Counting the same draw twice would leave its pages in use for good, since ReleasePages
    // subtracts once.
    if (usingPages)
        return;
    const GSScanlineSelector sel = global.selector;
    if (sel.IsFrameUsed() && fb)
        m_parent->UsePages(*fb, 0);
    if (sel.IsDepthUsed() && zb)
        m_parent->UsePages(*zb, 1);
    for (int i = 0; i < 7 && sources[i].texture; i++)
        m_parent->UsePages(sources[i].texture->pages, 2);
    // The loopers are copied because the release may come long after the caller's own are gone.
    if (fb)
        fbPages = *fb;
    if (zb)
        zbPages = *zb;
    fbPsm = static_cast<u32>(fpsm);
    zbPsm = static_cast<u32>(zpsm);
    usingPages = true;
}

void GSRendererSW::SharedData::ReleasePages() {
    if (!usingPages)
        return;
    // This repeats the choices made in UsePages, so the selector's frame and depth use and the
    // source list must not change while usingPages is set.
    const GSScanlineSelector sel = global.selector;
    if (sel.IsFrameUsed())
        m_parent->ReleasePages(fbPages, 0);
    if (sel.IsDepthUsed())
        m_parent->ReleasePages(zbPages, 1);
    for (int i = 0; i < 7 && sources[i].texture; i++)
        m_parent->ReleasePages(sources[i].texture->pages, 2);
    usingPages = false;
}

// Levels must be set in ascending order from 0: each call ends the list after itself, so setting
// level 0 again would cut off level 1. Level 6 is the highest that fits, as its end mark takes the
// last slot.
void GSRendererSW::SharedData::SetSource(GSTextureCacheSW::Texture* t, const GSVector4i& r, int level) {
    sources[level].texture = t;
    sources[level].rect = r;
    sources[level + 1].texture = nullptr;
}

// Texels are brought up to date here, not at lookup, so any wait for queued draws that write the
// texture's pages has to come before this call.
void GSRendererSW::SharedData::UpdateSource() {
    for (int i = 0; i < 7 && sources[i].texture; i++) {
        if (sources[i].texture->Update(sources[i].rect)) {
            global.textures[i] = sources[i].texture->buffer;
        } else {
            std::printf("GS: out-of-memory, texturing temporarily disabled\n");
            // One level that cannot be updated turns texturing off for the whole draw, since the
            // selector is shared by all levels.
            global.selector.tfx = 4;
        }
    }
    const long long frame = static_cast<long long>(g_perfmon.GetFrame());
    if (!GSConfig.GetFlag(kDumpTexturesFlag) || !GSConfig.ShouldDump(GSState::s_n, static_cast<int>(frame)))
        return;
    const long long n = static_cast<long long>(GSState::s_n);
    // Saving comes after the update loop, so the pictures show the texels this draw samples.
    for (int i = 0; i < 7 && sources[i].texture; i++) {
        const GIFRegTEX0 TEX0 = m_parent->GetTex0Layer(static_cast<u32>(i));
        sources[i].texture->Save(m_parent->GetDrawDumpPath("%05lld_f%05lld_itex%d_%05x_%s.bmp", n, frame, i,
                                                           static_cast<u32>(TEX0.TBP0),
                                                           GSUtil::GetPSMName(static_cast<int>(TEX0.PSM))));
    }
    if (global.clut) {
        const GIFRegTEX0& TEX0 = m_parent->m_current_context->TEX0;
        const std::string path = m_parent->GetDrawDumpPath("%05lld_f%05lld_itexp_%05x_%s.bmp", n, frame,
                                                           static_cast<u32>(TEX0.CBP),
                                                           GSUtil::GetPSMName(static_cast<int>(TEX0.CPSM)));
        GSPng::Save(GSConfig.GetFlag(kDumpAlphaFlag) ? GSPng::RGB_A_PNG : GSPng::RGB_PNG, path,
                    reinterpret_cast<const u8*>(global.clut), 256, 1, 1024, GSConfig.PngCompression, false);
    }
}

// Answers whether the producer must wait before this draw may be queued. The box and page marks
// are kept up even when the workers are idle, because the next draw on the same target is judged
// against them.
bool GSRendererSW::CheckTargetPages(const GSOffset::PageLooper* fb, const GSOffset::PageLooper* zb,
                                    const GSVector4i& r) {
    const bool synced = m_rasterizer->IsSynced();
    const GSDrawingContext& ctx = *m_current_context;
    const void* key = ctx.fzb_offset;
    // One bit per page, 512 in 16 words: page 300 is bit 12 of word 9.
    auto bit = [&](int p) { return (m_fzb_current_pages[p >> 5] >> (p & 31)) & 1; };
    auto mark = [&](int p) { m_fzb_current_pages[p >> 5] |= 1u << (p & 31); };
    if (key != m_fzb_key) {
        m_fzb_key = key;
        m_fzb_box = r;
        std::fill(std::begin(m_fzb_current_pages), std::end(m_fzb_current_pages), 0u);
        // A null looper means the caller gave no pages for that buffer; the context's own are
        // marked instead, so the marks cover both buffers of the target.
        const GSOffset::PageLooper fl = fb ? *fb : ctx.fb_offset.pageLooperForRect(r);
        const GSOffset::PageLooper zl = zb ? *zb : ctx.zb_offset.pageLooperForRect(r);
        u64 used = 0;
        auto visit = [&](int p) {
            mark(p);
            used |= m_fzb_pages[p].load(std::memory_order_relaxed) | m_tex_pages[p].load(std::memory_order_relaxed);
        };
        fl.loopPages(visit);
        zl.loopPages(visit);
        return used != 0 && !synced;
    }
    GSVector4i box(std::min(m_fzb_box.left, r.left), std::min(m_fzb_box.top, r.top), std::max(m_fzb_box.right, r.right),
                   std::max(m_fzb_box.bottom, r.bottom));
    const bool grew = box != m_fzb_box;
    m_fzb_box = box;
    if (grew) {
        // The pages of the whole box, not only this draw's: a draw that fell inside the box marked
        // none of its pages, and the next growth would take them for another target's and wait.
        const GSOffset::PageLooper fl = ctx.fb_offset.pageLooperForRect(box);
        const GSOffset::PageLooper zl = ctx.zb_offset.pageLooperForRect(box);
        u64 used = 0;
        auto visit = [&](int p) {
            // A marked page was already checked when this target first reached it. Its users since
            // then are draws on the same target, which alone need no wait.
            if (bit(p))
                return;
            mark(p);
            used |= m_fzb_pages[p].load(std::memory_order_relaxed);
        };
        fl.loopPages(visit);
        zl.loopPages(visit);
        if (synced)
            return false;
        if (used)
            return true;
    } else if (synced) {
        return false;
    }
    // Same target: a page this draw uses as frame that queued draws use as depth, or the reverse.
    bool hit = false;
    // Frame and depth writes to one page could land in either order across workers. The shift
    // leaves the depth users, and the mask further down leaves the frame users.
    if (fb)
        fb->loopPages([&](int p) { hit = hit || (m_fzb_pages[p].load(std::memory_order_relaxed) >> 32) != 0; });
    if (hit)
        return true;
    if (zb)
        zb->loopPages([&](int p) { hit = hit || (m_fzb_pages[p].load(std::memory_order_relaxed) & 0xFFFFFFFFu) != 0; });
    return hit;
}

bool GSRendererSW::PagesMeet(const GSOffset::PageLooper& a, const GSOffset::PageLooper& b) { return a.meets(b); }

// Answers whether the draw's textures depend on unfinished work: the first test finds queued draws
// using the sampled pages as frame or depth, whose pixels may not be in memory yet when the
// texture is updated from it.
bool GSRendererSW::CheckSourcePages(SharedData* sd) {
    if (m_rasterizer->IsSynced())
        return false;
    for (int i = 0; i < 7 && sd->sources[i].texture; i++) {
        const GSTextureCacheSW::Texture* t = sd->sources[i].texture;
        bool hit = false;
        t->offset.pageLooperForRect(sd->sources[i].rect).loopPages([&](int p) {
            hit = hit || m_fzb_pages[p].load(std::memory_order_relaxed) != 0;
        });
        if (hit)
            return true;
        // An incomplete texture that queued draws sample gets blocks written into the buffer they
        // read. Their texel rectangles do not bound every texel the sampler fetches (a worker was
        // seen reading a block that a later draw's update wrote), so the update waits for them.
        if (!t->complete) {
            t->pages.loopPages([&](int p) { hit = hit || m_tex_pages[p].load(std::memory_order_relaxed) != 0; });
            if (hit)
                return true;
        }
    }
    return false;
}

}  // namespace isa_native
