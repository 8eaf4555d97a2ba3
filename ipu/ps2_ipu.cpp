// The IPU device around its commands: registers, FIFOs, the toIPU source and fromIPU sink, the bit
// reader with its snapshot, reset and the diagnostic text.
#include "ipu/ps2_ipu.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ipu/ps2_ipu_state.h"
#include "runtime/ps2_env.h"

using namespace ps2_ipu;

namespace {

// What ps2IpuPublishedDescription shows: numbers copied on the thread that drives the model, so that
// another thread never reads the model itself. Formatting waits until someone asks.
struct Numbers {
    bool busy = false;
    uint32_t cmd = 0, ctrl = 0, data = 0, bp = 0, top = 0;
    bool topBusy = true;
    std::size_t ifc = 0, out = 0;
    bool toIpuFinished = true;
    uint32_t toChcr = 0, toMadr = 0, toQwc = 0, toTadr = 0, fromChcr = 0, fromMadr = 0, fromQwc = 0;
};

// The mutex guards the other three fields. owner is only compared, never followed, so it may name
// a model on another thread without touching it.
struct Published {
    std::mutex lock;
    int liveModels = 0;
    const Ps2Ipu::State* owner = nullptr;
    Numbers numbers;
};

Published& published() {
    static Published p;
    return p;
}

// Reads the channel registers through reg(), which can make the bus create them; that is why the
// constructor fills its numbers without this function.
Numbers numbersOf(const Ps2Ipu::State& s) {
    Numbers n;
    n.busy = s.busy;
    n.cmd = s.cmd;
    n.ctrl = s.ctrlRead();
    n.data = s.data;
    n.bp = s.bpRead();
    n.top = s.top;
    n.topBusy = s.topBusy;
    n.ifc = s.inFifo.size();
    n.out = s.outputLeft();
    n.toIpuFinished = s.toIpuFinished;
    n.toChcr = s.reg(Ps2Ipu::State::Reg::ToChcr);
    n.toMadr = s.reg(Ps2Ipu::State::Reg::ToMadr);
    n.toQwc = s.reg(Ps2Ipu::State::Reg::ToQwc);
    n.toTadr = s.reg(Ps2Ipu::State::Reg::ToTadr);
    n.fromChcr = s.reg(Ps2Ipu::State::Reg::FromChcr);
    n.fromMadr = s.reg(Ps2Ipu::State::Reg::FromMadr);
    n.fromQwc = s.reg(Ps2Ipu::State::Reg::FromQwc);
    return n;
}

std::string format(const Numbers& n) {
    char text[400];
    std::snprintf(text, sizeof(text),
                  "busy=%d cmd=0x%x ctrl=0x%x data=0x%x bp=0x%x top=0x%x topBusy=%d ifc=%zu out=%zu toIpuFinished=%d "
                  "to[chcr=0x%x madr=0x%x qwc=0x%x tadr=0x%x] from[chcr=0x%x madr=0x%x qwc=0x%x]",
                  n.busy ? 1 : 0, n.cmd, n.ctrl, n.data, n.bp, n.top, n.topBusy ? 1 : 0, n.ifc, n.out,
                  n.toIpuFinished ? 1 : 0, n.toChcr, n.toMadr, n.toQwc, n.toTadr, n.fromChcr, n.fromMadr, n.fromQwc);
    return text;
}

// The numbers are gathered before the lock is taken, so no bus call runs under it and a reader
// waits only for a copy. With several live models the last one to publish owns the text.
void publish(const Ps2Ipu::State& state) {
    const Numbers numbers = numbersOf(state);
    Published& p = published();
    std::lock_guard<std::mutex> guard(p.lock);
    p.owner = &state;
    p.numbers = numbers;
}

}  // namespace

// After the owner is destroyed this says "no IPU" even while other models live, until one of them
// publishes again.
std::string ps2IpuPublishedDescription() {
    Published& p = published();
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.liveModels == 0 || p.owner == nullptr) return "no IPU";
    return format(p.numbers);
}

// ---- Ps2Ipu ----

