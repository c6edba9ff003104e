#pragma once
// The resource database of the Velk 1.x compatible commands: a game data folder scanned into
// file records, the records grouped by an estimate of their packed size and by a file count,
// and stored in a SQLite file of two tables (groups, resources) that export and gpack read.
//
// resources.path is the file's path below the game data folder with '\' separators. Everything
// taken from outside (paths, sizes, group ids) reaches SQL as a bound parameter.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"
#include "file_filters.h"

namespace zpk::packager {

// The two statements every new resource database is made of.
inline constexpr char16_t kCreateGroupsTable[] =
    u"create table groups (id integer primary key, groupsize float, description varchar);";
inline constexpr char16_t kCreateResourcesTable[] =
    u"create table resources (id integer primary key, path varchar, size integer, is_dir "
    u"integer, md5 varchar, groupid integer, priority integer NOT NULL DEFAULT 0);";

// The group of the files a skipfile filter left out.
inline constexpr int32_t kExcludedGroup = -1;
// The "no maximum" file count of AssignGroups.
inline constexpr uint32_t kUnsetCount = ~uint32_t{0};

// One file found by the scan.
struct ResFileRecord {
    std::string path;  // full local path
    uint64_t size = 0;
    int32_t group_id = 0;
};

// The per-folder sort orders of the scan.
bool CompareSizeAsc(const ResFileRecord& a, const ResFileRecord& b);
bool CompareSizeDesc(const ResFileRecord& a, const ResFileRecord& b);

// Walks the folder of `location01` ("travel": "bfs" breadth first, else depth first; "sort":
// "asc" or "desc" orders each folder's files by size, stably). Folders list in byte order.
// Links, FIFOs, sockets and devices are named and left out by rule. Names no package path can
// hold (not UTF-8, a '\\', a control character, a leading "C:"), and file paths the library's
// name rule refuses (CanStoreName), are named, left out (a folder with all it holds) and
// counted in `left_out` (may be null): they make the command fail.
// kCmdDone, or kCmdFailed when a folder cannot be listed.
uint32_t ScanGameDirectory(const CCmdLineParser& parser, std::vector<ResFileRecord>* records,
                           size_t* left_out = nullptr);

// Splits the records: those a filter matches go to `excluded` with group -1, the rest to `kept`.
void MarkSkippedFiles(const std::vector<ResFileRecord>& all, std::vector<ResFileRecord>* kept,
                      std::vector<ResFileRecord>* excluded, const FileFilterList& filters);

// Numbers the groups from 0: a record opens a new group when the group's estimate (0.73 of
// the sizes) would exceed `max_size` or its count `max_count` (kUnsetSize / kUnsetCount: no
// bound). A record too big on its own sits alone.
void AssignGroups(std::vector<ResFileRecord>* records, uint64_t max_size, uint32_t max_count);

// Replaces the file at `database` with a new database of the two tables. kCmdDone or kCmdFailed.
uint32_t CreateResourceDatabase(const std::string& database);

// Stores the records (paths made relative to `game_dir`) and one groups row per group with its
// byte sum. With `excluded_pass`, no records still make the row of group -1; the kept pass
// writes no row for nothing. kCmdDone or kCmdFailed (after a message).
uint32_t InsertResources(const std::string& game_dir, const std::vector<ResFileRecord>& records,
                         const std::string& database, bool excluded_pass);

// Opens the database and adds the priority column an older tool's database lacks.
uint32_t OpenResourceDatabase(const std::string& database);

class CppSQLite3DB;

// The name the engine's UTF-16 open takes for a database path. A path that is not well-formed
// UTF-8 has no such name (a replaced byte would open another file): it throws
// CppSQLite3Exception (CPPSQLITE_ERROR, naming the path).
std::u16string DatabaseFileName(const std::string& database);

// The group ids of the resources, in the order their first row was stored. Export and gpack
// select a group's rows by its id, so an id (in resources or groups) that is NULL, not an
// integer or outside 32 bits would lose its rows: such a database is refused with
// "invalid group id in <table>: <value>\n" (false, nothing read). Throws CppSQLite3Exception.
bool ReadGroupIds(CppSQLite3DB& db, std::vector<int32_t>* groups);

// One row of a group, highest priority first, then by path.
struct GroupRow {
    int32_t priority = 0;
    std::string path;  // as stored ('\' separated); NULL reads empty
};
std::vector<GroupRow> ReadGroupRows(CppSQLite3DB& db, int32_t group_id);

}  // namespace zpk::packager
