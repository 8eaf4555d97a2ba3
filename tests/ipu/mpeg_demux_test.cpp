// PSS demultiplexing of an ffmpeg-made movie against ffmpeg's own demultiplexer: the video and audio
// payloads the callback events point at are exactly the elementary streams ffmpeg extracts, their time
// stamps are ffprobe's, and the result does not depend on how the stream is cut into pieces. Then the
// entries' rules: the ring, back-pressure, program end, generations, finalisation, and a queued guest
// callback with its 32-byte record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "runtime/ee_scheduler.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_mpeg.h"
#include "tests/ipu/ipu_fixture_io.h"
#include "tests/testkit/guest_kit.h"

namespace {

using namespace ps2_stubs;

constexpr uint32_t kMpeg = 0x300000u;
constexpr uint32_t kMovie = 0x400000u;

struct Packet {
    int stream;
    int64_t pts, dts;
    std::size_t size;
    bool startsPes;
};

std::vector<Packet> probe() {
    const std::vector<uint8_t> text = ipu_test::readFixture("movie.csv");
    std::istringstream in(std::string(text.begin(), text.end()));
    std::vector<Packet> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        if (f.size() < 5) continue;
        auto number = [](const std::string& v) { return v == "N/A" ? int64_t{-1} : std::stoll(v); };
        out.push_back({std::stoi(f[0]), number(f[1]), number(f[2]), std::stoul(f[3]), f[4] != "N/A"});
    }
    return out;
}

// A fresh library state with video and audio stream registrations on kMpeg.
void registerStreams(guest_kit::GuestMachine& m) {
    resetMpegStubState();
    R5900Context ctx{};
    for (uint32_t type : {0u, 1u}) {
        guest_kit::setGpr32(&ctx, guest_kit::a0, kMpeg);
        guest_kit::setGpr32(&ctx, guest_kit::a1, type);
        guest_kit::setGpr32(&ctx, guest_kit::a2, 0);
        guest_kit::setGpr32(&ctx, guest_kit::a3, 0x130000u + type);
        guest_kit::setGpr32(&ctx, guest_kit::t0, 0x55u + type);
        sceMpegAddStrCallback(m.rdram(), &ctx, m.rt());
    }
}

// Demultiplexes the movie at kMovie in the given pieces; every event, in order.
std::vector<MpegStreamCallbackEvent> demuxInPieces(guest_kit::GuestMachine& m, const std::vector<std::size_t>& cuts,
                                                   std::size_t total) {
    std::vector<MpegStreamCallbackEvent> events;
    std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
    MpegPlaybackState& playback = playbackUnlocked(kMpeg);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        appendGuestBytes(kMpeg, playback, m.rdram(), kMovie + static_cast<uint32_t>(at), static_cast<uint32_t>(cut - at), events);
        at = cut;
    }
    appendGuestBytes(kMpeg, playback, m.rdram(), kMovie + static_cast<uint32_t>(at), static_cast<uint32_t>(total - at), events);
    return events;
}

