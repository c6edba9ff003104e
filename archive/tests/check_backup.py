#!/usr/bin/env python3
"""Independent check of a backup written by gen_backup, and of the package rebuilt from it.

Usage: check_backup.py <path of gen_backup> <dir of gen_backup>

Parses the package header and the backup container with struct and checks the record
sequence, the header record, every digest (hashlib), that each range holds the package's
bytes (zeros for the bitmap), that the ranges are header / list file + tables / bitmap, and
that the rebuilt package holds exactly those ranges with zeros everywhere else.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

from zpk_check_lib import parse_header, records

def parse_backup(res):
    """Walks the records of a backup and checks their order and every MD5 digest.

    Answers (package size, [(offset, length, data), ...]); an assertion fails on any fault.
    Shared with the end-to-end tests of nzpk.
    """
    recs = records(res)
    assert recs[0][0] == 1 and len(recs[0][1]) == 16
    size, count, zero = struct.unpack("<QII", recs[0][1])
    assert zero == 0
    assert recs[1] == (4, hashlib.md5(recs[0][1]).digest())
    assert len(recs) == 2 + 2 * count, (len(recs), count)

    ranges = []
    for i in range(count):
        tag, body = recs[2 + 2 * i]
        dtag, digest = recs[3 + 2 * i]
        assert tag == 2 and dtag == 3
        offset, length = struct.unpack_from("<QQ", body, 0)
        data = body[16:]
        assert len(data) == length
        assert digest == hashlib.md5(data).digest()
        assert offset + length <= size, "range past the package size"
        ranges.append((offset, length, data))
    return size, ranges


def main():
    gen = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([gen, tmp], check=True)
        pkg = open(os.path.join(tmp, "p.zpk"), "rb").read()
        res = open(os.path.join(tmp, "p.res"), "rb").read()
        rebuilt = open(os.path.join(tmp, "r.zpk"), "rb").read()

    h = parse_header(pkg)
    assert h["magic"] == b"nzpk"
    het_pos, bitmap_pos, bitmap_size = h["het_pos"], h["bitmap_pos"], h["bitmap_size"]

    size, ranges = parse_backup(res)
    assert size == len(pkg), (size, len(pkg))
    count = len(ranges)

    # Header; list file and tables (the list file is written last, right before the tables,
    # so the two touch and merge); the bitmap kept as zeros.
    assert len(ranges) == 3, [(o, l) for o, l, _ in ranges]
    assert ranges[0][:2] == (0, 172)
    assert ranges[1][0] < het_pos and ranges[1][0] + ranges[1][1] == bitmap_pos
    assert ranges[2][:2] == (bitmap_pos, bitmap_size)
    assert bitmap_pos + bitmap_size == len(pkg)
    for offset, length, data in ranges[:2]:
        assert data == pkg[offset:offset + length], offset
    assert ranges[2][2] == bytes(bitmap_size)

    expected = bytearray(len(pkg))
    for offset, length, data in ranges:
        expected[offset:offset + length] = data
    assert rebuilt == bytes(expected), "rebuilt package differs"
    print("backup: %d ranges, %d bytes kept of %d" %
          (count, sum(l for _, l, _ in ranges), len(pkg)))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
