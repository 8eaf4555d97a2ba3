// Construction, Reset, SoftReset and UpdateSettings: what each leaves in the state.
#include "tests/zorvexgs_state/state_rig.h"

#include "common/AlignedMalloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using staterig::Packet;
using staterig::RecordingState;

TEST(StateLifecycle, ConstructsWithContextZeroAndPoints) {
    auto gs = std::make_unique<RecordingState>();
    EXPECT_EQ(gs->m_prim_reg, &gs->m_environment.PRIM);
    EXPECT_EQ(gs->m_active_env, &gs->m_environment);
    EXPECT_EQ(gs->m_current_context, &gs->m_environment.CTXT[0]);
    EXPECT_EQ(gs->m_draw_context, -1);
    EXPECT_EQ(gs->m_flush_reason, GSState::UNKNOWN);
    EXPECT_EQ(gs->m_packed_q, 1.0f);
    EXPECT_NE(gs->m_transfer.staging, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(gs.get()) % 32, 0u);
    EXPECT_EQ(GSState::s_n, 0u);
    EXPECT_EQ(GSState::s_transfer_n, 0u);
}

// A PRIM write carries its attributes from the start. The load of local memory that follows every
// open resets the state, so a reset that left AC at 0 would strip TME, ABE, FST and CTXT from every
// PRIM of a game that wrote PRMODECONT once at boot, or never.
TEST(StateLifecycle, PrimCarriesItsAttributesAfterConstructionAndEveryReset) {
    auto gs = std::make_unique<RecordingState>();
    for (bool hardware : {false, true, false}) {
        SCOPED_TRACE(hardware);
        const Packet p = Packet().ad({{0x00, 0x35E}});
        gs->Transfer<3>(p.data(), p.qwords());
        EXPECT_EQ(gs->m_environment.PRMODECONT.AC, 1u);
        EXPECT_EQ(gs->m_environment.PRIM.U64, 0x35Eu);
        EXPECT_EQ(gs->m_current_context, &gs->m_environment.CTXT[1]);
        gs->Reset(hardware);
        EXPECT_EQ(gs->m_environment.PRIM.U64, 0u);
        EXPECT_EQ(gs->m_environment.PRMODECONT.AC, 1u);
        EXPECT_EQ(gs->m_current_context, &gs->m_environment.CTXT[0]);
    }
}

// A reset ends any transfer. Stray IMAGE data after it must not be written with the cursor the old
// upload left behind.
TEST(StateLifecycle, ResetEndsTheTransfer) {
    auto gs = std::make_unique<RecordingState>();
    const Packet start = Packet().ad({{0x50, u64{1} << 48}, {0x51, 0}, {0x52, 8 | (u64{8} << 32)}, {0x53, 0}});
    gs->Transfer<3>(start.data(), start.qwords());
    ASSERT_EQ(gs->m_environment.TRXDIR.XDIR, 0u);
    gs->Reset(false);
    EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
    Packet image = Packet().tag(4, 2, 0, 0);
    for (int i = 0; i < 4; i++)
        image.qword(~u64{0}, ~u64{0});
    gs->Transfer<3>(image.data(), image.qwords());
    const u8* vm = gs->m_local_mem.vm8;
    EXPECT_TRUE(std::all_of(vm, vm + 4096, [](u8 b) { return b == 0; }));
    EXPECT_TRUE(gs->hooks.empty());
}