TEST(MpegDemux, PssAgainstFfmpeg) {
    const std::vector<uint8_t> pss = ipu_test::readFixture("movie.pss");
    const std::vector<uint8_t> video = ipu_test::readFixture("movie_video.m2v");
    const std::vector<uint8_t> audio = ipu_test::readFixture("movie_audio.mp2");
    const std::vector<Packet> packets = probe();
    ASSERT_FALSE(pss.empty());
    ASSERT_FALSE(packets.empty());
    guest_kit::GuestMachine m;
    std::memcpy(m.rdram() + kMovie, pss.data(), pss.size());

    // Where each piece ends: whole; 2 KiB sectors; one byte at a time over the first packets; random;
    // and cuts between the 00 00 and the 01 E0 of every video start code.
    std::vector<std::vector<std::size_t>> cutSets = {{}};
    std::vector<std::size_t> sectors, bytes, random, startCodes;
    for (std::size_t at = 2048; at < pss.size(); at += 2048) sectors.push_back(at);
    for (std::size_t at = 1; at < 4096; ++at) bytes.push_back(at);
    std::mt19937 rng(12);
    for (std::size_t at = 1 + rng() % 700; at < pss.size(); at += 1 + rng() % 700) random.push_back(at);
    for (std::size_t i = 0; i + 3 < pss.size(); ++i)
        if (pss[i] == 0 && pss[i + 1] == 0 && pss[i + 2] == 1 && pss[i + 3] == 0xE0) startCodes.push_back(i + 2);
    cutSets.push_back(sectors);
    cutSets.push_back(bytes);
    cutSets.push_back(random);
    cutSets.push_back(startCodes);

    std::vector<MpegStreamCallbackEvent> first;
    for (std::size_t n = 0; n < cutSets.size(); ++n) {
        SCOPED_TRACE("cut set " + std::to_string(n));
        registerStreams(m);
        std::vector<MpegStreamCallbackEvent> events = demuxInPieces(m, cutSets[n], pss.size());
        std::vector<uint8_t> gotVideo, gotAudio;
        std::vector<std::pair<int64_t, int64_t>> videoStamps, audioStamps;
        for (const MpegStreamCallbackEvent& e : events) {
            ASSERT_EQ(e.mpeg, kMpeg);
            const uint8_t* payload = m.rdram() + e.address;
            if (e.type == 0) {
                gotVideo.insert(gotVideo.end(), payload, payload + e.length);
                if (e.pts >= 0) videoStamps.push_back({e.pts, e.dts < 0 ? e.pts : e.dts});
                ASSERT_EQ(e.registrations.size(), 1u);
                EXPECT_EQ(e.registrations[0].func, 0x130000u);
                EXPECT_EQ(e.registrations[0].data, 0x55u);
            } else {
                ASSERT_EQ(e.type, 1u);
                gotAudio.insert(gotAudio.end(), payload, payload + e.length);
                if (e.pts >= 0) audioStamps.push_back({e.pts, e.dts < 0 ? e.pts : e.dts});
            }
        }
        EXPECT_EQ(gotVideo, video);
        EXPECT_EQ(gotAudio, audio);
        std::vector<std::pair<int64_t, int64_t>> probeVideo, probeAudio;
        for (const Packet& p : packets) {
            // ffprobe stamps every frame; the stream stamps the frames that begin a PES packet.
            if (p.stream == 0 && p.startsPes) probeVideo.push_back({p.pts, p.dts});
            if (p.stream == 1 && p.startsPes) probeAudio.push_back({p.pts, p.dts});
        }
        EXPECT_EQ(videoStamps, probeVideo);
        EXPECT_EQ(audioStamps, probeAudio);
        if (n == 0) {
            first = events;
        } else {
            ASSERT_EQ(events.size(), first.size());
            for (std::size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i].address, first[i].address) << i;
                EXPECT_EQ(events[i].length, first[i].length) << i;
            }
        }
    }
}

// A PES packet of stream id with the given payload and an MPEG-2 header carrying a pts.
std::vector<uint8_t> pes(uint8_t id, const std::vector<uint8_t>& payload, int64_t pts, bool zeroLength = false) {
    std::vector<uint8_t> p = {0, 0, 1, id, 0, 0, 0x80, 0x80, 5};
    p.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(static_cast<uint8_t>(pts >> 22));
    p.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
    p.push_back(static_cast<uint8_t>(pts >> 7));
    p.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
    p.insert(p.end(), payload.begin(), payload.end());
    const std::size_t length = zeroLength ? 0 : p.size() - 6;
    p[4] = static_cast<uint8_t>(length >> 8);
    p[5] = static_cast<uint8_t>(length);
    return p;
}

struct Fed {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> pts;
};

// Collects what reaches the decoder's meeting point.
Fed& attachSink() {
    static Fed fed;
    fed = Fed{};
    setMpegElementaryStreamSink([](MpegPlaybackState&, const uint8_t* b, std::size_t n, int64_t pts, int64_t) {
        fed.bytes.insert(fed.bytes.end(), b, b + n);
        fed.pts.push_back(pts);
    });
    return fed;
}

int32_t callDemux(guest_kit::GuestMachine& m, uint32_t data, uint32_t size) {
    R5900Context ctx{};
    guest_kit::setGpr32(&ctx, guest_kit::a0, kMpeg);
    guest_kit::setGpr32(&ctx, guest_kit::a1, data);
    guest_kit::setGpr32(&ctx, guest_kit::a2, size);
    sceMpegDemuxPss(m.rdram(), &ctx, m.rt());
    return static_cast<int32_t>(ctx.gpr[2].u32[0]);
}

