/*
 * Checks how stretch draws choose their conversion shader and which pixels come out. A
 * ShaderConvertSelector combines the shader, write mask, depth output and filtering inside the
 * shader, and its index is a position in the pipeline table. The automatic forms build a selector
 * from the formats and bit depths of both textures, while DrawMultiStretchRects adapts a given one
 * to each rectangle. The recording device shows the selector and filter that reach DoStretchRect;
 * the reference device carries out the conversion on the CPU, so texel values can be compared.
 */
#include "device_kit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using devkit::Kit;
using devkit::RecordingDevice;
using devkit::ReferenceDevice;
using F = GSTexture::Format;
using SC = ShaderConvert;

TEST(GSDeviceStretch, ConversionPipelineTable) {
    const auto& shaders = ShaderConvertSelector::SHADERS;
    // Every listed selector finds itself; the index is the Vulkan pipeline's position.
    for (u32 i = 0; i < shaders.size(); i++)
        EXPECT_EQ(shaders[i].GetIndex(), static_cast<int>(i)) << i << " " << ShaderConvertName(shaders[i].GetShader());
    // The selector arguments are shader, write mask, depth output and shader bilinear. An index of
    // -1 means that no pipeline exists for the combination. COPY has one pipeline per mask,
    // starting at 41, so mask 0x8 lands on 41 + 8 = 49.
    struct Case {
        ShaderConvertSelector sel;
        int index;
    };
    const Case cases[] = {
        {ShaderConvertSelector(SC::DEPTH_COPY), 0},
        {ShaderConvertSelector(SC::DEPTH_COPY, 0xF, true), 1},
        {ShaderConvertSelector(SC::DEPTH32_TO_RGB8, 0x7), 14},
        {ShaderConvertSelector(SC::DEPTH32_TO_RGB8, 0xF), -1},  // only the RGB mask exists
        {ShaderConvertSelector(SC::RGBA8_TO_DEPTH32, 0xF, true, true), 19},
        {ShaderConvertSelector(SC::RGB5A1_TO_DEPTH16, 0xF, false, true), 30},
        {ShaderConvertSelector(SC::YUV), 40},
        {ShaderConvertSelector(SC::COPY, 0x8), 49},
        {ShaderConvertSelector(SC::COPY, 0x0), 41},
        {ShaderConvertSelector(SC::RTA_CORRECTION, 0xF), 72},
        {ShaderConvertSelector(SC::COPY, 0xF, true), -1},
        {ShaderConvertSelector(SC::DEPTH32_TO_RGBA8, 0xF, true), -1},
        {ShaderConvertSelector(static_cast<SC>(255)), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sel.GetIndex(), c.index) << std::hex << c.sel.key;
    EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[0], -1);  // COPY goes by mask
    // The table has four slots per shader value, and + 3 picks the last of them.
    EXPECT_EQ(ShaderConvertSelector::INDEX_REMAP[static_cast<u32>(SC::RGBA8_TO_DEPTH24) * 4 + 3], 23);
}

TEST(GSDeviceStretch, NamesAndEntryPoints) {
    EXPECT_STREQ(ShaderEntryPoint(SC::DEPTH32_TO_16_BITS), "ps_convert_depth32_32bits");
    // The RGB form shares the entry point of the RGBA form. The difference lies in its write mask
    // of 0x7, which leaves the destination's alpha alone.
    EXPECT_STREQ(ShaderEntryPoint(SC::DEPTH32_TO_RGB8), "ps_convert_depth32_rgba8");
    EXPECT_STREQ(ShaderEntryPoint(SC::TRANSPARENCY_FILTER), "ps_filter_transparency");
    EXPECT_STREQ(ShaderEntryPoint(static_cast<SC>(29)), "ShaderConvertUnknownShader");
    // An unknown value gives null here but a placeholder string from ShaderEntryPoint, so code
    // that prints the name has to expect null.
    EXPECT_EQ(ShaderConvertName(static_cast<SC>(29)), nullptr);
    EXPECT_STREQ(ShaderConvertName(SC::YUV), "YUV");
    EXPECT_STREQ(ShaderEntryPoint(PresentShader::RGSS_4X), "ps_4x_rgss");
    EXPECT_STREQ(ShaderEntryPoint(static_cast<PresentShader>(8)), "DisplayShaderUnknownShader");
}

