// Shader texts, pipeline layouts, render passes by key, samplers by selector, and every fixed pipeline
// of the utility operations.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include <cstring>
#include <optional>

#include "GS/Renderers/Vulkan/VKConvertShaders.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "bridge/HostStubs.h"
#include "common/FileSystem.h"
#include "common/Path.h"

using Vulkan::GraphicsPipelineBuilder;

namespace {

std::optional<std::string> ReadSource(const char* name, bool report = true) {
    std::optional<std::string> s = GSDevice::ReadShaderSource(name);
    if (!s.has_value() && report) Host::ReportErrorAsync("GS", fmt::format("Failed to read {}.", name));
    return s;
}

VkPipelineCache PipelineCache() {
    return g_vulkan_shader_cache ? g_vulkan_shader_cache->GetPipelineCache(true) : VK_NULL_HANDLE;
}

}  // namespace

// ---- shader texts ------------------------------------------------------------------------------------

void GSDeviceVK::AddShaderHeader(std::string& ss) const {
    ss += "#version 460 core\n";
    ss += "#extension GL_EXT_samplerless_texture_functions : require\n";
    if (!m_features.texture_barrier) ss += "#define DISABLE_TEXTURE_BARRIER 1\n";
    if (m_features.texture_barrier && m_optional_extensions.vk_ext_attachment_feedback_loop_layout &&
        !m_features.framebuffer_fetch)
        ss += "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n";
    if (m_features.rasterizer_ordered_views) {
        ss += "#extension GL_ARB_fragment_shader_interlock : require\n";
        ss += "#extension GL_ARB_shader_image_load_store : require\n";
    }
}

void GSDeviceVK::AddMacro(std::string& ss, const char* name, int value) {
    ss += "#define ";
    ss += name;
    ss += ' ';
    ss += std::to_string(value);
    ss += '\n';
}

VkShaderModule GSDeviceVK::GetUtilityVertexShader(const std::string& source, const char* replace_main) {
    std::string ss;
    AddShaderHeader(ss);
    ss += "#define VERTEX_SHADER 1\n";
    if (replace_main) ss += fmt::format("#define {} main\n", replace_main);
    ss += source;
    return g_vulkan_shader_cache->GetVertexShader(ss);
}

VkShaderModule GSDeviceVK::GetUtilityFragmentShader(const std::string& source, const char* replace_main) {
    std::string ss;
    AddShaderHeader(ss);
    ss += "#define FRAGMENT_SHADER 1\n";
    if (replace_main) ss += fmt::format("#define {} main\n", replace_main);
    ss += source;
    return g_vulkan_shader_cache->GetFragmentShader(ss);
}

// ---- layouts -------------------------------------------------------------------------------------------

