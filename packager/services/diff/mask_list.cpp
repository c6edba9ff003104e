/*
 * Writes and reads the per-file compression methods that travel in a diff package as lines of
 * text. AppendMaskLine builds the list while diffing. Parse turns it back into a map keyed by
 * lower-case name, and Find lower-cases its argument the same way, so both sides must keep using
 * one folding.
 */
#include "diff/mask_list.h"

#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// "<decimal> <name>": false for anything else.
bool ParseLine(const std::string& line, uint32_t* methods, std::string* name) {
    const size_t blank = line.find(' ');
    // Only the first blank splits, so a name may hold blanks itself: "2 my file.txt" gives 2 and
    // "my file.txt".
    if (blank == 0 || blank == std::string::npos || blank + 1 == line.size()) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < blank; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the number is.
        if (value > UINT32_MAX) return false;
    }
    *methods = static_cast<uint32_t>(value);
    *name = line.substr(blank + 1);
    return true;
}

}  // namespace

void AppendMaskLine(std::string* list, uint32_t methods, const std::string& name) {
    *list += std::to_string(methods);
    *list += ' ';
    *list += name;
    *list += "\r\n";
}

MaskList MaskList::Parse(const std::string& text) {
    MaskList list;
    size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uint32_t methods = 0;
        std::string name;
        // emplace leaves an existing key alone, which is what makes the first line of a name
        // count.
        if (ParseLine(line, &methods, &name)) list.methods_.emplace(velk::ToLower(name), methods);
        // Without a final LF, end is the text's size, and this steps past it and ends the loop.
        begin = end + 1;
    }
    return list;
}

std::optional<uint32_t> MaskList::Find(const std::string& name) const {
    const auto found = methods_.find(velk::ToLower(name));
    if (found == methods_.end()) return std::nullopt;
    return found->second;
}

}  // namespace zpk::services
