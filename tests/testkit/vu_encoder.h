// VU instruction words from the published encodings, one function per mnemonic, to write
// microprograms in tests and benchmarks. Lane masks are the dest field: x = 8, y = 4, z = 2, w = 1;
// single lanes (fsf, ftf, bc) are 0 = x .. 3 = w. Upper words combine with the flag bits below.
#pragma once

#include <cstdint>
#include <vector>

namespace vu_encode {

// Packs register numbers, lane masks and immediates into 32-bit VU instruction words by shifts and
// ORs, so a microprogram can be written as a list of calls. Most upper mnemonics pass their
// operands to detail::upper or detail::upperSpecial; lower ones use detail::lowerSpecial or put a
// seven-bit opcode at bit 25. The mnemonic functions hold no state and are constexpr, so a whole
// word table can be built and hashed at compile time. Program then collects finished words in
// memory order. Register numbers are not masked: they must stay below 32, or their high bits run
// into the next field.
constexpr uint32_t kI = 1u << 31, kE = 1u << 30, kD = 1u << 28, kT = 1u << 27;
// These are masks, one bit a lane, and combine by OR: XYZ is 8 | 4 | 2 = 14. They must not be
// passed where a lane number is wanted: W is 1 as a mask, but lane w is number 3 and number 1
// means y.
constexpr uint8_t X = 8, Y = 4, Z = 2, W = 1, XYZ = 14, XYZW = 15;

namespace detail {
// The fields from the top are dest at bits 21 to 24, ft at 16, fs at 11, fd at 6 and the operation
// in the low six bits. Nothing here reaches bit 27 or above, which is why the flag bits can be
// ORed onto the result.
constexpr uint32_t upper(uint32_t funct, uint8_t dest, uint32_t ft, uint32_t fs, uint32_t fd) {
    return (uint32_t{dest} << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
// For operations without an fd register. The freed field at bit 6 holds the upper part of the
// code, its low two bits stay at the bottom, and 0x3C fills bits 2 to 5 as the mark of this form.
// Codes up to 0x7F fit.
constexpr uint32_t upperSpecial(uint32_t code, uint8_t dest, uint32_t ft, uint32_t fs) {
    return (uint32_t{dest} << 21) | (ft << 16) | (fs << 11) | ((code >> 2) << 6) | 0x3Cu | (code & 3u);
}
// Same split of the code as upperSpecial, with bit 31 set for the lower unit. dest is a plain
// uint32_t because several callers put lane numbers or zero there instead of a mask. XTOP(1), code
// 0x68, becomes 0x80000000 | 1 << 16 | 0x1A << 6 | 0x3C = 0x800106BC.
constexpr uint32_t lowerSpecial(uint32_t code, uint32_t dest, uint32_t ft, uint32_t fs) {
    return 0x80000000u | (dest << 21) | (ft << 16) | (fs << 11) | ((code >> 2) << 6) | 0x3Cu | (code & 3u);
}
// Keeps the low 11 bits in two's complement, so -9 becomes 0x7F7 and the sign bits cannot
// overwrite the register fields. The range is -1024 to 1023; a value outside it wraps without an
// error, and 1024 encodes like -1024.
constexpr uint32_t imm11(int32_t v) { return static_cast<uint32_t>(v) & 0x7FFu; }
}  // namespace detail

// ---- upper ----
constexpr uint32_t ADDbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x00 + bc, dest, ft, fs, fd); }
// The broadcast lane is added to the base code, so bc must be 0 to 3. A bc of 4 here would give
// 0x08, which is MADDbc with lane x.
constexpr uint32_t SUBbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x04 + bc, dest, ft, fs, fd); }
constexpr uint32_t MADDbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x08 + bc, dest, ft, fs, fd); }
constexpr uint32_t MSUBbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x0C + bc, dest, ft, fs, fd); }
constexpr uint32_t MAXbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x10 + bc, dest, ft, fs, fd); }
constexpr uint32_t MINIbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x14 + bc, dest, ft, fs, fd); }
constexpr uint32_t MULbc(unsigned bc, uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x18 + bc, dest, ft, fs, fd); }
constexpr uint32_t MULq(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x1C, dest, 0, fs, fd); }
constexpr uint32_t MAXi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x1D, dest, 0, fs, fd); }
constexpr uint32_t MULi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x1E, dest, 0, fs, fd); }
constexpr uint32_t MINIi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x1F, dest, 0, fs, fd); }
constexpr uint32_t ADDq(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x20, dest, 0, fs, fd); }
constexpr uint32_t MADDq(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x21, dest, 0, fs, fd); }
constexpr uint32_t ADDi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x22, dest, 0, fs, fd); }
constexpr uint32_t MADDi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x23, dest, 0, fs, fd); }
constexpr uint32_t SUBq(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x24, dest, 0, fs, fd); }
constexpr uint32_t MSUBq(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x25, dest, 0, fs, fd); }
constexpr uint32_t SUBi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x26, dest, 0, fs, fd); }
constexpr uint32_t MSUBi(uint8_t dest, uint32_t fd, uint32_t fs) { return detail::upper(0x27, dest, 0, fs, fd); }
// Arguments follow assembly order (destination, then sources), while detail::upper takes them in
// bit order. ADD(XYZW, 3, 1, 2) gives 15 << 21 | 2 << 16 | 1 << 11 | 3 << 6 | 0x28 = 0x01E208E8.
constexpr uint32_t ADD(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x28, dest, ft, fs, fd); }
constexpr uint32_t MADD(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x29, dest, ft, fs, fd); }
constexpr uint32_t MUL(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2A, dest, ft, fs, fd); }
constexpr uint32_t MAX(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2B, dest, ft, fs, fd); }
constexpr uint32_t SUB(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2C, dest, ft, fs, fd); }
constexpr uint32_t MSUB(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2D, dest, ft, fs, fd); }
constexpr uint32_t OPMSUB(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2E, dest, ft, fs, fd); }
constexpr uint32_t MINI(uint8_t dest, uint32_t fd, uint32_t fs, uint32_t ft) { return detail::upper(0x2F, dest, ft, fs, fd); }
// The forms with an A after the operation write the accumulator, so they take no fd; its bits
// carry part of the code instead.
constexpr uint32_t ADDAbc(unsigned bc, uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x00 + bc, dest, ft, fs); }
constexpr uint32_t SUBAbc(unsigned bc, uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x04 + bc, dest, ft, fs); }
constexpr uint32_t MADDAbc(unsigned bc, uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x08 + bc, dest, ft, fs); }
constexpr uint32_t MSUBAbc(unsigned bc, uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x0C + bc, dest, ft, fs); }
// shift is an index from 0 to 3 for the 0, 4, 12 and 15 bit variants, not the bit count. Passing 4
// would give code 0x14, which is FTOI with index 0. The result goes to ft and the source is fs.
constexpr uint32_t ITOF(unsigned shift, uint8_t dest, uint32_t ft, uint32_t fs) { return detail::upperSpecial(0x10 + shift, dest, ft, fs); }
// Takes the same index as ITOF: FTOI(1, ...) is the variant with 4 fraction bits.
constexpr uint32_t FTOI(unsigned shift, uint8_t dest, uint32_t ft, uint32_t fs) { return detail::upperSpecial(0x14 + shift, dest, ft, fs); }
constexpr uint32_t MULAbc(unsigned bc, uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x18 + bc, dest, ft, fs); }
constexpr uint32_t MULAq(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x1C, dest, 0, fs); }
// The destination is ft, not fd, since the code occupies the fd bits.
constexpr uint32_t ABS(uint8_t dest, uint32_t ft, uint32_t fs) { return detail::upperSpecial(0x1D, dest, ft, fs); }
constexpr uint32_t MULAi(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x1E, dest, 0, fs); }
// Takes no mask because the operation works on x, y and z together, with the w lane of ft as the
// limit; the dest field is therefore fixed at XYZ.
constexpr uint32_t CLIP(uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x1F, XYZ, ft, fs); }
constexpr uint32_t ADDAq(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x20, dest, 0, fs); }
constexpr uint32_t MADDAq(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x21, dest, 0, fs); }
constexpr uint32_t ADDAi(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x22, dest, 0, fs); }
constexpr uint32_t MADDAi(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x23, dest, 0, fs); }
constexpr uint32_t SUBAq(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x24, dest, 0, fs); }
constexpr uint32_t MSUBAq(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x25, dest, 0, fs); }
constexpr uint32_t SUBAi(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x26, dest, 0, fs); }
constexpr uint32_t MSUBAi(uint8_t dest, uint32_t fs) { return detail::upperSpecial(0x27, dest, 0, fs); }
constexpr uint32_t ADDA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x28, dest, ft, fs); }
constexpr uint32_t MADDA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x29, dest, ft, fs); }
constexpr uint32_t MULA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x2A, dest, ft, fs); }
// These codes run parallel to ADD through OPMSUB. 0x2B is MAX there and has no accumulator form,
// so the codes step from 0x2A to 0x2C.
constexpr uint32_t SUBA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x2C, dest, ft, fs); }
constexpr uint32_t MSUBA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x2D, dest, ft, fs); }
constexpr uint32_t OPMULA(uint8_t dest, uint32_t fs, uint32_t ft) { return detail::upperSpecial(0x2E, dest, ft, fs); }
// Code 0x2F splits into 0xB << 6 and 3, which makes the word 0x000002FF. The flag bits are still
// free, so NOP() | kE ends a program without doing arithmetic.
constexpr uint32_t NOP() { return detail::upperSpecial(0x2F, 0, 0, 0); }

