#!/usr/bin/env python3
"""End-to-end tests of Packager's command line, run the way a person runs it from a shell: each
case in a fresh folder, with no display and no launcher, so every line goes to the program's own
standard output.

usage: e2e_packager.py <path of Packager>
"""
import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

PACKAGER = None

WRONG_FORMAT = "\n[ERROR]:Wrong format or nonexistent dir!\n"
WRONG_PARAMETER = "\n[ERROR]:Wrong parameter!\n"
WRONG_VALUE = "\n[ERROR]:Wrong parameter value!\n"


def run_both(*args, cwd):
    """Runs Packager with no display; gives the exit code, standard output and standard error."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    p = subprocess.run([PACKAGER, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def run(*args, cwd):
    code, out, _ = run_both(*args, cwd=cwd)
    return code, out


def run_shell(redirect, *args, cwd):
    """Runs Packager through sh with REDIRECT (such as ">&-") applied to it."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    p = subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + redirect, PACKAGER, *args], cwd=cwd,
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


DEFAULT_INI = (b"[PackOptions]\r\n*=512:2\r\n[FilterOptions]\r\nFilter01=_ZERO_\r\n"
               b"[UIOptions]\r\nMaxFileCount=1024\r\n")


def ini_lines(folder):
    with open(os.path.join(folder, "Packager.ini"), "rb") as f:
        return f.read().decode("utf-8").split("\r\n")


class Help(unittest.TestCase):
    def test_help_prints_the_text_and_writes_the_default_options(self):
        outputs = []
        for keyword in ("help", "HELP"):
            with tempfile.TemporaryDirectory() as d:
                code, out = run(keyword, cwd=d)
                self.assertEqual(code, 0, out)
                lines = out.split("\n")
                self.assertEqual(lines[0], "Velk Package Management Tool")
                self.assertIn("    Packager getentrycount <Package>", lines)
                self.assertTrue(out.endswith("[OVER]:help action completed.\n"), out[-80:])
                self.assertNotIn("\r", out)
                ini = ini_lines(d)
                for line in ("*=512:2", "Filter01=_ZERO_", "MaxFileCount=1024"):
                    self.assertIn(line, ini)
                outputs.append(out)
        self.assertEqual(outputs[0], outputs[1])


class RejectedLines(unittest.TestCase):
    def check(self, args, expected, files=("a.zpk",)):
        with tempfile.TemporaryDirectory() as d:
            for name in files:
                open(os.path.join(d, name), "w").close()
            code, out = run(*args, cwd=d)
            self.assertEqual((code, out), (4, expected), args)
            self.assertNotIn("[OVER]:", out)
            # Options are written on every exit, a rejected line's included.
            self.assertIn("*=512:2", ini_lines(d))

    def test_a_refused_switch_is_marked_and_both_messages_follow(self):
        self.check(["getentrycount", "-foo", "a.zpk"], "***foo***" + WRONG_FORMAT + WRONG_PARAMETER)

    def test_a_password_that_looks_like_a_switch_is_never_shown(self):
        for args in (["encrypt", "a.zpk", "-Secret"], ["DECRYPT", "a.zpk", "-Secret"]):
            self.check(args, "******" + WRONG_PARAMETER)
        self.check(["decrypt", "-Secret", "a.zpk"], "******" + WRONG_FORMAT + WRONG_PARAMETER)

    def test_bad_values_unknown_keywords_and_missing_operands(self):
        self.check(["new", "-zip=zip", "t.zpk"], WRONG_VALUE)
        self.check(["new", "-zip=zlib", "-zip=zlib", "t.zpk"], WRONG_VALUE)
        self.check(["frobnicate", "x"], WRONG_FORMAT)
        self.check(["add", "missing.zpk", "."], WRONG_FORMAT)
        self.check(["new", "t.zpk", "-diroff"], WRONG_FORMAT)


class Handover(unittest.TestCase):
    def test_a_window_without_display_fails_with_one_line(self):
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "A.zpk"), "w").close()
            # The window face needs a display; without one it says so on standard error.
            for args in ([], ["A.zpk"]):
                code, out, err = run_both(*args, cwd=d)
                self.assertEqual(code, 4, args)
                self.assertEqual(out, "", args)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("[ERROR]:"), err)


