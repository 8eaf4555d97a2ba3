// SPU2 voices: block fetch, loops, pitch, envelopes, the per-core mix, ADMA input, the output ring and
// the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iop/iop_spu2.h"

namespace {

using kivo::iop::detail::Spu2;

// Sets up voices, volumes and routing through registers, renders frames one at a time, and
// compares the results with values worked out by hand. Most tests put ADPCM blocks into sound
// memory, program a voice, key it on, and call tickSample; what comes out is read from the ring,
// the memory-output areas or the voice state. The ADMA tests push frames straight into a core's
// queue, and the clock test uses advanceTo in place of single ticks. The exact integers rely on
// each gain stage rounding down on its own.
constexpr uint32_t kBase = Spu2::kWindowBase;

// A filter-0, shift-0 block whose 28 samples are all nibble << 12.
void putBlock(Spu2& spu, uint32_t address, uint8_t flags, uint8_t nibble = 1) {
    // The first word is the header, with the flags in its high byte and a zero low byte for filter
    // and shift. The other seven words hold four samples each, 28 in all. Nibble 1 decodes to 4096
    // and nibble 3 to 12288, and a constant signal keeps interpolation out of the expected values.
    spu.soundRam[address] = static_cast<uint16_t>(flags << 8);
    const uint16_t w = static_cast<uint16_t>(nibble * 0x1111u);
    for (uint32_t i = 1; i < 8; ++i) spu.soundRam[address + i] = w;
}

// Suits only registers that repeat every 0x400 bytes per core. The master volumes do not, so
// enableCore writes those directly.
void reg(Spu2& spu, int core, uint32_t offset, uint16_t value) {
    spu.write16(kBase + static_cast<uint32_t>(core) * 0x400u + offset, value);
}

// A voice at full volume with an attack of three frames straight into a sustain that holds, a
// two-frame release and the given pitch.
void setVoice(Spu2& spu, int core, int voice, uint32_t start, uint16_t pitch = 0x1000) {
    // Voice parameters are 16 bytes apart, while the address registers are 12 bytes apart from
    // 0x1C0. Voice 5 therefore uses 0x050 and 0x1FC.
    const uint32_t v = static_cast<uint32_t>(voice) << 4;
    reg(spu, core, v + 0x0, 0x3FFF);
    reg(spu, core, v + 0x2, 0x3FFF);
    reg(spu, core, v + 0x4, pitch);
    // The attack adds 7 << 11 = 14336 per frame: 14336, 28672, then clamped to 0x7FFF. The release
    // takes off 8 << 11 = 16384, so two frames bring full level to 0.
    reg(spu, core, v + 0x6, 0x000F);
    reg(spu, core, v + 0x8, 0x0000);
    const uint32_t a = 0x1C0u + static_cast<uint32_t>(voice) * 12;
    reg(spu, core, a + 0, static_cast<uint16_t>(start >> 16));
    reg(spu, core, a + 2, static_cast<uint16_t>(start));
}

void keyOn(Spu2& spu, int core, int voice) {
    // Key-on is split over two 16-bit registers: voice 5 is bit 5 of the first, voice 18 is bit 2
    // of the second.
    reg(spu, core, voice < 16 ? 0x1A0 : 0x1A2, static_cast<uint16_t>(1u << (voice % 16)));
}

void enableCore(Spu2& spu, int core, uint16_t mmix) {
    // This replaces the whole of ATTR, so a DMA mode or interrupt enable set earlier is lost.
    reg(spu, core, 0x19A, 0x8000);
    reg(spu, core, 0x198, mmix);
    spu.write16(kBase + (core == 0 ? 0x760u : 0x788u), 0x3FFF);
    spu.write16(kBase + (core == 0 ? 0x762u : 0x78Au), 0x3FFF);
}

void ticks(Spu2& spu, int n) {
    for (int i = 0; i < n; ++i) spu.tickSample();
}

Spu2::Voice& voiceOf(Spu2& spu, int core, int voice) { return spu.cores[core].voices[voice]; }

TEST(Spu2Voices, EndBlockSetsEndxAndStopsWhenTheNextBlockIsDue) {
    Spu2 spu;
    putBlock(spu, 0x1000, 0x01);
    setVoice(spu, 0, 5, 0x1000);
    keyOn(spu, 0, 5);
    EXPECT_EQ(spu.activeVoices, 1u);
    ticks(spu, 1);
    // The ENDX bit goes up when the end block is fetched, not when it has been played, so a single
    // frame is enough.
    EXPECT_EQ(spu.read16(kBase + 0x340), 1u << 5);
    // At pitch 0x1000 a frame uses one sample. These ticks make 27 frames of a 28-sample block, so
    // the voice is still on, and the next frame stops it.
    ticks(spu, 26);
    EXPECT_TRUE(voiceOf(spu, 0, 5).keyedOn) << "the end block is played to its end";
    ticks(spu, 1);
    EXPECT_FALSE(voiceOf(spu, 0, 5).keyedOn);
    EXPECT_EQ(spu.activeVoices, 0u);
    // Keying on again clears the ENDX bit until the block is fetched.
    keyOn(spu, 0, 5);
    EXPECT_EQ(spu.read16(kBase + 0x340), 0u);
}

TEST(Spu2Voices, LoopsFollowTheBlockFlagsOrTheWrittenLoopAddress) {
    struct Case {
        const char* what;
        bool writeLsax;
        std::vector<uint32_t> blocks;  // addresses fetched, in order
    };
    const Case cases[] = {
        {"loop start and loop end repeat the pair", false, {0x1000, 0x1008, 0x1000, 0x1008, 0x1000}},
        {"LSAX written after key on wins", true, {0x1000, 0x1008, 0x3000, 0x3008, 0x3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spu2 spu;
        putBlock(spu, 0x1000, 0x04);
        putBlock(spu, 0x1008, 0x03);
        putBlock(spu, 0x3000, 0x00);
        putBlock(spu, 0x3008, 0x03);
        setVoice(spu, 1, 0, 0x1000);
        keyOn(spu, 1, 0);
        // The write has to fall between key-on and the first tick. The block at 0x1000 carries the
        // loop-start flag and is fetched after it, so the case shows that a written address is not
        // replaced by that flag.
        if (c.writeLsax) {
            reg(spu, 1, 0x1C4, 0x0);
            reg(spu, 1, 0x1C6, 0x3000);
        }
        std::vector<uint32_t> fetched;
        ticks(spu, 1);
        // The next address points one 8-word block past the one just fetched. The jump back is
        // taken when the following block is due, so an end block still reports its own address
        // here.
        fetched.push_back(spu.voiceNextAddress(1, 0) - 8);
        for (size_t i = 1; i < c.blocks.size(); ++i) {
            ticks(spu, 28);
            fetched.push_back(spu.voiceNextAddress(1, 0) - 8);
        }
        EXPECT_EQ(fetched, c.blocks);
        EXPECT_TRUE(voiceOf(spu, 1, 0).keyedOn);
    }
}

TEST(Spu2Voices, PitchStepsAndTheirCap) {
    struct Case {
        uint16_t pitch;
        int frames;
        uint32_t blocksFetched;
    };
    // Blocks fetched are one plus the samples passed divided by 28. At 0x0800, 84 frames pass 42
    // samples, giving 2. At 0x3FFF, 28 frames pass just under 112 samples, giving 4, where a cap
    // of 0x4000 would reach 112 and give 5. The 16 blocks laid out below would cover even an
    // uncapped 0xFFFF.
    const Case cases[] = {
        {0x1000, 28 * 3, 4},   // one block per 28 frames, plus the first
        {0x0800, 28 * 3, 2},
        {0x3FFF, 28, 4},
        {0x8000, 28, 4},       // capped to 0x3FFF
        {0xFFFF, 28, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Spu2 spu;
        for (uint32_t b = 0; b < 16; ++b) putBlock(spu, 0x2000 + 8 * b, 0x00);
        setVoice(spu, 0, 0, 0x2000, c.pitch);
        keyOn(spu, 0, 0);
        ticks(spu, c.frames);
        EXPECT_EQ((spu.voiceNextAddress(0, 0) - 0x2000) / 8, c.blocksFetched);
    }
}

TEST(Spu2Voices, EnvelopePhases) {
    // Phases are 0 off, 1 attack, 2 decay, 3 sustain and 4 release. A level of -1 means that only
    // an upper bound is checked.
    struct Case {
        const char* what;
        uint16_t adsr1;
        uint16_t adsr2;
        int framesBeforeKeyOff;
        int framesAfter;
        uint8_t phase;
        int32_t level;
        bool playing;
    };
    const Case cases[] = {
        {"sustain level 15 goes from attack straight to sustain", 0x000F, 0x0000, 3, 0, 3, 0x7FFF, true},
        {"attack still rising", 0x000F, 0x0000, 2, 0, 1, 2 * (7 << 11), true},
        {"another sustain level decays first", 0x0000, 0x0000, 3, 0, 2, 0x7FFF, true},
        // Decay shift 0: each step takes 8 << 11 scaled by the level; sustain level 0 is reached at 0x800.
        {"decay stops at the first level at or below the sustain level", 0x0000, 0x4000 | 0x1F00, 40, 0, 3, -1, true},
        {"linear release from full takes two frames", 0x000F, 0x0000, 3, 2, 0, 0, false},
        {"one release frame in, still playing", 0x000F, 0x0000, 3, 1, 4, 0x7FFF - (8 << 11), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spu2 spu;
        for (uint32_t b = 0; b < 8; ++b) putBlock(spu, 0x1000 + 8 * b, 0x00);
        setVoice(spu, 0, 2, 0x1000);
        // Offsets 0x26 and 0x28 are voice 2's envelope registers. They must follow setVoice, which
        // writes its own envelope there.
        reg(spu, 0, 0x26, c.adsr1);
        reg(spu, 0, 0x28, c.adsr2);
        keyOn(spu, 0, 2);
        ticks(spu, c.framesBeforeKeyOff);
        if (c.framesAfter > 0) {
            reg(spu, 0, 0x1A4, 1u << 2);
            ticks(spu, c.framesAfter);
        }
        const Spu2::Voice& v = voiceOf(spu, 0, 2);
        EXPECT_EQ(v.envelopePhase, c.phase);
        if (c.level >= 0) {
            EXPECT_EQ(v.envelopeLevel, c.level);
        } else {
            // The decay halves the level each step: 0x7FFF, 0x3FFF, 0x1FFF, 0xFFF, 0x7FF. The last
            // is the first at or below 0x800, and the very slow sustain chosen for this case keeps
            // it from rising above that.
            EXPECT_LE(v.envelopeLevel, 0x800);
        }
        EXPECT_EQ(v.keyedOn, c.playing);
        EXPECT_EQ(spu.read16(kBase + 0x2A), static_cast<uint16_t>(v.envelopeLevel)) << "ENVX";
    }
}

// Core 0's voice into core 1 through AVOL; core 1's own voice is left out of its mix.
TEST(Spu2Voices, MixRouting) {
    struct Case {
        const char* what;
        uint16_t core1Mmix;
        bool core0On;
        bool leftHeard, rightHeard;
    };
    const Case cases[] = {
        {"core 0 through core 1, both sides", 0x00C, true, true, true},
        {"only the left input of core 1", 0x008, true, true, false},
        {"core 0 off feeds nothing", 0x00C, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spu2 spu;
        // Clear of the memory-output areas (0x400-0x1FFF), which the enabled cores write every frame.
        for (uint32_t b = 0; b < 8; ++b) putBlock(spu, 0x5000 + 8 * b, 0x00);
        // Core 1's voice is three times as loud as core 0's, so any leak into the mix would show
        // in the exact comparison.
        for (uint32_t b = 0; b < 8; ++b) putBlock(spu, 0x6000 + 8 * b, 0x00, 3);
        setVoice(spu, 0, 0, 0x5000);
        setVoice(spu, 1, 0, 0x6000);
        reg(spu, 0, 0x188, 0x1);  // VMIXL / VMIXR voice 0
        reg(spu, 0, 0x190, 0x1);
        reg(spu, 1, 0x188, 0x1);
        reg(spu, 1, 0x190, 0x1);
        enableCore(spu, 0, 0xC00);
        enableCore(spu, 1, c.core1Mmix);
        if (!c.core0On) reg(spu, 0, 0x19A, 0x0000);
        keyOn(spu, 0, 0);
        keyOn(spu, 1, 0);
        // Eight frames outlast the three-frame attack, so the last one is at full envelope. It is
        // also the eighth word of the memory-output area, index 7.
        ticks(spu, 8);
        int16_t frame[2] = {};
        // Reading one frame at a time until the ring is empty leaves the newest frame in the
        // buffer.
        while (spu.readAudio(frame, 1) == 1) {
        }
        // Sample 4096 at full envelope and a 0x7FFE volume at every stage: the voice, core 0's
        // master, core 1's AVOL (0x7FFF) and core 1's master.
        int32_t expected = (4096 * 0x7FFF) >> 15;
        // Each stage drops its fraction before the next: 4096 becomes 4095 after the envelope,
        // then 4094, 4093, 4092 and 4091. One combined multiplication would round once and give
        // 4095.
        expected = (expected * 0x7FFE) >> 15;
        expected = (expected * 0x7FFE) >> 15;
        expected = (expected * 0x7FFF) >> 15;
        expected = (expected * 0x7FFE) >> 15;
        EXPECT_EQ(frame[0], c.leftHeard ? expected : 0);
        EXPECT_EQ(frame[1], c.rightHeard ? expected : 0);
        // Core 0's memory-output area holds its dry mix of the last frame.
        EXPECT_EQ(spu.soundRam[0x1000 + 7], c.core0On ? (((4096 * 0x7FFF) >> 15) * 0x7FFE) >> 15 : 0);
    }
}

// Between a step from 0 to 256 the curve is not a straight line: at a quarter it gives 52, not 64.
// Voice 1's output lands in core 0's memory-output area, one word per frame.
TEST(Spu2Voices, InterpolationFollowsACatmullRomCurve) {
    Spu2 spu;
    spu.soundRam[0x5000] = 0x0004;  // filter 0, shift field 4: nibble << 8
    spu.soundRam[0x5001] = 0x1100;  // samples 0, 0, 256, 256
    for (uint32_t i = 2; i < 8; ++i) spu.soundRam[0x5000 + i] = 0x1111;
    setVoice(spu, 0, 1, 0x5000, 0x0400);
    enableCore(spu, 0, 0);
    keyOn(spu, 0, 1);
    // At pitch 0x400 a frame moves a quarter sample. Frame 13 reads position 3.0, where the four
    // points are 0, 0, 256, 256 and the curve starts out from the second of them.
    ticks(spu, 16);
    struct Case {
        uint32_t frame;  // reads at position (frame - 1) x 0x400
        int32_t curve;
    };
    // A quarter of the way, the curve is half of 64 + 48 - 8, which is 52; halfway it is 128, and
    // at three quarters 204.
    for (const Case& c : {Case{13, 0}, Case{14, 52}, Case{15, 128}, Case{16, 204}}) {
        SCOPED_TRACE(c.frame);
        // Only the envelope scales this tap, not the voice volume: 52 is stored as 51.
        EXPECT_EQ(static_cast<int16_t>(spu.soundRam[0x400 + c.frame - 1]), (c.curve * 0x7FFF) >> 15);
    }
}

TEST(Spu2Voices, DisabledOutputCoreIsSilentWhileVoicesAdvance) {
    Spu2 spu;
    for (uint32_t b = 0; b < 8; ++b) putBlock(spu, 0x1000 + 8 * b, 0x00);
    setVoice(spu, 1, 3, 0x1000);
    reg(spu, 1, 0x188, 1u << 3);
    reg(spu, 1, 0x198, 0xC00);
    keyOn(spu, 1, 3);
    ticks(spu, 60);
    // Filling with 1 means a sample that readAudio failed to write would not pass as silence.
    std::vector<int16_t> out(2 * 60, 1);
    ASSERT_EQ(spu.readAudio(out.data(), 60), 60u) << "a keyed-on voice keeps the clock running";
    for (int16_t s : out) ASSERT_EQ(s, 0);
    // 60 frames pass 60 samples and so cross two block ends; with the first block that makes three
    // fetches.
    EXPECT_EQ(spu.voiceNextAddress(1, 3), 0x1000u + 3 * 8);
}

TEST(Spu2Voices, AdmaInputWaitsForMoreThan255Frames) {
    Spu2 spu;
    enableCore(spu, 1, 0x0C0);
    reg(spu, 1, 0x1B0, 0x2);
    const uint64_t underrunBefore = Spu2::g_adma.underrun[1];
    // Pushing into the queue directly allows a count that is not a whole 256-frame block, which
    // DMA input could not give.
    for (int i = 0; i < 100; ++i) spu.cores[1].admaQueue.push_back({1000, -1000});
    ticks(spu, 5);
    EXPECT_EQ(Spu2::g_adma.underrun[1] - underrunBefore, 5u);
    EXPECT_EQ(spu.cores[1].admaQueue.size(), 100u);
    for (int i = 0; i < 156; ++i) spu.cores[1].admaQueue.push_back({1000, -1000});
    // 100 + 156 frames just pass the threshold of 255. Once started, the queue plays down to empty
    // without stopping at the threshold again.
    ticks(spu, 256);
    EXPECT_EQ(Spu2::g_adma.underrun[1] - underrunBefore, 5u) << "256 frames play one per output frame";
    EXPECT_TRUE(spu.cores[1].admaWaiting);
    ticks(spu, 1);
    EXPECT_EQ(Spu2::g_adma.underrun[1] - underrunBefore, 6u) << "dry, the last frame is held";
    std::vector<int16_t> out(2 * 262);
    // The total is 5 frames of waiting, 256 played and 1 held, so index 5 is the first real frame
    // and index 261 the repeat.
    ASSERT_EQ(spu.readAudio(out.data(), 262), 262u);
    const int16_t level = static_cast<int16_t>((((0x7FFF * 1000) >> 15) * 0x7FFE) >> 15);
    EXPECT_EQ(out[0], 0) << "the held frame is zero after the reset";
    EXPECT_EQ(out[2 * 5], level);
    // The shift rounds down, so the sides differ: 1000 ends as 998, while -1000 stays -1000.
    EXPECT_EQ(out[2 * 5 + 1], static_cast<int16_t>((((0x7FFF * -1000) >> 15) * 0x7FFE) >> 15));
    EXPECT_EQ(out[2 * 261], level) << "the underrun repeats the last frame";
}

TEST(Spu2Voices, RingKeepsTheNewest48000Frames) {
    // The same ADMA ramp through two SPU2s: one read after every frame, one never read.
    Spu2 reference, full;
    for (Spu2* spu : {&reference, &full}) {
        enableCore(*spu, 1, 0x0C0);
        reg(*spu, 1, 0x1B0, 0x2);
        // Direct pushes are not cut to 8192 frames as DMA input is. The 300 spare frames keep the
        // queue from running dry within the 48001 ticks.
        for (int i = 0; i < 48001 + 300; ++i) spu->cores[1].admaQueue.push_back({static_cast<int16_t>(i % 20000), 0});
    }
    std::vector<int16_t> produced;
    int16_t frame[2];
    for (int i = 0; i < 48001; ++i) {
        reference.tickSample();
        ASSERT_EQ(reference.readAudio(frame, 1), 1u);
        produced.push_back(frame[0]);
        full.tickSample();
    }
    EXPECT_EQ(full.ringCount(), 48000u);
    std::vector<int16_t> out(2 * 50000);
    ASSERT_EQ(full.readAudio(out.data(), 50000), 48000u);
    // One frame more than the ring holds was rendered, so the oldest is gone and output i matches
    // produced frame i + 1.
    for (size_t i = 0; i < 48000; i += 997) ASSERT_EQ(out[2 * i], produced[i + 1]) << i;
    EXPECT_EQ(out[2 * 47999], produced[48000]);
    EXPECT_EQ(full.readAudio(out.data(), 10), 0u);
}

TEST(Spu2Voices, ClockProducesFramesOnlyWhileRunning) {
    Spu2 spu;
    spu.advanceTo(10000);
    EXPECT_EQ(spu.ringCount(), 0u);
    // Idle time still moves the schedule in steps of 768 cycles: 13 steps are 9984, so the next
    // one after 10000 is 10752.
    EXPECT_EQ(spu.nextSampleCycle, 10752u);
    enableCore(spu, 1, 0);
    // Both ends count: samples due at 10752 and at each of the nine steps after it make 10 frames.
    spu.advanceTo(10752 + 768 * 9);
    EXPECT_EQ(spu.ringCount(), 10u);
    EXPECT_EQ(spu.nextSampleCycle, 10752u + 768 * 10);
    reg(spu, 1, 0x19A, 0);
    spu.advanceTo(10752 + 768 * 100);
    EXPECT_EQ(spu.ringCount(), 10u) << "no frames for idle time";
    // With the core off, the due time still passes the target, so turning it on later does not
    // produce a burst of overdue frames.
    EXPECT_EQ(spu.nextSampleCycle, 10752u + 768 * 101);
}

// A volume in sweep mode moves only through the sweep, once per frame.
TEST(Spu2Voices, VolumeSweeps) {
    struct Case {
        const char* what;
        uint16_t value;
        int32_t start;
        int frames;
        int32_t level;
    };
    // Bit 15 selects sweep mode. The clamped rise goes 0x7000 + 0x3800 = 0xA800, held at 0x7FFF;
    // the exponential fall from 0x4000 takes off half and leaves 0x2000.
    const Case cases[] = {
        {"linear increase, shift 0, steps of 7 << 11", 0x8000, 0, 2, 2 * (7 << 11)},
        {"linear increase clamps", 0x8000, 0x7000, 3, 0x7FFF},
        {"linear decrease clamps at 0", 0xA000, 0x1000, 3, 0},
        {"shift 31 with step bits 3 never moves", 0x807F, 100, 50, 100},
        {"exponential decrease scales with the level", 0xE000, 0x4000, 1, 0x4000 + ((-8 * (1 << 11) * 0x4000) >> 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spu2::Volume v;
        v.set(0);
        // The start level is stored directly, before the sweep value is written, because a write
        // in sweep mode does not set a level.
        v.level = c.start;
        v.set(c.value);
        EXPECT_EQ(v.level, c.start) << "sweep mode keeps the level on write";
        for (int i = 0; i < c.frames; ++i) v.sweep();
        EXPECT_EQ(v.level, c.level);
    }
}

}  // namespace
