#!/usr/bin/env python3
"""End-to-end tests of the nzpk program, run the way a person runs it from a shell.

Usage: e2e_nzpk.py <path of nzpk> <path of nzpk_e2e_tool>

Packages are checked with an independent reader (struct, hashlib, zlib, lzma): the header
digest, the piece digest table, the bitmap, and the first sector of a compressed file.
"""
import filecmp
import hashlib
import lzma
import os
import pwd
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

NZPK = None
TOOL = None  # nzpk_e2e_tool

USAGE_LINES = [
    "create dir output.nzpk [use_lzma]:Create nzpk pack from dir",
    "clear inputoutput.nzpk :Clear the files in the nzpk package.",
    "list input.nzpk :Show the files in the nzpk file.",
    "extract input.nzpk path_to_extract outputdir:Extract the files into output dir.",
    "head input.nzpk:Dump nzpk header.",
    "cmd_verify input.nzpk:Verify checksum.",
    "create_patch_from_dir -base base.zpk patch1.zpk -new patched_dir -patch patch.nzpk:"
    "Create patch for patched and base.",
    "backup zpkfilepath resfilepath [password] cmd options:backup zpk file as res.",
    "list_patch_file fileList cmd options:Clear the files listed in the listfile.",
]

ROW_RE = re.compile(
    r"^isdir\[(\d)\]FileName\[(.*)\] size\[(-?\d+)\] compSize\[(-?\d+)\] "
    r"name_hash\[(\d+)\] md5\[([0-9A-Fa-f]*)\] offset (-?\d+)$")


def run_program(program, *args, cwd=None):
    """Runs the program; its exit code, standard output and standard error."""
    p = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=cwd, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def run(*args, cwd=None):
    return run_program(NZPK, *args, cwd=cwd)


# ---- an independent reader of the stored layout ---------------------------------------------

class Header:
    FMT = "<4sIHHQQQQQQQQQII16s16s16s16s16s"

    def __init__(self, raw):
        assert len(raw) >= 172
        (self.magic, self.header_size, self.version, self.sector_shift, self.archive_size,
         self.bet_pos, self.het_pos, self.md5_table_pos, self.bitmap_pos, self.het_size,
         self.bet_size, self.md5_table_size, self.bitmap_size, self.piece_size,
         self.raw_chunk_size, self.patch_base_tag, self.patched_tag, self.md5_bet,
         self.md5_het, self.md5_header) = struct.unpack(self.FMT, raw[:172])
        self.raw = raw[:172]


def read_package(path):
    with open(path, "rb") as f:
        data = f.read()
    return data, Header(data)


def check_package_layout(test, path, bitmap_value=1):
    """Header digest, table digests, piece digests and the bitmap, as stored."""
    data, h = read_package(path)
    test.assertEqual(h.magic, b"nzpk")
    test.assertEqual(h.header_size, 172)
    test.assertEqual(hashlib.md5(h.raw[:156]).digest(), h.md5_header)
    test.assertEqual(hashlib.md5(data[h.het_pos:h.het_pos + h.het_size]).digest(), h.md5_het)
    test.assertEqual(hashlib.md5(data[h.bet_pos:h.bet_pos + h.bet_size]).digest(), h.md5_bet)
    test.assertEqual(h.piece_size, 16384)
    pieces = (h.archive_size + h.piece_size - 1) // h.piece_size
    test.assertEqual(h.md5_table_size, (pieces + 1) * 16)
    table = data[h.md5_table_pos:h.md5_table_pos + h.md5_table_size]
    test.assertEqual(hashlib.md5(table[:-16]).digest(), table[-16:])
    if bitmap_value == 1:
        for i in range(pieces):
            piece = data[i * h.piece_size:min((i + 1) * h.piece_size, h.archive_size)]
            test.assertEqual(hashlib.md5(piece).digest(), table[i * 16:i * 16 + 16], i)
    test.assertEqual(h.bitmap_size, pieces)
    test.assertEqual(data[h.bitmap_pos:h.bitmap_pos + h.bitmap_size], bytes([bitmap_value]) * pieces)
    return data, h


def head_rows(package):
    code, out, _ = run("head", package)
    assert code == 0, out
    rows = {}
    for line in out.splitlines():
        m = ROW_RE.match(line)
        if m:
            rows[m.group(2)] = dict(isdir=int(m.group(1)), size=int(m.group(3)),
                                    comp=int(m.group(4)), offset=int(m.group(7)))
    return out, rows


def first_sector_plain(test, data, row, sector_size=16384):
    """Decodes the first sector of a compressed file with Python's own codecs."""
    off = row["offset"]
    table_size = struct.unpack_from("<I", data, off)[0]
    n = (row["size"] + sector_size - 1) // sector_size
    test.assertIn(table_size, (4 * (n + 1), 4 * (n + 2)))
    end0 = struct.unpack_from("<I", data, off + 4)[0]
    stored = data[off + table_size:off + end0]
    want = min(row["size"], sector_size)
    if len(stored) == want:
        return None, stored
    method = stored[0]
    if method == 0x20:
        hdr = stored[1:15]
        test.assertEqual(hdr[0], 0)
        props = hdr[1]
        dict_size = struct.unpack_from("<I", hdr, 2)[0]
        lc, rest = props % 9, props // 9
        lp, pb = rest % 5, rest // 5
        size = struct.unpack_from("<Q", hdr, 6)[0]
        test.assertEqual(size, want)
        dec = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": dict_size}])
        return method, dec.decompress(stored[15:], max_length=want)
    if method == 0x02:
        return method, zlib.decompress(stored[1:])
    return method, None


