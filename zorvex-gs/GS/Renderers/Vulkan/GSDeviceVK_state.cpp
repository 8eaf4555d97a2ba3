// The device's bound state: what is bound on the current draw command buffer, so a texture being
// destroyed can leave every binding that still names it.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"

void GSDeviceVK::UnbindTexture(GSTextureVK* tex) {
    if (!tex) return;
    if (m_current_render_target == tex || m_current_depth_target == tex) {
        // The open pass still writes the texture: it must end before the image may go.
        EndRenderPass();
        m_current_framebuffer = VK_NULL_HANDLE;
        m_current_render_target = nullptr;
        m_current_depth_target = nullptr;
    }
}
