// What the disc stream tells the MPEG library (stubs/ps2_stubs_mpeg.h): a stream started, how many bytes
// each read delivered and whether the data ended, and that the stream ended; and what the disc side may
// read back of it.
#pragma once

#include <cstdint>

class PS2Runtime;

namespace ps2_stubs {

void notifyMpegCdStreamStart(PS2Runtime* runtime);
void notifyMpegCdStreamDataProduced(uint32_t bytes, bool lastData);
void notifyMpegCdStreamEof(PS2Runtime* runtime);

struct MpegCdStreamState {
    uint64_t generation = 0;
    uint64_t producedBytes = 0;
    bool dataEnded = false;  // the last data was delivered, or the stream ended
    uint64_t eofNotes = 0;
};
MpegCdStreamState mpegCdStreamState();

}  // namespace ps2_stubs
