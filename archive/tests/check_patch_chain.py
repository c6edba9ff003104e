#!/usr/bin/env python3
"""Independent check of patch and copy packages written by gen_patch_chain.

Reads the headers with struct and hashlib only: the patch's base tag must be the base
package's version tag and its patched tag the newer package's version tag (a version tag is
MD5_PatchedTag when non-zero, else the MD5 of header bytes 0..155); every piece of the patch
and of the chain copy must match its MD5 piece table entry, the table's final digest must
cover the entries, and the bitmap must mark every piece verified.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

from zpk_check_lib import Checks, parse_header as header

checks = Checks()
check = checks.check


def version_tag(data):
    h = header(data)
    return h["patched"] if any(h["patched"]) else h["md5_header"]


def check_package(name, data):
    h = header(data)
    check(h["magic"] == b"nzpk", name + ": signature")
    check(hashlib.md5(data[0:156]).digest() == h["md5_header"], name + ": header digest")
    piece = h["piece_size"]
    size = h["archive_size"]
    check(piece > 0, name + ": piece size")
    if piece == 0:
        return
    count = (size + piece - 1) // piece
    table = data[h["md5_pos"]:h["md5_pos"] + h["md5_size"]]
    check(len(table) == (count + 1) * 16, name + ": piece table size")
    check(hashlib.md5(table[:-16]).digest() == table[-16:], name + ": digest of digests")
    for i in range(count):
        chunk = data[i * piece:min((i + 1) * piece, size)]
        if hashlib.md5(chunk).digest() != table[i * 16:(i + 1) * 16]:
            checks.fail("%s: piece %d digest" % (name, i))
    bitmap = data[h["bitmap_pos"]:h["bitmap_pos"] + h["bitmap_size"]]
    check(len(bitmap) == count and all(b == 1 for b in bitmap), name + ": bitmap all verified")


def main():
    gen = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([gen, tmp], check=True)
        files = {}
        for n in ("base", "full", "patch", "copy"):
            with open(os.path.join(tmp, n + ".zpk"), "rb") as f:
                files[n] = f.read()
        for n, data in files.items():
            check_package(n, data)
        check(not any(header(files["base"])["patched"]), "base has no patched tag")
        check(header(files["patch"])["patch_base"] == version_tag(files["base"]),
              "patch base tag is the base's version tag")
        check(header(files["patch"])["patched"] == version_tag(files["full"]),
              "patch patched tag is the newer package's version tag")
        check(version_tag(files["patch"]) == version_tag(files["full"]),
              "patch version tag")
        check(not any(header(files["copy"])["patch_base"]), "a copy is no patch")
        check(len(files["patch"]) < len(files["full"]), "the patch holds less than the full package")
    if checks.failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
