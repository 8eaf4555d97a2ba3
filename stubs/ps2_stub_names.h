// The runtime's guest-call handlers by the guest function names they replace, for game overrides that
// bind a guest function by name. The lookup is generated at build time from the two name lists in
// overrides/ (tools/gen_handler_names.py).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "runtime/ps2_translated.h"

namespace ps2_runtime_calls {

// The EE kernel calls, each served by the ps2_syscalls handler of that name.
extern const std::array<std::string_view, 121> kSyscallNames;
// The SDK and C-library functions served by ps2_stubs ("sceSifLoadElfPart" stands twice).
extern const std::array<std::string_view, 566> kStubNames;

// The handler of that name: the kernel list first, then the stub list; in each, the exact name, then
// the name with its one leading '_' removed (when it has one) or with one '_' added (when it has
// none). Case matters. Nothing for an empty name or a name neither list holds.
std::optional<TranslatedFunction> resolveHandlerByName(std::string_view name);

}  // namespace ps2_runtime_calls
