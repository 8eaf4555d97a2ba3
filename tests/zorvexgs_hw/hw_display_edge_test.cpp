// A shown rectangle that reaches past the buffer's right edge (DISPFB's origin inside a page, the
// display as wide as the buffer): the console's read circuit goes on addressing past column FBW x 64,
// into the pages that follow, as it does for any other column. Both library renderers must show
// what the program's own display read-out shows from the same GS memory, for a buffer only memory
// holds and for one a draw made.
#include "tests/zorvexgs_hw/hw_shown_kit.h"

#include "gs/gs_cpu_backend.h"

#include <cmath>
#include <random>
#include <tuple>
#include <string>
#include <vector>

namespace hwdisplayedge {
namespace {

namespace us = uploadscene;
using us::u8;
using hwshown::kH;
using hwshown::kW;
using hwshown::Pictures;
using hwshown::Scene;

u64 Dispfb(u32 fbp, u32 psm, u32 dbx, u32 dby) {
    return u64{fbp} | (u64{us::kFbw} << 9) | (u64{psm} << 15) | (u64{dbx} << 32) | (u64{dby} << 43);
}

// Read circuit 1 alone at the fixed full weight (its colour whatever its alpha), 640 x 224 at
// MAGH 3; NTSC, progressive, where DX 642 and DY 25 put the picture at the top left.
constexpr u64 kPmode = 1 | (u64{1} << 5) | (u64{0xFF} << 8);
constexpr u64 kSmode1 = u64{2} << 13;
constexpr int kShownH = 224;
constexpr u64 kDisplay = u64{642} | (u64{25} << 12) | u64{2559} << 32 | u64{kShownH - 1} << 44 | u64{3} << 23;

std::vector<u8> Registers(u64 dispfb) {
    std::vector<u8> block(8192, 0);
    auto put = [&](size_t at, u64 v) { std::memcpy(&block[at], &v, 8); };
    put(0x00, kPmode);
    put(0x10, kSmode1);
    put(0x70, dispfb);    // DISPFB1
    put(0x80, kDisplay);  // DISPLAY1
    put(0x1000, u64{1} << 13);
    return block;
}

struct Case {
    const char* name;
    u32 psm;
    u32 dbx, dby;
    bool drawn;  // a draw made the buffer (a target holds it), else only memory holds it
};

const Case kCases[] = {
    {"Ct32OriginOnAPageFromMemory", us::CT32, 0, 0, false},
    {"Ct32Origin37x11FromMemory", us::CT32, 37, 11, false},
    {"Ct32Origin37x11Drawn", us::CT32, 37, 11, true},
    {"Ct16Origin32x16FromMemory", us::CT16, 32, 16, false},
    {"Ct16Origin32x16Drawn", us::CT16, 32, 16, true},
};

std::vector<u8> RandomMemory(u32 seed) {
    std::vector<u8> mem(GSLocalMemory::m_vmsize);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < mem.size(); i += 4) {
        const u32 v = rng();
        std::memcpy(&mem[i], &v, 4);
    }
    return mem;
}

Scene SceneOf(const Case& c) {
    Scene s{c.name, RandomMemory(c.dbx * 64 + c.dby + c.psm), {}};
    if (c.drawn) {
        // Bands over the buffer and the rows the display reads on into, in the buffer's format.
        const int rows = kH + 64;
        s.Add(us::FrameContext(c.psm, rows, 0, 0));
        for (int i = 0; i < 8; i++)
            s.Add(us::FlatSprite(i * 80, 0, i * 80 + 80, rows, 0x80204080u + static_cast<u32>(i) * 0x00131711u, false));
    }
    const std::vector<u8> regs = Registers(Dispfb(0, c.psm, c.dbx, c.dby));
    s.Show(regs);
    s.Show(regs);
    return s;
}

// The scene's packets through the program's GS front end and CPU rasterizer from the scene's start
// memory, then the program's display read-out of the case's registers.
std::vector<u32> ProgramShows(const Scene& s, const Case& c) {
    std::vector<u8> start(s.start_memory);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(start.data(), static_cast<uint32_t>(start.size()), &regs);
    gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
    for (const hwshown::Step& st : s.steps)
        if (st.regs.empty())
            gs.processGIFPacket(st.packet.data(), static_cast<uint32_t>(st.packet.size()), 3);
    std::vector<u8> vram = gs.readLocalMemory();
    GSCpuBackend cpu(1);
    cpu.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    GSPresentationRequest r{};
    r.PMODE = kPmode;
    r.DISPFB1 = Dispfb(0, c.psm, c.dbx, c.dby);
    r.DISPLAY1 = kDisplay;
    const GSPresentedFrame f = cpu.PresentFromLocalMemory(r);
    std::vector<u32> out;
    if (f.width != static_cast<u32>(kW) || f.height != static_cast<u32>(kShownH))
        return out;
    const size_t packed = size_t{f.width} * 4;
    const size_t stride = f.pixels.size() == packed * f.height ? packed : 2560;
    out.resize(static_cast<size_t>(kW) * kShownH);
    for (int y = 0; y < kShownH; y++)
        std::memcpy(&out[static_cast<size_t>(y) * kW], f.pixels.data() + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(kW) * 4);
    return out;
}

// The pixels of `got` that are not `want`'s colour, with the first described; "" when none. `got` may
// be upscaled by a whole factor, whose every device pixel of a GS pixel shows that pixel here. The
// program widens 16-bit colour by repeating its top bits, the library by shifting: only the five
// bits the buffer holds are compared there.
std::string Wrong(const std::vector<u32>& got, const std::vector<u32>& want, u32 psm) {
    const u32 mask = psm == us::CT16 ? 0x00F8F8F8u : 0x00FFFFFFu;
    const size_t factor = want.empty() ? 0 : static_cast<size_t>(std::lround(std::sqrt(
                                                 static_cast<double>(got.size()) / static_cast<double>(want.size()))));
    if (factor == 0 || got.size() != want.size() * factor * factor)
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    size_t n = 0, first = 0;
    u32 firstGot = 0;
    for (size_t y = 0; y < static_cast<size_t>(kShownH); y++)
        for (size_t x = 0; x < static_cast<size_t>(kW); x++) {
            const size_t i = y * kW + x;
            for (size_t d = 0; d < factor * factor; d++) {
                const u32 g = got[(y * factor + d / factor) * kW * factor + x * factor + d % factor];
                if (((g ^ want[i]) & mask) && n++ == 0)
                    first = i, firstGot = g;
            }
        }
    if (!n)
        return "";
    char line[160];
    std::snprintf(line, sizeof line, "%zu device pixels wrong; (%zu, %zu) shows %06x, the program %06x", n, first % kW,
                  first / kW, firstGot & 0xFFFFFF, want[first] & 0xFFFFFF);
    return line;
}

class EdgeScene : public hwshown::ShownPicture, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

TEST_P(EdgeScene, BothRenderersShowWhatTheProgramReadsOut) {
    const Case& c = kCases[std::get<0>(GetParam())];
    const Scene s = SceneOf(c);
    const std::vector<u32> want = ProgramShows(s, c);
    ASSERT_FALSE(want.empty()) << "the program's read-out is not 640 x 224";
    GSConfig.UpscaleMultiplier = static_cast<float>(std::get<1>(GetParam()));
    const Pictures hw = OnHardwareRenderer(s);
    ASSERT_EQ(hw.size(), 2u);
    EXPECT_EQ(Wrong(hw.back(), want, c.psm), "") << "hardware renderer";
    const Pictures sw = OnSoftwareRenderer(s);
    ASSERT_EQ(sw.size(), 2u);
    EXPECT_EQ(Wrong(sw.back(), want, c.psm), "") << "software renderer";
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeScene, ::testing::Combine(::testing::Range(size_t{0}, std::size(kCases)), ::testing::Values(1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& i) {
                             return std::string(kCases[std::get<0>(i.param)].name) + "_Scale" +
                                    std::to_string(std::get<1>(i.param));
                         });

}  // namespace
}  // namespace hwdisplayedge
