#!/usr/bin/env python3
"""End-to-end runs of what Packager and nzpk print: names with control characters reach the
terminal escaped (a name cannot clear the screen or start a line of its own), and the failure
messages of the commands are followed by the reason, as nzpk gives one.

usage: e2e_messages.py <path of Packager> <path of nzpk> <path of nzpk_e2e_tool>
"""
import fcntl
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

PACKAGER = None
NZPK = None
TOOL = None

# One name per control character a terminal acts on, and a plain one beside them.
HOSTILE = ["esc\x1b[2J.txt", "tab\tname.txt", "bel\x07.txt", "cr\rname.txt", "lf\nname.txt",
           "del\x7f.txt"]
LINK = "lnk\x1b[2J"


def run(program, *args, cwd):
    """Runs a program with no display; gives the exit code and the raw bytes it printed."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run([program, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr


def packager(*args, cwd):
    code, out, _ = run(PACKAGER, *args, cwd=cwd)
    return code, out.decode("utf-8", "replace")


class TerminalOutputTest(unittest.TestCase):
    """Item: names printed to a terminal show control characters escaped."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        tree = os.path.join(self.d, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        for name in HOSTILE + ["plain.txt", os.path.join("sub", "ok.txt")]:
            with open(os.path.join(tree, name), "wb") as f:
                f.write(b"data of " + name.encode())
        os.symlink("plain.txt", os.path.join(tree, LINK))

    def tearDown(self):
        self.tmp.cleanup()

    def assert_terminal_safe(self, data, what, own=b"\n"):
        """No control byte but the program's own (`own`: line ends, a column tab) and progress
        returns."""
        for i, b in enumerate(data):
            if b in own:
                continue
            if b == 0x0D:
                # A progress line begins with CR ("\r[file]...", "\r12.5000%") or its percentage
                # ends with one ("12.5%\r"); a message may end with CR LF.
                before = data[i - 1:i] if i > 0 else b""
                after = data[i + 1:i + 2]
                self.assertTrue(before == b"%" or after in (b"\n", b"[") or after.isdigit(),
                                "%s: a carriage return inside %r" % (what, data[i - 20:i + 20]))
                continue
            self.assertFalse(b < 0x20 or b == 0x7F,
                             "%s: raw byte %#x in %r" % (what, b, data[max(0, i - 20):i + 20]))
        for name in HOSTILE + [LINK]:
            self.assertNotIn(name.encode(), data, what)

    def test_packing_a_tree_prints_its_names_escaped(self):
        runs = {
            "Packager new": run(PACKAGER, "new", "-showprogress", "p.zpk", "tree/", cwd=self.d),
            "nzpk create": run(NZPK, "create", "tree", "n.zpk", cwd=self.d),
        }
        shown = {}
        for what, (code, out, err) in runs.items():
            self.assert_terminal_safe(out, what)
            self.assert_terminal_safe(err, what + " (standard error)")
            shown[what] = out.decode("utf-8", "replace")
            # The names it met are there, escaped: at least one refused or packed one.
            self.assertTrue(re.search(r"(esc\?\[2J|tab\?name|bel\?|cr\?name|lf\?name|del\?)",
                                      shown[what]), shown[what])
        # A command-line face progress line: "<name>:..complete" for each packed file.
        self.assertIn(":..complete\n", shown["Packager new"])
        # nzpk names the link it leaves out.
        self.assertIn("Skipped (not a regular file or directory):lnk?[2J\n", shown["nzpk create"])

    def test_refused_names_of_a_package_print_escaped(self):
        # Names no packing command writes, put in with the library itself (which refuses a line
        # break in a name).
        stored = [n for n in HOSTILE if "\r" not in n and "\n" not in n]
        pairs = []
        for i, name in enumerate(stored):
            local = os.path.join(self.d, "l%d" % i)
            with open(local, "wb") as f:
                f.write(b"x" * (i + 1))
            pairs += ["d\\" + name, local]
        code, out, _ = run(TOOL, "put", "h.zpk", *pairs, cwd=self.d)
        self.assertEqual(code, 0, out)
        os.mkdir(os.path.join(self.d, "out"))
        runs = {
            "Packager get": run(PACKAGER, "get", "h.zpk", "*", "out", cwd=self.d),
            "Packager get one": run(PACKAGER, "get", "h.zpk", "d\\" + HOSTILE[0], "out",
                                    cwd=self.d),
            "nzpk extract": run(NZPK, "extract", "h.zpk", "out2", cwd=self.d),
            "nzpk list": run(NZPK, "list", "h.zpk", cwd=self.d),
            "nzpk head": run(NZPK, "head", "h.zpk", cwd=self.d),
        }
        for what, (code, out, err) in runs.items():
            self.assert_terminal_safe(out, what, b"\n\t" if what == "nzpk list" else b"\n")
            self.assert_terminal_safe(err, what + " (standard error)")
        # nzpk list's tab is its own column separator, one per line.
        for line in runs["nzpk list"][1].decode().splitlines():
            self.assertRegex(line, r"^[^\t]+\t\d+$")
        get = runs["Packager get"][1].decode()
        self.assertEqual(runs["Packager get"][0], 4)
        for shown in ("esc?[2J.txt", "tab?name.txt", "bel?.txt", "del?.txt"):
            self.assertIn("[ERROR]:File:[d\\%s] refused name: name holds a control character\n"
                          % shown, get)
            self.assertIn("Failed to extract file:d\\%s (refused name" % shown,
                          runs["nzpk extract"][1].decode())
            self.assertIn("d\\%s\t" % shown, runs["nzpk list"][1].decode())
            self.assertIn("FileName[d\\%s]" % shown, runs["nzpk head"][1].decode())
        self.assertEqual(os.listdir(os.path.join(self.d, "out")), [])

    def test_a_path_in_a_message_prints_escaped(self):
        name = "x\x1b[2J\x07.zpk"
        with open(os.path.join(self.d, name), "w") as f:
            f.write("not a package")
        code, out, _ = run(PACKAGER, "getentrycount", name, cwd=self.d)
        self.assertEqual(code, 4)
        self.assert_terminal_safe(out, "getentrycount")
        self.assertIn("[ERROR]:open package fail: %s\n" % os.path.join(self.d, "x?[2J?.zpk"),
                      out.decode())


