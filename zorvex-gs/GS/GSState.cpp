#include "GS/GSState.h"

#include "GS/GS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <cstring>
#include <new>

u64 GSState::s_n = 0;
u64 GSState::s_transfer_n = 0;
u64 GSState::s_last_transfer_draw_n = 0;

namespace {
GSStateAllocator s_allocator = nullptr;
}  // namespace

void GSStateSetAllocatorForTesting(GSStateAllocator allocator) { s_allocator = allocator; }

void* GSStateAlignedMalloc(size_t size, size_t alignment) {
    return s_allocator ? s_allocator(size, alignment) : _aligned_malloc(size, alignment);
}

GSState::GSTransferBuffer::GSTransferBuffer() {
    staging = static_cast<u8*>(GSStateAlignedMalloc(kStagingSize, 32));
    // Every upload and download goes through this buffer without a null test, so a state without it
    // cannot run: fail here, as every other buffer the state cannot do without does.
    if (!staging) [[unlikely]] {
        Console.Error("GS: failed to allocate %zu bytes for %s.", kStagingSize, "transfer staging");
        zvOnAssertFail("GS/GSState", __LINE__, "GSState::GSTransferBuffer::GSTransferBuffer()",
                       "Memory allocation failed");
    }
}

GSState::GSTransferBuffer::~GSTransferBuffer() { _aligned_free(staging); }

void* GSState::operator new(size_t size) {
    void* p = _aligned_malloc(size, 32);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void GSState::operator delete(void* p) { _aligned_free(p); }

GSState::GSState()
    : m_packed_handlers{},
      m_packed_xyz_handlers{},
      m_ad_handlers{},
      m_ad_xyz_handlers{},
      m_fused_handlers{},
      m_fused_xyzf2_handlers{},
      m_fused_xyz2_handlers{},
      m_current_vertex{},
      m_packed_q(1.0f),
      m_xy_offset{},
      m_draw_slot_count(0),
      m_draw_slot(0),
      m_slot_opened(false),
      m_vertex_capacity(0),
      m_vertex_queues{},
      m_vertex_queue(nullptr),
      m_index_queues{},
      m_index_queue(nullptr),
      m_draw_vertex_copy{},
      m_draw_index_copy{},
      m_draw_slots{},
      m_vertex_trace_owner{nullptr, nullptr, &m_prim_reg, &m_current_context},
      m_vertex_trace(&m_vertex_trace_owner),
      m_gif_paths{},
      m_prim_reg(nullptr),
      m_priv_regs(nullptr),
      m_active_env(&m_environment),
      m_current_context(nullptr),
      m_draw_rect{},
      m_scissor_empty(false),
      m_quads_evaluated(false),
      m_quads_evaluated_shuffle(false),
      m_quads_result(false),
      m_quads_result_shuffle(false),
      m_native_scale(false),
      m_mipmap_enabled(false),
      m_texflush_pending(false),
      m_packed_uv_hack(false),
      m_hw_draw_flags{},
      m_cbp_changed(false),
      m_hw_draw_value(0),
      m_scanmask_frames(0),
      m_dirty_regs(0),
      m_draw_context(0),
      m_gap_state(0),
      m_render_rect{},
      m_render_bounds{},
      m_flush_reason(UNKNOWN),
      m_overlap_state(PRIM_OVERLAP_UNDECIDED),
      m_read_circuits{} {
    s_n = 0;
    s_transfer_n = 0;
    m_native_scale = GSConfig.UpscaleMultiplier == 1.0f;
    m_mipmap_enabled = GSConfig.HardwareMipmapping;
    std::memset(m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
    m_current_vertex.Q = 1.0f;
    m_prim_reg = &m_environment.PRIM;
    ResetDrawBuffers();
    GSState::Reset(false);
    ResetHandlers();
}

GSState::~GSState() {
    for (GSVertexQueue& q : m_vertex_queues) {
        _aligned_free(q.data);
        _aligned_free(q.scratch);
    }
    for (GSIndexQueue& q : m_index_queues)
        _aligned_free(q.data);
    _aligned_free(m_draw_vertex_copy.data);
    _aligned_free(m_draw_index_copy.data);
}

bool GSState::IsCoverageAlphaSupported() {
    // A renderer without an answer of its own draws no coverage alpha.
    return false;
}

void GSState::Reset(bool hardware_reset) {
    SetDrawBuffDirty();
    FlushWrite();
    FlushBuffers(false, true, RESET);
    ResetDrawBufferIdx();

    for (GIFPathState& path : m_gif_paths)
        path = GIFPathState{};
    m_current_vertex = GSVertex{};

    m_environment.Reset();
    // The register file comes back with attributes taken from PRIM. With AC 0 here a PRIM write
    // would change only the primitive type until a PRMODECONT write, and the load of local memory
    // that follows every open resets the state: a game that set PRMODECONT once at boot would lose
    // TME, ABE, FST and CTXT of every PRIM for the rest of the run.
    m_environment.PRMODECONT.AC = 1;
    // No transfer is active after a reset. XDIR 0 here would mean "upload under way" while the
    // transfer cursor keeps its old position, so stray IMAGE or HWREG data would be written with it.
    m_environment.TRXDIR.XDIR = 3;
    m_local_mem.m_clut.Reset();

    m_prim_reg = &m_environment.PRIM;
    UpdateContext();
    UpdateVertexKick();

    const bool cull_all = !hardware_reset && GSIsHardwareRenderer();
    for (GSDrawingContext& ctx : m_environment.CTXT) {
        ctx.UpdateScissor();
        if (cull_all)
            ctx.scissor_cull = GSVector4i(-1, -1, -1, -1);
        ctx.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.FRAME.FBP) * 32, static_cast<u32>(ctx.FRAME.FBW),
                                                 static_cast<u32>(ctx.FRAME.PSM));
        ctx.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ctx.ZBUF.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW),
                                                 static_cast<u32>(ctx.ZBUF.U64 >> 24) & 0x3F);
        ctx.fzb_offset = m_local_mem.GetPixelOffset4(ctx.FRAME, ctx.ZBUF);
    }
    UpdateScissor();

    m_vertex_queue->start = 0;
    m_vertex_queue->count = 0;
    m_vertex_queue->indexed = 0;
    m_index_queue->count = 0;

    m_scanmask_frames = 0;
    m_texflush_pending = false;
    m_hw_draw_flags[0] = false;
    m_dirty_regs = 0;
    m_draw_context = -1;

    m_queued_environment = m_environment;

    ResetDrawBuffers();
    m_perf_last_draw.Reset();
    m_perf_last_frame.Reset();
}

