// A decoder of intra MPEG-1/2 elementary streams that works as a game's own library does: headers and
// macroblock codes through FDEC and VDEC, matrices through SETIQ, each macroblock through BDEC with
// the fromIPU channel taking its 768 bytes. The stream reaches the IPU by normal toIPU DMA, by
// quadwords written to IPU_in_FIFO as the IPU asks for them, or by a toIPU chain of every tag kind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/ipu/ipu_rig.h"

namespace ipu_test {

// Decodes a stream by issuing IPU commands through a Rig and collects the pictures in planes. The
// Driver constructor loads default matrices and starts the chosen feed; decode then walks the
// start codes, sets the control register from the headers and hands each slice on for macroblock
// decoding. Commands pass through run and settle, which supply input while the IPU is busy and log
// the results. Header parsing works on m_current, the next 32 unread bits as of the last FDEC, so
// it must be refreshed after SETIQ, VDEC or BDEC has moved the position.
enum class Feed { Dma, Fifo, Chain, ChainWithInterrupts };

// Rows are packed with no padding; cb and cr are half as wide and half as high as y.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;
};

// In raster order, row by row; the constructor reorders it before sending.
inline const uint8_t kDefaultIntra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                          19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                          22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                          26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
// Maps a place in the scan to a raster index: entry 2 is 8, so the third byte sent is
// kDefaultIntra[8], the start of the second row.
inline const uint8_t kZigzagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

class Driver {
public:
    // The stream, chain and routine areas lie 0x100000 bytes apart, so a padded stream or a chain
    // longer than that would run into the next area.
    static constexpr uint32_t kStreamBase = 0x100000u;
    static constexpr uint32_t kChainBase = 0x200000u;
    static constexpr uint32_t kSubBase = 0x300000u;
    // Each macroblock's 768 bytes land here over the previous ones, so they must be stored before
    // the next BDEC.
    static constexpr uint32_t kOutBase = 0x10000u;

    // The stream is copied but the Rig is held by reference and must outlive the driver. The seed
    // matters only to chains: 0 cuts at every quadword, and an odd seed ends in refe.
    Driver(Rig& rig, const std::vector<uint8_t>& stream, Feed feed, uint32_t seed = 1)
        : m_rig(rig), m_stream(stream), m_feed(feed) {
        // Rounds up to whole quadwords, the unit of both DMA and the FIFO: 35 bytes become 48, the
        // added ones zero.
        m_stream.resize((m_stream.size() + 15) & ~std::size_t{15}, 0);
        m_rig.putBytes(kStreamBase, m_stream);
        // Default matrices first, through the FIFO, before any stream byte is queued.
        std::vector<uint8_t> intra(64), flat(64, 16);
        // SETIQ gets its bytes in scan order, as a stream's own matrices come.
        for (int s = 0; s < 64; ++s) intra[s] = kDefaultIntra[kZigzagOrder[s]];
        m_rig.command(5u << 28);
        // 64 bytes are exactly four quadwords, so the command uses them all and nothing is left
        // over in front of the stream.
        m_rig.pushBytes(intra);
        m_rig.command((5u << 28) | (1u << 27));
        m_rig.pushBytes(flat);
        const uint32_t qwc = static_cast<uint32_t>(m_stream.size() / 16);
        switch (feed) {
            case Feed::Dma: m_rig.startToIpu(kStreamBase, qwc); break;
            case Feed::Fifo: break;
            case Feed::Chain:
            case Feed::ChainWithInterrupts:
                buildChain(qwc, seed, feed == Feed::ChainWithInterrupts);
                // 0x80 is the TIE bit; without it the chain would not stop at tags that carry IRQ.
                m_rig.startToIpuChain(kChainBase, feed == Feed::ChainWithInterrupts ? 0x80u : 0u);
                break;
        }
    }

