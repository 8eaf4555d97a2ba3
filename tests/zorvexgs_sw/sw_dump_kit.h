// The dump window of the software renderer's tests: every draw and frame inside it, the per-draw
// pictures on, and each picture the encoder is handed kept in memory instead of written.
#pragma once

#include "GS/GSPng.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/ZorvexConfigGS.h"

#include <cstring>
#include <string>
#include <vector>

namespace swtest {

struct DumpPicture {
    std::string name;  // the file name without its draw and frame numbers
    std::string prefix;
    int w, h;
    std::vector<u32> pixels;
};

inline bool KeepDumpPicture(void* user, GSPng::Format, const std::string& file, const u8* image, int w, int h,
                            int pitch) {
    const std::string base = file.substr(file.find_last_of('/') + 1);
    DumpPicture p{base.substr(13), base.substr(0, 13), w, h,
                  std::vector<u32>(static_cast<size_t>(w) * static_cast<size_t>(h))};
    for (int y = 0; y < h; y++)
        std::memcpy(p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    image + static_cast<size_t>(y) * static_cast<size_t>(pitch), static_cast<size_t>(w) * 4);
    static_cast<std::vector<DumpPicture>*>(user)->push_back(std::move(p));
    return true;
}

// The options and the sink are put back when it goes, also when a test stops early.
struct DumpWindow {
    GSOptions saved = GSConfig;
    std::vector<DumpPicture> pictures;
    DumpWindow() {
        GSConfig.HwDumpFolder = GSConfig.SwDumpFolder = "/nonexistent/dumps";
        GSConfig.DumpDraws = 1;
        GSConfig.DumpFirstDraw = 0;
        GSConfig.DumpDrawCount = -1;
        GSConfig.DumpFirstFrame = 0;
        GSConfig.DumpFrameCount = -1;
        GSConfig.SetFlag(isa_native::GSRendererSW::kDumpTexturesFlag, true);
        GSConfig.SetFlag(isa_native::GSRendererSW::kDumpRenderTargetsFlag, true);
        GSConfig.SetFlag(isa_native::GSRendererSW::kDumpDepthFlag, true);
        GSPng::SetSinkForTests(KeepDumpPicture, &pictures);
    }
    ~DumpWindow() {
        GSPng::SetSinkForTests(nullptr, nullptr);
        GSConfig = saved;
    }
    DumpWindow(const DumpWindow&) = delete;
    DumpWindow& operator=(const DumpWindow&) = delete;
};

}  // namespace swtest
