// Scenes the way a game builds a picture: an image uploaded (or already in GS memory when the
// recording starts), then textured and blended sprites over part of it, vsyncs between them. Each
// scene is a list of steps (GIF packets of path 3, or a vsync) that the hardware-renderer tests feed
// to the renderer and the replay tests write as a raw capture (tools/gs_raw_capture.h) for
// kivo_zorvex_replay.
#pragma once

#include "tests/gs/gs_rig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace uploadscene {

using u8 = uint8_t;
using u32 = uint32_t;
using u64 = uint64_t;

constexpr u32 CT32 = 0x00, CT16 = 0x02, CT16S = 0x0A, T8 = 0x13, T4 = 0x14;
// The frame: 640 pixels wide at page 0.
constexpr u32 kFbw = 10;
constexpr int kWidth = 640;
// Textures and palettes live above the frame's 512 rows (of a 32-bit frame).
constexpr u32 kTexT8 = 0x2800, kTexT4 = 0x2A00, kClut8 = 0x2C00, kClut4 = 0x2C40, kTexInMemory = 0x3000;

namespace reg {
constexpr u8 PRIM = 0x00, RGBAQ = 0x01, UV = 0x03, XYZ2 = 0x05, TEX0_1 = 0x06, CLAMP_1 = 0x08, TEX1_1 = 0x14,
             XYOFFSET_1 = 0x18, TEXA = 0x3B, TEXFLUSH = 0x3F, SCISSOR_1 = 0x40, ALPHA_1 = 0x42, COLCLAMP = 0x46,
             TEST_1 = 0x47, FRAME_1 = 0x4C, ZBUF_1 = 0x4E, BITBLTBUF = 0x50, TRXPOS = 0x51, TRXREG = 0x52,
             TRXDIR = 0x53;
}

// One GIF packet of path 3.
using Gif = gs_test::GifPacket;

// A step: packet bytes, or a vsync when empty.
using Step = std::vector<u8>;
struct Scene {
    std::string name;
    std::vector<Step> steps;
    // GS memory when the scene starts (a recording taken mid-game); all zero when empty.
    std::vector<u8> start_memory;
    // The buffer read circuit 1 shows (FBP, in 32-block units).
    u32 display_fbp = 0;
    void Add(const Gif& g) { steps.push_back(g.bytes); }
    void Vsync() { steps.emplace_back(); }
};

inline u64 Frame(u32 fbp, u32 fbw, u32 psm, u32 fbmsk = 0) {
    return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24) | (u64{fbmsk} << 32);
}
inline u64 Scissor(u32 x0, u32 x1, u32 y0, u32 y1) {
    return u64{x0} | (u64{x1} << 16) | (u64{y0} << 32) | (u64{y1} << 48);
}
inline u64 Xyz(int x, int y) { return u64{static_cast<u32>(x * 16) & 0xFFFF} | (u64{static_cast<u32>(y * 16) & 0xFFFF} << 16); }
inline u64 Uv(int u, int v) { return u64{static_cast<u32>(u * 16)} | (u64{static_cast<u32>(v * 16)} << 16); }
inline u64 Rgbaq(u32 rgba) { return u64{rgba} | (u64{0x3F800000} << 32); }
inline u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}
inline u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tfx, u32 cbp = 0, u32 cld = 0) {
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 34) |
           (u64{tfx} << 35) | (u64{cbp} << 37) | (u64{cld} << 61);
}
inline u32 PrimSprite(bool tme, bool abe) { return 6u | (tme ? 1u << 4 : 0u) | (abe ? 1u << 6 : 0u) | (tme ? 1u << 8 : 0u); }

inline u32 BytesPerPixel(u32 psm) { return psm == CT32 ? 4 : psm == T8 ? 1 : psm == T4 ? 0 : 2; }

inline std::vector<u8> Random(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> out(n);
    for (u8& b : out)
        b = static_cast<u8>(rng());
    return out;
}

// w x h pixels of psm whose 32-bit alphas stay at or below 0x80 (any alpha with `high_alpha`).
inline std::vector<u8> Picture(u32 psm, int w, int h, u32 seed, bool high_alpha = false) {
    const size_t n = psm == T4 ? static_cast<size_t>(w * h) / 2 : static_cast<size_t>(w * h) * BytesPerPixel(psm);
    std::vector<u8> bytes = Random(n, seed);
    if (psm == CT32 && !high_alpha)
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = static_cast<u8>(bytes[i] % 0x81);
    return bytes;
}

