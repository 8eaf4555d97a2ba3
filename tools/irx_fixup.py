#!/usr/bin/env python3
"""Turns an image linked at 0 with `ld -q` into an IRX module: sets the ELF type 0xFF80 and points every
relocation at symbol 0, so the loader relocates each one by the module's base alone.

usage: irx_fixup.py <linked.elf> <out.irx>"""
import struct
import sys

SHT_RELA, SHT_REL = 4, 9
IRX_TYPE = 0xFF80


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = bytearray(open(sys.argv[1], "rb").read())
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        sys.exit("irx_fixup: not a 32-bit little-endian ELF: " + sys.argv[1])
    struct.pack_into("<H", data, 16, IRX_TYPE)
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    for i in range(shnum):
        sh = shoff + i * shentsize
        sh_type, = struct.unpack_from("<I", data, sh + 4)
        if sh_type not in (SHT_REL, SHT_RELA):
            continue
        offset, size, entsize = struct.unpack_from("<I", data, sh + 16)[0], struct.unpack_from("<I", data, sh + 20)[0], \
            struct.unpack_from("<I", data, sh + 36)[0]
        entsize = entsize or (12 if sh_type == SHT_RELA else 8)
        for at in range(offset, offset + size - entsize + 1, entsize):
            info, = struct.unpack_from("<I", data, at + 4)
            struct.pack_into("<I", data, at + 4, info & 0xFF)
    open(sys.argv[2], "wb").write(data)


if __name__ == "__main__":
    main()
