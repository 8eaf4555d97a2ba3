// A presenting device and a renderer for tests of the display side, both headless.
//
// PresentDevice records the presentation calls the renderer makes (Merge, Interlace, ShadeBoost,
// FXAA, Resize, CAS, PresentRect, BeginPresent, EndPresent, StretchRect) with their arguments, then
// lets the device do its own part so the current output exists as on a real device. BeginPresent
// answers from a script (0 present, 1 skipped, 2 lost). Its textures are memory pictures: the copy
// a snapshot draws is executed on the CPU.
//
// ScriptedRenderer answers GetOutput from per-circuit textures and records the calls.
#pragma once

#include "GS/GS.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "common/Timer.h"
#include "tests/zorvexgs_device/device_kit.h"

#include <imgui.h>

#include <algorithm>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace rendkit {

struct MergeCall {
    GSTexture* tex[3];
    GSVector4 src[2];
    GSVector4 dst[3];
    GSVector2T<int> size;
    u32 colour;
};

struct InterlaceCall {
    int field, mode;
    float offset;
};

class PresentDevice : public devkit::RecordingDevice {
public:
    PresentDevice() { SetWindow(1280, 720); }

    void SetWindow(u32 w, u32 h) {
        WindowInfo wi;
        wi.surface_width = w;
        wi.surface_height = h;
        SetWindowInfo(wi);
    }

    // The answers of the next BeginPresent calls; OK once the script is used up.
    std::deque<PresentResult> presentScript;
    std::vector<std::string> log;
    std::vector<MergeCall> merges;
    std::vector<InterlaceCall> interlaces;
    std::vector<GSVector4> presentRects;
    // Off: copies are only recorded, as the GPU's work costs the caller nothing.
    bool executeCopies = true;
    // Merge records only, leaving the picture SetCurrentPicture made as the output.
    bool keepCurrent = false;

    // A picture of w x h made the current output, every pixel `colour` unless a pattern is asked.
    devkit::KitTexture* SetCurrentPicture(int w, int h, u32 colour, bool pattern = false) {
        GSTexture* t = CreateRenderTarget(w, h, GSTexture::Format::Color, false);
        devkit::KitTexture* k = devkit::Kit(t);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                k->Put(x, y, pattern ? static_cast<u32>(0xFF000000u | (y << 12) | x) : colour);
        if (m_merge_target)
            Recycle(m_merge_target);
        m_merge_target = t;
        m_current_output = t;
        return k;
    }

    void Merge(GSTexture* sTex[3], GSVector4* sRect, GSVector4* dRect, const GSVector2T<int>& fs,
               const GSRegPMODE& PMODE, const GSRegEXTBUF& EXTBUF, u32 c) override {
        MergeCall m{{sTex[0], sTex[1], sTex[2]}, {sRect[0], sRect[1]}, {dRect[0], dRect[1], dRect[2]}, fs, c};
        merges.push_back(m);
        log.push_back("Merge");
        if (!keepCurrent)
            GSDevice::Merge(sTex, sRect, dRect, fs, PMODE, EXTBUF, c);
    }
    void Interlace(const GSVector2T<int>& ds, int field, int mode, float yoffset) override {
        interlaces.push_back({field, mode, yoffset});
        log.push_back("Interlace " + std::to_string(field) + " " + std::to_string(mode));
        GSDevice::Interlace(ds, field, mode, yoffset);
    }
    void ShadeBoost() override {
        log.push_back("ShadeBoost");
        GSDevice::ShadeBoost();
    }
    void FXAA() override {
        log.push_back("FXAA");
        GSDevice::FXAA();
    }
    void Resize(int w, int h) override {
        log.push_back("Resize " + std::to_string(w) + "x" + std::to_string(h));
        GSDevice::Resize(w, h);
    }
    bool CAS(GSTexture*&, GSVector4i&, GSVector4&, const GSVector4&, bool sharpen_only) override {
        log.push_back(std::string("CAS ") + (sharpen_only ? "sharpen" : "resize"));
        return false;
    }
    PresentResult BeginPresent(bool skip) override {
        log.push_back(std::string("BeginPresent ") + (skip ? "1" : "0"));
        if (presentScript.empty())
            return PresentResult::OK;
        const PresentResult r = presentScript.front();
        presentScript.pop_front();
        return r;
    }
    // A real device draws the interface into the frame here, which ends the interface's frame.
    void EndPresent() override {
        log.push_back("EndPresent");
        if (ImGui::GetCurrentContext())
            ImGui::Render();
    }
    void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     PresentShader shader, float t, Filter filter) override {
        log.push_back("PresentRect");
        presentRects.push_back(dRect);
        RecordingDevice::PresentRect(sTex, sRect, dTex, dRect, shader, t, filter);
    }

    using GSDevice::DoStretchRect;
    // Copies (the snapshot's transparency filter among them) are executed with nearest sampling.
    void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                       ShaderConvertSelector shader, Filter filter) override {
        log.push_back(std::string("StretchRect ") + ShaderEntryPoint(shader.GetShader()));
        RecordingDevice::DoStretchRect(sTex, sRect, dTex, dRect, shader, filter);
        if (!executeCopies)
            return;
        if (shader.GetShader() != ShaderConvert::TRANSPARENCY_FILTER && shader.GetShader() != ShaderConvert::COPY)
            return;
        devkit::KitTexture* s = devkit::Kit(sTex);
        devkit::KitTexture* d = devkit::Kit(dTex);
        const int x0 = static_cast<int>(dRect.x), y0 = static_cast<int>(dRect.y);
        const int x1 = static_cast<int>(dRect.z), y1 = static_cast<int>(dRect.w);
        for (int y = std::max(y0, 0); y < std::min(y1, d->GetHeight()); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, d->GetWidth()); x++) {
                const float u = sRect.x + (sRect.z - sRect.x) * ((static_cast<float>(x - x0) + 0.5f) / (dRect.z - dRect.x));
                const float v = sRect.y + (sRect.w - sRect.y) * ((static_cast<float>(y - y0) + 0.5f) / (dRect.w - dRect.y));
                const int sx = std::clamp(static_cast<int>(u * static_cast<float>(s->GetWidth())), 0, s->GetWidth() - 1);
                const int sy = std::clamp(static_cast<int>(v * static_cast<float>(s->GetHeight())), 0, s->GetHeight() - 1);
                d->Put(x, y, s->Get(sx, sy));
            }
    }
};

