// The font keywords of PostaviFont: a keyword names a draft printer's resident
// font and its weight. Keywords match exactly (case-sensitive, no trimming),
// in table order; every other text takes the fallback row.
#pragma once

#include <span>
#include <string_view>

namespace listar {

struct FontRow {
    std::u16string_view keyword;  // empty for the fallback row
    std::u16string_view fontName; // empty for the probe row
    bool bold;
    bool printsProbe; // prints kProbeLine instead of changing the font
};

inline constexpr std::u16string_view kProbeLine = u"/(s17.00H";

// The keyword rows in order, then the fallback row last.
std::span<const FontRow> fontTable();
// The row for `keyword`.
const FontRow &findFontRow(std::u16string_view keyword);

} // namespace listar
