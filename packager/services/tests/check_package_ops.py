#!/usr/bin/env python3
"""The package context's operations and workers on real trees and on the package bytes.

gen_package_ops (run from a program folder of its own) packs, extracts, clears, verifies,
merges and patches; this script makes the trees and packages and checks the results:

  - a cp -a copy of /usr/include packs with every later case twin named with the name it
    clashes with, the rest packed, and the answer 183; with the twins removed, the rule *=512:2
    and the filters _ZERO_ and _HIDDEN_ it packs with 0, naming each skipped link; extracted
    again, diff -r lists only links, empty and hidden entries, and nzpk list reads the package;
  - Clear keeps the header, the tables (their digests hold), the piece table and the list file,
    and zeroes every other byte up to the tables and the whole bitmap;
  - ClearFiles on a package whose header lies at 512 keeps one file: its pieces verify, the
    neighbour's bytes in the piece they share survive, the rest is zero, and it still opens;
  - a byte flipped with dd makes VerifyPackage answer 1 and marks that piece 2 in the bitmap;
  - a patch worker that meets an unreadable file (as a user who cannot read it) and a merge
    whose copy runs into a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) leave nothing at the
    target, while the same merge without the limit publishes its package.

usage: check_package_ops.py GEN_PACKAGE_OPS [BUILD_DIR]
       (nzpk from $ZPK_NZPK, the test-support writer from $ZPK_FIXTURE_WRITER)
"""
import glob
import hashlib
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


# ---- the gen program ---------------------------------------------------------------------------


class Gen:
    """One gen_package_ops process, run from its own program folder."""

    def __init__(self, program, cwd, preexec=None):
        self.proc = subprocess.Popen([program], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8",
                                     errors="replace", preexec_fn=preexec)

    def send(self, fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()

    def until(self, prefix, *fields):
        """The lines before the first that starts with `prefix`, and that line."""
        self.send(fields)
        lines = []
        while True:
            line = self.proc.stdout.readline()
            if line == "":
                return lines, ""
            line = line.rstrip("\n")
            if line.startswith(prefix):
                return lines, line
            lines.append(line)

    def code(self, *fields):
        lines, last = self.until("result ", *fields)
        self.named = named_files(lines)
        self.skipped = named_files(lines, "WARN")
        return int(last.split()[1]) if last else -1

    def ask(self, *fields):
        self.send(fields)
        return self.proc.stdout.readline().rstrip("\n")

    def close(self):
        self.proc.stdin.close()
        check(self.proc.wait(timeout=120) == 0, "gen_package_ops exits cleanly")


def named_files(lines, level="ERROR|WARN"):
    """{local path: reason} of the "[ERROR]:File:[path] reason" lines and of the
    "[WARN]:File:[path] reason" lines of files left out by a rule (or of those of `level`)."""
    named = {}
    for line in lines:
        m = re.match(r"\[(?:%s)\]:File:\[(.*)\] (.*)$" % level, line)
        if m:
            named[m.group(1)] = m.group(2)
    return named


def program_folder(tmp, gen):
    folder = os.path.join(tmp, "prog")
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    program = os.path.join(folder, "gen_package_ops")
    shutil.copy2(gen, program)
    return program


def nzpk(*args):
    return subprocess.run([os.environ["ZPK_NZPK"]] + [str(a) for a in args],
                          capture_output=True, text=True, errors="replace")


# ---- the package layout ------------------------------------------------------------------------

HEADER = struct.Struct("<IIHHQQQQQQQQQII16s16s16s16s16s")


def header_at(data, at=0):
    f = HEADER.unpack_from(data, at)
    names = ("magic size version shift archive_size bet het md5 bitmap het_size bet_size "
             "md5_size bitmap_size piece raw_chunk base_tag patched_tag md5_bet md5_het "
             "md5_header").split()
    return dict(zip(names, f))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def md5(data):
    return hashlib.md5(data).digest()


def entry(gen, ctx, name):
    answer = gen.ask(ctx, "entry", name).split()
    return tuple(int(v) for v in answer[1:]) if answer[0] == "entry" else None


# ---- /usr/include ------------------------------------------------------------------------------


def fold(name):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in name.encode())


def expected_twins(names):
    """(later, earlier) for each name the library's helper leaves out: the first in byte order
    of each case-blind name is packed, and so is a file before a folder of the same name."""
    files, folders, twins = {}, {}, []
    for name in sorted(names, key=lambda n: n.encode()):
        f = fold(name)
        parts = f.split(b"\\")
        prefixes = [b"\\".join(parts[:i]) for i in range(1, len(parts))]
        clash = files.get(f) or folders.get(f)
        if clash is None:
            clash = next((files[p] for p in prefixes if p in files), None)
        if clash is not None:
            twins.append((name, clash))
            continue
        files[f] = name
        for p in prefixes:
            folders.setdefault(p, name)
    return twins


