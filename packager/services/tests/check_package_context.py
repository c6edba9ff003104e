#!/usr/bin/env python3
"""The package context on packages made by the real nzpk.

A copy of /usr/share/doc (all of it on a plain Debian machine; see DOC_BUDGET), with the later
name of each pair that differs only in case removed, is the base; two patches made with nzpk's create_patch_from_dir add abcd.txt, ABC.dat and xabc and
change a file. gen_package_context, run from a program folder of its own (where Packager.ini
lives), opens them through CPackageContext; every answer is checked against what this script
knows of the trees, of nzpk's dump of each package and of the bytes (hashlib):

  - the chain opens read-only and modified, with the entry counts of the rows nzpk wrote; its
    root lists sorted in natural order (folders first; files first when descending; the type
    column by extension), and the search finds what the search rules select;
  - a patch of another base is refused with 1636 when the opener is strict and opens when not;
  - Create after the chain starts clean, and nothing is at the target until Close(save);
    Discard leaves nothing; [SectorOptions] SectorSize sets the new package's sector size;
  - the share-mode probe: a package another process locks gives 32 to a writable open and none
    to a read-only one, [Debug] OpenMode=1 leaves the probe out (the library's own lock answers),
    a missing file gives 2, and a second writer in this process or another gets 32;
  - digest texts equal hashlib's MD5 of each header's first 156 bytes and find their package,
    upper-case ones nothing; a byte flipped in the middle piece of a three-piece file shows as
    "101" after a verification, whose progress runs to 1000, and the package is incomplete;
  - a password used to open, and the digest texts, appear nowhere in the log.

usage: check_package_context.py GEN_PACKAGE_CONTEXT [BUILD_DIR]   (nzpk from $ZPK_NZPK)
"""
import functools
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

from tree_support import remove_case_twins

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


# ---- the order of the package view, written from its rules -----------------------------------


def fold(b):
    return b + 32 if 65 <= b <= 90 else b


def natural_cmp(a, b):
    """Digit runs as numbers, ASCII letters without case, ties in byte order."""
    x, y = a.encode(), b.encode()
    i = j = 0
    while i < len(x) and j < len(y):
        if chr(x[i]).isdigit() and chr(y[j]).isdigit():
            i2, j2 = i, j
            while i2 < len(x) and chr(x[i2]).isdigit():
                i2 += 1
            while j2 < len(y) and chr(y[j2]).isdigit():
                j2 += 1
            u, v = int(x[i:i2]), int(y[j:j2])
            if u != v:
                return -1 if u < v else 1
            i, j = i2, j2
            continue
        if fold(x[i]) != fold(y[j]):
            return -1 if fold(x[i]) < fold(y[j]) else 1
        i += 1
        j += 1
    if i < len(x):
        return 1
    if j < len(y):
        return -1
    return (x > y) - (x < y)


def type_key(name):
    last = name.rsplit("\\", 1)[-1]
    return bytes(fold(c) for c in last.rsplit(".", 1)[1].encode()) if "." in last else b""


def type_cmp(a, b):
    ta, tb = type_key(a), type_key(b)
    if ta != tb:
        return -1 if ta < tb else 1
    return natural_cmp(a, b)


# ---- the search rules --------------------------------------------------------------------------


def search_expected(entries, text, match_flags, mask, low, high):
    found = set()
    for name, (flags, size) in entries.items():
        if high != 0 and low <= high and not low <= size <= high:
            continue
        if mask & 0xFF00 and not flags & 0xFF00:
            continue
        if any(mask & bit and not flags & bit for bit in (0x10000, 0x40000000, 0x01000000)):
            continue
        if text != "*":
            last = name.rsplit("\\", 1)[-1]
            a, b = (last, text) if match_flags & 1 else (last.lower(), text.lower())
            if not (a == b if match_flags & 2 else a.startswith(b)):
                continue
        found.add(name)
    return found


# ---- the gen program ---------------------------------------------------------------------------


