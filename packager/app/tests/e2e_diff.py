#!/usr/bin/env python3
"""End-to-end runs of Packager's diff and mergediff in fresh folders, checking messages, exit
codes and the bytes on disk.

usage: e2e_diff.py <path of Packager> <path of nzpk_e2e_tool>
"""
import os
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, read_tree

PACKAGER = None
TOOL = None

BASE_FILES = {"a.txt": b"one\n", "d/b.txt": b"two\n" * 5000, "c.txt": b"three\n"}
NEW_FILES = {"a.txt": b"changed\n", "d/b.txt": b"two\n" * 5000, "n.txt": b"new\n",
             "d/big.bin": bytes(range(256)) * 300}


def plugin_path():
    return os.path.join(os.path.dirname(os.path.abspath(PACKAGER)), "plugins", "jojodiff.so")


class DiffTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        write_tree(os.path.join(self.d, "old"), BASE_FILES)
        write_tree(os.path.join(self.d, "new"), NEW_FILES)
        # Both packed with names at the root, so that the newer one is the base's next state.
        self.assertEqual(run("new", "-diroff", "base.zpk", "old", cwd=self.d)[0], 0)
        self.assertEqual(run("new", "-diroff", "full.zpk", "new", cwd=self.d)[0], 0)

    def tearDown(self):
        self.tmp.cleanup()

    def listing(self):
        return sorted(os.listdir(self.d))

    def get_tree(self, package, folder):
        os.mkdir(os.path.join(self.d, folder))
        code, out = run("get", package, "*", folder, cwd=self.d)
        self.assertEqual(code, 0, out)
        return read_tree(os.path.join(self.d, folder))

    def round_trip(self, *config):
        before = self.listing()
        code, out = run("diff", *config, "base.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        code, out = run("mergediff", *config, "base.zpk", "d.zpk", "r.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        # Nothing but the outputs (and the program's settings) appears in the working folder.
        extra = set(self.listing()) - set(before) - {"Packager.ini"}
        self.assertEqual(extra, {"d.zpk", "r.zpk"})
        # The apply leaves the pieces of unchanged files to the library's merge from the base.
        p = subprocess.run([TOOL, "merge", "base.zpk", "r.zpk"], cwd=self.d,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout)
        code, out = run("verify", "r.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        rebuilt = self.get_tree("r.zpk", "g_r")
        newer = self.get_tree("full.zpk", "g_full")
        self.assertEqual(rebuilt, newer)
        for name, data in NEW_FILES.items():
            self.assertEqual(rebuilt[name], data)

    def test_diff_then_mergediff_rebuilds_the_newer_package(self):
        self.round_trip()

    def test_a_relative_config_file_is_read_in_the_working_folder(self):
        with open(os.path.join(self.d, "diff.ini"), "w") as f:
            f.write("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=%s\nDiffType=jojoDiff\nMergeDllPath=%s\n"
                    % (plugin_path(), plugin_path()))
        self.round_trip("-config=diff.ini")

    def test_an_existing_output_is_refused_without_createalways(self):
        for name in ("d.zpk", "r.zpk"):
            with open(os.path.join(self.d, name), "wb") as f:
                f.write(b"keep")
        code, out = run("diff", "base.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:res file exist: d.zpk\n", out)
        code, out = run("mergediff", "base.zpk", "full.zpk", "r.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:res file exist: r.zpk\n", out)
        with open(os.path.join(self.d, "r.zpk"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        code, out = run("diff", "-createalways", "base.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:file d.zpk delete successfully!\n", out)
        code, out = run("mergediff", "-createalways", "base.zpk", "d.zpk", "r.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)

    def test_a_failed_run_leaves_nothing_at_the_target(self):
        with open(os.path.join(self.d, "bad.ini"), "w") as f:
            f.write("[INI]\nCount=1\n")
        before = self.listing()
        code, out = run("diff", "-config=bad.ini", "base.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:load config file failed!\n", out)
        self.assertEqual(self.listing(), before)
        # A diff package that is not one fails the apply; nothing appears either.
        code, out = run("mergediff", "base.zpk", "full.zpk", "r.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:merge failed!\n", out)
        self.assertEqual(self.listing(), before)
        code, out = run("diff", "base.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        code, out = run("mergediff", "-config=bad.ini", "base.zpk", "d.zpk", "r.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:loading config file failed!\n", out)
        self.assertNotIn("r.zpk", self.listing())

    def test_an_incomplete_package_is_reported_as_damaged(self):
        # A rebuilt package lacks the pieces of its unchanged files until merged from the base.
        self.assertEqual(run("diff", "base.zpk", "full.zpk", "d.zpk", cwd=self.d)[0], 0)
        self.assertEqual(run("mergediff", "base.zpk", "d.zpk", "r.zpk", cwd=self.d)[0], 0)
        code, out = run("diff", "base.zpk", "r.zpk", "d2.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:archive:r.zpk damaged!\n", out)
        code, out = run("diff", "r.zpk", "full.zpk", "d2.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertIn("[ERROR]:archive:r.zpk damaged!\n", out)
        self.assertNotIn("d2.zpk", self.listing())

    def test_an_unresolvable_base_list_is_refused_twice(self):
        code, out = run("diff", "nothere.zpk", "full.zpk", "d.zpk", cwd=self.d)
        self.assertEqual(code, 4)
        self.assertEqual(out.count("[ERROR]:Baselist resolving failed!\n"), 2)
        self.assertNotIn("d.zpk", self.listing())


if __name__ == "__main__":
    PACKAGER, TOOL = sys.argv[1], sys.argv[2]
    e2e_support.PACKAGER = PACKAGER
    unittest.main(argv=sys.argv[:1], verbosity=2)
