// Display output: the two read circuits of the privileged registers merged into one RGBA picture of
// 640 x 512 pixels at a 2560-byte stride. Pictures are built a row at a time: PSMCT32/PSMCT24 rows are
// read eight pixels per step through per-row page offsets, the merge runs on 16-bit lanes, and every
// byte of a picture is written once. The per-pixel form is kept as the reference the rows are checked
// against (PresentFromLocalMemory with ReadoutForm::PerPixel).
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_env.h"

namespace {

constexpr uint32_t kStride = 2560;
constexpr size_t kPictureBytes = 640 * 512 * 4;

struct PresentSwitches {
    bool slow = kivo::env::isSet("KIVO_SLOW_PRESENT");
    bool check = kivo::env::isSet("KIVO_CHECK_PRESENT_FAST");
    bool fallback = [] {
        auto v = kivo::env::get("KIVO_PRESENT_FALLBACK");
        return !v || v->empty() || (*v)[0] != '0';
    }();
    bool bob = kivo::env::get("KIVO_DEINTERLACE").value_or("") == "bob";
};
const PresentSwitches& switches() {
    static const PresentSwitches s;
    return s;
}

// Byte offset inside an 8 KiB PSMCT32 page of pixel (x, y).
const std::vector<uint16_t>& pageOffsets() {
    static const std::vector<uint16_t> offsets = [] {
        std::vector<uint16_t> o(2048);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                o[y * 64 + x] = static_cast<uint16_t>(
                    4 * (GSMem::BlockTableC32[(y / 8) * 8 + x / 8] * 64 + GSMem::ColumnTable32[(y % 8) * 8 + x % 8]));
        return o;
    }();
    return offsets;
}

struct Circuit {
    uint32_t w = 0, h = 0;
    bool halved = false, usable = false;
    GSFrameReg frame{};
    uint32_t dbx = 0, dby = 0;
};

Circuit circuitOf(const GSPresentationRequest& req, int k) {
    Circuit c;
    const uint64_t dispfb = k == 1 ? req.DISPFB1 : req.DISPFB2;
    const uint64_t display = k == 1 ? req.DISPLAY1 : req.DISPLAY2;
    const uint32_t magh = (display >> 23) & 0xF, magv = (display >> 27) & 3;
    const uint32_t dw = (display >> 32) & 0xFFF, dh = (display >> 44) & 0x7FF;
    uint32_t w = (dw + 1) / (magh + 1), h = (dh + 1) / (magv + 1);
    const bool interlaced = req.SMODE2 & 1, ffmd = (req.SMODE2 >> 1) & 1;
    if (h > 512 && interlaced && !ffmd) {
        h /= 2;
        if (w <= 63) w = 640, h = 448;
        else w = std::min(w, 640u), h = std::min(h, 512u);
    } else if (h > 512 && interlaced && ffmd) {
        c.halved = true;
        if (w <= 63) w = 640, h = 448;
        else w = std::min(w, 640u), h = std::min(h / 2, 512u);
    } else if (w <= 63 || h <= 63) {
        w = 640, h = 448;
    } else {
        w = std::min(w, 640u), h = std::min(h, 512u);
    }
    c.w = w, c.h = h;
    c.frame.FBP = dispfb & 0x1FF;
    c.frame.FBW = (dispfb >> 9) & 0x3F;
    c.frame.PSM = static_cast<uint8_t>((dispfb >> 15) & 0x1F);
    c.dbx = (dispfb >> 32) & 0x7FF;
    c.dby = (dispfb >> 43) & 0x7FF;
    const bool enabled = (req.PMODE >> (k - 1)) & 1;
    c.usable = enabled && (c.frame.FBW || dw || dh || magh);
    return c;
}

// Both circuits read the same pixels: the same buffer, format, origin and geometry. The reader's
// fallbacks then pick the same frame for both as well, since they depend on nothing else.
bool sameSource(const Circuit& a, const Circuit& b) {
    return a.frame.FBP == b.frame.FBP && a.frame.FBW == b.frame.FBW && a.frame.PSM == b.frame.PSM &&
           a.dbx == b.dbx && a.dby == b.dby && a.w == b.w && a.h == b.h && a.halved == b.halved;
}

bool anyColour(const std::vector<uint8_t>& p, uint32_t w, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* px = p.data() + y * kStride + x * 4;
            if (px[0] | px[1] | px[2]) return true;
        }
    return false;
}

