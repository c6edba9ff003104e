#!/usr/bin/env python3
"""Independent check of the stored HET and BET tables and the flushed layout.

Usage: check_het_bet.py <path of gen_het_bet> <dir of gen_het_bet>

The generator writes packages and a manifest of every row as the library holds it. This script
reads the package bytes on its own: it checks that the cipher constants in
archive/format/format_constants.h are the frozen ones of zpk_check_lib, decrypts both tables with that
module's crypt table and table cipher, parses every field, and checks
the fields' derivations, each row, the HET probing, the raw-chunk digests, the zero fill, the
MD5 piece table and the bitmap. Only struct, hashlib and json are used.
"""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

import zpk_check_lib as lib
from zpk_check_lib import (HEADER_SIZE, M32, Checks, ceil_div, check_tail, chunk_digests, decrypt, md5,
                           parse_header)

EXISTS = 0x80000000

checks = Checks()
check = checks.check


def constants():
    here = os.path.dirname(os.path.abspath(__file__))
    text = open(os.path.join(here, "..", "format", "format_constants.h")).read()
    values = {}
    for name, value in re.findall(r"constexpr uint32_t (k\w+) = (0x[0-9A-Fa-f]+|\d+);", text):
        values[name] = int(value, 0)
    return values


def check_constants(c):
    """The cipher here uses the checkers' frozen constants; the library's header must agree."""
    frozen = {
        "kCryptTableSeed": lib.CRYPT_SEED,
        "kCryptTableMultiplier": lib.CRYPT_MUL,
        "kCryptTableAddend": lib.CRYPT_ADD,
        "kCryptTableModulus": lib.CRYPT_MOD,
        "kKeyHashSeed1": lib.KEY_SEED1,
        "kKeyHashSeed2": lib.KEY_SEED2,
        "kCipherStart": lib.CIPHER_START,
        "kCipherKeyAddend": lib.CIPHER_ADDEND,
    }
    for name, value in frozen.items():
        got = c.get(name)
        shown = got if got is None else hex(got)
        check(got == value, "%s in format_constants.h is %s, frozen %#x" % (name, shown, value))


