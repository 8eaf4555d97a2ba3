// The chain walker: what each tag ID gathers and where the walk leaves TADR, ASP and the TAG field;
// TTE, IRQ with TIE, the tag budget, and chains that wrap at 32 MiB or point outside memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/dma/dma_test_support.h"

namespace {

using namespace dma_test;
using namespace ps2_dma;

// Builds small DMA chains in guest memory and checks what the walk gathers from them and the
// registers it leaves behind. Each table entry pairs a function that lays out tags and data with
// the markers and register values expected afterwards; one loop gives every entry a fresh machine
// and calls the walker directly, without starting a channel. A marker identifies one quadword, so
// the expected list checks both which quadwords were read and in what order. The later tests cover
// a rule for one channel, a small host image, and whole channel starts made through register
// writes.
struct ChainCase {
    const char* name;
    uint32_t chcrAddress;
    uint32_t chcr;     // written CHCR (STR and chain mode set by the case)
    uint32_t tadr;
    std::function<void(Machine&)> build;
    std::vector<uint32_t> expectedMarkers;  // one per gathered quadword
    uint32_t expectedTadr;
    uint32_t expectedAsp;
    uint32_t expectedTagUpper;  // CHCR bits 16-31 after the walk
    // Zero means "not checked", so a case cannot use this field to require that ASR0 stayed zero.
    uint32_t asr0 = 0;          // expected, when the case pushes
};

// ASP, TTE and TIE are all clear here; a case that needs one ORs it in: ASP at bits 4-5, TTE 0x40,
// TIE 0x80.
constexpr uint32_t kChain = 0x104u;  // chain mode, STR

// CHCR's upper half mirrors bits 16-31 of the last tag read. The quadword count is in bits 0-15
// and the address in the upper word, so neither changes this value: a CNT tag with IRQ gives
// 0x9000 whatever its count.
uint32_t upperOf(uint64_t t) { return static_cast<uint32_t>((t >> 16) & 0xFFFFu); }

std::vector<ChainCase> chainCases() {
    std::vector<ChainCase> cases;
    // The data follows the tag, so the next tag is at 0x1000 + 0x10 + 2 * 0x10 = 0x1030. END
    // leaves TADR on its own address, not past its data.
    cases.push_back({"cnt_then_end", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCnt, 2));
                         m.putMarker(0x1010, 1);
                         m.putMarker(0x1020, 2);
                         m.putTag(0x1030, tag(kEnd, 1));
                         m.putMarker(0x1040, 3);
                     },
                     {1, 2, 3}, 0x1030, 0, upperOf(tag(kEnd, 1))});
    // NEXT still sends the quadword behind its own tag; its address only says where the next tag
    // is.
    cases.push_back({"next_jumps_to_addr", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kNext, 1, 0x2000));
                         m.putMarker(0x1010, 1);
                         m.putTag(0x2000, tag(kEnd, 1));
                         m.putMarker(0x2010, 2);
                     },
                     {1, 2}, 0x2000, 0, upperOf(tag(kEnd, 1))});
    for (uint32_t id : {kRef, kRefs}) {
        // The data comes from the tag's address field, so the next tag follows directly at 0x1010,
        // whatever the count. The builder takes id by value because it runs after this loop and
        // the function have ended.
        cases.push_back({id == kRef ? "ref_reads_addr" : "refs_reads_addr", kChcr[kGif], kChain, 0x1000,
                         [id](Machine& m) {
                             m.putTag(0x1000, tag(id, 2, 0x3000));
                             m.putMarker(0x3000, 7);
                             m.putMarker(0x3010, 8);
                             m.putTag(0x1010, tag(kEnd, 0));
                         },
                         {7, 8}, 0x1010, 0, upperOf(tag(kEnd, 0))});
    }
    // Unlike END, REFE moves TADR on to the following tag slot, 0x1010, although the walk stops.
    // Marker 99 would turn up in the list if that slot were walked.
    cases.push_back({"refe_reads_addr_and_ends", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kRefe, 1, 0x3000));
                         m.putMarker(0x3000, 9);
                         m.putTag(0x1010, tag(kCnt, 1));  // must not be read
                         m.putMarker(0x1020, 99);
                     },
                     {9}, 0x1010, 0, upperOf(tag(kRefe, 1, 0x3000))});
    // CALL sends its quadword at 0x1010, then pushes the address after it, 0x1020, and jumps. RET
    // sends its own data before it pops. ASP is back at 0 at the end, but ASR0 still holds 0x1020.
    cases.push_back({"call_ret_through_asr0", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCall, 1, 0x2000));
                         m.putMarker(0x1010, 1);
                         m.putTag(0x2000, tag(kRet, 1));
                         m.putMarker(0x2010, 2);
                         m.putTag(0x1020, tag(kEnd, 1));
                         m.putMarker(0x1030, 3);
                     },
                     {1, 2, 3}, 0x1020, 0, upperOf(tag(kEnd, 1)), 0x1020});
    // The first CALL has no data and pushes 0x1010 to ASR0; the second has one quadword and pushes
    // 0x2020. Only ASR0 is compared directly. The second return address is proved by the route:
    // without it the walk would not reach the RET at 0x2020 and then marker 3.
    cases.push_back({"nested_calls_use_asr1", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCall, 0, 0x2000));
                         m.putTag(0x2000, tag(kCall, 1, 0x3000));
                         m.putMarker(0x2010, 1);
                         m.putTag(0x3000, tag(kRet, 1));
                         m.putMarker(0x3010, 2);
                         m.putTag(0x2020, tag(kRet, 0));  // back to ASR0
                         m.putTag(0x1010, tag(kEnd, 1));
                         m.putMarker(0x1020, 3);
                     },
                     {1, 2, 3}, 0x1010, 0, upperOf(tag(kEnd, 1)), 0x1010});
    // The start value ASP = 2 means both return slots are taken. The jump still happens and ASP
    // stays 2 instead of running past the two slots.
    cases.push_back({"call_at_asp2_jumps_without_push", kChcr[kGif], kChain | (2u << 4), 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCall, 1, 0x2000));
                         m.putMarker(0x1010, 1);
                         m.putTag(0x2000, tag(kEnd, 1));
                         m.putMarker(0x2010, 2);
                     },
                     {1, 2}, 0x2000, 2, upperOf(tag(kEnd, 1))});
    // With no return address on the stack, RET acts as an end: its data is sent and TADR stays on
    // the RET tag itself.
    cases.push_back({"ret_at_asp0_ends_at_ret", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kRet, 1));
                         m.putMarker(0x1010, 4);
                     },
                     {4}, 0x1000, 0, upperOf(tag(kRet, 1))});
    cases.push_back({"end_without_data_gathers_nothing", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) { m.putTag(0x1000, tag(kEnd, 0)); }, {}, 0x1000, 0, upperOf(tag(kEnd, 0))});
    // The stop comes after the tag's data and after TADR has moved to 0x1020, so the END tag there
    // is left unread. CHCR therefore keeps the CNT tag's upper half with the IRQ bit.
    cases.push_back({"irq_with_tie_stops_after_data", kChcr[kGif], kChain | 0x80u, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCnt, 1, 0, true));
                         m.putMarker(0x1010, 5);
                         m.putTag(0x1020, tag(kEnd, 1));
                         m.putMarker(0x1030, 6);
                     },
                     {5}, 0x1020, 0, upperOf(tag(kCnt, 1, 0, true))});
    // Same memory as the case before; only the TIE bit differs, so IRQ alone must not stop the
    // walk.
    cases.push_back({"irq_without_tie_continues", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCnt, 1, 0, true));
                         m.putMarker(0x1010, 5);
                         m.putTag(0x1020, tag(kEnd, 1));
                         m.putMarker(0x1030, 6);
                     },
                     {5, 6}, 0x1020, 0, upperOf(tag(kEnd, 1))});
    // A NEXT without data that points at itself never reaches an end tag. Only the limit on tags
    // lets the walk return; without it this test would hang.
    cases.push_back({"tag_budget_ends_a_loop", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) { m.putTag(0x1000, tag(kNext, 0, 0x1000)); }, {}, 0x1000, 0,
                     upperOf(tag(kNext, 0, 0x1000))});
    // Data addresses wrap but TADR does not: the third quadword is read from 0, while the next tag
    // address is 0x1FFFFD0 + 0x10 + 0x30 = 0x2000010.
    cases.push_back({"data_wraps_at_32mib", kChcr[kGif], kChain, 0x1FFFFD0,
                     [](Machine& m) {
                         m.putTag(0x1FFFFD0, tag(kCnt, 3));
                         m.putMarker(0x1FFFFE0, 1);
                         m.putMarker(0x1FFFFF0, 2);
                         m.putMarker(0x0, 3);
                     },
                     // the next tag would lie past the end of main memory: the walk stops there
                     {1, 2, 3}, 0x2000010, 0, upperOf(tag(kCnt, 3))});
    // An address beyond memory is not masked down to 32 MiB, which would give 0x1FFFFF0; the read
    // starts at 0 instead.
    cases.push_back({"ref_past_memory_starts_at_zero", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kRefe, 1, 0x7FFFFFF0u));
                         m.putMarker(0x0, 11);
                     },
                     {11}, 0x1010, 0, upperOf(tag(kRefe, 1, 0x7FFFFFF0u))});
    cases.push_back({"spr_bit_reads_scratchpad", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kRefe, 2, 0x3FF0, false, true));
                         Machine::putMarker(m.memory.scratchpad, 0x3FF0, 12);
                         Machine::putMarker(m.memory.scratchpad, 0x0, 13);  // wraps inside the scratchpad
                     },
                     {12, 13}, 0x1010, 0, upperOf(tag(kRefe, 2, 0x3FF0, false, true))});
    // Bit 31 of the written TADR selects the scratchpad. The walk stores the address back in its
    // 0x70000000 form, so the value read is not the one written. Data behind such a tag also comes
    // from the scratchpad.
    cases.push_back({"tags_in_scratchpad", kChcr[kGif], kChain, 0x80000100u,
                     [](Machine& m) {
                         const uint64_t t = tag(kEnd, 1);
                         std::memcpy(m.memory.scratchpad + 0x100, &t, 8);
                         Machine::putMarker(m.memory.scratchpad, 0x110, 14);
                     },
                     {14}, 0x70000100u, 0, upperOf(tag(kEnd, 1))});
    // The data of the NEXT tag is gathered before its target is looked at. TADR keeps the bad
    // target, and the TAG field still shows NEXT because no further tag was read.
    cases.push_back({"next_outside_memory_stops", kChcr[kGif], kChain, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kNext, 1, 0x10000000u));
                         m.putMarker(0x1010, 16);
                     },
                     {16}, 0x10000000u, 0, upperOf(tag(kNext, 1, 0x10000000u))});
    // The empty marker list does not mean "no data" here: the 8 tag bytes shift the quadword off
    // its 16-byte grid, so the test loop recognises this case by name. The END tag has no data but
    // still adds its 8 bytes.
    cases.push_back({"tte_on_vif1_carries_tag_upper_half", kChcr[kVif1], kChain | 0x40u, 0x1000,
                     [](Machine& m) {
                         m.putTag(0x1000, tag(kCnt, 1), 0x0000002100000021ull);
                         m.putMarker(0x1010, 15);
                         m.putTag(0x1020, tag(kEnd, 0), 0x0000002200000022ull);
                     },
                     // checked separately below: 8 tag bytes, the data, 8 tag bytes
                     {}, 0x1020, 0, upperOf(tag(kEnd, 0))});
    return cases;
}