// ---- lower ----
constexpr uint32_t NOPL() { return 0x8000033Cu; }
// The immediate counts 16-byte quadwords, not bytes, and is added to the base register is.
// LQ(XYZW, 14, 1, 0) gives 0x01EE0800.
constexpr uint32_t LQ(uint8_t dest, uint32_t ft, uint32_t is, int32_t imm) { return (0x00u << 25) | (uint32_t{dest} << 21) | (ft << 16) | (is << 11) | detail::imm11(imm); }
// The register fields swap roles against LQ: the data register fs sits at bit 11 and the base
// register it at bit 16. Exchanging the two arguments still yields a valid word, but one that
// stores another register to another address.
constexpr uint32_t SQ(uint8_t dest, uint32_t fs, uint32_t it, int32_t imm) { return (0x01u << 25) | (uint32_t{dest} << 21) | (it << 16) | (fs << 11) | detail::imm11(imm); }
// Unlike LQ and SQ, the integer load and store agree on their fields: it is the data register and
// is the base in both.
constexpr uint32_t ILW(uint8_t dest, uint32_t it, uint32_t is, int32_t imm) { return (0x04u << 25) | (uint32_t{dest} << 21) | (it << 16) | (is << 11) | detail::imm11(imm); }
constexpr uint32_t ISW(uint8_t dest, uint32_t it, uint32_t is, int32_t imm) { return (0x05u << 25) | (uint32_t{dest} << 21) | (it << 16) | (is << 11) | detail::imm11(imm); }
// The 15-bit immediate is split: the low 11 bits stay at the bottom and the top four go into the
// dest field. For 0x1234 that is 2 in dest and 0x234 below. It is unsigned, so subtracting needs
// ISUBIU or IADDI with a negative value.
constexpr uint32_t IADDIU(uint32_t it, uint32_t is, uint32_t imm15) { return (0x08u << 25) | (((imm15 >> 11) & 0xFu) << 21) | (it << 16) | (is << 11) | (imm15 & 0x7FFu); }
constexpr uint32_t ISUBIU(uint32_t it, uint32_t is, uint32_t imm15) { return (0x09u << 25) | (((imm15 >> 11) & 0xFu) << 21) | (it << 16) | (is << 11) | (imm15 & 0x7FFu); }
// The 24-bit immediate takes all the room below the opcode, so no register can be named; the tests
// FCEQ, FCAND and FCOR put their result in VI1.
constexpr uint32_t FCEQ(uint32_t imm24) { return (0x10u << 25) | (imm24 & 0xFFFFFFu); }
constexpr uint32_t FCSET(uint32_t imm24) { return (0x11u << 25) | (imm24 & 0xFFFFFFu); }
constexpr uint32_t FCAND(uint32_t imm24) { return (0x12u << 25) | (imm24 & 0xFFFFFFu); }
constexpr uint32_t FCOR(uint32_t imm24) { return (0x13u << 25) | (imm24 & 0xFFFFFFu); }
// Shared by the four status flag operations. Bit 11 of the immediate moves to bit 21 and the other
// 11 bits stay at the bottom: 0xFC0 becomes 1 << 21 | 0x7C0.
constexpr uint32_t fsImm(uint32_t op, uint32_t it, uint32_t imm12) { return (op << 25) | (((imm12 >> 11) & 1u) << 21) | (it << 16) | (imm12 & 0x7FFu); }
constexpr uint32_t FSEQ(uint32_t it, uint32_t imm12) { return fsImm(0x14, it, imm12); }
constexpr uint32_t FSSET(uint32_t imm12) { return fsImm(0x15, 0, imm12); }
constexpr uint32_t FSAND(uint32_t it, uint32_t imm12) { return fsImm(0x16, it, imm12); }
constexpr uint32_t FSOR(uint32_t it, uint32_t imm12) { return fsImm(0x17, it, imm12); }
constexpr uint32_t FMEQ(uint32_t it, uint32_t is) { return (0x18u << 25) | (it << 16) | (is << 11); }
constexpr uint32_t FMAND(uint32_t it, uint32_t is) { return (0x1Au << 25) | (it << 16) | (is << 11); }
constexpr uint32_t FMOR(uint32_t it, uint32_t is) { return (0x1Bu << 25) | (it << 16) | (is << 11); }
constexpr uint32_t FCGET(uint32_t it) { return (0x1Cu << 25) | (it << 16); }
// Branch distances count 8-byte pairs from the pair after the branch, which is its delay slot. In
// the copy loop, B(-22) at 0xB8 goes to 0xC0 - 22 * 8 = 0x10, and IBNE with -9 at 0x98 goes to
// 0xA0 - 72 = 0x58.
constexpr uint32_t B(int32_t imm) { return (0x20u << 25) | detail::imm11(imm); }
constexpr uint32_t BAL(uint32_t it, int32_t imm) { return (0x21u << 25) | (it << 16) | detail::imm11(imm); }
constexpr uint32_t JR(uint32_t is) { return (0x24u << 25) | (is << 11); }
constexpr uint32_t JALR(uint32_t it, uint32_t is) { return (0x25u << 25) | (it << 16) | (is << 11); }
constexpr uint32_t IBEQ(uint32_t it, uint32_t is, int32_t imm) { return (0x28u << 25) | (it << 16) | (is << 11) | detail::imm11(imm); }
constexpr uint32_t IBNE(uint32_t it, uint32_t is, int32_t imm) { return (0x29u << 25) | (it << 16) | (is << 11) | detail::imm11(imm); }
// The four compares against zero need one register, so the it field stays 0.
constexpr uint32_t IBLTZ(uint32_t is, int32_t imm) { return (0x2Cu << 25) | (is << 11) | detail::imm11(imm); }
constexpr uint32_t IBGTZ(uint32_t is, int32_t imm) { return (0x2Du << 25) | (is << 11) | detail::imm11(imm); }
constexpr uint32_t IBLEZ(uint32_t is, int32_t imm) { return (0x2Eu << 25) | (is << 11) | detail::imm11(imm); }
constexpr uint32_t IBGEZ(uint32_t is, int32_t imm) { return (0x2Fu << 25) | (is << 11) | detail::imm11(imm); }
// The register-to-register integer operations put their code straight into the low six bits and
// the destination id at bit 6, so they do not go through lowerSpecial.
constexpr uint32_t IADD(uint32_t id, uint32_t is, uint32_t it) { return 0x80000000u | (it << 16) | (is << 11) | (id << 6) | 0x30u; }
constexpr uint32_t ISUB(uint32_t id, uint32_t is, uint32_t it) { return 0x80000000u | (it << 16) | (is << 11) | (id << 6) | 0x31u; }
// The immediate takes the place of id, so the result goes to it. It has five signed bits, -16 to
// 15: -1 is stored as 0x1F, and 16 would be read as -16. IADDI(2, 2, -1) gives 0x800217F2.
constexpr uint32_t IADDI(uint32_t it, uint32_t is, int32_t imm5) { return 0x80000000u | (it << 16) | (is << 11) | ((static_cast<uint32_t>(imm5) & 0x1Fu) << 6) | 0x32u; }
constexpr uint32_t IAND(uint32_t id, uint32_t is, uint32_t it) { return 0x80000000u | (it << 16) | (is << 11) | (id << 6) | 0x34u; }
constexpr uint32_t IOR(uint32_t id, uint32_t is, uint32_t it) { return 0x80000000u | (it << 16) | (is << 11) | (id << 6) | 0x35u; }
constexpr uint32_t MOVE(uint8_t dest, uint32_t ft, uint32_t fs) { return detail::lowerSpecial(0x30, dest, ft, fs); }
constexpr uint32_t MR32(uint8_t dest, uint32_t ft, uint32_t fs) { return detail::lowerSpecial(0x31, dest, ft, fs); }
constexpr uint32_t LQI(uint8_t dest, uint32_t ft, uint32_t is) { return detail::lowerSpecial(0x34, dest, ft, is); }
// The arguments are exchanged in the call because stores keep the base register at bit 16 and the
// data register at bit 11, as in SQ.
constexpr uint32_t SQI(uint8_t dest, uint32_t fs, uint32_t it) { return detail::lowerSpecial(0x35, dest, it, fs); }
constexpr uint32_t LQD(uint8_t dest, uint32_t ft, uint32_t is) { return detail::lowerSpecial(0x36, dest, ft, is); }
constexpr uint32_t SQD(uint8_t dest, uint32_t fs, uint32_t it) { return detail::lowerSpecial(0x37, dest, it, fs); }
// The dest field holds two lane numbers here, ftf in its upper two bits and fsf in its lower two.
// Lane w of fs over lane z of ft is 2 << 2 | 3 = 0xB. The quotient goes to Q, so there is no
// destination argument.
constexpr uint32_t DIV(uint32_t fs, unsigned fsf, uint32_t ft, unsigned ftf) { return detail::lowerSpecial(0x38, (ftf << 2) | fsf, ft, fs); }
constexpr uint32_t SQRT(uint32_t ft, unsigned ftf) { return detail::lowerSpecial(0x39, ftf << 2, ft, 0); }
constexpr uint32_t RSQRT(uint32_t fs, unsigned fsf, uint32_t ft, unsigned ftf) { return detail::lowerSpecial(0x3A, (ftf << 2) | fsf, ft, fs); }
constexpr uint32_t WAITQ() { return detail::lowerSpecial(0x3B, 0, 0, 0); }
// Moves one lane into an integer register: it sits in the ft field, and fsf is a lane number in
// the low half of the dest field.
constexpr uint32_t MTIR(uint32_t it, uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x3C, fsf, it, fs); }
constexpr uint32_t MFIR(uint8_t dest, uint32_t ft, uint32_t is) { return detail::lowerSpecial(0x3D, dest, ft, is); }
constexpr uint32_t ILWR(uint8_t dest, uint32_t it, uint32_t is) { return detail::lowerSpecial(0x3E, dest, it, is); }
constexpr uint32_t ISWR(uint8_t dest, uint32_t it, uint32_t is) { return detail::lowerSpecial(0x3F, dest, it, is); }
constexpr uint32_t RNEXT(uint8_t dest, uint32_t ft) { return detail::lowerSpecial(0x40, dest, ft, 0); }
constexpr uint32_t RGET(uint8_t dest, uint32_t ft) { return detail::lowerSpecial(0x41, dest, ft, 0); }
constexpr uint32_t RINIT(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x42, fsf, 0, fs); }
constexpr uint32_t RXOR(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x43, fsf, 0, fs); }
constexpr uint32_t MFP(uint8_t dest, uint32_t ft) { return detail::lowerSpecial(0x64, dest, ft, 0); }
constexpr uint32_t XTOP(uint32_t it) { return detail::lowerSpecial(0x68, 0, it, 0); }
constexpr uint32_t XITOP(uint32_t it) { return detail::lowerSpecial(0x69, 0, it, 0); }
// The register is read as an address, so it goes in the fs field, whereas XTOP and XITOP write
// theirs and use the ft field.
constexpr uint32_t XGKICK(uint32_t is) { return detail::lowerSpecial(0x6C, 0, 0, is); }
// The E operations leave their result in P, so they name only a source; MFP copies P into a vector
// register afterwards.
constexpr uint32_t ESADD(uint32_t fs) { return detail::lowerSpecial(0x70, 0, 0, fs); }
constexpr uint32_t ERSADD(uint32_t fs) { return detail::lowerSpecial(0x71, 0, 0, fs); }
constexpr uint32_t ELENG(uint32_t fs) { return detail::lowerSpecial(0x72, 0, 0, fs); }
constexpr uint32_t ERLENG(uint32_t fs) { return detail::lowerSpecial(0x73, 0, 0, fs); }
constexpr uint32_t EATANxy(uint32_t fs) { return detail::lowerSpecial(0x74, 0, 0, fs); }
constexpr uint32_t EATANxz(uint32_t fs) { return detail::lowerSpecial(0x75, 0, 0, fs); }
constexpr uint32_t ESUM(uint32_t fs) { return detail::lowerSpecial(0x76, 0, 0, fs); }
constexpr uint32_t ERSQRT(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x77, fsf, 0, fs); }
constexpr uint32_t ESQRT(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x78, fsf, 0, fs); }
constexpr uint32_t ESIN(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x79, fsf, 0, fs); }
constexpr uint32_t ERCPR(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x7A, fsf, 0, fs); }
constexpr uint32_t WAITP() { return detail::lowerSpecial(0x7B, 0, 0, 0); }
constexpr uint32_t EATAN(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x7C, fsf, 0, fs); }
constexpr uint32_t EEXP(uint32_t fs, unsigned fsf) { return detail::lowerSpecial(0x7D, fsf, 0, fs); }

// A microprogram: pairs of {upper, lower}, written lower word first as micro memory holds them.
struct Program {
    // Even indices hold lower words and odd ones upper words, so pair k occupies words 2k and 2k +
    // 1.
    std::vector<uint32_t> words;
    // Takes the upper word first, as assembly is written, but stores the lower one first;
    // makeWords does the same swap for its table. Returning the program itself lets calls be
    // chained.
    Program& pair(uint32_t upperWord, uint32_t lowerWord) {
        words.push_back(lowerWord);
        words.push_back(upperWord);
        return *this;
    }
    // Each pair adds 8 bytes, so the value read before a pair() call is the offset at which that
    // pair will start, which helps when working out branch distances.
    uint32_t bytes() const { return static_cast<uint32_t>(words.size() * 4); }
};

}  // namespace vu_encode
