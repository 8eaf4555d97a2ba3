// The three exports and the version-4 table. The entries are thin: each checks that the library is
// open and its arguments usable, then calls the GS entry points. No C++ exception crosses the C
// boundary: each entry catches, writes one line and answers 0.
#include "bridge/Bridge.h"

#include "GS/GS.h"
#include "bridge/HostStubs.h"
#include "bridge/ImGuiManager.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#define ZORVEXGS_EXPORT __attribute__((visibility("default")))


namespace zorvexgs::bridge {
namespace {

bool g_open = false;
Display* g_display = nullptr;
WindowInfo g_window;
alignas(16) GSPrivRegSet g_regs;

void Report(const char* entry, const char* what) { std::fprintf(stderr, "[zorvex-gs] %s: %s\n", entry, what); }

// Runs an entry's body; an exception becomes one line and the entry's zero answer.
template <typename R, typename F>
R Guard(const char* entry, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        Report(entry, e.what());
    } catch (...) {
        Report(entry, "unknown exception");
    }
    return R();
}

// The renderer's local memory, or null.
GSLocalMemory* Memory() { return g_gs_renderer ? &g_gs_renderer->m_local_mem : nullptr; }

void CloseDisplay() {
    if (g_display) {
        XCloseDisplay(g_display);
        g_display = nullptr;
    }
}

int Open(const ZorvexGsOpenParams* params) {
    return Guard<int>("Open", [&]() -> int {
        if (g_open || !params || params->window == 0)
            return 0;
        g_window = WindowInfo{};
        if (!g_display) {
            g_display = XOpenDisplay(nullptr);
            if (!g_display) {
                std::fputs("[zorvex-gs] cannot open the X11 display\n", stderr);
                return 0;
            }
        }
        g_window.type = WindowInfo::Type::X11;
        g_window.display_connection = g_display;
        g_window.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(params->window));
        g_window.surface_width = std::max<u32>(params->width, 1);
        g_window.surface_height = std::max<u32>(params->height, 1);
        g_window.surface_scale = 1.0f;
        g_window.surface_refresh_rate = 0.0f;
        zorvexgs::SetRenderWindow(g_window);
        zorvexgs::SetFolders(params->resources ? params->resources : "", params->cache ? params->cache : "");

        GSOptions options;
        options.Renderer = GSRendererType::VK;
        // NaN fails every comparison: it ends as 1 too.
        options.UpscaleMultiplier = params->scale >= 1.0f ? params->scale : 1.0f;
        const u8 aspect = params->stretch == 0 ? 2 : 0;
        options.AspectRatio = aspect;
        ApplyOptions(options, params->options);
        EmuConfig.GS = options;
        EmuConfig.CurrentAspectRatio = aspect;

        const s32 vsync = static_cast<s32>(params->vsync);
        const GSVSyncMode mode = vsync == 1 ? GSVSyncMode::FIFO : vsync == 2 ? GSVSyncMode::Mailbox : GSVSyncMode::Disabled;
        if (!GSopen(options, GSRendererType::VK, reinterpret_cast<u8*>(&g_regs), mode, false)) {
            std::fputs("[zorvex-gs] GSopen failed\n", stderr);
            return 0;
        }
        g_open = true;
        int w = 0, h = 0;
        GSgetInternalResolution(&w, &h);
        std::fprintf(stderr, "[zorvex-gs] %s, scale %.0f (%dx%d), window %ux%u, options: %s\n", "Vulkan",
                     static_cast<double>(options.UpscaleMultiplier), w, h, g_window.surface_width,
                     g_window.surface_height, params->options ? params->options : "");
        return 1;
    });
}

void Close() {
    Guard<int>("Close", [&] {
        if (!g_open)
            return 0;
        g_open = false;
        GSclose();
        CloseDisplay();
        return 0;
    });
}

void Gif(const u8* data, u32 qwords) {
    Guard<int>("Gif", [&] {
        if (data && qwords && IsOpen())
            GSgifTransfer(data, qwords);
        return 0;
    });
}

