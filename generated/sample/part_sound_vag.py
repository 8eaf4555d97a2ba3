#!/usr/bin/env python3
"""Writes the sample title's sound data, PS-ADPCM (filter 0, the best shift per block):
  part_sound_vag.py SE.VAG        the sound effect: a half-scale 1.5 kHz sine, 22050 Hz mono, half a
                                  second, the last block marked as the end;
  part_sound_vag.py --spu out.h   the SPU2 voice's loop for KVOSPU.IRX: a half-scale 1 kHz sine at
                                  48 kHz, seven periods in twelve blocks (the best filter too),
                                  marked loop start and loop end with repeat, as a C array."""
import math
import struct
import sys

RATE = 22050
FREQUENCY = 1500.0
BLOCKS = RATE // 2 // 28


def encode_block(samples):
    best = None
    for field in range(13):
        shift = 12 - field
        nibbles = [max(-8, min(7, round(s / (1 << shift)))) for s in samples]
        error = sum((n * (1 << shift) - s) ** 2 for n, s in zip(nibbles, samples))
        if best is None or error < best[0]:
            best = (error, field, nibbles)
    _, field, nibbles = best
    packed = bytes((nibbles[j] & 0xF) | ((nibbles[j + 1] & 0xF) << 4) for j in range(0, 28, 2))
    return field, packed


COEFFICIENTS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def encode_predicted(samples, h1, h2):
    """The block (filter, shift field, nibbles, new history) that the SPU2, which floors its
    prediction, decodes closest to the samples."""
    best = None
    for flt, (c0, c1) in enumerate(COEFFICIENTS):
        for field in range(13):
            shift = 12 - field
            p1, p2, error, nibbles = h1, h2, 0, []
            for s in samples:
                predicted = (c0 * p1 + c1 * p2 + 32) >> 6
                n = max(-8, min(7, round((s - predicted) / (1 << shift))))
                value = max(-32768, min(32767, n * (1 << shift) + predicted))
                error += (value - s) ** 2
                nibbles.append(n)
                p1, p2 = value, p1
            if best is None or error < best[0]:
                best = (error, flt, field, nibbles, p1, p2)
    return best[1:]


def spu_header(path):
    period, blocks = 48, 12
    data = bytearray()
    h1 = h2 = 0
    for b in range(blocks):
        samples = [16384.0 * math.sin(2 * math.pi * (b * 28 + j) / period) for j in range(28)]
        flt, field, nibbles, h1, h2 = encode_predicted(samples, h1, h2)
        packed = bytes((nibbles[j] & 0xF) | ((nibbles[j + 1] & 0xF) << 4) for j in range(0, 28, 2))
        flags = 0x04 if b == 0 else 0x03 if b == blocks - 1 else 0x00
        data += bytes([(flt << 4) | field, flags]) + packed
    lines = ["/* Made by part_sound_vag.py: the SPU2 voice's looping 1 kHz sine. */",
             "static const unsigned char kvospu_sine[%d] __attribute__((aligned(16))) = {" % len(data)]
    for at in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02X" % x for x in data[at:at + 16]) + ",")
    lines.append("};")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    if sys.argv[1] == "--spu":
        spu_header(sys.argv[2])
        return
    data = bytearray()
    for b in range(BLOCKS):
        samples = [16384.0 * math.sin(2 * math.pi * FREQUENCY * (b * 28 + j) / RATE) for j in range(28)]
        field, packed = encode_block(samples)
        flags = 0x01 if b == BLOCKS - 1 else 0x00
        data += bytes([field, flags]) + packed
    header = b"VAGp" + struct.pack(">IIII", 0x20, 0, len(data), RATE) + bytes(12) + b"SE".ljust(16, b"\0")
    with open(sys.argv[1], "wb") as out:
        out.write(header + data)


if __name__ == "__main__":
    main()