// The automatic choice by formats and bit depths, drawn on the recording device.
TEST(GSDeviceStretch, StretchRectAutoAndAutoMaskTable) {
    // dst_bpp picks the 32, 24 or 16-bit variant. src_bpp matters for colour to 16-bit depth:
    // 16/16 reads the colour as RGB5A1, 32/16 takes the low half of the RGBA8 word. Colour to
    // depth turns a Linear request into Nearest, because the channels are parts of one packed Z
    // and blending them separately does not blend the Z. Depth to RGBA8 keeps the requested
    // filter.
    struct Case {
        F src, dst;
        u32 src_bpp, dst_bpp;
        Filter filter;
        int mask;  // -1: StretchRectAuto; else the RGBA request of StretchRectAutoMask
        bool drawn;
        SC shader;
        // The mask of the drawn selector, which can differ from the request. Asking for 0x8 from
        // DEPTH32_TO_RGB8 still draws 0x7, and asking for 0x1 into a depth texture draws 0xF; COPY
        // takes the request as it is.
        u32 write_mask;
        // True when the conversion writes a real depth attachment. DepthColor stores depth in a
        // colour target, so the same shader is expected with false there.
        bool depth_output;
        Filter drawn_filter;
    };
    const Case cases[] = {
        {F::Color, F::Color, 32, 32, Filter::Linear, -1, true, SC::COPY, 0xF, false, Filter::Linear},
        {F::Color, F::Color, 32, 32, Filter::Nearest, -1, true, SC::COPY, 0xF, false, Filter::Nearest},
        {F::PrimID, F::Color, 32, 32, Filter::Linear, -1, true, SC::PRIMID_TO_RGBA8, 0xF, false, Filter::Linear},
        {F::PrimID, F::DepthStencil, 32, 32, Filter::Nearest, -1, true, SC::PRIMID_TO_RGBA8, 0xF, false, Filter::Nearest},
        {F::Color, F::DepthStencil, 32, 32, Filter::Linear, -1, true, SC::RGBA8_TO_DEPTH32, 0xF, true, Filter::Nearest},
        {F::Color, F::DepthColor, 32, 24, Filter::Linear, -1, true, SC::RGBA8_TO_DEPTH24, 0xF, false, Filter::Nearest},
        {F::Color, F::DepthStencil, 16, 16, Filter::Linear, -1, true, SC::RGB5A1_TO_DEPTH16, 0xF, true, Filter::Nearest},
        {F::Color, F::DepthStencil, 32, 16, Filter::Linear, -1, true, SC::RGBA8_TO_DEPTH16, 0xF, true, Filter::Nearest},
        {F::DepthStencil, F::Color, 32, 32, Filter::Linear, -1, true, SC::DEPTH32_TO_RGBA8, 0xF, false, Filter::Linear},
        {F::DepthStencil, F::Color, 32, 24, Filter::Nearest, -1, true, SC::DEPTH32_TO_RGB8, 0x7, false, Filter::Nearest},
        {F::DepthColor, F::Color, 32, 16, Filter::Nearest, -1, true, SC::DEPTH16_TO_RGB5A1, 0xF, false, Filter::Nearest},
        {F::DepthStencil, F::DepthStencil, 32, 24, Filter::Nearest, -1, true, SC::DEPTH32_TO_DEPTH24, 0xF, true, Filter::Nearest},
        {F::DepthColor, F::DepthColor, 32, 32, Filter::Nearest, -1, true, SC::DEPTH_COPY, 0xF, false, Filter::Nearest},
        {F::DepthColor, F::DepthStencil, 32, 16, Filter::Nearest, -1, true, SC::DEPTH_COPY, 0xF, true, Filter::Nearest},
        // Pairings without a conversion are not drawn at all.
        {F::Color, F::DepthStencil, 32, 8, Filter::Nearest, -1, false, SC::COPY, 0, false, Filter::Nearest},
        {F::ColorHQ, F::Color, 32, 32, Filter::Nearest, -1, false, SC::COPY, 0, false, Filter::Nearest},
        {F::DepthStencil, F::DepthStencil, 32, 8, Filter::Nearest, -1, false, SC::COPY, 0, false, Filter::Nearest},
        // The masked form: colour copies write the asked channels, everything samples nearest.
        {F::Color, F::Color, 32, 32, Filter::Linear, 0x8, true, SC::COPY, 0x8, false, Filter::Nearest},
        {F::Color, F::Color, 32, 32, Filter::Linear, 0x5, true, SC::COPY, 0x5, false, Filter::Nearest},
        {F::DepthStencil, F::Color, 32, 24, Filter::Linear, 0x8, true, SC::DEPTH32_TO_RGB8, 0x7, false, Filter::Nearest},
        {F::Color, F::DepthStencil, 32, 32, Filter::Linear, 0x1, true, SC::RGBA8_TO_DEPTH32, 0xF, true, Filter::Nearest},
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        GSTexture* s = dev.CreateTexture(8, 8, 1, c.src);
        // DepthStencil has to be made as a depth texture; DepthColor goes through the render
        // target path like the colour formats.
        GSTexture* d = c.dst == F::DepthStencil ? dev.CreateDepthStencil(8, 8) : dev.CreateRenderTarget(8, 8, c.dst);
        dev.calls.clear();
        // A negative mask selects the plain form. Otherwise bits 0 to 3 become the red, green,
        // blue and alpha flags, so 0x5 asks for red and blue.
        if (c.mask < 0)
            dev.StretchRectAuto(s, d, c.filter, c.src_bpp, c.dst_bpp);
        else
            dev.StretchRectAutoMask(s, d, c.mask & 1, c.mask & 2, c.mask & 4, c.mask & 8, c.src_bpp, c.dst_bpp);
        const std::string what = std::string(GSTexture::GetFormatName(c.src)) + "->" + GSTexture::GetFormatName(c.dst) +
                                 " " + std::to_string(c.src_bpp) + "/" + std::to_string(c.dst_bpp) + " mask " +
                                 std::to_string(c.mask);
        // A pairing without a conversion must leave no draw behind. The ASSERT also protects
        // calls.back() below from an empty list.
        ASSERT_EQ(dev.Count("DoStretchRect"), c.drawn ? 1u : 0u) << what;
        if (c.drawn) {
            const devkit::Call& call = dev.calls.back();
            EXPECT_EQ(call.sel.GetShader(), c.shader) << what;
            EXPECT_EQ(call.sel.GetWriteMask(), c.write_mask) << what;
            EXPECT_EQ(call.sel.GetDepthOutput(), c.depth_output) << what;
            // Even where Linear is kept, the filtering is left to the sampler and not done in the
            // shader.
            EXPECT_FALSE(call.sel.GetBilinear()) << what;
            EXPECT_EQ(call.filter, c.drawn_filter) << what;
            EXPECT_TRUE(call.sel.IsValid()) << what;
            EXPECT_EQ(call.dRect, GSVector4(0, 0, 8, 8)) << what;
        }
        dev.Recycle(s);
        dev.Recycle(d);
    }
    // Index 49 is the COPY pipeline with mask 0x8, the alpha channel alone.
    EXPECT_EQ(GSDevice::SelectStretchRectAutoMask(F::Color, F::Color, false, false, false, true, 32, 32).GetIndex(), 49);
    // The value 255 marks a pairing without a conversion, and its selector has no pipeline index.
    // The function returns the selector together with the filter to use.
    EXPECT_EQ(GSDevice::SelectStretchRectAuto(F::ColorHQ, F::Color, Filter::Linear, 32, 32).first.GetShader(),
              static_cast<SC>(255));
}

