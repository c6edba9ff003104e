#!/usr/bin/env python3
"""End-to-end runs of the commands that write one output (new, patch, patchdir, patchlist,
merge, mergelist, diff, mergediff, backup, extractbackup, getcplist, analyselist): under
-createalways the old output stays byte for byte until the new one is complete, an output that
is one of the inputs is refused, and what a killed run left beside the output is removed by the
next run that writes it, unless a writer still holds it.

usage: e2e_replace.py <path of Packager> <path of nzpk>
"""
import fcntl
import glob
import hashlib
import os
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import e2e_support
from e2e_support import run, write_tree

PACKAGER = None
NZPK = None

OLD_BYTES = b"the output the user had before\n" * 100

BASE_FILES = {"a.txt": b"one\n", "d/b.txt": b"two\n" * 5000, "c.txt": b"three\n"}
NEW_FILES = {"a.txt": b"changed\n", "d/b.txt": b"two\n" * 5000, "n.txt": b"new\n",
             "d/big.bin": bytes(range(256)) * 300}


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def folder_digests(root):
    """Every file below `root` with its digest (Packager's own settings file aside)."""
    out = {}
    for here, _, names in os.walk(root):
        for name in names:
            path = os.path.join(here, name)
            if name != "Packager.ini":
                out[os.path.relpath(path, root)] = digest(path)
    return out


def temporaries(folder, output):
    return glob.glob(os.path.join(folder, glob.escape(output) + ".partial-*"))


