// The GS state machine: the register file with its two contexts, the GIF packet parser of the four
// paths, the register handler tables, the vertex being assembled, the draw queue, the image
// transfers and the read-circuit model. Renderers derive from it (through GSRenderer) and supply
// Draw. Every entry runs on the thread that calls the library's API; nothing here takes a lock.
#pragma once

#include "GS/GIFReg.h"
#include "GS/GSDrawingContext.h"
#include "GS/GSDrawingEnvironment.h"
#include "GS/GSLocalMemory.h"
#include "GS/GSPCRTC.h"
#include "GS/GSPerfMon.h"
#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "GS/GSVertex.h"
#include "GS/GSVertexTrace.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The carrier of a saved GS state; the buffer is the caller's.
struct freezeData {
    int size;
    u8* data;
};

enum class FreezeAction : int { Load = 0, Save = 1, Size = 2 };

// A running GS dump writer: it is handed every run of GIF data the parser consumed.
class GSDumpBase {
public:
    virtual ~GSDumpBase() = default;
    virtual void Transfer(int index, const u8* mem, size_t size) = 0;
    // True when the dump is complete.
    virtual bool VSync(int field, bool last, const GSPrivRegSet* regs) = 0;
};

// The parser's state of one GIF path; it survives between calls so a packet may arrive in pieces.
struct GIFPathState {
    // Only the low half is written (NLOOP .. NREG); the descriptors live in regs.
    GIFTag tag;
    // Loops still to process of the current tag; 0: the next quadword is a tag.
    u32 nloop;
    // Registers per loop, 1-16.
    u32 nreg;
    // Position inside the current loop of the next register.
    u32 reg;
    // 0 general PACKED, 1 every descriptor A+D, 2 fused STQ+RGBA+XYZF2, 3 fused STQ+RGBA+XYZ2.
    u32 kind;
    // One descriptor a byte; positions at and past nreg are 0.
    u8 regs[16];
};

struct GSVertexQueue {
    GSVertex* data;
    GSVertex* scratch;
    u32 start;
    u32 count;
    u32 indexed;
    u32 xy_count;
    GSVector4i xy[4];
    GSVector4i xy_start;
};

struct GSIndexQueue {
    u16* data;
    u32 count;
};

struct GSDrawSlot {
    GSDrawingEnvironment env;
    int context;
    u32 dirty_regs;
    GSVector4i rect;
};

// Bits of GSState::m_dirty_regs: one per tracked register, numbered alphabetically.
enum GSDirtyReg : u32 {
    DIRTY_REG_ALPHA = 0,
    DIRTY_REG_CLAMP = 1,
    DIRTY_REG_COLCLAMP = 2,
    DIRTY_REG_DIMX = 3,
    DIRTY_REG_DTHE = 4,
    DIRTY_REG_FBA = 5,
    DIRTY_REG_FOGCOL = 6,
    DIRTY_REG_FRAME = 7,
    DIRTY_REG_MIPTBP1 = 8,
    DIRTY_REG_MIPTBP2 = 9,
    DIRTY_REG_PABE = 10,
    DIRTY_REG_PRIM = 11,
    DIRTY_REG_SCANMSK = 12,
    DIRTY_REG_SCISSOR = 13,
    DIRTY_REG_TEST = 14,
    DIRTY_REG_TEX0 = 15,
    DIRTY_REG_TEX1 = 16,
    DIRTY_REG_TEXA = 17,
    DIRTY_REG_XYOFFSET = 18,
    DIRTY_REG_ZBUF = 19,
};

class GSState {
public:
    // Size of the version-9 state record: its header, then the 4 MiB of local memory.
    static constexpr int kFreezeSize = 4194813;

