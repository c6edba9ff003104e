#!/usr/bin/env python3
"""Crash tests of package writing: a child process (gen_crash) changing a package, creating a
new one or clearing one is killed with SIGKILL at a random moment; what it leaves must open and
hold exactly the state of its last completed flush (or, for a new package, nothing at all).

usage: check_crash.py GEN_CRASH [BUILD_DIR] [SEED] [TRIALS]
       (ZPK_CRASH_SEED and ZPK_CRASH_TRIALS are read when the arguments are not given)
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from zpk_check_lib import Checks

checks = Checks()
check = checks.check


def run(gen, *args):
    return subprocess.run([gen, *args], capture_output=True, text=True, timeout=120)


def kill_after(gen, rng, args, window):
    """Starts gen with args, waits for its "ready" line, kills it after a random delay."""
    proc = subprocess.Popen([gen, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.stdout.readline()
    time.sleep(rng.uniform(0, window))
    proc.kill()
    proc.wait()
    return proc


def leftovers(d, name):
    return sorted(f for f in os.listdir(d) if f.startswith(name) and f != name)


def change_trials(gen, rng, trials):
    with tempfile.TemporaryDirectory() as d:
        r = run(gen, "init", d, str(rng.randrange(1 << 30)))
        check(r.returncode == 0, "init: " + r.stderr)
        pending_seen = 0
        for t in range(trials):
            seed = str(rng.randrange(1 << 30))
            kill_after(gen, rng, ["write", d, seed, "40"], 0.25)
            r = run(gen, "check", d)
            check(r.returncode == 0, "change trial %d (seed %s): %s" % (t, seed, r.stderr))
            pending_seen += r.stdout.strip() == "pending"
            check(leftovers(d, "p.zpk") == [], "change trial %d: left %s" % (t, leftovers(d, "p.zpk")))
        # A run that is not killed leaves no journal and no temporary file.
        r = run(gen, "write", d, "99", "12")
        check(r.returncode == 0, "clean run: " + r.stderr)
        check(leftovers(d, "p.zpk") == [], "clean run left %s" % leftovers(d, "p.zpk"))
        check(run(gen, "check", d).returncode == 0, "clean run does not check")


def create_trials(gen, rng, trials):
    for t in range(trials):
        with tempfile.TemporaryDirectory() as d:
            kill_after(gen, rng, ["create", d, str(t)], 0.3)
            target = os.path.join(d, "n.zpk")
            left = leftovers(d, "n.zpk")
            if os.path.exists(target):
                # Only a run that finished may have put the package in place.
                check(left == [], "create trial %d: a finished run left %s" % (t, left))
            else:
                check(all(f.startswith("n.zpk.partial-") for f in left),
                      "create trial %d: unexpected %s" % (t, left))


def clear_trials(gen, rng, trials):
    for t in range(trials):
        with tempfile.TemporaryDirectory() as d:
            check(run(gen, "init", d, str(t)).returncode == 0, "init for clear")
            kill_after(gen, rng, ["clear", d], 0.05)
            r = run(gen, "check_clear", d)
            check(r.returncode == 0, "clear trial %d: %s" % (t, r.stderr))


def live_writer(gen):
    with tempfile.TemporaryDirectory() as d:
        check(run(gen, "init", d, "5").returncode == 0, "init for the live writer")
        proc = subprocess.Popen([gen, "hold", d], stdout=subprocess.PIPE, text=True)
        try:
            check(proc.stdout.readline().strip() == "holding", "the writer did not start")
            for mode in ("rw", "ro"):
                r = run(gen, "try_open", d, mode)
                check(r.stdout.strip() == "32", "open %s during a live change gave %s" % (mode, r.stdout))
            check(os.path.exists(os.path.join(d, "p.zpk-journal")), "no journal during the change")
        finally:
            proc.kill()
            proc.wait()
        # The writer died: the next writable open rolls its change back.
        r = run(gen, "check", d)
        check(r.returncode == 0, "after the writer died: " + r.stderr)


def main():
    gen = sys.argv[1] if len(sys.argv) > 1 else ""
    if not gen or not os.path.exists(gen):
        print("gen_crash was not built")
        return 1
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(os.environ.get("ZPK_CRASH_SEED", "1"))
    trials = int(sys.argv[4]) if len(sys.argv) > 4 else int(os.environ.get("ZPK_CRASH_TRIALS", "12"))
    rng = random.Random(seed)
    change_trials(gen, rng, trials)
    create_trials(gen, rng, max(2, trials // 3))
    clear_trials(gen, rng, max(2, trials // 3))
    live_writer(gen)
    if checks.failures:
        print("%d failures, %d checks passed (seed %d)" % (len(checks.failures), checks.passed, seed))
        return 1
    print("all %d checks passed (seed %d, %d trials)" % (checks.passed, seed, trials))
    return 0


if __name__ == "__main__":
    sys.exit(main())
