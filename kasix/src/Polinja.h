// Field formatting of the commands: the printer's number form, tax groups,
// cutting descriptions to the printer's widths, zero-filled numbers. Pure
// functions over texts; the regional separators and the code page come from
// the platform.
#pragma once

#include "kasix/Kasix.h"
#include "kasix/printer.h"

#include <string_view>

namespace platform {
struct RegionalSeparators;
}
namespace codepage {
class CodePage;
}

namespace kasix::polinja {

inline constexpr char16_t kIznos[] = u"#########.00";
inline constexpr char16_t kKolicina[] = u"#########.000";

// FormatirajBroj: the value in the picture pattern, with "." as decimal
// separator whatever the regional settings. Rounds half away from zero on the
// exact value of the 32-bit float (not on its seven-digit decimal form): the
// float is what the host handed over, and amounts the float holds exactly
// (16777215, 1e10, ...) keep every digit. So 0.125 gives .13, -0.125 gives
// -.13, and 1.005 (stored as 1.00499999...) gives 1.00. A negative value that
// rounds to zero loses its minus sign (-0.001 gives .00).
// NaN fails with platform::Failure InvalidArgument and the infinities with
// Overflow: neither can be sent as a number.
Text FormatirajBroj(float value, std::u16string_view pattern,
                    const platform::RegionalSeparators &separators);
Text FormatirajBroj(float value, std::u16string_view pattern);

// DanocnaGrupa: the tax-group character (codes 192, 193, 194 of the code
// page) of a percentage, by the rule of taxGroupForRate (kasix/printer.h):
// below 0.001 gives 194, 15 and above 192, anything between 193. NaN names no
// group and fails with platform::Failure InvalidArgument.
char16_t DanocnaGrupa(float procent, const codepage::CodePage &page);
// The character of a tax group in the code page.
char16_t ZnakNaGrupa(TaxGroup grupa, const codepage::CodePage &page);

// PodeliTekst: trims blanks (code 32) at both ends, then cuts at the rightmost
// blank within the first `sirina` characters (or at `sirina` when there is
// none). Both pieces are always overwritten. A negative width with a
// non-empty trimmed text fails with InvalidArgument; a trimmed text of more
// than 32767 characters with Overflow.
void PodeliTekst(const Text &tekst, Text &prv, Text &vtor, int16_t sirina);

// LNStr: the decimal text of iW with "0" put in front up to wdolz characters.
Text LNStr(int32_t iW, int16_t wdolz);

// The operator password's form: four decimal digits.
bool ValidnaLozinka(std::string_view lozinka);

// Blanks (code 32 only) removed at the start, at the end, or at both ends.
Text TrimLevo(const Text &t);
Text Trim(const Text &t);

} // namespace kasix::polinja
