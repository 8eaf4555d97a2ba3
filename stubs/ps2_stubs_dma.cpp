// The SDK's DMA library. Sends program the channel registers of the memory model, which runs the
// transfer at once, and the guest's DMAC handlers of the finished channels run before the call
// returns; a wait-mode sync therefore never waits.
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "kernel/ps2_kernel_objects.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_gs.h"

namespace ps2_stubs {
namespace {

// Indexed by channel number. The index also serves as the handler cause in submitDmaSend and as
// the index into the three tables below, so the order must not change.
constexpr uint32_t kDmaChannelBases[10] = {0x10008000u, 0x10009000u, 0x1000A000u, 0x1000B000u, 0x1000B400u,
                                           0x1000C000u, 0x1000C400u, 0x1000C800u, 0x1000D000u, 0x1000D400u};
// These three tables turn a channel number into the value of a two-bit D_CTRL field, with 0 for a
// channel that has no value there. As a source, channel 5 gives 1, 8 gives 2 and 3 gives 3.
constexpr uint8_t kStsTable[10] = {0, 0, 0, 3, 0, 1, 0, 0, 2, 0};
constexpr uint8_t kStdTable[10] = {0, 1, 2, 0, 0, 0, 3, 0, 0, 0};
constexpr uint8_t kMfdTable[10] = {0, 2, 3, 0, 0, 0, 0, 0, 0, 0};

constexpr uint32_t kDCtrl = 0x1000E000u, kDPcr = 0x1000E020u, kDSqwc = 0x1000E030u, kDRbsr = 0x1000E040u,
                   kDRbor = 0x1000E050u, kDStadr = 0x1000E060u;
constexpr uint32_t kChcrStr = 0x100u;
constexpr uint32_t kSendLogLimit = 64;

// Guest memory layout of the environment record: four selector bytes, then four words. It is
// copied with memcpy in both directions, so field order and size are fixed, and the assertion
// below catches stray padding.
struct DmaEnvMem {
    uint8_t sts, std, mfd, releaseCycle;
    uint32_t pcr, sqwc, rbor, rbsr;
};
static_assert(sizeof(DmaEnvMem) == 20);

std::mutex g_dmaEnvMutex;
// The last environment sceDmaPutEnv accepted, all zero before that and after sceDmaReset. Guarded
// by g_dmaEnvMutex.
DmaEnvMem g_dmaCurrentEnv{};
std::mutex g_dmaStubMutex;
// Channel base to the number of polls that must still report busy. Entries appear when
// KIVO_DMA_SYNC_BUSY_POLLS is not 0. g_dmaStubMutex guards this map and the log count.
std::map<uint32_t, uint32_t> g_dmaPendingPolls;
uint32_t g_dmaStubLogCount = 0;

int channelNumber(uint32_t base) {
    for (int i = 0; i < 10; ++i) {
        if (kDmaChannelBases[i] == base) return i;
    }
    return -1;
}

bool isChannelBase(uint32_t value) { return channelNumber(value) >= 0; }

// Looks for a channel base in the first two words at a guest address, for callers that pass a
// pointer to a structure holding it. Returns 0 when a word does not map or neither is a base.
uint32_t resolveDmaChannelBase(uint8_t* rdram, uint32_t address) {
    for (uint32_t at : {address, address + 4u}) {
        const uint8_t* word = resolveGuestRange(rdram, at, 4);
        if (word == nullptr) return 0;
        uint32_t value;
        std::memcpy(&value, word, 4);
        if (isChannelBase(value)) return value;
    }
    return 0;
}

// Accepts four forms, tried in this order: a channel base, a number from 0 to 9, the address of a
// register in the channel's block (0x1000A010 gives 0x1000A000), and a pointer to a structure. The
// pointer comes last because it has to read guest memory. 0 means not resolved.
uint32_t resolveChannel(uint8_t* rdram, uint32_t v) {
    if (isChannelBase(v)) return v;
    if (v < 10) return kDmaChannelBases[v];
    if (isChannelBase(v & ~0xFFu)) return v & ~0xFFu;
    return resolveDmaChannelBase(rdram, v);
}

// Common path of the send calls. With normal set, the second argument is the data address and the
// third the size; otherwise the second is the address of the first DMA tag and the third is not
// read. Returns 0 once started, -1 without a runtime or a channel.
int32_t submitDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal) {
    if (runtime == nullptr) return -1;
    const uint32_t base = resolveChannel(rdram, argU32(ctx, 0));
    if (base == 0) return -1;
    static const uint32_t busyPolls = static_cast<uint32_t>(kivo::env::number("KIVO_DMA_SYNC_BUSY_POLLS", 0));
    PS2Memory& mem = runtime->memory();

    const uint32_t a = argU32(ctx, 1);
    const uint32_t unmirrored = a & 0x7FFFFFFFu;
    // The unsigned subtraction checks both ends of the 16 KB scratchpad range with one comparison.
    // 0xF0000010 becomes 0x70000010, while a main memory alias such as 0x20100000 is masked down
    // to 0x00100000.
    const bool scratchpad = (a & 0x80000000u) != 0 && unmirrored - 0x70000000u < 0x4000u;
    const uint32_t tag = scratchpad ? unmirrored : (a & 0x1FFFFFFFu);

    // Keeps bit 0x40 as the guest last set it. Both values contain the start bit kChcrStr; 0x185
    // adds the chain mode bit.
    const uint32_t chcr = (mem.readIORegister(base) & 0x40u) | (normal ? 0x181u : 0x185u);
    uint32_t qwc = 0;
    uint32_t madr = 0;
    if (normal) {
        const uint32_t size = argU32(ctx, 2);
        // A size that fits 16 bits is taken as quadwords; a larger one is taken as bytes and
        // rounded up, so 0x10000 becomes 0x1000 quadwords. The sum is 64-bit so that adding 15
        // cannot wrap, and the result is capped at the register's 16 bits.
        qwc = size > 0xFFFFu ? std::min<uint32_t>(static_cast<uint32_t>((uint64_t{size} + 15) >> 4), 0xFFFFu) : size;
        madr = tag;
    }
    // Count and addresses go in before the control register, because the start bit in chcr sets
    // off a transfer with whatever they hold then.
    mem.writeIORegister(base + 0x20, qwc);
    mem.writeIORegister(base + 0x10, madr);
    mem.writeIORegister(base + 0x30, tag);
    mem.writeIORegister(base, chcr);
    mem.processPendingTransfers();
    std::vector<uint32_t> causes = mem.consumeCompletedDmacCauses();
    const int number = channelNumber(base);
    // If no cause was reported but the start bit has cleared, the transfer is over, so channels 0
    // to 2 still get their handlers run.
    if (causes.empty() && (mem.readIORegister(base) & kChcrStr) == 0 && number <= 2) {
        causes.push_back(static_cast<uint32_t>(number));
    }

    {
        std::lock_guard<std::mutex> lock(g_dmaStubMutex);
        if (busyPolls != 0) g_dmaPendingPolls[base] = busyPolls;
        if (g_dmaStubLogCount < kSendLogLimit) {
            std::ostringstream line;
            line << std::hex << "[sceDmaSend] ch=0x" << base << " madr=0x" << madr << " qwc=0x" << qwc
                 << " tadr=0x" << tag << " chcr=0x" << chcr << '\n';
            logRuntimeText(line.str());
            // Chain sends on channels 1 and 2 also log their first tag, if its 16 bytes map. Both
            // lines count as one send toward the limit of 64.
            const uint8_t* head = (!normal && (number == 1 || number == 2)) ? resolveGuestRange(rdram, tag, 16) : nullptr;
            if (head != nullptr) {
                uint64_t low;
                uint32_t w2, w3;
                std::memcpy(&low, head, 8);
                std::memcpy(&w2, head + 8, 4);
                std::memcpy(&w3, head + 12, 4);
                std::ostringstream headLine;
                headLine << std::hex << "[sceDmaSend:head] ch=0x" << base << " tagQwc=0x" << (low & 0xFFFFu) << " id=0x"
                         << ((low >> 28) & 7u) << " irq=0x" << ((low >> 31) & 1u) << " addr=0x"
                         << ((low >> 32) & 0x7FFFFFFFu) << " w2=0x" << w2 << " w3=0x" << w3 << '\n';
                logRuntimeText(headLine.str());
            }
            ++g_dmaStubLogCount;
        }
    }
    // Runs after the lock is released: a guest handler may send or sync again, which takes
    // g_dmaStubMutex, and that mutex is not recursive.
    for (uint32_t cause : causes) ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime, cause);
    return 0;
}

