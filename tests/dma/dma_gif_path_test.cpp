// GIF paths: the PATH3 hold while VIF1 masks it and the order in which held packets are released, the
// immediate and queued hand-offs to the arbiter, and the native chain fast paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gs.h"
#include "tests/gs/gs_test_backend.h"
#include "tests/dma/dma_test_support.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

// Submits small marked packets to the GIF paths and checks which come out, in what order and from
// which buffer. Machine's arbiter passes its output to m.packets, and the marker word in each
// quadword tells the packets apart. Path-3 packets submitted while path3Masked is set wait in
// maskedPath3Packets and have to be released before they can reach the arbiter. The NativeChain
// fixture adds a GS of its own that records into gsPackets, so a chain handed straight to the GS
// can be told from one that took the generic path into m.packets.
std::vector<uint8_t> packetOf(uint32_t marker, uint32_t qwords = 1) {
    std::vector<uint8_t> bytes(16u * qwords);
    for (uint32_t q = 0; q < qwords; ++q) Machine::putMarker(bytes.data(), 16u * q, marker);
    return bytes;
}

// The packet must hold at least one whole quadword, since front() on an empty list is undefined.
uint32_t firstMarker(const Packet& p) { return Machine::markers(p.bytes.data(), p.bytes.size()).front(); }

TEST(GifPaths, MaskedPath3IsHeldAndReleasedInOrderBehindOtherPaths) {
    Machine m;
    m.memory.path3Masked = true;
    const auto a = packetOf(1), b = packetOf(2), c = packetOf(3), d = packetOf(4);
    m.memory.submitGifPacket(GifPathId::Path3, a.data(), 16, false, false);
    // The mask stops path 3 alone: this path-1 packet leaves at once although an older path-3
    // packet is waiting.
    m.memory.submitGifPacket(GifPathId::Path1, b.data(), 16, true, false);
    m.memory.submitGifPacket(GifPathId::Path3, c.data(), 16, true, false);  // immediate, still held
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(m.packets[0].path, GifPathId::Path1);
    EXPECT_EQ(m.memory.maskedPath3Packets.size(), 2u);

    m.memory.path3Masked = false;
    // The next unmasked path-3 packet lets the held ones go first.
    m.memory.submitGifPacket(GifPathId::Path3, d.data(), 16, true, false);
    ASSERT_EQ(m.packets.size(), 4u);
    // Full output order is 2, 1, 3, 4: path 1 during the mask, then the two held packets in the
    // order they were submitted, then the packet that set off the release.
    EXPECT_EQ(firstMarker(m.packets[1]), 1u);
    EXPECT_EQ(firstMarker(m.packets[2]), 3u);
    EXPECT_EQ(firstMarker(m.packets[3]), 4u);
    EXPECT_TRUE(m.memory.maskedPath3Packets.empty());
}

TEST(GifPaths, Vif1ResetReleasesHeldPath3AndDrains) {
    Machine m;
    m.memory.path3Masked = true;
    m.memory.path3MaskRequested = true;
    const auto a = packetOf(7);
    m.memory.submitGifPacket(GifPathId::Path3, a.data(), 16, false, false);
    const auto p2 = packetOf(8);
    // This packet waits in the arbiter while the path-3 packet waits in the separate held list, so
    // the reset has two places to empty.
    m.memory.submitGifPacket(GifPathId::Path2, p2.data(), 16, false, true);  // queued, not immediate
    EXPECT_TRUE(m.packets.empty());
    // Bit 0 is RST. It lifts the mask, moves the held packet into the arbiter behind the path-2
    // packet and drains both, with no further submit needed.
    m.write(kVif1Fbrst, 1u);
    ASSERT_EQ(m.packets.size(), 2u);
    EXPECT_EQ(m.packets[0].path, GifPathId::Path2) << "queued before the release";
    EXPECT_EQ(firstMarker(m.packets[1]), 7u);
    EXPECT_FALSE(m.memory.path3Masked);
}

TEST(GifPaths, FlushWhileMaskedOrEmptyDoesNothing) {
    Machine m;
    const auto q = packetOf(5);
    // The queued path-2 packet serves as a probe: any drain by the flush would push it out into
    // m.packets.
    m.memory.submitGifPacket(GifPathId::Path2, q.data(), 16, false, false);
    m.memory.flushMaskedPath3Packets(true);  // nothing held: not even a drain
    EXPECT_TRUE(m.packets.empty());
    m.memory.path3Masked = true;
    // The packet is put straight into the held list, so the flush has something to release and the
    // mask alone is what stops it.
    m.memory.maskedPath3Packets.push_back(packetOf(6));
    m.memory.flushMaskedPath3Packets(true);
    EXPECT_TRUE(m.packets.empty());
    EXPECT_EQ(m.memory.maskedPath3Packets.size(), 1u);
}

