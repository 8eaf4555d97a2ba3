// Picture delivery on a running scheduler (stepping clock): a guest thread asks for pictures in a
// loop and is held back by the three waits: the pacing wait until a picture is due, the wait for
// pictures that something else produces (each producer wakes it, deletion with -425, and a deletion
// nobody waited for does not end a later wait), and the game's no-data callback, run at most once per
// vsync. The end test follows the last picture's display time. sceIpuInit with and without the game's
// routine at 0x126428 runs here too, since the routine is guest code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipu/ps2_ipu_state.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"
#include "tests/testkit/guest_kit.h"

using namespace ps2_stubs;
using guest_kit::GuestMachine;

namespace {

constexpr uint32_t kMpeg = 0x200000u;
constexpr uint32_t kWork = 0x210000u;
constexpr uint32_t kBuffer = 0x400000u;
constexpr uint32_t kStream = 0x600000u;
constexpr uint32_t kPlayer = 0x12A000u;
constexpr uint32_t kAfterGet = 0x12A010u;
constexpr uint32_t kLoop = 0x12A020u;
constexpr uint32_t kNoData = 0x12B000u;

std::vector<uint8_t> readFixture(const std::string& name) {
    std::ifstream in(std::string(KIVO_MPEG_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Call {
    int64_t result = 0;
    uint64_t tick = 0;
    uint32_t delivered = 0;  // pictures delivered so far
};

struct Probe {
    uint32_t mpeg = kMpeg;
    std::vector<Call> calls;
    // After each return of sceMpegGetPicture; false ends the run. The thread then waits one vsync.
    std::function<bool(const Call&)> after;
    std::function<void(uint64_t tick)> atVblank;
    std::vector<uint64_t> noDataTicks;
    std::vector<uint32_t> noDataArgs;  // a0, the record's first word, a2 of each callback
    std::function<void()> inNoData;
};
Probe* g_probe = nullptr;

uint32_t deliveredSoFar(uint32_t mpeg) {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    const auto found = g_mpeg_stub_state.playbacks.find(mpeg);
    return found == g_mpeg_stub_state.playbacks.end() ? 0 : found->second.frameCounter;
}

void player(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    switch (guest_kit::resumePoint(ctx, {kAfterGet, kLoop})) {
        case 1: goto after_get;
        default: break;
    }
    guest_kit::setGpr32(ctx, guest_kit::a0, g_probe->mpeg);
    guest_kit::setGpr32(ctx, guest_kit::a1, kBuffer);
    guest_kit::setGpr32(ctx, guest_kit::a2, 0);
    ctx->pc = kAfterGet;
    sceMpegGetPicture(rdram, ctx, rt);
after_get: {
    const Call call{ctx->gpr[2].s64[0], rt->eeScheduler()->currentVSyncTick(), deliveredSoFar(g_probe->mpeg)};
    g_probe->calls.push_back(call);
    if (!g_probe->after(call)) {
        rt->requestStop();
        guest_kit::jrRa(ctx);
        return;
    }
}
    rt->eeWaitVSyncTicks(1, kLoop);
}

void noDataCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    g_probe->noDataTicks.push_back(rt->eeScheduler()->currentVSyncTick());
    uint32_t first = 0;
    std::memcpy(&first, rdram + ctx->gpr[5].u32[0], 4);
    g_probe->noDataArgs = {ctx->gpr[4].u32[0], first, ctx->gpr[6].u32[0]};
    if (g_probe->inNoData) g_probe->inNoData();
    guest_kit::jrRa(ctx);
}

class MpegWaits : public ::testing::Test {
protected:
    void SetUp() override {
        resetMpegStubState();
        g_probe = &probe;
        table.add(&player, {kPlayer, kAfterGet, kLoop});
        table.add(&noDataCallback, {kNoData});
        freshMachine();
    }
    // A new machine (a stopped run stays stopped) with the reader as its main thread and a playback
    // made by sceMpegCreate.
    void freshMachine() {
        machinePtr.reset();
        machinePtr = std::make_unique<GuestMachine>();
        machine().reset(kPlayer);
        machine().scheduler().hooks().onVblankStart = [this] {
            if (probe.atVblank) probe.atVblank(machine().scheduler().currentVSyncTick());
        };
        call(&sceMpegCreate, {kMpeg, kWork, 0x10000u});
    }
    GuestMachine& machine() { return *machinePtr; }
    void TearDown() override {
        g_probe = nullptr;
        resetMpegStubState();
    }
    // An entry called from host code on "GameThread" (inside a vblank hook) or before the run.
    int64_t call(void (*entry)(uint8_t*, R5900Context*, PS2Runtime*), std::initializer_list<uint32_t> args) {
        R5900Context ctx{};
        int n = 4;
        for (uint32_t a : args) ctx.gpr[n++].u64[0] = a;
        entry(machine().rdram(), &ctx, machine().rt());
        return ctx.gpr[2].s64[0];
    }
    void putStream(const std::vector<uint8_t>& bytes) { std::memcpy(machine().rdram() + kStream, bytes.data(), bytes.size()); }

    Probe probe;
    std::unique_ptr<GuestMachine> machinePtr;
    guest_kit::FunctionTable table;
};

// Three pictures without time stamps at 29.97 Hz are two vsyncs apart; the end test turns 1 once the
// last one's two vsyncs have passed, not before.
TEST_F(MpegWaits, PicturesAreTwoVsyncsApartAndTheEndWaitsForTheLastOnesDisplay) {
    for (int k = 0; k < 3; ++k) enqueueMpegDecodedFrameForTesting(kMpeg);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.playbacks.at(kMpeg).ended = true;
        g_mpeg_stub_state.cdEof = true;
    }
    std::vector<uint64_t> deliveries;
    std::vector<std::pair<uint64_t, int64_t>> ends;
    uint32_t seen = 0;
    probe.after = [&](const Call& c) {
        EXPECT_EQ(c.result, 0);
        if (c.delivered != seen) deliveries.push_back(c.tick);
        seen = c.delivered;
        if (seen == 3) ends.emplace_back(c.tick, call(&sceMpegIsEnd, {kMpeg}));
        return ends.empty() || ends.back().second == 0;
    };
    machine().run();
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[1] - deliveries[0], 2u);
    EXPECT_EQ(deliveries[2] - deliveries[1], 2u);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front().second, 0) << "the last picture is still on screen";
    EXPECT_EQ(ends.back().second, 1);
    EXPECT_EQ(ends.back().first, deliveries[2] + 2) << "1 exactly when its display time has passed";
}

