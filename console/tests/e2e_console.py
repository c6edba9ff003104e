#!/usr/bin/env python3
"""End-to-end tests of PackagerConsole. A copy of the launcher runs in a scratch folder beside a
stub child script named like it without "Console"; the stub opens the FIFOs the way Packager
does ($XDG_RUNTIME_DIR/zpk-pipes/<pid>cout, cin, cerr, none of the opens waiting, with
XDG_RUNTIME_DIR pointed at a private scratch folder). With the real Packager given, the launcher also runs it.

usage: e2e_console.py <path of PackagerConsole> [<path of Packager>]
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

CONSOLE = None
PACKAGER = None

# Opens the three FIFOs the way Packager does (output, input, error, none of them waiting),
# puts them in place of its standard streams, then runs the shell text BODY with the stub's
# arguments.
STUB_TEMPLATE = """#!{python}
import os, sys
d = os.path.join(os.environ["XDG_RUNTIME_DIR"], "zpk-pipes")
pid = os.getpid()
fds = [os.open(os.path.join(d, "%d%s" % (pid, name)), mode | os.O_NONBLOCK)
       for name, mode in (("cout", os.O_WRONLY), ("cin", os.O_RDONLY), ("cerr", os.O_WRONLY))]
for fd, target in zip(fds, (1, 0, 2)):
    os.set_blocking(fd, True)
    os.dup2(fd, target)
os.execv("/bin/sh", ["sh", "-c", {body!r}, "stub", *sys.argv[1:]])
"""


def stub(body):
    return STUB_TEMPLATE.format(python=sys.executable, body=body)


class Scratch:
    def __init__(self, stub_body=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.launcher = os.path.join(self.dir, "PackagerConsole")
        shutil.copy(CONSOLE, self.launcher)
        self.xdg = os.path.join(self.dir, "xdg")
        os.mkdir(self.xdg, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.xdg)
        if stub_body is not None:
            stub = os.path.join(self.dir, "Packager")
            with open(stub, "w") as f:
                f.write(stub_body)
            os.chmod(stub, 0o755)

    def pipe_folder(self):
        return os.path.join(self.xdg, "zpk-pipes")

    def start(self, *args):
        # Unbuffered: lines read before communicate() must not hold back what follows them.
        return subprocess.Popen([self.launcher, *args], cwd=self.dir, env=self.env, bufsize=0,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run(self, *args, stdin=b""):
        p = subprocess.run(["timeout", "10", self.launcher, *args], cwd=self.dir, env=self.env,
                           input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return p.returncode, p.stdout, p.stderr

    def close(self):
        self.tmp.cleanup()


class Relays(unittest.TestCase):
    def assert_folder_private_and_empty(self, scratch):
        st = os.lstat(scratch.pipe_folder())
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700)
        self.assertEqual(os.listdir(scratch.pipe_folder()), [])

    def test_streams_arguments_and_exit_code_pass_through(self):
        s = Scratch(stub("""printf 'ready\\n'
