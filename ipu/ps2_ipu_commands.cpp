// The IPU's ten commands. A command that reads the stream reads optimistically under a snapshot and
// rolls back when the input runs out, so a resumed command repeats its unit from the same position.
#include <cstdio>
#include <vector>

#include "ipu/ps2_ipu_state.h"
#include "ipu/ps2_ipu_tables.h"
#include "runtime/ps2_env.h"

using namespace ps2_ipu;

namespace {

// Starts and resumes stream-processing commands. start() records a command word, clears the
// per-command progress and calls process(), which picks the branch from the top four bits. A
// branch either finishes and clears busy, or leaves busy set, so the next process() call enters
// the same branch again with the stored cmd. The fields mbDone and decoded carry progress between
// those calls. Pending output is drained on each call, but the top refresh and input prefetch wait
// until no command is busy.
enum : uint32_t { kBclr, kIdec, kBdec, kVdec, kFdec, kSetiq, kSetvq, kCsc, kPack, kSetth };

// The limit is read from the environment on the first call and kept, so a later change to the
// variable has no effect. The default of 0 turns the command trace off.
uint64_t cscTraceLimit() {
    static const uint64_t limit = kivo::env::number("KIVO_TRACE_IPU_CSC", 0);
    return limit;
}

}  // namespace

// A command written while another is busy replaces it; the message about that is printed once per
// State.
void Ps2Ipu::State::start(uint32_t command) {
    if (busy && !busyReported) {
        busyReported = true;
        std::fprintf(stderr, "[IPU] command 0x%x written while 0x%x is still busy\n", command, cmd);
    }
    const uint32_t code = command >> 28;
    static uint64_t traced = 0;
    if (traced < cscTraceLimit() && (code == kIdec || code == kCsc || code == kPack)) {
        ++traced;
        std::fprintf(stderr,
                     "[ipu-cmd] 0x%x prev=0x%x busy=%d ifc=%zu fp=%u bp=%u out=%zu to[madr=0x%x qwc=0x%x] "
                     "from[madr=0x%x qwc=0x%x]\n",
                     command, cmd, busy ? 1 : 0, inFifo.size(), fp, bp, outputLeft(), reg(Reg::ToMadr),
                     reg(Reg::ToQwc), reg(Reg::FromMadr), reg(Reg::FromQwc));
    }
    // The error and start-code flags are cleared here, so after a command they describe that
    // command and not an earlier one.
    ctrl &= ~(kCtrlEcd | kCtrlScd);
    cmd = command;
    busy = true;
    // Both progress fields must be reset before process(), which reads them to decide how much of
    // the command is already done.
    mbDone = 0;
    decoded = false;
    process();
    trace("cmd", command);
}

