/*
 * Runs the post-processing passes of GSDevice on a recording device and checks which draws they
 * issue, with which constants, and which target is current afterwards. The chained passes need a
 * merge first, because a later pass reads the current texture and leaves its own result as the new
 * current one. The targets belong to the device, and the tests compare pointers to follow the
 * picture through the merge, interlace, blend and scratch targets. GSConfig and the adaptive
 * history index outlive a device, so tests that depend on them set them before use.
 */
#include "device_kit.h"

#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using devkit::Call;
using devkit::RecordingDevice;
using F = GSTexture::Format;

// Reinterprets the bits instead of converting the number: 0x3F000000 gives 0.5. The CAS constants
// mix floats and plain integers in one u32 array, so the caller has to know which words are
// floats. Copying with memcpy avoids the undefined behaviour of reading a u32 through a float
// pointer.
float AsFloat(u32 u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Merges with three null sources and default registers. DoMerge is recorded all the same, which
// gives the later passes a current target of w x h without any input textures.
void MergeInto(RecordingDevice& dev, int w, int h) {
    GSTexture* src[3] = {nullptr, nullptr, nullptr};
    GSVector4 sr[3], dr[3];
    dev.Merge(src, sr, dr, GSVector2T<int>{w, h}, GSRegPMODE(), GSRegEXTBUF(), 0);
}

TEST(GSDevicePasses, MergeMakesTheMergeTargetCurrent) {
    RecordingDevice dev;
    MergeInto(dev, 640, 448);
    ASSERT_NE(dev.GetMergeTarget(), nullptr);
    EXPECT_EQ(dev.GetCurrent(), dev.GetMergeTarget());
    EXPECT_EQ(dev.GetMergeTarget()->GetWidth(), 640);
    ASSERT_EQ(dev.Names(), std::vector<std::string>{"DoMerge"});
    EXPECT_EQ(dev.calls[0].filter, Filter::Nearest);
    // Same size again: the target is kept and invalidated, not reallocated.
    GSTexture* first = dev.GetMergeTarget();
    MergeInto(dev, 640, 448);
    EXPECT_EQ(dev.GetMergeTarget(), first);
    EXPECT_EQ(dev.creates, 1);

    // No texture for a new size: the merge is skipped, the old merge target stays current.
    dev.failCreates = 2;
    // Two failures are armed because a failed creation purges the pool and tries once more; with
    // one, the retry would succeed and the merge would run.
    MergeInto(dev, 720, 480);
    // The count stays at the two 640x448 merges, so the failed one stopped before DoMerge.
    EXPECT_EQ(dev.Count("DoMerge"), 2u);
    EXPECT_EQ(dev.GetCurrent(), first);
}

TEST(GSDevicePasses, InterlaceModesPassesAndOutput) {
    const u8 saved_flags = GSConfig.NoInterlaceLineOffset;
    GSConfig.NoInterlaceLineOffset = 0;
    // The expected record of one draw. cb0 is compared with the shader's field constant, which in
    // the adaptive mode carries the history index instead of the field. height is that of the
    // target written: 448 for the double-height history, 224 for the rest.
    struct Pass {
        const char* src;  // merge, interlace, mad
        const char* dst;  // interlace, blend, mad
        ShaderInterlace shader;
        Filter filter;
        GSVector4 dRect;
        float cb0;
        float height;
    };
    // An empty pass list means that no draw may happen and the merge target stays current. BOB
    // shifts the opposite way to WEAVE: field 0 moves the picture down by 0.5 and field 1 leaves
    // it at 0, while its cb0 is 0 for both.
    struct Case {
        int mode;
        int field;
        std::vector<Pass> passes;
        const char* current;
    };
    // 640x224 fields, yoffset 0.5: the weave offset is field x 0.5.
    const Case cases[] = {
        {0, 1, {{"merge", "interlace", ShaderInterlace::WEAVE, Filter::Nearest, GSVector4(0, 0.5f, 640, 224.5f), 1, 224}},
         "interlace"},
        {1, 1, {{"merge", "interlace", ShaderInterlace::BOB, Filter::Linear, GSVector4(0, 0, 640, 224), 0, 224}},
         "interlace"},
        {1, 0, {{"merge", "interlace", ShaderInterlace::BOB, Filter::Linear, GSVector4(0, 0.5f, 640, 224.5f), 0, 224}},
         "interlace"},
        {2, 0,
         {{"merge", "interlace", ShaderInterlace::WEAVE, Filter::Nearest, GSVector4(0, 0, 640, 224), 0, 224},
          {"interlace", "blend", ShaderInterlace::BLEND, Filter::Linear, GSVector4(0, 0, 640, 224), 0, 224}},
         "blend"},
        // From history index 0 with field 1: index 1, the top half of the double-height buffer.
        {3, 1,
         {{"merge", "mad", ShaderInterlace::MAD_BUFFER, Filter::Nearest, GSVector4(0, 0.5f, 640, 224.5f), 1, 448},
          {"mad", "interlace", ShaderInterlace::MAD_RECONSTRUCT, Filter::Nearest, GSVector4(0, 0, 640, 224), 1, 224}},
         "interlace"},
        {7, 0, {}, "merge"},
    };
    for (const Case& c : cases) {
        // Mode and field show up as two digits in a failure: 31 is mode 3 with field 1.
        SCOPED_TRACE(c.mode * 10 + c.field);
        // The index is static and survives the previous case's device. Starting from 0 is what
        // makes index 1 the right answer for mode 3.
        GSDevice::SetMadBufferIndexForTesting(0);
        RecordingDevice dev;
        MergeInto(dev, 640, 224);
        // Drops the DoMerge record so that calls[0] is the first interlace pass.
        dev.calls.clear();
        dev.Interlace(GSVector2T<int>{640, 224}, c.field, c.mode, 0.5f);
        auto name = [&](GSTexture* t) -> std::string {
            return t == dev.GetMergeTarget()       ? "merge"
                   : t == dev.GetInterlaceTarget() ? "interlace"
                   : t == dev.GetBlendTarget()     ? "blend"
                   : t == dev.GetMadBuffer()       ? "mad"
                                                   : "?";
        };
        // ASSERT, not EXPECT: with a different count the loop below would index past the recorded
        // calls.
        ASSERT_EQ(dev.calls.size(), c.passes.size());
        for (size_t i = 0; i < c.passes.size(); i++) {
            const Call& got = dev.calls[i];
            const Pass& want = c.passes[i];
            EXPECT_EQ(name(got.src), want.src) << i;
            EXPECT_EQ(name(got.dst), want.dst) << i;
            EXPECT_EQ(got.shader, static_cast<int>(want.shader)) << i;
            EXPECT_EQ(got.filter, want.filter) << i;
            EXPECT_EQ(got.sRect, GSVector4(0, 0, 1, 1)) << i;
            EXPECT_EQ(got.dRect, want.dRect) << i << ": " << got.dRect.y << " " << got.dRect.w;
            EXPECT_EQ(got.icb.field, want.cb0) << i;
            EXPECT_EQ(got.icb.height, want.height) << i;
            EXPECT_EQ(got.icb.inv_height, 1.0f / want.height) << i;
            EXPECT_EQ(got.icb.sensitivity, 0.08f) << i;
        }
        EXPECT_EQ(name(dev.GetCurrent()), c.current);
    }

    // The option that drops the per-field offset.
    GSConfig.NoInterlaceLineOffset = 1;
    RecordingDevice dev;
    MergeInto(dev, 640, 224);
    // The same input as the first case, which drew from y 0.5 to 224.5. With the option on, the
    // rectangle has to start at 0.
    dev.Interlace(GSVector2T<int>{640, 224}, 1, 0, 0.5f);
    EXPECT_EQ(dev.calls.back().dRect, GSVector4(0, 0, 640, 224));
    GSConfig.NoInterlaceLineOffset = saved_flags;
}

// The expected indices follow one rule: step by one modulo 4, then replace the lowest bit with the
// field. Alternating fields 1, 0, 1, 0 walk through 1, 2, 3, 0. Repeated field 0 steps from 0 to 1
// and is pulled back to 0. Repeated field 1 steps from 1 to 2 and is raised to 3, then wraps from
// 3 to 0 and is raised to 1.
TEST(GSDevicePasses, AdaptiveDeinterlaceHistorySequences) {
    struct Case {
        std::vector<int> fields;
        std::vector<u32> indices;
    };
    const Case cases[] = {
        {{1, 0, 1, 0}, {1, 2, 3, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{1, 1, 1, 1}, {1, 3, 1, 3}},
    };
    for (const Case& c : cases) {
        GSDevice::SetMadBufferIndexForTesting(0);
        RecordingDevice dev;
        MergeInto(dev, 64, 32);
        for (size_t i = 0; i < c.fields.size(); i++) {
            // Cleared for each field so that the history write is at calls[0] and the
            // reconstruction at calls[1].
            dev.calls.clear();
            dev.Interlace(GSVector2T<int>{64, 32}, c.fields[i], 3, 0.0f);
            EXPECT_EQ(GSDevice::GetMadBufferIndex(), c.indices[i]) << i;
            ASSERT_EQ(dev.calls.size(), 2u);
            // Index 2 and 3 write the lower half of the 64-line history.
            EXPECT_EQ(dev.calls[0].dRect.y, c.indices[i] >= 2 ? 32.0f : 0.0f);
            EXPECT_EQ(dev.calls[0].icb.field, static_cast<float>(c.indices[i]));
        }
    }
    // Leaves the shared index at 0 for tests that run later in the same process.
    GSDevice::SetMadBufferIndexForTesting(0);
}

TEST(GSDevicePasses, ShadeBoostAndFXAAPingPong) {
    // The whole option set is copied, since four fields change below and are put back together at
    // the end.
    const GSOptions saved = GSConfig;
    GSConfig.ShadeBoostBrightness = 50;
    GSConfig.ShadeBoostContrast = 100;
    GSConfig.ShadeBoostSaturation = 0;
    GSConfig.ShadeBoostGamma = 25;
    {
        RecordingDevice dev;
        MergeInto(dev, 320, 240);
        dev.ShadeBoost();
        EXPECT_EQ(dev.GetCurrent(), dev.GetScratchTarget());
        const Call& sb = dev.calls.back();
        EXPECT_EQ(sb.src, dev.GetMergeTarget());
        // The settings are scaled by 0.02, so 50 becomes 1.0, 100 becomes 2.0 and 25 becomes 0.5.
        EXPECT_EQ(sb.params[0], 50 * 0.02f);
        EXPECT_EQ(sb.params[1], 100 * 0.02f);
        EXPECT_EQ(sb.params[2], 0.0f);
        EXPECT_EQ(sb.params[3], 25 * 0.02f);
        // ShadeBoost read the merge target and wrote the scratch target, so FXAA has to go the
        // other way. A pass cannot sample the texture it renders to, hence the destination depends
        // on what is current.
        dev.FXAA();
        EXPECT_EQ(dev.calls.back().src, dev.GetScratchTarget());
        EXPECT_EQ(dev.calls.back().dst, dev.GetMergeTarget());
        EXPECT_EQ(dev.GetCurrent(), dev.GetMergeTarget());
        EXPECT_EQ(dev.Names(), (std::vector<std::string>{"DoMerge", "DoShadeBoost", "DoFXAA"}));
    }
    {
        RecordingDevice dev;
        MergeInto(dev, 320, 240);
        dev.FXAA();
        EXPECT_EQ(dev.calls.back().dst, dev.GetScratchTarget());
        EXPECT_EQ(dev.GetCurrent(), dev.GetScratchTarget());
        // Without a texture for the pass the picture of the previous pass stays current.
        dev.ClearCurrent();
        // ClearCurrent dropped the scratch target, so ShadeBoost has to create a new one. The
        // merge must run before the failures are armed, or it would use them up itself.
        MergeInto(dev, 320, 240);
        dev.failCreates = 2;
        dev.ShadeBoost();
        EXPECT_EQ(dev.GetCurrent(), dev.GetMergeTarget());
        EXPECT_EQ(dev.Count("DoShadeBoost"), 0u);
    }
    GSConfig = saved;
}

TEST(GSDevicePasses, ResizeToAWholeMultiple) {
    struct Case {
        int w, h;
        int out_w, out_h;
    };
    const Case cases[] = {
        {200, 100, 200, 100},  // fits: taken as asked
        {640, 448, 640, 448},
        {641, 300, 1280, 896},  // k = 2
        {1300, 448, 1920, 1344},  // k = 3
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        MergeInto(dev, 640, 448);
        dev.Resize(c.w, c.h);
        EXPECT_EQ(dev.GetCurrent(), dev.GetScratchTarget());
        EXPECT_EQ(dev.GetCurrent()->GetWidth(), c.out_w) << c.w;
        EXPECT_EQ(dev.GetCurrent()->GetHeight(), c.out_h) << c.w;
        const Call& s = dev.calls.back();
        EXPECT_EQ(s.name, "DoStretchRect");
        EXPECT_EQ(s.filter, Filter::Nearest);
        EXPECT_EQ(s.dRect, GSVector4(0, 0, static_cast<float>(c.out_w), static_cast<float>(c.out_h)));
    }
}

TEST(GSDevicePasses, CASConstants) {
    // peak is -1 / (8 - 3 x sharpness), so 0.5 gives -1 / 6.5. half is the same number as a 16-bit
    // float: 0.153846 is 1.230769 x 2^-3, and 0.230769 x 1024 = 236.3 is cut to 236, the 0xEC in
    // 0xB0EC.
    struct Case {
        float sharpness;
        float peak;
        u32 half;
    };
    const Case cases[] = {
        {0.0f, -0.125f, 0xB000},
        {0.5f, -1.0f / 6.5f, 0xB0EC},  // -0.1538..., mantissa truncated
        {1.0f, -0.2f, 0xB266},
    };
    // The rectangle is 640x448 and starts at row 16, so the ratio to the 1280x896 output is 0.5 on
    // both axes.
    const GSVector4i src(0, 16, 640, 464);
    for (const Case& c : cases) {
        const std::array<u32, 12> k = GSDevice::CalcCASConstants(src, 1280, 896, c.sharpness);
        EXPECT_EQ(AsFloat(k[0]), 0.5f);
        EXPECT_EQ(AsFloat(k[1]), 0.5f);
        // The shift that lines up pixel centres: 0.5 x 0.5 - 0.5 = -0.25.
        EXPECT_EQ(AsFloat(k[2]), -0.25f);
        EXPECT_EQ(AsFloat(k[3]), -0.25f);
        EXPECT_EQ(AsFloat(k[4]), c.peak) << c.sharpness;
        EXPECT_EQ(k[5], c.half) << std::hex << k[5];
        EXPECT_EQ(AsFloat(k[6]), 4.0f);
        EXPECT_EQ(k[7], 0u);
        // Plain integers, not float bits: the left and top of the source rectangle, 0 and 16.
        EXPECT_EQ(k[8], 0u);
        EXPECT_EQ(k[9], 16u);
    }
}

TEST(GSDevicePasses, CASTargetAndFailures) {
    const u8 saved = GSConfig.CasSharpness;
    GSConfig.CasSharpness = 100;
    RecordingDevice dev;
    GSTexture* tex = dev.CreateRenderTarget(640, 480, F::Color);
    // CAS replaces tex, rect and uv with its output. The source pointer is kept here because the
    // test still has to recycle it, while the CAS target belongs to the device.
    GSTexture* in = tex;
    GSVector4i rect(0, 16, 640, 464);
    GSVector4 uv(0, 0.1f, 1, 0.9f);
    // With the last argument true the output keeps the size of the source rectangle, 640x448,
    // whatever the draw rectangle says.
    ASSERT_TRUE(dev.CAS(tex, rect, uv, GSVector4(0, 0, 1279.5f, 895.2f), true));
    ASSERT_NE(dev.GetCASTarget(), nullptr);
    EXPECT_EQ(tex, dev.GetCASTarget());
    EXPECT_EQ(tex->GetWidth(), 640);
    EXPECT_EQ(tex->GetHeight(), 448);
    // The output holds just the cropped area, so rect starts at 0 and uv spans the whole texture.
    // The 16 rows skipped at the top now live in the constants.
    EXPECT_EQ(rect, GSVector4i(0, 0, 640, 448));
    EXPECT_EQ(uv, GSVector4(0, 0, 1, 1));
    const Call& c = dev.calls.back();
    EXPECT_EQ(c.src, in);
    EXPECT_TRUE(c.flag);
    EXPECT_EQ(c.cas[8], 0u);
    EXPECT_EQ(c.cas[9], 16u);
    EXPECT_EQ(AsFloat(c.cas[4]), -0.2f);
    EXPECT_EQ(dev.GetTargetPoolSize(), 0u);  // never pooled

    // Upscaling: the output is the draw rectangle rounded up.
    tex = in;
    rect = GSVector4i(0, 16, 640, 464);
    ASSERT_TRUE(dev.CAS(tex, rect, uv, GSVector4(0, 0, 1279.5f, 895.2f), false));
    EXPECT_EQ(tex->GetWidth(), 1280);
    EXPECT_EQ(tex->GetHeight(), 896);

    // A failed pass leaves the unsharpened picture.
    devkit::LogCapture log;
    tex = in;
    rect = GSVector4i(0, 16, 640, 464);
    dev.failCAS = true;
    EXPECT_FALSE(dev.CAS(tex, rect, uv, GSVector4(0, 0, 1279.5f, 895.2f), false));
    EXPECT_EQ(tex, in);
    EXPECT_EQ(rect, GSVector4i(0, 16, 640, 464));
    EXPECT_EQ(log.Count("GS: Applying CAS failed."), 1u);
    // One failure is enough here, unlike for pooled textures, because this creation is not
    // retried. The 10x10 draw rectangle differs from the existing 1280x896 target, so a new
    // texture is needed.
    dev.failCreates = 1;
    EXPECT_FALSE(dev.CAS(tex, rect, uv, GSVector4(0, 0, 10, 10), false));
    EXPECT_EQ(log.Count("GS: Failed to allocate CAS texture."), 1u);
    EXPECT_EQ(tex, in);
    dev.Recycle(in);
    GSConfig.CasSharpness = saved;
    // A ratio of 2 is still accepted: 640 / 320 passes, 641 / 320 does not.
    EXPECT_TRUE(GSDevice::CasSupportScaling(640, 448, 320, 224));
    EXPECT_FALSE(GSDevice::CasSupportScaling(641, 448, 320, 224));
}

TEST(GSDevicePasses, ClearCurrentDropsEveryPassTarget) {
    RecordingDevice dev;
    MergeInto(dev, 64, 64);
    dev.Interlace(GSVector2T<int>{64, 64}, 0, 2, 0);
    dev.ShadeBoost();
    const size_t live = dev.live.size();
    // The four are the merge target, the weave output, the blend output and the scratch target of
    // ShadeBoost.
    EXPECT_EQ(live, 4u);
    dev.ClearCurrent();
    EXPECT_EQ(dev.GetCurrent(), nullptr);
    EXPECT_EQ(dev.GetMergeTarget(), nullptr);
    EXPECT_EQ(dev.GetBlendTarget(), nullptr);
    // An empty set also shows that the targets were destroyed and not moved to the pool.
    EXPECT_TRUE(dev.live.empty());
}

}  // namespace
