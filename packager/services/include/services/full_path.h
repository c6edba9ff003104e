#pragma once
// Full paths of paths a user typed (operands, dialog fields, configuration values).
#include <string>

namespace zpk::services {

// Replaces each %NAME% of a set environment variable by its value. A name that is not set
// stays as it was typed, percent signs included, and so do an empty name, a name holding '='
// (no variable's name can) and a lone '%'. No shell and no
// wordexp: nothing else is expanded ($VAR is the shell's business before we see the text).
std::string ExpandEnvironmentVariables(const std::string& text);

// Strips every double and single quote from both ends, expands %NAME% variables, then answers
// the absolute form against the working directory with "." and ".." resolved and repeated
// separators folded, by text alone (symbolic links are not resolved): what Python's
// os.path.abspath answers. Empty for a text that is empty once stripped, or when the working
// directory cannot be read (last error set).
std::string GetFullPath(const std::string& path);

}  // namespace zpk::services