// The chosen conversions' pictures on the CPU reference device: exact values, and channels outside
// the write mask keep the destination's.
TEST(GSDeviceStretch, AutoConversionsMatchTheReferencePictures) {
    // 24 significant bits: a float depth texel holds it exactly, as a 32-bit float attachment does.
    const u32 z = 0x89ABCD00u;
    // Traced for Z 0x89ABCD00: the 24-bit form writes 0xABCD00 and keeps the old alpha 0x5A,
    // giving 0x5AABCD00. The 16-bit form widens green 8 to 0x40 and blue 19 to 0x98 and turns the
    // alpha bit into 0x80, giving 0x80984000.
    struct Case {
        F src, dst;
        u32 src_bpp, dst_bpp;
        u32 expect;  // the destination texel: RGBA8 or the 32-bit Z a depth texel holds
    };
    const Case cases[] = {
        {F::DepthStencil, F::Color, 32, 32, z},
        {F::DepthStencil, F::Color, 32, 24, (z & 0x00FFFFFF) | 0x5A000000},  // alpha of the old picture kept
        // 0xCD00 = 1 10011 01000 00000: r 0, g 8, b 19 (5-bit), alpha bit set.
        {F::DepthStencil, F::Color, 32, 16, (8u << 11) | (19u << 19) | 0x80000000u},
        {F::DepthStencil, F::DepthStencil, 32, 24, z & 0xFFFFFF},
        {F::DepthColor, F::DepthStencil, 32, 32, z},
    };
    for (const Case& c : cases) {
        ReferenceDevice dev;
        GSTexture* s = c.src == F::DepthStencil ? dev.CreateDepthStencil(4, 4, false) : dev.CreateRenderTarget(4, 4, c.src);
        // The same Z goes into each texel, so the Linear filter and the position read back do not
        // influence the expected value.
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                Kit(s)->PutDepth(x, y, devkit::DepthFromZ(z));
        // PutDepth wrote the texels directly, past the device. The state has to say that the
        // texture now holds a picture, as it was created without a clear.
        s->SetState(GSTexture::State::Dirty);
        GSTexture* d = c.dst == F::DepthStencil ? dev.CreateDepthStencil(4, 4) : dev.CreateRenderTarget(4, 4, c.dst);
        // Gives the old picture an alpha of 0x5A, which shows whether the 24-bit conversion leaves
        // that channel alone.
        dev.ClearRenderTarget(d, 0x5A000000);
        dev.StretchRectAuto(s, d, Filter::Linear, c.src_bpp, c.dst_bpp);
        // A colour texel is compared as its raw word. A depth texel is a float and goes back
        // through ZFromDepth to the 32-bit Z first.
        const u32 got = c.dst == F::Color ? Kit(d)->Get(3, 2) : devkit::ZFromDepth(Kit(d)->GetDepth(3, 2));
        EXPECT_EQ(got, c.expect) << GSTexture::GetFormatName(c.src) << "->" << GSTexture::GetFormatName(c.dst) << " "
                                 << c.dst_bpp;
        dev.Recycle(s);
        dev.Recycle(d);
    }

    // Colour into depth: 32, 24 and 16 bits of the colour word become Z.
    struct ToDepth {
        u32 src_bpp, dst_bpp;
        // From the low byte up the colour is red 0x00, green 0x33, blue 0x22, alpha 0x11. Taken as
        // one word, 24 bits leave 0x223300 and 16 bits leave 0x3300. As RGB5A1 the channels are
        // packed instead: 4 << 10 is 0x1000 and 6 << 5 is 0xC0, together 0x10C0.
        u32 color, z;
    };
    const ToDepth to_depth[] = {
        {32, 32, 0x11223300, 0x11223300},
        {32, 24, 0x11223300, 0x223300},
        {32, 16, 0x11223300, 0x3300},
        // RGB5A1: r 0, g 0x33 >> 3 = 6, b 0x22 >> 3 = 4, alpha 0x11 below 0x80.
        {16, 16, 0x11223300, (4u << 10) | (6u << 5)},
    };
    for (const ToDepth& c : to_depth) {
        ReferenceDevice dev;
        GSTexture* s = dev.CreateRenderTarget(2, 2, F::Color);
        // The source is cleared and not drawn to, so the stretch has to read the clear colour as
        // its contents.
        dev.ClearRenderTarget(s, c.color);
        GSTexture* d = dev.CreateDepthStencil(2, 2);
        dev.StretchRectAuto(s, d, Filter::Linear, c.src_bpp, c.dst_bpp);
        EXPECT_EQ(devkit::ZFromDepth(Kit(d)->GetDepth(1, 1)), c.z) << c.src_bpp << "/" << c.dst_bpp;
        dev.Recycle(s);
        dev.Recycle(d);
    }

    // Alpha-only copy: only the top byte moves.
    ReferenceDevice dev;
    GSTexture* s = dev.CreateRenderTarget(2, 2, F::Color);
    GSTexture* d = dev.CreateRenderTarget(2, 2, F::Color);
    dev.ClearRenderTarget(s, 0xAABBCCDD);
    dev.ClearRenderTarget(d, 0x11223344);
    // Red, green and blue of the destination stay 0x44, 0x33 and 0x22, and alpha changes from 0x11
    // to 0xAA.
    dev.StretchRectAutoMask(s, d, false, false, false, true);
    EXPECT_EQ(Kit(d)->Get(0, 1), 0xAA223344u);
    dev.Recycle(s);
    dev.Recycle(d);
}

