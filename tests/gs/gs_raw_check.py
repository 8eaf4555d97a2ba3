#!/usr/bin/python3
"""Checks the raw GS command file written by GsRecord.RawDumpRecordsAndTags."""
import struct
import sys

STATE_ORDER = [0x06, 0x07, 0x08, 0x09, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x22, 0x34, 0x35,
               0x36, 0x37, 0x3B, 0x3D, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
               0x4C, 0x4D, 0x4E, 0x4F, 0x00]


def records(data):
    at = 0
    while at < len(data):
        kind, second = data[at], data[at + 1]
        at += 2
        if kind == 1:
            assert second == 0, "vsync record second byte %d" % second
            yield ("vsync", None)
        elif kind == 0:
            assert second == 3, "packet record second byte %d" % second
            (length,) = struct.unpack_from("<I", data, at)
            at += 4
            yield ("packet", data[at:at + length])
            at += length
        else:
            raise AssertionError("unknown record %d at %d" % (kind, at - 2))


def ad_writes(packet):
    tag, regs = struct.unpack_from("<QQ", packet, 0)
    assert regs == 0x0E and tag >> 60 == 1 and (tag >> 15) & 1 == 1, "not an A+D packet"
    n = tag & 0x7FFF
    return [struct.unpack_from("<QQ", packet, 16 + 16 * i)[::-1] for i in range(n)]


def structure(path, packet_sizes):
    """Every record is whole: vsyncs, and packets of the given sizes only."""
    with open(path, "rb") as f:
        data = f.read()
    counts = {}
    for kind, packet in records(data):
        key = kind if kind == "vsync" else len(packet)
        assert key == "vsync" or key in packet_sizes, "a packet of %d bytes" % key
        counts[key] = counts.get(key, 0) + 1
    assert counts.get("vsync", 0) > 0, counts
    print("ok")


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    recs = list(records(data))
    kinds = [k if k == "vsync" else len(p) for k, p in recs]
    assert kinds[0] == 32 and kinds[1] == 32 and kinds[3:] == [20, 20, "vsync"], kinds
    assert ad_writes(recs[0][1]) == [(0x4C, 0x12)], ad_writes(recs[0][1])
    assert ad_writes(recs[1][1]) == [(0x00, 6)]
    state = ad_writes(recs[2][1])
    order = [reg for reg, _ in state]
    assert order == [r for r in STATE_ORDER if r in order], "state order %s" % order
    assert order[-1] == 0x00 and (0x4C, 0x12) in state and (0x00, 6) in state, state
    assert recs[3][1][16:] == b"\xee" * 4, "the 20-byte packet is kept whole"
    print("ok")


if __name__ == "__main__":
    try:
        if sys.argv[1] == "--structure":
            structure(sys.argv[2], [int(n) for n in sys.argv[3:]])
        else:
            main(sys.argv[1])
    except (AssertionError, struct.error, IndexError) as e:
        print("FAIL: %s" % e)
        sys.exit(1)
