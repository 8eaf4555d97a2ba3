// Names of the GS code's values for statistics texts and messages.
#pragma once

#include "GS/GSPerfMon.h"

class GSUtil {
public:
    // "" for a counter without a name (the device's three, and any index past the set), so that a
    // "%s" never meets a null pointer.
    static const char* GetPerfMonCounterName(GSPerfMon::counter_t counter, bool hardware = true);
    static const char* GetPSMName(int psm);
    static bool IsValidPSM(int psm);
};