void Ps2Ipu::State::process() {
    if (busy) {
        const uint32_t command = cmd;
        auto complete = [this] { busy = false; };
        // Waiting leaves busy set; that is what makes the next process() call retry the command.
        auto wait = [this] { rollback(); };
        switch (command >> 28) {
            case kBclr:
                inFifo.clear();
                fp = 0;
                // With fp at 0 nothing is loaded, yet bp may be as high as 127. fill() counts from
                // bp, so reading begins that many bits into the next quadword.
                bp = command & 0x7Fu;
                complete();
                break;
            case kIdec:
                if (!idecReported) {
                    idecReported = true;
                    std::fprintf(stderr, "[IPU] IDEC is not implemented (command 0x%x)\n", command);
                }
                ctrl |= kCtrlEcd;
                complete();
                break;
            case kBdec: {
                bool stalled = false;
                // decoded is set once the macroblock is in the output queue. A call that resumes
                // later skips this part, or the block would be decoded and emitted twice.
                if (!decoded) {
                    takeSnapshot();
                    uint8_t v[768];
                    const int result = blockDecode(command, v);
                    if (result == 1) {
                        wait();
                        stalled = true;
                    } else {
                        releaseSnapshot();
                        // A result other than 0 or 1 ends the command with the error flag and no
                        // output from this macroblock.
                        if (result != 0) {
                            ctrl |= kCtrlEcd;
                            complete();
                            break;
                        }
                        appendOutput(v, sizeof(v));
                        decoded = true;
                    }
                }
                if (stalled) break;
                drainOutput();
                // The command stays busy until its output has left the queue; the look at the
                // following bits happens after that.
                if (outputLeft() > 0) break;
                // What follows the macroblock: a start code, other data after zeros, or more blocks.
                takeSnapshot();
                if (!fill(8)) {
                    wait();
                    break;
                }
                if (peekBits(8) == 0) {
                    // Moves to the next byte boundary: at bp 13 it skips 3 bits to reach 16, and
                    // at a multiple of 8 it skips none.
                    if (!skipBits((0u - bp) & 7u)) {
                        wait();
                        break;
                    }
                    bool shortOfInput = false;
                    for (;;) {
                        if (!fill(24)) {
                            shortOfInput = true;
                            break;
                        }
                        const uint32_t w = peekBits(24);
                        // Steps one byte at a time through zeros. For bytes 00 00 00 01 the first
                        // window is 0, the next is 1 and sets the start-code flag; 00 00 05 gives
                        // 5 and sets the error flag.
                        if (w == 0) {
                            advanceBits(8);
                            continue;
                        }
                        ctrl |= w == 1 ? kCtrlScd : kCtrlEcd;
                        break;
                    }
                    if (shortOfInput) {
                        wait();
                        break;
                    }
                }
                // Completion needs 32 more loaded bits. If they are missing, the look-ahead runs
                // again from its snapshot, and setting the same flag twice changes nothing.
                if (!fill(32)) {
                    wait();
                    break;
                }
                releaseSnapshot();
                complete();
                break;
            }
            case kVdec: {
                takeSnapshot();
                if (!skipBits(command & 0x3Fu)) {
                    wait();
                    break;
                }
                const Tables& t = tables();
                const Lut* table = &t.mba;
                switch ((command >> 26) & 3u) {
                    case 0: table = &t.mba; break;
                    case 1:
                        switch ((ctrl >> 24) & 7u) {
                            case 2: table = &t.mbTypeP; break;
                            case 3: table = &t.mbTypeB; break;
                            case 4: table = &t.mbTypeD; break;
                            default: table = &t.mbTypeI; break;
                        }
                        break;
                    case 2: table = &t.motion; break;
                    default: table = &t.dmVector; break;
                }
                const uint32_t width = static_cast<uint32_t>(table->bits);
                // The result is not tested, because a code shorter than the table width can be
                // complete when fewer than width bits remain. The available() checks below decide.
                fill(width);
                const LutEntry& e = table->entries[peekBits(width)];
                const uint32_t a = available();
                if (e.length != 0) {
                    if (a >= e.length) {
                        advanceBits(e.length);
                        // Length goes in the high half and value in the low half. The 16-bit cast
                        // keeps a negative value out of the length: length 3 with value -1 gives
                        // 0x0003FFFF.
                        data = (static_cast<uint32_t>(e.length) << 16) | (static_cast<uint16_t>(e.value));
                        releaseSnapshot();
                        complete();
                    } else {
                        wait();
                    }
                } else if (a >= width) {
                    ctrl |= kCtrlEcd;
                    data = 0;
                    releaseSnapshot();
                    complete();
                } else {
                    wait();
                }
                break;
            }
            case kFdec:
                takeSnapshot();
                if (!skipBits(command & 0x3Fu) || !fill(32)) {
                    wait();
                    break;
                }
                // The 32 bits are peeked and not consumed, so the position moves by the skip count
                // alone and the next command sees the same bits.
                data = peekBits(32);
                releaseSnapshot();
                complete();
                break;
            case kSetiq:
            case kSetvq: {
                const bool iq = (command >> 28) == kSetiq;
                takeSnapshot();
                if (iq && !skipBits(command & 0x3Fu)) {
                    wait();
                    break;
                }
                // Bytes collect in a local buffer first, so a command that runs short leaves the
                // matrix or colour table untouched.
                uint8_t bytes[64];
                const uint32_t count = iq ? 64u : 32u;
                bool shortOfInput = false;
                for (uint32_t i = 0; i < count; ++i) {
                    if (!fill(8)) {
                        shortOfInput = true;
                        break;
                    }
                    bytes[i] = static_cast<uint8_t>(peekBits(8));
                    advanceBits(8);
                }
                if (shortOfInput) {
                    wait();
                    break;
                }
                if (iq) {
                    uint8_t* matrix = (command & (1u << 27)) ? nonIntraMatrix : intraMatrix;
                    for (int i = 0; i < 64; ++i) matrix[i] = bytes[i];
                } else {
                    for (int k = 0; k < 16; ++k)
                        vqClut[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
                }
                releaseSnapshot();
                complete();
                break;
            }
            case kCsc:
                // No wait() is needed on a result of 1: readMacroblockBytes() has already rolled
                // back, and mbDone keeps the finished macroblocks.
                if (colourConvert(command) != 1) complete();
                break;
            case kPack:
                if (pack(command) != 1) complete();
                break;
            case kSetth:
                th0 = command & 0x1FFu;
                th1 = (command >> 16) & 0x1FFu;
                complete();
                break;
            default:
                ctrl |= kCtrlEcd;
                complete();
                break;
        }
    }
    // Runs for waiting and idle calls too, so output still moves when no command can advance.
    drainOutput();
    if (busy) return;
    refreshTop();
    prefetchInput();
}
