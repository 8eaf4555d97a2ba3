// The library's three exports. Until the renderer behind it exists the table is not handed out: the
// program then reports that the library has no version-4 table and keeps its CPU rasterizer.
#include "zorvex-gs/zorvexgs_api.h"

#define ZORVEXGS_EXPORT __attribute__((visibility("default")))

extern "C" {

ZORVEXGS_EXPORT const ZorvexGsApi* zorvexgs_get_api(int version) {
    (void)version;
    return nullptr;
}

ZORVEXGS_EXPORT void zorvexgs_set_aspect(int mode) {
    (void)mode;
}

ZORVEXGS_EXPORT void zorvexgs_set_options(const char* text) {
    (void)text;
}

}  // extern "C"