class Gen:
    """One gen_package_context process, run from its own program folder."""

    def __init__(self, program, cwd):
        self.proc = subprocess.Popen([program], cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8")

    def lines_until_end(self, *fields):
        self.send(fields)
        lines = []
        while True:
            line = self.proc.stdout.readline().rstrip("\n")
            if line.startswith("end ") or line == "":
                return lines
            lines.append(line)

    def send(self, fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()

    def ask(self, *fields):
        self.send(fields)
        return self.proc.stdout.readline().rstrip("\n")

    def result(self, *fields):
        answer = self.ask(*fields).split(" ", 2)
        return int(answer[1]), (answer[2] if len(answer) > 2 else "")

    def code(self, *fields):
        return self.result(*fields)[0]

    def state(self, ctx=0):
        return [int(v) for v in self.ask(ctx, "state").split()[1:]]

    def items(self, *fields):
        out = []
        for line in self.lines_until_end(*fields):
            _, name, flags, size = line.split("\t")
            out.append((name, int(flags), int(size)))
        return out

    def close(self):
        self.proc.stdin.close()
        check(self.proc.wait(timeout=60) == 0, "gen_package_context exits cleanly")


def program_folder(tmp, gen, name, ini=None):
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    program = os.path.join(folder, "gen_package_context")
    shutil.copy2(gen, program)
    if ini is not None:
        with open(os.path.join(folder, "Packager.ini"), "w") as f:
            f.write(ini)
    return program


# ---- the packages ------------------------------------------------------------------------------


def nzpk(*args):
    return subprocess.run([os.environ["ZPK_NZPK"]] + [str(a) for a in args],
                          capture_output=True, text=True, errors="replace")


def dump(package):
    """nzpk's dump: (maximum file count, {name: size} of the rows with a name, row count)."""
    out = nzpk("head", package).stdout
    max_files = int(re.search(r"MAX_FILE:(\d+)", out).group(1))
    rows = re.findall(r"isdir\[(\d)\]FileName\[(.*?)\] size\[(\d+)\]", out)
    return max_files, {name: int(size) for _, name, size in rows}, len(rows)


def header(package):
    with open(package, "rb") as f:
        return f.read(172)


def package_files(root):
    """{package name: size} of the regular files nzpk packs (links are not followed)."""
    files = {}
    for d, dirs, names in os.walk(root):
        for n in names:
            full = os.path.join(d, n)
            if os.path.isfile(full) and not os.path.islink(full):
                files[os.path.relpath(full, root).replace("/", "\\")] = os.path.getsize(full)
    return files


def root_children(root):
    dirs, files = [], []
    for n in os.listdir(root):
        full = os.path.join(root, n)
        if os.path.islink(full):
            continue
        (dirs if os.path.isdir(full) else files).append(n)
    return dirs, files


# Bytes of /usr/share/doc copied at most: the whole folder on a plain Debian machine; on a
# bigger one the folders with odd names first, then others in name order while room is left.
DOC_BUDGET = 160 << 20


def tree_size(path):
    return sum(os.lstat(os.path.join(d, n)).st_size for d, _, names in os.walk(path)
               for n in names)


def has_odd_names(path):
    for _, dirs, files in os.walk(path):
        names = dirs + files
        if len({n.lower() for n in names}) != len(names):
            return True
        if any(not n.isascii() or " " in n for n in names):
            return True
    return False


def copy_doc(doc):
    source = "/usr/share/doc"
    folders = sorted(os.listdir(source))
    folders.sort(key=lambda n: not has_odd_names(os.path.join(source, n)))  # stable: odd first
    os.makedirs(doc)
    used = 0
    for n in folders:
        full = os.path.join(source, n)
        size = tree_size(full) if os.path.isdir(full) and not os.path.islink(full) else 0
        if used + size > DOC_BUDGET:
            continue
        used += size
        if os.path.isdir(full) and not os.path.islink(full):
            shutil.copytree(full, os.path.join(doc, n), symlinks=True)
        else:
            shutil.copy2(full, os.path.join(doc, n), follow_symlinks=False)


def make_packages(tmp):
    doc = os.path.join(tmp, "doc")
    copy_doc(doc)
    remove_case_twins(doc)
    new1 = os.path.join(tmp, "new1")
    shutil.copytree(doc, new1, symlinks=True, copy_function=os.link)
    with open(os.path.join(new1, "abcd.txt"), "w") as f:
        f.write("abcd\n")
    with open(os.path.join(new1, "ABC.dat"), "wb") as f:
        f.write(bytes(range(256)) * 12)
    new2 = os.path.join(tmp, "new2")
    shutil.copytree(new1, new2, symlinks=True, copy_function=os.link)
    with open(os.path.join(new2, "xabc"), "w") as f:
        f.write("x" * 150)
    os.remove(os.path.join(new2, "abcd.txt"))  # a changed file: a new inode, not the link
    with open(os.path.join(new2, "abcd.txt"), "w") as f:
        f.write("abcd, changed\n")

    paths = {k: os.path.join(tmp, k + ".zpk") for k in ("base", "p1", "p2", "other", "op")}
    check(nzpk("create", doc, paths["base"]).returncode == 0, "nzpk create of the base")
    check(nzpk("create_patch_from_dir", "-base", paths["base"], "-new", new1, "-patch",
               paths["p1"]).returncode == 0, "nzpk patch 1")
    check(nzpk("create_patch_from_dir", "-base", paths["base"], paths["p1"], "-new", new2,
               "-patch", paths["p2"]).returncode == 0, "nzpk patch 2")

    other = os.path.join(tmp, "other")
    os.makedirs(os.path.join(other, "d"))
    with open(os.path.join(other, "d", "one.txt"), "w") as f:
        f.write("one\n")
    check(nzpk("create", other, paths["other"]).returncode == 0, "nzpk create of another base")
    with open(os.path.join(other, "two.txt"), "w") as f:
        f.write("two\n")
    check(nzpk("create_patch_from_dir", "-base", paths["other"], "-new", other, "-patch",
               paths["op"]).returncode == 0, "nzpk patch of the other base")

    three = os.path.join(tmp, "three")
    os.makedirs(three)
    with open(os.path.join(three, "big.bin"), "wb") as f:
        f.write(random.Random(16).randbytes(40000))  # stored as is: three pieces of 16 KiB
    paths["three"] = os.path.join(tmp, "three.zpk")
    check(nzpk("create", three, paths["three"]).returncode == 0, "nzpk create of three.zpk")
    return paths, new2


# ---- the checks --------------------------------------------------------------------------------


def check_chain(gen, paths, tree):
    base_max, _, base_rows = dump(paths["base"])
    _, _, p1_rows = dump(paths["p1"])
    _, p2_names, p2_rows = dump(paths["p2"])

    check(gen.code(0, "chain", 0, 1, paths["base"], paths["p1"], paths["p2"]) == 0, "chain opens")
    opened, ro, modified, files, max_files, total = gen.state()
    check(opened == 1 and ro == 1 and modified == 1, "a chain is read-only and modified")
    check(files == base_max, "file count %d, nzpk says %d" % (files, base_max))
    check(max_files == 3 * (base_rows + 2),
          "max file count %d for %d base rows" % (max_files, base_rows))
    check(total == base_rows + p1_rows + p2_rows + 2,
          "total %d for rows %d+%d+%d" % (total, base_rows, p1_rows, p2_rows))

    dirs, root_files = root_children(tree)
    root_files.append("(listfile)")
    by_name = functools.cmp_to_key(natural_cmp)
    want = sorted(dirs, key=by_name) + sorted(root_files, key=by_name)
    got = [name for name, _, _ in gen.items(0, "list", "", 1, 0)]
    check(got == want, "root ascending by name: %s..." % got[:8])
    want = sorted(root_files, key=by_name, reverse=True) + sorted(dirs, key=by_name, reverse=True)
    got = [name for name, _, _ in gen.items(0, "list", "/", 2, 0)]
    check(got == want, "root descending by name, files first: %s..." % got[:8])
    want = sorted(dirs, key=functools.cmp_to_key(type_cmp)) + \
        sorted(root_files, key=functools.cmp_to_key(type_cmp))
    got = [name for name, _, _ in gen.items(0, "list", "\\", 1, 3)]
    check(got == want, "root by type: %s" % got[-6:])

    entries = {name: size for name, size in package_files(tree).items()}
    entries["(listfile)"] = p2_names["(listfile)"]
    everything = {name: (flags, size) for name, flags, size in gen.items(0, "search", "*", 0, 0,
                                                                          0, 0)}
    check(set(everything) == set(entries), "the search for * finds every file of the chain")
    check(all(everything[n][1] == entries[n] for n in entries if n in everything),
          "sizes of the found files")
    for name in ("abcd.txt", "ABC.dat", "xabc"):
        check(name in everything, "%s is in the chain" % name)
    table = [
        ("abc", 0, 0, 0, 0),
        ("abc", 2, 0, 0, 0),
        ("abc.DAT", 2, 0, 0, 0),
        ("abc.DAT", 3, 0, 0, 0),
        ("ABC", 1, 0, 0, 0),
        ("abc", 1, 0, 0, 0),
        ("*", 3, 0, 100, 200),
        ("*", 0, 0, 200, 100),
        ("*", 0, 0xFF00, 0, 0),
        ("*", 0, 0x200, 0, 0),
        ("*", 0, 0x10000, 0, 0),
        ("*", 0, 0x40000000, 0, 0),
        ("*", 0, 0x01000000, 0, 0),
        ("read", 0, 0xFF00, 1000, 5000),
        ("changelog.debian", 2, 0, 0, 0),
    ]
    for row in table:
        got = [name for name, _, _ in gen.items(0, "search", *row)]
        want = search_expected(everything, *row)
        check(len(got) == len(set(got)) and set(got) == want,
              "search %r: %d found, %d expected" % (row, len(got), len(want)))
    found = {n for n, _, _ in gen.items(0, "search", "abc", 0, 0, 0, 0)}
    check({"abcd.txt", "ABC.dat"} <= found and "xabc" not in found, "the search for abc")

    # The same base alone: complete, so not modified, and counted by its own rows.
    check(gen.code(0, "open", paths["base"], 1) == 0, "the base opens alone")
    opened, ro, modified, files, max_files, total = gen.state()
    check((opened, ro, modified) == (1, 1, 0), "a complete package is not modified")
    check(max_files == base_rows + 2 and total == base_rows + 2, "counts of the base alone")

    # Patches of other chains, and patches out of order.
    check(gen.code(0, "chain", 1, 1, paths["base"], paths["op"]) == 1636,
          "a patch of another base is refused when strict")
    check(gen.state()[0] == 0, "the refused chain leaves the context closed")
    check(gen.code(0, "chain", 1, 1, paths["base"], paths["p2"], paths["p1"]) == 1636,
          "patches out of order are refused when strict")
    check(gen.code(0, "chain", 1, 0, paths["base"], paths["op"]) == 0,
          "any patch opens when not strict")
    check(gen.code(0, "chain", 1, 1, paths["base"], paths["p1"], paths["p2"]) == 0,
          "the right chain opens when strict")


def check_create(gen, tmp, paths):
    out = os.path.join(tmp, "out")
    os.makedirs(out)
    target = os.path.join(out, "new.zpk")
    check(gen.code(0, "chain", 0, 0, paths["base"], paths["p1"], paths["p2"]) == 0, "chain again")
    check(gen.code(0, "create", target, 1024) == 0, "create after the chain")
    opened, ro, modified, files, _, _ = gen.state()
    check((opened, ro, modified) == (1, 0, 0), "create starts clean: writable, not modified")
    check(not os.path.lexists(target), "nothing at the target before Close(save)")
    check(len(glob.glob(target + ".partial-*")) == 1, "the new package waits beside the target")
    check(gen.code(0, "close", 1) == 0, "Close(save) of the new package")
    check(os.path.isfile(target) and not glob.glob(target + ".partial-*"),
          "Close(save) moves the package into place")
    hdr = header(target)
    check(hdr[:4] == b"nzpk" and struct.unpack_from("<H", hdr, 10)[0] == 5,
          "a new package has sectors of 16384 bytes without Packager.ini")
    check(gen.code(0, "create", target, 1024) == 183, "create over an existing file gives 183")

    gone = os.path.join(out, "gone.zpk")
    check(gen.code(0, "create", gone, 64) == 0, "create for a discarded run")
    check(gen.code(0, "discard") == 0, "discard")
    check(sorted(os.listdir(out)) == ["new.zpk"], "discard leaves nothing: %s" % os.listdir(out))


def check_sector_size(tmp, gen_path):
    program = program_folder(tmp, gen_path, "prog_sector", "[SectorOptions]\nSectorSize=4096\n")
    gen = Gen(program, tmp)
    target = os.path.join(tmp, "small_sectors.zpk")
    check(gen.code(0, "create", target, 16) == 0 and gen.code(0, "close", 1) == 0,
          "create with Packager.ini")
    check(struct.unpack_from("<H", header(target), 10)[0] == 3,
          "[SectorOptions] SectorSize=4096 gives a sector shift of 3")
    gen.close()


def held_by_other(path):
    return subprocess.run(["flock", "-n", "-x", path, "true"]).returncode != 0


def check_share_mode(tmp, gen_path, paths):
    package = os.path.join(tmp, "p.zpk")
    shutil.copy(paths["three"], package)
    plain = Gen(program_folder(tmp, gen_path, "prog_plain"), tmp)
    skipping = Gen(program_folder(tmp, gen_path, "prog_openmode", "[Debug]\nOpenMode=1\n"), tmp)

    locker = subprocess.Popen(["flock", "-x", "-o", package, "sleep", "30"],
                              start_new_session=True)
    try:
        while not held_by_other(package):
            check(locker.poll() is None, "flock runs")
            if locker.poll() is not None:
                return
        code, reason = plain.result(0, "open", package, 0)
        check(code == 32 and "probe" in reason,
              "a locked package: the probe answers 32 (%d, %s)" % (code, reason))
        check(plain.code(0, "open", package, 1) == 0, "a locked package opens read-only")
        code, reason = skipping.result(0, "open", package, 0)
        check(code == 32 and "probe" not in reason,
              "OpenMode=1 skips the probe: the library answers (%d, %s)" % (code, reason))
        check(skipping.code(0, "open", package, 1) == 0, "read-only with OpenMode=1")
    finally:
        os.killpg(locker.pid, signal.SIGKILL)
        locker.wait()

    missing = os.path.join(tmp, "missing.zpk")
    check(plain.code(0, "open", missing, 0) == 2, "a missing package gives 2")
    check(skipping.code(0, "open", missing, 0) == 2, "a missing package gives 2 without the probe")
    check(plain.state()[0] == 0, "a failed open leaves the context closed")

    check(plain.code(0, "open", package, 0) == 0, "a writable open")
    check(plain.code(1, "open", package, 0) == 32, "a second context cannot write it too")
    check(plain.code(1, "open", package, 1) == 0, "a second context reads it")
    check(skipping.code(0, "open", package, 0) == 32, "another process cannot write it")
    check(plain.code(0, "close", 1) == 0, "the writer closes")
    check(skipping.code(0, "open", package, 0) == 0, "then the other process can")
    plain.close()
    skipping.close()


def check_digests_and_pieces(gen, paths):
    chain = [paths["base"], paths["p1"], paths["p2"]]
    check(gen.code(0, "chain", 1, 1, *chain) == 0, "chain for the digests")
    texts = []
    for number, package in enumerate(chain):
        want = hashlib.md5(header(package)[:156]).hexdigest()
        got = gen.ask(0, "digest", number)
        check(got == "digest " + want, "digest of chain package %d: %s, hashlib %s"
              % (number, got, want))
        check(gen.ask(0, "find", want) == "found %d" % number, "the digest finds package %d"
              % number)
        check(gen.ask(0, "find", want.upper()) == "none", "upper-case text finds nothing")
        texts.append(want)
    check(gen.ask(0, "digest", 3) == "none", "no digest past the chain")
    check(gen.ask(0, "find", "") == "none", "an empty text finds nothing")

    three = paths["three"]
    check(gen.code(0, "open", three, 0) == 0, "three.zpk opens")
    first, count = (int(v) for v in gen.ask(0, "entry", "big.bin").split()[1:])
    offset = int(re.search(r"FileName\[big\.bin\].*? offset (\d+)", nzpk("head", three).stdout)
                 .group(1))
    check(count == 3 and first == offset // 16384, "big.bin spans three pieces from %d" % first)
    check(gen.ask(0, "piecemap", "big.bin") == "pieces 3 111", "every piece present")
    check(gen.ask(0, "complete") == "complete 1", "a package nzpk made is complete")
    check(gen.code(0, "close", 1) == 0, "close before the flip")

    flip_at = (first + 1) * 16384 + 1000
    with open(three, "rb") as f:
        f.seek(flip_at)
        byte = f.read(1)[0]
    subprocess.run(["dd", "of=" + three, "bs=1", "seek=%d" % flip_at, "count=1", "conv=notrunc",
                    "status=none"], input=bytes([byte ^ 0xFF]), check=True)
    check(gen.code(0, "open", three, 0) == 0, "three.zpk opens after the flip")
    answer = gen.ask(0, "verifyall").split()
    hdr = header(three)
    pieces = -(-struct.unpack_from("<Q", hdr, 12)[0] // struct.unpack_from("<I", hdr, 84)[0])
    values = [int(v) for v in answer[2].split(",")] if len(answer) > 2 else []
    check(answer[1] == "0", "the verification fails")
    check(values == [(i + 1) * 1000 // pieces for i in range(pieces)],
          "per-mille progress %s for %d pieces" % (values, pieces))
    check(gen.ask(0, "piecemap", "big.bin") == "pieces 3 101", "the middle piece failed")
    check(gen.ask(0, "piecemap", "no such file") == "none", "no piece map of a missing file")
    check(gen.ask(0, "complete") == "complete 0", "the package is no longer complete")
    check(gen.code(0, "discard") == 0, "discard")
    return texts


def check_password_log(tmp, gen, secret_texts):
    package = os.path.join(tmp, "pw.zpk")
    password, wrong = "Secret-Pw-4711", "Wrong-Pw-0815"
    check(gen.code("-", "makepw", package, password) == 0, "a package with a password")
    check(gen.code(0, "open", package, 0, password) == 0, "the password opens it")
    check(gen.code(0, "open", package, 1, wrong) == 2000000008, "a wrong password gives 2000000008")
    check(gen.code(0, "open", package + "?password=" + wrong, 1) == 2000000008,
          "a wrong password in the path too")
    check(gen.code(0, "open", package, 1, password) == 0, "the password opens it read-only")
    check(gen.code(0, "close", 1) == 0, "close")
    logs = glob.glob(os.path.join(tmp, "Logs", "Velk1xCmds_*.log"))
    text = "".join(open(p, encoding="utf-8", errors="replace").read() for p in logs)
    check("pw.zpk" in text and "[ERROR]" in text and "[TRACE]" in text,
          "the opens are logged (%d bytes)" % len(text))
    for secret in [password, wrong, "password="] + secret_texts:
        check(secret.lower() not in text.lower(), "%r is not in the log" % secret)


def main():
    gen_path = sys.argv[1]
    if not os.environ.get("ZPK_NZPK"):
        print("ZPK_NZPK names no nzpk")
        return 1
    with tempfile.TemporaryDirectory(prefix="zpk_context_") as tmp:
        with open(os.path.join(tmp, "LogConfig.ini"), "w") as f:
            f.write("[Default]\nWriteToLogFile=ET\n")
        paths, tree = make_packages(tmp)
        if failures:
            return 1
        gen = Gen(program_folder(tmp, gen_path, "prog"), tmp)
        check_chain(gen, paths, tree)
        check_create(gen, tmp, paths)
        texts = check_digests_and_pieces(gen, paths)
        check_password_log(tmp, gen, texts)
        gen.close()
        check_sector_size(tmp, gen_path)
        check_share_mode(tmp, gen_path, paths)
    print("check_package_context: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