TEST(GifPaths, ShortPacketsAreIgnoredOnEveryPath) {
    Machine m;
    const auto bytes = packetOf(1);
    for (GifPathId path : {GifPathId::Path1, GifPathId::Path2, GifPathId::Path3}) {
        // A packet needs at least one quadword, so 15 bytes is the largest size that is refused.
        // The next call has a valid size but null data.
        m.memory.submitGifPacket(path, bytes.data(), 15, true, false);
        m.memory.submitGifPacket(path, nullptr, 16, true, false);
    }
    m.memory.processGIFPacket(bytes.data(), 15);
    EXPECT_TRUE(m.packets.empty());
    // An empty m.packets alone would not rule out a packet that was accepted and left waiting, so
    // the arbiter's queue is checked as well.
    EXPECT_TRUE(m.arbiter.empty());
}

TEST(GifPaths, ImmediateGoesStraightThroughOnlyWhenNothingIsQueued) {
    Machine m;
    const auto a = packetOf(1), b = packetOf(2);
    const uint8_t* seen = nullptr;
    // This replaces the sink that Machine installed, so it has to fill m.packets itself. Keeping
    // the raw pointer lets the test see whether the bytes came from the caller's buffer or from a
    // copy.
    m.arbiter.setPathSink([&](const uint8_t* data, uint32_t size, GifPathId path) {
        seen = data;
        m.packets.push_back({path, std::vector<uint8_t>(data, data + size)});
    });
    m.memory.submitGifPacket(GifPathId::Path3, a.data(), 16, true, false);
    EXPECT_EQ(seen, a.data()) << "not copied";
    // Not immediate, so it stays in the arbiter. The immediate path-3 packet after it may not
    // overtake it: it is queued behind, and both are then drained.
    m.memory.submitGifPacket(GifPathId::Path1, a.data(), 16, false, false);
    m.memory.submitGifPacket(GifPathId::Path3, b.data(), 16, true, false);
    ASSERT_EQ(m.packets.size(), 3u);
    EXPECT_NE(seen, b.data()) << "queued behind the path-1 packet, so copied";
    EXPECT_EQ(m.packets[1].path, GifPathId::Path1);
    EXPECT_EQ(firstMarker(m.packets[2]), 2u);
}

TEST(GifPaths, ProcessGifPacketFromMemoryWrapsAt32MiB) {
    Machine m;
    m.putMarker(0x1FFFFF0, 1);
    m.putMarker(0x0, 2);
    // Two quadwords starting at 0x1FFFFF0 cross the end of memory at 0x2000000. The transfer is
    // split there into two 16-byte packets, the second read from address 0, and the counter counts
    // both pieces.
    m.memory.processGIFPacket(0x1FFFFF0u, 2);
    ASSERT_EQ(m.packets.size(), 2u);
    EXPECT_EQ(m.packets[0].bytes.size(), 16u);
    EXPECT_EQ(firstMarker(m.packets[0]), 1u);
    EXPECT_EQ(firstMarker(m.packets[1]), 2u);
    EXPECT_EQ(m.memory.path3PacketCount.load(), 2u);
}

// ---- Native fast paths ----

class NativeChain : public ::testing::Test {
protected:
    void SetUp() override {
        // The GS works on the Machine's own GS memory and registers, but it is not attached to the
        // Machine's arbiter.
        gs.init(m.memory.gsLocalMemory, PS2Memory::kGsLocalMemorySize, &m.memory.gsRegisters);
        gs.setPacketObserver([this](const uint8_t* data, uint32_t size, uint32_t path) {
            gsPackets.push_back({static_cast<GifPathId>(path), std::vector<uint8_t>(data, data + size)});
        });
    }

    static uint64_t giftag(uint32_t nloop, uint32_t flg, uint32_t nreg, bool eop = true) {
        // NLOOP sits in bits 0-14, EOP in bit 15, FLG in bits 58-59 and NREG in bits 60-63. For
        // example giftag(2, 2, 0) is 0x0800000000008002. Nothing is masked, so an NLOOP above
        // 0x7FFF would spill into EOP.
        return nloop | (eop ? (1ull << 15) : 0) | (uint64_t{flg} << 58) | (uint64_t{nreg} << 60);
    }
    void put64(uint32_t offset, uint64_t value) { std::memcpy(m.memory.rdram + offset, &value, 8); }