Ps2Ipu::Ps2Ipu(Bus bus) : m_state(std::make_unique<State>(std::move(bus))) {
    // The power-on numbers, without asking the bus: building the model creates no register.
    Numbers numbers;
    numbers.bp = m_state->bpRead();
    numbers.ctrl = m_state->ctrlRead();
    Published& p = published();
    std::lock_guard<std::mutex> guard(p.lock);
    ++p.liveModels;
    p.owner = m_state.get();
    p.numbers = numbers;
}

// Runs before m_state is released, so the comparison still sees this model's pointer. Numbers
// published later by another model are left in place.
Ps2Ipu::~Ps2Ipu() {
    Published& p = published();
    std::lock_guard<std::mutex> guard(p.lock);
    --p.liveModels;
    if (p.owner == m_state.get()) p.owner = nullptr;
}

// Offsets 0x04 and 0x34 are the upper halves of the 64-bit command and TOP registers, with the
// busy flag in bit 31. TOP is refreshed only while idle: refreshTop() pulls quadwords into the bit
// buffer, which a waiting command is still using.
uint32_t Ps2Ipu::read32(uint32_t address) {
    State& s = *m_state;
    switch (address & 0x3Cu) {
        case 0x00: return s.data;
        case 0x04: return s.busy ? 0x80000000u : 0u;
        case 0x10: return s.ctrlRead();
        case 0x20: return s.bpRead();
        case 0x30:
            if (!s.busy) s.refreshTop();
            return s.top;
        case 0x34:
            if (s.busy) return 0x80000000u;
            s.refreshTop();
            return s.topBusy ? 0x80000000u : 0u;
        default: return 0;
    }
}

// The low half is read first. At 0x30 that read refreshes TOP, and the high half then reports
// whether fewer than 32 bits stood behind it.
uint64_t Ps2Ipu::read64(uint32_t address) {
    const uint32_t aligned = address & ~7u;
    const uint64_t low = read32(aligned);
    return low | (static_cast<uint64_t>(read32(aligned + 4u)) << 32);
}

void Ps2Ipu::write32(uint32_t address, uint32_t value) {
    State& s = *m_state;
    switch (address & 0x3Cu) {
        case 0x00:
            s.start(value);
            publish(s);
            return;
        case 0x10:
            // Software sets bits 16, 17, 20 to 26 and 30; bit 31 and the low half keep the
            // device's own values. The store comes before the reset, so settings written together
            // with the reset bit survive it.
            s.ctrl = (value & 0x47F30000u) | (s.ctrl & 0x8000FFFFu);
            if (value & kCtrlRst) s.resetDevice();
            publish(s);
            return;
        default: return;
    }
}

// Hands out up to 16 bytes and fills the rest with zeros, so the destination is written in full
// even when the FIFO is empty. The space gained may let the engine go on, hence process()
// afterwards.
void Ps2Ipu::readOutFifo(uint8_t* destination) {
    State& s = *m_state;
    const std::size_t n = std::min<std::size_t>(16, s.outputLeft());
    if (n) std::memcpy(destination, s.outFifo.data() + s.outPos, n);
    std::memset(destination + n, 0, 16 - n);
    s.outPos += n;
    if (s.outPos >= s.outFifo.size()) {
        s.outFifo.clear();
        s.outPos = 0;
    }
    s.process();
    publish(s);
}

void Ps2Ipu::writeInFifo(const uint8_t* source) {
    State& s = *m_state;
    Quadword q;
    std::memcpy(q.data(), source, 16);
    s.inFifo.push_back(q);
    s.process();
    publish(s);
}

