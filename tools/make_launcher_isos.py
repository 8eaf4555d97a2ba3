#!/usr/bin/python3
"""Crafted ISO 9660 images for the launcher's disc check tests.

A small writer of our own (not mkisofs) so that names, record lengths and directory links can be made
exactly as broken as a test needs. Usage: make_launcher_isos.py OUTPUT_FOLDER, then make_launcher_isos.py --zips OUTPUT_FOLDER once
good.xdelta (made with xdelta3 -e from good.iso to good_other.iso) is there.
"""
import os
import struct
import sys
import zipfile

SECTOR = 2048


def both16(v):
    return struct.pack('<H', v) + struct.pack('>H', v)


def both32(v):
    return struct.pack('<I', v) + struct.pack('>I', v)


def record(name, extent, size, is_dir):
    body = bytes([0]) + both32(extent) + both32(size) + bytes(7) + bytes([2 if is_dir else 0, 0, 0]) + both16(1)
    body += bytes([len(name)]) + name
    rec = bytes([0]) + body
    if len(rec) % 2:
        rec += b'\0'
    return bytes([len(rec)]) + rec[1:]


class Dir:
    def __init__(self, entries=None):
        # entries: list of (name bytes, Dir or bytes or ('raw', record bytes) or ('link', target Dir))
        self.entries = entries or []
        self.extent = 0
        self.sectors = 1


def layout(root):
    dirs, files = [], []

    def walk(d):
        dirs.append(d)
        for name, item in d.entries:
            if isinstance(item, Dir):
                walk(item)
            elif isinstance(item, bytes):
                files.append(item)
    walk(root)
    return dirs, files


def dir_records(d, parent):
    recs = [record(b'\0', d.extent, d.sectors * SECTOR, True), record(b'\1', parent.extent, parent.sectors * SECTOR, True)]
    for name, item in d.entries:
        if isinstance(item, Dir):
            recs.append(record(name, item.extent, item.sectors * SECTOR, True))
        elif isinstance(item, bytes):
            recs.append(record(name, d.file_extents[id(item)], len(item), False))
        elif item[0] == 'raw':
            recs.append(item[1])
        elif item[0] == 'link':
            recs.append(record(name, item[1].extent, item[1].sectors * SECTOR, True))
    return recs


def pack_sectors(recs):
    sectors, cur = [], b''
    for r in recs:
        if len(cur) + len(r) > SECTOR:
            sectors.append(cur.ljust(SECTOR, b'\0'))
            cur = b''
        cur += r
    sectors.append(cur.ljust(SECTOR, b'\0'))
    return sectors