class Fixture(unittest.TestCase):
    """A folder with a base package, its newer state, a patch, a diff package, a backup and
    the trees they came from."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        write_tree(os.path.join(self.d, "old"), BASE_FILES)
        write_tree(os.path.join(self.d, "new"), NEW_FILES)
        # Incompressible data, so that every output is larger than the file size limit below.
        rng = random.Random(7)
        write_tree(os.path.join(self.d, "new"), {"d/noise.bin": rng.randbytes(400000)})
        self.ok("new", "-diroff", "base.zpk", "old")
        self.ok("new", "-diroff", "full.zpk", "new")
        self.ok("patch", "base.zpk", "full.zpk", "p.zpk")
        self.ok("diff", "base.zpk", "full.zpk", "d.zpk")
        self.ok("backup", "full.zpk")
        with open(os.path.join(self.d, "good.lst"), "w") as f:
            f.write("new/a.txt\nnew/d/noise.bin\n")
        with open(os.path.join(self.d, "bad.lst"), "w") as f:
            f.write("new/a.txt\nnew/missing.txt\n")
        with open(os.path.join(self.d, "notpkg.zpk"), "wb") as f:
            f.write(b"not a package at all\n" * 50)
        with open(os.path.join(self.d, "full.res"), "rb") as f:
            res = f.read()
        with open(os.path.join(self.d, "trunc.res"), "wb") as f:
            f.write(res[:len(res) // 2])

    def tearDown(self):
        self.tmp.cleanup()

    def ok(self, *args):
        code, out = run(*args, cwd=self.d)
        self.assertEqual(code, 0, (args, out))
        return out

    def path(self, name):
        return os.path.join(self.d, name)

    def put_old(self, name):
        with open(self.path(name), "wb") as f:
            f.write(OLD_BYTES)
        return digest(self.path(name))


# Commands that fail, each over an output that holds the old bytes: (name, output, arguments).
FAILING = [
    ("new, a list naming a missing file", "out.zpk",
     ["new", "-createalways", "out.zpk", "@bad.lst"]),
    ("patch, a bad base", "out.zpk", ["patch", "-createalways", "notpkg.zpk", "full.zpk", "out.zpk"]),
    ("patch, a list naming a missing file", "out.zpk",
     ["patch", "-createalways", "base.zpk", "@bad.lst", "out.zpk"]),
    ("patchdir, a bad base", "out.zpk", ["patchdir", "-createalways", "notpkg.zpk", "new", "out.zpk"]),
    ("patchlist, a bad base", "out.zpk",
     ["patchlist", "-createalways", "notpkg.zpk", "full.zpk", "out.zpk"]),
    ("merge, a bad base", "out.zpk", ["merge", "-createalways", "notpkg.zpk", "p.zpk", "out.zpk"]),
    ("mergelist, a bad base", "out.zpk", ["mergelist", "-createalways", "notpkg.zpk p.zpk", "out.zpk"]),
    ("diff, a bad base", "out.zpk", ["diff", "-createalways", "notpkg.zpk", "full.zpk", "out.zpk"]),
    ("mergediff, not a diff package", "out.zpk",
     ["mergediff", "-createalways", "base.zpk", "full.zpk", "out.zpk"]),
    ("backup, not a package", "notpkg.res", ["backup", "-createalways", "notpkg.zpk"]),
    ("extractbackup, a truncated backup", "trunc.zpk", ["extractbackup", "-createalways", "trunc.res"]),
    ("getcplist, a bad package", "out.lst", ["getcplist", "-createalways", "notpkg.zpk", "out.lst"]),
]

# The same commands succeeding over an old output: (output, arguments, what the new output is;
# a skeleton is a package whose pieces a later merge fills).
SUCCEEDING = [
    ("out.zpk", ["new", "-createalways", "out.zpk", "@good.lst"], "package"),
    ("out.zpk", ["patch", "-createalways", "base.zpk", "full.zpk", "out.zpk"], "package"),
    ("out.zpk", ["patch", "-createalways", "base.zpk", "new", "out.zpk"], "package"),
    ("out.zpk", ["patch", "-createalways", "base.zpk", "@good.lst", "out.zpk"], "package"),
    ("out.zpk", ["patchdir", "-createalways", "-diroff", "base.zpk", "new", "out.zpk"], "package"),
    ("out.zpk", ["patchlist", "-createalways", "base.zpk", "full.zpk", "out.zpk"], "package"),
    ("out.zpk", ["merge", "-createalways", "base.zpk", "p.zpk", "out.zpk"], "package"),
    ("out.zpk", ["mergelist", "-createalways", "base.zpk p.zpk", "out.zpk"], "package"),
    ("out.zpk", ["diff", "-createalways", "base.zpk", "full.zpk", "out.zpk"], "package"),
    ("out.zpk", ["mergediff", "-createalways", "base.zpk", "d.zpk", "out.zpk"], "skeleton"),
    ("full.res", ["backup", "-createalways", "full.zpk"], "backup"),
    ("full.zpk", ["extractbackup", "-createalways", "full.res"], "skeleton"),
    ("out.lst", ["getcplist", "-createalways", "base.zpk", "out.lst"], "list"),
]


class ReplaceTest(Fixture):
    def check_failed_run_kept_old(self, label, output, old, code, out):
        self.assertEqual(code, 4, (label, out))
        self.assertEqual(digest(self.path(output)), old, label)
        self.assertNotIn("delete successfully", out, label)
        self.assertEqual(temporaries(self.d, output), [], label)

    def test_a_failed_run_leaves_the_old_output_byte_for_byte(self):
        for label, output, args in FAILING:
            with self.subTest(label):
                old = self.put_old(output)
                code, out = run(*args, cwd=self.d)
                self.check_failed_run_kept_old(label, output, old, code, out)

    def test_a_run_stopped_by_the_file_size_limit_leaves_the_old_output(self):
        limit = 64 * 1024

        def limited():
            # Writes past the limit fail (the signal ignored) instead of ending the program.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for output, args, _ in SUCCEEDING:
            if args[0] in ("getcplist", "backup"):
                continue  # their outputs are smaller than any useful limit
            with self.subTest(" ".join(args)):
                old = self.put_old(output)
                before = folder_digests(self.d)
                p = subprocess.run([PACKAGER, *args], cwd=self.d, env=env, preexec_fn=limited,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
                out = p.stdout.decode("utf-8", "replace")
                self.check_failed_run_kept_old(args, output, old, p.returncode, out)
                self.assertEqual(folder_digests(self.d), before, args)

    def test_a_run_that_succeeds_replaces_the_old_output(self):
        for output, args, kind in SUCCEEDING:
            with self.subTest(" ".join(args)):
                if args[0] == "extractbackup":
                    old = digest(self.path(output))  # the package the backup was made of
                else:
                    old = self.put_old(output)
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 0, (args, out))
                shown = output if args[0] in ("patchdir", "patchlist", "mergelist", "diff",
                                              "mergediff", "backup", "extractbackup",
                                              "getcplist") else self.path(output)
                self.assertIn("[WARN]:file %s delete successfully!\n" % shown, out)
                with open(self.path(output), "rb") as f:
                    data = f.read()
                if kind == "list":
                    self.assertTrue(data.startswith(b"[archivelist]\r\n"), data[:40])
                elif kind == "backup":
                    self.assertNotEqual(data, OLD_BYTES)
                else:
                    self.assertEqual(data[:4], b"nzpk")
                if kind == "package":
                    self.assertEqual(run("verify", output, cwd=self.d)[0], 0, args)
                if args[0] != "extractbackup":
                    self.assertNotEqual(digest(self.path(output)), old)
                self.assertEqual(temporaries(self.d, output), [])

    def test_an_output_a_writer_holds_is_not_replaced_under_it(self):
        # A writer (another Packager, the window) holds its package locked while it changes
        # it; a file moved over it would take its changes away with the old file.
        for output, args, _ in SUCCEEDING:
            with self.subTest(" ".join(args)):
                if args[0] == "extractbackup":
                    old = digest(self.path(output))
                else:
                    old = self.put_old(output)
                with open(self.path(output), "rb") as holder:
                    fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    code, out = run(*args, cwd=self.d)
                self.check_failed_run_kept_old(args, output, old, code, out)

    def test_only_a_file_or_a_link_is_replaced(self):
        # A named pipe (or a device node such as /dev/null, which root could otherwise replace
        # with a package) is no output to replace: refused before anything is written.
        for output, args, _ in SUCCEEDING:
            if args[0] == "extractbackup":
                continue  # its output is the package of its input
            with self.subTest(" ".join(args)):
                if os.path.lexists(self.path(output)):
                    os.remove(self.path(output))
                os.mkfifo(self.path(output))
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 4, (args, out))
                self.assertIn("[ERROR]:access forbidden!\n", out)
                self.assertNotIn("delete successfully", out)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.path(output)).st_mode), args)
                self.assertEqual(temporaries(self.d, output), [])
                os.remove(self.path(output))

    def test_a_run_that_leaves_files_out_keeps_the_old_output_and_says_so(self):
        # A case twin is left out: the rest would pack, but the run fails, so the old output
        # stays, and the user is told that nothing replaced it.
        write_tree(self.path("twins"), {"a.txt": b"one\n", "A.TXT": b"two\n"})
        old = self.put_old("out.zpk")
        code, out = run("new", "-createalways", "out.zpk", "twins", cwd=self.d)
        self.check_failed_run_kept_old("twins", "out.zpk", old, code, out)
        self.assertIn("[WARN]:file %s left as it was: this run replaced nothing!\n"
                      % self.path("out.zpk"), out)
        # Without an old file nothing is said of one.
        code, out = run("new", "twins.zpk", "twins", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertNotIn("left as it was", out)

    def test_without_createalways_an_existing_output_is_refused_and_kept(self):
        for output, args, _ in SUCCEEDING:
            args = [a for a in args if a != "-createalways"]
            with self.subTest(" ".join(args)):
                old = self.put_old(output)
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 4, (args, out))
                self.assertIn("exist", out)
                self.assertEqual(digest(self.path(output)), old)

    def test_a_run_with_no_change_under_res_removes_the_old_output(self):
        # The patch would be empty: nothing is published, so an old patch does not stay at the
        # target as if it were this run's.
        self.put_old("out.zpk")
        code, out = run("patchlist", "-createalways", "-res", "base.zpk", "base.zpk", "out.zpk",
                        cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[Warning]:no packager generated", out)
        self.assertIn("[WARN]:file out.zpk delete successfully!\n", out)
        self.assertFalse(os.path.exists(self.path("out.zpk")))


# An output that names one of the command's inputs: (arguments, the input named). Where the
# command line cannot name the input itself as the output (its operand patterns), a link does:
# hard.zpk is full.zpk, lst.zpk is good.lst, dir.zpk leads to the folder new, bk.res is bk.zpk,
# hl.zpk is hl.res, hard.lst is base.zpk.
SAME_FILE = [
    (["patch", "-createalways", "base.zpk", "p.zpk", "p.zpk"], "p.zpk"),
    (["patch", "-createalways", "base.zpk", "full.zpk", "base.zpk"], "base.zpk"),
    (["patch", "-createalways", "base.zpk", "@good.lst", "lst.zpk"], "good.lst"),
    (["patch", "-createalways", "base.zpk", "new", "dir.zpk"], "new"),
    (["merge", "-createalways", "base.zpk", "p.zpk", "p.zpk"], "p.zpk"),
    (["merge", "-createalways", "base.zpk", "p.zpk", "base.zpk"], "base.zpk"),
    (["mergelist", "-createalways", "base.zpk p.zpk", "p.zpk"], "p.zpk"),
    (["patchlist", "-createalways", "base.zpk", "full.zpk", "full.zpk"], "full.zpk"),
    (["patchdir", "-createalways", "base.zpk", "new", "base.zpk"], "base.zpk"),
    (["patchdir", "-createalways", "base.zpk", "new", "dir.zpk"], "new"),
    (["diff", "-createalways", "base.zpk", "full.zpk", "full.zpk"], "full.zpk"),
    (["diff", "-createalways", "base.zpk", "full.zpk", "hard.zpk"], "full.zpk"),
    (["diff", "-createalways", "base.zpk", "full.zpk", "base.zpk"], "base.zpk"),
    (["mergediff", "-createalways", "base.zpk", "d.zpk", "d.zpk"], "d.zpk"),
    (["new", "-createalways", "lst.zpk", "@good.lst"], "good.lst"),
    (["new", "-createalways", "dir.zpk", "new"], "new"),
    (["backup", "-createalways", "bk.zpk"], "bk.zpk"),
    (["extractbackup", "-createalways", "hl.res"], "hl.res"),
    (["getcplist", "-createalways", "base.zpk", "hard.lst"], "base.zpk"),
    (["analyselist", "hard.lst", "base.zpk p.zpk"], "base.zpk"),
]


class SameFileTest(Fixture):
    def test_an_output_that_is_an_input_is_refused_and_nothing_changes(self):
        for link, target in (("hard.zpk", "full.zpk"), ("lst.zpk", "good.lst"),
                             ("bk.zpk", "full.zpk"), ("bk.res", "full.zpk"),
                             ("hl.res", "full.res"), ("hl.zpk", "full.res"),
                             ("hard.lst", "base.zpk")):
            os.link(self.path(target), self.path(link))
        os.symlink("new", self.path("dir.zpk"))
        for args, input_name in SAME_FILE:
            with self.subTest(" ".join(args)):
                before = folder_digests(self.d)
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 4, (args, out))
                self.assertIn("[ERROR]:the output ", out)
                self.assertIn(" is the input %s!\n" % self.path(input_name), out)
                self.assertNotIn("delete successfully", out)
                self.assertEqual(folder_digests(self.d), before, args)


class LeftoverTest(Fixture):
    def test_a_stale_temporary_is_removed_and_a_held_one_kept(self):
        stale = self.path("out.zpk.partial-0123456789abcdef")
        held = self.path("out.zpk.partial-fedcba9876543210")
        users = self.path("out.zpk.partial-notes.txt")  # only starts like a temporary
        for name in (stale, held, users):
            with open(name, "wb") as f:
                f.write(b"left by a killed run")
        with open(held, "rb") as holder:
            # A writer still at work holds the lock on its temporary.
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            code, out = run("new", "out.zpk", "new", cwd=self.d)
            self.assertEqual(code, 0, out)
            self.assertIn("[WARN]:file %s left by a run that did not finish removed!\n" % stale,
                          out)
            self.assertNotIn(held, out)
            self.assertFalse(os.path.exists(stale))
            self.assertTrue(os.path.exists(held))
            self.assertTrue(os.path.exists(users))
        # Once its writer is gone, the next writer of the target removes it too.
        code, out = run("new", "-createalways", "out.zpk", "old", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:file %s left by a run that did not finish removed!\n" % held, out)
        self.assertEqual(temporaries(self.d, "out.zpk"), [users])

    def test_every_writing_command_clears_its_target(self):
        for output, args, _ in SUCCEEDING:
            with self.subTest(" ".join(args)):
                stale = self.path(output + ".partial-00000000000000aa")
                with open(stale, "wb") as f:
                    f.write(b"stale")
                if args[0] != "extractbackup":
                    self.put_old(output)
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 0, (args, out))
                self.assertIn("%s left by a run that did not finish removed!" % os.path.basename(stale),
                              out)
                self.assertFalse(os.path.exists(stale))

    def test_nzpk_clears_the_target_of_create(self):
        stale = self.path("n.zpk.partial-00000000000000bb")
        with open(stale, "wb") as f:
            f.write(b"stale")
        p = subprocess.run([NZPK, "create", self.path("new"), self.path("n.zpk")],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("Removed %s, left by a run that did not finish\n" % stale, out)
        self.assertFalse(os.path.exists(stale))


class KilledRunTest(Fixture):
    def test_a_killed_run_keeps_the_old_package_and_the_next_run_clears_its_leftover(self):
        big = self.path("big")
        rng = random.Random(11)
        for i in range(200):
            write_tree(big, {"f%03d.bin" % i: rng.randbytes(200000)})
        old = self.put_old("keep.zpk")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ZPK_THREADS"] = "1"  # slow enough to be caught in the middle
        proc = subprocess.Popen([PACKAGER, "new", "-createalways", "keep.zpk", "big"], cwd=self.d,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            left = temporaries(self.d, "keep.zpk")
            if left and os.path.getsize(left[0]) > 2_000_000:
                break
            time.sleep(0.005)
        proc.kill()
        proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL, "the run ended before it was killed")
        self.assertEqual(digest(self.path("keep.zpk")), old)
        left = temporaries(self.d, "keep.zpk")
        self.assertEqual(len(left), 1, left)
        code, out = run("new", "-createalways", "keep.zpk", "old", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:file %s left by a run that did not finish removed!\n" % left[0], out)
        self.assertEqual(temporaries(self.d, "keep.zpk"), [])
        self.assertEqual(run("verify", "keep.zpk", cwd=self.d)[0], 0)

    def kill_an_add(self, package):
        """Starts an add of a large tree to `package` and kills it once its change is under
        way: the package has grown and its rollback journal lies beside it."""
        big = self.path("big")
        if not os.path.isdir(big):
            rng = random.Random(17)
            write_tree(big, {"f%03d.bin" % i: rng.randbytes(300000) for i in range(150)})
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ZPK_THREADS"] = "1"  # slow enough to be caught in the middle
        size = os.path.getsize(self.path(package))
        proc = subprocess.Popen([PACKAGER, "add", package, "big"], cwd=self.d, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        journal = self.path(package + "-journal")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(journal) and os.path.getsize(self.path(package)) > size + 2_000_000:
                break
            time.sleep(0.005)
        proc.kill()
        proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL, "the run ended before it was killed")
        self.assertTrue(os.path.exists(journal))

    def test_a_killed_change_is_rolled_back_by_the_next_run_which_says_so(self):
        # The user must learn that their last change was undone: one line, from the run whose
        # open rolled it back; the package is as it was before the killed run.
        os.mkdir(self.path("out"))
        for command in (["verify"], ["getentrycount"], ["get", "*", "out"]):
            with self.subTest(command=command[0]):
                self.ok("new", "-createalways", "-diroff", "roll.zpk", "old")
                before = digest(self.path("roll.zpk"))
                self.kill_an_add("roll.zpk")
                self.assertNotEqual(digest(self.path("roll.zpk")), before)
                args = [command[0], "roll.zpk"] + command[1:]
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 0, out)
                told = ("[WARN]:package %s: an unfinished change (its writer stopped) was rolled "
                        "back\n" % self.path("roll.zpk"))
                self.assertTrue(out.startswith(told), out)
                self.assertEqual(out.count("rolled back"), 1, out)
                self.assertEqual(digest(self.path("roll.zpk")), before)
                self.assertFalse(os.path.exists(self.path("roll.zpk-journal")))
                # Nothing is left to undo: the next run says nothing of it.
                code, out = run(*args, cwd=self.d)
                self.assertEqual(code, 0, out)
                self.assertNotIn("rolled back", out)
        self.assertEqual(e2e_support.read_tree(self.path("out")), BASE_FILES)

    def test_a_killed_mergediff_leaves_nothing_that_the_next_run_keeps(self):
        # The package rebuilt from a diff is merged into under its temporary name; it is a work
        # package and keeps no rollback journal: a killed run leaves the temporary alone.
        rng = random.Random(13)
        older, newer = {}, {}
        for i in range(40):
            data = rng.randbytes(500000)
            older["f%02d.bin" % i] = data
            newer["f%02d.bin" % i] = data[:1000] + b"changed" + data[1007:]
        write_tree(self.path("big_old"), older)
        write_tree(self.path("big_new"), newer)
        self.ok("new", "-diroff", "bo.zpk", "big_old")
        self.ok("new", "-diroff", "bn.zpk", "big_new")
        self.ok("diff", "bo.zpk", "bn.zpk", "bd.zpk")
        old = self.put_old("keep.zpk")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ZPK_THREADS"] = "1"
        proc = subprocess.Popen([PACKAGER, "mergediff", "-createalways", "bo.zpk", "bd.zpk",
                                 "keep.zpk"], cwd=self.d, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Merging has begun once the rebuilt package lies under its own temporary name alone
        # (the converter's temporary is gone).
        rebuilt = re.compile(re.escape(self.path("keep.zpk")) + r"\.partial-[0-9a-f]{16}$")
        merging = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None and not merging:
            left = temporaries(self.d, "keep.zpk")
            merging = len(left) == 1 and rebuilt.match(left[0]) is not None
            time.sleep(0.002)
        proc.kill()
        proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL, "the run ended before it was killed")
        self.assertTrue(merging)
        self.assertEqual(digest(self.path("keep.zpk")), old)
        left = temporaries(self.d, "keep.zpk")
        self.assertEqual(len(left), 1, left)
        self.assertFalse(os.path.exists(left[0] + "-journal"))
        code, out = run("new", "-createalways", "keep.zpk", "old", cwd=self.d)
        self.assertEqual(code, 0, out)
        for name in left:
            self.assertIn("[WARN]:file %s left by a run that did not finish removed!\n" % name,
                          out)
        self.assertEqual(temporaries(self.d, "keep.zpk"), [])


if __name__ == "__main__":
    PACKAGER = e2e_support.PACKAGER = sys.argv[1]
    NZPK = sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
