#!/usr/bin/env python3
"""End-to-end runs of Packager's patchlist, arrange and clearfile commands in fresh folders,
checking messages, exit codes and the bytes on disk.

usage: e2e_lists.py <path of Packager> <path of nzpk>
"""
import fcntl
import os
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, read_tree, header

PACKAGER = None
NZPK = None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


BASE_FILES = {"a.txt": b"one\n", "d/b.txt": b"two\n" * 5000, "c.txt": b"three\n"}
NEW_FILES = {"a.txt": b"changed\n", "d/b.txt": b"two\n" * 5000, "n.txt": b"new\n"}


class Lists(unittest.TestCase):
    """base.zpk packed from v1/src, full.zpk from v2/src (names under "src\\" in both),
    other.zpk and foreign.zpk a chain of another base."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.d = self.tmp.name
        write_tree(os.path.join(d, "v1", "src"), BASE_FILES)
        write_tree(os.path.join(d, "v2", "src"), NEW_FILES)
        write_tree(os.path.join(d, "osrc"), {"o.txt": b"other\n"})
        for name, folder in (("base.zpk", "v1/src"), ("full.zpk", "v2/src"),
                             ("other.zpk", "osrc")):
            self.assertEqual(run("new", name, folder, cwd=d)[0], 0)
        subprocess.run([NZPK, "create_patch_from_dir", "-base", "other.zpk", "-new", "v2",
                        "-patch", "foreign.zpk"], cwd=d, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def tearDown(self):
        self.tmp.cleanup()

    def content(self, package):
        folder = tempfile.mkdtemp(dir=self.d)
        code, out = run("get", package, "*", folder, cwd=self.d)
        self.assertEqual(code, 0, out)
        return read_tree(folder)

    def chain_content(self, *packages):
        """What the chain holds, read through a package that merge folds it into."""
        merged = "m%d.zpk" % len(os.listdir(self.d))
        self.assertEqual(run("merge", *packages, merged, cwd=self.d)[0], 0)
        return self.content(merged)

    def expected(self, files):
        return {os.path.join("src", k): v for k, v in files.items()}

    def test_patchlist_builds_a_patch_of_the_base_chain(self):
        code, out = run("patchlist", "-del", "base.zpk", "full.zpk", "p.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertTrue(out.endswith("[OVER]:patchlist action completed.\n"), out)
        base = header(os.path.join(self.d, "base.zpk"))
        self.assertEqual(header(os.path.join(self.d, "p.zpk"))[92:108], base[156:172])
        self.assertEqual(self.chain_content("base.zpk", "p.zpk"), self.expected(NEW_FILES))
        # Without -del the removed file stays readable through the chain.
        self.assertEqual(run("patchlist", "base.zpk", "full.zpk", "q.zpk", cwd=self.d)[0], 0)
        merged = self.expected(BASE_FILES)
        merged.update(self.expected(NEW_FILES))
        self.assertEqual(self.chain_content("base.zpk", "q.zpk"), merged)

    def test_patchlist_of_equal_chains_with_res_leaves_no_patch(self):
        code, out = run("patchlist", "-res", "base.zpk", "base.zpk", "e.zpk", cwd=self.d)
        self.assertEqual((code, out.splitlines()[-2:]),
                         (0, ["[Warning]:no packager generated,please use your old package in "
                              "your server.", "[OVER]:patchlist action completed."]))
        self.assertFalse(os.path.exists(os.path.join(self.d, "e.zpk")))

    def test_patchlist_refusals_write_nothing(self):
        before = sorted(os.listdir(self.d))
        fail = "[OVER]:patchlist action failed.\n"
        foreign = "[ERROR]:reason: error 1636: not a patch of this base\n"
        for args, message in (
                (("gone.zpk", "full.zpk"), "[ERROR]:Baselist resolving failed!\n"),
                (("base.zpk", "gone.zpk"), "[ERROR]:patchlist resolving failed!\n"),
                (("base.zpk foreign.zpk", "full.zpk"), "[ERROR]:BaseFile open failed!\n" + foreign),
                (("base.zpk", "base.zpk foreign.zpk"),
                 "[ERROR]:FullFile open failed!\n" + foreign),
                (("base.zpk", "full.zpk", "other.zpk"),
                 "[ERROR]:Package file exist: other.zpk\n")):
            with self.subTest(args):
                out_args = args if len(args) == 3 else args + ("px.zpk",)
                self.assertEqual(run("patchlist", *out_args, cwd=self.d), (4, message + fail))
        path = os.path.join(self.d, "base.zpk")
        with open(path, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(run("patchlist", "base.zpk", "full.zpk", "px.zpk", cwd=self.d),
                             (4, "[ERROR]:archive %s open failed!\n" % path + "[ERROR]:reason: error 32: in use by another writer\n" + fail))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_clearfile_damages_and_arrange_repairs(self):
        d = self.d
        with open(os.path.join(d, "base.zpk"), "rb") as f:
            data = f.read()
        with open(os.path.join(d, "dmg.zpk"), "wb") as f:
            f.write(data)
        self.assertEqual(run("clearfile", "dmg.zpk", "src\\a.txt", cwd=d),
                         (0, "[OVER]:clearfile action completed.\n"))
        # A cleared package is refused as damaged.
        self.assertEqual(run("patchlist", "dmg.zpk", "full.zpk", "px.zpk", cwd=d),
                         (4, "[ERROR]:archive %s damaged!\n[OVER]:patchlist action failed.\n"
                          % os.path.join(d, "dmg.zpk")))
        with open(os.path.join(d, "c.lst"), "wb") as f:
            f.write(b"\xef\xbb\xbfsrc\\c.txt\r\nsrc/d\r\n")
        self.assertEqual(run("clearfile", "dmg.zpk", "@c.lst", cwd=d)[0], 0)
        self.assertEqual(run("clearfile", "dmg.zpk", "(listfile)", cwd=d),
                         (4, "[ERROR]:clear failed!please check your path value!\n"
                             "[OVER]:clearfile action failed.\n"))
        self.assertEqual(run("arrange", "base.zpk", "dmg.zpk", cwd=d),
                         (0, "[OVER]:arrange action completed.\n"))
        self.assertEqual(self.content("dmg.zpk"), self.expected(BASE_FILES))
        code, out = run("patchlist", "dmg.zpk", "full.zpk", "px.zpk", cwd=d)
        self.assertEqual(code, 0, out)

    def test_arrange_from_a_source_without_the_data_fails(self):
        # The merge fills only what the source holds: a destination left incomplete is no
        # repair, whatever was filled, and the command says so; a source that holds the data
        # then repairs it.
        d = self.d
        with open(os.path.join(d, "base.zpk"), "rb") as f:
            data = f.read()
        for name in ("dmg.zpk", "empty.zpk"):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        self.assertEqual(run("clearfile", "dmg.zpk", "src\\a.txt", cwd=d)[0], 0)
        self.assertEqual(run("clear", "empty.zpk", cwd=d)[0], 0)
        self.assertEqual(run("arrange", "empty.zpk", "dmg.zpk", cwd=d),
                         (4, "[ERROR]:arrange package fail!\n[ERROR]:reason: the destination "
                             "still lacks pieces: the source chain does not hold their data\n"
                             "[OVER]:arrange action failed.\n"))
        self.assertEqual(run("verify", "dmg.zpk", cwd=d)[0], 4)
        self.assertEqual(run("arrange", "base.zpk", "dmg.zpk", cwd=d),
                         (0, "[OVER]:arrange action completed.\n"))
        self.assertEqual(self.content("dmg.zpk"), self.expected(BASE_FILES))

    def test_arrange_refusals_change_nothing(self):
        d = self.d
        self.assertEqual(run("patchlist", "base.zpk", "full.zpk", "p.zpk", cwd=d)[0], 0)
        names = sorted(os.listdir(d))
        sums = {n: read_bytes(os.path.join(d, n)) for n in names if n.endswith(".zpk")}
        fail = "[OVER]:arrange action failed.\n"
        foreign = "[ERROR]:reason: error 1636: not a patch of this base\n"
        for args, message in ((("gone.zpk", "base.zpk"), "[ERROR]:source resolving failed!\n"),
                              (("base.zpk", "gone.zpk"), "[ERROR]:dest resolving failed!\n"),
                              (("other.zpk p.zpk", "base.zpk"),
                               "[ERROR]:source open failed!\n" + foreign),
                              (("base.zpk", "other.zpk p.zpk"),
                               "[ERROR]:dest open failed!\n" + foreign),
                              # A destination with patches opens read-only.
                              (("full.zpk", "base.zpk p.zpk"), "[ERROR]:arrange package fail!\n"
                               "[ERROR]:reason: a destination with patches opens read-only: name "
                               "the one package to repair\n")):
            with self.subTest(args):
                self.assertEqual(run("arrange", *args, cwd=d), (4, message + fail))
        self.assertEqual(sorted(os.listdir(d)), names)
        self.assertEqual({n: read_bytes(os.path.join(d, n)) for n in sums}, sums)

    def test_clearfile_refusals(self):
        self.assertEqual(run("clearfile", "nope.zpk", "a", cwd=self.d)[0], 4)
        path = os.path.join(self.d, "base.zpk")
        with open(path, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(run("clearfile", "base.zpk", "src\\a.txt", cwd=self.d),
                             (4, "[ERROR]:packager open failed!\n"
                                 "[ERROR]:reason: error 32: in use by another writer\n"
                                 "[OVER]:clearfile action failed.\n"))
        self.assertEqual(self.content("base.zpk"), self.expected(BASE_FILES))


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    e2e_support.PACKAGER = PACKAGER
    unittest.main(argv=sys.argv[:1], verbosity=2)
