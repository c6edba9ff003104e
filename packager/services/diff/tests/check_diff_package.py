#!/usr/bin/env python3
"""Diff packages on a copy of /usr/share/doc, checked from the outside.

A copy of /usr/share/doc (the later name of each pair that differs only in case left out) is the
base; the newer tree edits, adds and removes files and keeps the rest. Both are packed with
zlib, one edited file encrypted and one stored with LZMA. gen_diff_package packs them and runs
the diff and merge actions; this script checks:

  - the plug-in exports exactly CreateZPKDiffFactory and DestoryZPKDiffFactory (nm -D);
  - a jojodiff.so planted in the working directory (the marker plug-in, which leaves a file
    when loaded) is never loaded, by the default configuration or by a configuration file
    elsewhere that names "jojodiff.so";
  - the diff package holds "zpk.res", "CMaskList.txt" and diff\\jojoDiff\\<name> for exactly
    the changed and new files, and the list one CR LF line per compressed diffed file (the
    LZMA file's methods 32, the zlib files' 2); identical packages give only the first two, the
    list empty;
  - the zstd tool decodes each changed file's diff entry, taken out with nzpk extract, with
    --patch-from=<the base's file> to the newer file, and frames the tool makes with
    --patch-from apply through our merger;
  - the working directory lists the same before and after diff and apply (a failed apply
    too), and nothing is left under $TMPDIR: the work files (which hold the encrypted file's
    plain diff data) and the work folder go with the process; in the diff package that diff
    data is stored encrypted;
  - applied, each changed or new file reads back as the newer's (only unchanged files fail to
    extract), pieces wholly inside unchanged files stay missing, and after the library's merge
    from the base the package verifies, extracts like the newer package and equals it byte for
    byte.

usage: check_diff_package.py GEN_DIFF_PACKAGE [BUILD_DIR]
       (nzpk from $ZPK_NZPK, the plug-ins from $ZPK_DIFF_PLUGIN and $ZPK_DIFF_MARKER_PLUGIN)
"""
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from tree_support import remove_case_twins  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def run(args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          errors="replace", **kw)


class Gen:
    """gen_diff_package, run in a working directory of its own with a private $TMPDIR."""

    def __init__(self, program, cwd, tmpdir):
        self.program, self.cwd = program, cwd
        self.env = dict(os.environ, TMPDIR=tmpdir)

    def __call__(self, *args, env=None):
        return run([self.program] + list(args), cwd=self.cwd, env=dict(self.env, **(env or {})))


# ---- the trees -------------------------------------------------------------------------------


def tree_files(root):
    """{package name: local path} of the regular files below root (links left out)."""
    files = {}
    for d, _, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            if os.path.isfile(full) and not os.path.islink(full):
                files[os.path.relpath(full, root).replace("/", "\\")] = full
    return files


def copy_doc(dest):
    shutil.copytree("/usr/share/doc", dest, symlinks=True)
    for d, dirs, names in os.walk(dest):
        for n in dirs + names:
            full = os.path.join(d, n)
            if os.path.islink(full):
                os.remove(full)
    remove_case_twins(dest)