bool GSDeviceVK::CreatePipelineLayouts() {
    Vulkan::DescriptorSetLayoutBuilder dslb;
    Vulkan::PipelineLayoutBuilder plb;

    dslb.SetPushFlag();
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_utility_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;
    plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 96);
    plb.AddDescriptorSet(m_utility_ds_layout);
    if ((m_utility_pipeline_layout = plb.Create(m_device)) == VK_NULL_HANDLE) return false;

    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT);
    dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if (m_features.vs_expand) dslb.AddBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
    if (m_features.vs_storage_buffer)
        dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
    if ((m_tfx_ubo_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;

    // Render-target and depth reads are input attachments where the device reads them in the pass.
    const VkDescriptorType feedback_type =
        (m_features.texture_barrier &&
         (!m_optional_extensions.vk_ext_attachment_feedback_loop_layout || m_features.framebuffer_fetch))
            ? VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT
            : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    dslb.SetPushFlag();
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(2, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(4, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_tfx_texture_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;

    if (m_features.vs_expand) plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 16);
    plb.AddDescriptorSet(m_tfx_ubo_ds_layout);
    plb.AddDescriptorSet(m_tfx_texture_ds_layout);
    return (m_tfx_pipeline_layout = plb.Create(m_device)) != VK_NULL_HANDLE;
}

// ---- render passes -------------------------------------------------------------------------------------

VkImageLayout GSDeviceVK::GetFeedbackLoopLayout() const {
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
               : VK_IMAGE_LAYOUT_GENERAL;
}

VkAccessFlags GSDeviceVK::GetFeedbackLoopInputAccessFlags() const {
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? VK_ACCESS_SHADER_READ_BIT
               : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
}

VkDependencyFlags GSDeviceVK::GetFeedbackBarrierDependencyFlags() const {
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? (VK_DEPENDENCY_BY_REGION_BIT | VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT)
               : VK_DEPENDENCY_BY_REGION_BIT;
}

VkRenderPass GSDeviceVK::GetRenderPass(VkFormat color_format, VkFormat depth_format,
                                       VkAttachmentLoadOp color_load_op, VkAttachmentStoreOp color_store_op,
                                       VkAttachmentLoadOp depth_load_op, VkAttachmentStoreOp depth_store_op,
                                       VkAttachmentLoadOp stencil_load_op, VkAttachmentStoreOp stencil_store_op,
                                       bool color_feedback_loop, bool depth_sampling) {
    RenderPassCacheKey key = {};
    key.color_format = color_format;
    key.depth_format = depth_format;
    key.color_load_op = color_load_op;
    key.color_store_op = color_store_op;
    key.depth_load_op = depth_load_op;
    key.depth_store_op = depth_store_op;
    key.stencil_load_op = stencil_load_op;
    key.stencil_store_op = stencil_store_op;
    key.color_feedback_loop = color_feedback_loop;
    key.depth_sampling = depth_sampling;
    return GetRenderPass(key.key);
}

VkRenderPass GSDeviceVK::GetRenderPass(u32 key) {
    const auto it = m_render_pass_cache.find(key);
    if (it != m_render_pass_cache.end()) return it->second;
    RenderPassCacheKey k;
    k.key = key;
    return CreateCachedRenderPass(k);
}

VkRenderPass GSDeviceVK::CreateCachedRenderPass(RenderPassCacheKey key) {
    const bool ext = m_optional_extensions.vk_ext_attachment_feedback_loop_layout;
    const bool fetch = m_features.framebuffer_fetch;
    const VkImageLayout feedback_layout = GetFeedbackLoopLayout();
    const VkAccessFlags feedback_access = GetFeedbackLoopInputAccessFlags();
    const VkDependencyFlags feedback_flags = GetFeedbackBarrierDependencyFlags();

    Vulkan::RenderPassBuilder rpb;
    const VkImageLayout color_layout =
        key.color_feedback_loop ? feedback_layout : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkImageLayout depth_layout =
        key.depth_sampling ? (m_features.depth_feedback ? feedback_layout : VK_IMAGE_LAYOUT_GENERAL)
                           : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    if (key.color_feedback_loop) {
        rpb.SetColorFeedbackBarrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, feedback_access, feedback_flags);
        if (fetch) rpb.AddSubpassFlags(VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT);
    }
    if (key.depth_sampling) {
        rpb.SetDepthFeedbackBarrier(
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, feedback_access, feedback_flags);
    }
    const bool as_input = !ext || fetch;
    if (key.color_format != VK_FORMAT_UNDEFINED) {
        rpb.AddColorAttachment(color_layout, static_cast<VkFormat>(key.color_format),
                               static_cast<VkAttachmentLoadOp>(key.color_load_op),
                               static_cast<VkAttachmentStoreOp>(key.color_store_op), key.color_feedback_loop, as_input,
                               !fetch);
    }
    if (key.depth_format != VK_FORMAT_UNDEFINED) {
        rpb.AddDepthStencilAttachment(depth_layout, static_cast<VkFormat>(key.depth_format),
                                      static_cast<VkAttachmentLoadOp>(key.depth_load_op),
                                      static_cast<VkAttachmentStoreOp>(key.depth_store_op),
                                      static_cast<VkAttachmentLoadOp>(key.stencil_load_op),
                                      static_cast<VkAttachmentStoreOp>(key.stencil_store_op), key.depth_sampling,
                                      as_input, !fetch);
    }
    const VkRenderPass rp = rpb.Create(m_device);
    m_render_pass_cache.emplace(key.key, rp);
    return rp;
}

VkRenderPass GSDeviceVK::GetRenderPassForRestarting(VkRenderPass pass) {
    for (const auto& [key, rp] : m_render_pass_cache) {
        if (rp != pass) continue;
        RenderPassCacheKey k;
        k.key = key;
        if (k.color_load_op != VK_ATTACHMENT_LOAD_OP_CLEAR && k.depth_load_op != VK_ATTACHMENT_LOAD_OP_CLEAR &&
            k.stencil_load_op != VK_ATTACHMENT_LOAD_OP_CLEAR)
            return pass;
        if (k.color_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR) k.color_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
        if (k.depth_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR) k.depth_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
        if (k.stencil_load_op == VK_ATTACHMENT_LOAD_OP_CLEAR) k.stencil_load_op = VK_ATTACHMENT_LOAD_OP_LOAD;
        return GetRenderPass(k.key);
    }
    return pass;
}

bool GSDeviceVK::CreateRenderPasses() {
    const VkFormat D = LookupDepthFormat();
    const VkAttachmentLoadOp date_stencil_load =
        m_features.stencil_buffer ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    for (u32 rt = 0; rt < 2; rt++)
        for (u32 ds = 0; ds < 2; ds++)
            for (u32 colclip = 0; colclip < 2; colclip++)
                for (u32 date = 0; date < 2; date++)
                    for (u32 fbl = 0; fbl < 2; fbl++)
                        for (u32 dsp = 0; dsp < 2; dsp++)
                            for (u32 rt_op = 0; rt_op < 3; rt_op++)
                                for (u32 ds_op = 0; ds_op < 3; ds_op++) {
                                    const VkFormat cf = rt ? (colclip ? VK_FORMAT_R16G16B16A16_UNORM
                                                                      : VK_FORMAT_R8G8B8A8_UNORM)
                                                           : VK_FORMAT_UNDEFINED;
                                    const VkRenderPass rp = GetRenderPass(
                                        cf, ds ? D : VK_FORMAT_UNDEFINED,
                                        rt ? static_cast<VkAttachmentLoadOp>(rt_op) : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                        rt ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                        ds ? static_cast<VkAttachmentLoadOp>(ds_op) : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                        ds ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                        (ds && date) ? date_stencil_load : VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                        VK_ATTACHMENT_STORE_OP_DONT_CARE, fbl != 0, dsp != 0);
                                    if (!rp) return false;
                                    m_tfx_render_passes[rt][ds][colclip][date][fbl][dsp][rt_op][ds_op] = rp;
                                }

    const u32 d = static_cast<u32>(D) << 8;
    const struct {
        VkRenderPass* member;
        u32 key;
    } fixed[] = {
        {&m_utility_color_render_pass_load, 0x01B00025},
        {&m_utility_color_render_pass_clear, 0x01B10025},
        {&m_utility_color_render_pass_discard, 0x01B20025},
        {&m_utility_depth_render_pass_load, d | 0x01860000},
        {&m_utility_depth_render_pass_clear, d | 0x018E0000},
        {&m_utility_depth_render_pass_discard, d | 0x01960000},
        {&m_date_setup_render_pass, d | (m_features.stencil_buffer ? 0x00400000u : 0x01800000u)},
    };
    for (const auto& f : fixed) {
        if ((*f.member = GetRenderPass(f.key)) == VK_NULL_HANDLE) return false;
    }
    return true;
}

// ---- samplers ------------------------------------------------------------------------------------------

VkSamplerCreateInfo GSDeviceVK::GetSamplerCreateInfo(u32 selector) {
    const u32 key = selector & 0xff;
    const bool tau = key & 1, tav = key & 2, biln = key & 4, lodclamp = key & 0x40;
    const u32 triln = (key >> 3) & 7;
    const VkFilter mag = biln ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    const VkFilter min = (triln <= 1) ? mag : (triln >= 4 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    VkSamplerCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ci.magFilter = mag;
    ci.minFilter = min;
    ci.mipmapMode = (triln == 3 || triln == 5) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = tau ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.addressModeV = tav ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.mipLodBias = 0.0f;
    ci.minLod = 0.0f;
    ci.maxLod = (lodclamp || triln <= 1) ? 0.25f : 1000.0f;
    ci.anisotropyEnable = VK_FALSE;
    ci.maxAnisotropy = 1.0f;
    ci.compareEnable = VK_FALSE;
    ci.compareOp = VK_COMPARE_OP_ALWAYS;
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    return ci;
}

VkSampler GSDeviceVK::GetSampler(u32 selector) {
    const u32 key = selector & 0xff;
    const auto it = m_samplers.find(key);
    if (it != m_samplers.end()) return it->second;

    const VkSamplerCreateInfo ci = GetSamplerCreateInfo(key);
    VkSampler sampler = VK_NULL_HANDLE;
    const VkResult res = vkCreateSampler(m_device, &ci, nullptr, &sampler);
    if (res != VK_SUCCESS) Vulkan::LogVulkanResult("GetSampler", res, "vkCreateSampler() failed: ");
    m_samplers.emplace(key, sampler);
    return sampler;
}

void GSDeviceVK::ClearSamplerCache() {
    EndRenderPass();
    if (!m_device_lost) ExecuteCommandBuffer(GetWaitType(true, g_vk_device_options.spin_cpu_during_readbacks));
    for (auto& [key, sampler] : m_samplers)
        if (sampler) vkDestroySampler(m_device, sampler, nullptr);
    m_samplers.clear();
    m_point_sampler = GetSampler(0);
    m_linear_sampler = GetSampler(4);
    m_tfx_sampler = m_point_sampler;
    m_utility_sampler = m_point_sampler;
    m_tfx_sampler_sel = 0;
}

// ---- persistent descriptor set -------------------------------------------------------------------------

bool GSDeviceVK::CreatePersistentDescriptorSets() {
    m_tfx_ubo_descriptor_set = AllocatePersistentDescriptorSet(m_tfx_ubo_ds_layout);
    if (!m_tfx_ubo_descriptor_set) return false;
    Vulkan::DescriptorSetUpdateBuilder dsub;
    dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                  m_vertex_uniform_stream_buffer.GetBuffer(), 0, 48);
    dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                  m_fragment_uniform_stream_buffer.GetBuffer(), 0, 272);
    if (m_features.vs_expand)
        dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                      m_vertex_stream_buffer.GetBuffer(), 0, VERTEX_BUFFER_SIZE);
    if (m_features.vs_storage_buffer)
        dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                      m_vertex_index_stream_buffer.GetBuffer(), 0, INDEX_BUFFER_SIZE);
    dsub.Update(m_device);
    return true;
}