TEST(GSDeviceStretch, MultiStretchRectsDeriveEachSelector) {
    RecordingDevice dev;
    GSTexture* a = dev.CreateTexture(4, 4, 1, F::Color);
    GSTexture* dst = dev.CreateRenderTarget(16, 16, F::Color);
    // given is what the caller passes and drawn is what must reach DoStretchRect. COPY and
    // RTA_CORRECTION take the rectangle's wmask, DEPTH32_TO_RGB8 has its fixed 0x7, and the
    // conversions into depth use 0xF whatever was asked. The depth output flag carries over from
    // given. The bilinear flag does not: for the colour to depth shaders it follows the
    // rectangle's filter, and for COPY and DEPTH_COPY it is dropped even when the filter is
    // Linear.
    struct Case {
        ShaderConvertSelector given;
        Filter filter;
        u8 wmask;
        ShaderConvertSelector drawn;
    };
    const Case cases[] = {
        {ShaderConvertSelector(SC::COPY, 0xF, false, true), Filter::Linear, 0x3, ShaderConvertSelector(SC::COPY, 0x3)},
        {ShaderConvertSelector(SC::RTA_CORRECTION), Filter::Nearest, 0x9, ShaderConvertSelector(SC::RTA_CORRECTION, 0x9)},
        {ShaderConvertSelector(SC::DEPTH32_TO_RGB8), Filter::Linear, 0xF, ShaderConvertSelector(SC::DEPTH32_TO_RGB8, 0x7)},
        // Unlike StretchRectAuto, a Linear rectangle keeps Linear and filters in the shader.
        {ShaderConvertSelector(SC::RGBA8_TO_DEPTH32, 0x1, true), Filter::Linear, 0x1,
         ShaderConvertSelector(SC::RGBA8_TO_DEPTH32, 0xF, true, true)},
        {ShaderConvertSelector(SC::RGB5A1_TO_DEPTH16, 0xF, true), Filter::Nearest, 0xF,
         ShaderConvertSelector(SC::RGB5A1_TO_DEPTH16, 0xF, true, false)},
        {ShaderConvertSelector(SC::DEPTH_COPY, 0x2, false, true), Filter::Linear, 0x2, ShaderConvertSelector(SC::DEPTH_COPY)},
    };
    for (const Case& c : cases) {
        dev.calls.clear();
        // The rectangles share texture, filter and mask, so both calls must carry the same
        // selector and differ just in their areas.
        const GSDevice::MultiStretchRect rects[2] = {
            {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 4, 4), a, c.filter, c.wmask},
            {GSVector4(0, 0, 0.5f, 0.5f), GSVector4(4, 4, 6, 6), a, c.filter, c.wmask},
        };
        dev.DrawMultiStretchRects(rects, 2, dst, c.given);
        // Here one draw per rectangle is expected, in the order given; the second area is compared
        // below.
        ASSERT_EQ(dev.Count("DoStretchRect"), 2u);
        for (const devkit::Call& call : dev.calls) {
            EXPECT_EQ(call.sel, c.drawn) << ShaderConvertName(c.given.GetShader()) << " " << std::hex << call.sel.key;
            EXPECT_EQ(call.filter, c.filter);
        }
        EXPECT_EQ(dev.calls[1].dRect, GSVector4(4, 4, 6, 6));
    }
    dev.Recycle(a);
    dev.Recycle(dst);
}

