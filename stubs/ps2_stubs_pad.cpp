// The first pad library: a model of two ports (only port 0, slot 0 has a controller) whose mode
// requests complete at once, and scePadRead's 32-byte record from an injected state, the runtime's pad
// backend or, without a runtime, the host devices read directly. Vibration and the rest are accepted
// and ignored. All of it runs on "GameThread"; the override state may be set from any thread.
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_pad.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "host/host.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_stubs {
namespace {

// Answers guest pad calls from a small per-port model. Opening a port makes it usable, mode calls
// change its flags and queue a one-time state, and a read copies those flags, gathers buttons and
// sticks, builds the record and keeps a copy for the debug snapshot. Buttons are active-low
// throughout: 0xFFFF is nothing pressed, and a clear bit is a pressed button. One mutex guards the
// ports and another the injected state; they are taken one after the other, not nested, so no lock
// order has to be kept.
struct PadPortState {
    uint8_t open = 0;
    uint8_t analog = 0;
    uint8_t pressure = 0;
    // This flag and the next record the source of the last read; both zero after a read means the
    // host devices supplied it.
    uint8_t fromOverride = 0;
    uint8_t fromBackend = 0;
    uint8_t hasData = 0;
    // Filters the pressure bytes of the record only; the button bits themselves pass through
    // unmasked.
    uint16_t buttonMask = 0xFFFF;
    // Guest address given at open. It is stored and handed back, while scePadRead writes to the
    // address in its own arguments.
    uint32_t dmaAddress = 0;
    int32_t requestState = 0;
    // State that the next scePadGetState on port 0 returns once; zero means nothing is queued and
    // the port reads as stable.
    int32_t pendingState = 0;
    // This field and those after it describe the last successful read. They survive closing and
    // reopening the port and are cleared by resetPorts.
    uint16_t lastButtons = 0xFFFF;
    uint8_t lastSticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t lastRecord[32] = {};
    uint32_t readCount = 0;
    uint32_t lastBufferAddress = 0;
};

// The defaults are a neutral pad: no button pressed and both sticks at centre. The order of the
// sticks matches bytes 4..7 of the record, so they can be copied as a block.
struct PadOverrideState {
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // right X, right Y, left X, left Y
};

// Guards g_padPorts. It is not recursive, so helpers that lock it, such as resetPorts, must not be
// called with it held.
std::mutex g_padStateMutex;
PadPortState g_padPorts[2];
std::mutex g_padOverrideMutex;
PadOverrideState g_padOverrideState;
// Guarded by g_padOverrideMutex together with the state, so a reader can't see the flag set with a
// half-written state.
bool g_padOverrideEnabled = false;
std::atomic<int> g_padReadLogCount{0};
std::atomic<uint32_t> g_padFrameCount{0};
// Starts at -2, which is neither a gamepad index nor the -1 for none, so the first search reports
// its result either way.
int g_lastReportedGamepad = -2;
constexpr int kPadReadLogLimit = 48;

// The port and slot are arguments 0 and 1 of the guest call, so these helpers fit only calls with
// that layout.
uint32_t port(const R5900Context* ctx) { return argU32(ctx, 0); }
uint32_t slot(const R5900Context* ctx) { return argU32(ctx, 1); }
// The comparison is unsigned, so a negative port from the guest becomes a large number and is
// rejected before it can index g_padPorts.
bool valid(const R5900Context* ctx) { return port(ctx) <= 1 && slot(ctx) == 0; }

// The caller holds g_padStateMutex.
PadPortState* openPort(const R5900Context* ctx) {
    // Null covers both a bad port or slot and a port not yet opened; callers that must tell these
    // apart use valid instead.
    if (!valid(ctx)) return nullptr;
    PadPortState& p = g_padPorts[port(ctx)];
    return p.open ? &p : nullptr;
}

// Returns both ports to closed with default modes and drops the last-read data. The injected
// state, the log count and the frame counter are left alone.
void resetPorts() {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    for (PadPortState& p : g_padPorts) p = PadPortState{};
}

// A mode request completes at once: the next state query on port 0 reports it once.
void completeRequest(PadPortState& p) {
    // Clearing this also drops a busy value set earlier through scePadSetReqState.
    p.requestState = 0;
    p.pendingState = 5;
}

// Takes the lowest available index from 0 to 3, or -1. It is called on reads, so it logs only when
// the answer differs from the last one reported.
int findFirstGamepad() {
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        if (host::IsGamepadAvailable(i)) {
            found = i;
            break;
        }
    }
    if (found >= 0 && found != g_lastReportedGamepad) {
        g_lastReportedGamepad = found;
        std::cerr << "[pad] gamepad " << found << ": " << host::GetGamepadName(found) << std::endl;
    } else if (found < 0 && g_lastReportedGamepad != -1) {
        g_lastReportedGamepad = -1;
        std::cerr << "[pad] no gamepad seen (keyboard only)" << std::endl;
    }
    return found;
}

