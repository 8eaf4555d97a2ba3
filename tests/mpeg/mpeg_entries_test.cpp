// The sceMpeg entries on their own (no scheduler): the words sceMpegCreate writes, reset keeping an
// ended stream ended, the end test's conditions, the getters of a fresh playback, the reference-buffer
// words, the pictures written without a guest thread (the black first frame, capacity limits), the
// unimplemented RAW8xy, and every name reaching its handler.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "stubs/ps2_mpeg_picture.h"
#include "stubs/ps2_stub_names.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"

using namespace ps2_stubs;

namespace {

// Calls the sceMpeg handlers straight from host code, with a zeroed guest memory and a null
// runtime, and compares what they leave in $v0, in guest memory and in the global
// g_mpeg_stub_state. The fixture resets that global state around each of its tests, and loops
// whose cases must not see each other's playback reset it again themselves. Direct access to the
// state is made under g_mpeg_stub_mutex, and the lock is released before the next handler call,
// because one thread cannot lock a std::mutex twice. The name table test at the end uses neither
// guest memory nor playbacks.
constexpr uint32_t kMpeg = 0x200000u;

// A bare guest: main memory and one register context, both zero at the start. Addresses are plain
// offsets into ram, with no masking or bounds check, so a test must stay below kPs2MainMemorySize.
// The context lives as long as the guest, so argument registers a call does not set keep their
// values from the call before.
struct Guest {
    std::vector<uint8_t> ram = std::vector<uint8_t>(kPs2MainMemorySize, 0);
    R5900Context ctx{};

