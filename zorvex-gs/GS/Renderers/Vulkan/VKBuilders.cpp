/*
 * Wraps the filling of Vulkan create-info structures in small builders: setters and adders
 * accumulate state, and a final call hands it to the driver. Counters double as the next free
 * array index. The structures point into arrays and sub-structures of the same builder, so it must
 * stay in place until that final call. A failed creation is logged through LogVulkanResult and
 * yields VK_NULL_HANDLE with the state kept. After success some builders clear themselves, some do
 * so when asked, and others keep their state.
 */
#include "GS/Renderers/Vulkan/VKBuilders.h"

#include <cfloat>
#include <cstdarg>
#include <cstring>
#include <string>

#include "common/Console.h"
#include "common/StringUtil.h"

namespace Vulkan {

// Switching on the plain integer avoids depending on which enumerators the Vulkan headers declare.
// Unlisted codes get the default text, and LogVulkanResult prints the number beside it, which
// still identifies them.
const char* VkResultToString(VkResult res) {
    switch (static_cast<int>(res)) {
        case 0: return "VK_SUCCESS";
        case 1: return "VK_NOT_READY";
        case 2: return "VK_TIMEOUT";
        case 3: return "VK_EVENT_SET";
        case 4: return "VK_EVENT_RESET";
        case 5: return "VK_INCOMPLETE";
        case -1: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case -2: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case -3: return "VK_ERROR_INITIALIZATION_FAILED";
        case -4: return "VK_ERROR_DEVICE_LOST";
        case -5: return "VK_ERROR_MEMORY_MAP_FAILED";
        case -6: return "VK_ERROR_LAYER_NOT_PRESENT";
        case -7: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case -8: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case -9: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case -10: return "VK_ERROR_TOO_MANY_OBJECTS";
        case -11: return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case -1000000000: return "VK_ERROR_SURFACE_LOST_KHR";
        case -1000000001: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case 1000001003: return "VK_SUBOPTIMAL_KHR";
        case -1000001004: return "VK_ERROR_OUT_OF_DATE_KHR";
        case -1000003001: return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
        case -1000011001: return "VK_ERROR_VALIDATION_FAILED_EXT";
        case -1000012000: return "VK_ERROR_INVALID_SHADER_NV";
        default: return "UNKNOWN_VK_RESULT";
    }
}

void LogVulkanResult(const char* func_name, VkResult res, const char* fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    const std::string message = StringUtil::StdStringFromFormatV(fmt, ap);
    va_end(ap);
    Console.Error("(%s) %s (%d: %s)", func_name, message.c_str(), static_cast<int>(res), VkResultToString(res));
}

// Appends ptr at the tail of the pNext list starting at head, relying on Vulkan's rule that
// chainable structures begin with sType and pNext. Only a link is stored, so ptr must outlive the
// chain's use, and anything on its own pNext comes along.
void AddPointerToChain(void* head, const void* ptr) {
    auto* s = static_cast<VkBaseOutStructure*>(head);
    for (;;) {
        // Checked before each step, so a structure already in the list is left alone. Linking it a
        // second time would close the list into a loop.
        if (s == ptr) return;
        if (!s->pNext) break;
        s = s->pNext;
    }
    s->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(ptr));
}

// ---- RenderPassBuilder -------------------------------------------------------------------------------

RenderPassBuilder::RenderPassBuilder() { Clear(); }

// Wiping the raw bytes requires that the class hold only plain data, with no virtual functions or
// members that own memory. The counts must be zero before the first Add call, since they choose
// the array slots.
void RenderPassBuilder::Clear() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    m_ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
}

// One layout serves as both initial and final layout, so the pass performs no layout change and
// the image must already be in it. The as_input and self_dependency flags take effect only
// together with feedback.
void RenderPassBuilder::AddColorAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp load_op,
                                           VkAttachmentStoreOp store_op, bool feedback, bool as_input,
                                           bool self_dependency) {
    const u32 index = m_num_attachments++;
    m_attachments[index] = {0,        format, VK_SAMPLE_COUNT_1_BIT, load_op, store_op, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                            VK_ATTACHMENT_STORE_OP_DONT_CARE, layout, layout};
    m_color_reference = {index, layout};
    // Set rather than incremented: there is one colour reference, so a second call would replace
    // it while the first attachment stayed in the list.
    m_num_color_references = 1;
    if (feedback) {
        if (as_input) m_input_references[m_num_input_references++] = {index, layout};
        if (self_dependency) {
            // The barrier is copied here, so SetColorFeedbackBarrier must have run before this
            // call.
            m_dependencies[m_num_dependencies++] = m_color_feedback;
        }
    }
}

