// The code lists of ISO/IEC 13818-2 Tables B.1 to B.15 as data, and the flat tables built from them.
#include "ipu/ps2_ipu_tables.h"

namespace ps2_ipu {

namespace {

// Table B.1, increments 1..33.
constexpr VlcCode kMbaCodes[33] = {
    {0x1, 1},   {0x3, 3},   {0x2, 3},   {0x3, 4},   {0x2, 4},   {0x3, 5},   {0x2, 5},   {0x7, 7},   {0x6, 7},
    {0xB, 8},   {0xA, 8},   {0x9, 8},   {0x8, 8},   {0x7, 8},   {0x6, 8},   {0x17, 10}, {0x16, 10}, {0x15, 10},
    {0x14, 10}, {0x13, 10}, {0x12, 10}, {0x23, 11}, {0x22, 11}, {0x21, 11}, {0x20, 11}, {0x1F, 11}, {0x1E, 11},
    {0x1D, 11}, {0x1C, 11}, {0x1B, 11}, {0x1A, 11}, {0x19, 11}, {0x18, 11},
};

// Table B.9, patterns 0..63.
constexpr VlcCode kCbpCodes[64] = {
    {0x01, 9}, {0x0B, 5}, {0x09, 5}, {0x0D, 6}, {0x0D, 4}, {0x17, 7}, {0x13, 7}, {0x1F, 8},  // 0-7
    {0x0C, 4}, {0x16, 7}, {0x12, 7}, {0x1E, 8}, {0x13, 5}, {0x1B, 8}, {0x17, 8}, {0x13, 8},  // 8-15
    {0x0B, 4}, {0x15, 7}, {0x11, 7}, {0x1D, 8}, {0x11, 5}, {0x19, 8}, {0x15, 8}, {0x11, 8},  // 16-23
    {0x0F, 6}, {0x0F, 8}, {0x0D, 8}, {0x03, 9}, {0x0F, 5}, {0x0B, 8}, {0x07, 8}, {0x07, 9},  // 24-31
    {0x0A, 4}, {0x14, 7}, {0x10, 7}, {0x1C, 8}, {0x0E, 6}, {0x0E, 8}, {0x0C, 8}, {0x02, 9},  // 32-39
    {0x10, 5}, {0x18, 8}, {0x14, 8}, {0x10, 8}, {0x0E, 5}, {0x0A, 8}, {0x06, 8}, {0x06, 9},  // 40-47
    {0x12, 5}, {0x1A, 8}, {0x16, 8}, {0x12, 8}, {0x0D, 5}, {0x09, 8}, {0x05, 8}, {0x05, 9},  // 48-55
    {0x0C, 5}, {0x08, 8}, {0x04, 8}, {0x04, 9}, {0x07, 3}, {0x0A, 5}, {0x08, 5}, {0x0C, 6},  // 56-63
};

// Table B.10 without the sign bit, motion_code 0..16.
constexpr VlcCode kMotionCodes[17] = {
    {0x1, 1}, {0x1, 2}, {0x1, 3}, {0x1, 4},  {0x3, 6},   {0x5, 7},   {0x4, 7},   {0x3, 7},  {0xB, 9},
    {0xA, 9}, {0x9, 9}, {0x11, 10}, {0x10, 10}, {0xF, 10}, {0xE, 10}, {0xD, 10}, {0xC, 10},
};

// Tables B.12 and B.13, dct_dc_size 0..11.
constexpr VlcCode kDcLuminanceCodes[12] = {
    {0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3}, {0xE, 4}, {0x1E, 5}, {0x3E, 6}, {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x1FF, 9},
};
// The position in the list is the dct_dc_size. The longest code here has 10 bits against 9 for
// luminance, which is why the two lookup tables differ in width.
constexpr VlcCode kDcChrominanceCodes[12] = {
    {0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}, {0xE, 4}, {0x1E, 5}, {0x3E, 6}, {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10},
};

// Table B.14 without sign bits, by run 0..31 and level from 1.
constexpr VlcCode kDctZero[111] = {
    // run 0, levels 1-40
    {0x3, 2}, {0x4, 4}, {0x5, 5}, {0x6, 7}, {0x26, 8}, {0x21, 8}, {0xA, 10}, {0x1D, 12}, {0x18, 12}, {0x13, 12},
    {0x10, 12}, {0x1A, 13}, {0x19, 13}, {0x18, 13}, {0x17, 13}, {0x1F, 14}, {0x1E, 14}, {0x1D, 14}, {0x1C, 14},
    {0x1B, 14}, {0x1A, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14}, {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14},
    {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15},
    {0x12, 15}, {0x11, 15}, {0x10, 15},
    // run 1, levels 1-18
    {0x3, 3}, {0x6, 6}, {0x25, 8}, {0xC, 10}, {0x1B, 12}, {0x16, 13}, {0x15, 13}, {0x1F, 15}, {0x1E, 15}, {0x1D, 15},
    {0x1C, 15}, {0x1B, 15}, {0x1A, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},
    // runs 2-6
    {0x5, 4}, {0x4, 7}, {0xB, 10}, {0x14, 12}, {0x14, 13},
    {0x7, 5}, {0x24, 8}, {0x1C, 12}, {0x13, 13},
    {0x6, 5}, {0xF, 10}, {0x12, 12},
    {0x7, 6}, {0x9, 10}, {0x12, 13},
    {0x5, 6}, {0x1E, 12}, {0x14, 16},
    // runs 7-16, levels 1-2
    {0x4, 6}, {0x15, 12}, {0x7, 7}, {0x11, 12}, {0x5, 7}, {0x11, 13}, {0x27, 8}, {0x10, 13}, {0x23, 8}, {0x1A, 16},
    {0x22, 8}, {0x19, 16}, {0x20, 8}, {0x18, 16}, {0xE, 10}, {0x17, 16}, {0xD, 10}, {0x16, 16}, {0x8, 10}, {0x15, 16},
    // runs 17-31, level 1
    {0x1F, 12}, {0x1A, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1F, 13}, {0x1E, 13}, {0x1D, 13}, {0x1C, 13},
    {0x1B, 13}, {0x1F, 16}, {0x1E, 16}, {0x1D, 16}, {0x1C, 16}, {0x1B, 16},
};

// Table B.15 in the same order.
constexpr VlcCode kDctOne[111] = {
    // run 0, levels 1-40
    {0x2, 2}, {0x6, 3}, {0x7, 4}, {0x1C, 5}, {0x1D, 5}, {0x5, 6}, {0x4, 6}, {0x7B, 7}, {0x7C, 7}, {0x23, 8},
    {0x22, 8}, {0xFA, 8}, {0xFB, 8}, {0xFE, 8}, {0xFF, 8}, {0x1F, 14}, {0x1E, 14}, {0x1D, 14}, {0x1C, 14},
    {0x1B, 14}, {0x1A, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14}, {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14},
    {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15}, {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15},
    {0x12, 15}, {0x11, 15}, {0x10, 15},
    // run 1, levels 1-18
    {0x2, 3}, {0x6, 5}, {0x79, 7}, {0x27, 8}, {0x20, 8}, {0x16, 13}, {0x15, 13}, {0x1F, 15}, {0x1E, 15}, {0x1D, 15},
    {0x1C, 15}, {0x1B, 15}, {0x1A, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16}, {0x11, 16}, {0x10, 16},
    // runs 2-6
    {0x5, 5}, {0x7, 7}, {0xFC, 8}, {0xC, 10}, {0x14, 13},
    {0x7, 5}, {0x26, 8}, {0x1C, 12}, {0x13, 13},
    {0x6, 6}, {0xFD, 8}, {0x12, 12},
    {0x7, 6}, {0x4, 9}, {0x12, 13},
    {0x6, 7}, {0x1E, 12}, {0x14, 16},
    // runs 7-16, levels 1-2
    {0x4, 7}, {0x15, 12}, {0x5, 7}, {0x11, 12}, {0x78, 7}, {0x11, 13}, {0x7A, 7}, {0x10, 13}, {0x21, 8}, {0x1A, 16},
    {0x25, 8}, {0x19, 16}, {0x24, 8}, {0x18, 16}, {0x5, 9}, {0x17, 16}, {0x7, 9}, {0x16, 16}, {0xD, 10}, {0x15, 16},
    // runs 17-31, level 1
    {0x1F, 12}, {0x1A, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1F, 13}, {0x1E, 13}, {0x1D, 13}, {0x1C, 13},
    {0x1B, 13}, {0x1F, 16}, {0x1E, 16}, {0x1D, 16}, {0x1C, 16}, {0x1B, 16},
};

// How many levels each run has in both DCT lists, which store no run or level of their own. The
// counts must add up to the 111 codes of each list: 40 + 18 + 5 + 4 + 3 * 3 for runs 0-6, 10 * 2
// for runs 7-16 and 15 * 1 for the rest.
constexpr int32_t kLevels[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                 1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Writes the entry at every index whose leading bits are the code, so a lookup need not know the
// length beforehand. In an 11-bit table, code 0x3 of length 3 leaves 8 spare bits and fills 768 to
// 1023. The length must not exceed table.bits, or the shift count turns negative.
void put(Lut& table, uint32_t code, int length, LutEntry entry) {
    const int spare = table.bits - length;
    const uint32_t first = code << spare;
    for (uint32_t j = 0; j < (1u << spare); ++j) table.entries[first + j] = entry;
}

// Has to run before any put, which reads table.bits and writes into entries. Indices that no code
// claims afterwards keep length 0 and so read as invalid.
void prepare(Lut& table, int bits) {
    table.bits = bits;
    table.entries.assign(std::size_t{1} << bits, LutEntry{0, 0, 0});
}

// The decoded value is the position in the list plus firstValue, so the order of a code list
// carries meaning. The bits argument must be at least the longest code length in the list.
void fillList(Lut& table, int bits, std::span<const VlcCode> codes, int firstValue) {
    prepare(table, bits);
    for (std::size_t k = 0; k < codes.size(); ++k)
        put(table, codes[k].code, codes[k].length,
            LutEntry{static_cast<int16_t>(firstValue + static_cast<int>(k)), codes[k].length, 0});
}

// Here the decoded value is a set of flags instead of a list position, so each code has to name
// its own.
struct TypeCode {
    uint8_t code;
    uint8_t length;
    int16_t flags;
};

// All four picture types share a 6-bit index because their longest code has 6 bits. A reader can
// therefore peek the same number of bits whatever the picture type.
void fillTypes(Lut& table, std::span<const TypeCode> codes) {
    prepare(table, 6);
    for (const TypeCode& c : codes) put(table, c.code, c.length, LutEntry{c.flags, c.length, 0});
}

}  // namespace

// Maps a scan position to a raster index, row * 8 + column. Position 2 holds 8, which is row 1,
// column 0.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Also maps scan position to raster index, but runs down the columns first: positions 0 to 3 are
// rows 0 to 3 of column 0. Only the zigzag scan gets an inverse in Tables.
const uint8_t kAlternate[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Indexed by the 5-bit quantiser scale code. The step is 1 up to 8, 2 up to 24, 4 up to 56 and 8
// up to 112, so code 24 gives 56.
const uint8_t kNonLinearQuantiser[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16,  18,  20,  22,
                                         24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The spans of this group view constant arrays with static storage, so they stay valid for the
// whole run and own nothing.
std::span<const VlcCode> mbaCodes() { return kMbaCodes; }
std::span<const VlcCode> cbpCodes() { return kCbpCodes; }
// These codes come without their sign bit, unlike the entries of Tables::motion, whose lengths
// include it.
std::span<const VlcCode> motionCodes() { return kMotionCodes; }
std::span<const VlcCode> dcLuminanceCodes() { return kDcLuminanceCodes; }
std::span<const VlcCode> dcChrominanceCodes() { return kDcChrominanceCodes; }
std::span<const VlcCode> dctZeroCodes() { return kDctZero; }
std::span<const VlcCode> dctOneCodes() { return kDctOne; }
// Needed to walk dctZeroCodes and dctOneCodes, since it tells where one run ends and the next
// begins.
std::span<const int32_t> dctLevels() { return kLevels; }

// Builds the full 16-bit table and then its first level. The stored length leaves out the sign
// bit, which follows the code in the stream. The one-bit form that Table B.14 allows for the first
// coefficient of a block is not entered: in dctZero a leading 10 reads as end of block.
void Tables::addDct(Lut& table, std::span<const VlcCode> codes, VlcCode endOfBlock) {
    prepare(table, 16);
    // Counts on across the runs and never restarts: run 1 begins at index 40 and run 2 at 58. So
    // codes[40] becomes run 1, level 1.
    std::size_t next = 0;
    for (int run = 0; run < 32; ++run) {
        for (int i = 0; i < kLevels[run]; ++i, ++next) {
            const VlcCode& c = codes[next];
            put(table, c.code, c.length, LutEntry{static_cast<int16_t>(i + 1), c.length, static_cast<uint8_t>(run)});
        }
    }
    // Both markers lie far above 31, the highest real run, so testing the run is enough to tell
    // them from a coefficient.
    put(table, endOfBlock.code, endOfBlock.length, LutEntry{0, endOfBlock.length, kRunEndOfBlock});
    // The escape code 000001 is the same in both tables and fills indices 1024 to 2047.
    put(table, 0x1, 6, LutEntry{0, 6, kRunEscape});

    // With 16 index bits and 10 first-level bits, a slice is the 64 full entries that share one
    // 10-bit prefix.
    const std::size_t slice = std::size_t{1} << (table.bits - Lut::kFirstBits);
    table.first.resize(std::size_t{1} << Lut::kFirstBits);
    // A prefix gets a direct answer only if its whole slice agrees, which holds for codes of up to
    // 10 bits. Prefix 7 covers several 12-bit codes in dctZero, so it is marked kLengthDeeper.
    // That mark cannot be mistaken for a length, as real ones end at 16.
    for (std::size_t p = 0; p < table.first.size(); ++p) {
        const LutEntry* e = &table.entries[p * slice];
        bool uniform = true;
        for (std::size_t j = 1; j < slice && uniform; ++j)
            uniform = e[j].value == e[0].value && e[j].length == e[0].length && e[j].run == e[0].run;
        table.first[p] = uniform ? e[0] : LutEntry{0, kLengthDeeper, 0};
    }
}

// Each table is as wide as the longest code it holds, signs included for motion. The special
// entries must come after the fill, because prepare wipes the table.
Tables::Tables() {
    fillList(mba, 11, kMbaCodes, 1);
    // Macroblock escape (00000001000) and stuffing (00000001111) use all 11 bits, so each takes a
    // single entry. Their values 35 and 34 lie just past the real increments 1 to 33, and a reader
    // must test for them before using the value as an increment.
    mba.entries[8] = LutEntry{35, 11, 0};
    mba.entries[15] = LutEntry{34, 11, 0};

    // The picture type selects the table because the same flags have different codes: 0x01 is the
    // code 1 here but 00011 in P and B pictures.
    static constexpr TypeCode kI[] = {{1, 1, 0x01}, {1, 2, 0x11}};
    static constexpr TypeCode kP[] = {{1, 1, 0x0A}, {1, 2, 0x02}, {1, 3, 0x08}, {3, 5, 0x01},
                                      {2, 5, 0x1A}, {1, 5, 0x12}, {1, 6, 0x11}};
    static constexpr TypeCode kB[] = {{2, 2, 0x0C}, {3, 2, 0x0E}, {2, 3, 0x04}, {3, 3, 0x06},
                                      {2, 4, 0x08}, {3, 4, 0x0A}, {3, 5, 0x01}, {2, 5, 0x1E},
                                      {3, 6, 0x1A}, {2, 6, 0x16}, {1, 6, 0x11}};
    static constexpr TypeCode kD[] = {{1, 1, 0x01}};
    fillTypes(mbTypeI, kI);
    fillTypes(mbTypeP, kP);
    fillTypes(mbTypeB, kB);
    fillTypes(mbTypeD, kD);

    // The list starts at pattern 0, so the value is the pattern itself. Index 0 belongs to no code
    // and stays invalid.
    fillList(cbp, 9, kCbpCodes, 0);

    // The longest motion code has 10 bits, and the sign makes it 11. Motion 0 has no sign bit, so
    // it is entered alone and the loop starts at 1.
    prepare(motion, 11);
    put(motion, 1, 1, LutEntry{0, 1, 0});
    for (int k = 1; k <= 16; ++k) {
        const VlcCode& c = kMotionCodes[k];
        const uint8_t length = static_cast<uint8_t>(c.length + 1);
        // The sign is appended as the lowest bit, 0 for positive. For k = 1 the code 01 becomes
        // 010 for +1 and 011 for -1, both of length 3, at indices 512-767 and 768-1023.
        put(motion, c.code * 2u, length, LutEntry{static_cast<int16_t>(k), length, 0});
        put(motion, c.code * 2u + 1u, length, LutEntry{static_cast<int16_t>(-k), length, 0});
    }

    prepare(dmVector, 2);
    // The code 0 is a single bit, so it owns both indices that begin with 0; 10 means +1 and 11
    // means -1.
    dmVector.entries[0] = dmVector.entries[1] = LutEntry{0, 1, 0};
    dmVector.entries[2] = LutEntry{1, 2, 0};
    dmVector.entries[3] = LutEntry{-1, 2, 0};

    fillList(dcLuminance, 9, kDcLuminanceCodes, 0);
    fillList(dcChrominance, 10, kDcChrominanceCodes, 0);

    // The end of block code differs between the lists, 10 in B.14 and 0110 in B.15, so it is
    // passed in beside them.
    addDct(dctZero, kDctZero, VlcCode{0x2, 2});
    addDct(dctOne, kDctOne, VlcCode{0x6, 4});

    // Turns raster index back into scan position: kZigzag[2] is 8, so inverseZigzag[8] is 2. The
    // scan visits each index once, so all 64 slots get written.
    for (int s = 0; s < 64; ++s) inverseZigzag[kZigzag[s]] = static_cast<uint8_t>(s);
}

Tables::~Tables() = default;

// Built on the first call, which C++ guarantees to happen once even if threads race for it.
// Afterwards all callers share the same constant tables.
const Tables& tables() {
    static const Tables instance;
    return instance;
}

}  // namespace ps2_ipu
