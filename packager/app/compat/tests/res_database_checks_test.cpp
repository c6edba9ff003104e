// What the resource database commands refuse instead of reporting success: a statement another
// process's lock refuses (the rows would be rolled back by close), a group id that selects no
// rows, and a database path the engine's UTF-16 open cannot name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_table.h"
#include "db/cpp_sqlite3.h"
#include "res_database.h"
#include "support/test_files.h"

namespace zpk::packager {
namespace {

// New connections meet a lock after a short wait instead of a minute.
class ResDatabaseChecks : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        // The wait is static and taken up by connections opened later, so it is set before any
        // open. It also reaches the connections that the tested functions open for themselves.
        CppSQLite3DB::SetInitialBusyWait(50);
    }
    // The setting is shared by the whole process and would otherwise carry over into later tests.
    void TearDown() override { CppSQLite3DB::SetInitialBusyWait(60000); }

    std::string Db() const { return dir_.File("res.db"); }
    void Open(CppSQLite3DB* db) const { db->open(ToUtf16(Db()).c_str()); }

    test_support::TempDir dir_{"zpk_resdb_"};
};

TEST_F(ResDatabaseChecks, InsertFailsWhenAReaderRefusesTheCommit) {
    ASSERT_EQ(CreateResourceDatabase(Db()), kCmdDone);
    CppSQLite3DB reader;
    Open(&reader);
    // A plain begin takes no lock yet. The select after it takes a shared lock, which the open
    // transaction then holds until its commit.
    reader.RunCheckedStatement(u"begin;");
    EXPECT_EQ(reader.RunScalarQuery(u"select count(*) from resources;"), 0);

    // The two records lie in groups 0 and 1, so a successful pass also writes two groups rows.
    const std::vector<ResFileRecord> records = {{"/g/a", 3, 0}, {"/g/b", 4, 1}};
    testing::internal::CaptureStdout();
    // The reader's shared lock does not stop the inserts, only the commit that needs the file to
    // itself. Success must therefore not be reported before the commit has gone through.
    EXPECT_EQ(InsertResources("/g", records, Db(), false), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "database operation fail: SQLITE_BUSY[5]: database is locked\n");

    // Once the reader is gone the same rows are stored.
    reader.RunCheckedStatement(u"commit;");
    EXPECT_EQ(InsertResources("/g", records, Db(), false), kCmdDone);
    // Two rows and not four: the refused pass left nothing behind.
    EXPECT_EQ(reader.RunScalarQuery(u"select count(*) from resources;"), 2);
    EXPECT_EQ(reader.RunScalarQuery(u"select count(*) from groups;"), 2);
}