class ScriptedRenderer : public GSRenderer {
public:
    GSTexture* outputs[2] = {nullptr, nullptr};
    GSTexture* shared = nullptr;
    GSTexture* feedback = nullptr;
    float scales[2] = {1.0f, 1.0f};
    int yOffsets[2] = {0, 0};
    float multiplier = 1.0f;
    std::vector<std::string> calls;

    void Draw() override {}
    GSTexture* GetOutput(int circuit, float& scale, int& y_offset) override {
        calls.push_back("GetOutput " + std::to_string(circuit));
        const int i = circuit < 0 ? 0 : circuit;
        scale = scales[i];
        y_offset = yOffsets[i];
        return circuit < 0 ? shared : outputs[circuit];
    }
    GSTexture* GetFeedbackOutput(float& scale) override {
        calls.push_back("GetFeedbackOutput");
        scale = 1.0f;
        return feedback;
    }
    float GetUpscaleMultiplier() override { return multiplier; }
};

// What a test changes of the process-wide options and display state, put back afterwards.
struct GlobalsGuard {
    GSOptions config = GSConfig;
    u8 aspect = EmuConfig.CurrentAspectRatio;
    float custom = EmuConfig.CurrentCustomAspectRatio;
    ~GlobalsGuard() {
        GSConfig = config;
        EmuConfig.CurrentAspectRatio = aspect;
        EmuConfig.CurrentCustomAspectRatio = custom;
        GSSetDisplayAlignment(GSDisplayAlignment::Center);
        GSSetInternalFPSMethodForTesting(-1);
        GSSetScreenshotSaverForTesting(nullptr);
        GSSetSnapshotTimeForTesting(nullptr);
        Common::Timer::SetClockForTests(nullptr);
        GSRenderer::s_last_gpu_reset_time = 0;
    }
};

// A renderer on the presenting device, with its own privileged registers. `owned` makes the library
// own both, as the open step leaves them (needed where the library may close itself).
template <class R = ScriptedRenderer>
struct Stage {
    GlobalsGuard globals;
    alignas(16) GSPrivRegSet regs{};
    PresentDevice* device = nullptr;
    R* renderer = nullptr;
    std::unique_ptr<R> local;

    explicit Stage(bool owned = false) {
        g_gs_device = std::make_unique<PresentDevice>();
        device = static_cast<PresentDevice*>(g_gs_device.get());
        if (owned) {
            g_gs_renderer = std::make_unique<R>();
            renderer = static_cast<R*>(g_gs_renderer.get());
        } else {
            local = std::make_unique<R>();
            renderer = local.get();
        }
        renderer->m_priv_regs = &regs;
    }
    ~Stage() {
        for (GSTexture* t : textures)
            device->Recycle(t);
        local.reset();
        g_gs_renderer.reset();
        g_gs_device.reset();
    }

    std::vector<GSTexture*> textures;
    GSTexture* Tex(int w, int h) {
        GSTexture* t = device->CreateRenderTarget(w, h, GSTexture::Format::Color, false);
        textures.push_back(t);
        return t;
    }

    // Circuit i (0 or 1) shown at rect from the frame buffer's rect.
    void Circuit(int i, const GSVector4i& screen, const GSVector4i& source) {
        GSPCRTCRegs::ReadCircuit& c = renderer->m_read_circuits.circuits[i];
        c.enabled = true;
        c.screen_rect = screen;
        c.source_rect = source;
    }
};

}  // namespace rendkit
