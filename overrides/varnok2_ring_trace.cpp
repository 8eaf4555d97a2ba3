// Minimap ring and draw-skip traces: record the game's sprite calls and report quads of the ring
// drawn in an unexpected colour, and report the game's draw-skip requests and frame-step rate. They
// only watch: every wrapper then runs the game's own routine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overrides/ps2_game_overrides.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_runtime.h"

namespace varnok2::ring {
namespace {

// One sprite call as it looked on entry: return address, first two arguments and the colour word
// in guest memory.
struct Entry {
    uint8_t kind = 0;  // 'B', 'C', 'A'; 0 for an empty slot
    int32_t thread = 0;
    uint32_t ra = 0;
    uint32_t a0 = 0;
    uint32_t a1 = 0;
    uint32_t colour = 0;
};

// Everything below is touched only by guest code on GameThread.
Entry g_trace[64];
// Counts the calls noted; its low six bits pick the slot. After 70 calls the next slot is 6, which
// holds the oldest entry.
uint32_t g_next = 0;
uint64_t g_ringAdds = 0;
// Counts ring quads in any colour but the expected one, not just white.
uint64_t g_whiteAdds = 0;
uint64_t g_reports = 0;
uint64_t g_skipRequests = 0;
// g_frames and g_interval1 restart with each rate report, while g_skipRequests runs on.
uint64_t g_frames = 0;
uint64_t g_interval1 = 0;
uint64_t g_start = 0;
bool g_started = false;
uint64_t (*g_clock)() = nullptr;

uint64_t nowNs() {
    if (g_clock) return g_clock();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool envStartsWith1(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '1';
}

uint32_t guestWord(const uint8_t* rdram, uint32_t address) {
    uint32_t word;
    // The mask wraps the address into 32 MB and clears the low two bits: 0x2064C843 reads the word
    // at 0x64C840.
    std::memcpy(&word, rdram + (address & 0x1FFFFFCu), sizeof word);
    return word;
}

// A guest pointer is trusted only when it lies in the game's part of main memory.
bool validPointer(uint32_t address) {
    const uint32_t offset = address & 0x1FFFFFFu;
    // The upper bound leaves room for a field offset: the largest accepted value, 0x1FEFFFF, plus
    // 0x236C is still below 0x2000000.
    return offset >= 0x100000u && offset < 0x1FF0000u;
}

int32_t threadId(PS2Runtime* runtime) {
    const EeScheduler* scheduler = runtime ? runtime->eeScheduler() : nullptr;
    return scheduler ? scheduler->currentThreadId() : -1;
}

uint32_t reg(const R5900Context* ctx, int index) { return ctx->gpr[index].u32[0]; }

// The game's routine behind each wrapper, found once per overlay residency. GameThread only.
PS2OverlayOriginal g_beginOriginal, g_colourOriginal, g_addOriginal, g_skipRequestOriginal, g_frameStepOriginal;

// The wrappers take the place of the game's routines in the runtime, so this looks up the routine
// itself and runs it on the same registers. With no runtime, or no routine found, the guest call
// does nothing.
void callGame(uint32_t address, PS2OverlayOriginal& memo, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!runtime) return;
    TranslatedFunction original = ps2OverlayOriginal(*runtime, rdram, address, memo);
    if (original) original(rdram, ctx, runtime);
}

// Must run before callGame, since the game's routine may overwrite the registers and the colour
// word recorded here.
void note(uint8_t kind, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    Entry& e = g_trace[g_next & 63u];
    e = Entry{kind, threadId(runtime), reg(ctx, 31), reg(ctx, 4), reg(ctx, 5), guestWord(rdram, kColourWord)};
    ++g_next;
}

}  // namespace

void begin(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    note('B', rdram, ctx, runtime);
    callGame(kSpriteBegin, g_beginOriginal, rdram, ctx, runtime);
}

void colour(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    note('C', rdram, ctx, runtime);
    callGame(kSpriteColour, g_colourOriginal, rdram, ctx, runtime);
}

void add(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t ra = reg(ctx, 31);
    // Noted first, so that this quad's own 'A' entry closes the list printed below.
    note('A', rdram, ctx, runtime);
    // The ring-drawing code: the 0x1B0 bytes from 0x2F1920.
    if (ra - 0x2F1920u <= 0x1AFu) {
        // The unsigned subtraction lets one comparison check both ends: ra 0x2F1ACF gives 0x1AF
        // and passes, while 0x2F1900 wraps to 0xFFFFFFE0 and fails.
        ++g_ringAdds;
        const uint32_t c = guestWord(rdram, kColourWord);
        // The top byte is ignored, so 80282828 counts as the expected colour.
        if ((c & 0xFFFFFFu) != 0x282828u) {
            ++g_whiteAdds;
            const uint64_t r = g_reports++;
            // The first 8 odd quads print the whole history; later ones print a single line when
            // their count reaches a multiple of 64.
            if (r < 8) {
                std::fprintf(stderr,
                             "[ring] quad added with colour %08x (ring adds %llu, odd %llu); last sprite API calls:\n", c,
                             static_cast<unsigned long long>(g_ringAdds), static_cast<unsigned long long>(g_whiteAdds));
                // Starts at the slot due to be overwritten next, so the calls come out oldest
                // first. Slots not yet filled have kind 0 and are skipped.
                for (uint32_t i = 0; i < 64; ++i) {
                    const Entry& e = g_trace[(g_next + i) & 63u];
                    if (e.kind == 0) continue;
                    std::fprintf(stderr, "[ring]   %c thread %d ra=%08x a0=%08x a1=%08x colour=%08x\n", e.kind, e.thread,
                                 e.ra, e.a0, e.a1, e.colour);
                }
            } else if (g_whiteAdds % 64 == 0) {
                std::fprintf(stderr, "[ring] odd colour %08x again (%llu of %llu ring quads)\n", c,
                             static_cast<unsigned long long>(g_whiteAdds), static_cast<unsigned long long>(g_ringAdds));
            }
        }
    }
    callGame(kSpriteAdd, g_addOriginal, rdram, ctx, runtime);
}

void skipRequest(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t n = g_skipRequests++;
    // Logs requests 1 to 40, then 600, 1200 and so on.
    if (n < 40 || (n + 1) % 600 == 0) {
        std::fprintf(stderr, "[skip] #%llu draw skip %u requested by ra=%08x (thread %d)\n",
                     static_cast<unsigned long long>(n + 1), reg(ctx, 5), reg(ctx, 31), threadId(runtime));
    }
    callGame(kSkipRequest, g_skipRequestOriginal, rdram, ctx, runtime);
}

void frameStep(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (!g_started) {
        g_start = nowNs();
        g_started = true;
    }
    ++g_frames;
    // The logic interval of the main-loop object; a wild object pointer counts the step without it.
    const uint32_t object = reg(ctx, 4);
    if (validPointer(object) && guestWord(rdram, (object & 0x1FFFFFFu) + 0x236Cu) == 1) ++g_interval1;
    // A window closes only on a step, so the rate divides by the time that really passed: 300
    // steps in 5 s print 60.0, in 6 s 50.0.
    const uint64_t now = nowNs();
    const double seconds = static_cast<double>(now - g_start) / 1e9;
    if (seconds >= 5) {
        std::fprintf(stderr, "[skip] %.1f frame steps/s (%llu at interval 1), skip requests so far %llu\n",
                     static_cast<double>(g_frames) / seconds, static_cast<unsigned long long>(g_interval1),
                     static_cast<unsigned long long>(g_skipRequests));
        g_interval1 = 0;
        g_frames = 0;
        // Reads the clock again to keep the time spent printing out of the next window.
        g_start = nowNs();
    }
    callGame(kFrameStep, g_frameStepOriginal, rdram, ctx, runtime);
}

void apply(PS2Runtime& runtime) {
    // Each trace has its own variable; with neither starting with 1, no routine is replaced.
    if (envStartsWith1("KIVO_SKIP_TRACE")) {
        runtime.replaceFunction(kSkipRequest, &skipRequest);
        runtime.replaceFunction(kFrameStep, &frameStep);
        static const char line[] = "[skip] draw-skip request trace on\n";
        std::fwrite(line, 1, sizeof line - 1, stderr);
    }
    if (envStartsWith1("KIVO_RING_TRACE")) {
        runtime.replaceFunction(kSpriteBegin, &begin);
        runtime.replaceFunction(kSpriteColour, &colour);
        runtime.replaceFunction(kSpriteAdd, &add);
        static const char line[] = "[ring] minimap ring trace on\n";
        std::fwrite(line, 1, sizeof line - 1, stderr);
    }
}

void resetForTest() {
    for (Entry& e : g_trace) e = Entry{};
    g_next = 0;
    g_ringAdds = g_whiteAdds = g_reports = g_skipRequests = 0;
    g_frames = g_interval1 = g_start = 0;
    g_started = false;
    // Cleared memos make the next calls look the game's routines up again. A clock set for a test
    // stays in place.
    g_beginOriginal = g_colourOriginal = g_addOriginal = g_skipRequestOriginal = g_frameStepOriginal = {};
}

void setClockForTest(uint64_t (*clock)()) { g_clock = clock; }

namespace {
// Entry and CRC are 0, so the file name alone decides. The registrar must stay below its
// descriptor, since objects in one unit are initialised in order of definition.
const ps2_game_overrides::Descriptor kDescriptor{"Varnok 2 minimap ring trace", "SLUS_999.99", 0, 0, &apply};
const ps2_game_overrides::AutoRegister kRegister(kDescriptor);
}  // namespace

}  // namespace varnok2::ring
