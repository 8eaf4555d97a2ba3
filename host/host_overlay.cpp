// Overlay drawing: Dear ImGui's draw lists rendered by its OpenGL 2 backend, which fits the host's
// fixed-function GL 2.1 context. Only the draw lists are used; no ImGui window, widget or input.
//
// Items queue into one foreground list per frame and reach the framebuffer at the next flush: before
// any immediate GL draw, before a screenshot reads the frame and before the frame is presented. That
// keeps the program's call order on screen at the price of one ImGui render per interleaving.
#include "host/host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl2.h>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>

#include "host/host_internal.h"

namespace host {
namespace {

struct OverlayState {
    ImGuiContext* context = nullptr;
    bool backend = false;
    bool frameOpen = false;
    ImFont* defaultFont = nullptr;
    std::vector<ImFont*> fonts;                 // index = FontId; 0 is the default font
    std::vector<std::vector<char>> fontFiles;   // the TTF bytes the atlas reads from
    // The plain path draws the lists itself, with the atlas as a CPU texture.
    bool plain = false;
    detail::plain::Texture atlas;
};

OverlayState g_overlay;

// The built-in font is rasterised larger than ImGui's 13 px so that menu sizes stay readable.
constexpr float kDefaultFontPixels = 26.0f;

// The atlas as RGBA bytes for the plain path; ImGui then needs no GL texture of it.
void buildPlainAtlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    detail::plain::Texture& atlas = g_overlay.atlas;
    atlas = detail::plain::Texture{};
    if (pixels && width > 0 && height > 0) {
        atlas.width = width;
        atlas.height = height;
        atlas.linear = true;
        atlas.pixels.resize(static_cast<size_t>(width) * height);
        std::memcpy(atlas.pixels.data(), pixels, atlas.pixels.size() * 4);
    }
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
}

void renderPlain(ImDrawData* data) {
    if (!data) return;
    const ImVec2 origin = data->DisplayPos;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                detail::plain::Vertex tri[3];
                for (int k = 0; k < 3; ++k) {
                    const ImDrawVert& v = vertices[cmd.VtxOffset + indices[cmd.IdxOffset + i + k]];
                    tri[k] = {v.pos.x - origin.x, v.pos.y - origin.y, v.uv.x, v.uv.y, v.col};
                }
                detail::plain::drawTriangle(tri, g_overlay.atlas, cmd.ClipRect.x - origin.x, cmd.ClipRect.y - origin.y,
                                            cmd.ClipRect.z - origin.x, cmd.ClipRect.w - origin.y);
            }
        }
    }
}

bool ensureContext() {
    if (!detail::drawReady()) return false;
    if (g_overlay.context) return true;
    IMGUI_CHECKVERSION();
    g_overlay.context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImFontConfig config;
    config.SizePixels = kDefaultFontPixels;
    g_overlay.defaultFont = io.Fonts->AddFontDefault(&config);
    g_overlay.fonts.assign(1, g_overlay.defaultFont);
    if (detail::drawPlain()) {
        g_overlay.plain = true;
        g_overlay.backend = true;
        buildPlainAtlas();
        return true;
    }
    g_overlay.backend = ImGui_ImplOpenGL2_Init();
    return g_overlay.backend;
}

ImDrawList* frameList() {
    if (detail::dropDrawInIdleTick() || !ensureContext()) return nullptr;
    if (!g_overlay.frameOpen) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(static_cast<float>(std::max(1, GetScreenWidth())),
                                static_cast<float>(std::max(1, GetScreenHeight())));
        io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
        io.DeltaTime = 1.0f / 60.0f;
        if (!g_overlay.plain) ImGui_ImplOpenGL2_NewFrame();
        ImGui::NewFrame();
        g_overlay.frameOpen = true;
    }
    return ImGui::GetForegroundDrawList();
}

ImU32 colorOf(Color c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

ImFont* fontOf(FontId font) {
    if (!ensureContext()) return nullptr;
    if (font < 0 || font >= static_cast<int>(g_overlay.fonts.size())) return g_overlay.defaultFont;
    return g_overlay.fonts[font];
}

float radiusOf(Rectangle rect, float roundness) {
    const float shorter = std::fmin(rect.width, rect.height);
    if (roundness <= 0.0f || shorter <= 0.0f) return 0.0f;
    return std::fmin(roundness, 1.0f) * shorter / 2.0f;
}

// A rounded rectangle as a path with `segments` steps per corner.
void roundedPath(ImDrawList* list, Rectangle rect, float radius, int segments) {
    const int steps = std::max(segments, 1);
    const ImVec2 a(rect.x, rect.y);
    const ImVec2 b(rect.x + rect.width, rect.y + rect.height);
    if (radius <= 0.0f) {
        list->PathLineTo(a);
        list->PathLineTo(ImVec2(b.x, a.y));
        list->PathLineTo(b);
        list->PathLineTo(ImVec2(a.x, b.y));
        return;
    }
    constexpr float kPi = 3.14159265358979f;
    list->PathArcTo(ImVec2(a.x + radius, a.y + radius), radius, kPi, 1.5f * kPi, steps);
    list->PathArcTo(ImVec2(b.x - radius, a.y + radius), radius, 1.5f * kPi, 2.0f * kPi, steps);
    list->PathArcTo(ImVec2(b.x - radius, b.y - radius), radius, 0.0f, 0.5f * kPi, steps);
    list->PathArcTo(ImVec2(a.x + radius, b.y - radius), radius, 0.5f * kPi, kPi, steps);
}

// Calls `glyph` for each character of UTF-8 text with its x offset at `size` and `spacing`, and
// returns the width: the advances plus the spacing between characters.
template <typename Glyph>
float walkText(ImFont* font, const std::string& text, float size, float spacing, Glyph glyph) {
    const float scale = size / font->FontSize;
    const char* p = text.c_str();
    const char* end = p + text.size();
    float x = 0.0f;
    int count = 0;
    while (p < end) {
        unsigned int c = 0;
        const int used = ImTextCharFromUtf8(&c, p, end);
        if (used <= 0) break;
        p += used;
        if (count > 0) x += spacing;
        glyph(static_cast<ImWchar>(c), x);
        x += font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        ++count;
    }
    return x;
}

bool looksLikeFont(const std::vector<char>& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 12) return false;
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    if (offset < 0) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data, offset) != 0;
}

}  // namespace

