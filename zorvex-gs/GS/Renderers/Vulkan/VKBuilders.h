// Value objects that fill one Vulkan create-info each, step by step on the stack, with fixed arrays for
// everything the structure points to. Pointers inside point into the builder itself, so a builder is
// never copied while filled. No bound is checked: the capacities are limits the callers keep.
#pragma once

#include "GS/Renderers/Vulkan/VKLoader.h"
#include "common/Types.h"

#include <array>

namespace Vulkan {

const char* VkResultToString(VkResult res);
// "(func) message (result: NAME)" on the error console; callers end the message with "failed: ".
void LogVulkanResult(const char* func_name, VkResult res, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Links ptr at the end of head's pNext chain unless it is already in it.
void AddPointerToChain(void* head, const void* ptr);

// Describes a render pass with one subpass that has a single colour reference and a single depth
// reference, so two attachment slots are enough.
class RenderPassBuilder {
public:
    // Input references and dependencies also get two slots each: one for colour and one for depth,
    // since either attachment can be read as an input and can carry a self-dependency.
    enum : u32 { MAX_ATTACHMENTS = 2, MAX_INPUT_ATTACHMENTS = 2, MAX_DEPENDENCIES = 2 };
    RenderPassBuilder();
    void Clear();
    VkRenderPass Create(VkDevice device);
    // Vulkan pairs framebuffer views and clear values with render pass attachments by index, so
    // callers must keep the same attachment order here, in FramebufferBuilder and in their clear
    // values.
    void AddColorAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp load_op,
                            VkAttachmentStoreOp store_op, bool feedback, bool as_input, bool self_dependency);
    // Vulkan treats the two aspects separately: load_op and store_op govern depth, the stencil
    // pair governs stencil, and the stencil pair is ignored when the format has no stencil.
    void AddDepthStencilAttachment(VkImageLayout layout, VkFormat format, VkAttachmentLoadOp load_op,
                                   VkAttachmentStoreOp store_op, VkAttachmentLoadOp stencil_load_op,
                                   VkAttachmentStoreOp stencil_store_op, bool feedback, bool as_input,
                                   bool self_dependency);
    void AddSubpassFlags(VkSubpassDescriptionFlags flags);
    // Vulkan accepts a pipeline barrier inside a subpass only if the render pass declared a
    // matching self-dependency. The stages and accesses given here must therefore cover those of
    // the barrier recorded between draws.
    void SetColorFeedbackBarrier(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                 VkPipelineStageFlags dst_stages, VkAccessFlags dst_access, VkDependencyFlags flags);
    void SetDepthFeedbackBarrier(VkPipelineStageFlags src_stages, VkAccessFlags src_access,
                                 VkPipelineStageFlags dst_stages, VkAccessFlags dst_access, VkDependencyFlags flags);

    VkRenderPassCreateInfo m_ci;
    VkSubpassDescription m_subpass;
    std::array<VkAttachmentDescription, MAX_ATTACHMENTS> m_attachments;
    VkAttachmentReference m_color_reference;
    VkAttachmentReference m_depth_reference;
    std::array<VkAttachmentReference, MAX_INPUT_ATTACHMENTS> m_input_references;
    std::array<VkSubpassDependency, MAX_DEPENDENCIES> m_dependencies;
    VkSubpassDependency m_color_feedback;
    VkSubpassDependency m_depth_feedback;
    u32 m_num_attachments;
    // Can be 0 or 1, as m_color_reference is a single slot and not an array.
    u32 m_num_color_references;
    u32 m_num_input_references;
    u32 m_num_dependencies;
    VkSubpassDescriptionFlags m_subpass_flags;
    bool m_has_depth;
};

class DescriptorSetLayoutBuilder {
public:
    enum : u32 { MAX_BINDINGS = 16 };
    DescriptorSetLayoutBuilder();
    void Clear();
    // A set layout with the push flag cannot be used to allocate sets from a pool; its descriptors
    // are recorded into the command buffer, as PushUpdate does. A pipeline layout may hold at most
    // one such set layout.
    void SetPushFlag();
    // A binding number may occur once in a layout. count is the length of the descriptor array at
    // that binding, and stages must name each shader stage that reads it.
    void AddBinding(u32 binding, VkDescriptorType type, u32 count, VkShaderStageFlags stages);
    VkDescriptorSetLayout Create(VkDevice device);

