// runVu1 as VIF1 reaches it, in child processes because every switch is read once: the core line, the
// translated chunk called (or not) for the code it owns, the budget, the native-handler modes and the
// D stop bit reaching the guest from "GameThread" and from the VU1 thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/vu_encoder.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1hle.h"
#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

using namespace vu_encode;

namespace {

// The chunk receives only a Context, so it finds the micro memory here. The child must set this
// before the first run.
const uint8_t* g_micro = nullptr;
int g_chunkCalls = 0;

// A chunk in the contract's form that leaves after every pair: the run loop must come back to it and
// the result must equal the lean driver's.
bool steppingChunk(vu1jit::Context& ctx) {
    ++g_chunkCalls;
    // The caller's limit is put back after the one-pair run, so the comparison at the end uses the
    // full budget whatever run leaves in the field.
    const uint64_t limit = ctx.cycleLimit;
    vu1jit::run(ctx, g_micro, 1, nullptr);
    ctx.cycleLimit = limit;
    // An end, an error or an XGKICK overflow gives false; otherwise true is returned while cycles
    // remain.
    if (ctx.ended || ctx.error || ctx.xgkickOverflow) return false;
    return ctx.cycle < ctx.cycleLimit;
}

int g_handlerCalls = 0;
// Stands for a handler that does the whole program: it returns true and leaves a value in vi1 that
// neither test program gives after one run.
bool wholeHandler(VU1State& state, uint8_t*, PS2Memory*, uint32_t, uint64_t&) {
    ++g_handlerCalls;
    state.vi[1] = 77;
    return true;
}
// Returns false with pc at the second pair, so the run goes on from there without the first pair.
bool handOverHandler(VU1State& state, uint8_t*, PS2Memory*, uint32_t, uint64_t& out) {
    ++g_handlerCalls;
    state.pc = 8;
    out = ~uint64_t{0};
    return false;
}

uint32_t vifCode(uint32_t cmd, uint32_t num, uint32_t imm) { return (cmd << 24) | (num << 16) | imm; }

Program stopProgram() {
    Program p;
    // vi1 becomes 5 and vi2 5 + 1 = 6. The D bit on the third pair stops the run at cycle 3 with
    // pc 0x18, so the last pair is not run.
    p.pair(NOP(), IADDIU(1, 0, 5)).pair(NOP(), IADDIU(2, 1, 1)).pair(NOP() | kD, NOPL()).pair(NOP(), NOPL());
    return p;
}

Program loopProgram() {
    Program p;
    // The branch counts from the pair after it, so -2 in pair 1 leads to 2 - 2 = 0; the last pair
    // is its delay slot. Nothing ends this loop but the budget.
    p.pair(NOP(), IADDIU(1, 1, 1)).pair(NOP(), B(-2)).pair(NOP(), NOPL());
    return p;
}

std::vector<uint32_t> uploadAndStart(const Program& program) {
    // The leading NOP puts the MPG data at word 2, on the doubleword boundary that MPG needs. The
    // stop program makes 2 + 8 + 1 = 11 words.
    std::vector<uint32_t> s{vifCode(0x00, 0, 0), vifCode(0x4A, program.bytes() / 8, 0)};
    s.insert(s.end(), program.words.begin(), program.words.end());
    s.push_back(vifCode(0x14, 0, 0));
    return s;
}

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty gives the empty string, not the fallback.
    return value ? value : fallback;
}

}  // namespace

