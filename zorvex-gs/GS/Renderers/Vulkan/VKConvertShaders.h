// The fixed conversion shaders of the convert pipelines: their entry points, the macros each needs and
// the colour format each writes, and the 73 selectors in pipeline order.
#pragma once

#include "GS/Renderers/Vulkan/VKLoader.h"
#include "common/Types.h"

#include <array>

namespace VKConvert {

enum class Shader : u8 {
    COPY, DEPTH_COPY, RGB5A1_TO_16_BITS, DATM_1, DATM_0, DATM_1_RTA_CORRECTION, DATM_0_RTA_CORRECTION,
    COLCLIP_INIT, COLCLIP_RESOLVE, RTA_CORRECTION, RTA_DECORRECTION, TRANSPARENCY_FILTER, DEPTH32_TO_16_BITS,
    DEPTH32_TO_32_BITS, DEPTH32_TO_RGBA8, DEPTH32_TO_RGB8, DEPTH16_TO_RGB5A1, RGBA8_TO_DEPTH32, RGBA8_TO_DEPTH24,
    RGBA8_TO_DEPTH16, RGB5A1_TO_DEPTH16, DEPTH32_TO_DEPTH24, PRIMID_TO_RGBA8, DOWNSAMPLE_COPY, RGBA_TO_8I,
    RGB5A1_TO_8I, CLUT_4, CLUT_8, YUV, Count
};

struct Selector {
    Shader shader;
    u8 write_mask;
    bool depth_output;
    bool bilinear;
};

constexpr u32 NUM_REMAPPED_SHADERS = 41;
constexpr u32 NUM_TOTAL_SHADERS = 73;

constexpr std::array<Selector, NUM_TOTAL_SHADERS> MakeShaders() {
    std::array<Selector, NUM_TOTAL_SHADERS> s{};
    u32 i = 0;
    const auto add = [&](Shader sh, u8 mask = 15, bool dout = false, bool biln = false) { s[i++] = {sh, mask, dout, biln}; };
    add(Shader::DEPTH_COPY);
    add(Shader::DEPTH_COPY, 15, true);
    add(Shader::RGB5A1_TO_16_BITS);
    add(Shader::DATM_1);
    add(Shader::DATM_0);
    add(Shader::DATM_1_RTA_CORRECTION);
    add(Shader::DATM_0_RTA_CORRECTION);
    add(Shader::COLCLIP_INIT);
    add(Shader::COLCLIP_RESOLVE);
    add(Shader::RTA_DECORRECTION);
    add(Shader::TRANSPARENCY_FILTER);
    add(Shader::DEPTH32_TO_16_BITS);
    add(Shader::DEPTH32_TO_32_BITS);
    add(Shader::DEPTH32_TO_RGBA8);
    add(Shader::DEPTH32_TO_RGB8, 7);
    add(Shader::DEPTH16_TO_RGB5A1);
    for (Shader sh : {Shader::RGBA8_TO_DEPTH32, Shader::RGBA8_TO_DEPTH24, Shader::RGBA8_TO_DEPTH16,
                      Shader::RGB5A1_TO_DEPTH16}) {
        add(sh);
        add(sh, 15, true);
        add(sh, 15, false, true);
        add(sh, 15, true, true);
    }
    add(Shader::DEPTH32_TO_DEPTH24);
    add(Shader::DEPTH32_TO_DEPTH24, 15, true);
    add(Shader::PRIMID_TO_RGBA8);
    add(Shader::DOWNSAMPLE_COPY);
    add(Shader::RGBA_TO_8I);
    add(Shader::RGB5A1_TO_8I);
    add(Shader::CLUT_4);
    add(Shader::CLUT_8);
    add(Shader::YUV);
    for (u8 m = 0; m < 16; m++) add(Shader::COPY, m);
    for (u8 m = 0; m < 16; m++) add(Shader::RTA_CORRECTION, m);
    return s;
}
inline constexpr std::array<Selector, NUM_TOTAL_SHADERS> SHADERS = MakeShaders();
static_assert(SHADERS[NUM_REMAPPED_SHADERS].shader == Shader::COPY && SHADERS[NUM_REMAPPED_SHADERS - 1].shader == Shader::YUV);

inline const char* EntryPoint(Shader s) {
    static constexpr const char* names[] = {
        "ps_copy", "ps_depth_copy", "ps_convert_rgb5a1_16bits", "ps_datm1", "ps_datm0", "ps_datm1_rta_correction",
        "ps_datm0_rta_correction", "ps_colclip_init", "ps_colclip_resolve", "ps_rta_correction",
        "ps_rta_decorrection", "ps_filter_transparency", "ps_convert_depth32_32bits", "ps_convert_depth32_32bits",
        "ps_convert_depth32_rgba8", "ps_convert_depth32_rgba8", "ps_convert_depth16_rgb5a1",
        "ps_convert_rgba8_depth32", "ps_convert_rgba8_depth24", "ps_convert_rgba8_depth16",
        "ps_convert_rgb5a1_depth16", "ps_convert_depth32_depth24", "ps_convert_primid_rgba8", "ps_downsample_copy",
        "ps_convert_rgba_8i", "ps_convert_rgb5a1_8i", "ps_convert_clut_4", "ps_convert_clut_8", "ps_yuv"};
    const u32 i = static_cast<u32>(s);
    return i < std::size(names) ? names[i] : "ShaderConvertUnknownShader";
}

inline bool HasStencilOutput(Shader s) {
    return s == Shader::DATM_1 || s == Shader::DATM_0 || s == Shader::DATM_1_RTA_CORRECTION ||
           s == Shader::DATM_0_RTA_CORRECTION;
}
inline bool HasIntegerOutput(Shader s) {
    return s == Shader::RGB5A1_TO_16_BITS || s == Shader::DEPTH32_TO_16_BITS || s == Shader::DEPTH32_TO_32_BITS;
}
inline bool HasFloat32Input(Shader s) {
    switch (s) {
        case Shader::DEPTH_COPY: case Shader::DEPTH32_TO_16_BITS: case Shader::DEPTH32_TO_32_BITS:
        case Shader::DEPTH32_TO_RGBA8: case Shader::DEPTH32_TO_RGB8: case Shader::DEPTH16_TO_RGB5A1:
        case Shader::DEPTH32_TO_DEPTH24: case Shader::PRIMID_TO_RGBA8: return true;
        default: return false;
    }
}
inline bool HasFloat32Output(Shader s) {
    switch (s) {
        case Shader::DEPTH_COPY: case Shader::RGBA8_TO_DEPTH32: case Shader::RGBA8_TO_DEPTH24:
        case Shader::RGBA8_TO_DEPTH16: case Shader::RGB5A1_TO_DEPTH16: case Shader::DEPTH32_TO_DEPTH24: return true;
        default: return false;
    }
}
// The colour format a colour-only convert pipeline writes.
inline VkFormat TargetFormat(Shader s) {
    if (HasFloat32Output(s)) return VK_FORMAT_R32_SFLOAT;
    if (s == Shader::RGB5A1_TO_16_BITS || s == Shader::DEPTH32_TO_16_BITS) return VK_FORMAT_R16_UINT;
    if (s == Shader::DEPTH32_TO_32_BITS) return VK_FORMAT_R32_UINT;
    if (s == Shader::COLCLIP_INIT) return VK_FORMAT_R16G16B16A16_UNORM;
    return VK_FORMAT_R8G8B8A8_UNORM;
}

}  // namespace VKConvert