void GSState::SoftReset(u32 mask) {
    // Path 3 shares bit 0 with path 0: the console resets both together.
    if (mask & 1) {
        m_gif_paths[0] = GIFPathState{};
        m_gif_paths[3] = GIFPathState{};
    }
    if (mask & 2)
        m_gif_paths[1] = GIFPathState{};
    if (mask & 4)
        m_gif_paths[2] = GIFPathState{};
    m_environment.TRXDIR.XDIR = 3;
    m_packed_q = 1.0f;
}

void GSState::UpdateSettings(const GSOptions& old_config) {
    m_mipmap_enabled = GSConfig.HardwareMipmapping;
    // Bit 40 chooses automatic flushing for the software renderer, bit 58 the UV handlers.
    if (GSConfig.GetFlag(40) != old_config.GetFlag(40) || GSConfig.AutoFlushMode != old_config.AutoFlushMode ||
        GSConfig.GetFlag(58) != old_config.GetFlag(58))
        ResetHandlers();
}

void GSState::PurgeTextureCache(bool, bool, bool) {}
void GSState::ReadbackTextureCache() {}
void GSState::InvalidateVideoMem(const GIFRegBITBLTBUF&, const GSVector4i&) {}
void GSState::InvalidateLocalMem(const GIFRegBITBLTBUF&, const GSVector4i&, bool) {}

// The video mode and field order the read circuits are measured in, from the display registers.
GSVideoMode GSState::GetVideoMode() {
    const GSRegSMODE1 smode1(m_priv_regs->SMODE1);
    const GSRegSMODE2 smode2(m_priv_regs->SMODE2);
    switch (smode1.CMOD) {
        case 2: return GSVideoMode::NTSC;
        case 3: return GSVideoMode::PAL;
        case 1: return GSVideoMode::Unknown;
        default:
            if (smode2.INT)
                return smode1.LC == 22 ? GSVideoMode::HDTV_1080I : GSVideoMode::VESA;
            if (smode1.LC == 22)
                return GSVideoMode::HDTV_720P;
            return smode1.LC == 32 ? GSVideoMode::SDTV_480P : GSVideoMode::VESA;
    }
}

bool GSState::isReallyInterlaced() {
    return (GSRegSYNCV(m_priv_regs->SYNCV).VFP & 1) && GSRegSMODE1(m_priv_regs->SMODE1).CMOD != 0;
}

void GSState::ResetPCRTC() { m_read_circuits.Reset(GetVideoMode(), isReallyInterlaced(), *m_priv_regs); }

float GSState::GetTvRefreshRate() {
    const GSRegSMODE1 smode1(m_priv_regs->SMODE1);
    const GSRegSMODE2 smode2(m_priv_regs->SMODE2);
    switch (smode1.CMOD) {
        case 2: return 59.940056f;
        case 3: return 50.0f;
        case 0:
            if (smode1.LC == 22)
                return 60.0f;
            if (smode1.LC == 32 && !smode2.INT)
                return 59.940056f;
            break;
        default: break;
    }
    Console.Error("GS: Unknown video mode. Please report: the project's issue list (README.md)");
    return 0.0f;
}
