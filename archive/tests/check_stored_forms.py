#!/usr/bin/env python3
"""Independent check of the stored forms that use the format's own secrets.

Usage: check_stored_forms.py <path of gen_stored_forms> <dir of gen_stored_forms>

gen_stored_forms writes packages with encrypted sectors and offset tables (with and without
the fixed-key adjustment), encrypted single units and filled sector checksum tables, plus the
contents and a manifest of data offsets, sizes and flags. This script derives every file key
from the file's name with the crypt table and key hash of zpk_check_lib, decrypts, tests each sector's
adler32 (started from 0) against the checksum table, decodes the method bytes with zlib, bz2
and lzma and compares with the contents. Only struct, hashlib, zlib, bz2 and lzma are used.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from zpk_check_lib import (FILE_COMPRESS, FILE_COMPRESSED, FILE_ENCRYPTED, FILE_FIX_KEY, FILE_SECTOR_CRC,
                           FILE_SINGLE_UNIT, M32, Checks, chunk_digests, decode_block, decrypt, key_hash,
                           sector_table_words)

checks = Checks()
check = checks.check


def file_key(name, offset, size, flags):
    plain = name.replace("/", "\\").split("\\")[-1]
    key = key_hash(plain)
    if flags & FILE_FIX_KEY:
        key = ((key + offset) & M32) ^ (size & M32)
    return key


def decode(block, plain_len, what):
    try:
        return decode_block(block, plain_len)
    except ValueError as e:
        check(False, f"{what}: {e}")
        return b""


def check_file(blob, offset, size, stored, flags, sector, raw_chunk, name, contents):
    what = name
    raw = blob[offset:offset + stored]
    if not check(len(raw) == stored, f"{what}: stored data inside the package"):
        return
    if raw_chunk:
        n_chunks = (stored + raw_chunk - 1) // raw_chunk
        digests = blob[offset + stored:offset + stored + 16 * n_chunks]
        check(digests == chunk_digests(raw, raw_chunk), f"{what}: raw-chunk digests")
    key = file_key(name, offset, size, flags) if flags & FILE_ENCRYPTED else 0
    if flags & FILE_SINGLE_UNIT:
        block = decrypt(raw, key) if key else raw
        data = decode(block, size, what) if flags & FILE_COMPRESS else block
        check(data == contents, f"{what}: single unit decodes to the contents")
        return
    if not flags & FILE_COMPRESSED:
        out = bytearray()
        for i in range(0, size, sector):
            part = raw[i:i + sector]
            out += decrypt(part, (key + i // sector) & M32) if key else part
        check(bytes(out) == contents, f"{what}: plain sectors decode to the contents")
        return
    n, words = sector_table_words(size, sector, flags)
    table_bytes = raw[:4 * words]
    if key:
        table_bytes = decrypt(table_bytes, (key - 1) & M32)
    table = struct.unpack("<%dI" % words, table_bytes)
    if not check(table[0] == 4 * words, f"{what}: first word is the table size"):
        return
    sums = None
    if flags & FILE_SECTOR_CRC:
        stored_sums = raw[table[n]:table[n + 1]]
        if raw_chunk:
            check(len(stored_sums) == 0, f"{what}: checksum table empty with raw-chunk digests")
        else:
            check(len(stored_sums) > 0, f"{what}: checksum table filled without raw chunks")
            plain_sums = decode(stored_sums, 4 * n, what + " checksums")
            sums = struct.unpack("<%dI" % n, plain_sums)
        check(table[n + 1] == stored, f"{what}: checksum table ends the stored data")
    else:
        check(table[n] == stored, f"{what}: last sector ends the stored data")
    out = bytearray()
    for i in range(n):
        block = raw[table[i]:table[i + 1]]
        if key:
            block = decrypt(block, (key + i) & M32)
        if sums is not None:
            check(sums[i] == zlib.adler32(block, 0), f"{what}: adler32 of sector {i}")
        out += decode(block, min(sector, size - i * sector), f"{what} sector {i}")
    check(bytes(out) == contents, f"{what}: sectors decode to the contents")


def list_text(file_names):
    """The list file the writer stores: every file and every folder on its path (folders
    separated with a backslash like every other name), sorted without regard to ASCII case,
    one name per line with CR LF."""
    entries = set(file_names)
    for name in file_names:
        parts = name.replace("/", "\\").split("\\")
        for i in range(1, len(parts)):
            entries.add("\\".join(parts[:i]))
    ordered = sorted(entries, key=lambda n: (n.encode().lower(), n.encode()))
    kept = []
    for n in ordered:
        if kept and kept[-1].lower() == n.lower():
            continue
        kept.append(n)
    return "".join(n + "\r\n" for n in kept).encode()


def main():
    gen = sys.argv[1] if len(sys.argv) > 1 else ""
    if not gen:
        print("gen_stored_forms was not built")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([gen, tmp], check=True)
        blobs = {}
        names = {}
        count = 0
        for line in open(os.path.join(tmp, "manifest.txt"), encoding="utf-8"):
            pkg, src, offset, size, stored, flags, sector, raw_chunk, name = line.rstrip("\n").split(" ", 8)
            if pkg not in blobs:
                blobs[pkg] = open(os.path.join(tmp, pkg), "rb").read()
            if src == "-":
                contents = list_text(names.get(pkg, []))
                check(int(flags) & FILE_ENCRYPTED, f"{pkg}: the list file is encrypted")
            else:
                names.setdefault(pkg, []).append(name)
                contents = open(os.path.join(tmp, src), "rb").read()
            check(len(contents) == int(size), f"{name}: size in the manifest")
            check_file(blobs[pkg], int(offset), int(size), int(stored), int(flags), int(sector),
                       int(raw_chunk), name, contents)
            count += 1
        check(count > 0, "manifest lists files")
    if checks.failures:
        print("%d failures, %d checks passed" % (len(checks.failures), checks.passed))
        return 1
    print("all %d checks passed over %d files" % (checks.passed, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
