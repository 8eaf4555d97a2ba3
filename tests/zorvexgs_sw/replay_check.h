// Scenes written as raw captures and replayed by kivo_zorvex_replay --check, which holds GS memory at
// every vsync against the program's CPU rasterizer.
#pragma once

#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace replaycheck {

// The scene's capture in the build's replay folder, where a failing scene can be replayed by hand.
inline std::filesystem::path WriteCapture(const uploadscene::Scene& s, const std::string& file) {
    const std::filesystem::path dir = std::filesystem::path(KIVO_BINARY_DIR) / "tests" / "zorvexgs_sw" / "replay";
    std::filesystem::create_directories(dir);
    const std::filesystem::path capture = dir / (file + ".gs");
    const std::vector<uploadscene::u8> bytes = uploadscene::RawCapture(s);
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return capture;
}

// The replay of a capture with the tool's `args` (renderer, options, workers) matches the CPU
// rasterizer at every vsync, with the validation layer on the device finding nothing.
inline void ExpectReplayMatches(const std::filesystem::path& capture, const std::string& args) {
    SCOPED_TRACE(args);
    const std::string out = gs_test::runCommand(
        "ASAN_OPTIONS=detect_leaks=0 VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation '" KIVO_ZORVEX_REPLAY "' " + args +
        " --check '" + capture.string() + "' 2>&1");
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)[0-9]+ vsyncs compared, 0 differ"))) << out;
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
}

}  // namespace replaycheck
