#include "GS/Renderers/Vulkan/GSDeviceVK.h"

std::vector<GSAdapterInfo> GSDeviceVK::GetAdapterInfo() { return {}; }

// No instance can be made yet: every open fails here, before any window is touched.
bool GSDeviceVK::Create(GSVSyncMode vsync_mode, bool allow_present_throttle) {
    GSDevice::Create(vsync_mode, allow_present_throttle);
    return false;
}
