// RPC clients, EE-side servers and queues, and the call: binding to IOP services and EE servers, the
// guest lists, the two argument layouts, reply copies, end functions and semaphore signals.
#include <gtest/gtest.h>

#include <string>

#include "iop/iop_types.h"
#include "iop/ps2_iop_host_adapter.h"
#include "kernel/ps2_kernel_objects.h"
#include "tests/sif/sif_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace sif_test;
using ps2_syscalls::SifBindRpc;
using ps2_syscalls::SifCallRpc;
using ps2_syscalls::SifRegisterRpc;

constexpr uint32_t kClient = 0x00200000u;
constexpr uint32_t kClient2 = 0x00200040u;
constexpr uint32_t kServer = 0x00200100u;
constexpr uint32_t kServer2 = 0x00200180u;
constexpr uint32_t kQueue = 0x00200200u;
constexpr uint32_t kSend = 0x00210000u;
constexpr uint32_t kReceive = 0x00220000u;
constexpr uint32_t kServerBuffer = 0x00230000u;
constexpr uint32_t kServerFn = 0x00150000u;
constexpr uint32_t kEndFn = 0x00150100u;
constexpr uint32_t kEeSid = 0x0BEE0001u;
constexpr uint32_t kNobody = 0x0BAD0001u;

// An end function that asks whether its own call is still under way.
struct CheckStatEnd {
    static inline int32_t busy = -1;
    static inline uint32_t param = 0;
    static void fn(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
        param = ctx->gpr[4].u32[0];
        R5900Context probe = *ctx;
        probe.gpr[4].s64[0] = kClient;
        ps2_syscalls::SifCheckStatRpc(rdram, &probe, rt);
        busy = probe.gpr[2].s32[0];
        ctx->pc = ctx->gpr[31].u32[0];
    }
};

// Register a server with its stack words: callback function, callback buffer, queue.
int32_t registerServer(SifMachine& m, uint32_t server, uint32_t sid, uint32_t fn, uint32_t buffer, uint32_t queue) {
    m.put(0x1F00000u + 16, {0, 0x00240000u, queue});
    return m.call(SifRegisterRpc, {server, sid, fn, buffer});
}

TEST(SifRpcBinding, ClientsFindIopServicesEeServersOrNothingYet) {
    SifMachine m;
    // No module serves the sid: the bind succeeds with server 0 and consumes an id.
    EXPECT_EQ(m.call(SifBindRpc, {kClient, kNobody, 0}), 0);
    EXPECT_EQ(m.word(kClient + 36), 0u);
    EXPECT_EQ(m.word(kClient + 8), 0xFFFFFFFFu);
    EXPECT_EQ(m.word(kClient + 4), 1u);
    for (uint32_t offset : {16u, 28u, 32u}) EXPECT_EQ(m.word(kClient + offset), 0u) << offset;

    // An EE server registered later binds that waiting client and copies its buffers.
    ASSERT_EQ(registerServer(m, kServer, kNobody, kServerFn, kServerBuffer, 0), 0);
    EXPECT_EQ(m.word(kClient + 36), kServer);
    EXPECT_EQ(m.word(kClient + 20), kServerBuffer);
    EXPECT_EQ(m.word(kClient + 24), 0x00240000u);
    // A later bind of the same sid goes straight to the record.
    EXPECT_EQ(m.call(SifBindRpc, {kClient2, kNobody, 0}), 0);
    EXPECT_EQ(m.word(kClient2 + 36), kServer);
    EXPECT_EQ(m.word(kClient2 + 4), 2u);

    // A wild or cut record is refused whole: nothing is written anywhere.
    m.rdram()[0] = 0x5A;
    EXPECT_EQ(m.call(SifBindRpc, {0x50000000u, kNobody, 0}), -1);
    EXPECT_EQ(m.call(SifBindRpc, {0x01FFFFF0u, kNobody, 0}), -1) << "40 bytes run past main memory";
    EXPECT_EQ(m.rdram()[0], 0x5A);
    EXPECT_EQ(m.word(0x01FFFFF0u + 8), 0u);
}

TEST(SifRpcBinding, IopServicesShareOneServerSlotPerSid) {
    SifMachine m;
    // dbcman's sid is served once its module is loaded (an HLE registration of rom0).
    const uint32_t sid = 0x80001300u;
    EXPECT_EQ(m.call(SifBindRpc, {kClient, sid, 0}), 0);
    EXPECT_EQ(m.word(kClient + 36), 0u) << "no module yet";
    ASSERT_GT(m.rt()->loadIopModule("rom0:DBCMAN", nullptr, 0).moduleId, 0);
    EXPECT_EQ(m.call(SifBindRpc, {kClient, sid, 0}), 0);
    EXPECT_EQ(m.call(SifBindRpc, {kClient2, sid, 0}), 0);
    EXPECT_EQ(m.word(kClient + 36), 0x30000u);
    EXPECT_EQ(m.word(kClient2 + 36), 0x30000u);
    EXPECT_EQ(m.word(0x30000u), sid);
    EXPECT_EQ(g_rpc_server_index, 1u);
}

