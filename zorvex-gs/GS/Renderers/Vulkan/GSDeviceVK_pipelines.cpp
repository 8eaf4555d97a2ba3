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

// Loads one shader text by its path and returns an empty optional when it cannot be read. With
// report left at true the failure also raises a message through the host; CompileCASPipelines
// passes false, so a missing text there makes that step return false without a message.
std::optional<std::string> ReadSource(const char* name, bool report = true) {
    std::optional<std::string> s = GSDevice::ReadShaderSource(name);
    if (!s.has_value() && report) Host::ReportErrorAsync("GS", fmt::format("Failed to read {}.", name));
    return s;
}

}  // namespace

// ---- shader texts ------------------------------------------------------------------------------------

void GSDeviceVK::AddShaderHeader(std::string& ss) const {
    // GLSL allows nothing but comments and white space before #version, so this header has to be
    // the first text of a shader. Callers append the stage define, the macros and the source after
    // it, which also means the sources cannot carry a #version of their own.
    ss += "#version 460 core\n";
    ss += "#extension GL_EXT_samplerless_texture_functions : require\n";
    if (!m_features.texture_barrier) ss += "#define DISABLE_TEXTURE_BARRIER 1\n";
    // The three conditions here must stay in step with the choice of feedback_type in
    // CreatePipelineLayouts. The shader gets this define exactly when a device with texture
    // barriers binds the target as a sampled image; otherwise a barrier device reads it as an
    // input attachment, and the declarations in the shader have to match the descriptor type.
    if (m_features.texture_barrier && m_optional_extensions.vk_ext_attachment_feedback_loop_layout &&
        !m_features.framebuffer_fetch)
        ss += "#define HAS_FEEDBACK_LOOP_LAYOUT 1\n";
    if (m_features.rasterizer_ordered_views) {
        ss += "#extension GL_ARB_fragment_shader_interlock : require\n";
        ss += "#extension GL_ARB_shader_image_load_store : require\n";
    }
}

// Appends one define line, so AddMacro(ss, "HAS_BILN", 1) adds "#define HAS_BILN 1" and a line
// feed. The value is a signed int, which is why -1 can be passed for PRIMID_MIN.
void GSDeviceVK::AddMacro(std::string& ss, const char* name, int value) {
    ss += "#define ";
    ss += name;
    ss += ' ';
    ss += std::to_string(value);
    ss += '\n';
}

// Builds header, stage define, optional rename and source, in that order, and asks the shader
// cache for a module. The rename lets one file hold many entry points: with "ps_main2" the text
// gets "#define ps_main2 main", so that function becomes main. With a null replace_main the source
// must define main itself. The callers here destroy the returned module once their pipelines
// exist.
VkShaderModule GSDeviceVK::GetUtilityVertexShader(const std::string& source, const char* replace_main) {
    std::string ss;
    AddShaderHeader(ss);
    ss += "#define VERTEX_SHADER 1\n";
    if (replace_main) ss += fmt::format("#define {} main\n", replace_main);
    ss += source;
    return g_vulkan_shader_cache->GetVertexShader(ss);
}