    // Decodes every picture; false when the stream broke off inside a header or macroblock.
    bool decode(std::vector<Picture>& pictures) {
        // Fills m_current with the first 32 bits without consuming them; nextStartCode and bits
        // rely on it.
        if (!fdec(0)) return false;
        Picture current;
        bool havePicture = false;
        uint32_t code = 0;
        // Also ends when input runs out during the search for a code; the pictures so far are then
        // still returned with true.
        while (nextStartCode(code)) {
            if (code == 0xB7) break;
            if (code == 0xB3) {
                m_width = static_cast<int>(bits(12));
                m_height = static_cast<int>(bits(12));
                // Aspect ratio, frame rate, bit rate, marker, buffer size and constrained flag, 38
                // bits in all.
                skip(4 + 4 + 18 + 1 + 10 + 1);
                // The flag is consumed first, so the matrix starts at the current position; with a
                // clear flag the matrix in use stays.
                if (bits(1) && !setiq(false)) return false;
                if (bits(1) && !setiq(true)) return false;
                // Holds until a sequence extension shows the stream to be MPEG-2.
                m_mpeg1 = true;
            } else if (code == 0xB5) {
                const uint32_t id = bits(4);
                if (id == 1) {
                    m_mpeg1 = false;
                } else if (id == 8) {
                    // Four motion vector codes of 4 bits each, of no use to intra pictures.
                    skip(16);
                    const uint32_t idp = bits(2);
                    m_structure = bits(2);
                    skip(1);
                    m_framePredFrameDct = bits(1);
                    skip(1);
                    const uint32_t qst = bits(1), ivf = bits(1), as = bits(1);
                    // The last term is picture type 1, intra. With qst and ivf set and the others
                    // zero the word is 0x01600000.
                    m_ctrl = (idp << 16) | (as << 20) | (ivf << 21) | (qst << 22) | (1u << 24);
                    m_rig.write(kCtrl, m_ctrl);
                } else if (id == 3) {
                    if (bits(1) && !setiq(false)) return false;
                    if (bits(1) && !setiq(true)) return false;
                }
            } else if (code == 0x00) {
                // A picture is complete only when the next one's header or the end of the loop is
                // reached, since its slices come as separate start codes.
                if (havePicture) pictures.push_back(std::move(current));
                current = Picture{m_width, m_height, std::vector<uint8_t>(m_width * m_height),
                                  std::vector<uint8_t>(m_width * m_height / 4), std::vector<uint8_t>(m_width * m_height / 4)};
                havePicture = true;
                skip(10);
                const uint32_t type = bits(3);
                if (type != 1) return false;  // intra pictures only
                if (m_mpeg1) {
                    // MPEG-1 has no picture coding extension, so the control word is written here:
                    // the MPEG-1 bit and picture type 1, 0x01800000.
                    m_ctrl = (1u << 23) | (1u << 24);
                    m_rig.write(kCtrl, m_ctrl);
                }
            } else if (code >= 0x01 && code <= 0xAF) {
                if (!havePicture || !slice(code, current)) return false;
            }
        }
        if (havePicture) pictures.push_back(std::move(current));
        return true;
    }

    // Every command's results as the guest reads them back (IFC and OFC vary with the feed).
    std::vector<uint32_t> log;

private:
    bool settle() {
        // Each pass gives the IPU one more quadword or resumes a stopped chain. When nothing is
        // left the command stays pending and its results are not logged.
        while (m_rig.busy()) {
            if (!supply()) return false;
        }
        log.push_back(m_rig.read(kCmd));
        // The low byte holds the two FIFO counts, which would differ between feeds that decode the
        // same.
        log.push_back(m_rig.read(kCtrl) & ~0xFFu);
        return true;
    }

    bool supply() {
        if (m_feed == Feed::Fifo) {
            if (m_fifoAt >= m_stream.size()) return false;
            m_rig.pushQuadword(m_stream.data() + m_fifoAt);
            m_fifoAt += 16;
            return true;
        }
        uint32_t& chcr = m_rig.registers[ps2_ipu::kToChcr];
        // A channel still started has nothing more to be given: if the IPU is busy even so, the
        // input has run out.
        if (chcr & 0x100u) return false;
        const uint32_t lastId = (chcr >> 28) & 7u;
        // Bits 28 to 30 keep the id of the last tag. After refe (0) or end (7) the chain is
        // finished; any other id on a stopped channel means an interrupt stopped it partway.
        if (m_feed == Feed::Dma || lastId == 0 || lastId == 7) return false;
        chcr |= 0x100u;  // the guest's interrupt handler starts the rest of the chain
        m_rig.ipu->onDmaStart(ps2_ipu::kToChcr);
        return true;
    }

