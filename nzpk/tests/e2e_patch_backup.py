#!/usr/bin/env python3
"""End-to-end tests of nzpk's patch, backup and verify commands and of packages opened from
zip members ("apk://"), backup containers ("res://") and custom resource files ("cus://").

Usage: e2e_patch_backup.py <path of nzpk> <path of nzpk_e2e_tool>

Package bytes are read with the independent reader of e2e_nzpk.py and backup containers with
the record walker of archive/tests/check_backup.py (struct and hashlib only). The helper tool
does the library steps nzpk has no command for: rebuilding from a backup, merging, reading the
bitmap through the library, and reading a file through a patch chain.
"""
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "archive", "tests"))
import check_backup  # noqa: E402
import e2e_nzpk  # noqa: E402

NZPK = None
TOOL = None
SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "runtime error:")


def run(*args, cwd=None):
    return e2e_nzpk.run_program(NZPK, *args, cwd=cwd)


def tool(*args, cwd=None):
    return e2e_nzpk.run_program(TOOL, *args, cwd=cwd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, seed=7):
    rnd = random.Random(seed)
    files = {
        "top.txt": b"the top file\n" * 40,
        "empty.bin": b"",
        "sub/text.log": b"".join(b"log line %06d of a repetitive text\n" % i for i in range(4000)),
        "sub/deeper/noise.bin": rnd.randbytes(70000),
        "sub/deeper/small.txt": b"small",
        "other/piece.bin": rnd.randbytes(16384),
    }
    for rel, content in files.items():
        write(os.path.join(root, rel), content)
    return files


def file_rows(rows):
    """Rows of stored files (no directories, no list file), by name."""
    return {n: r for n, r in rows.items() if r["isdir"] == 0 and n != "(listfile)"}


def version_tag(h):
    return h.patched_tag if any(h.patched_tag) else h.md5_header


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="nzpk-e2e-pb-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def assertClean(self, *texts):
        for text in texts:
            for mark in SANITIZER_MARKS:
                self.assertNotIn(mark, text)

    def ok(self, *args):
        code, out, err = run(*args)
        self.assertEqual(code, 0, (args, out[-2000:], err[-2000:]))
        self.assertClean(out, err)
        return out

    def tool_ok(self, *args):
        code, out, err = tool(*args)
        self.assertEqual(code, 0, (args, out[-2000:], err[-2000:]))
        self.assertClean(out, err)
        return out

    def package(self, name="p.zpk", tree="src", seed=7):
        files = make_tree(self.path(tree), seed)
        self.ok("create", self.path(tree), self.path(name))
        return files


# ---- backup, rebuild, merge --------------------------------------------------------------------

