/*
 * Builds the text by appending each word with its own comma, then cutting the final one.
 */
#include "services/file_flags_text.h"

#include "zpk/flags.h"

namespace zpk::services {

std::string FormatFileFlags(uint32_t flags) {
    std::string text;
    if ((flags & NZPK_FILE_COMPRESSED) != 0) text += "Compressed,";
    if ((flags & NZPK_FILE_ENCRYPTED) != 0) text += "Encrypted,";
    if ((flags & NZPK_FILE_MARKED) != 0) text += "Deleted mark,";
    if ((flags & NZPK_FILE_SINGLE_UNIT) != 0) text += "Single Unit,";
    // The test is inverted: a clear bit adds the word, so flags of 0 give "not exist".
    if ((flags & NZPK_FILE_EXISTS) == 0) text += "not exist,";
    if (!text.empty()) text.pop_back();  // the last comma
    return text;
}

}  // namespace zpk::services
