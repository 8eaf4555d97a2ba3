/*
 * Feeds the audio device from a producer, evening out the speed difference between the two by time
 * stretching. On each callback, fill has drain move the producer's frames into queue, lets
 * TimeStretch turn them into stretched, and scales the result by the volume into the device
 * buffer. The smoothed queue level sets the stretch rate, so a growing queue plays faster and a
 * shrinking one slower. One HostAudio object holds all the stream state, and its mutex guards it
 * between the callback and the start, stop, pump and stats calls. Without a device stream,
 * pumpHostAudio drains the producer instead.
 */
#include "audio/host_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host.h"
#include "runtime/ps2_log_budget.h"

namespace kivo {
namespace {

constexpr int kRate = 48000;
// Levels in frames at 48 kHz: the queue aims at 100 ms, is cut above 400 ms, and counts as starved
// after 50 ms of callbacks that found it empty.
constexpr uint64_t kTarget = 4800;
constexpr uint64_t kCutAbove = 19200;
constexpr uint64_t kStarveAfter = 2400;
constexpr uint64_t kPullFrames = 1024;
// Bounds one drain to 256 * 1024 = 262144 frames, so a producer that never runs dry cannot hold
// the callback forever.
constexpr int kPullRequests = 256;
constexpr uint64_t kCompactAfter = 8191;

struct HostAudio {
    std::mutex mutex;
    AudioProducer producer;
    std::vector<int16_t> queue;  // interleaved stereo
    // Counted in frames, while the vector counts samples. Frames before this position are consumed
    // but stay until compaction, so the live level is queue.size() / 2 - queueReadPos;
    // stretchedReadPos works the same way.
    uint64_t queueReadPos = 0;
    double smoothedLevel = kTarget;
    TimeStretch stretcher;
    std::vector<int16_t> stretched;
    uint64_t stretchedReadPos = 0;
    // The last frame played, before volume scaling; an underrun fades out from it.
    int16_t lastLeft = 0, lastRight = 0;
    uint64_t starvedFrames = 0;
    bool starved = false;
    bool inUnderrun = false;
    uint64_t playedFrames = 0;
    uint64_t underrunFrames = 0, cutFrames = 0;
    double rate = 1.0;
    std::FILE* inputDump = nullptr;
    uint32_t inputDumpFrames = 0;
    std::FILE* outputDump = nullptr;
    uint32_t outputDumpFrames = 0;
    bool streamActive = false;
    int16_t pull[kPullFrames * 2] = {};
};

// Never destroyed: the device thread may still call in while the process's static objects go.
HostAudio& state() {
    static HostAudio* const s = new HostAudio();
    return *s;
}

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void appendFrames(std::FILE* file, uint32_t& counter, const int16_t* frames, uint64_t count) {
    // The samples go out little-endian whatever the host order is.
    uint8_t bytes[kPullFrames * 4];
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min<uint64_t>(count - done, kPullFrames);
        for (uint64_t i = 0; i < n * 2; ++i) {
            const uint16_t v = static_cast<uint16_t>(frames[done * 2 + i]);
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        std::fwrite(bytes, 4, n, file);
        done += n;
    }
    counter += static_cast<uint32_t>(count);
}

// The header written at opening holds a frame count of 0 and reserves the 44 bytes; this
// overwrites it with the real count. Clearing the pointer makes a second call do nothing.
void finishDump(std::FILE*& file, uint32_t frames) {
    if (file == nullptr) return;
    std::rewind(file);
    writeWavHeader(file, frames);
    std::fclose(file);
    file = nullptr;
}

std::FILE* openDump(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || path[0] == '\0') return nullptr;
    std::FILE* file = std::fopen(path, "wb");
    if (file != nullptr) writeWavHeader(file, 0);
    return file;
}

// Pulls the producer: with keep the frames join the queue; the input dump sees them either way.
void drain(HostAudio& s, bool keep) {
    for (int request = 0; request < kPullRequests; ++request) {
        // The clamp keeps the copies below inside pull even if the producer reports more frames
        // than it was asked for.
        const uint64_t got = std::min<uint64_t>(s.producer(s.pull, kPullFrames), kPullFrames);
        if (got == 0) break;
        if (keep) s.queue.insert(s.queue.end(), s.pull, s.pull + got * 2);
        if (s.inputDump != nullptr) appendFrames(s.inputDump, s.inputDumpFrames, s.pull, got);
        // A short batch means the producer has run dry for now, so another request is pointless.
        if (got < kPullFrames) break;
    }
}

// KIVO_VOLUME, read at every callback so that it can change while the stream plays.
int volumePercent() {
    const char* text = std::getenv("KIVO_VOLUME");
    if (text == nullptr || text[0] == '\0') return 100;
    // Text that does not start with a number parses as 0 and mutes the stream; 150 is clamped to
    // 100.
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, 0, 100));
}

