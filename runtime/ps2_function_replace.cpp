// Host code standing in for translated guest functions, and what happens when guest code reaches an
// address nothing was translated for.
#include "runtime/ps2_function_table.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"

namespace {

// Keeps the one full report line whole on the error stream when several threads get there at once.
std::mutex s_missingFunctionLogMutex;

void writeOutputAndLog(const std::string& text) {
    std::cout << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

// Four consecutive words from `base`; the probe only counts as readable when all four are.
struct GuestProbe {
    bool readable = false;
    uint32_t words[4] = {0, 0, 0, 0};
};

// Addresses are taken as they are, without segment masking: a kernel-segment pointer in a register
// says nothing about main memory and must not alias into it.
GuestProbe probeGuestWords(const uint8_t* guestMemory, uint32_t base) {
    GuestProbe probe;
    probe.readable = true;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint64_t address = uint64_t{base} + 4u * k;
        if (guestMemory != nullptr && address <= kPs2MainMemorySize - 4u) {
            std::memcpy(&probe.words[k], guestMemory + address, 4);
        } else {
            probe.readable = false;
        }
    }
    return probe;
}

void appendProbe(std::ostringstream& line, const char* flagName, const char* wordName, const GuestProbe& probe) {
    line << ' ' << flagName << '=' << (probe.readable ? "yes" : "no");
    static const char* const kOffsets[4] = {"0", "4", "8", "c"};
    for (uint32_t k = 0; k < 4; ++k) {
        line << ' ' << wordName << '[' << kOffsets[k] << "]=0x" << std::hex << probe.words[k];
    }
}

}  // namespace

bool PS2Runtime::replaceFunction(uint32_t pc, TranslatedFunction fn) {
    // Set before anything else, even for a refused address: a dispatcher that sees the bit re-resolves
    // the target instead of trusting the translator's binding.
    ps2MarkAddressReplaced(pc);

    if (ps2HasTableSlot(pc)) {
        g_rekiltiledFunctionTable[ps2TableSlotIndex(pc)] = fn;
        return true;
    }

    if (ps2InOverlayWindow(pc)) {
        for (PS2OverlayOverride& entry : g_overlayOverrides) {
            if (entry.address == pc) {
                entry.function = fn;
                return true;
            }
        }
        g_overlayOverrides.push_back({pc, fn});
        std::ostringstream text;
        text << "[function-table] overlay function 0x" << std::hex << pc << " replaced (dispatched calls)\n";
        writeOutputAndLog(text.str());
        return true;
    }

    std::cerr << "[function-table] cannot replace guest PC 0x" << std::hex << pc
              << ": outside generated dense table [0x" << g_rekiltiledFunctionTableBase << ", 0x"
              << g_rekiltiledFunctionTableEnd << ")" << std::dec << std::endl;
    return false;
}

bool PS2Runtime::replaceWholeFunction(uint32_t pc, TranslatedFunction fn) {
    ps2MarkAddressReplaced(pc);
    if (!ps2HasTableSlot(pc)) return replaceFunction(pc, fn);

    // The scheduler may re-enter a function at any of its resume points, so a wrapper must own every
    // slot the function fills from pc up to where the next function begins. Empty slots in between
    // stay empty; with nothing at pc, the empty run itself is filled.
    const uint32_t first = ps2TableSlotIndex(pc);
    const TranslatedFunction old = g_rekiltiledFunctionTable[first];
    uint32_t count = 0;
    for (uint32_t slot = first; slot < g_rekiltiledFunctionTableSlotCount; ++slot) {
        TranslatedFunction current = g_rekiltiledFunctionTable[slot];
        if (current == old) {
            g_rekiltiledFunctionTable[slot] = fn;
            ++count;
        } else if (current != nullptr && slot != first) {
            break;
        }
    }

    std::ostringstream text;
    text << "[function-table] wrapped 0x" << std::hex << pc << std::dec << " (" << count << " entry/resume slots)\n";
    writeOutputAndLog(text.str());
    return true;
}

void PS2Runtime::reportMissingFunction(uint8_t* guestMemory, R5900Context* ctx, uint32_t target, uint32_t source,
                                       GuestBranchKind kind, const char* op) {
    const MissingFunctionPolicy policy = missingFunctionPolicy();
    const bool alreadyReported = missingFunctionReported.exchange(true);

    if (!alreadyReported) {
        auto reg = [ctx](int r) { return ctx->gpr[r].u32[0]; };
        const GuestProbe a0 = probeGuestWords(guestMemory, reg(4));
        const GuestProbe s0 = probeGuestWords(guestMemory, reg(16));
        GuestProbe record;
        if (s0.readable && s0.words[1] != 0) record = probeGuestWords(guestMemory, s0.words[1]);
        GuestProbe vtable;
        const uint32_t vtbl = a0.words[0];
        if (a0.readable && vtbl >= 1 && vtbl <= kPs2MainMemorySize - 4u) vtable = probeGuestWords(guestMemory, vtbl);

        std::ostringstream line;
        line << "[guest-branch:missing-target] kind=" << describeGuestBranchKind(kind)
             << " op=" << (op != nullptr ? op : "<unknown>") << std::hex << " source=0x" << source << " target=0x"
             << target << " pc=0x" << ctx->pc;
        static const struct {
            const char* name;
            int reg;
        } kRegisters[] = {{"ra", 31}, {"sp", 29}, {"gp", 28}, {"a0", 4}, {"a1", 5}, {"a2", 6},
                          {"a3", 7},  {"s0", 16}, {"s1", 17}, {"v0", 2}, {"v1", 3}};
        for (const auto& r : kRegisters) line << ' ' << r.name << "=0x" << reg(r.reg);
        appendProbe(line, "a0Readable", "a0", a0);
        appendProbe(line, "s0Readable", "s0", s0);
        appendProbe(line, "recordReadable", "record", record);
        appendProbe(line, "vtableReadable", "vtbl", vtable);
        line << " codeRegion=" << (memory().isCodeAddress(target) ? "yes" : "no") << " policy=" << policy
             << " trace=" << formatDispatchHistory() << '\n';

        std::lock_guard<std::mutex> lock(s_missingFunctionLogMutex);
        std::cerr << line.str() << std::flush;
    }

    ctx->pc = target;
    if (policy == 0) requestStop();
}

const char* PS2Runtime::describeGuestBranchKind(GuestBranchKind kind) {
    switch (kind) {
        case GuestBranchKind::DirectJump:
            return "DirectJump";
        case GuestBranchKind::DirectCall:
            return "DirectCall";
        case GuestBranchKind::IndirectJump:
            return "IndirectJump";
        case GuestBranchKind::IndirectCall:
            return "IndirectCall";
        case GuestBranchKind::Return:
            return "Return";
    }
    return "Unknown";
}