// A second argument of 0 waits, anything else polls. Polling returns 1 for busy and 0 for done; a
// channel that does not resolve gives -1.
void sync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) return setReturnS32(ctx, -1);
    const uint32_t base = resolveChannel(rdram, argU32(ctx, 0));
    if (base == 0) return setReturnS32(ctx, -1);
    const bool wait = argU32(ctx, 1) == 0;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(g_dmaStubMutex);
        auto it = g_dmaPendingPolls.find(base);
        if (it != g_dmaPendingPolls.end() && it->second != 0) {
            busy = true;
            // With a count of 2, two polls report busy and the second erases the entry, so the
            // third depends on the start bit alone. A wait drops whatever count is left.
            if (wait || --it->second == 0) g_dmaPendingPolls.erase(it);
        }
    }
    const uint32_t chcr = runtime->memory().readIORegister(base);
    if (wait) return setReturnS32(ctx, 0);
    setReturnS32(ctx, (busy || (chcr & kChcrStr) != 0) ? 1 : 0);
}

}  // namespace

void DmaAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, argS32(ctx, 0)); }

void sceDmaGetChan(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnS32(ctx, static_cast<int32_t>(resolveChannel(rdram, argU32(ctx, 0))));
}

// Copies out the saved environment instead of decoding the registers. The record's address is
// returned even when it does not map.
void sceDmaGetEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    if (uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), sizeof(DmaEnvMem))) {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        std::memcpy(record, &g_dmaCurrentEnv, sizeof(DmaEnvMem));
    }
    setReturnS32(ctx, argS32(ctx, 0));
}