// ---- utility pipelines ---------------------------------------------------------------------------------

void GSDeviceVK::InitUtilityPipelineBuilder(GraphicsPipelineBuilder& gpb) const {
    gpb.Clear();
    if (m_features.provoking_vertex_last) gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
    gpb.AddVertexBuffer(0, 32);
    gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
    gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
    gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    gpb.SetPipelineLayout(m_utility_pipeline_layout);
    gpb.SetDynamicViewportAndScissorState();
    gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
    gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
    gpb.SetNoCullRasterizationState();
    gpb.SetNoBlendingState();
}

bool GSDeviceVK::CompileConvertPipelines() {
    std::optional<std::string> src = ReadSource("shaders/vulkan/convert.glsl");
    if (!src) return false;
    m_convert_source = std::move(*src);
    const VkShaderModule vs = GetUtilityVertexShader(m_convert_source);
    if (!vs) return false;

    const VkFormat D = LookupDepthFormat();
    GraphicsPipelineBuilder gpb;
    InitUtilityPipelineBuilder(gpb);
    gpb.SetVertexShader(vs);
    bool ok = true;
    m_convert.assign(ShaderConvertSelector::NUM_TOTAL_SHADERS, VK_NULL_HANDLE);
    for (u32 i = 0; i < ShaderConvertSelector::NUM_TOTAL_SHADERS && ok; i++) {
        const ShaderConvertSelector sel = ShaderConvertSelector::SHADERS[i];
        const ShaderConvert shader = sel.GetShader();
        VkRenderPass rp;
        if (VKConvert::HasStencilOutput(shader)) {
            rp = m_date_setup_render_pass;
            const VkStencilOpState sos = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP,
                                          VK_COMPARE_OP_ALWAYS, 1u, 1u, 1u};
            gpb.SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
            gpb.SetStencilState(true, sos, sos);
        } else if (sel.GetDepthOutput()) {
            rp = GetRenderPass(static_cast<u32>(D) << 8 | 0x01820000u);
            gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
            gpb.SetNoStencilState();
        } else {
            rp = GetRenderPass(static_cast<u32>(VKConvert::TargetFormat(shader)) | 0x01820000u);
            gpb.SetNoDepthTestState();
            gpb.SetNoStencilState();
        }
        if (!rp) {
            ok = false;
            break;
        }
        gpb.SetRenderPass(rp, 0);
        gpb.SetColorWriteMask(0, sel.GetWriteMask());

        std::string ps;
        AddMacro(ps, "PRIMID_MAX", 0xFFFFFF);
        AddMacro(ps, "PRIMID_MIN", -1);
        AddMacro(ps, "HAS_BILN", sel.GetBilinear());
        AddMacro(ps, "HAS_STENCIL_OUTPUT", VKConvert::HasStencilOutput(shader));
        AddMacro(ps, "HAS_INTEGER_OUTPUT", VKConvert::HasIntegerOutput(shader));
        AddMacro(ps, "HAS_DEPTH_OUTPUT", sel.GetDepthOutput());
        AddMacro(ps, "HAS_FLOAT32_INPUT", VKConvert::HasFloat32Input(shader));
        AddMacro(ps, "HAS_FLOAT32_OUTPUT", VKConvert::HasFloat32Output(shader));
        ps += m_convert_source;
        const VkShaderModule fs = GetUtilityFragmentShader(ps, ShaderEntryPoint(shader));
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_convert[i] = gpb.Create(m_device, PipelineCache(), false);
        ok = m_convert[i] != VK_NULL_HANDLE;

        // The colour-clip draws run inside hardware-draw render passes, so they get pipelines for those.
        if (ok && (shader == ShaderConvert::COLCLIP_INIT || shader == ShaderConvert::COLCLIP_RESOLVE)) {
            const u32 colclip = shader == ShaderConvert::COLCLIP_INIT ? 1 : 0;
            for (u32 ds = 0; ds < 2 && ok; ds++)
                for (u32 fb = 0; fb < 2 && ok; fb++) {
                    gpb.SetRenderPass(m_tfx_render_passes[1][ds][colclip][0][fb][0][VK_ATTACHMENT_LOAD_OP_DONT_CARE]
                                                         [VK_ATTACHMENT_LOAD_OP_DONT_CARE],
                                      0);
                    VkPipeline& p = colclip ? m_colclip_setup_pipelines[ds][fb] : m_colclip_finish_pipelines[ds][fb];
                    p = gpb.Create(m_device, PipelineCache(), false);
                    ok = p != VK_NULL_HANDLE;
                }
        }
        vkDestroyShaderModule(m_device, fs, nullptr);
    }

    // Destination-alpha set-up onto the primitive-ID image.
    for (u32 ds = 0; ds < 2 && ok; ds++)
        for (u32 clear = 0; clear < 2 && ok; clear++) {
            const u32 key = static_cast<u32>(VK_FORMAT_R32_SFLOAT) | 0x00020000u |
                            (ds ? (static_cast<u32>(D) << 8 | (clear ? 0x1u : 0x0u) << 19) : 0x00300000u) |
                            0x01800000u;
            m_date_image_setup_render_passes[ds][clear] = GetRenderPass(key);
            ok = m_date_image_setup_render_passes[ds][clear] != VK_NULL_HANDLE;
        }
    for (u32 datm = 0; datm < 4 && ok; datm++) {
        std::string ps;
        AddMacro(ps, "PRIMID_MAX", 0xFFFFFF);
        AddMacro(ps, "PRIMID_MIN", -1);
        ps += m_convert_source;
        const std::string entry = fmt::format("ps_primid_image_init_{}", datm);
        const VkShaderModule fs = GetUtilityFragmentShader(ps, entry.c_str());
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetPipelineLayout(m_utility_pipeline_layout);
        gpb.SetFragmentShader(fs);
        gpb.SetNoDepthTestState();
        gpb.SetNoStencilState();
        gpb.ClearBlendAttachments();
        gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                               VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
        for (u32 ds = 0; ds < 2 && ok; ds++) {
            gpb.SetRenderPass(m_date_image_setup_render_passes[ds][0], 0);
            m_date_image_setup_pipelines[ds][datm] = gpb.Create(m_device, PipelineCache(), false);
            ok = m_date_image_setup_pipelines[ds][datm] != VK_NULL_HANDLE;
        }
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    vkDestroyShaderModule(m_device, vs, nullptr);
    return ok;
}