def walk(root):
    """Regular files, links and everything that is hidden, relative to `root`'s parent."""
    base = os.path.dirname(root)
    regular, links, hidden_links = [], [], []
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            full = os.path.join(d, n)
            rel = os.path.relpath(full, base)
            hidden = any(part.startswith(".") for part in rel.split(os.sep))
            if os.path.islink(full):
                (hidden_links if hidden else links).append(full)
            elif os.path.isfile(full):
                regular.append((rel, full))
    return regular, links, hidden_links


def only_skipped(path):
    """A link, an empty file, a hidden entry, or a folder of nothing but such entries."""
    name = os.path.basename(path)
    if os.path.islink(path) or name.startswith("."):
        return True
    if os.path.isfile(path):
        return os.path.getsize(path) == 0
    if os.path.isdir(path):
        return all(only_skipped(os.path.join(path, n)) for n in os.listdir(path))
    return True


def check_usr_include(tmp, gen):
    src = os.path.join(tmp, "tree", "include")
    os.makedirs(os.path.dirname(src))
    subprocess.run(["cp", "-a", "/usr/include", src], check=True)
    regular, links, _ = walk(src)
    names = {rel.replace(os.sep, "\\"): full for rel, full in regular}
    twins = expected_twins(list(names))
    check(twins, "/usr/include has names that differ only in case")

    first = os.path.join(tmp, "twins.zpk")
    check(gen.code(0, "create", first, 1024) == 0, "create the first package")
    check(gen.code(0, "pack", "", src + "/", "*=512:2", "-") == 183,
          "packing a tree with case twins answers 183")
    named = gen.named
    twin_paths = {names[later]: earlier for later, earlier in twins}
    check(all(p in named and twin_paths[p] in named[p] for p in twin_paths),
          "every later twin is named with the name it clashes with")
    connmark = [p for p in twin_paths if p.endswith("/xt_connmark.h")]
    check(connmark and "xt_CONNMARK.h" in named[connmark[0]],
          "xt_connmark.h is named after xt_CONNMARK.h: %s" % (named.get(connmark[0]) if connmark else None))
    check(set(named) == set(twin_paths) | set(links), "only the twins and the links are named")
    check(gen.code(0, "close", 1) == 0, "the first package is written")
    listed = nzpk("list", first)
    packed = {line.split("\t")[0] for line in listed.stdout.splitlines() if "\t" in line}
    check(packed == set(names) - {later for later, _ in twins},
          "the rest is packed (%d names listed)" % len(packed))

    # One file of each case pair removed: the tree packs whole under the rule and filters.
    for path in twin_paths:
        os.remove(path)
    regular, links, _ = walk(src)
    second = os.path.join(tmp, "include.zpk")
    check(gen.code(0, "create", second, 1024) == 0, "create the second package")
    check(gen.code(0, "pack", "", src + "/", "*=512:2", "_ZERO_,_HIDDEN_") == 0,
          "the tree without twins packs with 0")
    check(set(gen.named) == set(links),
          "each skipped link is named (%d named, %d links)" % (len(gen.named), len(links)))
    check(set(gen.skipped) == set(links),
          "a skipped link is named as a warning, not an error (%d warned)" % len(gen.skipped))
    check(gen.code(0, "close", 1) == 0, "the second package is written")
    out = os.path.join(tmp, "OUT")
    check(gen.code(0, "open", second, 1) == 0, "the package opens")
    check(gen.code(0, "extract", "*", out) == 0, "Extract of * succeeds")
    check(gen.code(0, "close", 0) == 0, "closed")
    diff = subprocess.run(["diff", "-r", src, os.path.join(out, "include")],
                          capture_output=True, text=True, errors="replace")
    bad = []
    for line in diff.stdout.splitlines():
        m = re.match(r"Only in (.*): (.*)$", line)
        if not m or not m.group(1).startswith(src) or not only_skipped(
                os.path.join(m.group(1), m.group(2))):
            bad.append(line)
    check(not bad, "diff -r lists only links, empty and hidden entries: %s" % bad[:5])
    listed = nzpk("list", second)
    check(listed.returncode == 0, "nzpk list reads the package: %s" % listed.stdout[-300:])


# ---- clearing ----------------------------------------------------------------------------------


