// group: a game data folder scanned into a new resource database, each file given a group by
// an estimate of its packed size and by a file count. A file the scan leaves out (other than by
// a skipfile filter) is named; the database is still written with the rest, and the command
// fails, since the packages made from it would lack that file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cmd_handlers.h"
#include "command_common.h"
#include "command_table.h"
#include "console_print.h"
#include "file_filters.h"
#include "res_database.h"

namespace zpk::packager {

uint32_t Cmd_Group(CCmdLineParser& parser) {
    const std::string game_dir = FullPathOperand(parser, "location", 1);
    if (game_dir.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }
    struct stat st {};
    if (stat(game_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ConsolePrint("game path not exist or not valid directory: %s\n", game_dir.c_str());
        return kCmdFailed;
    }
    const std::string database = FullPathOperand(parser, "location", 2);
    if (database.empty()) {
        ConsolePrint("Invalid parameters!\n");
        return kCmdFailed;
    }

    uint64_t max_size = kUnsetSize;
    uint32_t max_count = kUnsetCount;
    const std::string max_size_text = parser.GetTypedOption("maxsize", 1);
    if (!max_size_text.empty()) {
        max_size = ParseSizeWithUnit(max_size_text);
        if (max_size == kUnsetSize) {
            ConsolePrint("Invalid parameter: %s=%s\n", "maxsize", max_size_text.c_str());
            return kCmdFailed;
        }
    }
    const std::string max_count_text = parser.GetTypedOption("maxfile", 1);
    if (max_count_text.empty()) {
        ConsolePrint("Invalid parameter: %s=%s(value can't be null)\n", "maxfile", "");
        return kCmdFailed;
    }
    const uint64_t count = ParseSizeWithUnit(max_count_text);
    if (count == kUnsetSize) {
        ConsolePrint("Invalid parameter: %s=%s\n", "maxfile", max_count_text.c_str());
        return kCmdFailed;
    }
    max_count = static_cast<uint32_t>(count);

    FileFilterList filters;
    BuildGroupCommandFilters(parser, &filters);
    std::vector<ResFileRecord> all;
    size_t left_out = 0;
    uint32_t result = ScanGameDirectory(parser, &all, &left_out);
    if (result == kCmdDone) {
        std::vector<ResFileRecord> kept;
        std::vector<ResFileRecord> excluded;
        MarkSkippedFiles(all, &kept, &excluded, filters);
        AssignGroups(&kept, max_size, max_count);
        result = CreateResourceDatabase(database);
        if (result == kCmdDone) result = InsertResources(game_dir, kept, database, false);
        if (result == kCmdDone) result = InsertResources(game_dir, excluded, database, true);
        if (result == kCmdDone && left_out != 0) {
            ConsolePrint("files left out of the resource database: %zu\n", left_out);
            result = kCmdFailed;
        }
    }
    FreeFileFilters(&filters);
    return result;
}

}  // namespace zpk::packager
