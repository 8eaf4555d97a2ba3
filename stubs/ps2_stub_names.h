// The replacements of this folder by the guest function names they replace, for game overrides that
// bind a guest function by name.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/ps2_translated.h"

namespace ps2_runtime_calls {

// The replacement of that name. A name with one leading '_' is also tried without it, and a name
// without one is also tried with one; case matters. Nothing for a name that is not listed.
std::optional<TranslatedFunction> resolveHandlerByName(std::string_view name);

}  // namespace ps2_runtime_calls
