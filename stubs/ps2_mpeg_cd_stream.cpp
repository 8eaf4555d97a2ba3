/*
 * Copies the disc-side view of the shared MPEG state under its mutex, so the four values belong
 * together.
 */
#include "stubs/ps2_mpeg_cd_stream.h"

#include <mutex>

#include "stubs/ps2_stubs_mpeg.h"

namespace ps2_stubs {

MpegCdStreamState mpegCdStreamState() {
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    const MpegStubState& s = g_mpeg_stub_state;
    return {s.generation, s.producedBytes, s.producerDone || s.cdEof, s.cdEofNotes};
}

}  // namespace ps2_stubs
