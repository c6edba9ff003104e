// The SQLite classes against a real engine in a scratch folder: exception texts, the first-
// generation error behaviour (code 1 from a failed step, SQLITE_SCHEMA after a schema change),
// binds and reads in UTF-16, and statements that never keep a connection from closing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "db/cpp_sqlite3.h"
#include "support/test_files.h"

namespace zpk::packager {
namespace {

std::string Utf8(const char16_t* text) { return text != nullptr ? ToUtf8(text) : "(null)"; }

// Runs `action`, expecting a CppSQLite3Exception; answers "<code>|<message>".
template <typename Action>
std::string Thrown(Action action) {
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        return std::to_string(e.GetCode()) + "|" + e.GetMessageUtf8();
    }
    return "nothing thrown";
}

TEST(CppSQLite3ExceptionTest, MessageNamesTheCode) {
    struct Case {
        int code;
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {1000, "Invalid scalar query", "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
        {0, "fine", "SQLITE_OK[0]: fine"},
        {1, nullptr, "SQLITE_ERROR[1]: "},
        {17, "x", "SQLITE_SCHEMA[17]: x"},
        {19, "c", "SQLITE_CONSTRAINT[19]: c"},
        {25, "r", "SQLITE_RANGE[25]: r"},
        {26, "u", "UNKNOWN_ERROR[26]: u"},
        {100, "", "SQLITE_ROW[100]: "},
        {101, "d", "SQLITE_DONE[101]: d"},
        {-1, "n", "UNKNOWN_ERROR[-1]: n"},
        {999, "\xc3\xbc", "UNKNOWN_ERROR[999]: \xc3\xbc"},
    };
    for (const Case& c : cases) {
        const CppSQLite3Exception e(c.code, c.text);
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetMessageUtf8(), c.message) << c.code;
        EXPECT_EQ(Utf8(e.GetMessageText()), c.message);
    }
    const CppSQLite3Exception original(1000, u"wide text \u00e9");
    const CppSQLite3Exception copy(original);
    EXPECT_EQ(copy.GetCode(), 1000);
    EXPECT_EQ(copy.GetMessageUtf8(), "CPPSQLITE_ERROR[1000]: wide text \xc3\xa9");
    EXPECT_NE(copy.GetMessageText(), original.GetMessageText());
}

TEST(Utf16TextTest, RoundTripsAndRepairs) {
    const std::string text = "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80z";  // a u-umlaut euro emoji z
    const std::u16string wide = ToUtf16(text);
    EXPECT_EQ(wide, u"a\u00fc\u20ac\U0001F600z");
    EXPECT_EQ(ToUtf8(wide), text);
    std::u16string strict;
    EXPECT_TRUE(Utf8ToUtf16Strict(text, &strict));
    EXPECT_FALSE(Utf8ToUtf16Strict("bad\xff", &strict));
    EXPECT_FALSE(Utf8ToUtf16Strict("\xc0\xaf", &strict));      // overlong '/'
    EXPECT_FALSE(Utf8ToUtf16Strict("\xed\xa0\x80", &strict));  // a surrogate
    EXPECT_EQ(ToUtf16("bad\xff"), u"bad\uFFFD");
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
}

class SqliteTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        db_.open(Path("test.db").c_str());
    }
    std::u16string Path(const std::string& name) const { return ToUtf16(dir_.File(name)); }

    test_support::TempDir dir_{"zpk_sqlite_"};
    CppSQLite3DB db_;
};

TEST_F(SqliteTest, ScalarQueryReadsLeadingDigits) {
    EXPECT_EQ(db_.RunScalarQuery(u"select '12abc';"), 12);
    EXPECT_EQ(db_.RunScalarQuery(u"select '  -7x';"), -7);
    EXPECT_EQ(db_.RunScalarQuery(u"select 'abc';"), 0);
    EXPECT_EQ(db_.RunScalarQuery(u"select null;"), 0);
    EXPECT_EQ(db_.RunScalarQuery(u"select 99999999999;"), INT32_MAX);
    EXPECT_EQ(db_.RunScalarQuery(u"select count(*) from sqlite_master;"), 0);
    EXPECT_EQ(Thrown([&] { db_.RunScalarQuery(u"select 1 where 0;"); }),
              "1000|CPPSQLITE_ERROR[1000]: Invalid scalar query");
    // The query is gone before the throw: the connection still closes.
    db_.close();
}

TEST_F(SqliteTest, NewDatabaseKeepsUtf16Text) {
    db_.RunStatement(u"create table t (x integer);");
    CppSQLite3Query query = db_.RunQuery(u"pragma encoding;");
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(Utf8(query.ColumnValue(0)), "UTF-16le");
}

