// formatIopString: the printf-style formatter of the IOP's console and C libraries. It renders a format
// held in IOP memory with arguments drawn from the IOP call (registers, then the stack) or from an IOP
// va_list; strings are read from IOP memory. The text is a host string.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "iop/iop_cpu.h"

namespace kivo::iop::detail {

class IopMemory;

// Widths and precisions past this are clamped: a guest-supplied '*' must not size a 2 GiB string.
inline constexpr int32_t kIopFormatFieldCap = 0x10000;

// Renders `format`. An empty nextArg raises std::bad_function_call once a directive needs an argument.
std::string formatIopString(const IopMemory& memory, std::string_view format,
                            const std::function<uint32_t()>& nextArg);

// The current call's arguments from index `first` on: $a0..$a3, then the words at $sp + 4n. Copies of
// the callable advance together.
std::function<uint32_t()> iopVarArgs(const IopMemory& memory, const IopCpuState& cpu, uint32_t first);
// The words of an IOP va_list, one after the other. Copies advance together.
std::function<uint32_t()> iopVaListArgs(const IopMemory& memory, uint32_t vaList);

}  // namespace kivo::iop::detail
