// GS captures made from a seed, as games feed the GS: pictures uploaded from the EE, buffers of every
// colour and depth format and width laid over each other's pages (one width at two bases, two widths,
// colour with depth, one inside another, next to and across the end of GS memory), draws of every kind
// with their registers changed between them (whole contexts, or one field or bit at a time), textures
// read from uploads, from targets and from inside targets (every wrap mode, palettes, depth read as
// colour), clears, moves inside GS memory, download set-ups, vsyncs and the shown buffer changing.
//
// A scene is a list of steps, each a GIF packet, a vsync or a new display register block, kept with
// the line of C++ that builds it, so a scene cut down to the steps that still show a difference prints
// as the body of a table row (kivo_zorvex_scene_gen --print). The draws keep to what the replay check
// holds exactly or within its rules: whole-pixel positions, textures read 1:1 with nearest sampling
// (bilinear only inside triangles), gentle Gouraud colours over wide triangles, depths within 24
// bits, no dithering, antialiasing, mipmaps, textured lines or points, and no texture read of the
// pages the draw writes.
#pragma once

#include "tests/zorvexgs_hw/hw_upload_scenes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace scenegen {

using uploadscene::u32;
using uploadscene::u64;
using uploadscene::u8;

constexpr u32 CT32 = 0x00, CT24 = 0x01, CT16 = 0x02, CT16S = 0x0A, T8 = 0x13, T4 = 0x14, T8H = 0x1B, Z32 = 0x30,
              Z24 = 0x31, Z16 = 0x32, Z16S = 0x3A;

constexpr u8 PRIM = 0x00, RGBAQ = 0x01, UV = 0x03, XYZ2 = 0x05, TEX0_1 = 0x06, CLAMP_1 = 0x08, TEX1_1 = 0x14,
             XYOFFSET_1 = 0x18, TEXA = 0x3B, TEXFLUSH = 0x3F, SCISSOR_1 = 0x40, ALPHA_1 = 0x42, COLCLAMP = 0x46,
             TEST_1 = 0x47, PABE = 0x49, FBA_1 = 0x4A, FRAME_1 = 0x4C, ZBUF_1 = 0x4E, BITBLTBUF = 0x50,
             TRXPOS = 0x51, TRXREG = 0x52, TRXDIR = 0x53;

inline const char* RegName(u8 r) {
    switch (r) {
        case PRIM: return "PRIM";
        case RGBAQ: return "RGBAQ";
        case UV: return "UV";
        case XYZ2: return "XYZ2";
        case TEX0_1: return "TEX0_1";
        case CLAMP_1: return "CLAMP_1";
        case TEX1_1: return "TEX1_1";
        case XYOFFSET_1: return "XYOFFSET_1";
        case TEXA: return "TEXA";
        case TEXFLUSH: return "TEXFLUSH";
        case SCISSOR_1: return "SCISSOR_1";
        case ALPHA_1: return "ALPHA_1";
        case COLCLAMP: return "COLCLAMP";
        case TEST_1: return "TEST_1";
        case PABE: return "PABE";
        case FBA_1: return "FBA_1";
        case FRAME_1: return "FRAME_1";
        case ZBUF_1: return "ZBUF_1";
        default: return nullptr;
    }
}

// Storage bits per pixel, and a page's size in pixels.
inline int Bits(u32 psm) {
    switch (psm) {
        case CT32: case Z32: return 32;
        case CT24: case Z24: return 24;
        case T8: case T8H: return 8;
        case T4: return 4;
        default: return 16;
    }
}
inline bool IsDepth(u32 psm) { return (psm & 0x30) == 0x30; }
inline bool Is32BitPage(u32 psm) { return Bits(psm) >= 24 || psm == T8H; }
inline int PageWidth(u32 psm) { return Bits(psm) >= 16 || psm == T8H ? 64 : 128; }
inline int PageHeight(u32 psm) { return Is32BitPage(psm) ? 32 : Bits(psm) == 16 ? 64 : psm == T8 ? 64 : 128; }
inline const char* PsmName(u32 psm) {
    switch (psm) {
        case CT32: return "CT32";
        case CT24: return "CT24";
        case CT16: return "CT16";
        case CT16S: return "CT16S";
        case T8: return "T8";
        case T4: return "T4";
        case T8H: return "T8H";
        case Z32: return "Z32";
        case Z24: return "Z24";
        case Z16: return "Z16";
        case Z16S: return "Z16S";
        default: return nullptr;
    }
}

inline std::string Hex(u64 v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}
inline std::string Psm(u32 psm) { return PsmName(psm) ? PsmName(psm) : Hex(psm); }

// What read circuit 1 shows.
struct Display {
    u32 fbp = 0;  // in pages
    u32 fbw = 10;
    u32 psm = CT32;
    int w = 640, h = 448;
};

// A vertex: colour, texel coordinates and position in whole units, depth.
struct Vertex {
    u32 rgba;
    int u, v, x, y;
    u32 z;
};

struct Step {
    enum class Kind { Packet, Vsync, Show };
    Kind kind = Kind::Packet;
    std::vector<u8> bytes;  // Packet
    Display shown;          // Show
    std::string code;       // the builder call that makes it
    // Steps this one means nothing without (a draw's context and texture set-up): a cut-down scene
    // that keeps this step keeps them.
    std::vector<int> deps;
};

// Pixels of psm: random bytes, the alpha of 32-bit pixels at or below 0x80 unless `high_alpha`, and
// the top byte of every 32-bit depth word clear, so a picture read as depth stays within the 24 bits
// a device's float depth holds.
inline std::vector<u8> Pixels(u32 psm, int w, int h, u32 seed, bool high_alpha) {
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(Bits(psm)) / 8;
    std::vector<u8> bytes = uploadscene::Random(n, seed);
    if (Bits(psm) == 32)
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = psm == Z32 ? 0 : high_alpha ? bytes[i] : static_cast<u8>(bytes[i] % 0x81);
    return bytes;
}

// The scene being built: every call adds one step and keeps its line.
struct Builder {
    std::string name;
    Display shown;  // at the start
    u32 memory_seed = 0;  // GS memory at the start: zero, or random words below 2^24 from this seed
    std::vector<Step> steps;
    // The steps that set the drawing context and the texture now in force, or -1; draws depend on
    // them.
    int context = -1, texture = -1;

    void MidGameMemory(u32 seed) { memory_seed = seed; }

