#!/usr/bin/env python3
"""End-to-end runs of Packager's add over a package that already holds some of the names.

An add goes on past a name the package holds: that file is named with the reason, every other
file goes in, what the package held stays byte for byte, and the command exits 4. A name that
matches a held one in another case replaces it (names in a package are case-blind). Packages
are read back with nzpk and Packager get.

usage: e2e_add.py <path of Packager> <path of nzpk>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, read_tree

PACKAGER = None
NZPK = None

HELD = "the package already holds %s (error 183: already exists), which add does not replace: " \
       "left out, the package's entry kept as it was"

BASE = {"keep.txt": b"kept as it was\n" * 40, "held.txt": b"the packed bytes\n" * 50}

# Rules of Packager.ini: the one every file meets in the parallel add, and one that encrypts,
# which adds file by file.
RULES = [("zlib", "*=512:2\n"), ("encrypted", "*=66048:2\n")]


def nzpk(*args):
    p = subprocess.run([NZPK, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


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


if __name__ == "__main__":
    PACKAGER = e2e_support.PACKAGER = sys.argv[1]
    NZPK = sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
