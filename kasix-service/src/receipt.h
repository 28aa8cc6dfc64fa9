// A whole receipt in one request: its fields read from JSON (every fault
// names its field), the steps it takes on the printer, and the reading of the
// printer's state that tells where an interrupted receipt stands. Pure code.
#pragma once

#include "texts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

struct ReceiptLine {
    std::string text;
    double quantity = 1;
    double price = 0;
    double taxRate = 18; // the driver chooses the group from it
    bool domestic = false;
};

struct ReceiptPayment {
    char way = 'P'; // P cash, N card, C cheque, D voucher
    double amount = 0;
};

struct ReceiptRequest {
    bool refund = false;
    std::vector<ReceiptLine> lines;
    std::vector<ReceiptPayment> payments; // empty: the rest in cash
    std::string message1, message2;
};

// Throws FieldError for the first key of `obj` not in `known` (named with the
// prefix `where`, such as "lines[2].").
void onlyFields(const nlohmann::json &obj, const std::string &where,
                std::initializer_list<const char *> known);

// Reads a receipt body; throws FieldError.
ReceiptRequest parseReceipt(const nlohmann::json &body);

// The receipt's total as the printer will compute it, in hundredths.
int64_t expectedTotal(const ReceiptRequest &r);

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
                         const PrinterReceiptState &s);

} // namespace service