TEST(DmaChainWalk, EveryTagIdAndStopRule) {
    for (const ChainCase& c : chainCases()) {
        SCOPED_TRACE(c.name);
        Machine m;
        ASSERT_TRUE(m.ok);
        c.build(m);
        // Only TADR is preset; CHCR is passed as an argument, so the CHCR value read back below
        // was stored by the walk.
        m.memory.ioRegisters[c.chcrAddress + kTadr] = c.tadr;
        std::vector<PS2Memory::PendingTransfer> list;
        PS2MemoryDmaTestAccess::gatherChain(m.memory, c.chcrAddress, c.chcr, list);

        const std::string name = c.name;
        // This string must match the name in the table. After a rename the case would fall into
        // the empty-list branch and fail.
        if (name == "tte_on_vif1_carries_tag_upper_half") {
            ASSERT_EQ(list.size(), 1u);
            const std::vector<uint8_t>& data = list[0].data;
            ASSERT_EQ(data.size(), 8u + 16u + 8u);
            uint64_t first, last;
            std::memcpy(&first, data.data(), 8);
            std::memcpy(&last, data.data() + 24, 8);
            EXPECT_EQ(first, 0x0000002100000021ull);
            EXPECT_EQ(last, 0x0000002200000022ull);
            EXPECT_EQ(Machine::markers(data.data() + 8, 16), std::vector<uint32_t>{15});
            // The segments are tag half, data, tag half. The middle one ties byte 8 of the buffer
            // to the guest address its data came from.
            ASSERT_EQ(list[0].segments.size(), 3u);
            EXPECT_EQ(list[0].segments[1].offset, 8u);
            EXPECT_EQ(list[0].segments[1].address, 0x1010u);
        } else if (c.expectedMarkers.empty()) {
            // A chain without data must add no entry at all, not an entry of size zero.
            EXPECT_TRUE(list.empty());
        } else {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(Machine::markers(list[0].data.data(), list[0].data.size()), c.expectedMarkers);
        }
        const uint32_t chcr = m.memory.ioRegisters[c.chcrAddress];
        EXPECT_EQ(m.memory.ioRegisters[c.chcrAddress + kTadr], c.expectedTadr);
        EXPECT_EQ((chcr >> 4) & 3u, c.expectedAsp);
        EXPECT_EQ(chcr >> 16, c.expectedTagUpper);
        // The mask leaves out only ASP, bits 4-5. STR is among the bits compared, so the walk
        // itself must not clear it; that belongs to the completion of the channel.
        EXPECT_EQ(chcr & 0xFFCFu, c.chcr & 0xFFCFu) << "the low half keeps the written bits";
        if (c.asr0) {
            EXPECT_EQ(m.memory.ioRegisters[c.chcrAddress + kAsr0], c.asr0);
        }
    }
}