    // One bit per reason; the flush itself is the same whatever the reason.
    enum GSFlushReason : u32 {
        UNKNOWN = 1u << 0,
        RESET = 1u << 1,
        CONTEXTCHANGE = 1u << 2,
        CLUTCHANGE = 1u << 3,
        GSTRANSFER = 1u << 4,
        UPLOADDIRTYTEX = 1u << 5,
        UPLOADDIRTYFRAME = 1u << 6,
        UPLOADDIRTYZBUF = 1u << 7,
        LOCALTOLOCALMOVE = 1u << 8,
        DOWNLOAD_FIFO = 1u << 9,
        SAVESTATE = 1u << 10,
        LOADSTATE = 1u << 11,
        AUTOFLUSH = 1u << 12,
        VSYNC = 1u << 13,
        GSREOPEN = 1u << 14,
        VERTEXCOUNT = 1u << 15,
    };

    enum PRIM_OVERLAP : u32 {
        PRIM_OVERLAP_UNDECIDED = 0,
        PRIM_OVERLAP_FOUND = 1,
        PRIM_OVERLAP_NONE = 2,
    };

    // How a draw covers its rectangle (m_gap_state); SpritesWithoutGaps: the sprites tile their
    // area, but the rectangle does not start at the window origin.
    enum GapState : u32 {
        NotComputed = 0,
        HasGaps = 1,
        SpritesWithoutGaps = 2,
        CoversWithoutGaps = 3,
    };

    // The read-circuit model lives in a header of its own.
    using GSPCRTCRegs = ::GSPCRTCRegs;

    // The image transfer under way, with its 4 MiB staging buffer.
    struct GSTransferBuffer {
        int cursor_x = 0;
        int cursor_y = 0;
        int width = 0;
        int height = 0;
        int flushed_bytes = 0;
        int received_bytes = 0;
        int total_bytes = 0;
        u8* staging = nullptr;
        GSVector4i area;
        GIFRegBITBLTBUF bitbltbuf;
        GIFRegTRXPOS trxpos;
        GIFRegTRXREG trxreg;
        bool is_upload = false;

        static constexpr size_t kStagingSize = 0x400000;

        GSTransferBuffer();
        ~GSTransferBuffer();
        GSTransferBuffer(const GSTransferBuffer&) = delete;
        GSTransferBuffer& operator=(const GSTransferBuffer&) = delete;

        void Init(GIFRegTRXPOS& TRXPOS, GIFRegTRXREG& TRXREG, const GIFRegBITBLTBUF& BITBLTBUF, bool is_upload);
        bool Update(int tw, int th, int bpp, int& len);
    };

    // One upload, local move or clear since the last vertical sync.
    struct GSTransferRecord {
        GIFRegBITBLTBUF blit;
        u64 draw;
        GSVector4i rect;
        // 0 "EE_to_GS", 1 "GS_to_GS", 3 "clear".
        u32 transfer_type;
        // The move was carried out between render targets on the device.
        bool gpu_done = false;
    };

    struct TextureMinMaxResult {
        GSVector4i texel_rect;
        // 1 left, 2 top, 4 right, 8 bottom: the draw reads (or wraps) past that edge.
        u8 edge_bits;
    };

    using GIFPackedRegHandler = void (GSState::*)(const GIFPackedReg* r);
    using GIFRegHandler = void (GSState::*)(const GIFReg* r);
    using GIFPackedRegHandlerC = void (GSState::*)(const GIFPackedReg* r, u32 size);

    // --- members, in this order ---
    GIFPackedRegHandler m_packed_handlers[16];
    GIFPackedRegHandler m_packed_xyz_handlers[8][4];
    GIFRegHandler m_ad_handlers[256];
    GIFRegHandler m_ad_xyz_handlers[8][4];
    GIFPackedRegHandlerC m_fused_handlers[2];
    GIFPackedRegHandlerC m_fused_xyzf2_handlers[8];
    GIFPackedRegHandlerC m_fused_xyz2_handlers[8];

    // The vertex-kick instances of one PRIM type, as the handler tables take them; indexed by the
    // auto-flush choice and the type (the point rows carry the auto-flush instances in both).
    struct VertexKickRow {
        GIFPackedRegHandler packed[4];
        GIFRegHandler ad[4];
        GIFPackedRegHandlerC fused_xyzf2;
        GIFPackedRegHandlerC fused_xyz2;
    };
    static const VertexKickRow s_vertex_kick_rows[2][8];