    void Regs(const std::vector<std::pair<u8, u64>>& writes) {
        uploadscene::Gif g;
        g.tag(static_cast<u32>(writes.size()), 0, 1, 0xE);
        std::string code = "b.Regs({";
        for (size_t i = 0; i < writes.size(); i++) {
            g.qword(writes[i].second, writes[i].first);
            const char* n = RegName(writes[i].first);
            code += std::string(i ? ", " : "") + "{" + (n ? n : Hex(writes[i].first)) + ", " +
                    Hex(writes[i].second) + "}";
        }
        Add(std::move(g.bytes), code + "});");
    }
    // The last step depends on the context step in force.
    void OnContext() {
        if (context >= 0 && context < static_cast<int>(steps.size()) - 1)
            steps.back().deps.push_back(context);
    }
    void Upload(u32 bp, u32 bw, u32 psm, int x, int y, int w, int h, u32 seed, bool high_alpha = false) {
        uploadscene::Gif g = uploadscene::Upload(bp, bw, psm, x, y, w, h, Pixels(psm, w, h, seed, high_alpha));
        Add(std::move(g.bytes), "b.Upload(" + Hex(bp) + ", " + std::to_string(bw) + ", " + Psm(psm) + ", " +
                                    std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
                                    std::to_string(h) + ", " + std::to_string(seed) +
                                    (high_alpha ? ", true" : "") + ");");
    }
    // A move inside GS memory (dir 2), or with `download` the set-up of a download (dir 1), which the
    // game then reads through its own path.
    void Move(u32 sbp, u32 sbw, u32 spsm, int sx, int sy, u32 dbp, u32 dbw, u32 dpsm, int dx, int dy, int w, int h,
              bool download = false) {
        uploadscene::Gif g;
        g.ad({{BITBLTBUF, u64{sbp} | (u64{sbw} << 16) | (u64{spsm} << 24) | (u64{dbp} << 32) | (u64{dbw} << 48) |
                              (u64{dpsm} << 56)},
              {TRXPOS, u64(sx) | (u64(sy) << 16) | (u64(dx) << 32) | (u64(dy) << 48)},
              {TRXREG, u64(w) | (u64(h) << 32)},
              {TRXDIR, download ? 1u : 2u}});
        auto n = [](int v) { return std::to_string(v); };
        Add(std::move(g.bytes), "b.Move(" + Hex(sbp) + ", " + n(sbw) + ", " + Psm(spsm) + ", " + n(sx) + ", " + n(sy) +
                                    ", " + Hex(dbp) + ", " + n(dbw) + ", " + Psm(dpsm) + ", " + n(dx) + ", " + n(dy) +
                                    ", " + n(w) + ", " + n(h) + (download ? ", true" : "") + ");");
    }
    // One primitive (or strip, fan): PRIM, then each vertex's RGBAQ, UV and XYZ2.
    void Prim(u32 prim, const std::vector<Vertex>& vs) {
        uploadscene::Gif g;
        const bool tme = (prim >> 4) & 1;
        g.tag(static_cast<u32>(1 + vs.size() * (tme ? 3 : 2)), 0, 1, 0xE);
        g.qword(prim, PRIM);
        std::string code = "b.Prim(" + Hex(prim) + ", {";
        for (size_t i = 0; i < vs.size(); i++) {
            const Vertex& v = vs[i];
            g.qword(uploadscene::Rgbaq(v.rgba), RGBAQ);
            if (tme)
                g.qword(uploadscene::Uv(v.u, v.v), UV);
            g.qword(uploadscene::Xyz(v.x, v.y) | (u64{v.z} << 32), XYZ2);
            code += std::string(i ? ", " : "") + "{" + Hex(v.rgba) + ", " + std::to_string(v.u) + ", " +
                    std::to_string(v.v) + ", " + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + Hex(v.z) +
                    "}";
        }
        Add(std::move(g.bytes), code + "});");
        OnContext();
        if (tme && texture >= 0)
            steps.back().deps.push_back(texture);
    }
    void Vsync() {
        Step s;
        s.kind = Step::Kind::Vsync;
        s.code = "b.Vsync();";
        steps.push_back(std::move(s));
    }
    // The display registers the next vsync takes.
    void Show(const Display& d) {
        Step s;
        s.kind = Step::Kind::Show;
        s.shown = d;
        s.code = "b.Show({" + std::to_string(d.fbp) + ", " + std::to_string(d.fbw) + ", " + Psm(d.psm) + ", " +
                 std::to_string(d.w) + ", " + std::to_string(d.h) + "});";
        steps.push_back(std::move(s));
    }
    // A packet made by hand, such as a broken capture's, with the line that makes it.
    void Packet(std::vector<u8> bytes, std::string code) { Add(std::move(bytes), std::move(code)); }

   private:
    void Add(std::vector<u8> bytes, std::string code) {
        Step s;
        s.bytes = std::move(bytes);
        s.code = std::move(code);
        steps.push_back(std::move(s));
    }
};

// The privileged register block that shows d through read circuit 1.
inline std::vector<u8> DisplayBlock(const Display& d) {
    std::vector<u8> block(8192, 0);
    auto put = [&](size_t at, u64 v) { std::memcpy(&block[at], &v, 8); };
    put(0x00, 1);
    put(0x70, u64{d.fbp} | u64{d.fbw} << 9 | u64{d.psm & 0x1F} << 15);
    put(0x80, u64(std::min(d.w * 4, 4096) - 1) << 32 | u64(d.h - 1) << 44 | u64{3} << 23);
    put(0x1000, u64{1} << 13);
    return block;
}

// GS memory at the start: zero, or random with every 32-bit word below 2^24.
inline std::vector<u8> StartMemory(u32 seed) {
    if (!seed)
        return std::vector<u8>(size_t{4} << 20, 0);
    std::vector<u8> m = uploadscene::Random(size_t{4} << 20, seed);
    for (size_t i = 3; i < m.size(); i += 4)
        m[i] = 0;
    return m;
}

