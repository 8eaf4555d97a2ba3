/*
 * Defines the shared profiler groups and gives their registration calls empty bodies, so callers
 * can register code unconditionally.
 */
#include "common/Perf.h"

namespace Perf {

Group any("");
Group ee("EE");
Group iop("IOP");
Group vu0("VU0");
Group vu1("VU1");
Group vif("VIF");

void Group::Register(const void*, std::size_t, const char*) {}
void Group::RegisterPC(const void*, std::size_t, std::uint32_t) {}
void Group::RegisterKey(const void*, std::size_t, const char*, std::uint64_t) {}

}  // namespace Perf
