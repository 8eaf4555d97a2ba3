// The SDK's two pad libraries: scePad (ports, modes, the 32-byte record) and scePad2 (sockets, the
// 18-byte record). Both read the runtime's pad backend.
#pragma once

#define PS2_STUBS_PAD(X) \
    X(scePadInit) X(scePadInit2) X(scePadEnd) X(scePadPortOpen) \
    X(scePadPortClose) X(scePadRead) X(scePadGetState) X(scePadGetReqState) \
    X(scePadSetReqState) X(scePadSetMainMode) X(scePadEnterPressMode) X(scePadExitPressMode) \
    X(scePadSetButtonInfo) X(scePadGetButtonMask) X(scePadInfoPressMode) X(scePadInfoMode) \
    X(scePadInfoAct) X(scePadInfoComb) X(scePadSetActAlign) X(scePadSetActDirect) \
    X(scePadSetVrefParam) X(scePadSetWarningLevel) X(scePadGetDmaStr) X(scePadGetFrameCount) \
    X(scePadGetModVersion) X(scePadGetPortMax) X(scePadGetSlotMax) X(scePadReqIntToStr) \
    X(scePadStateIntToStr) X(PadSyncCallback) \
    X(scePad2Init) X(scePad2End) X(scePad2CreateSocket) X(scePad2DeleteSocket) \
    X(scePad2GetState) X(scePad2GetButtonProfile) X(scePad2GetButtonInfo) X(scePad2Read)