int16_t roundHalfEven(double x) {
    double r = std::floor(x + 0.5);
    if (r - x == 0.5 && std::fmod(r, 2.0) != 0.0) r -= 1.0;
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

void writeWavHeader(std::FILE* file, uint32_t frames) {
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 36 more header bytes plus 4 per frame, so 48000
    // frames give 192036.
    putLe32(h + 4, frames * 4 + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLe32(h + 16, 16);
    h[20] = 1, h[21] = 0;  // PCM
    h[22] = 2, h[23] = 0;  // channels
    putLe32(h + 24, kRate);
    putLe32(h + 28, kRate * 4);
    h[32] = 4, h[33] = 0;   // block align
    h[34] = 16, h[35] = 0;  // bits
    std::memcpy(h + 36, "data", 4);
    putLe32(h + 40, frames * 4);
    std::fwrite(h, 1, sizeof(h), file);
}

double hostAudioRateFor(double level) { return std::clamp(level / static_cast<double>(kTarget), 0.5, 1.5); }

// The old tail samples may stay: with hasTail false the next segment skips the search and the
// cross-fade and starts exactly at its input position.
void TimeStretch::reset() {
    hasTail = false;
    carry = 0.0;
}

uint64_t TimeStretch::process(const int16_t* input, uint64_t inputFrames, double rate, uint64_t wantFrames,
                              std::vector<int16_t>& output) {
    // wantFrames is compared with the whole of output, including frames the caller has already
    // played. Whole segments are appended, so the result can overshoot by up to 959 frames.
    if (output.size() / 2 >= wantFrames) return 0;
    uint64_t consumed = 0;
    // Left plus right of the tail and of the search window, as doubles: every product (below 2^33)
    // and every partial sum (below 2^41) is exact, so the search gives the same answer in any order
    // of summation, two lanes at a time included.
    using Pair = double __attribute__((vector_size(16)));
    double tailMono[kOverlap];
    double mono[kSearch + kOverlap];
    while (inputFrames - consumed >= kMinInput) {
        const int16_t* q = input + consumed * 2;
        if (hasTail) {
            for (int j = 0; j < kOverlap; ++j) tailMono[j] = tail[2 * j] + tail[2 * j + 1];
            for (int i = 0; i < kSearch + kOverlap; ++i) mono[i] = q[2 * i] + q[2 * i + 1];
            double energy = 0;
            for (int j = 0; j < kOverlap; ++j) energy += mono[j] * mono[j];
            // Lower than any real score, so offset 0 is always accepted first; on silence all
            // scores are 0 and the strict comparison keeps offset 0.
            double best = -1e300;
            int bestOffset = 0;
            for (int k = 0; k < kSearch; ++k) {
                Pair sumA = {0, 0}, sumB = {0, 0};
                // Four frames per step needs kOverlap to be a multiple of 4. The loads go through
                // memcpy because mono + k is not 16-byte aligned for odd k.
                for (int j = 0; j < kOverlap; j += 4) {
                    Pair t0, t1, m0, m1;
                    std::memcpy(&t0, tailMono + j, sizeof(Pair));
                    std::memcpy(&t1, tailMono + j + 2, sizeof(Pair));
                    std::memcpy(&m0, mono + k + j, sizeof(Pair));
                    std::memcpy(&m1, mono + k + j + 2, sizeof(Pair));
                    sumA += t0 * m0;
                    sumB += t1 * m1;
                }
                const Pair sum = sumA + sumB;
                const double correlation = sum[0] + sum[1];
                // Dividing by the window's energy stops loud passages from winning merely by being
                // loud. The tail's energy is the same for every offset and is left out; the small
                // constant avoids dividing by zero on silence.
                const double score = correlation / std::sqrt(1e-9 + energy);
                if (score > best) {
                    best = score;
                    bestOffset = k;
                }
                // Slides the energy window one frame on. At the last offset, 383, this reads
                // mono[623], the final element.
                energy += mono[k + kOverlap] * mono[k + kOverlap] - mono[k] * mono[k];
            }
            q += bestOffset * 2;
        }
        const size_t at = output.size();
        output.resize(at + kSegment * 2);
        int16_t* out = output.data() + at;
        for (int j = 0; j < kOverlap; ++j) {
            // Weights run from 0.5/240 to 239.5/240, from nearly all tail to nearly all new input.
            const double w = (j + 0.5) / kOverlap;
            for (int ch = 0; ch < 2; ++ch) {
                const int idx = 2 * j + ch;
                out[idx] = hasTail ? roundHalfEven(w * (q[idx] - tail[idx]) + tail[idx]) : q[idx];
            }
        }
        std::memcpy(out + kOverlap * 2, q + kOverlap * 2, (kSegment - kOverlap) * 2 * sizeof(int16_t));
        // Keeps the 240 input frames that would have followed this segment, for the next one to be
        // matched against. The furthest read is 383 + 960 + 240 = 1583 frames, within kMinInput.
        std::memcpy(tail, q + kSegment * 2, sizeof(tail));
        hasTail = true;
        // The chosen offset is not counted, so searching does not change the speed. The fraction
        // is carried: at rate 1.001 a step is 960.96, so 960 frames go now and 961 next time. Up
        // to rate 1.5 a step stays below kMinInput, so consumed cannot pass the input.
        const double step = rate * kSegment + carry;
        const double whole = std::floor(step);
        consumed += static_cast<uint64_t>(whole);
        carry = step - whole;
        if (output.size() / 2 >= wantFrames) break;
    }
    return consumed;
}

namespace host_audio_detail {

void fill(int16_t* buffer, uint64_t frames) {
    HostAudio& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Reached when a callback runs after stopHostAudio has released the producer but before the
    // stream is closed.
    if (!s.producer) {
        std::memset(buffer, 0, frames * 2 * sizeof(int16_t));
        return;
    }
    drain(s, true);
    uint64_t available = s.queue.size() / 2 - s.queueReadPos;
    bool smooth = false;
    if (available > kCutAbove) {
        s.cutFrames += available - kTarget;
        // A game that produces faster than the device plays is cut again and again.
        static std::atomic<uint32_t> cutLines{0};
        if (kivoLogBudget(cutLines, 64, "host_audio.cpp:queue-cut"))
            std::fprintf(stderr, "[audio] t=%.3f queue cut %zu -> %zu frames\n", s.playedFrames / 48000.0,
                         static_cast<size_t>(available), static_cast<size_t>(kTarget));
        // Drops the oldest frames: at 20000 queued, 15200 go and the newest 4800 stay. Unless the
        // stream was starved, the stretcher keeps its tail and cross-fades over the jump.
        s.queueReadPos += available - kTarget;
        s.smoothedLevel = kTarget;
        available = kTarget;
        if (s.starved) {
            s.starved = false;
            s.stretcher.reset();
        }
        s.starvedFrames = 0;
        smooth = true;
    } else if (available == 0) {
        // With callbacks of 480 frames, the fifth empty one in a row reaches 2400 and marks the
        // stream starved.
        s.starvedFrames += frames;
        if (s.starvedFrames >= kStarveAfter) s.starved = true;
    } else if (!s.starved) {
        s.starvedFrames = 0;
        smooth = true;
    } else if (available < kTarget) {
        // Hides the refilling queue from the stretcher until it holds 4800 frames again; resuming
        // on the first few would soon underrun once more.
        available = 0;
    } else {
        s.starved = false;
        s.starvedFrames = 0;
        s.smoothedLevel = kTarget;
        s.stretcher.reset();
        smooth = true;
    }
    if (smooth) {
        // Moves the level by frames / 24000 of the gap: with 480 frames, a level of 4800 and 9600
        // queued, it rises by 96 to 4896, giving rate 1.02.
        s.smoothedLevel += (static_cast<double>(available) - s.smoothedLevel) * std::min(frames / 24000.0, 1.0);
    }
    s.rate = hostAudioRateFor(s.smoothedLevel);
    if (s.stretched.size() / 2 - s.stretchedReadPos < frames) {
        // The read position is added because process measures the whole of stretched, played
        // frames included.
        const uint64_t consumed = s.stretcher.process(s.queue.data() + s.queueReadPos * 2, available, s.rate,
                                                      frames + s.stretchedReadPos, s.stretched);
        s.queueReadPos += consumed;
    }
    const int volume = volumePercent();
    uint64_t taken = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        if (s.stretchedReadPos + taken < s.stretched.size() / 2) {
            const int16_t* f = s.stretched.data() + (s.stretchedReadPos + taken) * 2;
            s.lastLeft = f[0];
            s.lastRight = f[1];
            ++taken;
            s.inUnderrun = false;
        } else {
            ++s.underrunFrames;
            if (!s.inUnderrun) {
                // A host too slow for the game underruns every few frames for as long as it runs.
                static std::atomic<uint32_t> underrunLines{0};
                if (kivoLogBudget(underrunLines, 64, "host_audio.cpp:underrun"))
                    std::fprintf(stderr, "[audio] t=%.3f underrun (queue %zu, starved %d)\n",
                                 (s.playedFrames + i) / 48000.0, static_cast<size_t>(available), s.starved ? 1 : 0);
                s.inUnderrun = true;
            }
            // Fades towards zero instead of stopping dead, which would click. Integer division
            // truncates, so the value does reach 0.
            s.lastLeft = static_cast<int16_t>(s.lastLeft * 31 / 32);
            s.lastRight = static_cast<int16_t>(s.lastRight * 31 / 32);
        }
        buffer[2 * i] = static_cast<int16_t>(s.lastLeft * volume / 100);
        buffer[2 * i + 1] = static_cast<int16_t>(s.lastRight * volume / 100);
    }
    if (s.outputDump != nullptr) appendFrames(s.outputDump, s.outputDumpFrames, buffer, frames);
    s.playedFrames += frames;
    s.stretchedReadPos += taken;
    // Erasing shifts all remaining samples, so it waits until more than 8191 frames are spent
    // rather than happening at every callback.
    if (s.stretchedReadPos > kCompactAfter) {
        s.stretched.erase(s.stretched.begin(), s.stretched.begin() + static_cast<ptrdiff_t>(s.stretchedReadPos * 2));
        s.stretchedReadPos = 0;
    }
    if (s.queueReadPos > kCompactAfter) {
        s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<ptrdiff_t>(s.queueReadPos * 2));
        s.queueReadPos = 0;
    }
}

}  // namespace host_audio_detail