    VkDescriptorSetLayoutCreateInfo m_ci;
    std::array<VkDescriptorSetLayoutBinding, MAX_BINDINGS> m_bindings;
};

class PipelineLayoutBuilder {
public:
    // The position in m_sets is the set number used in the shaders, so the order of the added
    // layouts matters. With room for one push constant range, stages that share constants have to
    // be passed as one combined mask.
    enum : u32 { MAX_SETS = 8, MAX_PUSH_CONSTANTS = 1 };
    PipelineLayoutBuilder();
    void Clear();
    void AddDescriptorSet(VkDescriptorSetLayout layout);
    // Vulkan requires offset and size to be multiples of 4 and size to be above zero.
    void AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size);
    VkPipelineLayout Create(VkDevice device);

    VkPipelineLayoutCreateInfo m_ci;
    std::array<VkDescriptorSetLayout, MAX_SETS> m_sets;
    std::array<VkPushConstantRange, MAX_PUSH_CONSTANTS> m_push_constants;
};

// Keeps one member for each state block of a graphics pipeline. The provoking vertex and line
// rasterization blocks are extension structures, which Vulkan takes through the pNext chain of the
// rasterization state and not through m_ci directly.
class GraphicsPipelineBuilder {
public:
    enum : u32 {
        MAX_SHADER_STAGES = 3,
        MAX_VERTEX_BUFFERS = 8,
        MAX_VERTEX_ATTRIBUTES = 16,
        MAX_ATTACHMENTS = 2,
        MAX_DYNAMIC_STATE = 8
    };
    GraphicsPipelineBuilder();
    void Clear();
    // Vulkan does not need the create-info or its arrays once the call returns, so the builder can
    // be reused at once, for the next pipeline or for a variant of this one.
    VkPipeline Create(VkDevice device, VkPipelineCache cache = VK_NULL_HANDLE, bool clear = true);

