#!/usr/bin/env python3
"""GetFullPath against Python's os.path.

Runs gen_full_path in a working directory with a blank and a non-ASCII letter in its name and
with a few environment variables set, over a table of typed paths and over every path made of
three pieces from a small set, and compares each answer with os.path.abspath of the same text
after its quotes are stripped from both ends and its %NAME% variables expanded (names that are
not set stay as typed; os.environ never holds a name with '='). A text that is empty once
stripped gives the empty answer.

usage: check_full_path.py GEN_FULL_PATH [BUILD_DIR]
"""
import itertools
import os
import re
import subprocess
import sys
import tempfile

ENV = {
    "ZPK_FP_DIR": "/srv/pk files",
    "ZPK_FP_REL": "rel/sub",
    "ZPK_FP_DOTS": "../..",
    "ZPK_FP_EQ": "B=/etc",  # "%ZPK_FP_EQ=B%" must not find it
}

TABLE = [
    "data",
    "'\"data\"'",  # a single and a double quote on each side
    "\"'data'\"",
    "./data/",
    "a/./b/../c",
    "../x",
    "../../../../../../../x",
    "/abs/path",
    "/abs//double///slashes/",
    "//two/leading",
    "///three/leading",
    "/..",
    "/../x",
    ".",
    "..",
    "~/not/home",
    "back\\slash\\is\\plain",
    "C:\\no\\drive",
    "has blank/and ü",
    "%ZPK_FP_DIR%/p.zpk",
    "%ZPK_FP_REL%/p.zpk",
    "%ZPK_FP_DOTS%/up",
    "%ZPK_FP_UNSET%/p.zpk",
    "x%ZPK_FP_UNSET%ZPK_FP_REL%",
    "%ZPK_FP_EQ=B%/x",
    "%ZPK_FP_EQ=%/x",
    "%=ZPK_FP_EQ%/x",
    "%ZPK_FP_EQ%/x",
    "%%/x",
    "100%/y",
    "$HOME/p.zpk",
    "\"%ZPK_FP_REL%\"",
    "trailing/dot/.",
    "trailing/dotdot/..",
    "...",
    "a/.../b",
]

PIECES = ["", ".", "..", "a", "b c"]


def strip_quotes(text):
    return text.strip("'\"")


def expand(text):
    return re.sub(r"%([^%]+)%", lambda m: os.environ.get(m.group(1), m.group(0)), text)


def expected(text):
    text = expand(strip_quotes(text))
    return os.path.abspath(text) if text else ""


def main():
    gen = sys.argv[1]
    cases = list(TABLE)
    for parts in itertools.product(PIECES, repeat=3):
        text = "/".join(parts)
        cases.append(text)
        cases.append("/" + text)
    cases = list(dict.fromkeys(cases))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zpk_fullpath_") as tmp:
        cwd = os.path.join(tmp, "work dir ü", "inner")
        os.makedirs(cwd)
        os.environ.update(ENV)
        os.environ.pop("ZPK_FP_UNSET", None)
        os.chdir(cwd)
        out = subprocess.run([gen] + cases, check=True, capture_output=True).stdout
        answers = out.decode("utf-8").split("\n")[:-1]
        if len(answers) != len(cases):
            print("FAIL: %d answers for %d cases" % (len(answers), len(cases)))
            return 1
        for case, got in zip(cases, answers):
            want = expected(case)
            if got != want:
                failures += 1
                print("FAIL: %r gave %r, os.path says %r" % (case, got, want))
        os.chdir("/")
    print("check_full_path: %d cases, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
