// Channel shuffles. Until they are built no draw starts or continues a channel-shuffle run.
#include "GS/Renderers/HW/GSRendererHW.h"

bool GSRendererHW::IsPossibleChannelShuffle() const { return false; }

bool GSRendererHW::NextDrawMatchesShuffle() const { return false; }

bool GSRendererHW::TestChannelShuffle(Target*) { return false; }

bool GSRendererHW::ChannelsSharedTEX0FRAME() { return false; }