void applyFieldPresentation(std::vector<uint8_t>& picture, uint32_t width, uint32_t height, bool field) {
    if (!switches().bob || picture.empty() || width == 0 || height <= 1) return;
    const std::vector<uint8_t> copy = picture;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t src = (y & ~1u) + (field ? 1 : 0);
        if (src >= height) src = height - 1;
        std::memcpy(picture.data() + y * kStride, copy.data() + src * kStride, width * 4);
    }
}

void setOpaque(std::vector<uint8_t>& p, uint32_t w, uint32_t h) {
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p[y * kStride + x * 4 + 3] = 255;
}

// Where the rows of a picture go: straight into it when its storage already has the picture's size
// (every byte is then overwritten), else into a row buffer appended to it, so that a new picture is
// written once instead of being zeroed first. Rows are finished in order.
class PictureWriter {
public:
    explicit PictureWriter(std::vector<uint8_t>& out) : out_(out), inPlace_(out.size() == kPictureBytes) {
        if (!inPlace_) {
            out.clear();
            out.reserve(kPictureBytes);
        }
    }
    uint8_t* row(uint32_t r) { return inPlace_ ? out_.data() + r * kStride : buffer_; }
    // Row r holds its pixels in the first `bytes` bytes; the rest of the row becomes 0.
    void finishRow(uint32_t r, uint32_t bytes) {
        uint8_t* p = row(r);
        std::memset(p + bytes, 0, kStride - bytes);
        if (!inPlace_) out_.insert(out_.end(), buffer_, buffer_ + kStride);
    }
    // Every row from `rows` on becomes 0.
    void finish(uint32_t rows) {
        if (inPlace_) std::memset(out_.data() + size_t{rows} * kStride, 0, kPictureBytes - size_t{rows} * kStride);
        else out_.resize(kPictureBytes);
    }

private:
    std::vector<uint8_t>& out_;
    bool inPlace_;
    alignas(16) uint8_t buffer_[kStride];
};

// One row of a PSMCT32/PSMCT24 buffer with the page arithmetic done once per row. Inside a block the
// pixel pair (x, x + 1), x even, is one 8-byte word and the pairs of one row follow 16 bytes apart,
// so eight pixels starting at a multiple of 8 are four 8-byte loads.
void readRowCt32(const uint8_t* vram, uint32_t fbp, uint32_t bw, uint32_t x0, uint32_t y, uint32_t width,
                 uint32_t orMask, uint8_t* dst) {
    const uint16_t* offsets = pageOffsets().data() + (y % 32) * 64;
    const uint32_t rowPage = bw * (y / 32) + fbp;
    auto at = [&](uint32_t x) { return vram + ((x / 64 + rowPage) % 512) * 8192 + offsets[x % 64]; };
    auto one = [&](uint32_t c) {
        uint32_t word;
        std::memcpy(&word, at(x0 + c), 4);
        word |= orMask;
        std::memcpy(dst + c * 4, &word, 4);
    };
    uint32_t c = 0;
    for (; c < width && ((x0 + c) & 7); ++c) one(c);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(orMask));
    for (; c + 8 <= width; c += 8) {
        const uint8_t* s = at(x0 + c);
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 32));
        const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c * 4), _mm_or_si128(_mm_unpacklo_epi64(p0, p1), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c * 4 + 16), _mm_or_si128(_mm_unpacklo_epi64(p2, p3), mask));
    }
    for (; c < width; ++c) one(c);
}

// out = under + (src - under) * weight / 255 per colour channel, the division rounding toward zero, on
// 16 channels at once: |src - under| is the larger of the two saturating differences; its product with
// the weight (at most 255 * 255) fits 16 unsigned bits, and for 0 <= v <= 65025, v * 0x8081 >> 23 is
// v / 255 exactly. The quotient never exceeds the difference, so adding or taking it off stays in 0..255.
inline __m128i blendPixels(__m128i o, __m128i s, __m128i wlo, __m128i whi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i reciprocal = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i up = _mm_subs_epu8(s, o), down = _mm_subs_epu8(o, s);
    const __m128i d = _mm_or_si128(up, down);
    const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), wlo), reciprocal), 7);
    const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), whi), reciprocal), 7);
    const __m128i q = _mm_packus_epi16(qlo, qhi);
    return _mm_sub_epi8(_mm_add_epi8(o, _mm_min_epu8(q, up)), _mm_min_epu8(q, down));
}

