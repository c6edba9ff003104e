/*
 * Wraps the SQLite C API in connection, statement and query classes that take UTF-16 text and
 * report failures as exceptions. The connection compiles SQL and hands the result to a statement
 * for repeated bind-and-run, or steps it once and hands it to a query already standing on its
 * first row or at its end. SQL is compiled with the first-generation prepare, so the real error
 * code comes from the reset or finalize after a failed step, and the direct-run paths compile
 * again on a schema change. Statements and queries should be finalized before their connection
 * closes. UTF-8 and UTF-16 converters serve the message texts.
 */
#include "db/cpp_sqlite3.h"

#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "services/logger.h"

namespace zpk::packager {

namespace {

// Stands in for malformed input in both directions: a bad byte in lenient UTF-8 decoding, a lone
// surrogate in UTF-16.
constexpr char32_t kReplacement = 0xFFFD;

// A schema that keeps changing under a statement ends the retries (the engine's own bound).
constexpr int kSchemaAttempts = 50;

// Decodes one sequence at `*pos`; false for a malformed one (then `*pos` is past its first byte).
bool DecodeUtf8(std::string_view in, size_t* pos, char32_t* out) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(*pos);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        *out = lead;
        ++*pos;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // Leads 0xC0 and 0xC1 fall through to the malformed branch, since they could only start
        // overlong forms of ASCII. `minimum` is the smallest code point that needs this length.
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++*pos;
        return false;
    }
    // A sequence cut off by the end of the input is malformed; testing here keeps the loop below
    // from reading past the view.
    if (*pos + length > in.size()) {
        ++*pos;
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(*pos + i);
        if ((c & 0xC0) != 0x80) {
            // Skips the lead alone, so the byte that broke the sequence is decoded afresh. E2 82
            // 41 gives two failures, for E2 and for 82, and then a good 'A'.
            ++*pos;
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode range,
    // and surrogates, which have no place in UTF-8.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++*pos;
        return false;
    }
    *pos += length;
    *out = cp;
    return true;
}

void AppendUtf16(char32_t cp, std::u16string* out) {
    if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
    } else {
        // Code points above the 16-bit range become a surrogate pair: 0x1F600 less 0x10000 is
        // 0xF600, whose upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// With `strict`, stops at the first malformed sequence and returns false, leaving the units
// converted so far in `*out`. Otherwise each failure appends one replacement character and the
// conversion always succeeds.
bool ConvertToUtf16(std::string_view utf8, std::u16string* out, bool strict) {
    out->clear();
    // Enough for the whole result: a UTF-16 text never has more units than its UTF-8 form has
    // bytes, and a bad byte yields a single unit.
    out->reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        if (!DecodeUtf8(utf8, &pos, &cp)) {
            if (strict) return false;
            cp = kReplacement;
        }
        AppendUtf16(cp, out);
    }
    return true;
}

const char16_t* Text16(const void* text) { return static_cast<const char16_t*>(text); }

// The connection's current error message; engine text, never null.
const char16_t* EngineMessage(sqlite3* db) {
    const void* text = sqlite3_errmsg16(db);
    return text != nullptr ? Text16(text) : u"";
}

// Reads the connection's current message, so it must run before another engine call on that
// connection replaces it. The exception copies the text.
[[noreturn]] void ThrowEngine(int code, sqlite3* db) {
    throw CppSQLite3Exception(code, EngineMessage(db));
}

// _wtoi: leading blanks, a sign, decimal digits; saturates at the 32-bit range.
int32_t LeadingInteger(const char16_t* text) {
    // A null text, which is how ColumnValue hands over an SQL NULL, counts as 0.
    if (text == nullptr) return 0;
    while (*text == u' ' || (*text >= u'\t' && *text <= u'\r')) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // Clamps at 2147483648, one past INT32_MAX, so that the negated value is still exactly
        // INT32_MIN and long digit runs can't overflow. "3000000000" ends as 2147483647 and
        // "-3000000000" as -2147483648.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    ConvertToUtf16(utf8, &out, false);
    return out;
}

bool Utf8ToUtf16Strict(std::string_view utf8, std::u16string* out) {
    return ConvertToUtf16(utf8, out, true);
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Rebuilds the code point from a pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra increment skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;  // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// ---- CppSQLite3Exception ----

CppSQLite3Exception::CppSQLite3Exception(int code, const char16_t* message, bool release)
    : code_(code) {
    // Builds texts such as "SQLITE_BUSY[5]: database is locked"; with a null message the text ends
    // after the colon and blank.
    message_ = errorCodeAsString(code);
    message_ += u"[";
    for (char c : std::to_string(code)) message_.push_back(static_cast<char16_t>(c));
    message_ += u"]: ";
    if (message != nullptr) {
        message_ += message;
        // Freed only after the copy above; with `release` set, the message must come from SQLite's
        // allocator.
        if (release) sqlite3_free(const_cast<char16_t*>(message));
    }
}

// The converted temporary lives until the delegated constructor returns, by which time the text
// has been copied.
CppSQLite3Exception::CppSQLite3Exception(int code, const char* message)
    : CppSQLite3Exception(code, message != nullptr ? ToUtf16(message).c_str() : nullptr) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other) = default;
CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) = default;
CppSQLite3Exception::~CppSQLite3Exception() = default;

