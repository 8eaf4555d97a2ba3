// The largest single operator-new request made while a watch is open, for tests that a loader
// refuses a header before it allocates what the header asks for. The program's operator new is
// replaced in alloc_watch.cpp; it only records while a watch is open.
#pragma once

#include <cstddef>

namespace rtest {

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;
    size_t Largest() const;
};

}  // namespace rtest
