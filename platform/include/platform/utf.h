// UTF-8 and UTF-16 for the whole project: pure functions over texts, no I/O,
// no system library (the target platform_utf).
//
// Broken input, the one rule every caller gets:
//   - each ill-formed piece becomes one U+FFFD REPLACEMENT CHARACTER and
//     decoding goes on after it; nothing is dropped and nothing is passed
//     through;
//   - in UTF-8 an ill-formed piece is the longest start of a well-formed
//     sequence that the input holds (the "maximal subpart"), else a single
//     byte. So a sequence cut short by the end of the text or by a byte that
//     cannot continue it is one U+FFFD ("\xE2\x82" -> U+FFFD), while a byte
//     that can begin no well-formed sequence is one U+FFFD by itself: the
//     overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded surrogates
//     (ED A0..BF), values above U+10FFFF (F4 90.., F5..FF) and stray
//     continuation bytes. "\xC0\x80" is two U+FFFD, "\xED\xA0\x80" three;
//   - in UTF-16 a high surrogate not followed by a low one, and a low
//     surrogate not preceded by a high one, is one U+FFFD;
//   - encoding a value that is not a Unicode scalar value (a surrogate, or
//     above U+10FFFF) writes U+FFFD.
// A well-formed text comes back unchanged through toUtf16(toUtf8(...)) and
// toUtf8(toUtf16(...)); U+0000 is an ordinary character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character read from a text.
struct Decoded {
    char32_t value;     // the character, kReplacement for an ill-formed piece
    std::size_t length; // code units read, at least 1
    bool wellFormed;    // false for an ill-formed piece
};

// The character that starts at `at` (which must be < text.size()).
Decoded decodeUtf8(std::string_view text, std::size_t at);
Decoded decodeUtf16(std::u16string_view text, std::size_t at);

// Appends one character.
void appendUtf8(std::string &out, char32_t c);
void appendUtf16(std::u16string &out, char32_t c);

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

} // namespace platform::utf
