// Regional separators on POSIX: LC_NUMERIC of the environment (the locale ""
// as LC_ALL, LC_NUMERIC and LANG name it), read without touching the
// process's global locale. A locale that is not installed gives "." and ",".
#include "platform/regional.h"
#include "platform/utf.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

namespace platform {
namespace {

// The separators are short texts in the locale's character set; UTF-8 is
// decoded, and every byte of a piece that is not UTF-8 stands for itself (a
// locale in an 8-bit character set, such as a no-break space 0xA0), not for
// U+FFFD as elsewhere.
std::u16string decode(std::string_view bytes) {
    std::u16string out;
    for (size_t i = 0; i < bytes.size();) {
        const utf::Decoded d = utf::decodeUtf8(bytes, i);
        if (d.wellFormed) {
            utf::appendUtf16(out, d.value);
        } else {
            for (size_t k = 0; k < d.length; ++k) {
                out.push_back(static_cast<unsigned char>(bytes[i + k]));
            }
        }
        i += d.length;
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
