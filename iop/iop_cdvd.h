// IopCdvd: the console's CD/DVD drive library ("cdvdman") answered natively for the IOP's modules. It
// reads the disc image the host names, or presents the disc directory as a read-only ISO 9660 volume
// built in memory at first use, finds files by path on single- and dual-layer images, and keeps the
// drive's error code, event flag and completion callback. The disc is always a ready PS2 DVD.
//
// Threads: every call runs on the thread that runs the IOP, under the IOP lock; no lock of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "iop/iop_cpu.h"
#include "iop/iop_host.h"

namespace kivo::iop::detail {

class IopKernel;
class IopMemory;

// The guest callback a read or seek queued, taken by the emulator right after the call.
struct CdCompletion {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t reason = 0;  // 1 after a read, 4 after a seek
    bool pending = false;
};

class IopCdvd {
public:
    IopCdvd(IopHost& host, IopMemory& memory, IopKernel& kernel);
    ~IopCdvd();
    IopCdvd(const IopCdvd&) = delete;
    IopCdvd& operator=(const IopCdvd&) = delete;

    // Closes every host file and forgets the volume, the layers, the callback and the event flag.
    void reset();
    // One imported "cdvdman" function; false (v0 untouched) for an ordinal the drive does not answer.
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu);
    CdCompletion takeCompletionCallback();

    // The drive's own steps, for code that drives it directly (tests, benchmarks).
    bool readSectors(uint32_t firstSector, uint32_t count, uint32_t iopDestination);
    bool searchFile(uint32_t recordAddress, uint32_t nameAddress);
    uint32_t errorCode() const;
    // The virtual volume's size in sectors (built on demand); 0 when there is none.
    uint32_t virtualVolumeSectors();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace kivo::iop::detail