// An upload of w x h pixels at (x, y) of the buffer (bp, bw, psm).
inline Gif Upload(u32 bp, u32 bw, u32 psm, int x, int y, int w, int h, const std::vector<u8>& data) {
    Gif g;
    g.ad({{reg::BITBLTBUF, (u64{bp} << 32) | (u64{bw} << 48) | (u64{psm} << 56)},
          {reg::TRXPOS, (u64{static_cast<u32>(x)} << 32) | (u64{static_cast<u32>(y)} << 48)},
          {reg::TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
          {reg::TRXDIR, 0}});
    std::vector<u8> padded = data;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    // A tag's NLOOP holds at most 32,767 quadwords: a larger picture goes as one IMAGE tag after
    // another, as games send it.
    constexpr size_t kMaxQwords = 0x7FFF;
    for (size_t at = 0; at < padded.size(); at += kMaxQwords * 16) {
        const size_t n = std::min(kMaxQwords * 16, padded.size() - at);
        g.tag(static_cast<u32>(n / 16), 2, 0, 0);
        g.bytes.insert(g.bytes.end(), padded.begin() + static_cast<std::ptrdiff_t>(at),
                       padded.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return g;
}

// The picture uploaded into rows [0, h) of the frame in bands of 32 rows, as games send a full-screen
// image.
inline void UploadPicture(Scene& s, u32 psm, int h, u32 seed, bool high_alpha = false) {
    const std::vector<u8> pic = Picture(psm, kWidth, h, seed, high_alpha);
    const size_t row = static_cast<size_t>(kWidth) * BytesPerPixel(psm);
    for (int y = 0; y < h; y += 32) {
        const int n = std::min(32, h - y);
        s.Add(Upload(0, kFbw, psm, 0, y, kWidth, n,
                     std::vector<u8>(pic.begin() + static_cast<std::ptrdiff_t>(row * y),
                                     pic.begin() + static_cast<std::ptrdiff_t>(row * (y + n)))));
    }
}

// The frame context: FBW 10 at page 0 (or at fbp), no depth, no test, the scissor over h rows.
inline Gif FrameContext(u32 psm, int h, u64 alpha = 0, u32 fbp = 0) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, kFbw, psm)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, alpha},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

inline Gif FlatSprite(int x0, int y0, int x1, int y1, u32 rgba, bool abe) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, abe)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(x0, y0)},
                              {reg::XYZ2, Xyz(x1, y1)}}));
}

// A sprite of w x h pixels at (x0, y0) reading the texture 1:1 from (u0, v0), modulated by 0x80
// (texels unchanged), nearest.
inline Gif TexturedSprite(u64 tex0, int u0, int v0, int x0, int y0, int w, int h, bool abe) {
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                              {reg::TEX0_1, tex0},
                              {reg::CLAMP_1, 1 | (1 << 2)},
                              {reg::TEX1_1, 0},
                              {reg::PRIM, PrimSprite(true, abe)},
                              {reg::RGBAQ, Rgbaq(0x80808080)},
                              {reg::UV, Uv(u0, v0)},
                              {reg::XYZ2, Xyz(x0, y0)},
                              {reg::UV, Uv(u0 + w, v0 + h)},
                              {reg::XYZ2, Xyz(x0 + w, y0 + h)}}));
}
// The same from (0, 0) of the texture.
inline Gif TexturedSprite(u64 tex0, int x0, int y0, int w, int h, bool abe) {
    return TexturedSprite(tex0, 0, 0, x0, y0, w, h, abe);
}

// A PSMT8 texture of 64 x 64 with a 32-bit palette, and a PSMT4 one of 32 x 32 with its own.
inline void UploadTextures(Scene& s, u32 seed) {
    s.Add(Upload(kTexT8, 1, T8, 0, 0, 64, 64, Picture(T8, 64, 64, seed)));
    s.Add(Upload(kClut8, 1, CT32, 0, 0, 16, 16, Picture(CT32, 16, 16, seed + 1)));
    s.Add(Upload(kTexT4, 1, T4, 0, 0, 32, 32, Picture(T4, 32, 32, seed + 2)));
    s.Add(Upload(kClut4, 1, CT32, 0, 0, 8, 2, Picture(CT32, 8, 2, seed + 3)));
}
inline u64 T8Tex0(u32 cld = 1) { return Tex0(kTexT8, 1, T8, 6, 6, 0, kClut8, cld); }
inline u64 T4Tex0(u32 cld = 1) { return Tex0(kTexT4, 1, T4, 5, 5, 0, kClut4, cld); }
// A 32-bit texture of 64 x 64 that is in GS memory already.
inline u64 MemoryTex0() { return Tex0(kTexInMemory, 1, CT32, 6, 6, 0); }

// The game's frame: the picture uploaded over `rows` rows (or, without `upload`, left as GS memory
// holds it), textured sprites over part of it, one of them of a texture already in memory, blended
// sprites, a vsync, then more draws lower down, beyond the rows the first draws covered, so the
// target grows.
inline Scene PictureScene(const std::string& name, u32 psm, int rows, u64 alpha, bool vsync_between,
                          bool upload = true) {
    Scene s;
    s.name = name;
    if (upload)
        UploadPicture(s, psm, rows, 11);
    UploadTextures(s, 21);
    s.Add(FrameContext(psm, rows, alpha));
    s.Add(TexturedSprite(T8Tex0(), 16, 16, 64, 64, false));
    s.Add(TexturedSprite(T4Tex0(), 96, 16, 32, 32, true));
    s.Add(TexturedSprite(MemoryTex0(), 160, 24, 64, 64, false));
    s.Add(FlatSprite(40, 100, 200, 150, 0x40C06020, true));
    if (vsync_between)
        s.Vsync();
    s.Add(FrameContext(psm, rows, alpha));
    s.Add(FlatSprite(300, rows - 60, 420, rows - 20, 0x6020A0E0, true));
    s.Add(TexturedSprite(T8Tex0(0), 500, rows - 80, 64, 64, true));
    s.Vsync();
    return s;
}