void Ps2Ipu::onDmaStart(uint32_t chcrAddress) {
    State& s = *m_state;
    if (chcrAddress == kToChcr) {
        const uint32_t chcr = s.reg(Ps2Ipu::State::Reg::ToChcr);
        const uint32_t qwc = s.reg(Ps2Ipu::State::Reg::ToQwc) & 0xFFFFu;
        // In chain mode the upper half of CHCR still holds the last tag. With CHCR 0x70000105 and
        // QWC 5 the id is 7, so the transfer ends after those five quadwords; with QWC 0 the next
        // tag is fetched from TADR instead.
        if (((chcr >> 2) & 3u) == 1u) {
            const uint32_t id = (chcr >> 28) & 7u;
            // A transfer resumed inside its last block ends with that block.
            s.toIpuFinished = qwc != 0 && (id == 0 || id == 7 || ((chcr & 0x80000000u) && (chcr & 0x80u)));
        } else {
            s.toIpuFinished = true;
            if (!(chcr & 1u)) return;
        }
    }
    s.process();
    s.trace("dma", chcrAddress);
    publish(s);
}

std::string Ps2Ipu::describe() const { return m_state->describe(); }

// Goes further than the reset bit in CTRL: resetDevice() keeps part of CTRL, th0, th1, the DC
// predictors and the chain state, and those are put back here too.
void Ps2Ipu::reset() {
    State& s = *m_state;
    s.resetDevice();
    s.ctrl = 0;
    s.th0 = s.th1 = 0;
    s.toIpuFinished = true;
    s.dcPred[0] = s.dcPred[1] = s.dcPred[2] = 128;
    publish(s);
}

bool Ps2Ipu::busy() const { return m_state->busy; }

// ---- State: registers ----

Ps2Ipu::State::State(Bus busIn) : bus(std::move(busIn)) { traceEnabled = kivo::env::isSet("BDR_TRACE_IPU"); }

void Ps2Ipu::State::resetDevice() {
    // Keeps the settings in bits 16, 17 and 20 to 26 and the block pattern in bits 8 to 13; bit
    // 30, the reset request itself, falls away. The DMA registers are not touched, so a running
    // transfer can continue into the emptied FIFO.
    ctrl &= 0x07F33F00u;
    cmd = data = 0;
    busy = false;
    top = 0;
    topBusy = true;
    inFifo.clear();
    fp = bp = 0;
    bits.fill(0);
    outFifo.clear();
    outPos = 0;
    recording = false;
    recorded.clear();
    decoded = false;
    mbDone = 0;
}

// The Reg value indexes both kAddresses and regs, so the address list must stay in the enum's
// order. The pointer found is kept in regs, which relies on the bus never moving a register.
uint32_t& Ps2Ipu::State::lookUpReg(Reg which) const {
    static constexpr uint32_t kAddresses[] = {kToChcr,   kToMadr,   kToQwc,    kToTadr, kToAsr0,
                                              kToAsr1,   kFromChcr, kFromMadr, kFromQwc};
    uint32_t*& slot = regs[static_cast<std::size_t>(which)];
    slot = &bus.ioRegister(kAddresses[static_cast<std::size_t>(which)]);
    return *slot;
}

// ---- toIPU source ----