void Vsync(const ZorvexGsPrivRegs* r) {
    Guard<int>("Vsync", [&] {
        if (!r || !IsOpen())
            return 0;
        g_regs.PMODE = r->PMODE;
        g_regs.SMODE1 = r->SMODE1;
        g_regs.SMODE2 = r->SMODE2;
        g_regs.SRFSH = r->SRFSH;
        g_regs.SYNCH1 = r->SYNCH1;
        g_regs.SYNCH2 = r->SYNCH2;
        g_regs.SYNCV = r->SYNCV;
        g_regs.DISPFB1 = r->DISPFB1;
        g_regs.DISPLAY1 = r->DISPLAY1;
        g_regs.DISPFB2 = r->DISPFB2;
        g_regs.DISPLAY2 = r->DISPLAY2;
        g_regs.EXTBUF = r->EXTBUF;
        g_regs.EXTDATA = r->EXTDATA;
        g_regs.EXTWRITE = r->EXTWRITE;
        g_regs.BGCOLOR = r->BGCOLOR;
        g_regs.CSR = r->CSR;
        g_regs.IMR = r->IMR;
        g_regs.BUSDIR = r->BUSDIR;
        g_regs.SIGLBLID = r->SIGLBLID;
        // CSR's FIELD bit is set while the odd field is displayed.
        GSvsync((r->CSR & 0x2000) ? 0 : 1, true);
        IsOpen();  // a lost device that could not be rebuilt closed the GS
        return 0;
    });
}

void Reset() {
    Guard<int>("Reset", [&] {
        if (IsOpen())
            GSreset(false);
        return 0;
    });
}

void ReadFifo(u8* dst, u32 qwords) {
    Guard<int>("ReadFifo", [&] {
        if (dst && qwords && IsOpen())
            GSInitAndReadFIFO(dst, qwords);
        return 0;
    });
}

void Resize(u32 width, u32 height) {
    Guard<int>("Resize", [&] {
        if (!IsOpen() || width == 0 || height == 0)
            return 0;
        g_window.surface_width = width;
        g_window.surface_height = height;
        zorvexgs::SetRenderWindow(g_window);
        GSResizeDisplayWindow(width, height, 1.0f);
        return 0;
    });
}

void LoadVram(const u8* src, u32 bytes) {
    Guard<int>("LoadVram", [&] {
        if (!src || !IsOpen() || !Memory())
            return 0;
        g_gs_renderer->Reset(true);
        std::memcpy(Memory()->vm8, src, std::min<u32>(bytes, GSLocalMemory::m_vmsize));
        return 0;
    });
}

u32 SaveVram(u8* dst, u32 bytes) {
    return Guard<u32>("SaveVram", [&]() -> u32 {
        if (!dst || !IsOpen() || !Memory())
            return 0;
        GSFlushRenderer(GSFlushReason::SAVESTATE);
        g_gs_renderer->ReadbackTextureCache();
        const u32 n = std::min<u32>(bytes, GSLocalMemory::m_vmsize);
        std::memcpy(dst, Memory()->vm8, n);
        return n;
    });
}

u32 ReadLocal(u8* dst, u32 bytes, u64 bitbltbuf, u64 trxpos, u64 trxreg) {
    return Guard<u32>("ReadLocal", [&]() -> u32 {
        if (!dst || bytes == 0 || !IsOpen() || !Memory())
            return 0;
        GSFlushRenderer(GSFlushReason::DOWNLOAD_FIFO);
        const GIFRegBITBLTBUF blt(bitbltbuf);
        const GIFRegTRXPOS pos(trxpos);
        const GIFRegTRXREG reg(trxreg);
        const int left = static_cast<int>(pos.SSAX), top = static_cast<int>(pos.SSAY);
        const GSVector4i rect(left, top, left + static_cast<int>(reg.RRW), top + static_cast<int>(reg.RRH));
        g_gs_renderer->InvalidateLocalMem(blt, rect, false);
        // The rectangle bounds what is converted: a larger buffer gets the rectangle's bytes only,
        // and the reader never walks on past its last row. An odd count of 4-bit pixels ends in a
        // half byte, counted whole as the GS state's own transfers count it.
        const u64 bits = GSLocalMemory::m_psm[blt.SPSM].transferBits;
        const u64 rect_bytes = (u64{reg.RRW} * reg.RRH * bits + 7) / 8;
        const u32 n = static_cast<u32>(std::min<u64>({bytes, rect_bytes, GSLocalMemory::m_vmsize}));
        if (n == 0)
            return 0;
        int x = left, y = top;
        GSLocalMemory::m_readImageX(*Memory(), x, y, dst, static_cast<int>(n), blt, pos, reg);
        // The reader fills that half byte's other nibble from the pixel after the rectangle; the
        // program's own download leaves it 0, and the host gets the same bytes either way. Only when
        // the rectangle ends in this byte: a count cut short ends on two pixels of it.
        if (bits == 4 && n == rect_bytes && ((u64{reg.RRW} * reg.RRH) & 1))
            dst[n - 1] &= 0x0F;
        return n;
    });
}

