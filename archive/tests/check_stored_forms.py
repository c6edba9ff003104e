#!/usr/bin/env python3
"""Independent check of the stored forms that use the format's own secrets.

Usage: check_stored_forms.py <path of gen_stored_forms> <dir of gen_stored_forms>

gen_stored_forms writes packages with encrypted sectors and offset tables (with and without
the fixed-key adjustment), encrypted single units and filled sector checksum tables, plus the
contents and a manifest of data offsets, sizes and flags. This script derives every file key
from the file's name with its own crypt table and key hash, decrypts, tests each sector's
adler32 (started from 0) against the checksum table, decodes the method bytes with zlib, bz2
and lzma and compares with the contents. Only struct, hashlib, zlib, bz2 and lzma are used.
"""
import bz2
import hashlib
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# The implementation's frozen constants (archive/format_constants.h).
CRYPT_SEED, CRYPT_MUL, CRYPT_ADD, CRYPT_MOD = 0x2545F491, 48271, 12345, 0x7FFFFFFF
KEY_SEED1, KEY_SEED2 = 0x6A09E667, 0xBB67AE85
CIPHER_START, CIPHER_ADDEND = 0x3C6EF372, 0xA54FF53A

FILE_SECTOR_CRC = 0x04000000
FILE_SINGLE_UNIT = 0x01000000
FILE_FIX_KEY = 0x00020000
FILE_ENCRYPTED = 0x00010000
FILE_COMPRESSED = 0x0000FF00
FILE_COMPRESS = 0x00000200
M32 = 0xFFFFFFFF

failures = []
passed = 0


def check(cond, what):
    global passed
    if cond:
        passed += 1
    else:
        failures.append(what)
        print("FAIL:", what)
    return cond


def crypt_table():
    table = [0] * 0x500
    state = CRYPT_SEED
    for i in range(256):
        for region in range(5):
            state = (state * CRYPT_MUL + CRYPT_ADD) % CRYPT_MOD
            first = state
            state = (state * CRYPT_MUL + CRYPT_ADD) % CRYPT_MOD
            second = state
            table[i + 0x100 * region] = ((first << 16) | (second & 0xFFFF)) & M32
    return table


CRYPT = crypt_table()


def key_hash(text):
    a1, a2 = KEY_SEED1, KEY_SEED2
    for ch in text.encode("utf-8"):
        if ord("a") <= ch <= ord("z"):
            ch -= 32
        a1 = (CRYPT[0x300 + ch] ^ ((a1 + a2) & M32)) & M32
        a2 = (ch + a1 + a2 + (a2 << 5) + 3) & M32
    return a1


def file_key(name, offset, size, flags):
    plain = name.replace("/", "\\").split("\\")[-1]
    key = key_hash(plain)
    if flags & FILE_FIX_KEY:
        key = ((key + offset) & M32) ^ (size & M32)
    return key


def decrypt(data, key):
    out = bytearray(data)
    v = CIPHER_START
    for i in range(len(data) // 4):
        v = (v + CRYPT[0x400 + (key & 0xFF)]) & M32
        (word,) = struct.unpack_from("<I", data, 4 * i)
        plain = word ^ ((key + v) & M32)
        struct.pack_into("<I", out, 4 * i, plain)
        key = ((((~key) << 21) & M32) + CIPHER_ADDEND) & M32 | (key >> 11)
        v = (plain + v + ((v << 5) & M32) + 3) & M32
    return bytes(out)


def decode(block, plain_len, what):
    if len(block) == plain_len:
        return block
    method, body = block[0], block[1:]
    if method == 0x02:
        return zlib.decompress(body)
    if method == 0x10:
        return bz2.decompress(body)
    if method == 0x12:
        return zlib.decompress(bz2.decompress(body))
    if method == 0x20:
        props = body[1]
        dict_size, size = struct.unpack_from("<IQ", body, 2)
        lc, lp, pb = props % 9, (props // 9) % 5, props // 45
        return lzma.LZMADecompressor(
            format=lzma.FORMAT_RAW,
            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp,
                      "pb": pb}]).decompress(body[14:], max_length=size)
    check(False, f"{what}: unknown method byte {method:#x}")
    return b""


def check_file(blob, offset, size, stored, flags, sector, raw_chunk, name, contents):
    what = name
    raw = blob[offset:offset + stored]
    if not check(len(raw) == stored, f"{what}: stored data inside the package"):
        return
    if raw_chunk:
        n_chunks = (stored + raw_chunk - 1) // raw_chunk
        digests = blob[offset + stored:offset + stored + 16 * n_chunks]
        want = b"".join(hashlib.md5(raw[i:i + raw_chunk]).digest()
                        for i in range(0, stored, raw_chunk))
        check(digests == want, f"{what}: raw-chunk digests")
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
    n = (size + sector - 1) // sector
    words = n + 2 if flags & FILE_SECTOR_CRC else n + 1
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
    """The list file the writer stores: every file and every folder on its path, sorted
    without regard to ASCII case, one name per line with CR LF."""
    entries = set(file_names)
    for name in file_names:
        parts = name.replace("/", "\\").split("\\")
        for i in range(1, len(parts)):
            entries.add("/".join(parts[:i]))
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
    if failures:
        print("%d failures, %d checks passed" % (len(failures), passed))
        return 1
    print("all %d checks passed over %d files" % (passed, count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