# ---- test trees ---------------------------------------------------------------------------

def file_sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def can_punch_holes(folder):
    """Whether the file system of `folder` gives blocks back through fallocate's hole punching."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
    fd, path = tempfile.mkstemp(dir=folder)
    try:
        os.write(fd, b"x" * (1 << 20))
        os.fsync(fd)
        # FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE
        return libc.fallocate(fd, 3, 0, 1 << 20) == 0 and os.fstat(fd).st_blocks < 1024
    finally:
        os.close(fd)
        os.remove(path)


class zpk_env:
    """Sets environment variables for the runs inside a with block."""
    def __init__(self, **values):
        self.values = values
        self.saved = {}

    def __enter__(self):
        for k, v in self.values.items():
            self.saved[k] = os.environ.get(k)
            os.environ[k] = v

    def __exit__(self, *exc):
        for k, v in self.saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def make_tree(root):
    rnd = random.Random(1234)
    files = {
        "top.txt": b"hello from the top\n" * 3,
        "empty.bin": b"",
        "a/b/c/deep.txt": b"deep file\n",
        "a/b/empty too.dat": b"",
        "a/sibling.txt": b"x",
        "names with spaces/one two.txt": b"spaces in names\n",
        "d\u00e9j\u00e0 vu/\u00fcn\u00efc\u00f8d\u00e9.txt": "caf\u00e9 \u65e5\u672c".encode() * 50,
        "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.bin": bytes(rnd.getrandbits(8) for _ in range(7000)),
        "big/compressible.log": b"".join(b"line %08d of a long and repetitive log\n" % i
                                         for i in range(120000)),
        "big/random.bin": rnd.randbytes(3 * 1024 * 1024 + 12345),
        "big/exact_sector.bin": rnd.randbytes(16384),
    }
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return files


def assert_trees_equal(test, a, b):
    p = subprocess.run(["diff", "-r", a, b], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    test.assertEqual(p.returncode, 0, p.stdout.decode("utf-8", "replace"))
    test.assertEqual(p.stdout, b"")


class Dispatch(unittest.TestCase):
    def check_banner(self, code, out):
        self.assertEqual(code, 255)
        lines = out.split("\n")
        self.assertRegex(lines[0], r"^nzpk\.exe build on [A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d$")
        self.assertEqual(lines[1], "Usage: nzpk.exe cmd params")
        self.assertEqual(lines[2:11], ["\t" + u for u in USAGE_LINES])
        self.assertEqual(lines[11:], [""])

    def test_no_command(self):
        self.check_banner(*run()[:2])

    def test_unknown_or_wrongly_cased_command(self):
        for args in (["LIST", "x.zpk"], ["Create", "a", "b"], ["frobnicate"]):
            self.check_banner(*run(*args)[:2])

    def test_rejected_operands_print_command_usage(self):
        for args, usage in ((["head"], USAGE_LINES[4]), (["extract", "a.zpk"], USAGE_LINES[3]),
                            (["extract", "a.zpk", "p", "out"], USAGE_LINES[3]),
                            (["clear", "a", "b"], USAGE_LINES[1]), (["create", "d"], USAGE_LINES[0])):
            code, out, _ = run(*args)
            self.assertEqual(code, 255, args)
            self.assertEqual(out, "\nUsage:" + usage, args)


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nzpk_e2e_")
        self.src = os.path.join(self.tmp, "src dir")
        os.makedirs(self.src)
        self.files = make_tree(self.src)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def round_trip(self, extra, method):
        pkg = os.path.join(self.tmp, "out.zpk")
        code, out, _ = run("create", self.src, pkg, *extra)
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith("Createing nzpk %s=>%s\n" % (self.src, pkg)), out)
        data, _ = check_package_layout(self, pkg)

        code, out, _ = run("list", pkg)
        self.assertEqual(code, 0, out)
        listed = {}
        for line in out.splitlines():
            name, size = line.rsplit("\t", 1)
            listed[name] = int(size)
        want = {rel.replace("/", "\\"): len(c) for rel, c in self.files.items()}
        self.assertEqual(listed, want)

        outdir = os.path.join(self.tmp, "extracted", "here")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)

        # The stored form of a compressible file, decoded independently.
        _, rows = head_rows(pkg)
        row = rows["big\\compressible.log"]
        self.assertLess(row["comp"], row["size"])
        got_method, plain = first_sector_plain(self, data, row)
        self.assertEqual(got_method, method)
        self.assertEqual(plain, self.files["big/compressible.log"][:16384])
        # Random data does not compress: its sectors are stored as they are.
        rrow = rows["big\\random.bin"]
        got_method, plain = first_sector_plain(self, data, rrow)
        self.assertIsNone(got_method)
        self.assertEqual(plain, self.files["big/random.bin"][:16384])

    def test_round_trip_zlib(self):
        self.round_trip([], 0x02)

    def test_round_trip_lzma(self):
        self.round_trip(["use_lzma"], 0x20)

    def test_other_fifth_word_means_no_lzma(self):
        self.round_trip(["lzma"], 0x02)

    def test_sixth_word_means_no_lzma(self):
        self.round_trip(["use_lzma", "more"], 0x02)

    def test_password_option_is_used_and_never_printed(self):
        pkg = os.path.join(self.tmp, "secret.zpk")
        secret = "s3cr3t-word"
        outputs = []
        code, out, err = run("create", self.src, pkg + "?password=" + secret)
        outputs += [out, err]
        self.assertEqual(code, 0, out)
        self.assertTrue(out.startswith("Createing nzpk %s=>%s\n" % (self.src, pkg)), out)
        code, out, err = run("list", pkg + "?password=" + secret)
        outputs += [out, err]
        self.assertEqual(code, 0, out)
        code, out, err = run("list", pkg + "?password=badguess")
        outputs += [out, err]
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to open archive:%s (error 2000000008: wrong password)" % pkg, out)
        outdir = os.path.join(self.tmp, "secret_out")
        code, out, err = run("extract", pkg + "?password=" + secret, outdir)
        outputs += [out, err]
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)
        for text in outputs:
            self.assertNotIn(secret, text)
            self.assertNotIn("badguess", text)

    def test_create_fails_on_existing_output(self):
        pkg = os.path.join(self.tmp, "exists.zpk")
        with open(pkg, "wb") as f:
            f.write(b"keep me")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 255)
        self.assertIn("Failed to creatArchive\nFailed to create nzpk\n"
                      "The package exists already:%s\n" % pkg, out)
        with open(pkg, "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    def test_missing_directory_fails_and_empty_directory_gives_empty_package(self):
        pkg = os.path.join(self.tmp, "empty.zpk")
        missing = os.path.join(self.tmp, "nope")
        code, out, _ = run("create", missing, pkg)
        self.assertEqual(code, 255, out)
        self.assertIn("The folder to pack does not exist or is not a folder:%s\n" % missing, out)
        self.assertFalse(os.path.exists(pkg))
        empty = os.path.join(self.tmp, "empty_dir")
        os.mkdir(empty)
        code, out, _ = run("create", empty, pkg)
        self.assertEqual(code, 0, out)
        check_package_layout(self, pkg)
        head, _ = head_rows(pkg)
        self.assertIn("MAX_FILE:12\n", head)  # 10 spare entries + 2
        code, out, _ = run("list", pkg)
        self.assertEqual((code, out), (0, ""))
        outdir = os.path.join(self.tmp, "empty_out")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual((code, out), (0, ""))
        self.assertEqual(os.listdir(outdir), [])

    def test_directories_past_the_depth_limit_are_named_and_the_rest_packed(self):
        # A tree deeper than a stored path can be: its deepest files would need 255 separators
        # or more, which no package name holds. As any name a package cannot hold, the folder is
        # named with why (it could be read: no "Failed to read directory"), its files are left
        # out, the rest is packed and create fails; create_patch_from_dir does the same.
        deep = self.src
        for _ in range(256):
            deep = os.path.join(deep, "d")
        os.makedirs(deep)
        with open(os.path.join(deep, "bottom.txt"), "wb") as f:
            f.write(b"x")
        with open(os.path.join(self.src, "d", "shallow.txt"), "wb") as f:
            f.write(b"shallow")
        line = ("Skipped (the folder lies 255 folders deep: the names of its files would have 255 "
                "or more separators, more than a package name can hold):%s/\n"
                % "/".join(["d"] * 255))
        pkg = os.path.join(self.tmp, "deep.zpk")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 255, out)
        self.assertIn(line, out)
        self.assertNotIn("Failed to read directory", out)
        patch = os.path.join(self.tmp, "deep_patch.zpk")
        code, out, _ = run("create_patch_from_dir", "-base", pkg, "-new", self.src, "-patch", patch)
        self.assertEqual(code, 255, out)
        self.assertIn(line, out)
        shutil.rmtree(os.path.join(self.src, "d", "d"))
        outdir = os.path.join(self.tmp, "deep_out")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)

    def test_a_local_name_holding_a_backslash_is_named_and_left_out(self):
        # A '\' is a separator inside a package: "a\b" would come back as the file b in a
        # folder a, and "x\y" beside a folder x holding y would take that file's name.
        os.makedirs(os.path.join(self.src, "x"))
        for name, data in (("a\\b", b"not a folder"), ("x/y", b"real"), ("x\\y", b"fake")):
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)
        pkg = os.path.join(self.tmp, "slash.zpk")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 255, out)
        for name in ("a\\b", "x\\y"):
            self.assertIn("Skipped (the name holds a backslash, which separates the names in a "
                          "package):%s\n" % os.path.join(self.src, name), out)
        os.remove(os.path.join(self.src, "a\\b"))
        os.remove(os.path.join(self.src, "x\\y"))
        outdir = os.path.join(self.tmp, "slash_out")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)

    def test_a_folder_that_cannot_be_read_says_why(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run nzpk as nobody")
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        os.chmod(self.tmp, 0o777)
        for here, dirs, files in os.walk(self.src):
            os.chmod(here, 0o755)
            for name in files:
                os.chmod(os.path.join(here, name), 0o644)
        shut = os.path.join(self.src, "shut")
        os.makedirs(shut)
        os.chmod(shut, 0)
        try:
            p = subprocess.run([NZPK, "create", self.src, os.path.join(self.tmp, "n.zpk")],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                               user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[])
        except PermissionError:
            self.skipTest("nobody may not run " + NZPK)
        finally:
            os.chmod(shut, 0o755)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 255, out)
        self.assertIn("Failed to read directory:shut/ (error 5: access denied)\n", out)

    def test_symlinks_are_not_followed(self):
        os.symlink(self.src, os.path.join(self.src, "a", "loop"))
        os.symlink("/etc/hostname", os.path.join(self.src, "outside"))
        pkg = os.path.join(self.tmp, "links.zpk")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 0, out)
        code, out, _ = run("list", pkg)
        self.assertEqual(code, 0, out)
        names = [line.rsplit("\t", 1)[0] for line in out.splitlines()]
        self.assertNotIn("outside", names)
        self.assertFalse(any(n.startswith("a\\loop") for n in names))

    def test_folder_rows_separate_with_backslashes(self):
        deep = os.path.join(self.tmp, "deep")
        os.makedirs(os.path.join(deep, "a", "b", "c"))
        with open(os.path.join(deep, "a", "b", "c", "f.txt"), "wb") as f:
            f.write(b"three folders down\n")
        pkg = os.path.join(self.tmp, "deep.zpk")
        code, out, _ = run("create", deep, pkg)
        self.assertEqual(code, 0, out)
        _, rows = head_rows(pkg)
        for folder in ("a", "a\\b", "a\\b\\c"):
            self.assertEqual(rows[folder]["isdir"], 1, folder)
        self.assertFalse([name for name in rows if "/" in name], rows)

    def test_a_damaged_table_is_reported(self):
        for table in ("HET", "BET"):
            pkg = os.path.join(self.tmp, "t_%s.zpk" % table)
            code, out, _ = run("create", self.src, pkg)
            self.assertEqual(code, 0, out)
            data, h = read_package(pkg)
            # The table's last byte: the package still opens, with a row lost or misnamed.
            at = (h.het_pos + h.het_size if table == "HET" else h.bet_pos + h.bet_size) - 1
            with open(pkg, "r+b") as f:
                f.seek(at)
                f.write(bytes([data[at] ^ 0x5A]))
            for command in (["list", pkg], ["verify", pkg],
                            ["extract", pkg, os.path.join(self.tmp, "t_out_" + table)]):
                code, out, _ = run(*command)
                self.assertEqual(code, 255, (command, out))
                self.assertIn("The %s table does not match its digest in the header "
                              "(damaged data)\n" % table, out)

    def test_one_thread_and_all_threads_write_the_same_package(self):
        # Files of every size around the sector and the batch limits, and a pair of case twins.
        tree = os.path.join(self.tmp, "many")
        rng = random.Random(8)
        for i in range(120):
            sub = os.path.join(tree, "d%d" % (i % 7))
            os.makedirs(sub, exist_ok=True)
            size = rng.choice([0, 1, 100, 16383, 16384, 16385, 70000, 300000])
            body = rng.randbytes(size) if i % 2 else (b"text %d\n" % i) * (size // 8 + 1)
            with open(os.path.join(sub, "f%03d.bin" % i), "wb") as f:
                f.write(body[:size])
        for name in ("Twin.txt", "twin.txt"):
            with open(os.path.join(tree, name), "w") as f:
                f.write(name)
        # Above what a worker reads whole: compressed in windows ahead of the writer.
        with open(os.path.join(tree, "large.bin"), "wb") as f:
            f.write(rng.randbytes(9 << 20) + b"compressible " * (700 << 10))
        for lzma_arg in ([], ["use_lzma"]):
            results = []
            for threads in ("1", None):
                pkg = os.path.join(self.tmp, "t%s%s.zpk" % (threads or "all", len(lzma_arg)))
                if threads:
                    os.environ["ZPK_THREADS"] = threads
                try:
                    code, out, _ = run("create", tree, pkg, *lzma_arg)
                finally:
                    os.environ.pop("ZPK_THREADS", None)
                results.append((code, out.split("\n", 1)[1], read_package(pkg)[0]))
            self.assertEqual(results[0][0], 255)  # the twin left out
            self.assertEqual(results[0][:2], results[1][:2])
            self.assertTrue(results[0][2] == results[1][2], "packages differ %s" % lzma_arg)

    def test_one_large_file_is_the_same_package_whatever_the_thread_count(self):
        # A folder of one file far above what a worker reads whole: its sectors are read,
        # compressed and digested across the workers. Noise and text, not a whole number of
        # sectors or windows.
        tree = os.path.join(self.tmp, "one")
        os.makedirs(tree)
        rng = random.Random(22)
        body = bytearray()
        while len(body) < (40 << 20):
            body += rng.randbytes(300000) + b"shared library text %d\n" % len(body) * 20000
        with open(os.path.join(tree, "libs.bin"), "wb") as f:
            f.write(body[:(40 << 20) + 777])
        packages = []
        for threads in ("1", "2", "7", None):
            pkg = os.path.join(self.tmp, "one%s.zpk" % (threads or "all"))
            with zpk_env(**({"ZPK_THREADS": threads} if threads else {})):
                code, out, _ = run("create", tree, pkg)
            self.assertEqual(code, 0, out)
            packages.append(file_sha256(pkg))
        self.assertEqual(len(set(packages)), 1, packages)
        check_package_layout(self, pkg)
        outdir = os.path.join(self.tmp, "one_out")
        self.assertEqual(run("extract", pkg, outdir)[0], 0)
        self.assertTrue(filecmp.cmp(os.path.join(tree, "libs.bin"),
                                    os.path.join(outdir, "libs.bin"), shallow=False))

    def test_zero_gaps_are_holes(self):
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        for i in range(300):
            with open(os.path.join(small, "f%03d.txt" % i), "w") as f:
                f.write("line %d\n" % i)
        pkg = os.path.join(self.tmp, "small.zpk")
        code, out, _ = run("create", small, pkg)
        self.assertEqual(code, 0, out)
        data, _ = check_package_layout(self, pkg)  # the gaps read as the zeros the layout has
        st = os.stat(pkg)
        self.assertLess(st.st_blocks * 512, 0.35 * st.st_size, (st.st_blocks, st.st_size))

    def test_a_killed_create_leaves_nothing_at_the_target(self):
        big = os.path.join(self.tmp, "big")
        os.makedirs(big)
        rng = random.Random(3)
        for i in range(300):
            with open(os.path.join(big, "f%03d.bin" % i), "wb") as f:
                f.write(rng.randbytes(200000))
        pkg = os.path.join(self.tmp, "killed.zpk")
        proc = subprocess.Popen([NZPK, "create", big, pkg], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(0.2)
        proc.kill()
        proc.wait()
        if proc.returncode != 0:  # killed before it finished
            self.assertFalse(os.path.exists(pkg))
            left = [f for f in os.listdir(self.tmp) if f.startswith("killed.zpk")]
            self.assertTrue(all(f.startswith("killed.zpk.partial-") for f in left), left)
        # The next run is not hindered by what the killed one left.
        if os.path.exists(pkg):
            os.remove(pkg)
        left_before = set(os.listdir(self.tmp))
        code, out, _ = run("create", big, pkg)
        self.assertEqual(code, 0, out)
        check_package_layout(self, pkg)
        # A run that completes leaves no temporary file of its own.
        self.assertEqual(set(os.listdir(self.tmp)) - left_before, {"killed.zpk"})

    def test_a_create_whose_last_flush_fails_says_why(self):
        # The file-size limit one byte short of the package: every file goes in, then the tables
        # written at the close do not fit (SIGXFSZ ignored, the write fails instead). Nothing
        # reaches the target, and the close's failure says why.
        small = os.path.join(self.tmp, "small")
        os.makedirs(small)
        with open(os.path.join(small, "a.bin"), "wb") as f:
            f.write(random.Random(5).randbytes(200000))
        ref = os.path.join(self.tmp, "ref.zpk")
        self.assertEqual(run("create", small, ref)[0], 0)
        limit = os.path.getsize(ref) - 1

        def short():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        pkg = os.path.join(self.tmp, "short.zpk")
        p = subprocess.run([NZPK, "create", small, pkg], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, preexec_fn=short)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 255, out)
        self.assertIn("Failed to close archive\n%s (error 112: the file size limit (ulimit -f) "
                      "was reached)\n"
                      "Failed to create nzpk\n" % pkg, out)
        self.assertEqual([f for f in os.listdir(self.tmp) if f.startswith("short.zpk")], [])

    def test_names_that_differ_only_in_case_are_left_out_and_named(self):
        netfilter = os.path.join(self.src, "linux", "netfilter")
        os.makedirs(netfilter)
        for name, text in (("xt_connmark.h", b"lower\n"), ("xt_CONNMARK.h", b"upper\n")):
            with open(os.path.join(netfilter, name), "wb") as f:
                f.write(text)
        pkg = os.path.join(self.tmp, "case.zpk")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 255, out)
        # Byte order decides: the upper-case name comes first and is packed.
        self.assertIn("Skipped (the name differs only in case from linux\\netfilter\\xt_CONNMARK.h; "
                      "names in a package are case-blind):%s\n"
                      % os.path.join(netfilter, "xt_connmark.h"), out)
        # The package is complete but for the file left out.
        os.remove(os.path.join(netfilter, "xt_connmark.h"))
        outdir = os.path.join(self.tmp, "case_out")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)

    def test_what_no_package_can_hold_is_named_left_out_and_the_rest_packed(self):
        # A sparse 4.5 GB file is left out by its size before anything reads it; names that
        # extraction or the name list would not give back are left out by the library's rule.
        odd = {"bad~Pname": b"tilde", "tab\tname": b"tab", "bel\aname": b"bel"}
        for name, data in odd.items():
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(data)
        huge = os.path.join(self.src, "big", "huge.bin")
        with open(huge, "wb") as f:
            f.truncate(4500 << 20)
        pkg = os.path.join(self.tmp, "left.zpk")
        code, out, _ = run("create", self.src, pkg)
        self.assertEqual(code, 255, out)
        for line in ("Skipped (the package format cannot hold a file of 4 GB or more):%s\n" % huge,
                     'Skipped (the name holds "~P" behind its last "~", which the name list cannot '
                     "store):%s\n" % os.path.join(self.src, "bad~Pname"),
                     "Skipped (the name holds a control character, which extraction refuses):"
                     "%s\n" % os.path.join(self.src, "tab?name"),
                     "Skipped (the name holds a control character, which extraction refuses):"
                     "%s\n" % os.path.join(self.src, "bel?name")):
            self.assertIn(line, out)
        os.remove(huge)
        for name in odd:
            os.remove(os.path.join(self.src, name))
        outdir = os.path.join(self.tmp, "left_out")
        code, out, _ = run("extract", pkg, outdir)
        self.assertEqual(code, 0, out)
        assert_trees_equal(self, self.src, outdir)
        # The same rule for a patch made from a folder.
        with open(os.path.join(self.src, "new~Pname"), "wb") as f:
            f.write(b"new")
        with open(os.path.join(self.src, "fresh.txt"), "wb") as f:
            f.write(b"fresh")
        patch = os.path.join(self.tmp, "left_patch.zpk")
        code, out, _ = run("create_patch_from_dir", "-base", pkg, "-new", self.src, "-patch", patch)
        self.assertEqual(code, 255, out)
        self.assertIn('Skipped (the name holds "~P" behind its last "~", which the name list '
                      "cannot store):%s\n" % os.path.join(self.src, "new~Pname"), out)
        code, out, _ = run("list", patch)
        self.assertEqual((code, out), (0, "fresh.txt\t5\n"))


class HeadAndClear(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nzpk_e2e_")
        src = os.path.join(self.tmp, "src")
        os.makedirs(os.path.join(src, "sub"))
        self.content = {"sub/f.txt": b"some text to clear\n" * 2000,
                        "g.bin": bytes(range(256)) * 300,
                        "r.bin": random.Random(5).randbytes(40000)}
        for rel, c in self.content.items():
            with open(os.path.join(src, rel), "wb") as f:
                f.write(c)
        self.pkg = os.path.join(self.tmp, "p.zpk")
        code, out, _ = run("create", src, self.pkg)
        assert code == 0, out

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_head_dumps_header_and_rows(self):
        out, rows = head_rows(self.pkg)
        _, h = read_package(self.pkg)
        lines = out.splitlines()
        self.assertEqual(lines[0], "Header")
        self.assertIn("HeaderSize:172", lines)
        self.assertIn("wFormatVersion:0", lines)
        self.assertIn("ArchieveSize:%d" % h.archive_size, lines)
        self.assertIn("wSectorSize:(512*2^5)", lines)
        self.assertIn("dwMD5PieceSize:16384", lines)
        self.assertIn("dwRawChunkSize:16384", lines)
        self.assertIn("MD5_ZPKHeader:" + h.md5_header.hex().upper(), lines)
        self.assertIn("MD5_PatchBaseTag:" + "0" * 32, lines)
        self.assertEqual(rows["sub\\f.txt"]["size"], len(self.content["sub/f.txt"]))
        self.assertEqual(rows["sub"]["isdir"], 1)
        self.assertEqual(rows["g.bin"]["isdir"], 0)

    def test_head_fails_on_a_non_package(self):
        bogus = os.path.join(self.tmp, "bogus.zpk")
        with open(bogus, "wb") as f:
            f.write(b"not a package" * 100)
        for path in (bogus, os.path.join(self.tmp, "missing.zpk")):
            code, out, _ = run("head", path)
            self.assertEqual(code, 255)
            self.assertTrue(out.endswith("\nUsage:" + USAGE_LINES[4]), out)

    def test_clear_zeroes_data_keeps_list_file_and_marks_pieces_missing(self):
        _, rows = head_rows(self.pkg)
        code, out, _ = run("clear", self.pkg)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "Clear files in archieve:%s\n" % self.pkg)
        data, h = check_package_layout(self, self.pkg, bitmap_value=0)
        for name in ("sub\\f.txt", "g.bin", "r.bin"):
            r = rows[name]
            self.assertEqual(data[r["offset"]:r["offset"] + r["comp"]], bytes(r["comp"]), name)
        lf = rows["(listfile)"]
        self.assertNotEqual(data[lf["offset"]:lf["offset"] + lf["comp"]], bytes(lf["comp"]))
        # The list file still names the rows.
        _, rows_after = head_rows(self.pkg)
        self.assertIn("sub\\f.txt", rows_after)
        self.assertIn("g.bin", rows_after)
        # Reading the cleared files fails their piece checks, and list says so.
        code, out, _ = run("list", self.pkg)
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to read file:sub\\f.txt", out)
        self.assertIn("Failed to read file:g.bin", out)

    def test_clear_punches_holes_with_the_bytes_zeros_would_give(self):
        # Incompressible data is stored as it is, so its blocks are really held on disk.
        src = os.path.join(self.tmp, "big")
        os.makedirs(src)
        for i in range(3):
            with open(os.path.join(src, "r%d.bin" % i), "wb") as f:
                f.write(random.Random(i).randbytes(700000))
        pkg = os.path.join(self.tmp, "big.zpk")
        self.assertEqual(run("create", src, pkg)[0], 0)
        if not can_punch_holes(self.tmp):
            self.skipTest("the file system here cannot punch holes")
        holes, zeros = pkg + ".holes", pkg + ".zeros"
        shutil.copy(pkg, holes)  # copied in full: both start with every block held
        shutil.copy(pkg, zeros)
        self.assertEqual(run("clear", holes)[0], 0)
        with zpk_env(ZPK_PUNCH_HOLES="0"):  # what writing zeros gives
            self.assertEqual(run("clear", zeros)[0], 0)
        check_package_layout(self, holes, bitmap_value=0)
        self.assertEqual(file_sha256(holes), file_sha256(zeros))
        self.assertEqual(os.path.getsize(holes), os.path.getsize(pkg))
        # The cleared data (2.1 MB) no longer takes blocks.
        self.assertLess(os.stat(holes).st_blocks * 512, os.stat(zeros).st_blocks * 512 - 2000000)

    def test_damage_is_reported_by_list_and_extract(self):
        _, rows = head_rows(self.pkg)
        r = rows["g.bin"]
        with open(self.pkg, "r+b") as f:
            f.seek(r["offset"] + 100)
            f.write(b"\xff" * 8)
        code, out, _ = run("list", self.pkg)
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to read file:g.bin", out)
        self.assertNotIn("Failed to read file:sub", out)
        outdir = os.path.join(self.tmp, "x")
        code, out, _ = run("extract", self.pkg, outdir)
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to extract file:g.bin", out)
        # Files are read and extracted on every core: one thread gives the same lines and code.
        for command in (["list", self.pkg], ["extract", self.pkg, outdir + "_1"]):
            default = run(*command)
            os.environ["ZPK_THREADS"] = "1"
            try:
                one = run(*command[:-1], command[-1] + "_seq") if command[0] == "extract" \
                    else run(*command)
            finally:
                del os.environ["ZPK_THREADS"]
            self.assertEqual(one[:2], default[:2], command)
        self.assertFalse(os.path.exists(os.path.join(outdir, "g.bin")))
        with open(os.path.join(outdir, "sub", "f.txt"), "rb") as f:
            self.assertEqual(f.read(), self.content["sub/f.txt"])

    def test_damage_in_sectors_stored_as_they_are_is_reported(self):
        # Random data does not compress, so its sectors are stored plain inside a file that
        # carries the compression flag; only the content digest can tell the damage.
        _, rows = head_rows(self.pkg)
        r = rows["r.bin"]
        with open(self.pkg, "r+b") as f:
            f.seek(r["offset"] + 20000)
            f.write(b"\x00\x01\x02\x03")
        code, out, _ = run("list", self.pkg)
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to read file:r.bin (its contents do not match their digest)", out)
        outdir = os.path.join(self.tmp, "y")
        code, out, _ = run("extract", self.pkg, outdir)
        self.assertEqual(code, 255, out)
        self.assertIn("Failed to extract file:r.bin", out)
        self.assertFalse(os.path.exists(os.path.join(outdir, "r.bin")))
        self.assertTrue(os.path.exists(os.path.join(outdir, "g.bin")))

    def test_list_and_extract_fail_on_a_non_package(self):
        bogus = os.path.join(self.tmp, "bogus.zpk")
        with open(bogus, "wb") as f:
            f.write(b"\0" * 5000)
        for args in (["list", bogus], ["extract", bogus, os.path.join(self.tmp, "o")],
                     ["clear", bogus]):
            code, out, _ = run(*args)
            self.assertEqual(code, 255, args)


class HostileNames(unittest.TestCase):
    def test_names_that_climb_out_are_refused(self):
        tmp = tempfile.mkdtemp(prefix="nzpk_e2e_")
        try:
            src = os.path.join(tmp, "src")
            os.makedirs(src)
            # On Linux a backslash is an ordinary file-name byte, so these local files would
            # become the hostile virtual paths ..\..\evil and C:evil inside the package.
            for name in ("..\\..\\evil", "C:evil", "good.txt"):
                with open(os.path.join(src, name), "wb") as f:
                    f.write(name.encode())
            # create stores only names extraction gives back: it names the others, packs the
            # rest and fails.
            packed = os.path.join(tmp, "packed.zpk")
            code, out, _ = run("create", src, packed)
            self.assertEqual(code, 255, out)
            self.assertIn('Skipped (the name has a ".." component, which extraction refuses):'
                          + os.path.join(src, "..\\..\\evil") + "\n", out)
            self.assertIn("Skipped (the name begins with a drive prefix, which extraction "
                          "refuses):" + os.path.join(src, "C:evil") + "\n", out)
            code, out, _ = run("list", packed)
            self.assertEqual((code, out), (0, "good.txt\t8\n"))
            os.remove(packed)
            # A package that holds them anyway, written through the library.
            pkg = os.path.join(tmp, "hostile.zpk")
            args = [a for name in ("..\\..\\evil", "C:evil", "good.txt")
                    for a in (name, os.path.join(src, name))]
            p = subprocess.run([TOOL, "put", pkg, *args], stdout=subprocess.PIPE)
            self.assertEqual(p.returncode, 0, p.stdout)
            work = os.path.join(tmp, "w1", "w2")
            outdir = os.path.join(work, "OUT")
            code, out, _ = run("extract", pkg, outdir)
            self.assertEqual(code, 255, out)
            self.assertIn("Failed to extract file:..\\..\\evil", out)
            self.assertIn("Failed to extract file:C:evil", out)
            with open(os.path.join(outdir, "good.txt"), "rb") as f:
                self.assertEqual(f.read(), b"good.txt")
            found = []
            for dirpath, _, names in os.walk(tmp):
                found += [os.path.join(dirpath, n) for n in names if "evil" in n]
            self.assertEqual(sorted(found), sorted(os.path.join(src, n)
                                                   for n in ("..\\..\\evil", "C:evil")))
            self.assertEqual(sorted(os.listdir(outdir)), ["good.txt"])
        finally:
            shutil.rmtree(tmp)

    def test_link_planted_inside_out_is_not_followed(self):
        tmp = tempfile.mkdtemp(prefix="nzpk_e2e_")
        try:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "sub"))
            for rel in ("sub/in.txt", "top.txt"):
                with open(os.path.join(src, rel), "wb") as f:
                    f.write(rel.encode())
            pkg = os.path.join(tmp, "p.zpk")
            code, out, _ = run("create", src, pkg)
            self.assertEqual(code, 0, out)
            elsewhere = os.path.join(tmp, "elsewhere")
            outdir = os.path.join(tmp, "OUT")
            os.makedirs(elsewhere)
            os.makedirs(outdir)
            os.symlink(elsewhere, os.path.join(outdir, "sub"))
            code, out, _ = run("extract", pkg, outdir)
            self.assertEqual(code, 255, out)
            self.assertIn("Failed to extract file:sub\\in.txt", out)
            self.assertEqual(os.listdir(elsewhere), [])
            with open(os.path.join(outdir, "top.txt"), "rb") as f:
                self.assertEqual(f.read(), b"top.txt")
        finally:
            shutil.rmtree(tmp)


class DamagedPackages(unittest.TestCase):
    """Packages with bytes flipped anywhere: every run ends with 0 or -1, never a crash or a
    hang, and extraction never writes outside its output folder."""

    def test_flipped_bytes(self):
        tmp = tempfile.mkdtemp(prefix="nzpk_e2e_")
        try:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "d", "e"))
            rnd = random.Random(99)
            for rel, content in (("a.txt", b"alpha\n" * 3000), ("d/b.bin", rnd.randbytes(20000)),
                                 ("d/e/c.txt", b"gamma" * 10), ("tiny", b"t")):
                with open(os.path.join(src, rel), "wb") as f:
                    f.write(content)
            good = os.path.join(tmp, "good.zpk")
            code, out, _ = run("create", src, good)
            self.assertEqual(code, 0, out)
            with open(good, "rb") as f:
                image = bytearray(f.read())
            h = Header(bytes(image))
            # Aim half of the flips at the header and the tables, where damage hurts most.
            hot = [(0, 172), (h.het_pos, h.het_pos + h.het_size),
                   (h.bet_pos, h.bet_pos + h.bet_size)]
            for i in range(60):
                bad = bytearray(image)
                for _ in range(1 + i % 4):
                    if i % 2 == 0:
                        lo, hi = hot[rnd.randrange(len(hot))]
                        pos = rnd.randrange(lo, hi)
                    else:
                        pos = rnd.randrange(len(bad))
                    bad[pos] ^= 1 << rnd.randrange(8)
                pkg = os.path.join(tmp, "bad.zpk")
                with open(pkg, "wb") as f:
                    f.write(bad)
                outdir = os.path.join(tmp, "out", "here")
                for args in (["list", pkg], ["extract", pkg, outdir], ["head", pkg]):
                    code, out, err = run(*args)
                    self.assertIn(code, (0, 255), (i, args, out[-500:], err[-2000:]))
                shutil.rmtree(os.path.join(tmp, "out"), ignore_errors=True)
            outside = [n for n in os.listdir(tmp) if n not in ("src", "good.zpk", "bad.zpk")]
            self.assertEqual(outside, [])
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(2))
    NZPK = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
