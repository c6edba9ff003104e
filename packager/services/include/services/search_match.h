#pragma once
// What the search dialog asks of a package entry: a name text, a size range and flags.
#include <cstdint>
#include <string>
#include <string_view>

namespace zpk::services {

// Match flags.
inline constexpr uint32_t kMatchCaseSensitive = 1;
inline constexpr uint32_t kMatchWholeName = 2;

struct SearchCriteria {
    std::string text;          // "*" accepts every name
    uint32_t match_flags = 0;  // kMatchCaseSensitive | kMatchWholeName
    uint32_t flag_mask = 0;    // NZPK_FILE_* bits the entry must carry (see MatchSearchEntry)
    uint32_t min_size = 0;
    uint32_t max_size = 0;  // 0: sizes are not tested
};

// True when an entry of this name (its package name, '\' separated), flag word and size passes
// all three tests:
//  - size: tested only when max_size is not 0 and min_size is not above it; then min_size <=
//    size <= max_size;
//  - flags: each criterion the mask names must hold: compressed (any bit of 0xFF00 in the mask)
//    needs any compression bit in the flags, whatever the method; encrypted (0x10000), delete
//    mark (0x40000000) and single unit (0x01000000) need their own bit. Other bits are not
//    tested;
//  - name: "*" passes. Otherwise the name's last component is compared with the text: without
//    kMatchWholeName it must begin with it, with it it must equal it; ASCII letters fold unless
//    kMatchCaseSensitive (other characters always compare exactly).
bool MatchSearchEntry(std::string_view name, uint32_t flags, uint32_t size,
                      const SearchCriteria& criteria);

}  // namespace zpk::services
