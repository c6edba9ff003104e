#!/usr/bin/env python3
"""End-to-end runs of every way Packager builds a patch (patch from a package, from a folder and
from a list file, patchdir, patchlist, merge, and diff + mergediff for comparison): base + patch
must give exactly the newer tree, names compared byte for byte (so a rename in letter case only
counts), contents compared byte for byte. Also: a patch that only deletes is a patch, and a
deletion pass that cannot list the base fails the command and leaves nothing behind.

usage: e2e_patch_forms.py <path of Packager> <path of nzpk>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree

PACKAGER = None
NZPK = None

# Longer than the 260 bytes a search result holds, so that a listing that cuts names shows.
LONG = "L" * 120 + "/" + "M" * 120 + "/"

BASE = {
    "data/readme.txt": b"read me\n",              # renamed in case only: data/README.TXT
    "Docs/guide.md": b"# guide\n" * 300,          # folder renamed in case only: docs/
    "Docs/sub/deep.txt": b"deep\n",
    "edit.txt": b"before\n",                      # edited
    "gone.txt": b"deleted\n",                     # deleted
    "data/old.bin": bytes(range(256)) * 70,       # deleted, several sectors
    "keep.txt": b"unchanged\n",
    "big.bin": bytes((i * 7) & 0xFF for i in range(200000)),
    LONG + "kept_long_name.txt": b"long and kept\n",
    LONG + "gone_long_name.txt": b"long and deleted\n",
}
NEWER = {
    "data/README.TXT": b"read me\n",
    "docs/guide.md": b"# guide\n" * 300,
    "docs/sub/deep.txt": b"deep\n",
    "edit.txt": b"after, and longer than before\n",
    "keep.txt": b"unchanged\n",
    "big.bin": bytes((i * 7) & 0xFF for i in range(200000)),
    "added/new.txt": b"added\n",
    LONG + "kept_long_name.txt": b"long and kept\n",
}


def tree_of(root):
    """Files (relative path -> bytes) and folders under root, names as the file system holds
    them."""
    files, folders = {}, set()
    for here, dirs, names in os.walk(root):
        for name in dirs:
            folders.add(os.path.relpath(os.path.join(here, name), root))
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files, folders


class Workspace:
    """base.zpk packed from old/tree, newer.zpk from newer/tree, newer/list.lst naming every
    file of newer/tree; the commands run in the folder and must succeed."""

    def __init__(self, test, d, base, newer):
        self.test, self.d = test, d
        write_tree(self.path("old", "tree"), base)
        write_tree(self.path("newer", "tree"), newer)
        self.ok("new", "base.zpk", os.path.join("old", "tree"))
        self.ok("new", "newer.zpk", os.path.join("newer", "tree"))
        with open(self.path("newer", "list.lst"), "w") as f:
            f.write("".join("tree/%s\n" % name for name in sorted(newer)))
        self.expected = tree_of(self.path("newer"))
        del self.expected[0]["list.lst"]

    def path(self, *parts):
        return os.path.join(self.d, *parts)

    def ok(self, *args):
        code, out = run(*args, cwd=self.d)
        self.test.assertEqual(code, 0, (args, out))
        return out

    def served(self, package, label):
        """What get extracts from one package, as files and folders."""
        out = self.path("get_" + label)
        os.mkdir(out)
        self.ok("get", package, "*", out)
        return tree_of(out)

    def chain_view(self, chain, label):
        """A chain folded into one package by mergelist, then extracted."""
        merged = "m_%s.zpk" % label
        self.ok("mergelist", chain, merged)
        return self.served(merged, label)

    @staticmethod
    def patch_commands(extra):
        """Every command that writes a patch of base.zpk, as (label, arguments, patch)."""
        return (
            ("patch_from_package", ["patch", *extra, "base.zpk", "newer.zpk", "pp.zpk"], "pp.zpk"),
            ("patch_from_folder",
             ["patch", *extra, "base.zpk", os.path.join("newer", "tree"), "pf.zpk"], "pf.zpk"),
            ("patch_from_list",
             ["patch", *extra, "base.zpk", "@" + os.path.join("newer", "list.lst"), "pl.zpk"],
             "pl.zpk"),
            ("patchdir", ["patchdir", *extra, "base.zpk", os.path.join("newer", "tree"), "pd.zpk"],
             "pd.zpk"),
            ("patchlist", ["patchlist", *extra, "base.zpk", "newer.zpk", "pt.zpk"], "pt.zpk"),
        )


class TempFolderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()


class PatchForms(TempFolderTest):
    def test_every_patch_form_gives_exactly_the_newer_tree(self):
        w = Workspace(self, self.d, BASE, NEWER)
        for label, args, patch in w.patch_commands(["-del"]):
            with self.subTest(label):
                w.ok(*args)
                self.assertEqual(w.chain_view("base.zpk " + patch, label), w.expected)
        with self.subTest("merge"):
            w.ok("merge", "base.zpk", "pf.zpk", "merged.zpk")
            self.assertEqual(w.served("merged.zpk", "merge"), w.expected)
            w.ok("verify", "merged.zpk")
        with self.subTest("diff_and_mergediff"):
            w.ok("diff", "base.zpk", "newer.zpk", "d.zpk")
            w.ok("mergediff", "base.zpk", "d.zpk", "r.zpk")
            # The rebuilt package takes the unchanged files' data from the base.
            w.ok("arrange", "base.zpk", "r.zpk")
            self.assertEqual(w.served("r.zpk", "diff"), w.expected)

    def test_a_list_line_that_names_a_folder_stands_for_its_files(self):
        w = Workspace(self, self.d, BASE, NEWER)
        lines = ["tree/data", "tree/docs", "tree/added/", "tree/" + LONG.rstrip("/")]
        lines += ["tree/" + name for name in sorted(NEWER) if "/" not in name]
        with open(w.path("newer", "folders.lst"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
        w.ok("patch", "-del", "base.zpk", "@" + os.path.join("newer", "folders.lst"), "pl.zpk")
        self.assertEqual(w.chain_view("base.zpk pl.zpk", "folders"), w.expected)

    def test_a_patch_carries_each_case_only_rename_and_nothing_unchanged(self):
        w = Workspace(self, self.d, BASE, NEWER)
        w.ok("patch", "-del", "base.zpk", os.path.join("newer", "tree"), "pf.zpk")
        head = subprocess.run([NZPK, "head", "pf.zpk"], cwd=self.d, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60, check=True).stdout.decode()
        names = set(re.findall(r"FileName\[([^\]]*)\]", head))
        for carried in ("tree\\data\\README.TXT", "tree\\docs\\guide.md",
                        "tree\\docs\\sub\\deep.txt", "tree\\docs", "tree\\docs\\sub"):
            self.assertIn(carried, names)
        for left_out in ("tree\\data\\readme.txt", "tree\\Docs", "tree\\keep.txt",
                         "tree\\big.bin"):
            self.assertNotIn(left_out, names)


class CaseTwinsOfUnchangedFiles(TempFolderTest):
    """The newer state holds two names that differ only in case, one of them unchanged against
    the base. The twins are found over the whole newer state, as new finds them: the first in
    byte order is served, the other is named and left out, and the command fails."""

    def test_the_later_twin_is_named_and_left_out_even_when_its_partner_is_unchanged(self):
        for unchanged, twin in (("a.txt", "A.txt"), ("A.txt", "a.txt")):
            d = os.path.join(self.d, unchanged[0])
            write_tree(os.path.join(d, "old", "tree"), {unchanged: b"kept\n", "z.txt": b"z\n"})
            newer = {unchanged: b"kept\n", twin: b"the twin\n", "z.txt": b"z\n"}
            write_tree(os.path.join(d, "newer", "tree"), newer)
            with open(os.path.join(d, "newer", "list.lst"), "w") as f:
                f.write("".join("tree/%s\n" % name for name in sorted(newer)))
            self.assertEqual(run("new", "base.zpk", os.path.join("old", "tree"), cwd=d)[0], 0)
            tree = os.path.join("newer", "tree")
            for args, patch in ((["patch", "-del", "base.zpk", tree, "pf.zpk"], "pf.zpk"),
                                (["patch", "-del", "base.zpk",
                                  "@" + os.path.join("newer", "list.lst"), "pl.zpk"], "pl.zpk"),
                                (["patchdir", "-del", "base.zpk", tree, "pd.zpk"], "pd.zpk")):
                with self.subTest(unchanged=unchanged, command=args[0] + " " + patch):
                    code, out = run(*args, cwd=d)
                    self.assertEqual(code, 4, out)
                    self.assertIn("tree/a.txt] its name differs only in case from tree\\A.txt",
                                  out)
                    merged = "m_" + patch
                    self.assertEqual(run("mergelist", "base.zpk " + patch, merged, cwd=d)[0], 0)
                    got = os.path.join(d, "got_" + patch[:-4])
                    os.mkdir(got)
                    self.assertEqual(run("get", merged, "*", got, cwd=d)[0], 0)
                    served = b"kept\n" if unchanged == "A.txt" else b"the twin\n"
                    self.assertEqual(tree_of(got)[0],
                                     {os.path.join("tree", "A.txt"): served,
                                      os.path.join("tree", "z.txt"): b"z\n"})


class DeletionOnlyPatches(TempFolderTest):
    """-del -res over a newer state that only lacks files: the patch is written."""

    def test_a_patch_that_only_deletes_is_kept_and_deletes(self):
        newer = dict(BASE)
        del newer["gone.txt"]
        del newer[LONG + "gone_long_name.txt"]
        w = Workspace(self, self.d, BASE, newer)
        for label, args, patch in w.patch_commands(["-del", "-res"]):
            with self.subTest(label):
                out = w.ok(*args)
                self.assertNotIn("no packager generated", out)
                self.assertTrue(os.path.isfile(w.path(patch)), out)
                self.assertEqual(w.chain_view("base.zpk " + patch, label), w.expected)

    def test_an_unchanged_state_still_leaves_no_patch(self):
        w = Workspace(self, self.d, BASE, BASE)
        for label, args, patch in w.patch_commands(["-del", "-res"]):
            with self.subTest(label):
                out = w.ok(*args)
                self.assertIn("[Warning]:no packager generated,please use your old package in "
                              "your server.\n", out)
                self.assertFalse(os.path.exists(w.path(patch)))


class DeletionPasses(TempFolderTest):
    """Deletions the patch must record whatever the newer state holds."""

    def assert_every_form_gives_the_newer_tree(self, base, newer):
        w = Workspace(self, self.d, base, newer)
        for label, args, patch in w.patch_commands(["-del"]):
            with self.subTest(label):
                out = w.ok(*args)
                self.assertNotIn("DEl file fail", out)
                self.assertEqual(w.chain_view("base.zpk " + patch, label), w.expected)

    def test_more_deletions_than_the_newer_state_has_files(self):
        # The patch's table is made for the newer state's few rows (and 260 spare).
        base = {"many/f%04d.txt" % i: b"%d\n" % i for i in range(700)}
        base["kept.txt"] = b"kept\n"
        self.assert_every_form_gives_the_newer_tree(base, {"kept.txt": b"kept\n"})

    def test_a_file_that_became_a_folder(self):
        # Deleting the old file's name must not mark the files of the new folder in its place.
        self.assert_every_form_gives_the_newer_tree(
            {"x": b"a file\n", "k.txt": b"k\n"}, {"x/y": b"now in a folder\n", "k.txt": b"k\n"})

    def test_a_folder_that_became_a_file_cannot_be_recorded_and_fails(self):
        # A deletion record needs its folder, where the newer state has a file: no form can
        # write that patch, and none publishes one without the deletion.
        w = Workspace(self, self.d, {"d/y": b"in a folder\n", "k.txt": b"k\n"},
                      {"d": b"now a file\n", "k.txt": b"k\n"})
        for label, args, patch in w.patch_commands(["-del"]):
            with self.subTest(label):
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 4, out)
                self.assertFalse(os.path.exists(w.path(patch)), out)
                if label in ("patch_from_folder", "patch_from_list", "patchdir"):
                    self.assertIn("[WARNING]:DEl file fail: tree\\d\\y\n"
                                  "[ERROR]:the patch cannot record 1 deletions: no patch is "
                                  "written\n", out)


class UnlistableBase(TempFolderTest):
    """A base whose list file is damaged opens (its rows keep only their name hashes), but the
    deletion pass cannot name its files: it must fail the command, not guess."""

    def setUp(self):
        super().setUp()
        write_tree(os.path.join(self.d, "old", "tree"), BASE)
        write_tree(os.path.join(self.d, "newer", "tree"), NEWER)
        with open(os.path.join(self.d, "newer", "list.lst"), "w") as f:
            f.write("".join("tree/%s\n" % name for name in sorted(NEWER)))
        self.assertEqual(run("new", "base.zpk", os.path.join("old", "tree"), cwd=self.d)[0], 0)
        self.damage_list_file(os.path.join(self.d, "base.zpk"))

    @staticmethod
    def damage_list_file(package):
        """Overwrites the middle of the stored list file; its raw-chunk digest then fails."""
        head = subprocess.run([NZPK, "head", package], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=60, check=True).stdout.decode()
        m = re.search(r"FileName\[\(listfile\)\] size\[\d+\] compSize\[(\d+)\].* offset (\d+)",
                      head)
        stored, offset = int(m.group(1)), int(m.group(2))
        with open(package, "r+b") as f:
            f.seek(offset + stored // 2)
            f.write(b"\xff" * 8)

    def test_the_deletion_pass_fails_with_4_and_leaves_no_patch(self):
        base = os.path.join(self.d, "base.zpk")
        for args, output, named in (
                (["patch", "-del", "base.zpk", os.path.join("newer", "tree"), "pf.zpk"], "pf.zpk",
                 base),
                (["patch", "-del", "base.zpk", "@" + os.path.join("newer", "list.lst"), "pl.zpk"],
                 "pl.zpk", base),
                (["patchdir", "-del", "base.zpk", os.path.join("newer", "tree"), "pd.zpk"],
                 "pd.zpk", "base.zpk")):
            with self.subTest(args[0] + " " + output):
                before = sorted(os.listdir(self.d))
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 4, out)
                self.assertIn("[ERROR]:list base package fail: %s: error 1392: " % named, out)
                self.assertIn("cannot be read (its list file is damaged or missing)", out)
                self.assertTrue(out.endswith("[OVER]:%s action failed.\n" % args[0]), out)
                # Nothing at the target, no temporary left beside it.
                self.assertEqual(sorted(os.listdir(self.d)), before)


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    e2e_support.PACKAGER = PACKAGER
    unittest.main(argv=sys.argv[:1], verbosity=2)
