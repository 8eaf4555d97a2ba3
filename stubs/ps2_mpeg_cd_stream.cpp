#include "stubs/ps2_mpeg_cd_stream.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace ps2_stubs {

namespace {

struct StreamNotes {
    std::mutex mutex;
    MpegCdStreamState state;
};

StreamNotes& notes() {
    static StreamNotes n;
    return n;
}

}  // namespace

void notifyMpegCdStreamStart(PS2Runtime*) {
    uint64_t generation = 0;
    {
        StreamNotes& n = notes();
        std::lock_guard<std::mutex> lock(n.mutex);
        generation = ++n.state.generation;
        n.state.producedBytes = 0;
        n.state.dataEnded = false;
    }
    // No decoder is open yet, so none is reopened.
    std::fprintf(stderr, "[MPEG:CdStreamStart] generation=%" PRIu64 " reopened=0\n", generation);
}

void notifyMpegCdStreamDataProduced(uint32_t bytes, bool endOfData) {
    StreamNotes& n = notes();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.state.producedBytes += bytes;
    if (endOfData) n.state.dataEnded = true;
}

// With no playback to finalise there is no line to print and no waiting thread to release; the note
// is still counted so the stream's end can be seen.
void notifyMpegCdStreamEof(PS2Runtime*) {
    StreamNotes& n = notes();
    std::lock_guard<std::mutex> lock(n.mutex);
    ++n.state.eofNotes;
}

MpegCdStreamState mpegCdStreamState() {
    StreamNotes& n = notes();
    std::lock_guard<std::mutex> lock(n.mutex);
    return n.state;
}

}  // namespace ps2_stubs
