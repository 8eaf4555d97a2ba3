// Shared pieces of the presentation tests: an X window of the test's own on the display the tests
// run under, a lavapipe device presenting to it with the validation layer on, the window's pixels
// as the X server holds them, and entry points replaced by scripted answers.
#pragma once

#include "../zorvexgs_vk/vk_kit.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the library's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <vector>

namespace vkpresent {

// A mapped top-level window with its own connection; the tests never touch the root window. It is
// redirected off screen, so its pixels are its own even where other tests' windows lie on top.
class TestWindow {
public:
    // On the display the tests run under, or on `display_name`.
    TestWindow(u32 width, u32 height, const char* display_name = nullptr) {
        const char* name = display_name ? display_name : std::getenv("DISPLAY");
        if (!name || !*name) return;
        // A busy Xvfb may refuse a connection for a moment.
        for (int attempt = 0; attempt < 200 && !m_display; attempt++) {
            m_display = XOpenDisplay(name);
            if (!m_display) ::usleep(10000);
        }
        if (!m_display) return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, width, height, 0,
                                       BlackPixel(m_display, screen), BlackPixel(m_display, screen));
        int event_base = 0, error_base = 0;
        if (XCompositeQueryExtension(m_display, &event_base, &error_base))
            XCompositeRedirectWindow(m_display, m_window, CompositeRedirectManual);
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent e;
        do {
            XNextEvent(m_display, &e);
        } while (e.type != MapNotify || e.xmap.window != m_window);
        XSync(m_display, False);
    }
    ~TestWindow() {
        if (!m_display) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }

