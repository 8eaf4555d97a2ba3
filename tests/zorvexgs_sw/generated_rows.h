// Tables of generated scenes (scene_generator.h) cut down to the steps that show what they hold: a
// row is a name, the hardware renderer's options text where the table takes it from its rows, and
// the Builder steps. Its scene is written as a raw capture and replayed by kivo_zorvex_replay --check
// on the software renderer and on the hardware renderer against the program's CPU rasterizer. A
// table keeps its rows and says what it replays them with: the internal resolutions, the options.
#pragma once

#include "tests/zorvexgs_sw/replay_check.h"
#include "tests/zorvexgs_sw/scene_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace generatedrows {

struct Row {
    Row(const char* n, std::function<void(scenegen::Builder&)> b) : name(n), build(std::move(b)) {}
    Row(const char* n, const char* o, std::function<void(scenegen::Builder&)> b)
        : name(n), options(o), build(std::move(b)) {}
    const char* name;
    const char* options = nullptr;  // the hardware renderer's, in tables whose rows give them
    std::function<void(scenegen::Builder&)> build;
};
inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The row's own options text. A row of a table that takes them from its rows must give them: one
// without would replay with the renderer's defaults, unseen.
inline std::string OptionsOf(const Row& row) {
    if (!row.options) {
        ADD_FAILURE() << row.name << " gives no options for the hardware renderer";
        return "";
    }
    return row.options;
}

// The row's scene written as `file` in the build's replay folder.
inline std::filesystem::path WriteRow(const Row& row, const std::string& file) {
    scenegen::Builder b;
    row.build(b);
    return replaycheck::WriteCaptureBytes(scenegen::Capture(b), file);
}

// One replay on the hardware renderer: the internal resolution and the options text.
struct Hardware {
    const char* scale;
    std::string options;
};

// The row's scene, written as `file`, replayed on the software renderer and then on the hardware
// renderer in each of `configurations`: every vsync matches the CPU rasterizer.
inline void ExpectRowMatches(const Row& row, const std::string& file, const std::vector<Hardware>& configurations) {
    const std::filesystem::path capture = WriteRow(row, file);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    for (const Hardware& h : configurations)
        replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt(h.scale, h.options));
}

// A row at one internal resolution, and the fixture of tables of them.
using ScaledRow = std::tuple<Row, const char*>;
class ScaledRows : public ::testing::TestWithParam<ScaledRow> {};

// The rows at each of `scales`.
template <size_t N, size_t M>
auto AtScales(const Row (&rows)[N], const char* const (&scales)[M]) {
    return ::testing::Combine(::testing::ValuesIn(rows), ::testing::ValuesIn(scales));
}
// A scaled row's name: the row's, then "_x" and the scale.
inline std::string ScaledName(const ::testing::TestParamInfo<ScaledRow>& i) {
    return replaycheck::UpscaledName<Row>(i);
}

// The scaled row written as `prefix`, its name, "_x" and the scale, replayed on the software
// renderer and on the hardware renderer at the scale with each of `options` (the row's own when
// none are given).
inline void ExpectScaledRowMatches(const ScaledRow& p, const std::string& prefix,
                                   const std::vector<std::string>& options = {}) {
    const Row& row = std::get<0>(p);
    const char* scale = std::get<1>(p);
    std::vector<Hardware> configurations;
    if (options.empty())
        configurations.push_back({scale, OptionsOf(row)});
    for (const std::string& o : options)
        configurations.push_back({scale, o});
    ExpectRowMatches(row, prefix + row.name + "_x" + scale, configurations);
}

}  // namespace generatedrows
