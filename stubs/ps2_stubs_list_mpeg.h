// The MPEG library's entries: playbacks (create, reset, delete, the end test, flush), stream-callback
// registration, PSS demultiplexing (plain and from a ring buffer), raw elementary-stream input, picture
// delivery and the small getters and setters.
#pragma once

#define PS2_STUBS_MPEG(X) \
    X(sceMpegAddCallback) X(sceMpegAddStrCallback) X(sceMpegDemuxPss) X(sceMpegDemuxPssRing) \
    X(sceMpegAddBs) X(sceMpegInit) X(sceMpegCreate) X(sceMpegDelete) \
    X(sceMpegReset) X(sceMpegFlush) X(sceMpegIsEnd) X(sceMpegIsRefBuffEmpty) \
    X(sceMpegClearRefBuff) X(sceMpegGetDecodeMode) X(sceMpegSetDecodeMode) X(sceMpegSetImageBuff) \
    X(sceMpegDispWidth) X(sceMpegDispHeight) X(sceMpegDispCenterOffX) X(sceMpegDispCenterOffY) \
    X(sceMpegSetDefaultPtsGap) X(sceMpegResetDefaultPtsGap) X(sceMpegGetPicture) X(sceMpegGetPictureRAW8) \
    X(sceMpegGetPictureRAW8xy)
