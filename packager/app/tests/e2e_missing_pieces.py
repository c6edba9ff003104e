#!/usr/bin/env python3
"""End-to-end runs of verify on packages that lack data: pieces that were cleared (or never
fetched) are named as missing, pieces whose bytes changed as damaged, in Packager and nzpk alike,
and both still fail the run.

usage: e2e_missing_pieces.py <path of Packager> <path of nzpk>
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest

PACKAGER = None
NZPK = None

NAMES = ["f%d.bin" % i for i in range(1, 6)]


def run(program, *args, cwd):
    """Runs a program with no display; gives the exit code and what it printed."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run([program, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def bitmap(path):
    """The bitmap bytes, found through the header fields (position at 44, size at 76)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, = struct.unpack_from("<Q", data, 44)
    size, = struct.unpack_from("<Q", data, 76)
    return data[pos:pos + size]


class MissingPiecesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.d = cls.tmp.name
        os.makedirs(os.path.join(d, "a"))
        rng = random.Random(7)
        # Incompressible, several pieces each: every file has pieces of its own.
        for name in NAMES:
            with open(os.path.join(d, "a", name), "wb") as f:
                f.write(rng.randbytes(70000))
        code, out = run(PACKAGER, "new", "base.zpk", "a/", cwd=d)
        assert code == 0, out

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def copy(self, target):
        with open(self.path("base.zpk"), "rb") as f:
            data = f.read()
        with open(self.path(target), "wb") as f:
            f.write(data)

    def flip(self, target, name):
        """Changes one byte in the middle of the stored data of `name`."""
        code, head = run(NZPK, "head", target, cwd=self.d)
        self.assertEqual(code, 0)
        m = re.search(r"FileName\[%s\] size\[\d+\] compSize\[(\d+)\].* offset (\d+)"
                      % re.escape(name), head)
        self.assertIsNotNone(m, head)
        at = int(m.group(2)) + int(m.group(1)) // 2
        with open(self.path(target), "r+b") as f:
            f.seek(at)
            b = f.read(1)
            f.seek(at)
            f.write(bytes([b[0] ^ 0x55]))

    def clear_file(self, target, name):
        code, out = run(PACKAGER, "clearfile", target, name, cwd=self.d)
        self.assertEqual(code, 0, out)

    def test_a_cleared_file_is_missing_and_a_changed_one_damaged(self):
        self.copy("both.zpk")
        self.clear_file("both.zpk", "a\\f2.bin")
        self.flip("both.zpk", "a\\f4.bin")
        cleared = [i for i, b in enumerate(bitmap(self.path("both.zpk"))) if b == 0]
        self.assertTrue(cleared, "clearfile marks the file's pieces missing")

        code, out = run(PACKAGER, "verify", "both.zpk", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("[ERROR]:reason: error 1392: damaged data (1 of %d pieces damaged, %d "
                      "missing, 2 files)\n" % (len(bitmap(self.path("both.zpk"))), len(cleared)),
                      out)
        self.assertEqual(re.findall(r"\[ERROR\]:File:\[(.*?)\] (\w+) data in piece (\d+)\n", out),
                         [("a\\f2.bin", "missing", str(cleared[0])),
                          ("a\\f4.bin", "damaged", re.search(r"f4.bin\] damaged data in piece "
                                                             r"(\d+)", out).group(1))])

        # One file at a time says the same.
        code, out = run(PACKAGER, "verify", "both.zpk", "a\\f2.bin", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("[ERROR]:reason: error 1392: missing data (%d of %d pieces missing, 1 files)"
                      "\n[ERROR]:File:[a\\f2.bin] missing data in piece %d\n"
                      % (len(cleared), len(cleared), cleared[0]), out)
        self.assertNotIn("damaged", out)
        code, out = run(PACKAGER, "verify", "both.zpk", "a\\f4.bin", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertRegex(out, r"\[ERROR\]:reason: error 1392: damaged data \(1 of \d+ pieces, "
                         r"1 files\)\n\[ERROR\]:File:\[a\\f4.bin\] damaged data in piece \d+\n")

        code, out = run(NZPK, "verify", "both.zpk", cwd=self.d)
        self.assertEqual(code, 255, out)
        self.assertIn("File data missing:a\\f2.bin (piece %d)\n" % cleared[0], out)
        self.assertRegex(out, r"File failed verification:a\\f4.bin \(piece \d+\)\n")
        self.assertIn("Verification failed: 1 of %d pieces damaged, %d missing, 2 file(s)\n"
                      % (len(bitmap(self.path("both.zpk"))), len(cleared)), out)
        self.assertEqual(len(re.findall(r"^Piece \d+ failed verification$", out, re.M)), 1, out)
        # Verifying changed no mark: the cleared pieces are still missing.
        self.assertEqual([i for i, b in enumerate(bitmap(self.path("both.zpk"))) if b == 0],
                         cleared)

    def test_a_cleared_package_is_missing_data_not_damaged(self):
        self.copy("cleared.zpk")
        code, out = run(PACKAGER, "clear", "cleared.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        marks = bitmap(self.path("cleared.zpk"))
        self.assertEqual(set(marks), {0})
        for attempt in range(2):  # a second verify finds the same: no piece became "failed"
            code, out = run(PACKAGER, "verify", "cleared.zpk", cwd=self.d)
            self.assertEqual(code, 4, out)
            self.assertNotIn("damaged", out)
            self.assertRegex(out, r"\[ERROR\]:reason: error 1392: missing data \(\d+ of %d pieces "
                             r"missing, 5 files\)\n" % len(marks))
            self.assertEqual(re.findall(r"\[ERROR\]:File:\[(.*?)\] missing data in piece \d+\n",
                                        out), ["a\\" + n for n in NAMES])
            code, out = run(NZPK, "verify", "cleared.zpk", cwd=self.d)
            self.assertEqual(code, 255, out)
            self.assertNotIn("failed verification", out)
            self.assertRegex(out, r"Verification failed: \d+ of %d pieces missing, 5 file\(s\)\n"
                             % len(marks))
            self.assertEqual(len(re.findall(r"^File data missing:", out, re.M)), 5, out)
            self.assertEqual(bitmap(self.path("cleared.zpk")), marks)

    def test_a_sound_package_still_verifies(self):
        self.assertEqual(run(PACKAGER, "verify", "base.zpk", cwd=self.d),
                         (0, "[OVER]:verify action completed.\n"))
        code, out = run(NZPK, "verify", "base.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
