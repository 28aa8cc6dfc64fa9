// What the printer puts on its paper roll: receipts, cash slips, reports and
// the diagnostic slip, laid out 40 characters wide as UTF-8 lines. Pure
// functions of what they print.
#pragma once

#include "fiscal_state.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu::paper {

inline constexpr size_t kWidth = 40;     // characters on the paper roll
inline constexpr size_t kTextWidth = 36; // longest article, header or message text

using Header = std::array<std::string, 6>; // code page 1251

// The printed name of a payment method (P, N, C, D); null for any other.
const char *methodName(char method);

std::string receiptOpening(const Header &header, Mode mode, std::string_view operatorId,
                           std::string_view till);
std::string saleLine(const ReceiptLine &line);
// A payment into `receipt` (as it is after the payment); `messages` are code
// page 1251 lines separated by LF.
std::string payment(const OpenReceipt &receipt, char method, const Payment &p,
                    std::string_view messages);
std::string receiptClosing(uint32_t number, bool cancelled, const std::string &stamp);
std::string cashSlip(bool out, Money amount, Money drawer, const std::string &stamp);
// The X report, or with `closure` a number the Z report of that closure.
std::string dayReport(const Header &header, const DayTotals &day, std::optional<uint32_t> closure,
                      const std::string &stamp);
// A report from the fiscal memory over `range` (as printed).
std::string memoryReport(const Header &header, bool detailed, const std::string &range,
                         const std::vector<Closure> &closures, const std::string &stamp);
std::string diagnosticSlip(const std::string &firmware, const std::string &serial,
                           uint32_t closures, uint32_t capacity, const std::string &stamp);

} // namespace emu::paper
