#include "db/bound_query.h"

#include <sqlite3.h>

namespace zpk::packager {

namespace {

// A schema that keeps changing under the query ends the retries.
constexpr int kSchemaAttempts = 50;

}  // namespace

CppSQLite3Query RunQueryWithInteger(CppSQLite3DB& db, const char16_t* sql, int32_t value) {
    for (int attempt = 1;; ++attempt) {
        sqlite3_stmt* vm = db.compile(sql);
        sqlite3* handle = sqlite3_db_handle(vm);
        const int bound = sqlite3_bind_int(vm, 1, value);
        if (bound != SQLITE_OK) {
            sqlite3_finalize(vm);
            throw CppSQLite3Exception(bound, "Error binding int param");
        }
        const int step = sqlite3_step(vm);
        if (step == SQLITE_DONE) return CppSQLite3Query(handle, vm, true, true);
        if (step == SQLITE_ROW) return CppSQLite3Query(handle, vm, false, true);
        const int code = sqlite3_finalize(vm);
        // The first-generation prepare reports a schema change here: compile afresh.
        if (code == SQLITE_SCHEMA && attempt < kSchemaAttempts) continue;
        throw CppSQLite3Exception(code, sqlite3_errmsg(handle));
    }
}

}  // namespace zpk::packager
