// Test helpers for the sound tests: a PS-ADPCM encoder, VAG files, outside tools run through popen and
// signal measures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace audio_kit {

// Sample 0 is 0 and a period is rate / frequency samples, about 109 for 440 Hz at 48000. Nothing
// clamps, so the amplitude must stay within 32767 for the cast to keep the value.
inline std::vector<int16_t> sine(size_t count, double frequency, double rate, double amplitude) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * i / rate)));
    }
    return out;
}

// Encodes 28-sample blocks with one prediction filter, choosing per block the shift that decodes
// closest (with truncating prediction). Each block is 16 bytes: header, flags, 14 bytes of nibbles.
inline std::vector<uint8_t> encodeAdpcm(const std::vector<int16_t>& pcm, int filter, uint8_t flags = 0) {
    // Weights in 64ths for the last two decoded samples, indexed by filter without a check, so
    // filter must be 0 to 4. Filter 1 after a sample of 640 predicts (60 * 640 + 32) / 64 = 600.
    static const int kC[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    std::vector<uint8_t> out;
    int32_t p1 = 0, p2 = 0;
    // A tail shorter than 28 samples is dropped: 60 samples give two blocks, 32 bytes.
    for (size_t at = 0; at + 28 <= pcm.size(); at += 28) {
        double bestError = 1e300;
        int bestField = 0;
        uint8_t bestNibbles[28] = {};
        int32_t bestP1 = 0, bestP2 = 0;
        for (int field = 0; field <= 12; ++field) {
            // Field 0 has steps of 4096 and field 12 steps of 1. Each trial restarts from the same
            // history, so the errors can be compared.
            const int shift = 12 - field;
            int32_t q1 = p1, q2 = p2;
            double error = 0;
            uint8_t nibbles[28];
            for (int j = 0; j < 28; ++j) {
                const int32_t predicted = (kC[filter][0] * q1 + kC[filter][1] * q2 + 32) / 64;
                const double residual = pcm[at + j] - predicted;
                const int32_t n = std::clamp(static_cast<int32_t>(std::lround(residual / (1 << shift))), -8, 7);
                int32_t s = n * (1 << shift) + predicted;
                // Filter 0 predicts 0, so its range is -8 * 4096 = -32768 to 7 * 4096 = 28672 and
                // needs no clamp; a prediction can push the sum past 16 bits.
                if (filter != 0) s = std::clamp(s, -32768, 32767);
                error += (s - pcm[at + j]) * static_cast<double>(s - pcm[at + j]);
                nibbles[j] = static_cast<uint8_t>(n & 0xF);
                // The history takes the decoded sample, not the source one, since a decoder has
                // nothing else to predict from; otherwise the rounding errors would build up.
                q2 = q1;
                q1 = s;
            }
            if (error < bestError) {
                bestError = error;
                bestField = field;
                std::copy(nibbles, nibbles + 28, bestNibbles);
                bestP1 = q1;
                bestP2 = q2;
            }
        }
        out.push_back(static_cast<uint8_t>((filter << 4) | bestField));
        out.push_back(flags);
        for (int j = 0; j < 28; j += 2) out.push_back(static_cast<uint8_t>(bestNibbles[j] | (bestNibbles[j + 1] << 4)));
        p1 = bestP1;
        p2 = bestP2;
    }
    return out;
}

inline void putBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x >> 24);
    v[at + 1] = static_cast<uint8_t>(x >> 16);
    v[at + 2] = static_cast<uint8_t>(x >> 8);
    v[at + 3] = static_cast<uint8_t>(x);
}

// A VAG file: "VAGp", version 0x20, the data size and the rate, then the blocks.
inline std::vector<uint8_t> vagFile(const std::vector<uint8_t>& blocks, uint32_t rate,
                                    uint32_t declaredSize = 0xFFFFFFFFu) {
    std::vector<uint8_t> file(48 + blocks.size(), 0);
    file[0] = 'V', file[1] = 'A', file[2] = 'G', file[3] = 'p';
    putBe32(file, 4, 0x20);
    putBe32(file, 12, declaredSize == 0xFFFFFFFFu ? static_cast<uint32_t>(blocks.size()) : declaredSize);
    putBe32(file, 16, rate);
    std::copy(blocks.begin(), blocks.end(), file.begin() + 48);
    return file;
}

// The process id keeps parallel test processes apart. It must be called inside a running test, as
// current_test_info() is null elsewhere, and calls from one test share one directory.
inline std::filesystem::path scratchDir() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kivo_audio_" + std::to_string(::getpid()) + "_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command line built from fixed text and test-made paths; its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        const int rc = ::pclose(pipe);
        if (status != nullptr) *status = rc;
    } else if (status != nullptr) {
        *status = -1;
    }
    return out;
}

inline bool haveTool(const char* name) {
    int status = 0;
    run(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

inline std::vector<int16_t> s16(const std::string& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // Little-endian pairs; the casts to uint8_t stop a low byte such as 0xFF from
        // sign-extending over the high one. An odd last byte is dropped.
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return out;
}

inline double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(reference[i]) - test[i];
        noise += d * d;
    }
    // Equal signals would divide by zero, so they get 1000. An error of a tenth of the amplitude
    // gives 20 dB; extra samples of the longer input are not compared.
    if (noise == 0) return 1000.0;
    return 10.0 * std::log10(signal / noise);
}

}  // namespace audio_kit
