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
import struct
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def header(data):
    fields = {}
    fields["magic"] = data[0:4]
    (fields["ArchieveSize"],) = struct.unpack_from("<Q", data, 12)
    (fields["MD5TablePos64"],) = struct.unpack_from("<Q", data, 36)
    (fields["BitmapPos64"],) = struct.unpack_from("<Q", data, 44)
    (fields["MD5TableSize64"],) = struct.unpack_from("<Q", data, 68)
    (fields["BitmapSize64"],) = struct.unpack_from("<Q", data, 76)
    (fields["dwMD5PieceSize"],) = struct.unpack_from("<I", data, 84)
    fields["base_tag"] = data[92:108]
    fields["patched_tag"] = data[108:124]
    fields["header_md5"] = data[156:172]
    return fields


def version_tag(data):
    h = header(data)
    return h["patched_tag"] if any(h["patched_tag"]) else h["header_md5"]


def check_package(name, data):
    h = header(data)
    check(h["magic"] == b"nzpk", name + ": signature")
    check(hashlib.md5(data[0:156]).digest() == h["header_md5"], name + ": header digest")
    piece = h["dwMD5PieceSize"]
    size = h["ArchieveSize"]
    check(piece > 0, name + ": piece size")
    if piece == 0:
        return
    count = (size + piece - 1) // piece
    table = data[h["MD5TablePos64"]:h["MD5TablePos64"] + h["MD5TableSize64"]]
    check(len(table) == (count + 1) * 16, name + ": piece table size")
    check(hashlib.md5(table[:-16]).digest() == table[-16:], name + ": digest of digests")
    for i in range(count):
        chunk = data[i * piece:min((i + 1) * piece, size)]
        if hashlib.md5(chunk).digest() != table[i * 16:(i + 1) * 16]:
            failures.append("%s: piece %d digest" % (name, i))
    bitmap = data[h["BitmapPos64"]:h["BitmapPos64"] + h["BitmapSize64"]]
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
        check(not any(header(files["base"])["patched_tag"]), "base has no patched tag")
        check(header(files["patch"])["base_tag"] == version_tag(files["base"]),
              "patch base tag is the base's version tag")
        check(header(files["patch"])["patched_tag"] == version_tag(files["full"]),
              "patch patched tag is the newer package's version tag")
        check(version_tag(files["patch"]) == version_tag(files["full"]),
              "patch version tag")
        check(not any(header(files["copy"])["base_tag"]), "a copy is no patch")
        check(len(files["patch"]) < len(files["full"]), "the patch holds less than the full package")
    if failures:
        for f in failures:
            print("FAIL:", f)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
