// The per-title fixes of the hardware renderer: three tables of {name, function}, a row's index
// being the fix's id. Only the skip-count table can be selected by name (the options key
// "skip_count", and the one fix bundle of "game_fixes"); the other two are kept for their ids alone.
#pragma once

#include "GS/Renderers/HW/GSRendererHW.h"

#include <array>
#include <string_view>

namespace GSHwHack {

template <typename F>
struct Entry {
    std::string_view name;
    F function;
};

extern const std::array<Entry<GSRendererHW::SkipCountFunction>, 18> s_get_skip_count_functions;
extern const std::array<Entry<GSRendererHW::BeforeDrawFunction>, 6> s_before_draw_functions;
extern const std::array<Entry<GSRendererHW::MoveHandlerFunction>, 2> s_move_handler_functions;

}  // namespace GSHwHack

// The row index whose name equals `name` byte for byte; -1 for none and for an empty name.
int GSLookupGetSkipCountFunctionId(std::string_view name);
int GSLookupBeforeDrawFunctionId(std::string_view name);
int GSLookupMoveHandlerFunctionId(std::string_view name);
