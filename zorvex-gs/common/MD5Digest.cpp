/*
 * Computes an MD5 digest over a message that arrives in pieces of varying size. Update gathers
 * bytes into 64-byte blocks, hands each full block to MD5Transform and keeps the remainder in
 * m_buffer; Final pads that remainder, appends the message length and writes out the state. The
 * bit count in m_count serves twice: it gives the fill level of m_buffer and the length that
 * closes the message. The order of calls is Reset (which the constructor runs), then the Update
 * calls, then Final.
 */
#include "common/MD5Digest.h"

#include <cstring>

namespace {

// n must lie in 1..31, because shifting a 32-bit value by 32 is undefined; the steps below use 4
// to 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Assembles the word byte by byte, so the host's byte order does not matter and p needs no
// alignment: bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// w and x appear more than once in the expansion, so they must be plain variables. The sums rely
// on unsigned wrap-around modulo 2^32.
#define MD5_STEP(f, w, x, y, z, data, s) w = RotateLeft(w + f(x, y, z) + (data), s) + x
// Takes the bits of y where x is 1 and those of z where x is 0. F2 reuses it with z as the
// selector.
#define MD5_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MD5_F2(x, y, z) MD5_F1(z, x, y)
#define MD5_F3(x, y, z) (x ^ y ^ z)
#define MD5_F4(x, y, z) (y ^ (x | ~z))

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t in[16];
    for (int i = 0; i < 16; i++) in[i] = LoadLE32(block + i * 4);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // A step overwrites only its first word, and the next step names the words one place further
    // round (a, d, c, b), so no values have to be shuffled between steps.
    MD5_STEP(MD5_F1, a, b, c, d, in[0] + 0xd76aa478, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[1] + 0xe8c7b756, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[2] + 0x242070db, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[3] + 0xc1bdceee, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[4] + 0xf57c0faf, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[5] + 0x4787c62a, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[6] + 0xa8304613, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[7] + 0xfd469501, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[8] + 0x698098d8, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[9] + 0x8b44f7af, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[10] + 0xffff5bb1, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[11] + 0x895cd7be, 22);
    MD5_STEP(MD5_F1, a, b, c, d, in[12] + 0x6b901122, 7);
    MD5_STEP(MD5_F1, d, a, b, c, in[13] + 0xfd987193, 12);
    MD5_STEP(MD5_F1, c, d, a, b, in[14] + 0xa679438e, 17);
    MD5_STEP(MD5_F1, b, c, d, a, in[15] + 0x49b40821, 22);

    // Later rounds visit the input words in strides modulo 16: 5 here (1, 6, 11, 0), then 3, then
    // 7.
    MD5_STEP(MD5_F2, a, b, c, d, in[1] + 0xf61e2562, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[6] + 0xc040b340, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[11] + 0x265e5a51, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[0] + 0xe9b6c7aa, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[5] + 0xd62f105d, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[10] + 0x02441453, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[15] + 0xd8a1e681, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[4] + 0xe7d3fbc8, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[9] + 0x21e1cde6, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[14] + 0xc33707d6, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[3] + 0xf4d50d87, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[8] + 0x455a14ed, 20);
    MD5_STEP(MD5_F2, a, b, c, d, in[13] + 0xa9e3e905, 5);
    MD5_STEP(MD5_F2, d, a, b, c, in[2] + 0xfcefa3f8, 9);
    MD5_STEP(MD5_F2, c, d, a, b, in[7] + 0x676f02d9, 14);
    MD5_STEP(MD5_F2, b, c, d, a, in[12] + 0x8d2a4c8a, 20);

