#include "gs/gif_arbiter.h"

#include <cstring>

void GifArbiter::submit(GifPathId path, const uint8_t* data, uint32_t size, bool directHl) {
    if (!data || size < 16 || !hasSink()) return;
    QueuedPacket packet;
    packet.path = path;
    packet.image = false;
    packet.directHl = path == GifPathId::Path2 && directHl;
    if (path == GifPathId::Path3) {
        uint64_t tagLow;
        std::memcpy(&tagLow, data, sizeof(tagLow));
        // FLG is bits 58-59 of the tag; IMAGE is 2 (bit 59 set).
        packet.image = ((tagLow >> 59) & 1u) != 0;
    }
    packet.bytes.assign(data, data + size);
    queue.push_back(std::move(packet));
}

void GifArbiter::processNow(GifPathId path, const uint8_t* data, uint32_t size) {
    if (!data || size < 16) return;
    deliver(path, data, size);
}

void GifArbiter::drain() {
    if (!hasSink()) return;
    // A sink may submit further packets while we deliver; take the current queue first.
    while (!queue.empty()) {
        QueuedPacket packet = std::move(queue.front());
        queue.pop_front();
        deliver(packet.path, packet.bytes.data(), static_cast<uint32_t>(packet.bytes.size()));
    }
}

void GifArbiter::deliver(GifPathId path, const uint8_t* data, uint32_t size) {
    if (pathSink) {
        pathSink(data, size, path);
    } else if (packetSink) {
        packetSink(data, size);
    }
}