// A reader waiting for pictures is woken by whatever produces them, and ends with -425 when its
// playback is deleted. A deletion before anyone waited must not end a later wait at that address.
TEST_F(MpegWaits, EveryProducerWakesAWaitingReader) {
    const std::vector<uint8_t> intra = readFixture("intra.m2v");
    const std::vector<uint8_t> pss = readFixture("intra.pss");
    ASSERT_FALSE(intra.empty());
    ASSERT_FALSE(pss.empty());
    struct Case {
        const char* name;
        std::function<void()> before;  // before the run
        std::function<void()> wake;    // at vblank 3
        int64_t result;
    };
    const Case cases[] = {
        {"sceMpegAddBs", [&] { putStream(intra); },
         [&] { call(&sceMpegAddBs, {kMpeg, kStream, static_cast<uint32_t>(intra.size())}); }, 0},
        {"the toIPU hook", nullptr, [&] { feedMpegIpuInput(machine().rt(), intra.data(), intra.size()); }, 0},
        {"sceMpegDemuxPss", [&] { putStream(pss); },
         [&] { call(&sceMpegDemuxPss, {kMpeg, kStream, static_cast<uint32_t>(pss.size())}); }, 0},
        {"sceMpegFlush",
         [&] {
             // Every picture but the last decoded and taken: the parser still holds the last one.
             std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
             MpegPlaybackState& p = g_mpeg_stub_state.playbacks.at(kMpeg);
             feedElementaryStream(p, intra.data(), intra.size(), -1, -1);
             p.frames.clear();
         },
         [&] { call(&sceMpegFlush, {kMpeg}); }, 0},
        {"sceMpegDelete", nullptr, [&] { call(&sceMpegDelete, {kMpeg}); }, -425},
        {"sceMpegAddBs after a deletion nobody waited for",
         [&] {
             putStream(intra);
             call(&sceMpegDelete, {kMpeg});
             call(&sceMpegCreate, {kMpeg, kWork, 0x10000u});
         },
         [&] { call(&sceMpegAddBs, {kMpeg, kStream, static_cast<uint32_t>(intra.size())}); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMpegStubState();
        probe.calls.clear();
        freshMachine();
        if (c.before) c.before();
        uint64_t wokenAt = 0;
        probe.atVblank = [&](uint64_t tick) {
            if (tick == 3) {
                wokenAt = tick;
                c.wake();
            }
            if (tick > 20) machine().rt()->requestStop();  // a reader never woken
        };
        probe.after = [](const Call&) { return false; };
        machine().run();
        probe.atVblank = nullptr;
        ASSERT_EQ(probe.calls.size(), 1u);
        EXPECT_EQ(wokenAt, 3u);
        EXPECT_EQ(probe.calls[0].tick, 3u) << "it returned when woken, not before";
        EXPECT_EQ(probe.calls[0].result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(probe.calls[0].delivered, 1u);
            uint32_t width = 0;
            std::memcpy(&width, machine().rdram() + kMpeg, 4);
            EXPECT_EQ(width, 160u);
        }
    }
}

// With a no-data callback the reader runs it instead of waiting, at most once per vsync period; the
// third run produces a picture, which the same call then delivers.
TEST_F(MpegWaits, NoDataCallbackRunsOncePerVsync) {
    EXPECT_EQ(call(&sceMpegAddCallback, {kMpeg, 1u, kNoData, 0xFFFFFFF0u}), 1);
    probe.inNoData = [&] {
        if (probe.noDataTicks.size() == 3) enqueueMpegDecodedFrameForTesting(kMpeg);
    };
    probe.after = [](const Call&) { return false; };
    machine().run();
    ASSERT_EQ(probe.noDataTicks.size(), 3u);
    EXPECT_EQ(probe.noDataTicks[1], probe.noDataTicks[0] + 1);
    EXPECT_EQ(probe.noDataTicks[2], probe.noDataTicks[1] + 1);
    EXPECT_EQ(probe.noDataArgs, (std::vector<uint32_t>{kMpeg, 1u, 0xFFFFFFF0u}));
    ASSERT_EQ(probe.calls.size(), 1u) << "one call of the reader did all of it";
    EXPECT_EQ(probe.calls[0].result, 0);
    EXPECT_EQ(probe.calls[0].delivered, 1u);
}

// ---- sceIpuInit ----

constexpr uint32_t kIpuCaller = 0x12C000u;
constexpr uint32_t kIpuCallerResume = 0x12C010u;
constexpr uint32_t kGameIpuSetup = 0x126428u;

struct IpuProbe {
    int64_t result = 0x77;
    int64_t setupArgument = -1;
    bool tablesLoadedDuringSetup = true;
} s_ipu;

void ipuCaller(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kIpuCallerResume}) != 1) {
        ctx->pc = kIpuCallerResume;
        sceIpuInit(rdram, ctx, rt);
    }
    s_ipu.result = ctx->gpr[2].s64[0];
    rt->requestStop();
    guest_kit::jrRa(ctx);
}

