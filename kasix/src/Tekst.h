// Text and number routines of the driver: field cutting and the number reader.
#pragma once

#include <string>
#include <string_view>

namespace kasix::tekst {

// Up to `length` characters of `text` from `position` (counted from 1). Where
// the text is shorter the piece is shorter or empty, never an error.
// A position of 0 fails with platform::Failure InvalidArgument.
std::u16string_view cutField(std::u16string_view text, size_t position, size_t length);

// The number reader (ProcitajBroj): turns a text into a double independently
// of the regional settings. Blanks, tabs and line feeds are skipped wherever
// they stand; then an optional sign, decimal digits with at most one "." as
// decimal point, and an optional exponent (the capital letter E, an optional
// sign, digits) are read; reading stops at the first character that cannot
// continue the number (a comma, a second point, a small "e", ...). No leading
// number, or the empty text, gives +0 (a sign alone is no number). A number
// beyond the range of a double fails with platform::Failure Overflow; one too
// small for a double gives 0.
double ProcitajBroj(std::u16string_view text);

// A double rounded to the nearest float (a value just above the largest
// float, nearer to it than to 2^128, gives the largest float); a value whose
// nearest float would be infinite fails with platform::Failure Overflow.
// NaN stays NaN.
float toSingle(double value);

} // namespace kasix::tekst
