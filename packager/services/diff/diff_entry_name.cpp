/*
 * Builds and splits the entry names that tie a diff to its type and file: type "x" with file
 * "a\b.txt" gives "diff\x\a\b.txt", and parsing that gives both back.
 */
#include "diff/diff_entry_name.h"

#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {
constexpr char kFolder[] = "diff\\";
constexpr size_t kFolderLength = sizeof(kFolder) - 1;
}  // namespace

std::string MakeDiffEntryName(const std::string& type, const std::string& file_name) {
    return kFolder + type + "\\" + file_name;
}

bool ParseDiffEntryName(const std::string& entry_name, std::string* type, std::string* file_name) {
    // The folder matches in any letter case; type and file name keep theirs.
    if (entry_name.size() <= kFolderLength ||
        velk::ToLower(entry_name.substr(0, kFolderLength)) != kFolder) {
        return false;
    }
    // The first backslash after the folder ends the type, so a type cannot hold one while a file
    // name can.
    const size_t separator = entry_name.find('\\', kFolderLength);
    if (separator == std::string::npos || separator == kFolderLength ||
        separator + 1 == entry_name.size()) {
        return false;
    }
    *type = entry_name.substr(kFolderLength, separator - kFolderLength);
    *file_name = entry_name.substr(separator + 1);
    return true;
}

}  // namespace zpk::services
