#pragma once
// FormatErrorMessage: a short text for an error code, for messages shown to a user.
// PrintFailureReason: the line that follows a command's failure message and says why.
#include <cstdint>
#include <string>

namespace zpk::packager {

// The project's own text for the codes it knows; "error <code>" for any other.
std::string FormatErrorMessage(uint32_t code);

// A failure message of the command line ("[ERROR]:open package fail: <path>") keeps its text
// and line; the reason follows on the next line, worded as nzpk words a code:
// "[ERROR]:reason: error <code>: <text>" ("error 32: in use by another writer").
void PrintFailureReason(uint32_t code);
// "error <code>: <text>", the words of that line.
std::string FailureReason(uint32_t code);
// The same for a reason already in words (a file the step failed on, and why).
void PrintFailureReason(const std::string& reason);

}  // namespace zpk::packager