TEST(VuDispatchChild, Run) {
    if (!std::getenv("KIVO_VU_TEST_CHILD")) GTEST_SKIP() << "runs as a child of the VuDispatch tests";
    const std::string program = envOr("VU_TEST_PROGRAM", "stop");
    const std::string handler = envOr("VU_TEST_HANDLER", "");
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    PS2Memory& mem = runtime.memory();
    g_micro = mem.vu1Code;
    const Program code = program == "loop" ? loopProgram() : stopProgram();
    const auto* bytes = reinterpret_cast<const uint8_t*>(code.words.data());
    // The chunk is registered under the start, length and hash of the same bytes that the stream
    // uploads, which ties it to this program.
    vu1jit::registerChunk(0, code.bytes(), vu1jit::hashBytes(bytes, code.bytes()), steppingChunk);
    if (!handler.empty()) {
        // The handler's hash covers all 16 KiB of micro memory, so the image is the program
        // followed by zeros.
        std::vector<uint8_t> image(0x4000, 0);
        std::memcpy(image.data(), bytes, code.bytes());
        // Static storage keeps the row alive after this block, since the runs that use it come
        // later.
        static vu1hle::Entry rows[1];
        rows[0] = {vu1jit::hashBytes(image.data(), 0x4000), 0, handler == "whole" ? wholeHandler : handOverHandler,
                   "test-handler", nullptr, 0};
        vu1hle::setEntriesForTesting(rows, 1);
    }
    R5900Context& ctx = runtime.mainContext();
    ctx.fbrst = 1u << 10;  // D bits stop VU1
    // Both bits start set, so the result line tells a cleared field (0) from a D stop (200) and
    // from one nobody touched (600).
    ctx.vpuStat = 0x600u;
    const std::vector<uint32_t> stream = uploadAndStart(code);
    const int runs = std::atoi(envOr("VU_TEST_RUNS", "1").c_str());
    for (int k = 0; k < runs; ++k) {
        if (envOr("VU_TEST_ROUTE", "") == "dma") {
            // Through DMA channel 1 (VIF1), normal mode, from main memory: on the asynchronous DMA
            // thread when KIVO_ASYNC_DMA=1.
            std::vector<uint32_t> padded = stream;
            while (padded.size() % 4) padded.push_back(0);
            // DMA counts in quadwords, so the 11 words of the stop stream are padded to 12, giving
            // a count of 3.
            std::memcpy(mem.rdram + 0x100000, padded.data(), padded.size() * 4);
            mem.write32(0x10009010u, 0x100000u);
            mem.write32(0x10009020u, static_cast<uint32_t>(padded.size() / 4));
            // The channel control write comes last because its start bit, 0x100, sets off the
            // transfer with the address and count written above; bit 0 means from memory.
            mem.write32(0x10009000u, 0x101u);
            // Waiting inside the loop keeps the next run from overwriting the buffer during a
            // transfer.
            mem.waitAsyncDmaIdle();
        } else {
            mem.processVIF1Data(reinterpret_cast<const uint8_t*>(stream.data()),
                                static_cast<uint32_t>(stream.size() * 4));
        }
    }
    // MSCNT carries on from where the last run stopped, so it is sent once, after all the runs.
    if (std::getenv("VU_TEST_CONTINUE")) {
        const uint32_t mscnt[2] = {vifCode(0x00, 0, 0), vifCode(0x17, 0, 0)};
        mem.processVIF1Data(reinterpret_cast<const uint8_t*>(mscnt), sizeof(mscnt));
    }
    // VU1 may still be running on its own thread; the state below is read only after it has
    // finished, and its results are taken in next.
    mem.mtvuWait();
    runtime.drainCompletedDmacHandlers(mem.rdram);  // where "GameThread" takes in the other threads' results
    const VU1State& s = runtime.vu1().state;
    // The parent tests compare this line as text. The chunk and handler fields stand last so that
    // withoutChunkField can cut off both.
    std::printf("result vi1=%d vi2=%d cycle=%llu vpu=%x ring=%llu chunk=%s handler=%d\n", s.vi[1], s.vi[2],
                static_cast<unsigned long long>(s.cycle), ctx.vpuStat & 0x600u,
                static_cast<unsigned long long>(g_vu1RunSeq), g_chunkCalls ? "called" : "never", g_handlerCalls);
    std::fflush(stdout);
}

