// The SIO2 port through its registers: the controller's answers per mode, transfer descriptors, DMA
// in and out, the FIFO controls and the status words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iop/iop_sio2.h"
#include "services_kit.h"

namespace {

using iop_services::ServiceMachine;
using kivo::iop::detail::IopSio2;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSend3 = 0x1F808200u;
constexpr uint32_t kFifoIn = 0x1F808260u;
constexpr uint32_t kFifoOut = 0x1F808264u;
constexpr uint32_t kCtrl = 0x1F808268u;
constexpr uint32_t kRecv1 = 0x1F80826Cu;
constexpr uint32_t kIntr = 0x1F808280u;

uint32_t descriptor(uint32_t port, uint32_t send, uint32_t receive) { return port | (send << 8) | (receive << 18); }

struct Port : ServiceMachine {
    Port() {
        // Slot 0's card stays out of these tests.
        setenv("KIVO_MEMCARD_IMAGE", "none", 1);
        host.padPresent = true;
    }
    ~Port() { unsetenv("KIVO_MEMCARD_IMAGE"); }
    IopSio2& sio2() { return emulator.sio2(); }
    // One batch of one transfer through the registers; the reply comes back through the FIFO.
    Bytes transfer(uint32_t port, const Bytes& command, uint32_t receive) {
        memory().write32(kSend3, descriptor(port, static_cast<uint32_t>(command.size()), receive));
        memory().write32(kSend3 + 4, 0);
        for (const uint8_t b : command) memory().write32(kFifoIn, b);
        memory().write32(kCtrl, 1);
        Bytes reply(receive);
        for (uint8_t& b : reply) b = static_cast<uint8_t>(memory().read32(kFifoOut));
        return reply;
    }
};

TEST(IopSio2, ControllerAnswersByMode) {
    Port m;
    m.host.pad.buttons = 0xFFEF;  // up pressed
    m.host.pad.axes = {0x01, 0x02, 0x03, 0x04};
    const Bytes released = {0xEF, 0xFF};
    const Bytes pressure = {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes zeros6(6, 0);
    const struct {
        const char* name;
        Bytes command;
        Bytes reply;
    } steps[] = {
        {"digital poll", {0x01, 0x42, 0, 0, 0}, join({{0xFF, 0x41, 0x5A}, released})},
        {"enter config: old identity, poll data", {0x01, 0x43, 0x00, 0x01, 0}, join({{0xFF, 0x41, 0x5A}, released})},
        {"poll in config", {0x01, 0x42, 0, 0, 0}, join({{0xFF, 0xF3, 0x5A}, released})},
        {"digital model", {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}},
        {"set analog", {0x01, 0x44, 0x00, 0x01, 0, 0, 0, 0, 0}, join({{0xFF, 0xF3, 0x5A}, zeros6})},
        {"analog model", {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}},
        {"leave config", {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}, join({{0xFF, 0xF3, 0x5A}, zeros6})},
        {"analog poll", {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, join({{0xFF, 0x73, 0x5A}, released, {1, 2, 3, 4}})},
        {"query in analog", {0x01, 0x41, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}},
        {"pressure on", {0x01, 0x4F, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0, 0, 0, 0, 0, 0x5A}},
        {"pressure poll", Bytes(21, 0x00), {}},
        {"enter config", {0x01, 0x43, 0x00, 0x01, 0}, {}},
        {"set digital", {0x01, 0x44, 0x00, 0x00, 0, 0, 0, 0, 0}, join({{0xFF, 0xF3, 0x5A}, zeros6})},
        {"leave config", {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}, join({{0xFF, 0xF3, 0x5A}, zeros6})},
        {"digital again", {0x01, 0x42, 0, 0, 0}, join({{0xFF, 0x41, 0x5A}, released})},
        {"query in digital", {0x01, 0x41, 0, 0, 0, 0, 0, 0, 0}, join({{0xFF, 0x41, 0x5A}, zeros6})},
        {"0x40", {0x01, 0x40, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x5A}},
        {"0x46 first", {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"0x46 second", {0x01, 0x46, 0, 1, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        {"0x47", {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"0x4C first", {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0, 0, 0, 4, 0, 0}},
        {"0x4C second", {0x01, 0x4C, 0, 1, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0, 0, 0, 7, 0, 0}},
        {"actuator map: the previous one", {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
         join({{0xFF, 0x41, 0x5A}, Bytes(6, 0xFF)})},
        {"actuator map stored", {0x01, 0x4D, 0x00, 0x05}, {0xFF, 0x41, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"actuator map, short command", {0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0x05, 0, 0, 0, 0, 0}},
        {"unknown command", {0x01, 0x99, 0, 0, 0, 0, 0, 0, 0}, join({{0xFF, 0x41, 0x5A}, zeros6})},
        {"pressure off in digital", {0x01, 0x4F, 0, 0, 0}, {0xFF, 0x41, 0x5A, 0, 0}},
        {"short reply buffer", {0x01, 0x42}, {0xFF, 0x41}},
        {"long reply buffer", {0x01, 0x42}, {0xFF, 0x41, 0x5A, 0xEF, 0xFF, 0, 0, 0}},
        {"one byte is no command", {0x01}, {0xFF, 0xFF, 0xFF}},
        {"not a pad command", {0x02, 0x42, 0}, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Bytes command = step.command;
        Bytes expected = step.reply;
        if (std::string(step.name) == "pressure poll") {
            command = {0x01, 0x42};
            command.resize(21, 0);
            expected = join({{0xFF, 0x79, 0x5A}, released, {1, 2, 3, 4}, pressure});
        }
        if (std::string(step.name) == "enter config") expected = join({{0xFF, 0x79, 0x5A}, released});
        const uint32_t receive = static_cast<uint32_t>(expected.empty() ? command.size() : expected.size());
        EXPECT_EQ(m.transfer(0, command, receive), expected);
        const bool answered = command.size() >= 2 && command[0] == 0x01;
        EXPECT_EQ(m.memory().read32(kRecv1), answered ? IopSio2::kRecvAnswered : IopSio2::kRecvNobody);
    }
}

TEST(IopSio2, AbsentControllersLeaveEveryByteSet) {
    Port m;
    EXPECT_EQ(m.transfer(1, {0x01, 0x42, 0, 0, 0}, 5), Bytes(5, 0xFF)) << "the host answers port 0 only";
    EXPECT_EQ(m.memory().read32(kRecv1), IopSio2::kRecvNobody);
    EXPECT_EQ(m.transfer(2, {0x01, 0x42, 0, 0, 0}, 5), Bytes(5, 0xFF)) << "no controller beyond port 1";
    m.host.padPresent = false;
    EXPECT_EQ(m.transfer(0, {0x01, 0x42, 0, 0, 0}, 5), Bytes(5, 0xFF));
    EXPECT_EQ(m.memory().read32(kRecv1), IopSio2::kRecvNobody);
    EXPECT_EQ(m.transfer(0, {0x81, 0x11, 0, 0}, 4), Bytes(4, 0xFF)) << "slot 0 configured empty";
}

TEST(IopSio2, DescriptorsDmaAndControls) {
    Port m;
    // A list ends at its first zero word: the third being 0 runs two transfers.
    for (uint32_t i = 0; i < 16; ++i) m.memory().write32(kSend3 + 4 * i, descriptor(0, 5, 5));
    m.memory().write32(kSend3 + 8, 0);
    m.memory().write32(kCtrl, 1);
    EXPECT_EQ(m.sio2().fifoOutSize(), 10u);
    m.memory().write32(kCtrl, 4);
    EXPECT_EQ(m.sio2().fifoOutSize(), 0u);
    m.memory().write32(kSend3 + 8, descriptor(0, 5, 5));
    m.memory().write32(kCtrl, 1 | 4);
    EXPECT_EQ(m.sio2().fifoOutSize(), 80u) << "a full list runs sixteen; bit 0 with bit 2 keeps the queues";
    EXPECT_EQ(m.memory().read32(kCtrl), 4u);
    EXPECT_EQ(m.memory().read32(kIntr) & 1u, 1u);
    m.memory().write32(kIntr, 1);
    EXPECT_EQ(m.memory().read32(kIntr) & 1u, 0u);
    EXPECT_TRUE(m.sio2().takeInterrupt().present);
    EXPECT_FALSE(m.sio2().takeInterrupt().present);
    m.memory().write32(kCtrl, 8);
    EXPECT_EQ(m.sio2().fifoOutSize(), 0u);
    EXPECT_EQ(m.memory().read32(kFifoOut), 0u) << "an empty FIFO reads 0";
    EXPECT_EQ(m.memory().read32(0x1F808270u), 0x0Fu);
    m.memory().write32(0x1F808240u, 0x1234);
    EXPECT_EQ(m.memory().read32(0x1F808240u), 0x1234u);
    m.memory().write32(0x1F808274u, 0x77);
    EXPECT_EQ(m.memory().read32(0x1F808274u), 0x77u);

    // DMA: a block carries more than the command (the rest is dropped); a reply of 5 bytes with a
    // pending channel-12 block of 8 writes 3 zero bytes after it.
    const uint32_t in = 0x20000, out = 0x21000;
    m.place(in, {0x00004201u, 0xAAAAAA00u, 0x4201BBBBu, 0});
    m.place(out, {0xDDDDDDDDu, 0xDDDDDDDDu, 0xDDDDDDDDu, 0xDDDDDDDDu, 0xDDDDDDDDu});
    m.memory().write32(kSend3, descriptor(0, 5, 5));
    m.memory().write32(kSend3 + 4, descriptor(0, 5, 5));
    m.memory().write32(kSend3 + 8, 0);
    m.sio2().dmaIn(in, 16, 8);
    m.sio2().dmaOut(out, 16, 8);
    m.memory().write32(kCtrl, 1);
    const Bytes first = {0xFF, 0x41, 0x5A, 0xFF, 0xFF, 0, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.memory().read8(out + i), first[i]) << i;
    // The second command starts 8 bytes in: 0xBB 0xBB 0x01 0x42 ... is not a pad command.
    for (uint32_t i = 8; i < 16; ++i) EXPECT_EQ(m.memory().read8(out + i), i < 13 ? 0xFF : 0) << i;
    EXPECT_EQ(m.memory().read8(out + 16), 0xDDu) << "the channel took only its byte count";
    EXPECT_EQ(m.sio2().fifoOutSize(), 0u);

    // A DMA byte count is a guest product: only what IOP RAM holds is queued.
    m.memory().write32(kCtrl, 4);
    m.sio2().dmaIn(0x1FFFF0, 0xFFFFFFF0u, 4);
    EXPECT_EQ(m.sio2().fifoInSize(), 16u);
    m.sio2().dmaIn(0x300000, 64, 4);
    EXPECT_EQ(m.sio2().fifoInSize(), 16u);
    m.emulator.reset();
    EXPECT_EQ(m.sio2().fifoInSize(), 0u);
    EXPECT_EQ(m.memory().read32(kRecv1), IopSio2::kRecvNobody);
}

// A guest that queues bytes and never runs a batch: each queue keeps what one batch can use and the
// rest is dropped with a capped line; the queued commands still run.
TEST(IopSio2, QueuesHoldWhatOneBatchCanUse) {
    Port m;
    testing::internal::CaptureStderr();
    const size_t batch = IopSio2::kDescriptors * IopSio2::kMaxDescriptorBytes;
    for (int k = 0; k < 3; ++k) {
        m.memory().write32(kFifoIn, 0x01);
        m.memory().write32(kFifoIn, 0x42);
        for (size_t i = 2; i < IopSio2::kMaxDescriptorBytes; ++i) m.memory().write32(kFifoIn, 0);
    }
    for (size_t i = 0; i < 3 * batch; ++i) m.memory().write32(kFifoIn, 0xAB);
    EXPECT_EQ(m.sio2().fifoInSize(), batch);
    // Channel 11 fills it no further.
    m.place(0x20000, std::vector<uint32_t>(1024, 0x11111111u));
    m.sio2().dmaIn(0x20000, 4096, 0);
    EXPECT_EQ(m.sio2().fifoInSize(), batch);

    // Replies nobody reads: sixteen full descriptors per batch, batch after batch.
    for (uint32_t i = 0; i < 16; ++i)
        m.memory().write32(kSend3 + 4 * i, descriptor(0, IopSio2::kMaxDescriptorBytes, IopSio2::kMaxDescriptorBytes));
    for (int k = 0; k < 4; ++k) m.memory().write32(kCtrl, 1);
    EXPECT_EQ(m.sio2().fifoOutSize(), IopSio2::kFifoOutLimit);
    // The first batch's first reply is still at the front: the poll that was queued first.
    EXPECT_EQ(m.memory().read32(kFifoOut), 0xFFu);
    EXPECT_EQ(m.memory().read32(kFifoOut), 0x41u);
    EXPECT_EQ(m.memory().read32(kFifoOut), 0x5Au);

    // A channel-12 block of 4 GiB with one byte left pads a reply far past anything the queue holds: the
    // batch ends instead of queueing zeros.
    m.memory().write32(kCtrl, 4);
    m.memory().write32(kSend3, descriptor(0, 5, 5));
    m.memory().write32(kSend3 + 4, 0);
    m.sio2().dmaOut(0x21000, 1, 0xFFFFFFF0u);
    m.memory().write32(kCtrl, 1);
    EXPECT_EQ(m.sio2().fifoOutSize(), IopSio2::kFifoOutLimit);

    // A DMA block larger than a command lets the queue hold a whole batch of blocks.
    m.memory().write32(kCtrl, 4);
    m.sio2().dmaIn(0x20000, 4096, 1024);
    EXPECT_EQ(m.sio2().fifoInSize(), 4096u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sio2] fifo in full: 1 bytes dropped"), std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find("[sio2] fifo out full"), std::string::npos) << err.substr(0, 400);
    EXPECT_LT(err.size(), 4000u) << "the lines are capped";
}

}  // namespace
