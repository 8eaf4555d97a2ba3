// The host audio stream: 48 kHz 16-bit stereo pulled from a producer (the IOP's SPU2 output) on the
// audio device's callback thread.
#pragma once

#include <cstdint>
#include <functional>

namespace kivo {

using AudioProducer = std::function<uint64_t(int16_t* destination, uint64_t frames)>;

// Stops a running stream, installs the producer and, when useDevice is true and the host audio device
// is ready, opens and plays the device stream fed by it.
void startHostAudio(AudioProducer producer, bool useDevice);
void stopHostAudio();
// Once per host frame on the main thread: without a device stream, pulls the producer so that it keeps
// running at real time.
void pumpHostAudio();
bool hostAudioStreaming();

}  // namespace kivo
