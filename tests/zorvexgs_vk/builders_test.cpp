// The builders' bookkeeping: stage replacement, attachment counts, multisampling, chain links and
// the descriptor writes' capacity across batches.
#include "vk_kit.h"

TEST(VkBuilders, GraphicsPipelineState) {
    Vulkan::GraphicsPipelineBuilder gpb;
    // These handles are made-up numbers that are only stored and compared. The test creates no
    // device, so none of them may reach a Vulkan call.
    const VkShaderModule m1 = reinterpret_cast<VkShaderModule>(uintptr_t{0x10});
    const VkShaderModule m2 = reinterpret_cast<VkShaderModule>(uintptr_t{0x20});
    gpb.SetVertexShader(m1);
    gpb.SetFragmentShader(m1);
    // A second fragment shader takes over the first one's entry: vertex stays at 0, fragment at 1,
    // and the count is 2 rather than 3.
    gpb.SetFragmentShader(m2);
    ASSERT_EQ(gpb.m_ci.stageCount, 2u);
    EXPECT_EQ(gpb.m_shader_stages[1].module, m2);

    EXPECT_EQ(gpb.m_ci.pDynamicState, nullptr);  // no dynamic state record until one is added
    gpb.SetDynamicViewportAndScissorState();
    EXPECT_EQ(gpb.m_ci.pDynamicState, &gpb.m_dynamic_state);
    EXPECT_EQ(gpb.m_dynamic_state.dynamicStateCount, 2u);

    // Setting attachment 1 alone raises the count to 2, so attachment 0, never set here, must
    // already hold usable defaults: blending off and all four colour channels written (0xf).
    gpb.SetBlendAttachment(1, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                           VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
    EXPECT_EQ(gpb.m_blend_state.attachmentCount, 2u);
    EXPECT_FALSE(gpb.m_blend_attachments[0].blendEnable);
    EXPECT_EQ(gpb.m_blend_attachments[0].colorWriteMask, 0xfu);

    // The flag runs opposite to the sample count, which shows that minSampleShading follows the
    // count: 1 sample gives 0.0 even with per-sample shading on, 4 give 1.0 with it off.
    const struct {
        u32 samples;
        bool per_sample;
        float min_shading;
    } ms[] = {{1, true, 0.0f}, {4, false, 1.0f}};
    for (const auto& c : ms) {
        gpb.SetMultisamples(c.samples, c.per_sample);
        EXPECT_EQ(gpb.m_multisample_state.sampleShadingEnable, c.per_sample ? VK_TRUE : VK_FALSE);
        EXPECT_EQ(gpb.m_multisample_state.minSampleShading, c.min_shading);
    }

    gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
    gpb.SetLineRasterizationMode(VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
    // Setting the mode again must change it in place. Linking the struct a second time could drop
    // the line state behind it or make the chain loop.
    gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
    EXPECT_EQ(gpb.m_rasterization_state.pNext, &gpb.m_provoking_vertex);
    EXPECT_EQ(gpb.m_provoking_vertex.pNext, &gpb.m_line_rasterization_state);
    EXPECT_EQ(gpb.m_line_rasterization_state.pNext, nullptr);
    EXPECT_EQ(gpb.m_provoking_vertex.provokingVertexMode, VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);

    // Clear returns to one blend attachment, not zero.
    gpb.Clear();
    EXPECT_EQ(gpb.m_ci.stageCount, 0u);
    EXPECT_EQ(gpb.m_blend_state.attachmentCount, 1u);
    EXPECT_EQ(gpb.m_rasterization_state.pNext, nullptr);
}

TEST(VkBuilders, DescriptorWritesReuseCapacityAfterClear) {
    Vulkan::DescriptorSetUpdateBuilder dsub;
    const VkImageView view = reinterpret_cast<VkImageView>(uintptr_t{0x30});
    // The second batch must again count 8 writes, not 16, which holds only if Clear resets
    // m_num_writes too.
    for (int batch = 0; batch < 2; batch++) {
        for (u32 i = 0; i < 8; i++) dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, i, view);
        EXPECT_EQ(dsub.m_num_writes, 8u);
        EXPECT_EQ(dsub.m_num_image_infos, 8u);
        // Each write points at its own info, inside the builder's array.
        EXPECT_EQ(dsub.m_writes[7].pImageInfo, &dsub.m_image_infos[7]);
        dsub.Clear();
        EXPECT_EQ(dsub.m_num_image_infos, 0u);
    }
}

TEST(VkBuilders, SamplerForms) {
    Vulkan::SamplerBuilder sb;
    sb.SetLinearSampler(true, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(sb.m_ci.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    // Close to the top of the float range, so the mip level is in effect unclamped;
    // VK_LOD_CLAMP_NONE (1000) would not pass.
    EXPECT_GT(sb.m_ci.maxLod, 1e38f);
    EXPECT_EQ(sb.m_ci.addressModeW, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    // There is no Clear in between, so the point form itself must overwrite the linear filter and
    // the huge maxLod.
    sb.SetPointSampler(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(sb.m_ci.magFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(sb.m_ci.maxLod, 0.0f);
}