bool Ps2Ipu::State::readToIpu(Quadword& quadword) {
    uint32_t& chcr = reg(Reg::ToChcr);
    // A pass either returns or consumes one tag. The limit stops a chain of empty tags that loops
    // on itself; STR stays set then, so the next call carries on from the current TADR.
    for (int step = 0; step < 64; ++step) {
        if (!(chcr & 0x100u)) return false;
        uint32_t& qwc = reg(Reg::ToQwc);
        uint32_t& madr = reg(Reg::ToMadr);
        const bool chain = (chcr & 0xCu) == 4u;
        if (qwc & 0xFFFFu) {
            // An unreadable address yields a zero quadword, yet MADR and QWC still move, so the
            // transfer reaches its end.
            if (!bus.readMemory(madr, quadword.data(), 16)) quadword.fill(0);
            madr += 16u;
            qwc = (qwc & 0xFFFF0000u) | ((qwc - 1u) & 0xFFFFu);
            // Completion is signalled together with the last quadword, not at the next call,
            // because a consumer that has enough data may not call again.
            if ((qwc & 0xFFFFu) == 0 && (!chain || toIpuFinished)) bus.completeDma(kToChcr, 4);
            return true;
        }
        // QWC is 0 here: a transfer without further tags ends with no data, for instance one
        // started with QWC 0 or a final tag that carries none.
        if (!chain || toIpuFinished) {
            bus.completeDma(kToChcr, 4);
            return false;
        }
        uint32_t& tadr = reg(Reg::ToTadr);
        uint64_t tag = 0;
        if (!bus.readMemory(tadr, &tag, 8)) {
            bus.completeDma(kToChcr, 4);
            return false;
        }
        // The tag's upper half is stored in CHCR, where onDmaStart() finds the id and interrupt
        // bit of a resumed transfer. The low half keeps STR, the mode and the call depth.
        chcr = (chcr & 0xFFFFu) | (static_cast<uint32_t>(tag) & 0xFFFF0000u);
        toIpuFinished = false;
        uint32_t asp = (chcr >> 4) & 3u;
        const uint32_t n = static_cast<uint32_t>(tag) & 0xFFFFu;
        const uint32_t a = static_cast<uint32_t>(tag >> 32);
        // The tag ids in order are refe, cnt, next, ref, refs, call, ret and end. For cnt with
        // TADR 0x1000 and 3 quadwords, the data starts at 0x1010 and the next tag is at 0x1040.
        switch ((tag >> 28) & 7u) {
            case 0:
                madr = a;
                tadr += 16u;
                toIpuFinished = true;
                break;
            case 1:
                madr = tadr + 16u;
                tadr = madr + 16u * n;
                break;
            case 2:
                madr = tadr + 16u;
                tadr = a;
                break;
            case 3:
            case 4:
                madr = a;
                tadr += 16u;
                break;
            case 5:
                madr = tadr + 16u;
                // A call saves the address behind its data in one of two slots. At depth 2 nothing
                // is saved, but the jump to the new tag still happens.
                if (asp < 2) {
                    reg(asp == 0 ? Reg::ToAsr0 : Reg::ToAsr1) = madr + 16u * n;
                    ++asp;
                }
                tadr = a;
                break;
            case 6:
                madr = tadr + 16u;
                // A return at depth 0 has nowhere to go and ends the chain after its own data.
                if (asp > 0) {
                    --asp;
                    tadr = reg(asp == 0 ? Reg::ToAsr0 : Reg::ToAsr1);
                } else {
                    toIpuFinished = true;
                }
                break;
            default:
                madr = tadr + 16u;
                toIpuFinished = true;
                break;
        }
        chcr = (chcr & ~0x30u) | (asp << 4);
        qwc = (qwc & 0xFFFF0000u) | n;
        // A tag with its interrupt bit set ends the chain after its block when CHCR bit 7 allows
        // it, whatever its id.
        if ((tag & 0x80000000u) && (chcr & 0x80u)) toIpuFinished = true;
    }
    return false;
}

// ---- bit reader ----
// Up to n whole quadwords straight from toIPU into `destination`, each block's run in one read.
std::size_t Ps2Ipu::State::readToIpuQuadwords(uint8_t* destination, std::size_t n) {
    // Neither inFifo nor the bit buffer is looked at here, so quadwords held there come earlier in
    // the stream than what this delivers.
    std::size_t done = 0;
    while (done < n) {
        uint32_t& chcr = reg(Reg::ToChcr);
        uint32_t& qwc = reg(Reg::ToQwc);
        const uint32_t left = qwc & 0xFFFFu;
        const std::size_t k = std::min<std::size_t>(n - done, left);
        if ((chcr & 0x100u) && k > 1) {
            uint32_t& madr = reg(Reg::ToMadr);
            if (bus.readMemory(madr, destination + 16 * done, static_cast<uint32_t>(16 * k))) {
                const bool chain = (chcr & 0xCu) == 4u;
                madr += static_cast<uint32_t>(16 * k);
                qwc = (qwc & 0xFFFF0000u) | (left - static_cast<uint32_t>(k));
                // The same completion rule as in readToIpu(); the two must agree, or a transfer
                // would end differently depending on the read size.
                if (left == k && (!chain || toIpuFinished)) bus.completeDma(kToChcr, 4);
                done += k;
                continue;
            }
        }
        // Tags, single quadwords and ranges the memory refuses go one quadword at a time.
        Quadword q;
        if (!readToIpu(q)) break;
        std::memcpy(destination + 16 * done, q.data(), 16);
        ++done;
    }
    return done;
}