void RenderPassBuilder::AddDepthStencilAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp load_op,
                                                  VkAttachmentStoreOp store_op, VkAttachmentLoadOp stencil_load_op,
                                                  VkAttachmentStoreOp stencil_store_op, bool feedback, bool as_input,
                                                  bool self_dependency) {
    const u32 index = m_num_attachments++;
    m_attachments[index] = {0,       format,          VK_SAMPLE_COUNT_1_BIT, load_op, store_op, stencil_load_op,
                            stencil_store_op, layout, layout};
    m_depth_reference = {index, layout};
    m_has_depth = true;
    if (feedback) {
        // Depth is always input 1, whether or not the colour target is input 0: the shader's
        // index cannot depend on reads it does not make itself (a colour target bound as the
        // texture is input 0 without the shader reading the target).
        if (as_input) {
            // Without a colour input the list becomes {unused, depth}, otherwise {colour, depth},
            // so the count is 2 either way. This needs colour to be added first; after depth, a
            // colour input would land at index 2.
            if (m_num_input_references == 0)
                m_input_references[m_num_input_references++] = {VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
            m_input_references[m_num_input_references++] = {index, layout};
        }
        if (self_dependency) m_dependencies[m_num_dependencies++] = m_depth_feedback;
    }
}

void RenderPassBuilder::AddSubpassFlags(VkSubpassDescriptionFlags flags) { m_subpass_flags |= flags; }

// Source and destination are both subpass 0, a self-dependency, which Vulkan requires before a
// pipeline barrier may be recorded inside the pass. The structure takes both stage masks before
// both access masks, unlike the parameters, and swapped 32-bit flags would still compile.
static VkSubpassDependency SelfDependency(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                          VkPipelineStageFlags dst_stages, VkAccessFlags dst_access,
                                          VkDependencyFlags flags) {
    return {0, 0, src_stages, dst_stages, src_access, dst_access, flags};
}

void RenderPassBuilder::SetColorFeedbackBarrier(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                                VkPipelineStageFlags dst_stages, VkAccessFlags dst_access,
                                                VkDependencyFlags flags) {
    m_color_feedback = SelfDependency(src_stages, src_access, dst_stages, dst_access, flags);
}

void RenderPassBuilder::SetDepthFeedbackBarrier(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                                VkPipelineStageFlags dst_stages, VkAccessFlags dst_access,
                                                VkDependencyFlags flags) {
    m_depth_feedback = SelfDependency(src_stages, src_access, dst_stages, dst_access, flags);
}

// The subpass is assembled only now, from what the Add calls left behind. Nothing is reset
// afterwards, so a second Create describes the same pass again, and Clear is needed before
// describing a different one. The caller owns the returned handle.
VkRenderPass RenderPassBuilder::Create(VkDevice device) {
    m_subpass = {};
    m_subpass.flags = m_subpass_flags;
    m_subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    m_subpass.inputAttachmentCount = m_num_input_references;
    m_subpass.pInputAttachments = m_num_input_references ? m_input_references.data() : nullptr;
    m_subpass.colorAttachmentCount = m_num_color_references;
    m_subpass.pColorAttachments = m_num_color_references ? &m_color_reference : nullptr;
    // Depth has no count field, so a null pointer is what tells Vulkan there is no depth
    // attachment.
    m_subpass.pDepthStencilAttachment = m_has_depth ? &m_depth_reference : nullptr;
    m_ci.attachmentCount = m_num_attachments;
    m_ci.pAttachments = m_attachments.data();
    m_ci.subpassCount = 1;
    m_ci.pSubpasses = &m_subpass;
    m_ci.dependencyCount = m_num_dependencies;
    m_ci.pDependencies = m_num_dependencies ? m_dependencies.data() : nullptr;

    VkRenderPass rp = VK_NULL_HANDLE;
    const VkResult res = vkCreateRenderPass(device, &m_ci, nullptr, &rp);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateRenderPass() failed: ");
        return VK_NULL_HANDLE;
    }
    return rp;
}

// ---- DescriptorSetLayoutBuilder ------------------------------------------------------------------------

