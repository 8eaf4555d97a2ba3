// The second pad library: eight sockets, of which only those opened on port 0 deliver data, each
// read coming from the runtime's pad backend as the 18-byte record. "GameThread" only.
#include "stubs/ps2_stubs.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_stubs {
namespace {

// Maps guest socket numbers to ports and turns the backend's pad state into this library's shorter
// record. Creating a socket claims a table entry and returns its index, which the state, profile
// and read calls then check; init and end empty the table. A socket on port 1 to 7 can be created
// and deleted but is treated as not connected. The table is guarded by a mutex, which is released
// before the backend is read.
struct Pad2Socket {
    uint8_t used = 0;
    uint8_t reserved[3] = {};
    uint32_t port = 0;
};

std::mutex g_pad2Mutex;
Pad2Socket g_pad2Sockets[8];
// Touched by scePad2Read alone, on "GameThread".
int g_pad2Reads = 0;
// Buttons of the last successful read, kept so that the log shows changes instead of every read.
uint16_t g_pad2LastButtons = 0xFFFF;

// Pressure bytes 6..17 of the record: right, left, up, down, triangle, circle, cross, square, L1, R1,
// L2, R2 (R1 before L2, unlike the first library).
constexpr uint16_t kPad2PressureOrder[12] = {0x0020, 0x0080, 0x0010, 0x0040, 0x1000, 0x2000,
                                             0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Makes all socket numbers held by the guest invalid; they must be created again.
void clearSockets() {
    std::lock_guard<std::mutex> lock(g_pad2Mutex);
    for (Pad2Socket& s : g_pad2Sockets) s = Pad2Socket{};
}

bool openPort0Socket(uint32_t socket) {
    std::lock_guard<std::mutex> lock(g_pad2Mutex);
    // The range test comes first so that a bad number can't index the table. A failed create's -1
    // arrives as a large unsigned value and is rejected too. Locks by itself, so the caller must
    // not hold g_pad2Mutex.
    return socket <= 7 && g_pad2Sockets[socket].used && g_pad2Sockets[socket].port == 0;
}

uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    // Copying the bytes avoids an unaligned or wrongly typed read from guest memory.
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void scePad2Init(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    clearSockets();
    setReturnS32(ctx, 1);
}

void scePad2End(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    clearSockets();
    setReturnS32(ctx, 1);
}

void scePad2CreateSocket(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint8_t* param = resolveGuestRange(rdram, argU32(ctx, 0), 12);
    if (!param) {
        setReturnS32(ctx, -1);
        return;
    }
    // The port is the second word of the 12-byte parameter block and the slot the third; the first
    // word isn't examined.
    const uint32_t slot = wordAt(param + 8);
    const uint32_t port = wordAt(param + 4);
    if (slot != 0 || port > 7) {
        setReturnS32(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(g_pad2Mutex);
    for (uint32_t s = 0; s < 8; ++s) {
        // Picks the lowest free entry, so a deleted number is reused first. The port isn't checked
        // for duplicates: two sockets on port 0 both deliver the same pad.
        if (g_pad2Sockets[s].used) continue;
        g_pad2Sockets[s] = Pad2Socket{};
        g_pad2Sockets[s].used = 1;
        g_pad2Sockets[s].port = port;
        std::fprintf(stderr, "[pad2] socket=%u port=%u\n", s, port);
        setReturnS32(ctx, static_cast<int32_t>(s));
        return;
    }
    // Reached when all eight entries are in use.
    setReturnS32(ctx, -1);
}

void scePad2DeleteSocket(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t socket = argU32(ctx, 0);
    std::lock_guard<std::mutex> lock(g_pad2Mutex);
    if (socket > 7 || !g_pad2Sockets[socket].used) {
        setReturnS32(ctx, -1);
        return;
    }
    // Clearing this flag is enough, since the lookups test it before the port and a new create
    // resets the whole entry.
    g_pad2Sockets[socket].used = 0;
    setReturnS32(ctx, 1);
}

void scePad2GetState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, openPort0Socket(argU32(ctx, 0)) ? 1 : 0);
}

void scePad2GetButtonProfile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    uint8_t* profile = resolveGuestRange(rdram, argU32(ctx, 1), 4);
    if (!openPort0Socket(argU32(ctx, 0)) || !profile) {
        setReturnS32(ctx, -1);
        return;
    }
    // Sets all 32 bits, so every button and value is declared present; the return value is the 4
    // bytes written.
    const uint32_t all = 0xFFFFFFFFu;
    std::memcpy(profile, &all, 4);
    setReturnS32(ctx, 4);
}

// Decodes one value from a record the guest already holds, so it needs no socket and doesn't read
// the pad.
void scePad2GetButtonInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t index = argU32(ctx, 2);
    const uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 1), 18);
    if (index > 31 || !record) {
        setReturnS32(ctx, -1);
        return;
    }
    if (index < 16) {
        // Inverts the active-low bit, so 1 means pressed. Index 14 is byte 1, bit 6, which is
        // cross.
        setReturnS32(ctx, (record[index / 8] >> (index % 8) & 1) == 0 ? 1 : 0);
    } else {
        // Indexes 16..31 map to bytes 2..17: 16..19 are the sticks and 20..31 the pressures, so 20
        // is byte 6, the pressure of right.
        setReturnS32(ctx, record[index - 14]);
    }
}

void scePad2Read(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 1), 18);
    // This failure and the backend's below return -1 without changing the guest's record.
    if (!record || runtime == nullptr || !openPort0Socket(argU32(ctx, 0))) {
        setReturnS32(ctx, -1);
        return;
    }
    uint8_t buffer[32] = {};
    if (!runtime->padBackend.readState(0, 0, buffer, sizeof(buffer))) {
        setReturnS32(ctx, -1);
        return;
    }
    uint8_t out[18] = {};
    // Drops the backend record's first two bytes; the two button bytes and four stick bytes after
    // them become bytes 0..5.
    std::memcpy(out, buffer + 2, 6);
    const uint16_t buttons = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
    // Pressure is either full or zero, taken from the button bits. With R1 alone held, buttons are
    // 0xF7FF and entry 9 sets byte 15 to 0xFF.
    for (int i = 0; i < 12; ++i) out[6 + i] = (buttons & kPad2PressureOrder[i]) == 0 ? 0xFF : 0;
    std::memcpy(record, out, sizeof(out));
    ++g_pad2Reads;
    // The first two reads are logged even when idle, to show that polling has started; later ones
    // only when the buttons change.
    if (g_pad2Reads <= 2 || buttons != g_pad2LastButtons) std::fprintf(stderr, "[pad2] read buttons=%04x\n", buttons);
    g_pad2LastButtons = buttons;
    setReturnS32(ctx, 18);
}

}  // namespace ps2_stubs
