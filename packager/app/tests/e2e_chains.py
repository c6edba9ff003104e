#!/usr/bin/env python3
"""End-to-end runs of Packager's chain commands (patch, patchdir, merge, mergelist, verifylist) in fresh
folders, checking messages, exit codes and the bytes on disk.

usage: e2e_chains.py <path of Packager> <path of nzpk>
"""
import fcntl
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, read_tree, header

PACKAGER = None
NZPK = None


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


BASE_FILES = {"a.txt": b"one\n", "d/b.txt": b"two\n" * 5000, "c.txt": b"three\n"}
NEW_FILES = {"a.txt": b"changed\n", "d/b.txt": b"two\n" * 5000, "n.txt": b"new\n"}


class Chain:
    """base.zpk packed from src (names under "src\\"), p1.zpk a patch of it holding the newer
    tree at the root, other.zpk and its patch foreign.zpk a chain of another base."""

    def __init__(self, d):
        self.d = d
        write_tree(os.path.join(d, "src"), BASE_FILES)
        assert run("new", "base.zpk", "src", cwd=d)[0] == 0
        write_tree(os.path.join(d, "newer"), NEW_FILES)
        self.nzpk("create_patch_from_dir", "-base", "base.zpk", "-new", "newer", "-patch", "p1.zpk")
        write_tree(os.path.join(d, "osrc"), {"o.txt": b"other\n"})
        assert run("new", "other.zpk", "osrc", cwd=d)[0] == 0
        self.nzpk("create_patch_from_dir", "-base", "other.zpk", "-new", "newer", "-patch",
                  "foreign.zpk")
        # What the chain base + p1 holds: the base's names and the patch's.
        self.expected = {os.path.join("src", k): v for k, v in BASE_FILES.items()}
        self.expected.update(NEW_FILES)

    def nzpk(self, *args):
        subprocess.run([NZPK, *args], cwd=self.d, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def content(self, package):
        folder = tempfile.mkdtemp(dir=self.d)
        code, out = run("get", package, "*", folder, cwd=self.d)
        assert code == 0, out
        # Empty files are not stored; the trees here hold none.
        return read_tree(folder)


class MergeCommands(unittest.TestCase):
    def test_merge_and_mergelist_fold_the_chain_into_one_package(self):
        with tempfile.TemporaryDirectory() as d:
            c = Chain(d)
            for args, keyword in ((["merge", "base.zpk", "p1.zpk", "m.zpk"], "merge"),
                                  (["mergelist", "base.zpk p1.zpk", "m.zpk"], "mergelist")):
                with self.subTest(keyword):
                    code, out = run(*args, cwd=d)
                    self.assertEqual(code, 0, out)
                    self.assertTrue(out.endswith("[OVER]:%s action completed.\n" % keyword), out)
                    self.assertEqual(c.content("m.zpk"), c.expected)
                    # A merged package is a base of its own, not a patch.
                    with open(os.path.join(d, "m.zpk"), "rb") as f:
                        self.assertEqual(f.read(172)[92:108], bytes(16))
                    self.assertEqual(run("verify", "m.zpk", cwd=d)[0], 0)
                    os.remove(os.path.join(d, "m.zpk"))

    def test_a_chain_that_lacks_a_files_data_is_not_merged(self):
        # The copy takes the stored data as it is: a file of the chain whose data is gone (its
        # pieces cleared) would reach the merged package broken. It is named, nothing is
        # published and the command fails; a file the patch holds anew merges whatever the base
        # lacks.
        with tempfile.TemporaryDirectory() as d:
            c = Chain(d)
            self.assertEqual(run("clearfile", "base.zpk", "src\\d\\b.txt", cwd=d)[0], 0)
            lost = ("[ERROR]:File:[src\\d\\b.txt] its data does not match its digests (error "
                    "1392: damaged data)\n")
            for args, message in ((["merge", "base.zpk", "p1.zpk", "m.zpk"], ""),
                                  (["mergelist", "base.zpk p1.zpk", "m.zpk"],
                                   "[ERROR]:Mergefile generate failed!\n")):
                with self.subTest(args[0]):
                    code, out = run(*args, cwd=d)
                    self.assertEqual(code, 4, out)
                    self.assertIn(message + "[ERROR]:reason: error 1392: damaged data", out)
                    self.assertIn(lost, out)
                    self.assertTrue(out.endswith(lost + "[OVER]:%s action failed.\n" % args[0]),
                                    out)
                    self.assertFalse(os.path.exists(os.path.join(d, "m.zpk")))
                    self.assertEqual([n for n in os.listdir(d) if ".partial-" in n], [])
            # The base's a.txt is cleared too, but the patch holds a.txt anew: only the file the
            # chain really lacks is named.
            self.assertEqual(run("clearfile", "base.zpk", "src\\a.txt", cwd=d)[0], 0)
            code, out = run("mergelist", "base.zpk p1.zpk", "m.zpk", cwd=d)
            self.assertEqual(code, 4, out)
            self.assertNotIn("[ERROR]:File:[a.txt]", out)
            self.assertIn("[ERROR]:File:[src\\a.txt]", out)

    def test_a_patch_of_another_base_is_refused_and_nothing_is_written(self):
        with tempfile.TemporaryDirectory() as d:
            Chain(d)
            cases = (
                (["mergelist", "base.zpk foreign.zpk", "m.zpk"],
                 "[ERROR]:FullFile open failed!\n" + "[ERROR]:reason: error 1636: not a patch of this base\n"),
                (["merge", "base.zpk", "foreign.zpk", "m.zpk"],
                 "[ERROR]:open package fail: %s\n" % os.path.join(d, "base.zpk") +
                 "[ERROR]:reason: error 1636: not a patch of this base\n"),
            )
            before = sorted(os.listdir(d))
            for args, message in cases:
                with self.subTest(args[0]):
                    self.assertEqual(run(*args, cwd=d),
                                     (4, message + "[OVER]:%s action failed.\n" % args[0]))
            self.assertEqual(sorted(os.listdir(d)), before)

    def test_an_existing_output_is_kept_unless_createalways(self):
        with tempfile.TemporaryDirectory() as d:
            c = Chain(d)
            out_path = os.path.join(d, "m.zpk")
            for keyword, args, shown in (("merge", ["base.zpk", "p1.zpk", "m.zpk"], out_path),
                                         ("mergelist", ["base.zpk p1.zpk", "m.zpk"], "m.zpk")):
                with self.subTest(keyword):
                    with open(out_path, "wb") as f:
                        f.write(b"keep me")
                    self.assertEqual(run(keyword, *args, cwd=d),
                                     (4, "[ERROR]:Package file exist: %s\n"
                                         "[OVER]:%s action failed.\n" % (shown, keyword)))
                    with open(out_path, "rb") as f:
                        self.assertEqual(f.read(), b"keep me")
                    code, out = run(keyword, "-createalways", *args, cwd=d)
                    self.assertEqual(code, 0, out)
                    self.assertIn("[WARN]:file %s delete successfully!\n" % shown, out)
                    self.assertEqual(c.content("m.zpk"), c.expected)

    def test_lists_that_do_not_resolve_are_refused_before_anything_opens(self):
        with tempfile.TemporaryDirectory() as d:
            Chain(d)
            before = sorted(os.listdir(d))
            for args, message in (
                    (["mergelist", "base.zpk gone.zpk", "m.zpk"], "[ERROR]:FullFile resolving failed!\n"),
                    # A list text without ".zpk" is not a package operand at all.
                    (["mergelist", "<>", "m.zpk"], "[ERROR]:Patchlist and Newfile can not be NULL!\n"),
                    (["verifylist", "base.zpk gone.zpk"], "[ERROR]:Baselist resolving failed!\n"),
                    (["verifylist", "<>"], "[ERROR]:Baselist resolving failed!\n")):
                with self.subTest(args):
                    self.assertEqual(run(*args, cwd=d),
                                     (4, message + "[OVER]:%s action failed.\n" % args[0]))
            self.assertEqual(sorted(os.listdir(d)), before)


class PatchCommand(unittest.TestCase):
    """patch from a newer package, a folder and a list file, each against base.zpk."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.c = Chain(self.d)
        # The newer state under the base's own folder name, so that its names meet the base's.
        write_tree(os.path.join(self.d, "n", "src"), NEW_FILES)
        assert run("new", "newer.zpk", os.path.join("n", "src"), cwd=self.d)[0] == 0
        self.newer = {os.path.join("src", k): v for k, v in NEW_FILES.items()}

    def tearDown(self):
        self.tmp.cleanup()

    def check_patch_of_base(self, patch):
        base = header(os.path.join(self.d, "base.zpk"))
        # The patch names the base by its version tag (the base's header digest).
        self.assertEqual(header(os.path.join(self.d, patch))[92:108], base[156:172])
        code, out = run("mergelist", "base.zpk " + patch, "m.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.c.content("m.zpk"), self.newer)
        os.remove(os.path.join(self.d, "m.zpk"))

    def test_a_patch_opens_over_its_base_and_merges_to_the_newer_content(self):
        for args, patch in ((["-del", "base.zpk", "newer.zpk", "pp.zpk"], "pp.zpk"),
                            (["-del", "base.zpk", os.path.join("n", "src"), "pd.zpk"], "pd.zpk")):
            with self.subTest(args[2]):
                code, out = run("patch", *args, cwd=self.d)
                self.assertEqual((code, out), (0, "[OVER]:patch action completed.\n"))
                self.check_patch_of_base(patch)

    def test_a_newer_package_that_lacks_a_changed_files_data_gives_no_patch(self):
        # The patch takes the newer package's stored data as it is: a changed file whose pieces
        # were cleared there would reach the patch broken. Named, nothing published, failed.
        self.assertEqual(run("clearfile", "newer.zpk", "src\\a.txt", cwd=self.d)[0], 0)
        for switch, message in (("-del", "[ERROR]:generate patch package fail2.\n"),
                                ("-showprogress", "[ERROR]:generate patch package fail1.\n")):
            code, out = run("patch", switch, "base.zpk", "newer.zpk", "pp.zpk", cwd=self.d)
            self.assertEqual(code, 4, out)
            self.assertTrue(out.startswith(message + "[ERROR]:reason: error 1392: damaged data"),
                            out)
            self.assertTrue(out.endswith("[ERROR]:File:[src\\a.txt] its data does not match its "
                                         "digests (error 1392: damaged data)\n"
                                         "[OVER]:patch action failed.\n"), out)
            self.assertFalse(os.path.exists(os.path.join(self.d, "pp.zpk")))

    def test_a_list_file_patches_the_files_it_names(self):
        with open(os.path.join(self.d, "n", "files.lst"), "wb") as f:
            f.write(b"\xef\xbb\xbfsrc/a.txt\r\n\r\n  src\\d\\..\\n.txt \r\n")
        code, out = run("patch", "base.zpk", "@" + os.path.join("n", "files.lst"), "pl.zpk",
                        cwd=self.d)
        self.assertEqual(code, 0, out)
        code, out = run("merge", "base.zpk", "pl.zpk", "m.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        expected = {os.path.join("src", k): v for k, v in BASE_FILES.items()}
        expected[os.path.join("src", "a.txt")] = NEW_FILES["a.txt"]
        expected[os.path.join("src", "n.txt")] = NEW_FILES["n.txt"]
        self.assertEqual(self.c.content("m.zpk"), expected)

    def test_a_list_line_outside_its_folder_is_refused_and_nothing_is_written(self):
        lst = os.path.join(self.d, "n", "bad.lst")
        with open(lst, "wb") as f:
            f.write(b"src/a.txt\n..\\..\\x\r\n")
        before = sorted(os.listdir(self.d))
        self.assertEqual(run("patch", "base.zpk", "@" + lst, "pb.zpk", cwd=self.d),
                         (4, "[ERROR]:load list file fail: %s: ..\\..\\x\n"
                             "[OVER]:patch action failed.\n" % lst))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_an_existing_output_is_kept_unless_createalways(self):
        out_path = os.path.join(self.d, "pp.zpk")
        with open(out_path, "wb") as f:
            f.write(b"keep me")
        self.assertEqual(run("patch", "base.zpk", "newer.zpk", "pp.zpk", cwd=self.d),
                         (4, "[ERROR]:package file exist: %s\n"
                             "[OVER]:patch action failed.\n" % out_path))
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        code, out = run("patch", "-createalways", "-del", "base.zpk", "newer.zpk", "pp.zpk",
                        cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:file %s delete successfully!\n" % out_path, out)
        self.check_patch_of_base("pp.zpk")

    def test_a_patch_is_refused_over_another_base(self):
        code, out = run("patch", "base.zpk", "newer.zpk", "pp.zpk", cwd=self.d)
        self.assertEqual(code, 0, out)
        before = sorted(os.listdir(self.d))
        self.assertEqual(run("mergelist", "other.zpk pp.zpk", "m.zpk", cwd=self.d),
                         (4, "[ERROR]:FullFile open failed!\n"
                             "[ERROR]:reason: error 1636: not a patch of this base\n"
                             "[OVER]:mergelist action failed.\n"))
        self.assertEqual(run("merge", "other.zpk", "pp.zpk", "m.zpk", cwd=self.d),
                         (4, "[ERROR]:open package fail: %s\n"
                             "[ERROR]:reason: error 1636: not a patch of this base\n"
                             "[OVER]:merge action failed.\n" % os.path.join(self.d, "other.zpk")))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_an_unchanged_folder_with_res_leaves_no_patch(self):
        before = sorted(os.listdir(self.d))
        self.assertEqual(run("patch", "-res", "base.zpk", "src", "pe.zpk", cwd=self.d),
                         (0, "[Warning]:no packager generated,please use your old package in "
                             "your server.\n[OVER]:patch action completed.\n"))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_case_twins_are_left_out_and_the_patch_still_published(self):
        write_tree(os.path.join(self.d, "t", "src"), {"T.txt": b"x\n", "t.txt": b"y\n"})
        code, out = run("patch", "base.zpk", os.path.join("t", "src"), "pt.zpk", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("t.txt", out)
        self.assertTrue(out.endswith("[OVER]:patch action failed.\n"), out)
        base = header(os.path.join(self.d, "base.zpk"))
        self.assertEqual(header(os.path.join(self.d, "pt.zpk"))[92:108], base[156:172])
        self.assertEqual(run("merge", "base.zpk", "pt.zpk", "m.zpk", cwd=self.d)[0], 0)
        got = self.c.content("m.zpk")
        self.assertEqual(got[os.path.join("src", "T.txt")], b"x\n")

    def test_patchdir_patches_a_chain_from_a_folder(self):
        folder = os.path.join("n", "src")
        code, out = run("patchdir", "-del", "base.zpk", folder, "pd.zpk", cwd=self.d)
        self.assertEqual((code, out), (0, "[OVER]:patchdir action completed.\n"))
        self.check_patch_of_base("pd.zpk")
        # Over the chain base + pd the same folder changes nothing: -res leaves no patch.
        before = sorted(os.listdir(self.d))
        self.assertEqual(run("patchdir", "-res", "base.zpk pd.zpk", folder, "pe.zpk", cwd=self.d),
                         (0, "[Warning]:no packager generated,please use your old package in "
                             "your server.\n[OVER]:patchdir action completed.\n"))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_patchdir_names_come_from_below_the_root_folder(self):
        code, out = run("patchdir", "-del", "base.zpk", os.path.join("n", "src"), "pr.zpk", "n",
                        cwd=self.d)
        self.assertEqual(code, 0, out)
        self.check_patch_of_base("pr.zpk")
        before = sorted(os.listdir(self.d))
        # "n/sr" is no whole-component prefix of "n/src".
        self.assertEqual(run("patchdir", "base.zpk", os.path.join("n", "src"), "px.zpk",
                             os.path.join("n", "sr"), cwd=self.d),
                         (4, "[ERROR]:Invalid parameters.\n[OVER]:patchdir action failed.\n"))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_patchdir_refuses_broken_or_held_chains_and_writes_nothing(self):
        folder = os.path.join("n", "src")
        before = sorted(os.listdir(self.d))
        self.assertEqual(run("patchdir", "base.zpk foreign.zpk", folder, "px.zpk", cwd=self.d),
                         (4, "[ERROR]:BaseFile open failed!\n"
                             "[ERROR]:reason: error 1636: not a patch of this base\n"
                             "[OVER]:patchdir action failed.\n"))
        self.assertEqual(run("patchdir", "base.zpk gone.zpk", folder, "px.zpk", cwd=self.d),
                         (4, "[ERROR]:Baselist resolving failed!\n"
                             "[OVER]:patchdir action failed.\n"))
        path = os.path.join(self.d, "base.zpk")
        with open(path, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(run("patchdir", "base.zpk", folder, "px.zpk", cwd=self.d),
                             (4, "[ERROR]:archive %s open failed!\n"
                                 "[ERROR]:reason: error 32: in use by another writer\n"
                                 "[OVER]:patchdir action failed.\n" % path))
        self.assertEqual(sorted(os.listdir(self.d)), before)

    def test_patchdir_leaves_case_twins_out_and_publishes_the_rest(self):
        write_tree(os.path.join(self.d, "t", "src"), {"T.txt": b"x\n", "t.txt": b"y\n"})
        code, out = run("patchdir", "base.zpk", os.path.join("t", "src"), "pt.zpk", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("t.txt", out)
        base = header(os.path.join(self.d, "base.zpk"))
        self.assertEqual(header(os.path.join(self.d, "pt.zpk"))[92:108], base[156:172])


class VerifyList(unittest.TestCase):
    def test_links_are_checked_pair_by_pair_and_nothing_changes(self):
        with tempfile.TemporaryDirectory() as d:
            Chain(d)
            names = ("base.zpk", "p1.zpk", "other.zpk", "foreign.zpk")
            sums = {n: digest(os.path.join(d, n)) for n in names}
            ok = "[ERROR]:verify success!\n[OVER]:verifylist action completed.\n"
            bad = "[ERROR]:verify failed!\n[OVER]:verifylist action failed.\n"
            for text, expected in (("base.zpk p1.zpk", (0, ok)), ("base.zpk", (0, ok)),
                                   ("p1.zpk base.zpk", (4, bad)),
                                   ("other.zpk foreign.zpk", (0, ok)),
                                   ("base.zpk p1.zpk foreign.zpk", (4, bad))):
                with self.subTest(text):
                    self.assertEqual(run("verifylist", text, cwd=d), expected)
            self.assertEqual({n: digest(os.path.join(d, n)) for n in names}, sums)

    def test_a_package_another_writer_holds_fails_to_open(self):
        with tempfile.TemporaryDirectory() as d:
            Chain(d)
            path = os.path.join(d, "p1.zpk")
            with open(path, "rb+") as held:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                self.assertEqual(run("verifylist", "base.zpk p1.zpk", cwd=d),
                                 (4, "[ERROR]:Packager %s open failed!\n"
                                     "[ERROR]:reason: error 32: in use by another writer\n"
                                     "[OVER]:verifylist action failed.\n" % path))


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    e2e_support.PACKAGER = PACKAGER
    unittest.main(argv=sys.argv[:1], verbosity=2)