// The stop comes first and outside the lock, since it takes the same non-recursive mutex. The
// underrun, cut and played counters are not cleared, so they add up over restarts.
void startHostAudio(AudioProducer producer, bool useDevice) {
    stopHostAudio();
    HostAudio& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.producer = std::move(producer);
        s.queue.clear();
        s.queueReadPos = 0;
        s.stretched.clear();
        s.stretchedReadPos = 0;
        s.stretcher.reset();
        s.lastLeft = s.lastRight = 0;
        s.starvedFrames = 0;
        s.smoothedLevel = kTarget;
        s.starved = false;
        s.inputDump = openDump("KIVO_AUDIO_WAV");
        s.inputDumpFrames = 0;
        s.outputDump = openDump("KIVO_AUDIO_OUT_WAV");
        s.outputDumpFrames = 0;
    }
    if (!useDevice || !host::IsAudioDeviceReady()) return;
    // Opened without the mutex, because the callback takes it while the device lock is held. If
    // opening fails, streamActive stays false and pumpHostAudio keeps draining.
    const bool opened = host::OpenAudioStream(kRate, [](int16_t* destination, uint64_t frames) -> uint64_t {
        host_audio_detail::fill(destination, frames);
        return frames;
    });
    std::lock_guard<std::mutex> lock(s.mutex);
    s.streamActive = opened;
}

void stopHostAudio() {
    HostAudio& s = state();
    bool wasActive = false;
    // Declared outside the locked block so that the producer is destroyed on return, after the
    // mutex is released and the stream closed.
    AudioProducer released;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        released = std::move(s.producer);
        // A moved-from std::function has an unspecified value, and fill tests it for emptiness.
        s.producer = nullptr;
        finishDump(s.inputDump, s.inputDumpFrames);
        finishDump(s.outputDump, s.outputDumpFrames);
        wasActive = s.streamActive;
        s.streamActive = false;
    }
    // Outside the mutex: closing waits for a running callback, which takes the mutex.
    if (wasActive) host::CloseAudioStream();
}

void pumpHostAudio() {
    HostAudio& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // With a stream active the callback is the consumer; draining here too would take frames away
    // from it.
    if (s.producer && !s.streamActive) drain(s, false);
}

HostAudioStats hostAudioStats() {
    HostAudio& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.underrunFrames, s.cutFrames, s.rate};
}

}  // namespace kivo
