// The host audio stream: the SPU2's 48 kHz 16-bit stereo output, pulled from a producer on the audio
// device's callback thread through a queue that time stretching keeps near 4800 frames (100 ms), with
// optional WAV dumps of what was pulled (KIVO_AUDIO_WAV) and of what went to the device
// (KIVO_AUDIO_OUT_WAV).
//
// Locks: the device callback runs under the host device lock and takes the HostAudio mutex, and the
// producer takes the SPU2's ring mutex inside it. Nothing calls into the host audio layer while it
// holds the HostAudio mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace kivo {

using AudioProducer = std::function<uint64_t(int16_t* destination, uint64_t frames)>;

// Waveform-similarity overlap-add: segments of 960 output frames, cross-faded over 240 frames at the
// offset (searched over 384 frames) where the input best matches the previous segment's tail. Plays
// the input faster (rate > 1) or slower without changing its pitch. Frames are interleaved stereo.
class TimeStretch {
public:
    static constexpr int kSegment = 960;
    static constexpr int kOverlap = 240;
    static constexpr int kSearch = 384;
    // Input a segment needs: search range, segment and the next tail.
    static constexpr uint64_t kMinInput = kSearch + kSegment + kOverlap;  // 1584

    void reset();
    // Appends stretched frames to `output` until it holds at least wantFrames frames or fewer than
    // kMinInput input frames are left; returns the input frames consumed.
    uint64_t process(const int16_t* input, uint64_t inputFrames, double rate, uint64_t wantFrames,
                     std::vector<int16_t>& output);

private:
    int16_t tail[kOverlap * 2] = {};
    bool hasTail = false;
    double carry = 0.0;
};

struct HostAudioStats {
    uint64_t underrunFrames = 0;
    uint64_t cutFrames = 0;
    double rate = 1.0;
};

// Stops a running stream, installs the producer, opens the dumps and, when useDevice is true and the
// host audio device is ready, plays the device stream fed by it.
void startHostAudio(AudioProducer producer, bool useDevice);
// Releases the producer, completes and closes the dumps, then stops the device stream.
void stopHostAudio();
// Once per host frame on the main thread: without a device stream, the producer's frames go to the
// input dump (and are otherwise dropped) so that the SPU2's ring never fills.
void pumpHostAudio();
HostAudioStats hostAudioStats();
// The stretch rate for a smoothed queue level: level / 4800 within 0.5 .. 1.5.
double hostAudioRateFor(double level);

// The 44-byte header of a 48 kHz 16-bit stereo WAV file of `frames` frames, written at the file's
// current position.
void writeWavHeader(std::FILE* file, uint32_t frames);

namespace host_audio_detail {
// The device callback: fills `frames` stereo frames. Exposed for the tests and benchmarks, which
// drive it without a device.
void fill(int16_t* buffer, uint64_t frames);
}  // namespace host_audio_detail

}  // namespace kivo
