#!/usr/bin/env python3
"""End-to-end runs of what Packager and nzpk print: names with control characters reach the
terminal escaped (a name cannot clear the screen or start a line of its own).

usage: e2e_messages.py <path of Packager> <path of nzpk> <path of nzpk_e2e_tool>
"""
import os
import re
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


if __name__ == "__main__":
    PACKAGER, NZPK, TOOL = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
