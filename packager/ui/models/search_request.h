#pragma once
// What the search dialog hands its worker: the typed numbers checked as the dialog's data
// exchange checks them, the size units applied, and the criteria the services' match reads.
// No matching happens here; the package context's search decides what is found.
#include <QString>
#include <cstdint>

#include "services/search_match.h"

namespace zpk::ui {

inline constexpr uint32_t kLargestSize = 4294967295u;

// Flag bits the search dialog's boxes add to the mask.
inline constexpr uint32_t kSearchCompressed = 0xFF00;
inline constexpr uint32_t kSearchEncrypted = 0x10000;
inline constexpr uint32_t kSearchDeletedMark = 0x40000000;
inline constexpr uint32_t kSearchSingleUnit = 0x01000000;

// Reads a number edit: decimal digits (blanks around them allowed) into 0..4294967295. On
// failure answers false with the text to show: "Please enter a positive integer." for anything
// that is no unsigned number, the range text for a number beyond 4294967295.
bool ParseUnsignedField(const QString& text, uint32_t* value, QString* message);

// The range test of the data exchange: empty when low <= value <= high, else
// "Please enter an integer between <low> and <high>.".
QString CheckRange(uint32_t value, uint32_t low, uint32_t high);

// A size times its unit ("KB" shifts by 10 bits, "MB" by 20, anything else counts bytes),
// computed in 64 bits and clamped to 4294967295: 4096 MB is the largest size, never 0.
uint32_t ApplySizeUnit(uint32_t value, const QString& unit);

// The dialog's values as the data exchange left them.
struct SearchForm {
    QString text;
    bool case_sensitive = false;
    bool match_file_name = false;
    bool compressed = false;
    bool encrypted = false;
    bool deleted_mark = false;
    bool single_unit = false;
    uint32_t min_size = 0;
    uint32_t max_size = 0;
    QString min_unit;
    QString max_unit;
};

services::SearchCriteria BuildSearchCriteria(const SearchForm& form);

}  // namespace zpk::ui