    uint8_t* rdram() { return ram.data(); }
    uint32_t word(uint32_t address) const {
        uint32_t v;
        std::memcpy(&v, ram.data() + address, 4);
        return v;
    }
    uint64_t dword(uint32_t address) const {
        uint64_t v;
        std::memcpy(&v, ram.data() + address, 8);
        return v;
    }
    void setWord(uint32_t address, uint32_t value) { std::memcpy(ram.data() + address, &value, 4); }
    // Calls an entry with a0.. as given; returns the whole low half of $v0.
    int64_t call(void (*entry)(uint8_t*, R5900Context*, PS2Runtime*), std::initializer_list<uint32_t> args) {
        // Arguments go to $a0 (register 4) and up, zero-extended to 64 bits: 0xFFFFFFFE arrives as
        // 4294967294, not as -2.
        int n = 4;
        for (uint32_t a : args) {
            ctx.gpr[n].u64[0] = a;
            ctx.gpr[n].u64[1] = 0;
            ++n;
        }
        // A pattern no test expects as a result, so a handler that leaves $v0 alone, or sets just
        // its low 32 bits, does not pass for one that returned 0.
        ctx.gpr[2].u64[0] = 0x5555555555555555ull;
        entry(ram.data(), &ctx, nullptr);
        return ctx.gpr[2].s64[0];
    }
};

class MpegEntries : public ::testing::Test {
protected:
    void SetUp() override {
        resetMpegStubState();
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // Cleared by hand after the reset, so that an activeMpeg seen later comes from a
        // sceMpegCreate in the same test.
        g_mpeg_stub_state.activeMpeg = 0;
    }
    void TearDown() override { resetMpegStubState(); }
    Guest g;
};

// The work address 0x300002 is rounded up to a multiple of 4, which puts the record at b =
// 0x300004 and costs 2 bytes. The record takes 0x118 bytes, so the result is the first address
// after it, 0x300004 + 0x118 = 0x30011C.
TEST_F(MpegEntries, CreateWritesTheWorkRecordAndTheLibraryWords) {
    EXPECT_EQ(g.call(&sceMpegCreate, {kMpeg, 0x300002u, 0x40000u}), 0x30011C);
    const uint32_t b = 0x300004u;
    EXPECT_EQ(g.word(kMpeg + 64), b);
    // The bytes left after the record, as a literal: 0x40000 - 2 - 0x118 = 0x3FEE6. It is the word
    // at b + 0x10C, which is computed from its parts further down.
    EXPECT_EQ(g.word(0x300110u), 0x3FEE6u);
    EXPECT_EQ(g.word(b + 0x108), b + 0x118);
    EXPECT_EQ(g.word(b + 0x10C), 0x40000u - 2u - 0x118u);
    EXPECT_EQ(g.word(b + 0x114), b + 0x118);
    EXPECT_EQ(g.word(b + 0x44), b + 0x200) << "no runtime: the block after the record";
    EXPECT_EQ(g.word(b + 0x1C), 0x1209F8u);
    EXPECT_EQ(g.word(b + 0x24), 0x120A08u);
    EXPECT_EQ(g.word(b + 0xB0), 1u);
    for (uint32_t offset : {0x9Cu, 0x80u, 0x94u, 0x98u}) EXPECT_EQ(g.word(b + offset), 0xFFFFFFFFu) << offset;
    EXPECT_EQ(g.dword(b + 0xF0), ~uint64_t{0});
    for (uint32_t offset : {16u, 24u, 40u, 48u}) EXPECT_EQ(g.dword(kMpeg + offset), ~uint64_t{0}) << offset;
    EXPECT_EQ(g.word(0x1717BCu), kMpeg);
    // Nine addresses 0x68 apart, but not stored in rising order: after the first come the four
    // highest, then the four between. ClearRefBuff later reads some of these same slots, from
    // 0x171800 on.
    const uint32_t refs[] = {0x171A50u, 0x171C58u, 0x171CC0u, 0x171D28u, 0x171D90u,
                             0x171AB8u, 0x171B20u, 0x171B88u, 0x171BF0u};
    for (uint32_t k = 0; k < 9; ++k) EXPECT_EQ(g.word(0x171800u + 4 * k), refs[k]) << k;
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    EXPECT_EQ(g_mpeg_stub_state.activeMpeg, kMpeg);
    EXPECT_TRUE(g_mpeg_stub_state.playbacks.at(kMpeg).nativeDecoding);
}

// The record needs 0x118 = 280 bytes counted from the aligned address. 0x300001 moves up 3 bytes
// to 0x300004, so a size of 282 leaves 279 and is refused with 0.
TEST_F(MpegEntries, CreateNeedsTwoHundredEightyUsableBytes) {
    const struct {
        uint32_t work, size;
        int64_t result;
    } cases[] = {
        {0x300000u, 280u, 0x300118},  // exactly enough: nothing left after the record
        {0x300001u, 282u, 0},         // 279 after aligning
        {0x300000u, 279u, 0},
        {0x300000u, 0u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work + c.size);
        const uint32_t mpeg = kMpeg + 0x100;
        // A successful create replaces this word with the record's address, so the marker shows
        // whether a refused one wrote to it.
        g.setWord(mpeg + 64, 0xABCDu);
        uint32_t activeBefore = 0;
        {
            std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
            // Guest and host state carry over between the cases: the first leaves activeMpeg at
            // mpeg, and the refused calls after it must leave the value found here.
            activeBefore = g_mpeg_stub_state.activeMpeg;
        }
        EXPECT_EQ(g.call(&sceMpegCreate, {mpeg, c.work, c.size}), c.result);
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        if (c.result == 0) {
            EXPECT_EQ(g.word(mpeg + 64), 0xABCDu) << "nothing written";
            EXPECT_EQ(g_mpeg_stub_state.activeMpeg, activeBefore) << "not even the active record";
        } else {
            // The count of bytes left is 280 - 0x118 = 0 when the work area fits exactly.
            EXPECT_EQ(g.word(0x300000u + 0x10C), 0u);
            EXPECT_EQ(g_mpeg_stub_state.activeMpeg, mpeg);
        }
    }
}

// No sceMpegCreate runs here: the getters have to answer for an address they have not seen, with
// 320 x 240 as the picture size.
TEST_F(MpegEntries, FreshPlaybackGetters) {
    EXPECT_EQ(g.call(&sceMpegDispWidth, {kMpeg}), 320);
    EXPECT_EQ(g.call(&sceMpegDispHeight, {kMpeg}), 240);
    EXPECT_EQ(g.call(&sceMpegSetDecodeMode, {kMpeg, 0xFFFFFFFEu}), 0);
    EXPECT_EQ(g.call(&sceMpegGetDecodeMode, {kMpeg}), -2) << "sign-extended";
    EXPECT_EQ(g.call(&sceMpegIsRefBuffEmpty, {kMpeg}), 1);
    enqueueMpegDecodedFrameForTesting(kMpeg);
    EXPECT_EQ(g.call(&sceMpegIsRefBuffEmpty, {kMpeg}), 0);
    // These take an address that no earlier call in this test used, so the playback counted below
    // must come from this loop.
    for (auto entry : {&sceMpegDispCenterOffX, &sceMpegDispCenterOffY, &sceMpegSetDefaultPtsGap,
                       &sceMpegResetDefaultPtsGap, &sceMpegSetImageBuff})
        EXPECT_EQ(g.call(entry, {kMpeg + 0x40, 0x1000u}), 0);
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    EXPECT_EQ(g_mpeg_stub_state.playbacks.count(kMpeg + 0x40), 1u) << "SetImageBuff makes the playback";
}

TEST_F(MpegEntries, ClearRefBuffClearsTheWordAfterEachSetBuffer) {
    EXPECT_EQ(g.call(&sceMpegClearRefBuff, {}), 1);
    EXPECT_EQ(g.word(40), 0u) << "no buffer, nothing written";
    // Six slots the handler follows and, last, 0x171808 as a control. Each slot holds a buffer's
    // address, and the word cleared is at buffer + 40, not in the slot itself.
    const uint32_t slots[] = {0x171800u, 0x171804u, 0x17180Cu, 0x171810u, 0x171818u, 0x17181Cu, 0x171808u};
    for (uint32_t k = 0; k < 7; ++k) {
        const uint32_t buffer = 0x190000u + 0x100u * k;
        g.setWord(slots[k], buffer);
        // A nonzero mark in each buffer, so that a cleared word can be told from untouched memory.
        g.setWord(buffer + 40, 0x77u);
    }
    EXPECT_EQ(g.call(&sceMpegClearRefBuff, {}), 1);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(g.word(0x190000u + 0x100u * k + 40), 0u) << k;
    EXPECT_EQ(g.word(0x190600u + 40), 0x77u) << "0x171808 is not one of the six";
}

// The end test: the CD stream ended in this playback's generation, the stream itself ended, nothing
// is left to take. Reset of an ended playback keeps all of that.
TEST_F(MpegEntries, IsEndWantsTheDiscEndTheStreamEndAndNothingLeft) {
    struct Case {
        const char* name;
        bool streamEnd, discEnd, pictureLeft, restart;
        int64_t result;
    } cases[] = {
        {"program end before the disc's end", true, false, false, false, 0},
        {"disc end without a stream end", false, true, false, false, 1},  // finalisation ends the playback
        {"both", true, true, false, false, 1},
        {"a picture still queued", true, true, true, false, 0},
        {"the disc stream restarted since", true, true, false, true, 0},
    };
    // 00 00 01 B9 is the MPEG program end code, which ends the stream when demuxed.
    const uint8_t programEnd[] = {0, 0, 1, 0xB9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guest memory is not reset between cases, so the stream bytes are written again each
        // time.
        resetMpegStubState();
        // The order matters: the disc stream starts before the playback takes any data, and its
        // end or restart comes after, so a bumped generation no longer matches the playback's.
        notifyMpegCdStreamStart(nullptr);
        std::memcpy(g.rdram() + 0x180000u, programEnd, 4);
        if (c.streamEnd) {
            EXPECT_EQ(g.call(&sceMpegDemuxPss, {kMpeg, 0x180000u, 4u}), 4);
        } else {
            // The demuxer is given 3 of these 4 bytes: a start code prefix whose last byte is
            // missing, so no end code is seen.
            std::memcpy(g.rdram() + 0x180000u, "\0\0\1\xBA", 4);
            g.call(&sceMpegDemuxPss, {kMpeg, 0x180000u, 3u});
        }
        if (c.pictureLeft) enqueueMpegDecodedFrameForTesting(kMpeg);
        if (c.discEnd) notifyMpegCdStreamEof(nullptr);
        if (c.restart) {
            std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
            // Changing the counter by hand alters the generation alone and leaves the recorded
            // disc end in place.
            ++g_mpeg_stub_state.generation;
        }
        EXPECT_EQ(g.call(&sceMpegIsEnd, {kMpeg}), c.result);
        // Reset keeps the end; the queued pictures go.
        g.call(&sceMpegReset, {kMpeg});
        // Queued pictures no longer count here. The case with a picture left goes from 0 to 1,
        // while a missing disc end or a restarted stream still gives 0.
        EXPECT_EQ(g.call(&sceMpegIsEnd, {kMpeg}), c.discEnd && !c.restart ? 1 : 0) << "after reset";
    }
}

// The work address is already aligned, so the record starts at w itself. Words that reset must
// zero are first set to 0x1234.
TEST_F(MpegEntries, ResetWritesTheRecordsOnlyWithAWorkRecord) {
    g.call(&sceMpegCreate, {kMpeg, 0x300000u, 0x1000u});
    const uint32_t w = 0x300000u;
    for (uint32_t a : {kMpeg, kMpeg + 4, kMpeg + 8, w, w + 4, w + 8, w + 0xAC, 0x171904u}) g.setWord(a, 0x1234u);
    // Create already left 0xFFFFFFFF here, so without another value the check after the reset
    // would hold even if nothing were written.
    g.setWord(w + 0x80, 5);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // Differs from the default of 320, so a reset that rebuilt the playback with default sizes
        // would show.
        g_mpeg_stub_state.playbacks.at(kMpeg).width = 640;
    }
    g.ctx.gpr[4].u64[0] = kMpeg;
    g.ctx.gpr[2].s64[0] = 0x4242;
    sceMpegReset(g.rdram(), &g.ctx, nullptr);
    EXPECT_EQ(g.ctx.gpr[2].s64[0], 0x4242) << "the result register is left as it was";
    for (uint32_t a : {kMpeg, kMpeg + 4, kMpeg + 8, w, w + 4, w + 8, w + 0xAC, 0x171904u}) EXPECT_EQ(g.word(a), 0u) << a;
    EXPECT_EQ(g.word(w + 0x80), 0xFFFFFFFFu);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        const MpegPlaybackState& p = g_mpeg_stub_state.playbacks.at(kMpeg);
        EXPECT_EQ(p.width, 640);
        EXPECT_TRUE(p.nativeDecoding) << "a native playback stays native";
    }
    // Without a work record only the host state changes.
    g.setWord(kMpeg + 0x200 + 64, 0);
    g.setWord(0x171904u, 9);
    g.call(&sceMpegReset, {kMpeg + 0x200});
    EXPECT_EQ(g.word(0x171904u), 9u);
}

