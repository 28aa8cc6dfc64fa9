// The date recognizer: can a text be read as a calendar date?
//
// Accepted: day, month and year in this order, separated by "-", "." or "/"
// (the same separator twice): a day of 1 or 2 digits, a month of 1 or 2
// digits, a year of 1, 2 or 4 digits; it must name a real calendar day.
// Years of 1 or 2 digits lie in 1930 to 2029 (00 is 2000, so 29-02-00 is a
// day). No other order of day, month and year is accepted, and no names of
// months, no blanks, no time of day.
#pragma once

#include <string_view>

namespace platform {

bool isDate(std::u16string_view text);

} // namespace platform
