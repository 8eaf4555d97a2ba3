#include "iop/iop_aot.h"

namespace kivo::iop::detail {

// No translated IOP code is built in yet: the sample title loads no IOP modules.
const IopAotTable* const kTables[] = {nullptr};

}  // namespace kivo::iop::detail