// The scene as a raw capture for kivo_zorvex_replay; with `keep`, only the steps it marks.
inline std::vector<u8> Capture(const Builder& b, const std::vector<bool>* keep = nullptr) {
    static constexpr u32 kWords[11] = {0xFFFFFFFF, 36, 9, 425 + 4194304, 36, 0, 0, 0, 0, 36, 0};
    std::vector<u8> out(44 + 425, 0);
    std::memcpy(out.data(), kWords, sizeof kWords);
    const std::vector<u8> memory = StartMemory(b.memory_seed);
    out.insert(out.end(), memory.begin(), memory.end());
    std::vector<u8> block = DisplayBlock(b.shown);
    out.insert(out.end(), block.begin(), block.end());
    for (size_t i = 0; i < b.steps.size(); i++) {
        if (keep && (i >= keep->size() || !(*keep)[i]))
            continue;
        const Step& st = b.steps[i];
        switch (st.kind) {
            case Step::Kind::Vsync:
                out.push_back(1);
                out.push_back(0);
                break;
            case Step::Kind::Show:
                block = DisplayBlock(st.shown);
                out.push_back(3);
                out.insert(out.end(), block.begin(), block.end());
                break;
            case Step::Kind::Packet: {
                const u32 n = static_cast<u32>(st.bytes.size());
                out.push_back(0);
                out.push_back(3);
                for (int k = 0; k < 4; k++)
                    out.push_back(static_cast<u8>(n >> (8 * k)));
                out.insert(out.end(), st.bytes.begin(), st.bytes.end());
                break;
            }
        }
    }
    return out;
}

// `keep` with every step a kept step depends on.
inline void KeepDependencies(const Builder& b, std::vector<bool>& keep) {
    keep.resize(b.steps.size(), false);
    for (size_t i = b.steps.size(); i-- > 0;)
        if (keep[i])
            for (int d : b.steps[i].deps)
                keep[static_cast<size_t>(d)] = true;
}

// The body of a table row that builds the same steps (those `keep` marks).
inline std::string Code(const Builder& b, const std::vector<bool>* keep = nullptr) {
    std::string out;
    if (b.memory_seed)
        out += "b.MidGameMemory(" + std::to_string(b.memory_seed) + ");\n";
    out += "b.shown = {" + std::to_string(b.shown.fbp) + ", " + std::to_string(b.shown.fbw) + ", " + Psm(b.shown.psm) +
           ", " + std::to_string(b.shown.w) + ", " + std::to_string(b.shown.h) + "};\n";
    for (size_t i = 0; i < b.steps.size(); i++)
        if (!keep || (i < keep->size() && (*keep)[i]))
            out += b.steps[i].code + "\n";
    return out;
}

// ---- The generator ----

// Draws from the seed's stream by hand, so one seed gives one scene whatever the standard library.
struct Rng {
    std::mt19937 g;
    explicit Rng(u32 seed) : g(seed) {}
    u32 Below(u32 n) {
        if (n <= 1)
            return 0;
        const u64 limit = (u64{1} << 32) - ((u64{1} << 32) % n);
        u64 x;
        do
            x = g();
        while (x >= limit);
        return static_cast<u32>(x % n);
    }
    int Range(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<u32>(hi - lo + 1))); }
    bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
    u32 Bits32() { return g(); }
    // An index by weights.
    size_t Weighted(std::initializer_list<int> weights) {
        int total = 0;
        for (int w : weights)
            total += w;
        int x = static_cast<int>(Below(static_cast<u32>(total)));
        size_t i = 0;
        for (int w : weights) {
            if (x < w)
                return i;
            x -= w;
            i++;
        }
        return 0;
    }
};

constexpr int kPages = 512;  // GS memory: 512 pages of 8 KiB

struct Buffer {
    int page = 0;  // first page; the buffer may run past the end of memory and wrap
    u32 fbw = 10;
    u32 psm = CT32;
    int h = 224;
    int w() const { return static_cast<int>(fbw) * 64; }
    int PageRows() const { return (h + PageHeight(psm) - 1) / PageHeight(psm); }
    int Pages() const { return static_cast<int>(fbw) * PageRows(); }
    bool Overlaps(int first, int count) const {
        for (int i = 0; i < count; i++) {
            const int p = (first + i) % kPages;
            const int d = ((p - page) % kPages + kPages) % kPages;
            if (d < Pages())
                return true;
        }
        return false;
    }
};

// A texture a draw can read: uploaded, or a buffer (or a part inside it) read in its own format, a
// depth buffer as the colour format of its size.
struct Texture {
    u32 tbp = 0, tbw = 1, psm = CT32;
    int w = 64, h = 64;  // the texels it holds from (0, 0)
    u32 cbp = 0, cpsm = CT32;
    int first_page = 0, pages = 1;
};

inline u32 Log2Up(int n) {
    u32 l = 0;
    while ((1 << l) < n && l < 10)
        l++;
    return l;
}

class Generator {
   public:
    explicit Generator(u32 seed) : r_(seed * 2654435761u + 1u) { b_.name = "seed" + std::to_string(seed); }

    Builder Run() {
        if (r_.Chance(20))
            b_.MidGameMemory(r_.Bits32() | 1u);
        MakeBuffers();
        b_.shown = ShownOf(colour_[0]);
        // Pictures first, as a game's frame starts from its uploads.
        const int uploads = r_.Range(1, 3);
        for (int i = 0; i < uploads; i++)
            UploadSomething();
        const int vsyncs = r_.Range(2, 4);
        const int target = r_.Range(18, 48);
        int next_vsync = target / vsyncs;
        int done_vsyncs = 0;
        while (static_cast<int>(b_.steps.size()) < target || done_vsyncs < vsyncs - 1) {
            switch (r_.Weighted({55, 10, 8, 7, 2})) {
                case 0: DrawGroup(); break;
                case 1: Clear(); break;
                case 2: UploadSomething(); break;
                case 3: MoveSomething(); break;
                default: DownloadSetUp(); break;
            }
            if (static_cast<int>(b_.steps.size()) >= next_vsync && done_vsyncs < vsyncs - 1) {
                VsyncWithDisplay();
                done_vsyncs++;
                next_vsync += target / vsyncs;
            }
        }
        VsyncWithDisplay();
        return std::move(b_);
    }

   private:
    Rng r_;
    Builder b_;
    std::vector<Buffer> bufs_;
    std::vector<int> colour_, depth_;
    std::vector<Texture> uploaded_;
    bool palette_loaded_ = false;

