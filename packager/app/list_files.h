#pragma once
// List files of the command line: a text file named by an operand written "@name.lst", one
// item a line. Readers take UTF-8 with or without a byte order mark, LF or CRLF, and lines of
// any length; they only read (a read-only list is fine). Commands write their report and range
// files whole.
#include <cstdint>
#include <string>
#include <vector>

namespace zpk::services {
class CPackageContext;
}

namespace zpk::packager {

// The file's lines without their line ends (and without a leading byte order mark). False
// (last error set) when it cannot be read.
bool ReadListLines(const std::string& path, std::vector<std::string>* lines);

// (Re)writes the file at `path` with `text`; with `no_follow` a symbolic link there is refused
// rather than written through. False (last error set) when it cannot be written.
bool WriteWholeFile(const std::string& path, const std::string& text, bool no_follow);

// Writes `text` beside `path` under a temporary name and moves it to `path` once it is on disk:
// over a file there only with `replace`, else never (183 when one is there). A failure leaves
// nothing new behind, and an old file as it was. False (last error set) on failure.
bool PublishWholeFile(const std::string& path, const std::string& text, bool replace);

// Reads the list named by `list_operand` (its first character, the "@", is dropped). Each line
// is trimmed of blanks, tabs, CR and LF, loses one pair of surrounding double quotes, has "/"
// turned into "\" (the items are package paths) and one trailing "\" dropped; empty lines are
// skipped. Prints "[ERROR]:load list file fail: %s\n" and answers false when it cannot be read.
bool LoadListFile(const std::string& list_operand, std::vector<std::string>* items);

// Clears the package data of every file (or every file below every directory) the list names
// in the context's open package. A name the package refuses prints a warning and the rest go
// on. 1, or 4 when the list cannot be read (with a message) or no package is open.
uint32_t ClearListedFiles(services::CPackageContext& context, const std::string& list_operand);

}  // namespace zpk::packager