TEST(MpegDemux, PacketRules) {
    guest_kit::GuestMachine m;
    testing::internal::CaptureStderr();
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> fed;
        bool ended;
    };
    const std::vector<uint8_t> a = {0xA1, 0xA2, 0xA3}, b = {0xB1, 0xB2};
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"a zero-length video packet runs to the next start code",
         join({pes(0xE0, a, 90, true), pes(0xE0, b, 180)}), join({a, b}), false},
        {"padding and system packets are skipped", join({{0, 0, 1, 0xBE, 0, 2, 0xFF, 0xFF}, pes(0xE0, b, 0)}), b, false},
        {"program end: what follows is dropped", join({pes(0xE0, a, 0), {0, 0, 1, 0xB9}, pes(0xE0, b, 0)}), a, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetMpegStubState();
        Fed& fed = attachSink();
        std::memcpy(m.rdram() + kMovie, c.stream.data(), c.stream.size());
        EXPECT_EQ(callDemux(m, kMovie, static_cast<uint32_t>(c.stream.size())), static_cast<int32_t>(c.stream.size()));
        EXPECT_EQ(fed.bytes, c.fed);
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        EXPECT_EQ(playbackUnlocked(kMpeg).ended, c.ended);
    }

    // A packet cut in its middle is fed once, when its rest arrives.
    resetMpegStubState();
    Fed& fed = attachSink();
    const std::vector<uint8_t> stream = join({pes(0xE0, a, 0), pes(0xE0, b, 0), {0, 0, 1, 0xB9}});
    std::memcpy(m.rdram() + kMovie, stream.data(), stream.size());
    EXPECT_EQ(callDemux(m, kMovie, 10), 10);
    EXPECT_TRUE(fed.bytes.empty());
    EXPECT_EQ(callDemux(m, kMovie + 10, static_cast<uint32_t>(stream.size() - 10)), static_cast<int32_t>(stream.size() - 10));
    EXPECT_EQ(fed.bytes, join({a, b}));

    // The ring: data 16 bytes before its end, 64 bytes available: 16 from there, 48 from the start.
    resetMpegStubState();
    Fed& ringFed = attachSink();
    const std::vector<uint8_t> ringed = join({pes(0xE0, std::vector<uint8_t>(46, 0x77), 0), {0, 0, 1, 0xB9}});
    ASSERT_EQ(ringed.size(), 64u);
    const uint32_t ring = 0x500000u, ringSize = 0x1000u;
    std::memcpy(m.rdram() + ring + ringSize - 16, ringed.data(), 16);
    std::memcpy(m.rdram() + ring, ringed.data() + 16, 48);
    R5900Context ctx{};
    guest_kit::setGpr32(&ctx, guest_kit::a0, kMpeg);
    guest_kit::setGpr32(&ctx, guest_kit::a1, ring + ringSize - 16);
    guest_kit::setGpr32(&ctx, guest_kit::a2, 64);
    guest_kit::setGpr32(&ctx, guest_kit::a3, ring);
    guest_kit::setGpr32(&ctx, guest_kit::t0, 0);
    guest_kit::setGpr32(&ctx, guest_kit::sp, 0x600000u);
    std::memcpy(m.rdram() + 0x600010u, &ringSize, 4);  // the ring size from the stack
    sceMpegDemuxPssRing(m.rdram(), &ctx, m.rt());
    EXPECT_EQ(ctx.gpr[2].u32[0], 64u);
    EXPECT_EQ(ringFed.bytes, std::vector<uint8_t>(46, 0x77));

    // A range that starts in the scratchpad stops at its end instead of reading on.
    resetMpegStubState();
    {
        std::vector<MpegStreamCallbackEvent> events;
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        EXPECT_EQ(appendGuestBytes(kMpeg, playbackUnlocked(kMpeg), m.rdram(), 0x70003F00u, 0x1000u, events), 0x100u);
        EXPECT_EQ(appendGuestBytes(kMpeg, playbackUnlocked(kMpeg), m.rdram(), 0x60000000u, 0x10u, events), 0u)
            << "an unmapped piece ends the copy";
    }
    setMpegElementaryStreamSink(nullptr);
    testing::internal::GetCapturedStderr();
}

