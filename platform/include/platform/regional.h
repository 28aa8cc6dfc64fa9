// Regional number formatting by a picture pattern.
//
// Picture characters: "0" a digit always shown, "#" a digit shown only when
// significant, "." the place of the regional decimal separator, "," (before
// the decimal place) asks for the regional thousands grouping in threes; any
// other character is copied as it stands. The value is rounded to the number
// of decimal places of the pattern, a value exactly halfway between two
// results going away from zero. The rounding works on the exact binary value
// of the double (0.125 gives .13; 1.005f, which is stored slightly below
// 1.005, gives 1.00). A value that rounds to zero is written without a minus
// sign. The integer part always gets all its digits.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct RegionalSeparators {
    std::u16string decimal = u".";
    std::u16string thousands = u",";
};

// The separators of the current regional settings (on POSIX: LC_NUMERIC of
// the environment, as LC_ALL / LC_NUMERIC / LANG name it).
RegionalSeparators regionalSeparators();

// Pure formatter with given separators. NaN and infinities cannot be written
// as digits: the result is then empty (callers decide what that means).
std::u16string formatPicture(double value, std::u16string_view picture,
                             const RegionalSeparators &separators);

// formatPicture under the current regional settings.
inline std::u16string formatNumber(double value, std::u16string_view picture) {
    return formatPicture(value, picture, regionalSeparators());
}

} // namespace platform
