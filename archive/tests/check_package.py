#!/usr/bin/env python3
"""Independent check of a package written by gen_package.

Usage: check_package.py <path of gen_package> <dir of gen_package>

The generator writes a flushed package, the source files it stored and a JSON manifest
giving each stored file's data offset, sizes and flags (the tables themselves are obfuscated,
so their contents are taken from the manifest and the bytes at those places are checked here
without the library). Only struct, hashlib, zlib, bz2 and lzma are used.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

from zpk_check_lib import (FILE_COMPRESS, FILE_COMPRESSED, FILE_ENCRYPTED, FILE_SECTOR_CRC, FILE_SINGLE_UNIT,
                           HEADER_SIZE, Checks, ceil_div, check_tail, chunk_digests, decode_block, md5,
                           parse_header, sector_table_words)

ALIGN = 16384

checks = Checks()
check = checks.check
fail = checks.fail


def check_file_data(blob, hdr, entry, src_bytes):
    name = entry["name"]
    off = entry["offset"]
    stored = entry["stored_size"]
    size = entry["file_size"]
    flags = entry["flags"]
    sector = 512 << hdr["shift"]
    raw = blob[off:off + stored]
    check(len(raw) == stored, "%s: stored data runs past the file end" % name)
    if hdr["raw_chunk"]:
        digests = blob[off + stored:off + stored + 16 * ceil_div(stored, hdr["raw_chunk"])]
        check(digests == chunk_digests(raw, hdr["raw_chunk"]),
              "%s: raw-chunk digests behind the data differ" % name)
    if src_bytes is None:
        return
    check(len(src_bytes) == size, "%s: manifest size %d, source %d" % (name, size, len(src_bytes)))
    check(entry.get("md5", md5(src_bytes).hex()) == md5(src_bytes).hex(),
          "%s: manifest MD5 differs from the source" % name)
    if flags & FILE_ENCRYPTED:
        return  # obfuscated bytes: round trips cover them
    if size == 0:
        check(stored == 0, "%s: empty file with stored size %d" % (name, stored))
        return
    if flags & FILE_SINGLE_UNIT:
        try:
            data = decode_block(raw, size) if (flags & FILE_COMPRESS) else raw
        except Exception as e:  # noqa: BLE001 - any decoder failure is a finding
            fail("%s: single unit does not decode: %s" % (name, e))
            return
        check(data == src_bytes, "%s: single unit differs from the source" % name)
        return
    if not flags & FILE_COMPRESSED:
        check(stored == size, "%s: uncompressed stored size %d != %d" % (name, stored, size))
        check(raw == src_bytes, "%s: uncompressed data differs from the source" % name)
        return
    n, words = sector_table_words(size, sector, flags)
    table = struct.unpack_from("<%dI" % words, raw, 0)
    if not check(table[0] == 4 * words, "%s: first table word %d, expected %d" % (name, table[0], 4 * words)):
        return
    if not check(table[n] <= stored, "%s: sectors end beyond the stored size" % name):
        return
    if flags & FILE_SECTOR_CRC:
        # With raw-chunk digests the checksum table is left empty.
        if hdr["raw_chunk"]:
            check(table[n + 1] == table[n], "%s: checksum table not empty" % name)
        check(table[n + 1] == stored, "%s: table end %d != stored size %d" % (name, table[n + 1], stored))
    else:
        check(table[n] == stored, "%s: last offset %d != stored size %d" % (name, table[n], stored))
    out = bytearray()
    for i in range(n):
        lo, hi = table[i], table[i + 1]
        if not check(lo < hi, "%s: sector %d has no bytes" % (name, i)):
            return
        want = min(sector, size - i * sector)
        try:
            out += decode_block(raw[lo:hi], want)
        except Exception as e:  # noqa: BLE001
            fail("%s: sector %d does not decode: %s" % (name, i, e))
            return
    check(bytes(out) == src_bytes, "%s: decoded sectors differ from the source" % name)
    methods = entry.get("expect_methods")
    if methods is not None:
        seen = 0
        for i in range(n):
            lo, hi = table[i], table[i + 1]
            if hi - lo != min(sector, size - i * sector):
                seen |= raw[lo]
        check(seen == methods, "%s: method bytes 0x%02x, expected 0x%02x" % (name, seen, methods))


def check_package(pkg_path, manifest):
    with open(pkg_path, "rb") as fh:
        blob = fh.read()
    hdr = parse_header(blob)
    name = os.path.basename(pkg_path)
    check(hdr["magic"] == b"nzpk", "%s: signature %r" % (name, hdr["magic"]))
    check(hdr["header_size"] == HEADER_SIZE, "%s: header size %d" % (name, hdr["header_size"]))
    check(hdr["version"] == 0, "%s: format version %d" % (name, hdr["version"]))
    check(hdr["shift"] == manifest["sector_shift"], "%s: sector shift %d" % (name, hdr["shift"]))
    check(hdr["piece_size"] == 16384, "%s: piece size %d" % (name, hdr["piece_size"]))
    check(hdr["raw_chunk"] == 16384, "%s: raw chunk %d" % (name, hdr["raw_chunk"]))
    check(md5(blob[:156]) == hdr["md5_header"], "%s: header digest" % name)
    chunk = hdr["raw_chunk"]

    # Files: aligned, inside the data area, digests behind each.
    data_end = HEADER_SIZE
    src_dir = manifest["source_dir"]
    for e in manifest["files"]:
        off = e["offset"]
        check(off % ALIGN == 0, "%s: data offset %d not a multiple of 16384" % (e["name"], off))
        extent = e["stored_size"] + (16 * ceil_div(e["stored_size"], chunk) if chunk else 0)
        data_end = max(data_end, off + extent)
        src = None
        if e.get("source"):
            with open(os.path.join(src_dir, e["source"]), "rb") as fh:
                src = fh.read()
        check_file_data(blob, hdr, e, src)
    ends = sorted((e["offset"], e["offset"] + e["stored_size"]) for e in manifest["files"] if e["stored_size"])
    for (a0, a1), (b0, _b1) in zip(ends, ends[1:]):
        check(a1 <= b0, "%s: stored files overlap at %d" % (name, b0))

    # Tables: the HET at the data end, the BET behind the HET's digests.
    check(hdr["het_pos"] == data_end, "%s: HET at %d, data end %d" % (name, hdr["het_pos"], data_end))
    het = blob[hdr["het_pos"]:hdr["het_pos"] + hdr["het_size"]]
    bet = blob[hdr["bet_pos"]:hdr["bet_pos"] + hdr["bet_size"]]
    check(het[:4] == b"HET\x1a" and struct.unpack_from("<I", het, 4)[0] == 1, "%s: HET prefix" % name)
    check(bet[:4] == b"BET\x1a" and struct.unpack_from("<I", bet, 4)[0] == 1, "%s: BET prefix" % name)
    check(md5(het) == hdr["md5_het"], "%s: HET digest" % name)
    check(md5(bet) == hdr["md5_bet"], "%s: BET digest" % name)
    het_end = hdr["het_pos"] + hdr["het_size"]
    het_dig = chunk_digests(het, chunk)
    check(blob[het_end:het_end + len(het_dig)] == het_dig, "%s: HET raw-chunk digests" % name)
    check(hdr["bet_pos"] == het_end + len(het_dig), "%s: BET does not follow the HET digests" % name)
    bet_end = hdr["bet_pos"] + hdr["bet_size"]
    bet_dig = chunk_digests(bet, chunk)
    check(blob[bet_end:bet_end + len(bet_dig)] == bet_dig, "%s: BET raw-chunk digests" % name)
    tables_end = bet_end + len(bet_dig)

    # Zero fill, piece table, bitmap, file size.
    check_tail(checks, blob, hdr, tables_end, name)


def main():
    gen = sys.argv[1] if len(sys.argv) > 1 else ""
    if not gen:
        print("gen_package was not built")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([gen, tmp], check=True)
        with open(os.path.join(tmp, "manifest.json")) as fh:
            manifest = json.load(fh)
        if not manifest["packages"]:
            fail("manifest lists no package")
        for pkg in manifest["packages"]:
            pkg["source_dir"] = os.path.join(tmp, manifest["source_dir"])
            check_package(os.path.join(tmp, pkg["path"]), pkg)
            print("checked %s: %d files" % (pkg["path"], len(pkg["files"])))
    if checks.failures:
        print("%d failures" % len(checks.failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