// Found by fuzzing: at the end of the stream a start code followed by only 1 or 2 more bytes has no
// length field to read (a cut movie file). The tail is dropped and nothing past the buffer is read
// (AddressSanitizer sees the buffer's exact end: it holds just those bytes).
TEST(MpegDemux, ShortTailAfterAStartCodeIsDroppedAtTheEnd) {
    const std::vector<std::vector<uint8_t>> tails = {
        {0, 0, 1, 0xE0, 0x00},
        {0, 0, 1, 0xE0},
        {0, 0, 1, 0xC0, 0x12},
        {0, 0, 1, 0xBE, 0x00},
        {0xFF, 0, 0, 1, 0xBD, 0x01},
    };
    for (const auto& tail : tails) {
        resetMpegStubState();
        Fed& fed = attachSink();
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& playback = playbackUnlocked(kMpeg);
        playback.pss = tail;
        playback.pss.shrink_to_fit();
        playback.pssSources = {{0, kMovie}};
        std::vector<MpegStreamCallbackEvent> events;
        processPssBuffer(kMpeg, playback, events, false);
        EXPECT_EQ(playback.pss.size(), tail.size() - (tail[0] == 0xFF ? 1 : 0)) << "waits for the rest";
        processPssBuffer(kMpeg, playback, events, true);
        EXPECT_TRUE(playback.pss.empty());
        EXPECT_TRUE(playback.pssSources.empty());
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(fed.bytes.empty());
    }
    setMpegElementaryStreamSink(nullptr);
}

// The fifth argument at sp + 16 when $t0 is 0: from main memory or from a stack in the scratchpad.
TEST(MpegDemux, StackArgumentFromMainMemoryOrTheScratchpad) {
    guest_kit::GuestMachine m;
    const struct {
        const char* name;
        uint32_t sp;
    } stacks[] = {{"main memory", 0x600000u},
                  {"main memory's end, wrapping to its start", 0x01FFFFEEu},
                  {"scratchpad", 0x70003F00u},
                  {"scratchpad's last word", 0x70003FECu}};
    for (const auto& c : stacks) {
        SCOPED_TRACE(c.name);
        resetMpegStubState();
        const uint32_t word = 0x5EED0000u | (c.sp & 0xFFFFu);
        const bool scratchpad = c.sp >= 0x70000000u;
        // What masking the address to main memory would have read instead of the scratchpad.
        if (scratchpad) std::memset(m.rdram() + ((c.sp + 16) & kPs2MainMemoryMask), 0x99, 4);
        for (uint32_t i = 0; i < 4; ++i) {
            uint8_t* at = getMemPtr(m.rdram(), c.sp + 16 + i);
            ASSERT_NE(at, nullptr);
            *at = static_cast<uint8_t>(word >> (8 * i));
        }
        R5900Context ctx{};
        guest_kit::setGpr32(&ctx, guest_kit::a0, kMpeg);
        guest_kit::setGpr32(&ctx, guest_kit::a1, 0);
        guest_kit::setGpr32(&ctx, guest_kit::a3, 0x128100u);
        guest_kit::setGpr32(&ctx, guest_kit::t0, 0);
        guest_kit::setGpr32(&ctx, guest_kit::sp, c.sp);
        sceMpegAddStrCallback(m.rdram(), &ctx, m.rt());
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        ASSERT_EQ(g_mpeg_stub_state.callbacks[kMpeg].size(), 1u);
        EXPECT_EQ(g_mpeg_stub_state.callbacks[kMpeg][0].data, word);
    }
}