    // The drawing context of the last draw group, kept for the next one's one-field changes.
    struct Ctx {
        bool valid = false;
        int frame = 0;  // buffer index
        int zb = -1;    // depth buffer index, or -1: none tested or written
        u64 frame_reg = 0, zbuf = 0, test = 0, alpha = 0, xyoff = 0, scissor = 0, texa = 0;
        u32 colclamp = 1, pabe = 0, fba = 0;
        int ofx = 0, ofy = 0;
    } ctx_;

    u32 ColourPsm() { return std::data({CT32, CT24, CT16, CT16S})[r_.Weighted({50, 15, 20, 15})]; }
    u32 DepthPsm() { return std::data({Z32, Z24, Z16, Z16S})[r_.Weighted({40, 20, 25, 15})]; }
    u32 Width() { return r_.Chance(35) ? 10 : r_.Chance(30) ? std::data({8u, 4u, 2u})[r_.Below(3)] : r_.Range(1, 16); }

    void MakeBuffers() {
        const int n = r_.Range(2, 4);
        for (int i = 0; i < n; i++) {
            Buffer b;
            const bool depth = i > 0 && (r_.Chance(45) || (i == n - 1 && depth_.empty() && r_.Chance(60)));
            b.psm = depth ? DepthPsm() : ColourPsm();
            b.fbw = Width();
            b.h = std::data({32, 64, 96, 128, 160, 224, 256})[r_.Below(7)];
            if (b.w() * b.h > 640 * 256)
                b.h = std::max(32, 640 * 256 / b.w() / 32 * 32);
            if (i == 0) {
                b.page = r_.Chance(70) ? 0 : r_.Range(0, kPages - 1);
            } else {
                const Buffer& o = bufs_[r_.Below(static_cast<u32>(bufs_.size()))];
                switch (r_.Weighted({25, 20, 15, 20, 10, 5, 5})) {
                    case 0:  // anywhere
                        b.page = r_.Range(0, kPages - 1);
                        break;
                    case 1:  // the same width at a base further down the other's rows of pages
                        b.fbw = o.fbw;
                        b.page = o.page + static_cast<int>(o.fbw) * r_.Range(0, std::max(0, o.PageRows() - 1));
                        break;
                    case 2:  // another width over the other's pages
                        b.page = o.page + r_.Range(0, std::max(0, o.Pages() - 1));
                        break;
                    case 3:  // the same base and width, colour over depth or depth over colour
                        b.fbw = o.fbw;
                        b.page = o.page + (r_.Chance(70) ? 0 : static_cast<int>(o.fbw) * r_.Range(0, o.PageRows()));
                        break;
                    case 4:  // a small buffer inside the other
                        b.fbw = static_cast<u32>(r_.Range(1, static_cast<int>(o.fbw)));
                        b.h = std::min(b.h, 64);
                        b.page = o.page + r_.Range(0, std::max(0, o.Pages() - b.Pages()));
                        break;
                    case 5:  // next to the end of memory
                        b.page = kPages - b.Pages();
                        break;
                    default:  // across the end of memory
                        b.page = kPages - r_.Range(1, std::max(1, b.Pages() - 1));
                        break;
                }
            }
            b.page = ((b.page % kPages) + kPages) % kPages;
            (depth ? depth_ : colour_).push_back(static_cast<int>(bufs_.size()));
            bufs_.push_back(b);
        }
    }

    Display ShownOf(int i) {
        const Buffer& b = bufs_[static_cast<size_t>(i)];
        Display d;
        d.fbp = static_cast<u32>(b.page);
        d.fbw = b.fbw;
        d.psm = b.psm;
        d.w = std::min(b.w(), 1024);
        d.h = b.h;
        return d;
    }

    void VsyncWithDisplay() {
        if (r_.Chance(30)) {
            Display d = ShownOf(colour_[r_.Below(static_cast<u32>(colour_.size()))]);
            if (r_.Chance(25))
                d.psm = std::data({CT32, CT24, CT16, CT16S})[r_.Below(4)];
            if (r_.Chance(20))
                d.fbw = static_cast<u32>(std::clamp(static_cast<int>(d.fbw) + (r_.Chance(50) ? 1 : -1), 1, 16));
            b_.Show(d);
        }
        b_.Vsync();
    }

    int AnyBuffer() { return static_cast<int>(r_.Below(static_cast<u32>(bufs_.size()))); }

    // A picture into a buffer (all of it in bands of 32 rows, or a part), or a texture (with its
    // palette) somewhere in memory, now and then inside a buffer.
    void UploadSomething() {
        if (r_.Chance(50)) {
            const Buffer& t = bufs_[static_cast<size_t>(AnyBuffer())];
            const bool high = r_.Chance(25);
            const u32 seed = r_.Range(1, 1 << 20);
            if (r_.Chance(50)) {
                for (int y = 0; y < t.h; y += 32)
                    b_.Upload(static_cast<u32>(t.page) * 32, t.fbw, t.psm, 0, y, t.w(), std::min(32, t.h - y),
                              seed + static_cast<u32>(y), high);
            } else {
                const int w = 32 * r_.Range(1, t.w() / 32), h = r_.Range(1, t.h);
                b_.Upload(static_cast<u32>(t.page) * 32, t.fbw, t.psm, 32 * r_.Range(0, (t.w() - w) / 32),
                          r_.Range(0, t.h - h), w, h, seed, high);
            }
            return;
        }
        Texture tx;
        tx.psm = std::data({CT32, CT24, CT16, CT16S, T8, T4, T8H})[r_.Weighted({25, 5, 15, 5, 25, 20, 5})];
        tx.w = 32 << r_.Below(3);
        tx.h = 32 << r_.Below(3);
        tx.tbw = static_cast<u32>(std::max(1, tx.w / 64));
        if (tx.psm == T8 || tx.psm == T4)
            tx.tbw = static_cast<u32>(std::max(2, tx.w / 64)) & ~1u;
        const int pages = static_cast<int>(tx.tbw) * ((tx.h + PageHeight(tx.psm) - 1) / PageHeight(tx.psm));
        if (r_.Chance(25)) {
            const Buffer& in = bufs_[static_cast<size_t>(AnyBuffer())];
            tx.first_page = (in.page + r_.Range(0, std::max(0, in.Pages() - pages))) % kPages;
        } else {
            tx.first_page = r_.Range(0, kPages - pages);
        }
        tx.pages = pages;
        tx.tbp = static_cast<u32>(tx.first_page) * 32;
        b_.Upload(tx.tbp, tx.tbw, tx.psm, 0, 0, tx.w, tx.h, r_.Range(1, 1 << 20), r_.Chance(20));
        if (Bits(tx.psm) == 8 || Bits(tx.psm) == 4) {
            // Its palette, in a block of the page after the texture (or inside a drawn buffer).
            tx.cpsm = r_.Chance(70) ? CT32 : CT16;
            if (!colour_.empty() && r_.Chance(15)) {
                const Buffer& in = bufs_[static_cast<size_t>(colour_[r_.Below(static_cast<u32>(colour_.size()))])];
                tx.cbp = static_cast<u32>(in.page) * 32 + 4 * r_.Below(8);
            } else {
                tx.cbp = static_cast<u32>((tx.first_page + pages) % kPages) * 32 + 4 * r_.Below(8);
            }
            const int cw = tx.psm == T4 ? 8 : 16, ch = tx.psm == T4 ? 2 : 16;
            b_.Upload(tx.cbp, 1, tx.cpsm, 0, 0, cw, ch, r_.Range(1, 1 << 20), r_.Chance(20));
        }
        uploaded_.push_back(tx);
    }

