// The printer's answers, decoded: pure functions over the answer's data part
// as the channel reads it (one character per byte, through the code page).
// Each gives nothing when the text is not that command's answer.
#pragma once

#include "kasix/printer.h"

#include <optional>
#include <string_view>

namespace codepage {
class CodePage;
}

namespace kasix::odgovori {

// The six status bytes at the start of a text; nothing when it is shorter or
// a character stands for no byte of the code page.
std::optional<protocol::StatusBytes> StatusniBajti(std::u16string_view text,
                                                   const codepage::CodePage &page);

// "J": the six status bytes, then ",mode,receipt,lines,total,paid".
std::optional<PrinterStatus> Status(std::u16string_view text, const codepage::CodePage &page);
// "0", "U", "8", "V": "NNNNNN,NNNN".
std::optional<ReceiptNumbers> BroeviNaSmetka(std::u16string_view text);
// "1": "NNNN,total".
std::optional<LineRegistered> Red(std::u16string_view text);
// "5": "D,still due" or "R,change".
std::optional<PaymentTaken> Plakanje(std::u16string_view text);
// "F": "P,drawer,cash in,cash out".
std::optional<CashMoved> Pari(std::u16string_view text);
// "+", and every answer that is just the printer's "P".
std::optional<Nothing> Potvrda(std::u16string_view text);
// "E": "NNNN,total,А,Б,В".
std::optional<DailyReport> DnevenIzvestaj(std::u16string_view text);
// "A": 13-character fields at positions 1, 15, 29, 43, 57 and 71: total, А,
// Б, В, refunds, receipts.
std::optional<DayTotals> DnevniVkupni(std::u16string_view text);
// ">" and "=": "dd-MM-yy HH:MM:SS".
std::optional<DateTime> Casovnik(std::u16string_view text);
// "O", "^", "_", "I": "P,NNNN".
std::optional<MemoryReport> FiskalenIzvestaj(std::u16string_view text);
// "s" with 4 or 11: "А,Б,В"; with 14: "receipts,closures".
std::optional<std::array<Money, 3>> VkupniPoGrupi(std::u16string_view text);
std::optional<std::pair<int64_t, int64_t>> SmetkiIZatvoranja(std::u16string_view text);
// "G": "model,serial,closures,capacity".
std::optional<Diagnostic> Dijagnostika(std::u16string_view text);

// The printer's refusal: "F", or an answer with no data at all.
bool Odbivanje(std::u16string_view text);

} // namespace kasix::odgovori
