// A whole receipt in one request: its fields read from JSON and checked whole
// before anything is sent (every fault names its field), the steps it takes
// on the printer, and where an interrupted receipt stands by the printer's own
// state. Pure code over the driver's types: amounts are exact decimals.
#pragma once

#include <kasix/printer.h>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace service {

// A field of a request that is missing, of the wrong type or out of range.
class FieldError : public std::runtime_error {
public:
    FieldError(std::string field, const std::string &message)
        : std::runtime_error(message), field_(std::move(field)) {}
    const std::string &field() const { return field_; }

private:
    std::string field_;
};

struct ReceiptPayment {
    kasix::PaymentWay way = kasix::PaymentWay::Cash;
    kasix::Money amount;
};

struct ReceiptRequest {
    bool refund = false;
    std::vector<kasix::SaleLine> lines;
    std::vector<ReceiptPayment> payments; // empty: the rest in cash
    std::string message1, message2;
};

// Throws FieldError for the first key of `obj` not in `known` (named with the
// prefix `where`, such as "lines[2].").
void onlyFields(const nlohmann::json &obj, const std::string &where,
                std::initializer_list<const char *> known);

// Money of a request: a JSON number (read from its text, exactly), rounded
// half away from zero to the cent as the printer rounds, within [lo, hi].
kasix::Money moneyField(const nlohmann::json &v, const std::string &field, kasix::Money lo,
                        kasix::Money hi);

// A way of payment by its name ("cash", "card", "cheque", "voucher"), and
// the name of one.
kasix::PaymentWay wayField(const nlohmann::json &v, const std::string &field);
const char *wayName(kasix::PaymentWay w);

// The tax group of a line: "tax_group" (А, Б, В or A, B, V) or "tax_rate".
kasix::TaxGroup taxGroupField(const nlohmann::json &line, const std::string &where);

// Reads a receipt body (parsed with parseJson) and checks it whole: every
// text and number against the printer's fields (`printer` knows its code
// page), the payments against the total (only cash may pay more than is
// still owed, the change; nothing may be paid once the total is reached; a
// refund gives no change), the total within the printer's largest amount.
// Throws FieldError.
ReceiptRequest parseReceipt(const nlohmann::json &body, const kasix::Printer &printer);

// The receipt's total as the printer will compute it.
kasix::Money expectedTotal(const ReceiptRequest &r);

enum class StepKind { Open, Line, Pay, PayRest, Close };
struct Step {
    StepKind kind;
    size_t item = 0; // the line or the payment
};
// open, one step per line, the payments (or one "rest in cash"), close.
std::vector<Step> planSteps(const ReceiptRequest &r);
std::string stepName(const Step &s);

// Where an interrupted receipt stands, from the printer's state.
enum class Standing {
    Closed,     // the receipt was closed: done
    NotOnPaper, // the printer has no trace of it: start again from the opening
    ContinueAt, // open on the printer: continue at `next`
    InDoubt,    // the printer's state does not tell
    Foreign,    // another receipt is open on the printer
};
struct Resumption {
    Standing standing;
    size_t next = 0;
    std::string why;
};
// `base` is the printer's last receipt number before the opening was sent;
// `confirmedLines` the lines the journal holds as confirmed.
Resumption whereItStands(const ReceiptRequest &r, int64_t base, int confirmedLines,
                         const kasix::OpenReceipt &s);

} // namespace service