    GSTransferBuffer m_transfer;

    GSVertex m_current_vertex;
    float m_packed_q;
    GSVector4i m_xy_offset;

    int m_draw_slot_count;
    int m_draw_slot;
    bool m_slot_opened;
    u32 m_vertex_capacity;
    GSVertexQueue m_vertex_queues[3];
    GSVertexQueue* m_vertex_queue;
    GSIndexQueue m_index_queues[3];
    GSIndexQueue* m_index_queue;
    GSVertexQueue m_draw_vertex_copy;
    GSIndexQueue m_draw_index_copy;
    GSDrawSlot m_draw_slots[3];

    // What the vertex trace reads of the state: the PRIM and context in force, through the two
    // members below that follow every switch of environment.
    GSVertexTraceOwner m_vertex_trace_owner;
    GSVertexTrace m_vertex_trace;

    GIFPathState m_gif_paths[4];

    // Always the PRIM of the environment in force (m_active_env).
    GIFRegPRIM* m_prim_reg;
    // Not owned: the library's privileged register block, set by the open step.
    GSPrivRegSet* m_priv_regs;

    GSLocalMemory m_local_mem;

    GSDrawingEnvironment m_environment;
    // The environment the pending draw was started with; the reference of m_dirty_regs.
    GSDrawingEnvironment m_queued_environment;
    GSDrawingEnvironment m_saved_environment;
    GSDrawingEnvironment* m_active_env;
    GSDrawingContext* m_current_context;
    GSVector4i m_draw_rect;
    std::unique_ptr<GSDumpBase> m_gs_dump;
    bool m_scissor_empty;

    bool m_quads_evaluated;
    bool m_quads_evaluated_shuffle;
    bool m_quads_result;
    bool m_quads_result_shuffle;

    bool m_native_scale;
    bool m_mipmap_enabled;
    bool m_texflush_pending;
    bool m_packed_uv_hack;

    // Per-draw state of the hardware renderer.
    bool m_hw_draw_flags[4];
    bool m_cbp_changed;
    u32 m_hw_draw_value;

    // 2 after a SCANMSK write of 2 or 3, counted down per merged frame.
    u8 m_scanmask_frames;
    u32 m_dirty_regs;
    // Context of the current draw; -1 while the current slot holds no primitive.
    int m_draw_context;
    std::vector<GSTransferRecord> m_transfer_list;
    u32 m_gap_state;
    GSVector4i m_render_rect;
    GSVector4i m_render_bounds;
    GSPerfMon m_perf_last_frame;
    GSPerfMon m_perf_last_draw;
    u32 m_flush_reason;
    u32 m_overlap_state;
    std::vector<u64> m_overlap_groups;
    std::vector<GSVector4i> m_overlap_group_rects;

    GSPCRTCRegs m_read_circuits;

    // Draws flushed so far; during Draw the 1-based number of the draw.
    static u64 s_n;
    // Writes of upload data into local memory and local moves.
    static u64 s_transfer_n;
    // s_n when the last upload received its first bytes.
    static u64 s_last_transfer_draw_n;

    // --- lifecycle ---
    GSState();
    virtual ~GSState();
    GSState(const GSState&) = delete;
    GSState& operator=(const GSState&) = delete;

