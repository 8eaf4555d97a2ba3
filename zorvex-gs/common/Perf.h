// Registration points for generated machine code (for an outside profiler); they record nothing here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Perf {

struct Group {
    const char* m_prefix;

    constexpr explicit Group(const char* prefix) : m_prefix(prefix) {}
    void Register(const void* code, std::size_t size, const char* name);
    void RegisterPC(const void* code, std::size_t size, std::uint32_t pc);
    void RegisterKey(const void* code, std::size_t size, const char* prefix, std::uint64_t key);
};

extern Group any;
extern Group ee;
extern Group iop;
extern Group vu0;
extern Group vu1;
extern Group vif;

}  // namespace Perf
