#!/usr/bin/python3
"""The sample movie's pictures as the IPU's colour conversion makes them, from ffmpeg's decode.

  movie_golden.py FRAMES.yuv WIDTH HEIGHT OUT.rgba

FRAMES.yuv: ffmpeg's yuv420p decode of the movie's video. Each picture is cut into 16 x 16
macroblocks, each converted by the IPU model's CSC (tests/ipu/ipu_model.py) and put back in raster
order: OUT.rgba holds the pictures one after the other, 4 bytes (R, G, B, A) a pixel.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'ipu'))
from ipu_model import csc  # noqa: E402


def main():
    source, width, height, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    data = open(source, 'rb').read()
    cw, ch = width // 2, height // 2
    size = width * height + 2 * cw * ch
    out = bytearray()
    for start in range(0, len(data) - size + 1, size):
        y = data[start:start + width * height]
        cb = data[start + width * height:start + width * height + cw * ch]
        cr = data[start + width * height + cw * ch:start + size]
        frame = bytearray(4 * width * height)
        for my in range(height // 16):
            for mx in range(width // 16):
                block = bytearray()
                for r in range(16):
                    block += y[(16 * my + r) * width + 16 * mx:(16 * my + r) * width + 16 * mx + 16]
                for plane in (cb, cr):
                    for r in range(8):
                        block += plane[(8 * my + r) * cw + 8 * mx:(8 * my + r) * cw + 8 * mx + 8]
                rgba = csc(block, 0, 0)
                for r in range(16):
                    at = 4 * ((16 * my + r) * width + 16 * mx)
                    frame[at:at + 64] = rgba[64 * r:64 * r + 64]
        out += frame
    with open(target, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