class FailureReasonTest(unittest.TestCase):
    """Item: the failure texts are followed by the reason on the next line."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.d = cls.tmp.name
        for folder, extra in (("a", {}), ("b", {"t.txt": b"changed\n"}),
                              ("c", {"new.txt": b"other\n"})):
            os.makedirs(os.path.join(d, folder))
            files = {"f%d.bin" % i: bytes([i]) * 40000 for i in range(1, 7)}
            files["t.txt"] = b"hi\n"
            files.update(extra)
            for name, data in files.items():
                with open(os.path.join(d, folder, name), "wb") as f:
                    f.write(data)
        for args in (("new", "base.zpk", "a/"), ("new", "other.zpk", "c/"),
                     ("patch", "-del", "other.zpk", "b/", "pother.zpk")):
            code, out = packager(*args, cwd=d)
            assert code == 0, out
        with open(os.path.join(d, "np.zpk"), "w") as f:
            f.write("plain text, not a package\n")
        os.mkdir(os.path.join(d, "out"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def copy(self, source, target):
        with open(self.path(source), "rb") as f:
            data = bytearray(f.read())
        with open(self.path(target), "wb") as f:
            f.write(data)
        return data

    def assert_reason(self, args, message, reason):
        """The command fails with its message, the reason on the very next line (a pattern)."""
        code, out = packager(*args, cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertRegex(out, re.escape(message + "[ERROR]:reason: ") + reason + "\n")
        return out

    def test_not_a_package(self):
        p = self.path("np.zpk")
        for args, message in (
                (("get", "np.zpk", "*", "out"), "[ERROR]:open package fail: %s\n" % p),
                (("add", "np.zpk", "a/"), "[ERROR]:open package fail: %s\n" % p),
                (("getentrycount", "np.zpk"), "[ERROR]:open package fail: %s\n" % p),
                (("verify", "np.zpk"), "[ERROR]:open package file fail: %s\n" % p),
                (("clear", "np.zpk"), "[ERROR]:open package file fail: %s\n" % p),
                (("encrypt", "np.zpk", "pw"), "[ERROR]:open package failed.\n"),
                (("isencrypt", "np.zpk"), "package doesn't lock: %s\n" % p),
                (("patch", "base.zpk", "np.zpk", "o.zpk"),
                 "[ERROR]:open package file fail: %s\n" % p),
                (("patch", "np.zpk", "b/", "o.zpk"), "[ERROR]:open package file fail: %s\n" % p)):
            with self.subTest(args=args):
                self.assert_reason(args, message, "error 11: not a package")
        self.assertFalse(os.path.exists(self.path("o.zpk")))

    def test_a_damaged_package(self):
        data = self.copy("base.zpk", "dmg.zpk")
        data[60] ^= 0xFF  # inside the header's digests
        with open(self.path("dmg.zpk"), "wb") as f:
            f.write(data)
        p = self.path("dmg.zpk")
        for args, message in ((("getentrycount", "dmg.zpk"), "[ERROR]:open package fail: %s\n"),
                              (("get", "dmg.zpk", "*", "out"), "[ERROR]:open package fail: %s\n"),
                              (("verify", "dmg.zpk"), "[ERROR]:open package file fail: %s\n")):
            with self.subTest(args=args):
                self.assert_reason(args, message % p, "error 1392: damaged data")

    def test_a_wrong_password(self):
        self.copy("base.zpk", "enc.zpk")
        self.assertEqual(packager("encrypt", "enc.zpk", "secret", cwd=self.d)[0], 0)
        out = self.assert_reason(("decrypt", "enc.zpk", "wrong"), "[ERROR]:open package failed.\n",
                                 "error 2000000008: wrong password")
        self.assertNotIn("wrong\n", out.replace("wrong password", ""))
        self.assert_reason(("getentrycount", "enc.zpk"),
                           "[ERROR]:open package fail: %s\n" % self.path("enc.zpk"),
                           "error 2000000008: wrong password")

    def test_a_package_another_writer_holds(self):
        self.copy("base.zpk", "held.zpk")
        p = self.path("held.zpk")
        with open(p, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for args, message in (
                    (("verify", "held.zpk"), "[ERROR]:open package file fail: %s\n" % p),
                    (("clear", "held.zpk"), "[ERROR]:open package file fail: %s\n" % p),
                    (("get", "held.zpk", "*", "out"), "[ERROR]:open package fail: %s\n" % p),
                    (("add", "held.zpk", "b/"), "[ERROR]:open package fail: %s\n" % p),
                    (("setmaxentrycount", "held.zpk", "5000"),
                     "[ERROR]:open package fail: %s\n" % p),
                    (("encrypt", "held.zpk", "pw"), "[ERROR]:open package failed.\n"),
                    (("isencrypt", "held.zpk"), "package doesn't lock: %s\n" % p)):
                with self.subTest(args=args):
                    self.assert_reason(args, message, "error 32: in use by another writer")
        self.assertEqual(packager("verify", "held.zpk", cwd=self.d)[0], 0)

    def test_a_patch_of_another_base(self):
        self.assert_reason(("merge", "base.zpk", "pother.zpk", "m.zpk"),
                           "[ERROR]:open package fail: %s\n" % self.path("base.zpk"),
                           "error 1636: not a patch of this base")
        self.assertFalse(os.path.exists(self.path("m.zpk")))

    def test_a_failed_merge_of_a_diff_names_what_failed(self):
        # A full package is no diff package: the apply finds no backup entry in it.
        out = self.assert_reason(("mergediff", "base.zpk", "other.zpk", "m2.zpk"),
                                 "[ERROR]:merge failed!\n", ".*cannot be extracted")
        self.assertFalse(os.path.exists(self.path("m2.zpk")))

    def test_the_open_failures_of_the_list_commands_say_why(self):
        data = self.copy("base.zpk", "dmgl.zpk")
        data[60] ^= 0xFF  # inside the header's digests
        with open(self.path("dmgl.zpk"), "wb") as f:
            f.write(data)
        with open(self.path("priv.txt"), "w") as f:
            f.write("a\\t.txt\n")
        np, dmg = self.path("np.zpk"), self.path("dmgl.zpk")
        not_a_package, damaged = "error 11: not a package", "error 1392: damaged data"
        foreign = "error 1636: not a patch of this base"
        for args, message, reason in (
                (("mergelist", "np.zpk", "m.zpk"), "[ERROR]:FullFile open failed!\n",
                 not_a_package),
                (("mergelist", "dmgl.zpk", "m.zpk"), "[ERROR]:FullFile open failed!\n", damaged),
                (("mergelist", "base.zpk pother.zpk", "m.zpk"), "[ERROR]:FullFile open failed!\n",
                 foreign),
                (("patchlist", "base.zpk pother.zpk", "other.zpk", "o.zpk"),
                 "[ERROR]:BaseFile open failed!\n", foreign),
                (("patchlist", "other.zpk", "base.zpk pother.zpk", "o.zpk"),
                 "[ERROR]:FullFile open failed!\n", foreign),
                (("patchlist", "np.zpk", "other.zpk", "o.zpk"),
                 "[ERROR]:archive %s open failed!\n" % np, not_a_package),
                (("patchlist", "other.zpk", "dmgl.zpk", "o.zpk"),
                 "[ERROR]:archive %s open failed!\n" % dmg, damaged),
                (("patchdir", "base.zpk pother.zpk", "b/", "o.zpk"),
                 "[ERROR]:BaseFile open failed!\n", foreign),
                (("arrange", "np.zpk", "other.zpk"), "[ERROR]:source open failed!\n",
                 not_a_package),
                (("arrange", "other.zpk", "np.zpk"), "[ERROR]:dest open failed!\n",
                 not_a_package),
                (("clearfile", "np.zpk", "t.txt"), "[ERROR]:packager open failed!\n",
                 not_a_package),
                (("diff", "base.zpk pother.zpk", "other.zpk", "o.zpk"),
                 "[ERROR]:packager base open failed!\n", foreign),
                # The newer package of a diff that does not open counts as damaged, and why.
                (("diff", "base.zpk", "np.zpk", "o.zpk"), "[ERROR]:archive:np.zpk damaged!\n",
                 not_a_package),
                (("mergediff", "base.zpk", "np.zpk", "o.zpk"),
                 "[ERROR]:packager %s open failed!\n" % "np.zpk", not_a_package),
                (("verifylist", "np.zpk base.zpk"), "[ERROR]:Packager %s open failed!\n" % np,
                 not_a_package),
                (("verifylist", "other.zpk dmgl.zpk"),
                 "[ERROR]:Packager %s open failed!\n" % dmg, damaged),
                (("setlist", "np.zpk base.zpk"), "[ERROR]:Packager %s open failed!\n" % np,
                 not_a_package),
                (("analyselist", "dmgl.zpk base.zpk", "a.txt"),
                 "[ERROR]:Packager %s open failed!\n" % dmg, damaged),
                (("getprivlist", "priv.txt", "np.zpk"), "[ERROR]:FullFile open failed!11\n",
                 not_a_package)):
            with self.subTest(args=args):
                self.assert_reason(args, message, reason)
        self.assertFalse(os.path.exists(self.path("o.zpk")))
        self.assertFalse(os.path.exists(self.path("m.zpk")))

    def test_the_open_failures_of_a_package_another_writer_holds_say_why(self):
        self.copy("base.zpk", "heldl.zpk")
        p = self.path("heldl.zpk")
        busy = "error 32: in use by another writer"
        with open(p, "rb+") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            for args, message in (
                    (("patchlist", "heldl.zpk", "other.zpk", "o.zpk"),
                     "[ERROR]:archive %s open failed!\n" % p),
                    (("patchdir", "heldl.zpk", "b/", "o.zpk"),
                     "[ERROR]:archive %s open failed!\n" % p),
                    (("arrange", "other.zpk", "heldl.zpk"), "[ERROR]:dest open failed!\n"),
                    (("clearfile", "heldl.zpk", "a\\t.txt"), "[ERROR]:packager open failed!\n"),
                    (("setlist", "heldl.zpk other.zpk"), "[ERROR]:Packager %s open failed!\n" % p),
                    (("verifylist", "heldl.zpk other.zpk"),
                     "[ERROR]:Packager %s open failed!\n" % p),
                    (("analyselist", "heldl.zpk other.zpk", "a.txt"),
                     "[ERROR]:Packager %s open failed!\n" % p),
                    (("diff", "other.zpk", "heldl.zpk", "o.zpk"),
                     "[ERROR]:archive:heldl.zpk damaged!\n")):
                with self.subTest(args=args):
                    self.assert_reason(args, message, busy)
        self.assertEqual(packager("verify", "heldl.zpk", cwd=self.d)[0], 0)

    def test_a_single_file_verify_says_why(self):
        self.damage("x1.zpk", ("a\\f3.bin",))
        out = self.assert_reason(("verify", "x1.zpk", "a\\f3.bin"),
                                 "[ERROR]:Verify file with MD5 fail: a\\f3.bin\n",
                                 r"error 1392: damaged data \(1 of \d+ pieces, 1 files\)")
        self.assertIn("[ERROR]:File:[a\\f3.bin] damaged data in piece ", out)
        self.assert_reason(("verify", "x1.zpk", "a\\none.bin"),
                           "[ERROR]:Verify file with MD5 fail: a\\none.bin\n", "error 2: not found")
        self.assertEqual(packager("verify", "x1.zpk", "a\\f2.bin", cwd=self.d),
                         (0, "[OVER]:verify action completed.\n"))

    def damage(self, target, names):
        """A copy of base.zpk with one byte changed in the stored data of each named file."""
        data = self.copy("base.zpk", target)
        code, head, _ = run(NZPK, "head", target, cwd=self.d)
        self.assertEqual(code, 0)
        found = 0
        for m in re.finditer(rb"FileName\[(.*?)\] size\[\d+\] compSize\[(\d+)\].* offset (\d+)",
                             head):
            if m.group(1).decode() in names:
                data[int(m.group(3)) + int(m.group(2)) // 2] ^= 0x55
                found += 1
        self.assertEqual(found, len(names))
        with open(self.path(target), "wb") as f:
            f.write(data)

    def test_verify_names_the_damaged_files(self):
        self.damage("v.zpk", ("a\\f2.bin", "a\\f5.bin"))
        out = self.assert_reason(("verify", "v.zpk"),
                                 "[ERROR]:Verify package file fail: %s\n" % self.path("v.zpk"),
                                 r"error 1392: damaged data \(2 of \d+ pieces, 2 files\)")
        named = re.findall(r"\[ERROR\]:File:\[(.*?)\] damaged data in piece \d+\n", out)
        self.assertEqual(named, ["a\\f2.bin", "a\\f5.bin"])
        self.assertTrue(out.endswith("[OVER]:verify action failed.\n"), out)

    def test_an_extraction_says_why_it_failed(self):
        self.damage("x.zpk", ("a\\f3.bin",))
        os.mkdir(self.path("xout"))
        out = self.assert_reason(("get", "x.zpk", "a\\f3.bin", "xout"),
                                 "[ERROR]:extract package file fail: a\\f3.bin\n",
                                 "error 1392: damaged data")
        self.assertIn("[ERROR]:File:[a\\f3.bin] its stored data does not verify", out)
        self.assert_reason(("get", "x.zpk", "*", "xout"), "[ERROR]:extract package file fail: \n",
                           "error 1392: damaged data")

    def test_an_output_that_cannot_be_created_says_why(self):
        # A folder that does not exist: each command names the output as its text does, and why.
        missing = self.path("nodir/o.zpk")
        for args, message in (
                (("new", "nodir/o.zpk", "a/"), "[ERROR]:create package fail: %s\n" % missing),
                (("patch", "base.zpk", "other.zpk", "nodir/o.zpk"),
                 "[ERROR]:create package file fail: %s\n" % missing),
                (("patch", "base.zpk", "b/", "nodir/o.zpk"),
                 "[ERROR]:create package file fail: %s\n" % missing),
                (("patchdir", "base.zpk", "b/", "nodir/o.zpk"), "[ERROR]:PatchFile create failed!\n"),
                (("patchlist", "base.zpk", "other.zpk", "nodir/o.zpk"),
                 "[ERROR]:PatchFile create failed!\n"),
                (("merge", "other.zpk", "pother.zpk", "nodir/o.zpk"),
                 "[ERROR]:create patch package fail: %s\n" % missing),
                (("mergelist", "other.zpk pother.zpk", "nodir/o.zpk"),
                 "[ERROR]:Mergefile create failed!\n"),
                (("diff", "base.zpk", "other.zpk", "nodir/o.zpk"),
                 "[ERROR]:packager nodir/o.zpk create failed!\n")):
            with self.subTest(args=args):
                self.assert_reason(args, message, "error 2: not found")
        self.assertFalse(os.path.exists(self.path("nodir")))

    def test_a_group_package_that_exists_says_why(self):
        os.makedirs(self.path("gp/lists"))
        os.makedirs(self.path("gp/out"))
        with open(self.path("gp/lists/ZPK_000.lst"), "w") as f:
            f.write("t.txt\n")
        args = ("gpack", "gp/lists", "a", "gp/out")
        self.assertEqual(packager(*args, cwd=self.d)[0], 0)
        self.assert_reason(args, "Create package file fail: %s\n"
                           % self.path("gp/out/ZPKPKG_ZPK_000.zpk"), "error 183: already exists")

    def test_a_save_that_fails_says_why(self):
        # The file-size limit stops the save (SIGXFSZ ignored, the write fails instead); the
        # package stays as it was.
        data = self.copy("base.zpk", "full.zpk")
        size = len(data)

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        p = subprocess.run([PACKAGER, "setmaxentrycount", "full.zpk", "100000"], cwd=self.d,
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, preexec_fn=limit)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 4, out)
        self.assertIn("[ERROR]:save package fail: %s\n[ERROR]:reason: error 112: the file size "
                      "limit (ulimit -f) was reached\n" % self.path("full.zpk"), out)
        with open(self.path("full.zpk"), "rb") as f:
            self.assertEqual(f.read(), bytes(data))

    def test_a_clear_whose_list_names_what_the_package_lacks_says_which(self):
        data = self.copy("base.zpk", "cl.zpk")
        with open(self.path("keep.lst"), "w") as f:
            f.write("a\\f1.bin\na\\gone.bin\n")
        code, out = packager("clear", "cl.zpk", "@keep.lst", cwd=self.d)
        self.assertEqual((code, out), (4, "[ERROR]:File:[a\\gone.bin] the package holds no file or "
                                          "folder of that name\n"
                                          "[ERROR]:clear package data fail: %s\n"
                                          "[ERROR]:reason: error 2: not found\n"
                                          "[OVER]:clear action failed.\n" % self.path("cl.zpk")))
        with open(self.path("cl.zpk"), "rb") as f:
            self.assertEqual(f.read(), bytes(data))

    def test_backup_and_extractbackup_say_why(self):
        code, out = packager("backup", "np.zpk", cwd=self.d)
        self.assertEqual((code, out), (4, "file np.zpk Backup:\n\n[ERROR]:Compress failed!\n"
                                       "[ERROR]:reason: error 11: not a package\n"
                                       "[OVER]:backup action failed.\n"))
        self.assertFalse(os.path.exists(self.path("np.res")))
        self.assertEqual(packager("backup", "base.zpk", cwd=self.d)[0], 0)
        with open(self.path("base.res"), "rb") as f:
            backup = f.read()
        # A backup cut short anywhere (in a record head, in a range's data, before a digest)
        # is said to be truncated or damaged, named, with the code of damaged data: nothing is
        # left at the target, and a package there before stays byte for byte.
        failed = ("file cut.res deflating:\n\n[ERROR]:Extract failed!\n"
                  "[ERROR]:reason: the backup file cut.res is truncated or damaged (error 1392: "
                  "damaged data)\n")
        old = b"the package the user had\n"
        size = len(backup)
        for cut in (0, 1, 8, 20, 40, 100, size // 2, size - 40, size - 17, size - 16, size - 1):
            with self.subTest(cut=cut):
                with open(self.path("cut.res"), "wb") as f:
                    f.write(backup[:cut])
                code, out = packager("extractbackup", "cut.res", cwd=self.d)
                self.assertEqual((code, out), (4, failed + "[OVER]:extractbackup action failed.\n"))
                self.assertFalse(os.path.exists(self.path("cut.zpk")))
                with open(self.path("cut.zpk"), "wb") as f:
                    f.write(old)
                code, out = packager("extractbackup", "-createalways", "cut.res", cwd=self.d)
                self.assertEqual((code, out), (4, failed + "[WARN]:file cut.zpk left as it was: "
                                               "this run replaced nothing!\n"
                                               "[OVER]:extractbackup action failed.\n"))
                with open(self.path("cut.zpk"), "rb") as f:
                    self.assertEqual(f.read(), old)
                os.remove(self.path("cut.zpk"))
                self.assertEqual([n for n in os.listdir(self.d) if ".partial-" in n], [])


if __name__ == "__main__":
    PACKAGER, NZPK, TOOL = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