namespace detail {

bool overlayOpen() { return g_overlay.frameOpen; }

void overlayRect(float x, float y, float width, float height, uint32_t rgba) {
    if (ImDrawList* list = frameList()) list->AddRectFilled(ImVec2(x, y), ImVec2(x + width, y + height), rgba);
}

void overlayFlush() {
    if (!g_overlay.frameOpen) return;
    g_overlay.frameOpen = false;
    ImGui::Render();
    if (g_overlay.plain) {
        renderPlain(ImGui::GetDrawData());
    } else {
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    }
}

void overlayStop() {
    if (!g_overlay.context) return;
    if (g_overlay.frameOpen) ImGui::EndFrame();
    if (g_overlay.backend && !g_overlay.plain) ImGui_ImplOpenGL2_Shutdown();
    ImGui::DestroyContext(g_overlay.context);
    g_overlay = OverlayState{};
}

}  // namespace detail

FontId GetFontDefault() { return 0; }

FontId LoadFontEx(const std::string& path, int pixelSize) {
    if (!ensureContext() || pixelSize <= 0) return GetFontDefault();
    std::ifstream in(path, std::ios::binary);
    if (!in) return GetFontDefault();
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // ImGui asserts on data that is no font; such a file is refused here instead.
    if (!looksLikeFont(bytes)) return GetFontDefault();
    g_overlay.fontFiles.push_back(std::move(bytes));
    std::vector<char>& kept = g_overlay.fontFiles.back();
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    ImGuiIO& io = ImGui::GetIO();
    if (g_overlay.frameOpen) detail::overlayFlush();
    ImFont* font = io.Fonts->AddFontFromMemoryTTF(kept.data(), static_cast<int>(kept.size()),
                                                  static_cast<float>(pixelSize), &config,
                                                  io.Fonts->GetGlyphRangesDefault());
    if (!font || !io.Fonts->Build()) return GetFontDefault();
    // The atlas texture holds every font; it is uploaded again with the new one (linear filtering).
    if (g_overlay.plain) {
        buildPlainAtlas();
    } else {
        ImGui_ImplOpenGL2_DestroyFontsTexture();
        ImGui_ImplOpenGL2_CreateFontsTexture();
    }
    g_overlay.fonts.push_back(font);
    return static_cast<FontId>(g_overlay.fonts.size()) - 1;
}

Vector2 MeasureTextEx(FontId font, const std::string& text, float size, float spacing) {
    ImFont* f = fontOf(font);
    if (!f || text.empty()) return Vector2{0.0f, text.empty() ? 0.0f : size};
    const float width = walkText(f, text, size, spacing, [](ImWchar, float) {});
    return Vector2{width, size};
}

void DrawTextEx(FontId font, const std::string& text, Vector2 position, float size, float spacing, Color color) {
    ImFont* f = fontOf(font);
    ImDrawList* list = f ? frameList() : nullptr;
    if (!list) return;
    const ImU32 col = colorOf(color);
    walkText(f, text, size, spacing, [&](ImWchar c, float x) {
        if (c != ' ') f->RenderChar(list, size, ImVec2(position.x + x, position.y), col, c);
    });
}

void DrawRectangleRounded(Rectangle rect, float roundness, int segments, Color color) {
    ImDrawList* list = frameList();
    if (!list || rect.width <= 0.0f || rect.height <= 0.0f) return;
    roundedPath(list, rect, radiusOf(rect, roundness), segments);
    list->PathFillConvex(colorOf(color));
}

void DrawRectangleRoundedLinesEx(Rectangle rect, float roundness, int segments, float thickness, Color color) {
    ImDrawList* list = frameList();
    if (!list || rect.width <= 0.0f || rect.height <= 0.0f || thickness <= 0.0f) return;
    // The line's middle runs half a thickness outside the rectangle, so the outline hugs it.
    const float half = thickness / 2.0f;
    const Rectangle outer{rect.x - half, rect.y - half, rect.width + thickness, rect.height + thickness};
    const float radius = radiusOf(rect, roundness);
    roundedPath(list, outer, radius > 0.0f ? radius + half : 0.0f, segments);
    list->PathStroke(colorOf(color), ImDrawFlags_Closed, thickness);
}

void DrawLineEx(Vector2 start, Vector2 end, float thickness, Color color) {
    ImDrawList* list = frameList();
    if (!list) return;
    list->AddLine(ImVec2(start.x, start.y), ImVec2(end.x, end.y), colorOf(color), thickness);
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace host
