// The search dialog's request.
#include "models/search_request.h"

#include <charconv>
#include <string>

namespace zpk::ui {

// Turns the search form's typed numbers, units and boxes into search criteria. ParseUnsignedField
// and CheckRange test the input and supply the message to show, while BuildSearchCriteria scales
// both sizes through ApplySizeUnit and collects the flags. A failed parse leaves the caller's
// value untouched.
bool ParseUnsignedField(const QString& text, uint32_t* value, QString* message) {
    const std::string digits = text.trimmed().toStdString();
    uint64_t parsed = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    const auto [ptr, ec] = std::from_chars(begin, end, parsed);
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    // Digits too long even for 64 bits get the range text as well, so this test precedes the
    // general failure below; "99999999999x" is not all digits and falls through to it.
    if (all_digits && (ec == std::errc::result_out_of_range || parsed > kLargestSize)) {
        *message =
            QStringLiteral("Please enter an integer between %1 and %2.").arg(0).arg(kLargestSize);
        return false;
    }
    if (!all_digits || ec != std::errc() || ptr != end) {
        *message = QStringLiteral("Please enter a positive integer.");
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

QString CheckRange(uint32_t value, uint32_t low, uint32_t high) {
    if (value >= low && value <= high) return {};
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high);
}

// The widest shift, 4294967295 by 20 bits, still fits in 64 bits, so the clamp sees the true
// product: 5000 MB is 5242880000 bytes and becomes 4294967295.
uint32_t ApplySizeUnit(uint32_t value, const QString& unit) {
    uint64_t bytes = value;
    if (unit == QStringLiteral("KB")) bytes <<= 10;
    if (unit == QStringLiteral("MB")) bytes <<= 20;
    return bytes > kLargestSize ? kLargestSize : static_cast<uint32_t>(bytes);
}

// Takes the numbers as already parsed; the attribute boxes go into flag_mask, the two
// text-matching boxes into match_flags.
services::SearchCriteria BuildSearchCriteria(const SearchForm& form) {
    services::SearchCriteria criteria;
    criteria.text = form.text.toStdString();
    criteria.min_size = ApplySizeUnit(form.min_size, form.min_unit);
    criteria.max_size = ApplySizeUnit(form.max_size, form.max_unit);
    if (form.compressed) criteria.flag_mask |= kSearchCompressed;
    if (form.encrypted) criteria.flag_mask |= kSearchEncrypted;
    if (form.deleted_mark) criteria.flag_mask |= kSearchDeletedMark;
    if (form.single_unit) criteria.flag_mask |= kSearchSingleUnit;
    if (form.case_sensitive) criteria.match_flags |= services::kMatchCaseSensitive;
    if (form.match_file_name) criteria.match_flags |= services::kMatchWholeName;
    return criteria;
}

}  // namespace zpk::ui
