// Regional separators on Windows: the user's locale (LOCALE_SDECIMAL and
// LOCALE_STHOUSAND). A locale that cannot be read gives "." and ",".
#include "platform/regional.h"
#include "platform/wide_text.h"

#include <windows.h>

namespace platform {
namespace {

bool localeText(LCTYPE what, std::u16string &out) {
    wchar_t buffer[16] = {}; // the system allows at most 4 characters and the zero
    int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, what, buffer, 16);
    if (length <= 0) {
        return false;
    }
    out = win::utf16(std::wstring_view(buffer, static_cast<size_t>(length - 1)));
    return true;
}

} // namespace

RegionalSeparators regionalSeparators() {
    RegionalSeparators result;
    std::u16string decimal;
    if (localeText(LOCALE_SDECIMAL, decimal) && !decimal.empty()) {
        result.decimal = decimal;
    }
    std::u16string thousands;
    if (localeText(LOCALE_STHOUSAND, thousands)) {
        result.thousands = thousands;
    }
    return result;
}

} // namespace platform
