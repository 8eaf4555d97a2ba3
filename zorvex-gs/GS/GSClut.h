// The GS's on-chip CLUT buffer. This holds its storage and the expanded tables the palette texel
// readers index; loading from GS memory comes with the CLD rules.
#pragma once

#include "common/Types.h"

class GSLocalMemory;

class alignas(32) GSClut {
public:
    explicit GSClut(GSLocalMemory* mem);
    ~GSClut();
    GSClut(const GSClut&) = delete;
    GSClut& operator=(const GSClut&) = delete;

    GSLocalMemory* m_mem;
    // One 8 KiB block: the halfword CLUT (2 KiB), 256 expanded colours, 256 colour pairs.
    u16* m_clut;
    u32* m_buff32;
    u64* m_buff64;
};
