#!/usr/bin/env python3
"""End-to-end runs of Packager's clearing commands (clear, clear with a keep list, clearfile of a
folder): the cleared data is given back to the file system as holes where it can punch them,
and the package reads byte for byte as the zeros written without holes (ZPK_PUNCH_HOLES=0).

usage: e2e_clear_holes.py <path of Packager>
"""
import ctypes
import hashlib
import os
import random
import shutil
import struct
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run

def can_punch_holes(folder):
    """Whether the file system of `folder` gives blocks back through fallocate's hole punching."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
    fd, path = tempfile.mkstemp(dir=folder)
    try:
        os.write(fd, b"x" * (1 << 20))
        os.fsync(fd)
        # FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE
        return libc.fallocate(fd, 3, 0, 1 << 20) == 0 and os.fstat(fd).st_blocks < 1024
    finally:
        os.close(fd)
        os.remove(path)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def bitmap(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack_from("<4sIHHQQQQQQQQQ", data)
    pos, size = fields[8], fields[12]  # BitmapPos64, BitmapSize64
    return data[pos:pos + size]


class ClearGivesBlocksBack(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        if not can_punch_holes(self.d):
            self.skipTest("the file system here cannot punch holes")
        # Incompressible data is stored as it is, so its blocks are really held on disk.
        rng = random.Random(31)
        e2e_support.write_tree(os.path.join(self.d, "src"), {
            "big/r1.bin": rng.randbytes(900000), "big/r2.bin": rng.randbytes(900000),
            "keep/k.bin": rng.randbytes(500000), "keep/note.txt": b"kept\n" * 50})
        self.assertEqual(run("new", "t.zpk", "src", cwd=self.d)[0], 0)
        with open(os.path.join(self.d, "keep.lst"), "w") as f:
            f.write("src/keep/k.bin\n")

    def tearDown(self):
        self.tmp.cleanup()

    def cleared(self, args, name, punch):
        """Clears a full copy of t.zpk named `name` with `args` (P standing for it)."""
        path = os.path.join(self.d, name)
        shutil.copy(os.path.join(self.d, "t.zpk"), path)  # a full copy: every block held
        env = os.environ.get("ZPK_PUNCH_HOLES")
        if not punch:
            os.environ["ZPK_PUNCH_HOLES"] = "0"
        try:
            code, out = run(*[name if a == "P" else a for a in args], cwd=self.d)
        finally:
            os.environ.pop("ZPK_PUNCH_HOLES", None)
            if env is not None:
                os.environ["ZPK_PUNCH_HOLES"] = env
        self.assertEqual(code, 0, (args, out))
        return path

    def test_each_clear_punches_holes_that_read_as_the_zeros(self):
        # (command, bytes given back at the least: the files below big/ hold 1.8 MB)
        cases = ((["clear", "P"], 2100000),
                 (["clear", "P", "@keep.lst"], 1700000),
                 (["clearfile", "P", "src\\big"], 1700000))
        size = os.path.getsize(os.path.join(self.d, "t.zpk"))
        for i, (args, least) in enumerate(cases):
            holes = self.cleared(args, "h%d.zpk" % i, True)
            zeros = self.cleared(args, "z%d.zpk" % i, False)
            self.assertEqual(os.path.getsize(holes), size, args)
            self.assertEqual(sha256(holes), sha256(zeros), args)
            self.assertIn(0, bitmap(holes), args)  # pieces marked missing, as with zeros
            given_back = (os.stat(zeros).st_blocks - os.stat(holes).st_blocks) * 512
            self.assertGreater(given_back, least, args)
        # What was kept still reads and verifies.
        os.mkdir(os.path.join(self.d, "o"))
        self.assertEqual(run("get", "h1.zpk", "src\\keep\\k.bin", "o", cwd=self.d)[0], 0)
        with open(os.path.join(self.d, "src", "keep", "k.bin"), "rb") as a, \
                open(os.path.join(self.d, "o", "k.bin"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(run("verify", "h2.zpk", "src\\keep\\k.bin", cwd=self.d)[0], 0)


if __name__ == "__main__":
    PACKAGER = os.path.abspath(sys.argv.pop(1))
    e2e_support.PACKAGER = PACKAGER
    unittest.main()
