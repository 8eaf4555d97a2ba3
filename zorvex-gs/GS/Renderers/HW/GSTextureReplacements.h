// Replacement textures of the hardware renderer. There is no replacement worker or map yet: the
// calls the open, close and reconfiguration steps make have nothing to stop, reload or apply.
#pragma once

#include "GS/ZorvexConfigGS.h"

namespace GSTextureReplacements {
inline void Shutdown() {}
inline void GameChanged() {}
inline void UpdateConfig(GSOptions& /*old*/) {}
inline void ReloadReplacementMap() {}
}  // namespace GSTextureReplacements