    // The stage structure holds entry_point as a bare pointer, so the string must live until
    // Create. The wrappers below pass a literal, which lives as long as the program.
    void SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point);
    void SetVertexShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, module, "main"); }
    void SetGeometryShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, module, "main"); }
    void SetFragmentShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, module, "main"); }
    void AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate rate = VK_VERTEX_INPUT_RATE_VERTEX);
    // binding must name a vertex buffer declared through AddVertexBuffer, and offset counts bytes
    // from the start of one element in that buffer.
    void AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset);
    // With primitive_restart, an index with all bits set (0xFFFF for 16-bit indices) ends the
    // current strip. List topologies need an extra device feature for it.
    void SetPrimitiveTopology(VkPrimitiveTopology topology, bool primitive_restart = false);
    void SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face);
    // Widths other than 1.0 need the wideLines device feature.
    void SetLineWidth(float width);
    void SetLineRasterizationMode(VkLineRasterizationModeEXT mode);
    // Takes a plain count: the Vulkan sample flags have the value of their count, so 4 is
    // VK_SAMPLE_COUNT_4_BIT. Per-sample shading needs the sampleRateShading feature.
    void SetMultisamples(u32 multisamples, bool per_sample_shading);
    void SetMultisamples(VkSampleCountFlagBits samples);
    void SetNoCullRasterizationState();
    void SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op);
    // The create-info stores both stencil states by value, so the caller's structures may be
    // temporaries.
    void SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back);
    void SetNoStencilState();
    void SetNoDepthTestState();
    void SetBlendConstants(float r, float g, float b, float a);
    // The default write mask 0xf is R, G, B and A together (1 + 2 + 4 + 8). Vulkan matches blend
    // entries to the subpass's colour attachments by index, and entries that differ from each
    // other need the independentBlend feature.
    void AddBlendAttachment(bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor, VkBlendOp op,
                            VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor, VkBlendOp alpha_op,
                            VkColorComponentFlags write_mask = 0xf);
    void SetBlendAttachment(u32 index, bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor,
                            VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
                            VkBlendOp alpha_op, VkColorComponentFlags write_mask = 0xf);
    void SetColorWriteMask(u32 index, VkColorComponentFlags write_mask);
    void AddBlendFlags(u32 flags);
    void ClearBlendAttachments();
    void SetNoBlendingState();
    // Once a state is dynamic, the pipeline's own value for it is ignored, and the command buffer
    // must set it before drawing.
    void AddDynamicState(VkDynamicState state);
    void SetDynamicViewportAndScissorState();
    // Both depth bounds must lie within 0 to 1 unless the unrestricted depth range extension is
    // enabled.
    void SetViewport(float x, float y, float width, float height, float min_depth, float max_depth);
    void SetScissorRect(s32 x, s32 y, u32 width, u32 height);
    void SetPipelineLayout(VkPipelineLayout layout);
    // The pipeline also works with other render passes that are compatible with this one; those
    // may differ in image layouts and in load and store ops.
    void SetRenderPass(VkRenderPass render_pass, u32 subpass);
    void SetProvokingVertex(VkProvokingVertexModeEXT mode);

    VkGraphicsPipelineCreateInfo m_ci;
    std::array<VkPipelineShaderStageCreateInfo, MAX_SHADER_STAGES> m_shader_stages;
    VkPipelineVertexInputStateCreateInfo m_vertex_input_state;
    std::array<VkVertexInputBindingDescription, MAX_VERTEX_BUFFERS> m_vertex_buffers;
    std::array<VkVertexInputAttributeDescription, MAX_VERTEX_ATTRIBUTES> m_vertex_attributes;
    VkPipelineInputAssemblyStateCreateInfo m_input_assembly;
    VkPipelineRasterizationStateCreateInfo m_rasterization_state;
    VkPipelineDepthStencilStateCreateInfo m_depth_state;
    VkPipelineColorBlendStateCreateInfo m_blend_state;
    std::array<VkPipelineColorBlendAttachmentState, MAX_ATTACHMENTS> m_blend_attachments;
    VkPipelineViewportStateCreateInfo m_viewport_state;
    VkViewport m_viewport;
    VkRect2D m_scissor;
    VkPipelineDynamicStateCreateInfo m_dynamic_state;
    std::array<VkDynamicState, MAX_DYNAMIC_STATE> m_dynamic_state_values;
    VkPipelineMultisampleStateCreateInfo m_multisample_state;
    VkPipelineRasterizationProvokingVertexStateCreateInfoEXT m_provoking_vertex;
    VkPipelineRasterizationLineStateCreateInfoEXT m_line_rasterization_state;
};

class ComputePipelineBuilder {
public:
    // Four constants of 4 bytes give 16 bytes of storage, with slot 3 at bytes 12 to 15. A bool
    // needs the full 4 bytes as well, because Vulkan reads a boolean constant as a VkBool32.
    enum : u32 { SPECIALIZATION_CONSTANT_SIZE = 4, MAX_SPECIALIZATION_CONSTANTS = 4 };
    ComputePipelineBuilder();
    void Clear();
    VkPipeline Create(VkDevice device, VkPipelineCache cache = VK_NULL_HANDLE, bool clear = true);
    void SetShader(VkShaderModule module, const char* entry_point);
    void SetPipelineLayout(VkPipelineLayout layout);
    void SetSpecializationBool(u32 index, bool value);
    void SetSpecializationValue(u32 index, u32 value);

    VkComputePipelineCreateInfo m_ci;
    VkSpecializationInfo m_si;
    std::array<VkSpecializationMapEntry, MAX_SPECIALIZATION_CONSTANTS> m_smap_entries;
    std::array<u8, SPECIALIZATION_CONSTANT_SIZE * MAX_SPECIALIZATION_CONSTANTS> m_smap_constants;
};