def make_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def check_clear(tmp, gen):
    tree = os.path.join(tmp, "small")
    make_tree(tree, {"a.bin": os.urandom(70000), "d/b.txt": b"text " * 5000,
                     "d/c.bin": os.urandom(20000)})
    package = os.path.join(tmp, "clear.zpk")
    check(gen.code(1, "create", package, 64) == 0, "create the package to clear")
    check(gen.code(1, "pack", "", tree + "/", "*=512:2", "-") == 0, "pack it")
    check(gen.code(1, "close", 1) == 0, "write it")
    before = read(package)
    check(gen.code(1, "open", package, 0) == 0, "open it")
    offset, extent, _, _ = entry(gen, 1, "(listfile)")
    check(gen.code(1, "clear") == 0, "Clear answers 0")
    check(gen.code(1, "delete", "a.bin") == 5, "after a clear, Delete answers 5")
    check(gen.code(1, "close", 1) == 0, "close")
    after = read(package)
    h = header_at(after)
    check(after[:172] == before[:172], "the header stays")
    check(md5(after[h["het"]:h["het"] + h["het_size"]]) == h["md5_het"], "the HET digest holds")
    check(md5(after[h["bet"]:h["bet"] + h["bet_size"]]) == h["md5_bet"], "the BET digest holds")
    table = after[h["md5"]:h["md5"] + h["md5_size"]]
    check(table == before[h["md5"]:h["md5"] + h["md5_size"]] and md5(table[:-16]) == table[-16:],
          "the piece table stays whole")
    tables = min(h["het"], h["bet"])
    check(after[offset:offset + extent] == before[offset:offset + extent], "the list file stays")
    check(after[172:offset].count(0) == offset - 172 and
          after[offset + extent:tables].count(0) == tables - offset - extent,
          "every other byte up to the tables is zero")
    bitmap = after[h["bitmap"]:h["bitmap"] + h["bitmap_size"]]
    check(bitmap.count(0) == len(bitmap) > 0, "the bitmap is all 0")


def check_clear_files(tmp, gen):
    # The header at 512 puts files across piece boundaries: the end of keep.bin (with its one
    # raw-chunk digest, 16268 + 16 bytes) and the start of next.bin share a piece.
    package = os.path.join(tmp, "offset.zpk")
    made = subprocess.run([os.environ["ZPK_FIXTURE_WRITER"], package, "512", "keep.bin", "16268",
                           "1", "next.bin", "30000", "2", "far.bin", "40000", "3"])
    check(made.returncode == 0, "the test-support writer makes a package with its header at 512")
    before = read(package)
    check(gen.code(2, "open", package, 0) == 0, "a package with its header at 512 opens")
    keep = entry(gen, 2, "keep.bin")
    nxt = entry(gen, 2, "next.bin")
    far = entry(gen, 2, "far.bin")
    check(keep[2] + keep[3] - 1 == nxt[2], "keep.bin and next.bin share a piece")
    answer = gen.ask(2, "clearfiles", 0, "keep.bin").split()
    check(answer[1] == "1", "ClearFiles keeping one file succeeds: %s" % answer)
    check(gen.code(2, "close", 1) == 0, "close")
    after = read(package)
    h = header_at(after, 512)
    piece = h["piece"]
    check(after[:512 + 172] == before[:512 + 172], "the bytes before the header and the header stay")
    table = after[h["md5"]:h["md5"] + h["md5_size"]]
    first, count = keep[2], keep[3]
    check(all(md5(after[i * piece:(i + 1) * piece]) == table[16 * i:16 * i + 16]
              for i in range(first, first + count)), "keep.bin's pieces verify")
    shared_end = (first + count) * piece
    check(after[nxt[0]:shared_end] == before[nxt[0]:shared_end],
          "next.bin's bytes in the shared piece survive")
    rest = after[shared_end:nxt[0] + nxt[1]] + after[far[0]:far[0] + far[1]]
    check(len(rest) > 0 and rest.count(0) == len(rest), "the rest of the files is zero")
    bitmap = after[h["bitmap"]:h["bitmap"] + h["bitmap_size"]]
    check(all(bitmap[i] == (before[h["bitmap"] + i] if first <= i < first + count else 0)
              for i in range(len(bitmap))), "only keep.bin's pieces keep their bitmap bytes")
    out = os.path.join(tmp, "kept")
    check(gen.code(2, "open", package, 1) == 0, "the cleared package still opens")
    check(gen.code(2, "verifyfile", "keep.bin") == 0, "keep.bin verifies")
    check(gen.code(2, "extract", "keep.bin", out) == 0, "keep.bin extracts")
    check(read(os.path.join(out, "keep.bin")) == before[keep[0]:keep[0] + 16268],
          "keep.bin reads back as written")
    check(gen.code(2, "close", 0) == 0, "close")


