/**
 * @file
 * @brief UTF-8 and UTF-16 for the whole project: pure functions over texts, no I/O, no system
 * library (the target platform_utf).
 *
 * Broken input, the one rule every caller gets:
 *   - each ill-formed piece becomes one U+FFFD REPLACEMENT CHARACTER and
 *     decoding goes on after it; nothing is dropped and nothing is passed
 *     through;
 *   - in UTF-8 an ill-formed piece is the longest start of a well-formed
 *     sequence that the input holds (the "maximal subpart"), else a single
 *     byte. So a sequence cut short by the end of the text or by a byte that
 *     cannot continue it is one U+FFFD ("\xE2\x82" -> U+FFFD), while a byte
 *     that can begin no well-formed sequence is one U+FFFD by itself: the
 *     overlong forms (C0, C1, E0 80..9F, F0 80..8F), encoded surrogates
 *     (ED A0..BF), values above U+10FFFF (F4 90.., F5..FF) and stray
 *     continuation bytes. "\xC0\x80" is two U+FFFD, "\xED\xA0\x80" three;
 *   - in UTF-16 a high surrogate not followed by a low one, and a low
 *     surrogate not preceded by a high one, is one U+FFFD;
 *   - encoding a value that is not a Unicode scalar value (a surrogate, or
 *     above U+10FFFF) writes U+FFFD.
 * A well-formed text comes back unchanged through toUtf16(toUtf8(...)) and
 * toUtf8(toUtf16(...)); U+0000 is an ordinary character.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf {

/// @brief U+FFFD REPLACEMENT CHARACTER, which stands for every ill-formed piece.
inline constexpr char32_t kReplacement = 0xFFFD;

/// @brief One character read from a text.
struct Decoded {
    char32_t value;     ///< The character; kReplacement for an ill-formed piece.
    std::size_t length; ///< Code units read, at least 1.
    bool wellFormed;    ///< false for an ill-formed piece.
};

/// @brief Reads the UTF-8 character that starts at @p at.
/// @param text the text.
/// @param at the offset in bytes; must be less than text.size().
/// @return the character and its length; an ill-formed piece as described above.
Decoded decodeUtf8(std::string_view text, std::size_t at);
/// @brief Reads the UTF-16 character that starts at @p at.
/// @param text the text.
/// @param at the offset in code units; must be less than text.size().
/// @return the character and its length (2 for a surrogate pair); a lone
///     surrogate as one ill-formed unit.
Decoded decodeUtf16(std::u16string_view text, std::size_t at);

/// @brief Appends one character in UTF-8.
/// @param out the text to append to.
/// @param c the character; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUtf8(std::string &out, char32_t c);
/// @brief Appends one character in UTF-16 (a surrogate pair above U+FFFF).
/// @param out the text to append to.
/// @param c the character; a surrogate or a value above U+10FFFF appends U+FFFD.
void appendUtf16(std::u16string &out, char32_t c);

/// @brief Converts UTF-16 to UTF-8.
/// @param text the UTF-16 text.
/// @return the UTF-8 text; each ill-formed piece becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
/// @brief Converts UTF-8 to UTF-16.
/// @param text the UTF-8 text.
/// @return the UTF-16 text; each ill-formed piece becomes U+FFFD.
std::u16string toUtf16(std::string_view text);

} // namespace platform::utf