    void MoveSomething() {
        const Buffer& s = bufs_[static_cast<size_t>(AnyBuffer())];
        const Buffer& d = bufs_[static_cast<size_t>(r_.Chance(30) ? AnyBuffer() : AnyBuffer())];
        u32 psm = s.psm;
        if (Bits(s.psm) != Bits(d.psm))
            return;
        if (r_.Chance(10) && Bits(psm) == 32)
            psm = CT32;
        const int w = std::min({s.w(), d.w(), 8 * r_.Range(1, 64)}), h = std::min({s.h, d.h, r_.Range(1, 128)});
        const int sx = r_.Range(0, s.w() - w), sy = r_.Range(0, s.h - h);
        const int dx = r_.Range(0, d.w() - w), dy = r_.Range(0, d.h - h);
        // A move onto its own source rectangle depends on the order the GS copies in; games move
        // between rectangles that do not meet.
        Buffer src = s;
        src.psm = psm;
        if (d.Overlaps(src.page, src.Pages()))
            return;
        b_.Move(static_cast<u32>(s.page) * 32, s.fbw, psm, sx, sy, static_cast<u32>(d.page) * 32, d.fbw, psm, dx, dy, w,
                h);
    }

    void DownloadSetUp() {
        const Buffer& s = bufs_[static_cast<size_t>(AnyBuffer())];
        b_.Move(static_cast<u32>(s.page) * 32, s.fbw, s.psm, 0, 0, 0, 0, CT32, 0, 0, s.w(), std::min(s.h, 64), true);
    }

    u32 Colour(bool high_alpha = false) {
        const u32 c = r_.Bits32() & 0x00FFFFFF;
        const u32 a = high_alpha ? r_.Below(256) : r_.Below(0x81);
        return c | (a << 24);
    }
    // Depths every depth buffer of the scene holds, so a draw cut off from its own context still
    // writes depths its buffer's format keeps.
    u32 MaxZ(int) const {
        for (int i : depth_)
            if (Bits(bufs_[static_cast<size_t>(i)].psm) == 16)
                return 0xFFFF;
        return 0xFFFFFF;
    }

    u64 ZbufReg(int zb, bool zmsk) {
        if (zb < 0) {
            // No depth: ZBUF points somewhere, masked.
            return u64{static_cast<u32>(r_.Range(0, kPages - 1))} | (u64{1} << 32);
        }
        const Buffer& z = bufs_[static_cast<size_t>(zb)];
        return u64{static_cast<u32>(z.page)} | (u64{z.psm & 0xF} << 24) | (u64{zmsk ? 1u : 0u} << 32);
    }

    void EmitContext() {
        b_.Regs({{FRAME_1, ctx_.frame_reg},
                 {ZBUF_1, ctx_.zbuf},
                 {XYOFFSET_1, ctx_.xyoff},
                 {SCISSOR_1, ctx_.scissor},
                 {TEST_1, ctx_.test},
                 {ALPHA_1, ctx_.alpha},
                 {COLCLAMP, ctx_.colclamp},
                 {PABE, ctx_.pabe},
                 {FBA_1, ctx_.fba},
                 {TEXA, ctx_.texa}});
        b_.context = static_cast<int>(b_.steps.size()) - 1;
        b_.texture = -1;
    }

    void NewContext() {
        ctx_.valid = true;
        ctx_.frame = colour_[r_.Below(static_cast<u32>(colour_.size()))];
        const Buffer& f = bufs_[static_cast<size_t>(ctx_.frame)];
        ctx_.zb = -1;
        if (!depth_.empty() && r_.Chance(55))
            ctx_.zb = depth_[r_.Below(static_cast<u32>(depth_.size()))];
        u32 fbmsk = 0;
        switch (r_.Weighted({75, 8, 8, 9})) {
            case 1: fbmsk = 0xFF000000; break;
            case 2: fbmsk = Bits(f.psm) == 16 ? 0x80000000 : 0x00FFFFFF; break;
            case 3: fbmsk = r_.Bits32() & r_.Bits32(); break;
            default: break;
        }
        ctx_.frame_reg = uploadscene::Frame(static_cast<u32>(f.page), f.fbw, f.psm, fbmsk);
        // A depth buffer over the frame's own pages is only named, as games leave ZBUF when they
        // draw without depth: a draw that writes colour and depth into one word has no order the
        // models agree on.
        const bool shared = ctx_.zb >= 0 && DepthOverFrame(ctx_.zb, ctx_.frame_reg);
        const bool zmsk = ctx_.zb < 0 || shared || r_.Chance(25);
        ctx_.zbuf = ZbufReg(ctx_.zb, zmsk);
        u32 ztst = 1;
        if (ctx_.zb >= 0 && !shared)
            ztst = std::data({1u, 2u, 3u, 0u})[r_.Weighted({45, 35, 15, 5})];
        u64 test = (u64{1} << 16) | (u64{ztst} << 17);
        if (r_.Chance(25))
            test |= 1 | (u64{r_.Below(8)} << 1) | (u64{r_.Below(256)} << 4) | (u64{r_.Below(4)} << 12);
        if (f.psm != CT24 && r_.Chance(10))
            test |= (u64{1} << 14) | (u64{r_.Below(2)} << 15);
        ctx_.test = test;
        switch (r_.Weighted({40, 15, 15, 30})) {
            case 0: ctx_.alpha = uploadscene::Alpha(0, 1, 0, 1); break;
            case 1: ctx_.alpha = uploadscene::Alpha(0, 2, 0, 1); break;
            case 2: ctx_.alpha = uploadscene::Alpha(0, 1, 2, 1, r_.Below(0x81)); break;
            default:
                ctx_.alpha = uploadscene::Alpha(r_.Below(3), r_.Below(3), r_.Below(3), r_.Below(3), r_.Below(0x100));
                break;
        }
        ctx_.ofx = ctx_.ofy = 0;
        if (r_.Chance(30)) {
            ctx_.ofx = 2048 - f.w() / 2;
            ctx_.ofy = 2048 - f.h / 2;
        }
        ctx_.xyoff = u64{static_cast<u32>(ctx_.ofx * 16)} | (u64{static_cast<u32>(ctx_.ofy * 16)} << 32);
        int sw = f.w(), sh = f.h;
        if (r_.Chance(15)) {
            sw = r_.Range(1, sw);
            sh = r_.Range(1, sh);
        }
        ctx_.scissor = uploadscene::Scissor(0, static_cast<u32>(sw - 1), 0, static_cast<u32>(sh - 1));
        ctx_.colclamp = r_.Chance(80) ? 1 : 0;
        ctx_.pabe = r_.Chance(10) ? 1 : 0;
        ctx_.fba = r_.Chance(10) ? 1 : 0;
        ctx_.texa = u64{r_.Chance(70) ? 0x80u : r_.Below(256)} | (u64{r_.Below(2)} << 15) |
                    (u64{r_.Chance(70) ? 0x80u : r_.Below(256)} << 32);
        EmitContext();
    }

