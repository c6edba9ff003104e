#pragma once
// The INI files of the package services (Packager.ini, LogConfig.ini, ...): the project's own
// reader and writer with the profile semantics the configuration relies on.
//  - Section and key names match without regard to ASCII case; the first match counts.
//  - Values lose surrounding blanks, then one pair of matching surrounding quotes.
//  - Lines beginning with ';' are comments; lines end with LF or CRLF.
//  - The file may begin with a UTF-8 byte order mark, or be UTF-16LE with its byte order mark;
//    a write keeps the encoding, the line ends and every line it does not change.
// The file is read afresh on every call, so changes made by others are seen at once.
// Every write refuses what it may not change: a file the caller may not write (5), a symbolic
// link that another user owns (5: a link planted in a shared folder would redirect the write),
// and a path that holds anything but a readable regular file, which is left as it is.
#include <string>
#include <vector>

namespace zpk::services {

class CIniFile {
  public:
    // A relative name is taken in the program directory; an absolute one is used as given.
    // The file need not exist: reads then answer their defaults.
    explicit CIniFile(const std::string& file_name);

    const std::string& GetPath() const { return path_; }

    // The value's leading decimal number (sign allowed; 0 when it has none); the default when
    // the file, the section or the key is missing, or the value is empty.
    int GetInt(const std::string& section, const std::string& key, int default_value) const;
    // The value; the default when the file, the section or the key is missing.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& default_value) const;

    // Sets the key's value: its line is rewritten in place, or a new line follows the last
    // entry of the section, or a new section ends the file. A value with a blank at either end
    // or inside a pair of matching quotes is written inside one more pair of double quotes, so
    // that it reads back as it was given. The file is written beside itself, given the old
    // file's owner (when the writer may), group and permissions, synced and moved into place.
    // False (87) for a name the reader could not find again: an empty one, one with a blank at
    // either end, a section holding ']', a key beginning with '[' or ';' or holding '=', or a
    // line break in the section, the key or the value; also for a text that is not UTF-8 when
    // the file is UTF-16LE. False (5) when the file exists and the caller may not write it;
    // else false with the file-system error.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& key, int value);

    // The section's lines that are neither blank nor comments, without surrounding blanks, in
    // file order; a missing file or section gives none. False (last error set) when the path
    // holds something that cannot be read.
    bool ReadSection(const std::string& section, std::vector<std::string>* lines) const;
    // Makes `lines` the section's whole content: its entries and comments go, the blank lines
    // before the next section stay, and an absent section is added at the end of the file.
    // Written as WriteString writes. False (87) for a section name WriteString refuses, a
    // line that holds a line break or begins (after blanks) with '[', or a text that is not
    // UTF-8 when the file is UTF-16LE; else as WriteString.
    bool ReplaceSection(const std::string& section, const std::vector<std::string>& lines);

  private:
    std::string path_;
};

}  // namespace zpk::services
