// Display output: the two read circuits of the privileged registers merged into one RGBA picture of
// 640 x 512 pixels at a 2560-byte stride.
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

}  // namespace

bool GSCpuBackend::CopyFrameToHostRgba(const GSFrameReg& frame, uint32_t width, uint32_t height,
                                       std::vector<uint8_t>& out, bool keepAlpha, bool baseInPages, uint32_t x0,
                                       uint32_t y0) const {
    if (!vram || vramSize == 0) return false;
    out.assign(kPictureBytes, 0);
    width = std::min(width, 640u);
    height = std::min(height, 512u);
    const uint32_t base = baseInPages ? frame.FBP * 32 : frame.FBP;
    const uint32_t bw = frame.FBW ? frame.FBW : 10;
    const uint32_t psm = frame.PSM;
    auto general = [&](std::vector<uint8_t>& dst) {
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t c = 0; c < width; ++c) {
                const uint32_t d = ReadVramUnlocked(psm, base, bw, x0 + c, y0 + r);
                uint8_t* px = dst.data() + r * kStride + c * 4;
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
    };
    if (!switches().slow && baseInPages && vramSize >= GSMem::kMemoryBytes && (psm == 0x00 || psm == 0x01) &&
        width <= 640 && height <= 512) {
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
        if (switches().check) {
            static int reports = 0;
            std::vector<uint8_t> slow(kPictureBytes, 0);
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
    if (height == 0) return true;
    if (psm != 0x00 && psm != 0x01 && psm != 0x02 && psm != 0x0A) {
        out.clear();
        return false;
    }
    general(out);
    return true;
}

GSPresentedFrame GSCpuBackend::PresentFromLocalMemory(const GSPresentationRequest& req) const {
    GSPresentedFrame result;
    const Circuit c1 = circuitOf(req, 1), c2 = circuitOf(req, 2);
    const bool fieldMode = (req.SMODE2 & 1) && !((req.SMODE2 >> 1) & 1);
    const bool frameInterlace = (req.SMODE2 & 1) && ((req.SMODE2 >> 1) & 1);
    const bool field = req.vsyncCount & 1;

    struct Read {
        std::vector<uint8_t> picture;
        GSFrameReg used{};
        bool preferred = false;
    };
    auto readCircuit = [&](const Circuit& c, bool allowPreferred, bool keepAlpha, Read& out) {
        out.used = c.frame;
        out.picture.clear();
        out.preferred = false;
        uint32_t rows = c.h;
        const bool doubling = frameInterlace && c.h > 1 && !c.halved;
        if (doubling) rows = (c.h + 1) / 2;
        bool read = false;
        const GSFrameReg& pref = req.preferredSource;
        if (allowPreferred && req.preferredValid && req.preferredDisplayFbp == c.frame.FBP &&
            (pref.FBW != 0 || pref.FBP != c.frame.FBP)) {
            if (CopyFrameToHostRgba(pref, c.w, rows, out.picture, keepAlpha, false, 0, 0) && !out.picture.empty()) {
                out.used = pref;
                out.preferred = true;
                read = true;
            }
        }
        if (!read && !CopyFrameToHostRgba(c.frame, c.w, rows, out.picture, keepAlpha, true, c.dbx, c.dby))
            return false;
        if (switches().fallback && !out.preferred && c.frame.FBP == 0 && !anyColour(out.picture, c.w, rows)) {
            std::vector<uint8_t> temp;
            for (const GSFrameReg* cand : {&req.frame1, &req.frame2}) {
                if (cand->FBP == out.used.FBP && cand->FBW == out.used.FBW && cand->PSM == out.used.PSM) continue;
                if (CopyFrameToHostRgba(*cand, c.w, rows, temp, keepAlpha, true, 0, 0) &&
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
    auto single = [&](const Circuit& c) {
        Read r;
        if (!readCircuit(c, true, false, r)) return GSPresentedFrame{};
        if (fieldMode) applyFieldPresentation(r.picture, c.w, c.h, field);
        setOpaque(r.picture, c.w, c.h);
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
    Read r1, r2;
    if (!readCircuit(c1, false, true, r1) || !readCircuit(c2, false, true, r2)) return single(c1);
    const uint32_t W = std::max(c1.w, c2.w), H = std::max(c1.h, c2.h);
    std::vector<uint8_t> out(kPictureBytes, 0);
    const uint8_t bg[3] = {static_cast<uint8_t>(req.BGCOLOR), static_cast<uint8_t>(req.BGCOLOR >> 8),
                           static_cast<uint8_t>(req.BGCOLOR >> 16)};
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) std::memcpy(out.data() + y * kStride + x * 4, bg, 3);
    const bool slbg = (req.PMODE >> 7) & 1, mmod = (req.PMODE >> 5) & 1;
    const uint32_t alp = (req.PMODE >> 8) & 0xFF;
    if (!slbg)
        for (uint32_t y = 0; y < c2.h; ++y)
            std::memcpy(out.data() + y * kStride, r2.picture.data() + y * kStride, c2.w * 4);
    for (uint32_t y = 0; y < c1.h; ++y) {
        for (uint32_t x = 0; x < c1.w; ++x) {
            uint8_t* o = out.data() + y * kStride + x * 4;
            const uint8_t* s = r1.picture.data() + y * kStride + x * 4;
            const int weight = mmod ? static_cast<int>(alp) : std::min(2 * s[3], 255);
            for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(std::clamp(o[k] + (s[k] - o[k]) * weight / 255, 0, 255));
        }
    }
    setOpaque(out, W, H);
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