// The picture as a 24-bit bottom-up BMP. Every write is checked: a file cut short by a full disk or
// a size limit is removed and the call answers 0, so the host never keeps a truncated picture.
int Snapshot(const char* path) {
    return Guard<int>("Snapshot", [&]() -> int {
        if (!path || !IsOpen())
            return 0;
        u32 w = 0, h = 0;
        std::vector<u32> pixels;
        if (!GSSaveSnapshotToMemory(0, 0, false, false, &w, &h, &pixels) || w == 0 || h == 0 ||
            pixels.size() < static_cast<size_t>(w) * h)
            return 0;
        const u64 stride = (u64{w} * 3 + 3) & ~u64{3};
        const u64 image = stride * h;
        if (54 + image > 0xFFFFFFFFull)
            return 0;
        std::FILE* f = std::fopen(path, "wb");
        if (!f)
            return 0;
        u8 header[54] = {};
        const auto put16 = [&](int at, u32 v) {
            header[at] = static_cast<u8>(v);
            header[at + 1] = static_cast<u8>(v >> 8);
        };
        const auto put32 = [&](int at, u32 v) {
            put16(at, v & 0xFFFF);
            put16(at + 2, v >> 16);
        };
        header[0] = 'B';
        header[1] = 'M';
        put32(2, static_cast<u32>(54 + image));
        put32(10, 54);
        put32(14, 40);
        put32(18, w);
        put32(22, h);
        put16(26, 1);
        put16(28, 24);
        put32(34, static_cast<u32>(image));
        bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
        std::vector<u8> row(stride, 0);
        for (u32 y = h; ok && y-- > 0;) {
            const u32* src = pixels.data() + static_cast<size_t>(y) * w;
            for (u32 x = 0; x < w; x++) {
                const u32 c = src[x];
                row[x * 3 + 0] = static_cast<u8>(c >> 16);
                row[x * 3 + 1] = static_cast<u8>(c >> 8);
                row[x * 3 + 2] = static_cast<u8>(c);
            }
            ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
        }
        if (std::fclose(f) != 0)
            ok = false;
        if (!ok) {
            std::remove(path);
            return 0;
        }
        return 1;
    });
}

void SetOsdEntry(const char* top, u32 rgba, float alpha, const char* bottom) {
    Guard<int>("SetOsd", [&] {
        zorvexgs::SetOsd(top, rgba, alpha, bottom);
        return 0;
    });
}

void SetMenuEntry(ZorvexGsMenuDraw draw, void* user) {
    Guard<int>("SetMenu", [&] {
        zorvexgs::SetMenu(draw, user);
        return 0;
    });
}

void MenuInputEntry(const ZorvexGsMenuInput* input) {
    Guard<int>("MenuInput", [&] {
        zorvexgs::MenuInput(input);
        return 0;
    });
}

void SetScaleEntry(float multiplier) {
    Guard<int>("SetScale", [&] {
        SetScale(multiplier);
        return 0;
    });
}

// The program's header types Snapshot's slot as bool; the entry writes a whole 0 or 1, which reads
// the same either way.
const ZorvexGsApi g_api = {
    ZORVEXGS_API_VERSION,
    Open,
    Close,
    Gif,
    Vsync,
    Reset,
    ReadFifo,
    Resize,
    SetScaleEntry,
    LoadVram,
    SaveVram,
    ReadLocal,
    SetOsdEntry,
    reinterpret_cast<bool (*)(const char*)>(reinterpret_cast<void (*)()>(Snapshot)),
    SetMenuEntry,
    MenuInputEntry,
};

}  // namespace

bool OpenRendererForTesting(const GSOptions& options, GSRendererType renderer) {
    if (g_open)
        return false;
    EmuConfig.GS = options;
    if (!GSopen(options, renderer, reinterpret_cast<u8*>(&g_regs), GSVSyncMode::Disabled, false))
        return false;
    g_open = true;
    return true;
}

bool IsOpen() {
    if (g_open && !g_gs_renderer) {
        g_open = false;
        GSclose();
        CloseDisplay();
    }
    return g_open;
}

}  // namespace zorvexgs::bridge

extern "C" {

ZORVEXGS_EXPORT const ZorvexGsApi* zorvexgs_get_api(int version) {
    return version == ZORVEXGS_API_VERSION ? &zorvexgs::bridge::g_api : nullptr;
}

}  // extern "C"
