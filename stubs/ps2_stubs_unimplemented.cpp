// The one reporter behind every replacement that is not implemented.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Counts calls for each stub name under a mutex and uses the count to choose between a warning
// with an exception, a last notice and a silent -1.
constexpr uint32_t kWarningLimit = 8;

std::mutex g_stubWarningMutex;
std::unordered_map<std::string, uint32_t> g_stubWarningCount;

}  // namespace

void TODO_NAMED(const char* name, uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const std::string text = name ? name : "unknown";
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(g_stubWarningMutex);
        count = ++g_stubWarningCount[text];
        // Without this, a wrap to 0 would bring back the exceptions.
        if (count == 0) g_stubWarningCount[text] = count = kWarningLimit + 2;  // a wrapped count stays silent
    }
    if (count <= kWarningLimit) {
        std::cerr << "Warning: Unimplemented PS2 stub called. name=" << text << " PC=0x" << std::hex << ctx->pc
                  << ", RA=0x" << ctx->gpr[31].u32[0] << ", Stub# guess (from $v0)=0x" << ctx->gpr[2].u32[0]
                  << std::dec << std::endl;
        std::cerr << "  Args: $a0=0x" << std::hex << ctx->gpr[4].u32[0] << ", $a1=0x" << ctx->gpr[5].u32[0]
                  << ", $a2=0x" << ctx->gpr[6].u32[0] << ", $a3=0x" << ctx->gpr[7].u32[0] << std::dec << std::endl;
        // Thrown after the lock is released, with $v0 unchanged.
        throw std::runtime_error("Unimplemented PS2 stub called: " + text);
    }
    if (count == kWarningLimit + 1) {
        std::cerr << "Warning: Further calls to PS2 stub '" << text << "' are suppressed after " << kWarningLimit
                  << " warnings" << std::endl;
    }
    // Sets the low 64 bits of $v0 to -1 and clears the upper 64.
    ctx->gpr[2].s64[0] = -1;
    ctx->gpr[2].u64[1] = 0;
}

void TODO(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { TODO_NAMED("unknown", rdram, ctx, runtime); }

}  // namespace ps2_stubs