// Without a guest thread nothing waits: a call takes what is queued or returns without a picture.
TEST_F(MpegEntries, BlackFirstPictureThenTheLastPictureStays) {
    const uint8_t programEnd[] = {0, 0, 1, 0xB9};
    std::memcpy(g.rdram() + 0x180000u, programEnd, 4);
    g.call(&sceMpegDemuxPss, {kMpeg, 0x180000u, 4u});
    const uint32_t buffer = 0x400000u;
    // Fills 0x50000 bytes, more than the 0x4B000 of a 320 x 240 picture, so the word just past the
    // picture has a known value.
    std::memset(g.rdram() + buffer, 0x11, 0x50000);
    EXPECT_EQ(g.call(&sceMpegGetPicture, {kMpeg, buffer, 0u}), 0);
    EXPECT_EQ(g.word(kMpeg), 320u);
    EXPECT_EQ(g.word(kMpeg + 4), 240u);
    EXPECT_EQ(g.word(kMpeg + 8), 0u);
    // 320 / 16 = 20 columns by 240 / 16 = 15 rows, with 16 * 16 * 4 = 1024 bytes for each
    // macroblock.
    const uint32_t blackBytes = 20u * 15u * 1024u;
    // Read as a little-endian word, 0x80000000 is R, G and B 0 with alpha 0x80. The assertion
    // stops at the first wrong word instead of reporting up to 76800 of them.
    for (uint32_t i = 0; i < blackBytes; i += 4) ASSERT_EQ(g.word(buffer + i), 0x80000000u) << i;
    EXPECT_EQ(g.word(buffer + blackBytes), 0x11111111u) << "nothing past the picture";

    // A picture delivered (16 x 16 grey), then the ended playback leaves the buffer alone.
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        // The end code above ended the playback; it is opened again so that the queued picture is
        // delivered as from a running stream.
        g_mpeg_stub_state.playbacks.at(kMpeg).ended = false;
    }
    enqueueMpegDecodedFrameForTesting(kMpeg);
    EXPECT_EQ(g.call(&sceMpegGetPicture, {kMpeg, buffer, 0u}), 0);
    EXPECT_EQ(g.word(kMpeg), 16u);
    EXPECT_EQ(g.word(kMpeg + 8), 0u) << "the number before the increment";
    EXPECT_EQ(g.word(buffer), 0x80808080u);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        g_mpeg_stub_state.playbacks.at(kMpeg).ended = true;
    }
    // 1024 bytes are the whole 16 x 16 picture, so a repeated or black picture would overwrite the
    // mark.
    std::memset(g.rdram() + buffer, 0x22, 1024);
    EXPECT_EQ(g.call(&sceMpegGetPicture, {kMpeg, buffer, 0u}), 0);
    EXPECT_EQ(g.word(buffer), 0x22222222u) << "untouched once a picture was delivered";
    // One picture has been delivered by now, and the black one did not count.
    EXPECT_EQ(g.word(kMpeg + 8), 1u);
}

