#!/usr/bin/env python3
"""End-to-end runs of what Packager's packing leaves out and why (names a package cannot hold or
extraction would not give back, files of 4 GB or more, files that cannot be read, paths longer
than the system takes, links and special files), of the package never packed into itself, and
of del refusing the package root. Each case in a fresh folder; packages are read back with nzpk
and Packager get and compared byte for byte with the tree, and a package that must not change
by its SHA-256 (hashlib).

usage: e2e_pack_rules.py <path of Packager> <path of nzpk>
"""
import hashlib
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e_support
from e2e_support import run, write_tree, read_tree

PACKAGER = None
NZPK = None

ERROR = "[ERROR]:File:[%s] %s\n"
# A file left out by a rule (a link, a special file, a hidden name a walk skips): no failure.
WARN = "[WARN]:File:[%s] %s\n"
TOO_LARGE = "the package format cannot hold a file of 4 GB or more: left out"
CONTROL = "the name holds a control character, which extraction refuses: left out"
TILDE_P = ('the name holds "~P" behind its last "~", which the name list cannot store: '
           "left out")


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def nzpk(*args):
    p = subprocess.run([NZPK, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def listed(package):
    """The names nzpk lists, each file read back and checked."""
    code, out = nzpk("list", package)
    assert code == 0, out
    return sorted(line.rsplit("\t", 1)[0] for line in out.splitlines())


def extracted(test, d, package, local_root):
    """The package's files extracted with `Packager get` and with `nzpk extract`, which must
    agree; relative path -> bytes below `local_root` of the output."""
    out = os.path.join(d, "out_get")
    os.mkdir(out)
    code, text = run("get", package, "*", out, cwd=d)
    test.assertEqual(code, 0, text)
    out2 = os.path.join(d, "out_nzpk")
    code, text = nzpk("extract", os.path.join(d, package), out2)
    test.assertEqual(code, 0, text)
    got = read_tree(os.path.join(out, local_root))
    test.assertEqual(read_tree(os.path.join(out2, local_root)), got)
    shutil.rmtree(out)
    shutil.rmtree(out2)
    return got


def no_partial_files(folder):
    return [n for n in os.listdir(folder) if ".partial-" in n]


def user_nobody():
    """Runs as nobody when run as root, so that a mode of 0 keeps a file from being read."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


class RootHasNoName(unittest.TestCase):
    def test_del_of_the_root_is_refused_and_changes_nothing(self):
        with tempfile.TemporaryDirectory() as d:
            write_tree(os.path.join(d, "src"), {"a.txt": b"a" * 40000, "sub/b.txt": b"b"})
            self.assertEqual(run("new", "p.zpk", "src", cwd=d)[0], 0)
            package = os.path.join(d, "p.zpk")
            before = sha(package)
            for root in ("", "\\", "/"):
                code, out = run("del", "p.zpk", root, cwd=d)
                self.assertEqual(code, 4, (root, out))
                self.assertEqual(out, ERROR % (root, "the package root has no name: name the "
                                               "file or folder to delete")
                                 + "[ERROR]:fake delete file failed!: %s  err:87\n" % root
                                 + "[OVER]:del action failed.\n")
                self.assertEqual(sha(package), before, root)
            # A file is still deleted by its name.
            self.assertEqual(run("del", "p.zpk", "src\\sub", cwd=d)[0], 0)
            self.assertEqual(extracted(self, d, "p.zpk", "src"), {"a.txt": b"a" * 40000})

    def test_del_of_a_name_no_packing_takes_is_refused_and_changes_nothing(self):
        # A name the package does not hold gets a deletion record, a row of that name: the one
        # rule of what a package may name decides, as for a packed file.
        with tempfile.TemporaryDirectory() as d:
            write_tree(os.path.join(d, "src"), {"a.txt": b"a"})
            self.assertEqual(run("new", "p.zpk", "src", cwd=d)[0], 0)
            package = os.path.join(d, "p.zpk")
            before = sha(package)
            for name, shown, reason in (
                    (".", ".", 'the name has a "." component, which extraction refuses'),
                    ("..\\x", "..\\x", 'the name has a ".." component, which extraction refuses'),
                    ("src\\a\tb", "src\\a?b", "the name holds a control character, which "
                     "extraction refuses"),
                    ("C:", "C:", "the name begins with a drive prefix, which extraction refuses"),
                    ("x~P", "x~P", 'the name holds "~P" behind its last "~", which the name list '
                     "cannot store"),
                    ("n" * 512, "n" * 512, "the name is 512 bytes long; a package name holds at "
                     "most 511")):
                code, out = run("del", "p.zpk", name, cwd=d)
                self.assertEqual((code, out), (4, ERROR % (shown, reason)
                                               + "[ERROR]:fake delete file failed!: %s  err:87\n"
                                               % shown + "[OVER]:del action failed.\n"), name)
                self.assertEqual(sha(package), before, name)
            # A name a package can hold that it does not hold still gets its deletion record.
            self.assertEqual(run("del", "p.zpk", "src\\gone.txt", cwd=d),
                             (0, "[OVER]:del action completed.\n"))
            self.assertNotEqual(sha(package), before)


class OwnPackage(unittest.TestCase):
    def test_new_and_add_never_pack_the_package_being_written(self):
        with tempfile.TemporaryDirectory() as d:
            tree = {"a.txt": b"a\n", "sub/b.txt": b"b" * 30000}
            write_tree(os.path.join(d, "self"), tree)
            code, out = run("new", "self/self.zpk", "self", cwd=d)
            self.assertEqual((code, out), (0, "[OVER]:new action completed.\n"))
            self.assertEqual(listed(os.path.join(d, "self", "self.zpk")),
                             ["self\\a.txt", "self\\sub\\b.txt"])
            self.assertEqual(no_partial_files(os.path.join(d, "self")), [])
            # Made again over the old one: neither the old package nor the new one goes in.
            code, out = run("new", "-createalways", "self/self.zpk", "self", cwd=d)
            self.assertEqual(code, 0, out)
            self.assertEqual(listed(os.path.join(d, "self", "self.zpk")),
                             ["self\\a.txt", "self\\sub\\b.txt"])
            # add into a package that lies in the folder added: itself left out, the rest in.
            write_tree(os.path.join(d, "self"), {"c.txt": b"c"})
            code, out = run("add", "-virpath=again", "self/self.zpk", "self", cwd=d)
            self.assertEqual((code, out), (0, "[OVER]:add action completed.\n"))
            names = listed(os.path.join(d, "self", "self.zpk"))
            self.assertEqual(names, ["again\\self\\a.txt", "again\\self\\c.txt",
                                     "again\\self\\sub\\b.txt", "self\\a.txt",
                                     "self\\sub\\b.txt"])
            self.assertEqual(no_partial_files(os.path.join(d, "self")), [])


class LeftOut(unittest.TestCase):
    """One entry that cannot be packed no longer stops the pack: it is named with its reason and
    left out, the rest is packed, and the command ends with 4."""

    def make_tree(self, src):
        # Below it a file whose package name (with "src" and x * 100) is 515 bytes long.
        deep = os.path.join("n" * 200, "m" * 200, "long.txt")
        good = {"a.txt": b"first\n", "sub/z.txt": b"z" * 70000, "zz.txt": b"last\n",
                os.path.join("n" * 200, "ok.txt"): b"ok"}
        bad = {"bad~Pname": b"tilde", "tab\tname": b"tab", "bel\aname": b"bel",
               os.path.join(deep, "x" * 100): b"deep"}
        write_tree(src, dict(good, **bad))
        # 4.5 GB that take no room on disk: left out by their size, never read.
        with open(os.path.join(src, "huge.bin"), "wb") as f:
            f.truncate(4500 << 20)
        return good

    def expected_lines(self, src):
        long_name = os.path.join(src, "n" * 200, "m" * 200, "long.txt", "x" * 100)
        # In the walk's order: byte order, depth first. A name's control characters print as '?'.
        return [ERROR % (os.path.join(src, "bad~Pname"), TILDE_P),
                ERROR % (os.path.join(src, "bel?name"), CONTROL),
                ERROR % (os.path.join(src, "huge.bin"), TOO_LARGE),
                ERROR % (long_name, "the name is 515 bytes long; a package name holds at most "
                         "511: left out"),
                ERROR % (os.path.join(src, "tab?name"), CONTROL)]

    def test_new_names_each_one_leaves_it_out_and_packs_the_rest(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            good = self.make_tree(src)
            code, out = run("new", "p.zpk", "src", cwd=d)
            self.assertEqual(code, 4, out)
            self.assertEqual(out, "".join(self.expected_lines(src)) + "[OVER]:new action failed.\n")
            self.assertEqual(extracted(self, d, "p.zpk", "src"), good)
            self.assertEqual(no_partial_files(d), [])

    def test_add_does_the_same(self):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            good = self.make_tree(src)
            self.assertEqual(run("new", "p.zpk", cwd=d)[0], 0)
            code, out = run("add", "p.zpk", "src", cwd=d)
            self.assertEqual(out, "".join(self.expected_lines(src)) + "[OVER]:add action failed.\n")
            self.assertEqual(code, 4)
            self.assertEqual(extracted(self, d, "p.zpk", "src"), good)

    def test_what_no_extraction_gives_back_is_never_packed(self):
        # Names that only a virtual prefix or a list line makes: the same rule, each named.
        with tempfile.TemporaryDirectory() as d:
            write_tree(os.path.join(d, "src"), {"a.txt": b"a", "C:x": b"drive"})
            code, out = run("new", "-diroff", "p.zpk", "src", cwd=d)
            self.assertEqual(code, 4, out)
            self.assertIn(ERROR % (os.path.join(d, "src", "C:x"), "the name begins with a drive "
                                   "prefix, which extraction refuses: left out"), out)
            self.assertEqual(listed(os.path.join(d, "p.zpk")), ["a.txt"])

    def test_files_that_cannot_be_read_are_named_and_left_out(self):
        nobody = user_nobody()
        if os.geteuid() == 0 and nobody is None:
            self.skipTest("no user nobody to run as")
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            write_tree(src, {"a.txt": b"a", "closed.txt": b"secret", "shut/x.txt": b"x",
                             "z.txt": b"z" * 70000})
            os.chmod(d, 0o777)
            for here, dirs, files in os.walk(src):
                os.chmod(here, 0o755)
                for name in files:
                    os.chmod(os.path.join(here, name), 0o644)
            os.chmod(os.path.join(src, "closed.txt"), 0)
            os.chmod(os.path.join(src, "shut"), 0)
            extra = {} if nobody is None else {"user": nobody.pw_uid, "group": nobody.pw_gid,
                                               "extra_groups": []}
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            for threads in ("1", "8"):
                env["ZPK_THREADS"] = threads
                try:
                    p = subprocess.run([PACKAGER, "new", "p%s.zpk" % threads, "src"], cwd=d,
                                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60, **extra)
                except PermissionError:
                    self.skipTest("nobody may not run " + PACKAGER)
                out = p.stdout.decode()
                self.assertEqual(p.returncode, 4, out)
                self.assertEqual(out, ERROR % (os.path.join(src, "shut/"), "the folder cannot be "
                                               "listed (error 5: access denied): left out")
                                 + ERROR % (os.path.join(src, "closed.txt"), "it cannot be read "
                                            "(error 5: access denied): left out")
                                 + "[OVER]:new action failed.\n")
                self.assertEqual(listed(os.path.join(d, "p%s.zpk" % threads)),
                                 ["src\\a.txt", "src\\z.txt"])
            os.chmod(os.path.join(src, "shut"), 0o755)

    def test_a_path_longer_than_the_system_takes_is_named_and_left_out(self):
        with tempfile.TemporaryDirectory() as d:
            # Folders of 250-byte names down to about 3,950 bytes; below the last one a file
            # and a folder whose paths go past 4,095.
            fd = os.open(d, os.O_RDONLY)
            path = d
            while len(path) < 3949:
                name = "f" * min(250, 3949 - len(path))
                os.mkdir(name, dir_fd=fd)
                fd2 = os.open(name, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd, path = fd2, os.path.join(path, name)
            os.mkdir("leaf", dir_fd=fd)
            leaf = os.open("leaf", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            parent = path
            path = os.path.join(path, "leaf")
            pad = 4096 - len(path) + 10
            for name in ("a.txt", "p" * pad, "z.txt"):
                f = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=leaf)
                os.write(f, name.encode()[:8])
                os.close(f)
            os.mkdir("q" * pad, dir_fd=leaf)
            sub = os.open("q" * pad, os.O_RDONLY, dir_fd=leaf)
            f = os.open("in.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=sub)
            os.close(f)
            os.close(sub)
            os.close(leaf)
            package = os.path.join(d, "p.zpk")
            code, out = run("new", package, "leaf", cwd=parent)
            self.assertEqual(code, 4, out)
            reason = "its local path is longer than the system takes (4095 bytes): left out"
            self.assertEqual(out, ERROR % (os.path.join(path, "q" * pad) + "/", reason)
                             + ERROR % (os.path.join(path, "p" * pad), reason)
                             + "[OVER]:new action failed.\n")
            self.assertEqual(listed(package), ["leaf\\a.txt", "leaf\\z.txt"])

    def test_a_refused_command_leaves_nothing_at_the_target(self):
        with tempfile.TemporaryDirectory() as d:
            write_tree(os.path.join(d, "src"), {"a.txt": b"a", "files.lst": b"a.txt\r\n..\\..\\x\r\n"})
            write_tree(os.path.join(d, "only"), {"bad~P": b"left out", "l.lst": b"bad~P\n"})
            write_tree(os.path.join(d, "none"), {"x~P": b"left out"})
            cases = [
                (["new", "m.zpk", "@src/files.lst"],
                 "[ERROR]:Read list file fail: %s/src/files.lst: ..\\..\\x\n" % d),
                (["new", "m.zpk", "@only/l.lst"],
                 ERROR % (os.path.join(d, "only", "bad~P"), TILDE_P)),
                (["new", "m.zpk", "none"], ERROR % (os.path.join(d, "none", "x~P"), TILDE_P)),
                # The source folder is for list files: a folder operand beside it says so.
                (["new", "-srcdir=src", "m.zpk", "src"],
                 '[ERROR]:-srcdir applies to list files ("@name") only: src\n'),
            ]
            for args, message in cases:
                code, out = run(*args, cwd=d)
                self.assertEqual((code, out), (4, message + "[OVER]:new action failed.\n"), args)
                # No package, no temporary file, no priority file.
                self.assertEqual(sorted(os.listdir(d)), ["Packager.ini", "none", "only", "src"],
                                 args)


class RoundTrip(unittest.TestCase):
    def test_every_odd_name_packing_takes_is_given_back_as_it_was(self):
        # Names the rule lets through, however odd: each comes back byte for byte through
        # Packager get and nzpk extract, from Packager new and from nzpk create.
        long_dir = "d" * 253
        names = [b"trail ", b" lead", b"dot.", b"...", b"a~pb", b"x~P~Q", b"end~", b"~",
                 b"sub/a:b", b"bad\xff\xfeutf8", b"\xe4\xb8\xad\xe6\x96\x87.txt",
                 b"sp ace/in side ",
                 # "src\" + 253 + "\" + 253: 511 bytes, the longest name a package holds.
                 long_dir.encode() + b"/" + b"f" * 253]
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "src")
            tree = {os.fsdecode(n): n + b"\n" for n in names}
            write_tree(src, tree)
            code, out = run("new", "p.zpk", "src", cwd=d)
            self.assertEqual((code, out), (0, "[OVER]:new action completed.\n"))
            self.assertEqual(max(len(n.encode("utf-8", "surrogateescape"))
                                 for n in listed(os.path.join(d, "p.zpk"))), 511)
            self.assertEqual(extracted(self, d, "p.zpk", "src"), tree)
            code, out = nzpk("create", src, os.path.join(d, "n.zpk"))
            self.assertEqual(code, 0, out)
            self.assertEqual(extracted(self, d, "n.zpk", ""), tree)


class SkippedAndNamed(unittest.TestCase):
    """Links, FIFOs and hidden names that a walk leaves out are named; one that the user named
    explicitly (an operand or a list line) makes the command fail."""

    def make(self, d):
        src = os.path.join(d, "src")
        write_tree(src, {"a.txt": b"a", ".hidden": b"h", "sub/s.txt": b"s"})
        os.symlink("a.txt", os.path.join(src, "link"))
        os.mkfifo(os.path.join(src, "fifo"))
        return src

    def test_diroff_names_every_file_it_leaves_out(self):
        with tempfile.TemporaryDirectory() as d:
            src = self.make(d)
            code, out = run("new", "-diroff", "p.zpk", "src", cwd=d)
            self.assertEqual((code, out), (0, "".join([
                WARN % (src + "/.hidden", 'a hidden name (it begins with "."): skipped'),
                WARN % (src + "/fifo", "not a regular file or folder: skipped"),
                WARN % (src + "/link", "a symbolic link: skipped, not followed"),
                "[OVER]:new action completed.\n"])))
            self.assertEqual(listed(os.path.join(d, "p.zpk")), ["a.txt", "sub\\s.txt"])

    def test_what_a_walk_leaves_out_by_rule_is_a_warning_and_a_failure_stays_an_error(self):
        # A run that succeeds prints no error line; one that fails keeps its error lines, and
        # the links and special files beside them stay warnings.
        with tempfile.TemporaryDirectory() as d:
            src = self.make(d)
            skipped = [WARN % (src + "/fifo", "not a regular file or folder: skipped"),
                       WARN % (src + "/link", "a symbolic link: skipped, not followed")]
            code, out = run("new", "p.zpk", "src", cwd=d)
            self.assertEqual((code, out), (0, "".join(skipped)
                                           + "[OVER]:new action completed.\n"))
            self.assertEqual(listed(os.path.join(d, "p.zpk")),
                             ["src\\.hidden", "src\\a.txt", "src\\sub\\s.txt"])
            write_tree(src, {"A.txt": b"twin"})
            code, out = run("new", "q.zpk", "src", cwd=d)
            reason = ("its name differs only in case from src\\A.txt (names in a package are "
                      "case-blind): left out")
            self.assertEqual((code, out), (4, "".join(skipped) + ERROR % (src + "/a.txt", reason)
                                           + "[OVER]:new action failed.\n"))

    def test_a_special_file_named_explicitly_fails_the_command(self):
        with tempfile.TemporaryDirectory() as d:
            src = self.make(d)
            with open(os.path.join(src, "l.lst"), "w") as f:
                f.write("a.txt\nfifo\n")
            code, out = run("new", "p.zpk", "@src/l.lst", cwd=d)
            self.assertEqual((code, out), (4, ERROR % (src + "/fifo", "not a regular file or "
                                                       "folder: skipped")
                                           + "[OVER]:new action failed.\n"))
            self.assertEqual(listed(os.path.join(d, "p.zpk")), ["a.txt"])
            os.remove(os.path.join(d, "p.zpk"))
            os.remove(os.path.join(d, "p_priority.txt"))
            # An operand that is neither a file nor a folder is refused before anything is made.
            code, out = run("new", "p.zpk", "src/a.txt", "src/fifo", cwd=d)
            self.assertEqual((code, out), (4, "\n[ERROR]:Wrong format or nonexistent dir!\n"))
            self.assertEqual(sorted(os.listdir(d)), ["Packager.ini", "src"])
            # A file the user named that the skip list leaves out (empty files always) is named
            # and fails the command; with nothing else packed, nothing is left at the target.
            write_tree(src, {"empty.txt": b"", "e.lst": b"a.txt\nempty.txt\n"})
            code, out = run("new", "p.zpk", "@src/e.lst", cwd=d)
            reason = "an empty file, which the skip list's _ZERO_ leaves out: left out"
            self.assertEqual((code, out), (4, ERROR % (src + "/empty.txt", reason)
                                           + "[OVER]:new action failed.\n"))
            self.assertEqual(listed(os.path.join(d, "p.zpk")), ["a.txt"])
            os.remove(os.path.join(d, "p.zpk"))
            os.remove(os.path.join(d, "p_priority.txt"))
            code, out = run("new", "p.zpk", "src/empty.txt", cwd=d)
            self.assertEqual((code, out), (4, ERROR % (src + "/empty.txt", reason)
                                           + "[OVER]:new action failed.\n"))
            self.assertEqual(sorted(os.listdir(d)), ["Packager.ini", "src"])
            # A link named on its own is followed: the user named it.
            code, out = run("new", "p.zpk", "src/link", cwd=d)
            self.assertEqual((code, out), (0, "[OVER]:new action completed.\n"))
            self.assertEqual(extracted(self, d, "p.zpk", ""), {"link": b"a"})


    def test_patches_name_the_links_and_special_files_their_walk_skips(self):
        # As a pack names them: skipped by rule, no failure. Under -del the base's file of such
        # a name is deleted, so the user must learn that the patch holds nothing for it.
        with tempfile.TemporaryDirectory() as d:
            src = self.make(d)
            os.remove(os.path.join(src, "link"))
            os.remove(os.path.join(src, "fifo"))
            write_tree(src, {"link": b"was a file"})
            self.assertEqual(run("new", "base.zpk", "src", cwd=d)[0], 0)
            os.remove(os.path.join(src, "link"))
            os.symlink("a.txt", os.path.join(src, "link"))
            os.mkfifo(os.path.join(src, "fifo"))
            os.mkfifo(os.path.join(src, "sub", "fifo2"))
            named = [WARN % (src + "/fifo", "not a regular file or folder: skipped"),
                     WARN % (src + "/link", "a symbolic link: skipped, not followed"),
                     WARN % (src + "/sub/fifo2", "not a regular file or folder: skipped")]
            with open(os.path.join(d, "l.lst"), "w") as f:
                f.write("src\n")
            for args in (["patch", "-del", "base.zpk", "src", "p1.zpk"],
                         ["patch", "-del", "base.zpk", "@l.lst", "p2.zpk"],
                         ["patchdir", "-del", "base.zpk", "src", "p3.zpk"]):
                code, out = run(*args, cwd=d)
                self.assertEqual((code, out), (0, "".join(named)
                                               + "[OVER]:%s action completed.\n" % args[0]), args)
                merged = "m_" + args[-1]
                self.assertEqual(run("mergelist", "base.zpk " + args[-1], merged, cwd=d)[0], 0)
                self.assertEqual(extracted(self, d, merged, "src"),
                                 {".hidden": b"h", "a.txt": b"a", "sub/s.txt": b"s"}, args)
            # What the include list leaves out is not named.
            code, out = run("patchdir", "-include=.txt", "base.zpk", "src", "p4.zpk", cwd=d)
            self.assertEqual((code, out), (0, "[OVER]:patchdir action completed.\n"))


class PatchDir(unittest.TestCase):
    def test_patchdir_leaves_out_names_a_package_cannot_hold(self):
        with tempfile.TemporaryDirectory() as d:
            write_tree(os.path.join(d, "v1"), {"a.txt": b"one", "b.txt": b"two"})
            self.assertEqual(run("new", "-diroff", "base.zpk", "v1", cwd=d)[0], 0)
            write_tree(os.path.join(d, "v2"), {"a.txt": b"ONE", "b.txt": b"two", "n~Px": b"n",
                                               "t\tab": b"t", "c.txt": b"new"})
            code, out = run("patchdir", "-diroff", "base.zpk", "v2", "p.zpk", cwd=d)
            self.assertEqual(out, ERROR % (os.path.join(d, "v2", "n~Px"), TILDE_P)
                             + ERROR % (os.path.join(d, "v2", "t?ab"), CONTROL)
                             + "[OVER]:patchdir action failed.\n")
            self.assertEqual(code, 4)
            self.assertEqual(listed(os.path.join(d, "p.zpk")), ["a.txt", "c.txt"])

    def test_a_folder_that_cannot_be_listed_is_named_and_its_files_are_no_deletion(self):
        # Unknown is not gone: under -del the base's files below such a folder stay, and the
        # patch fails after packing the rest.
        nobody = user_nobody()
        if os.geteuid() == 0 and nobody is None:
            self.skipTest("no user nobody to run as")
        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o777)
            src = os.path.join(d, "v")
            write_tree(src, {"a.txt": b"one", "shut/x.txt": b"x", "shut/deep/y.txt": b"y",
                             "gone.txt": b"gone"})
            self.assertEqual(run("new", "base.zpk", "v", cwd=d)[0], 0)
            # patchdir opens its bases for writing.
            os.chmod(os.path.join(d, "base.zpk"), 0o666)
            write_tree(src, {"a.txt": b"ONE", "c.txt": b"new"})
            os.remove(os.path.join(src, "gone.txt"))
            for here, _, files in os.walk(src):
                os.chmod(here, 0o755)
                for name in files:
                    os.chmod(os.path.join(here, name), 0o644)
            os.chmod(os.path.join(src, "shut"), 0)
            extra = {} if nobody is None else {"user": nobody.pw_uid, "group": nobody.pw_gid,
                                               "extra_groups": []}
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            for command in ("patch", "patchdir"):
                patch = command + ".zpk"
                try:
                    p = subprocess.run([PACKAGER, command, "-del", "base.zpk", "v", patch], cwd=d,
                                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, timeout=60, **extra)
                except PermissionError:
                    self.skipTest("nobody may not run " + PACKAGER)
                out = p.stdout.decode()
                self.assertEqual(out, ERROR % (os.path.join(src, "shut/"), "the folder cannot be "
                                               "listed (error 5: access denied): left out")
                                 + "[OVER]:%s action failed.\n" % command)
                self.assertEqual(p.returncode, 4, command)
                merged = command + "_merged.zpk"
                code, out = run("mergelist", "base.zpk %s" % patch, merged, cwd=d)
                self.assertEqual(code, 0, out)
                self.assertEqual(extracted(self, d, merged, "v"),
                                 {"a.txt": b"ONE", "c.txt": b"new", "shut/x.txt": b"x",
                                  "shut/deep/y.txt": b"y"}, command)
            os.chmod(os.path.join(src, "shut"), 0o755)


if __name__ == "__main__":
    NZPK = os.path.abspath(sys.argv.pop(2))
    PACKAGER = os.path.abspath(sys.argv.pop(1))
    e2e_support.PACKAGER = PACKAGER
    unittest.main()
