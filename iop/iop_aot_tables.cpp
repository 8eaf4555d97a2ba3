#include "iop/iop_aot.h"

namespace kivo::iop::detail {

// No translated IOP code is built in by default (the sample title loads no IOP modules). Weak, so
// that a generated folder holding a game's translated blocks supplies its own list.
[[gnu::weak]] extern const IopAotTable* const kTables[] = {nullptr};

}  // namespace kivo::iop::detail
