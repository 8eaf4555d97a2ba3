#!/usr/bin/env python3
"""Writes the sample title's sound effect SE.VAG: a half-scale 1 kHz sine, 22050 Hz mono, half a
second, PS-ADPCM (filter 0, the best shift per block), the last block marked as the end."""
import math
import struct
import sys

RATE = 22050
FREQUENCY = 1000.0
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


def main():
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
