#pragma once
// CanonicalizeRelativePath: a path with "." and ".." components resolved, repeated separators
// folded, and (for virtual paths) surrounding quotes and blanks dropped. Two forms:
//  - kVirtual, for names inside a package: "\" and "/" both separate, the result is joined by
//    "\" with no leading or trailing separator, and it holds at most 260 characters;
//  - kLocal, for operands and the local paths of lists: only "/" separates (a "\" is an
//    ordinary character in a local name), the result is joined by "/", an absolute path keeps
//    its leading "/", blanks and quotes are part of the names, and the limit is the system's
//    path length.
// Input longer than the limit is refused (4), never cut.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zpk::packager {

enum CanonicalResult : uint32_t {
    kCanonicalDone = 0,
    kCanonicalDotEnd = 1,       // a component ends with "."
    kCanonicalDotsOnly = 2,     // a component of three or more dots
    kCanonicalEmpty = 3,        // no component at all
    kCanonicalTooLong = 4,      // more than the output holds
    kCanonicalAboveRoot = 5,    // ".." above the first component
    kCanonicalBadArgument = 6,  // a null argument or an output size of 0
    kCanonicalOnlyQuotes = 7,   // only quotes and blanks
};

enum class CanonicalForm { kVirtual, kLocal };

inline constexpr size_t kVirtualPathLimit = 260;
// The longest local path the system takes, terminator included.
size_t LocalPathLimit();

// Writes the canonical form of `in` to `*out` (room for `out_size` characters with the
// terminator) and answers a CanonicalResult; `*out` is left alone unless the result is 0.
uint32_t CanonicalizeRelativePath(std::string* out, size_t out_size, const char* in,
                                  CanonicalForm form = CanonicalForm::kVirtual);

}  // namespace zpk::packager
