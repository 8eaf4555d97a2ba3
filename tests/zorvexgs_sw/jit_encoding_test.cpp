// The assembler wrapper's choice of encoding, as bytes (checked once with objdump -D -b binary
// -m i386:x86-64), at the SSE4.1 and the AVX level; each level runs in a child process because
// the level is read once per process.
#include "tests/testkit/child_process.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/SW/GSNewCodeGenerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Xbyak::util;

struct EncodingCase {
    const char* name;
    std::function<void(GSNewCodeGenerator&)> emit;
    std::vector<u8> sse, avx;
};

std::vector<u8> Emit(const std::function<void(GSNewCodeGenerator&)>& emit) {
    alignas(16) static u8 buffer[256];
    GSNewCodeGenerator cg(sizeof(buffer), buffer);
    emit(cg);
    return std::vector<u8>(buffer, buffer + cg.getSize());
}

TEST(JitEncodingChild, DISABLED_AtThisLevel) {
    const EncodingCase cases[] = {
        {"paddd xmm1, xmm2", [](GSNewCodeGenerator& g) { g.paddd(xmm1, xmm2); }, {0x66, 0x0F, 0xFE, 0xCA},
         {0xC5, 0xF1, 0xFE, 0xCA}},
        {"psrld xmm1, 7", [](GSNewCodeGenerator& g) { g.psrld(xmm1, 7); }, {0x66, 0x0F, 0x72, 0xD1, 0x07},
         {0xC5, 0xF1, 0x72, 0xD1, 0x07}},
        {"pblendvb xmm1, [rax]", [](GSNewCodeGenerator& g) { g.pblendvb(xmm1, g.ptr[rax]); },
         {0x66, 0x0F, 0x38, 0x10, 0x08}, {0xC4, 0xE3, 0x71, 0x4C, 0x08, 0x00}},
        {"pshufd xmm1, xmm2, 0x1b", [](GSNewCodeGenerator& g) { g.pshufd(xmm1, xmm2, 0x1B); },
         {0x66, 0x0F, 0x70, 0xCA, 0x1B}, {0xC5, 0xF9, 0x70, 0xCA, 0x1B}},
    };
    const bool avx = g_cpu.vectorISA >= ProcessorFeatures::VectorISA::AVX;
    std::printf("encodings at level %d\n", static_cast<int>(g_cpu.vectorISA));
    for (const auto& c : cases)
        EXPECT_EQ(Emit(c.emit), avx ? c.avx : c.sse) << c.name;
}

TEST(JitEncodingChild, DISABLED_VexOnlyFormWithoutAvx) {
    ASSERT_EQ(g_cpu.vectorISA, ProcessorFeatures::VectorISA::SSE4);
    Emit([](GSNewCodeGenerator& g) { g.vpand(xmm1, xmm2, xmm3); });
}

TEST(JitEncoding, SseAndVexFormsByVectorLevel) {
    for (const char* level : {"sse4", "avx"}) {
        const auto r = child_process::runThisTestBinary("JitEncodingChild.DISABLED_AtThisLevel",
                                                        {std::string("OVERRIDE_VECTOR_ISA=") + level,
                                                         "GTEST_ALSO_RUN_DISABLED_TESTS=1"});
        EXPECT_EQ(r.exitCode, 0) << level << "\n" << r.output;
        EXPECT_NE(r.output.find("encodings at level "), std::string::npos) << r.output;
    }
}

// A VEX-only method on the SSE path is a generator defect: the process ends with the message.
TEST(JitEncoding, VexOnlyMethodWithoutAvxEndsTheProcess) {
    const auto r = child_process::runThisTestBinary("JitEncodingChild.DISABLED_VexOnlyFormWithoutAvx",
                                                    {"OVERRIDE_VECTOR_ISA=sse4", "GTEST_ALSO_RUN_DISABLED_TESTS=1"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("used AVX instruction in SSE code"), std::string::npos) << r.output;
}

}  // namespace