def build(root, pvd_type=1):
    dirs, _ = layout(root)
    parents = {id(root): root}
    for d in dirs:
        for _, item in d.entries:
            if isinstance(item, Dir):
                parents[id(item)] = d
    # Sizes first (records do not depend on extents' values), then extents.
    for d in dirs:
        d.file_extents = {id(item): 0 for _, item in d.entries if isinstance(item, bytes)}
        d.sectors = len(pack_sectors(dir_records(d, parents[id(d)])))
    nxt = 18
    for d in dirs:
        d.extent = nxt
        nxt += d.sectors
    data = []
    for d in dirs:
        for _, item in d.entries:
            if isinstance(item, bytes):
                d.file_extents[id(item)] = nxt
                data.append((nxt, item))
                nxt += max(1, (len(item) + SECTOR - 1) // SECTOR)
    image = bytearray(nxt * SECTOR)
    pvd = bytearray(SECTOR)
    pvd[0] = pvd_type
    pvd[1:6] = b'CD001'
    pvd[6] = 1
    pvd[156:156 + 34] = record(b'\0', root.extent, root.sectors * SECTOR, True)[:34]
    image[16 * SECTOR:17 * SECTOR] = pvd
    image[17 * SECTOR:17 * SECTOR + 6] = b'\xffCD001'
    for d in dirs:
        for k, s in enumerate(pack_sectors(dir_records(d, parents[id(d)]))):
            image[(d.extent + k) * SECTOR:(d.extent + k + 1) * SECTOR] = s
    for extent, item in data:
        image[extent * SECTOR:extent * SECTOR + len(item)] = item
    return bytes(image)


def raw2352(image):
    out = bytearray()
    for k in range(0, len(image), SECTOR):
        out += b'\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0' + bytes(4) + bytes(8) + image[k:k + SECTOR] + bytes(280)
    return bytes(out)


CNF = b'BOOT2 = cdrom0:\\SLUS_999.99;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n'


def zips(out):
    delta = os.path.join(out, 'good.xdelta')
    with zipfile.ZipFile(os.path.join(out, 'good.zip'), 'w') as z:
        z.write(delta, 'patch/game.xdelta')
    with zipfile.ZipFile(os.path.join(out, 'good_member.zip'), 'w') as z:
        z.writestr('readme.txt', 'hello')
        z.write(delta, 'v2-final.delta')


def main():
    if sys.argv[1] == '--zips':
        zips(sys.argv[2])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def save(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)

    def good(elf=b'ELF-ONE!' * 64):
        return Dir([(b'SYSTEM.CNF;1', CNF), (b'SLUS_999.99;1', elf),
                    (b'DATA', Dir([(b'README.TXT;1', b'read me\n'), (b'NAME.;1', b'name\n')]))])

    save('good.iso', build(good()))
    save('good_other.iso', build(good(b'ELF-TWO!' * 64)))  # same size, other bytes
    save('raw2352.iso', raw2352(build(good())))
    save('type2.iso', build(good(), pvd_type=2))
    save('short.iso', build(good())[:34815])
    save('nocnf.iso', build(Dir([(b'SLUS_999.99;1', b'x')])))
    save('nested.iso', build(Dir([(b'DATA', Dir([(b'SYSTEM.CNF;1', CNF)])), (b'SLUS_999.99;1', b'x')])))
    save('spaced.iso', build(Dir([(b'SYSTEM.CNF;1', b'BOOT cdrom0:\\OTHER.ELF\n  boot2=cdrom0:/slus_999.99;1  \n'),
                                  (b'SLUS_999.99;1', b'x')])))
    save('big_cnf.iso', build(Dir([(b'SYSTEM.CNF;1', CNF + b'#' * 4097), (b'SLUS_999.99;1', b'x')])))
    save('other_game.iso', build(Dir([(b'SYSTEM.CNF;1', CNF.replace(b'999.99', b'999.98'))])))
    many = Dir([(b'SYSTEM.CNF;1', CNF)] + [(b'D%04d' % k, Dir([(b'F.BIN;1', b'f')])) for k in range(5000)] +
               [(b'SLUS_999.99;1', b'x')])
    save('many_dirs.iso', build(many))
    cycle = Dir([(b'SYSTEM.CNF;1', CNF)])
    loop = Dir([(b'F.BIN;1', b'f')])
    cycle.entries.append((b'LOOP', loop))
    loop.entries.append((b'BACK', ('link', cycle)))
    save('cycle.iso', build(cycle))
    # Back-links that fan out: every level lists its own directory many times over, so a walk that
    # follows them reads the same sectors again and again, and each pass doubles what it has queued.
    fanout = Dir([(b'SYSTEM.CNF;1', CNF), (b'SLUS_999.99;1', b'x')])
    fanout.entries += [(b'B%02d' % k, ('link', fanout)) for k in range(50)]
    save('fanout.iso', build(fanout))
    # A folder that holds itself: each pass adds one level of A/A/A/... with the folder's files in it.
    selfish = Dir([(b'F.BIN;1', b'f' * 1000)])
    selfish.entries.append((b'A', ('link', selfish)))
    save('self_link.iso', build(Dir([(b'SYSTEM.CNF;1', CNF), (b'SLUS_999.99;1', b'x'), (b'A', selfish)])))
    # Nesting no disc has: 70 levels, and six 200-byte folder names in a row.
    deep = Dir([(b'F.BIN;1', b'f')])
    for _ in range(69):
        deep = Dir([(b'D', deep)])
    save('deep.iso', build(Dir([(b'SYSTEM.CNF;1', CNF), (b'D', deep)])))
    long_path = Dir([(b'F.BIN;1', b'f')])
    for _ in range(5):
        long_path = Dir([(b'N' * 200, long_path)])
    save('long_path.iso', build(Dir([(b'SYSTEM.CNF;1', CNF), (b'N' * 200, long_path)])))
    # Folders at distinct places whose lengths all run to the end of the image: together they are far
    # larger than the image, and each read would cover it whole.
    filler = [(b'P%02d.BIN;1' % k, bytes(SECTOR)) for k in range(20)]
    probe = build(Dir([(b'SYSTEM.CNF;1', CNF)] + filler + [(b'O%02d' % k, ('raw', record(b'O%02d' % k, 0, 0, True)))
                                                           for k in range(20)]))
    total = len(probe) // SECTOR
    first_data = total - 20  # the fillers, all zero bytes, are the last 20 sectors
    overlap = Dir([(b'SYSTEM.CNF;1', CNF)] + filler +
                  [(b'O%02d' % k, ('raw', record(b'O%02d' % k, first_data + k, (total - first_data - k) * SECTOR, True)))
                   for k in range(20)])
    image = build(overlap)
    assert len(image) == len(probe)
    save('overlap.iso', image)
    short_record = bytes([20]) + bytes(19)
    long_name = bytearray(record(b'X' * 10, 0, 0, False))
    long_name[32] = 200  # the name would run past its record
    save('bad_records.iso', build(Dir([(b'SYSTEM.CNF;1', CNF), (b'LONG', ('raw', bytes(long_name))),
                                       (b'AFTER.BIN;1', b'never listed')])))
    save('bad_records2.iso', build(Dir([(b'SYSTEM.CNF;1', CNF), (b'SHORT', ('raw', short_record)),
                                        (b'AFTER.BIN;1', b'never listed')])))
    hostile = Dir([(b'SYSTEM.CNF;1', CNF), (b'SLUS_999.99;1', b'boot'),
                   (b'..;1', b'dotdot'), (b'../CANARY;1', b'escape'), (b'a/b;1', b'slash'),
                   (b'back\\slash;1', b'bs'), (b'nul\0name;1', b'nul'),
                   (b'..', Dir([(b'CANARY2;1', b'escape2')]))])
    save('hostile.iso', build(hostile))


main()
