#!/usr/bin/env python3
"""Independent check of the sector codec with Python's zlib, bz2 and lzma.

Usage: check_codec.py <path of gen_codec> <dir of gen_codec>

1. gen_codec writes blocks for the masks 0x02, 0x10, 0x12 and 0x20; each is decoded here
   from its method byte (0x12: bzip2 first, then zlib; 0x20: the 14-byte header, read as an
   .lzma "alone" header behind its 0 byte and, separately, as raw LZMA1 from its properties).
2. Blocks written here (zlib at every window size and several levels, bzip2, bzip2 around
   zlib, LZMA with an end marker and other lc/lp/pb) are decoded by gen_codec.
"""
import bz2
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from zpk_check_lib import Checks, decode_block

checks = Checks()
check = checks.check


def decode_here(block, plain_len, mask, what):
    """Checks the block's form for its method byte, then decodes it with the shared decoder
    (an LZMA block also as raw LZMA1 from its properties, which must agree)."""
    if len(block) == plain_len:
        return block  # stored as it is
    method = block[0]
    body = block[1:]
    check(method != 0 and method & ~mask == 0, f"{what}: method byte {method:#x} within mask")
    raw = None
    if method == 0x02:
        check(body[0] & 0x0F == 8 and ((body[0] << 8) | body[1]) % 31 == 0, f"{what}: zlib header")
    elif method == 0x10:
        check(body[:3] == b"BZh", f"{what}: bzip2 signature")
    elif method == 0x20:
        check(len(body) > 14 and body[0] == 0, f"{what}: LZMA lead byte")
        props = body[1]
        dict_size, size = struct.unpack_from("<IQ", body, 2)
        lc, lp, pb = props % 9, (props // 9) % 5, props // 45
        check((lc, lp, pb) == (3, 0, 2), f"{what}: lc/lp/pb")
        want_dict = 4096
        while want_dict < plain_len and want_dict < (16 << 20):
            want_dict <<= 1
        check(dict_size == want_dict, f"{what}: dictionary {dict_size} for {plain_len} bytes")
        check(size == plain_len, f"{what}: size field")
        raw = lzma.LZMADecompressor(
            format=lzma.FORMAT_RAW,
            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp,
                      "pb": pb}]).decompress(body[14:], max_length=size)
    elif method != 0x12:
        check(False, f"{what}: unexpected method byte {method:#x}")
        return b""
    out = decode_block(block, plain_len)  # 0x20: read as an .lzma "alone" header behind its 0
    if raw is not None:
        check(raw == out, f"{what}: raw LZMA1 agrees with the alone decoder")
    return out


def check_generated(gen, tmp):
    subprocess.run([gen, "write", tmp], check=True)
    seen = set()
    for line in open(os.path.join(tmp, "manifest.txt")):
        mask, in_name, blk_name = line.split()
        mask = int(mask)
        plain = open(os.path.join(tmp, in_name), "rb").read()
        block = open(os.path.join(tmp, blk_name), "rb").read()
        what = blk_name
        check(len(block) <= len(plain), f"{what}: never longer than the input")
        if len(block) < len(plain):
            # Method byte + data: the data is at least 2 bytes shorter than the input.
            check(len(block) - 1 <= len(plain) - 2, f"{what}: gained at least 2 bytes")
            seen.add((mask, block[0]))
        try:
            out = decode_here(block, len(plain), mask, what)
        except Exception as e:  # noqa: BLE001 - report any decoder complaint
            check(False, f"{what}: Python decoder refused it: {e}")
            continue
        check(out == plain, f"{what}: decodes to the input")
        if in_name.startswith("random"):
            check(block == plain, f"{what}: random data is stored plain")
    for mask, method in [(0x02, 0x02), (0x10, 0x10), (0x12, 0x12), (0x12, 0x02), (0x20, 0x20)]:
        check((mask, method) in seen, f"some block of mask {mask:#x} has method byte {method:#x}")


def lzma_block(plain, lc=3, lp=0, pb=2, dict_size=1 << 16):
    # Raw LZMA1 from Python always ends with an end marker.
    filt = {"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}
    data = lzma.compress(plain, format=lzma.FORMAT_RAW, filters=[filt])
    props = (pb * 5 + lp) * 9 + lc
    return b"\x20\x00" + bytes([props]) + struct.pack("<IQ", dict_size, len(plain)) + data


def check_foreign(gen, tmp):
    plain = open(os.path.join(tmp, "text16384.in"), "rb").read()
    blocks = {}
    for wbits in range(9, 16):
        for level in (1, 6, 9):
            c = zlib.compressobj(level, zlib.DEFLATED, wbits)
            blocks[f"zlib_w{wbits}_l{level}"] = b"\x02" + c.compress(plain) + c.flush()
    for level in (1, 9):
        blocks[f"bz2_l{level}"] = b"\x10" + bz2.compress(plain, level)
    blocks["bz2_zlib"] = b"\x12" + bz2.compress(zlib.compress(plain, 9))
    blocks["lzma_eopm"] = lzma_block(plain)
    blocks["lzma_lc0_lp2_pb0"] = lzma_block(plain, lc=0, lp=2, pb=0)
    blocks["lzma_dict_4k"] = lzma_block(plain, dict_size=4096)
    alone = bytearray(lzma.compress(plain, format=lzma.FORMAT_ALONE))
    struct.pack_into("<Q", alone, 5, len(plain))  # the format stores the size
    blocks["lzma_alone_with_size"] = b"\x20\x00" + bytes(alone)

    out_path = os.path.join(tmp, "decoded.out")
    for name, block in blocks.items():
        path = os.path.join(tmp, name + ".blk")
        with open(path, "wb") as f:
            f.write(block)
        r = subprocess.run([gen, "decode", path, str(len(plain)), out_path],
                           capture_output=True, text=True)
        check(r.returncode == 0, f"{name}: library decodes it ({r.stdout.strip()})")
        if r.returncode == 0:
            check(open(out_path, "rb").read() == plain, f"{name}: library output is the input")

    # Damaged foreign blocks are refused with 1392, never decoded into something else.
    bad = {
        "zlib_truncated": blocks["zlib_w15_l6"][:-10],
        "bz2_truncated": blocks["bz2_l9"][:-10],
        "lzma_wrong_size": lzma_block(plain[:-1]),
    }
    for name, block in bad.items():
        path = os.path.join(tmp, name + ".blk")
        with open(path, "wb") as f:
            f.write(block)
        r = subprocess.run([gen, "decode", path, str(len(plain)), out_path],
                           capture_output=True, text=True)
        check(r.returncode == 1 and r.stdout.strip() == "error 1392",
              f"{name}: refused as corrupt ({r.returncode}, {r.stdout.strip()})")


def main():
    gen = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        check_generated(gen, tmp)
        check_foreign(gen, tmp)
    print(f"{checks.passed} passed, {len(checks.failures)} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
