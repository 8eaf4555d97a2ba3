// The renderer that runs the GS command stream through the state machine and draws nothing.
#pragma once

#include "GS/Renderers/Common/GSRenderer.h"

class GSRendererNull final : public GSRenderer {
public:
    GSRendererNull() = default;
    ~GSRendererNull() override = default;

    void Draw() override;
    GSTexture* GetOutput(int circuit, float& scale, int& y_offset) override;
    void VSync(u32 field, bool registers_written, bool idle_frame) override;
};
