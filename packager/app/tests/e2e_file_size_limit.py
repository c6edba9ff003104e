#!/usr/bin/env python3
"""End-to-end runs of Packager and nzpk under a file size limit (`ulimit -f`, RLIMIT_FSIZE)
smaller than what they write, with SIGXFSZ left at its default as a shell leaves it: the
programs are not killed by the signal; the write fails, the run says why and exits with its
failure code, no temporary is left and an output the user had stays byte for byte.

usage: e2e_file_size_limit.py <path of Packager> <path of nzpk>
"""
import glob
import hashlib
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

PACKAGER = None
NZPK = None

LIMIT = 256 * 1024
OLD_BYTES = b"the output the user had before\n" * 100
REASON = "the file size limit (ulimit -f) was reached"


def limited():
    # As a shell starts a program: the signal at its default, the limit set.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def run(program, *args, cwd, limit=False):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run([program, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                       preexec_fn=limited if limit else None)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def leftovers(folder):
    """Temporaries and journals a writer may leave: none after a run that failed cleanly."""
    found = []
    for here, _, names in os.walk(folder):
        found += [os.path.join(here, n) for n in names
                  if ".partial-" in n or n.endswith("-journal") or n.startswith(".zpk")]
    return sorted(found)


class FileSizeLimitTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.d = cls.tmp.name
        rng = random.Random(3)
        # Incompressible data, more than the limit in all.
        for folder, files in (("old", {"a.bin": rng.randbytes(200000), "t.txt": b"one\n"}),
                              ("new", {"a.bin": rng.randbytes(200000), "t.txt": b"two\n",
                                       "b.bin": rng.randbytes(300000)})):
            os.makedirs(os.path.join(d, folder))
            for name, data in files.items():
                with open(os.path.join(d, folder, name), "wb") as f:
                    f.write(data)
        for args in (("new", "base.zpk", "old/"), ("new", "full.zpk", "new/"),
                     ("patch", "base.zpk", "full.zpk", "p.zpk")):
            code, out = run(PACKAGER, *args, cwd=d)
            assert code == 0, out
        assert os.path.getsize(os.path.join(d, "full.zpk")) > LIMIT

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.d, name)

    def put_old(self, name):
        with open(self.path(name), "wb") as f:
            f.write(OLD_BYTES)
        return digest(self.path(name))

    def assert_failed_cleanly(self, label, code, out, expected_code, output=None, old=None):
        self.assertGreaterEqual(code, 0, "%s: ended by signal %d" % (label, -code))
        self.assertEqual(code, expected_code, (label, out))
        self.assertIn(REASON, out, label)
        self.assertEqual(leftovers(self.d), [], label)
        if output is not None:
            self.assertEqual(digest(self.path(output)), old, label)

    def test_packager_writes_that_pass_the_limit_fail_and_say_why(self):
        for args in (["new", "-createalways", "out.zpk", "new/"],
                     ["patch", "-createalways", "base.zpk", "new/", "out.zpk"],
                     ["patch", "-createalways", "base.zpk", "full.zpk", "out.zpk"],
                     ["merge", "-createalways", "base.zpk", "p.zpk", "out.zpk"],
                     ["mergelist", "-createalways", "base.zpk p.zpk", "out.zpk"]):
            label = " ".join(args)
            with self.subTest(label):
                old = self.put_old("out.zpk")
                code, out = run(PACKAGER, *args, cwd=self.d, limit=True)
                self.assert_failed_cleanly(label, code, out, 4, "out.zpk", old)
        # Without an old output, a pack that stopped at the file that did not fit (named with
        # the reason) publishes nothing: the files after it would be missing from the package.
        code, out = run(PACKAGER, "new", "fresh.zpk", "new/", cwd=self.d, limit=True)
        self.assert_failed_cleanly("new", code, out, 4)
        self.assertIn("[ERROR]:File:[%s] error 112: %s\n" % (self.path("new/b.bin"), REASON), out)
        self.assertFalse(os.path.exists(self.path("fresh.zpk")))

    def test_packager_extraction_past_the_limit_fails_and_says_why(self):
        os.makedirs(self.path("got"), exist_ok=True)
        old = self.put_old("got/b.bin")
        code, out = run(PACKAGER, "get", "full.zpk", "new\\b.bin", "got", cwd=self.d, limit=True)
        self.assert_failed_cleanly("get", code, out, 4, "got/b.bin", old)

    def test_nzpk_writes_that_pass_the_limit_fail_and_say_why(self):
        code, out = run(NZPK, "create", "new", "n.zpk", cwd=self.d, limit=True)
        self.assert_failed_cleanly("create", code, out, 255)
        self.assertFalse(os.path.exists(self.path("n.zpk")))
        # A target that exists is never replaced by create: it stays as it was.
        old = self.put_old("kept.zpk")
        code, out = run(NZPK, "create", "new", "kept.zpk", cwd=self.d, limit=True)
        self.assertGreaterEqual(code, 0, out)
        self.assertEqual(code, 255, out)
        self.assertEqual(digest(self.path("kept.zpk")), old)
        self.assertEqual(leftovers(self.d), [])

    def test_nzpk_extraction_past_the_limit_fails_and_says_why(self):
        os.makedirs(self.path("out"), exist_ok=True)
        old = self.put_old("out/b.bin")
        code, out = run(NZPK, "extract", "full.zpk", "out", cwd=self.d, limit=True)
        self.assert_failed_cleanly("extract", code, out, 255, "out/b.bin", old)


if __name__ == "__main__":
    PACKAGER, NZPK = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