    WindowInfo Info() const {
        XWindowAttributes a;
        XGetWindowAttributes(m_display, m_window, &a);
        WindowInfo wi;
        wi.type = WindowInfo::Type::X11;
        wi.display_connection = m_display;
        wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(m_window));
        wi.surface_width = static_cast<u32>(a.width);
        wi.surface_height = static_cast<u32>(a.height);
        return wi;
    }

    void Resize(u32 width, u32 height) {
        XResizeWindow(m_display, m_window, width, height);
        XEvent e;
        do {
            XNextEvent(m_display, &e);
        } while (e.type != ConfigureNotify || e.xconfigure.window != m_window ||
                 static_cast<u32>(e.xconfigure.width) != width || static_cast<u32>(e.xconfigure.height) != height);
        XSync(m_display, False);
    }

    // The window's pixels as 0xAABBGGRR with opaque alpha, the layout of the library's colour textures.
    std::vector<u32> Pixels(u32 width, u32 height) const {
        XSync(m_display, False);
        XImage* img = XGetImage(m_display, m_window, 0, 0, width, height, AllPlanes, ZPixmap);
        std::vector<u32> out;
        if (!img) return out;
        out.reserve(size_t{width} * height);
        for (u32 y = 0; y < height; y++)
            for (u32 x = 0; x < width; x++) {
                const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
                out.push_back(0xFF000000u | ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
            }
        XDestroyImage(img);
        return out;
    }

    // The window once it shows `want`: the driver may hand the picture to the X server from a thread
    // of its own after the present returns. Gives up after a bounded number of looks.
    std::vector<u32> PixelsOnce(const std::vector<u32>& want, u32 width, u32 height) const {
        std::vector<u32> got;
        for (int look = 0; look < 500; look++) {
            got = Pixels(width, height);
            if (got == want) break;
            ::usleep(4000);
        }
        return got;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

// One device on lavapipe presenting to `window`, validation on; closed at the end of the scope.
class WindowDevice {
public:
    WindowDevice(const TestWindow& window, GSVSyncMode vsync = GSVSyncMode::Disabled)
        : WindowDevice(window.Info(), vsync) {}
    // `info` of type Surfaceless opens the device without a window.
    explicit WindowDevice(const WindowInfo& info, GSVSyncMode vsync = GSVSyncMode::Disabled)
        : m_lock(vktest::SharedCache()) {
        ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
        zorvexgs::SetRenderWindow(info);
        zorvexgs::SetFolders(vktest::kResources, vktest::SharedCache());
        g_vk_device_options = {};
        GSConfig.VulkanDebugDevice = true;
        m_errors_before = GSDeviceVK::GetDebugMessengerErrorCount();
        g_gs_device = std::make_unique<GSDeviceVK>();
        m_created = g_gs_device->Create(vsync, false);
    }
    ~WindowDevice() { Close(); }
    void Close() {
        if (!g_gs_device) return;
        g_gs_device->Destroy();
        g_gs_device.reset();
        EXPECT_EQ(ValidationErrors(), 0u) << "the validation layer reported errors (see the log above)";
        GSConfig.VulkanDebugDevice = false;
        zorvexgs::SetRenderWindow(WindowInfo());
    }
    bool Created() const { return m_created; }
    GSDeviceVK* operator->() const { return GSDeviceVK::GetInstance(); }
    GSDeviceVK* get() const { return GSDeviceVK::GetInstance(); }
    u32 ValidationErrors() const { return GSDeviceVK::GetDebugMessengerErrorCount() - m_errors_before; }

private:
    vktest::CacheLock m_lock;
    bool m_created = false;
    u32 m_errors_before = 0;
};

// A colour texture of the device holding `pixels` (0xAABBGGRR, row by row).
inline std::unique_ptr<GSTexture> Picture(int w, int h, const std::vector<u32>& pixels) {
    std::unique_ptr<GSTexture> t(
        GSDeviceVK::GetInstance()->CreateSurface(TextureUsage::RenderTarget, w, h, 1, GSTexture::Format::Color));
    if (t) t->Update(GSVector4i(0, 0, w, h), pixels.data(), w * 4);
    return t;
}

// A pattern in which every pixel differs from its neighbours in every channel.
inline std::vector<u32> Pattern(int w, int h, u32 seed = 0) {
    std::vector<u32> p(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[size_t(y) * size_t(w) + size_t(x)] =
                0xFF000000u | ((static_cast<u32>(x * 7 + seed) & 0xFF) << 16) |
                ((static_cast<u32>(y * 11 + seed) & 0xFF) << 8) | (static_cast<u32>(x * 3 + y * 5 + seed) & 0xFF);
    return p;
}

// `src` (w x h) scaled up by a whole factor with nearest sampling.
inline std::vector<u32> ScaledUp(const std::vector<u32>& src, int w, int h, int factor) {
    std::vector<u32> out;
    for (int y = 0; y < h * factor; y++)
        for (int x = 0; x < w * factor; x++) out.push_back(src[size_t(y / factor) * size_t(w) + size_t(x / factor)]);
    return out;
}

// One frame: the picture stretched over the whole window with the copy shader, nearest sampling.
inline PresentResult PresentPicture(GSTexture* tex) {
    GSDeviceVK* d = GSDeviceVK::GetInstance();
    const PresentResult r = d->BeginPresent(false);
    if (r != PresentResult::OK) return r;
    const WindowInfo& wi = d->GetWindowInfo();
    d->PresentRect(tex, GSVector4(0, 0, 1, 1), nullptr,
                   GSVector4(0, 0, static_cast<float>(wi.surface_width), static_cast<float>(wi.surface_height)),
                   PresentShader::COPY, 0.0f, Filter::Nearest);
    d->EndPresent();
    return r;
}

// Replaces one entry point while it lives: each call takes the next scripted answer (calling the
// real function first when the script says so); with the script used up every call goes through.
#define VKPRESENT_SCRIPT(name, params, args)                                                   \
    struct name##Script {                                                                      \
        struct Answer {                                                                        \
            VkResult result;                                                                   \
            bool call_real;                                                                    \
        };                                                                                     \
        static inline std::deque<Answer> answers;                                              \
        static inline u32 calls = 0;                                                           \
        static inline PFN_##name real = nullptr;                                               \
        static VkResult VKAPI_CALL Hook params {                                               \
            calls++;                                                                           \
            if (answers.empty()) return real args;                                             \
            const Answer next = answers.front();                                                \
            answers.pop_front();                                                               \
            if (next.call_real) real args;                                                     \
            return next.result;                                                                \
        }                                                                                      \
        explicit name##Script(std::deque<Answer> script = {}) {                                \
            answers = std::move(script);                                                       \
            calls = 0;                                                                         \
            real = name;                                                                       \
            name = Hook;                                                                       \
        }                                                                                      \
        ~name##Script() {                                                                      \
            name = real;                                                                       \
            answers.clear();                                                                   \
        }                                                                                      \
    }

VKPRESENT_SCRIPT(vkQueuePresentKHR, (VkQueue q, const VkPresentInfoKHR* p), (q, p));
VKPRESENT_SCRIPT(vkAcquireNextImageKHR,
                 (VkDevice d, VkSwapchainKHR s, uint64_t t, VkSemaphore sem, VkFence f, uint32_t* i),
                 (d, s, t, sem, f, i));
VKPRESENT_SCRIPT(vkCreateSwapchainKHR,
                 (VkDevice d, const VkSwapchainCreateInfoKHR* c, const VkAllocationCallbacks* a, VkSwapchainKHR* s),
                 (d, c, a, s));
VKPRESENT_SCRIPT(vkCreateXlibSurfaceKHR,
                 (VkInstance i, const void* c, const VkAllocationCallbacks* a, VkSurfaceKHR* s), (i, c, a, s));
VKPRESENT_SCRIPT(vkQueueSubmit, (VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f), (q, n, s, f));

}  // namespace vkpresent

// Skips a test when no display is there, as the project's other display tests do.
#define VKPRESENT_WINDOW(var, w, h)             \
    vkpresent::TestWindow var(w, h);            \
    if (!var.Open()) GTEST_SKIP() << "no display"