    bool run(uint32_t command) {
        m_rig.command(command);
        return settle();
    }
    bool fdec(uint32_t fb) {
        if (!run((4u << 28) | fb)) {
            // Stays set for good, so that skip and nextStartCode stop issuing commands once the
            // input is gone.
            m_broken = true;
            return false;
        }
        m_current = m_rig.read(kCmd);
        return true;
    }
    void skip(uint32_t n) {
        while (n > 0 && !m_broken) {
            // FB is a 6-bit field, so longer skips are split: 100 bits go as 63 and 37.
            const uint32_t k = std::min(n, 63u);
            fdec(k);
            n -= k;
        }
    }
    // Takes n from 1 to 32; 0 would shift by 32, which is undefined. The value comes from the word
    // already held, then the skip fetches the next: with 0x16012013, bits(12) gives 0x160, or 352.
    uint32_t bits(uint32_t n) {
        const uint32_t v = n == 32 ? m_current : m_current >> (32 - n);
        skip(n);
        return v;
    }
    bool setiq(bool nonIntra) {
        if (!run((5u << 28) | (nonIntra ? 1u << 27 : 0u))) return false;
        // SETIQ moved the position by 64 bytes, so the held word is stale until this read.
        return fdec(0);
    }
    bool nextStartCode(uint32_t& code) {
        if (m_broken) return false;
        // Moves to the next byte boundary: position 13 is 5 bits into its byte and needs 3 more,
        // while an aligned position gives 8 & 7 = 0.
        skip((8u - (m_rig.read(kBp) & 7u)) & 7u);
        while (!m_broken && (m_current >> 8) != 1u) skip(8);
        if (m_broken) return false;
        code = m_current & 0xFFu;
        skip(32);
        // The end code may be the last 32 bits, and skipping it can then find no following word;
        // that failure must not hide the code.
        return !m_broken || code == 0xB7;
    }
    bool vdec(uint32_t table, int& value) {
        if (!run((3u << 28) | (table << 26))) return false;
        if (m_rig.read(kCtrl) & ps2_ipu::kCtrlEcd) return false;
        // The cast restores the sign of the lower half: 0xFFF0 becomes -16. The held word is not
        // refreshed here, so callers that go on with bits must call fdec(0) first.
        value = static_cast<int16_t>(m_rig.read(kCmd) & 0xFFFFu);
        return true;
    }

    bool slice(uint32_t code, Picture& picture) {
        const int mbWidth = m_width / 16;
        uint32_t qsc = bits(5);
        while (bits(1)) skip(8);  // extra_bit_slice and extra_information_slice
        // Starts one before the row's first macroblock, since the first increment is at least 1:
        // with 22 macroblocks a row, code 2 gives 21 and an increment of 1 leads to 22.
        int address = static_cast<int>(code - 1) * mbWidth - 1;
        // Only the first macroblock of a slice resets the DC predictions; later ones build on
        // those before them.
        bool dcr = true;
        for (;;) {
            int increment = 0;
            for (;;) {
                int value = 0;
                if (!vdec(0, value)) return false;
                // 34 is stuffing and adds nothing; 35 is the escape and adds 33, so an escape
                // followed by 5 makes 38.
                if (value == 34) continue;
                if (value == 35) {
                    increment += 33;
                    continue;
                }
                increment += value;
                break;
            }
            address += increment;
            int type = 0;
            if (!vdec(1, type) || !(type & 1)) return false;
            if (!fdec(0)) return false;
            if (type & 0x10) qsc = bits(5);
            uint32_t dt = 0;
            if (!m_mpeg1 && m_structure == 3 && !m_framePredFrameDct) dt = bits(1);
            // 48 quadwords are the 768 bytes of one macroblock. The channel is started first so
            // that BDEC's output has somewhere to go while settle waits for the command to end.
            m_rig.startFromIpu(kOutBase, 48);
            // Bit 27 marks an intra macroblock. A first macroblock with a scale code of 8 and dt 0
            // gives 0x2C080000.
            const uint32_t command = (2u << 28) | (1u << 27) | (dcr ? 1u << 26 : 0u) | (dt << 25) | (qsc << 16);
            if (!run(command)) return false;
            dcr = false;
            if (m_rig.read(kCtrl) & ps2_ipu::kCtrlEcd) return false;
            store(picture, address);
            // SCD means a start code follows, so this was the slice's last macroblock.
            if (m_rig.read(kCtrl) & ps2_ipu::kCtrlScd) break;
        }
        // nextStartCode tests the held word directly, so it must be read anew after BDEC.
        return fdec(0);
    }