void gameIpuSetup(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    s_ipu.setupArgument = ctx->gpr[4].s64[0];
    s_ipu.tablesLoadedDuringSetup = rt->memory().ipu->state().intraMatrix[1] == 2;
    // What the routine leaves in the table is what the unit gets.
    rdram[0x1721E0u] = 0x5A;
    guest_kit::jrRa(ctx);
}

TEST(MpegIpuInit, LoadsTheTablesAfterTheGamesOwnRoutine) {
    for (const bool withRoutine : {false, true}) {
        SCOPED_TRACE(withRoutine ? "with the routine" : "without");
        s_ipu = IpuProbe{};
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&ipuCaller, {kIpuCaller, kIpuCallerResume});
        if (withRoutine) table.add(&gameIpuSetup, {kGameIpuSetup});
        uint8_t* ram = machine.rdram();
        for (uint32_t i = 0; i < 0x70; ++i) ram[0x1721E0u + i] = static_cast<uint8_t>(i + 1);
        ASSERT_NE(machine.rt()->memory().ipu, nullptr);
        machine.rt()->memory().write32(0x10002000u, 0x90000000u | 0x01230045u);  // some thresholds first
        machine.reset(kIpuCaller);
        machine.run();
        EXPECT_EQ(s_ipu.result, 0);
        if (withRoutine) {
            EXPECT_EQ(s_ipu.setupArgument, 1);
            EXPECT_FALSE(s_ipu.tablesLoadedDuringSetup) << "the unit is programmed after the routine returned";
        } else {
            EXPECT_EQ(s_ipu.setupArgument, -1) << "no routine, no guest call";
        }
        const Ps2Ipu::State& ipu = machine.rt()->memory().ipu->state();
        EXPECT_EQ(ipu.intraMatrix[0], withRoutine ? 0x5A : 1);
        for (uint32_t i = 1; i < 64; ++i) EXPECT_EQ(ipu.intraMatrix[i], static_cast<uint8_t>(i + 1)) << i;
        for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(ipu.nonIntraMatrix[i], static_cast<uint8_t>(0x41 + i % 16)) << i;
        for (uint32_t i = 0; i < 16; ++i) {
            const uint16_t entry = static_cast<uint16_t>(ram[0x172230u + 2 * i] | ram[0x172231u + 2 * i] << 8);
            EXPECT_EQ(ipu.vqClut[i], entry) << i;
        }
        EXPECT_EQ(ipu.th0, 0u);
        EXPECT_EQ(ipu.th1, 0u);
        EXPECT_TRUE(ipu.inFifo.empty());
        EXPECT_EQ(ipu.bp, 0u);
    }
}

TEST(MpegIpuInit, TheOtherThreeOnlyAnswerZero) {
    GuestMachine machine;
    std::vector<uint8_t> before(machine.rdram(), machine.rdram() + 0x200000u);
    for (auto entry : {&sceIpuSync, &sceIpuStopDMA, &sceIpuRestartDMA}) {
        R5900Context ctx{};
        for (int r = 4; r < 8; ++r) ctx.gpr[r].u64[0] = 0x100000u * r;
        ctx.gpr[2].u64[1] = 9;
        entry(machine.rdram(), &ctx, machine.rt());
        EXPECT_EQ(ctx.gpr[2].u64[0], 0u);
        EXPECT_EQ(ctx.gpr[2].u64[1], 0u);
    }
    EXPECT_EQ(std::memcmp(before.data(), machine.rdram(), before.size()), 0);
}

}  // namespace