class Backup(Base):
    def test_backup_rebuild_and_merge_round_trip(self):
        self.package()
        pkg, res, rebuilt = self.path("p.zpk"), self.path("p.res"), self.path("r.zpk")
        out = self.ok("backup", pkg, res)
        self.assertEqual(out, "Createing res %s=>%s\n" % (pkg, res))

        original = read(pkg)
        h = e2e_nzpk.Header(original)
        _, rows = e2e_nzpk.head_rows(pkg)
        listfile = rows["(listfile)"]

        # The container as an independent reader sees it: records, digests, ranges.
        size, ranges = check_backup.parse_backup(read(res))
        self.assertEqual(size, len(original))
        for offset, length, data in ranges:
            if offset == h.bitmap_pos:
                self.assertEqual(data, bytes(length))
            else:
                self.assertEqual(data, original[offset:offset + length], offset)

        self.tool_ok("rebuild", res, rebuilt)
        image = read(rebuilt)
        self.assertEqual(len(image), len(original))
        kept = [(0, h.header_size), (listfile["offset"], listfile["comp"]),
                (h.het_pos, h.het_size), (h.bet_pos, h.bet_size),
                (h.md5_table_pos, h.md5_table_size)]
        for offset, length in kept:
            self.assertEqual(image[offset:offset + length], original[offset:offset + length],
                             (offset, length))
        # Bitmap region in place, every piece missing; file data regions are zeros.
        self.assertEqual(image[h.bitmap_pos:h.bitmap_pos + h.bitmap_size], bytes(h.bitmap_size))
        data_rows = file_rows(rows)
        self.assertGreater(len(data_rows), 3)
        for name, row in data_rows.items():
            self.assertEqual(image[row["offset"]:row["offset"] + row["comp"]], bytes(row["comp"]),
                             name)
        pieces = h.bitmap_size
        self.assertEqual(self.tool_ok("pieces", rebuilt),
                         "pieces %d missing %d verified 0 failed 0\n" % (pieces, pieces))
        code, out, err = run("verify", rebuilt)
        self.assertNotEqual(code, 0)
        # A rebuilt package holds no data yet: its pieces are missing, not damaged.
        self.assertNotIn("failed verification", out)
        self.assertIn("File data missing:", out)
        self.assertRegex(out, r"Verification failed: \d+ of %d pieces missing" % pieces)
        self.assertClean(out, err)

        # Merging the original back restores a package that verifies completely.
        self.tool_ok("merge", pkg, rebuilt)
        self.assertIn("Verified %d pieces" % pieces, self.ok("verify", rebuilt))
        # Every piece is marked verified again: file data by the repair, the header, list
        # file and table pieces once their bytes match their digests. The merged package is
        # then the original byte for byte.
        merged = read(rebuilt)
        bitmap = merged[h.bitmap_pos:h.bitmap_pos + h.bitmap_size]
        self.assertEqual(bitmap, b"\x01" * h.bitmap_size)
        self.assertEqual(merged, original, "the merged package differs from the original")
        self.ok("extract", rebuilt, self.path("out"))
        e2e_nzpk.assert_trees_equal(self, self.path("src"), self.path("out"))

    def test_res_path_opens_the_backup_image(self):
        files = self.package()
        self.ok("backup", self.path("p.zpk"), self.path("p.res"))
        res = "res://" + self.path("p.res")
        out, rows = e2e_nzpk.head_rows(res)
        names = {n.replace("\\", "/") for n in file_rows(rows)}
        self.assertEqual(names, set(files))
        _, original_rows = e2e_nzpk.head_rows(self.path("p.zpk"))
        self.assertEqual(rows, original_rows)
        h = e2e_nzpk.Header(read(self.path("p.zpk")))
        self.assertEqual(self.tool_ok("pieces", res),
                         "pieces %d missing %d verified 0 failed 0\n" % (h.bitmap_size,
                                                                        h.bitmap_size))

    def test_password_argument_opens_and_never_shows(self):
        make_tree(self.path("src"))
        pkg = self.path("k.zpk")
        self.ok("create", self.path("src"), pkg + "?password=Sesame42")
        res = self.path("k.res")
        for args in (["backup", pkg, res, "Sesame42"], ["backup", pkg, res, "wrong99"],
                     ["backup", pkg, self.path("k6.res"), "Sesame42", "extra"],
                     ["backup", pkg, self.path("k4.res")],
                     # The argument replaces a password option of the path.
                     ["backup", pkg + "?password=wrong99", self.path("k7.res"), "Sesame42"]):
            code, out, err = run(*args)
            self.assertNotIn("Sesame42", out + err)
            self.assertNotIn("wrong99", out + err)
            self.assertClean(out, err)
            if args[3:4] == ["Sesame42"] and len(args) == 4:
                self.assertEqual(code, 0, out)
            else:
                # Without the right password the package's tables cannot be read.
                self.assertNotEqual(code, 0, args)
                self.assertIn("Failed to create res\n", out)
        size, _ = check_backup.parse_backup(read(res))
        self.assertEqual(size, os.path.getsize(pkg))

    def test_missing_package_fails(self):
        code, out, err = run("backup", self.path("none.zpk"), self.path("x.res"))
        self.assertEqual(code, 255)
        self.assertIn("Failed to create res\n", out)
        self.assertIn("\nUsage:backup zpkfilepath", out)
        self.assertClean(out, err)

    def test_outputs_that_cannot_take_the_backup_are_left_alone(self):
        self.package()
        pkg = self.path("p.zpk")
        before = read(pkg)
        # The package itself, under its own name and another spelling of it.
        for res in (pkg, os.path.join(self.tmp, ".", "p.zpk")):
            code, out, err = run("backup", pkg, res)
            self.assertEqual(code, 255, res)
            self.assertIn("Failed to create res\n", out)
            self.assertClean(out, err)
            self.assertTrue(os.path.exists(pkg), res)
            self.assertEqual(read(pkg), before, res)
        # An existing file that cannot be opened for writing (a running program gives
        # ETXTBSY even to root) is not the converter's to remove.
        busy = self.path("busy")
        shutil.copy2(shutil.which("sleep"), busy)
        proc = subprocess.Popen([busy, "60"])
        try:
            program = read(busy)
            code, out, err = run("backup", pkg, busy)
            self.assertEqual(code, 255)
            self.assertIn("Failed to create res\n", out)
            self.assertTrue(os.path.exists(busy))
            self.assertEqual(read(busy), program)
        finally:
            proc.kill()
            proc.wait()