class OptionsFileLeftAlone(unittest.TestCase):
    """Packager writes Packager.ini on every exit, but never where it may not: a read-only file,
    a link another user planted, or anything at the path that is not a readable file."""

    def run_as(self, user, work):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        extra = ({} if user is None else
                 {"user": user.pw_uid, "group": user.pw_gid, "extra_groups": []})
        p = subprocess.run([PACKAGER, "help"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20, **extra)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.endswith(b"[OVER]:help action completed.\n"))

    def need_root(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to act as, or to plant a file of, another user")
        try:
            import pwd
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("there is no user nobody")
        return nobody

    def shared_folder(self, d):
        # Like /tmp: anyone may add files, nobody may remove another's.
        work = os.path.join(d, "work")
        os.mkdir(work)
        os.chmod(work, 0o1777)
        os.chmod(d, 0o755)
        return work

    def test_a_read_only_file_keeps_its_text_owner_group_and_mode(self):
        nobody = self.need_root()
        text = b"[UIOptions]\r\nMaxFileCount=5\r\n"
        with tempfile.TemporaryDirectory() as d:
            # The user's own folder and file, made read-only, in a group the user is not in.
            work = os.path.join(d, "work")
            os.mkdir(work)
            os.chmod(d, 0o755)
            os.chown(work, nobody.pw_uid, nobody.pw_gid)
            ini = os.path.join(work, "Packager.ini")
            with open(ini, "wb") as f:
                f.write(text)
            os.chown(ini, nobody.pw_uid, 0)
            os.chmod(ini, 0o444)
            self.run_as(nobody, work)
            st = os.lstat(ini)
            self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                             (nobody.pw_uid, 0, 0o444))
            with open(ini, "rb") as f:
                self.assertEqual(f.read(), text)
            self.assertEqual(os.listdir(work), ["Packager.ini"])

    def test_a_link_planted_by_another_user_is_not_written_through(self):
        nobody = self.need_root()
        with tempfile.TemporaryDirectory() as d:
            work = self.shared_folder(d)
            victim = os.path.join(d, "victim.txt")
            with open(victim, "wb") as f:
                f.write(b"precious\n")
            ini = os.path.join(work, "Packager.ini")
            os.symlink(victim, ini)
            os.lchown(ini, nobody.pw_uid, nobody.pw_gid)
            self.run_as(None, work)
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"precious\n")
            self.assertEqual(os.readlink(ini), victim)
            self.assertEqual(os.listdir(work), ["Packager.ini"])

    def test_what_is_not_a_readable_file_stays(self):
        def make_socket(path):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.close()

        cases = (("a socket", make_socket, stat.S_ISSOCK),
                 ("a FIFO", lambda p: os.mkfifo(p, 0o600), stat.S_ISFIFO),
                 ("a folder", lambda p: os.mkdir(p, 0o700), stat.S_ISDIR))
        for name, make, is_kind in cases:
            with tempfile.TemporaryDirectory() as d:
                ini = os.path.join(d, "Packager.ini")
                make(ini)
                self.run_as(None, d)
                self.assertTrue(is_kind(os.lstat(ini).st_mode), name)
                self.assertEqual(os.listdir(d), ["Packager.ini"], name)


class ClosedStandardStreams(unittest.TestCase):
    """Started with a standard descriptor closed, Packager must not let a file it opens take that
    number: the file would be read or written as the stream."""

    def test_output_is_complete_and_no_file_gets_it(self):
        with tempfile.TemporaryDirectory() as d:
            _, expected = run("help", cwd=d)
        for redirect, prints in (("<&-", True), (">&-", False), ("2>&-", True),
                                 ("<&- >&- 2>&-", False)):
            with tempfile.TemporaryDirectory() as d:
                code, out = run_shell(redirect, "help", cwd=d)
                self.assertEqual(code, 0, redirect)
                self.assertEqual(out, expected if prints else "", redirect)
                self.assertEqual(os.listdir(d), ["Packager.ini"], redirect)
                with open(os.path.join(d, "Packager.ini"), "rb") as f:
                    self.assertEqual(f.read(), DEFAULT_INI, redirect)

    def test_output_reaches_the_launcher_when_started_with_stdout_closed(self):
        # This test stands in for the launcher: it makes the FIFOs of the child's pid and reads
        # them, and the child starts with its standard output closed.
        with tempfile.TemporaryDirectory() as d:
            _, expected = run("help", cwd=d)
        with tempfile.TemporaryDirectory() as d:
            xdg = os.path.join(d, "xdg")
            folder = os.path.join(xdg, "zpk-pipes")
            os.mkdir(xdg, 0o700)
            os.mkdir(folder, 0o700)
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["XDG_RUNTIME_DIR"] = xdg
            work = os.path.join(d, "work")
            os.mkdir(work)
            # The shell waits for a line before it becomes Packager, so the FIFOs are there first.
            p = subprocess.Popen(["sh", "-c", 'read go; exec "$0" help >&-', PACKAGER], cwd=work,
                                 env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
            try:
                ends = []
                for name in ("cout", "cin", "cerr"):
                    os.mkfifo(os.path.join(folder, "%d%s" % (p.pid, name)), 0o600)
                readers = {}
                for name in ("cout", "cerr"):
                    path = os.path.join(folder, "%d%s" % (p.pid, name))
                    readers[name] = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                    # A writer of ours, so that the reads below wait for the end of the data.
                    ends.append(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
                p.stdin.write(b"go\n")
                p.stdin.close()
                self.assertEqual(p.wait(timeout=60), 0)
                for fd in ends:
                    os.close(fd)
                got = {}
                for name, fd in readers.items():
                    os.set_blocking(fd, True)
                    chunks = []
                    while True:
                        chunk = os.read(fd, 65536)
                        if not chunk:
                            break
                        chunks.append(chunk)
                    os.close(fd)
                    got[name] = b"".join(chunks).decode("utf-8", "replace")
                self.assertEqual(got["cout"], expected)
                self.assertEqual(got["cerr"], "")
                self.assertEqual(os.listdir(folder), [], "Packager unlinks the names it took")
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                if p.stderr:
                    p.stderr.close()


if __name__ == "__main__":
    PACKAGER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