// Pairs a host button or key code with the record bit that is cleared while it is held.
struct ButtonBit {
    int input;
    uint16_t bit;
};

// Input 14 has no entry, so that button has no effect on the guest.
constexpr ButtonBit kGamepadBits[] = {
    {1, 0x0010}, {2, 0x0020}, {3, 0x0040}, {4, 0x0080}, {5, 0x1000}, {6, 0x2000}, {7, 0x4000}, {8, 0x8000},
    {9, 0x0400}, {10, 0x0100}, {11, 0x0800}, {12, 0x0200}, {13, 0x0001}, {15, 0x0008}, {16, 0x0002}, {17, 0x0004},
};

// The letter keys Z, X, C and V act as square, cross, circle and triangle; Q and E are L1 and R1,
// and 1 and 3 are L2 and R2.
constexpr ButtonBit kKeyBits[] = {
    {host::KEY_UP, 0x0010},   {host::KEY_DOWN, 0x0040},        {host::KEY_LEFT, 0x0080},
    {host::KEY_RIGHT, 0x0020}, {host::KEY_Z, 0x8000},          {host::KEY_X, 0x4000},
    {host::KEY_C, 0x2000},    {host::KEY_V, 0x1000},           {host::KEY_Q, 0x0400},
    {host::KEY_E, 0x0800},    {host::KEY_ONE, 0x0100},         {host::KEY_THREE, 0x0200},
    {host::KEY_ENTER, 0x0008}, {host::KEY_RIGHT_SHIFT, 0x0001}, {host::KEY_LEFT_CONTROL, 0x0002},
    {host::KEY_RIGHT_CONTROL, 0x0004},
};

uint8_t axisByte(float v) {
    // Clamps first, so the result fits a byte: -1 gives 0, 1 gives 255, and 0 gives 127.5, which
    // rounds away from zero to 128, the same 0x80 used for a centred stick.
    return static_cast<uint8_t>(std::lround((std::fmin(std::fmax(v, -1.0f), 1.0f) + 1.0f) * 127.5f));
}

