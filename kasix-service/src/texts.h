// Texts between HTTP and the driver: UTF-8 (JSON) and UTF-16 (Kasix), and the
// pure readers of the printer's answers. No I/O here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// UTF-8 to UTF-16 and back, by the project's codec (platform/utf.h); the JSON
// parser has already refused invalid UTF-8.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view text);

// Money in hundredths: "0000000150.25" -> 15025; "-5.00" -> -500.
std::optional<int64_t> parseMoney(std::string_view text);
std::string formatMoney(int64_t cents); // 15025 -> "150.25"
// A JSON number of money (price, amount) in hundredths, half away from zero.
int64_t toCents(double value);
// A quantity in thousandths, half away from zero.
int64_t toMilli(double value);
// The amount of one line as the printer computes it: price x quantity rounded
// half away from zero to hundredths.
int64_t lineAmount(int64_t priceCents, int64_t qtyMilli);

// The six status bytes at the start of an answer text (each character taken
// back to its byte through the driver's code page); nothing when shorter.
std::optional<std::array<uint8_t, 6>> statusBytes(std::u16string_view text);

// The printer's answer to "J" after the six status bytes:
// ",mode,receipt,lines,total,paid".
struct PrinterReceiptState {
    int mode = 0; // 0 none, 1 sale, 2 refund
    int64_t receipt = 0;
    int lines = 0;
    int64_t totalCents = 0;
    int64_t paidCents = 0;
};
std::optional<PrinterReceiptState> parseStatusAnswer(std::u16string_view text);

// "NNNNNN,NNNN": the answer to an opening or closing (receipt number, receipts
// today).
std::optional<std::pair<int64_t, int>> parseReceiptNumbers(std::string_view text);
// "NNNN,total": the answer to a sale line (lines so far, running total).
std::optional<std::pair<int, int64_t>> parseLineAnswer(std::string_view text);
// "D,still due" or "R,change": the answer to a payment.
struct PaymentAnswer {
    bool complete = false; // R
    int64_t cents = 0;     // still due, or the change
};
std::optional<PaymentAnswer> parsePaymentAnswer(std::string_view text);

// Comma-separated fields of an answer.
std::vector<std::string> splitFields(std::string_view text);

// A command text with the operator password of an opening ("0" or "U"
// followed by "operator,password,till") replaced by "****", for the journal
// and the log.
std::string maskCommand(std::string_view command);

// 64-bit FNV-1a of a text, as 16 hex digits (the journal's body hash).
std::string bodyHash(std::string_view text);

} // namespace service