namespace {

child_process::Result runChild(std::vector<std::string> env) {
    // Without this variable the child test would skip itself and print no result line.
    env.push_back("KIVO_VU_TEST_CHILD=1");
    const child_process::Result r = child_process::runThisTestBinary("VuDispatchChild.Run", env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r;
}

std::string resultLine(const std::string& output) {
    const size_t at = output.find("result ");
    // With no result line this gives an empty string, so the searches in the callers fail and show
    // the output.
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

std::string withoutChunkField(std::string line) { return line.substr(0, line.find(" chunk=")); }

}  // namespace

TEST(VuDispatch, CoresAgreeAndOnlyTheChunkCoresCallChunks) {
    const child_process::Result chunks = runChild({});
    EXPECT_NE(chunks.output.find("[vu1] core: lean + recompiled chunks (1 chunks linked)\n"), std::string::npos)
        << chunks.output;
    EXPECT_NE(resultLine(chunks.output).find("chunk=called"), std::string::npos) << chunks.output;
    // Five pairs: the D bit stops the program after its pair; the stop reaches VPU_STAT bit 9.
    EXPECT_EQ(withoutChunkField(resultLine(chunks.output)), "result vi1=5 vi2=6 cycle=3 vpu=200 ring=1");

    const child_process::Result lean = runChild({"KIVO_VU1_CORE=lean"});
    EXPECT_NE(lean.output.find("[vu1] core: lean (1 chunks linked)\n"), std::string::npos) << lean.output;
    EXPECT_NE(resultLine(lean.output).find("chunk=never"), std::string::npos) << lean.output;
    // Both cores must agree on registers, cycles, stop bits and ring count; only the chunk and
    // handler fields may differ.
    EXPECT_EQ(withoutChunkField(resultLine(lean.output)), withoutChunkField(resultLine(chunks.output)));

    for (const std::vector<std::string>& env :
         {std::vector<std::string>{"KIVO_VU1_CORE=accurate"}, {"KIVO_MTVU=1"}, {"KIVO_MTVU=1", "KIVO_VU1_CORE=lean"},
          {"KIVO_ASYNC_DMA=1", "VU_TEST_ROUTE=dma"}, {"KIVO_ASYNC_DMA=0", "VU_TEST_ROUTE=dma"},
          {"KIVO_ASYNC_DMA=1", "KIVO_MTVU=1", "VU_TEST_ROUTE=dma"}}) {
        // The first entry labels the failures and marks the accurate core, so that setting has to
        // stay first in its list.
        const child_process::Result r = runChild(env);
        const std::string line = resultLine(r.output);
        EXPECT_NE(line.find("vi1=5 vi2=6"), std::string::npos) << env[0] << "\n" << r.output;
        const bool accurate = env[0] == "KIVO_VU1_CORE=accurate";  // the ring records lean runs only
        EXPECT_NE(line.find(accurate ? "ring=0" : "ring=1"), std::string::npos) << env[0] << "\n" << r.output;
        EXPECT_NE(line.find("vpu=200"), std::string::npos) << env[0] << ": the D stop never reached the guest\n"
                                                          << r.output;
    }
}

TEST(VuDispatch, Budget) {
    struct Case {
        const char* value;
        const char* cycles;
    };
    // The loop never ends by itself, so the cycle count equals the budget: 0 falls back to 65536,
    // and 0x400 is read as hexadecimal 1024.
    for (const Case& c : {Case{"0", "cycle=65536"}, Case{"0x400", "cycle=1024"}}) {
        const child_process::Result r =
            runChild({"VU_TEST_PROGRAM=loop", std::string("KIVO_VU1_BUDGET=") + c.value, "KIVO_VU1_CORE=lean"});
        EXPECT_NE(resultLine(r.output).find(c.cycles), std::string::npos) << c.value << "\n" << r.output;
    }
}

TEST(VuDispatch, NativeHandlerModes) {
    // A whole-program handler replaces the run: no ring record, stop bits cleared.
    const child_process::Result on = runChild({"VU_TEST_HANDLER=whole", "KIVO_VU1_CORE=lean"});
    // vi1 is the handler's 77, and the 0x600 set at the start has become 0.
    EXPECT_EQ(resultLine(on.output), "result vi1=77 vi2=0 cycle=0 vpu=0 ring=0 chunk=never handler=1") << on.output;
    // Check mode runs the handler on copies and the program as usual.
    const std::string checkDir = testing::TempDir() + "vu_dispatch_hle_check";
    const child_process::Result check = runChild(
        {"VU_TEST_HANDLER=whole", "KIVO_VU1_HLE=check", "KIVO_VU1_CORE=lean", "KIVO_VU1_CHECK_DIR=" + checkDir});
    // handler=1 shows that the handler ran, yet vi1 is the program's 5 because the 77 went to a
    // copy.
    EXPECT_EQ(resultLine(check.output), "result vi1=5 vi2=6 cycle=3 vpu=200 ring=1 chunk=never handler=1")
        << check.output;
    // The handler left its pc where it was; the program stopped after its D pair.
    EXPECT_NE(check.output.find("[vu1:hle-check] test-handler: 0 data words differ (first qword 0x0 lane 0), clip 0x0 "
                                "vs 0x0, pc 0x0 vs 0x18\n"),
              std::string::npos)
        << check.output;
    for (const char* off : {"0", "text"}) {
        const child_process::Result r =
            runChild({"VU_TEST_HANDLER=whole", std::string("KIVO_VU1_HLE=") + off, "KIVO_VU1_CORE=lean"});
        EXPECT_NE(resultLine(r.output).find("handler=0"), std::string::npos) << off << "\n" << r.output;
    }
    // A hand-over continues at the handler's pc; the line is printed once per name and pc.
    const child_process::Result handOver =
        runChild({"VU_TEST_HANDLER=handover", "KIVO_VU1_CORE=lean", "VU_TEST_RUNS=2"});
    const std::string line = "[vu1:hle] test-handler hands over to the recompiled code at pc=0x8\n";
    const size_t first = handOver.output.find(line);
    EXPECT_NE(first, std::string::npos) << handOver.output;
    // One match is expected although the handler runs twice. If the first search failed, first + 1
    // wraps to 0 and this searches the whole output.
    EXPECT_EQ(handOver.output.find(line, first + 1), std::string::npos) << handOver.output;
    // Starting at pc 8 skips the pair that sets vi1, so vi2 is 0 + 1 = 1 after two cycles. Both
    // runs enter the ring.
    EXPECT_EQ(resultLine(handOver.output), "result vi1=0 vi2=1 cycle=2 vpu=200 ring=2 chunk=never handler=2")
        << handOver.output;
}

TEST(VuDispatch, ContinueTraceConditions) {
    struct Case {
        const char* when;
        bool traced;
    };
    // Main memory starts zeroed; a word that would reach past main memory matches nothing.
    for (const Case& c : {Case{"0x100=0", true}, Case{"0x100=1", false}, Case{"0x1FFFFFC=0", true},
                          Case{"0x1FFFFFE=0", false}, Case{"0x3FFFFFF0", true}}) {
        // The budget stops the endless loop after 1024 cycles, which leaves a program for the
        // MSCNT to continue.
        const child_process::Result r =
            runChild({"VU_TEST_PROGRAM=loop", "KIVO_VU1_BUDGET=0x400", "KIVO_VU1_CORE=lean", "VU_TEST_CONTINUE=1",
                      "KIVO_TRACE_VU1_CONT=0,8,0x10", std::string("KIVO_TRACE_VU1_CONT_WHEN=") + c.when});
        const size_t at = r.output.find("[vu1:cont] pc=0x");
        EXPECT_EQ(at != std::string::npos, c.traced) << c.when << "\n" << r.output;
        if (at != std::string::npos) {
            // Searching from at requires the account of the previous run to follow the continue
            // line.
            EXPECT_NE(r.output.find("previous run: start pc=0x0 code=", at), std::string::npos) << r.output;
        }
    }
}

TEST(VuDispatch, ProfileSavesVectorsAtRunsOneToFourThenEverySixtyFourth) {
    const std::string dir = testing::TempDir() + "vu_dispatch_profile";
    // Vectors left by an earlier run would be counted too, so the directory is removed first.
    std::filesystem::remove_all(dir);
    // 130 runs pass the 128th but stay short of the 192nd, the next multiple of 64.
    const child_process::Result r = runChild({"KIVO_VU1_CORE=lean", "VU_TEST_RUNS=130", "KIVO_VU1_PROFILE=" + dir});
    std::vector<std::string> vectors;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        // Only files ending in .vec count, so other files in the directory do not change the
        // result.
        if (file.path().extension() == ".vec") vectors.push_back(file.path().filename().string());
    }
    // Runs 1, 2, 3, 4, 64 and 128 of the one program: vectors 0 to 5.
    EXPECT_EQ(vectors.size(), 6u) << r.output;
    std::filesystem::remove_all(dir);
}