TEST(SifRpcServers, QueueChainsLinkOnceAndUnlink) {
    SifMachine m;
    EXPECT_EQ(m.call(ps2_syscalls::SifSetRpcQueue, {kQueue, 7}), 0);
    EXPECT_EQ(m.word(kQueue), 7u);
    ASSERT_EQ(registerServer(m, kServer, 1, kServerFn, kServerBuffer, kQueue), 0);
    ASSERT_EQ(registerServer(m, kServer2, 2, kServerFn, kServerBuffer, kQueue), 0);
    EXPECT_EQ(m.word(kQueue + 8), kServer);
    EXPECT_EQ(m.word(kServer + 56), kServer2);
    // Registering the first again clears its link (the record is rewritten) and adds no second link.
    ASSERT_EQ(registerServer(m, kServer2, 2, kServerFn, kServerBuffer, kQueue), 0);
    EXPECT_EQ(m.word(kServer + 56), kServer2);
    EXPECT_EQ(m.word(kServer2 + 56), 0u) << "no cycle";

    EXPECT_EQ(m.call(ps2_syscalls::SifRemoveRpc, {0x00200300u, kQueue}), 0) << "not in the chain";
    EXPECT_EQ(m.call(ps2_syscalls::SifRemoveRpc, {kServer, kQueue}), static_cast<int32_t>(kServer));
    EXPECT_EQ(m.word(kQueue + 8), kServer2);
    EXPECT_EQ(m.word(kServer + 56), 0u);
    // A removed server still answers its sid.
    EXPECT_EQ(ps2_syscalls::findSifRpcServer(1), kServer);

    EXPECT_EQ(m.call(ps2_syscalls::SifRemoveRpcQueue, {0}), 0);
    EXPECT_EQ(m.call(ps2_syscalls::SifRemoveRpcQueue, {kQueue}), static_cast<int32_t>(kQueue));
    EXPECT_EQ(m.call(ps2_syscalls::SifRemoveRpcQueue, {kQueue}), 0);
    EXPECT_EQ(m.call(ps2_syscalls::sceRpcGetPacket, {0x80001234u}), static_cast<int32_t>(0x80001234u));
    EXPECT_EQ(m.ctx.gpr[2].u64[0], 0xFFFFFFFF80001234ull);
}

struct LayoutCase {
    const char* name;
    uint32_t t0, t1, t2, t3, sp0;
    uint32_t stack[5];
    bool stackChosen;
};