def bits_at(data, pos, count):
    value = 0
    for b in range(count):
        p = pos + b
        if data[p // 8] >> (p % 8) & 1:
            value |= 1 << b
    return value


def table_key(pkg, default):
    text = pkg["password_md5"]
    if not text:
        return default
    return sum(ord(ch) for ch in text) & M32


def check_package(blob, pkg):
    name = pkg["file"]
    off = pkg["header_offset"]
    h = parse_header(blob, off)
    check(h["magic"] == b"nzpk" and h["header_size"] == 172 and h["version"] == 0, name + ": header fields")
    check(md5(h["raw"][:156]) == h["md5_header"], name + ": header digest")
    rows = pkg["rows"]
    chunk = h["raw_chunk"]

    def stored_end(r):
        return r["offset"] + r["stored"] + (16 * ceil_div(r["stored"], chunk) if chunk else 0)

    data_end = max([HEADER_SIZE] + [stored_end(r) for r in rows if r["flags"] & EXISTS])
    check(h["het_pos"] == data_end, "%s: HET at %d, data end %d" % (name, h["het_pos"], data_end))

    # HET
    het_stored = blob[off + h["het_pos"]:off + h["het_pos"] + h["het_size"]]
    check(md5(het_stored) == h["md5_het"], name + ": HET digest")
    check(het_stored[:4] == b"HET\x1a" and struct.unpack_from("<I", het_stored, 4)[0] == 1, name + ": HET prefix")
    het_data_size = struct.unpack_from("<I", het_stored, 8)[0]
    check(len(het_stored) == het_data_size + 12, name + ": HET stored uncompressed")
    het = het_stored[:12] + decrypt(het_stored[12:], table_key(pkg, 0x27B6D05A))
    (tsize, maxf, slots, hbits, itotal, iextra, ibits, ibytes) = struct.unpack_from("<8I", het, 12)
    check(tsize == het_data_size, name + ": HET table size")
    check(maxf == pkg["max_files"], name + ": HET max file count")
    check(slots == maxf * 4 // 3, name + ": HET slot count")
    check(hbits == 64, name + ": HET hash bits")
    check(itotal == maxf.bit_length() and iextra == 0 and ibits == itotal, name + ": HET index bits")
    check(ibytes == ceil_div(itotal * slots, 8), name + ": HET index array bytes")
    check(tsize == 32 + slots + ibytes, name + ": HET size sum")
    tags = het[44:44 + slots]
    index = het[44 + slots:44 + slots + ibytes]
    for i, r in enumerate(rows):
        if not (r["flags"] & EXISTS) or r["hash"] == 0:
            continue
        h64 = r["hash"]
        tag = h64 >> 56
        slot = start = h64 % slots
        found = False
        while True:
            if tags[slot] == 0:
                break
            if tags[slot] == tag and bits_at(index, slot * itotal, itotal) == i:
                found = True
                break
            slot = (slot + 1) % slots
            if slot == start:
                break
        check(found, "%s: row %d not reachable by probing" % (name, i))

    het_end = h["het_pos"] + len(het_stored)
    het_dig = chunk_digests(het_stored, chunk)
    check(blob[off + het_end:off + het_end + len(het_dig)] == het_dig, name + ": HET raw-chunk digests")
    check(h["bet_pos"] == het_end + len(het_dig), name + ": BET follows the HET digests")

    # BET
    bet_stored = blob[off + h["bet_pos"]:off + h["bet_pos"] + h["bet_size"]]
    check(md5(bet_stored) == h["md5_bet"], name + ": BET digest")
    check(bet_stored[:4] == b"BET\x1a", name + ": BET prefix")
    bet = bet_stored[:12] + decrypt(bet_stored[12:], table_key(pkg, 0x5D12E9F4))
    f = struct.unpack_from("<21I", bet, 12)
    (tsize, count, ebits, p_off, p_size, p_stored, p_flags, p_unk, p_md5, c_off, c_size, c_stored,
     c_flags, c_md5, c_unk, nh_bits, nh_extra, nh_used, nh_bytes, p_parent, c_parent) = f
    check(tsize == struct.unpack_from("<I", bet, 8)[0] == len(bet) - 12, name + ": BET sizes")
    check(count == len(rows), name + ": BET entry count")
    check(c_off == max([0] + [r["offset"] for r in rows]).bit_length(), name + ": offset width")
    check(c_size == max([0] + [r["size"] for r in rows]).bit_length(), name + ": file size width")
    check(c_stored == max([0] + [r["stored"] for r in rows]).bit_length(), name + ": stored size width")
    check((c_flags, c_md5, c_unk, c_parent) == (32, 128, 0, 64), name + ": fixed widths")
    check(p_off == 0 and p_size == c_off and p_stored == p_size + c_size and p_flags == p_stored + c_stored,
          name + ": cumulative positions")
    check(p_unk == p_md5 == p_flags + 32 and p_parent == p_flags + 160 and ebits == p_parent + 64,
          name + ": md5, parent and entry bits")
    check(nh_bits == 56 and nh_extra == 0 and nh_used == 56 and nh_bytes == ceil_div(56 * count, 8),
          name + ": name hash array fields")
    row_bytes = ceil_div(ebits * count, 8)
    check(tsize == 84 + row_bytes + nh_bytes, name + ": BET size sum")
    row_array = bet[96:96 + row_bytes]
    hash_array = bet[96 + row_bytes:96 + row_bytes + nh_bytes]
    for i, r in enumerate(rows):
        base = i * ebits
        got = {
            "offset": bits_at(row_array, base + p_off, c_off),
            "size": bits_at(row_array, base + p_size, c_size),
            "stored": bits_at(row_array, base + p_stored, c_stored),
            "flags": bits_at(row_array, base + p_flags, 32),
            "md5": bits_at(row_array, base + p_md5, 128).to_bytes(16, "little").hex(),
            "parent": bits_at(row_array, base + p_parent, 64),
        }
        for key, value in got.items():
            check(value == r[key], "%s: row %d %s %r != %r" % (name, i, key, value, r[key]))
        check(bits_at(hash_array, i * 56, 56) == r["hash"] & ((1 << 56) - 1), "%s: row %d name hash" % (name, i))

    bet_end = h["bet_pos"] + len(bet_stored)
    bet_dig = chunk_digests(bet_stored, chunk)
    check(blob[off + bet_end:off + bet_end + len(bet_dig)] == bet_dig, name + ": BET raw-chunk digests")

    # Zero fill, piece table, bitmap (absolute positions).
    check_tail(checks, blob, h, off + bet_end + len(bet_dig), name)


def main():
    gen = sys.argv[1] if len(sys.argv) > 1 else ""
    if not gen or not os.path.exists(gen):
        print("generator not built; nothing to check")
        return 0
    check_constants(constants())
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([gen, out], check=True)
        manifest = json.load(open(os.path.join(out, "het_bet_manifest.json")))
        check(len(manifest) == 3, "three packages")
        for pkg in manifest:
            blob = open(os.path.join(out, pkg["file"]), "rb").read()
            check_package(blob, pkg)
        keyed = [p for p in manifest if p["password_md5"]]
        check(len(keyed) == 1 and keyed[0]["password_md5"] == hashlib.md5(b"open sesame").hexdigest(),
              "password digest text")
    if checks.failures:
        print("%d failure(s)" % len(checks.failures))
        return 1
    print("all table checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