DescriptorSetLayoutBuilder::DescriptorSetLayoutBuilder() { Clear(); }

// pBindings is tied to this object's own array, so a copied builder would go on reading the
// source's bindings until it is cleared itself.
void DescriptorSetLayoutBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    m_ci.pBindings = m_bindings.data();
    m_bindings = {};
}

// Marks the layout for push descriptors, the kind DescriptorSetUpdateBuilder::PushUpdate writes.
// The flag sits in m_ci, so a successful Create drops it and the next push layout must set it
// again.
void DescriptorSetLayoutBuilder::SetPushFlag() { m_ci.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR; }

// The binding number is stored as given and need not match the array slot, so numbers may be
// sparse. The null last field means no immutable samplers.
void DescriptorSetLayoutBuilder::AddBinding(u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages) {
    m_bindings[m_ci.bindingCount++] = {binding, type, count, stages, nullptr};
}

VkDescriptorSetLayout DescriptorSetLayoutBuilder::Create(VkDevice device) {
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    const VkResult res = vkCreateDescriptorSetLayout(device, &m_ci, nullptr, &layout);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateDescriptorSetLayout() failed: ");
        return VK_NULL_HANDLE;
    }
    // Reached only on success. After a failure the bindings remain, so call Clear before
    // describing another layout.
    Clear();
    return layout;
}

// ---- PipelineLayoutBuilder -----------------------------------------------------------------------------

PipelineLayoutBuilder::PipelineLayoutBuilder() { Clear(); }

void PipelineLayoutBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    m_ci.pSetLayouts = m_sets.data();
    m_ci.pPushConstantRanges = m_push_constants.data();
    m_sets = {};
    m_push_constants = {};
}

// Call order decides the set number: the first layout becomes set 0, the second set 1, and shaders
// must use the same numbers.
void PipelineLayoutBuilder::AddDescriptorSet(VkDescriptorSetLayout layout) { m_sets[m_ci.setLayoutCount++] = layout; }

void PipelineLayoutBuilder::AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size) {
    m_push_constants[m_ci.pushConstantRangeCount++] = {stages, offset, size};
}

VkPipelineLayout PipelineLayoutBuilder::Create(VkDevice device) {
    VkPipelineLayout layout = VK_NULL_HANDLE;
    const VkResult res = vkCreatePipelineLayout(device, &m_ci, nullptr, &layout);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreatePipelineLayout() failed: ");
        return VK_NULL_HANDLE;
    }
    Clear();
    return layout;
}

// ---- GraphicsPipelineBuilder ---------------------------------------------------------------------------

GraphicsPipelineBuilder::GraphicsPipelineBuilder() { Clear(); }

// Restores the defaults: triangle list, filled polygons without culling, depth and stencil tests
// off, one opaque colour attachment, one sample. Zeroing each sub-structure also cuts pNext links
// from earlier use. Shader stages, pipeline layout and render pass have no default and must come
// from the caller.
void GraphicsPipelineBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    m_shader_stages = {};

    m_vertex_input_state = {};
    m_vertex_input_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    m_ci.pVertexInputState = &m_vertex_input_state;
    m_vertex_buffers = {};
    m_vertex_attributes = {};

    m_input_assembly = {};
    m_input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    m_input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    m_ci.pInputAssemblyState = &m_input_assembly;

    m_rasterization_state = {};
    m_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    m_rasterization_state.polygonMode = VK_POLYGON_MODE_FILL;
    m_rasterization_state.cullMode = VK_CULL_MODE_NONE;
    m_rasterization_state.frontFace = VK_FRONT_FACE_CLOCKWISE;
    m_rasterization_state.lineWidth = 1.0f;
    m_ci.pRasterizationState = &m_rasterization_state;

    m_depth_state = {};
    m_depth_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    m_depth_state.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    m_ci.pDepthStencilState = &m_depth_state;

    m_blend_state = {};
    m_blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    m_blend_attachments = {};
    m_blend_state.pAttachments = m_blend_attachments.data();
    m_ci.pColorBlendState = &m_blend_state;
    // Must follow the zeroing of m_blend_state above, because it sets attachmentCount to 1 as well
    // as filling slot 0.
    SetNoBlendingState();

    m_viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    m_scissor = {{0, 0}, {1, 1}};
    m_viewport_state = {};
    m_viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    m_viewport_state.viewportCount = 1;
    m_viewport_state.pViewports = &m_viewport;
    m_viewport_state.scissorCount = 1;
    m_viewport_state.pScissors = &m_scissor;
    m_ci.pViewportState = &m_viewport_state;

    m_dynamic_state = {};
    m_dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    m_dynamic_state.pDynamicStates = m_dynamic_state_values.data();
    m_dynamic_state_values = {};

    m_multisample_state = {};
    m_multisample_state.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    m_multisample_state.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    m_ci.pMultisampleState = &m_multisample_state;

    // These two extension structures are prepared but not chained. SetProvokingVertex and
    // SetLineRasterizationMode link them on demand, so a pipeline that uses neither works on a
    // device without the extensions.
    m_provoking_vertex = {};
    m_provoking_vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;
    m_provoking_vertex.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT;
    m_line_rasterization_state = {};
    m_line_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;
    m_line_rasterization_state.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;

    m_ci.pStages = m_shader_stages.data();
    m_ci.subpass = 0;
}