// Needs fp below 2, since the buffer is filled two quadwords deep. FIFO entries go first because
// they arrived before anything the DMA channel still holds.
bool Ps2Ipu::State::pullQuadword() {
    Quadword q;
    if (inFifo.empty()) {
        if (!readToIpu(q)) return false;
    } else {
        q = inFifo.front();
        inFifo.pop_front();
    }
    std::memcpy(bits.data() + 16u * fp, q.data(), 16);
    if (recording) recorded.push_back(q);
    ++fp;
    return true;
}

// With one quadword loaded and bp at 120, a request for 32 bits needs 152, so a second one is
// pulled. False means that input ran out or both places are taken; quadwords already pulled stay
// loaded.
bool Ps2Ipu::State::fillFrom(uint32_t n) {
    while (fp * 128u < bp + n) {
        if (fp > 1) return false;
        if (!pullQuadword()) return false;
    }
    return true;
}

// Five bytes cover 32 bits at any bit offset. With bp 13 and n 8 the window holds stream bits 8 to
// 47, the first shift leaves 13 to 44 and the last one 13 to 20. Bytes not loaded read as zero, so
// callers must compare with available().
uint32_t Ps2Ipu::State::peekNearEnd(uint32_t n) const {
    if (n == 0) return 0;
    const uint32_t limit = 16u * fp;
    const uint32_t first = bp / 8u;
    uint64_t window = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t index = first + i;
        window = (window << 8) | (index < limit && index < 32u ? bits[index] : 0u);
    }
    const uint32_t word = static_cast<uint32_t>(window >> (8u - (bp & 7u)));
    return n >= 32 ? word : word >> (32u - n);
}

// Moves the second quadword down once the first is used up: bp 130 with two loaded becomes bp 2
// with one.
void Ps2Ipu::State::dropQuadwords() {
    while (bp >= 128u && fp > 0) {
        bp -= 128u;
        --fp;
        std::memcpy(bits.data(), bits.data() + 16, 16);
    }
}

// Works in pieces of at most 32 bits. After a false return the earlier pieces stay consumed, so a
// command that retries has to roll back first.
bool Ps2Ipu::State::skipBits(uint32_t n) {
    while (n > 0) {
        const uint32_t chunk = std::min(n, 32u);
        if (!fill(chunk)) return false;
        advanceBits(chunk);
        n -= chunk;
    }
    return true;
}

// A snapshot lives inside one command step, in which the FIFO only loses quadwords from its front
// to the bit buffer (a DMA quadword passes through it when it is empty): putting back what the
// buffer took restores it without copying the FIFO.
void Ps2Ipu::State::takeSnapshot() {
    savedBits = bits;
    savedFp = fp;
    savedBp = bp;
    std::copy(std::begin(dcPred), std::end(dcPred), savedDcPred);
    recorded.clear();
    recording = true;
}

void Ps2Ipu::State::rollback() {
    // Quadwords that came straight from DMA also go into the FIFO, because the channel registers
    // are not wound back; the retry then reads the same stream in the same order.
    inFifo.insert(inFifo.begin(), recorded.begin(), recorded.end());
    fp = savedFp;
    bp = savedBp;
    bits = savedBits;
    std::copy(std::begin(savedDcPred), std::end(savedDcPred), dcPred);
    recording = false;
    recorded.clear();
}

void Ps2Ipu::State::releaseSnapshot() {
    recording = false;
    recorded.clear();
}

// ---- output ----

