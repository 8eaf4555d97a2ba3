/*
 * Finds a handler by scanning a constant table built from the stub lists, in list order, so the
 * first match wins.
 */
#include "stubs/ps2_stub_names.h"

#include "stubs/ps2_stubs.h"

namespace ps2_runtime_calls {
namespace {

struct NamedHandler {
    std::string_view name;
    TranslatedFunction handler;
};

// Name and function pointer come from the same token, so they cannot drift apart.
#define PS2_NAMED_HANDLER(name) NamedHandler{#name, &ps2_stubs::name},
constexpr NamedHandler kStubHandlers[] = {PS2_STUBS_ALL(PS2_NAMED_HANDLER)};
#undef PS2_NAMED_HANDLER

std::optional<TranslatedFunction> exact(std::string_view name) {
    for (const NamedHandler& entry : kStubHandlers) {
        if (entry.name == name) return entry.handler;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TranslatedFunction> resolveHandlerByName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (auto handler = exact(name)) return handler;
    // This path never tries adding an underscore: "_printf" finds printf, but "_malloc_lock" does
    // not reach "__malloc_lock".
    if (name.front() == '_') return name.size() > 1 ? exact(name.substr(1)) : std::nullopt;
    for (const NamedHandler& entry : kStubHandlers) {
        if (entry.name.size() == name.size() + 1 && entry.name.front() == '_' && entry.name.substr(1) == name) {
            return entry.handler;
        }
    }
    return std::nullopt;
}

}  // namespace ps2_runtime_calls