inline uint8_t blendChannel(int o, int s, int weight) {
    return static_cast<uint8_t>(std::clamp(o + (s - o) * weight / 255, 0, 255));
}

// Circuit 1's w pixels blended over `under` into `row` (which may be `under`), alpha 255. MMOD 1 weighs
// by ALP, MMOD 0 by twice circuit 1's alpha; four pixels of full weight are circuit 1's as they stand.
void blendRow(uint8_t* row, const uint8_t* under, const uint8_t* src, uint32_t w, bool mmod, uint32_t alp) {
    const __m128i full = _mm_set1_epi32(255);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i fixed = _mm_set1_epi16(static_cast<short>(alp));
    uint32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        __m128i result;
        if (mmod) {
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x * 4));
            result = blendPixels(o, s, fixed, fixed);
        } else {
            // Each pixel's weight in its own 32 bits, then in the four 16-bit lanes of its channels.
            const __m128i a = _mm_srli_epi32(s, 24);
            const __m128i weight = _mm_min_epi16(_mm_add_epi16(a, a), full);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(weight, full)) == 0xFFFF) {
                result = s;
            } else {
                const __m128i pair = _mm_or_si128(weight, _mm_slli_epi32(weight, 16));
                const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + x * 4));
                result = blendPixels(o, s, _mm_unpacklo_epi32(pair, pair), _mm_unpackhi_epi32(pair, pair));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 4), _mm_or_si128(result, opaque));
    }
    for (; x < w; ++x) {
        const uint8_t* o = under + x * 4;
        const uint8_t* s = src + x * 4;
        const int weight = mmod ? static_cast<int>(alp) : std::min(2 * s[3], 255);
        uint8_t* d = row + x * 4;
        for (int k = 0; k < 3; ++k) d[k] = blendChannel(o[k], s[k], weight);
        d[3] = 255;
    }
}

void fillWords(uint8_t* dst, uint32_t count, uint32_t word) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + i * 4, &word, 4);
}

// count pixels copied with alpha 255.
void copyOpaque(uint8_t* dst, const uint8_t* src, uint32_t count) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t x = 0;
    for (; x + 4 <= count; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)), alpha));
    for (; x < count; ++x) {
        std::memcpy(dst + x * 4, src + x * 4, 3);
        dst[x * 4 + 3] = 255;
    }
}

}  // namespace

