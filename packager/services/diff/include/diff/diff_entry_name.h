#pragma once
// Names of diff data inside a diff package: "diff\<type>\<file name>", the file name being the
// file's name in the package it belongs to (with its own '\' separators).
#include <string>

namespace zpk::services {

std::string MakeDiffEntryName(const std::string& type, const std::string& file_name);

// Splits a diff entry name. False unless it begins with "diff\" (any case) and both the type
// and the file name behind it are non-empty.
bool ParseDiffEntryName(const std::string& entry_name, std::string* type, std::string* file_name);

}  // namespace zpk::services