TEST(MpegDemux, GenerationsAndFinalisation) {
    guest_kit::GuestMachine m;
    resetMpegStubState();
    testing::internal::CaptureStderr();
    notifyMpegCdStreamStart(m.rt());
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& p = playbackUnlocked(kMpeg);
        p.width = 640;
        p.height = 448;
        p.waitSeq = false;
        p.frames.emplace_back();
    }
    notifyMpegCdStreamStart(m.rt());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[MPEG:CdStreamStart] generation=1 reopened=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[MPEG:CdStreamStart] generation=2 reopened=1\n"), std::string::npos) << err;
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        MpegPlaybackState& p = playbackUnlocked(kMpeg);
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 448);
        EXPECT_TRUE(p.frames.empty());
        EXPECT_TRUE(p.waitSeq);
        EXPECT_EQ(p.generation, 2u);
    }

    // Finalisation by catching up: 4096 produced (the last data), 4096 demultiplexed.
    std::memset(m.rdram() + kMovie, 0, 4096);
    testing::internal::CaptureStderr();
    notifyMpegCdStreamDataProduced(4096, true);
    EXPECT_EQ(callDemux(m, kMovie, 2048), 2048);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        EXPECT_FALSE(g_mpeg_stub_state.cdEof);
    }
    EXPECT_EQ(callDemux(m, kMovie + 2048, 2048), 2048);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        EXPECT_TRUE(g_mpeg_stub_state.cdEof);
        EXPECT_TRUE(playbackUnlocked(kMpeg).ended);
    }
    // Ended in this generation: more bytes count as taken and do nothing.
    EXPECT_EQ(callDemux(m, kMovie, 100), 100);
    // A new CD stream: the ended playback starts over with the next bytes.
    notifyMpegCdStreamStart(m.rt());
    EXPECT_EQ(callDemux(m, kMovie, 16), 16);
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        EXPECT_FALSE(playbackUnlocked(kMpeg).ended);
        EXPECT_EQ(playbackUnlocked(kMpeg).generation, 3u);
    }
    testing::internal::GetCapturedStderr();

    // The end reported directly: printed once per finalisation that found a playback with input.
    testing::internal::CaptureStderr();
    notifyMpegCdStreamEof(m.rt());
    notifyMpegCdStreamEof(m.rt());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[MPEG:CdStreamEof] finalized active MPEG playback\n");

    // Back-pressure: more than 8 MiB held back and no end of stream: nothing is taken.
    resetMpegStubState();
    {
        std::lock_guard<std::mutex> lock(g_mpeg_stub_mutex);
        playbackUnlocked(kMpeg).deferredBytes = 9u << 20;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(callDemux(m, kMovie, 64), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[MPEG:DemuxPss:BACKPRESSURE] mpeg=0x300000 decoded=0"), std::string::npos) << err;
}

// ---- a stream callback run as a guest invocation ----

struct Seen {
    uint32_t a0 = 0, a1 = 0, a2 = 0;
    uint8_t record[32] = {};
    int calls = 0;
};
Seen s_seen;

void mainReturns(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }
void streamCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    s_seen.a0 = ctx->gpr[4].u32[0];
    s_seen.a1 = ctx->gpr[5].u32[0];
    s_seen.a2 = ctx->gpr[6].u32[0];
    if (uint8_t* p = getMemPtr(rdram, s_seen.a1)) std::memcpy(s_seen.record, p, 32);
    ++s_seen.calls;
    guest_kit::jrRa(ctx);
}

TEST(MpegDemux, StreamCallbackRunsWithItsRecord) {
    guest_kit::GuestMachine m;
    guest_kit::FunctionTable table;
    table.add(&mainReturns, {0x128000u});
    table.add(&streamCallback, {0x128100u});
    m.reset(0x128000u);
    m.scheduler().hooks().onVblankStart = [&] { m.scheduler().requestStop(); };
    resetMpegStubState();
    s_seen = Seen{};
    R5900Context ctx{};
    guest_kit::setGpr32(&ctx, guest_kit::a0, kMpeg);
    guest_kit::setGpr32(&ctx, guest_kit::a1, 0);
    guest_kit::setGpr32(&ctx, guest_kit::a2, 0);
    guest_kit::setGpr32(&ctx, guest_kit::a3, 0x128100u);
    guest_kit::setGpr32(&ctx, guest_kit::t0, 0xABCDu);
    sceMpegAddStrCallback(m.rdram(), &ctx, m.rt());
    const std::vector<uint8_t> stream = pes(0xE0, {1, 2, 3, 4}, 3003);
    std::memcpy(m.rdram() + kMovie, stream.data(), stream.size());
    testing::internal::CaptureStderr();
    EXPECT_EQ(callDemux(m, kMovie, static_cast<uint32_t>(stream.size())), static_cast<int32_t>(stream.size()));
    m.run();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(s_seen.calls, 1);
    EXPECT_EQ(s_seen.a0, kMpeg);
    EXPECT_EQ(s_seen.a2, 0xABCDu);
    uint32_t words[4];
    int64_t stamps[2];
    std::memcpy(words, s_seen.record, 16);
    std::memcpy(stamps, s_seen.record + 16, 16);
    EXPECT_EQ(words[0], 0u) << "video";
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], kMovie + 14u) << "the payload after the 14-byte header";
    EXPECT_EQ(words[3], 4u);
    EXPECT_EQ(stamps[0], 3003);
    EXPECT_EQ(stamps[1], -1);
}

}  // namespace
