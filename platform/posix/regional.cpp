// Regional separators on POSIX: LC_NUMERIC of the environment (the locale ""
// as LC_ALL, LC_NUMERIC and LANG name it), read without touching the
// process's global locale. A locale that is not installed gives "." and ",".
#include "platform/regional.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

namespace platform {
namespace {

// The separators are short texts in the locale's character set; UTF-8 is
// decoded, any byte that is not valid UTF-8 stands for itself.
std::u16string decode(std::string_view bytes) {
    std::u16string out;
    for (size_t i = 0; i < bytes.size();) {
        auto b = static_cast<unsigned char>(bytes[i]);
        size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t cp = extra == 0 ? b : (b & (0x3F >> extra));
        bool ok = (b < 0x80 || extra > 0) && i + extra < bytes.size();
        for (size_t k = 1; ok && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(bytes[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(b);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

} // namespace

RegionalSeparators regionalSeparators() {
    RegionalSeparators result;
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) {
        return result;
    }
    const char *decimal = nl_langinfo_l(RADIXCHAR, loc);
    const char *thousands = nl_langinfo_l(THOUSEP, loc);
    if (decimal != nullptr && *decimal != '\0') {
        result.decimal = decode(decimal);
    }
    if (thousands != nullptr) {
        result.thousands = decode(thousands);
    }
    freelocale(loc);
    return result;
}

} // namespace platform
