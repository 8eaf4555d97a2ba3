/*
 * Serves the IOP's text output calls by number: strings are read from IOP memory, expanded if they
 * are formats, and sent to the host log. The result goes back in v0, and the return value says
 * whether the number was handled.
 */
#include "iop/iop_stdio.h"

#include <string>

#include "iop/iop_format.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {
constexpr uint32_t kTextCap = 2048;
}

bool IopStdio::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    if (ordinal < 4 || ordinal > 14) return false;
    uint32_t& v0 = cpu.gpr[kV0];
    const uint32_t a0 = cpu.gpr[kA0];
    // The returned length covers the expanded text without the log prefix.
    auto print = [&](const char* prefix, uint32_t format, std::function<uint32_t()> args) {
        const std::string text = formatIopString(memory, memory.readString(format, kTextCap), args);
        host.log(LogLevel::Info, prefix + text);
        v0 = static_cast<uint32_t>(text.size());
    };
    switch (ordinal) {
    case 4:
        print("[IOP printf] ", a0, iopVarArgs(memory, cpu, 1));
        break;
    case 9:
        print("[IOP fdprintf] ", cpu.gpr[kA1], iopVarArgs(memory, cpu, 2));
        break;
    case 14:
        print("[IOP vfdprintf] ", cpu.gpr[kA1], iopVaListArgs(memory, cpu.gpr[kA2]));
        break;
    case 6:
        host.log(LogLevel::Info, std::string("[IOP putchar] ") + static_cast<char>(a0 & 0xFFu));
        v0 = a0 & 0xFFu;
        break;
    // Hands back the low byte as if written, but logs nothing.
    case 11:
        v0 = a0 & 0xFFu;
        break;
    case 7: {
        const std::string text = memory.readString(a0, kTextCap);
        host.log(LogLevel::Info, "[IOP puts] " + text);
        // Counts one more than the text, as puts adds a newline; the log line itself carries none.
        v0 = static_cast<uint32_t>(text.size() + 1);
        break;
    }
    case 12: {
        const std::string text = memory.readString(a0, kTextCap);
        host.log(LogLevel::Info, "[IOP fdputs] " + text);
        v0 = static_cast<uint32_t>(text.size());
        break;
    }
    case 5:
    case 10:
        v0 = static_cast<uint32_t>(-1);
        break;
    default:  // 8, 13
        v0 = 0;
        break;
    }
    return true;
}

}  // namespace kivo::iop::detail
