// Spu2: the SPU2 sound processor as the IOP's code sees it. Registers, 2 MiB of sound memory, the
// data port and both DMA channels, ADMA input and the address interrupt (iop_spu2.cpp); 2 x 24 voices
// decoding PS-ADPCM with ADSR envelopes and volume sweeps, the per-core mix and the 48 kHz output ring
// that the host audio stream drains (iop_spu2_voice.cpp).
//
// Threads: everything but readAudio runs on the thread that runs the IOP, under the IOP lock.
// readAudio runs on the audio device's callback thread; the ring mutex is the only lock the two share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo::iop::detail {

struct Spu2Frame {
    int16_t left = 0;
    int16_t right = 0;
};

class Spu2 {
public:
    static constexpr uint32_t kWindowBase = 0x1F900000u;
    static constexpr uint32_t kWindowEnd = 0x1F900800u;  // exclusive
    static constexpr uint32_t kRamWords = 0x100000u;
    static constexpr uint32_t kAddressMask = 0xFFFFFu;
    static constexpr size_t kRingFrames = 48000;
    static constexpr uint64_t kCyclesPerFrame = 768;
    static constexpr size_t kAdmaQueueLimit = 8192;

    struct Volume {
        uint16_t value = 0;
        int32_t level = 0;
        int32_t counter = 0;
        void set(uint16_t v);
        void sweep();
        bool sweeping() const { return (value & 0x8000u) != 0; }
    };

    struct Voice {
        Volume volumeLeft, volumeRight;
        uint16_t pitch = 0, adsr1 = 0, adsr2 = 0;
        uint32_t startAddress = 0, loopAddress = 0, nextAddress = 0;
        bool keyedOn = false;
        bool startPending = false;
        bool loopAddressSet = false;
        uint8_t envelopePhase = 0;
        int32_t envelopeLevel = 0;
        int32_t envelopeCounter = 0;
        uint32_t position = 0;
        uint8_t blockFlags = 0;
        int32_t history1 = 0, history2 = 0;
        std::array<int16_t, 31> samples{};
    };

    struct Core {
        uint16_t attr = 0;
        uint32_t irqAddress = 0;
        uint32_t transferAddress = 0;
        uint32_t endFlags = 0;
        bool dmaBusy = false, dmaDone = false;
        Volume masterVolume[2];
        std::array<Voice, 24> voices{};
        uint16_t admaStatus = 0;
        std::deque<Spu2Frame> admaQueue;
        Spu2Frame admaLastFrame;
        bool admaWaiting = true;
        uint32_t outputPosition = 0;
    };

    // Process-wide ADMA counters (per core) for the statistics trace, which zeroes them each second.
    struct AdmaCounters {
        uint64_t writes[2] = {0, 0};
        uint64_t tailBytes[2] = {0, 0};
        uint64_t dropped[2] = {0, 0};
        uint64_t underrun[2] = {0, 0};
    };
    static AdmaCounters g_adma;

    Spu2();
    ~Spu2();
    Spu2(const Spu2&) = delete;
    Spu2& operator=(const Spu2&) = delete;

    void reset();
    // Not const: a read of the data port moves the transfer address on.
    uint16_t read16(uint32_t address);
    void write16(uint32_t address, uint16_t value);

    // DMA; lengths are in bytes. A transfer runs whole when the channel starts.
    void dmaWrite(int core, const uint8_t* bytes, uint32_t length);
    void dmaRead(int core, uint8_t* dest, uint32_t length);
    void dmaStarted(int core);
    void dmaCompleted(int core);
    bool admaActive(int core) const;
    bool dmaBusy(int core) const { return cores[core & 1].dmaBusy; }

    // Address interrupt.
    void testIrqRange(int core, uint32_t address, uint32_t count);
    void testIrqAllCores(uint32_t address);
    void assertIrq(int core);
    void memoryOutWrite(uint32_t address, uint16_t value);

    uint32_t maskOf(int core, uint32_t reg) const;
    uint32_t voiceNextAddress(int core, int voice) const { return cores[core & 1].voices[voice % 24].nextAddress; }

    // Voices and output.
    void keyOn(int core, int voice);
    void keyOff(int core, int voice);
    void stopVoice(int core, int voice);
    void refreshActiveCount();
    static void decodeAdpcm(const uint16_t* block, int32_t& history1, int32_t& history2, int16_t* out);
    void fetchBlock(int core, int voice);
    void tickSample();
    void advanceTo(uint64_t cycle);
    // True while a voice is keyed on or a core is enabled: the IOP clock then calls advanceTo.
    bool running() const { return activeVoices != 0 || coreEnableMask != 0; }
    uint64_t nextSample() const { return nextSampleCycle; }
    size_t readAudio(int16_t* dest, size_t frames);

    // Called on every interrupt assertion (IOP line 9 for the emulator).
    std::function<void()> irqCallback;

    // State, open for the tests and the debug view.
    std::vector<uint16_t> soundRam;
    std::array<uint16_t, 1024> regs{};
    Core cores[2];
    uint16_t irqInfo = 0;
    uint32_t activeVoices = 0;
    uint32_t coreEnableMask = 0;
    uint64_t nextSampleCycle = 0;
    size_t ringCount() const;

private:
    struct Stats;
    uint16_t shadow(uint32_t offset) const { return regs[(offset & 0x7FEu) >> 1]; }
    int16_t shadowSigned(uint32_t offset) const { return static_cast<int16_t>(shadow(offset)); }
    void writeCoreRegister(int core, uint32_t reg, uint16_t value);
    uint16_t readCoreRegister(int core, uint32_t reg, uint32_t offset);
    void admaPush(int core, const uint8_t* bytes, uint32_t length);
    bool envelopeStep(Voice& voice);
    Spu2Frame takeAdmaInput(int c);
    void pushRing(Spu2Frame frame);
    void reportStats();

    std::vector<Spu2Frame> ring;
    size_t ringHead = 0;
    size_t ringFrames = 0;
    mutable std::mutex ringMutex;
    std::FILE* admaRaw = nullptr;
    bool admaRawChecked = false;
    std::unique_ptr<Stats> stats;
};

}  // namespace kivo::iop::detail
