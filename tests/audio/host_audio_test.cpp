// The host audio stream without a device: the time stretcher against sox, the device callback's queue
// control with a scripted producer, the volume switch and the WAV dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "audio/host_audio.h"
#include "tests/audio/audio_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using kivo::host_audio_detail::fill;

// Sets a variable, or unsets it for a null value, and puts the former state back at the end of the
// scope. Nested guards on one name unwind in reverse order, so each restores what it found.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv can invalidate the pointer, and had_ tells a
        // variable that was unset from one that was set but empty.
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// Frames handed out on request, as the SPU2 ring does: whatever is there, up to what is asked.
struct Script {
    std::mutex mutex;
    std::deque<int16_t> samples;
    // Both samples of a frame are queued under one lock, so the queue holds whole frames; the
    // producer relies on this when it pops two samples after a single empty check.
    void supply(uint64_t frames, int16_t left, int16_t right) {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint64_t i = 0; i < frames; ++i) samples.push_back(left), samples.push_back(right);
    }
};

// Starts the stream with a producer that drains a new script. The lambda shares ownership, so the
// script outlives the test block that made it for as long as the stream keeps the producer. Tests
// may start the next stream without stopping the last.
std::shared_ptr<Script> startScripted() {
    auto script = std::make_shared<Script>();
    kivo::startHostAudio(
        [script](int16_t* out, uint64_t frames) -> uint64_t {
            std::lock_guard<std::mutex> lock(script->mutex);
            uint64_t n = 0;
            while (n < frames && !script->samples.empty()) {
                out[2 * n] = script->samples.front();
                script->samples.pop_front();
                out[2 * n + 1] = script->samples.front();
                script->samples.pop_front();
                ++n;
            }
            return n;
        },
        false);
    return script;
}

std::vector<int16_t> fillFrames(uint64_t frames) {
    // The filler is neither silence nor a value the tests supply, so a sample that fill leaves
    // untouched shows up.
    std::vector<int16_t> buffer(frames * 2, 12345);
    fill(buffer.data(), frames);
    return buffer;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HostAudioRate, FollowsTheSmoothedLevel) {
    struct Case {
        double level, rate;
    };
    // The expected rates are level / 4800 held between 0.5 and 1.5: 6000 gives 1.25, 9000 would
    // give 1.875 and is held at 1.5, 2000 would give 0.42 and is held at 0.5.
    for (const Case& c : {Case{2000, 0.5}, Case{9000, 1.5}, Case{4800, 1.0}, Case{6000, 1.25}, Case{0, 0.5}}) {
        EXPECT_DOUBLE_EQ(kivo::hostAudioRateFor(c.level), c.rate) << c.level;
    }
}

TEST(TimeStretch, KeepsThePitchAndScalesTheLength) {
    ASSERT_TRUE(audio_kit::haveTool("sox")) << "sox is the reference (tools/install-deps.sh)";
    const auto mono = audio_kit::sine(48000 * 4, 440.0, 48000.0, 12000.0);
    std::vector<int16_t> input(mono.size() * 2);
    for (size_t i = 0; i < mono.size(); ++i) input[2 * i] = input[2 * i + 1] = mono[i];
    const uint64_t frames = mono.size();
    for (const double rate : {0.8, 1.0, 1.25}) {
        SCOPED_TRACE(rate);
        kivo::TimeStretch stretch;
        stretch.reset();
        std::vector<int16_t> output;
        uint64_t consumed = 0;
        // Asked in device-sized pieces, as the callback asks.
        for (uint64_t want = 1024;; want += 1024) {
            // want is the total length output should reach, not an amount to add, so it grows by
            // 1024 each round. Output that stays below it means the input has run out.
            const uint64_t used = stretch.process(input.data() + consumed * 2, frames - consumed, rate, want, output);
            consumed += used;
            if (output.size() / 2 < want) break;
        }
        EXPECT_LT(frames - consumed, kivo::TimeStretch::kMinInput + 960) << "the input was used up";
        // Unused input is left out of the expected length: 192000 consumed frames at 1.25 would
        // make 153600. The tolerance is one 960-frame segment.
        const double expected = consumed / rate;
        EXPECT_NEAR(static_cast<double>(output.size() / 2), expected, 960.0);

        const auto path = audio_kit::scratchDir() / "stretched.wav";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        kivo::writeWavHeader(file, static_cast<uint32_t>(output.size() / 2));
        std::fwrite(output.data(), 2, output.size(), file);
        std::fclose(file);
        const std::string stat = audio_kit::run("sox '" + path.string() + "' -n remix 1 stat 2>&1");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
        // The tolerance is one percent of 440. Plain resampling would meet the length check but
        // move the tone, to 550 Hz at a rate of 1.25.
        EXPECT_NEAR(std::stod(m[1]), 440.0, 4.4) << stat;
        ASSERT_TRUE(std::regex_search(stat, m, std::regex("Length \\(seconds\\):\\s+([0-9.]+)"))) << stat;
        EXPECT_NEAR(std::stod(m[1]) * 48000.0, expected, 960.0);
    }
}

