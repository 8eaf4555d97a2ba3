#include "gs/gs.h"

#include <algorithm>
#include <cstring>

#include "gs/gs_cpu_backend.h"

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

bool GS::processNativePackedGIFPacket(const uint8_t* data, uint32_t size) {
    if (!data || size < 16) return false;
    // Walk the tags first: a packet that is not wholly PACKED goes the generic way untouched.
    uint64_t at = 0;
    while (at < size) {
        if (size - at < 16) return false;
        uint64_t tag;
        std::memcpy(&tag, data + at, sizeof(tag));
        if (((tag >> 58) & 3u) != 0) return false;
        const uint64_t nloop = tag & 0x7FFFu;
        const uint64_t nreg = ((tag >> 60) & 0xFu) == 0 ? 16u : ((tag >> 60) & 0xFu);
        at += 16u + nloop * nreg * 16u;
    }
    if (at != size) return false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!backend) return false;
    if (observer) observer(data, size, 3);
    backend->processPacket(data, size, 3);
    return true;
}

void GS::uploadImageNative(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                           uint32_t size) {
    if (!data || size < 16) return;
    // The backend takes GIF streams, so the transfer is handed on as the packet the SDK would have
    // sent: an A+D set-up of the four transfer registers, then one IMAGE tag with the pixels.
    const uint32_t qwords = size / 16u;
    std::vector<uint8_t> packet(16u * 6u + 16u * static_cast<std::size_t>(qwords));
    auto put64 = [&packet](std::size_t offset, uint64_t value) { std::memcpy(packet.data() + offset, &value, 8); };
    put64(0, 4u | (uint64_t{1} << 60));  // NLOOP 4, PACKED, NREG 1
    put64(8, 0xEu);                       // A+D
    const uint64_t values[4] = {bitbltbuf, trxpos, trxreg, trxdir};
    for (int i = 0; i < 4; ++i) {
        put64(16u * (i + 1), values[i]);
        put64(16u * (i + 1) + 8u, 0x50u + static_cast<uint64_t>(i));
    }
    put64(80, (qwords & 0x7FFFu) | (uint64_t{1} << 15) | (uint64_t{2} << 58));  // IMAGE, EOP
    put64(88, 0);
    std::memcpy(packet.data() + 96, data, 16u * static_cast<std::size_t>(qwords));
    processGIFPacket(packet.data(), static_cast<uint32_t>(packet.size()), 3);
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
