// Drawing small primitives on the CPU into GS memory. Until it is built no draw is drawn there.
#include "GS/Renderers/HW/GSRendererHW.h"

bool GSRendererHW::CanUseSwPrimRender(bool, bool, bool) { return false; }

bool isa_native::GSRendererHWFunctions::SwPrimRender(GSRendererHW&, bool, bool) { return false; }

void isa_native::GSRendererHWPopulateFunctions(GSRendererHW& renderer) {
    renderer.m_sw_prim_render = &GSRendererHWFunctions::SwPrimRender;
}
