#pragma once
// The attributes column of the package view: an entry's flag word as words.
#include <cstdint>
#include <string>

namespace zpk::services {

// "Compressed" (any bit of 0xFF00), "Encrypted" (0x10000), "Deleted mark" (0x40000000),
// "Single Unit" (0x01000000) and "not exist" (0x80000000 clear), in this order, joined by
// commas without blanks; empty when none holds.
std::string FormatFileFlags(uint32_t flags);

}  // namespace zpk::services