// Checks all selectors before the first register write, so a refused record changes nothing. The
// codes -1 to -4 tell which selector was out of range; -1 also covers an unreadable record.
void sceDmaPutEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint8_t* record = resolveGuestRange(rdram, argU32(ctx, 0), sizeof(DmaEnvMem));
    if (record == nullptr || runtime == nullptr) return setReturnS32(ctx, -1);
    DmaEnvMem env;
    std::memcpy(&env, record, sizeof env);
    if (env.sts > 9) return setReturnS32(ctx, -1);
    if (env.std > 9) return setReturnS32(ctx, -2);
    if (env.mfd > 9) return setReturnS32(ctx, -3);
    if (env.releaseCycle > 6) return setReturnS32(ctx, -4);
    PS2Memory& mem = runtime->memory();
    // Clears bits 1 to 7 and keeps bit 0, the enable bit sceDmaReset sets. With mfd 2, sts 5 and
    // std 2 the fields add 0x0C, 0x10 and 0x80, together 0x9C.
    uint32_t ctrl = mem.readIORegister(kDCtrl) & ~0xFEu;
    ctrl |= uint32_t{kMfdTable[env.mfd]} << 2 | uint32_t{kStsTable[env.sts]} << 4 | uint32_t{kStdTable[env.std]} << 6;
    // Values 1 to 6 are stored as 0 to 5 in bits 8 to 10, with bit 1 switching release on; 3 gives
    // 0x202. A 0 leaves bit 1 clear and the old cycle bits in place.
    if (env.releaseCycle != 0) ctrl = (ctrl & ~0x700u) | uint32_t{env.releaseCycle - 1u} << 8 | 2u;
    mem.writeIORegister(kDCtrl, ctrl);
    mem.writeIORegister(kDPcr, env.pcr);
    mem.writeIORegister(kDSqwc, env.sqwc);
    mem.writeIORegister(kDRbor, env.rbor);
    mem.writeIORegister(kDRbsr, env.rbsr);
    {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        g_dmaCurrentEnv = env;
    }
    setReturnS32(ctx, 0);
}

// Returns the previous stall address. The argument 0xFFFFFFFF asks for it without changing it.
void sceDmaPutStallAddr(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) return setReturnS32(ctx, 0);
    PS2Memory& mem = runtime->memory();
    const uint32_t previous = mem.readIORegister(kDStadr);
    if (argU32(ctx, 0) != 0xFFFFFFFFu) mem.writeIORegister(kDStadr, argU32(ctx, 0));
    setReturnS32(ctx, static_cast<int32_t>(previous));
}

void sceDmaReset(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime != nullptr) {
        PS2Memory& mem = runtime->memory();
        for (uint32_t reg : {kDCtrl, kDPcr, kDSqwc, kDRbor, kDRbsr, kDStadr}) mem.writeIORegister(reg, 0);
        // Clears everything first, then turns the controller back on through bit 0 of D_CTRL.
        mem.writeIORegister(kDCtrl, 1);
    }
    {
        std::lock_guard<std::mutex> lock(g_dmaEnvMutex);
        g_dmaCurrentEnv = DmaEnvMem{};
    }
    setReturnS32(ctx, 0);
}

void sceDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, submitDmaSend(rdram, ctx, runtime, false));
}
void sceDmaSendN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, submitDmaSend(rdram, ctx, runtime, true));
}
void sceDmaSendI(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceDmaSend(rdram, ctx, runtime); }
void sceDmaSendM(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceDmaSend(rdram, ctx, runtime); }
void sceDmaSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }
void sceDmaSyncN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sync(rdram, ctx, runtime); }

PS2_STUBS_SDK_DMA_REPORTING(PS2_DEFINE_REPORTING_STUB)

}  // namespace ps2_stubs
