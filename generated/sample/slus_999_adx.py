"""The ADX model's prediction coefficients from an ADX file's header (cutoff frequency and sample
rate), as two little-endian 32-bit words: the form the model's frame decoder reads."""
import math
import struct
import sys


def coefficients(header):
    rate = struct.unpack('>I', header[8:12])[0]
    cutoff = struct.unpack('>H', header[16:18])[0]
    a = math.sqrt(2.0) - math.cos(2.0 * math.pi * cutoff / rate)
    b = math.sqrt(2.0) - 1.0
    c = (a - math.sqrt((a + b) * (a - b))) / b
    # Single precision, rounded to nearest, as 12-bit fixed point.
    c = struct.unpack('<f', struct.pack('<f', c))[0]
    first = round(struct.unpack('<f', struct.pack('<f', c * 2.0 * 4096))[0])
    second = round(struct.unpack('<f', struct.pack('<f', -(c * c) * 4096))[0])
    return first, second


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, 'rb') as f:
        header = f.read(32)
    if header[:2] != b'\x80\x00' or header[4] != 3:
        sys.exit(f'{source}: not an ADX file of the expected type')
    with open(target, 'wb') as f:
        f.write(struct.pack('<ii', *coefficients(header)))


if __name__ == '__main__':
    main()