TEST(TimeStretch, SegmentsAndTheFirstCopy) {
    std::vector<int16_t> input(2 * 4000);
    // Values run from -1000 to 999 and do not repeat within 2000 samples, so a copy that is off by
    // even one sample fails the comparison below.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    kivo::TimeStretch stretch;
    std::vector<int16_t> output;
    EXPECT_EQ(stretch.process(input.data(), 1583, 1.0, 960, output), 0u) << "1583 frames are not enough";
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(stretch.process(input.data(), 1584, 1.0, 960, output), 960u);
    ASSERT_EQ(output.size(), 2u * 960);
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin())) << "the first segment is a copy";
    EXPECT_EQ(stretch.process(input.data(), 4000, 1.0, 960, output), 0u) << "already holds what is wanted";
    // A fractional rate carries its remainder: 1.25 x 960 = 1200 each, 0.8 x 960 = 768 each.
    kivo::TimeStretch faster;
    std::vector<int16_t> more;
    EXPECT_EQ(faster.process(input.data(), 4000, 1.25, 1920, more), 2400u);
    kivo::TimeStretch slower;
    std::vector<int16_t> slow;
    // A segment takes 768.096 input frames: the remainders add up to 0.288 after three, short of a
    // whole frame, so the total is 2304.
    EXPECT_EQ(slower.process(input.data(), 4000, 0.8001, 3 * 960, slow), 768u * 3);
}