// A picture uploaded early in a frame and drawn over late, as games draw over a background: the
// frame starts with draws into another buffer, the first of them drawn before the upload, then the
// picture is uploaded, the other draws go on, a vsync, then three sprites cover parts of a 240 x 220
// box of the picture with gaps between them, a last draw into the other buffer, and a vsync.
struct LateDraws {
    int other_draws = 0;              // draws into the other buffer drawn after the upload; 0: not such a scene
    bool blend = true;                // the sprites blend (Cs-Cd)*As+Cd with As 0x40; else they are opaque
    bool shown = false;               // the display shows the picture's buffer; else the other buffer
    bool vsync_before_upload = false; // a vsync between the first draw and the upload
    // No vsync between the other draws and the sprites, and no draw after the sprites: the vsync
    // finds them queued for a buffer nobody shows.
    bool queued_off_screen = false;
    bool high_alpha = false;          // the picture's alphas run up to 0xFF
};
// The other buffer: 64 rows of FBW 10 above the frame's 448.
constexpr u32 kOtherFbp = 0x1800 / 32;

inline Scene LatePictureScene(const std::string& name, const LateDraws& d) {
    Scene s;
    s.name = name;
    s.display_fbp = d.shown ? 0 : kOtherFbp;
    // Each sprite a draw of its own: the blend switch changes between them, and the kick of the next
    // ends the one before. The second stays queued over the upload.
    s.Add(FrameContext(CT32, 64, Alpha(0, 1, 0, 1), kOtherFbp));
    s.Add(FlatSprite(0, 0, 640, 64, 0x80204060, false));
    s.Add(FlatSprite(0, 0, 48, 48, 0x40102030, true));
    if (d.vsync_before_upload)
        s.Vsync();
    UploadPicture(s, CT32, 448, 11, d.high_alpha);
    for (int i = 1; i < d.other_draws; i++)
        s.Add(FlatSprite(32 * i, 0, 32 * i + 48, 48, 0x40102030u + 0x00100800u * static_cast<u32>(i), i % 2 == 0));
    if (!d.queued_off_screen)
        s.Vsync();
    s.Add(FrameContext(CT32, 448, d.blend ? Alpha(0, 1, 0, 1) : 0));
    s.Add(FlatSprite(100, 100, 180, 200, 0x40C06020, d.blend));
    s.Add(FlatSprite(260, 100, 340, 200, 0x4020C060, d.blend));
    s.Add(FlatSprite(180, 220, 260, 320, 0x406020C0, d.blend));
    if (!d.queued_off_screen) {
        s.Add(FrameContext(CT32, 64, 0, kOtherFbp));
        s.Add(FlatSprite(0, 48, 64, 64, 0x80406020, false));
    }
    s.Vsync();
    return s;
}

// GS memory with a picture in every byte: what a recording taken mid-game starts from.
inline std::vector<u8> MidGameMemory(u32 seed) { return Random(size_t{4} << 20, seed); }

// The privileged registers at every vsync (their 8 KiB block): read circuit 1 shows 640 x 448 of a
// 32-bit buffer over the frame (or at fbp), as a game shows a 16-bit frame it also reads as 32-bit
// pixels.
inline std::vector<u8> DisplayRegisters(u32 fbp = 0) {
    std::vector<u8> block(8192, 0);
    auto put = [&](size_t at, u64 v) { std::memcpy(&block[at], &v, 8); };
    put(0x00, 1);                                                    // PMODE: circuit 1
    put(0x70, u64{fbp} | u64{kFbw} << 9);                            // DISPFB1: PSMCT32
    put(0x80, u64{2559} << 32 | u64{447} << 44 | u64{3} << 23);      // DISPLAY1
    put(0x1000, u64{1} << 13);                                       // CSR FIELD
    return block;
}

// The scene as a raw capture: header words, start memory, an empty register block, then the steps.
inline std::vector<u8> RawCapture(const Scene& s) {
    static constexpr u32 kWords[11] = {0xFFFFFFFF, 36, 9, 425 + 4194304, 36, 0, 0, 0, 0, 36, 0};
    std::vector<u8> out(44 + 425, 0);
    std::memcpy(out.data(), kWords, sizeof kWords);
    if (s.start_memory.empty())
        out.resize(out.size() + (size_t{4} << 20), 0);
    else
        out.insert(out.end(), s.start_memory.begin(), s.start_memory.end());
    const std::vector<u8> block = DisplayRegisters(s.display_fbp);
    out.insert(out.end(), block.begin(), block.end());
    for (const Step& st : s.steps) {
        if (st.empty()) {
            out.push_back(1);
            out.push_back(0);
            continue;
        }
        const u32 n = static_cast<u32>(st.size());
        out.push_back(0);
        out.push_back(3);
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<u8>(n >> (8 * i)));
        out.insert(out.end(), st.begin(), st.end());
    }
    return out;
}

}  // namespace uploadscene