TEST(SifRpcCall, ArgumentLayoutIsChosenByPlausibility) {
    const LayoutCase cases[] = {
        {"both plausible: registers", 16, kReceive, 16, 0, 0, {32, kReceive, 32, 0, 0}, false},
        {"registers implausible: stack", 0x3000000u, kReceive, 16, 0, 0, {16, kReceive, 16, 0, 0}, true},
        {"register end function wins over a stack without one", 0x3000000u, kReceive, 16, kEndFn, 0,
         {16, kReceive, 16, 0, 0}, false},
        {"nothing plausible: registers", 0x3000000u, 0, 0, 0, 0, {0x3000000u, 0, 0, 0, 0}, false},
    };
    for (const LayoutCase& c : cases) {
        SifMachine m;
        m.put(kClient, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        m.put(0x1F00000u, {c.sp0, 0, 0, 0, c.stack[0], c.stack[1], c.stack[2], c.stack[3], c.stack[4]});
        m.ctx.gpr[8].s64[0] = static_cast<int32_t>(c.t0);
        m.ctx.gpr[9].s64[0] = static_cast<int32_t>(c.t1);
        m.ctx.gpr[10].s64[0] = static_cast<int32_t>(c.t2);
        m.ctx.gpr[11].s64[0] = static_cast<int32_t>(c.t3);
        EXPECT_EQ(m.call(SifCallRpc, {kClient, 3, 0, kSend}), 0) << c.name;
        EXPECT_EQ(m.word(kClient + 28), c.stackChosen ? c.stack[3] : c.t3) << c.name;
        EXPECT_EQ(m.word(kClient + 16), 3u);
    }
}

TEST(SifRpcCall, UnservedCallsEchoOrZeroAndClampAtOneMebibyte) {
    SifMachine m;
    ASSERT_EQ(m.call(SifBindRpc, {kClient, kNobody, 0}), 0);
    for (uint32_t i = 0; i < 16; ++i) m.rdram()[kSend + i] = static_cast<uint8_t>(0xA0 + i);
    std::memset(m.rdram() + kReceive, 0xCC, 32);
    // Separate buffers: the send data come back as the reply.
    m.ctx.gpr[8].s64[0] = 16;
    m.ctx.gpr[9].s64[0] = kReceive;
    m.ctx.gpr[10].s64[0] = 32;
    m.ctx.gpr[11].s64[0] = 0;
    EXPECT_EQ(m.call(SifCallRpc, {kClient, 1, 0, kSend}), 0);
    EXPECT_EQ(std::memcmp(m.rdram() + kReceive, m.rdram() + kSend, 16), 0);
    EXPECT_EQ(m.rdram()[kReceive + 16], 0xCC) << "only min(send, receive) bytes are echoed";
    // One buffer for both: it is zero-filled, 1 MiB at most.
    std::memset(m.rdram() + kReceive, 0xCC, 0x100010);
    m.ctx.gpr[8].s64[0] = 0x200000;
    m.ctx.gpr[9].s64[0] = kReceive;
    m.ctx.gpr[10].s64[0] = 0x200000;
    EXPECT_EQ(m.call(SifCallRpc, {kClient, 2, 0, kReceive}), 0);
    EXPECT_EQ(m.rdram()[kReceive], 0);
    EXPECT_EQ(m.rdram()[kReceive + 0xFFFFF], 0);
    EXPECT_EQ(m.rdram()[kReceive + 0x100000], 0xCC);
    // A zero fill that would leave main memory stops at its end.
    m.ctx.gpr[9].s64[0] = 0x01FFFFF8;
    m.ctx.gpr[10].s64[0] = 64;
    m.rdram()[0] = 0x5A;
    EXPECT_EQ(m.call(SifCallRpc, {kClient, 2, 0, 0x01FFFFF8u}), 0);
    EXPECT_EQ(m.rdram()[0], 0x5A) << "the wrap is the copy's own business, not byte 0's";
    // An unmappable client fails the call.
    EXPECT_EQ(m.call(SifCallRpc, {0x50000000u, 1, 0, kSend}), -1);
    EXPECT_EQ(m.call(ps2_syscalls::SifCheckStatRpc, {kClient}), 0);
}

TEST(SifRpcCall, EeServerFunctionEndFunctionAndSemaphores) {
    SifMachine m;
    m.table.add(&RecordingFunction::fn, {kServerFn});
    m.table.add(&CheckStatEnd::fn, {kEndFn});
    CheckStatEnd::busy = -1;
    RecordingFunction::calls = 0;
    RecordingFunction::result = 0;
    int32_t sema = 0;
    int32_t busyInEnd = -1;
    m.runGuest(
        [&](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
            EeKernelObjects* k = ps2KernelObjects(rt);
            sema = k->createSemaphore(0, 8, 0, 0);
            SifMachine& self = m;
            self.put(0x1F00000u + 16, {0, 0, 0});
            ctx->gpr[4].s64[0] = kServer;
            ctx->gpr[5].s64[0] = kEeSid;
            ctx->gpr[6].s64[0] = kServerFn;
            ctx->gpr[7].s64[0] = kServerBuffer;
            ctx->gpr[29].s64[0] = 0x1F00000;
            SifRegisterRpc(rdram, ctx, rt);
            ctx->gpr[4].s64[0] = kClient;
            ctx->gpr[5].s64[0] = kEeSid;
            ctx->gpr[6].s64[0] = 0;
            SifBindRpc(rdram, ctx, rt);
            for (uint32_t i = 0; i < 8; ++i) rdram[kSend + i] = static_cast<uint8_t>(i + 1);
            std::memset(rdram + kServerBuffer, 0, 64);
            // No-wait call with an end function; endParam is the semaphore (the client's is 0xFFFFFFFF).
            ctx->gpr[4].s64[0] = kClient;
            ctx->gpr[5].s64[0] = 9;
            ctx->gpr[6].s64[0] = 1;
            ctx->gpr[7].s64[0] = kSend;
            ctx->gpr[8].s64[0] = 8;
            ctx->gpr[9].s64[0] = kReceive;
            ctx->gpr[10].s64[0] = 8;
            ctx->gpr[11].s64[0] = kEndFn + 0x10000;  // known 0x10000 below
            self.put(0x1F00000u, {static_cast<uint32_t>(sema)});
            SifCallRpc(rdram, ctx, rt);
        },
        [&](R5900Context* ctx) {
            busyInEnd = ctx->gpr[2].s32[0];
        });
    ASSERT_EQ(RecordingFunction::calls, 1) << "the server function";
    EXPECT_EQ(CheckStatEnd::busy, 1) << "the call is under way while its end function runs";
    // Server function: rpc number, its buffer (holding the send data), send size.
    EXPECT_EQ(m.word(RecordingFunction::log), 9u);
    EXPECT_EQ(m.word(RecordingFunction::log + 4), kServerBuffer);
    EXPECT_EQ(m.word(RecordingFunction::log + 8), 8u);
    // v0 0 from the server: the reply comes from the server's buffer.
    EXPECT_EQ(std::memcmp(m.rdram() + kReceive, m.rdram() + kSend, 8), 0);
    // End function: a0 = endParam.
    EXPECT_EQ(CheckStatEnd::param, static_cast<uint32_t>(sema));
    EXPECT_EQ(m.call(ps2_syscalls::SifCheckStatRpc, {kClient}), 0) << "and over once it returned";
    EXPECT_EQ(busyInEnd, 0) << "the caller sees v0 0";
    // No IOP answer: no completion signal; a known end function means no fallback signal either.
    EXPECT_EQ(ps2KernelObjects(m.rt())->semaphore(sema)->count, 0);
    EXPECT_EQ(m.word(kServer + 28), kClient);
    EXPECT_EQ(m.word(kServer + 36), 9u);
}

TEST(SifRpcCall, EndFunctionThatDoesNotExistSignalsTheSemaphoreInstead) {
    SifMachine m;
    ASSERT_EQ(m.call(SifBindRpc, {kClient, kNobody, 0}), 0);
    EeKernelObjects* k = ps2KernelObjects(m.rt());
    ASSERT_NE(k, nullptr);
    const int32_t sema = k->createSemaphore(0, 8, 0, 0);
    m.ctx.gpr[8].s64[0] = 0;
    m.ctx.gpr[9].s64[0] = 0;
    m.ctx.gpr[10].s64[0] = 0;
    m.ctx.gpr[11].s64[0] = 0x00160000;  // no function there
    m.put(0x1F00000u, {static_cast<uint32_t>(sema)});
    EXPECT_EQ(m.call(SifCallRpc, {kClient, 1, 0, 0}), 0);
    EXPECT_EQ(k->semaphore(sema)->count, 1);
    // A pointer-sized endParam is no semaphore.
    m.put(0x1F00000u, {0x00250000u});
    EXPECT_EQ(m.call(SifCallRpc, {kClient, 1, 0, 0}), 0);
    EXPECT_EQ(k->semaphore(sema)->count, 1);
}

TEST(SifRpcTrace, LinesMatchTheirFormatInAChild) {
    if (std::getenv("SIF_TRACE_CHILD") != nullptr) {
        SifMachine m;
        m.call(SifBindRpc, {0x50000000u, 0x80000701u, 1});
        for (uint32_t i = 0; i < 3; ++i) m.rdram()[kSend + i] = static_cast<uint8_t>(i == 0 ? 1 : i == 1 ? 0x0A : 0xFF);
        m.call(SifBindRpc, {kClient, kNobody, 0});
        m.ctx.gpr[8].s64[0] = 3;
        m.ctx.gpr[9].s64[0] = 0;
        m.ctx.gpr[10].s64[0] = 0;
        m.ctx.gpr[11].s64[0] = 0;
        m.call(SifCallRpc, {kClient, 5, 1, kSend});
        return;
    }
    const auto traced = child_process::runThisTestBinary("SifRpcTrace.*", {"SIF_TRACE_CHILD=1", "KIVO_TRACE_RPC=1"});
    ASSERT_EQ(traced.exitCode, 0) << traced.output;
    const std::string& out = traced.output;
    EXPECT_NE(out.find("[rpc] BindRpc t=0 ra=0x0 sid=0x80000701 rpc=0x0 mode=1 client=0x50000000 flags=0x8 end=0x0 "
                       "sbuf=0x0/0x0 rbuf=0x0/0x0 result=-1 send= recv=\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[rpc] CallRpc:enter t=0 ra=0x0 sid=0x0 rpc=0x5 mode=1 client=0x200000 flags=0x0"),
              std::string::npos)
        << out;
    // Unhandled no-wait call: flags 0x1 | 0x40, the three send bytes, nothing received.
    EXPECT_NE(out.find("[rpc] CallRpc t=0 ra=0x0 sid=0xbad0001 rpc=0x5 mode=1 client=0x200000 flags=0x41 end=0x0 "
                       "sbuf=0x210000/0x3 rbuf=0x0/0x0 result=0 send=010aff recv=\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[IOP/RPC trace:unhandled] sid=0xbad0001 rpc=0x5 pc=0x0 ra=0x0 send=0x210000/3 recv=0x0/0 "
                       "sendBytes=[01 0A FF] loadedModules=[]"),
              std::string::npos)
        << out;

    for (const char* off : {"KIVO_TRACE_RPC=0", "KIVO_TRACE_RPC="}) {
        const auto quiet = child_process::runThisTestBinary("SifRpcTrace.*", {"SIF_TRACE_CHILD=1", off});
        ASSERT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.output.find("[rpc] "), std::string::npos) << off;
    }
}

}  // namespace
