// A stand-in for libzorvexgs, loaded by dlopen exactly like the real library. Every entry appends a
// line to the file named by KIVO_FAKE_ZORVEX_LOG, so tests compare what the bridge called, in which
// order and with which arguments. It draws only what a test can check from outside: the child window
// filled with BGCOLOR at each Vsync, and a BMP of the window's size for Snapshot: the last Vsync's
// BGCOLOR with its bottom row black, so that colour order and row order both show.
//
// Build variants: FAKE_NO_GET_API (no zorvexgs_get_api), FAKE_NULL_API (it answers null), FAKE_NO_OPTIONAL
// (neither zorvexgs_set_aspect nor zorvexgs_set_options).
#include "zorvex-gs/zorvexgs_api.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;  // the bridge calls from one thread, but SetMenu comes from another
bool g_open = false;
int g_openFailuresLeft = -1;  // -1: KIVO_FAKE_ZORVEX_OPEN_FAIL not read yet
Display* g_display = nullptr;
uint64_t g_window = 0;
uint32_t g_width = 0, g_height = 0;
uint64_t g_bgcolor = 0;  // of the last Vsync
std::vector<uint8_t> g_vram;
uint8_t g_fifoCounter = 0;
ZorvexGsMenuDraw g_menu = nullptr;
void* g_menuUser = nullptr;

void logLine(const char* format, ...) {
    const char* path = std::getenv("KIVO_FAKE_ZORVEX_LOG");
    if (!path || !*path) return;
    FILE* file = std::fopen(path, "a");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

uint64_t fnv1a(const uint8_t* data, size_t bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

const char* text(const char* s) { return s ? s : "(null)"; }

// The UI table the menu callback gets: each entry logs its call.
int uiBeginWindow(const char* title, int* open, float width, float height) {
    logLine("Ui BeginWindow \"%s\" open=%d %g %g", text(title), open ? *open : -1, width, height);
    // KIVO_FAKE_ZORVEX_UI_HIDDEN: the window is collapsed or off screen, so nothing inside is drawn.
    return std::getenv("KIVO_FAKE_ZORVEX_UI_HIDDEN") ? 0 : 1;
}
void uiEndWindow() { logLine("Ui EndWindow"); }
void uiText(const char* s) { logLine("Ui Text \"%s\"", text(s)); }
void uiTextWrapped(const char* s) { logLine("Ui TextWrapped \"%s\"", text(s)); }
void uiTextDisabled(const char* s) { logLine("Ui TextDisabled \"%s\"", text(s)); }
void uiTextColored(uint32_t colour, const char* s) { logLine("Ui TextColored %08" PRIX32 " \"%s\"", colour, text(s)); }
void uiSameLine() { logLine("Ui SameLine"); }
void uiSeparator() { logLine("Ui Separator"); }

ZorvexGsUi makeUi() {
    ZorvexGsUi ui{};
    ui.version = ZORVEXGS_UI_VERSION;
    ui.UiBeginWindow = uiBeginWindow;
    ui.UiEndWindow = uiEndWindow;
    ui.UiText = uiText;
    ui.UiTextWrapped = uiTextWrapped;
    ui.UiTextDisabled = uiTextDisabled;
    ui.UiTextColored = uiTextColored;
    ui.UiSameLine = uiSameLine;
    ui.UiSeparator = uiSeparator;
    return ui;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

int fakeOpen(const ZorvexGsOpenParams* p) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_open || !p || p->window == 0) {
        logLine("Open ignored");
        return 0;
    }
    logLine("Open window=%s %ux%u scale=%g resources=%s cache=%s vsync=%u stretch=%u options=\"%s\"",
            p->window ? "set" : "0", p->width, p->height, p->scale, text(p->resources), text(p->cache), p->vsync,
            p->stretch, text(p->options));
    if (g_openFailuresLeft < 0) {
        const char* fail = std::getenv("KIVO_FAKE_ZORVEX_OPEN_FAIL");
        g_openFailuresLeft = fail ? std::atoi(fail) : 0;
    }
    if (g_openFailuresLeft > 0) {
        --g_openFailuresLeft;
        logLine("Open failed");
        return 0;
    }
    // Its own connection, as the real library keeps. Without a display, or under KIVO_FAKE_ZORVEX_NO_X
    // (a made-up window id must not be drawn on: on a shared display it may be another program's), the
    // fake still opens so the worker can be tested headless; it then draws nothing.
    if (!g_display && std::getenv("DISPLAY") && !std::getenv("KIVO_FAKE_ZORVEX_NO_X")) {
        g_display = XOpenDisplay(nullptr);
        if (g_display) XSetErrorHandler(ignoreErrors);
    }
    g_window = p->window;
    g_width = p->width ? p->width : 1;
    g_height = p->height ? p->height : 1;
    g_open = true;
    return 1;
}

void fakeClose() {
    std::lock_guard<std::mutex> lock(g_lock);
    logLine("Close");
    g_open = false;
}

void fakeGif(const uint8_t* data, uint32_t quadwords) {
    if (!data || quadwords == 0) return;
    logLine("Gif %u %016" PRIX64, quadwords, fnv1a(data, size_t{quadwords} * 16));
}

void fakeVsync(const ZorvexGsPrivRegs* r) {
    if (!r) return;
    logLine("Vsync csr=%" PRIX64 " display1=%" PRIX64 " display2=%" PRIX64 " bgcolor=%06" PRIX64 " siglblid=%" PRIX64,
            r->CSR, r->DISPLAY1, r->DISPLAY2, r->BGCOLOR, r->SIGLBLID);
    if (const char* hold = std::getenv("KIVO_FAKE_ZORVEX_VSYNC_FD"); hold && *hold) {
        char byte;
        if (::read(std::atoi(hold), &byte, 1) < 0) logLine("Vsync hold failed");
    }
    ZorvexGsMenuDraw menu;
    void* user;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_bgcolor = r->BGCOLOR;
        if (g_display && g_window) {
            const unsigned long rgb = ((r->BGCOLOR & 0xFF) << 16) | (r->BGCOLOR & 0xFF00) | ((r->BGCOLOR >> 16) & 0xFF);
            GC gc = XCreateGC(g_display, static_cast<Window>(g_window), 0, nullptr);
            XSetForeground(g_display, gc, rgb);
            XFillRectangle(g_display, static_cast<Window>(g_window), gc, 0, 0, g_width, g_height);
            XFreeGC(g_display, gc);
            XSync(g_display, False);
        }
        menu = g_menu;
        user = g_menuUser;
    }
    if (menu) {
        const ZorvexGsUi ui = makeUi();
        menu(&ui, user);
    }
}

