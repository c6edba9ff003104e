// export: one list file per group of a resource database, "<priority>?<path>" lines in UTF-8
// with a byte order mark and CR LF line ends, as gpack and the earlier tool set read them. What
// export writes, gpack reads back as it was stored (group_list_line.h); a path that cannot be
// one line is named and left out, and the command fails once every list is written.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "db/cpp_sqlite3.h"
#include "group_list_line.h"
#include "res_database.h"
#include "services/file_report.h"
#include "services/logger.h"
#include "services/path_helpers.h"

namespace zpk::packager {

namespace {

std::string ListFileName(const std::string& folder, const std::string& prefix, int32_t group) {
    if (group < 0) return folder + "/" + prefix + "_exclude.lst";
    char number[16];
    std::snprintf(number, sizeof(number), "%03d", group);
    return folder + "/" + prefix + "_" + number + ".lst";
}

// Writes one group's list; false when the file cannot be made or written. A row whose path
// cannot be written as one line is named, counted in `left_out` and not written.
bool WriteGroupList(const std::string& name, const std::vector<GroupRow>& rows, size_t* left_out) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    bool ok = std::fputs("\xEF\xBB\xBF", file.get()) >= 0;
    for (const GroupRow& row : rows) {
        if (!CanWriteListPath(row.path)) {
            services::ReportFileProblem(
                nullptr, row.path,
                "the path holds a line break, which a list line cannot hold: left out of " + name);
            ++*left_out;
            continue;
        }
        const std::string line = FormatGroupListLine(row.priority, row.path) + "\r\n";
        ok = std::fwrite(line.data(), 1, line.size(), file.get()) == line.size() && ok;
    }
    ok = std::fflush(file.get()) == 0 && ok;
    return std::fclose(file.release()) == 0 && ok;
}

}  // namespace

uint32_t Cmd_Export(CCmdLineParser& parser) {
    const std::string database = FullPathOperand(parser, "location", 1);
    if (database.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    if (!PathIsThere(database)) {
        ConsolePrint("sqlite database file not exist: %s\n", database.c_str());
        return kCmdFailed;
    }
    const std::string folder = FullPathOperand(parser, "location", 2);
    if (folder.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    services::EnsureFileDirectory(folder + "/");
    std::string prefix = parser.GetTypedOption("prefix", 1);
    if (prefix.empty()) prefix = "ZPK";
    if (OpenResourceDatabase(database) != kCmdDone) return kCmdFailed;

    uint32_t result = kCmdDone;
    try {
        CppSQLite3DB db;
        db.open(DatabaseFileName(database).c_str());
        std::vector<int32_t> groups;
        if (!ReadGroupIds(db, &groups)) return kCmdFailed;
        // Every negative group goes to the one exclude list: a second would overwrite the first.
        std::map<std::string, int32_t> names;
        for (const int32_t group : groups) {
            const std::string name = ListFileName(folder, prefix, group);
            const auto [it, added] = names.emplace(name, group);
            if (!added) {
                ConsolePrint("groups %d and %d would both be exported to %s\n", it->second, group,
                             name.c_str());
                return kCmdFailed;
            }
        }
        size_t left_out = 0;
        for (const int32_t group : groups) {
            const std::string name = ListFileName(folder, prefix, group);
            const std::vector<GroupRow> rows = ReadGroupRows(db, group);
            if (!WriteGroupList(name, rows, &left_out)) {
                ConsolePrint("create list file fail: %s\n", name.c_str());
                result = kCmdFailed;
                break;
            }
        }
        if (left_out != 0) {
            ConsolePrint("resources left out of the lists: %zu\n", left_out);
            result = kCmdFailed;
        }
        db.close();
    } catch (const CppSQLite3Exception& e) {
        const std::string message = e.GetMessageUtf8();
        services::Velk1xCmdsLogger().Debug("[%s:%d]%s", "Cmd_Export", __LINE__, message.c_str());
        ConsolePrint("export list file fail: %s\n", message.c_str());
        return kCmdFailed;
    }
    return result;
}

}  // namespace zpk::packager