    // The SDK's image-upload chain at 0x1000: cnt(5) with the A+D set-up, cnt(1) with the IMAGE tag,
    // then the pixels by `third` (end inline, or ref/refs to 0x8000 followed by `fourth`).
    void buildImageChain(uint32_t third, uint32_t fourth, const uint8_t regs[4], uint64_t trxdir = 0) {
        m.putTag(0x1000, tag(kCnt, 5));
        // One GIF tag and four A+D writes make the 5 quadwords of the cnt tag, which puts the next
        // DMA tag at 0x1010 + 0x50 = 0x1060. EOP stays clear because the IMAGE tag continues the
        // same GIF packet.
        put64(0x1010, giftag(4, 0, 1, false));
        put64(0x1018, 0xE);
        // The first value puts 10 in the source width field at bit 16, and the third holds a width
        // and a height of 0x10 each. The upload test reads these back as SBW 10 and a 16 by 16
        // transfer.
        const uint64_t values[4] = {0x000A0000ull, 0, 0x0000001000000010ull, trxdir};
        for (int i = 0; i < 4; ++i) {
            // An A+D quadword carries the value in its low half and the register number in its
            // high half. The numbers come from the caller so that a test can put them in the wrong
            // order.
            put64(0x1020 + 16 * i, values[i]);
            put64(0x1028 + 16 * i, regs[i]);
        }
        m.putTag(0x1060, tag(kCnt, 1));
        put64(0x1070, giftag(2, 2, 0));
        put64(0x1078, 0);
        // With an END tag the pixels follow inline. With ref or refs they lie at 0x8000, so the
        // fourth tag directly follows the third at 0x1090. The markers are the same either way,
        // which lets one check serve the three forms.
        if (third == kEnd) {
            m.putTag(0x1080, tag(kEnd, 2));
            m.putMarker(0x1090, 0xA1);
            m.putMarker(0x10A0, 0xA2);
        } else {
            m.putTag(0x1080, tag(third, 2, 0x8000));
            m.putMarker(0x8000, 0xA1);
            m.putMarker(0x8010, 0xA2);
            m.putTag(0x1090, tag(fourth, 0));
        }
    }

    Machine m;
    GS gs;
    std::vector<Packet> gsPackets;
};

TEST_F(NativeChain, PackedChainIsHandedToTheGsAndCompletesTheChannel) {
    m.putTag(0x1000, tag(kEnd, 2));
    put64(0x1010, giftag(1, 0, 1));
    put64(0x1018, 0x1);
    m.putMarker(0x1020, 0x55);
    // Sets the mask bit of channel 2 (bit 16 + 2), so that the completion also raises bit 31 and
    // D_STAT ends as 0x80040004.
    m.write(kDStat, 0x40000u);
    ASSERT_TRUE(m.memory.tryProcessNativeGifPackedChain(gs, 0x1000, 0x144));  // TTE set passes
    ASSERT_EQ(gsPackets.size(), 1u);
    EXPECT_EQ(gsPackets[0].bytes.size(), 32u);
    // The mask 0xFEFF drops STR, and the upper half takes bits 16-31 of the last DMA tag. With END
    // as tag ID 7, 0x144 becomes 0x70000044.
    EXPECT_EQ(m.reg(kChcr[kGif]), (0x144u & 0xFEFFu) | (tag(kEnd, 2) >> 16 & 0xFFFFu) << 16);
    EXPECT_EQ(m.reg(kChcr[kGif] + kTadr), 0x1000u);
    EXPECT_EQ(m.reg(kDStat), 0x80040004u);
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kGif});
}

