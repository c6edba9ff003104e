#!/usr/bin/env python3
"""A table of passwords through Packager's encrypt, isencrypt, get and decrypt (and nzpk with the
password in the package path, where that syntax can carry it): each password either locks the
package and opens it again, or is refused with the package byte for byte as it was. No password
(nor its digest) shows in any output or log line.

usage: e2e_passwords.py <path of Packager> <path of nzpk>
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

from e2e_support import read_tree

PACKAGER = None
NZPK = None

TREE = {"src/a.txt": b"alpha\n" * 50, "src/dir/b.bin": bytes(range(256)) * 300,
        "src/dir/deeper/c.txt": "non-ascii é\n".encode()}

# The passwords as typed. Packager takes every argument with its ASCII letters lowered, so a
# password locks (and opens) in that form; non-ASCII letters stay as typed.
LONG = "L&" + "x?=/%# " * 42 + "endZ"  # 300 characters
ACCEPTED = [
    "a&b",                                  # the option syntax would end the value at '&'
    "x?y", "k=v", "k=v&password=z",         # what the option syntax is made of
    "dir/sub\\x", "100%pure", "#hash",
    "two  spaces and a trailing one ",
    "$HOME`id`;|<>*'\"!\\(){}[]~^",         # shell characters, taken literally
    "\u00c4\u00d6\u00fc\u20ac \u65e5\u672c",  # non-ASCII UTF-8
    LONG,
    "UPPER&Case",
]
# Refused by the command line before anything is opened: a password that begins with "-" is
# read as a switch, one that holds ".zpk" as a package operand.
REFUSED = [("-dash", "Wrong parameter!"), ("my.zpk", "[ERROR]:Invalid parameters.")]


def lowered(text):
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Passwords(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.d = self.tmp.name
        self.outputs = []  # everything the programs printed, to look for secrets in
        for name, data in TREE.items():
            path = os.path.join(self.d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        # Every level of the log, to a file and to standard error.
        with open(os.path.join(self.d, "LogConfig.ini"), "w") as f:
            f.write("[Default]\nWriteToLogFile=EWDVTC\nOutputDebugString=EWDVTC\n")
        code, out = self.packager("new", "base.zpk", "src")
        self.assertEqual(code, 0, out)
        self.base = read(os.path.join(self.d, "base.zpk"))

    def tearDown(self):
        self.tmp.cleanup()

    def execute(self, argv):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["ZPK_DEBUG_OUTPUT"] = "1"
        p = subprocess.run(argv, cwd=self.d, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.outputs.append(p.stdout + p.stderr)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def packager(self, *args):
        return self.execute([PACKAGER, *args])

    def nzpk(self, *args):
        return self.execute([NZPK, *args])

    def fresh(self, name):
        path = os.path.join(self.d, name)
        with open(path, "wb") as f:
            f.write(self.base)
        return path

    def get_all(self, package, out):
        os.mkdir(os.path.join(self.d, out))
        code, text = self.packager("get", package, "*", out)
        return code, text, read_tree(os.path.join(self.d, out))

    def assert_nothing_shows(self, secrets):
        logs = b""
        logs_dir = os.path.join(self.d, "Logs")
        self.assertTrue(os.path.isdir(logs_dir))
        for name in os.listdir(logs_dir):
            logs += read(os.path.join(logs_dir, name))
        self.assertIn(b"[Open]", logs)  # the log really was written
        for secret in secrets:
            digest = hashlib.md5(secret.encode()).hexdigest().encode()
            for text in self.outputs + [logs]:
                self.assertNotIn(secret.encode(), text)
                self.assertNotIn(digest, text)

    def test_each_password_locks_and_opens_again(self):
        expected = {"src/" + k[4:]: v for k, v in TREE.items()}
        for n, typed in enumerate(ACCEPTED):
            with self.subTest(password=typed):
                key = lowered(typed)
                name = "p%d.zpk" % n
                path = self.fresh(name)
                self.assertEqual(self.packager("encrypt", name, typed)[0], 0)
                self.assertNotEqual(read(path), self.base)
                code, out = self.packager("isencrypt", name)
                self.assertEqual(code, 0, out)
                self.assertIn("package has already locked: ", out)
                # Locked: get (which takes no password) cannot open it and changes nothing.
                locked = read(path)
                code, out, _ = self.get_all(name, "locked%d" % n)
                self.assertEqual(code, 4, out)
                self.assertIn("[ERROR]:open package fail: ", out)
                self.assertEqual(read(path), locked)
                # nzpk takes the password in the package path where that syntax carries it
                # (everything but '&'), in the form Packager keyed with.
                if "&" not in key:
                    got = "nz%d" % n
                    code, out = self.nzpk("extract", name + "?password=" + key, got)
                    self.assertEqual(code, 0, out)
                    self.assertEqual(read_tree(os.path.join(self.d, got)), expected)
                    if key != typed:
                        self.assertNotEqual(self.nzpk("list", name + "?password=" + typed)[0], 0)
                # nzpk's backup takes the password apart from the path: '&' too.
                code, out = self.nzpk("backup", name, "p%d.res" % n, key)
                self.assertEqual(code, 0, out)
                # A wrong password changes nothing.
                code, out = self.packager("decrypt", name, "wrong")
                self.assertEqual(code, 4, out)
                self.assertIn("[ERROR]:open package failed.", out)
                self.assertEqual(read(path), locked)
                # The password as typed (lowered like every argument) opens it again.
                code, out = self.packager("decrypt", name, typed)
                self.assertEqual(code, 0, out)
                self.assertEqual(self.packager("isencrypt", name)[0], 4)
                code, out, files = self.get_all(name, "out%d" % n)
                self.assertEqual(code, 0, out)
                self.assertEqual(files, expected)
        self.assert_nothing_shows([p for p in ACCEPTED if len(p) > 3] +
                                  [lowered(p) for p in ACCEPTED if len(p) > 3])

    def test_clear_opens_with_a_password_the_option_syntax_cannot_carry(self):
        path = self.fresh("c.zpk")
        self.assertEqual(self.packager("encrypt", "c.zpk", "Cl&ar")[0], 0)
        locked = read(path)
        self.assertEqual(self.packager("clear", "-password=wrong", "c.zpk")[0], 4)
        self.assertEqual(read(path), locked)
        code, out = self.packager("clear", "-password=Cl&ar", "c.zpk")
        self.assertEqual(code, 0, out)
        self.assert_nothing_shows(["Cl&ar", "cl&ar"])

    def test_refused_passwords_change_nothing(self):
        for n, (typed, message) in enumerate(REFUSED):
            with self.subTest(password=typed):
                name = "r%d.zpk" % n
                path = self.fresh(name)
                code, out = self.packager("encrypt", name, typed)
                self.assertEqual(code, 4, out)
                self.assertIn(message, out)
                self.assertEqual(read(path), self.base)
                self.assertEqual(self.packager("isencrypt", name)[0], 4)
        self.assert_nothing_shows([])


if __name__ == "__main__":
    NZPK = os.path.abspath(sys.argv.pop(2))
    PACKAGER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
