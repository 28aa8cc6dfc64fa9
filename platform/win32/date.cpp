// The date recognizer on Windows: the system's own (VarDateFromStr under the
// user's regional settings), the one that Windows hosts themselves use. It
// reads day-month-year texts such as 31-12-09 under every regional order; a
// text that is a date only under another order of day, month and year (for
// instance 30-02-09 read as year-month-day) may pass as well. Texts with a
// time of day are refused.
#include "platform/date.h"

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace platform {

bool isDate(std::u16string_view text) {
    if (text.empty() || text.size() > 64) {
        return false;
    }
    std::wstring copy(text.begin(), text.end());
    if (copy.find_first_of(std::wstring(L":\0", 2)) != std::wstring::npos) {
        return false;
    }
    DATE date = 0;
    HRESULT hr = VarDateFromStr(copy.data(), LOCALE_USER_DEFAULT, 0, &date);
    if (FAILED(hr)) {
        return false;
    }
    // Only a calendar day, no time of day.
    return date == static_cast<double>(static_cast<long long>(date));
}

} // namespace platform