def check_flipped_byte(tmp, gen):
    tree = os.path.join(tmp, "flip")
    make_tree(tree, {"data.bin": os.urandom(50000), "other.bin": os.urandom(3000)})
    package = os.path.join(tmp, "flip.zpk")
    check(gen.code(3, "create", package, 64) == 0, "create the package to damage")
    check(gen.code(3, "pack", "", tree + "/", "*=0:0", "-") == 0, "pack it stored")
    check(gen.code(3, "close", 1) == 0, "write it")
    check(gen.code(3, "open", package, 0) == 0, "open it")
    at, _, _, _ = entry(gen, 3, "flip\\data.bin")
    check(gen.code(3, "close", 0) == 0, "close")
    at += 20000
    flipped = bytes([read(package)[at] ^ 0xFF])
    with open(os.path.join(tmp, "byte"), "wb") as f:
        f.write(flipped)
    subprocess.run(["dd", "if=" + os.path.join(tmp, "byte"), "of=" + package, "bs=1",
                    "seek=%d" % at, "count=1", "conv=notrunc"], check=True, capture_output=True)
    check(gen.code(3, "open", package, 0) == 0, "the damaged package opens")
    check(gen.code(3, "verify") == 1, "VerifyPackage answers 1")
    bitmap = bytes.fromhex(gen.ask(3, "bitmap").split(" ")[1])
    piece = header_at(read(package))["piece"]
    check(bitmap[at // piece] == 2 and bitmap.count(2) == 1,
          "that piece's bitmap byte is 2: %s" % bitmap.hex())
    check(gen.code(3, "verifyfile", "unknown.txt") == 2, "VerifyFile of an unknown name answers 2")
    check(gen.code(3, "close", 0) == 0, "close")


# ---- workers that fail -------------------------------------------------------------------------


def nothing_at(target):
    return not os.path.exists(target) and not glob.glob(target + ".partial-*")


def worker_events(gen, *fields):
    lines, last = gen.until("done ", "-", *fields)
    return lines, int(last.split()[1]) if last else -1


def check_failing_workers(tmp, gen_path):
    work = os.path.join(tmp, "work")
    os.makedirs(work)
    os.chmod(work, 0o777)
    program = program_folder(tmp, gen_path)
    gen = Gen(program, work)
    make_tree(os.path.join(work, "base"), {"a.txt": b"a", "big.bin": os.urandom(3 << 20)})
    base = os.path.join(work, "base.zpk")
    check(gen.code(0, "create", base, 64) == 0, "create the base")
    check(gen.code(0, "pack", "", os.path.join(work, "base") + "/", "*=0:0", "-") == 0, "pack it")
    check(gen.code(0, "close", 1) == 0, "write it")
    merged = os.path.join(work, "merged.zpk")
    _, code = worker_events(gen, "merge", merged, base)
    check(code == 0 and os.path.exists(merged), "the merge without a limit publishes its package")
    gen.close()
    for path in glob.glob(os.path.join(work, "**"), recursive=True):
        os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)

    # The copy runs into the file-size limit; SIGXFSZ ignored, the write fails instead.
    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    target = os.path.join(work, "limited.zpk")
    gen = Gen(program, work, limited)
    _, code = worker_events(gen, "merge", target, base)
    gen.close()
    check(code == 995, "a merge whose copy fails answers 995 (%d)" % code)
    check(nothing_at(target), "a failed merge leaves nothing at the target")

    # A file the worker cannot read: as a user other than root when run as root.
    make_tree(os.path.join(work, "new"), {"a.txt": b"changed", "secret.txt": b"secret"})
    for path in glob.glob(os.path.join(work, "new", "**"), recursive=True):
        os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)
    secret = os.path.join(work, "new", "secret.txt")
    os.chmod(secret, 0)

    def as_nobody():
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)

    target = os.path.join(work, "patch.zpk")
    gen = Gen(program, work, as_nobody)
    lines, code = worker_events(gen, "patchdir", target, base, os.path.join(work, "new"))
    gen.close()
    check(code == 1636, "a patch that cannot read a file answers 1636 (%d)" % code)
    check(any(line.startswith("failed " + secret) for line in lines),
          "the unreadable file is named: %s" % lines)
    check(nothing_at(target), "a failed patch leaves nothing at the target")


def main():
    gen_path = sys.argv[1]
    for variable in ("ZPK_NZPK", "ZPK_FIXTURE_WRITER"):
        if not os.environ.get(variable):
            print("%s names no program" % variable)
            return 1
    with tempfile.TemporaryDirectory(prefix="zpk_ops_") as tmp:
        os.chmod(tmp, 0o755)
        gen = Gen(program_folder(tmp, gen_path), tmp)
        check_usr_include(tmp, gen)
        check_clear(tmp, gen)
        check_clear_files(tmp, gen)
        check_flipped_byte(tmp, gen)
        gen.close()
        check_failing_workers(tmp, gen_path)
    print("check_package_ops: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
