// The MD5 message digest over data given in pieces; the shader cache keys its entries by it.
#pragma once

#include <cstdint>

class MD5Digest {
public:
    MD5Digest();

    void Reset();
    void Update(const void* data, uint32_t length);
    // Does not reset: call Reset (or use a new object) before the next message.
    void Final(uint8_t digest[16]);

private:
    uint32_t m_state[4];
    uint32_t m_count[2];  // bits fed so far, low word first
    uint8_t m_buffer[64];
};
