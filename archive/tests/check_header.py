#!/usr/bin/env python3
"""Independent check of the package header bytes written by gen_header.

Reads the 172-byte header with struct (little-endian, field by field at fixed offsets) and
checks it against the values the generator reports, the signature bytes and the MD5 of
bytes 0..155 computed with hashlib.
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

from zpk_check_lib import Checks

# (name, offset, struct code)
FIELDS = [
    ("dwMagic", 0, "4s"),
    ("HeaderSize", 4, "I"),
    ("wFormatVersion", 8, "H"),
    ("wSectorSize", 10, "H"),
    ("ArchieveSize", 12, "Q"),
    ("BetTablePos64", 20, "Q"),
    ("HetTablePos64", 28, "Q"),
    ("MD5TablePos64", 36, "Q"),
    ("BitmapPos64", 44, "Q"),
    ("HetTableSize64", 52, "Q"),
    ("BetTableSize64", 60, "Q"),
    ("MD5TableSize64", 68, "Q"),
    ("BitmapSize64", 76, "Q"),
    ("dwMD5PieceSize", 84, "I"),
    ("dwRawChunkSize", 88, "I"),
    ("MD5_PatchBaseTag", 92, "16s"),
    ("MD5_PatchedTag", 108, "16s"),
    ("MD5_BetTable", 124, "16s"),
    ("MD5_HetTable", 140, "16s"),
    ("MD5_ZPKHeader", 156, "16s"),
]

checks = Checks()
check = checks.check


def check_header(raw, reported, label):
    check(len(raw) == 172, f"{label}: header is {len(raw)} bytes, not 172")
    # The fields tile the header exactly: no gap, no overlap.
    end = 0
    for name, off, code in FIELDS:
        check(off == end, f"layout: {name} at {off}, expected {end}")
        end = off + struct.calcsize("<" + code)
    check(end == 172, f"layout ends at {end}")

    check(raw[0:4] == bytes([0x6E, 0x7A, 0x70, 0x6B]), f"{label}: signature bytes {raw[0:4].hex()}")
    for name, off, code in FIELDS:
        (value,) = struct.unpack_from("<" + code, raw, off)
        if name == "dwMagic":
            check(value == b"nzpk", f"{label}: magic {value!r}")
            continue
        want = reported[name]
        got = value.hex() if isinstance(value, bytes) else str(value)
        check(got == want, f"{label}: {name} at offset {off} is {got}, generator says {want}")
    digest = hashlib.md5(raw[0:156]).digest()
    check(digest == raw[156:172], f"{label}: MD5(bytes 0..155) {digest.hex()} != stored {raw[156:172].hex()}")
    check(struct.unpack_from("<I", raw, 4)[0] == 172, f"{label}: HeaderSize")
    check(struct.unpack_from("<H", raw, 8)[0] == 0, f"{label}: version")
    check(struct.unpack_from("<H", raw, 10)[0] == 5, f"{label}: sector shift for 16384")
    check(struct.unpack_from("<I", raw, 84)[0] == 0x4000, f"{label}: piece size")
    check(struct.unpack_from("<I", raw, 88)[0] == 0x4000, f"{label}: raw chunk size")


def main():
    gen = sys.argv[1] if len(sys.argv) > 1 else ""
    if not gen or not os.path.exists(gen):
        print("gen_header not built", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([gen, tmp], check=True, capture_output=True, text=True).stdout
        reported = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        with open(os.path.join(tmp, "header.bin"), "rb") as f:
            raw = f.read()
        check_header(raw, reported, "header.bin")
        with open(os.path.join(tmp, "header_at_512.bin"), "rb") as f:
            shifted = f.read()
        check(len(shifted) == 512 + 172, "header_at_512.bin length")
        check(shifted[:512] == b"\x5a" * 512, "header_at_512.bin: leading bytes")
        check_header(shifted[512:], reported, "header_at_512.bin")
    if checks.failures:
        return 1
    print("header bytes check out: %d fields" % len(FIELDS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
