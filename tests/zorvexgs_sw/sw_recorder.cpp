/*
 * Appends scanline and edge callbacks, in call order, to one shared static list that nothing here
 * empties; the fourth field is 0 for scanlines, position.u[0] for edges.
 */
#include "tests/zorvexgs_sw/sw_rig.h"

namespace swtest {

std::vector<Entry>& Recorded() {
    static std::vector<Entry> entries;
    return entries;
}
void RecordSetup(const GSVertexSW*, const u16*, const GSVertexSW&, GSScanlineLocalData&) {}
void RecordScanline(int pixels, int left, int top, const GSVertexSW&, GSScanlineLocalData&) {
    Recorded().push_back({left, top, pixels, 0});
}
void RecordEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData&) {
    Recorded().push_back({left, top, pixels, scan.position.u[0]});
}

}  // namespace swtest