class SamplerBuilder {
public:
    SamplerBuilder();
    void Clear();
    VkSampler Create(VkDevice device, bool clear = true);
    void SetFilter(VkFilter mag_filter, VkFilter min_filter, VkSamplerMipmapMode mip_filter);
    // The w mode matters only for 3D images.
    void SetAddressMode(VkSamplerAddressMode u, VkSamplerAddressMode v, VkSamplerAddressMode w);
    void SetPointSampler(VkSamplerAddressMode address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    void SetLinearSampler(bool mipmaps, VkSamplerAddressMode address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);

    VkSamplerCreateInfo m_ci;
};

class DescriptorSetUpdateBuilder {
public:
    // A write uses at least one info entry or view, and 8 + 4 + 4 is 16, so the info arrays run
    // out no later than m_writes. An array write takes several entries at once: eight combined
    // samplers fill m_image_infos with a single write.
    enum : u32 { MAX_WRITES = 16, MAX_IMAGE_INFOS = 8, MAX_BUFFER_INFOS = 4, MAX_VIEWS = 4 };
    DescriptorSetUpdateBuilder();
    void Clear();
    void Update(VkDevice device, bool clear = true);
    // Here set is the set's index in the pipeline layout, whose set layout must carry the push
    // flag. Vulkan ignores the destination set stored in pushed writes, so the add methods can be
    // given VK_NULL_HANDLE.
    void PushUpdate(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, u32 set,
                    bool clear = true);
    void AddImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                 VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, bool storage = false);
    void AddSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkSampler sampler);
    void AddSamplerDescriptorWrites(VkDescriptorSet set, u32 binding, const VkSampler* samplers, u32 count);
    void AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                                VkSampler sampler,
                                                VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    void AddCombinedImageSamplerDescriptorWrites(VkDescriptorSet set, u32 binding, const VkImageView* views,
                                                 const VkSampler* samplers, u32 count,
                                                 VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Being 32-bit, size cannot carry the 64-bit VK_WHOLE_SIZE, so pass the real byte count. For
    // the dynamic buffer types, offset is the base to which the offset given at bind time is
    // added.
    void AddBufferDescriptorWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type, VkBuffer buffer,
                                  u32 offset, u32 size);
    // Texel buffer writes point at VkBufferView handles and not at buffer infos, hence the
    // separate m_views array.
    void AddBufferViewDescriptorWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type, VkBufferView view);
    // The default is the general layout because it permits an image to be an attachment and a
    // shader input at the same time.
    void AddInputAttachmentDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                           VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);
    void AddStorageImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                        VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);

    std::array<VkWriteDescriptorSet, MAX_WRITES> m_writes;
    u32 m_num_writes = 0;
    std::array<VkDescriptorBufferInfo, MAX_BUFFER_INFOS> m_buffer_infos;
    std::array<VkDescriptorImageInfo, MAX_IMAGE_INFOS> m_image_infos;
    std::array<VkBufferView, MAX_VIEWS> m_views;
    u32 m_num_buffer_infos = 0;
    u32 m_num_image_infos = 0;
    u32 m_num_views = 0;

private:
    // Returns the entry by reference so that the caller can attach the kind of info its descriptor
    // type needs.
    VkWriteDescriptorSet& NewWrite(VkDescriptorSet set, u32 binding, VkDescriptorType type, u32 count);
};

class FramebufferBuilder {
public:
    enum : u32 { MAX_ATTACHMENTS = 2 };
    FramebufferBuilder();
    void Clear();
    VkFramebuffer Create(VkDevice device, bool clear = true);
    void AddAttachment(VkImageView image);
    // Each attached view must be at least this large in width, height and layers.
    void SetSize(u32 width, u32 height, u32 layers);
    void SetRenderPass(VkRenderPass render_pass);

    VkFramebufferCreateInfo m_ci;
    std::array<VkImageView, MAX_ATTACHMENTS> m_images;
};

class BufferViewBuilder {
public:
    BufferViewBuilder();
    void Clear();
    VkBufferView Create(VkDevice device, bool clear = true);
    // Vulkan wants offset aligned to the device's texel buffer alignment and size to be a whole
    // number of texels. As both are 32-bit, VK_WHOLE_SIZE cannot be passed here.
    void Set(VkBuffer buffer, VkFormat format, u32 offset, u32 size);

    VkBufferViewCreateInfo m_ci;
};

}  // namespace Vulkan
