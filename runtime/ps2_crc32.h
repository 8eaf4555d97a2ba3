// CRC-32 of a host file, as it identifies the boot executable to the ROM device and the game
// overrides. The same CRC as zlib's crc32 (IEEE 802.3, reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Continues a running CRC: pass 0 for the first piece, then the previous result.
uint32_t ps2Crc32Update(uint32_t crc, const uint8_t* data, std::size_t size);

// False when the file cannot be opened or a read fails; crc is then left untouched.
bool computeFileCrc32(const std::string& path, uint32_t& crc);