TEST_F(NativeChain, PackedChainDeclines) {
    struct Case {
        const char* name;
        uint64_t first;
        uint32_t chcr;
        uint64_t gifTag;
        bool dmaeOff;
    };
    // Each case departs in one respect from a chain that would be accepted. In the last one, NLOOP
    // 2 with one register needs 1 + 2 quadwords, or 48 bytes, but the END tag supplies 32.
    const Case cases[] = {
        {"TIE set", tag(kEnd, 2), 0x184, giftag(1, 0, 1), false},
        {"END with IRQ", tag(kEnd, 2, 0, true), 0x104, giftag(1, 0, 1), false},
        {"END with QWC 0", tag(kEnd, 0), 0x104, giftag(1, 0, 1), false},
        {"not an END tag", tag(kCnt, 2), 0x104, giftag(1, 0, 1), false},
        {"DMAE off", tag(kEnd, 2), 0x104, giftag(1, 0, 1), true},
        {"GS refuses an IMAGE packet", tag(kEnd, 2), 0x104, giftag(1, 2, 0), false},
        {"GS refuses loops that miss the size", tag(kEnd, 2), 0x104, giftag(2, 0, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.memory.ioRegisters.clear();
        m.putTag(0x1000, c.first);
        put64(0x1010, c.gifTag);
        put64(0x1018, 0x1);
        if (c.dmaeOff) m.write(kDCtrl, 0);
        // Taken after the D_CTRL write, so that only changes made by the declined call can show
        // up. A decline has to leave the registers alone, because the same start may still be run
        // by the generic path.
        const auto before = m.memory.ioRegisters;
        EXPECT_FALSE(m.memory.tryProcessNativeGifPackedChain(gs, 0x1000, c.chcr));
        EXPECT_EQ(m.memory.ioRegisters, before) << "every register unchanged";
        EXPECT_TRUE(gsPackets.empty());
        EXPECT_TRUE(m.memory.consumeCompletedDmacCauses().empty());
    }
}

TEST_F(NativeChain, ImageUploadFinalTadrByChainForm) {
    const uint8_t regs[4] = {0x50, 0x51, 0x52, 0x53};
    struct Case {
        uint32_t third;
        uint32_t fourth;
        uint32_t expectedTadr;
    };
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    // The GS takes ownership of the backend, and this raw pointer reads its logs for as long as
    // the GS keeps it.
    gs_test::LoggingBackend* backend = owned.get();
    gs.setRasterBackend(std::move(owned));
    // TADR stays on a closing END tag but moves past a closing refe. Inline END stops at 0x1080,
    // ref with refe at 0x1090 + 0x10 = 0x10A0, and refs with END at 0x1090.
    for (const Case& c : {Case{kEnd, 0, 0x1080}, Case{kRef, kRefe, 0x10A0}, Case{kRefs, kEnd, 0x1090}}) {
        SCOPED_TRACE(c.third * 10 + c.fourth);
        gsPackets.clear();
        m.memory.ioRegisters.clear();
        buildImageChain(c.third, c.fourth, regs);
        ASSERT_TRUE(m.memory.tryProcessNativeGifImageUploadChain(gs, 0x1000, 0x104));
        EXPECT_EQ(m.reg(kChcr[kGif] + kTadr), c.expectedTadr);
        EXPECT_EQ(m.reg(kChcr[kGif]) & kChcrStr, 0u);
        // The transfer starts from the four register values, then the pixels follow.
        ASSERT_EQ(backend->transfers.size(), 1u);
        EXPECT_EQ(backend->transfers[0].SBW, 10u);
        EXPECT_EQ(backend->transfers[0].RRW, 16u);
        EXPECT_EQ(backend->transfers[0].RRH, 16u);
        EXPECT_EQ(backend->transfers[0].XDIR, 0u);
        ASSERT_EQ(backend->uploaded.size(), 32u);
        EXPECT_EQ(Machine::markers(backend->uploaded.data(), 32), (std::vector<uint32_t>{0xA1, 0xA2}));
        // One backend serves all three cases, so its logs must be emptied or the next size checks
        // would count this upload too.
        backend->transfers.clear();
        backend->uploaded.clear();
        EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kGif});
    }
}

TEST_F(NativeChain, ImageUploadDeclinesOnWrongOrderOrDirection) {
    // The values still make up a valid register list, but the second register number comes first,
    // and the native path accepts just the fixed order 0x50 to 0x53.
    const uint8_t swapped[4] = {0x51, 0x50, 0x52, 0x53};
    buildImageChain(kEnd, 0, swapped);
    EXPECT_FALSE(m.memory.tryProcessNativeGifImageUploadChain(gs, 0x1000, 0x104));
    const uint8_t regs[4] = {0x50, 0x51, 0x52, 0x53};
    buildImageChain(kEnd, 0, regs, 1);  // local to host
    EXPECT_FALSE(m.memory.tryProcessNativeGifImageUploadChain(gs, 0x1000, 0x104));
    EXPECT_TRUE(gsPackets.empty());
    // The generic path takes the same chain and sends its data as one path-3 packet.
    m.write(kChcr[kGif] + kTadr, 0x1000);
    m.write(kChcr[kGif], 0x104);
    ASSERT_EQ(gsPackets.size(), 0u) << "this machine's arbiter is not wired to the GS";
    ASSERT_EQ(m.packets.size(), 1u);
    // The payloads of the three DMA tags are joined: 5, 1 and 2 quadwords make 128 bytes. The DMA
    // tags themselves are left out.
    EXPECT_EQ(m.packets[0].bytes.size(), 80u + 16u + 32u);
}

}  // namespace