TEST(StateLifecycle, ResetClearsTheVertexButKeepsThePackedQ) {
    auto gs = std::make_unique<RecordingState>();
    const Packet p = Packet().tag(1, 0, 1, 0x2).qword(0, 0x40400000);  // STQ with Q 3.0
    gs->Transfer<3>(p.data(), p.qwords());
    const Packet rgbaq = Packet().ad({{0x01, 0x12345678 | (u64{0x40000000} << 32)}});
    gs->Transfer<3>(rgbaq.data(), rgbaq.qwords());
    ASSERT_EQ(gs->m_current_vertex.Q, 2.0f);
    gs->m_packed_q = 3.0f;
    gs->m_gif_paths[1].nloop = 5;
    gs->m_dirty_regs = 0xFF;
    gs->m_scanmask_frames = 2;
    gs->Reset(false);
    EXPECT_EQ(gs->m_current_vertex.Q, 0.0f);
    EXPECT_EQ(gs->m_current_vertex.R, 0u);
    EXPECT_EQ(gs->m_packed_q, 3.0f);
    EXPECT_EQ(gs->m_gif_paths[1].nloop, 0u);
    EXPECT_EQ(gs->m_dirty_regs, 0u);
    EXPECT_EQ(gs->m_scanmask_frames, 0u);
    EXPECT_EQ(gs->m_draw_context, -1);
    EXPECT_EQ(std::memcmp(&gs->m_queued_environment, &gs->m_environment, sizeof gs->m_environment), 0);
}

// With the hardware renderer a soft reset culls everything until the game sets a scissor; the load of
// local memory after an open computes the culling form from the zeroed registers.
TEST(StateLifecycle, ResetCullingDependsOnTheResetKind) {
    ASSERT_TRUE(GSIsHardwareRenderer());
    auto gs = std::make_unique<RecordingState>();
    struct Case {
        bool hardware_reset;
        GSVector4i cull;
    } cases[] = {{false, GSVector4i(-1, -1, -1, -1)}, {true, GSVector4i(-8, -8, 8, 8)}};
    for (const Case& c : cases) {
        gs->Reset(c.hardware_reset);
        for (const GSDrawingContext& ctx : gs->m_environment.CTXT) {
            EXPECT_EQ(ctx.scissor_cull, c.cull) << c.hardware_reset;
            EXPECT_EQ(ctx.scissor_rect, GSVector4i(0, 0, 1, 1));
            EXPECT_EQ(ctx.fzb_offset, gs->m_local_mem.GetPixelOffset4(ctx.FRAME, ctx.ZBUF));
        }
    }
    // A SCISSOR write that changes the register brings the culling form back.
    gs->Reset(false);
    const Packet p = Packet().ad({{0x40, 1}});
    gs->Transfer<3>(p.data(), p.qwords());
    EXPECT_EQ(gs->m_environment.CTXT[0].scissor_cull, GSVector4i(8, -8, 8, 8));
    EXPECT_EQ(gs->m_environment.CTXT[1].scissor_cull, GSVector4i(-1, -1, -1, -1));
}

