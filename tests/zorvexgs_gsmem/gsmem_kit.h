// Shared pieces of the GS local memory tests: register builders, a transfer driver that feeds a
// writer the way the GS state does, and random fills.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSLocalMemoryFunctions.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace gsmemtest {

using Fn = isa_native::GSLocalMemoryFunctions;

struct Transfer {
    GIFRegBITBLTBUF bitbltbuf;
    GIFRegTRXPOS trxpos;
    GIFRegTRXREG trxreg;
    int x = 0, y = 0;

    Transfer(u32 psm, u32 bp, u32 bw, int dsax, int dsay, int rrw, int rrh) {
        bitbltbuf.DBP = bp;
        bitbltbuf.DBW = bw;
        bitbltbuf.DPSM = psm;
        bitbltbuf.SBP = bp;
        bitbltbuf.SBW = bw;
        bitbltbuf.SPSM = psm;
        trxpos.DSAX = static_cast<u32>(dsax);
        trxpos.DSAY = static_cast<u32>(dsay);
        trxpos.SSAX = static_cast<u32>(dsax);
        trxpos.SSAY = static_cast<u32>(dsay);
        trxreg.RRW = static_cast<u32>(rrw);
        trxreg.RRH = static_cast<u32>(rrh);
        x = dsax;
        y = dsay;
    }

    // Bytes the GS state hands the writers in all: min(4 MiB, (RRW x RRH x bits + 7) / 8).
    size_t TotalBytes() const {
        const u64 bits = GSLocalMemory::m_psm[bitbltbuf.DPSM].transferBits;
        return static_cast<size_t>(std::min<u64>(4u << 20, (u64{trxreg.RRW} * trxreg.RRH * bits + 7) / 8));
    }
};

using Writer = GSLocalMemory::writeImage;

// Feeds `data` to `writer` in pieces of the given sizes (the last repeated), stopping at the total.
inline void Upload(GSLocalMemory& mem, Transfer& t, const u8* data, size_t bytes, Writer writer,
                   const std::vector<int>& pieces) {
    size_t done = 0, k = 0;
    while (done < bytes) {
        const int want = pieces.empty() ? static_cast<int>(bytes) : pieces[std::min(k, pieces.size() - 1)];
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(want, 1)), bytes - done));
        writer(mem, t.x, t.y, data + done, n, t.bitbltbuf, t.trxpos, t.trxreg);
        done += static_cast<size_t>(n);
        k++;
    }
}

inline std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::vector<u8> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<u8>(rng());
    return v;
}

inline void FillRandom(GSLocalMemory& mem, u32 seed) {
    const auto bytes = RandomBytes(GSLocalMemory::m_vmsize, seed);
    std::memcpy(mem.vm8, bytes.data(), bytes.size());
}


}  // namespace gsmemtest