for a in "$@"; do printf '[%s]' "$a"; done
printf 'a\\000b\\n'
printf 'to error\\n' >&2
cat
exit 4
"""))
        try:
            p = s.start("one arg", "", "two")
            first = p.stdout.readline()  # the launcher's own line
            self.assertTrue(first.startswith(b"Calling "), first)
            self.assertEqual(p.stdout.readline(), b"ready\n")  # the stub holds its FIFOs now
            p.stdin.write(b"typed\x00input\n")
            p.stdin.close()
            p.stdin = None  # closed: communicate only reads
            out, err = p.communicate(timeout=10)
            self.assertEqual(p.returncode, 4)
            self.assertEqual(out, b"[one arg][][two]a\x00b\ntyped\x00input\nERROR Code: 4\n")
            self.assertEqual(err, b"to error\n")
            self.assertIn(b'"one arg" "" two', first)
            self.assert_folder_private_and_empty(s)
        finally:
            s.close()

    def test_output_is_complete_when_started_with_a_standard_stream_closed(self):
        # A FIFO end that took the closed number would be read or written as that stream: the
        # child's output relayed back into its own input, or the console's output lost.
        s = Scratch(stub("printf 'out\\n'; printf 'err\\n' >&2; cat; exit 5"))
        try:
            for redirect, want_out, want_err in (
                    ("<&-", b"out\nERROR Code: 5\n", b"err\n"),
                    ("2>&-", b"out\nERROR Code: 5\n", b""),
                    ("<&- 2>&-", b"out\nERROR Code: 5\n", b"")):
                p = subprocess.run(["timeout", "10", "sh", "-c", 'exec "$0" "$@" ' + redirect,
                                    s.launcher, "x"], cwd=s.dir, env=s.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 5, redirect)
                first, rest = p.stdout.split(b"\n", 1)
                self.assertTrue(first.startswith(b"Calling "), (redirect, first))
                self.assertEqual(rest, want_out, redirect)
                self.assertEqual(p.stderr, want_err, redirect)
                self.assert_folder_private_and_empty(s)
        finally:
            s.close()

    def test_large_output_arrives_whole(self):
        s = Scratch(stub("head -c 300000 /dev/zero | tr '\\0' 'z'; exit 0"))
        try:
            code, out, _ = s.run()
            self.assertEqual(code, 0)
            body = out.split(b"\n", 1)[1]
            self.assertEqual(body, b"z" * 300000 + b"ERROR Code: 0\n")
        finally:
            s.close()

    def test_a_child_that_never_opens_its_fifos_ends_the_launcher(self):
        s = Scratch("#!/bin/sh\nexit 3\n")
        try:
            code, out, _ = s.run("x")
            self.assertEqual(code, 3, out)
            self.assertTrue(out.endswith(b"ERROR Code: 3\n"), out)
            self.assert_folder_private_and_empty(s)
        finally:
            s.close()

    def test_a_launcher_told_to_end_passes_it_on_and_cleans_up(self):
        s = Scratch(stub("printf 'ready\\n'; exec sleep 30"))
        try:
            p = s.start()
            p.stdout.readline()
            self.assertEqual(p.stdout.readline(), b"ready\n")
            p.send_signal(signal.SIGTERM)
            out, _ = p.communicate(timeout=10)
            self.assertEqual(p.returncode, 128 + signal.SIGTERM)
            self.assertEqual(out, b"ERROR Code: %d\n" % (128 + signal.SIGTERM))
            self.assert_folder_private_and_empty(s)
        finally:
            s.close()


class SetUpFailures(unittest.TestCase):
    def test_no_child_beside_the_launcher(self):
        s = Scratch()
        try:
            code, out, _ = s.run("help")
            self.assertEqual(code, 1)
            self.assertTrue(out.endswith(b"ERROR: Could not create process.\n"), out)
            # A launcher whose name has no "Console" tail has no child to start.
            other = os.path.join(s.dir, "Launcher")
            shutil.copy(CONSOLE, other)
            p = subprocess.run([other], cwd=s.dir, env=s.env, stdout=subprocess.PIPE, timeout=10)
            self.assertEqual((p.returncode, p.stdout), (1, b"ERROR: Could not create process.\n"))
        finally:
            s.close()

    def test_a_pipe_folder_that_is_not_private_fails_closed(self):
        s = Scratch("#!/bin/sh\nexit 0\n")
        try:
            os.mkdir(s.pipe_folder(), 0o700)
            os.chmod(s.pipe_folder(), 0o755)
            code, out, _ = s.run("help")
            self.assertEqual(code, 1)
            self.assertTrue(out.endswith(b"ERROR: Could not create named pipes.\n"), out)
            self.assertEqual(os.listdir(s.pipe_folder()), [])
        finally:
            s.close()


class Secrets(unittest.TestCase):
    def test_no_form_of_a_password_is_shown(self):
        s = Scratch("#!/bin/sh\nexit 0\n")
        try:
            cases = [
                (["encrypt", "t.zpk", "Secret"], b"  encrypt t.zpk ****\n"),
                (["DECRYPT", "Secret", "t.zpk"], b"  DECRYPT **** t.zpk\n"),
                (["encrypt", "t.zpk", "Secret.zpk"], b"  encrypt t.zpk ****\n"),
                (["decrypt", "t.zpk", "-Secret"], b"  decrypt t.zpk ****\n"),
                (["clear", "-PASSWORD=Secret", "t.zpk"], b"  clear -PASSWORD=**** t.zpk\n"),
                (["verify", "t.zpk?password=Secret"], b"  verify t.zpk\n"),
            ]
            for args, shown in cases:
                code, out, err = s.run(*args)
                self.assertEqual(code, 0)
                self.assertTrue(out.split(b"\n")[0].endswith(shown.rstrip(b"\n")), out)
                self.assertNotIn(b"secret", (out + err).lower(), args)
        finally:
            s.close()


class RealProgram(unittest.TestCase):
    def setUp(self):
        if PACKAGER is None:
            self.skipTest("the real Packager is not built")

    def test_help_through_the_launcher_matches_help_without_it(self):
        with tempfile.TemporaryDirectory() as d:
            xdg = os.path.join(d, "xdg")
            os.mkdir(xdg, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=xdg)
            env.pop("DISPLAY", None)
            launcher = os.path.join(os.path.dirname(PACKAGER), "PackagerConsole")
            via = subprocess.run(["timeout", "20", launcher, "help"], cwd=d, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=30)
            direct = subprocess.run([PACKAGER, "help"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, timeout=30)
            self.assertEqual(via.returncode, 0)
            self.assertEqual(direct.returncode, 0)
            first, rest = via.stdout.split(b"\n", 1)
            self.assertTrue(first.startswith(b"Calling ") and first.endswith(b"  help"), first)
            self.assertEqual(rest, direct.stdout + b"ERROR Code: 0\n")
            self.assertTrue(direct.stdout.endswith(b"[OVER]:help action completed.\n"))
            self.assertEqual(os.listdir(os.path.join(xdg, "zpk-pipes")), [])

    def test_help_is_complete_with_the_launchers_input_closed(self):
        with tempfile.TemporaryDirectory() as d:
            xdg = os.path.join(d, "xdg")
            os.mkdir(xdg, 0o700)
            env = dict(os.environ, XDG_RUNTIME_DIR=xdg)
            env.pop("DISPLAY", None)
            launcher = os.path.join(os.path.dirname(PACKAGER), "PackagerConsole")
            via = subprocess.run(["timeout", "20", "sh", "-c", 'exec "$0" help <&-', launcher],
                                 cwd=d, env=env, stdout=subprocess.PIPE, timeout=30)
            direct = subprocess.run([PACKAGER, "help"], cwd=d, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, timeout=30)
            self.assertEqual(via.returncode, 0)
            self.assertEqual(via.stdout.split(b"\n", 1)[1], direct.stdout + b"ERROR Code: 0\n")
            self.assertEqual(os.listdir(os.path.join(xdg, "zpk-pipes")), [])

    def test_a_failing_command_gives_its_code_and_hides_the_password(self):
        with tempfile.TemporaryDirectory() as d:
            xdg = os.path.join(d, "xdg")
            os.mkdir(xdg, 0o700)
            open(os.path.join(d, "t.zpk"), "w").close()
            env = dict(os.environ, XDG_RUNTIME_DIR=xdg)
            launcher = os.path.join(os.path.dirname(PACKAGER), "PackagerConsole")
            p = subprocess.run(["timeout", "20", launcher, "encrypt", "t.zpk", "Secret"], cwd=d,
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
            self.assertEqual(p.returncode, 4)
            self.assertTrue(p.stdout.endswith(b"ERROR Code: 4\n"), p.stdout)
            self.assertNotIn(b"secret", (p.stdout + p.stderr).lower())


if __name__ == "__main__":
    CONSOLE = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        PACKAGER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