TEST_F(MpegEntries, PicturesStopAtTheCapacityAndFillTheWorkRecord) {
    const struct {
        void (*entry)(uint8_t*, R5900Context*, PS2Runtime*);
        // Bytes per macroblock: 1024 is 16 x 16 RGBA, 384 is 256 of luma and 64 each of Cb and Cr.
        uint32_t macroblockBytes;
    } formats[] = {{&sceMpegGetPicture, 1024u}, {&sceMpegGetPictureRAW8, 384u}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.macroblockBytes);
        resetMpegStubState();
        g.call(&sceMpegCreate, {kMpeg, 0x300000u, 0x1000u});
        {
            // A 64 x 32 picture: 8 macroblocks, of which the buffer takes 3.
            std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
            MpegDecodedFrame frame;
            frame.width = 64;
            frame.height = 32;
            frame.rgba.assign(64 * 32 * 4, 0xC0);
            g_mpeg_stub_state.playbacks.at(kMpeg).frames.push_back(std::move(frame));
        }
        const uint32_t buffer = 0x500000u;
        std::memset(g.rdram() + buffer, 0x33, 8 * 1024);
        EXPECT_EQ(g.call(f.entry, {kMpeg, buffer, 3u}), 0);
        // Looks at both sides of the limit: the last word of the third macroblock has changed and
        // the first word of the fourth has not. For RAW8 these are at offsets 1148 and 1152.
        EXPECT_NE(g.word(buffer + 3 * f.macroblockBytes - 4), 0x33333333u);
        EXPECT_EQ(g.word(buffer + 3 * f.macroblockBytes), 0x33333333u) << "the fourth macroblock is refused";
        const uint32_t w = 0x300000u;
        EXPECT_EQ(g.word(w + 0xB0), 1u);
        // The buffer's address 0x00500000 with 0x20000000 added, the EE's uncached view of the
        // same memory.
        EXPECT_EQ(g.word(w + 0xD8), 0x20500000u);
        EXPECT_EQ(g.dword(w + 0xDC), 0u);
        // Here 3 is both the limit passed in and the number of macroblocks written.
        EXPECT_EQ(g.word(w + 0xE4), 3u);
    }
}