    // The object is allocated with 32-byte alignment and freed the same way.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // --- virtual slots, in this order ---
    virtual bool IsCoverageAlphaSupported();
    virtual void Reset(bool hardware_reset);
    virtual void UpdateSettings(const GSOptions& old_config);
    virtual void Draw() = 0;
    virtual void PurgeTextureCache(bool sources, bool targets, bool hash_cache);
    virtual void ReadbackTextureCache();
    virtual void InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r);
    virtual void InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut = false);
    virtual void Move();

    void SoftReset(u32 mask);

    // --- GIF intake ---
    // `size` quadwords of GIF data of path `index` (0-3; 3 is the host's path-3 stream).
    template <int index>
    void Transfer(const u8* mem, u32 size);

    // --- handler tables ---
    void ResetHandlers();
    void UpdateVertexKick();
    void UpdateContext();
    void UpdateScissor();

    // --- register handlers ---
    void GIFPackedRegHandlerNull(const GIFPackedReg* r);
    void GIFPackedRegHandlerRGBA(const GIFPackedReg* r);
    void GIFPackedRegHandlerSTQ(const GIFPackedReg* r);
    void GIFPackedRegHandlerUV(const GIFPackedReg* r);
    void GIFPackedRegHandlerUV_Hack(const GIFPackedReg* r);
    template <u32 prim, u32 adc, bool auto_flush>
    void GIFPackedRegHandlerXYZF2(const GIFPackedReg* r);
    template <u32 prim, u32 adc, bool auto_flush>
    void GIFPackedRegHandlerXYZ2(const GIFPackedReg* r);
    void GIFPackedRegHandlerFOG(const GIFPackedReg* r);
    void GIFPackedRegHandlerA_D(const GIFPackedReg* r);
    void GIFPackedRegHandlerNOP(const GIFPackedReg* r);

    template <u32 prim, bool auto_flush>
    void GIFPackedRegHandlerSTQRGBAXYZF2(const GIFPackedReg* r, u32 size);
    template <u32 prim, bool auto_flush>
    void GIFPackedRegHandlerSTQRGBAXYZ2(const GIFPackedReg* r, u32 size);
    // The body every drawing and storing vertex write runs after its decode; prim 0-6.
    template <u32 prim, bool auto_flush>
    void ProcessVertexKick(bool skip);
    template <u32 prim>
    void CheckAutoFlushOverlap(int layer);
    template <u32 prim, bool auto_flush, bool xyzf>
    void PackedRunSTQRGBAXYZ(const GIFPackedReg* r, u32 count);
    // CheckFlushes for a write that cannot draw.
    void CheckFlushesForSkip();
    // An XYZ write of any form: the flush test, the position half of the vertex (`decode` builds it
    // from the half it replaces), then the kick.
    template <u32 prim, bool auto_flush, class Decode>
    void StorePositionAndKick(bool skip, Decode decode);
    void GIFPackedRegHandlerNOP(const GIFPackedReg* r, u32 size);

    void GIFRegHandlerNull(const GIFReg* r);
    void GIFRegHandlerPRIM(const GIFReg* r);
    void GIFRegHandlerRGBAQ(const GIFReg* r);
    void GIFRegHandlerST(const GIFReg* r);
    void GIFRegHandlerUV(const GIFReg* r);
    void GIFRegHandlerUV_Hack(const GIFReg* r);
    template <u32 prim, u32 adc, bool auto_flush>
    void GIFRegHandlerXYZF2(const GIFReg* r);
    template <u32 prim, u32 adc, bool auto_flush>
    void GIFRegHandlerXYZ2(const GIFReg* r);
    template <int i>
    void GIFRegHandlerTEX0(const GIFReg* r);
    template <int i>
    void GIFRegHandlerCLAMP(const GIFReg* r);
    void GIFRegHandlerFOG(const GIFReg* r);
    void GIFRegHandlerNOP(const GIFReg* r);
    template <int i>
    void GIFRegHandlerTEX1(const GIFReg* r);
    template <int i>
    void GIFRegHandlerTEX2(const GIFReg* r);
    template <int i>
    void GIFRegHandlerXYOFFSET(const GIFReg* r);
    void GIFRegHandlerPRMODECONT(const GIFReg* r);
    void GIFRegHandlerPRMODE(const GIFReg* r);
    void GIFRegHandlerTEXCLUT(const GIFReg* r);
    void GIFRegHandlerSCANMSK(const GIFReg* r);
    template <int i>
    void GIFRegHandlerMIPTBP1(const GIFReg* r);
    template <int i>
    void GIFRegHandlerMIPTBP2(const GIFReg* r);
    void GIFRegHandlerTEXA(const GIFReg* r);
    void GIFRegHandlerFOGCOL(const GIFReg* r);
    void GIFRegHandlerTEXFLUSH(const GIFReg* r);
    template <int i>
    void GIFRegHandlerSCISSOR(const GIFReg* r);
    template <int i>
    void GIFRegHandlerALPHA(const GIFReg* r);
    void GIFRegHandlerDIMX(const GIFReg* r);
    void GIFRegHandlerDTHE(const GIFReg* r);
    void GIFRegHandlerCOLCLAMP(const GIFReg* r);
    template <int i>
    void GIFRegHandlerTEST(const GIFReg* r);
    void GIFRegHandlerPABE(const GIFReg* r);
    template <int i>
    void GIFRegHandlerFBA(const GIFReg* r);
    template <int i>
    void GIFRegHandlerFRAME(const GIFReg* r);
    template <int i>
    void GIFRegHandlerZBUF(const GIFReg* r);
    void GIFRegHandlerBITBLTBUF(const GIFReg* r);
    void GIFRegHandlerTRXPOS(const GIFReg* r);
    void GIFRegHandlerTRXREG(const GIFReg* r);
    void GIFRegHandlerTRXDIR(const GIFReg* r);
    void GIFRegHandlerHWREG(const GIFReg* r);

    // The PRIM write's steps with the low 32 bits of the value.
    void ApplyPRIM(u32 prim);
    template <int i>
    void ApplyTEX0(GIFRegTEX0& TEX0);

    // --- draw queue and buffered draws ---
    void ResetDrawBuffers();
    void GrowVertexBuffer();
    void ResetDrawBufferIdx();
    void SetDrawBufferEnv();
    void SetDrawBuffDirty();
    void PushBuffer();
    bool CanBufferNewDraw();
    void IncDraw();
    // The draw's first primitive: the queued environment, context and slot are taken.
    void BeginDraw();
    void LoadSlotEnvironment(GSDrawingEnvironment& dst, const GSDrawSlot& slot);
    bool SlotMatchesLive(int i) const;
    void ResumeSlot(int i);
    bool OpenBufferedSlot();

    // --- flush ---
    void Flush(GSFlushReason reason);
    void FlushBuffers(bool first_only, bool keep_reason, GSFlushReason reason);
    void FlushDraw(GSFlushReason reason);
    void FlushPrim();
    static const char* GetFlushReasonString(GSFlushReason reason);
    bool DrawWritesDisplayedBuffer() const;
    void SwitchToEnvironment(GSDrawingEnvironment* env);
    void TrimTextureCoordinates(GS_PRIM_CLASS cls);

    // --- automatic flush and overlap ---
    void CheckFlushes();
    bool IsAutoFlushDraw(u32 prim, int& layer);
    GIFRegTEX0 GetTex0Layer(u32 lod);
    bool EarlyDetectShuffle(u32 prim);
    bool CheckOverlapVerts(u32 n);
    void CheckWriteOverlap(bool req_write, bool req_read);

    // --- draw dumps ---
    std::string GetDrawDumpPath(const char* format, ...);
    void DumpDrawInfo(bool dump_regs, bool dump_verts, bool dump_transfers);
    void DumpVertices(const std::string& filename);
    void DumpTransferList(const std::string& filename);
    void DumpTransferImages();

    // --- image transfers ---
    void Write(const u8* mem, int len);
    void FlushWrite();
    void InitReadFIFO(u8* mem, int len);
    void ReadFIFO(u8* mem, int len);
    void Read(u8* mem, int len);
    void ReadLocalMemoryUnsync(u8* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS, GIFRegTRXREG TRXREG);

    // --- state block ---
    int Freeze(freezeData* fd, bool sizeonly);
    int Defrost(const freezeData* fd);

    // --- draw analysis ---
    bool TrianglesAreQuads(bool shuffle = false);
    template <bool shuffle>
    bool TrianglesAreQuadsImpl();
    bool GetQuadCorners(const GSVertex* v, const u16* index, GSVertex& corner0, GSVertex& corner1);
    template <u32 primclass, bool tme, bool fst>
    bool GetQuadCornersImpl(const GSVertex* v, const u16* index, GSVertex& corner0, GSVertex& corner1);
    bool SpriteDrawWithoutGaps();
    void CalculatePrimitiveCoversWithoutGaps();
    void GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox);
    void GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox, GSVector4& tex_bbox,
                           bool keep_order);
    void GetQuadRasterizedPoints(GSVector4& bbox, bool restore_order);
    // The texture rectangle follows the moved edges at the quad's own gradient: a quad of zero width
    // or height gives texture lanes that are not finite, which callers must test before use.
    void GetQuadRasterizedPoints(GSVector4& bbox, GSVector4& tex_bbox, bool restore_order);
    GSVector4 GetXYWindow(const GSVertex& v);
    GSVector4 GetTexCoords(const GSVertex& v);
    GSVector4 GetTexCoords(const GSVertex& v, float q);

    // The lists are emptied once per draw, by the flush: every call with keep_groups or keep_rects
    // appends, so a second call for the same draw lists its groups twice.
    PRIM_OVERLAP GetPrimitiveOverlapDrawlist(bool keep_groups, bool keep_rects, float scale, u32* group_limit);
    template <u32 primclass>
    PRIM_OVERLAP GetPrimitiveOverlapDrawlistImpl(bool keep_groups, bool keep_rects, float scale, u32* group_limit);
    PRIM_OVERLAP PrimitiveOverlap(bool keep_groups);

    void CalcAlphaMinMax(int tex_alpha_min, int tex_alpha_max);
    void CorrectATEAlphaMinMax(u32 atst, int aref);
    bool TryAlphaTest(u32& fb_mask, u32& z_mask);
    bool IsOpaque();
    bool IsFlatShaded();
    bool IsMipMapDraw();
    bool IsMipMapActive();
    bool IsCoverageAlpha();
    bool IsCoverageAlphaFixedOne();
    void CheckCLUTValidity(u32 prim);
    // Whether a queued draw writes a block that loading this palette reads (GSStateTexture.cpp).
    bool QueuedDrawsWritePalette(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) const;

    TextureMinMaxResult GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear, bool clamp_to_size);
    static GSVector4i GetTEX0Rect(const GSDrawingContext& ctx);
    // A draw of more than 65535 indices is left as it came (with a warning): its rewritten vertices
    // would not be addressable by 16-bit indices.
    void RewriteVerticesIfLargeST(const GSVector4& st_limit, bool clamp_only);
    template <u32 primclass>
    void RewriteVerticesIfLargeSTImpl(const GSVector4& st_limit, bool clamp_only);

    // --- display circuits ---
    GSVideoMode GetVideoMode();
    bool isinterlaced();
    bool isReallyInterlaced();
    float GetTvRefreshRate();
    void ResetPCRTC();
};

using GSFlushReason = GSState::GSFlushReason;

// Two triangles (three indices each) share an edge with their third vertices on opposite sides.
bool AreTrianglesQuadNonAA(const GSVertex* v, const u16* a, const u16* b);
// Whether mapping every u in [min, max] through (u AND msk) OR fix changes any of them, with the
// smallest mapped value and the largest plus 1 (exact for non-negative ranges; a range across zero
// answers the whole region).
bool UsesRegionRepeat(int fix, int msk, int min, int max, int* out_min, int* out_end);

// Every buffer the state allocates comes from here, so a test can make an allocation fail.
using GSStateAllocator = void* (*)(size_t size, size_t alignment);
// Null restores the library's aligned allocator.
void GSStateSetAllocatorForTesting(GSStateAllocator allocator);
void* GSStateAlignedMalloc(size_t size, size_t alignment);