bool GSDeviceVK::CompilePresentPipelines() {
    // Without a swap chain the present passes target the colour format.
    m_swap_chain_render_pass = GetRenderPass(static_cast<u32>(VK_FORMAT_R8G8B8A8_UNORM) | 0x01800000u);
    if (!m_swap_chain_render_pass) return false;
    const std::optional<std::string> src = ReadSource("shaders/vulkan/present.glsl");
    if (!src) return false;
    const VkShaderModule vs = GetUtilityVertexShader(*src);
    if (!vs) return false;
    GraphicsPipelineBuilder gpb;
    InitUtilityPipelineBuilder(gpb);
    gpb.SetVertexShader(vs);
    gpb.SetNoDepthTestState();
    gpb.SetNoStencilState();
    gpb.SetRenderPass(m_swap_chain_render_pass, 0);
    bool ok = true;
    for (u32 i = 0; i < 8 && ok; i++) {
        const VkShaderModule fs = GetUtilityFragmentShader(*src, ShaderEntryPoint(static_cast<PresentShader>(i)));
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_present[i] = gpb.Create(m_device, PipelineCache(), false);
        ok = m_present[i] != VK_NULL_HANDLE;
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    vkDestroyShaderModule(m_device, vs, nullptr);
    return ok;
}

namespace {
// A set of utility pipelines from one source on the utility colour pass: entry i renamed to main.
template <size_t N>
bool CompileSet(GSDeviceVK* dev, const char* file, const char* entry_format, std::array<VkPipeline, N>& out,
                const std::function<void(GraphicsPipelineBuilder&)>& extra) {
    const std::optional<std::string> src = ReadSource(file);
    if (!src) return false;
    const VkShaderModule vs = dev->GetUtilityVertexShader(*src);
    if (!vs) return false;
    GraphicsPipelineBuilder gpb;
    dev->InitUtilityPipelineBuilder(gpb);
    gpb.SetVertexShader(vs);
    gpb.SetNoDepthTestState();
    gpb.SetRenderPass(dev->GetRenderPass(0x01800025u), 0);
    extra(gpb);
    bool ok = true;
    for (size_t i = 0; i < N && ok; i++) {
        const std::string entry = fmt::format(fmt::runtime(entry_format), i);
        const VkShaderModule fs = dev->GetUtilityFragmentShader(*src, entry.c_str());
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        out[i] = gpb.Create(dev->GetDevice(), PipelineCache(), false);
        ok = out[i] != VK_NULL_HANDLE;
        vkDestroyShaderModule(dev->GetDevice(), fs, nullptr);
    }
    vkDestroyShaderModule(dev->GetDevice(), vs, nullptr);
    return ok;
}
}  // namespace

bool GSDeviceVK::CompileInterlacePipelines() {
    return CompileSet(this, "shaders/vulkan/interlace.glsl", "ps_main{}", m_interlace, [](GraphicsPipelineBuilder&) {});
}

bool GSDeviceVK::CompileMergePipelines() {
    return CompileSet(this, "shaders/vulkan/merge.glsl", "ps_main{}", m_merge, [](GraphicsPipelineBuilder& gpb) {
        gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                               VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xf);
    });
}

