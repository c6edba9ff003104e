#!/usr/bin/env python3
"""End-to-end runs of Packager's add over a package that already holds some of the names, and
of packing under pack rules whose file flags hold bits no packed file may carry.

An add goes on past a name the package holds: that file is named with the reason, every other
file goes in, what the package held stays byte for byte, and the command exits 4. A name that
matches a held one in another case replaces it (names in a package are case-blind). Rule flags
such as the delete mark are left out of what is packed, with a warning that names the rule and
the bits: every file reads back. Packages are read back with nzpk and Packager get; the stored
file flags are read from the package bytes with struct and the frozen table cipher of
archive/tests/zpk_check_lib.py.

usage: e2e_add.py <path of Packager> <path of nzpk>
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "archive", "tests"))
import e2e_support  # noqa: E402
from e2e_support import run, write_tree, read_tree  # noqa: E402
from zpk_check_lib import ceil_div, decrypt, parse_header  # noqa: E402

PACKAGER = None
NZPK = None

HELD = "the package already holds %s (error 183: already exists), which add does not replace: " \
       "left out, the package's entry kept as it was"

BASE = {"keep.txt": b"kept as it was\n" * 40, "held.txt": b"the packed bytes\n" * 50}

# Rules of Packager.ini: the one every file meets in the parallel add, and one that encrypts,
# which adds file by file.
RULES = [("zlib", "*=512:2\n"), ("encrypted", "*=66048:2\n")]

DELETE_BITS = 0x40000000 | 0x02000000
HIDDEN_BIT = 0x00100000
FILE_EXISTS = 0x80000000
FILE_DIRECTORY = 0x08000000


def nzpk(*args):
    p = subprocess.run([NZPK, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def bits_at(data, pos, count):
    value = 0
    for b in range(count):
        p = pos + b
        if data[p // 8] >> (p % 8) & 1:
            value |= 1 << b
    return value


def stored_flags(path):
    """The flags of every row of the package's block table, read from its bytes (a package
    without a password, whose table is encrypted with the default key)."""
    with open(path, "rb") as f:
        blob = f.read()
    h = parse_header(blob)
    assert h["magic"] == b"nzpk", "not a package"
    stored = blob[h["bet_pos"]:h["bet_pos"] + h["bet_size"]]
    assert stored[:4] == b"BET\x1a"
    size = struct.unpack_from("<I", stored, 8)[0]
    assert len(stored) == size + 12, "the writer stores tables uncompressed"
    bet = stored[:12] + decrypt(stored[12:], 0x5D12E9F4)
    fields = struct.unpack_from("<21I", bet, 12)
    count, entry_bits, flags_at = fields[1], fields[2], fields[6]
    rows = bet[96:96 + ceil_div(entry_bits * count, 8)]
    return [bits_at(rows, i * entry_bits + flags_at, 32) for i in range(count)]


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def fresh(self, label):
        """A folder of its own for one case of a table."""
        self.d = os.path.join(self.tmp.name, label)
        os.mkdir(self.d)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.d, *names)

    def rules(self, text):
        with open(self.path("Packager.ini"), "w") as f:
            f.write("[PackOptions]\n" + text)

    def extracted(self, package):
        """Every file of the package through Packager get, checked against nzpk list (which
        reads and checks each one): name with '/' -> bytes."""
        code, out = nzpk("list", self.path(package))
        self.assertEqual(code, 0, out)
        listed = sorted(line.rsplit("\t", 1)[0].replace("\\", "/") for line in out.splitlines())
        out_dir = self.path("out")
        shutil.rmtree(out_dir, ignore_errors=True)
        os.mkdir(out_dir)
        code, text = run("get", package, "*", out_dir, cwd=self.d)
        self.assertEqual(code, 0, text)
        got = read_tree(out_dir)
        shutil.rmtree(out_dir)
        self.assertEqual(sorted(got), listed)
        return got


class AddOverHeldNames(Fixture):
    def base(self, rule):
        self.rules(rule)
        write_tree(self.path("base"), BASE)
        code, out = run("new", "-diroff", "p.zpk", "base", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.extracted("p.zpk"), BASE)

    def check_after(self, code, out, local_held, name_held, added):
        self.assertEqual(code, 4, out)
        want = dict(BASE)
        want.update(added)
        self.assertEqual(self.extracted("p.zpk"), want, out)
        self.assertIn("[ERROR]:File:[%s] %s\n" % (local_held, HELD % name_held), out)
        self.assertIn("[OVER]:add action failed.\n", out)

    def test_files_after_a_held_name_go_in(self):
        for label, rule in RULES:
            with self.subTest(rule=label):
                self.fresh(label)
                self.base(rule)
                write_tree(self.path("more"), {"new1.txt": b"first new file\n" * 30,
                                               "held.txt": b"other bytes, never packed\n",
                                               "new2.txt": b"second new file\n" * 30})
                with open(self.path("more", "files.lst"), "w") as f:
                    f.write("new1.txt\nheld.txt\nnew2.txt\n")
                code, out = run("add", "p.zpk", "@more/files.lst", cwd=self.d)
                self.check_after(code, out, self.path("more", "held.txt"), "held.txt",
                                 {"new1.txt": b"first new file\n" * 30,
                                  "new2.txt": b"second new file\n" * 30})

    def test_a_folder_and_a_list_go_on_past_held_names(self):
        # The folder's files meet the held names in walk order (byte order): a.txt before,
        # z.txt after held.txt; the list names its files in its own order.
        for label, rule in RULES:
            with self.subTest(rule=label):
                self.fresh(label)
                self.base(rule)
                write_tree(self.path("base"), {"a.txt": b"a new file\n" * 10,
                                               "z.txt": b"another new file\n" * 10,
                                               "held.txt": b"changed since, never packed\n"})
                code, out = run("add", "-diroff", "p.zpk", "base", cwd=self.d)
                self.check_after(code, out, self.path("base", "held.txt"), "held.txt",
                                 {"a.txt": b"a new file\n" * 10,
                                  "z.txt": b"another new file\n" * 10})
                self.assertIn("[ERROR]:File:[%s] %s\n"
                              % (self.path("base", "keep.txt"), HELD % "keep.txt"), out)
                write_tree(self.path("l"), {"x.txt": b"from the list\n" * 5,
                                            "held.txt": b"not this one\n"})
                with open(self.path("l", "files.lst"), "w") as f:
                    f.write("held.txt\nx.txt\n")
                code, out = run("add", "p.zpk", "@l/files.lst", cwd=self.d)
                self.check_after(code, out, self.path("l", "held.txt"), "held.txt",
                                 {"a.txt": b"a new file\n" * 10,
                                  "z.txt": b"another new file\n" * 10,
                                  "x.txt": b"from the list\n" * 5})

    def test_a_name_held_in_another_case_is_replaced(self):
        # Names are case-blind: the add takes the held entry over under its new spelling, as
        # every packing path does, while a name held as it is spelled fails on its own.
        self.base(RULES[0][1])
        write_tree(self.path("more"), {"HELD.txt": b"replacing bytes\n" * 20,
                                       "keep.txt": b"never packed\n"})
        code, out = run("add", "-diroff", "p.zpk", "more", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertEqual(self.extracted("p.zpk"),
                         {"keep.txt": BASE["keep.txt"], "HELD.txt": b"replacing bytes\n" * 20})
        self.assertIn("[ERROR]:File:[%s] %s\n" % (self.path("more", "keep.txt"),
                                                    HELD % "keep.txt"), out)
        self.assertNotIn(self.path("more", "HELD.txt"), out)


class RuleFlagsNotForPackedFiles(Fixture):
    TREE = {"a.txt": b"text under the txt rule\n" * 100, "b.bin": bytes(range(256)) * 40,
            "sub/c.dat": b"under the * rule\n" * 70, "small": b"tiny"}

    def check_package(self, package, want):
        self.assertEqual(self.extracted(package), want)
        flags = stored_flags(self.path(package))
        files = [f for f in flags if f & FILE_EXISTS and not f & FILE_DIRECTORY]
        # The files and the name list.
        self.assertEqual(len(files), len(want) + 1, [hex(f) for f in flags])
        for f in flags:
            self.assertEqual(f & (DELETE_BITS | HIDDEN_BIT), 0, hex(f))

    def test_delete_bits_of_a_rule_are_not_packed(self):
        # 0x40000200 (delete mark, compress), 0x02000200 (deleted entry, compress),
        # 0x80110200 (replace, hidden entry, encrypt, compress).
        self.rules("*=1073742336:2\ntxt=33554944:2\nbin=2148598272:16\n")
        write_tree(self.path("src"), self.TREE)
        code, out = run("new", "-diroff", "p.zpk", "src", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.check_package("p.zpk", self.TREE)
        for line in (
                '[WARN]:pack rule "*" gives the file flags 0x40000200, of which 0x40000000 '
                "(delete mark 0x40000000) cannot be given to a packed file: its files are packed "
                "without them\n",
                '[WARN]:pack rule "txt" gives the file flags 0x02000200, of which 0x02000000 '
                "(deleted entry 0x02000000) cannot be given to a packed file: its files are "
                "packed without them\n",
                '[WARN]:pack rule "bin" gives the file flags 0x80110200, of which 0x80100000 '
                "(replace the entry of the same name 0x80000000, hidden entry 0x00100000) cannot "
                "be given to a packed file: its files are packed without them\n"):
            self.assertIn(line, out)
        # add and patchdir under the same rules.
        write_tree(self.path("more"), {"d.txt": b"added later\n" * 30})
        code, out = run("add", "-diroff", "p.zpk", "more", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn('[WARN]:pack rule "txt"', out)
        want = dict(self.TREE)
        want["d.txt"] = b"added later\n" * 30
        self.check_package("p.zpk", want)
        write_tree(self.path("src"), {"a.txt": b"changed text\n" * 50})
        code, out = run("patchdir", "-diroff", "p.zpk", "src", "q.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn('[WARN]:pack rule "*"', out)
        self.check_package("q.zpk", {"a.txt": b"changed text\n" * 50})
        # The rules stay in the options file as they were written.
        with open(self.path("Packager.ini")) as f:
            text = f.read()
        for line in ("*=1073742336:2", "txt=33554944:2"):
            self.assertIn(line, text.replace("\r", ""))


if __name__ == "__main__":
    PACKAGER = e2e_support.PACKAGER = sys.argv[1]
    NZPK = sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