TEST(DmaChainWalk, TteIsIgnoredOnTheGifChannel) {
    Machine m;
    m.putTag(0x1000, tag(kEnd, 1), 0x1234567812345678ull);
    m.putMarker(0x1010, 3);
    m.memory.ioRegisters[kChcr[kGif] + kTadr] = 0x1000;
    std::vector<PS2Memory::PendingTransfer> list;
    PS2MemoryDmaTestAccess::gatherChain(m.memory, kChcr[kGif], kChain | 0x40u, list);
    ASSERT_EQ(list.size(), 1u);
    // Just the one data quadword; with the tag half in front it would be 24 bytes.
    EXPECT_EQ(list[0].data.size(), 16u);
}

// A chain walk on a small host image: the memory block ends at the host buffer, not at 32 MiB, so
// nothing past it is read even though the guest's addresses are valid for the console.
TEST(DmaChainWalk, SmallHostImageBoundsEveryCopy) {
    Machine m(0x10000);
    ASSERT_TRUE(m.ok);
    // The four quadwords are read from 0xFFF0, 0x0, 0x10 and 0x20. The last two were never
    // written, hence the two zero markers expected below. The next tag address, 0xFFE0 + 0x10 +
    // 0x40 = 0x10030, lies past the 64 KiB image.
    m.putTag(0xFFE0, tag(kCnt, 4));  // data runs 0xFFF0.. and wraps at the host image's end
    m.putMarker(0xFFF0, 1);
    m.putMarker(0x0, 2);
    m.memory.ioRegisters[kChcr[kGif] + kTadr] = 0xFFE0;
    std::vector<PS2Memory::PendingTransfer> list;
    PS2MemoryDmaTestAccess::gatherChain(m.memory, kChcr[kGif], kChain, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Machine::markers(list[0].data.data(), list[0].data.size()), (std::vector<uint32_t>{1, 2, 0, 0}));
    EXPECT_EQ(m.memory.ioRegisters[kChcr[kGif] + kTadr], 0x10030u);  // next tag outside: stopped
}

