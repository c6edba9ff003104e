#!/usr/bin/env python3
"""Independent check of the package manager's digest texts, written by gen_packager_digest.

The digest text of each chain number must be hashlib's MD5 of that package file's header bytes
0..155, as lowercase hexadecimal (so an upper-case text can never match it), the chain numbers
must run base first in the order the patches were attached, and the number after the last
must not be answered.
"""
import hashlib
import subprocess
import sys
import tempfile

from zpk_check_lib import Checks

checks = Checks()
check = checks.check


def main():
    gen = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run([gen, tmp], check=True, capture_output=True, text=True).stdout
        lines = out.splitlines()
        check(len(lines) == 4, "three packages and the line past them")
        if len(lines) != 4:
            sys.exit(1)
        for number, (line, name) in enumerate(zip(lines, ("base", "p1", "p2"))):
            fields = line.split(" ")
            check(fields[0] == str(number), "%s: chain number %s" % (name, fields[0]))
            check(fields[1].endswith("/" + name + ".zpk"), "%s: chain order" % name)
            with open(fields[1], "rb") as f:
                header = f.read(172)
            expected = hashlib.md5(header[:156]).hexdigest()
            check(fields[2] == expected, "%s: digest text %s, hashlib %s" % (name, fields[2], expected))
            check(all(c in "0123456789abcdef" for c in fields[2]), "%s: lower-case digits" % name)
        check(lines[3] == "past 0", "the number past the chain is not answered")
    if checks.failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