    // The frame FRAME names (its base and width), over the depth buffer's pages.
    bool DepthOverFrame(int zb, u64 frame_reg) const {
        Buffer f = bufs_[static_cast<size_t>(ctx_.frame)];
        f.page = static_cast<int>(frame_reg & 0x1FF);
        f.fbw = std::max(1u, static_cast<u32>((frame_reg >> 16) & 0x3F));
        const Buffer& z = bufs_[static_cast<size_t>(zb)];
        return f.Overlaps(z.page, z.Pages());
    }
    // Depth in use: tested or written.
    bool DepthInUse() const { return ctx_.zb >= 0 && (!((ctx_.zbuf >> 32) & 1) || ((ctx_.test >> 17) & 3) != 1); }

    // One field or bit of the last context changed, as games step between draws.
    void ChangeOneThing() {
        const Buffer& f = bufs_[static_cast<size_t>(ctx_.frame)];
        const bool shared = ctx_.zb >= 0 && DepthOverFrame(ctx_.zb, ctx_.frame_reg);
        switch (r_.Below(10)) {
            case 0: {  // one FBMSK bit
                ctx_.frame_reg ^= u64{1} << (32 + r_.Below(32));
                b_.Regs({{FRAME_1, ctx_.frame_reg}});
                break;
            }
            case 1: {  // FBP one page on, or back
                if (DepthInUse())
                    return;
                const u32 fbp = static_cast<u32>(ctx_.frame_reg & 0x1FF);
                const u32 to = r_.Chance(50) || fbp == 0 ? (fbp + 1) % kPages : fbp - 1;
                ctx_.frame_reg = (ctx_.frame_reg & ~u64{0x1FF}) | to;
                b_.Regs({{FRAME_1, ctx_.frame_reg}});
                break;
            }
            case 2: {  // FBW one column wider or narrower
                if (DepthInUse())
                    return;
                const u32 fbw = static_cast<u32>((ctx_.frame_reg >> 16) & 0x3F);
                const u32 to = static_cast<u32>(std::clamp(static_cast<int>(fbw) + (r_.Chance(50) ? 1 : -1), 1, 16));
                ctx_.frame_reg = (ctx_.frame_reg & ~(u64{0x3F} << 16)) | (u64{to} << 16);
                b_.Regs({{FRAME_1, ctx_.frame_reg}});
                break;
            }
            case 3:  // ZMSK
                if (ctx_.zb < 0 || shared)
                    return;
                ctx_.zbuf ^= u64{1} << 32;
                b_.Regs({{ZBUF_1, ctx_.zbuf}});
                break;
            case 4:  // the depth test
                if (ctx_.zb < 0 || shared)
                    return;
                ctx_.test = (ctx_.test & ~(u64{3} << 17)) | (u64{r_.Below(4)} << 17);
                b_.Regs({{TEST_1, ctx_.test}});
                break;
            case 5:  // the alpha test on or off, or its reference
                if (r_.Chance(50))
                    ctx_.test ^= 1;
                else
                    ctx_.test = (ctx_.test & ~(u64{0xFF} << 4)) | (u64{r_.Below(256)} << 4);
                b_.Regs({{TEST_1, ctx_.test}});
                break;
            case 6: {  // one of the blend's selectors or its fixed alpha
                const u32 field = r_.Below(5);
                if (field < 4)
                    ctx_.alpha = (ctx_.alpha & ~(u64{3} << (2 * field))) | (u64{r_.Below(3)} << (2 * field));
                else
                    ctx_.alpha = (ctx_.alpha & ~(u64{0xFF} << 32)) | (u64{r_.Below(256)} << 32);
                b_.Regs({{ALPHA_1, ctx_.alpha}});
                break;
            }
            case 7:
                ctx_.colclamp ^= 1;
                b_.Regs({{COLCLAMP, ctx_.colclamp}});
                break;
            case 8:
                ctx_.pabe ^= 1;
                b_.Regs({{PABE, ctx_.pabe}});
                break;
            default:
                if (f.psm == CT24)
                    return;
                ctx_.fba ^= 1;
                b_.Regs({{FBA_1, ctx_.fba}});
                break;
        }
    }

    // Buffers and textures a draw may read: none of their pages under the frame or depth buffer.
    bool Clear(const Texture& t) const {
        Buffer f = bufs_[static_cast<size_t>(ctx_.frame)];
        f.page = static_cast<int>(ctx_.frame_reg & 0x1FF);
        f.fbw = std::max(1u, static_cast<u32>((ctx_.frame_reg >> 16) & 0x3F));
        if (f.Overlaps(t.first_page, t.pages) || bufs_[static_cast<size_t>(ctx_.frame)].Overlaps(t.first_page, t.pages))
            return false;
        return ctx_.zb < 0 || !bufs_[static_cast<size_t>(ctx_.zb)].Overlaps(t.first_page, t.pages);
    }

