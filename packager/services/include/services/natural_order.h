#pragma once
// The order the package view sorts names in. Names are UTF-8 package names.
//
// Natural order: read left to right, a run of ASCII digits on both sides compares as a number
// (however long; leading zeros do not count), any other byte compares with ASCII letters folded
// to lower case (so non-ASCII text keeps its code point order). A name that runs out first
// comes first. Names equal so far ("a01" and "a1", "Readme" and "README") are put in plain byte
// order, so that the order is total and every run lists a folder the same way.
#include <string_view>

namespace zpk::services {

// Below 0 when `a` comes first, 0 only for the same bytes, above 0 when `b` comes first.
int CompareNatural(std::string_view a, std::string_view b);

// The type of a name, as the type column sorts it: the text behind the last '.' of its last
// component ('\' separated); empty when that component has no '.'.
std::string_view FileTypeOf(std::string_view name);

// By FileTypeOf with ASCII letters folded to lower case (byte order), then by CompareNatural.
int CompareFileType(std::string_view a, std::string_view b);

}  // namespace zpk::services
