#pragma once
// An object face on the SQLite engine for the Velk 1.x compatible commands (filter, group,
// export, gpack): one connection, one prepared statement with bound parameters, the rows of one
// stepped statement, and the one error type. The engine's UTF-16 entry points are used
// throughout, so the text at this interface is char16_t (a new database keeps UTF-16 text);
// ToUtf16 and ToUtf8 convert at the callers' side, which work in UTF-8.
//
// Every failure of the engine or of a precondition is thrown as a CppSQLite3Exception. The
// exception is this wrapper's own error channel: the command handlers catch it and turn it into
// a message and a return code, so it never leaves the compat commands. Destructors never throw.
//
// No caching, no transactions: one engine call per operation. Statements are prepared with the
// first-generation prepare (no copy of the SQL is kept), so a schema change makes a later step
// fail with SQLITE_SCHEMA from finalize instead of re-preparing, and a constraint violation
// surfaces from the step as SQLITE_ERROR (code 1). RunStatement and RunQuery retry on
// SQLITE_SCHEMA.
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zpk::packager {

// The wrapper's own error code (preconditions, an empty scalar query).
inline constexpr int CPPSQLITE_ERROR = 1000;

// UTF-8 to UTF-16 and back. A malformed sequence becomes U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);
// Strict form: false (and `*out` unspecified) when `utf8` is not well-formed UTF-8, for callers
// that must not store a replaced name.
bool Utf8ToUtf16Strict(std::string_view utf8, std::u16string* out);

class CppSQLite3Exception {
  public:
    // Message "<code name>[<code>]: <text>" (empty text for null). With `release` set, a given
    // text is the engine's own allocation and is freed through sqlite3_free.
    CppSQLite3Exception(int code, const char16_t* message, bool release = false);
    // Same, with a UTF-8 text (the engine's sqlite3_errmsg, or a fixed text of the wrapper).
    CppSQLite3Exception(int code, const char* message);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    // "SQLITE_OK" ... "SQLITE_RANGE" (0 to 25), "SQLITE_ROW", "SQLITE_DONE", "CPPSQLITE_ERROR"
    // (1000), else "UNKNOWN_ERROR".
    static const char16_t* errorCodeAsString(int code);

    int GetCode() const { return code_; }
    const char16_t* GetMessageText() const { return message_.c_str(); }
    // The message in UTF-8, for printing.
    std::string GetMessageUtf8() const { return ToUtf8(message_); }

  private:
    int code_;
    std::u16string message_;
};

class CppSQLite3Query;

class CppSQLite3Statement {
  public:
    CppSQLite3Statement() = default;
    // Takes ownership of `statement`, compiled on `db` (not owned).
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    // finalize, swallowing any failure.
    virtual ~CppSQLite3Statement();

    // Parameter indexes start at 1. The engine copies bound text.
    void BindString(int param, const char16_t* value);
    void BindInteger(int param, int32_t value);
    void BindInteger64(int param, int64_t value);
    void BindReal(int param, double value);

    // Steps once; on SQLITE_DONE resets and answers the rows changed. Any other step result
    // resets and throws the reset's code. Bound values stay bound for the next row.
    int RunStatement();
    void reset();
    void finalize();

  private:
    void CheckDb() const;
    void CheckVm() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
};

class CppSQLite3Query {
  public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof, bool owns_statement = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    // finalize, swallowing any failure.
    virtual ~CppSQLite3Query();

    bool eof() const;
    int ColumnCount() const;
    // The next row; at the end eof() becomes true. A failed step finalizes and throws.
    void StepNext();
    // The engine's type code of a column of the current row (SQLITE_NULL is 5).
    int ColumnType(int column) const;
    int32_t ReadIntColumn(int column, int32_t null_value = 0) const;
    // Valid until the next step or finalize.
    const char16_t* ReadTextColumn(int column, const char16_t* null_value = u"") const;
    // The column as UTF-16 text (null for SQL NULL); valid until the next step or finalize.
    const char16_t* ColumnValue(int column) const;
    void finalize();

  private:
    void CheckVm() const;
    void CheckColumn(int column) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
    bool eof_ = true;
    int columns_ = 0;
    bool owns_vm_ = false;
};

class CppSQLite3DB {
  public:
    CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    // close; a failed close is logged, never thrown.
    virtual ~CppSQLite3DB();

    // Opens or creates the database file (sqlite3_open16), then applies the busy wait.
    void open(const char16_t* file_name);
    // Stores the wait and hands it to the connection; below 1 removes the busy handler.
    void SetBusyWait(int milliseconds);
    // The busy wait every connection constructed later starts with (60,000 ms). Tests shorten it
    // to meet a locked database without waiting a minute.
    static void SetInitialBusyWait(int milliseconds);
    // Closes the connection when open; a failure throws and leaves it open.
    void close();
    bool IsOpen() const { return db_ != nullptr; }

    // Prepares the whole text (first-generation sqlite3_prepare16).
    sqlite3_stmt* compile(const char16_t* sql);
    CppSQLite3Statement PrepareStatement(const char16_t* sql);
    // Runs a statement once, again while finalize reports SQLITE_SCHEMA. A failed step (code 1)
    // throws, after the statement is finalized; answers the last finalize result otherwise.
    int RunStatement(const char16_t* sql);
    // RunStatement for callers that must not go on after a refused statement: any other result
    // than SQLITE_OK (SQLITE_BUSY from a database another process holds) throws with its code
    // and the engine's message. A refused "commit;" would otherwise leave the transaction to be
    // rolled back by close.
    void RunCheckedStatement(const char16_t* sql);
    // A query positioned on its first row (or at its end), owning the statement.
    CppSQLite3Query RunQuery(const char16_t* sql);
    // The first column of the first row read as a decimal integer (its leading digits; 0
    // without any). No row or no column throws (1000, "Invalid scalar query").
    int32_t RunScalarQuery(const char16_t* sql);

  private:
    void CheckDb() const;

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_;
};

}  // namespace zpk::packager
