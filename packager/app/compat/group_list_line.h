#pragma once
// One line of a group list: "<priority>?<path>", as export writes it and gpack reads it back.
//
// Lists are also written by hand, so the reader trims blanks, tabs, CR and LF from both ends of
// a line. A path that begins or ends with a blank or a tab would lose it, so export writes such
// a path between double quotes and the reader drops one pair of quotes around a path; a path
// that itself begins and ends with a quote is quoted too, so it keeps its own. Lines written
// by hand read as before, unless their path is wrapped in quotes.
#include <cstdint>
#include <string>

namespace zpk::packager {

// The line for a resource path, without its line end. A path holding CR or LF cannot be one
// line: CanWriteListPath answers false for it and export leaves it out.
bool CanWriteListPath(const std::string& path);
std::string FormatGroupListLine(int32_t priority, const std::string& path);

struct GroupListLine {
    int32_t priority = 0;  // 0 when the line has no "?" or no number before it
    std::string path;      // as listed ('\' or '/' separated), quotes dropped
};

// Reads one line (its line end may still be there). False for a line that is blank.
bool ParseGroupListLine(const std::string& raw, GroupListLine* line);

}  // namespace zpk::packager
