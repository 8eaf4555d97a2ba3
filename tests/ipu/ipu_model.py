#!/usr/bin/env python3
"""Reference model of the IPU's integer steps, written from their formulas, for the unit tests.

idct OUT: blocks of 64 int16 coefficients and the two-pass integer inverse DCT of each, computed with
          Python's unbounded integers reduced to 32-bit two's complement after every operation.
csc OUT:  CSC and PACK cases: command word, thresholds, colour table, input and expected output.
"""
import random
import struct
import sys

W1, W2, W3, W5, W6, W7 = 2841, 2676, 2408, 1609, 1108, 565


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def s16(v):
    v &= 0xFFFF
    return v - (1 << 16) if v & 0x8000 else v


def clip(v):
    return max(-256, min(255, s16(v)))


def idct_row(b):
    if not any(b[1:]):
        return [s16(b[0] * 8)] * 8
    x0 = s32((b[0] << 11) + 128); x1 = s32(b[4] << 11); x2 = b[6]; x3 = b[2]
    x4 = b[1]; x5 = b[7]; x6 = b[5]; x7 = b[3]
    x8 = s32(W7 * (x4 + x5))
    x4 = s32(x8 + (W1 - W7) * x4)
    x5 = s32(x8 - (W1 + W7) * x5)
    x8 = s32(W3 * (x6 + x7))
    x6 = s32(x8 - (W3 - W5) * x6)
    x7 = s32(x8 - (W3 + W5) * x7)
    x8 = s32(x0 + x1); x0 = s32(x0 - x1)
    x1 = s32(W6 * (x3 + x2))
    x2 = s32(x1 - (W2 + W6) * x2)
    x3 = s32(x1 + (W2 - W6) * x3)
    x1 = s32(x4 + x6); x4 = s32(x4 - x6); x6 = s32(x5 + x7); x5 = s32(x5 - x7)
    x7 = s32(x8 + x3); x8 = s32(x8 - x3); x3 = s32(x0 + x2); x0 = s32(x0 - x2)
    x2 = s32(181 * (x4 + x5) + 128) >> 8
    x4 = s32(181 * (x4 - x5) + 128) >> 8
    out = [s32(x7 + x1), s32(x3 + x2), s32(x0 + x4), s32(x8 + x6),
           s32(x8 - x6), s32(x0 - x4), s32(x3 - x2), s32(x7 - x1)]
    return [s16(v >> 8) for v in out]


def idct_col(c):
    if not any(c[1:]):
        return [clip((c[0] + 32) >> 6)] * 8
    x0 = s32((c[0] << 8) + 8192); x1 = s32(c[4] << 8); x2 = c[6]; x3 = c[2]
    x4 = c[1]; x5 = c[7]; x6 = c[5]; x7 = c[3]
    x8 = s32(W7 * (x4 + x5) + 4)
    x4 = s32(x8 + (W1 - W7) * x4) >> 3
    x5 = s32(x8 - (W1 + W7) * x5) >> 3
    x8 = s32(W3 * (x6 + x7) + 4)
    x6 = s32(x8 - (W3 - W5) * x6) >> 3
    x7 = s32(x8 - (W3 + W5) * x7) >> 3
    x8 = s32(x0 + x1); x0 = s32(x0 - x1)
    x1 = s32(W6 * (x3 + x2) + 4)
    x2 = s32(x1 - (W2 + W6) * x2) >> 3
    x3 = s32(x1 + (W2 - W6) * x3) >> 3
    x1 = s32(x4 + x6); x4 = s32(x4 - x6); x6 = s32(x5 + x7); x5 = s32(x5 - x7)
    x7 = s32(x8 + x3); x8 = s32(x8 - x3); x3 = s32(x0 + x2); x0 = s32(x0 - x2)
    x2 = s32(181 * (x4 + x5) + 128) >> 8
    x4 = s32(181 * (x4 - x5) + 128) >> 8
    out = [s32(x7 + x1), s32(x3 + x2), s32(x0 + x4), s32(x8 + x6),
           s32(x8 - x6), s32(x0 - x4), s32(x3 - x2), s32(x7 - x1)]
    return [clip(v >> 14) for v in out]


def idct(block):
    b = list(block)
    for r in range(8):
        b[8 * r:8 * r + 8] = idct_row(b[8 * r:8 * r + 8])
    for c in range(8):
        col = idct_col([b[c + 8 * i] for i in range(8)])
        for i in range(8):
            b[c + 8 * i] = col[i]
    return b


