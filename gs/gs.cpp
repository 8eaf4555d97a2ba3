#include "gs/gs.h"

#include "gs/gs_cpu_backend.h"

#include <algorithm>
#include <cstring>

GS::GS() = default;
GS::~GS() = default;

void GS::init(uint8_t* localMemory, uint32_t localMemorySize, GSRegisters* registers) {
    std::lock_guard<std::mutex> lock(mutex);
    vram = localMemory;
    vramSize = localMemorySize;
    regs = registers;
    if (!backend) backend = std::make_unique<GSCpuBackend>();
    backend->init(vram, vramSize, regs);
    backend->reset();
}

void GS::setRasterBackend(std::unique_ptr<GSRasterBackend> next) {
    std::lock_guard<std::mutex> lock(mutex);
    if (backend) {
        backend->flush();
        backend->sync();
        if (vram) backend->copyLocalMemory(vram, vramSize);
    }
    backend = next ? std::move(next) : std::make_unique<GSCpuBackend>();
    if (vram) {
        backend->init(vram, vramSize, regs);
        backend->reset();
    }
}

void GS::processGIFPacket(const uint8_t* data, uint32_t size, uint32_t path) {
    if (!data || size == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (observer) observer(data, size, path);
    if (backend) backend->processPacket(data, size, path);
}

uint32_t GS::consumeLocalToHostBytes(uint8_t* destination, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(localToHost.size()));
    if (n == 0 || !destination) return 0;
    std::memcpy(destination, localToHost.data(), n);
    localToHost.erase(localToHost.begin(), localToHost.begin() + n);
    return n;
}

std::vector<uint8_t> GS::readLocalMemory() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> out;
    if (!vram) return out;
    out.resize(vramSize);
    if (backend) {
        backend->flush();
        backend->sync();
        backend->copyLocalMemory(out.data(), vramSize);
    } else {
        std::memcpy(out.data(), vram, vramSize);
    }
    return out;
}

void GS::setPacketObserver(PacketObserver next) {
    std::lock_guard<std::mutex> lock(mutex);
    observer = std::move(next);
}

void GS::latchHostPresentationFrame() {
    // No backend produces output yet, so there is never a new frame to latch.
    std::lock_guard<std::mutex> lock(frameMutex);
    frameLatched = false;
}

bool GS::copyLatchedHostPresentationFrame(std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
                                          uint32_t& displayFbp, uint32_t& sourceFbp, bool& preferred) {
    std::lock_guard<std::mutex> lock(frameMutex);
    if (!frameLatched) return false;
    rgba = latchedFrame;
    width = latchedWidth;
    height = latchedHeight;
    displayFbp = latchedDisplayFbp;
    sourceFbp = latchedSourceFbp;
    preferred = true;
    return true;
}
