// Texture shuffles drawn in bands. Until they are built no band is accumulated, so none is pending.
#include "GS/Renderers/HW/GSRendererHW.h"

void GSRendererHW::FixSplitTextureShuffleState() { m_split_shuffle = SplitTextureShuffle{}; }
