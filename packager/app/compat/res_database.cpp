/*
 * Walks a game data folder, divides its files into numbered groups and keeps them in an SQLite
 * database that can be read back. Records flow from ScanGameDirectory through MarkSkippedFiles and
 * AssignGroups into InsertResources, which needs the tables CreateResourceDatabase makes.
 * OpenResourceDatabase adds the priority column that ReadGroupRows selects, so it has to run first
 * on a database without one. Functions that open a database by path turn exceptions into a message
 * and kCmdFailed; the two readers use the caller's connection and let engine errors through.
 */
#include "res_database.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "command_table.h"
#include "console_print.h"
#include "db/bound_query.h"
#include "db/cpp_sqlite3.h"
#include "platform/dir_list.h"
#include "platform/last_error.h"
#include "services/file_report.h"
#include "services/full_path.h"
#include "services/pack_plan.h"
#include "zpk/safe_path.h"

namespace zpk::packager {

namespace {

// What a file is expected to shrink to when packed.
constexpr double kPackedSizeRatio = 0.73;
// Marks "no group seen yet" while the rows are stored.
constexpr int32_t kNoGroup = INT32_MIN;

// Why a file or folder name found by the scan cannot be part of a resource path, or "" when it
// can: '\' is the stored separator; a control character (a line break among them) is what no
// extraction gives back and would split an exported list line; a first name that looks like a
// drive ("C:") is refused by every reader of the paths.
std::string ResourceNameProblem(const std::string& name, bool top_level) {
    std::u16string ignored;
    if (!Utf8ToUtf16Strict(name, &ignored)) return "its name is not UTF-8";
    if (name.find('\\') != std::string::npos)
        return "its name holds a backslash, which separates the names in a package";
    // Read as unsigned char: where char is signed, the bytes of a multi-byte UTF-8 character would
    // be negative and count as control characters.
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return "its name holds a control character (a line break, a tab...), which no "
                   "package name may hold";
    }
    if (top_level && name.size() >= 2 && name[1] == ':')
        return "its name begins like a drive (\"C:\"), which no package path may begin with";
    return std::string();
}

// The path below the game data folder with '\' separators.
std::string RelativeResourcePath(const std::string& game_dir, const std::string& path) {
    std::string prefix = game_dir;
    // The closing slash keeps a sibling out: without it "/data/game" would also match
    // "/data/game2/a.png". With it "/data/game/ui/a.png" becomes "ui\a.png"; a path outside the
    // folder keeps its full length and only has its separators changed.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    std::string relative =
        path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

}  // namespace

bool CompareSizeAsc(const ResFileRecord& a, const ResFileRecord& b) { return a.size < b.size; }

bool CompareSizeDesc(const ResFileRecord& a, const ResFileRecord& b) { return a.size > b.size; }

// Appends the files below "location" to records, folder by folder. A failed listing ends the walk
// with kCmdFailed, with the files of earlier folders already in records. Names no package can hold
// do not change the return value: the caller learns of them from left_out, which is added to and
// not reset.
uint32_t ScanGameDirectory(const CCmdLineParser& parser, std::vector<ResFileRecord>* records,
                           size_t* left_out) {
    size_t ignored = 0;
    if (left_out == nullptr) left_out = &ignored;
    const std::string root = services::GetFullPath(parser.GetTypedOption("location", 1));
    const bool breadth_first = parser.GetOption("travel", 1) == "bfs";
    const std::string sort = parser.GetOption("sort", 1);
    std::deque<std::string> folders{root};
    while (!folders.empty()) {
        std::string folder;
        // One deque serves as queue or stack. If the root lists A and B, and A holds A1, the queue
        // visits A, B, A1 and the stack B, A, A1. A "travel" value other than "bfs" gives the
        // stack.
        if (breadth_first) {
            folder = std::move(folders.front());
            folders.pop_front();
        } else {
            folder = std::move(folders.back());
            folders.pop_back();
        }
        std::vector<DirEntry> entries;
        if (!ListDirectory(folder, &entries)) {
            services::ReportFileProblem(
                nullptr, folder,
                "the folder cannot be listed (" + services::ErrorReason(GetLastError()) + ")");
            return kCmdFailed;
        }
        std::vector<ResFileRecord> batch;
        for (const DirEntry& entry : entries) {
            const std::string path = JoinLocalPath(folder, entry.name);
            // Links and special files are left out by rule (named, not a failure); a name no
            // package can hold is a file lost, which fails the command.
            std::string problem;
            bool by_rule = true;
            // Asked before is_dir, so the walk does not enter a linked folder, which could lead
            // out of the root or round in a circle.
            if (entry.is_symlink) {
                problem = services::kSymbolicLinkSkipped;
            } else if (!entry.is_dir && !entry.is_regular) {
                problem = services::kSpecialFileSkipped;
            } else {
                problem = ResourceNameProblem(entry.name, folder == root);
                // The whole path is what gpack stores: the library's one rule for names
                // ("~P" behind the last "~", the length, the package's own names) decides it.
                std::string reason;
                if (problem.empty() && !entry.is_dir &&
                    !CanStoreName(RelativeResourcePath(root, path), &reason))
                    problem = reason;
                by_rule = false;
            }
            if (!problem.empty()) {
                if (entry.is_dir && !entry.is_symlink)
                    problem += ": skipped with all it holds";
                else if (problem.find(": skipped") == std::string::npos)
                    problem += ": skipped";
                if (by_rule) {
                    services::ReportFileSkipped(nullptr, path, problem);
                } else {
                    services::ReportFileProblem(nullptr, path, problem);
                    ++*left_out;
                }
                continue;
            }
            if (entry.is_dir) {
                folders.push_back(path);
                continue;
            }
            batch.push_back(ResFileRecord{path, entry.size, 0});
        }
        // Sorting covers the files of one folder only; the folder order set by the walk stays. The
        // sort is stable, so files of equal size keep their listing order.
        if (sort == "asc")
            std::stable_sort(batch.begin(), batch.end(), CompareSizeAsc);
        else if (sort == "desc")
            std::stable_sort(batch.begin(), batch.end(), CompareSizeDesc);
        records->insert(records->end(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
    }
    return kCmdDone;
}

void MarkSkippedFiles(const std::vector<ResFileRecord>& all, std::vector<ResFileRecord>* kept,
                      std::vector<ResFileRecord>* excluded, const FileFilterList& filters) {
    for (const ResFileRecord& record : all) {
        if (AnyFilterMatches(filters, record.path)) {
            excluded->push_back(record);
            excluded->back().group_id = kExcludedGroup;
        } else {
            kept->push_back(record);
        }
    }
}

// Fills groups in list order and never returns to an earlier one, so records of one group stay
// adjacent, as InsertResources needs. With max_size 100, sizes 50, 50 and 60 bring the estimate to
// 36.5, 73 and 116.8; the third passes the limit and opens group 1 with an estimate of 43.8.
void AssignGroups(std::vector<ResFileRecord>* records, uint64_t max_size, uint32_t max_count) {
    int32_t group = 0;
    double estimate = 0.0;
    uint32_t count = 0;
    for (ResFileRecord& record : *records) {
        const double packed = static_cast<double>(record.size) * kPackedSizeRatio;
        ++count;
        estimate += packed;
        const bool too_big = max_size != kUnsetSize && estimate > static_cast<double>(max_size);
        const bool too_many = max_count != kUnsetCount && count > max_count;
        if (too_big || too_many) {
            ++group;
            // The record that passed the limit belongs to the new group, so the counters restart
            // with it and not at zero.
            count = 1;
            estimate = packed;
        }
        record.group_id = group;
    }
}

uint32_t CreateResourceDatabase(const std::string& database) {
    try {
        // Checked before the old file goes.
        const std::u16string name = DatabaseFileName(database);
        if (unlink(database.c_str()) != 0 && errno != ENOENT) return kCmdFailed;
        CppSQLite3DB db;
        db.open(name.c_str());
        db.RunCheckedStatement(kCreateGroupsTable);
        db.RunCheckedStatement(kCreateResourcesTable);
        db.close();
        return kCmdDone;
    } catch (const CppSQLite3Exception& e) {
        ConsolePrint("Initialize sqlite fail: %s\n", e.GetMessageUtf8().c_str());
    } catch (...) {
        ConsolePrint("Initialize sqlite fail.\n");
    }
    return kCmdFailed;
}

uint32_t InsertResources(const std::string& game_dir, const std::vector<ResFileRecord>& records,
                         const std::string& database, bool excluded_pass) {
    uint32_t result = kCmdDone;
    try {
        // Declared before the statements, so that on an exception they are finalized before the
        // connection closes.
        CppSQLite3DB db;
        db.open(DatabaseFileName(database).c_str());
        // Keeps the rollback journal in memory and, with the next line, skips the waits for the
        // disk, trading crash protection for speed. Both must precede begin, as SQLite does not
        // change them inside a transaction.
        db.RunCheckedStatement(u"PRAGMA journal_mode=MEMORY;");
        db.RunCheckedStatement(u"PRAGMA synchronous=OFF;");
        CppSQLite3Statement add_group =
            db.PrepareStatement(u"insert into groups (id, groupsize) values (?, ?);");
        CppSQLite3Statement add_resource = db.PrepareStatement(
            u"insert into resources (path, size, is_dir, groupid) values (?, ?, ?, ?);");
        // One transaction for all rows: a commit per row costs a file write each. The rows
        // stored before a failed one are still committed.
        db.RunCheckedStatement(u"begin;");
        int32_t group = kNoGroup;
        double sum = 0.0;
        for (const ResFileRecord& record : records) {
            try {
                if (group == kNoGroup) group = record.group_id;
                // A group's row is written when the next group begins. Groups 0, 0, 1 with sizes
                // 10, 20, 5 give (0, 30) here at the third record and (1, 5) after the loop.
                // Records of one group must be adjacent, or its row would be inserted twice. The
                // sum is of real sizes, not the packed estimate of AssignGroups.
                if (record.group_id != group) {
                    add_group.BindInteger(1, group);
                    add_group.BindReal(2, sum);
                    add_group.RunStatement();
                    group = record.group_id;
                    sum = 0.0;
                }
                sum += static_cast<double>(record.size);
                add_resource.BindString(
                    1, ToUtf16(RelativeResourcePath(game_dir, record.path)).c_str());
                add_resource.BindInteger64(2, static_cast<int64_t>(record.size));
                add_resource.BindInteger(3, -1);
                add_resource.BindInteger(4, group);
                add_resource.RunStatement();
            } catch (const CppSQLite3Exception& e) {
                ConsolePrint("insert data to database fail: %s\n", e.GetMessageUtf8().c_str());
                // Leaving only the loop, not the function, lets the commit below still run; result
                // carries the failure to the caller.
                result = kCmdFailed;
                break;
            } catch (...) {
                ConsolePrint("%s: %d: insert data to database fail\n", __FILE__, __LINE__);
                result = kCmdFailed;
                break;
            }
        }
        // Only the excluded files' pass stands for the empty group -1.
        if (group == kNoGroup && excluded_pass) group = kExcludedGroup;
        // The last group is still pending here. An empty list writes no group row, except that the
        // excluded pass stores its group with a sum of 0.
        if (group != kNoGroup) {
            add_group.BindInteger(1, group);
            add_group.BindReal(2, sum);
            add_group.RunStatement();
        }
        // A refused commit (another process reading the file) fails the command: close would
        // roll every row back.
        db.RunCheckedStatement(u"commit;");
        // sqlite3_close refuses a connection that still has unfinalized statements, so both go
        // before close.
        add_group.finalize();
        add_resource.finalize();
        db.close();
    } catch (const CppSQLite3Exception& e) {
        ConsolePrint("database operation fail: %s\n", e.GetMessageUtf8().c_str());
        result = kCmdFailed;
    } catch (...) {
        ConsolePrint("database operation fail.\n");
        result = kCmdFailed;
    }
    return result;
}

uint32_t OpenResourceDatabase(const std::string& database) {
    try {
        CppSQLite3DB db;
        db.open(DatabaseFileName(database).c_str());
        // Adding the column rewrites the table's stored SQL, so a second call finds the word and
        // leaves the table alone. The default is required: SQLite refuses to add a NOT NULL column
        // whose default is NULL.
        if (db.RunScalarQuery(u"select count(*) from sqlite_master where sql like '%priority%';") ==
            0)
            db.RunCheckedStatement(
                u"alter table resources add priority integer NOT NULL DEFAULT 0;");
        db.close();
        return kCmdDone;
    } catch (const CppSQLite3Exception& e) {
        ConsolePrint("Initialize sqlite fail: %s\n", e.GetMessageUtf8().c_str());
    } catch (...) {
        ConsolePrint("Initialize sqlite fail.\n");
    }
    return kCmdFailed;
}

// Throws on a malformed name, so the callers here use it inside their try blocks. A replaced
// character would name a different file than the one asked for.
std::u16string DatabaseFileName(const std::string& database) {
    std::u16string name;
    if (!Utf8ToUtf16Strict(database, &name))
        throw CppSQLite3Exception(CPPSQLITE_ERROR,
                                  ("database path is not valid UTF-8: " + database).c_str());
    return name;
}

// Lists the group ids in the order of each group's lowest resource id: rows with groups 5, 2, 5
// give 5, 2. The excluded group is listed like the others. False means a bad id was printed and
// groups is left empty.
bool ReadGroupIds(CppSQLite3DB& db, std::vector<int32_t>* groups) {
    groups->clear();
    // The first id of `table` that names no 32-bit group, as SQL text ("NULL", 'text', 1e+20).
    const auto refuse = [&](const char* table, const char16_t* sql) {
        CppSQLite3Query bad = db.RunQuery(sql);
        if (bad.eof()) return false;
        ConsolePrint("invalid group id in %s: %s\n", table,
                     ToUtf8(bad.ReadTextColumn(0, u"NULL")).c_str());
        return true;
    };
    // An SQLite column can hold a value of another type than declared, hence typeof beside the
    // range. ReadIntColumn below answers 32 bits, so an id like 4294967296 could not pass through
    // it whole.
    if (refuse("resources",
               u"select quote(groupid) from resources where typeof(groupid)<>'integer' or "
               u"groupid not between -2147483648 and 2147483647 order by id limit 1;"))
        return false;
    // Nothing else reads groups, so a database without that table is still read.
    if (db.RunScalarQuery(
            u"select count(*) from sqlite_master where type='table' and name='groups';") != 0 &&
        refuse("groups",
               u"select quote(id) from groups where typeof(id)<>'integer' or id not between "
               u"-2147483648 and 2147483647 order by id limit 1;"))
        return false;
    CppSQLite3Query query =
        db.RunQuery(u"select groupid from resources group by groupid order by min(id);");
    for (; !query.eof(); query.StepNext()) groups->push_back(query.ReadIntColumn(0, 0));
    query.finalize();
    return true;
}

// A path stored twice with one priority comes back once; with two priorities it comes back twice,
// the higher first. A group without resources gives an empty list.
std::vector<GroupRow> ReadGroupRows(CppSQLite3DB& db, int32_t group_id) {
    std::vector<GroupRow> rows;
    CppSQLite3Query query = RunQueryWithInteger(
        db,
        u"select distinct priority,path from resources where groupid=? order by priority desc, "
        u"path asc;",
        group_id);
    for (; !query.eof(); query.StepNext())
        rows.push_back(GroupRow{query.ReadIntColumn(0, 0), ToUtf8(query.ReadTextColumn(1, u""))});
    query.finalize();
    return rows;
}

}  // namespace zpk::packager