def idct_cases():
    rng = random.Random(22)
    cases = []
    for _ in range(300):
        block = [0] * 64
        kind = rng.randrange(4)
        count = rng.randrange(1, 64)
        for _ in range(count):
            pos = rng.randrange(64)
            if kind == 0:
                block[pos] = rng.randrange(-2048, 2048)
            elif kind == 1:
                block[pos] = rng.choice([-2048, 2047, -32768, 32767, rng.randrange(-32768, 32768)])
            elif kind == 2:
                block[pos] = rng.randrange(-64, 64)
            else:
                block[pos] = rng.randrange(-32768, 32768)
        cases.append(block)
    return cases


def clamp(v):
    return max(0, min(255, v))


DITHER = [[-4, 0, -3, 1], [2, -2, 3, -1], [-3, 1, -4, 0], [3, -1, 2, -2]]


def csc(ycbcr, th0, th1):
    out = bytearray(1024)
    for r in range(16):
        for c in range(16):
            ch = 8 * (r // 2) + c // 2
            y = max(ycbcr[16 * r + c] - 16, 0)
            cb = ycbcr[256 + ch] - 128
            cr = ycbcr[320 + ch] - 128
            l = ((149 * y) >> 6) + 1
            R = clamp((l + ((204 * cr) >> 6)) >> 1)
            G = clamp((l + ((-104 * cr) >> 6) + ((-50 * cb) >> 6)) >> 1)
            B = clamp((l + ((258 * cb) >> 6)) >> 1)
            A = 0x80
            if th0 and R < th0 and G < th0 and B < th0:
                R = G = B = A = 0
            elif th1 and R < th1 and G < th1 and B < th1:
                A = 0x40
            out[4 * (16 * r + c):4 * (16 * r + c) + 4] = bytes([R, G, B, A])
    return bytes(out)


def rgb16(rgba, dither):
    out = bytearray(512)
    for r in range(16):
        for c in range(16):
            p = rgba[4 * (16 * r + c):4 * (16 * r + c) + 4]
            d = DITHER[r % 4][c % 4] if dither else 0
            v = (clamp(p[0] + d) >> 3) | (clamp(p[1] + d) >> 3) << 5 | (clamp(p[2] + d) >> 3) << 10 | (p[3] >> 7) << 15
            out[32 * r + 2 * c:32 * r + 2 * c + 2] = struct.pack('<H', v)
    return bytes(out)


def indices(rgba, clut):
    out = bytearray(128)
    for i in range(256):
        R, G, B = rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]
        best, best_d = 0, None
        for k, e in enumerate(clut):
            rk, gk, bk = (e & 0x1F) * 8, ((e >> 5) & 0x1F) * 8, ((e >> 10) & 0x1F) * 8
            d = (bk - B) ** 2 + (gk - G) ** 2 + (rk - R) ** 2
            if best_d is None or d < best_d:
                best, best_d = k, d
        out[i // 2] |= best << 4 if i & 1 else best
    return bytes(out)


def csc_cases():
    rng = random.Random(103)
    cases = []
    for n in range(40):
        dte = rng.randrange(2)
        ofm = rng.randrange(2)
        th0 = rng.choice([0, 0, 1, 40, 300])
        th1 = rng.choice([0, 0, 80, 256])
        if n % 3 == 0:  # extremes: black, white and saturated chroma
            data = bytes(rng.choice([0, 16, 235, 255, 128]) for _ in range(384))
        else:
            data = bytes(rng.randrange(256) for _ in range(384))
        rgba = csc(data, th0, th1)
        out = rgb16(rgba, dte) if ofm else rgba
        cmd = (7 << 28) | (ofm << 27) | (dte << 26) | 1
        cases.append((cmd, th0, th1, [0] * 16, data, out))
    for n in range(30):
        dte = rng.randrange(2)
        ofm = rng.randrange(2)
        clut = [rng.randrange(0x10000) for _ in range(16)]
        if n % 4 == 0:
            clut[5] = clut[2]  # equal distances: the lower index wins
        data = bytes(rng.randrange(256) for _ in range(1024))
        out = rgb16(data, dte) if ofm else indices(data, clut)
        cmd = (8 << 28) | (ofm << 27) | (dte << 26) | 1
        cases.append((cmd, 0, 0, clut, data, out))
    return cases


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, 'wb') as f:
        if kind == 'idct':
            cases = idct_cases()
            f.write(struct.pack('<I', len(cases)))
            for block in cases:
                f.write(struct.pack('<64h', *block))
                f.write(struct.pack('<64h', *idct(block)))
        else:
            cases = csc_cases()
            f.write(struct.pack('<I', len(cases)))
            for cmd, th0, th1, clut, data, out in cases:
                f.write(struct.pack('<IIII', cmd, th0, th1, len(data)))
                f.write(struct.pack('<16H', *clut))
                f.write(struct.pack('<I', len(out)))
                f.write(data)
                f.write(out)


if __name__ == '__main__':
    main()
