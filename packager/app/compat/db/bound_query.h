#pragma once
// A query whose one integer parameter is bound, not spliced into the SQL text: export and gpack
// select the rows of a group this way, so a group id read from a database never becomes SQL.
#include <cstdint>

#include "db/cpp_sqlite3.h"

namespace zpk::packager {

// Compiles `sql` on `db`, binds `value` to parameter 1 and steps once: the query stands on its
// first row or at its end and owns the statement. Failures throw CppSQLite3Exception (a failed
// step with the finalize's code and the engine's message; the statement is released first).
CppSQLite3Query RunQueryWithInteger(CppSQLite3DB& db, const char16_t* sql, int32_t value);

}  // namespace zpk::packager
