#!/usr/bin/env python3
"""End-to-end runs of Packager's setlist, getcplist, getprivlist and analyselist in fresh
folders: headers checked with hashlib and struct, report files read as bytes.

usage: e2e_reports.py <path of Packager> [<path of gen_parent_cycle>]
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, header

PIECE = 16384
CYCLE_GENERATOR = None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def tags(path):
    """(base tag, patched tag, header digest) of a package, and whether the digest fits."""
    h = header(path)
    return h[92:108], h[108:124], h[156:172], hashlib.md5(h[:156]).digest() == h[156:172]


def block_size(size):
    mib = 1024 * 1024
    for up_to, block in ((2 * mib, 32), (20 * mib, 64), (200 * mib, 128), (500 * mib, 512)):
        if size <= up_to:
            return block * 1024
    raise AssertionError("the test packages are small")


def cmd(*args, cwd):
    """Runs a command; gives its exit code and its output without the closing result line,
    which must match the code."""
    code, out = run(*args, cwd=cwd)
    action = [a for a in args if not a.startswith("-")][0]
    last = "[OVER]:%s action %s.\n" % (action, "completed" if code == 0 else "failed")
    assert out.endswith(last), (args, out)
    return code, out[:-len(last)]


class Reports(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def pack(self, name, files, *switches):
        folder = os.path.join(self.d, name[:-4] + ".d", "src")  # entries under "src\\"
        write_tree(folder, files)
        code, out = run("new", *switches, name, folder, cwd=self.d)
        self.assertEqual(code, 0, out)
        return os.path.join(self.d, name)

    def three(self):
        return [self.pack(n, {n + ".txt": n.encode() * 100, "same.bin": b"s" * 5000})
                for n in ("a.zpk", "b.zpk", "c.zpk")]

    def test_setlist_links_each_package_to_the_one_before(self):
        a, b, c = self.three()
        c_patched_before = tags(c)[1]
        code, out = cmd("setlist", "a.zpk b.zpk c.zpk", cwd=self.d)
        self.assertEqual((code, out), (0, ""))
        a_tags, b_tags, c_tags = tags(a), tags(b), tags(c)
        self.assertEqual(a_tags[1], bytes(16))
        self.assertEqual(b_tags[1], bytes(16))
        self.assertEqual(c_tags[1], c_patched_before)
        self.assertEqual(b_tags[0], a_tags[2])
        self.assertEqual(c_tags[0], b_tags[2])
        self.assertTrue(a_tags[3] and b_tags[3] and c_tags[3], "header digests fit the bytes")
        for package in (a, b, c):  # the pieces over the new headers were digested again
            code, out = run("verify", os.path.basename(package), cwd=self.d)
            self.assertEqual(code, 0, out)
        self.assertEqual(cmd("verifylist", "a.zpk b.zpk c.zpk", cwd=self.d),
                         (0, "[ERROR]:verify success!\n"))
        self.assertEqual(cmd("verifylist", "b.zpk a.zpk c.zpk", cwd=self.d),
                         (4, "[ERROR]:verify failed!\n"))

    def test_setlist_of_one_package_changes_nothing(self):
        a = self.three()[0]
        before = read_bytes(a)
        self.assertEqual(cmd("setlist", "-showprogress", "a.zpk", cwd=self.d), (0, ""))
        self.assertEqual(read_bytes(a), before)

    def test_setlist_reports_content_repeated_from_the_first_package(self):
        a, b, c = self.three()
        code, out = cmd("setlist", "-showprogress", "a.zpk b.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "[WARNING]:repeating file src\\same.bin find in archive %s "
                              "...... file:src\\same.bin \n" % b)

    def test_setlist_refuses_a_damaged_or_unresolvable_list(self):
        a, b, c = self.three()
        self.assertEqual(run("clear", "a.zpk", cwd=self.d)[0], 0)
        before = read_bytes(b)
        self.assertEqual(cmd("setlist", "a.zpk b.zpk", cwd=self.d),
                         (4, "[ERROR]:Packager %s has damaged! \n" % a))
        self.assertEqual(read_bytes(b), before)
        self.assertEqual(cmd("setlist", "b.zpk missing.zpk", cwd=self.d),
                         (4, "[ERROR]:Baselist resolving failed!\n"))

    def chain(self):
        """base.zpk (zlib) and its patch p1.zpk (a file stored as it is, one changed)."""
        text = b"compressible text\n" * 2000
        base = self.pack("base.zpk", {"z.txt": text, "d/old.txt": text}, "-zip=zlib")
        write_tree(os.path.join(self.d, "u"), {"u.txt": text})
        code, out = run("add", "-zip=unzip", "base.zpk", "u/u.txt", cwd=self.d)
        self.assertEqual(code, 0, out)
        write_tree(os.path.join(self.d, "v2", "src"), {"z.txt": text, "d/old.txt": text + b"!"})
        code, out = run("patch", "base.zpk", "v2/src", "p1.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        return base, os.path.join(self.d, "p1.zpk")

    def test_getcplist_writes_digests_and_compression_marks(self):
        base, p1 = self.chain()
        code, out = cmd("getcplist", "base.zpk p1.zpk", "cp.lst", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertTrue(out.endswith("[ERROR]:generate success!\n"), out)
        text = read_bytes(os.path.join(self.d, "cp.lst")).decode()
        head = "[archivelist]\r\n1=%s\r\n2=%s\r\n\r\n[cpmark]\r\n" % (
            tags(base)[2].hex(), tags(p1)[2].hex())
        self.assertTrue(text.startswith(head), text)
        marks = dict(line.split("=") for line in text[len(head):].split("\r\n") if line)
        self.assertEqual(marks.get("src\\z.txt"), "2", marks)
        self.assertEqual(marks.get("u.txt"), "0", marks)

    def test_getcplist_takes_any_set_of_packages(self):
        """Unlike the chain commands, the report opens a patch of another base too."""
        self.chain()
        self.pack("other.zpk", {"o.txt": b"other"})
        write_tree(os.path.join(self.d, "v3", "src"), {"o.txt": b"changed"})
        self.assertEqual(run("patch", "other.zpk", "v3/src", "foreign.zpk", cwd=self.d)[0], 0)
        code, out = cmd("getcplist", "base.zpk foreign.zpk", "cp.lst", cwd=self.d)
        self.assertEqual(code, 0, out)
        text = read_bytes(os.path.join(self.d, "cp.lst")).decode()
        self.assertIn("\r\nsrc\\o.txt=", text)

    def test_getcplist_keeps_an_existing_list_unless_told(self):
        self.chain()
        listing = os.path.join(self.d, "cp.lst")
        with open(listing, "wb") as f:
            f.write(b"old")
        self.assertEqual(cmd("getcplist", "base.zpk", "cp.lst", cwd=self.d),
                         (4, "[ERROR]:list file exist: cp.lst\n"))
        self.assertEqual(read_bytes(listing), b"old")
        code, out = cmd("getcplist", "-createalways", "base.zpk", "cp.lst", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertTrue(read_bytes(listing).startswith(b"[archivelist]\r\n1="))

    def test_getcplist_says_why_its_list_cannot_be_written(self):
        # The system's line stays as it is; the reason follows in words, as for every failure.
        self.chain()
        with open(os.path.join(self.d, "afile"), "wb") as f:
            f.write(b"a file, not a folder")
        for target, reason in (("nodir/cp.lst", "error 2: not found"),
                               ("afile/cp.lst", "error 3: folder not found")):
            with self.subTest(target=target):
                code, out = cmd("getcplist", "base.zpk p1.zpk", target, cwd=self.d)
                self.assertEqual(code, 4, out)
                number = reason.split(":")[0].split()[1]
                self.assertTrue(out.endswith("[ERROR]:openfile err:%s !\n[ERROR]:reason: %s\n"
                                             % (number, reason)), out)
                self.assertFalse(os.path.exists(os.path.join(self.d, "nodir")))
        self.assertEqual(read_bytes(os.path.join(self.d, "afile")), b"a file, not a folder")

    def test_getcplist_refuses_a_damaged_chain(self):
        self.chain()
        self.assertEqual(run("clear", "p1.zpk", cwd=self.d)[0], 0)
        self.assertEqual(cmd("getcplist", "base.zpk p1.zpk", "cp.lst", cwd=self.d),
                         (4, "[ERROR]:package damaged!\n"))

    def test_getprivlist_writes_block_ranges_per_package(self):
        base, p1 = self.chain()
        base_digest, p1_digest = tags(base)[2].hex(), tags(p1)[2].hex()
        with open(os.path.join(self.d, "priv.txt"), "w") as f:
            f.write("u.txt|%s|3\nsrc\\d\\old.txt|%s|7\n" % (base_digest, p1_digest))
        code, out = cmd("getprivlist", "priv.txt", "base.zpk p1.zpk", cwd=self.d)
        self.assertEqual((code, out), (0, ""))
        for package, digest, priority in ((base, base_digest, 3), (p1, p1_digest, 7)):
            lines = read_bytes(os.path.join(self.d, digest)).decode().split("\r\n")
            self.assertEqual(lines[0], digest)
            ranges = [tuple(int(x) for x in line.split("|")) for line in lines[1:] if line]
            size = os.path.getsize(package)
            block = block_size(size)
            self.assertEqual(ranges[0][0], 0)
            self.assertEqual(ranges[-1][1], size)
            for (start, end, _), (next_start, _, _) in zip(ranges, ranges[1:]):
                self.assertEqual(end, next_start)
            for start, end, _ in ranges:
                self.assertEqual(start % block, 0)
            self.assertIn(priority, [r[2] for r in ranges])
            self.assertTrue(all(r[2] in (priority, 65534) for r in ranges))

    def test_getprivlist_refuses_a_digest_of_no_package(self):
        self.chain()
        with open(os.path.join(self.d, "priv.txt"), "w") as f:
            f.write("src\\z.txt|%s|1\n" % ("0" * 32))
        self.assertEqual(cmd("getprivlist", "priv.txt", "base.zpk p1.zpk", cwd=self.d),
                         (4, "[ERROR]:GenerateRangeList failed!2\n"))

    def test_getcplist_ends_over_a_folder_cycle_between_packages(self):
        """p1 and p2 each open on their own; chained, their folders name each other as parent."""
        if not CYCLE_GENERATOR:
            self.skipTest("no generator of crafted packages given")
        subprocess.run([CYCLE_GENERATOR, self.d], check=True, timeout=60)
        code, out = cmd("getcplist", "p1.zpk p2.zpk", "cp.lst", cwd=self.d)
        self.assertEqual(code, 0, out[-300:])
        marks = read_bytes(os.path.join(self.d, "cp.lst")).decode().split("[cpmark]\r\n")[1]
        self.assertEqual(sorted(marks.split("\r\n")), ["", "(listfile)=0", "x\\a=0", "y\\b=0"])

    def test_analyselist_names_files_held_by_several_packages(self):
        a = self.pack("a.zpk", {"only_a.txt": b"a"})
        b = self.pack("b.zpk", {"data/x.txt": b"b", "b.txt": b"b"})
        c = self.pack("c.zpk", {"data/x.txt": b"c"})
        code, out = cmd("analyselist", "names.txt", "a.zpk b.zpk c.zpk", cwd=self.d)
        self.assertEqual((code, out), (0, ""))
        self.assertEqual(read_bytes(os.path.join(self.d, "names.txt")),
                         ("src\\data\\x.txt   %s|%s\r\n" % (b, c)).encode())


if __name__ == "__main__":
    e2e_support.PACKAGER = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        CYCLE_GENERATOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