TEST(HostAudioFill, QueueControl) {
    testing::internal::CaptureStderr();
    {
        SCOPED_TRACE("a queue of 20000 frames is cut to its newest 4800");
        auto script = startScripted();
        script->supply(20000, 1000, -1000);
        // The counter is compared with its earlier value because it may already hold cuts from
        // other streams: 20000 - 4800 = 15200.
        const uint64_t before = kivo::hostAudioStats().cutFrames;
        const auto out = fillFrames(1024);
        EXPECT_EQ(kivo::hostAudioStats().cutFrames - before, 15200u);
        EXPECT_EQ(out[0], 1000);
        EXPECT_EQ(out[2 * 1023 + 1], -1000);
    }
    {
        SCOPED_TRACE("2048 frames asked of an empty queue do not starve it yet");
        auto script = startScripted();
        fillFrames(1024);
        fillFrames(1024);
        script->supply(2000, 1000, -1000);
        // 2048 frames of silence are below the 2400 that start the wait, so 2000 queued frames
        // play at once; the next block asks for 3072 and has to wait for 4800.
        EXPECT_EQ(fillFrames(1024)[0], 1000);
    }
    {
        SCOPED_TRACE("after 2400 the stream waits for 4800 frames, then plays");
        auto script = startScripted();
        for (int i = 0; i < 3; ++i) fillFrames(1024);
        script->supply(2000, 1000, -1000);
        auto out = fillFrames(1024);
        EXPECT_EQ(out[0], 0) << "starved: nothing is consumed below 4800";
        // 2000 + 2799 = 4799, one frame short. The sum holds because the waiting stream took
        // nothing from the queue in the fill before.
        script->supply(2799, 1000, -1000);
        EXPECT_EQ(fillFrames(1024)[0], 0);
        script->supply(1, 1000, -1000);
        out = fillFrames(1024);
        EXPECT_EQ(out[0], 1000) << "recovered at 4800";
        EXPECT_EQ(out[2 * 1023], 1000);
    }
    {
        SCOPED_TRACE("an underrun fades the last frame toward silence");
        auto script = startScripted();
        script->supply(2000, 1000, -1000);
        const auto out = fillFrames(1024);
        ASSERT_EQ(out[2 * 959], 1000) << "one segment of 960 frames was there";
        // Each value is 31/32 of the one before, truncated toward zero: 1000 gives 968.75, so 968,
        // then 937.75, so 937. Truncation keeps the two channels mirrored.
        const int16_t expected[][2] = {{968, -968}, {937, -937}, {907, -907}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[2 * (960 + i)], expected[i][0]);
            EXPECT_EQ(out[2 * (960 + i) + 1], expected[i][1]);
        }
    }
    kivo::stopHostAudio();
    const std::string log = testing::internal::GetCapturedStderr();
    // The first block alone queues enough for a cut, so its message is counted exactly; underruns
    // get a lower bound, as several blocks run dry.
    EXPECT_EQ(count(log, "queue cut 20000 -> 4800 frames"), 1u) << log;
    EXPECT_GE(count(log, "underrun (queue"), 2u) << log;
    // Without a producer the callback plays silence.
    const auto silent = fillFrames(64);
    for (int16_t s : silent) ASSERT_EQ(s, 0);
}

// Run by HostAudioFill.RepeatedMessagesStayWithinTheLogCap with KIVO_LOG_CAP=3 (read once a process):
// six underruns and six queue cuts.
TEST(HostAudioFillChild, SixUnderrunsAndSixCuts) {
    if (!std::getenv("KIVO_HOST_AUDIO_CHILD")) GTEST_SKIP() << "run by HostAudioFill.RepeatedMessagesStayWithinTheLogCap";
    for (int i = 0; i < 6; ++i) {
        auto script = startScripted();
        script->supply(2000, 1000, -1000);
        fillFrames(1024);  // one segment of 960 frames, then an underrun
    }
    for (int i = 0; i < 6; ++i) {
        auto script = startScripted();
        // A new stream for each round starts from a fresh script, so each round cuts 20000 to 4800
        // again; the message counts must carry over the restarts for the cap to apply.
        script->supply(20000, 1000, -1000);
        fillFrames(1024);
    }
    kivo::stopHostAudio();
}

