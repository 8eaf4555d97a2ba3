#include "GS/Renderers/HW/GSRendererHW.h"

bool GSRendererHW::s_nativeres = false;