// Does the same as GetUtilityVertexShader for the fragment stage. Callers that need extra macros
// put them in front of the source they pass in, not in front of the result, so that they land
// after the #version line.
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

    // Push descriptors are written straight into the command buffer, so no set is allocated for
    // this layout. The flag is set again before each push layout below, and binding 0 is added
    // anew each time: the code relies on Create leaving the builder empty.
    dslb.SetPushFlag();
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_utility_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;
    // The range is visible to both stages and covers 96 bytes, within the 128 bytes that Vulkan
    // guarantees. The words layout below repeats the same range and differs in its second texture
    // binding.
    plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 96);
    plb.AddDescriptorSet(m_utility_ds_layout);
    if ((m_utility_pipeline_layout = plb.Create(m_device)) == VK_NULL_HANDLE) return false;

    dslb.SetPushFlag();
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_words_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;
    plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 96);
    plb.AddDescriptorSet(m_words_ds_layout);
    if ((m_words_pipeline_layout = plb.Create(m_device)) == VK_NULL_HANDLE) return false;

    // No push flag here: this set is allocated once and written in CreatePersistentDescriptorSets.
    // Its uniform buffers are dynamic, so a draw can move to new constants by passing other
    // offsets when it binds the set instead of writing the descriptors again.
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT);
    dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    // Bindings 2 and 3 exist only when their feature is on. CreatePersistentDescriptorSets tests
    // the same two flags before it writes them, because writing a binding that the layout lacks is
    // invalid; change both places together.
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
    // Bindings 2 and 4 take feedback_type, while the others have fixed types. Since this is a push
    // layout, the code that pushes textures must use the same descriptor type for those two as was
    // chosen above for the device.
    dslb.SetPushFlag();
    dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(2, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(4, feedback_type, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    dslb.AddBinding(6, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
    if ((m_tfx_texture_ds_layout = dslb.Create(m_device)) == VK_NULL_HANDLE) return false;

    // The order of the two AddDescriptorSet calls gives the set numbers the shaders use: uniform
    // and storage buffers are set 0, textures are set 1. The vertex push constants are declared
    // only for devices that expand vertices in the shader.
    if (m_features.vs_expand) plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 16);
    plb.AddDescriptorSet(m_tfx_ubo_ds_layout);
    plb.AddDescriptorSet(m_tfx_texture_ds_layout);
    return (m_tfx_pipeline_layout = plb.Create(m_device)) != VK_NULL_HANDLE;
}

// ---- render passes -------------------------------------------------------------------------------------

VkImageLayout GSDeviceVK::GetFeedbackLoopLayout() const {
    // This condition, also used by the next two methods, picks one of two ways to read a target
    // while drawing to it. With the feedback loop extension and no framebuffer fetch the target is
    // sampled in its dedicated layout. Otherwise it is read as an input attachment in the GENERAL
    // layout, which permits attachment and shader access together. Layout, access mask and
    // dependency flags must all come from the same way.
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
               : VK_IMAGE_LAYOUT_GENERAL;
}

VkAccessFlags GSDeviceVK::GetFeedbackLoopInputAccessFlags() const {
    // Sampling a target counts as a shader read, while reading it through an input attachment has
    // an access bit of its own. A barrier with the wrong bit would not make the colour writes
    // visible to the read.
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? VK_ACCESS_SHADER_READ_BIT
               : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
}

VkDependencyFlags GSDeviceVK::GetFeedbackBarrierDependencyFlags() const {
    // Vulkan requires a barrier recorded inside a render pass to use the same dependency flags as
    // the subpass self-dependency. CreateCachedRenderPass declares the dependency with this value,
    // so code that records feedback barriers has to take its flags from here too.
    return (m_optional_extensions.vk_ext_attachment_feedback_loop_layout && !m_features.framebuffer_fetch)
               ? (VK_DEPENDENCY_BY_REGION_BIT | VK_DEPENDENCY_FEEDBACK_LOOP_BIT_EXT)
               : VK_DEPENDENCY_BY_REGION_BIT;
}

VkRenderPass GSDeviceVK::GetRenderPass(VkFormat color_format, VkFormat depth_format,
                                       VkAttachmentLoadOp color_load_op, VkAttachmentStoreOp color_store_op,
                                       VkAttachmentLoadOp depth_load_op, VkAttachmentStoreOp depth_store_op,
                                       VkAttachmentLoadOp stencil_load_op, VkAttachmentStoreOp stencil_store_op,
                                       bool color_feedback_loop, bool depth_sampling) {
    // The key starts at zero so that bits outside the named fields are equal for equal requests;
    // otherwise the same description could miss the cache and create a second pass. The work is
    // then left to the overload that takes the packed key.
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

// Looks the packed key up and creates the pass on a miss. Callers may pass a literal key: the
// colour format sits in the low byte, the depth format is shifted left by 8, and the load and
// store choices lie above them. VK_FORMAT_UNDEFINED is 0, so an empty format byte means that
// attachment is absent.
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
    // A colour target that is also read needs the feedback layout for the whole pass. A plain
    // target keeps the attachment layout, in which the shader may not read it.
    const VkImageLayout color_layout =
        key.color_feedback_loop ? feedback_layout : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Depth that is sampled can be in one of two situations. Where the device supports depth
    // feedback it shares the layout of the colour loop; otherwise GENERAL allows the texture read
    // and the depth test on the same image.
    const VkImageLayout depth_layout =
        key.depth_sampling ? (m_features.depth_feedback ? feedback_layout : VK_IMAGE_LAYOUT_GENERAL)
                           : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    // A pipeline barrier inside a render pass is allowed only if the subpass declares a dependency
    // on itself. This one makes colour writes visible to reads in later fragment shaders, which is
    // what lets a draw read the result of the draw before it.
    if (key.color_feedback_loop) {
        rpb.SetColorFeedbackBarrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, feedback_access, feedback_flags);
        // With framebuffer fetch the ordering comes from the rasterizer instead of from barriers.
        // This subpass flag has to be paired with the blend state flag that CreateTFXPipeline adds
        // for colour feedback.
        if (fetch) rpb.AddSubpassFlags(VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT);
    }
    // Depth is written in the early or the late fragment tests, so both stages are the source of
    // this dependency. Naming only one would leave writes made in the other without ordering
    // against the shader read.
    if (key.depth_sampling) {
        rpb.SetDepthFeedbackBarrier(
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, feedback_access, feedback_flags);
    }
    // This is the negation of the condition in GetFeedbackLoopLayout: targets become input
    // attachments where the dedicated layout is not in use. It is passed together with the
    // feedback flag of each attachment.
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
    // The result is stored even when creation returned null, so a later request with the same key
    // gets null at once and does not try again.
    m_render_pass_cache.emplace(key.key, rp);
    return rp;
}

// Gives the pass to use when a pass has been interrupted and must continue: starting it again with
// a CLEAR load would wipe what was already drawn. CLEAR becomes LOAD for colour, depth and
// stencil, while formats, stores and feedback bits stay. A pass that clears nothing, or one that
// is not in the cache, comes back as it was.
VkRenderPass GSDeviceVK::GetRenderPassForRestarting(VkRenderPass pass) {
    // The cache maps key to pass, so finding the key for a handle is a linear search. The
    // GetRenderPass call at the end of the body can insert into this same map, which would disturb
    // the iteration if the loop did not return straight after it.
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
    // Destination alpha draws test the stencil that an earlier pass prepared, so it must be
    // loaded. Without a stencil buffer there is nothing to keep, and the load becomes DONT_CARE.
    const VkAttachmentLoadOp date_stencil_load =
        m_features.stencil_buffer ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    // Fills the table for all combinations, 2^6 * 3 * 3 = 576 entries. The op indices are the
    // Vulkan values 0 LOAD, 1 CLEAR and 2 DONT_CARE. Many entries share a pass through the cache:
    // with rt and ds both 0, the 36 mixes of colclip, date, rt_op and ds_op give one key for each
    // fbl and dsp pair.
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
                                    // The index order is repeated by hand in CreateTFXPipeline and
                                    // CompileConvertPipelines. Changing it here without changing
                                    // those would silently select a pass with other attachments.
                                    m_tfx_render_passes[rt][ds][colclip][date][fbl][dsp][rt_op][ds_op] = rp;
                                }

    // The depth format is known only at run time, so it is moved to its byte of the key and
    // combined with literals for the rest. The colour keys hold 0x25, which is 37,
    // VK_FORMAT_R8G8B8A8_UNORM. Their load, clear and discard forms differ only in bits 16 and 17,
    // with the values 0, 1 and 2 of the load op.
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
    // Only the low eight bits count. For example 0x2D has bits 0, 2, 3 and 5 set: U repeats, V
    // clamps, bilinear is on, and triln is (0x2D >> 3) & 7 = 5. That gives linear magnification,
    // minification and mip filtering with maxLod 1000.
    const u32 key = selector & 0xff;
    const bool tau = key & 1, tav = key & 2, biln = key & 4, lodclamp = key & 0x40;
    const u32 triln = (key >> 3) & 7;
    const VkFilter mag = biln ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    // For triln 0 or 1 minification follows the bilinear bit. From 2 up triln decides alone: 2 and
    // 3 are nearest, 4 and above linear, whatever the bilinear bit says about magnification.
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
    // A limit of 0.25 keeps sampling on level 0, since with nearest mip selection 0.25 rounds down
    // to 0. It is not 0 because a level of detail of 0 counts as magnification, and the
    // minification filter would then go unused. 1000 is in effect no limit.
    ci.maxLod = (lodclamp || triln <= 1) ? 0.25f : 1000.0f;
    ci.anisotropyEnable = VK_FALSE;
    ci.maxAnisotropy = 1.0f;
    ci.compareEnable = VK_FALSE;
    ci.compareOp = VK_COMPARE_OP_ALWAYS;
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    return ci;
}

