// Clears spread over several draws. Until their detection is built no draw starts, continues or
// rewrites one.
#include "GS/Renderers/HW/GSRendererHW.h"

bool GSRendererHW::ContinueSplitClear() { return false; }

void GSRendererHW::FinishSplitClear() { m_split_page_count = 0; }

bool GSRendererHW::DetectStripedDoubleClear(bool&, bool&) { return false; }

bool GSRendererHW::DetectDoubleHalfClear(bool&, bool&) { return false; }
