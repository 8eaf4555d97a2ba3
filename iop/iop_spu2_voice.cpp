// SPU2 synthesis: volume sweeps, voices with PS-ADPCM and ADSR envelopes, the per-core mix with ADMA
// input and core 0 feeding core 1, the memory-output areas and the 48 kHz output ring.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "iop/iop_spu2.h"
#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

namespace {

// Predictor weights in 64ths, picked by the filter number in a block header. The first applies to
// the last decoded sample and the second to the one before it.
constexpr int32_t kCoefficients[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The Catmull-Rom curve between s1 and s2 at t, in single precision, for one voice or four.
using Lanes = float __attribute__((vector_size(16)));
// The result is s1 at t = 0 and s2 at t = 1, so the curve stays continuous as a voice moves to its
// next sample. In between it can overshoot its inputs, which is why roundCurve clamps.
template <typename F>
inline F catmullRom(F s0, F s1, F s2, F s3, F t) {
    return s1 + 0.5f * t * ((s2 - s0) + t * ((2.0f * s0 - 5.0f * s1 + 4.0f * s2 - s3) + t * (3.0f * (s1 - s2) + s3 - s0)));
}

// Half away from zero, without a library call (the fraction a truncation leaves is exact), clamped.
inline int32_t roundCurve(float value) {
    const int32_t truncated = static_cast<int32_t>(value);
    const float fraction = value - static_cast<float>(truncated);
    // Branch-free: the fraction's side is as good as random from voice to voice.
    const int32_t rounded = truncated + static_cast<int32_t>(fraction >= 0.5f) - static_cast<int32_t>(fraction <= -0.5f);
    return clamp16(rounded);
}

// The raw dump of what core 1 takes from its ADMA queue: one file for the process, opened when the
// first frame is taken. A C stream, so the exit path's flush of every stream completes it.
std::FILE* admaRawDump() {
    static std::FILE* const file = [] {
        const auto path = kivo::env::get("KIVO_SPU2_ADMA_RAW");
        if (!path || path->empty()) return static_cast<std::FILE*>(nullptr);
        return std::fopen(path->c_str(), "wb");
    }();
    return file;
}

bool statsTraceOn() {
    static const bool on = kivo::env::flagOn("KIVO_TRACE_SPU2_STATS");
    return on;
}

template <typename T>
void raise(T& peak, T value) {
    if (value < 0) value = -value;
    if (value > peak) peak = value;
}

}  // namespace

struct Spu2::Stats {
    uint64_t frames = 0;
    uint64_t seconds = 0;
    int32_t peak = 0;
    struct CorePeaks {
        int32_t adma = 0, input = 0, voices = 0, dry = 0, out = 0;
        uint32_t mmix = 0;
        uint64_t active = 0, withVolume = 0, withEnvelope = 0, inMask = 0;
        int32_t maxSample = 0, maxEnvelope = 0, maxVolume = 0;
        bool keyed = false;
    } core[2];
};

// Built here, where the statistics record is complete.
Spu2::Spu2() : soundRam(kRamWords, 0), ring(kRingFrames) { reset(); }

Spu2::~Spu2() = default;

void Spu2::Volume::set(uint16_t v) {
    value = v;
    counter = 0;
    // With bit 15 clear, the low 15 bits, doubled, become the signed level: 0x3FFF gives 0x7FFE
    // and 0x4000 gives -0x8000. With it set the level is left alone, so a sweep starts from where
    // the volume stands.
    if ((v & 0x8000u) == 0) level = static_cast<int16_t>(static_cast<uint16_t>(v << 1));
}

// One step of a sweep. The counter gathers increments and the level moves when it passes 0x7FFF,
// so shifts up to 11 move it on each call and larger ones less often: shift 13 adds 0x2000 a call
// and moves the level on every fourth. An exponential rise above 0x6000 runs at a quarter of that
// speed.
void Spu2::Volume::sweep() {
    const int32_t shift = (value >> 2) & 0x1F;
    const int32_t stepBits = value & 3;
    const bool exponential = (value & 0x4000u) != 0;
    const bool decreasing = (value & 0x2000u) != 0;
    const bool inverted = (value & 0x1000u) != 0;
    int32_t step = decreasing ? stepBits - 8 : 7 - stepBits;
    if (shift < 11) step = step * (1 << (11 - shift));
    int32_t increment = shift - 11 >= 16 ? 0 : 0x8000 >> std::max(0, shift - 11);
    if (exponential && !decreasing && level > 0x6000) increment >>= 2;
    int32_t advance = increment;
    // An increment that has been shifted away to nothing still counts by 1, so the level keeps
    // moving very slowly. Shift 31 or step bits of 3 freeze it instead.
    if (increment == 0) advance = (shift == 31 || stepBits == 3) ? 0 : 1;
    counter += advance;
    if (counter <= 0x7FFF) return;
    counter = 0;
    if (exponential && decreasing) {
        // The step is scaled by the level itself, so the fall slows as it nears zero. The right
        // shift rounds down, so even at level 1 the change is -1 and the sweep does reach 0.
        level = std::clamp(level + ((step * level) >> 15), 0, 0x7FFF);
    } else if (!inverted) {
        level = decreasing ? std::clamp(level + step, 0, 0x7FFF) : std::clamp(level + step, -0x8000, 0x7FFF);
    } else {
        level = decreasing ? std::clamp(level - step, -0x8000, 0) : std::clamp(level - step, -0x8000, 0x7FFF);
    }
}

// Restarts the voice from silence, even if it is already sounding. No sound memory is read here:
// startPending makes the next tickSample fetch the first block. startAddress is copied now, so a
// later change to it waits for the next key-on.
void Spu2::keyOn(int core, int voice) {
    Voice& v = cores[core & 1].voices[voice % 24];
    v.startPending = true;
    v.loopAddressSet = false;
    v.position = 0;
    v.nextAddress = v.startAddress;
    // A stale end flag would make the first fetchBlock stop the voice or jump to the old loop
    // address.
    v.blockFlags = 0;
    v.history1 = v.history2 = 0;
    v.samples.fill(0);
    v.envelopePhase = 1;
    v.envelopeLevel = 0;
    v.envelopeCounter = 0;
    v.keyedOn = true;
    cores[core & 1].endFlags &= ~(1u << (voice % 24));
    if (stats) stats->core[core & 1].keyed = true;
    refreshActiveCount();
}

void Spu2::keyOff(int core, int voice) {
    Voice& v = cores[core & 1].voices[voice % 24];
    // Release begins at the present level, and the voice stays keyed on and counted until
    // envelopeStep brings it to zero. A voice that has already stopped is left alone.
    if (v.keyedOn && v.envelopePhase != 0) {
        v.envelopePhase = 4;
        v.envelopeCounter = 0;
    }
}

void Spu2::stopVoice(int core, int voice) {
    Voice& v = cores[core & 1].voices[voice % 24];
    v.keyedOn = false;
    v.envelopePhase = 0;
    v.envelopeLevel = 0;
    refreshActiveCount();
}

void Spu2::refreshActiveCount() {
    uint32_t count = 0;
    for (const Core& core : cores) {
        for (const Voice& v : core.voices) count += v.keyedOn ? 1u : 0u;
    }
    activeVoices = count;
}

// Decodes one block of 8 words: a header, then 28 four-bit samples in 7 words. The histories are
// read and written back, so successive blocks of a voice need the same pair. The header's high
// byte is ignored here; fetchBlock takes the flags from it.
void Spu2::decodeAdpcm(const uint16_t* block, int32_t& history1, int32_t& history2, int16_t* out) {
    const uint16_t header = block[0];
    int32_t shift = header & 0xF;
    if (shift > 12) shift = 9;
    const int32_t filter = std::min((header >> 4) & 0xF, 4);
    const int32_t c0 = kCoefficients[filter][0];
    const int32_t c1 = kCoefficients[filter][1];
    for (int i = 0; i < 28; ++i) {
        const uint16_t word = block[1 + i / 4];
        // Samples run from the low byte to the high and from the low nibble to the high: i = 5
        // takes bits 4 to 7 of block[2], and i = 6 takes its bits 8 to 11.
        const uint32_t byte = (i & 2) == 0 ? (word & 0xFFu) : (word >> 8);
        const uint32_t nibble = (i & 1) == 0 ? (byte & 0xFu) : (byte >> 4);
        // Placing the nibble in the top four bits lets the cast carry its sign: 0xF becomes -4096,
        // and a shift of 12 brings that to -1.
        int32_t s = static_cast<int16_t>(static_cast<uint16_t>(nibble << 12)) >> shift;
        s += (c0 * history1 + c1 * history2 + 32) >> 6;
        s = clamp16(s);
        history2 = history1;
        history1 = s;
        out[i] = static_cast<int16_t>(s);
    }
}

void Spu2::fetchBlock(int core, int voice) {
    Core& c = cores[core & 1];
    Voice& v = c.voices[voice % 24];
    // These flags belong to the block that has just been played out. Acting on them only now lets
    // the samples of an end block be heard before the voice stops or, with the repeat bit, goes to
    // its loop address.
    if ((v.blockFlags & 1u) != 0) {
        if ((v.blockFlags & 2u) == 0) {
            stopVoice(core, voice);
            return;
        }
        v.nextAddress = v.loopAddress;
    }
    const uint32_t address = v.nextAddress & kAddressMask;
    uint16_t block[8];
    for (uint32_t i = 0; i < 8; ++i) block[i] = soundRam[(address + i) & kAddressMask];
    // The last three samples are carried to the front so the four-point curve can run across the
    // block boundary. The new 28 follow at index 3.
    v.samples[0] = v.samples[28];
    v.samples[1] = v.samples[29];
    v.samples[2] = v.samples[30];
    decodeAdpcm(block, v.history1, v.history2, v.samples.data() + 3);
    v.blockFlags = static_cast<uint8_t>(block[0] >> 8);
    if ((v.blockFlags & 4u) != 0 && !v.loopAddressSet) v.loopAddress = address;
    if ((v.blockFlags & 1u) != 0) c.endFlags |= 1u << (voice % 24);
    testIrqRange(core, address, 8);
    v.nextAddress = (address + 8) & kAddressMask;
}

// One envelope step; false when it stopped the voice (the caller stops it).
bool Spu2::envelopeStep(Voice& v) {
    int32_t shift = 0;
    int32_t step = 0;
    bool exponential = false;
    bool increase = false;
    // Phases 1 to 4 are attack, decay, sustain and release; 0 is a stopped voice and returns
    // false.
    switch (v.envelopePhase) {
        case 1:
            shift = (v.adsr1 >> 10) & 0x1F;
            step = 7 - ((v.adsr1 >> 8) & 3);
            increase = true;
            exponential = (v.adsr1 & 0x8000u) != 0;
            break;
        case 2:
            shift = (v.adsr1 >> 4) & 0xF;
            step = -8;
            exponential = true;
            break;
        case 3:
            shift = (v.adsr2 >> 8) & 0x1F;
            if ((v.adsr2 & 0x4000u) != 0) {
                step = ((v.adsr2 >> 6) & 3) - 8;
            } else {
                step = 7 - ((v.adsr2 >> 6) & 3);
                increase = true;
            }
            exponential = (v.adsr2 & 0x8000u) != 0;
            break;
        case 4:
            shift = v.adsr2 & 0x1F;
            step = -8;
            exponential = (v.adsr2 & 0x20u) != 0;
            break;
        default: return false;
    }
    // Shifts above 11 make steps rarer: 13 gives one step in 4 samples. Shifts below 11 enlarge
    // the step instead, such as 7 * 8 = 56 for shift 8.
    const int32_t base = std::max(0, shift - 11);
    int32_t threshold = 1 << base;
    if (exponential && increase && v.envelopeLevel >= 0x6001) threshold = 4 << base;
    if (v.envelopeCounter + 1 < threshold) {
        ++v.envelopeCounter;
        return true;
    }
    v.envelopeCounter = 0;
    int32_t delta = shift < 11 ? step * (1 << (11 - shift)) : step;
    if (exponential && !increase) delta = (delta * v.envelopeLevel) >> 15;
    const int32_t sum = v.envelopeLevel + delta;
    v.envelopeLevel = std::clamp(sum, 0, 0x7FFF);
    switch (v.envelopePhase) {
        case 1:
            if (sum > 0x7FFE) {
                v.envelopeLevel = 0x7FFF;
                v.envelopePhase = (v.adsr1 & 0xFu) == 15 ? 3 : 2;
            }
            break;
        case 2:
            // The sustain field sets the level where decay ends: 7 gives 8 << 11 = 0x4000. For 15
            // the target would be the full level, which is why attack then skips this phase.
            if (v.envelopeLevel <= std::min(static_cast<int32_t>(((v.adsr1 & 0xFu) + 1) << 11), 0x7FFF)) {
                v.envelopePhase = 3;
            }
            break;
        case 4:
            if (sum <= 0) {
                v.envelopePhase = 0;
                return false;
            }
            break;
        default: break;
    }
    return true;
}

Spu2Frame Spu2::takeAdmaInput(int c) {
    Core& core = cores[c];
    bool empty = core.admaQueue.empty();
    // Playback starts once 256 frames are queued and runs until the queue is empty, when the wait
    // begins again. Without this margin, input that arrives in bursts would break up into short
    // pieces.
    if (core.admaWaiting) {
        if (core.admaQueue.size() <= 255) {
            empty = true;
        } else {
            core.admaWaiting = false;
        }
    }
    if (!empty) {
        core.admaLastFrame = core.admaQueue.front();
        core.admaQueue.pop_front();
        if (c == 1) {
            if (std::FILE* raw = admaRawDump()) {
                const uint8_t bytes[4] = {static_cast<uint8_t>(core.admaLastFrame.left),
                                          static_cast<uint8_t>(static_cast<uint16_t>(core.admaLastFrame.left) >> 8),
                                          static_cast<uint8_t>(core.admaLastFrame.right),
                                          static_cast<uint8_t>(static_cast<uint16_t>(core.admaLastFrame.right) >> 8)};
                std::fwrite(bytes, 1, sizeof(bytes), raw);
            }
        }
        if (core.admaQueue.empty()) core.admaWaiting = true;
        return core.admaLastFrame;
    }
    // While ADMA is active a gap repeats the last frame, which avoids a sudden jump to zero.
    // Frames spent waiting for the queue to fill count as underrun too.
    if (admaActive(c)) {
        ++g_adma.underrun[c];
        return core.admaLastFrame;
    }
    return {};
}

// Makes one output frame. Core 0 is mixed first because core 1 takes core 0's output as an input
// in the same frame. What core 1 leaves in finalL and finalR is the sound that goes to the ring.
void Spu2::tickSample() {
    if (!stats && statsTraceOn()) stats = std::make_unique<Stats>();
    int32_t fromCore0L = 0, fromCore0R = 0;
    int32_t finalL = 0, finalR = 0;
    for (int c = 0; c < 2; ++c) {
        Core& core = cores[c];
        const uint32_t vmixL = maskOf(c, 0x188);
        const uint32_t vmixR = maskOf(c, 0x190);
        int32_t dryL = 0, dryR = 0, voice1Out = 0, voice3Out = 0;
        // Two passes: first every voice's four neighbouring samples, whose curves are then evaluated
        // side by side (the same single-precision steps for each), then each voice's envelope, mix
        // and pitch step. No step of one voice reads another voice's state.
        alignas(16) float p0[24], p1[24], p2[24], p3[24], pt[24], curve[24];
        bool readOf[24];
        for (int n = 0; n < 24; ++n) {
            Voice& v = core.voices[n];
            if (v.volumeLeft.sweeping()) v.volumeLeft.sweep();
            if (v.volumeRight.sweeping()) v.volumeRight.sweep();
            readOf[n] = false;
            p0[n] = p1[n] = p2[n] = p3[n] = pt[n] = 0.0f;
            if (!v.keyedOn) continue;
            if (v.startPending) {
                fetchBlock(c, n);
                v.startPending = false;
                v.position = 0;
                if (!v.keyedOn) continue;
            }
            // A voice with both volumes at zero needs no sample, but voices 1 and 3 are also
            // written to the memory-output areas before volume is applied. The envelope and
            // position advance either way.
            readOf[n] = v.volumeLeft.level != 0 || v.volumeRight.level != 0 || n == 1 || n == 3;
            // The position counts samples in 4096ths: 0x2800 gives i = 2 and t = 0.5, halfway
            // between samples[3] and samples[4]. The cap at 27 keeps i + 3 within the 31 samples.
            const uint32_t i = std::min<uint32_t>(v.position >> 12, 27);
            pt[n] = static_cast<float>(v.position & 0xFFFu) / 4096.0f;
            p0[n] = v.samples[i];
            p1[n] = v.samples[i + 1];
            p2[n] = v.samples[i + 2];
            p3[n] = v.samples[i + 3];
        }
        for (int n = 0; n < 24; n += 4) {
            // Four voices a step: each lane takes exactly the steps the scalar curve takes.
            Lanes a, b, d, e, t;
            std::memcpy(&a, p0 + n, sizeof(Lanes));
            std::memcpy(&b, p1 + n, sizeof(Lanes));
            std::memcpy(&d, p2 + n, sizeof(Lanes));
            std::memcpy(&e, p3 + n, sizeof(Lanes));
            std::memcpy(&t, pt + n, sizeof(Lanes));
            const Lanes r = catmullRom(a, b, d, e, t);
            std::memcpy(curve + n, &r, sizeof(Lanes));
        }
        for (int n = 0; n < 24; ++n) {
            Voice& v = core.voices[n];
            if (!v.keyedOn) continue;
            const bool read = readOf[n];
            const int32_t sample = read ? roundCurve(curve[n]) : 0;
            if (!envelopeStep(v)) {
                stopVoice(c, n);
                continue;
            }
            if (read) {
                const int32_t out = (sample * v.envelopeLevel) >> 15;
                if (n == 1) voice1Out = out;
                if (n == 3) voice3Out = out;
                if ((vmixL >> n) & 1u) dryL += (out * v.volumeLeft.level) >> 15;
                if ((vmixR >> n) & 1u) dryR += (out * v.volumeRight.level) >> 15;
            }
            if (stats) {
                Stats::CorePeaks& p = stats->core[c];
                ++p.active;
                if (v.volumeLeft.level != 0 || v.volumeRight.level != 0) ++p.withVolume;
                if (v.envelopeLevel != 0) ++p.withEnvelope;
                if (((vmixL | vmixR) >> n) & 1u) ++p.inMask;
                raise(p.maxSample, sample);
                raise(p.maxEnvelope, v.envelopeLevel);
                raise(p.maxVolume, std::max(std::abs(v.volumeLeft.level), std::abs(v.volumeRight.level)));
            }
            // Pitch 0x1000 advances one sample per frame, which is 48 kHz. The cap keeps the
            // advance just below four.
            v.position += std::min<uint32_t>(v.pitch, 0x3FFF);
            while (v.position >= 0x1C000u) {
                // Subtracting the block length, 28 * 4096, keeps the overshoot, so the pitch stays
                // exact across blocks.
                v.position -= 0x1C000u;
                fetchBlock(c, n);
                if (!v.keyedOn) break;
            }
        }
        if (core.masterVolume[0].sweeping()) core.masterVolume[0].sweep();
        if (core.masterVolume[1].sweeping()) core.masterVolume[1].sweep();
        // A disabled core has still run its voices and sweeps above, but it takes no ADMA input,
        // writes no memory output and keeps its output position. With core 1 off the ring gets
        // silence, even if core 0 is on.
        if ((core.attr & 0x8000u) == 0) {
            finalL = finalR = 0;
            continue;
        }
        const Spu2Frame input = takeAdmaInput(c);
        const uint32_t bvol = c == 0 ? 0x76Cu : 0x794u;
        const int32_t inL = (shadowSigned(bvol) * input.left) >> 15;
        const int32_t inR = (shadowSigned(bvol + 2) * input.right) >> 15;
        const uint32_t mmix = shadow(c == 0 ? 0x198u : 0x598u) & (c == 0 ? 0xFF0u : 0xFFFu);
        // The clamp comes after the sum, so loud voices of opposite sign can cancel first. Bits
        // 0x800, 0x80 and 0x8 let in the voices, the ADMA input and core 0 on the left; 0x400,
        // 0x40 and 0x4 do so on the right.
        const int32_t mixL = clamp16(((mmix & 0x800u) ? dryL : 0) + ((mmix & 0x80u) ? inL : 0) +
                                     ((mmix & 0x8u) ? fromCore0L : 0));
        const int32_t mixR = clamp16(((mmix & 0x400u) ? dryR : 0) + ((mmix & 0x40u) ? inR : 0) +
                                     ((mmix & 0x4u) ? fromCore0R : 0));
        finalL = clamp16((core.masterVolume[0].level * mixL) >> 15);
        finalR = clamp16((core.masterVolume[1].level * mixR) >> 15);
        const uint32_t p = core.outputPosition;
        const auto out16 = [](int32_t v) { return static_cast<uint16_t>(v); };
        if (c == 0) {
            // Each area holds 512 words, indexed by p. Voices 1 and 3 are stored after their
            // envelope but before their volume. Core 0's final output is stored as well, while
            // core 1's goes to the ring.
            memoryOutWrite(0x400u + p, out16(voice1Out));
            memoryOutWrite(0x600u + p, out16(voice3Out));
            memoryOutWrite(0x1000u + p, out16(mixL));
            memoryOutWrite(0x1200u + p, out16(mixR));
            memoryOutWrite(0x1400u + p, 0);
            memoryOutWrite(0x1600u + p, 0);
            memoryOutWrite(0x800u + p, out16(finalL));
            memoryOutWrite(0xA00u + p, out16(finalR));
        } else {
            memoryOutWrite(0xC00u + p, out16(voice1Out));
            memoryOutWrite(0xE00u + p, out16(voice3Out));
            memoryOutWrite(0x1800u + p, out16(mixL));
            memoryOutWrite(0x1A00u + p, out16(mixR));
            memoryOutWrite(0x1C00u + p, 0);
            memoryOutWrite(0x1E00u + p, 0);
        }
        core.outputPosition = (p + 1) & 0x1FFu;
        if (c == 0) {
            fromCore0L = (shadowSigned(0x790u) * finalL) >> 15;
            fromCore0R = (shadowSigned(0x792u) * finalR) >> 15;
        }
        if (stats) {
            Stats::CorePeaks& s = stats->core[c];
            raise<int32_t>(s.adma, std::max(std::abs(core.admaLastFrame.left), std::abs(core.admaLastFrame.right)));
            raise(s.input, std::max(std::abs(inL), std::abs(inR)));
            raise(s.voices, std::max(std::abs(dryL), std::abs(dryR)));
            raise(s.dry, std::max(std::abs(mixL), std::abs(mixR)));
            raise(s.out, std::max(std::abs(finalL), std::abs(finalR)));
            s.mmix = mmix;
        }
    }
    pushRing({static_cast<int16_t>(finalL), static_cast<int16_t>(finalR)});
    if (stats) {
        raise(stats->peak, std::max(std::abs(finalL), std::abs(finalR)));
        // kRingFrames is also the number of frames in a second of sound. Idle time mixes no
        // frames, so a report can cover more than a second of IOP time.
        if (++stats->frames % kRingFrames == 0) reportStats();
    }
}

void Spu2::reportStats() {
    Stats& s = *stats;
    ++s.seconds;
    std::fprintf(stderr,
                 "[spu2:stats] s=%llu admaq0=%zu admaq1=%zu adma0=%u adma1=%u attr0=%04x attr1=%04x mvol1=%d/%d "
                 "peak=%d voices=%u\n",
                 static_cast<unsigned long long>(s.seconds), cores[0].admaQueue.size(), cores[1].admaQueue.size(),
                 static_cast<unsigned>(cores[0].admaStatus), static_cast<unsigned>(cores[1].admaStatus),
                 static_cast<unsigned>(cores[0].attr), static_cast<unsigned>(cores[1].attr),
                 cores[1].masterVolume[0].level, cores[1].masterVolume[1].level, s.peak, activeVoices);
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    std::fprintf(stderr,
                 "[spu2:adma] writes %llu/%llu underrun %llu/%llu dropped %llu/%llu tail-bytes %llu/%llu "
                 "(core0/core1, last second)\n",
                 u(g_adma.writes[0]), u(g_adma.writes[1]), u(g_adma.underrun[0]), u(g_adma.underrun[1]),
                 u(g_adma.dropped[0]), u(g_adma.dropped[1]), u(g_adma.tailBytes[0]), u(g_adma.tailBytes[1]));
    for (int c = 0; c < 2; ++c) {
        const Stats::CorePeaks& p = s.core[c];
        const uint32_t bvol = c == 0 ? 0x76Cu : 0x794u;
        std::fprintf(stderr,
                     "[spu2:core%d] peaks adma %d input %d voices %d dry %d out %d; mmix %03x bvol %d/%d mvol %d/%d\n",
                     c, p.adma, p.input, p.voices, p.dry, p.out, p.mmix, shadowSigned(bvol), shadowSigned(bvol + 2),
                     cores[c].masterVolume[0].level, cores[c].masterVolume[1].level);
    }
    for (int c = 0; c < 2; ++c) {
        const Stats::CorePeaks& p = s.core[c];
        if (!p.keyed && p.active == 0) continue;
        // The counters add one per voice per frame, so dividing by the frames gives an average:
        // 288000 means 6 voices.
        const double frames = static_cast<double>(kRingFrames);
        std::fprintf(stderr,
                     "[spu2:voices%d] active %.1f, with volume %.1f, envelope %.1f, in dry mask %.1f (voices on "
                     "average); max raw sample %d envelope %d volume %d; vmix %06x/%06x\n",
                     c, p.active / frames, p.withVolume / frames, p.withEnvelope / frames, p.inMask / frames,
                     p.maxSample, p.maxEnvelope, p.maxVolume, maskOf(c, 0x188), maskOf(c, 0x190));
    }
    const uint64_t frames = s.frames;
    const uint64_t seconds = s.seconds;
    s = Stats{};
    s.frames = frames;
    s.seconds = seconds;
    g_adma = AdmaCounters{};
}

void Spu2::pushRing(Spu2Frame frame) {
    std::lock_guard<std::mutex> lock(ringMutex);
    // A full ring gives up its oldest frame, so a stalled reader loses old sound and the delay
    // stays within one second.
    if (ringFrames == kRingFrames) {
        ringHead = (ringHead + 1) % kRingFrames;
        --ringFrames;
    }
    ring[(ringHead + ringFrames) % kRingFrames] = frame;
    ++ringFrames;
}

void Spu2::advanceTo(uint64_t cycle) {
    while (running() && cycle >= nextSampleCycle) {
        tickSample();
        nextSampleCycle += kCyclesPerFrame;
    }
    // Idle time produces no frames; the next sample moves to the first point past cycle on the
    // same 768-cycle grid. From 768, with cycle at 2000, this adds 2 * 768 and gives 2304.
    if (!running() && cycle >= nextSampleCycle) {
        nextSampleCycle += ((cycle - nextSampleCycle) / kCyclesPerFrame + 1) * kCyclesPerFrame;
    }
}

size_t Spu2::readAudio(int16_t* dest, size_t frames) {
    if (dest == nullptr) return 0;
    std::lock_guard<std::mutex> lock(ringMutex);
    // Fewer frames than asked may be returned, even none, and the rest of dest is left untouched.
    // dest needs room for two values per frame.
    const size_t n = std::min(frames, ringFrames);
    for (size_t i = 0; i < n; ++i) {
        const Spu2Frame& f = ring[(ringHead + i) % kRingFrames];
        dest[2 * i] = f.left;
        dest[2 * i + 1] = f.right;
    }
    ringHead = (ringHead + n) % kRingFrames;
    ringFrames -= n;
    return n;
}

size_t Spu2::ringCount() const {
    std::lock_guard<std::mutex> lock(ringMutex);
    return ringFrames;
}

}  // namespace kivo::iop::detail
