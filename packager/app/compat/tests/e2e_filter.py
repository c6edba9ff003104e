#!/usr/bin/env python3
"""End-to-end runs of Packager's filter command in fresh folders: what is copied, what is left
out and named, and the targets it refuses, checked with diff and the bytes on disk.

usage: e2e_filter.py <path of Packager>
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import e2e_support  # noqa: E402
from e2e_support import run, write_tree, read_tree  # noqa: E402

GAME = {"f1": b"1" * 1000, "f2": b"2" * 400, "f3": b"3" * 2000, "x.pdb": b"pdb",
        "sub/g": b"g" * 10}


def diff_rq(a, b, cwd):
    p = subprocess.run(["diff", "-rq", a, b], cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    return sorted(p.stdout.decode().splitlines())


class Filter(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zpk_e2e_filter_")
        self.d = self.tmp.name
        self.game = os.path.join(self.d, "game")
        write_tree(self.game, GAME)
        os.symlink("f1", os.path.join(self.game, "link"))

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.d, *parts)

    def test_skipfile_copies_the_rest_and_names_the_link(self):
        os.mkdir(self.path("out"))
        code, out = run("filter", "-skipfile=.pdb", "game", "out", cwd=self.d)
        self.assertEqual((code, out),
                         (0, "[WARN]:File:[%s] a symbolic link: skipped, not followed\n"
                             "[OVER]:filter action completed.\n" % self.path("game", "link")))
        self.assertEqual(diff_rq("game", "out", self.d),
                         ["Only in game: link", "Only in game: x.pdb"])
        self.assertFalse(os.path.lexists(self.path("out", "link")))
        # Permission bits and modification time go with the bytes.
        src, dst = os.stat(self.path("game", "f3")), os.stat(self.path("out", "f3"))
        self.assertEqual((src.st_mode, src.st_mtime_ns), (dst.st_mode, dst.st_mtime_ns))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["f1", "f2", "f3", "sub"])

    def test_target_inside_source_is_refused(self):
        os.symlink("game", self.path("alias"))
        for target in ("game/sub", "game", "alias/sub"):
            before = read_tree(self.game)
            code, out = run("filter", "game", target, cwd=self.d)
            self.assertEqual((code, out),
                             (4, "target path is inside source path: %s\n"
                                 "[OVER]:filter action failed.\n" % self.path(target)), target)
            self.assertEqual(read_tree(self.game), before)

    def test_fifos_and_sockets_are_named_not_opened(self):
        os.mkfifo(self.path("game", "pipe"))
        sock = socket.socket(socket.AF_UNIX)
        try:
            sock.bind(self.path("game", "sock"))
        except OSError:
            sock.close()
            sock = None
        os.mkdir(self.path("out"))
        code, out = run("filter", "game", "out", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:File:[%s] not a regular file or folder: skipped\n"
                      % self.path("game", "pipe"), out)
        if sock is not None:
            self.assertIn("[WARN]:File:[%s] not a regular file or folder: skipped\n"
                          % self.path("game", "sock"), out)
            sock.close()
        self.assertNotIn("[ERROR]", out)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["f1", "f2", "f3", "sub", "x.pdb"])

    def test_size_and_attribute_filters_and_empty_folders(self):
        write_tree(self.game, {".hidden": b"h" * 5000, "small/a": b"a", "deep/er/b.pdb": b"b",
                               "skipme/c": b"c" * 4000, "z": b""})
        os.makedirs(self.path("game", "empty", "inner"))
        os.mkdir(self.path("out"))
        write_tree(self.path("out"), {"f3": b"old", "keep": b"stays"})
        code, out = run("filter", "-minsize=1k", "-skipattr=_HIDDEN_", "-skipfile=.PDB",
                        "-skipfile=skipme", "game", "out", cwd=self.d)
        self.assertEqual(code, 0, out)
        # Below 1k, empty, hidden, .pdb and the skipme folder stay out; so do folders that
        # would hold nothing.
        self.assertEqual(read_tree(self.path("out")),
                         {"f3": GAME["f3"], "keep": b"stays"})
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["f3", "keep"])

    def test_a_link_in_the_target_is_not_written_through(self):
        elsewhere = self.path("elsewhere")
        os.mkdir(elsewhere)
        os.mkdir(self.path("out"))
        os.symlink(elsewhere, self.path("out", "sub"))
        code, out = run("filter", "game", "out", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("[ERROR]:File:[%s] the folder cannot be made" % self.path("out", "sub"), out)
        self.assertEqual(os.listdir(elsewhere), [])


if __name__ == "__main__":
    e2e_support.PACKAGER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
