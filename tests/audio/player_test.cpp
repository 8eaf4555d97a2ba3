// The sound-effect player against a fake host sound layer: command parsing, sample selection, the
// limits on what plays at once, and the samples handed over by the file calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/ps2_audio.h"
#include "tests/audio/audio_kit.h"

namespace {

// Records every call; sounds play until the test says they finished.
struct FakeLayer final : PS2AudioBackend::SoundLayer {
    // Held by shared_ptr because the backend owns the layer: the test keeps its own reference to
    // read the record and to mark sounds as finished.
    struct State {
        // Ids count up from 1 in load order, so tests name the first loaded sound as 1 and the
        // next as 2.
        uint32_t nextId = 1;
        // An entry exists from load to unload, and its value says whether the sound plays. The
        // size of the map is therefore the number of sounds not yet unloaded.
        std::map<uint32_t, bool> playing;  // loaded sounds
        std::vector<std::string> calls;
        std::map<uint32_t, float> pitch, volume;
        std::map<uint32_t, uint32_t> frames, rate;
        bool emptyWaves = false;
    };
    std::shared_ptr<State> s;
    explicit FakeLayer(std::shared_ptr<State> state) : s(std::move(state)) {}

    host::Wave loadWaveFromMemory(const uint8_t* data, size_t size) override {
        host::Wave w;
        if (s->emptyWaves || size < 44) return w;
        // The image must be a mono 16-bit WAV whose data size matches what follows the header.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "RIFF");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 8, 8), "WAVEfmt ");
        const uint32_t dataBytes = data[40] | (data[41] << 8) | (data[42] << 16) | (data[43] << 24);
        EXPECT_EQ(dataBytes + 44, size);
        EXPECT_EQ(data[22], 1) << "mono";
        w.channels = 1;
        w.sampleRate = data[24] | (data[25] << 8) | (data[26] << 16);
        // Three bytes hold the rates used here. A mono 16-bit frame takes 2 bytes, so 4 blocks,
        // 112 samples, arrive as 224 data bytes and 112 frames.
        w.frameCount = dataBytes / 2;
        return w;
    }
    host::Sound loadSoundFromWave(const host::Wave& wave) override {
        const uint32_t id = s->nextId++;
        s->playing[id] = false;
        s->frames[id] = wave.frameCount;
        s->rate[id] = wave.sampleRate;
        s->calls.push_back("load " + std::to_string(id));
        return {id, wave.frameCount};
    }
    void unloadWave(host::Wave&) override {}
    void setSoundPitch(host::Sound sound, float pitch) override { s->pitch[sound.id] = pitch; }
    void setSoundVolume(host::Sound sound, float volume) override { s->volume[sound.id] = volume; }
    void playSound(host::Sound sound) override {
        s->playing[sound.id] = true;
        s->calls.push_back("play " + std::to_string(sound.id));
    }
    void stopSound(host::Sound sound) override {
        s->playing[sound.id] = false;
        s->calls.push_back("stop " + std::to_string(sound.id));
    }
    // The count comes first because operator[] would add an entry for an unloaded id, and tests
    // compare the size of the map.
    bool isSoundPlaying(host::Sound sound) override { return s->playing.count(sound.id) && s->playing[sound.id]; }
    void unloadSound(host::Sound sound) override {
        s->playing.erase(sound.id);
        s->calls.push_back("unload " + std::to_string(sound.id));
    }
};

std::vector<uint8_t> vag(size_t blocks, uint32_t rate = 22050) {
    // Each 16-byte block decodes to 28 samples, so the block count marks a sample: a test tells
    // which one played from its frame count, 56 for 2 blocks.
    return audio_kit::vagFile(std::vector<uint8_t>(16 * blocks, 0x13), rate);
}

// Little-endian layout: fallback voice at 0, voice at 4, a 16-bit pitch at 8, candidate addresses
// from 12 on. put drops bytes past the end, but the pitch is written unchecked, so size must be at
// least 10.
std::vector<uint8_t> command(uint32_t fallback, uint32_t voice, uint16_t pitch, std::vector<uint32_t> addresses,
                             size_t size) {
    std::vector<uint8_t> c(size, 0);
    auto put = [&c](size_t at, uint32_t v) {
        for (int i = 0; i < 4 && at + i < c.size(); ++i) c[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, fallback);
    put(4, voice);
    c[8] = static_cast<uint8_t>(pitch);
    c[9] = static_cast<uint8_t>(pitch >> 8);
    for (size_t i = 0; i < addresses.size(); ++i) put(12 + 4 * i, addresses[i]);
    return c;
}

struct Player {
    std::shared_ptr<FakeLayer::State> state = std::make_shared<FakeLayer::State>();
    PS2AudioBackend backend{std::make_unique<FakeLayer>(state)};
    Player() { backend.deviceOpen = true; }
    void hand(uint32_t address, size_t blocks = 4, uint32_t rate = 22050) {
        const auto file = vag(blocks, rate);
        backend.onVagTransferFromBuffer(file.data(), static_cast<uint32_t>(file.size()), address);
    }
    void send(uint32_t rpc, const std::vector<uint8_t>& data, uint32_t sid = 0x80000701u) {
        backend.onSoundCommand(sid, rpc, data.data(), data.size(), nullptr, 0);
    }
    size_t loads() const {
        size_t n = 0;
        // The match must begin at position 0, so "unload 1" does not count as a load.
        for (const auto& c : state->calls) n += c.rfind("load", 0) == 0;
        return n;
    }
};

TEST(SoundPlayer, CommandsAndSelection) {
    struct Case {
        const char* what;
        uint32_t sid, rpc;
        std::vector<uint8_t> data;
        bool plays;
        uint32_t frames;  // of the sample that plays
    };
    const Case cases[] = {
        {"0x8010 with words 3 and 4 = 0 and 0x123450", 0x80000701u, 0x8010, command(0, 0, 0, {0, 0x123450}, 20), true, 2 * 28},
        {"0x8123 of 19 bytes is ignored", 0x80000701u, 0x8123, command(0, 0, 0, {0x123450}, 19), false, 0},
        {"0x8123 of 20 bytes is served", 0x80000701u, 0x8123, command(0, 0, 0, {0x123450}, 20), true, 2 * 28},
        {"another service id", 0x80000702u, 0x8010, command(0, 0, 0, {0x123450}, 20), false, 0},
        {"another procedure", 0x80000701u, 0x8210, command(0, 0, 0, {0x123450}, 20), false, 0},
        {"mirror addresses mask to 25 bits", 0x80000701u, 0x8010, command(0, 0, 0, {0x20000000u | 0x123450}, 20), true, 4 * 28},
        {"the fifth candidate only with 28 bytes", 0x80000701u, 0x8010, command(0, 99, 0, {1, 2, 3, 0x123450}, 28), true, 2 * 28},
        {"no candidate: the sample stored last", 0x80000701u, 0x8010, command(0, 99, 0, {1, 2}, 20), true, 4 * 28},
    };
    // Each case has a player of its own, so the sound that plays has id 1 and no earlier sound can
    // hold it back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player p;
        // The two samples differ in length so that the frame count tells which one played: 56 for
        // this one, 112 for the next.
        p.hand(0x123450, 2);
        p.hand(0x200000, 4);  // stored last
        p.send(c.rpc, c.data, c.sid);
        ASSERT_EQ(p.loads(), c.plays ? 1u : 0u);
        if (c.plays) {
            EXPECT_EQ(p.state->frames[1], c.frames);
        }
    }
}

TEST(SoundPlayer, PitchVolumeAndVoices) {
    struct Case {
        uint16_t pitchWord;
        float pitch;
    };
    for (const Case& c : {Case{0x2000, 0.5f}, Case{0, 1.0f}, Case{0x1000, 1.0f}, Case{0x0800, 2.0f}}) {
        SCOPED_TRACE(c.pitchWord);
        Player p;
        p.hand(0x123450);
        p.send(0x8010, command(0, 0, c.pitchWord, {0x123450}, 20));
        EXPECT_FLOAT_EQ(p.state->pitch[1], c.pitch);
        EXPECT_FLOAT_EQ(p.state->volume[1], 1.0f);
        EXPECT_EQ(p.state->rate[1], 22050u);
    }
    // After 33 samples, a command whose addresses are not stored plays recent entry 0: the second one.
    Player p;
    // 33 hand-overs push the first sample out of the recent list, so entry n has n + 2 blocks:
    // entry 0 gives 56 frames and entry 5 gives 7 * 28 = 196.
    for (uint32_t i = 0; i < 33; ++i) p.hand(0x100000 + 0x1000 * i, 1 + i);
    p.send(0x8010, command(0, 0, 0, {0x1FF0000}, 20));
    ASSERT_EQ(p.loads(), 1u);
    EXPECT_EQ(p.state->frames[1], 2u * 28);
    // Voice index 24 is none; the fallback word then names the voice.
    p.state->playing[1] = false;
    p.send(0x8010, command(5, 24, 0, {0x1FF0000}, 20));
    EXPECT_EQ(p.state->frames[2], 7u * 28);
    p.state->playing[2] = false;
    p.send(0x8010, command(24, 24, 0, {0x1FF0000}, 20));
    EXPECT_EQ(p.state->frames[3], 33u * 28) << "neither: the sample stored last";
}

TEST(SoundPlayer, WhatPlaysAtOnce) {
    Player p;
    for (uint32_t i = 0; i < 6; ++i) p.hand(0x10000 * (i + 1), 4);
    const auto cmd = [](uint32_t address) { return command(0, 0, 0, {address}, 20); };
    p.send(0x8010, cmd(0x10000));
    p.send(0x8010, cmd(0x10000));
    EXPECT_EQ(p.loads(), 1u) << "not restarted while it plays";
    p.state->playing[1] = false;
    p.send(0x8010, cmd(0x10000));
    EXPECT_EQ(p.loads(), 2u) << "played again once finished";
    // Id 1 is gone and id 2 plays the same address. The fake sends no end signal, so the backend
    // has to find finished sounds by asking isSoundPlaying.
    EXPECT_EQ(p.backend.activeSoundCount(), 1u) << "the finished one was unloaded";
    for (uint32_t i = 2; i <= 4; ++i) p.send(0x8010, cmd(0x10000 * i));
    EXPECT_EQ(p.backend.activeSoundCount(), 4u);
    p.send(0x8010, cmd(0x50000));
    EXPECT_EQ(p.backend.activeSoundCount(), 4u) << "the fifth evicts the oldest";
    // Id 1 was unloaded above, so the oldest is 2. Eviction makes a stop and an unload, the new
    // sound a load and a play: four calls, with the stop first.
    EXPECT_EQ(p.state->calls[p.state->calls.size() - 4], "stop 2");
    EXPECT_FALSE(p.state->playing.count(2));

    // A sample longer than five seconds stops every other.
    p.hand(0x70000, 5 * 22050 / 28 + 2);
    p.send(0x8010, cmd(0x70000));
    EXPECT_EQ(p.backend.activeSoundCount(), 1u);
    EXPECT_EQ(p.state->playing.size(), 1u);

    p.backend.stopAll();
    EXPECT_EQ(p.backend.activeSoundCount(), 0u);
    EXPECT_TRUE(p.state->playing.empty());
}

TEST(SoundPlayer, NothingPlaysWithoutDeviceOrSound) {
    Player p;
    p.hand(0x123450);
    // The sample is already stored; with the device closed, the command must not load it. The same
    // command is sent again below with the device open, so the empty wave is then the only
    // obstacle.
    p.backend.deviceOpen = false;
    p.send(0x8010, command(0, 0, 0, {0x123450}, 20));
    EXPECT_EQ(p.loads(), 0u);
    p.backend.deviceOpen = true;
    p.state->emptyWaves = true;
    p.send(0x8010, command(0, 0, 0, {0x123450}, 20));
    EXPECT_EQ(p.loads(), 0u) << "a wave that loads empty";
    EXPECT_EQ(p.backend.activeSoundCount(), 0u);
    // Broken hand-overs store nothing.
    Player q;
    std::vector<uint8_t> junk(100, 0x55);
    q.backend.onVagTransferFromBuffer(junk.data(), 100, 0x1000);
    q.backend.onVagTransferFromBuffer(nullptr, 100, 0x1000);
    const auto file = vag(2);
    // 47 bytes is one less than the 48-byte header, though the data itself starts correctly; the
    // calls above pass bytes without the tag and a null pointer.
    q.backend.onVagTransferFromBuffer(file.data(), 47, 0x1000);
    EXPECT_TRUE(q.backend.samplesSnapshot().empty());
    q.send(0x8010, command(0, 0, 0, {0x1000}, 20));
    EXPECT_EQ(q.loads(), 0u);
    // A VAG in guest memory is read only when it ends within 32 MiB.
    std::vector<uint8_t> memory(0x2000000, 0);
    std::copy(file.begin(), file.end(), memory.begin() + 0x1000);
    q.backend.onVagTransfer(memory.data(), 0x1000, static_cast<uint32_t>(file.size()));
    // The file is 48 + 32 = 80 bytes and starts 16 bytes before the end of the 32 MiB, so 64 bytes
    // would lie outside; it must leave no entry.
    q.backend.onVagTransfer(memory.data(), 0x1FFFFF0, static_cast<uint32_t>(file.size()));
    const auto stored = q.backend.samplesSnapshot();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at(0x1000).samples.size(), 2u * 28);
}

}  // namespace