    bool PickTexture(Texture& out) {
        std::vector<Texture> can;
        for (const Texture& t : uploaded_)
            if (Clear(t))
                can.push_back(t);
        for (size_t i = 0; i < bufs_.size(); i++) {
            const Buffer& b = bufs_[i];
            Texture t;
            t.psm = b.psm == Z32 ? CT32 : b.psm == Z24 ? CT24 : b.psm == Z16 ? CT16 : b.psm == Z16S ? CT16S : b.psm;
            if (IsDepth(b.psm) && r_.Chance(30))
                t.psm = b.psm;  // depth read as depth texels
            t.tbw = b.fbw;
            int row_pages = 0;
            if (r_.Chance(30) && b.PageRows() > 1)
                row_pages = r_.Range(1, b.PageRows() - 1);  // from inside the buffer
            t.first_page = (b.page + row_pages * static_cast<int>(b.fbw)) % kPages;
            t.tbp = static_cast<u32>(t.first_page) * 32;
            t.w = b.w();
            t.h = b.h - row_pages * PageHeight(b.psm);
            t.pages = b.Pages() - row_pages * static_cast<int>(b.fbw);
            if (t.h > 0 && Clear(t))
                can.push_back(t);
        }
        if (can.empty())
            return false;
        out = can[r_.Below(static_cast<u32>(can.size()))];
        return true;
    }

    // TEX0, CLAMP and TEX1 for t; the texel window each prim reads within.
    struct Window {
        int u0, v0, u1, v1;  // texel rectangle a prim may read 1:1 from
    };
    Window SetTexture(const Texture& t, bool bilinear) {
        const u32 tw = Log2Up(t.w), th = Log2Up(t.h);
        const u32 tfx = r_.Weighted({50, 30, 10, 10});
        const u32 tcc = r_.Chance(80) ? 1 : 0;
        u64 tex0 = u64{t.tbp} | (u64{t.tbw} << 14) | (u64{t.psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) |
                   (u64{tcc} << 34) | (u64{tfx} << 35);
        if (Bits(t.psm) <= 8) {
            tex0 |= (u64{t.cbp} << 37) | (u64{t.cpsm} << 51) | (u64{1} << 61);
        }
        const int tw_px = 1 << tw, th_px = 1 << th;
        const u32 wms = r_.Below(4), wmt = r_.Below(4);
        u32 minu = 0, maxu = 0, minv = 0, maxv = 0;
        auto region = [&](u32 mode, int size, u32& mn, u32& mx) {
            if (mode == 2) {  // a clamp to a rectangle inside the texture
                mn = static_cast<u32>(r_.Range(0, size / 2));
                mx = static_cast<u32>(r_.Range(static_cast<int>(mn), size - 1));
            } else if (mode == 3) {  // repeat of a power-of-two cell: u & MINU | MAXU
                const int cell = 1 << r_.Range(1, std::max(1, static_cast<int>(Log2Up(size)) - 1));
                mn = static_cast<u32>(cell - 1);
                mx = static_cast<u32>(cell * r_.Range(0, std::max(0, size / cell - 1)));
            }
        };
        const int uw = std::min(t.w, tw_px), vh = std::min(t.h, th_px);
        region(wms, uw, minu, maxu);
        region(wmt, vh, minv, maxv);
        const u64 clamp = u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) |
                          (u64{maxv} << 34);
        const u64 tex1 = bilinear ? (u64{1} << 5) | (u64{1} << 6) : 0;
        b_.Regs({{TEXFLUSH, 0}, {TEX0_1, tex0}, {CLAMP_1, clamp}, {TEX1_1, tex1}});
        b_.OnContext();
        b_.texture = static_cast<int>(b_.steps.size()) - 1;
        // Clamped reads run a little past the edge, repeated ones over the texture's size twice.
        auto reach = [](u32 mode, int size, int full) {
            return std::min(1023, mode == 0 ? 2 * full : mode == 3 ? full : size + 16);
        };
        return Window{0, 0, reach(wms, uw, tw_px), reach(wmt, vh, th_px)};
    }

