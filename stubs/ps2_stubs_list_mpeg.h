// The MPEG library's entries this game reaches: stream-callback registration, PSS demultiplexing
// (plain and from a ring buffer) and raw elementary-stream input.
#pragma once

#define PS2_STUBS_MPEG(X) \
    X(sceMpegAddCallback) X(sceMpegAddStrCallback) X(sceMpegDemuxPss) X(sceMpegDemuxPssRing) \
    X(sceMpegAddBs)
