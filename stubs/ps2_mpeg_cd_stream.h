// What the disc stream tells the MPEG library: a stream started, how many bytes each read delivered
// and whether the data ended, and that the stream ended. Until the MPEG library has decoders these
// keep the stream's generation, byte count and end flags and print their lines.
#pragma once

#include <cstdint>

class PS2Runtime;

namespace ps2_stubs {

void notifyMpegCdStreamStart(PS2Runtime* runtime);
void notifyMpegCdStreamDataProduced(uint32_t bytes, bool endOfData);
void notifyMpegCdStreamEof(PS2Runtime* runtime);

struct MpegCdStreamState {
    uint64_t generation = 0;
    uint64_t producedBytes = 0;
    bool dataEnded = false;
    uint64_t eofNotes = 0;
};
MpegCdStreamState mpegCdStreamState();

}  // namespace ps2_stubs
