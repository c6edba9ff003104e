#pragma once
// "CMaskList.txt" of a diff package: one line per diffed file whose entry is compressed, "<the
// compression methods seen in its sectors, decimal> <the file's name>", each ending with CR LF.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zpk::services {

// Appends one line to `list`.
void AppendMaskLine(std::string* list, uint32_t methods, const std::string& name);

// The methods of each name of a list. Lines may end with LF or CR LF and the text may begin
// with a UTF-8 byte order mark. A line that is not "<decimal below 2^32> <non-empty name>" is
// skipped, so the file it meant then counts as missing. Names are looked up without regard to
// ASCII case (package names are case-blind); the first line of a name counts.
class MaskList {
  public:
    static MaskList Parse(const std::string& text);
    std::optional<uint32_t> Find(const std::string& name) const;
    size_t size() const { return methods_.size(); }

  private:
    std::map<std::string, uint32_t> methods_;  // by the name in lower case
};

}  // namespace zpk::services