// With clear false the state survives, so a caller can change a setting or two and create a
// variant. On failure it is kept whatever clear says, because the return comes first.
VkPipeline GraphicsPipelineBuilder::Create(VkDevice device, VkPipelineCache cache, bool clear) {
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult res = vkCreateGraphicsPipelines(device, cache, 1, &m_ci, nullptr, &pipeline);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateGraphicsPipelines() failed: ");
        return VK_NULL_HANDLE;
    }
    if (clear) Clear();
    return pipeline;
}

// Stages are keyed by type, as Vulkan forbids two entries for one stage. After vertex and
// fragment, setting fragment again stops the search at i = 1 and overwrites that slot, with
// stageCount still 2. The entry_point string is kept as a pointer and must live until Create.
void GraphicsPipelineBuilder::SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module,
                                             const char* entry_point) {
    u32 i = 0;
    while (i < m_ci.stageCount && m_shader_stages[i].stage != stage) i++;
    if (i == m_ci.stageCount) m_ci.stageCount++;
    VkPipelineShaderStageCreateInfo& s = m_shader_stages[i];
    s = {};
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.stage = stage;
    s.module = module;
    s.pName = entry_point;
}

// The array pointer is set along with an entry, so a pipeline that fetches no vertex data keeps
// count 0 and a null pointer. Attributes refer to the binding number given here, not to the array
// slot.
void GraphicsPipelineBuilder::AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate rate) {
    m_vertex_buffers[m_vertex_input_state.vertexBindingDescriptionCount++] = {binding, stride, rate};
    m_vertex_input_state.pVertexBindingDescriptions = m_vertex_buffers.data();
}

void GraphicsPipelineBuilder::AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset) {
    m_vertex_attributes[m_vertex_input_state.vertexAttributeDescriptionCount++] = {location, binding, format, offset};
    m_vertex_input_state.pVertexAttributeDescriptions = m_vertex_attributes.data();
}

void GraphicsPipelineBuilder::SetPrimitiveTopology(VkPrimitiveTopology topology, bool primitive_restart) {
    m_input_assembly.topology = topology;
    m_input_assembly.primitiveRestartEnable = primitive_restart;
}

void GraphicsPipelineBuilder::SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode,
                                                    VkFrontFace front_face) {
    m_rasterization_state.polygonMode = polygon_mode;
    m_rasterization_state.cullMode = cull_mode;
    m_rasterization_state.frontFace = front_face;
}

void GraphicsPipelineBuilder::SetLineWidth(float width) { m_rasterization_state.lineWidth = width; }

// The chain holds a pointer to the structure, so the mode can be written after linking, and a
// repeated call changes only the value.
void GraphicsPipelineBuilder::SetLineRasterizationMode(VkLineRasterizationModeEXT mode) {
    AddPointerToChain(&m_rasterization_state, &m_line_rasterization_state);
    m_line_rasterization_state.lineRasterizationMode = mode;
}

// VkSampleCountFlagBits values equal the counts they name, so 4 casts to VK_SAMPLE_COUNT_4_BIT,
// and multisamples must be a power of two. A minimum of 1.0 asks for shading at each sample, but
// it counts only when per_sample_shading is true.
void GraphicsPipelineBuilder::SetMultisamples(u32 multisamples, bool per_sample_shading) {
    m_multisample_state.rasterizationSamples = static_cast<VkSampleCountFlagBits>(multisamples);
    m_multisample_state.sampleShadingEnable = per_sample_shading;
    m_multisample_state.minSampleShading = (multisamples > 1) ? 1.0f : 0.0f;
}