// The host's devices read directly, for a pad library used without a runtime.
void readHostDevices(bool analog, uint16_t& buttons, uint8_t* sticks) {
    buttons = 0xFFFF;
    std::memset(sticks, 0x80, 4);
    // The neutral values are already written, so without a window the caller gets an idle pad
    // instead of uninitialised data.
    if (!host::IsWindowReady()) return;
    if (const int g = findFirstGamepad(); g >= 0) {
        for (const ButtonBit& b : kGamepadBits) {
            if (host::IsGamepadButtonDown(g, b.input)) buttons &= static_cast<uint16_t>(~b.bit);
        }
        // Host axes 0 and 1 are stored after axes 2 and 3 because the record holds the right stick
        // before the left.
        sticks[2] = axisByte(host::GetGamepadAxisMovement(g, 0));
        sticks[3] = axisByte(host::GetGamepadAxisMovement(g, 1));
        sticks[0] = axisByte(host::GetGamepadAxisMovement(g, 2));
        sticks[1] = axisByte(host::GetGamepadAxisMovement(g, 3));
    }
    // Keys clear bits in the same mask as the gamepad, so either device can press a button and
    // neither can release what the other holds.
    for (const ButtonBit& b : kKeyBits) {
        if (host::IsKeyDown(b.input)) buttons &= static_cast<uint16_t>(~b.bit);
    }
    // The analog flag gates only the WASD stick; gamepad axes were already stored and go through
    // in digital mode too.
    if (!analog) return;
    const bool w = host::IsKeyDown(host::KEY_W), a = host::IsKeyDown(host::KEY_A);
    const bool s = host::IsKeyDown(host::KEY_S), d = host::IsKeyDown(host::KEY_D);
    const float x = (d ? 1.0f : 0.0f) - (a ? 1.0f : 0.0f);
    // Up is negative. Opposite keys cancel on both axes, so W with S gives 0 here just as A with D
    // gives 0 for x.
    const float y = w && !s ? -1.0f : (s && !w ? 1.0f : 0.0f);
    // Overwrites the gamepad's left stick only when a direction is held. W alone gives x = 128 and
    // y = 0.
    if (x != 0.0f || y != 0.0f) {
        sticks[2] = static_cast<uint8_t>(std::lroundf((x + 1.0f) * 127.5f));
        sticks[3] = static_cast<uint8_t>(std::lroundf((y + 1.0f) * 127.5f));
    }
}

// Pressure bytes 8..19 of the record: right, left, up, down, triangle, circle, cross, square, L1, L2,
// R1, R2.
constexpr uint16_t kPressureOrder[12] = {0x0020, 0x0080, 0x0010, 0x0040, 0x1000, 0x2000,
                                         0x4000, 0x8000, 0x0400, 0x0100, 0x0800, 0x0200};

// Writes a fixed 32-byte text field to the guest buffer in argument 1, returning 0, or -1 if that
// range can't be resolved.
void writeIntToStr(uint8_t* rdram, R5900Context* ctx, const char* text) {
    uint8_t* out = resolveGuestRange(rdram, argU32(ctx, 1), 32);
    if (!out) {
        setReturnS32(ctx, -1);
        return;
    }
    std::memset(out, 0, 32);
    // Copying at most 31 bytes over the cleared field keeps a terminating zero whatever the length
    // of the text.
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), 31));
    setReturnS32(ctx, 0);
}

}  // namespace

void scePadInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnS32(ctx, 1);
}
void scePadInit2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnS32(ctx, 1);
}
void scePadEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnS32(ctx, 1);
}

void scePadPortOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t address = argU32(ctx, 2);
    uint8_t* record = address ? resolveGuestRange(rdram, address, 32) : nullptr;
    // A zero address is accepted and just means there is no buffer to clear; a nonzero one must
    // resolve to 32 bytes or the open fails with the port unchanged.
    if (!valid(ctx) || (address != 0 && !record)) {
        setReturnS32(ctx, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        PadPortState& p = g_padPorts[port(ctx)];
        // Opening again restarts the port in digital mode without pressure and drops any queued
        // state, so the guest must repeat its mode requests.
        p.open = 1;
        p.analog = 0;
        p.pressure = 0;
        p.buttonMask = 0xFFFF;
        p.dmaAddress = address;
        p.requestState = 0;
        p.pendingState = 0;
    }
    if (record) std::memset(record, 0, 32);
    setReturnS32(ctx, 1);
}

void scePadPortClose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    if (!valid(ctx)) {
        setReturnS32(ctx, 0);
        return;
    }
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState& p = g_padPorts[port(ctx)];
    // The button mask, DMA address and analog flag stay until the next open, so queries that check
    // only valid still return the old mask and address. Closing a port that isn't open also
    // returns 1.
    p.open = 0;
    p.pressure = 0;
    p.requestState = 0;
    p.pendingState = 0;
    setReturnS32(ctx, 1);
}

