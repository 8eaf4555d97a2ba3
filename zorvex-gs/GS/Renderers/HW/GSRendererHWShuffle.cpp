// Texture shuffle detection. Until it is built no draw is a texture shuffle.
#include "GS/Renderers/HW/GSRendererHW.h"

void GSRendererHW::DetectTextureShuffle() { m_current_shuffle = TextureShuffleInfo{}; }
