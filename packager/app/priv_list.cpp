/*
 * Turns the text of a private list into records, and finished byte ranges into one text file per
 * package digest. GenerateRangeList sits between the two, using each record's digest to find its
 * package and passing it on as the range file's name. Both functions report through return codes
 * and keep what was read or written before a failure.
 */
#include "priv_list.h"

#include <cinttypes>
#include <cstdio>

#include "cmd_line_parser.h"
#include "list_files.h"
#include "platform/errors.h"
#include "services/path_helpers.h"

namespace zpk::packager {

namespace {

constexpr uint32_t kCannotOpen = 3;

bool ParsePriority(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps n at 65533 or less, so the next step reaches at most
        // 655339 and cannot overflow. Leading zeros pass: "007" gives 7.
        if (n > kMaxPrivPriority) return false;
    }
    *out = n;
    return true;
}

// Range files are named by a package digest; anything that would reach outside the working
// directory is refused.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && services::IsValidFileName(name);
}

}  // namespace

uint32_t ReadPrivFileList(std::vector<PrivFileRecord>* records, const std::string& path) {
    std::vector<std::string> lines;
    if (!ReadListLines(path, &lines)) return kCannotOpen;
    for (const std::string& line : lines) {
        if (line.empty()) break;
        const size_t first = line.find('|');
        const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
        // This one test covers a line with no bar and a line with one. A third bar ends up in the
        // priority text, which ParsePriority refuses.
        if (second == std::string::npos) return ERROR_FILE_CORRUPT;
        PrivFileRecord record;
        record.path = line.substr(0, first);
        // The command line's folding (ToLowerString's), without the command table.
        record.digest = AsciiLower(line.substr(first + 1, second - first - 1));
        if (record.path.empty() || record.digest.empty() ||
            !ParsePriority(line.substr(second + 1), &record.priority))
            return ERROR_FILE_CORRUPT;
        records->push_back(std::move(record));
    }
    return 0;
}

uint32_t WriteRangeFile(const std::vector<RangeRecord>& ranges) {
    size_t i = 0;
    while (i < ranges.size()) {
        const std::string& name = ranges[i].digest;
        if (!IsPlainFileName(name)) return ERROR_FILE_CORRUPT;
        std::string text = name + "\r\n";
        // Records of one digest must be adjacent: a digest that came back later would start its
        // file afresh and lose the earlier run.
        for (; i < ranges.size() && ranges[i].digest == name; ++i) {
            char line[80];
            std::snprintf(line, sizeof line, "%" PRIu64 "|%" PRIu64 "|%u\r\n", ranges[i].start,
                          ranges[i].end, static_cast<unsigned>(ranges[i].priority));
            text += line;
        }
        if (!WriteWholeFile(name, text, /*no_follow=*/true)) return ERROR_FILE_CORRUPT;
    }
    return 0;
}

}  // namespace zpk::packager
