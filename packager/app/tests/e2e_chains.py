#!/usr/bin/env python3
"""End-to-end runs of Packager's chain commands (merge, mergelist, verifylist) in fresh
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

PACKAGER = None
NZPK = None


def run(*args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run([PACKAGER, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    out = {}
    for here, _, names in os.walk(root):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = f.read()
    return out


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

    def test_a_patch_of_another_base_is_refused_and_nothing_is_written(self):
        with tempfile.TemporaryDirectory() as d:
            Chain(d)
            cases = (
                (["mergelist", "base.zpk foreign.zpk", "m.zpk"], "[ERROR]:FullFile open failed!\n"),
                (["merge", "base.zpk", "foreign.zpk", "m.zpk"],
                 "[ERROR]:open package fail: %s\n" % os.path.join(d, "base.zpk")),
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
                                     "[OVER]:verifylist action failed.\n" % path))


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