    void store(Picture& picture, int address) {
        const int mbWidth = m_width / 16;
        // With 22 macroblocks a row, address 45 is column 1 of row 2, so its top left sample is at
        // x 16, y 32.
        const int mx = address % mbWidth, my = address / mbWidth;
        // Drops macroblocks below the picture, which would write past the planes.
        if (my * 16 >= m_height) return;
        const uint8_t* out = m_rig.main.data() + kOutBase;
        // The samples are little-endian halfwords, as the host's own.
        auto rowOf = [out](int first, int count, uint8_t* destination) {
            int16_t samples[16];
            std::memcpy(samples, out + 2 * first, 2 * static_cast<std::size_t>(count));
            // Samples are signed 16-bit values and may lie outside 0 to 255, so they are clamped
            // before narrowing.
            for (int i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>(std::clamp<int>(samples[i], 0, 255));
        };
        for (int y = 0; y < 16; ++y) rowOf(16 * y, 16, &picture.y[(my * 16 + y) * m_width + mx * 16]);
        for (int y = 0; y < 8; ++y) {
            // In halfwords the output is 256 of y, then 64 of cb from 256 and 64 of cr from 320.
            rowOf(256 + 8 * y, 8, &picture.cb[(my * 8 + y) * (m_width / 2) + mx * 8]);
            rowOf(320 + 8 * y, 8, &picture.cr[(my * 8 + y) * (m_width / 2) + mx * 8]);
        }
    }

    // The stream as a chain: pieces of 1 to 4 quadwords behind every tag kind, a gap after each
    // next, calls one and two deep, and an end or refe tag carrying the last piece.
    void buildChain(uint32_t qwc, uint32_t seed, bool interrupts) {
        // The seed fixes the whole layout, so a failing chain can be built again.
        std::mt19937 random(seed);
        uint32_t p = kChainBase, sub = kSubBase, at = 0, count = 0;
        auto copy = [&](uint32_t destination, uint32_t from, uint32_t n) {
            std::memcpy(m_rig.main.data() + destination, m_stream.data() + 16 * from, 16 * n);
        };
        while (at < qwc) {
            const uint32_t n = std::min<uint32_t>(qwc - at, seed == 0 ? 1u : 1u + random() % 4u);
            // Every third piece carries IRQ, which among the kinds below falls on the ref and the
            // two-deep call.
            const bool irq = interrupts && (count % 3 == 2);
            const uint32_t stream = kStreamBase + 16 * at;
            if (at + n == qwc) {
                if (seed & 1) {
                    m_rig.putTag(p, 0, n, stream, irq);  // refe
                } else {
                    m_rig.putTag(p, 7, n, 0, irq);  // end
                    copy(p + 16, at, n);
                }
                break;
            }
            switch (count % 6) {
                case 0:
                    m_rig.putTag(p, 1, n, 0, irq);
                    copy(p + 16, at, n);
                    p += 16 * (n + 1);
                    break;
                case 1: {
                    // For n = 2 the next tag is at p + 80: 16 for this tag, 32 of data and 32 of
                    // gap.
                    const uint32_t next = p + 16 * (n + 1) + 32;
                    m_rig.putTag(p, 2, n, next, irq);
                    copy(p + 16, at, n);
                    // A channel that read straight on instead of jumping would pick up these bytes
                    // and spoil the pictures.
                    std::memset(m_rig.main.data() + p + 16 * (n + 1), 0xEE, 32);
                    p = next;
                    break;
                }
                case 2:
                case 3:
                    // ref and refs send the data from the stream's own area, so the chain moves on
                    // by the tag alone.
                    m_rig.putTag(p, count % 6 == 2 ? 3 : 4, n, stream, irq);
                    p += 16;
                    break;
                case 4:
                    m_rig.putTag(p, 5, n, sub, irq);  // the call's own block, then a bare ret
                    copy(p + 16, at, n);
                    m_rig.putTag(sub, 6, 0);
                    sub += 16;
                    p += 16 * (n + 1);
                    break;
                default:
                    // Without data the saved return address is p + 16. The routine at sub calls
                    // sub + 32, whose ret at sub + 48 leads to sub + 16, and the ret there back to
                    // the chain, so both return slots are in use.
                    m_rig.putTag(p, 5, 0, sub, irq);  // two deep: the piece in the inner routine
                    m_rig.putTag(sub, 5, 0, sub + 32);
                    m_rig.putTag(sub + 16, 6, 0);
                    m_rig.putTag(sub + 32, 3, n, stream);
                    m_rig.putTag(sub + 48, 6, 0);
                    sub += 64;
                    p += 16;
                    break;
            }
            at += n;
            ++count;
        }
    }

    Rig& m_rig;
    std::vector<uint8_t> m_stream;
    Feed m_feed;
    // Byte offset of the next quadword for the FIFO feed; the other feeds leave it at 0.
    std::size_t m_fifoAt = 0;
    uint32_t m_current = 0;
    bool m_broken = false;
    bool m_mpeg1 = true;
    int m_width = 0, m_height = 0;
    // 3 is a frame picture, and this and the next field keep their values until a picture coding
    // extension sets them.
    uint32_t m_structure = 3;
    uint32_t m_framePredFrameDct = 1;
    uint32_t m_ctrl = 0;
};

}  // namespace ipu_test
