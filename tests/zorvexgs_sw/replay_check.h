// Scenes written as raw captures and replayed by kivo_zorvex_replay --check, which holds GS memory at
// every vsync against the program's CPU rasterizer.
#pragma once

#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace replaycheck {

// The captures the running test wrote, removed when it passes: each holds a whole GS memory, and the
// tables' thousands of them would fill a small disk; a failing test's stay to be replayed by hand.
class PassedCaptures : public ::testing::EmptyTestEventListener {
public:
    static PassedCaptures& Get() {
        // The listener list owns it.
        static PassedCaptures* const kOne = [] {
            auto* one = new PassedCaptures;
            ::testing::UnitTest::GetInstance()->listeners().Append(one);
            return one;
        }();
        return *kOne;
    }
    void Add(const std::filesystem::path& capture) { m_written.push_back(capture); }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (!info.result()->Failed() && !std::getenv("KIVO_KEEP_CAPTURES"))
            for (const std::filesystem::path& capture : m_written) {
                std::error_code ignored;
                std::filesystem::remove(capture, ignored);
            }
        m_written.clear();
    }

private:
    std::vector<std::filesystem::path> m_written;
};

// A capture's bytes as `file` in the build's replay folder, where a failing scene can be replayed by
// hand (KIVO_KEEP_CAPTURES set keeps the passing ones too).
inline std::filesystem::path WriteCaptureBytes(const std::vector<uploadscene::u8>& bytes, const std::string& file) {
    const std::filesystem::path dir = std::filesystem::path(KIVO_BINARY_DIR) / "tests" / "zorvexgs_sw" / "replay";
    std::filesystem::create_directories(dir);
    const std::filesystem::path capture = dir / (file + ".gs");
    PassedCaptures::Get().Add(capture);
    std::ofstream out(capture, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // A short write (a full disk) would otherwise read as a broken capture in the replay.
    EXPECT_TRUE(out.good()) << "could not write " << capture << " (" << bytes.size() << " bytes)";
    return capture;
}

// The scene's capture there.
inline std::filesystem::path WriteCapture(const uploadscene::Scene& s, const std::string& file) {
    return WriteCaptureBytes(uploadscene::RawCapture(s), file);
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

// Internal resolutions the hardware renderer replays a table's chosen rows at besides 1: one even,
// where a device pixel's sample point falls between two sub-pixels of a GS pixel, one odd.
inline const char* const kUpscales[] = {"2", "3"};

// The rows of `rows` named in `names`, in that order. A name no row has stops the program at once,
// so a renamed row cannot drop out of the upscaled runs unseen.
template <typename Row, size_t N>
std::vector<Row> Named(const Row (&rows)[N], std::initializer_list<const char*> names) {
    std::vector<Row> out;
    for (const char* name : names) {
        const Row* found = nullptr;
        for (const Row& r : rows)
            if (std::strcmp(r.name, name) == 0)
                found = &r;
        if (!found) {
            std::fprintf(stderr, "replaycheck::Named: no row %s\n", name);
            std::abort();
        }
        out.push_back(*found);
    }
    return out;
}

// The (row, scale) cases of the rows named, at each of kUpscales.
template <typename Row, size_t N>
auto Upscaled(const Row (&rows)[N], std::initializer_list<const char*> names) {
    return ::testing::Combine(::testing::ValuesIn(Named(rows, names)), ::testing::ValuesIn(kUpscales));
}

// A (row, scale) case's name: the row's, then "_x" and the scale with its point as "p" ("_x1p5").
template <typename Row>
std::string UpscaledName(const ::testing::TestParamInfo<std::tuple<Row, const char*>>& i) {
    std::string scale = std::get<1>(i.param);
    for (char& c : scale)
        if (c == '.')
            c = 'p';
    return std::string(std::get<0>(i.param).name) + "_x" + scale;
}

// The tool's arguments for the hardware renderer at internal resolution `scale`.
inline std::string HardwareAt(const char* scale, const std::string& options) {
    return std::string("--renderer hw --scale ") + scale + " --options '" + options + "'";
}

// The scene replayed on the hardware renderer at `scale` matches the CPU rasterizer; its capture is
// `file` with the scale after it, so the scales of one row run side by side.
inline void ExpectUpscaledReplayMatches(const uploadscene::Scene& s, const std::string& file, const char* scale,
                                        const std::string& options) {
    ExpectReplayMatches(WriteCapture(s, file + "_x" + scale), HardwareAt(scale, options));
}

// A table row of scenes: its name and what builds it.
struct SceneRow {
    const char* name;
    std::function<void(uploadscene::Scene&)> build;
};
inline void PrintTo(const SceneRow& r, std::ostream* os) { *os << r.name; }

// The row's scene, the display on a buffer no scene draws, so no scene's target is written back by
// it.
inline uploadscene::Scene MakeScene(const SceneRow& row) {
    uploadscene::Scene s;
    s.name = row.name;
    s.display_fbp = 0x3000 / 32;
    row.build(s);
    return s;
}

// A capture replayed on both of the library's renderers with `options`.
inline void ExpectBothRenderersMatch(const std::filesystem::path& capture, const std::string& options) {
    for (const char* renderer : {"sw", "hw"})
        ExpectReplayMatches(capture, std::string("--renderer ") + renderer + " --options '" + options + "'");
}
// The scene, written as `file`, replayed on both renderers; the capture, for further runs.
inline std::filesystem::path ExpectBothRenderersMatch(const uploadscene::Scene& s, const std::string& file,
                                                      const std::string& options) {
    const std::filesystem::path capture = WriteCapture(s, file);
    ExpectBothRenderersMatch(capture, options);
    return capture;
}

}  // namespace replaycheck