void GraphicsPipelineBuilder::SetMultisamples(VkSampleCountFlagBits samples) {
    m_multisample_state.rasterizationSamples = samples;
}

void GraphicsPipelineBuilder::SetNoCullRasterizationState() {
    SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
}

// Vulkan writes no depth while the depth test is disabled, whatever depth_write says. To write
// unconditionally, enable the test and pass VK_COMPARE_OP_ALWAYS.
void GraphicsPipelineBuilder::SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op) {
    m_depth_state.depthTestEnable = depth_test;
    m_depth_state.depthWriteEnable = depth_write;
    m_depth_state.depthCompareOp = compare_op;
}

void GraphicsPipelineBuilder::SetStencilState(bool stencil_test, const VkStencilOpState& front,
                                              const VkStencilOpState& back) {
    m_depth_state.stencilTestEnable = stencil_test;
    m_depth_state.front = front;
    m_depth_state.back = back;
}

void GraphicsPipelineBuilder::SetNoStencilState() {
    m_depth_state.stencilTestEnable = VK_FALSE;
    m_depth_state.front = {};
    m_depth_state.back = {};
}

void GraphicsPipelineBuilder::SetNoDepthTestState() { SetDepthState(false, false, VK_COMPARE_OP_ALWAYS); }

void GraphicsPipelineBuilder::SetBlendConstants(float r, float g, float b, float a) {
    m_blend_state.blendConstants[0] = r;
    m_blend_state.blendConstants[1] = g;
    m_blend_state.blendConstants[2] = b;
    m_blend_state.blendConstants[3] = a;
}

// Appends after the attachments already counted. Clear leaves one in place, so on a fresh builder
// this fills index 1; call ClearBlendAttachments first to start from index 0.
void GraphicsPipelineBuilder::AddBlendAttachment(bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor,
                                                 VkBlendOp op, VkBlendFactor alpha_src_factor,
                                                 VkBlendFactor alpha_dst_factor, VkBlendOp alpha_op,
                                                 VkColorComponentFlags write_mask) {
    SetBlendAttachment(m_blend_state.attachmentCount, blend_enable, src_factor, dst_factor, op, alpha_src_factor,
                       alpha_dst_factor, alpha_op, write_mask);
}

// The count is only ever raised here: index 2 right after ClearBlendAttachments makes it 3, and
// slots 0 and 1 stay zeroed, so their write mask of 0 lets no colour through.
void GraphicsPipelineBuilder::SetBlendAttachment(u32 index, bool blend_enable, VkBlendFactor src_factor,
                                                 VkBlendFactor dst_factor, VkBlendOp op,
                                                 VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
                                                 VkBlendOp alpha_op, VkColorComponentFlags write_mask) {
    m_blend_attachments[index] = {blend_enable, src_factor, dst_factor, op, alpha_src_factor, alpha_dst_factor,
                                  alpha_op, write_mask};
    if (index >= m_blend_state.attachmentCount) m_blend_state.attachmentCount = index + 1;
}

void GraphicsPipelineBuilder::SetColorWriteMask(u32 index, VkColorComponentFlags write_mask) {
    m_blend_attachments[index].colorWriteMask = write_mask;
}

void GraphicsPipelineBuilder::AddBlendFlags(u32 flags) { m_blend_state.flags |= flags; }

// Leaves a count of 0, which suits a subpass without colour attachments, since Vulkan expects the
// two counts to match. Blend flags and constants are kept.
void GraphicsPipelineBuilder::ClearBlendAttachments() {
    m_blend_attachments = {};
    m_blend_state.attachmentCount = 0;
}

void GraphicsPipelineBuilder::SetNoBlendingState() {
    ClearBlendAttachments();
    SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                       VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xf);
}

// Vulkan does not allow a state to be listed twice and duplicates are not filtered here, so add
// each state once per Clear.
void GraphicsPipelineBuilder::AddDynamicState(VkDynamicState state) {
    m_dynamic_state_values[m_dynamic_state.dynamicStateCount++] = state;
    m_ci.pDynamicState = &m_dynamic_state;
}

// The viewport and scissor counts still come from the builder, but the rectangles are ignored;
// vkCmdSetViewport and vkCmdSetScissor must supply them before drawing.
void GraphicsPipelineBuilder::SetDynamicViewportAndScissorState() {
    AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
    AddDynamicState(VK_DYNAMIC_STATE_SCISSOR);
}

