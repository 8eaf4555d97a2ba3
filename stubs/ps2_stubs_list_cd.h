// The disc library replacements: files, sectors and fixed answers, and the streaming calls.
// (sceCdDiskReady sits with the file-I/O family, whose device control call asks it.)
#pragma once

#define PS2_STUBS_CD(X) \
    X(sceCdInit) X(sceCdSync) X(sceCdSyncS) X(sceCdNcmdDiskReady) \
    X(sceCdGetDiskType) X(sceCdBreak) X(sceCdPause) X(sceCdStandby) \
    X(sceCdStop) X(sceCdStream) X(sceCdApplyNCmd) X(sceCdInitEeCB) \
    X(sceCdChangeThreadPriority) X(sceCdPOffCallback) X(sceCdDelayThread) X(sceCdStatus) \
    X(sceCdGetError) X(sceCdGetReadPos) X(sceCdMmode) X(sceCdTrayReq) \
    X(sceCdGetToc) X(sceCdCallback) X(sceCdSearchFile) X(sceCdLayerSearchFile) \
    X(sceCdRead) X(sceCdReadIOPm) X(sceCdReadChain) X(sceCdSeek) \
    X(sceCdReadDvdDualInfo) X(sceCdReadClock) X(sceCdIntToPos) X(sceCdPosToInt) \
    X(sceCdStInit) X(sceCdStStart) X(sceCdStRead) X(sceCdStStat) \
    X(sceCdStSeek) X(sceCdStSeekF) X(sceCdStPause) X(sceCdStResume) \
    X(sceCdStStop)

// Disc library functions that report themselves.
#define PS2_STUBS_CD_REPORTING(X) \
    X(sceCdRI) X(sceCdRM)
