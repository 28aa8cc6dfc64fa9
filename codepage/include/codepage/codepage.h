// Conversion between UTF-16 text and the 8-bit code page that stands for the
// system's ANSI code page (setting KASIX_CODEPAGE, default from
// platform::defaultCodePage()).
//
// Every byte value 0 to 255 stands for exactly one character: where the code
// page leaves a byte undefined, it stands for the character with the same
// number. So byte -> character -> byte gives back every byte unchanged.
// A character the code page cannot represent becomes "?" on the way to bytes;
// a surrogate pair (one character outside the 16-bit range) becomes one "?",
// a lone surrogate one "?" as well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace codepage {

class CodePage {
public:
    // 1250, 1251 and 1252; nullptr for any other number.
    static const CodePage *byNumber(int number);

    int number() const { return number_; }
    char16_t toChar(uint8_t byte) const { return (*table_)[byte]; }
    // The byte of a character, or nothing when the code page lacks it.
    std::optional<uint8_t> toByte(char16_t c) const;

    std::string encode(std::u16string_view text) const;
    // The same bytes into `out` (replacing its content, keeping its storage).
    void encodeInto(std::u16string_view text, std::string &out) const;
    std::u16string decode(std::string_view bytes) const;

    CodePage(int number, const std::array<char16_t, 256> *table);

private:
    int number_;
    const std::array<char16_t, 256> *table_;
    // (character, byte) for the bytes 0x80 to 0xFF, sorted by character.
    std::array<std::pair<char16_t, uint8_t>, 128> reverse_;
};

// The code page of the setting KASIX_CODEPAGE ("1251", "cp1251" or
// "windows-1251"), read at each call (the text last parsed is remembered per
// thread, so an unchanged setting is not parsed again); the platform's default when the setting
// is absent or empty. A setting that names no supported code page fails with
// platform::Failure InvalidArgument (the text does not repeat the value).
const CodePage &activeCodePage();

} // namespace codepage