TEST_F(ResDatabaseChecks, OpenFailsWhenAWriterRefusesThePriorityColumn) {
    CppSQLite3DB writer;
    Open(&writer);
    // The table is made by hand without a priority column, so that OpenResourceDatabase has
    // something to add.
    writer.RunCheckedStatement(u"create table resources (id integer primary key, groupid);");
    // An immediate transaction takes the write lock at once, without writing. Others can still
    // read the table's columns, but adding one is refused.
    writer.RunCheckedStatement(u"begin immediate;");

    testing::internal::CaptureStdout();
    EXPECT_EQ(OpenResourceDatabase(Db()), kCmdFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initialize sqlite fail: SQLITE_BUSY[5]: database is locked\n");

    writer.RunCheckedStatement(u"commit;");
    EXPECT_EQ(OpenResourceDatabase(Db()), kCmdDone);
    // Counting the column by name shows that it was added, seen here through a connection that was
    // open all along.
    EXPECT_EQ(writer.RunScalarQuery(
                  u"select count(*) from pragma_table_info('resources') where name='priority';"),
              1);
}

// Only an integer id within 32 bits names a group; the first other one refuses the database.
TEST_F(ResDatabaseChecks, GroupIdsOutsideThirtyTwoBitsAreRefusedByName) {
    struct Case {
        std::vector<const char16_t*> setup;
        const char* printed;  // empty: accepted
        std::vector<int32_t> groups;
    };
    // The groupid column has integer affinity, so the text '4294967296' is stored as a number and
    // printed without quotes, while 'abc' stays text and 1.5 stays a real. The id of groups is a
    // 64-bit row key, so 2147483648 can be stored there and has to be checked as well.
    const Case cases[] = {
        {{u"insert into resources (groupid) values (2147483647), (-2147483648), (0);"},
         "",
         {2147483647, INT32_MIN, 0}},
        {{u"insert into resources (groupid) values (1), (null);"},
         "invalid group id in resources: NULL\n",
         {}},
        {{u"insert into resources (groupid) values ('abc');"},
         "invalid group id in resources: 'abc'\n",
         {}},
        {{u"insert into resources (groupid) values ('4294967296');"},
         "invalid group id in resources: 4294967296\n",
         {}},
        {{u"insert into resources (groupid) values (-2147483649);"},
         "invalid group id in resources: -2147483649\n",
         {}},
        {{u"insert into resources (groupid) values (1.5);"},
         "invalid group id in resources: 1.5\n",
         {}},
        {{u"insert into resources (groupid) values (x'01');"},
         "invalid group id in resources: X'01'\n",
         {}},
        {{u"insert into resources (groupid) values (3);",
          u"insert into groups (id) values (3), (2147483648);"},
         "invalid group id in groups: 2147483648\n",
         {}},
        // A database without a groups table still reads.
        {{u"insert into resources (groupid) values (3), (-1);", u"drop table groups;"},
         "",
         {3, -1}},
    };
    for (const Case& c : cases) {
        const std::string what = ToUtf8(c.setup.front());
        // Each case starts without the rows of the one before. The result is ignored, as the first
        // round has no file to remove.
        unlink(Db().c_str());
        ASSERT_EQ(CreateResourceDatabase(Db()), kCmdDone);
        CppSQLite3DB db;
        Open(&db);
        for (const char16_t* statement : c.setup) db.RunCheckedStatement(statement);
        std::vector<int32_t> groups;
        testing::internal::CaptureStdout();
        const bool read = ReadGroupIds(db, &groups);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << what;
        EXPECT_EQ(read, std::string(c.printed).empty()) << what;
        // The ids are compared only after a successful read; for a refused database the message
        // and the false result are what counts.
        if (read) EXPECT_EQ(groups, c.groups) << what;
    }
}

TEST_F(ResDatabaseChecks, DatabasePathMustBeUtf8) {
    EXPECT_EQ(DatabaseFileName("/x/r\xc3\xbc.db"), u"/x/r\u00fc.db");
    try {
        DatabaseFileName("/x/r\xff.db");
        // Reached only when the call returns normally, which would otherwise let the test pass
        // without checking anything.
        ADD_FAILURE() << "nothing thrown";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(e.GetCode(), CPPSQLITE_ERROR);
        // The message shows the byte 0xFF as U+FFFD (EF BF BD), so the printed name is itself
        // valid UTF-8 but is not the name on disk.
        EXPECT_EQ(e.GetMessageUtf8(),
                  "CPPSQLITE_ERROR[1000]: database path is not valid UTF-8: /x/r\xef\xbf\xbd.db");
    }
    // Nothing is made or removed under either name.
    const std::string bad = dir_.File("r\xff.db");
    // If creat fails it returns -1 and close then fails too, so one assertion covers both calls.
    ASSERT_EQ(close(creat(bad.c_str(), 0644)), 0);
    testing::internal::CaptureStdout();
    // Creating normally replaces the file at the path, so the name has to be refused before
    // anything is removed.
    EXPECT_EQ(CreateResourceDatabase(bad), kCmdFailed);
    EXPECT_EQ(OpenResourceDatabase(bad), kCmdFailed);
    // Searching backwards from position 0 tests for a prefix, so only the start of the first
    // command's message is compared.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Initialize sqlite fail: CPPSQLITE_", 0),
              0u);
    EXPECT_EQ(access(bad.c_str(), F_OK), 0);
    // The second name is the one a replaced byte would have led to; no database may appear there.
    EXPECT_NE(access(dir_.File("r\xef\xbf\xbd.db").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zpk::packager