const char16_t* CppSQLite3Exception::errorCodeAsString(int code) {
    // Indexed by the result code itself, so the order must follow SQLite's numbering from 0 to 25.
    // Extended result codes lie outside the table.
    static const char16_t* const kNames[] = {
        u"SQLITE_OK",       u"SQLITE_ERROR",     u"SQLITE_INTERNAL", u"SQLITE_PERM",
        u"SQLITE_ABORT",    u"SQLITE_BUSY",      u"SQLITE_LOCKED",   u"SQLITE_NOMEM",
        u"SQLITE_READONLY", u"SQLITE_INTERRUPT", u"SQLITE_IOERR",    u"SQLITE_CORRUPT",
        u"SQLITE_NOTFOUND", u"SQLITE_FULL",      u"SQLITE_CANTOPEN", u"SQLITE_PROTOCOL",
        u"SQLITE_EMPTY",    u"SQLITE_SCHEMA",    u"SQLITE_TOOBIG",   u"SQLITE_CONSTRAINT",
        u"SQLITE_MISMATCH", u"SQLITE_MISUSE",    u"SQLITE_NOLFS",    u"SQLITE_AUTH",
        u"SQLITE_FORMAT",   u"SQLITE_RANGE"};
    if (code >= 0 && code <= 25) return kNames[code];
    if (code == SQLITE_ROW) return u"SQLITE_ROW";
    if (code == SQLITE_DONE) return u"SQLITE_DONE";
    if (code == CPPSQLITE_ERROR) return u"CPPSQLITE_ERROR";
    return u"UNKNOWN_ERROR";
}

// ---- CppSQLite3Statement ----

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement)
    : db_(db), vm_(statement) {}

