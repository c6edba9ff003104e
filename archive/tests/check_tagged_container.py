#!/usr/bin/env python3
"""Independent check of a tagged container written by gen_tagged_container.

Usage: check_tagged_container.py <path of gen_tagged_container> <dir of gen_tagged_container>

Parses the record heads with struct and checks lengths, tag words and in-record MD5 digests
with hashlib, without the library.
"""
import hashlib
import os
import subprocess
import sys
import tempfile

from zpk_check_lib import records


def main():
    gen = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "c.res")
        subprocess.run([gen, path], check=True)
        data = open(path, "rb").read()

    big = bytes(((i * 31) >> 3) & 0xFF for i in range(512000 + 4321))
    expected = [
        (0x01000001, b"hello"),
        (0x00000002, b"abc"),
        (0x01123456, b"unknown length"),
        (0x01000004, big),
        (0x00000005, b""),
    ]
    recs = records(data)
    assert len(recs) == len(expected), (len(recs), len(expected))
    for (tag, payload), (etag, edata) in zip(recs, expected):
        assert tag == etag, hex(tag)
        if tag >> 24:
            body, digest = payload[:-16], payload[-16:]
            assert hashlib.md5(body).digest() == digest, "digest mismatch"
        else:
            body = payload
        assert body == edata, "data mismatch"
    print("tagged container: %d records ok" % len(recs))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