def edit(data, rng):
    lines = data.split(b"\n")
    for i in range(0, len(lines), max(1, len(lines) // 8)):
        lines[i] = lines[i] + b" (edited %d)" % rng.randrange(1000)
    return b"\n".join(lines) + b"\nA line the newer version adds.\n"


def make_trees(work):
    """Base and newer trees and what changed between them."""
    base = os.path.join(work, "base_src")
    copy_doc(base)
    newer = os.path.join(work, "newer_src")
    shutil.copytree(base, newer, symlinks=True)
    local = tree_files(base)
    files = sorted(local)
    rng = random.Random(18)
    texts = [n for n in files if n.endswith(("copyright", ".txt", "README", "changelog"))
             and 2000 < os.path.getsize(local[n]) < 400000]
    edited = rng.sample(texts, 40)
    removed = rng.sample([n for n in files if n not in edited], 12)
    for name in edited:
        path = os.path.join(newer, name.replace("\\", "/"))
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(edit(data, rng))
    for name in removed:
        os.remove(os.path.join(newer, name.replace("\\", "/")))
    added = []
    for i in range(10):
        rel = ("zz-added/%d.txt" if i % 2 else "bash/added-%d.txt") % i
        path = os.path.join(newer, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"new file %d\n" % i * (50 + 40 * i))
        added.append(rel.replace("/", "\\"))
    secret = edited[0]
    secret_line = b"plain text of the encrypted file %08x" % rng.getrandbits(32)
    path = os.path.join(newer, secret.replace("\\", "/"))
    with open(path, "ab") as f:
        f.write(secret_line + b"\n")
    unchanged = [n for n in files if n not in edited and n not in removed]
    return {"base": base, "newer": newer, "edited": edited, "added": added, "removed": removed,
            "unchanged": unchanged, "secret": secret,
            "lzma": edited[1]}


def pack(gen, tree, out, trees):
    r = gen("pack", tree, out, "--encrypt", trees["secret"], "--lzma", trees["lzma"])
    check(r.returncode == 0, "pack %s: %s" % (tree, r.stdout[-500:]))


# ---- the checks --------------------------------------------------------------------------------


def check_exports(plugin):
    r = run(["nm", "-D", "--defined-only", plugin])
    names = {line.split()[-1] for line in r.stdout.splitlines() if line.strip()}
    check(names == {"CreateZPKDiffFactory", "DestoryZPKDiffFactory"},
          "the plug-in exports %s" % sorted(names))


def check_planted_library(gen, work, cwd, paths, plugin, marker_plugin):
    planted = os.path.join(cwd, "jojodiff.so")
    shutil.copy(marker_plugin, planted)
    marker = os.path.join(work, "marker")
    env = {"ZPK_TEST_MARKER": marker}
    empty = os.path.join(work, "no_plugins")
    os.makedirs(empty)
    out = os.path.join(work, "planted.zpk")
    r = gen("diff", "folder:" + empty, paths["base"], paths["newer"], out, env=env)
    check(r.returncode != 0, "a diff without the plug-in in its folder failed")
    config_dir = os.path.join(work, "config")
    os.makedirs(config_dir)
    shutil.copy(plugin, os.path.join(config_dir, "jojodiff.so"))
    with open(os.path.join(config_dir, "diff.ini"), "w") as f:
        f.write("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=jojodiff.so\nDiffType=jojoDiff\n"
                "MergeDllPath=jojodiff.so\n")
    for name in ("planted.zpk",):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    r = gen("diff", "config:" + os.path.join(config_dir, "diff.ini"), paths["same_base"],
            paths["same_base"], out, env=env)
    check(r.returncode == 0, "a diff through a configuration file: " + r.stdout[-300:])
    check(not os.path.exists(marker), "the jojodiff.so in the working directory was loaded")
    os.remove(planted)
    os.remove(out)
    # The control: the marker shows a load.
    r = gen("plugin-diff", marker_plugin, planted, planted, os.path.join(work, "x"), env=env)
    check(os.path.exists(marker), "the marker plug-in leaves its marker when loaded")


def package_names(package):
    r = run([os.environ["ZPK_NZPK"], "list", package])
    return {line.split("\t")[0] for line in r.stdout.splitlines() if "\t" in line}


def check_diff_contents(diff, trees):
    expected = {"zpk.res", "CMaskList.txt"}
    expected |= {"diff\\jojoDiff\\" + n for n in trees["edited"] + trees["added"]}
    names = package_names(diff)
    check(names == expected, "diff package names: missing %s, extra %s"
          % (sorted(expected - names)[:5], sorted(names - expected)[:5]))


def check_mask_list(path, trees):
    """One CR LF line "<methods> <name>" per diffed file (all of them are compressed)."""
    with open(path, "rb") as f:
        text = f.read()
    check(text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b""),
          "CMaskList.txt lines end with CR LF")
    methods = {}
    for line in text.decode().split("\r\n")[:-1]:
        value, _, name = line.partition(" ")
        methods[name] = int(value)
    diffed = trees["edited"] + trees["added"]
    check(set(methods) == set(diffed), "CMaskList.txt names the diffed files: missing %s, extra %s"
          % (sorted(set(diffed) - set(methods))[:5], sorted(set(methods) - set(diffed))[:5]))
    for name in diffed:
        want = 0x20 if name == trees["lzma"] else 0x02
        check(methods.get(name) == want,
              "CMaskList.txt: %s has methods %s, not %d" % (name, methods.get(name), want))


def extract(package, dest, check_result=True):
    r = run([os.environ["ZPK_NZPK"], "extract", package, dest])
    if check_result:
        check(r.returncode == 0, "nzpk extract %s: %s" % (package, r.stdout[-300:]))
    return r


def memory_option(*paths):
    largest = max(os.path.getsize(p) for p in paths)
    return ["--memory=%dMB" % (2 * largest // (1 << 20) + 64)] if largest > (64 << 20) else []


def check_zstd_tool(gen, work, diff, trees, plugin):
    out = os.path.join(work, "diff_out")
    extract(diff, out)
    mask_list = os.path.join(out, "CMaskList.txt")
    if check(os.path.exists(mask_list), "CMaskList.txt extracted"):
        check_mask_list(mask_list, trees)
    for name in trees["edited"]:
        rel = name.replace("\\", "/")
        frame = os.path.join(out, "diff", "jojoDiff", rel)
        old = os.path.join(trees["base"], rel)
        new = os.path.join(trees["newer"], rel)
        rebuilt = os.path.join(work, "tool_rebuilt")
        r = run(["zstd", "-q", "-d", "-f", "--patch-from=" + old] + memory_option(old, new)
                + [frame, "-o", rebuilt])
        check(r.returncode == 0 and filecmp.cmp(rebuilt, new, shallow=False),
              "zstd -d --patch-from rebuilds %s: %s" % (name, r.stderr[-200:]))
    for name in trees["edited"][:10]:
        rel = name.replace("\\", "/")
        old = os.path.join(trees["base"], rel)
        new = os.path.join(trees["newer"], rel)
        for level in ("-3", "-9", "-19"):
            frame = os.path.join(work, "tool_frame")
            r = run(["zstd", "-q", "-f", "--single-thread", level, "--patch-from=" + old, new,
                     "-o", frame])
            rebuilt = os.path.join(work, "our_rebuilt")
            m = gen("plugin-merge", plugin, old, frame, rebuilt)
            check(r.returncode == 0 and m.returncode == 0 and
                  filecmp.cmp(rebuilt, new, shallow=False),
                  "our merger applies zstd %s --patch-from's frame of %s" % (level, name))
    shutil.rmtree(out)


def listing(path):
    """ls -la of the folder without its ".." line (the parent changes as outputs are made)."""
    lines = run(["ls", "-la", "--time-style=full-iso", path]).stdout.splitlines()
    # Blanks collapsed: ls widens its columns for the ".." line's growing link count.
    return [" ".join(line.split()) for line in lines if not line.endswith(" ..")]


def check_identical(gen, work, base):
    out = os.path.join(work, "identical.zpk")
    r = gen("diff", "default", base, base, out)
    check(r.returncode == 0, "identical diff: " + r.stdout[-300:])
    check(package_names(out) == {"zpk.res", "CMaskList.txt"}, "identical: only the skeleton")
    dest = os.path.join(work, "identical_out")
    extract(out, dest)
    check(os.path.getsize(os.path.join(dest, "CMaskList.txt")) == 0, "identical: empty list")
    shutil.rmtree(dest)


def frame_of(gen, work, trees, name):
    """The diff data the plug-in makes for one edited file (the same bytes the action made)."""
    rel = name.replace("\\", "/")
    frame = os.path.join(work, "frame_of")
    gen("plugin-diff", os.environ["ZPK_DIFF_PLUGIN"], os.path.join(trees["base"], rel),
        os.path.join(trees["newer"], rel), frame)
    with open(frame, "rb") as f:
        return f.read()


def check_frames_in_package(gen, work, diff, trees):
    """The encrypted file's diff data is stored encrypted: its frame bytes (which hold its new
    text) are not in the package, while another file's frame is there as it is."""
    with open(diff, "rb") as f:
        package = f.read()
    check(frame_of(gen, work, trees, trees["secret"]) not in package,
          "the encrypted file's diff data is not in the diff package in the clear")
    check(frame_of(gen, work, trees, trees["edited"][2]) in package,
          "the control: a plain file's diff data is in the diff package as it is")


def nothing_under(tmpdir):
    left = []
    for d, dirs, names in os.walk(tmpdir):
        left += [os.path.join(d, n) for n in dirs + names]
    check(not left, "left under $TMPDIR: %s" % left[:5])
    return not left


def check_apply_round_trip(gen, work, paths, diff, trees):
    out = os.path.join(work, "applied.zpk")
    r = gen("apply", "default", paths["base"], diff, out)
    if not check(r.returncode == 0, "apply: " + r.stdout[-800:]):
        return
    # Before the merge from the base only the diffed files are whole: the unchanged ones fail
    # to extract (their pieces are missing), and nothing else may.
    dest_applied = os.path.join(work, "applied_out")
    r = extract(out, dest_applied, check_result=False)
    prefix = "Failed to extract file:"
    failed = {line[len(prefix):].split(" (")[0] for line in r.stdout.splitlines()
              if line.startswith(prefix)}
    check(failed <= set(trees["unchanged"]),
          "before the merge only unchanged files fail to extract, not %s"
          % sorted(failed - set(trees["unchanged"]))[:5])
    for name in trees["edited"] + trees["added"]:
        rel = name.replace("\\", "/")
        ok = filecmp.cmp(os.path.join(dest_applied, rel), os.path.join(trees["newer"], rel),
                         shallow=False)
        check(ok, "applied %s reads back as the newer's" % name)
    bitmap = gen("bitmap", out).stdout.split()[-1]
    for name in trees["unchanged"][::25]:
        first, count = map(int, gen("pieces", out, name).stdout.split()[1:3])
        inside = bitmap[first + 1:first + count - 1]
        check(set(inside) <= {"0"}, "pieces inside unchanged %s stay missing" % name)
    r = gen("merge", paths["base"], out)
    check(r.returncode == 0, "merge from the base and verify: " + r.stdout)
    dest_merged, dest_newer = os.path.join(work, "merged_out"), os.path.join(work, "newer_out")
    extract(out, dest_merged)
    extract(paths["newer"], dest_newer)
    r = run(["diff", "-r", dest_merged, dest_newer])
    check(r.returncode == 0, "diff -r of the merged and the newer package: " + r.stdout[:300])
    check(filecmp.cmp(out, paths["newer"], shallow=False), "merged package equals the newer one")


def main():
    gen_path = os.path.abspath(sys.argv[1])
    plugin = os.environ["ZPK_DIFF_PLUGIN"]
    marker_plugin = os.environ["ZPK_DIFF_MARKER_PLUGIN"]
    work = tempfile.mkdtemp(prefix="zpk_diffcheck_")
    try:
        cwd, tmpdir = os.path.join(work, "cwd"), os.path.join(work, "tmp")
        os.makedirs(cwd)
        os.makedirs(tmpdir)
        gen = Gen(gen_path, cwd, tmpdir)
        check_exports(plugin)

        trees = make_trees(work)
        paths = {k: os.path.join(work, k + ".zpk") for k in ("base", "newer", "same_base")}
        pack(gen, trees["base"], paths["base"], trees)
        pack(gen, trees["newer"], paths["newer"], trees)
        shutil.copy(paths["base"], paths["same_base"])
        check_planted_library(gen, work, cwd, paths, plugin, marker_plugin)
        check_identical(gen, work, paths["same_base"])

        before = listing(cwd)
        diff = os.path.join(work, "diff.zpk")
        r = gen("diff", "default", paths["base"], paths["newer"], diff)
        check(r.returncode == 0, "diff: " + r.stdout[-800:])
        check_diff_contents(diff, trees)
        check_zstd_tool(gen, work, diff, trees, plugin)
        check_frames_in_package(gen, work, diff, trees)
        failed = os.path.join(work, "failed.zpk")
        config = os.path.join(work, "other.ini")
        with open(config, "w") as f:
            f.write("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=%s\nDiffType=other\nMergeDllPath=%s\n"
                    % (plugin, plugin))
        r = gen("apply", "config:" + config, paths["base"], diff, failed)
        check(r.returncode != 0 and not os.path.exists(failed), "a failed apply leaves nothing")
        check_apply_round_trip(gen, work, paths, diff, trees)
        after = listing(cwd)
        check(after == before, "the working directory is unchanged: %s -> %s" % (before, after))
        nothing_under(tmpdir)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all diff package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
