#!/usr/bin/env python3
"""End-to-end runs of Packager's group, export and gpack commands in fresh folders: the
resource database checked with the sqlite3 shell, the list files and packages byte by byte.

usage: e2e_resdb.py <path of Packager>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
import e2e_support  # noqa: E402
from e2e_support import run, write_tree, read_tree  # noqa: E402

GAME = {"f1": b"1" * 1000, "f2": b"2" * 400, "f3": b"3" * 2000, "x.pdb": b"pdb" * 30,
        "sub/g": b"g" * 10}
SCHEMA = ("CREATE TABLE groups (id integer primary key, groupsize float, description varchar);\n"
          "CREATE TABLE resources (id integer primary key, path varchar, size integer, is_dir "
          "integer, md5 varchar, groupid integer, priority integer NOT NULL DEFAULT 0);\n")
# A path below the game folder of 512 bytes, each name within the system's 255.
LONG_PATH = "L" * 200 + "/" + "M" * 200 + "/" + "N" * 110
DB_PACKAGES = ["ZPKPKG_000.zpk", "ZPKPKG_001.zpk", "ZPKPKG_002.zpk", "ZPKPKG_-01.zpk"]


def sql(database, *statements):
    p = subprocess.run(["sqlite3", database, *statements], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, check=True, timeout=60)
    return p.stdout.decode("utf-8")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class ResourceDatabase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        d = self.d = self.tmp.name
        write_tree(os.path.join(d, "game"), GAME)
        write_tree(d, {"secret": b"outside the game folder\n"})

    def add_link(self):
        """A link in the game folder to a file outside it."""
        os.symlink(os.path.join(self.d, "secret"), os.path.join(self.d, "game", "link"))

    def tearDown(self):
        self.tmp.cleanup()

    def group(self, *args, folder="game", database="res.db"):
        return run("group", *args, folder, database, cwd=self.d)

    def make_db(self):
        code, out = self.group("-maxfile=100", "-maxsize=1k", "-skipfile=.pdb")
        self.assertEqual(code, 0, out)
        return out

    def chain_content(self, folder, packages):
        """The chain merged into one package and extracted."""
        merged = os.path.join(self.d, "m%d.zpk" % len(os.listdir(self.d)))
        listed = " ".join(os.path.join(folder, p) for p in packages)
        code, out = run("mergelist", listed, merged, cwd=self.d)
        self.assertEqual(code, 0, out)
        target = tempfile.mkdtemp(dir=self.d)
        code, out = run("get", merged, "*", target, cwd=self.d)
        self.assertEqual(code, 0, out)
        return target

    def assert_chain(self, folder, packages):
        """Each package has its priority file, and each base tag is the digest of the one
        before it."""
        for i, name in enumerate(packages):
            path = os.path.join(folder, name)
            self.assertTrue(os.path.isfile(path[:-4] + "_priority.txt"), name)
            if i:
                before = read_bytes(os.path.join(folder, packages[i - 1]))
                self.assertEqual(read_bytes(path)[92:108], before[156:172], name)

    def test_group_writes_the_schema_rows_and_groups(self):
        self.make_db()
        db = os.path.join(self.d, "res.db")
        self.assertEqual(sql(db, ".schema"), SCHEMA)
        self.assertEqual(sql(db, "select path, groupid from resources order by id;"),
                         "f1|0\nf2|0\nf3|1\nsub\\g|2\nx.pdb|-1\n")
        self.assertEqual(sql(db, "select id, groupsize, description is null from groups "
                                 "order by id;"),
                         "-1|90.0|1\n0|1400.0|1\n1|2000.0|1\n2|10.0|1\n")
        self.assertEqual(sql(db, "select distinct is_dir, md5 is null, priority from resources;"),
                         "-1|1|0\n")
        self.assertEqual(sql(db, "pragma encoding;"), "UTF-16le\n")
        # Run again: the database is replaced, not added to.
        self.make_db()
        self.assertEqual(sql(db, "select count(*) from resources;"), "5\n")

    def test_group_walk_order_and_per_folder_sort(self):
        write_tree(os.path.join(self.d, "w"), {"r1": b"x" * 5, "r0": b"x", "a/x": b"x" * 3,
                                               "a/y": b"x", "a/deep/z": b"x", "b/w": b"xx"})
        cases = (
            ((), "r0 r1 b\\w a\\x a\\y a\\deep\\z"),  # depth first: the last folder first
            (("-travel=bfs",), "r0 r1 a\\x a\\y b\\w a\\deep\\z"),
            (("-sort=desc",), "r1 r0 b\\w a\\x a\\y a\\deep\\z"),
            (("-travel=bfs", "-sort=asc"), "r0 r1 a\\y a\\x b\\w a\\deep\\z"),
        )
        for args, order in cases:
            code, out = self.group("-maxfile=2", *args, folder="w", database="w.db")
            self.assertEqual(code, 0, out)
            rows = sql(os.path.join(self.d, "w.db"),
                       "select path, groupid from resources order by id;").split()
            self.assertEqual(" ".join(r.split("|")[0] for r in rows), order, args)
            self.assertEqual([int(r.split("|")[1]) for r in rows], [0, 0, 1, 1, 2, 2], args)

    def test_group_option_and_operand_failures(self):
        code, out = self.group("-maxsize=1k")
        self.assertEqual(code, 4)
        self.assertTrue(out.startswith("Invalid parameter: maxfile=(value can't be null)\n"), out)
        for args, message in ((("-maxfile=4294967296",), "maxfile=4294967296"),
                              (("-maxfile=10", "-maxsize=9999999999k"), "maxsize=9999999999k")):
            code, out = self.group(*args)
            self.assertEqual(code, 4, args)
            self.assertTrue(out.startswith("Invalid parameter: %s\n" % message), out)
        self.assertFalse(os.path.exists(os.path.join(self.d, "res.db")))

    def test_group_with_nothing_kept_succeeds_with_the_excluded_row(self):
        os.mkdir(os.path.join(self.d, "empty"))
        write_tree(os.path.join(self.d, "pdbs"), {"a.pdb": b"a", "b/c.PDB": b"c"})
        for folder, rows in (("empty", ""), ("pdbs", "a.pdb|-1\nb\\c.PDB|-1\n")):
            code, out = self.group("-maxfile=3", "-skipfile=.pdb", folder=folder,
                                   database=folder + ".db")
            self.assertEqual((code, out.count("\n")), (0, 1), out)  # only the [OVER] line
            db = os.path.join(self.d, folder + ".db")
            self.assertEqual(sql(db, "select id, groupsize from groups;"),
                             "-1|%s\n" % ("0.0" if folder == "empty" else "2.0"))
            self.assertEqual(sql(db, "select path, groupid from resources order by id;"), rows)

    def test_export_writes_one_bom_crlf_list_per_group(self):
        self.make_db()
        os.mkdir(os.path.join(self.d, "lists"))
        code, out = run("export", "res.db", "lists", cwd=self.d)
        self.assertEqual(code, 0, out)
        lists = os.path.join(self.d, "lists")
        self.assertEqual(sorted(os.listdir(lists)),
                         ["ZPK_000.lst", "ZPK_001.lst", "ZPK_002.lst", "ZPK_exclude.lst"])
        for name in os.listdir(lists):
            data = read_bytes(os.path.join(lists, name))
            self.assertTrue(data.startswith(b"\xef\xbb\xbf"), name)
            lines = data[3:].decode("utf-8").split("\n")
            self.assertEqual(lines[-1], "", name)
            for line in lines[:-1]:
                self.assertRegex(line, r"^-?[0-9]+\?.*\r$")
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_000.lst")),
                         b"\xef\xbb\xbf0?f1\r\n0?f2\r\n")
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_002.lst")),
                         b"\xef\xbb\xbf0?sub\\g\r\n")
        # Priorities order the lines; a typed prefix keeps its case.
        sql(os.path.join(self.d, "res.db"), "update resources set priority=7 where path='f2';")
        code, out = run("export", "-prefix=Res", "res.db", "lists", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertEqual(read_bytes(os.path.join(lists, "Res_000.lst")),
                         b"\xef\xbb\xbf7?f2\r\n0?f1\r\n")

    def test_export_adds_the_missing_priority_column(self):
        db = os.path.join(self.d, "old.db")
        sql(db, "create table groups (id integer primary key, groupsize float, "
                "description varchar);",
            "create table resources (id integer primary key, path varchar, size integer, "
            "is_dir integer, md5 varchar, groupid integer);",
            "insert into resources (path, size, is_dir, groupid) values ('a\\b', 1, -1, 12), "
            "('c', 2, -1, 1000), ('d''e', 3, -1, -1);")
        self.assertNotIn("priority", sql(db, "pragma table_info(resources);"))
        os.mkdir(os.path.join(self.d, "lists"))
        code, out = run("export", "old.db", "lists", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("6|priority|INTEGER|1|0|0\n", sql(db, "pragma table_info(resources);"))
        lists = os.path.join(self.d, "lists")
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_012.lst")), b"\xef\xbb\xbf0?a\\b\r\n")
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_1000.lst")), b"\xef\xbb\xbf0?c\r\n")
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_exclude.lst")),
                         b"\xef\xbb\xbf0?d'e\r\n")

    def test_gpack_makes_a_chain_in_both_modes(self):
        self.make_db()
        self.add_link()  # not in the database: not packed
        for folder in ("pk", "pk2", "lists"):
            os.mkdir(os.path.join(self.d, folder))
        code, out = run("gpack", "res.db", "game", "pk", cwd=self.d)
        self.assertEqual(code, 0, out)
        pk = os.path.join(self.d, "pk")
        for name in DB_PACKAGES:
            self.assertIn("Pack package success: %s\n" % os.path.join(pk, name), out)
        self.assertEqual(len([n for n in os.listdir(pk) if n.endswith(".zpk")]), 4)
        self.assert_chain(pk, DB_PACKAGES)
        # One priority 0 range over the group's pieces.
        ranges = read_bytes(os.path.join(pk, "ZPKPKG_000_priority.txt"))
        self.assertRegex(ranges, rb"^[0-9]+-[0-9]+:0\r\n$")
        start, end = map(int, ranges[:-4].split(b"-"))
        self.assertLess(start, end)
        self.assertLessEqual(end, os.path.getsize(os.path.join(pk, "ZPKPKG_000.zpk")))

        extracted = self.chain_content(pk, DB_PACKAGES)
        diff = subprocess.run(["diff", "-r", os.path.join(self.d, "game"), extracted],
                              stdout=subprocess.PIPE, timeout=60).stdout.decode()
        self.assertEqual(diff, "Only in %s: link\n" % os.path.join(self.d, "game"))

        # List mode over the exported lists gives the same content.
        self.assertEqual(run("export", "res.db", "lists", cwd=self.d)[0], 0)
        code, out = run("gpack", "lists", "game", "pk2", cwd=self.d)
        self.assertEqual(code, 0, out)
        list_packages = ["ZPKPKG_ZPK_000.zpk", "ZPKPKG_ZPK_001.zpk", "ZPKPKG_ZPK_002.zpk",
                         "ZPKPKG_ZPK_exclude.zpk"]
        self.assert_chain(os.path.join(self.d, "pk2"), list_packages)
        self.assertEqual(read_tree(self.chain_content(os.path.join(self.d, "pk2"),
                                                      list_packages)),
                         read_tree(extracted))

    def test_gpack_priority_ranges_follow_the_priorities(self):
        self.make_db()
        db = os.path.join(self.d, "res.db")
        sql(db, "update resources set priority=5 where path='f2';")
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "res.db", "game", "pk", cwd=self.d)
        self.assertEqual(code, 0, out)
        ranges = read_bytes(os.path.join(self.d, "pk", "ZPKPKG_000_priority.txt"))
        m = re.fullmatch(rb"([0-9]+)-([0-9]+):5\r\n([0-9]+)-([0-9]+):0\r\n", ranges)
        self.assertIsNotNone(m, ranges)
        a, b, c, e = (int(x) for x in m.groups())
        self.assertEqual(b, c)  # the first range ends where the next begins
        self.assertTrue(a < b < e, ranges)

    def test_gpack_refuses_paths_that_leave_the_game_folder(self):
        self.make_db()
        db = os.path.join(self.d, "res.db")
        os.mkdir(os.path.join(self.d, "pk"))
        for edited in ("..\\..\\x", "sub\\..\\..\\secret", "\\etc\\passwd", "/etc/passwd",
                       "C:\\x", ""):
            sql(db, "update resources set path=? where id=2;".replace("?", "'%s'" %
                                                                      edited.replace("'", "''")))
            code, out = run("gpack", "res.db", "game", "pk", cwd=self.d)
            self.assertEqual(code, 4, edited)
            self.assertIn("invalid package path: %s\n" % edited, out)
            self.assertEqual(os.listdir(os.path.join(self.d, "pk")), [], edited)
        # A listed link, or a link on the way, is named and not read; the rest is packed.
        self.add_link()
        os.symlink(self.d, os.path.join(self.d, "game", "up"))
        write_tree(os.path.join(self.d, "lists"), {"a.lst": b"f1\nlink\n3?up\\secret\n"})
        code, out = run("gpack", "lists", "game", "pk", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("[ERROR]:File:[%s] " % os.path.join(self.d, "game", "link"), out)
        self.assertIn("[ERROR]:File:[%s] " % os.path.join(self.d, "game", "up", "secret"), out)
        self.assertIn("Pack package fail: %s\n" % os.path.join(self.d, "pk", "ZPKPKG_a.zpk"), out)
        self.assertEqual(read_tree(self.chain_content(os.path.join(self.d, "pk"),
                                                      ["ZPKPKG_a.zpk"])), {"f1": GAME["f1"]})
        self.assertNotIn(b"outside the game folder",
                         read_bytes(os.path.join(self.d, "pk", "ZPKPKG_a.zpk")))

    def test_gpack_leaves_out_case_twins_across_groups_and_goes_on(self):
        write_tree(os.path.join(self.d, "twins"),
                   {"A.txt": b"upper\n", "a.txt": b"lower\n", "b.txt": b"b\n", "c.txt": b"c\n"})
        code, out = self.group("-maxfile=100", folder="twins", database="t.db")
        self.assertEqual(code, 0, out)
        db = os.path.join(self.d, "t.db")
        sql(db, "update resources set groupid=1 where path in ('a.txt', 'c.txt');")
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "t.db", "twins", "pk", cwd=self.d)
        self.assertEqual(code, 4, out)
        pk = os.path.join(self.d, "pk")
        lines = [l for l in out.splitlines() if os.path.join(self.d, "twins", "a.txt") in l]
        self.assertEqual(len(lines), 1, out)
        self.assertIn("A.txt", lines[0])
        # Named before the first package is made.
        self.assertLess(out.index(lines[0]), out.index("Pack package"))
        self.assertIn("Pack package success: %s\n" % os.path.join(pk, "ZPKPKG_000.zpk"), out)
        self.assertIn("Pack package fail: %s\n" % os.path.join(pk, "ZPKPKG_001.zpk"), out)
        packages = ["ZPKPKG_000.zpk", "ZPKPKG_001.zpk"]
        self.assert_chain(pk, packages)
        self.assertEqual(read_tree(self.chain_content(pk, packages)),
                         {"A.txt": b"upper\n", "b.txt": b"b\n", "c.txt": b"c\n"})

    def test_gpack_list_mode_reads_lines_and_skips_what_the_chain_holds(self):
        lists = os.path.join(self.d, "lists")
        write_tree(lists, {
            # Lines without a BOM or CR, a doubled backslash, blanks around, no priority mark.
            "a.lst": b"  f1\t\n\n2?sub\\\\g\n",
            "b.lst": b"\xef\xbb\xbf0?f1\r\n0?F3/../f3\r\n",  # f1 is in a.lst unchanged
            "notes.txt": b"f2\n",
        })
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "-prefix=P", "lists", "game", "pk", cwd=self.d)
        self.assertEqual(code, 4, out)  # F3/.. names nothing: ".." is refused first
        self.assertIn("invalid package path: F3/../f3\n", out)
        write_tree(lists, {"b.lst": b"\xef\xbb\xbf0?f1\r\n0?./f3\r\n"})
        # A link and a FIFO among the lists are named and skipped by rule: no failure.
        os.symlink("a.lst", os.path.join(lists, "c.lst"))
        os.mkfifo(os.path.join(lists, "d.lst"))
        code, out = run("gpack", "-prefix=P", "lists", "game", "pk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assertIn("[WARN]:File:[%s] a symbolic link: skipped, not followed\n"
                      % os.path.join(lists, "c.lst"), out)
        self.assertIn("[WARN]:File:[%s] not a regular file or folder: skipped\n"
                      % os.path.join(lists, "d.lst"), out)
        self.assertNotIn("[ERROR]", out)
        pk = os.path.join(self.d, "pk")
        self.assertEqual(sorted(n for n in os.listdir(pk) if n.endswith(".zpk")),
                         ["P_a.zpk", "P_b.zpk"])
        self.assertEqual(read_tree(self.chain_content(pk, ["P_b.zpk"])), {"f3": GAME["f3"]})
        self.assertEqual(read_tree(self.chain_content(pk, ["P_a.zpk", "P_b.zpk"])),
                         {"f1": GAME["f1"], os.path.join("sub", "g"): GAME["sub/g"],
                          "f3": GAME["f3"]})
        # Priority 2 (sub\g) comes after priority 0 (f1) in list order: two ranges.
        self.assertRegex(read_bytes(os.path.join(pk, "P_a_priority.txt")),
                         rb"^[0-9]+-[0-9]+:0\r\n[0-9]+-[0-9]+:2\r\n$")

    def test_gpack_stops_at_a_missing_file_after_closing_its_package(self):
        self.make_db()
        os.remove(os.path.join(self.d, "game", "sub", "g"))
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "res.db", "game", "pk", cwd=self.d)
        self.assertEqual(code, 4, out)
        pk = os.path.join(self.d, "pk")
        self.assertIn("file not exit: %s\n" % os.path.join(self.d, "game", "sub", "g"), out)
        self.assertIn("Pack package fail: %s\n" % os.path.join(pk, "ZPKPKG_002.zpk"), out)
        self.assertEqual(sorted(os.listdir(pk)),
                         ["ZPKPKG_000.zpk", "ZPKPKG_000_priority.txt", "ZPKPKG_001.zpk",
                          "ZPKPKG_001_priority.txt", "ZPKPKG_002.zpk"])

    def test_export_and_gpack_refuse_group_ids_that_select_no_rows(self):
        self.make_db()
        db = os.path.join(self.d, "res.db")
        lists, pk = os.path.join(self.d, "lists"), os.path.join(self.d, "pk")
        os.mkdir(lists)
        os.mkdir(pk)
        commands = (("export", "res.db", "lists"), ("gpack", "res.db", "game", "pk"))
        for value, shown in (("null", "NULL"), ("'abc'", "'abc'"), ("4294967296", "4294967296"),
                             ("-2147483649", "-2147483649"), ("2.5", "2.5")):
            sql(db, "update resources set groupid=%s where path='f3';" % value)
            for command in commands:
                code, out = run(*command, cwd=self.d)
                self.assertEqual(code, 4, (command, value, out))
                self.assertTrue(out.startswith("invalid group id in resources: %s\n" % shown),
                                out)
                self.assertEqual(os.listdir(lists) + os.listdir(pk), [], (command, value))
        sql(db, "update resources set groupid=1 where path='f3';",
            "update groups set id=5000000000 where id=2;")
        for command in commands:
            code, out = run(*command, cwd=self.d)
            self.assertEqual(code, 4, (command, out))
            self.assertTrue(out.startswith("invalid group id in groups: 5000000000\n"), out)
        self.assertEqual(os.listdir(lists) + os.listdir(pk), [])

        # Two negative groups would share the exclude list: export refuses before writing;
        # gpack names them apart and packs every row.
        sql(db, "update groups set id=2 where id=5000000000;",
            "update resources set groupid=-5 where path='f2';")
        code, out = run(*commands[0], cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertTrue(out.startswith("groups -5 and -1 would both be exported to %s\n"
                                       % os.path.join(lists, "ZPK_exclude.lst")), out)
        self.assertEqual(os.listdir(lists), [])
        code, out = run(*commands[1], cwd=self.d)
        self.assertEqual(code, 0, out)
        packages = ["ZPKPKG_000.zpk", "ZPKPKG_-05.zpk", "ZPKPKG_001.zpk", "ZPKPKG_002.zpk",
                    "ZPKPKG_-01.zpk"]
        self.assert_chain(pk, packages)
        self.assertEqual(read_tree(self.chain_content(pk, packages)),
                         {os.path.normpath(k): v for k, v in GAME.items()})

    def test_gpack_refuses_lists_that_make_the_same_package(self):
        # Both names hold ".lst"; the base name drops only the last extension.
        write_tree(os.path.join(self.d, "lists"), {"a.lst.bak": b"f1\n", "a.lst.old": b"f2\n"})
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "lists", "game", "pk", cwd=self.d)
        self.assertEqual(code, 4, out)
        lists = os.path.join(self.d, "lists")
        self.assertTrue(out.startswith("%s and %s would both be packed into %s\n" % (
            os.path.join(lists, "a.lst.bak"), os.path.join(lists, "a.lst.old"),
            os.path.join(self.d, "pk", "ZPKPKG_a.lst.zpk"))), out)
        self.assertEqual(os.listdir(os.path.join(self.d, "pk")), [])

    def test_database_paths_that_are_not_utf8_are_refused(self):
        bad = os.path.join(os.fsencode(self.d), b"r\xff.db")
        replaced = os.path.join(os.fsencode(self.d), b"r\xef\xbf\xbd.db")
        refused = "Initialize sqlite fail: CPPSQLITE_ERROR[1000]: database path is not valid UTF-8: "
        code, out = self.group("-maxfile=100", database=b"r\xff.db")
        self.assertEqual(code, 4, out)
        self.assertTrue(out.startswith(refused), out)
        self.assertFalse(os.path.lexists(bad))
        self.assertFalse(os.path.lexists(replaced))
        # An existing database under such a name is neither replaced nor read through another.
        self.make_db()
        with open(os.path.join(self.d, "res.db"), "rb") as f, open(bad, "wb") as g:
            g.write(f.read())
        before = read_bytes(bad)
        os.mkdir(os.path.join(self.d, "out"))
        for command in (("group", "-maxfile=100", "game", b"r\xff.db"),
                        ("export", b"r\xff.db", "out"), ("gpack", b"r\xff.db", "game", "out")):
            code, out = run(*command, cwd=self.d)
            self.assertEqual(code, 4, (command, out))
            self.assertIn(refused, out)
            self.assertEqual(read_bytes(bad), before)
            self.assertFalse(os.path.lexists(replaced), command)
            self.assertEqual(os.listdir(os.path.join(self.d, "out")), [])


    def test_group_names_links_and_special_files_without_failing(self):
        game = os.path.join(self.d, "game")
        self.add_link()
        os.mkfifo(os.path.join(game, "pipe"))
        out = self.make_db()
        self.assertIn("[WARN]:File:[%s/link] a symbolic link: skipped, not followed\n" % game, out)
        self.assertIn("[WARN]:File:[%s/pipe] not a regular file or folder: skipped\n" % game, out)
        self.assertNotIn("[ERROR]", out)
        self.assertNotIn("files left out of the resource database", out)

    def test_group_names_every_file_it_leaves_out_and_fails_with_the_rest_stored(self):
        game = os.path.join(self.d, "game")
        self.add_link()
        os.mkfifo(os.path.join(game, "pipe"))
        raw = os.fsencode(game)
        for name in (b"back\\slash", b"not\xffutf8", b"c:x", b"cr\rx", b"lf\nx", b"tab\tx",
                     b"bel\x07x"):
            with open(os.path.join(raw, name), "wb") as f:
                f.write(b"left out")
        write_tree(game, {"dir\\bs/inner": b"left out with its folder",
                          "sub/d:ok": b"a colon below the top is a name like any",
                          # Paths the library's name rule refuses: gpack could not pack them.
                          "a~P": b"left out", "deep~P/inner": b"left out", "(listfile)": b"x",
                          LONG_PATH: b"a path of 512 bytes or more"})
        code, out = self.group("-maxfile=100", "-skipfile=.pdb")
        self.assertEqual(code, 4, out)
        named = "[ERROR]:File:[" + game + "/%s] "
        skipped = "[WARN]:File:[" + game + "/%s] "
        self.assertIn(skipped % "link" + "a symbolic link: skipped, not followed\n", out)
        self.assertIn(skipped % "pipe" + "not a regular file or folder: skipped\n", out)
        for name, why in (("back\\slash", "its name holds a backslash, which separates the names "
                                           "in a package: skipped"),
                          ("dir\\bs", "its name holds a backslash, which separates the names in "
                                       "a package: skipped with all it holds"),
                          ("c:x", "its name begins like a drive (\"C:\"), which no package path "
                                  "may begin with: skipped")):
            self.assertIn(named % name + why + "\n", out)
        self.assertIn(named % "not\ufffdutf8" + "its name is not UTF-8: skipped\n", out)
        self.assertEqual(out.count("its name holds a control character"), 4, out)
        for name in ("a~P", "deep~P/inner"):
            self.assertIn(named % name + "the name holds \"~P\" behind its last \"~\", which "
                          "the name list cannot store: skipped\n", out)
        self.assertIn(named % "(listfile)" + "the name \"(listfile)\" is the package's own name "
                      "list: skipped\n", out)
        self.assertIn(named % LONG_PATH + "the name is %d bytes long; a package name holds at "
                      "most 511: skipped\n" % len(LONG_PATH), out)
        self.assertEqual(out.count("[ERROR]:File:["), 12, out)
        self.assertEqual(out.count("[WARN]:File:["), 2, out)
        # The link and the FIFO are named but left out by rule: only the names count.
        self.assertTrue(out.endswith("files left out of the resource database: 12\n"
                                     "[OVER]:group action failed.\n"), out)
        # The database holds everything else, and the skipped x.pdb as the excluded group.
        db = os.path.join(self.d, "res.db")
        self.assertEqual(sorted(sql(db, "select path || '|' || groupid from resources;").split()),
                         ["f1|0", "f2|0", "f3|0", "sub\\d:ok|0", "sub\\g|0", "x.pdb|-1"])
        # gpack makes the chain of what was stored; no run packs what group left out.
        os.mkdir(os.path.join(self.d, "pk"))
        code, out = run("gpack", "res.db", "game", "pk", cwd=self.d)
        self.assertEqual(code, 0, out)
        expected = {os.path.normpath(k): v for k, v in GAME.items()}
        expected["sub/d:ok"] = b"a colon below the top is a name like any"
        self.assertEqual(read_tree(self.chain_content(os.path.join(self.d, "pk"),
                                                      ["ZPKPKG_000.zpk", "ZPKPKG_-01.zpk"])),
                         expected)

    def test_gpack_refuses_a_list_it_cannot_read(self):
        lists, pk = os.path.join(self.d, "lists"), os.path.join(self.d, "pk")
        write_tree(lists, {"a.lst": b"0?f1\n", "c.lst": b"0?f2\n"})
        os.mkdir(os.path.join(lists, "b.lst"))  # a folder: no list can be read from it
        os.mkdir(pk)
        unreadable = [os.path.join(lists, "b.lst")]
        if os.geteuid() != 0:  # root reads a file whatever its mode
            write_tree(lists, {"d.lst": b"0?f3\n"})
            os.chmod(os.path.join(lists, "d.lst"), 0)
            unreadable.append(os.path.join(lists, "d.lst"))
        for path in unreadable:
            code, out = run("gpack", "lists", "game", "pk", cwd=self.d)
            self.assertEqual(code, 4, out)
            self.assertRegex(out, r"^\[ERROR\]:File:\[%s\] the list cannot be read \(error "
                                  r"[0-9]+: [^)]+\): nothing is packed\n\[OVER\]:gpack action "
                                  r"failed\.\n$" % re.escape(path))
            self.assertEqual(os.listdir(pk), [])
            os.rmdir(path) if os.path.isdir(path) else os.remove(path)
        code, out = run("gpack", "lists", "game", "pk", cwd=self.d)
        self.assertEqual(code, 0, out)
        self.assert_chain(pk, ["ZPKPKG_a.zpk", "ZPKPKG_c.zpk"])

    def test_export_and_gpack_round_trip_names_with_blanks_and_quotes(self):
        names = {"sub/trail space ": b"t", " lead": b"l", "  both  ": b"b", "   ": b"s",
                 '"quoted"': b"q", 'in "mid" dle': b"m", '"half': b"h", "what?.txt": b"w",
                 "dir /x": b"d", "plain": b"p"}
        write_tree(os.path.join(self.d, "blank"), names)
        code, out = self.group("-maxfile=100", folder="blank", database="b.db")
        self.assertEqual(code, 0, out)
        db = os.path.join(self.d, "b.db")
        stored = sorted(k.replace("/", "\\") for k in names)
        self.assertEqual(sorted(sql(db, "select path from resources;")[:-1].split("\n")), stored)
        lists = os.path.join(self.d, "lists")
        os.mkdir(lists)
        code, out = run("export", "b.db", "lists", cwd=self.d)
        self.assertEqual(code, 0, out)
        # Paths whose ends the reader would trim or unquote are quoted; the rest stand bare.
        quoted = {"sub\\trail space ", " lead", "  both  ", "   ", '"quoted"'}
        self.assertEqual(read_bytes(os.path.join(lists, "ZPK_000.lst")).decode("utf-8"),
                         "\ufeff" + "".join("0?%s\r\n" % ('"%s"' % p if p in quoted else p)
                                            for p in stored))
        expected = {os.path.normpath(k) if k.strip() else k: v for k, v in names.items()}
        for source, folder in (("lists", "pl"), ("b.db", "pd")):
            os.mkdir(os.path.join(self.d, folder))
            code, out = run("gpack", source, "blank", folder, cwd=self.d)
            self.assertEqual(code, 0, (source, out))
            package = "ZPKPKG_ZPK_000.zpk" if source == "lists" else "ZPKPKG_000.zpk"
            # Listed with every blank, then extracted byte for byte.
            report = os.path.join(self.d, folder + ".txt")
            code, out = run("getcplist", report, os.path.join(folder, package), cwd=self.d)
            self.assertEqual(code, 0, out)
            listed = read_bytes(report).decode("utf-8").split("[cpmark]\r\n")[1]
            self.assertEqual(sorted(l.rsplit("=", 1)[0] for l in listed.split("\r\n")
                                    if l and not l.startswith("(listfile)=")), stored)
            self.assertEqual(read_tree(self.chain_content(os.path.join(self.d, folder),
                                                          [package])), expected)
        # A stored path that cannot be one line is named and left out; the rest is written.
        sql(db, "update resources set path='cr' || char(13) || char(10) || 'lf' "
                "where path='plain';")
        code, out = run("export", "b.db", "lists", cwd=self.d)
        self.assertEqual(code, 4, out)
        self.assertIn("the path holds a line break, which a list line cannot hold: left out of "
                      "%s\n" % os.path.join(lists, "ZPK_000.lst"), out)
        self.assertIn("resources left out of the lists: 1\n", out)
        written = read_bytes(os.path.join(lists, "ZPK_000.lst"))
        self.assertEqual(written.count(b"\r\n"), len(stored) - 1, written)
        self.assertNotIn(b"?cr", written)
        self.assertIn(b'0?"sub\\trail space "\r\n', written)


if __name__ == "__main__":
    e2e_support.PACKAGER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