void fakeReset() { logLine("Reset"); }

void fakeReadFifo(uint8_t* destination, uint32_t quadwords) {
    if (!destination || quadwords == 0) return;
    logLine("ReadFifo %u", quadwords);
    for (uint64_t i = 0; i < uint64_t{quadwords} * 16; ++i) destination[i] = g_fifoCounter++;
}

void fakeResize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return;
    logLine("Resize %ux%u", width, height);
    std::lock_guard<std::mutex> lock(g_lock);
    g_width = width;
    g_height = height;
}

void fakeSetScale(float multiplier) { logLine("SetScale %g", multiplier); }

void fakeLoadVram(const uint8_t* source, uint32_t bytes) {
    if (!source) return;
    const uint32_t n = bytes < 0x400000u ? bytes : 0x400000u;
    logLine("LoadVram %u %016" PRIX64, bytes, fnv1a(source, n));
    g_vram.assign(source, source + n);
}

uint32_t fakeSaveVram(uint8_t* destination, uint32_t bytes) {
    if (!destination) return 0;
    const uint32_t n = static_cast<uint32_t>(bytes < g_vram.size() ? bytes : g_vram.size());
    logLine("SaveVram %u -> %u", bytes, n);
    if (n) std::memcpy(destination, g_vram.data(), n);
    return n;
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); }
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

bool fakeSnapshot(const char* path) {
    logLine("Snapshot %s", text(path));
    if (!path) return false;
    uint32_t width, height;
    uint64_t bgcolor;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        width = g_width;
        height = g_height;
        bgcolor = g_bgcolor;
    }
    const uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<uint8_t> bmp(54 + size_t{stride} * height, 0);
    for (uint32_t y = 1; y < height; ++y) {  // rows bottom first: row 0 stays black
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* pixel = &bmp[54 + size_t{y} * stride + x * 3];
            pixel[0] = static_cast<uint8_t>(bgcolor >> 16);  // blue
            pixel[1] = static_cast<uint8_t>(bgcolor >> 8);
            pixel[2] = static_cast<uint8_t>(bgcolor);
        }
    }
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 2, static_cast<uint32_t>(bmp.size()));
    put32(bmp, 10, 54);
    put32(bmp, 14, 40);
    put32(bmp, 18, width);
    put32(bmp, 22, height);
    put16(bmp, 26, 1);
    put16(bmp, 28, 24);
    put32(bmp, 34, stride * height);
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), file) == bmp.size();
    return std::fclose(file) == 0 && ok;
}

void fakeSetMenu(ZorvexGsMenuDraw draw, void* user) {
    logLine("SetMenu %s", draw ? "installed" : "removed");
    std::lock_guard<std::mutex> lock(g_lock);
    g_menu = draw;
    g_menuUser = draw ? user : nullptr;
}

const ZorvexGsApi kApi = {
    4,           fakeOpen,     fakeClose,    fakeGif,     fakeVsync,   fakeReset,
    fakeReadFifo, fakeResize,  fakeSetScale, fakeLoadVram, fakeSaveVram, nullptr,
    nullptr,     fakeSnapshot, fakeSetMenu,  nullptr,
};

}  // namespace

#ifndef FAKE_NO_GET_API
FAKE_EXPORT const ZorvexGsApi* zorvexgs_get_api(int version) {
    logLine("get_api %d", version);
#ifdef FAKE_NULL_API
    return nullptr;
#else
    return version == ZORVEXGS_API_VERSION ? &kApi : nullptr;
#endif
}
#endif

#ifndef FAKE_NO_OPTIONAL
FAKE_EXPORT void zorvexgs_set_aspect(int mode) { logLine("set_aspect %d", mode); }
FAKE_EXPORT void zorvexgs_set_options(const char* text) { logLine("set_options \"%s\"", text ? text : "(null)"); }
#endif