    void DrawGroup() {
        if (!ctx_.valid || r_.Chance(50)) {
            NewContext();
        } else {
            const int changes = r_.Chance(70) ? 1 : 2;
            const Ctx was = ctx_;
            for (int i = 0; i < changes; i++) {
                const size_t before = b_.steps.size();
                ChangeOneThing();
                if (b_.steps.size() > before)
                    b_.OnContext();
            }
            // A change that left the context as it was ends no draw: the next primitives would join
            // the last group's and could overlap them.
            if (ctx_.frame_reg == was.frame_reg && ctx_.zbuf == was.zbuf && ctx_.test == was.test &&
                ctx_.alpha == was.alpha && ctx_.colclamp == was.colclamp && ctx_.pabe == was.pabe &&
                ctx_.fba == was.fba)
                NewContext();
        }
        const Buffer& f = bufs_[static_cast<size_t>(ctx_.frame)];
        const int fw = f.w(), fh = f.h;
        const u32 maxz = MaxZ(ctx_.zb);
        Texture tex;
        bool textured = r_.Chance(45) && PickTexture(tex);
        // Sprites, triangles, strips, fans, lines, points. The replay check compares words of a
        // 640-wide 32-bit view, so slanted edges of 16-bit frames and depth buffers, and those
        // that cross the page edges of a buffer of another width, cannot be held to its edge
        // rule: those draw sprites and points. Textures are read by sprites only: a triangle
        // samples a noisy picture at other points than the CPU rasterizer does.
        int kind = static_cast<int>(r_.Weighted({50, 25, 10, 8, 4, 3}));
        const bool sixteen = Bits(f.psm) == 16 || (DepthInUse() && Bits(bufs_[static_cast<size_t>(ctx_.zb)].psm) == 16);
        const bool view_width = ((ctx_.frame_reg >> 16) & 0x3F) == 10;  // depth takes FRAME's width
        if (textured || ((sixteen || !view_width) && kind != 5))
            kind = 0;
        Window win{0, 0, 0, 0};
        if (textured)
            win = SetTexture(tex, false);
        // The primitives of one draw lie in bands of their own: blends of primitives that overlap
        // within a draw take the host's two-pass forms, which the library does not hold exact.
        const int prims = std::min(r_.Range(1, 4), std::max(1, fw / 32));
        const int band = fw / prims;
        const int ox = ctx_.ofx, oy = ctx_.ofy;
        for (int p = 0; p < prims; p++) {
            // Blends only on sprites: the library holds every other primitive's blend to the host's
            // fixed-function form below its highest blending level, which rounds where the GS floors.
            const bool abe = kind == 0 && r_.Chance(45);
            // Alpha tested against interpolated alpha flips where the models' sampling points differ.
            const bool gouraud = kind >= 1 && kind <= 4 && !(ctx_.test & 1) && r_.Chance(30);
            u32 prim = (kind == 0 ? 6u : kind == 1 ? 3u : kind == 2 ? 4u : kind == 3 ? 5u : kind == 4 ? 1u : 0u) |
                       (gouraud ? 1u << 3 : 0u) | (abe ? 1u << 6 : 0u);
            if (textured)
                prim |= (1u << 4) | (1u << 8);
            // A rectangle inside the frame (now and then past its edges, where the scissor cuts it).
            int w = r_.Range(kind >= 1 && kind <= 3 ? std::min(32, band) : 1, band),
                h = r_.Range(kind >= 1 && kind <= 3 ? 32 : 1, std::max(32, fh));
            if (textured) {
                w = std::min(w, std::max(1, win.u1 - win.u0));
                h = std::min(h, std::max(1, win.v1 - win.v0));
                if (kind >= 1) {
                    w = std::max(w, 2);
                    h = std::max(h, 2);
                }
            }
            int x0 = r_.Range(p * band - (p == 0 ? 8 : 0), std::max(p * band, (p + 1) * band - w));
            int y0 = r_.Range(-8, std::max(0, fh - h));
            if (r_.Chance(80) || p > 0) {
                x0 = std::max(0, x0);
                y0 = std::max(0, y0);
            }
            int u0 = 0, v0 = 0;
            if (textured) {
                u0 = r_.Range(win.u0, std::max(win.u0, win.u1 - w));
                v0 = r_.Range(win.v0, std::max(win.v0, win.v1 - h));
            }
            const u32 c = Colour(r_.Chance(15));
            auto gentle = [&](u32 base) {
                if (!gouraud)
                    return base;
                u32 out = 0;
                for (int k = 0; k < 4; k++) {
                    const int ch = static_cast<int>((base >> (8 * k)) & 0xFF);
                    const int v = std::clamp(ch + r_.Range(-24, 24), 0, k == 3 ? 0x80 : 0xFF);
                    out |= static_cast<u32>(v) << (8 * k);
                }
                return out;
            };
            const u32 z0 = r_.Below(maxz + 1);
            // Depth varies over a triangle only where nothing tests it, and gently (the models
            // interpolate it at points half a pixel apart).
            const bool zslope = ((ctx_.test >> 17) & 3) == 1 && r_.Chance(30);
            auto zv = [&]() { return !zslope || r_.Chance(50) ? z0 : std::min(maxz, z0 + r_.Below(16)); };
            auto V = [&](int dx, int dy) {
                return Vertex{gentle(c), u0 + dx, v0 + dy, ox + x0 + dx, oy + y0 + dy, zv()};
            };
            std::vector<Vertex> vs;
            switch (kind) {
                case 0:
                    vs = {Vertex{c, u0, v0, ox + x0, oy + y0, z0},
                          Vertex{c, u0 + w, v0 + h, ox + x0 + w, oy + y0 + h, z0}};
                    break;
                case 1:
                    if (gouraud || r_.Chance(50)) {
                        vs = {V(0, 0), V(w, 0), V(0, h)};
                    } else {
                        vs = {V(r_.Range(0, w), 0), V(w, r_.Range(0, h)), V(r_.Range(0, w), h)};
                        break;
                    }
                    if (r_.Chance(40)) {
                        const std::vector<Vertex> more = {V(w, 0), V(w, h), V(0, h)};
                        vs.insert(vs.end(), more.begin(), more.end());
                    }
                    break;
                case 2: vs = {V(0, 0), V(w, 0), V(0, h), V(w, h)}; break;
                case 3: vs = {V(0, 0), V(w, 0), V(w, h), V(0, h)}; break;
                case 4: vs = {V(0, 0), V(r_.Range(0, w), r_.Range(0, h))}; break;
                default: vs = {V(0, 0)}; break;
            }
            b_.Prim(prim, vs);
        }
    }

    // A whole buffer (or its top part) filled flat, colour and depth, or depth alone.
    void Clear() {
        const int fi = colour_[r_.Below(static_cast<u32>(colour_.size()))];
        const Buffer& f = bufs_[static_cast<size_t>(fi)];
        const int zb = depth_.empty() || r_.Chance(40) ? -1 : depth_[r_.Below(static_cast<u32>(depth_.size()))];
        ctx_.frame = fi;
        const bool depth_only =
            zb >= 0 &&
            (r_.Chance(35) || DepthOverFrame(zb, uploadscene::Frame(static_cast<u32>(f.page), f.fbw, f.psm)));
        ctx_.valid = true;
        ctx_.zb = zb;
        ctx_.frame_reg = uploadscene::Frame(static_cast<u32>(f.page), f.fbw, f.psm, depth_only ? 0xFFFFFFFFu : 0u);
        ctx_.zbuf = ZbufReg(zb, zb < 0);
        ctx_.test = (u64{1} << 16) | (u64{1} << 17);
        ctx_.alpha = 0;
        ctx_.ofx = ctx_.ofy = 0;
        ctx_.xyoff = 0;
        ctx_.scissor = uploadscene::Scissor(0, static_cast<u32>(f.w() - 1), 0, static_cast<u32>(f.h - 1));
        ctx_.colclamp = 1;
        ctx_.pabe = 0;
        ctx_.fba = 0;
        ctx_.texa = u64{0x80} << 32;
        EmitContext();
        const int h = r_.Chance(70) ? f.h : r_.Range(1, f.h);
        const u32 z = r_.Below(MaxZ(zb) + 1);
        const u32 c = Colour();
        b_.Prim(6, {Vertex{c, 0, 0, 0, 0, z}, Vertex{c, 0, 0, f.w(), h, z}});
    }
};

inline Builder Generate(u32 seed) { return Generator(seed).Run(); }

}  // namespace scenegen
