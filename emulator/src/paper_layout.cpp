/*
 * Builds the printed text of receipts, cash slips and reports as UTF-8 lines ending in LF, and
 * returns it without printing or storing anything. A receipt is assembled from several calls: the
 * opening, then sale lines and payments, then the closing; the slips and reports come out whole
 * from one call. The line layout rests on row() and centred(), which measure text in characters
 * through width(). Header, article and message texts arrive in code page 1251 and pass through
 * printable() first, while operator, till, range and stamp are put in as given.
 */
#include "paper_layout.h"

namespace emu::paper {
namespace {

// Indexed by tax group, so the order must match that of the sales and storno arrays. The letters
// are Cyrillic and take two bytes each in UTF-8, one reason why lengths are measured with width().
const char *const kGroupLetter[kGroups] = {"А", "Б", "В"};

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "АБ" is four bytes but has
// width 2. With size() instead, Cyrillic text would get too little padding and the right column
// would shift.
size_t width(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8) {
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

// Puts `left` at the left edge and `right` at the right one. Texts of 6 and 5 characters get 29
// blanks between them; when both together fill 40 or more, one blank still separates them and the
// line runs past the paper width.
std::string row(const std::string &left, const std::string &right) {
    size_t used = width(left) + width(right);
    std::string pad(used < kWidth ? kWidth - used : 1, ' ');
    return left + pad + right + "\n";
}

// Only leading blanks are added: "STORNO SMETKA" has 13 characters and gets (40 - 13) / 2 = 13. A
// text of 40 characters or more starts at the left edge.
std::string centred(const std::string &s) {
    size_t w = width(s);
    return std::string(w < kWidth ? (kWidth - w) / 2 : 0, ' ') + s + "\n";
}

const std::string kRule = std::string(kWidth, '-') + "\n";

// Printable form of a code page 1251 text: control characters become blanks.
std::string printable(std::string_view cp) {
    std::string clean(cp);
    // An LF inside a text would otherwise break the line and spoil the layout. The replacement is
    // done on code page 1251, where one byte is one character.
    for (char &c : clean) {
        if (static_cast<uint8_t>(c) < 0x20) {
            c = ' ';
        }
    }
    return cp1251ToUtf8(clean);
}

std::string headerText(const Header &header) {
    std::string out;
    for (const auto &h : header) {
        // An unused header line takes no space on the paper, not even an empty line.
        if (!h.empty()) {
            out += centred(printable(h));
        }
    }
    return out;
}

// The totals block of the day reports.
std::string dayTotalsText(const Header &header, const char *title, const DayTotals &d) {
    std::string out = headerText(header);
    out += kRule;
    out += centred(title);
    out += kRule;
    for (size_t g = 0; g < kGroups; ++g) {
        out += row(std::string("PROMET ") + kGroupLetter[g], moneyText(d.sales[g]));
    }
    out += row("VKUPEN PROMET", moneyText(sum(d.sales)));
    for (size_t g = 0; g < kGroups; ++g) {
        out += row(std::string("STORNO ") + kGroupLetter[g], moneyText(d.storno[g]));
    }
    out += row("VKUPNO STORNO", moneyText(sum(d.storno)));
    out += row("FISKALNI SMETKI", std::to_string(d.receipts));
    out += row("STORNO SMETKI", std::to_string(d.stornoReceipts));
    out += row("SLUZBENO VNESENI", moneyText(d.cashIn));
    out += row("SLUZBENO IZVADENI", moneyText(d.cashOut));
    return out;
}

} // namespace

// payment() makes a std::string of this result, so a method letter must be known to be one of the
// four before it gets there; null is for checking that.
const char *methodName(char m) {
    switch (m) {
    case 'P':
        return "GOTOVINA";
    case 'N':
        return "KARTICKA";
    case 'C':
        return "CEK";
    case 'D':
        return "VAUCER";
    default:
        return nullptr;
    }
}

std::string receiptOpening(const Header &header, Mode mode, std::string_view operatorId,
                           std::string_view till) {
    std::string out = headerText(header);
    out += kRule;
    out += centred(mode == Mode::Sale ? "FISKALNA SMETKA" : "STORNO SMETKA");
    out += row("Operator " + std::string(operatorId), "Kasa " + std::string(till));
    out += kRule;
    return out;
}

// The last text shares its line with the amount unless there is a quantity. With both texts and a
// quantity the article takes three lines: text1, text2, then quantity x price with the amount and
// group letter at the right.
std::string saleLine(const ReceiptLine &l) {
    std::string out;
    if (!l.text2.empty()) {
        out += printable(l.text1) + "\n";
    }
    std::string last = printable(l.text2.empty() ? l.text1 : l.text2);
    if (l.hasQty) {
        out += last + "\n";
        last = "  " + quantityText(l.qtyMilli) + " x " + moneyText(l.price);
    }
    out += row(last, moneyText(l.amount) + " " + kGroupLetter[l.group]);
    return out;
}

std::string payment(const OpenReceipt &r, char method, const Payment &p,
                    std::string_view messages) {
    std::string out;
    // A receipt can be paid in several parts; the total and its split by tax group are printed
    // only above the first.
    if (p.first) {
        out += kRule;
        out += row("VKUPNO", moneyText(r.total));
        for (size_t g = 0; g < kGroups; ++g) {
            Money s = 0;
            for (const auto &l : r.lines) {
                s += l.group == g ? l.amount : 0;
            }
            // Groups without lines, or whose amounts cancel out, are left out of the split.
            if (s != 0) {
                out += row(std::string("  DDV ") + kGroupLetter[g], moneyText(s));
            }
        }
    }
    out += row(methodName(method), moneyText(p.amount));
    if (p.change > 0) {
        out += row("VRATENO", moneyText(p.change));
    }
    // Each message is cut while still in code page 1251, so kTextWidth bytes are exactly 36
    // characters; cutting after the conversion could split a UTF-8 character. Empty pieces, such
    // as the one after a final LF, print nothing.
    for (auto m : split(messages, '\n')) {
        if (!m.empty()) {
            out += centred(printable(m.substr(0, kTextWidth)));
        }
    }
    return out;
}

std::string receiptClosing(uint32_t number, bool cancelled, const std::string &stamp) {
    std::string out = kRule;
    out += row(std::string(cancelled ? "PONISTENA " : "") + "SMETKA BR. " + zeroPadded(number, 6),
               stamp);
    out += centred("FISKALEN ISECOK");
    out += "\n\n";
    return out;
}

// `out` is the direction here and the text grows in `p`. The minus sign is added as text, so the
// amount comes in without a sign in both directions.
std::string cashSlip(bool out, Money amount, Money drawer, const std::string &stamp) {
    std::string p = kRule;
    p += centred(out ? "SLUZBENO IZVADENI PARI" : "SLUZBENO VNESENI PARI");
    p += row("IZNOS", (out ? "-" : "") + moneyText(amount));
    p += row("VO KASA", moneyText(drawer));
    p += row("", stamp);
    p += kRule + "\n";
    return p;
}

// The totals block is the same for X and Z; `closure` alone decides the title and whether the
// record number is printed.
std::string dayReport(const Header &header, const DayTotals &day, std::optional<uint32_t> closure,
                      const std::string &stamp) {
    std::string out =
        dayTotalsText(header, closure ? "DNEVEN IZVESTAJ Z" : "DNEVEN IZVESTAJ X", day);
    if (closure) {
        out += row("ZAPIS VO FISK. MEMORIJA BR.", zeroPadded(*closure, 4));
    }
    out += row("", stamp);
    out += kRule + "\n";
    return out;
}

// Both forms end with the totals over the whole list; the detailed one prints every closure before
// them. An empty list gives a notice in place of the totals.
std::string memoryReport(const Header &header, bool detailed, const std::string &range,
                         const std::vector<Closure> &list, const std::string &stamp) {
    std::string out = headerText(header);
    out += kRule;
    out += centred(detailed ? "DETALEN IZVESTAJ OD FISK. MEMORIJA"
                            : "SKRATEN IZVESTAJ OD FISK. MEMORIJA");
    out += centred(range);
    out += kRule;
    for (const auto &c : list) {
        if (detailed) {
            out += row("ZAPIS " + zeroPadded(c.number, 4), formatDateTime(fromSeconds(c.time)));
            for (size_t g = 0; g < kGroups; ++g) {
                out +=
                    row(std::string("  PROMET ") + kGroupLetter[g], moneyText(c.totals.sales[g]));
            }
            for (size_t g = 0; g < kGroups; ++g) {
                out +=
                    row(std::string("  STORNO ") + kGroupLetter[g], moneyText(c.totals.storno[g]));
            }
            out += row("  SMETKI", std::to_string(c.totals.receipts + c.totals.stornoReceipts));
        }
    }
    if (list.empty()) {
        out += centred("NEMA ZAPISI");
    } else {
        const DayTotals t = salesOf(list);
        out += row("ZAPISI", std::to_string(list.size()));
        for (size_t g = 0; g < kGroups; ++g) {
            out += row(std::string("PROMET ") + kGroupLetter[g], moneyText(t.sales[g]));
        }
        out += row("VKUPEN PROMET", moneyText(sum(t.sales)));
        for (size_t g = 0; g < kGroups; ++g) {
            out += row(std::string("STORNO ") + kGroupLetter[g], moneyText(t.storno[g]));
        }
        out += row("VKUPNO STORNO", moneyText(sum(t.storno)));
        out += row("SMETKI", std::to_string(t.receipts + t.stornoReceipts));
    }
    out += row("", stamp);
    out += kRule + "\n";
    return out;
}

std::string diagnosticSlip(const std::string &firmware, const std::string &serial,
                           uint32_t closures, uint32_t capacity, const std::string &stamp) {
    std::string out = kRule;
    out += centred("DIJAGNOSTIKA");
    out += row("FIRMWARE", firmware);
    out += row("SERISKI BROJ", serial);
    out += row("FISK. ZAPISI", std::to_string(closures) + "/" + std::to_string(capacity));
    out += row("", stamp);
    out += kRule + "\n";
    return out;
}

} // namespace emu::paper
