#pragma once
// File filters of the Velk 1.x compatible commands "filter" and "group": each answers whether
// one local path is to be left out (a match always means "leave it out"). Built from the text
// of one option value; immutable afterwards.
//
// Attributes are the Windows attribute bits, read from lstat (links are never followed):
// HIDDEN, the name begins with "."; READONLY, the owner has no write bit; DIRECTORY, a folder;
// DEVICE, a character or block device; NORMAL, a regular file neither hidden nor read-only.
// SYSTEM, ARCHIVE, TEMPORARY, COMPRESSED, OFFLINE and ENCRYPTED have no counterpart here and
// never match.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cmd_line_parser.h"

namespace zpk::packager {

// The "no size" value of ParseSizeWithUnit and of the size bounds.
inline constexpr uint64_t kUnsetSize = ~uint64_t{0};

inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrDevice = 0x40;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrTemporary = 0x100;
inline constexpr uint32_t kAttrCompressed = 0x800;
inline constexpr uint32_t kAttrOffline = 0x1000;
inline constexpr uint32_t kAttrEncrypted = 0x4000;

// The attribute bits and size of a local path as above (lstat). False when it cannot be
// queried.
bool QueryLocalAttributes(const std::string& path, uint32_t* attributes, uint64_t* size);

// A number with an optional unit (B, K/KB, M/MB, G/GB, T/TB, P/PB, any case) as bytes. The
// number is read as strtol with base 0 (so "010k" is octal 8 KiB; a fraction is not read) and
// must fit a signed 32-bit integer. kUnsetSize for text without a number, a number outside the
// 32-bit range, or a product that does not fit 63 bits.
uint64_t ParseSizeWithUnit(const std::string& text);

class FileFilter {
  public:
    virtual ~FileFilter();
    // `path` is a full local path. The base matches nothing.
    virtual bool Match(const std::string& path) const;
};

class SizeFilter : public FileFilter {
  public:
    // Bounds from ParseSizeWithUnit. Empty files are skipped when `skip_empty` is empty or
    // "true" in any case.
    SizeFilter(const std::string& minimum, const std::string& maximum,
               const std::string& skip_empty);
    // A file (never a folder) below the minimum, above the maximum, or empty when skipped.
    bool Match(const std::string& path) const override;

    uint64_t Minimum() const { return minimum_; }
    uint64_t Maximum() const { return maximum_; }
    bool SkipEmpty() const { return skip_empty_; }

  private:
    uint64_t minimum_;
    uint64_t maximum_;
    bool skip_empty_;
};

class AttributeFilter : public FileFilter {
  public:
    explicit AttributeFilter(const std::string& attributes);
    // The path's attributes share a bit with the mask; folders are tested too.
    bool Match(const std::string& path) const override;

    // The bits of every attribute name found anywhere in the text (any case, anything around).
    static uint32_t ParseAttributes(const std::string& text);
    uint32_t Mask() const { return mask_; }

  private:
    uint32_t mask_;
};

class ExcludeFilter : public FileFilter {
  public:
    explicit ExcludeFilter(std::string pattern);
    // The path ends with the pattern, ASCII case ignored; no wildcards. An empty pattern
    // matches every path.
    bool Match(const std::string& path) const override;

  private:
    std::string pattern_;
};

// The filters a command owns; they go when the list does.
using FileFilterList = std::vector<std::unique_ptr<FileFilter>>;

// "filter": a SizeFilter when "minsize", "maxsize" or "skipzero" is given, then one
// ExcludeFilter per "skipfile" value, then one AttributeFilter per "skipattr" value.
void BuildFilterCommandFilters(const CCmdLineParser& parser, FileFilterList* filters);
// "group": one ExcludeFilter per "skipfile" value.
void BuildGroupCommandFilters(const CCmdLineParser& parser, FileFilterList* filters);

// True when a filter of the list matches (asked in list order, first match wins).
bool AnyFilterMatches(const FileFilterList& filters, const std::string& path);

// Deletes every filter of the list.
void FreeFileFilters(FileFilterList* filters);

}  // namespace zpk::packager