void GraphicsPipelineBuilder::SetViewport(float x, float y, float width, float height, float min_depth,
                                          float max_depth) {
    m_viewport = {x, y, width, height, min_depth, max_depth};
    m_viewport_state.viewportCount = 1;
}

void GraphicsPipelineBuilder::SetScissorRect(s32 x, s32 y, u32 width, u32 height) {
    m_scissor = {{x, y}, {width, height}};
    m_viewport_state.scissorCount = 1;
}

void GraphicsPipelineBuilder::SetPipelineLayout(VkPipelineLayout layout) { m_ci.layout = layout; }

void GraphicsPipelineBuilder::SetRenderPass(VkRenderPass render_pass, u32 subpass) {
    m_ci.renderPass = render_pass;
    m_ci.subpass = subpass;
}

void GraphicsPipelineBuilder::SetProvokingVertex(VkProvokingVertexModeEXT mode) {
    AddPointerToChain(&m_rasterization_state, &m_provoking_vertex);
    m_provoking_vertex.provokingVertexMode = mode;
}

// ---- ComputePipelineBuilder ----------------------------------------------------------------------------

ComputePipelineBuilder::ComputePipelineBuilder() { Clear(); }

// Zeroing m_ci also drops its pointer to m_si, so the next pipeline has no specialization until a
// value is set. The stage's sType is left to SetShader, which must therefore run before Create.
void ComputePipelineBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    m_si = {};
    m_smap_entries = {};
    m_smap_constants = {};
}

VkPipeline ComputePipelineBuilder::Create(VkDevice device, VkPipelineCache cache, bool clear) {
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult res = vkCreateComputePipelines(device, cache, 1, &m_ci, nullptr, &pipeline);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateComputePipelines() failed: ");
        return VK_NULL_HANDLE;
    }
    if (clear) Clear();
    return pipeline;
}

// Leaves pSpecializationInfo alone, so constants may be set before or after the shader. The
// entry_point string must stay alive until Create.
void ComputePipelineBuilder::SetShader(VkShaderModule module, const char* entry_point) {
    m_ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    m_ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    m_ci.stage.module = module;
    m_ci.stage.pName = entry_point;
}

void ComputePipelineBuilder::SetPipelineLayout(VkPipelineLayout layout) { m_ci.layout = layout; }

void ComputePipelineBuilder::SetSpecializationBool(u32 index, bool value) { SetSpecializationValue(index, value ? 1 : 0); }

// The index is both the constant's id and its position in the data block. As dataSize grows by one
// constant per call, indices should run from 0 without gaps or repeats: setting 0, 1 and 2 gives a
// block of three constants that covers each offset.
void ComputePipelineBuilder::SetSpecializationValue(u32 index, u32 value) {
    const u32 offset = index * SPECIALIZATION_CONSTANT_SIZE;
    m_smap_entries[m_si.mapEntryCount++] = {index, offset, SPECIALIZATION_CONSTANT_SIZE};
    m_si.dataSize += SPECIALIZATION_CONSTANT_SIZE;
    std::memcpy(&m_smap_constants[offset], &value, sizeof(value));
    // Linking on the first value is enough, because the stage points at m_si, whose counts go on
    // rising with later calls.
    if (m_si.mapEntryCount == 1) {
        m_si.pMapEntries = m_smap_entries.data();
        m_si.pData = m_smap_constants.data();
        m_ci.stage.pSpecializationInfo = &m_si;
    }
}

// ---- SamplerBuilder ------------------------------------------------------------------------------------

SamplerBuilder::SamplerBuilder() { Clear(); }

// Zero has a meaning in these fields: nearest filtering, nearest mip selection, repeat addressing
// and a maxLod of 0. SetPointSampler relies on this and sets no filter.
void SamplerBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
}

VkSampler SamplerBuilder::Create(VkDevice device, bool) {
    VkSampler sampler = VK_NULL_HANDLE;
    const VkResult res = vkCreateSampler(device, &m_ci, nullptr, &sampler);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateSampler() failed: ");
        return VK_NULL_HANDLE;
    }
    return sampler;
}