# The converter's codes and messages for damaged containers (archive/backup/backup_converter.h).
TRUNCATED_TAIL = (5, "Failed to verify data:")   # a range's data or digest cut short
TRUNCATED_RANGE = (6, "Find tag failed:")        # a range record cut inside its data
TRUNCATED_HEAD = (6, "Find header tag failed:")  # no complete header record
LENGTH_PAST_END = (6, "Find tag failed:")        # a record claims bytes past the end
RANGE_PAST_SIZE = (5, "Failed to verify data:")  # a range ends beyond the package size


class DamagedContainers(Base):
    def setUp(self):
        super().setUp()
        self.package()
        self.ok("backup", self.path("p.zpk"), self.path("p.res"))
        self.res = read(self.path("p.res"))

    def rebuild_fails(self, data):
        """Rebuilds from a damaged container; answers the converter's code and message."""
        bad = self.path("bad.res")
        write(bad, data)
        code, out, err = tool("rebuild", bad, self.path("bad.zpk"))
        self.assertEqual(code, 1, (out, err))
        self.assertClean(out, err)
        m = re.match(r"^rebuild failed: error (\d+): (.+)\n$", out)
        self.assertIsNotNone(m, out)
        # The same container served through "res://" fails cleanly too.
        c, o, e = run("head", "res://" + bad)
        self.assertEqual(c, 255, o)
        self.assertClean(o, e)
        self.assertTrue(m.group(2).endswith(self.path("bad.zpk")), out)
        return int(m.group(1)), m.group(2)[:-len(self.path("bad.zpk"))]

    def test_truncated(self):
        records = check_backup.records(self.res)
        first_range_end = 12 + 16 + 12 + 16 + 12 + len(records[2][1])
        for cut, want in ((len(self.res) - 1, TRUNCATED_TAIL),
                          (len(self.res) - 17, TRUNCATED_TAIL),
                          (first_range_end - 5, TRUNCATED_RANGE), (40, TRUNCATED_RANGE),
                          (20, TRUNCATED_HEAD), (5, TRUNCATED_HEAD)):
            with self.subTest(cut=cut):
                self.assertEqual(self.rebuild_fails(self.res[:cut]), want)

    def test_record_length_past_the_end(self):
        bad = bytearray(self.res)
        # The length of the first range record (third record) claims far more than the file.
        pos = 12 + 16 + 12 + 16
        length, tag = struct.unpack_from("<QI", bad, pos)
        self.assertEqual(tag, 2)
        struct.pack_into("<Q", bad, pos, length + (1 << 40))
        self.assertEqual(self.rebuild_fails(bytes(bad)), LENGTH_PAST_END)

    def test_range_past_the_package_size(self):
        bad = bytearray(self.res)
        size = struct.unpack_from("<Q", bad, 12)[0]
        pos = 12 + 16 + 12 + 16  # first range record
        length = struct.unpack_from("<Q", bad, pos + 12 + 8)[0]
        struct.pack_into("<Q", bad, pos + 12, size - length + 1)
        self.assertEqual(self.rebuild_fails(bytes(bad)), RANGE_PAST_SIZE)


# ---- create_patch_from_dir -----------------------------------------------------------------

