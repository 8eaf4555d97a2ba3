/*
 * Passes each picture to the installed sink and returns its answer, ignoring the compression and
 * rb_swapped arguments.
 */
#include "GS/GSPng.h"

namespace {
GSPng::Sink s_sink = nullptr;
void* s_sink_user = nullptr;
}  // namespace

bool GSPng::Save(Format fmt, const std::string& file, const u8* image, int w, int h, int pitch, int, bool) {
    return s_sink ? s_sink(s_sink_user, fmt, file, image, w, h, pitch) : false;
}

void GSPng::SetSinkForTests(Sink sink, void* user) {
    s_sink = sink;
    s_sink_user = user;
}
