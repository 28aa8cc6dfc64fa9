// Where the operator password stands in a command text, so that nothing that
// writes commands down (the library's trace, the driver's log) ever shows it.
//
// The receipt-opening commands "0" and "U" carry operator, password and till
// after the command code: "01,5823,1". The password is the second field: the
// characters after the first comma, up to the next comma or the end. Any other
// command has no password field. Works on bytes and on UTF-16 text alike (the
// characters involved are ASCII, one byte each in every code page).
#pragma once

#include <cstddef>

namespace korvan {

struct TextRange {
    size_t begin = 0;
    size_t end = 0; // one past the last; begin == end: nothing
    bool empty() const { return begin == end; }
};

// `text` holds `size` code units: bytes (char, uint8_t) or UTF-16 (char16_t).
template <typename Char>
constexpr TextRange passwordField(const Char *text, size_t size) {
    if (size == 0 || (text[0] != Char('0') && text[0] != Char('U'))) {
        return {};
    }
    size_t i = 1;
    while (i < size && text[i] != Char(',')) {
        ++i;
    }
    if (i == size) {
        return {};
    }
    const size_t begin = i + 1;
    size_t end = begin;
    while (end < size && text[end] != Char(',')) {
        ++end;
    }
    return {begin, end};
}

// The text with every character of its password field replaced by "*": how
// the trace, the driver's log, the service's journal and its answers write a
// command down.
template <typename String>
String maskPassword(String text) {
    const TextRange field = passwordField(text.data(), text.size());
    for (size_t i = field.begin; i < field.end; ++i) {
        text[i] = typename String::value_type('*');
    }
    return text;
}

} // namespace korvan
