// What each conversion shader needs from its pipeline: the HAS_* macros of its text and the colour
// format a colour-only pipeline of it writes.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Vulkan/VKLoader.h"

namespace VKConvert {

inline bool HasStencilOutput(ShaderConvert s) {
    return s == ShaderConvert::DATM_1 || s == ShaderConvert::DATM_0 || s == ShaderConvert::DATM_1_RTA_CORRECTION ||
           s == ShaderConvert::DATM_0_RTA_CORRECTION;
}

// These shaders write unsigned integers, which Vulkan allows only into an integer attachment.
// TargetFormat must therefore give a UINT format for each shader listed here.
inline bool HasIntegerOutput(ShaderConvert s) {
    return s == ShaderConvert::RGB5A1_TO_16_BITS || s == ShaderConvert::DEPTH32_TO_16_BITS ||
           s == ShaderConvert::DEPTH32_TO_32_BITS;
}

// A shader missing from the list counts as not reading float32, so a new depth-reading conversion
// has to be added by hand.
inline bool HasFloat32Input(ShaderConvert s) {
    switch (s) {
        case ShaderConvert::DEPTH_COPY:
        case ShaderConvert::DEPTH32_TO_16_BITS:
        case ShaderConvert::DEPTH32_TO_32_BITS:
        case ShaderConvert::DEPTH32_TO_RGBA8:
        case ShaderConvert::DEPTH32_TO_RGB8:
        case ShaderConvert::DEPTH16_TO_RGB5A1:
        case ShaderConvert::DEPTH32_TO_DEPTH24:
        case ShaderConvert::PRIMID_TO_RGBA8: return true;
        default: return false;
    }
}

// DEPTH_COPY and DEPTH32_TO_DEPTH24 are in both float lists, as they read and write float depth.
inline bool HasFloat32Output(ShaderConvert s) {
    switch (s) {
        case ShaderConvert::DEPTH_COPY:
        case ShaderConvert::RGBA8_TO_DEPTH32:
        case ShaderConvert::RGBA8_TO_DEPTH24:
        case ShaderConvert::RGBA8_TO_DEPTH16:
        case ShaderConvert::RGB5A1_TO_DEPTH16:
        case ShaderConvert::DEPTH32_TO_DEPTH24: return true;
        default: return false;
    }
}

// The float test can come first because no integer-output shader is in that list. Shaders without
// a case of their own, the DATM ones included, end at RGBA8.
inline VkFormat TargetFormat(ShaderConvert s) {
    if (HasFloat32Output(s)) return VK_FORMAT_R32_SFLOAT;
    if (s == ShaderConvert::RGB5A1_TO_16_BITS || s == ShaderConvert::DEPTH32_TO_16_BITS) return VK_FORMAT_R16_UINT;
    if (s == ShaderConvert::DEPTH32_TO_32_BITS) return VK_FORMAT_R32_UINT;
    if (s == ShaderConvert::COLCLIP_INIT) return VK_FORMAT_R16G16B16A16_UNORM;
    return VK_FORMAT_R8G8B8A8_UNORM;
}

}  // namespace VKConvert
