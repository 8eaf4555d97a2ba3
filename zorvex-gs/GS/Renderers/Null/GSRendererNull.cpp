#include "GS/Renderers/Null/GSRendererNull.h"

void GSRendererNull::Draw() {}

GSTexture* GSRendererNull::GetOutput(int, float&, int&) { return nullptr; }

void GSRendererNull::VSync(u32 field, bool registers_written, bool idle_frame) {
    const u32 closures = s_device_loss_closures;
    GSRenderer::VSync(field, registers_written, idle_frame);
    // A device lost for good closed the library during the frame, this renderer with it.
    if (s_device_loss_closures != closures)
        return;
    // No draw consumes the recorded transfers here.
    m_transfer_list.clear();
}