TEST_F(SqliteTest, FailedStepThrowsCodeOneAndReleasesTheStatement) {
    EXPECT_EQ(db_.RunStatement(u"create table t (id integer primary key, name varchar);"), 0);
    EXPECT_EQ(db_.RunStatement(u"insert into t values (1, 'a');"), 0);
    const std::string thrown = Thrown([&] { db_.RunStatement(u"insert into t values (1, 'b');"); });
    EXPECT_EQ(thrown.rfind("1|SQLITE_ERROR[1]: ", 0), 0u) << thrown;
    EXPECT_NE(thrown.find("UNIQUE constraint failed: t.id"), std::string::npos) << thrown;
    // A missing table fails in the prepare, with the engine's text.
    EXPECT_EQ(Thrown([&] { db_.RunQuery(u"select * from missing;"); }),
              "1|SQLITE_ERROR[1]: no such table: missing");
    EXPECT_EQ(Thrown([&] { db_.compile(u"selec 1;"); }).rfind("1|SQLITE_ERROR[1]: ", 0), 0u);
    db_.close();  // nothing left unfinalized
    EXPECT_FALSE(db_.IsOpen());
}

TEST_F(SqliteTest, StatementBindsRunAndReadBack) {
    db_.RunStatement(
        u"create table r (id integer primary key, path varchar, size integer, ratio float, "
        u"note varchar);");
    CppSQLite3Statement insert = db_.PrepareStatement(
        u"insert into r (id, path, size, ratio, note) values (?, ?, ?, ?, ?);");
    insert.BindInteger(1, -1);
    insert.BindString(2, u"sub\\g\u00fc\U0001F600");
    insert.BindInteger64(3, 5368709120LL);
    insert.BindReal(4, 0.73);
    insert.BindString(5, nullptr);  // SQL NULL
    EXPECT_EQ(insert.RunStatement(), 1);
    // Values stay bound after the run: only the key changes.
    insert.BindInteger(1, 7);
    EXPECT_EQ(insert.RunStatement(), 1);
    // The same key again: the reset gives the real code.
    const std::string duplicate = Thrown([&] { insert.RunStatement(); });
    EXPECT_EQ(duplicate.rfind("19|SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: r.id", 0), 0u)
        << duplicate;
    insert.BindInteger(1, 8);
    EXPECT_EQ(insert.RunStatement(), 1);  // usable after the failure
    EXPECT_EQ(Thrown([&] { insert.BindInteger(99, 1); }),
              "25|SQLITE_RANGE[25]: Error binding int param");
    insert.finalize();
    insert.finalize();  // a second finalize does nothing
    EXPECT_EQ(Thrown([&] { insert.BindString(1, u"x"); }),
              "1000|CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");

    CppSQLite3Query query = db_.RunQuery(u"select id, path, size, ratio, note from r order by id;");
    ASSERT_EQ(query.ColumnCount(), 5);
    int rows = 0;
    for (; !query.eof(); query.StepNext(), ++rows) {
        EXPECT_EQ(Utf8(query.ReadTextColumn(1)), "sub\\g\xc3\xbc\xf0\x9f\x98\x80");
        EXPECT_EQ(Utf8(query.ColumnValue(2)), "5368709120");
        EXPECT_EQ(Utf8(query.ColumnValue(3)), "0.73");
        EXPECT_EQ(query.ColumnType(4), 5);
        EXPECT_EQ(query.ReadIntColumn(4, -42), -42);
        EXPECT_EQ(Utf8(query.ReadTextColumn(4, u"none")), "none");
        EXPECT_EQ(query.ColumnValue(4), nullptr);
        EXPECT_EQ(Thrown([&] { query.ColumnValue(-1); }),
                  "1000|CPPSQLITE_ERROR[1000]: Invalid field index requested");
        EXPECT_EQ(Thrown([&] { query.ColumnType(5); }),
                  "1000|CPPSQLITE_ERROR[1000]: Invalid field index requested");
    }
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(query.eof());
    query.finalize();
    EXPECT_EQ(Thrown([&] { query.eof(); }),
              "1000|CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(db_.RunScalarQuery(u"select group_concat(id) from r;"), -1);
    db_.close();
}

TEST_F(SqliteTest, SchemaChangeFailsAPreparedStatement) {
    db_.RunStatement(u"create table t (x integer);");
    CppSQLite3Statement insert = db_.PrepareStatement(u"insert into t values (?);");
    {
        CppSQLite3DB other;
        other.open(Path("test.db").c_str());
        other.RunStatement(u"create table u (y integer);");
    }
    insert.BindInteger(1, 5);
    // No copy of the SQL is kept, so the statement is not prepared again.
    EXPECT_EQ(Thrown([&] { insert.RunStatement(); }).rfind("17|SQLITE_SCHEMA[17]: ", 0), 0u);
    // A statement of the connection itself is compiled afresh and runs.
    EXPECT_EQ(db_.RunStatement(u"insert into t values (6);"), 0);
    EXPECT_EQ(db_.RunScalarQuery(u"select count(*) from t;"), 1);
}

TEST_F(SqliteTest, ClosedConnectionAndUnfinalizedStatements) {
    CppSQLite3DB closed;
    EXPECT_EQ(Thrown([&] { closed.RunStatement(u"select 1;"); }),
              "1000|CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(Thrown([&] { closed.PrepareStatement(u"select 1;"); }),
              "1000|CPPSQLITE_ERROR[1000]: Database not open");
    CppSQLite3Statement none;
    EXPECT_EQ(Thrown([&] { none.RunStatement(); }),
              "1000|CPPSQLITE_ERROR[1000]: Database not open");
    closed.close();  // closing a closed connection does nothing

    EXPECT_EQ(Thrown([&] {
                  closed.open(ToUtf16(dir_.File("missing/x.db")).c_str());
              }).rfind("14|SQLITE_CANTOPEN[14]: ", 0),
              0u);
    EXPECT_FALSE(closed.IsOpen());

    // A statement still held keeps the connection from closing: close throws and stays open.
    CppSQLite3Statement held;
    {
        auto db = std::make_unique<CppSQLite3DB>();
        db->open(Path("held.db").c_str());
        held = db->PrepareStatement(u"select 1;");
        EXPECT_EQ(Thrown([&] { db->close(); }).rfind("5|SQLITE_BUSY[5]: ", 0), 0u);
        EXPECT_TRUE(db->IsOpen());
        // The destructor logs the failed close instead of throwing; the connection goes with
        // its last statement.
        db.reset();
    }
    held.finalize();
}

TEST_F(SqliteTest, BusyWaitGivesUpOnALockedDatabase) {
    db_.RunStatement(u"create table t (x integer);");
    CppSQLite3DB other;
    other.open(Path("test.db").c_str());
    other.RunStatement(u"begin exclusive;");
    db_.SetBusyWait(50);
    const std::string thrown = Thrown([&] { db_.RunQuery(u"select * from t;"); });
    EXPECT_EQ(thrown.rfind("5|SQLITE_BUSY[5]: ", 0), 0u) << thrown;
    other.RunStatement(u"commit;");
    EXPECT_EQ(db_.RunScalarQuery(u"select count(*) from t;"), 0);
}

// RunStatement answers a refused commit instead of throwing it; RunCheckedStatement throws it,
// and the transaction stays open to be committed once the reader is gone.
TEST_F(SqliteTest, CheckedStatementThrowsARefusedCommit) {
    db_.RunStatement(u"create table t (x integer);");
    CppSQLite3DB reader;
    reader.open(Path("test.db").c_str());
    reader.RunCheckedStatement(u"begin;");
    EXPECT_EQ(reader.RunScalarQuery(u"select count(*) from t;"), 0);  // holds its read lock
    db_.SetBusyWait(50);
    db_.RunCheckedStatement(u"begin;");
    db_.RunCheckedStatement(u"insert into t values (1);");
    EXPECT_EQ(db_.RunStatement(u"commit;"), 5);
    const std::string thrown = Thrown([&] { db_.RunCheckedStatement(u"commit;"); });
    EXPECT_EQ(thrown, "5|SQLITE_BUSY[5]: database is locked");
    reader.RunCheckedStatement(u"commit;");
    db_.RunCheckedStatement(u"commit;");
    EXPECT_EQ(reader.RunScalarQuery(u"select count(*) from t;"), 1);
}

TEST_F(SqliteTest, InitialBusyWaitAppliesToLaterConnections) {
    db_.RunCheckedStatement(u"create table t (x integer);");
    db_.RunCheckedStatement(u"begin exclusive;");
    CppSQLite3DB::SetInitialBusyWait(30);
    CppSQLite3DB waiting;
    CppSQLite3DB::SetInitialBusyWait(60000);
    waiting.open(Path("test.db").c_str());
    EXPECT_EQ(Thrown([&] { waiting.RunQuery(u"select * from t;"); }),
              "5|SQLITE_BUSY[5]: database is locked");
    db_.RunCheckedStatement(u"commit;");
}

}  // namespace
}  // namespace zpk::packager
