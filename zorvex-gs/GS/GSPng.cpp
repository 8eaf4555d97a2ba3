#include "GS/GSPng.h"

bool GSPng::Save(Format, const std::string&, const u8*, int, int, int, int, bool) { return false; }
