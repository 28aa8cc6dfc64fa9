/*
 * Resolves a font keyword by a linear scan over a constant table whose last row is the default.
 * Lookup cannot fail: findFontRow returns a reference into static storage, valid for the whole
 * run.
 */
#include "listar/font_table.h"

namespace listar {

namespace {

constexpr FontRow kRows[] = {
    {u"Ogromni", u"Draft 8cpi", false, false},
    {u"OgrBold", u"Draft 8cpi", true, false},
    {u"Zdebeleni", u"Draft 10cpi", true, false},
    {u"Elt", u"Draft 12cpi", false, false},
    {u"EltBold", u"Draft 12cpi", true, false},
    {u"Cond15", u"Draft 15cpi", false, false},
    {u"Condensed", u"Draft 17cpi", false, false},
    {u"Cond20", u"Draft 20cpi", false, false},
    {u"CondProba", u"", false, true},
    {u"", u"Draft 10cpi", false, false}, // every other keyword
};

} // namespace

std::span<const FontRow> fontTable() {
    return kRows;
}

const FontRow &findFontRow(std::u16string_view keyword) {
    // With ten rows this is index 9, so the loop compares rows 0 to 8; "elt" matches none and gets
    // plain Draft 10cpi.
    constexpr size_t fallback = std::size(kRows) - 1;
    for (size_t i = 0; i < fallback; ++i) {
        if (kRows[i].keyword == keyword) {
            return kRows[i];
        }
    }
    return kRows[fallback];
}

} // namespace listar