// Returns the cached sampler for the low eight bits of the selector, creating it on first use. The
// entry is added even if creation fails, so the error is logged once and not on each draw until
// ClearSamplerCache empties the map.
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

// Samplers may still be referenced by recorded or running commands, so the open pass is ended and
// the command buffer submitted with a request to wait before anything is destroyed. On a lost
// device nothing more can be submitted, and that step is skipped.
void GSDeviceVK::ClearSamplerCache() {
    EndRenderPass();
    if (!m_device_lost) ExecuteCommandBuffer(GetWaitType(true, g_vk_device_options.spin_cpu_during_readbacks));
    for (auto& [key, sampler] : m_samplers)
        if (sampler) vkDestroySampler(m_device, sampler, nullptr);
    m_samplers.clear();
    // The handles held outside the map were just destroyed, so they are fetched again at once.
    // Selector 0 is nearest with clamping, and selector 4 sets just the bilinear bit. The current
    // sampler and m_tfx_sampler_sel are reset together, because selector 0 is the point sampler.
    m_point_sampler = GetSampler(0);
    m_linear_sampler = GetSampler(4);
    m_tfx_sampler = m_point_sampler;
    m_utility_sampler = m_point_sampler;
    m_tfx_sampler_sel = 0;
}

// ---- persistent descriptor set -------------------------------------------------------------------------