bool GSCpuBackend::CopyFrameToHostRgba(const GSFrameReg& frame, uint32_t width, uint32_t height,
                                       std::vector<uint8_t>& out, bool keepAlpha, bool baseInPages, uint32_t x0,
                                       uint32_t y0, ReadoutForm form) const {
    if (!vram || vramSize == 0) return false;
    if (form == ReadoutForm::PerPixel) return CopyFramePerPixel(frame, width, height, out, keepAlpha, baseInPages, x0, y0);
    width = std::min(width, 640u);
    height = std::min(height, 512u);
    const uint32_t base = baseInPages ? frame.FBP * 32 : frame.FBP;
    const uint32_t bw = frame.FBW ? frame.FBW : 10;
    const uint32_t psm = frame.PSM;
    auto general = [&](std::vector<uint8_t>& dst) {
        PictureWriter writer(dst);
        for (uint32_t r = 0; r < height; ++r) {
            uint8_t* row = writer.row(r);
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t d = ReadVramUnlocked(psm, base, bw, x0 + c, y0 + r);
                uint8_t* px = row + c * 4;
                if (psm == 0x00 || psm == 0x01) {
                    px[0] = d & 0xFF, px[1] = (d >> 8) & 0xFF, px[2] = (d >> 16) & 0xFF;
                    px[3] = (keepAlpha && psm == 0x00) ? static_cast<uint8_t>(d >> 24) : 255;
                } else {
                    auto ch = [](uint32_t v) { return static_cast<uint8_t>(v * 8 + v / 4); };
                    px[0] = ch(d & 0x1F), px[1] = ch((d >> 5) & 0x1F), px[2] = ch((d >> 10) & 0x1F);
                    px[3] = keepAlpha ? ((d & 0x8000) ? 0x80 : 0) : 255;
                }
            }
            writer.finishRow(r, width * 4);
        }
        writer.finish(height);
    };
    if (!switches().slow && baseInPages && vramSize >= GSMem::kMemoryBytes && (psm == 0x00 || psm == 0x01)) {
        const uint32_t orMask = psm == 0x00 && keepAlpha ? 0u : 0xFF000000u;
        PictureWriter writer(out);
        for (uint32_t r = 0; r < height; ++r) {
            readRowCt32(vram, frame.FBP, bw, x0, y0 + r, width, orMask, writer.row(r));
            writer.finishRow(r, width * 4);
        }
        writer.finish(height);
        if (switches().check) {
            static int reports = 0;
            std::vector<uint8_t> slow;
            general(slow);
            size_t differ = 0;
            for (size_t i = 0; i < kPictureBytes; ++i) differ += slow[i] != out[i];
            if (differ && reports < 20) {
                ++reports;
                std::fprintf(stderr, "[present:fast-check] psm 0x%x fbp %u fbw %u %ux%u at %u,%u: %zu bytes differ\n",
                             psm, frame.FBP, frame.FBW, width, height, x0, y0, differ);
            }
        }
        return true;
    }
    if (psm != 0x00 && psm != 0x01 && psm != 0x02 && psm != 0x0A && height != 0) {
        out.clear();
        return false;
    }
    general(out);
    return true;
}

// The reference form: a zeroed picture, then each pixel's page and offset looked up on its own.
bool GSCpuBackend::CopyFramePerPixel(const GSFrameReg& frame, uint32_t width, uint32_t height,
                                     std::vector<uint8_t>& out, bool keepAlpha, bool baseInPages, uint32_t x0,
                                     uint32_t y0) const {
    out.assign(kPictureBytes, 0);
    width = std::min(width, 640u);
    height = std::min(height, 512u);
    const uint32_t base = baseInPages ? frame.FBP * 32 : frame.FBP;
    const uint32_t bw = frame.FBW ? frame.FBW : 10;
    const uint32_t psm = frame.PSM;
    if (!switches().slow && baseInPages && vramSize >= GSMem::kMemoryBytes && (psm == 0x00 || psm == 0x01)) {
        const std::vector<uint16_t>& offsets = pageOffsets();
        const bool alpha = psm == 0x00 && keepAlpha;
        for (uint32_t r = 0; r < height; ++r) {
            const uint32_t y = y0 + r;
            uint8_t* row = out.data() + r * kStride;
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t x = x0 + c;
                const uint32_t page = (x / 64 + bw * (y / 32) + frame.FBP) % 512;
                uint32_t word;
                std::memcpy(&word, vram + page * 8192 + offsets[(y % 32) * 64 + x % 64], 4);
                if (!alpha) word |= 0xFF000000u;
                std::memcpy(row + c * 4, &word, 4);
            }
        }
        return true;
    }
    if (height == 0) return true;
    if (psm != 0x00 && psm != 0x01 && psm != 0x02 && psm != 0x0A) {
        out.clear();
        return false;
    }
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            const uint32_t d = ReadVramUnlocked(psm, base, bw, x0 + c, y0 + r);
            uint8_t* px = out.data() + r * kStride + c * 4;
            if (psm == 0x00 || psm == 0x01) {
                px[0] = d & 0xFF, px[1] = (d >> 8) & 0xFF, px[2] = (d >> 16) & 0xFF;
                px[3] = (keepAlpha && psm == 0x00) ? static_cast<uint8_t>(d >> 24) : 255;
            } else {
                auto ch = [](uint32_t v) { return static_cast<uint8_t>(v * 8 + v / 4); };
                px[0] = ch(d & 0x1F), px[1] = ch((d >> 5) & 0x1F), px[2] = ch((d >> 10) & 0x1F);
                px[3] = keepAlpha ? ((d & 0x8000) ? 0x80 : 0) : 255;
            }
        }
    }
    return true;
}

