// GifArbiter: orders GIF packets from the three paths before they reach the GS. Packets submitted
// while a transfer is in progress are copied into a queue and handed on by drain(); processNow() hands
// a packet on at once without copying.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "gs/gs_types.h"


class GifArbiter {
public:
    using PacketSink = std::function<void(const uint8_t* data, uint32_t size)>;
    using PathSink = std::function<void(const uint8_t* data, uint32_t size, GifPathId path)>;

    struct QueuedPacket {
        GifPathId path;
        bool image;     // path 3: the first tag's FLG names IMAGE
        bool directHl;  // path 2: the packet came from DIRECTHL
        std::vector<uint8_t> bytes;
    };

    explicit GifArbiter(PacketSink sink = {}) : packetSink(std::move(sink)) {}

    void setPacketSink(PacketSink sink) { packetSink = std::move(sink); }
    void setPathSink(PathSink sink) { pathSink = std::move(sink); }
    bool hasSink() const { return static_cast<bool>(packetSink) || static_cast<bool>(pathSink); }

    void submit(GifPathId path, const uint8_t* data, uint32_t size, bool directHl);
    void processNow(GifPathId path, const uint8_t* data, uint32_t size);
    void drain();
    bool empty() const { return queue.empty(); }
    std::size_t queuedCount() const { return queue.size(); }

private:
    void deliver(GifPathId path, const uint8_t* data, uint32_t size);

    PacketSink packetSink;
    PathSink pathSink;
    std::deque<QueuedPacket> queue;
};