bool GSDeviceVK::CompilePostProcessingPipelines() {
    const VkRenderPass rp = GetRenderPass(0x01800025u);
    if (!rp) return false;
    GraphicsPipelineBuilder gpb;
    InitUtilityPipelineBuilder(gpb);
    gpb.SetNoDepthTestState();
    gpb.SetRenderPass(rp, 0);

    {
        const std::optional<std::string> vsrc = ReadSource("shaders/vulkan/convert.glsl");
        if (!vsrc) return false;
        const std::optional<std::string> fxaa = ReadSource("shaders/common/fxaa.fx");
        if (!fxaa) return false;
        const VkShaderModule vs = GetUtilityVertexShader(*vsrc);
        const VkShaderModule fs = GetUtilityFragmentShader("#define FXAA_GLSL_VK 1\n" + *fxaa, "ps_main");
        if (vs && fs) {
            gpb.SetVertexShader(vs);
            gpb.SetFragmentShader(fs);
            m_fxaa_pipeline = gpb.Create(m_device, PipelineCache(), false);
        }
        if (vs) vkDestroyShaderModule(m_device, vs, nullptr);
        if (fs) vkDestroyShaderModule(m_device, fs, nullptr);
        if (!m_fxaa_pipeline) return false;
    }
    {
        const std::optional<std::string> src = ReadSource("shaders/vulkan/shadeboost.glsl");
        if (!src) return false;
        const VkShaderModule vs = GetUtilityVertexShader(*src);
        const VkShaderModule fs = GetUtilityFragmentShader(*src);
        if (vs && fs) {
            gpb.SetVertexShader(vs);
            gpb.SetFragmentShader(fs);
            m_shadeboost_pipeline = gpb.Create(m_device, PipelineCache(), false);
        }
        if (vs) vkDestroyShaderModule(m_device, vs, nullptr);
        if (fs) vkDestroyShaderModule(m_device, fs, nullptr);
        if (!m_shadeboost_pipeline) return false;
    }
    return true;
}

bool GSDeviceVK::CompileCASPipelines() {
    const VkRenderPass rp = GetRenderPass(0x01820025u);
    if (!rp) return false;
    std::optional<std::string> cas = ReadSource("shaders/vulkan/cas.glsl", false);
    if (!cas || !GetCASShaderSource(&*cas)) return false;
    const VkShaderModule vs = GetUtilityVertexShader(m_convert_source);
    if (!vs) return false;
    GraphicsPipelineBuilder gpb;
    InitUtilityPipelineBuilder(gpb);
    gpb.SetNoDepthTestState();
    gpb.SetRenderPass(rp, 0);
    gpb.SetVertexShader(vs);
    bool ok = true;
    for (u32 n = 0; n < 2 && ok; n++) {
        std::string ps;
        AddMacro(ps, "CAS_SHARPEN_ONLY", static_cast<int>(n));
        ps += *cas;
        const VkShaderModule fs = GetUtilityFragmentShader(ps);
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_cas_pipelines[n] = gpb.Create(m_device, PipelineCache(), false);
        ok = m_cas_pipelines[n] != VK_NULL_HANDLE;
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    vkDestroyShaderModule(m_device, vs, nullptr);
    if (ok) m_features.cas_sharpening = true;
    return ok;
}