// Takes the model's flags, picks one input source, builds the record locally and then publishes it
// to the guest and to the port. Returns 32, the record size, or 0 on failure.
void scePadRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, 2);
    uint8_t* record = resolveGuestRange(rdram, address, 32);
    if (!record) {
        setReturnS32(ctx, 0);
        return;
    }
    // Comes before the open check, so a read of another port gets a zeroed record even if that
    // port was opened. The failures below leave the guest's buffer untouched.
    if (port(ctx) != 0) {
        std::memset(record, 0, 32);
        setReturnS32(ctx, 0);
        return;
    }
    // The flags are copied out so the lock isn't held while the backend or host devices are
    // polled; one read therefore uses one consistent mode.
    bool analog = false, pressure = false;
    uint16_t mask = 0xFFFF;
    {
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        if (slot(ctx) != 0 || !g_padPorts[0].open) {
            setReturnS32(ctx, 0);
            return;
        }
        analog = g_padPorts[0].analog != 0;
        pressure = g_padPorts[0].pressure != 0;
        mask = g_padPorts[0].buttonMask;
    }

    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    bool fromOverride = false, fromBackend = false;
    {
        std::lock_guard<std::mutex> lock(g_padOverrideMutex);
        if (g_padOverrideEnabled) {
            buttons = g_padOverrideState.buttons;
            std::memcpy(sticks, g_padOverrideState.sticks, 4);
            fromOverride = true;
        }
    }
    // An injected state replaces real input completely; the backend isn't asked at all while it is
    // enabled.
    if (!fromOverride && runtime != nullptr) {
        uint8_t buffer[32] = {};
        if (runtime->padBackend.readState(0, 0, buffer, sizeof(buffer))) {
            // The low button byte comes first: bytes 0xFF, 0xBF give 0xBFFF, which is cross held.
            buttons = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
            std::memcpy(sticks, buffer + 4, 4);
            fromBackend = true;
        }
    }
    // Also reached when a runtime exists but its backend returns no state, not only when the
    // runtime is null.
    if (!fromOverride && !fromBackend) readHostDevices(analog, buttons, sticks);

    uint8_t out[32] = {};
    // The digital id takes precedence: the pressure flag changes this byte only while analog is
    // on.
    out[1] = !analog ? 0x41 : (pressure ? 0x79 : 0x73);
    out[2] = static_cast<uint8_t>(buttons & 0xFF);
    out[3] = static_cast<uint8_t>(buttons >> 8);
    std::memcpy(out + 4, sticks, 4);
    if (pressure) {
        for (int i = 0; i < 12; ++i) {
            const uint16_t bit = kPressureOrder[i];
            // Pressure is all or nothing, derived from the button bit. With 0xBFFF, cross is entry
            // 6, so byte 14 becomes 0xFF if the mask has 0x4000 and stays 0 otherwise.
            out[8 + i] = (buttons & bit) == 0 && (mask & bit) != 0 ? 0xFF : 0;
        }
    }
    std::memcpy(record, out, 32);
    {
        // The lock is taken anew, so the port may have been closed or reset in between; these
        // fields only record the read and don't reopen it.
        std::lock_guard<std::mutex> lock(g_padStateMutex);
        PadPortState& p = g_padPorts[0];
        p.lastButtons = buttons;
        std::memcpy(p.lastSticks, sticks, 4);
        std::memcpy(p.lastRecord, out, 32);
        p.fromOverride = fromOverride;
        p.fromBackend = fromBackend;
        ++p.readCount;
        p.hasData = 1;
        p.lastBufferAddress = address;
    }

    // Limits console output to 48 lines. Reads with nothing pressed print nothing and don't use up
    // the limit.
    if (g_padReadLogCount.load(std::memory_order_relaxed) < kPadReadLogLimit) {
        const int g = findFirstGamepad();
        const bool gamepadStart = g >= 0 && host::IsGamepadButtonDown(g, host::GAMEPAD_BUTTON_MIDDLE_RIGHT);
        const bool enter = host::IsKeyDown(host::KEY_ENTER);
        // The AND of the two active-low bytes is 0xFF only if no bit is clear in either, so this
        // one test covers all 16 buttons.
        if ((out[2] & out[3]) != 0xFF || enter || gamepadStart) {
            // Active-high, with record byte 2 as the high half: cross alone prints 0x0040. The
            // casts drop the upper ones that ~ produces after promotion to int.
            const unsigned guestButtons = (static_cast<uint8_t>(~out[2]) << 8) | static_cast<uint8_t>(~out[3]);
            std::printf("[padread] port=%d slot=%d data2=0x%02x data3=0x%02x guestButtons=0x%04x enter=%d gamepadStart=%d\n",
                        0, 0, out[2], out[3], guestButtons, enter ? 1 : 0, gamepadStart ? 1 : 0);
            std::fflush(stdout);
            g_padReadLogCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    setReturnS32(ctx, 32);
}

void scePadGetState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* p = openPort(ctx);
    if (!p || port(ctx) != 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // Reading consumes the queued state: after scePadSetMainMode the first query returns 5 and the
    // next returns 6. A guest that waits for 6 therefore sees the request run and finish.
    const int32_t state = p->pendingState != 0 ? p->pendingState : 6;
    p->pendingState = 0;
    setReturnS32(ctx, state);
}

void scePadGetReqState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    // Requires a valid port but not an open one. Mode requests leave 0 here, so 1 appears only
    // after scePadSetReqState.
    setReturnS32(ctx, valid(ctx) ? g_padPorts[port(ctx)].requestState : 0);
}