TEST(GSDeviceStretch, SortPutsSharedTextureAndFilterSideBySide) {
    // These addresses point to nothing. The sort compares the pointers and must not dereference
    // them.
    GSTexture* t1 = reinterpret_cast<GSTexture*>(0x1000);
    GSTexture* t2 = reinterpret_cast<GSTexture*>(0x2000);
    // The fourth number of each destination rectangle labels the entry, which helps when looking
    // at the sorted array in a debugger.
    GSDevice::MultiStretchRect r[5] = {
        {{}, GSVector4(0, 0, 0, 1), t2, Filter::Linear, 0},  {{}, GSVector4(0, 0, 0, 2), t1, Filter::Linear, 0},
        {{}, GSVector4(0, 0, 0, 3), t2, Filter::Nearest, 0}, {{}, GSVector4(0, 0, 0, 4), t1, Filter::Nearest, 0},
        {{}, GSVector4(0, 0, 0, 5), t1, Filter::Linear, 0},
    };
    GSDevice::SortMultiStretchRects(r, 5);
    // The texture pointer is the first key and the filter the second, with Nearest ahead of
    // Linear. Neighbours that share both can then be drawn without a state change between them.
    const std::pair<GSTexture*, Filter> want[] = {{t1, Filter::Nearest}, {t1, Filter::Linear}, {t1, Filter::Linear},
                                                  {t2, Filter::Nearest}, {t2, Filter::Linear}};
    // Entries 2 and 5 have the same texture and filter, so the test leaves open which of them
    // comes first and compares just the two keys.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(r[i].src, want[i].first) << i;
        EXPECT_EQ(r[i].filter, want[i].second) << i;
    }
}

TEST(GSDeviceStretch, SwapChainStretchIsLeftToBackends) {
    RecordingDevice dev;
    // The PresentShader overload called through the base class has to end the process with this
    // message. The null texture does not matter, because the call is expected to stop before
    // drawing, and the child process of EXPECT_DEATH contains the abort.
    EXPECT_DEATH(static_cast<GSDevice&>(dev).DoStretchRect(nullptr, GSVector4(), GSVector4(), PresentShader::COPY,
                                                           Filter::Linear),
                 "Not implemented");
}

}  // namespace
