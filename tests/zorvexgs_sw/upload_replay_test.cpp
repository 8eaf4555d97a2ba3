// Scenes built the way games build their pictures (tests/zorvexgs_hw/hw_upload_scenes.h) written as
// raw captures at test time and replayed by kivo_zorvex_replay --check on both of the library's
// renderers: GS memory at every vsync must be what the program's CPU rasterizer draws.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>

namespace uploadreplay {
namespace {

using namespace uploadscene;

struct Row {
    const char* name;
    u32 psm;
    int rows;
    u64 alpha;
    bool vsync_between;
    bool mid_game;  // the recording starts with a picture in all of GS memory
    bool upload = true;  // the picture is uploaded before the draws
    // The library's options text. Blended sprites run at the level that blends them exactly: the
    // default level's host blend lands a step off inside them (on 32-bit frames too), which the
    // replay check holds exact away from edges.
    const char* options = "";
    LateDraws late = {};  // with other draws: the scene is LatePictureScene
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene MakeScene(const Row& row) {
    Scene s = row.late.other_draws ? LatePictureScene(row.name, row.late)
                                   : PictureScene(row.name, row.psm, row.rows, row.alpha, row.vsync_between, row.upload);
    if (row.mid_game)
        s.start_memory = MidGameMemory(5);
    return s;
}

class UploadReplay : public ::testing::TestWithParam<Row> {};

TEST_P(UploadReplay, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("upload_") + row.name, row.options);
}

const Row kRows[] = {
    {"CT32_Blend", CT32, 448, Alpha(0, 1, 0, 1), true, false, true, "blending=2"},
    {"CT32_CdUnchanged", CT32, 448, Alpha(0, 0, 0, 1), false, false},
    {"CT16S_Additive", CT16S, 448, Alpha(0, 2, 2, 1, 0x80), true, false},
    {"CT16_Blend", CT16, 448, Alpha(0, 1, 0, 1), true, false, true, "blending=2"},
    {"CT16_MidGame", CT16, 448, Alpha(0, 1, 0, 1), true, true, true, "blending=2"},
    {"CT16S_MidGameNoUpload", CT16S, 448, Alpha(0, 2, 2, 1, 0x80), true, true, false},
    {"CT16S_BlendMidGameNoUpload", CT16S, 448, Alpha(0, 1, 0, 1), true, true, false, "blending=2"},
    {"CT32_MidGame", CT32, 448, Alpha(0, 1, 0, 1), true, true, true, "blending=2"},
    {"CT32_MidGameNoUpload", CT32, 448, Alpha(0, 1, 0, 1), true, true, false, "blending=2"},
    // The picture drawn over after more draws elsewhere than the transfer records outlive.
    {"Late_BlendAfterOtherDrawsAndVsync", CT32, 448, 0, true, false, true, "", {.other_draws = 6}},
    {"Late_OpaqueAfterOtherDrawsAndVsync", CT32, 448, 0, true, false, true, "", {.other_draws = 6, .blend = false}},
    {"Late_BlendOnTheShownBuffer", CT32, 448, 0, true, false, true, "", {.other_draws = 6, .shown = true}},
    {"Late_BlendQueuedOffScreenPastTheVsync", CT32, 448, 0, true, false, true, "",
     {.other_draws = 6, .queued_off_screen = true}},
    {"Late_BlendWithAVsyncBeforeTheUpload", CT32, 448, 0, true, false, true, "",
     {.other_draws = 6, .vsync_before_upload = true}},
    {"Late_BlendAfterFourOtherDraws", CT32, 448, 0, true, false, true, "", {.other_draws = 4}},
    // Alphas above 0x80 under unblended sprites: the target filled from memory keeps them as loaded.
    {"Late_OpaqueOverHighAlphaAfterFourOtherDraws", CT32, 448, 0, true, false, true, "",
     {.other_draws = 4, .blend = false, .high_alpha = true}},
    {"Late_OpaqueOverHighAlphaAfterOtherDrawsAndVsync", CT32, 448, 0, true, false, true, "",
     {.other_draws = 6, .blend = false, .high_alpha = true}},
};
INSTANTIATE_TEST_SUITE_P(Scenes, UploadReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Above internal resolution 1: the pictures are uploads, memory no draw wrote, flat sprites and
// sprites sampling textures texel for texel, so GS memory must still come back exact. The aged
// uploads especially: their targets are filled from GS memory long after the transfer.
class UploadReplayUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(UploadReplayUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("upload_") + row.name, scale, row.options);
}

INSTANTIATE_TEST_SUITE_P(Scenes, UploadReplayUpscaled,
                         replaycheck::Upscaled(kRows, {"CT32_Blend", "CT32_MidGameNoUpload", "CT16_MidGame",
                                                       "CT16S_Additive", "Late_BlendAfterOtherDrawsAndVsync",
                                                       "Late_OpaqueAfterOtherDrawsAndVsync",
                                                       "Late_BlendOnTheShownBuffer",
                                                       "Late_BlendQueuedOffScreenPastTheVsync",
                                                       "Late_BlendWithAVsyncBeforeTheUpload",
                                                       "Late_OpaqueOverHighAlphaAfterFourOtherDraws"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace uploadreplay