class CreatePatch(Base):
    def patch(self, bases, new, out):
        return self.ok("create_patch_from_dir", "-base", *bases, "-new", new, "-patch", out)

    def test_unchanged_directory_gives_an_empty_patch(self):
        self.package("b.zpk")
        p = self.path("p.zpk")
        out = self.patch([self.path("b.zpk")], self.path("src"), p)
        self.assertEqual(out, "base:\t%s\n\nnew:%s\nout:%s\n" % (self.path("b.zpk"),
                                                               self.path("src"), p))
        _, rows = e2e_nzpk.head_rows(p)
        self.assertEqual(file_rows(rows), {})
        base_h = e2e_nzpk.Header(read(self.path("b.zpk")))
        patch_h = e2e_nzpk.Header(read(p))
        self.assertEqual(patch_h.patch_base_tag, version_tag(base_h))
        self.assertEqual(patch_h.patched_tag, bytes(16))

    def test_a_failed_patch_leaves_the_output_it_would_replace(self):
        self.package("b.zpk")
        src = self.path("src")
        write(os.path.join(src, "noise.bin"), random.Random(5).randbytes(300000))
        p = self.path("p.zpk")
        write(p, b"an old file in the way")

        def limited():
            # Writes past 64 KiB fail (the signal ignored) instead of ending the program.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        proc = subprocess.run([NZPK, "create_patch_from_dir", "-base", self.path("b.zpk"), "-new",
                               src, "-patch", p], preexec_fn=limited, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(read(p), b"an old file in the way")
        self.assertEqual([f for f in os.listdir(self.tmp) if f.startswith("p.zpk.")], [])
        # A run that completes replaces it.
        self.patch([self.path("b.zpk")], src, p)
        self.assertEqual(read(p)[:4], b"nzpk")

    def test_changed_and_new_files_exactly(self):
        files = self.package("b.zpk")
        src = self.path("src")
        write(os.path.join(src, "sub/deeper/small.txt"), b"SMALL")  # same size, new digest
        write(os.path.join(src, "top.txt"), b"longer now\n" * 50)
        write(os.path.join(src, "sub/new.txt"), b"a new file")
        p = self.path("p.zpk")
        write(p, b"an old file in the way")  # an existing output is replaced
        out = self.patch([self.path("b.zpk")], src, p)
        self.assertIn("adding file:%s\t=>\tsub/new.txt\n" % os.path.join(src, "sub/new.txt"), out)
        self.assertIn("Patch add file [%s] [sub\\new.txt]\n" % os.path.join(src, "sub/new.txt"),
                      out)
        _, rows = e2e_nzpk.head_rows(p)
        self.assertEqual(set(file_rows(rows)),
                         {"sub\\deeper\\small.txt", "top.txt", "sub\\new.txt"})
        self.assertEqual(e2e_nzpk.Header(read(p)).patch_base_tag,
                         version_tag(e2e_nzpk.Header(read(self.path("b.zpk")))))
        # The base with the patch on it shows the directory's content.
        files["sub/deeper/small.txt"] = b"SMALL"
        files["top.txt"] = b"longer now\n" * 50
        files["sub/new.txt"] = b"a new file"
        for rel, content in files.items():
            got = self.path("got", rel)
            os.makedirs(os.path.dirname(got), exist_ok=True)
            self.tool_ok("get", got, rel.replace("/", "\\"), self.path("b.zpk"), p)
            self.assertEqual(read(got), content, rel)
        # The base alone still has the old contents.
        self.tool_ok("get", self.path("old.txt"), "top.txt", self.path("b.zpk"))
        self.assertEqual(read(self.path("old.txt")), b"the top file\n" * 40)

    def test_a_rename_in_letter_case_only_is_carried(self):
        files = self.package("b.zpk")
        src = self.path("src")
        os.rename(os.path.join(src, "top.txt"), os.path.join(src, "TOP.TXT"))
        p = self.path("p.zpk")
        self.patch([self.path("b.zpk")], src, p)
        _, rows = e2e_nzpk.head_rows(p)
        self.assertEqual(set(file_rows(rows)), {"TOP.TXT"})
        self.tool_ok("get", self.path("got.txt"), "TOP.TXT", self.path("b.zpk"), p)
        self.assertEqual(read(self.path("got.txt")), files["top.txt"])

    def test_two_bases_compare_against_the_newest_rows(self):
        self.package("b1.zpk")
        src = self.path("src")
        write(os.path.join(src, "top.txt"), b"second version\n")
        self.patch([self.path("b1.zpk")], src, self.path("b2.zpk"))
        # top.txt differs from b1's row but equals b2's: not in the new patch.
        write(os.path.join(src, "sub/text.log"), b"third version\n")
        p = self.path("p.zpk")
        self.patch([self.path("b1.zpk"), self.path("b2.zpk")], src, p)
        _, rows = e2e_nzpk.head_rows(p)
        self.assertEqual(set(file_rows(rows)), {"sub\\text.log"})
        b2 = e2e_nzpk.Header(read(self.path("b2.zpk")))
        self.assertEqual(e2e_nzpk.Header(read(p)).patch_base_tag, version_tag(b2))
        self.assertNotEqual(version_tag(b2),
                            version_tag(e2e_nzpk.Header(read(self.path("b1.zpk")))))

    def test_refusals_leave_the_bases_alone(self):
        self.package("b.zpk")
        before = read(self.path("b.zpk"))
        usage = "\nUsage:create_patch_from_dir -base"
        cases = [
            (["-new", self.path("src"), "-patch", self.path("p.zpk")], "No base package given"),
            (["-base", self.path("b.zpk"), "-patch", self.path("p.zpk")],
             "No new directory given"),
            (["-base", self.path("b.zpk"), "-new", self.path("src"), "-patch",
              self.path("b.zpk")], "The output package is one of the bases:"),
            # The same file under another spelling.
            (["-base", self.path("b.zpk"), "-new", self.path("src"), "-patch",
              self.path("src", "..", "b.zpk")], "The output package is one of the bases:"),
            (["-base", self.path("b.zpk"), "-new", self.path("missing"), "-patch",
              self.path("p.zpk")], "The new directory cannot be listed:"),
            (["-x"], "Unknown option:-x" + usage),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                code, out, err = run("create_patch_from_dir", *args)
                self.assertEqual(code, 255, out)
                self.assertIn(text, out)
                self.assertIn(usage, out)
                self.assertClean(out, err)
        self.assertEqual(read(self.path("b.zpk")), before)
        self.assertFalse(os.path.exists(self.path("p.zpk")))

    def test_base_that_does_not_open(self):
        make_tree(self.path("src"))
        code, out, err = run("create_patch_from_dir", "-base", self.path("nope.zpk?password=pw1"),
                             "-new", self.path("src"), "-patch", self.path("p.zpk"))
        self.assertEqual(code, 255)
        self.assertEqual(err.splitlines()[0], "Failed to open file:" + self.path("nope.zpk"))
        self.assertNotIn("pw1", out + err)
        self.assertFalse(os.path.exists(self.path("p.zpk")))


# ---- verify ------------------------------------------------------------------------------------

class Verify(Base):
    def test_sound_package_and_one_flipped_byte(self):
        self.package()
        pkg = self.path("p.zpk")
        h = e2e_nzpk.Header(read(pkg))
        out = self.ok("verify", pkg)
        self.assertEqual(out, "Verified %d pieces and the raw-chunk digests of every file\n" %
                         h.bitmap_size)
        _, rows = e2e_nzpk.head_rows(pkg)
        row = rows["sub\\deeper\\noise.bin"]
        pos = row["offset"] + 12345
        data = bytearray(read(pkg))
        data[pos] ^= 0x01
        bad = self.path("bad.zpk")
        write(bad, bytes(data))
        code, out, err = run("verify", bad)
        self.assertEqual(code, 255)
        self.assertClean(out, err)
        # The pieces are checked on every core: one thread gives the very same report.
        os.environ["ZPK_THREADS"] = "1"
        try:
            self.assertEqual(run("verify", bad), (code, out, err))
        finally:
            del os.environ["ZPK_THREADS"]
        piece = pos // h.piece_size
        self.assertIn("Piece %d failed verification\n" % piece, out)
        self.assertIn("File failed verification:sub\\deeper\\noise.bin (piece %d)\n" % piece, out)
        self.assertIn("Raw-chunk digests do not match:sub\\deeper\\noise.bin", out)
        self.assertIn("Verification failed: 1 of %d pieces, 1 file(s)\n" % h.bitmap_size, out)
        self.assertTrue(out.endswith("\nUsage:cmd_verify input.nzpk:Verify checksum."))
        # verify does not write: the damaged file is as it was.
        self.assertEqual(read(bad), bytes(data))

    def test_damaged_packages_never_harm(self):
        self.package()
        good = read(self.path("p.zpk"))
        h = e2e_nzpk.Header(good)
        rnd = random.Random(99)
        bad = self.path("bad.zpk")
        for i in range(40):
            data = bytearray(good)
            if i % 4 == 0:
                data = data[:rnd.randrange(len(data))]
            else:
                # Header fields, tables and data alike.
                pos = rnd.randrange(h.header_size) if i % 4 == 1 else rnd.randrange(len(data))
                data[pos] ^= 1 << rnd.randrange(8)
            write(bad, bytes(data))
            code, out, err = run("verify", bad)
            self.assertIn(code, (0, 255), (i, out[-500:], err[-2000:]))
            self.assertClean(out, err)

    def test_not_a_package(self):
        write(self.path("x.zpk"), b"not a package at all" * 20)
        code, out, err = run("verify", self.path("x.zpk"))
        self.assertEqual(code, 255)
        self.assertClean(out, err)


# ---- zip members and custom resource files -------------------------------------------------

class Zip(Base):
    def setUp(self):
        super().setUp()
        self.package("p.zpk")
        os.makedirs(self.path("zroot", "dir"))
        shutil.copy(self.path("p.zpk"), self.path("zroot", "dir", "p.zpk"))
        write(self.path("zroot", "dir", "note.txt"), b"another member\n")

    def zip(self, name, *flags, comment=None):
        args = ["zip", "-q", *flags, "-r", self.path(name), "dir"]
        if comment is not None:
            args.insert(2, "-z")  # the archive comment is read from standard input
        subprocess.run(args, cwd=self.path("zroot"), input=comment, check=True)
        return self.path(name)

    def test_stored_member_lists_and_extracts_like_the_file(self):
        # A long archive comment: the end record lies well before the end of the file.
        z = self.zip("z.zip", "-0", comment=b"c" * 2000 + b"\n")
        self.assertGreaterEqual(len(zipfile.ZipFile(z).comment), 2000)
        self.assertEqual(zipfile.ZipFile(z).getinfo("dir/p.zpk").compress_type, zipfile.ZIP_STORED)
        apk = "apk://%s?dir/p.zpk" % z
        self.assertEqual(self.ok("list", apk), self.ok("list", self.path("p.zpk")))
        self.ok("extract", apk, self.path("from_zip"))
        self.ok("extract", self.path("p.zpk"), self.path("from_file"))
        e2e_nzpk.assert_trees_equal(self, self.path("from_file"), self.path("from_zip"))
        e2e_nzpk.assert_trees_equal(self, self.path("src"), self.path("from_zip"))
        self.assertEqual(e2e_nzpk.head_rows(apk)[1], e2e_nzpk.head_rows(self.path("p.zpk"))[1])
        self.assertIn("Verified", self.ok("verify", apk))

    def test_deflated_member_missing_member_and_missing_question_mark(self):
        z = self.zip("d.zip", "-9")
        self.assertEqual(zipfile.ZipFile(z).getinfo("dir/p.zpk").compress_type,
                         zipfile.ZIP_DEFLATED)
        s = self.zip("s.zip", "-0")
        for path, code in (("apk://%s?dir/p.zpk" % z, 50), ("apk://%s?dir/P.zpk" % s, None),
                           ("apk://%s?dir/none.zpk" % s, None), ("apk://%s" % s, 110),
                           ("apk://%s?dir/p.zpk" % self.path("nozip.zip"), None)):
            with self.subTest(path=path):
                c, out, err = run("list", path)
                self.assertEqual(c, 255, out)
                self.assertClean(out, err)
                self.assertIn("Failed to open archive:", out)
                if code is not None:
                    self.assertIn("(error %d: " % code, out)


class CustomResource(Base):
    MAGIC = 0x013378F2

    def cus_file(self, image, offset=300):
        """A custom resource file: 148-byte header, filler, the image as segment B."""
        header = bytearray(148)
        struct.pack_into("<II", header, 0, self.MAGIC, 148)
        struct.pack_into("<III", header, 36, len(image), 148, 32)
        none = (0, 0, 0xFFFFFFFF)
        for seg in (56, 68, 80, 92, 104):
            struct.pack_into("<III", header, seg, *none)
        struct.pack_into("<III", header, 56, offset, len(image), 0)
        return bytes(header) + b"\xAA" * (offset - 148) + image

    def test_package_image_opens_through_cus(self):
        self.package()
        image = read(self.path("p.zpk"))
        write(self.path("c.res"), self.cus_file(image))
        cus = "cus://" + self.path("c.res")
        self.assertEqual(self.ok("list", cus), self.ok("list", self.path("p.zpk")))
        self.ok("extract", cus, self.path("out"))
        e2e_nzpk.assert_trees_equal(self, self.path("src"), self.path("out"))
        self.assertIn("Verified", self.ok("verify", cus))

    def test_zero_image_size_and_segment_outside_the_file(self):
        self.package()
        image = read(self.path("p.zpk"))
        empty = bytearray(self.cus_file(image))
        struct.pack_into("<I", empty, 36, 0)
        outside = bytearray(self.cus_file(image))
        struct.pack_into("<I", outside, 60, len(image) + 4096)
        for name, data in (("zero.res", empty), ("outside.res", outside)):
            write(self.path(name), bytes(data))
            code, out, err = run("list", "cus://" + self.path(name))
            self.assertEqual(code, 255, out)
            self.assertIn("Failed to open archive:", out)
            self.assertClean(out, err)


if __name__ == "__main__":
    NZPK = os.path.abspath(sys.argv.pop(1))
    TOOL = os.path.abspath(sys.argv.pop(1))
    e2e_nzpk.NZPK = NZPK
    unittest.main(verbosity=2)
