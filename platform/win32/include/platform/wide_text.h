// Texts of the Windows API (std::wstring: UTF-16 in 16-bit wchar_t) to and
// from the project's texts (UTF-8 in std::string, UTF-16 in std::u16string),
// through the one codec of platform/utf.h and its rule for broken input. For
// every Windows source that hands texts to or takes them from the system.
#pragma once

#include <string>
#include <string_view>

namespace platform::win {

// The same UTF-16 code units.
std::wstring wide(std::u16string_view text);
std::u16string utf16(std::wstring_view text);
// UTF-8 to UTF-16 and back.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

} // namespace platform::win
