#!/usr/bin/env python3
"""End-to-end runs of Packager's package commands (new, add, get, clear, verify, the entry
counts, del, encrypt, decrypt, isencrypt, backup, extractbackup) in fresh folders, checking
messages, exit codes and the bytes on disk.

usage: e2e_commands.py <path of Packager> <path of nzpk> <path of nzpk_e2e_tool>
"""
import filecmp
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run

PACKAGER = None
NZPK = None
TOOL = None  # nzpk_e2e_tool
PIECE = 16384


def read_header(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack("<4sIHHQQQQQQQQQII16s16s16s16s16s", data[:172])
    names = ("magic", "header_size", "version", "sector_shift", "archive_size", "bet_pos",
             "het_pos", "md5_table_pos", "bitmap_pos", "het_size", "bet_size", "md5_table_size",
             "bitmap_size", "piece_size", "raw_chunk_size", "patch_base_tag", "patched_tag",
             "md5_bet", "md5_het", "md5_header")
    return data, dict(zip(names, fields))


def check_package(test, path, bitmap_value):
    """Header digest, stored table digests, piece table and a bitmap of one value."""
    data, h = read_header(path)
    test.assertEqual(h["magic"], b"nzpk")
    test.assertEqual(hashlib.md5(data[:156]).digest(), h["md5_header"])
    for table in ("het", "bet"):
        pos, size = h[table + "_pos"], h[table + "_size"]
        test.assertEqual(hashlib.md5(data[pos:pos + size]).digest(), h["md5_" + table], table)
    pieces = (h["archive_size"] + PIECE - 1) // PIECE
    table = data[h["md5_table_pos"]:h["md5_table_pos"] + h["md5_table_size"]]
    test.assertEqual(len(table), (pieces + 1) * 16)
    test.assertEqual(hashlib.md5(table[:-16]).digest(), table[-16:])
    if bitmap_value == 1:
        for i in range(pieces):
            piece = data[i * PIECE:min((i + 1) * PIECE, h["archive_size"])]
            test.assertEqual(hashlib.md5(piece).digest(), table[i * 16:i * 16 + 16], i)
    bitmap = data[h["bitmap_pos"]:h["bitmap_pos"] + h["bitmap_size"]]
    test.assertEqual(bitmap, bytes([bitmap_value]) * pieces)
    return data, h


def make_source(root):
    os.makedirs(os.path.join(root, "a", "deep", "er"))
    os.makedirs(os.path.join(root, "sub"))
    os.makedirs(os.path.join(root, "Src2"))
    os.makedirs(os.path.join(root, "with blank"))
    files = {"a/b.txt": b"bee\n" * 100, "a/deep/er/n.txt": b"nested",
             "sub/c.bin": bytes(range(256)) * 20480, "Src2/Upper.TXT": b"caps",
             "with blank/é ü.txt": "non-ascii".encode(), "empty": b""}
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


class PackAndGet(unittest.TestCase):
    def test_new_then_get_gives_the_tree_back_but_the_empty_file(self):
        with tempfile.TemporaryDirectory() as d:
            make_source(os.path.join(d, "src"))
            self.assertEqual(run("new", "t.zpk", "src", cwd=d), (0, "[OVER]:new action completed.\n"))
            check_package(self, os.path.join(d, "t.zpk"), 1)
            os.mkdir(os.path.join(d, "out"))
            self.assertEqual(run("get", "t.zpk", "*", "out", cwd=d)[0], 0)
            cmp = filecmp.dircmp(os.path.join(d, "src"), os.path.join(d, "out", "src"))
            self.assertEqual(cmp.left_only, ["empty"])
            p = subprocess.run(["diff", "-r", "src", "out/src"], cwd=d, stdout=subprocess.PIPE)
            self.assertEqual(p.stdout.decode(), "Only in src: empty\n")
            # A package that exists is left alone without -createalways.
            with open(os.path.join(d, "t.zpk"), "rb") as f:
                before = f.read()
            code, out = run("new", "t.zpk", "src", cwd=d)
            self.assertEqual(code, 4)
            self.assertIn("[ERROR]:Package file exist: %s/t.zpk\n" % d, out)
            with open(os.path.join(d, "t.zpk"), "rb") as f:
                self.assertEqual(f.read(), before)
            # A name the package lacks fails with the name.
            code, out = run("get", "t.zpk", "nothing\\here.txt", "out", cwd=d)
            self.assertEqual(code, 4)
            self.assertIn("[ERROR]:extract package file fail: nothing\\here.txt\n", out)

    def test_files_a_pack_rule_stores_as_one_unit_read_back_everywhere(self):
        # A rule of Packager.ini may store files as one unit (flag 0x01000000): nzpk list, which
        # reads every file on the workers, reads them as extraction does.
        with tempfile.TemporaryDirectory() as d:
            make_source(os.path.join(d, "src"))
            with open(os.path.join(d, "Packager.ini"), "w") as f:
                f.write("[PackOptions]\n*=%d:2\n" % (0x01000000 | 0x200))
            self.assertEqual(run("new", "t.zpk", "src", cwd=d)[0], 0)
            p = subprocess.run([NZPK, "list", os.path.join(d, "t.zpk")], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            out = p.stdout.decode()
            self.assertEqual(p.returncode, 0, out)
            self.assertNotIn("Failed to read", out)
            self.assertIn("src\\sub\\c.bin\t%d\n" % (256 * 20480), out)
            os.mkdir(os.path.join(d, "out"))
            self.assertEqual(run("get", "t.zpk", "*", "out", cwd=d)[0], 0)
            with open(os.path.join(d, "out", "src", "sub", "c.bin"), "rb") as f:
                self.assertEqual(f.read(), bytes(range(256)) * 20480)

    def test_add_diroff_and_virpath(self):
        with tempfile.TemporaryDirectory() as d:
            make_source(os.path.join(d, "src"))
            with open(os.path.join(d, "src", ".hidden"), "w") as f:
                f.write("h")
            self.assertEqual(run("new", "t.zpk", cwd=d)[0], 0)
            code, out = run("add", "-diroff", "-virpath=v/w", "t.zpk", "src", cwd=d)
            self.assertEqual(code, 0, out)
            os.mkdir(os.path.join(d, "o"))
            self.assertEqual(run("get", "t.zpk", "v\\w\\*", "o", cwd=d)[0], 0)
            self.assertEqual(sorted(os.listdir(os.path.join(d, "o", "w"))),
                             ["Src2", "a", "sub", "with blank"])

    def test_case_twins_are_named_left_out_and_fail_the_command(self):
        src = "/usr/include/linux/netfilter"
        if not os.path.isdir(src):
            self.skipTest("no " + src)
        with tempfile.TemporaryDirectory() as d:
            nf = os.path.join(d, "nf")
            shutil.copytree(src, nf, symlinks=True)
            seen, twins = {}, []
            for name in sorted(os.listdir(nf)):
                if name.lower() in seen:
                    twins.append((name, seen[name.lower()]))
                else:
                    seen[name.lower()] = name
            self.assertTrue(twins)
            code, out = run("new", "n.zpk", "nf", cwd=d)
            self.assertEqual(code, 4, out)
            for later, first in twins:
                line = [l for l in out.splitlines() if ("nf/" + later + "]") in l]
                self.assertEqual(len(line), 1, later)
                self.assertTrue(line[0].startswith("[ERROR]:File:["), line)
                self.assertIn("nf\\" + first, line[0])
            os.mkdir(os.path.join(d, "o"))
            self.assertEqual(run("get", "n.zpk", "*", "o", cwd=d)[0], 0)
            left_out = {t[0] for t in twins}
            for name in os.listdir(nf):
                if os.path.isdir(os.path.join(nf, name)):
                    continue
                if name in left_out:
                    self.assertFalse(os.path.exists(os.path.join(d, "o", "nf", name)))
                else:
                    self.assertTrue(filecmp.cmp(os.path.join(nf, name),
                                                os.path.join(d, "o", "nf", name), shallow=False))

    def test_a_priority_list_writes_its_ranges_and_a_climbing_line_stops_it(self):
        with tempfile.TemporaryDirectory() as d:
            make_source(os.path.join(d, "src"))
            lst = os.path.join(d, "src", "files.lst")
            with open(lst, "wb") as f:
                f.write(b"\xef\xbb\xbf5?a\\b.txt\r\n0?sub\\c.bin\r\n")
            code, out = run("new", "l.zpk", "@src/files.lst", cwd=d)
            self.assertEqual(code, 0, out)
            with open(os.path.join(d, "l_priority.txt"), "rb") as f:
                text = f.read()
            lines = text.split(b"\r\n")
            self.assertEqual(lines[-1], b"")
            self.assertEqual(len(lines), 3, text)
            ranges = [(int(l.split(b"-")[0]), int(l.split(b"-")[1].split(b":")[0]),
                       int(l.split(b":")[1])) for l in lines[:2]]
            self.assertEqual([r[2] for r in ranges], [5, 0])
            self.assertEqual(ranges[0][0], PIECE)
            self.assertEqual(ranges[0][1], ranges[1][0])
            for start, _, _ in ranges:
                self.assertEqual(start % PIECE, 0)
            self.assertLessEqual(ranges[1][1], os.path.getsize(os.path.join(d, "l.zpk")))
            os.mkdir(os.path.join(d, "o"))
            self.assertEqual(run("get", "l.zpk", "a\\b.txt", "o", cwd=d)[0], 0)
            self.assertTrue(os.path.exists(os.path.join(d, "o", "b.txt")))
            with open(lst, "ab") as f:
                f.write(b"5?..\\..\\x\r\n")
            code, out = run("new", "m.zpk", "@src/files.lst", cwd=d)
            self.assertEqual(code, 4)
            self.assertIn("[ERROR]:Read list file fail: %s: 5?..\\..\\x\n" % lst, out)
            self.assertFalse(os.path.exists(os.path.join(d, "m_priority.txt")))


class Maintenance(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        make_source(os.path.join(self.d, "src"))
        self.assertEqual(run("new", "t.zpk", "src", cwd=self.d)[0], 0)

    def tearDown(self):
        self.tmp.cleanup()

    def test_counts(self):
        cases = ((["getentrycount", "t.zpk"], 0, "The real count of entry is:"),
                 (["getmaxentrycount", "t.zpk"], 0, "The max count of entry is:"),
                 (["setmaxentrycount", "t.zpk", "1"], 4,
                  "[ERROR]:the new max count should bigger than the real file count!\n"),
                 (["setmaxentrycount", "t.zpk", "5000"], 0,
                  "Success!The new max count of entry is:5002\n"),
                 (["getmaxentrycount", "t.zpk"], 0, "The max count of entry is:5002\n"),
                 (["setmaxentrycount", "t.zpk", "99999999999"], 4,
                  "[ERROR]:the new max count is above the limit 4194304!\n"))
        for args, code, text in cases:
            got, out = run(*args, cwd=self.d)
            self.assertEqual(got, code, (args, out))
            self.assertIn(text, out, args)

    def test_clear_whole_and_with_a_list(self):
        shutil.copy(os.path.join(self.d, "t.zpk"), os.path.join(self.d, "k.zpk"))
        self.assertEqual(run("verify", "t.zpk", cwd=self.d)[0], 0)
        self.assertEqual(run("clear", "t.zpk", cwd=self.d)[0], 0)
        check_package(self, os.path.join(self.d, "t.zpk"), 0)
        code, out = run("verify", "t.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:Verify package file fail: %s/t.zpk\n" % self.d, out)
        with open(os.path.join(self.d, "keep.lst"), "w") as f:
            f.write("src/a/b.txt\n")
        self.assertEqual(run("clear", "k.zpk", "@keep.lst", cwd=self.d)[0], 0)
        self.assertEqual(run("verify", "k.zpk", "src\\a\\b.txt", cwd=self.d)[0], 0)
        os.mkdir(os.path.join(self.d, "o"))
        self.assertEqual(run("get", "k.zpk", "src\\a\\b.txt", "o", cwd=self.d)[0], 0)
        with open(os.path.join(self.d, "o", "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"bee\n" * 100)
        # The package's names survive a clear with a list, as they do a whole one: every file is
        # still listed by its name, the kept one read back whole, the others as missing data.
        for package in ("t.zpk", "k.zpk"):
            p = subprocess.run([NZPK, "list", os.path.join(self.d, package)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            lines = p.stdout.decode().splitlines()
            self.assertEqual(sorted(l.split("\t")[0] for l in lines if "\t" in l),
                             ["src\\Src2\\Upper.TXT", "src\\a\\b.txt",
                              "src\\a\\deep\\er\\n.txt", "src\\sub\\c.bin",
                              "src\\with blank\\é ü.txt"], (package, lines))
            self.assertNotIn("(listfile)", p.stdout.decode(), package)
        self.assertIn("src\\a\\b.txt\t400\n", p.stdout.decode())
        self.assertNotIn("Failed to read file:src\\a\\b.txt", p.stdout.decode())
        self.assertIn("Failed to read file:src\\sub\\c.bin", p.stdout.decode())

    def test_encrypt_decrypt_isencrypt_never_show_the_password(self):
        steps = ((["encrypt", "t.zpk", "Secret"], 0, ""),
                 (["isencrypt", "t.zpk"], 0, "package has already locked: %s/t.zpk\n"),
                 (["decrypt", "t.zpk", "secret"], 0, ""),
                 (["isencrypt", "t.zpk"], 4, "package doesn't lock: %s/t.zpk\n"))
        for args, code, text in steps:
            got, out = run(*args, cwd=self.d)
            self.assertEqual(got, code, (args, out))
            if text:
                self.assertIn(text % self.d, out)
            check_package(self, os.path.join(self.d, "t.zpk"), 1)
        p = subprocess.run(["grep", "-ri", "secret", "."], cwd=self.d, stdout=subprocess.PIPE)
        self.assertEqual(p.stdout, b"")

    def test_backup_round_trip_and_del(self):
        d = self.d
        self.assertEqual(run("backup", "t.zpk", cwd=d)[0], 0)
        code, out = run("backup", "t.zpk", cwd=d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:Package file exist: t.res\n", out)
        os.rename(os.path.join(d, "t.zpk"), os.path.join(d, "keep.zpk"))
        self.assertEqual(run("extractbackup", "t.res", cwd=d)[0], 0)
        with open(os.path.join(d, "t.zpk"), "rb") as a, open(os.path.join(d, "keep.zpk"), "rb") as b:
            self.assertEqual(a.read(172), b.read(172))
        self.assertEqual(run("del", "keep.zpk", "src\\a\\b.txt", cwd=d)[0], 0)
        self.assertEqual(run("del", "keep.zpk", "no\\such.txt", cwd=d)[0], 0)
        os.mkdir(os.path.join(d, "o"))
        self.assertEqual(run("get", "keep.zpk", "*", "o", cwd=d)[0], 0)
        self.assertFalse(os.path.exists(os.path.join(d, "o", "src", "a", "b.txt")))
        self.assertFalse(os.path.exists(os.path.join(d, "o", "no")))
        self.assertTrue(os.path.exists(os.path.join(d, "o", "src", "sub", "c.bin")))


class HostileNames(unittest.TestCase):
    def test_get_refuses_names_that_climb_out(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "w1", "w2", "src")
            os.makedirs(src)
            # A backslash is an ordinary byte in a local name, so these would be the package
            # names; the packing commands refuse them, the library takes them as given.
            args = []
            for name in ("..\\..\\evil.txt", "\\abs.txt", "good.txt"):
                with open(os.path.join(src, name), "wb") as f:
                    f.write(name.encode())
                args += [name, os.path.join(src, name)]
            work = os.path.join(d, "w1", "w2")
            p = subprocess.run([TOOL, "put", os.path.join(work, "evil.zpk"), *args],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual(p.returncode, 0, p.stdout)
            shutil.rmtree(src)
            os.mkdir(os.path.join(work, "out"))
            code, out = run("get", "evil.zpk", "*", "out", cwd=work)
            self.assertEqual(code, 4, out)
            self.assertIn("..\\..\\evil.txt", out)
            self.assertIn("\\abs.txt", out)
            self.assertIn("[ERROR]:extract package file fail: \n", out)
            with open(os.path.join(work, "out", "good.txt"), "rb") as f:
                self.assertEqual(f.read(), b"good.txt")
            found = [os.path.join(r, n) for r, _, ns in os.walk(d) for n in ns
                     if "evil" in n or "abs" in n]
            self.assertEqual(found, [os.path.join(work, "evil.zpk")])


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(3))
    NZPK = os.path.abspath(sys.argv.pop(2))
    PACKAGER = os.path.abspath(sys.argv.pop(1))
    e2e_support.PACKAGER = PACKAGER
    unittest.main()