// A channel start runs the whole thing: the chain's data reaches the GS as one path-3 packet, the
// channel completes once.
TEST(DmaChainWalk, GifStartDeliversOnePacketAndCompletes) {
    Machine m;
    m.putTag(0x1000, tag(kCnt, 1));
    m.putMarker(0x1010, 1);
    m.putTag(0x1020, tag(kEnd, 1));
    m.putMarker(0x1030, 2);
    m.write(kChcr[kGif] + kTadr, 0x1000);
    // This write starts the transfer, so TADR has to be in place before it.
    m.write(kChcr[kGif], kChain);
    ASSERT_EQ(m.packets.size(), 1u);
    EXPECT_EQ(m.packets[0].path, GifPathId::Path3);
    EXPECT_EQ(Machine::markers(m.packets[0].bytes.data(), m.packets[0].bytes.size()), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(m.reg(kChcr[kGif]) & kChcrStr, 0u);
    // The comparison is with the whole list, so a second completion of the same start would fail
    // it too.
    EXPECT_EQ(m.memory.consumeCompletedDmacCauses(), std::vector<uint32_t>{kGif});
}

TEST(DmaChainWalk, NormalGifTransferPastTheEndIsSentInTwoPieces) {
    Machine m;
    m.putMarker(0x1FFFFF0, 1);
    m.putMarker(0x0, 2);
    m.write(kChcr[kGif] + kMadr, 0x1FFFFF0);
    m.write(kChcr[kGif] + kQwc, 2);
    m.write(kChcr[kGif], 0x100);
    // The first piece ends with memory at 0x2000000 and the second goes on at 0. A chain whose
    // data wraps is gathered into one buffer instead, as the data_wraps_at_32mib case shows.
    ASSERT_EQ(m.packets.size(), 2u);
    EXPECT_EQ(Machine::markers(m.packets[0].bytes.data(), m.packets[0].bytes.size()), std::vector<uint32_t>{1});
    EXPECT_EQ(Machine::markers(m.packets[1].bytes.data(), m.packets[1].bytes.size()), std::vector<uint32_t>{2});
    EXPECT_EQ(m.reg(kChcr[kGif] + kQwc), 0u);
}

}  // namespace