void scePadSetReqState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    if (PadPortState* p = openPort(ctx)) {
        p->pendingState = 5;
        // Any nonzero argument is stored as 1. It stays until a mode request, another call here,
        // or an open, close or reset clears it.
        p->requestState = argS32(ctx, 2) != 0 ? 1 : 0;
    }
    setReturnS32(ctx, 1);
}

void scePadSetMainMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* p = openPort(ctx);
    if (p) {
        // Leaves the pressure flag as it was, so going to digital and back to analog resumes
        // pressure mode without a new request.
        p->analog = argU32(ctx, 2) != 0;
        completeRequest(*p);
    }
    setReturnS32(ctx, p ? 1 : 0);
}

void scePadEnterPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* p = openPort(ctx);
    if (p) {
        p->pressure = 1;
        completeRequest(*p);
    }
    setReturnS32(ctx, p ? 1 : 0);
}

void scePadExitPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    PadPortState* p = openPort(ctx);
    if (p) {
        p->pressure = 0;
        completeRequest(*p);
    }
    setReturnS32(ctx, p ? 1 : 0);
}

void scePadSetButtonInfo(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    if (PadPortState* p = openPort(ctx)) {
        // Keeps the low 16 bits. The effect shows in the next read's pressure bytes, provided
        // pressure mode is on.
        p->buttonMask = static_cast<uint16_t>(argU32(ctx, 2));
        completeRequest(*p);
    }
    setReturnS32(ctx, 1);
}

void scePadGetButtonMask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    setReturnS32(ctx, valid(ctx) ? g_padPorts[port(ctx)].buttonMask : 0xFFFF);
}

void scePadInfoPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    // Reports pressure support rather than the current mode: 1 for an open port whether or not
    // pressure mode was entered.
    setReturnS32(ctx, valid(ctx) ? g_padPorts[port(ctx)].open : 0);
}

void scePadInfoMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    const PadPortState* p = openPort(ctx);
    int32_t value = 0;
    if (p) {
        // These are the same two ids that term 4 lists, so the current id and the mode table
        // agree.
        const int32_t id = p->analog ? 7 : 4;
        const int32_t term = argS32(ctx, 2);
        const int32_t index = argS32(ctx, 3);
        if (term == 1 || term == 2) {
            value = id;
        } else if (term == 3) {
            value = p->analog ? 1 : 0;
        } else if (term == 4) {
            // Index -1 asks for the number of modes, 2; index 0 is id 4 and index 1 is id 7. Term
            // 3 returns an index into this list, so analog gives 1 and then 7.
            value = index == -1 ? 2 : index == 0 ? 4 : index == 1 ? 7 : 0;
        }
    }
    setReturnS32(ctx, value);
}