TEST(StateLifecycle, SoftResetClearsTheChosenPaths) {
    struct Case {
        u32 mask;
        bool cleared[4];
    } cases[] = {
        {0, {false, false, false, false}},
        {1, {true, false, false, true}},
        {2, {false, true, false, false}},
        {4, {false, false, true, false}},
        {7, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        auto gs = std::make_unique<RecordingState>();
        for (GIFPathState& p : gs->m_gif_paths) {
            p.nloop = 3;
            p.reg = 1;
        }
        gs->m_environment.TRXDIR.U64 = 0x4;
        gs->m_packed_q = 5.0f;
        gs->SoftReset(c.mask);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(gs->m_gif_paths[i].nloop, c.cleared[i] ? 0u : 3u) << "path " << i;
        EXPECT_EQ(gs->m_environment.TRXDIR.U64, 0x7u);
        EXPECT_EQ(gs->m_packed_q, 1.0f);
        EXPECT_TRUE(gs->draws.empty());
    }
}

// Refilling the handler tables must leave the live vertex slots on the kicks of the PRIM in force:
// an options change would otherwise drop every vertex until the next PRIM write, and a fused tag
// before any PRIM would call an empty member pointer.
TEST(StateLifecycle, HandlerTablesAlwaysHoldTheKicksOfThePrimInForce) {
    auto gs = std::make_unique<RecordingState>();
    const auto expectLive = [&](u32 prim) {
        EXPECT_TRUE(gs->m_packed_handlers[0x4] == gs->m_packed_xyz_handlers[prim][0]);
        EXPECT_TRUE(gs->m_packed_handlers[0xC] == gs->m_packed_xyz_handlers[prim][1]);
        EXPECT_TRUE(gs->m_packed_handlers[0x5] == gs->m_packed_xyz_handlers[prim][2]);
        EXPECT_TRUE(gs->m_packed_handlers[0xD] == gs->m_packed_xyz_handlers[prim][3]);
        EXPECT_TRUE(gs->m_ad_handlers[0x04] == gs->m_ad_xyz_handlers[prim][0]);
        EXPECT_TRUE(gs->m_ad_handlers[0x0D] == gs->m_ad_xyz_handlers[prim][3]);
        EXPECT_TRUE(gs->m_fused_handlers[0] == gs->m_fused_xyzf2_handlers[prim]);
        EXPECT_TRUE(gs->m_fused_handlers[1] == gs->m_fused_xyz2_handlers[prim]);
        EXPECT_TRUE(gs->m_fused_handlers[0] != nullptr);
        EXPECT_TRUE(gs->m_fused_handlers[1] != nullptr);
    };
    expectLive(0);
    // A fused vertex tag straight after construction.
    const Packet fused = Packet().tag(1, 0, 3, 0x412).qword(0, 0).qword(0, 0).qword(0, 0);
    gs->Transfer<3>(fused.data(), fused.qwords());

    const Packet prim = Packet().ad({{0x00, 3}});
    gs->Transfer<3>(prim.data(), prim.qwords());
    expectLive(3);
    const GSOptions old = GSConfig;
    GSConfig.SetFlag(58, !old.GetFlag(58));
    gs->UpdateSettings(old);
    GSConfig = old;
    expectLive(3);
}

TEST(StateLifecycle, UpdateSettingsRefillsTheTablesOnlyForTheirOptions) {
    const GSOptions saved = GSConfig;
    struct Case {
        const char* name;
        void (*change)(GSOptions&);
        bool refilled;
    } cases[] = {
        {"nothing", [](GSOptions&) {}, false},
        {"mipmapping", [](GSOptions& o) { o.HardwareMipmapping = !o.HardwareMipmapping; }, false},
        {"UV handlers", [](GSOptions& o) { o.SetFlag(58, !o.GetFlag(58)); }, true},
        {"software auto-flush", [](GSOptions& o) { o.SetFlag(40, !o.GetFlag(40)); }, true},
        {"hardware auto-flush", [](GSOptions& o) { o.AutoFlushMode = 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<RecordingState>();
        // A stray entry only a refill removes.
        gs->m_ad_handlers[0x70] = &GSState::GIFRegHandlerRGBAQ;
        const GSOptions old = GSConfig;
        c.change(GSConfig);
        gs->UpdateSettings(old);
        EXPECT_EQ(gs->m_mipmap_enabled, static_cast<bool>(GSConfig.HardwareMipmapping));
        EXPECT_EQ(gs->m_ad_handlers[0x70] == &GSState::GIFRegHandlerNull, c.refilled);
        const bool hack = GSConfig.GetFlag(58);
        EXPECT_TRUE(gs->m_ad_handlers[0x03] ==
                    (hack ? &GSState::GIFRegHandlerUV_Hack : &GSState::GIFRegHandlerUV));
        EXPECT_TRUE(gs->m_packed_handlers[0x3] ==
                    (hack ? &GSState::GIFPackedRegHandlerUV_Hack : &GSState::GIFPackedRegHandlerUV));
        GSConfig = saved;
    }
}

// The 4 MiB staging buffer every transfer uses: a state that cannot have it stops at once with the
// report every failed allocation of the state gives, instead of running on with a null buffer.
TEST(StateLifecycleDeathTest, AFailedStagingAllocationEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GSStateSetAllocatorForTesting([](size_t size, size_t alignment) -> void* {
                return size == GSState::GSTransferBuffer::kStagingSize ? nullptr : _aligned_malloc(size, alignment);
            });
            auto gs = std::make_unique<RecordingState>();
        },
        "GS/GSState:[0-9]+: assertion failed in function .*GSTransferBuffer.*: Memory allocation failed");
    GSStateSetAllocatorForTesting(nullptr);
}

}  // namespace