bool GSDeviceVK::CreatePersistentDescriptorSets() {
    // The layout and the four stream buffers must exist before this runs, as the set stores their
    // handles. If one of the buffers is ever created again, this set has to be written again too.
    m_tfx_ubo_descriptor_set = AllocatePersistentDescriptorSet(m_tfx_ubo_ds_layout);
    if (!m_tfx_ubo_descriptor_set) return false;
    Vulkan::DescriptorSetUpdateBuilder dsub;
    // For a dynamic uniform buffer the range is the window a shader sees from the offset given at
    // bind time: 48 bytes for the vertex constants and 272 for the fragment constants. The offset
    // stays 0 here. If a constant block grows, its range must grow with it, or the shader reads
    // past the window.
    dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                  m_vertex_uniform_stream_buffer.GetBuffer(), 0, 48);
    dsub.AddBufferDescriptorWrite(m_tfx_ubo_descriptor_set, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                  m_fragment_uniform_stream_buffer.GetBuffer(), 0, 272);
    // The storage buffers are bound as a whole, without dynamic offsets, so the shader has to find
    // its vertices or indices from a base that it gets in some other way.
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
    // Puts the builder into the state shared by the utility pipelines. Callers still have to set
    // shaders, render pass and depth state. Clear comes first so that a reused builder keeps
    // nothing from its former use.
    gpb.Clear();
    if (m_features.provoking_vertex_last) gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
    // The stride is 32 bytes, with a four-float attribute at 0 and a two-float attribute at 16.
    // Bytes 24 to 31 of each vertex are not read.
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
    // The text is kept in a member because CompileCASPipelines takes its vertex shader from it, so
    // this method has to run before that one. It also needs the pipeline layouts and the tables
    // filled by CreateRenderPasses.
    m_convert_source = std::move(*src);
    const VkShaderModule vs = GetUtilityVertexShader(m_convert_source);
    if (!vs) return false;

    const VkFormat D = LookupDepthFormat();
    GraphicsPipelineBuilder gpb;
    InitUtilityPipelineBuilder(gpb);
    gpb.SetVertexShader(vs);
    bool ok = true;
    // All slots start as null, so after a failure part way through the remaining entries are null
    // handles and not leftovers. The loop leaves through ok or break rather than return, so that
    // the vertex module is still destroyed at the end.
    m_convert.assign(ShaderConvertSelector::NUM_TOTAL_SHADERS, VK_NULL_HANDLE);
    for (u32 i = 0; i < ShaderConvertSelector::NUM_TOTAL_SHADERS && ok; i++) {
        const ShaderConvertSelector sel = ShaderConvertSelector::SHADERS[i];
        const ShaderConvert shader = sel.GetShader();
        VkRenderPass rp;
        if (VKConvert::HasStencilOutput(shader)) {
            rp = m_date_setup_render_pass;
            // Fragments that the shader does not discard write 1 to stencil bit 0, with the depth
            // test off. CreateTFXPipeline later draws only where that bit equals 1.
            const VkStencilOpState sos = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP,
                                          VK_COMPARE_OP_ALWAYS, 1u, 1u, 1u};
            gpb.SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
            gpb.SetStencilState(true, sos, sos);
        } else if (sel.GetDepthOutput()) {
            rp = GetRenderPass(static_cast<u32>(D) << 8 | 0x01820000u);
            // Vulkan writes depth only while the depth test is enabled, so the test is on with a
            // compare that lets everything pass.
            gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
            gpb.SetNoStencilState();
        } else {
            // Keys in this method ask for DONT_CARE on the colour load, yet the pipelines also
            // work in passes that load or clear. Render pass compatibility looks at formats,
            // sample counts and attachment references, not at load and store ops.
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
        // The primitive-ID image is a 32-bit float target combined with a MIN blend. 0xFFFFFF is
        // 16777215, still exact in such a float, so any lower id replaces it, while -1 lies below
        // the ids counted from 0 and stays.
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
        m_convert[i] = VKShaderCache::CreatePipeline(gpb, m_device, false);
        ok = m_convert[i] != VK_NULL_HANDLE;

        // The colour-clip draws run inside hardware-draw render passes, so they get pipelines for those.
        if (ok && (shader == ShaderConvert::COLCLIP_INIT || shader == ShaderConvert::COLCLIP_RESOLVE)) {
            // INIT draws into the 16-bit target, so it takes the passes with colclip index 1;
            // RESOLVE draws back into the 8-bit one and takes index 0. Depth and feedback change
            // the attachments of a pass and with them its compatibility, hence one pipeline per
            // pair. The next turn of the outer loop sets its own render pass again.
            const u32 colclip = shader == ShaderConvert::COLCLIP_INIT ? 1 : 0;
            for (u32 ds = 0; ds < 2 && ok; ds++)
                for (u32 fb = 0; fb < 2 && ok; fb++) {
                    gpb.SetRenderPass(m_tfx_render_passes[1][ds][colclip][0][fb][0][VK_ATTACHMENT_LOAD_OP_DONT_CARE]
                                                         [VK_ATTACHMENT_LOAD_OP_DONT_CARE],
                                      0);
                    VkPipeline& p = colclip ? m_colclip_setup_pipelines[ds][fb] : m_colclip_finish_pipelines[ds][fb];
                    p = VKShaderCache::CreatePipeline(gpb, m_device, false);
                    ok = p != VK_NULL_HANDLE;
                }
        }
        vkDestroyShaderModule(m_device, fs, nullptr);
    }

    // The shared-words forms, apart from the conversion table.
    struct SharedForm {
        // Each row names an entry point, whether it writes depth instead of colour, whether its
        // input is a 32-bit float texture, and whether it needs the second texture of the words
        // layout. The row number is the index into m_shared_words, so rows must follow the order
        // of SharedWords; the assert below checks just the count.
        const char* entry;
        bool depth_output, float32_input, words;
    };
    static constexpr SharedForm forms[] = {
        {"ps_convert_doubled_rgb5a1_depth16", true, false, false},
        {"ps_convert_depth16_doubled_rgb5a1", false, true, false},
        {"ps_convert_doubled_rgba8_depth32", true, false, false},
        {"ps_convert_doubled_rgba8_depth24", true, false, false},
        {"ps_depth32_over_words", false, true, true},
        {"ps_depth32_over_doubled_words", false, true, true},
    };
    static_assert(std::size(forms) == static_cast<size_t>(SharedWords::Count));
    for (size_t i = 0; i < std::size(forms) && ok; i++) {
        const SharedForm& f = forms[i];
        const VkRenderPass rp = GetRenderPass(
            (f.depth_output ? static_cast<u32>(D) << 8 : static_cast<u32>(VK_FORMAT_R8G8B8A8_UNORM)) | 0x01820000u);
        if (!rp) {
            ok = false;
            break;
        }
        if (f.depth_output)
            gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
        else
            gpb.SetNoDepthTestState();
        gpb.SetNoStencilState();
        gpb.SetRenderPass(rp, 0);
        // The builder still carries the mask of the last conversion shader, so all four channels
        // are enabled again.
        gpb.SetColorWriteMask(0, 0xF);
        // Rows with words read two textures and need the layout with two bindings. The layout
        // stays in the builder from row to row, so it is set in each turn and put back to the
        // utility layout after the loop.
        gpb.SetPipelineLayout(f.words ? m_words_pipeline_layout : m_utility_pipeline_layout);
        std::string ps;
        AddMacro(ps, "HAS_DEPTH_OUTPUT", f.depth_output);
        AddMacro(ps, "HAS_FLOAT32_INPUT", f.float32_input);
        AddMacro(ps, "HAS_FLOAT32_OUTPUT", f.depth_output);
        AddMacro(ps, "HAS_WORDS_TEXTURE", f.words);
        ps += m_convert_source;
        const VkShaderModule fs = GetUtilityFragmentShader(ps, f.entry);
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_shared_words[i] = VKShaderCache::CreatePipeline(gpb, m_device, false);
        ok = m_shared_words[i] != VK_NULL_HANDLE;
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    gpb.SetPipelineLayout(m_utility_pipeline_layout);

    // Destination-alpha set-up onto the primitive-ID image.
    for (u32 ds = 0; ds < 2 && ok; ds++)
        for (u32 clear = 0; clear < 2 && ok; clear++) {
            // Without depth the key is 0x64 for the format, plus 0x00020000, 0x00300000 and
            // 0x01800000, giving 0x01B20064: both load ops are DONT_CARE. With depth, the format
            // goes into the second byte and clear sets bit 19, the CLEAR value of the depth load.
            // In the first case clear changes nothing, so both entries hold the same pass.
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
        // The number becomes the suffix of the entry point, so the source must define
        // ps_primid_image_init_0 to ps_primid_image_init_3.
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
        // The target has a single channel, so only red is written and blending is off: the set-up
        // value replaces what was there. The earlier attachment state is cleared first to start
        // from a known one.
        gpb.ClearBlendAttachments();
        gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                               VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
        for (u32 ds = 0; ds < 2 && ok; ds++) {
            // Building against the pass without the clear is enough. The pass that clears depth
            // differs only in a load op, which leaves the two compatible.
            gpb.SetRenderPass(m_date_image_setup_render_passes[ds][0], 0);
            m_date_image_setup_pipelines[ds][datm] = VKShaderCache::CreatePipeline(gpb, m_device, false);
            ok = m_date_image_setup_pipelines[ds][datm] != VK_NULL_HANDLE;
        }
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    vkDestroyShaderModule(m_device, vs, nullptr);
    return ok;
}

bool GSDeviceVK::CompilePresentPipelines() {
    // Without a swap chain the present passes target the colour format.
    m_present_pipeline_format = GetPresentFormat();
    // The format is remembered in m_present_pipeline_format because these pipelines are tied to
    // it: a swap chain with another format needs them built again.
    m_swap_chain_render_pass = GetRenderPass(static_cast<u32>(m_present_pipeline_format) | 0x01800000u);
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
    // Both stages come from one text: the vertex shader uses its own main, and each fragment
    // module renames the entry point that belongs to PresentShader i. The order of m_present
    // therefore follows that enumeration.
    for (u32 i = 0; i < 8 && ok; i++) {
        const VkShaderModule fs = GetUtilityFragmentShader(*src, ShaderEntryPoint(static_cast<PresentShader>(i)));
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_present[i] = VKShaderCache::CreatePipeline(gpb, m_device, false);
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
    // The number of pipelines comes from the size of the output array, so enlarging a member array
    // also demands further entry points in its file. On failure the later slots keep the values
    // they had, and the method returns false.
    const std::optional<std::string> src = ReadSource(file);
    if (!src) return false;
    const VkShaderModule vs = dev->GetUtilityVertexShader(*src);
    if (!vs) return false;
    GraphicsPipelineBuilder gpb;
    dev->InitUtilityPipelineBuilder(gpb);
    gpb.SetVertexShader(vs);
    gpb.SetNoDepthTestState();
    gpb.SetRenderPass(dev->GetRenderPass(0x01800025u), 0);
    // The callback runs after the shared defaults and before the first pipeline is created, so it
    // can override them and its changes hold for the whole set.
    extra(gpb);
    bool ok = true;
    for (size_t i = 0; i < N && ok; i++) {
        // The pattern is a run-time parameter, so fmt::runtime is needed to bypass the
        // compile-time check of format strings. With "ps_main{}" and i = 2 the entry is ps_main2.
        const std::string entry = fmt::format(fmt::runtime(entry_format), i);
        const VkShaderModule fs = dev->GetUtilityFragmentShader(*src, entry.c_str());
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        out[i] = VKShaderCache::CreatePipeline(gpb, dev->GetDevice(), false);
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
        // Colour is mixed by source alpha, while alpha is taken from the source unchanged. With a
        // source alpha of 0.25, a source of 200 over a destination of 100 gives 50 + 75 = 125.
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
        // FXAA ships only a pixel shader entry here, so the vertex stage comes from the conversion
        // source. The file is read again instead of using m_convert_source, which keeps this
        // method independent of the order of calls.
        const std::optional<std::string> vsrc = ReadSource("shaders/vulkan/convert.glsl");
        if (!vsrc) return false;
        const std::optional<std::string> fxaa = ReadSource("shaders/common/fxaa.fx");
        if (!fxaa) return false;
        const VkShaderModule vs = GetUtilityVertexShader(*vsrc);
        const VkShaderModule fs = GetUtilityFragmentShader("#define FXAA_GLSL_VK 1\n" + *fxaa, "ps_main");
        // Either module can be null, so the pipeline is built only with both, and the destroy
        // calls test each one. Success is judged by the pipeline member afterwards, which covers a
        // failed module and a failed pipeline alike.
        if (vs && fs) {
            gpb.SetVertexShader(vs);
            gpb.SetFragmentShader(fs);
            m_fxaa_pipeline = VKShaderCache::CreatePipeline(gpb, m_device, false);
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
            m_shadeboost_pipeline = VKShaderCache::CreatePipeline(gpb, m_device, false);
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
    // The source goes through GetCASShaderSource, which works on the string in place, before any
    // macro is put in front of it.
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
        // The index into m_cas_pipelines is the value of CAS_SHARPEN_ONLY: slot 0 is compiled with
        // 0 and slot 1 with 1.
        AddMacro(ps, "CAS_SHARPEN_ONLY", static_cast<int>(n));
        ps += *cas;
        const VkShaderModule fs = GetUtilityFragmentShader(ps);
        if (!fs) {
            ok = false;
            break;
        }
        gpb.SetFragmentShader(fs);
        m_cas_pipelines[n] = VKShaderCache::CreatePipeline(gpb, m_device, false);
        ok = m_cas_pipelines[n] != VK_NULL_HANDLE;
        vkDestroyShaderModule(m_device, fs, nullptr);
    }
    vkDestroyShaderModule(m_device, vs, nullptr);
    // The feature is announced only after both pipelines exist, so code that tests the flag does
    // not meet a null handle.
    if (ok) m_features.cas_sharpening = true;
    return ok;
}

// ---- hardware draw pipelines ---------------------------------------------------------------------------

namespace {

// The seed is shifted and added before the XOR, so the order of the values matters: hashing the
// same two words in reverse normally gives another result. The arithmetic is unsigned and wraps
// without undefined behaviour.
u64 HashCombine(u64 seed, u64 v) { return seed ^ (v + 0x9e3779b9ull + (seed << 6) + (seed >> 2)); }

// Whether the blend equation reads the destination colour or alpha (Cd or Ad in A, B or D; or a
// masked alpha blended by Ad).
bool BlendReadsDestination(const GSHWDrawConfig::PSSelector& ps) {
    // In these fields bit 0 marks a destination term, so the three are joined with OR. A = 0, B =
    // 1, D = 1 gives x = 1 and true. A = 0, B = 2, D = 2 gives x = 2, which is true only if
    // blend_c has bit 0 set.
    const u32 x = static_cast<u32>(ps.blend_a | ps.blend_b | ps.blend_d);
    if (x != 0) return ((x | static_cast<u32>(ps.blend_c)) & 1u) != 0;
    // With A, B and D all 0 the equation reduces to the source colour and C drops out. Reading
    // destination alpha then matters just for the masked alpha case.
    return ps.a_masked && (ps.blend_c & 1u);
}

// These values mirror the encoding of the selector fields and are compared with them in
// FillPipelineSelector. The depth tests must also agree with the positions in ztst_lookup, where 1
// is ALWAYS, 2 GREATER_OR_EQUAL and 3 GREATER.
enum : u32 { AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3, AFAIL_RGB_ONLY_SW_Z = 5 };
enum : u32 { ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3 };
enum : u32 { AA1_TRIANGLE_SW_Z = 3 };

}  // namespace

size_t GSDeviceVK::PSSelectorHash::operator()(const GSHWDrawConfig::PSSelector& s) const {
    return static_cast<size_t>(HashCombine(HashCombine(0, s.key_lo), s.key_hi));
}

size_t GSDeviceVK::PipelineSelectorHash::operator()(const PipelineSelector& p) const {
    // Covers the parts that describe a pipeline. Leaving one out would only cause collisions, as
    // equality still tells selectors apart, but two pipelines per bucket would make the lookup on
    // each draw slower.
    u64 h = 0;
    h = HashCombine(h, p.vs.key);
    h = HashCombine(h, p.ps.key_hi);
    h = HashCombine(h, p.ps.key_lo);
    h = HashCombine(h, p.dss.key);
    h = HashCombine(h, p.cms.key);
    h = HashCombine(h, p.bs.key);
    h = HashCombine(h, p.bits);
    return static_cast<size_t>(h);
}

void GSDeviceVK::FillPipelineSelector(const GSHWDrawConfig& config, PipelineSelector& pipe,
                                      const CapabilityFlags& features) {
    // Reduces a draw to the state a pipeline depends on. Fields that cannot change the pipeline
    // are set to fixed values, so draws that differ only in those share one cache entry.
    // Capabilities come in as an argument, and UpdateHWPipelineSelector supplies those of the
    // device.
    pipe.vs = config.vs;
    pipe.ps = config.ps;
    // When the shader handles depth itself, the fixed test is reduced to ALWAYS without writes.
    // CreateTFXPipeline turns that into no depth test, and pipe.ds below drops the depth
    // attachment.
    pipe.dss = config.ps.rov_depth ? GSHWDrawConfig::DepthStencilSelector(ZTST_ALWAYS) : config.depth;

    bool rt;
    if (config.ps.rov_color) {
        // The shader writes the colour target as a storage image: the pipeline has no attachment.
        pipe.bs = GSHWDrawConfig::BlendState();
        pipe.cms = GSHWDrawConfig::ColorMaskSelector(0xF);
        rt = false;
    } else {
        pipe.bs = config.blend;
        pipe.bs.constant = 0;  // dynamic state, not part of the pipeline
        pipe.cms = config.colormask;
        rt = config.render_target != nullptr;
    }
    pipe.topology = static_cast<u32>(config.topology);
    pipe.rt = rt;
    pipe.ds = config.depth_stencil != nullptr && config.ps.rov_depth == 0;
    pipe.feedback_loop_flags = 0;

    bool depth_feedback_done = false;
    // A framebuffer-fetch device reads the target in raster order without barriers, so the renderer
    // asks for none; the pass must still carry the target as an input attachment.
    if (features.texture_barrier &&
        (config.require_one_barrier || config.require_full_barrier || features.framebuffer_fetch)) {
        // Colour feedback is set when the shader needs the present target value: it samples the
        // target, masks bits, checks destination alpha, blends with the destination, or handles an
        // alpha test failure that must keep colour or alpha. Without the flag the pass would lack
        // the layout and the self-dependency that these reads need.
        const GSHWDrawConfig::PSSelector& ps = config.ps;
        const u32 afail = static_cast<u32>(ps.afail);
        if (ps.tex_is_fb || ps.fbmask || ps.date > 4 || BlendReadsDestination(ps) || afail == AFAIL_ZB_ONLY ||
            afail == AFAIL_RGB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z ||
            config.tex_hazard == GSHWDrawConfig::TextureHazard::RT)
            pipe.feedback_loop_flags = ColorFeedback;
        // Depth feedback is tested separately and added with OR, since a draw may need both.
        // AFAIL_RGB_ONLY_SW_Z appears in both conditions and sets both flags.
        if (afail == AFAIL_FB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z || ps.ztst == ZTST_GEQUAL ||
            ps.ztst == ZTST_GREATER || ps.aa1 == AA1_TRIANGLE_SW_Z ||
            config.tex_hazard == GSHWDrawConfig::TextureHazard::DEPTH) {
            pipe.feedback_loop_flags |= DepthFeedback;
            depth_feedback_done = true;
        }
    }
    // The depth buffer can also be a plain texture of the draw without being read as feedback. The
    // pass then still needs a layout that permits sampling, which DepthSampled requests; with
    // DepthFeedback already set the layout is covered.
    if (!depth_feedback_done && pipe.ds && config.texture && config.texture == config.depth_stencil)
        pipe.feedback_loop_flags |= DepthSampled;

    // Point draws always write a point size.
    if (config.topology == GSHWDrawConfig::Topology::Point) pipe.vs.point_size = 1;
}

void GSDeviceVK::UpdateHWPipelineSelector(GSHWDrawConfig& config, PipelineSelector& pipe) {
    FillPipelineSelector(config, pipe, m_features);
}

std::string GSDeviceVK::GetTFXVertexShaderMacros(GSHWDrawConfig::VSSelector sel, bool provoking_vertex_last) {
    // Each selector field becomes a define, so the text is what distinguishes one shader from
    // another. A new field in the selector has no effect on the shader until it gets a line here.
    std::string ss;
    AddMacro(ss, "VS_TME", sel.tme);
    AddMacro(ss, "VS_FST", sel.fst);
    AddMacro(ss, "VS_IIP", sel.iip);
    AddMacro(ss, "VS_POINT_SIZE", sel.point_size);
    AddMacro(ss, "VS_EXPAND", sel.expand);
    AddMacro(ss, "VS_PROVOKING_VERTEX_LAST", provoking_vertex_last ? 1 : 0);
    return ss;
}

std::string GSDeviceVK::GetTFXFragmentShaderMacros(const GSHWDrawConfig::PSSelector& sel) {
    std::string ss;
    // The lambda narrows the field to the int that AddMacro takes. Most macro names follow the
    // field name, but some do not: channel becomes PS_CHANNEL_FETCH, real16src PS_READ16_SRC and
    // sw_aniso PS_ANISOTROPIC_FILTERING.
    const auto M = [&ss](const char* name, u64 v) { AddMacro(ss, name, static_cast<int>(v)); };
    M("PS_FST", sel.fst);
    M("PS_WMS", sel.wms);
    M("PS_WMT", sel.wmt);
    M("PS_ADJS", sel.adjs);
    M("PS_ADJT", sel.adjt);
    M("PS_AEM_FMT", sel.aem_fmt);
    M("PS_PAL_FMT", sel.pal_fmt);
    M("PS_DST_FMT", sel.dst_fmt);
    M("PS_DEPTH_FMT", sel.depth_fmt);
    M("PS_CHANNEL_FETCH", sel.channel);
    M("PS_TITLE_HLE_A", sel.title_hle_a);
    M("PS_TITLE_HLE_B", sel.title_hle_b);
    M("PS_AEM", sel.aem);
    M("PS_TFX", sel.tfx);
    M("PS_TCC", sel.tcc);
    M("PS_ATST", sel.atst);
    M("PS_AFAIL", sel.afail);
    M("PS_FOG", sel.fog);
    M("PS_BLEND_HW", sel.blend_hw);
    M("PS_A_MASKED", sel.a_masked);
    M("PS_FBA", sel.fba);
    M("PS_LTF", sel.ltf);
    M("PS_AUTOMATIC_LOD", sel.automatic_lod);
    M("PS_MANUAL_LOD", sel.manual_lod);
    M("PS_COLCLIP", sel.colclip);
    M("PS_DATE", sel.date);
    M("PS_TCOFFSETHACK", sel.tcoffsethack);
    M("PS_REGION_RECT", sel.region_rect);
    M("PS_BLEND_A", sel.blend_a);
    M("PS_BLEND_B", sel.blend_b);
    M("PS_BLEND_C", sel.blend_c);
    M("PS_BLEND_D", sel.blend_d);
    M("PS_BLEND_MIX", sel.blend_mix);
    M("PS_ROUND_INV", sel.round_inv);
    M("PS_FIXED_ONE_A", sel.fixed_one_a);
    M("PS_IIP", sel.iip);
    M("PS_SHUFFLE", sel.shuffle);
    M("PS_SHUFFLE_SAME", sel.shuffle_same);
    M("PS_PROCESS_BA", sel.process_ba);
    M("PS_PROCESS_RG", sel.process_rg);
    M("PS_SHUFFLE_ACROSS", sel.shuffle_across);
    M("PS_READ16_SRC", sel.real16src);
    M("PS_WRITE_RG", sel.write_rg);
    M("PS_FBMASK", sel.fbmask);
    M("PS_COLCLIP_HW", sel.colclip_hw);
    M("PS_RTA_CORRECTION", sel.rta_correction);
    M("PS_RTA_SRC_CORRECTION", sel.rta_source_correction);
    M("PS_DITHER", sel.dither);
    M("PS_DITHER_ADJUST", sel.dither_adjust);
    M("PS_ZCLAMP", sel.zclamp);
    M("PS_ZFLOOR", sel.zfloor);
    M("PS_PABE", sel.pabe);
    M("PS_SCANMSK", sel.scanmsk);
    M("PS_TEX_IS_FB", sel.tex_is_fb);
    M("PS_NO_COLOR", sel.no_color);
    M("PS_NO_COLOR1", sel.no_color1);
    M("PS_ZTST", sel.ztst);
    M("PS_AA1", sel.aa1);
    M("PS_ABE", sel.abe);
    M("PS_ANISOTROPIC_FILTERING", sel.sw_aniso);
    M("PS_ROV_COLOR", sel.rov_color);
    M("PS_ROV_DEPTH", sel.rov_depth);
    return ss;
}

VkShaderModule GSDeviceVK::GetTFXVertexShader(GSHWDrawConfig::VSSelector sel) {
    // m_tfx_source must be loaded before the first call, because the module is cached by selector
    // alone and would not be rebuilt for a later text. A null module is cached as well. Unlike
    // utility modules these stay alive for reuse by other pipelines until DestroyTFXPipelines.
    const auto it = m_tfx_vertex_shaders.find(sel.key);
    if (it != m_tfx_vertex_shaders.end()) return it->second;
    std::string ss;
    AddShaderHeader(ss);
    ss += "#define VERTEX_SHADER 1\n";
    ss += GetTFXVertexShaderMacros(sel, m_features.provoking_vertex_last);
    ss += m_tfx_source;
    const VkShaderModule mod = g_vulkan_shader_cache->GetVertexShader(ss);
    m_tfx_vertex_shaders.emplace(sel.key, mod);
    return mod;
}

VkShaderModule GSDeviceVK::GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel) {
    // The key is the selector as passed in, which CreateTFXPipeline may have changed first.
    // Pipelines that differ only in no_color1 while no blend is effective therefore share one
    // module.
    const auto it = m_tfx_fragment_shaders.find(sel);
    if (it != m_tfx_fragment_shaders.end()) return it->second;
    std::string ss;
    AddShaderHeader(ss);
    ss += "#define FRAGMENT_SHADER 1\n";
    ss += GetTFXFragmentShaderMacros(sel);
    ss += m_tfx_source;
    const VkShaderModule mod = g_vulkan_shader_cache->GetFragmentShader(ss);
    m_tfx_fragment_shaders.emplace(sel, mod);
    return mod;
}

VkPipeline GSDeviceVK::CreateTFXPipeline(const PipelineSelector& p) {
    // The tables are indexed directly with selector values, so their order is part of the
    // encoding. The topology must be 0 to 2 and the blend factors 0 to 15, as those two kinds of
    // lookup have no mask or bounds check.
    static constexpr VkPrimitiveTopology topology_lookup[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST};
    static constexpr VkCompareOp ztst_lookup[] = {VK_COMPARE_OP_NEVER, VK_COMPARE_OP_ALWAYS,
                                                  VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_GREATER};
    static constexpr VkBlendFactor vk_blend_factors[] = {
        VK_BLEND_FACTOR_SRC_COLOR,       VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,  VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC1_COLOR,   VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,       VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,  VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA,   VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
        VK_BLEND_FACTOR_CONSTANT_COLOR,  VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_ZERO};
    static constexpr VkBlendOp vk_blend_ops[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                                 VK_BLEND_OP_ADD};

    // A copy is changed for the choice of shader, while the state below is still read from p. The
    // cache in GetTFXPipeline keeps using the selector as it was asked for.
    GSHWDrawConfig::PSSelector ps = p.ps;
    const bool blend_on = p.bs.IsEffective(p.cms);
    // Without an effective blend the second colour output has no reader.
    if (!blend_on) ps.no_color1 = 1;

    const VkShaderModule vs = GetTFXVertexShader(p.vs);
    const VkShaderModule fs = GetTFXFragmentShader(ps);
    if (!vs || !fs) return VK_NULL_HANDLE;

    GraphicsPipelineBuilder gpb;
    if (m_features.provoking_vertex_last) gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
    gpb.SetPipelineLayout(m_tfx_pipeline_layout);
    // Values 1 and 2 draw into the primitive-ID image and not into the colour target, so they need
    // the pass with the 32-bit float format. The blend state below makes the same distinction, and
    // the two tests must agree.
    const u32 date = static_cast<u32>(p.ps.date);
    if (date == 1 || date == 2) {
        gpb.SetRenderPass(m_date_image_setup_render_passes[p.ds][0], 0);
    } else {
        const u32 rt_op = p.rt ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        const u32 ds_op = p.ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        // Bit 0 of the flags selects the colour feedback passes, and a value above 1 means a depth
        // flag is set and selects the depth sampling ones. A value of 3 gives 1 and 1. The LOAD
        // ops only pick one of several compatible passes, so the pipeline also works after a
        // clear.
        gpb.SetRenderPass(m_tfx_render_passes[p.rt][p.ds][p.ps.colclip_hw][p.dss.date][p.feedback_loop_flags & 1]
                                             [p.feedback_loop_flags > 1][rt_op][ds_op],
                          0);
    }
    gpb.SetPrimitiveTopology(topology_lookup[p.topology]);
    gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
    if (m_optional_extensions.vk_ext_line_rasterization &&
        p.topology == static_cast<u32>(GSHWDrawConfig::Topology::Line))
        gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
    gpb.SetDynamicViewportAndScissorState();
    gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
    gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
    gpb.SetVertexShader(vs);
    gpb.SetFragmentShader(fs);

    // With an expand mode the vertex shader fetches its vertices from the storage buffer at
    // binding 2, and the pipeline has no vertex input. Otherwise the seven attributes fill the
    // 32-byte vertex without gaps, the last one taking bytes 28 to 31; the offsets must match the
    // vertex structure in memory.
    if (p.vs.expand == 0) {
        gpb.AddVertexBuffer(0, 32);
        gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
        gpb.AddVertexAttribute(1, 0, VK_FORMAT_R8G8B8A8_UINT, 8);
        gpb.AddVertexAttribute(2, 0, VK_FORMAT_R32_SFLOAT, 12);
        gpb.AddVertexAttribute(3, 0, VK_FORMAT_R16G16_UINT, 16);
        gpb.AddVertexAttribute(4, 0, VK_FORMAT_R32_UINT, 20);
        gpb.AddVertexAttribute(5, 0, VK_FORMAT_R16G16_UINT, 24);
        gpb.AddVertexAttribute(6, 0, VK_FORMAT_R8G8B8A8_UNORM, 28);
    }

    // ztst ALWAYS without depth writes needs no depth test at all.
    const bool depth_test = (p.dss.key & 7u) != 1u;
    // ALWAYS with depth writes must leave the test enabled, because Vulkan skips depth writes when
    // it is off.
    gpb.SetDepthState(depth_test, p.dss.zwe, ztst_lookup[p.dss.ztst]);
    // Draws only where the set-up pass left stencil bit 0 at 1. With date_one a passing fragment
    // also sets the bit to 0, so a later fragment on the same pixel fails the compare and the
    // pixel is written once.
    if (p.dss.date) {
        const VkStencilOpState sos = {VK_STENCIL_OP_KEEP,
                                      p.dss.date_one ? VK_STENCIL_OP_ZERO : VK_STENCIL_OP_KEEP,
                                      VK_STENCIL_OP_KEEP,
                                      VK_COMPARE_OP_EQUAL,
                                      1u,
                                      1u,
                                      1u};
        gpb.SetStencilState(true, sos, sos);
    } else {
        gpb.SetNoStencilState();
    }

    // MIN ignores the blend factors. A pixel that starts at 16777215 and receives the ids 40 and
    // 12 ends at 12, in whichever order they arrive.
    if (date == 1 || date == 2) {
        // The primitive-ID image keeps the smallest id written to each pixel.
        gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_MIN, VK_BLEND_FACTOR_ONE,
                               VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);
    } else if (p.bs.enable && blend_on) {
        // The mask with 3 keeps the lookup inside the four entries of vk_blend_ops, and the spare
        // value 3 falls back to ADD. The alpha equation has its own factors but uses ADD in all
        // cases.
        gpb.SetBlendAttachment(0, true, vk_blend_factors[p.bs.src_factor], vk_blend_factors[p.bs.dst_factor],
                               vk_blend_ops[p.bs.op & 3u], vk_blend_factors[p.bs.src_factor_alpha],
                               vk_blend_factors[p.bs.dst_factor_alpha], VK_BLEND_OP_ADD, p.cms.key);
    } else {
        gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                               VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, p.cms.key);
    }
    // Vulkan accepts this flag only in a subpass created with the matching rasterization order
    // flag. CreateCachedRenderPass sets that one under the same two conditions, framebuffer fetch
    // and colour feedback.
    if (m_features.framebuffer_fetch && (p.feedback_loop_flags & ColorFeedback))
        gpb.AddBlendFlags(VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT);

    return VKShaderCache::CreatePipeline(gpb, m_device, true);
}

