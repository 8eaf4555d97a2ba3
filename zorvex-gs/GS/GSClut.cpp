#include "GS/GSClut.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"

#include <cstring>

GSClut::GSClut(GSLocalMemory* mem) : m_mem(mem) {
    static constexpr size_t kStorage = 8192;
    void* storage = _aligned_malloc(kStorage, 32);
    if (!storage)
        zvOnAssertFail("GS/GSClut", __LINE__, "GSClut::GSClut(GSLocalMemory*)", "Failed to allocate CLUT storage.");
    std::memset(storage, 0, kStorage);
    m_clut = static_cast<u16*>(storage);
    m_buff32 = reinterpret_cast<u32*>(static_cast<u8*>(storage) + 2048);
    m_buff64 = reinterpret_cast<u64*>(static_cast<u8*>(storage) + 4096);
}

GSClut::~GSClut() { _aligned_free(m_clut); }
