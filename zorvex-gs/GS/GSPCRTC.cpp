/*
 * Turns the display registers of two read circuits into rectangles: where each one reads in the
 * frame buffer and where its picture lands on the screen. Reset rebuilds both circuits from the
 * registers, with both rectangles starting at 0,0. CheckSameSource must run before
 * CalculateFramebufferOffset, which reads its shared_source result, and CalculateDisplayOffset
 * moves the screen rectangles that the frame buffer step then uses to detect wrapping at 2048. The
 * offset steps add to the rectangles in place, so each belongs once after a Reset. The size and
 * resolution queries read whatever state those steps have left.
 */
#include "GS/GSPCRTC.h"

#include "GS/GS.h"
#include "GS/GSLocalMemory.h"
#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

// The row is the GSVideoMode value minus one. RowOf checks against a fixed count of 6, so a new
// row needs that bound and all three tables changed together.
const int GSPCRTCRegs::VideoModeOffsets[6][4] = {
    {640, 224, 642, 25}, {640, 256, 676, 36}, {640, 480, 276, 34},
    {720, 480, 232, 35}, {1280, 720, 302, 24}, {1920, 540, 238, 40},
};
const int GSPCRTCRegs::VideoModeOffsetsOverscan[6][4] = {
    {711, 240, 498, 17}, {711, 288, 532, 21}, {640, 480, 276, 34},
    {720, 480, 232, 35}, {1280, 720, 302, 24}, {1920, 540, 238, 40},
};
// Divisors are stored minus one: a 3 in the first column means four video clocks per output pixel.
const int GSPCRTCRegs::VideoModeDividers[6][4] = {
    {3, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
};

namespace {

// The option flags the circuits read, by number: the set has no other way to reach them.
constexpr int kFlagAlignReadCircuits = 4;
constexpr int kFlagApplyDisplayOffsets = 6;
constexpr int kFlagIncludeOverscan = 7;
constexpr u8 kDeinterlaceOff = 1;

// These helpers read GSConfig at every call, so a setting changed between two steps takes effect
// from the later step on.
bool AlignReadCircuits() { return GSConfig.GetFlag(kFlagAlignReadCircuits); }
bool ApplyDisplayOffsets() { return GSConfig.GetFlag(kFlagApplyDisplayOffsets); }
bool IncludeOverscan() { return GSConfig.GetFlag(kFlagIncludeOverscan); }
bool DeinterlaceOff() { return GSConfig.InterlaceMode == kDeinterlaceOff; }

// -1 asks GSIsHardwareRenderer, 0 forces the software paths and a positive value forces the
// hardware ones.
int s_hardware_for_testing = -1;
bool HardwareRenderer() { return s_hardware_for_testing < 0 ? GSIsHardwareRenderer() : s_hardware_for_testing != 0; }

std::atomic<bool> s_unknown_mode_reported{false};

// Both pointers refer to static tables, so a ModeRow can be returned and copied freely.
struct ModeRow {
    const int* size_origin;  // width, height, x origin, y origin of the table in use
    // NearestToZeroOffset measures against this row, so the choice of the nearer circuit doesn't
    // depend on the overscan option.
    const int* plain;        // the same from the table without overscan
    int div_x, div_y;
};

// A mode the tables do not know (SMODE1.CMOD 1, or a mode past the last row) reads NTSC's row with
// one output pixel per two video clocks, the timing a renderer opened on such a mode starts with.
// Reading the table with the row -1 would take whatever lies before it.
ModeRow RowOf(int mode_row, bool overscan) {
    if (mode_row >= 0 && mode_row < 6) {
        const int* t = overscan ? GSPCRTCRegs::VideoModeOffsetsOverscan[mode_row] : GSPCRTCRegs::VideoModeOffsets[mode_row];
        return {t, GSPCRTCRegs::VideoModeOffsets[mode_row], GSPCRTCRegs::VideoModeDividers[mode_row][0],
                GSPCRTCRegs::VideoModeDividers[mode_row][1]};
    }
    // exchange returns the old value, so the warning appears once per process, whichever mode
    // triggers it. Relaxed order is enough because the flag guards no other data.
    if (!s_unknown_mode_reported.exchange(true, std::memory_order_relaxed))
        Log::Writef(LOGLEVEL_WARNING, Color_Default,
                    "GS: the display circuits have no timings for video mode %d; NTSC's are used\n", mode_row + 1);
    const int* t = overscan ? GSPCRTCRegs::VideoModeOffsetsOverscan[0] : GSPCRTCRegs::VideoModeOffsets[0];
    return {t, GSPCRTCRegs::VideoModeOffsets[0], 1, 0};
}

// An all-zero rectangle isn't treated as empty: joined with {64, 32, 704, 480} it gives {0, 0,
// 704, 480}. Callers that want to leave out a disabled circuit must do so themselves.
GSVector4i Union(const GSVector4i& a, const GSVector4i& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

void Move(GSVector4i& r, int dx, int dy) {
    r.x += dx;
    r.z += dx;
    r.y += dy;
    r.w += dy;
}

// Down to a multiple of a page dimension (a power of two), also for negative values.
int PageFloor(int v, int page) { return page > 0 ? v & ~(page - 1) : v; }

}  // namespace

void GSPCRTCRegs::SetHardwareRendererForTesting(int hardware) { s_hardware_for_testing = hardware; }

// A mode value of 0 gives row -1, which RowOf answers with its fallback and IsAnalogue with false.
void GSPCRTCRegs::SetVideoMode(GSVideoMode mode) { mode_row = static_cast<int>(mode) - 1; }

// Needs mode_row to be set already, because IsAnalogue decides whether interlacing and alternating
// fields count. It must also run before SetRects, which reads these flags and may switch a circuit
// off again.
void GSPCRTCRegs::EnableDisplays(GSRegPMODE pmode, GSRegSMODE2 smode2, bool alternating) {
    circuits[0].enabled = pmode.EN1;
    circuits[1].enabled = pmode.EN2;
    interlaced = smode2.INT && IsAnalogue();
    ffmd = smode2.FFMD;
    field_alternates = alternating && IsAnalogue();
}

void GSPCRTCRegs::SetRects(int circuit, GSRegDISPLAY display, GSRegDISPFB dispfb) {
    ReadCircuit& rc = circuits[circuit];
    // The fields still hold the previous values here. Saving them after the assignments below
    // would make the old and new DBY always equal, and CalculateFramebufferOffset could no longer
    // tell which circuit moved.
    GSRegDISPFB last(rc.last_dispfb);
    last.FBP = static_cast<u32>(rc.fbp);
    last.FBW = static_cast<u32>(rc.fbw);
    last.PSM = static_cast<u32>(rc.psm);
    last.DBX = static_cast<u32>(rc.dbx);
    last.DBY = static_cast<u32>(rc.dby);
    rc.last_dispfb = last.U64;

    rc.fbp = static_cast<int>(dispfb.FBP);
    rc.fbw = static_cast<int>(dispfb.FBW);
    rc.psm = static_cast<int>(dispfb.PSM);
    rc.dbx = static_cast<int>(dispfb.DBX);
    rc.dby = static_cast<int>(dispfb.DBY);

    if (display.DW == 0 && display.DH == 0 && display.MAGH == 0 && dispfb.FBW == 0) {
        rc.enabled = false;
        // The offset steps that follow move both circuits' rectangles every frame; starting an
        // empty circuit from nothing keeps it where a circuit never set up is, instead of letting
        // it walk a few lines further each frame.
        rc.screen_rect = GSVector4i();
        rc.source_rect = GSVector4i();
        return;
    }

    const ModeRow row = RowOf(mode_row, false);
    // Sizes and magnifications are held minus one. DW 2559 and MAGH 3 give 2560 clocks at 4 per
    // pixel, a source width of 640.
    const int dw = static_cast<int>(display.DW) + 1, dh = static_cast<int>(display.DH) + 1;
    const int magh = static_cast<int>(display.MAGH) + 1, magv = static_cast<int>(display.MAGV) + 1;
    rc.zoom = {magh, magv};
    rc.last_source_origin = rc.source_origin;
    rc.source_origin = {rc.dbx, rc.dby};

    int h = dh / magv;
    // Each field reads half of the lines here, rounded up: 448 lines become 224, and 225 become
    // 113.
    if (ffmd && interlaced)
        h = (h + 1) / 2;
    rc.source_rect = GSVector4i(0, 0, dw / magh, h);

    const bool absolute = ApplyDisplayOffsets();
    // The mode's divisor sets the screen width. With 2560 clocks, a divisor of 4 and a
    // magnification of 5, absolute placement keeps 640 pixels, while relative placement takes the
    // smaller 2560 / 5 = 512.
    int width = dw / (row.div_x + 1);
    if (!absolute)
        width = std::min(width, dw / magh);
    int height = dh / (row.div_y + 1);
    if (!absolute)
        height = std::min(height, dh / magv);
    // When fields alternate without interlaced output, a picture of 224 lines is given 448 on
    // screen, unless deinterlacing is off.
    if (field_alternates && !interlaced && !DeinterlaceOff())
        height *= 2;
    rc.screen_rect = GSVector4i(0, 0, width, height);
    rc.crt_position = {static_cast<int>(display.DX), static_cast<int>(display.DY)};
}

// DBX and DBY are left out on purpose of the comparison: two circuits reading different spots of
// one buffer still share a source.
void GSPCRTCRegs::CheckSameSource() {
    const ReadCircuit& a = circuits[0];
    const ReadCircuit& b = circuits[1];
    shared_source = a.enabled && b.enabled && a.fbp == b.fbp && a.fbw == b.fbw &&
                    GSUtil::HasCompatibleBits(static_cast<u32>(a.psm), static_cast<u32>(b.psm));
}

// Returns a circuit index for each axis, not a position, so x and y may name different circuits. A
// tie picks circuit 1, and a single enabled circuit is chosen for both axes.
GSVector2i GSPCRTCRegs::NearestToZeroOffset() const {
    if (!circuits[0].enabled)
        return {1, 1};
    if (!circuits[1].enabled)
        return {0, 0};
    const ModeRow row = RowOf(mode_row, false);
    const int ox = row.plain[2];
    // The y origin is doubled for interlaced modes, so NTSC's 25 becomes 50 before it is compared
    // with DY.
    const int oy = interlaced ? row.plain[3] * 2 : row.plain[3];
    const GSVector2i& p1 = circuits[0].crt_position;
    const GSVector2i& p2 = circuits[1].crt_position;
    return {std::abs(p1.x - ox) >= std::abs(p2.x - ox) ? 1 : 0, std::abs(p1.y - oy) >= std::abs(p2.y - oy) ? 1 : 0};
}

void GSPCRTCRegs::CalculateDisplayOffset(bool masked) {
    const ModeRow row = RowOf(mode_row, IncludeOverscan());
    const int ox = row.size_origin[2];
    const int oy = interlaced ? row.size_origin[3] * 2 : row.size_origin[3];
    const int sx = row.div_x + 1, sy = row.div_y + 1;
    const bool both = circuits[0].enabled && circuits[1].enabled;
    const bool smooth = AlignReadCircuits() && !masked;

    int& dy1 = circuits[0].crt_position.y;
    int& dy2 = circuits[1].crt_position.y;
    // The references write to crt_position itself, so NearestToZeroOffset and the differences
    // below see the smoothed value: 50 and 52 both become 50.
    if (both && smooth && std::abs(dy1 - dy2) <= 3)
        dy1 = dy2 = std::min(dy1, dy2);

    if (!ApplyDisplayOffsets()) {
        int odd[2] = {0, 0};
        for (int i = 0; i < 2; i++) {
            ReadCircuit& rc = circuits[i];
            if (!rc.enabled)
                continue;
            // The offset is in output lines. With DY 53, an origin of 50 and a divisor of 1, t is
            // 3 and the circuit moves down one line now; odd[] remembers that line so later moves
            // can take it out.
            const int t = (rc.crt_position.y - oy) / sy;
            if (t <= 4) {
                odd[i] = t % 2;
                Move(rc.screen_rect, 0, odd[i]);
            }
        }
        const GSVector2i near = NearestToZeroOffset();
        if (both) {
            const int far_x = 1 - near.x, far_y = 1 - near.y;
            // Only the distance between the circuits matters in this mode. DX 642 and 682 with a
            // divisor of 4 put the far circuit 10 pixels to the right of the near one.
            const int xdiff = (circuits[far_x].crt_position.x - circuits[near.x].crt_position.x) / sx;
            const int ydiff = (circuits[far_y].crt_position.y - circuits[near.y].crt_position.y) / sy;
            if (!(smooth && xdiff <= 3))
                Move(circuits[far_x].screen_rect, xdiff, 0);
            // The far circuit already carries its odd line, so subtracting it leaves the rectangle
            // exactly ydiff lines down at this point.
            if (!(smooth && ydiff <= 3))
                Move(circuits[far_y].screen_rect, 0, ydiff - odd[far_y]);
        }
        // For the near circuit this completes the small offset: with t at 3, the one line moved
        // above plus two here make three. Offsets above 4 lines are not applied.
        const int t = (circuits[near.y].crt_position.y - oy) / sy;
        if (t != 0 && t <= 4)
            for (int i = 0; i < 2; i++)
                Move(circuits[i].screen_rect, 0, t - odd[i]);
        return;
    }

    // Absolute placement moves each circuit by its own distance from the mode's origin: DX 682
    // against 642 with a divisor of 4 gives 10 pixels.
    for (ReadCircuit& rc : circuits)
        Move(rc.screen_rect, (rc.crt_position.x - ox) / sx, (rc.crt_position.y - oy) / sy);
    if (both && AlignReadCircuits()) {
        const GSVector2i near = NearestToZeroOffset();
        GSVector4i& fx = circuits[1 - near.x].screen_rect;
        const GSVector4i& nx = circuits[near.x].screen_rect;
        const int dx = fx.x - nx.x;
        // A gap of one to three pixels is closed by shifting both edges, so the width stays the
        // same: a left edge at 12 beside one at 10 moves to 10.
        if (dx >= 1 && dx <= 3) {
            fx.x = nx.x;
            fx.z -= dx;
        }
        // The near circuit is looked up separately for the vertical axis and may not be the one
        // used for x.
        GSVector4i& fy = circuits[1 - near.y].screen_rect;
        const GSVector4i& ny = circuits[near.y].screen_rect;
        const int dy = fy.y - ny.y;
        if (dy >= 1 && dy <= 3) {
            fy.y = ny.y;
            fy.w -= dy;
        }
    }
}

void GSPCRTCRegs::CalculateFramebufferOffset(bool masked, GSRegDISPFB dispfb1, GSRegDISPFB dispfb2) {
    const bool aligned = AlignReadCircuits() && shared_source && !masked;
    for (ReadCircuit& rc : circuits) {
        // Coordinates wrap at 2048. An origin of 2000 with a right screen edge of 640 reaches
        // 2640, so the origin becomes -48; negative origins are therefore normal from here on.
        if (rc.source_origin.x + rc.screen_rect.z > 2048)
            rc.source_origin.x -= 2048;
        if (rc.source_origin.y + rc.screen_rect.w > 2048)
            rc.source_origin.y -= 2048;
    }
    ReadCircuit& c1 = circuits[0];
    ReadCircuit& c2 = circuits[1];
    // Origins one pixel apart are merged before the move below applies them, so both source
    // rectangles start in the same column.
    if (aligned && std::abs(c1.source_origin.x - c2.source_origin.x) == 1 && c1.screen_rect.x == c2.screen_rect.x)
        c1.source_origin.x = c2.source_origin.x = std::min(c1.source_origin.x, c2.source_origin.x);
    for (ReadCircuit& rc : circuits)
        Move(rc.source_rect, rc.source_origin.x, rc.source_origin.y);

    const int ydiff = c2.source_origin.y - c1.source_origin.y;
    if (!aligned || ydiff < -1 || ydiff > 1)
        return;
    // An unchanged DBY marks the circuit that stays put, and the one that changed is lined up with
    // it. The arguments must be the register values last given to SetRects, or the comparison with
    // last_dispfb means nothing.
    const bool kept1 = dispfb1.DBY == GSRegDISPFB(c1.last_dispfb).DBY;
    const bool kept2 = dispfb2.DBY == GSRegDISPFB(c2.last_dispfb).DBY;
    ReadCircuit* kept;
    ReadCircuit* moved;
    if (kept1 != kept2) {
        kept = kept1 ? &c1 : &c2;
        moved = kept1 ? &c2 : &c1;
    } else {
        // The unsigned comparison ranks a negative, wrapped top as very large, hence below any
        // ordinary one. When the tops are equal, circuit 2 is the one moved.
        const bool second_lower = static_cast<u32>(c2.source_rect.y) >= static_cast<u32>(c1.source_rect.y);
        moved = second_lower ? &c2 : &c1;
        kept = second_lower ? &c1 : &c2;
    }
    const int d = kept->source_rect.y - moved->source_rect.y;
    if (d >= -4 && d <= 4) {
        // Both edges move by d, which keeps the height: with a kept top of 0, a rectangle covering
        // 1 to 225 becomes 0 to 224.
        moved->source_rect.w += d;
        moved->source_rect.y = kept->source_rect.y;
    }
}

// The order is fixed: the mode feeds EnableDisplays, and its flags feed SetRects.
void GSPCRTCRegs::Reset(GSVideoMode mode, bool alternating, const GSPrivRegSet& regs) {
    SetVideoMode(mode);
    EnableDisplays(GSRegPMODE(regs.PMODE), GSRegSMODE2(regs.SMODE2), alternating);
    SetRects(0, GSRegDISPLAY(regs.DISPLAY1), GSRegDISPFB(regs.DISPFB1));
    SetRects(1, GSRegDISPLAY(regs.DISPLAY2), GSRegDISPFB(regs.DISPFB2));
}

bool GSPCRTCRegs::IsAnalogue() const { return mode_row == 0 || mode_row == 1 || mode_row == 5; }

bool GSPCRTCRegs::FrameWrap() const {
    const GSVector4i u = Union(circuits[0].source_rect, circuits[1].source_rect);
    return u.z > 2047 || u.w > 2047;
}

// With display offsets applied, the result is the mode's full size. Otherwise it shrinks to the
// area the enabled circuits cover, and never exceeds the mode; if neither is enabled, the mode's
// size stands.
GSVector2i GSPCRTCRegs::GetResolution() const {
    const ModeRow row = RowOf(mode_row, IncludeOverscan());
    int width = row.size_origin[0];
    int height = row.size_origin[1];
    if (interlaced || field_alternates || DeinterlaceOff())
        height *= 2;
    if (ApplyDisplayOffsets())
        return {width, height};
    const ReadCircuit& a = circuits[0];
    const ReadCircuit& b = circuits[1];
    // A disabled circuit is kept out of the union, since its rectangle could stretch the result.
    if (a.enabled || b.enabled) {
        const GSVector4i r = a.enabled && b.enabled ? Union(a.screen_rect, b.screen_rect)
                             : a.enabled            ? a.screen_rect
                                                    : b.screen_rect;
        width = std::min(width, r.z - r.x);
        height = std::min(height, r.w - r.y);
    }
    return {width, height};
}

GSVector4i GSPCRTCRegs::GetFramebufferRect(int circuit) const {
    if (circuit < 0)
        return Union(circuits[0].source_rect, circuits[1].source_rect);
    return circuits[circuit].source_rect;
}

// The first enabled circuit decides, even when the two formats differ. The mask keeps the table
// index within 0 to 63.
int GSPCRTCRegs::GetFramebufferBitDepth() const {
    for (const ReadCircuit& rc : circuits)
        if (rc.enabled)
            return GSLocalMemory::m_psm[rc.psm & 63].bitsPerPixel;
    return 32;
}

// The height is the smaller of what the mode can show and what the source rectangle reaches. A
// negative circuit asks for one size covering both.
GSVector2i GSPCRTCRegs::GetFramebufferSize(int circuit) const {
    const ModeRow row = RowOf(mode_row, IncludeOverscan());
    const bool field_frame = ffmd && interlaced;
    int base = row.size_origin[1];
    if (!field_frame)
        base *= 2;
    auto top_of = [&](int top) { return field_frame ? (top - 1) / 2 : top; };

    if (circuit >= 0) {
        const ReadCircuit& rc = circuits[circuit];
        const GSVector4i& s = rc.source_rect;
        // Without wrapping, the size counts from coordinate 0 and so includes the offset. For a
        // rectangle from 2000 to 2640 only its extent counts, giving 640.
        const int width = s.z > 2047 ? s.z - s.x : s.z;
        const int cap = s.w > 2047 ? s.w - s.y : s.w;
        const int top = top_of(rc.screen_rect.y);
        // The lower bound of 1 prevents a division by zero if the zoom is still 0.
        return {width, std::min((base + s.y) / std::max(rc.zoom.y, 1) - top, cap)};
    }

    const ReadCircuit& a = circuits[0];
    const ReadCircuit& b = circuits[1];
    const bool hw = HardwareRenderer();
    const GSVector4i u = Union(a.source_rect, b.source_rect);
    int width = u.z;
    // For a right edge of 2640, hardware keeps the 592 pixels past the wrap, while software
    // subtracts the larger left edge: with 2000 that leaves 640.
    if (u.z > 2047)
        width -= hw ? 2048 : std::max(a.source_rect.x, b.source_rect.x);
    int cap = u.w;
    if (u.w > 2047)
        cap -= hw ? 2048 : std::max(a.source_rect.y, b.source_rect.y);
    else
        base += u.y;
    // The smaller zoom is used because it yields the greater height, enough for both circuits.
    const int zy = std::max(std::min(a.zoom.y, b.zoom.y), 1);
    const int top = top_of(std::min(a.screen_rect.y, b.screen_rect.y));
    if (hw) {
        width += std::max(a.source_origin.x, b.source_origin.x);
        cap += std::max(a.source_origin.y, b.source_origin.y);
    }
    return {width, std::min(base / zy - top, cap)};
}

// Software rendering shifts source rectangles towards 0 by whole pages, keeping the offset inside
// the page. Hardware rendering only rewrites a single circuit that wraps.
void GSPCRTCRegs::RemoveFramebufferOffset(int circuit) {
    const bool hw = HardwareRenderer();
    if (circuit >= 0) {
        ReadCircuit& rc = circuits[circuit];
        GSVector4i& s = rc.source_rect;
        if (hw) {
            if (s.z > 2047) {
                // For a source from 2000 to 2640, the first 48 columns lie before the wrap. The
                // screen rectangle moves right by 48 and the source becomes 0 to 592.
                const int d = 2048 - s.x;
                rc.screen_rect.x += d;
                rc.screen_rect.z += d;
                s.z -= 2048;
                s.x = 0;
            }
            if (s.w > 2047) {
                const int d = 2048 - s.y;
                rc.screen_rect.y += d;
                rc.screen_rect.w += d;
                s.w -= 2048;
                s.y = 0;
            }
            return;
        }
        const GSVector2i page = GSLocalMemory::m_psm[rc.psm & 63].pageSize;
        Move(s, -PageFloor(s.x, page.x), -PageFloor(s.y, page.y));
        return;
    }
    if (hw)
        return;
    // Both circuits get the same shift, taken from their joint top left corner, so their position
    // relative to each other is preserved. Circuit 2's format supplies the page size for both.
    const GSVector4i u = Union(circuits[0].source_rect, circuits[1].source_rect);
    const GSVector2i page = GSLocalMemory::m_psm[circuits[1].psm & 63].pageSize;
    const int dx = PageFloor(u.x, page.x), dy = PageFloor(u.y, page.y);
    for (ReadCircuit& rc : circuits)
        Move(rc.source_rect, -dx, -dy);
}
