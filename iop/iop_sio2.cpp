/*
 * Collects guest register writes and DMA data into command packets and hands each packet to a pad
 * or memory-card handler. Command bytes gather in fifoIn and descriptors in send3; setting bit 0
 * of the control register then runs the whole batch before write32 returns. runTransfers cuts the
 * queue into one command per descriptor, and exchange picks the handler from the first byte. Reply
 * bytes go to the address armed by dmaOut or, once no DMA count is left, to fifoOut for port
 * reads. Commands, descriptors and DMA setup must therefore be in place before that control write.
 */
#include "iop/iop_sio2.h"

#include <algorithm>

#include "iop/iop_memory.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log_budget.h"

namespace kivo::iop::detail {

namespace {

// The variable is looked up once, on the first call, so setting it later in the run has no effect.
bool mcTrace() {
    static const bool on = kivo::env::get("KIVO_MC_TRACE").has_value();
    return on;
}

constexpr uint8_t kPadCommand = 0x01;
constexpr uint8_t kCardCommand = 0x81;

// Pressure bytes follow the buttons in this order of their bits.
constexpr std::array<uint16_t, 12> kPressureOrder{0x0020, 0x0080, 0x0010, 0x0040, 0x1000, 0x2000,
                                                  0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

}  // namespace

IopSio2::IopSio2(IopHost& iopHost) : host(&iopHost) { reset(); }

// The slots own the files that memcardOpen opened; the class forbids copying, so no second object
// can close them again.
IopSio2::~IopSio2() {
    for (CardSlot& card : cards) {
        if (card.file != nullptr) std::fclose(card.file);
        card.file = nullptr;
    }
}

// Card slots are not touched: an open image, its terminator and its address survive, and a slot
// whose open failed is not tried again.
void IopSio2::reset() {
    send3.fill(0);
    send12.fill(0);
    fifoIn.clear();
    fifoOut.clear();
    ctrl = 0;
    recv1 = kRecvNobody;
    intr = 0;
    dmaOutAddress = 0;
    dmaOutRemaining = 0;
    interruptPending = false;
    padPorts = {};
}

uint32_t IopSio2::read32(uint32_t address) {
    const uint32_t p = IopMemory::physicalAddress(address);
    if (p >= kBase && p < kBase + 0x40) return send3[(p - kBase) / 4];
    if (p >= kBase + 0x40 && p < kBase + 0x60) return send12[(p - kBase - 0x40) / 4];
    switch (p) {
    case kBase + 0x64: {
        // Reading this port consumes a byte, so a read made only to inspect the register would
        // lose reply data. An empty queue reads as 0, just like a queued 0 byte.
        if (fifoOut.empty()) return 0;
        const uint8_t b = fifoOut.front();
        fifoOut.pop_front();
        return b;
    }
    case kBase + 0x68: return ctrl;
    case kBase + 0x6C: return recv1;
    case kBase + 0x70: return 0x0F;
    case kBase + 0x74: return recv3;
    case kBase + 0x80: return intr;
    default: return 0;
    }
}

uint32_t IopSio2::write32(uint32_t address, uint32_t value) {
    const uint32_t p = IopMemory::physicalAddress(address);
    if (p >= kBase && p < kBase + 0x40) {
        send3[(p - kBase) / 4] = value;
        return 0;
    }
    if (p >= kBase + 0x40 && p < kBase + 0x60) {
        send12[(p - kBase - 0x40) / 4] = value;
        return 0;
    }
    switch (p) {
    case kBase + 0x60:
        if (fifoIn.size() < fifoInLimit()) {
            fifoIn.push_back(static_cast<uint8_t>(value));
        } else {
            dropped(true, 1);
        }
        return 0;
    case kBase + 0x68:
        // The start bit is not stored: the batch has already finished when this write returns, so
        // there is no running state to show.
        ctrl = value & ~1u;
        if ((value & 1u) != 0) return runTransfers();
        if ((value & 0xCu) != 0) {
            fifoIn.clear();
            fifoOut.clear();
        }
        return 0;
    case kBase + 0x74:
        recv3 = value;
        return 0;
    case kBase + 0x80:
        // Writing a 1 clears that bit and writing a 0 keeps it. The pending interrupt is separate
        // and is cleared by takeInterrupt.
        intr &= ~value;
        return 0;
    default:
        return 0;
    }
}

void IopSio2::dmaIn(uint32_t address, uint32_t byteCount, uint32_t blockSize) {
    // Stored before the room is computed, because fifoInLimit grows with the block size.
    dmaInBlock = blockSize;
    if (memory == nullptr) return;
    // The count is a guest product: only what IOP RAM holds from the address is queued.
    const uint32_t p = IopMemory::physicalAddress(address);
    const uint32_t n = p >= IopMemory::kRamSize ? 0 : std::min(byteCount, IopMemory::kRamSize - p);
    const uint8_t* ram = memory->ramData() + p;
    // The inner min keeps the subtraction from wrapping: after a large block, the queue may hold
    // more than a smaller block now allows, and room is then 0.
    const size_t room = fifoInLimit() - std::min(fifoIn.size(), fifoInLimit());
    const size_t kept = std::min<size_t>(n, room);
    fifoIn.insert(fifoIn.end(), ram, ram + kept);
    if (kept < n) dropped(true, n - kept);
}

// A batch takes at most a DMA block (or a whole command when that is longer) per descriptor; a block is
// at most what one channel-11 DMA can read, all of IOP RAM.
size_t IopSio2::fifoInLimit() const {
    // With no block set the limit is 16 times 511, or 8176 bytes; a 1024-byte block raises it to
    // 16384.
    const size_t block = std::min<size_t>(dmaInBlock, IopMemory::kRamSize);
    return kDescriptors * std::max(kMaxDescriptorBytes, block);
}

void IopSio2::dropped(bool in, size_t bytes) {
    if (!kivoLogBudget(droppedLogs[in ? 0 : 1], 16, in ? "sio2-fifo-in-full" : "sio2-fifo-out-full")) return;
    std::fprintf(stderr, "[sio2] fifo %s full: %zu bytes dropped (no transfer has taken them)\n", in ? "in" : "out",
                 bytes);
}

// Only arms the destination. runTransfers writes the bytes, and the address and count carry on
// across descriptors and batches until the count reaches 0.
void IopSio2::dmaOut(uint32_t address, uint32_t byteCount, uint32_t blockSize) {
    dmaOutAddress = address;
    dmaOutRemaining = byteCount;
    dmaOutBlock = blockSize;
}

// Hands the interrupt over once; several batches run before it is taken give a single interrupt.
IopSio2::Interrupt IopSio2::takeInterrupt() {
    if (!interruptPending) return {};
    interruptPending = false;
    return {kInterruptLine, true};
}

uint32_t IopSio2::runTransfers() {
    bool answered = false;
    std::vector<uint8_t> command;
    std::vector<uint8_t> reply;
    // A zero descriptor ends the batch early. As an example, 0x00140502 means port 2, 5 bytes to
    // send and 5 to receive.
    for (uint32_t i = 0; i < send3.size() && send3[i] != 0; ++i) {
        const uint32_t descriptor = send3[i];
        const uint32_t port = descriptor & 3u;
        const size_t s = (descriptor >> 8) & 0x1FFu;
        const size_t r = (descriptor >> 18) & 0x1FFu;
        if (mcTrace()) {
            std::fprintf(stderr, "[sio2] desc=%08x port=%d send=%zu recv=%zu fifo=%zu dmaIn=%u dmaOut=%u/%u\n",
                         descriptor, static_cast<int>(port), s, r, fifoIn.size(), dmaInBlock, dmaOutRemaining,
                         dmaOutBlock);
        }
        // Zeros fill the rest of the command when fifoIn runs dry, so the handler still gets
        // exactly s bytes.
        command.assign(s, 0);
        size_t taken = 0;
        while (taken < s && !fifoIn.empty()) {
            command[taken++] = fifoIn.front();
            fifoIn.pop_front();
        }
        // A DMA block carries more than the command: the rest of the block is dropped.
        while (taken < dmaInBlock && !fifoIn.empty()) {
            // With a 36-byte block and a 9-byte command this removes the other 27 bytes, so the
            // next descriptor starts on its own block.
            fifoIn.pop_front();
            ++taken;
        }
        // Sized for the longer direction, though only the first r bytes are delivered. The guest
        // reads 0xFF when no handler answers.
        reply.assign(std::max(s, r), 0xFF);
        if (exchange(port, command, reply)) answered = true;
        size_t n = r;
        // Rounds up to whole DMA blocks: with r = 9 and a 36-byte block, n is 36 and bytes 9 to 35
        // go out as 0.
        if (dmaOutRemaining != 0 && dmaOutBlock != 0 && r % dmaOutBlock != 0) n = (r / dmaOutBlock + 1) * dmaOutBlock;
        for (size_t j = 0; j < n; ++j) {
            const uint8_t b = j < r ? reply[j] : 0;
            if (memory != nullptr && dmaOutRemaining != 0) {
                memory->write8(dmaOutAddress++, b);
                --dmaOutRemaining;
            } else if (fifoOut.size() < kFifoOutLimit) {
                fifoOut.push_back(b);
            } else {
                // The block padding can ask for billions of bytes: stop once nothing can take them.
                dropped(false, n - j);
                break;
            }
        }
    }
    // Block sizes last for one batch; kept longer, they would make a later batch fed through the
    // port discard bytes as padding.
    dmaInBlock = 0;
    dmaOutBlock = 0;
    // Raised even when nobody answered. The guest tells the cases apart by recv1, which reports
    // success if at least one descriptor was answered.
    interruptPending = true;
    intr |= 1u;
    recv1 = answered ? kRecvAnswered : kRecvNobody;
    return recv1;
}

bool IopSio2::exchange(uint32_t port, std::span<const uint8_t> command, std::span<uint8_t> reply) {
    if (command.empty()) return false;
    // Only the low bit of the port picks the slot, so ports 0 and 2 reach the same card.
    if (command[0] == kCardCommand) return memcardExchange(port & 1u, command, reply);
    if (command[0] == kPadCommand && port < 2) return padExchange(port, command, reply);
    return false;
}

std::vector<uint8_t> IopSio2::pollData(const PadPort& pad, const PadInput& input) const {
    std::vector<uint8_t> data;
    data.reserve(2 + input.axes.size() + kPressureOrder.size());
    data.push_back(static_cast<uint8_t>(input.buttons));
    data.push_back(static_cast<uint8_t>(input.buttons >> 8));
    const bool pressure = !pad.configMode && pad.pressureMode;
    const bool analog = !pad.configMode && (pad.pressureMode || pad.analogMode);
    if (analog) {
        for (const uint8_t axis : input.axes) data.push_back(axis);
    }
    if (pressure) {
        // A button bit is 0 while pressed, so a pressed button reports full pressure, 0xFF.
        for (const uint16_t bit : kPressureOrder) data.push_back((input.buttons & bit) == 0 ? 0xFF : 0x00);
    }
    return data;
}

bool IopSio2::padExchange(uint32_t port, std::span<const uint8_t> command, std::span<uint8_t> reply) {
    PadInput input;
    input.buttons = 0xFFFF;
    input.axes = {0x80, 0x80, 0x80, 0x80};
    // A host without controllers answers false: the controller is absent and the reply stays 0xFF.
    if (!host->padInput(static_cast<int>(port), input)) return false;
    if (command.size() < 2) return false;
    PadPort& pad = padPorts[port & 1u];
    // Taken before the switch, so a packet that changes the mode still answers under the old one.
    // The low digit counts payload in 2-byte units: 0x41 means 2 bytes, 0x73 means 6 and 0x79
    // means 18, as pollData builds them.
    const uint8_t identity = pad.configMode ? 0xF3 : pad.pressureMode ? 0x79 : pad.analogMode ? 0x73 : 0x41;
    const bool hasArgument = command.size() >= 4;
    const uint8_t argument = hasArgument ? command[3] : 0;
    std::vector<uint8_t> payload;
    auto bytes = [&](std::initializer_list<uint8_t> list) { payload.assign(list); };
    switch (command[1]) {
    case 0x40: bytes({0x00, 0x00, 0x02, 0x00, 0x00, 0x5A}); break;
    case 0x41:
        if (pad.analogMode) {
            bytes({0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A});
        } else {
            payload.assign(6, 0);
        }
        break;
    case 0x42: payload = pollData(pad, input); break;
    case 0x43:
        if (pad.configMode) {
            payload.assign(6, 0);
        } else {
            payload = pollData(pad, input);
        }
        // Changed after the payload is chosen: the packet that enters config mode still returns
        // input, and the one that leaves it returns zeros.
        pad.configMode = hasArgument && argument == 1;
        break;
    case 0x44:
        payload.assign(6, 0);
        if (pad.configMode) {
            pad.analogMode = hasArgument && argument == 1;
            // Pressure mode must not outlive analog mode, or pollData would go on sending axes and
            // pressure bytes.
            if (!pad.analogMode) pad.pressureMode = false;
        }
        break;
    case 0x45: bytes({0x03, 0x02, static_cast<uint8_t>(pad.analogMode ? 1 : 0), 0x02, 0x01, 0x00}); break;
    case 0x46:
        if (hasArgument && argument != 0) {
            bytes({0x00, 0x00, 0x01, 0x01, 0x01, 0x14});
        } else {
            bytes({0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
        }
        break;
    case 0x47: bytes({0x00, 0x00, 0x02, 0x00, 0x01, 0x00}); break;
    case 0x4C: bytes({0x00, 0x00, 0x00, static_cast<uint8_t>(hasArgument && argument != 0 ? 7 : 4), 0x00, 0x00}); break;
    case 0x4D:
        // Answers with the old map, then stores the new one from byte 3 on. A 5-byte command sets
        // the first two entries and zeroes the other four.
        payload.assign(pad.actuatorMap.begin(), pad.actuatorMap.end());
        for (size_t k = 0; k < pad.actuatorMap.size(); ++k) {
            pad.actuatorMap[k] = 3 + k < command.size() ? command[3 + k] : 0;
        }
        break;
    case 0x4F:
        bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x5A});
        pad.pressureMode = pad.analogMode;
        break;
    default: payload.assign(6, 0); break;
    }
    // Once a pad answers, bytes past its payload read 0 instead of 0xFF.
    std::fill(reply.begin(), reply.end(), 0);
    std::vector<uint8_t> wire;
    wire.reserve(3 + payload.size());
    wire.push_back(0xFF);
    wire.push_back(identity);
    wire.push_back(0x5A);
    for (const uint8_t b : payload) wire.push_back(b);
    std::copy_n(wire.begin(), std::min(wire.size(), reply.size()), reply.begin());
    return true;
}

}  // namespace kivo::iop::detail