GSPresentedFrame GSCpuBackend::PresentFromLocalMemory(const GSPresentationRequest& req, ReadoutForm form) const {
    GSPresentedFrame result;
    const bool perPixel = form == ReadoutForm::PerPixel;
    const Circuit c1 = circuitOf(req, 1), c2 = circuitOf(req, 2);
    const bool fieldMode = (req.SMODE2 & 1) && !((req.SMODE2 >> 1) & 1);
    const bool frameInterlace = (req.SMODE2 & 1) && ((req.SMODE2 >> 1) & 1);
    const bool field = req.vsyncCount & 1;

    struct Read {
        std::vector<uint8_t> picture;
        GSFrameReg used{};
        bool preferred = false;
    };
    // The picture's storage is kept (the copy overwrites all of it) so that a reused buffer is not
    // filled twice.
    auto readCircuit = [&](const Circuit& c, bool allowPreferred, bool keepAlpha, Read& out) {
        out.used = c.frame;
        if (perPixel) out.picture.clear();
        out.preferred = false;
        uint32_t rows = c.h;
        const bool doubling = frameInterlace && c.h > 1 && !c.halved;
        if (doubling) rows = (c.h + 1) / 2;
        bool read = false;
        const GSFrameReg& pref = req.preferredSource;
        if (allowPreferred && req.preferredValid && req.preferredDisplayFbp == c.frame.FBP &&
            (pref.FBW != 0 || pref.FBP != c.frame.FBP)) {
            if (CopyFrameToHostRgba(pref, c.w, rows, out.picture, keepAlpha, false, 0, 0, form) &&
                !out.picture.empty()) {
                out.used = pref;
                out.preferred = true;
                read = true;
            }
        }
        if (!read && !CopyFrameToHostRgba(c.frame, c.w, rows, out.picture, keepAlpha, true, c.dbx, c.dby, form))
            return false;
        if (switches().fallback && !out.preferred && c.frame.FBP == 0 && !anyColour(out.picture, c.w, rows)) {
            std::vector<uint8_t> temp;
            for (const GSFrameReg* cand : {&req.frame1, &req.frame2}) {
                if (cand->FBP == out.used.FBP && cand->FBW == out.used.FBW && cand->PSM == out.used.PSM) continue;
                if (CopyFrameToHostRgba(*cand, c.w, rows, temp, keepAlpha, true, 0, 0, form) &&
                    anyColour(temp, c.w, rows)) {
                    out.picture.swap(temp);
                    out.used = *cand;
                    break;
                }
            }
        }
        if (doubling) {
            for (uint32_t y = c.h; y-- > 0;)
                std::memmove(out.picture.data() + y * kStride, out.picture.data() + (y / 2) * kStride, c.w * 4);
        }
        return true;
    };
    // Read without alpha, every pixel of the picture already has alpha 255.
    auto single = [&](const Circuit& c) {
        Read r;
        if (!readCircuit(c, true, false, r)) return GSPresentedFrame{};
        if (fieldMode) applyFieldPresentation(r.picture, c.w, c.h, field);
        if (perPixel) setOpaque(r.picture, c.w, c.h);
        GSPresentedFrame f;
        f.pixels = std::move(r.picture);
        f.width = c.w, f.height = c.h;
        f.displayFbp = c.frame.FBP;
        f.sourceFbp = r.used.FBP;
        f.preferredSource = r.preferred;
        return f;
    };
    if (!c1.usable && !c2.usable) return result;
    if (c1.usable != c2.usable) return single(c1.usable ? c1 : c2);

    const bool slbg = (req.PMODE >> 7) & 1, mmod = (req.PMODE >> 5) & 1;
    const uint32_t alp = (req.PMODE >> 8) & 0xFF;
    // Both circuits on the same pixels: over circuit 2 the blend adds (c1 - c2) * weight / 255 = 0, and
    // over the background a weight of 255 gives circuit 1 itself, so the picture is circuit 1's.
    if (!perPixel && sameSource(c1, c2) && (!slbg || (mmod && alp == 255))) {
        Read r;
        if (!readCircuit(c1, false, false, r)) return single(c1);
        if (fieldMode) applyFieldPresentation(r.picture, c1.w, c1.h, field);
        result.pixels = std::move(r.picture);
        result.width = c1.w, result.height = c1.h;
        result.displayFbp = c1.frame.FBP;
        result.sourceFbp = r.used.FBP;
        return result;
    }

    // The circuits' pictures are scratch: each thread keeps its own, and their storage is reused.
    thread_local Read r1, r2;
    if (!readCircuit(c1, false, true, r1) || !readCircuit(c2, false, true, r2)) return single(c1);
    const uint32_t W = std::max(c1.w, c2.w), H = std::max(c1.h, c2.h);
    std::vector<uint8_t> out;
    if (perPixel) {
        out.assign(kPictureBytes, 0);
        const uint8_t bg[3] = {static_cast<uint8_t>(req.BGCOLOR), static_cast<uint8_t>(req.BGCOLOR >> 8),
                               static_cast<uint8_t>(req.BGCOLOR >> 16)};
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) std::memcpy(out.data() + y * kStride + x * 4, bg, 3);
        if (!slbg)
            for (uint32_t y = 0; y < c2.h; ++y)
                std::memcpy(out.data() + y * kStride, r2.picture.data() + y * kStride, c2.w * 4);
        for (uint32_t y = 0; y < c1.h; ++y) {
            for (uint32_t x = 0; x < c1.w; ++x) {
                uint8_t* o = out.data() + y * kStride + x * 4;
                const uint8_t* s = r1.picture.data() + y * kStride + x * 4;
                const int weight = mmod ? static_cast<int>(alp) : std::min(2 * s[3], 255);
                for (int k = 0; k < 3; ++k) o[k] = blendChannel(o[k], s[k], weight);
            }
        }
        setOpaque(out, W, H);
    } else {
        const uint32_t bg = static_cast<uint32_t>(req.BGCOLOR & 0xFFFFFFu) | 0xFF000000u;
        PictureWriter writer(out);
        for (uint32_t y = 0; y < H; ++y) {
            uint8_t* row = writer.row(y);
            // What circuit 1 is blended over: circuit 2 for its first `underWidth` pixels, then BGCOLOR.
            const bool overC2 = !slbg && y < c2.h;
            const uint8_t* under = overC2 ? r2.picture.data() + y * kStride : nullptr;
            const uint32_t underWidth = overC2 ? c2.w : 0;
            uint32_t done = 0;
            if (y < c1.h) {
                const uint8_t* src = r1.picture.data() + y * kStride;
                if (underWidth >= c1.w) {
                    blendRow(row, under, src, c1.w, mmod, alp);
                } else {
                    if (underWidth) std::memcpy(row, under, underWidth * 4);
                    fillWords(row + underWidth * 4, c1.w - underWidth, bg);
                    blendRow(row, row, src, c1.w, mmod, alp);
                }
                done = c1.w;
            }
            if (underWidth > done) copyOpaque(row + done * 4, under + done * 4, underWidth - done);
            const uint32_t fromBg = std::max(done, underWidth);
            fillWords(row + fromBg * 4, W - fromBg, bg);
            writer.finishRow(y, W * 4);
        }
        writer.finish(H);
    }
    if (fieldMode) applyFieldPresentation(out, W, H, field);
    result.pixels = std::move(out);
    result.width = W, result.height = H;
    result.displayFbp = c1.frame.FBP;
    result.sourceFbp = r1.used.FBP;
    return result;
}

GSPresentedFrame GSCpuBackend::Present(const GSPresentationRequest& request) {
    thread_local std::vector<uint8_t> snapshot;
    thread_local std::unique_ptr<GSCpuBackend> snapshotBackend;
    SnapshotVram(snapshot);
    if (snapshot.empty()) return {};
    if (!snapshotBackend) snapshotBackend = std::make_unique<GSCpuBackend>();
    snapshotBackend->Initialize(snapshot.data(), static_cast<uint32_t>(snapshot.size()));
    return snapshotBackend->PresentFromLocalMemory(request);
}

GSPresentedFrame GSCpuBackend::PresentInPlace(const GSPresentationRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        FlushQueueUnlocked("PresentInPlace");
    }
    if (!vram || vramSize == 0) return {};
    return PresentFromLocalMemory(request);
}