void SamplerBuilder::SetFilter(VkFilter mag_filter, VkFilter min_filter, VkSamplerMipmapMode mip_filter) {
    m_ci.magFilter = mag_filter;
    m_ci.minFilter = min_filter;
    m_ci.mipmapMode = mip_filter;
}

void SamplerBuilder::SetAddressMode(VkSamplerAddressMode u, VkSamplerAddressMode v, VkSamplerAddressMode w) {
    m_ci.addressModeU = u;
    m_ci.addressModeV = v;
    m_ci.addressModeW = w;
}

void SamplerBuilder::SetPointSampler(VkSamplerAddressMode address_mode) {
    Clear();
    SetAddressMode(address_mode, address_mode, address_mode);
}

void SamplerBuilder::SetLinearSampler(bool mipmaps, VkSamplerAddressMode address_mode) {
    Clear();
    m_ci.magFilter = VK_FILTER_LINEAR;
    m_ci.minFilter = VK_FILTER_LINEAR;
    SetAddressMode(address_mode, address_mode, address_mode);
    // Without mipmaps maxLod stays 0, which holds sampling to the base level. With them, FLT_MIN
    // is the smallest positive normal float, in effect 0, and FLT_MAX leaves the upper limit to
    // the image view's levels.
    if (mipmaps) {
        m_ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        m_ci.minLod = FLT_MIN;
        m_ci.maxLod = FLT_MAX;
    }
}

// ---- DescriptorSetUpdateBuilder ------------------------------------------------------------------------

DescriptorSetUpdateBuilder::DescriptorSetUpdateBuilder() { Clear(); }

// The info arrays need no wiping: with the counters at 0 their old entries are unreferenced and
// get overwritten as slots are reused.
void DescriptorSetUpdateBuilder::Clear() {
    m_writes = {};
    m_num_writes = 0;
    m_num_buffer_infos = 0;
    m_num_image_infos = 0;
    m_num_views = 0;
}

// Vulkan reads the writes and their infos during the call, so they can be cleared straight after
// it. With nothing queued it passes a count of 0 and updates nothing.
void DescriptorSetUpdateBuilder::Update(VkDevice device, bool clear) {
    vkUpdateDescriptorSets(device, m_num_writes, m_num_writes ? m_writes.data() : nullptr, 0, nullptr);
    if (clear) Clear();
}

// Records the writes into the command buffer instead of changing a set object. Vulkan ignores
// dstSet here and takes the set number from the argument, so writes may be queued with a null set.
// The set's layout needs SetPushFlag.
void DescriptorSetUpdateBuilder::PushUpdate(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point,
                                            VkPipelineLayout layout, u32 set, bool clear) {
    vkCmdPushDescriptorSetKHR(cmdbuf, bind_point, layout, set, m_num_writes, m_writes.data());
    if (clear) Clear();
}

// Zeroing the slot leaves the image, buffer and texel-view pointers null; the caller then fills
// the one that suits the type. dstArrayElement stays 0, so a write starts at the binding's first
// element.
VkWriteDescriptorSet& DescriptorSetUpdateBuilder::NewWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type,
                                                           u32 count) {
    VkWriteDescriptorSet& w = m_writes[m_num_writes++];
    w = {};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = count;
    w.descriptorType = type;
    return w;
}

// The info lives in the builder because the write holds only a pointer to it, which must stay
// valid until Update or PushUpdate. These descriptor types use no sampler, hence the null handle.
void DescriptorSetUpdateBuilder::AddImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                                         VkImageLayout layout, bool storage) {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii = {VK_NULL_HANDLE, view, layout};
    NewWrite(set, binding, storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1)
        .pImageInfo = &ii;
}

void DescriptorSetUpdateBuilder::AddSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkSampler sampler) {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii = {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1).pImageInfo = &ii;
}

void DescriptorSetUpdateBuilder::AddSamplerDescriptorWrites(VkDescriptorSet set, u32 binding,
                                                            const VkSampler* samplers, u32 count) {
    // Taken before the loop moves the counter: with 3 infos queued and a count of 2, first is slot
    // 3, the loop fills slots 3 and 4, and one write covers both.
    VkDescriptorImageInfo* first = &m_image_infos[m_num_image_infos];
    for (u32 i = 0; i < count; i++)
        m_image_infos[m_num_image_infos++] = {samplers[i], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_SAMPLER, count).pImageInfo = first;
}

void DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                        VkImageView view, VkSampler sampler,
                                                                        VkImageLayout layout) {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii = {sampler, view, layout};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1).pImageInfo = &ii;
}