void scePadInfoAct(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    int32_t value = 0;
    if (openPort(ctx)) {
        const int32_t actuator = argS32(ctx, 2);
        // A negative number asks for the count, 2; actuators 0 and 1 answer 1, and higher numbers
        // answer 0.
        value = actuator < 0 ? 2 : actuator <= 1 ? 1 : 0;
    }
    setReturnS32(ctx, value);
}

// This and the four calls below give fixed answers without looking at the port, so they need no
// lock and work before a port is opened.
void scePadInfoComb(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }
void scePadSetActAlign(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetActDirect(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetVrefParam(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void scePadSetWarningLevel(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

void scePadGetDmaStr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    // An invalid port gets its own argument 2 back; a valid port that has not been opened gives 0.
    const uint32_t value = valid(ctx) ? g_padPorts[port(ctx)].dmaAddress : argU32(ctx, 2);
    setReturnS32(ctx, static_cast<int32_t>(value));
}

void scePadGetFrameCount(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Counts calls, not display frames: the first call returns 0, the second 1. Initialising the
    // library doesn't restart it.
    setReturnS32(ctx, static_cast<int32_t>(g_padFrameCount.fetch_add(1)));
}

void scePadGetModVersion(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0x200); }
void scePadGetPortMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 2); }
void scePadGetSlotMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }

void scePadReqIntToStr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeIntToStr(rdram, ctx, argS32(ctx, 0) == 0 ? "COMPLETE" : "BUSY");
}

void scePadStateIntToStr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t state = argS32(ctx, 0);
    // States 5 and 6 are the two that scePadGetState returns for an open port, and 0 is its answer
    // for one it can't serve.
    const char* text = state == 0 ? "DISCONNECTED" : state == 1 ? "FINDPAD" : state == 5 ? "EXECCMD"
                       : state == 6 ? "STABLE" : "UNKNOWN";
    writeIntToStr(rdram, ctx, text);
}

void PadSyncCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Buttons are active-low, so 0xFFFF means none. The state holds for every scePadRead until cleared
// or replaced; the second pad library doesn't consult it.
void setPadOverrideState(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY) {
    std::lock_guard<std::mutex> lock(g_padOverrideMutex);
    g_padOverrideState.buttons = buttons;
    // The parameters give the left stick first, while storage follows the record with the right
    // stick first.
    g_padOverrideState.sticks[0] = rightX;
    g_padOverrideState.sticks[1] = rightY;
    g_padOverrideState.sticks[2] = leftX;
    g_padOverrideState.sticks[3] = leftY;
    g_padOverrideEnabled = true;
}

void clearPadOverrideState() {
    std::lock_guard<std::mutex> lock(g_padOverrideMutex);
    g_padOverrideEnabled = false;
    // Returning to neutral keeps old injected values out of later snapshots, which copy the state
    // even when it is disabled.
    g_padOverrideState = PadOverrideState{};
}

PadDebugSnapshot getPadDebugSnapshot() {
    PadDebugSnapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(g_padOverrideMutex);
        snapshot.overrideEnabled = g_padOverrideEnabled ? 1 : 0;
        snapshot.overrideButtons = g_padOverrideState.buttons;
        std::memcpy(snapshot.overrideSticks.data(), g_padOverrideState.sticks, 4);
    }
    snapshot.readLogCount = g_padReadLogCount.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_padStateMutex);
    for (int i = 0; i < 2; ++i) {
        const PadPortState& p = g_padPorts[i];
        PadPortSnapshot& s = snapshot.ports[i];
        s.open = p.open;
        s.analog = p.analog;
        s.pressure = p.pressure;
        s.fromOverride = p.fromOverride;
        s.fromBackend = p.fromBackend;
        s.hasData = p.hasData;
        s.buttonMask = p.buttonMask;
        s.lastButtons = p.lastButtons;
        s.dmaAddress = p.dmaAddress;
        s.requestState = p.requestState;
        s.readCount = p.readCount;
        s.lastBufferAddress = p.lastBufferAddress;
        std::memcpy(s.lastSticks.data(), p.lastSticks, 4);
        std::memcpy(s.lastRecord.data(), p.lastRecord, 32);
    }
    return snapshot;
}

}  // namespace ps2_stubs