    MD5_STEP(MD5_F3, a, b, c, d, in[5] + 0xfffa3942, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[8] + 0x8771f681, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[11] + 0x6d9d6122, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[14] + 0xfde5380c, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[1] + 0xa4beea44, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[4] + 0x4bdecfa9, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[7] + 0xf6bb4b60, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[10] + 0xbebfbc70, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[13] + 0x289b7ec6, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[0] + 0xeaa127fa, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[3] + 0xd4ef3085, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[6] + 0x04881d05, 23);
    MD5_STEP(MD5_F3, a, b, c, d, in[9] + 0xd9d4d039, 4);
    MD5_STEP(MD5_F3, d, a, b, c, in[12] + 0xe6db99e5, 11);
    MD5_STEP(MD5_F3, c, d, a, b, in[15] + 0x1fa27cf8, 16);
    MD5_STEP(MD5_F3, b, c, d, a, in[2] + 0xc4ac5665, 23);

    MD5_STEP(MD5_F4, a, b, c, d, in[0] + 0xf4292244, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[7] + 0x432aff97, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[14] + 0xab9423a7, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[5] + 0xfc93a039, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[12] + 0x655b59c3, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[3] + 0x8f0ccc92, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[10] + 0xffeff47d, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[1] + 0x85845dd1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[8] + 0x6fa87e4f, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[15] + 0xfe2ce6e0, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[6] + 0xa3014314, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[13] + 0x4e0811a1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, in[4] + 0xf7537e82, 6);
    MD5_STEP(MD5_F4, d, a, b, c, in[11] + 0xbd3af235, 10);
    MD5_STEP(MD5_F4, c, d, a, b, in[2] + 0x2ad7d2bb, 15);
    MD5_STEP(MD5_F4, b, c, d, a, in[9] + 0xeb86d391, 21);

    // Adding to the old state chains this block to the ones before it, so blocks must be processed
    // in message order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

MD5Digest::MD5Digest() {
    Reset();
}

void MD5Digest::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    m_count[0] = 0;
    m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
}

void MD5Digest::Update(const void* data, uint32_t length) {
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // Bits to bytes, then the position within the block: after 70 bytes the count is 560 and index
    // is 6.
    uint32_t index = (m_count[0] >> 3) & 0x3F;
    const uint32_t low = m_count[0] + (length << 3);
    // A sum smaller than the old value means the low word wrapped, so carry one. The top three
    // bits that length << 3 drops are added through length >> 29.
    if (low < m_count[0]) m_count[1]++;
    m_count[0] = low;
    m_count[1] += length >> 29;

    uint32_t i = 0;
    const uint32_t room = 64 - index;
    if (length >= room) {
        std::memcpy(m_buffer + index, input, room);
        MD5Transform(m_state, m_buffer);
        // Full blocks are hashed straight from the input. With 60 bytes held and 140 arriving,
        // room is 4, the loop takes bytes 4..67 and 68..131, and the last 8 go to m_buffer.
        for (i = room; i + 63 < length; i += 64) MD5Transform(m_state, input + i);
        index = 0;
    }
    std::memcpy(m_buffer + index, input + i, length - i);
}

void MD5Digest::Final(uint8_t digest[16]) {
    uint32_t index = (m_count[0] >> 3) & 0x3F;
    // The marker byte has a free slot, since Update leaves at most 63 bytes in the buffer.
    m_buffer[index++] = 0x80;
    // The length occupies bytes 56..63. With 55 bytes held, index is now 56 and one block is
    // enough; with 56 it is 57, so this block is zero-filled and hashed, and the length goes into
    // a second one.
    if (index > 56) {
        std::memset(m_buffer + index, 0, 64 - index);
        MD5Transform(m_state, m_buffer);
        std::memset(m_buffer, 0, 56);
    } else {
        std::memset(m_buffer + index, 0, 56 - index);
    }
    for (int i = 0; i < 4; i++) {
        m_buffer[56 + i] = static_cast<uint8_t>(m_count[0] >> (8 * i));
        m_buffer[60 + i] = static_cast<uint8_t>(m_count[1] >> (8 * i));
    }
    MD5Transform(m_state, m_buffer);
    for (int i = 0; i < 4; i++) {
        for (int b = 0; b < 4; b++) digest[i * 4 + b] = static_cast<uint8_t>(m_state[i] >> (8 * b));
    }
}
