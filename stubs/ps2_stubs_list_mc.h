// The memory-card library replacements (cards kept as host folders) and the game-side save library's
// fixed-result and cursor functions.
#pragma once

// Expanding this list applies the macro passed as X to each name in turn. The entries have no
// separator between them, so that macro must bring its own semicolon or comma: if it turns a name
// into a declaration, the first two entries become two full declarations. Every line but the last
// needs its trailing backslash, or the list ends early.
#define PS2_STUBS_MC(X) \
    X(sceMcInit) X(sceMcEnd) X(sceMcGetInfo) X(sceMcFormat) \
    X(sceMcUnformat) X(sceMcChdir) X(sceMcMkdir) X(sceMcDelete) \
    X(sceMcRename) X(sceMcSetFileInfo) X(sceMcGetEntSpace) X(sceMcSync) \
    X(sceMcGetSlotMax) X(sceMcChangeThreadPriority) X(sceMcOpen) X(sceMcClose) \
    X(sceMcRead) X(sceMcWrite) X(sceMcSeek) X(sceMcFlush) \
    X(sceMcGetDir)

// Kept apart from the sceMc names so each list can be expanded with a different macro. Names
// arrive as bare tokens, so the spelling must match the functions exactly.
#define PS2_STUBS_MC_SAVE(X) \
    X(mcCheckReadStartConfigFile) X(mcCheckReadStartSaveFile) X(mcCheckWriteStartConfigFile) \
    X(mcCheckWriteStartSaveFile) X(mcCreateConfigInit) X(mcCreateFileSelectWindow) \
    X(mcCreateIconInit) X(mcCreateSaveFileInit) X(mcNewCreateConfigFile) \
    X(mcNewCreateIcon) X(mcNewCreateSaveFile) X(mcReadIconData) \
    X(mcReadStartConfigFile) X(mcReadStartSaveFile) X(mcSelectSaveFileCheck) \
    X(mcWriteIconData) X(mcWriteStartConfigFile) X(mcWriteStartSaveFile) \
    X(mcCallMessageTypeSe) X(mcDispFileName) X(mcDispFileNumber) \
    X(mcDisplayFileSelectWindow) X(mcDisplaySelectFileInfo) X(mcDisplaySelectFileInfoMesCount) \
    X(mcDispWindowCurSol) X(mcDispWindowFoundtion) X(mceGetInfoApdx) \
    X(mceIntrReadFixAlign) X(mceStorePwd) X(mcGetPortSelectDirInfo) \
    X(mcSetStringSaveFile) X(mcSetTyepWriteMode) X(mcGetConfigCapacitySize) \
    X(mcGetFreeCapacitySize) X(mcGetIconCapacitySize) X(mcGetIconFileCapacitySize) \
    X(mcGetSaveFileCapacitySize) X(mcSelectFileInfoInit) X(mcSetFileSelectWindowCursolInit) \
    X(mcSetFileSelectWindowCursol) X(mcMoveFileSelectWindowCursor) X(mcGetFileSelectWindowCursol) \
    X(mcGetStringEnd)
