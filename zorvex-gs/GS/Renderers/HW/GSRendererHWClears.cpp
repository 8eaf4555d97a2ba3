// Clear detection. Until it is built every draw counts as an ordinary draw: no constant write, no
// redundant buffer clear.
#include "GS/Renderers/HW/GSRendererHW.h"

int GSRendererHW::IsConstantDirectWriteMemClear() { return 0; }

bool GSRendererHW::DetectRedundantBufferClear(bool&, bool&, u32) { return false; }
