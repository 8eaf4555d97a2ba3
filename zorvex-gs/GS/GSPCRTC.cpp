#include "GS/GSPCRTC.h"

const int GSPCRTCRegs::VideoModeOffsets[6][4] = {
    {640, 224, 642, 25}, {640, 256, 676, 36}, {640, 480, 276, 34},
    {720, 480, 232, 35}, {1280, 720, 302, 24}, {1920, 540, 238, 40},
};
const int GSPCRTCRegs::VideoModeOffsetsOverscan[6][4] = {
    {711, 240, 498, 17}, {711, 288, 532, 21}, {640, 480, 276, 34},
    {720, 480, 232, 35}, {1280, 720, 302, 24}, {1920, 540, 238, 40},
};
const int GSPCRTCRegs::VideoModeDividers[6][4] = {
    {3, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
};

void GSPCRTCRegs::SetVideoMode(GSVideoMode) {}
void GSPCRTCRegs::EnableDisplays(GSRegPMODE, GSRegSMODE2, bool) {}
void GSPCRTCRegs::SetRects(int, GSRegDISPLAY, GSRegDISPFB) {}
void GSPCRTCRegs::CheckSameSource() {}
void GSPCRTCRegs::CalculateDisplayOffset(bool) {}
void GSPCRTCRegs::CalculateFramebufferOffset(bool, GSRegDISPFB, GSRegDISPFB) {}
void GSPCRTCRegs::Reset(GSVideoMode, bool, const GSPrivRegSet&) {}
bool GSPCRTCRegs::IsAnalogue() const { return mode_row == 0 || mode_row == 1 || mode_row == 5; }
bool GSPCRTCRegs::FrameWrap() const { return false; }
GSVector2i GSPCRTCRegs::NearestToZeroOffset() const { return {1, 1}; }
GSVector2i GSPCRTCRegs::GetResolution() const { return {0, 0}; }
GSVector4i GSPCRTCRegs::GetFramebufferRect(int) const { return {}; }
int GSPCRTCRegs::GetFramebufferBitDepth() const { return 32; }
GSVector2i GSPCRTCRegs::GetFramebufferSize(int) const { return {0, 0}; }
void GSPCRTCRegs::RemoveFramebufferOffset(int) {}
void GSPCRTCRegs::SetHardwareRendererForTesting(int) {}
