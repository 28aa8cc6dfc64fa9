#include "platform/wide_text.h"

#include "platform/utf.h"

namespace platform::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's texts are UTF-16");

std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

std::u16string utf16(std::wstring_view text) {
    return std::u16string(text.begin(), text.end());
}

std::wstring wide(std::string_view utf8) {
    return wide(utf::toUtf16(utf8));
}

std::string utf8(std::wstring_view text) {
    return utf::toUtf8(utf16(text));
}

} // namespace platform::win