// views[i] is paired with samplers[i], so both arrays need count entries. The handles are copied,
// and the arrays may go away after the call.
void DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrites(VkDescriptorSet set, u32 binding,
                                                                         const VkImageView* views,
                                                                         const VkSampler* samplers, u32 count,
                                                                         VkImageLayout layout) {
    VkDescriptorImageInfo* first = &m_image_infos[m_num_image_infos];
    for (u32 i = 0; i < count; i++) m_image_infos[m_num_image_infos++] = {samplers[i], views[i], layout};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, count).pImageInfo = first;
}

// Offset and size are in bytes. With a 32-bit size, the 64-bit VK_WHOLE_SIZE marker cannot be
// passed, so give the real length.
void DescriptorSetUpdateBuilder::AddBufferDescriptorWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type,
                                                          VkBuffer buffer, u32 offset, u32 size) {
    VkDescriptorBufferInfo& bi = m_buffer_infos[m_num_buffer_infos++];
    bi = {buffer, offset, size};
    NewWrite(set, binding, type, 1).pBufferInfo = &bi;
}

// The write needs the address of a handle, and the parameter vanishes on return, so the view is
// copied into m_views first.
void DescriptorSetUpdateBuilder::AddBufferViewDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                              VkDescriptorType type, VkBufferView view) {
    VkBufferView& v = m_views[m_num_views++];
    v = view;
    NewWrite(set, binding, type, 1).pTexelBufferView = &v;
}

// Supplies the view for an attachment that RenderPassBuilder lists through as_input. The shader
// names both this binding and the input index fixed there.
void DescriptorSetUpdateBuilder::AddInputAttachmentDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                   VkImageView view, VkImageLayout layout) {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii = {VK_NULL_HANDLE, view, layout};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1).pImageInfo = &ii;
}

void DescriptorSetUpdateBuilder::AddStorageImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                                                VkImageLayout layout) {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii = {VK_NULL_HANDLE, view, layout};
    NewWrite(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1).pImageInfo = &ii;
}

// ---- FramebufferBuilder --------------------------------------------------------------------------------

FramebufferBuilder::FramebufferBuilder() { Clear(); }

void FramebufferBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    m_ci.pAttachments = m_images.data();
    m_images = {};
}

VkFramebuffer FramebufferBuilder::Create(VkDevice device, bool clear) {
    VkFramebuffer fb = VK_NULL_HANDLE;
    const VkResult res = vkCreateFramebuffer(device, &m_ci, nullptr, &fb);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateFramebuffer() failed: ");
        return VK_NULL_HANDLE;
    }
    if (clear) Clear();
    return fb;
}

// Views are matched to the render pass by position, so add them in the order of its
// AddColorAttachment and AddDepthStencilAttachment calls.
void FramebufferBuilder::AddAttachment(VkImageView image) { m_images[m_ci.attachmentCount++] = image; }

// Clear leaves all three at 0, which Vulkan does not accept, so this must be called before Create,
// with layers at least 1.
void FramebufferBuilder::SetSize(u32 width, u32 height, u32 layers) {
    m_ci.width = width;
    m_ci.height = height;
    m_ci.layers = layers;
}

void FramebufferBuilder::SetRenderPass(VkRenderPass render_pass) { m_ci.renderPass = render_pass; }

// ---- BufferViewBuilder ---------------------------------------------------------------------------------

BufferViewBuilder::BufferViewBuilder() { Clear(); }

void BufferViewBuilder::Clear() {
    m_ci = {};
    m_ci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
}

VkBufferView BufferViewBuilder::Create(VkDevice device, bool) {
    VkBufferView view = VK_NULL_HANDLE;
    const VkResult res = vkCreateBufferView(device, &m_ci, nullptr, &view);
    if (res != VK_SUCCESS) {
        LogVulkanResult("Create", res, "vkCreateBufferView() failed: ");
        return VK_NULL_HANDLE;
    }
    return view;
}

// Overwrites the whole description that Create uses, so several views can be built in turn without
// a Clear between them. Offset and size are in bytes.
void BufferViewBuilder::Set(VkBuffer buffer, VkFormat format, u32 offset, u32 size) {
    m_ci.buffer = buffer;
    m_ci.format = format;
    m_ci.offset = offset;
    m_ci.range = size;
}

}  // namespace Vulkan