TEST_F(MpegEntries, Raw8xyReportsItselfAsUnimplemented) {
    // The first eight calls throw and the ninth returns -1, so the calls in this test depend on
    // their order.
    for (int k = 0; k < 8; ++k) EXPECT_THROW(g.call(&sceMpegGetPictureRAW8xy, {kMpeg}), std::runtime_error) << k;
    EXPECT_EQ(g.call(&sceMpegGetPictureRAW8xy, {kMpeg}), -1);
}

TEST(MpegNames, EveryMpegAndIpuNameHasItsHandler) {
    const char* names[] = {"sceMpegAddBs", "sceMpegAddCallback", "sceMpegAddStrCallback", "sceMpegClearRefBuff",
                           "sceMpegCreate", "sceMpegDelete", "sceMpegDemuxPss", "sceMpegDemuxPssRing",
                           "sceMpegDispCenterOffX", "sceMpegDispCenterOffY", "sceMpegDispHeight", "sceMpegDispWidth",
                           "sceMpegFlush", "sceMpegGetDecodeMode", "sceMpegGetPicture", "sceMpegGetPictureRAW8",
                           "sceMpegGetPictureRAW8xy", "sceMpegInit", "sceMpegIsEnd", "sceMpegIsRefBuffEmpty",
                           "sceMpegReset", "sceMpegResetDefaultPtsGap", "sceMpegSetDecodeMode",
                           "sceMpegSetDefaultPtsGap", "sceMpegSetImageBuff", "sceIpuInit", "sceIpuSync",
                           "sceIpuRestartDMA", "sceIpuStopDMA"};
    // Paired with names by index, and the loop runs to the length of names: a new entry must go
    // into both lists at the same position.
    const TranslatedFunction expected[] = {
        &sceMpegAddBs, &sceMpegAddCallback, &sceMpegAddStrCallback, &sceMpegClearRefBuff, &sceMpegCreate,
        &sceMpegDelete, &sceMpegDemuxPss, &sceMpegDemuxPssRing, &sceMpegDispCenterOffX, &sceMpegDispCenterOffY,
        &sceMpegDispHeight, &sceMpegDispWidth, &sceMpegFlush, &sceMpegGetDecodeMode, &sceMpegGetPicture,
        &sceMpegGetPictureRAW8, &sceMpegGetPictureRAW8xy, &sceMpegInit, &sceMpegIsEnd, &sceMpegIsRefBuffEmpty,
        &sceMpegReset, &sceMpegResetDefaultPtsGap, &sceMpegSetDecodeMode, &sceMpegSetDefaultPtsGap,
        &sceMpegSetImageBuff, &sceIpuInit, &sceIpuSync, &sceIpuRestartDMA, &sceIpuStopDMA};
    for (std::size_t k = 0; k < std::size(names); ++k) {
        const auto handler = ps2_runtime_calls::resolveHandlerByName(names[k]);
        // An unknown name gives an empty optional, so the test stops here before it is
        // dereferenced.
        ASSERT_TRUE(handler.has_value()) << names[k];
        EXPECT_EQ(*handler, expected[k]) << names[k];
    }
}

}  // namespace
