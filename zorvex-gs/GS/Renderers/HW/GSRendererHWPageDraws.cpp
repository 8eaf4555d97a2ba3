// Palette-building and page-layout draws. Until their detection is built no draw is taken for one.
#include "GS/Renderers/HW/GSRendererHW.h"

int GSRendererHW::PossibleCLUTDraw() { return 0; }

bool GSRendererHW::PossibleCLUTDrawAggressive() { return false; }

bool GSRendererHW::IsPageCopy() const { return false; }