void Ps2Ipu::State::appendOutput(const uint8_t* bytes, std::size_t size) {
    // Consumed bytes are removed only once they make up at least half the buffer, which keeps the
    // cost of moving the remainder in proportion to the data read.
    if (outPos > 0 && outPos >= outFifo.size() / 2) {
        outFifo.erase(outFifo.begin(), outFifo.begin() + static_cast<std::ptrdiff_t>(outPos));
        outPos = 0;
    }
    outFifo.insert(outFifo.end(), bytes, bytes + size);
}

// If output runs short, STR and the remaining QWC stay as they are and a later call continues. An
// active transfer whose QWC is already 0 completes at once.
void Ps2Ipu::State::drainOutput() {
    const uint32_t chcr = reg(Reg::FromChcr);
    if (!(chcr & 0x100u)) return;
    uint32_t& qwc = reg(Reg::FromQwc);
    uint32_t& madr = reg(Reg::FromMadr);
    while ((qwc & 0xFFFFu) != 0 && outputLeft() >= 16) {
        // As many whole quadwords as both sides allow in one write; a range the memory refuses is
        // written quadword by quadword so that each one's failure stays its own.
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(qwc & 0xFFFFu, outputLeft() / 16));
        if (n > 1 && bus.writeMemory(madr, outFifo.data() + outPos, 16u * n)) {
            outPos += 16u * n;
            madr += 16u * n;
        } else {
            // The result is ignored: a refused quadword is dropped and counted, so the transfer
            // still advances.
            bus.writeMemory(madr, outFifo.data() + outPos, 16);
            outPos += 16;
            madr += 16u;
            qwc = (qwc & 0xFFFF0000u) | ((qwc - 1u) & 0xFFFFu);
            if (outPos >= outFifo.size()) {
                outFifo.clear();
                outPos = 0;
            }
            continue;
        }
        qwc = (qwc & 0xFFFF0000u) | ((qwc - n) & 0xFFFFu);
        if (outPos >= outFifo.size()) {
            outFifo.clear();
            outPos = 0;
        }
    }
    if ((qwc & 0xFFFFu) == 0) bus.completeDma(kFromChcr, 3);
}

// ---- idle work ----

void Ps2Ipu::State::refreshTop() {
    // Looks ahead without moving bp, so a later command still reads these bits.
    while (fp * 128u < bp + 32u && fp <= 1) {
        if (!pullQuadword()) break;
    }
    const uint32_t a = available();
    if (a > 0) {
        const uint32_t n = std::min(a, 32u);
        // Fewer than 32 bits are left-justified: eight bits 0xB3 give 0xB3000000 with topBusy set.
        top = n >= 32 ? peekBits(32) : (peekBits(n) << (32u - n));
        topBusy = a < 32;
    } else {
        top = 0;
        topBusy = true;
    }
}

// Tops the FIFO up to eight quadwords from DMA; entries beyond eight from writeInFifo() or
// rollback() just stop the prefetch.
void Ps2Ipu::State::prefetchInput() {
    while (inFifo.size() < 8) {
        Quadword q{};
        if (!readToIpu(q)) return;
        inFifo.push_back(q);
    }
}

// ---- diagnostics ----

void Ps2Ipu::State::trace(const char* kind, uint32_t value) {
    if (!traceEnabled) return;
    uint32_t& count = kind[0] == 'c' ? traceCmdCount : traceDmaCount;
    ++count;
    // Logs the first 160 events of each kind, then one in 10000.
    if (count > 160 && count % 10000 != 0) return;
    std::fprintf(stderr,
                 "[ipu] %s #%u value=0x%x cmd=0x%x ctrl=0x%x data=0x%x bp=0x%x top=0x%x to[chcr=0x%x madr=0x%x "
                 "qwc=0x%x] from[qwc=0x%x]\n",
                 kind, count, value, cmd, ctrlRead(), data, bpRead(), top, reg(Reg::ToChcr),
                 reg(Reg::ToMadr), reg(Reg::ToQwc), reg(Reg::FromQwc));
}

// Reads the live model, so it belongs on the thread that drives it; other threads use
// ps2IpuPublishedDescription().
std::string Ps2Ipu::State::describe() const { return format(numbersOf(*this)); }