// Compiling happens on the first draw that needs a combination, so that draw pays the cost and
// later ones find the handle in the map.
VkPipeline GSDeviceVK::GetTFXPipeline(const PipelineSelector& p) {
    const auto it = m_tfx_pipelines.find(p);
    if (it != m_tfx_pipelines.end()) return it->second;
    // A failed pipeline is kept as null: a broken combination costs one attempt.
    const VkPipeline pipeline = CreateTFXPipeline(p);
    m_tfx_pipelines.emplace(p, pipeline);
    return pipeline;
}

void GSDeviceVK::DestroyTFXPipelines() {
    // Unlike ClearSamplerCache this does not submit or wait, so the caller must make sure that the
    // GPU has finished with these pipelines. Null entries stand for failed attempts and are
    // skipped; clearing the maps lets those combinations be tried again.
    for (const auto& [sel, pipeline] : m_tfx_pipelines)
        if (pipeline) vkDestroyPipeline(m_device, pipeline, nullptr);
    for (const auto& [sel, mod] : m_tfx_fragment_shaders)
        if (mod) vkDestroyShaderModule(m_device, mod, nullptr);
    for (const auto& [sel, mod] : m_tfx_vertex_shaders)
        if (mod) vkDestroyShaderModule(m_device, mod, nullptr);
    m_tfx_pipelines.clear();
    m_tfx_fragment_shaders.clear();
    m_tfx_vertex_shaders.clear();
}