// The source is left with a null statement, so its destructor finalizes nothing.
CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), vm_(std::exchange(other.vm_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        // Calls the engine directly and drops the code, because this operator is noexcept and the
        // member finalize() can throw.
        if (vm_ != nullptr) sqlite3_finalize(vm_);
        db_ = std::exchange(other.db_, nullptr);
        vm_ = std::exchange(other.vm_, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    // finalize() reports the statement's last failure by throwing, which must not leave a
    // destructor; the statement is released by then.
    try {
        finalize();
    } catch (...) {
    }
}

void CppSQLite3Statement::CheckDb() const {
    if (db_ == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3Statement::CheckVm() const {
    if (vm_ == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::BindString(int param, const char16_t* value) {
    CheckVm();
    // Parameters count from 1. The length -1 reads up to the terminator, SQLITE_TRANSIENT makes
    // the engine copy the text so the caller's buffer may go, and a null `value` binds SQL NULL.
    const int rc = sqlite3_bind_text16(vm_, param, value, -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::BindInteger(int param, int32_t value) {
    CheckVm();
    const int rc = sqlite3_bind_int(vm_, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::BindInteger64(int param, int64_t value) {
    CheckVm();
    const int rc = sqlite3_bind_int64(vm_, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::BindReal(int param, double value) {
    CheckVm();
    const int rc = sqlite3_bind_double(vm_, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding double param");
}

// Runs a statement that yields no rows and returns the changed-row count; SQLITE_ROW ends in the
// throw as well. Both paths reset the statement, which SQLite requires before parameters can be
// bound again, and the reset keeps the old bindings.
int CppSQLite3Statement::RunStatement() {
    CheckDb();
    CheckVm();
    const int rc = sqlite3_step(vm_);
    if (rc == SQLITE_DONE) {
        const int changed = sqlite3_changes(db_);
        const int reset_rc = sqlite3_reset(vm_);
        if (reset_rc != SQLITE_OK) ThrowEngine(reset_rc, db_);
        return changed;
    }
    // The first-generation step reports a bare SQLITE_ERROR; the reset gives the real code.
    ThrowEngine(sqlite3_reset(vm_), db_);
}

void CppSQLite3Statement::reset() {
    CheckVm();
    const int rc = sqlite3_reset(vm_);
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
}

void CppSQLite3Statement::finalize() {
    if (vm_ == nullptr) return;
    // Cleared before the result is checked: SQLite releases the statement even when finalize
    // returns an error, so a second call must find null.
    const int rc = sqlite3_finalize(std::exchange(vm_, nullptr));
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
}

// ---- CppSQLite3Query ----

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof,
                                 bool owns_statement)
    : db_(db),
      vm_(statement),
      eof_(eof),
      columns_(statement != nullptr ? sqlite3_column_count(statement) : 0),
      owns_vm_(owns_statement) {}

// The source becomes an ended query with no columns and no ownership; its accessors then throw
// through CheckVm.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      vm_(std::exchange(other.vm_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      columns_(std::exchange(other.columns_, 0)),
      owns_vm_(std::exchange(other.owns_vm_, false)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        if (vm_ != nullptr && owns_vm_) sqlite3_finalize(vm_);
        db_ = std::exchange(other.db_, nullptr);
        vm_ = std::exchange(other.vm_, nullptr);
        eof_ = std::exchange(other.eof_, true);
        columns_ = std::exchange(other.columns_, 0);
        owns_vm_ = std::exchange(other.owns_vm_, false);
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() {
    try {
        finalize();
    } catch (...) {
    }
}

void CppSQLite3Query::CheckVm() const {
    if (vm_ == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::CheckColumn(int column) const {
    // With three columns, 0 to 2 pass.
    if (column < 0 || column > columns_ - 1)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

bool CppSQLite3Query::eof() const {
    CheckVm();
    return eof_;
}

int CppSQLite3Query::ColumnCount() const {
    CheckVm();
    return columns_;
}

void CppSQLite3Query::StepNext() {
    CheckVm();
    const int rc = sqlite3_step(vm_);
    if (rc == SQLITE_DONE) {
        eof_ = true;
    } else if (rc == SQLITE_ROW) {
        eof_ = false;
    } else {
        // The pointer is dropped before the throw, so later calls fail in CheckVm instead of
        // touching a released statement. An owned statement is finalized, a borrowed one only
        // reset; either call yields the real code.
        sqlite3_stmt* const vm = std::exchange(vm_, nullptr);
        eof_ = true;
        ThrowEngine(owns_vm_ ? sqlite3_finalize(vm) : sqlite3_reset(vm), db_);
    }
}

int CppSQLite3Query::ColumnType(int column) const {
    CheckVm();
    CheckColumn(column);
    return sqlite3_column_type(vm_, column);
}

int32_t CppSQLite3Query::ReadIntColumn(int column, int32_t null_value) const {
    // The type is read before the value, since a conversion can make the reported type
    // meaningless. `null_value` replaces SQL NULL only; text that isn't a number reads as 0.
    if (ColumnType(column) == SQLITE_NULL) return null_value;
    return sqlite3_column_int(vm_, column);
}

const char16_t* CppSQLite3Query::ReadTextColumn(int column, const char16_t* null_value) const {
    if (ColumnType(column) == SQLITE_NULL) return null_value;
    const void* text = sqlite3_column_text16(vm_, column);
    // The text belongs to the statement and goes stale on the next step or finalize. The engine
    // can also return null when a conversion runs out of memory, hence the second fallback.
    return text != nullptr ? Text16(text) : null_value;
}

const char16_t* CppSQLite3Query::ColumnValue(int column) const {
    CheckVm();
    CheckColumn(column);
    return Text16(sqlite3_column_text16(vm_, column));
}

void CppSQLite3Query::finalize() {
    // A borrowed statement stays attached and is left for its owner to finalize.
    if (vm_ == nullptr || !owns_vm_) return;
    const int rc = sqlite3_finalize(std::exchange(vm_, nullptr));
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
}

// ---- CppSQLite3DB ----

namespace {

// Each connection copies this when constructed, so a change reaches later connections only; 60000
// is one minute.
std::atomic<int> initial_busy_wait_ms{60000};

}  // namespace

CppSQLite3DB::CppSQLite3DB() : busy_timeout_ms_(initial_busy_wait_ms.load()) {}

void CppSQLite3DB::SetInitialBusyWait(int milliseconds) { initial_busy_wait_ms = milliseconds; }

CppSQLite3DB::~CppSQLite3DB() {
    if (db_ == nullptr) return;
    try {
        // SQLite refuses to close while statements are unfinalized. close() then throws with `db_`
        // still set, which the fallback below relies on.
        close();
    } catch (const CppSQLite3Exception& e) {
        services::Velk1xCmdsLogger().Error("database close fail: %s", e.GetMessageUtf8().c_str());
        // Released once its last statement is finalized.
        sqlite3_close_v2(std::exchange(db_, nullptr));
    }
}

void CppSQLite3DB::CheckDb() const {
    if (db_ == nullptr) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3DB::open(const char16_t* file_name) {
    // If the old connection can't be closed, this throws and the old one stays open.
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open16(file_name, &db);
    if (rc != SQLITE_OK) {
        // Built before the close, because the message text belongs to the handle.
        const CppSQLite3Exception error(rc, EngineMessage(db));
        sqlite3_close(db);  // the engine hands out a handle even when the open fails
        throw error;
    }
    db_ = db;
    // The busy timeout is a property of the engine's handle, so a value set before or during an
    // earlier connection is applied again here.
    SetBusyWait(busy_timeout_ms_);
}

void CppSQLite3DB::SetBusyWait(int milliseconds) {
    busy_timeout_ms_ = milliseconds;
    if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

void CppSQLite3DB::close() {
    if (db_ == nullptr) return;
    const int rc = sqlite3_close(db_);
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
    // Reached only on success; after a failure the handle stays valid, and close() can be called
    // again once the statements are finalized.
    db_ = nullptr;
}

sqlite3_stmt* CppSQLite3DB::compile(const char16_t* sql) {
    CheckDb();
    sqlite3_stmt* vm = nullptr;
    // Compiles only the first statement in `sql`, as the tail pointer is not requested. The caller
    // owns the result and must finalize it.
    const int rc = sqlite3_prepare16(db_, sql, -1, &vm, nullptr);
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
    return vm;
}

CppSQLite3Statement CppSQLite3DB::PrepareStatement(const char16_t* sql) {
    CheckDb();
    return CppSQLite3Statement(db_, compile(sql));
}

// Steps once and discards a row if one comes, returning SQLITE_OK in that case. A step that
// reports SQLITE_ERROR throws under that generic code with the message left by the finalize; other
// failures, such as SQLITE_BUSY, come back as the return value, which RunCheckedStatement turns
// into an exception.
int CppSQLite3DB::RunStatement(const char16_t* sql) {
    CheckDb();
    for (int attempt = 1;; ++attempt) {
        sqlite3_stmt* const vm = compile(sql);
        const int rc = sqlite3_step(vm);
        // Finalized before any throw: an open statement would keep the connection from closing.
        const int final_rc = sqlite3_finalize(vm);
        // Retries need a fresh compile, since the old statement was built for the former schema.
        // The 50th attempt is the last.
        if (final_rc == SQLITE_SCHEMA && attempt < kSchemaAttempts) continue;
        if (rc == SQLITE_ERROR) throw CppSQLite3Exception(SQLITE_ERROR, EngineMessage(db_));
        return final_rc;
    }
}

void CppSQLite3DB::RunCheckedStatement(const char16_t* sql) {
    const int rc = RunStatement(sql);
    if (rc != SQLITE_OK) ThrowEngine(rc, db_);
}

CppSQLite3Query CppSQLite3DB::RunQuery(const char16_t* sql) {
    CheckDb();
    for (int attempt = 1;; ++attempt) {
        sqlite3_stmt* const vm = compile(sql);
        const int rc = sqlite3_step(vm);
        // The statement passes to the query, which finalizes it; the third argument records
        // whether the first step already reached the end.
        if (rc == SQLITE_DONE) return CppSQLite3Query(db_, vm, true, true);
        if (rc == SQLITE_ROW) return CppSQLite3Query(db_, vm, false, true);
        const int final_rc = sqlite3_finalize(vm);
        if (final_rc == SQLITE_SCHEMA && attempt < kSchemaAttempts) continue;
        ThrowEngine(final_rc, db_);
    }
}

int32_t CppSQLite3DB::RunScalarQuery(const char16_t* sql) {
    CppSQLite3Query query = RunQuery(sql);
    if (query.eof() || query.ColumnCount() < 1)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    // Parses the column's text, so "12abc" gives 12, NULL gives 0 and larger numbers saturate at
    // the 32-bit range. The parse ends before `query` is destroyed and its text with it.
    return LeadingInteger(query.ColumnValue(0));
}

}  // namespace zpk::packager