// A slow host underruns every few frames, and a fast game is cut again and again, for as long as the
// game runs: both messages stop at their cap, which KIVO_LOG_CAP replaces.
TEST(HostAudioFill, RepeatedMessagesStayWithinTheLogCap) {
    const auto child = child_process::runThisTestBinary("HostAudioFillChild.SixUnderrunsAndSixCuts",
                                                        {"KIVO_HOST_AUDIO_CHILD=1", "KIVO_LOG_CAP=3"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    // Six of each message go in and three of each come out, with one closing line apiece, so the
    // two messages are counted apart.
    EXPECT_EQ(count(child.output, "underrun (queue"), 3u) << child.output;
    EXPECT_EQ(count(child.output, "queue cut 20000 -> 4800 frames"), 3u) << child.output;
    EXPECT_EQ(count(child.output, "[log] host_audio.cpp:underrun: further messages suppressed after 3"), 1u)
        << child.output;
    EXPECT_EQ(count(child.output, "[log] host_audio.cpp:queue-cut: further messages suppressed after 3"), 1u)
        << child.output;
}

TEST(HostAudioFill, VolumeSwitch) {
    struct Case {
        const char* value;
        int16_t left;
    };
    // Numbers are percentages held to 0 to 100, so 150 plays at full level and -5 is silent; a
    // word that is no number is silent too. 33 gives 1000 * 33 / 100 = 330.
    const Case cases[] = {{nullptr, 1000}, {"", 1000}, {"150", 1000}, {"-5", 0}, {"loud", 0}, {"50", 500}, {"33", 330}};
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        ScopedEnv volume("KIVO_VOLUME", c.value);
        auto script = startScripted();
        script->supply(2000, 1000, -1000);
        const auto out = fillFrames(256);
        EXPECT_EQ(out[0], c.left);
        EXPECT_EQ(out[1], static_cast<int16_t>(-c.left));
    }
    kivo::stopHostAudio();
    testing::internal::GetCapturedStderr();
}

uint32_t le32At(const std::vector<uint8_t>& bytes, size_t at) {
    // The top byte is widened first, because a value from 0x80 up shifted by 24 would not fit a
    // signed int.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HostAudioDumps, HeadersGetTheirSizesAtStop) {
    const auto dir = audio_kit::scratchDir();
    const auto input = dir / "in.wav";
    const auto output = dir / "out.wav";
    ScopedEnv inputDump("KIVO_AUDIO_WAV", input.c_str());
    ScopedEnv outputDump("KIVO_AUDIO_OUT_WAV", output.c_str());
    auto script = startScripted();
    script->supply(48000, 100, -100);
    // While running, the header still says 0 frames.
    kivo::pumpHostAudio();
    std::vector<uint8_t> bytes = readAll(input);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32At(bytes, 40), 0u);
    kivo::stopHostAudio();
    bytes = readAll(input);
    // 48000 frames of 4 bytes follow the 44-byte header. The input dump gets them although no fill
    // ran: it records what the producer supplied, not what was played.
    ASSERT_EQ(bytes.size(), 44u + 192000u);
    // The RIFF size leaves out the first 8 bytes of the file: 192044 - 8 = 192036.
    EXPECT_EQ(le32At(bytes, 4), 192036u);
    EXPECT_EQ(le32At(bytes, 40), 192000u);
    EXPECT_EQ(le32At(bytes, 24), 48000u);
    EXPECT_EQ(le32At(bytes, 28), 192000u);
    EXPECT_EQ(int16_t(bytes[44] | (bytes[45] << 8)), 100);
    bytes = readAll(output);
    ASSERT_EQ(bytes.size(), 44u) << "nothing went to a device";
    EXPECT_EQ(le32At(bytes, 40), 0u);
    if (audio_kit::haveTool("soxi")) {
        EXPECT_EQ(audio_kit::run("soxi -r '" + input.string() + "'"), "48000\n");
        EXPECT_EQ(audio_kit::run("soxi -c '" + input.string() + "'"), "2\n");
        EXPECT_EQ(audio_kit::run("soxi -b '" + input.string() + "'"), "16\n");
        EXPECT_EQ(audio_kit::run("soxi -s '" + input.string() + "'"), "48000\n");
    }

    // The output dump holds what the callback handed out; a dump that cannot be opened is skipped.
    ScopedEnv badInput("KIVO_AUDIO_WAV", (dir / "no" / "such" / "dir.wav").c_str());
    script = startScripted();
    script->supply(3000, 7, 7);
    testing::internal::CaptureStderr();
    fillFrames(1024);
    fillFrames(1024);
    testing::internal::GetCapturedStderr();
    kivo::stopHostAudio();
    bytes = readAll(output);
    // Two fills of 1024 frames at 4 bytes each make 8192 bytes, whatever the stretcher took from
    // the 3000 queued.
    ASSERT_EQ(bytes.size(), 44u + 2048u * 4);
    EXPECT_EQ(le32At(bytes, 40), 2048u * 4);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

}  // namespace
