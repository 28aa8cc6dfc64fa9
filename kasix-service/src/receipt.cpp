/*
 * Checks a receipt request in JSON, turns it into a fixed list of printer steps, and works out
 * where an interrupted receipt has to go on. parseReceipt throws FieldError at the first problem,
 * naming the field by its path, and otherwise returns a request whose amounts fit together.
 * planSteps lays that request out as steps, and whereItStands compares it with what the printer
 * reports and answers with an index into the same list. The two must therefore keep the same step
 * order. No printer command is sent from here.
 */
#include "receipt.h"

#include "json_input.h"

#include <kasix/protocol.h>

namespace service {
namespace {

using kasix::Money;
using kasix::OpenReceipt;
using kasix::Quantity;
using nlohmann::json;

// Bounds each price and payment, and also the running total of the lines.
constexpr Money kMaxAmount = Money::fromMinor(kasix::protocol::kMaxAmountMinor);

// A key holding null counts as present and is left to the caller's type check. With `required` the
// result is never a null pointer, which is why callers dereference it directly. The pointer refers
// into obj and must not outlive it.
const json *member(const json &obj, const std::string &where, const char *key, bool required) {
    if (!obj.contains(key)) {
        if (required) {
            throw FieldError(where + key, "is required");
        }
        return nullptr;
    }
    return &obj.at(key);
}

// A decimal field: a JSON number read from its text, rounded half away from
// zero to the field's scale (as the printer rounds), within [lo, hi].
template <typename D>
D decimalField(const json &v, const std::string &field, D lo, D hi) {
    const auto text = numberText(v);
    if (!text) {
        throw FieldError(field, std::string("must be a number, not ") + typeName(v));
    }
    kasix::DecimalError error{};
    const auto d = D::parse(*text, kasix::Rounding::HalfAwayFromZero, &error);
    // The bounds apply to the rounded value, so a tiny positive quantity that rounds to zero is
    // refused as below the smallest unit.
    if (!d || *d < lo || *d > hi) {
        throw FieldError(field, "must lie between " + lo.text() + " and " + hi.text());
    }
    return *d;
}

// A missing field and an empty string both come back as "", so a caller that requires the field
// has to test for the key itself, as parseReceipt does for a line's text.
std::string text(const json &obj, const std::string &where, const char *key) {
    const json *v = member(obj, where, key, false);
    if (v == nullptr) {
        return {};
    }
    if (!v->is_string()) {
        throw FieldError(where + key, std::string("must be a string, not ") + typeName(*v));
    }
    return v->get<std::string>();
}

// Passes a finding of the driver's own check on as a FieldError, with the request's path put
// before the driver's field name.
void fieldProblem(const std::optional<kasix::FieldProblem> &p, const std::string &where) {
    if (p) {
        throw FieldError(where + p->field, p->problem);
    }
}

} // namespace

// The ways of payment by their names in requests and answers.
namespace {
// Read in both directions, by wayField and wayName, so a new way of payment needs one row here and
// its name in wayField's error text.
constexpr std::pair<const char *, kasix::PaymentWay> kWays[] = {
    {"cash", kasix::PaymentWay::Cash},
    {"card", kasix::PaymentWay::Card},
    {"cheque", kasix::PaymentWay::Cheque},
    {"voucher", kasix::PaymentWay::Voucher},
};
} // namespace

// The match is exact and case-sensitive; a value that is not a string ends in the same error as an
// unknown name.
kasix::PaymentWay wayField(const json &v, const std::string &field) {
    for (const auto &[name, way] : kWays) {
        if (v.is_string() && v.get<std::string>() == name) {
            return way;
        }
    }
    throw FieldError(field, "must be \"cash\", \"card\", \"cheque\" or \"voucher\"");
}

const char *wayName(kasix::PaymentWay w) {
    for (const auto &[name, way] : kWays) {
        if (way == w) {
            return name;
        }
    }
    return "cash";
}

// Unknown keys are refused instead of ignored, so a misspelled optional field such as "quantitty"
// cannot quietly leave the default in force. obj must be an object, because only object iterators
// have keys.
void onlyFields(const json &obj, const std::string &where,
                std::initializer_list<const char *> known) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const char *k : known) {
            ok = ok || it.key() == k;
        }
        if (!ok) {
            throw FieldError(where + it.key(), "is not a field of this request");
        }
    }
}

Money moneyField(const json &v, const std::string &field, Money lo, Money hi) {
    return decimalField(v, field, lo, hi);
}

kasix::TaxGroup taxGroupField(const json &l, const std::string &where) {
    if (l.contains("tax_rate") && l.contains("tax_group")) {
        throw FieldError(where + "tax_group", "cannot stand together with tax_rate");
    }
    if (l.contains("tax_group")) {
        const json &g = l.at("tax_group");
        const std::string s = g.is_string() ? g.get<std::string>() : std::string();
        // The first spelling in each pair is Cyrillic, the second Latin. Cyrillic В and Latin B
        // look alike but choose different groups: the Latin letter means Б, and Latin V stands for
        // В. A value that is not a string became "" above and reaches the error.
        if (s == "А" || s == "A") {
            return kasix::TaxGroup::A;
        }
        if (s == "Б" || s == "B") {
            return kasix::TaxGroup::B;
        }
        if (s == "В" || s == "V") {
            return kasix::TaxGroup::V;
        }
        throw FieldError(where + "tax_group",
                         "must be one of \"А\", \"Б\", \"В\" (or \"A\", \"B\", \"V\")");
    }
    const json *rate = member(l, where, "tax_rate", true);
    // The group follows the rate by the driver's rule (below 0.001 % В, from
    // 15 % А, Б between); the rate is read down to thousandths, which keeps
    // that rule exact.
    const auto text = numberText(*rate);
    // Rounding down keeps 14.9996 at 14.999, below the 15 % limit, where rounding to nearest would
    // lift it to 15.000 and into group А. A slightly negative rate goes down to -0.001 and is
    // refused instead of becoming zero.
    const auto r = text ? kasix::Percent::parse(*text, kasix::Rounding::TowardNegative)
                        : std::optional<kasix::Percent>();
    if (!r || *r < kasix::Percent() || *r > kasix::Percent::fromUnits(100)) {
        throw FieldError(where + "tax_rate", "must be a number from 0 to 100");
    }
    return kasix::taxGroupForRate(*r);
}

// Validates in dependency order: the kind and the line total must be known before the payments can
// be judged. The printer object is used only for its check calls.
ReceiptRequest parseReceipt(const json &body, const kasix::Printer &printer) {
    if (!body.is_object()) {
        throw FieldError("(body)", "must be a JSON object");
    }
    onlyFields(body, "", {"kind", "operator", "till", "lines", "payments", "message1", "message2"});
    ReceiptRequest r;
    if (const json *k = member(body, "", "kind", false)) {
        if (!k->is_string() || (*k != "sale" && *k != "refund")) {
            throw FieldError("kind", "must be \"sale\" or \"refund\"");
        }
        r.refund = *k == "refund";
    }
    // The driver's opening command always carries operator 1 and till 1.
    for (const char *key : {"operator", "till"}) {
        if (const json *v = member(body, "", key, false)) {
            // The value must be a JSON integer, so 1.0 is refused as well.
            if (!v->is_number_integer() || v->get<long long>() != 1) {
                throw FieldError(key, "must be 1: the driver opens every receipt as operator 1 "
                                      "on till 1");
            }
        }
    }
    const json *lines = member(body, "", "lines", true);
    if (!lines->is_array() || lines->empty() || lines->size() > 500) {
        throw FieldError("lines", "must be an array of 1 to 500 article lines");
    }
    Money total;
    for (size_t i = 0; i < lines->size(); ++i) {
        const std::string where = "lines[" + std::to_string(i) + "].";
        const json &l = (*lines)[i];
        if (!l.is_object()) {
            // Cuts the trailing dot off the prefix, so the error names "lines[0]" and not
            // "lines[0].".
            throw FieldError(where.substr(0, where.size() - 1), "must be an object");
        }
        onlyFields(l, where, {"text", "quantity", "price", "tax_rate", "tax_group", "domestic"});
        kasix::SaleLine line;
        if (!l.contains("text")) {
            throw FieldError(where + "text", "is required");
        }
        line.text = text(l, where, "text");
        if (const json *q = member(l, where, "quantity", false)) {
            line.quantity = decimalField(*q, where + "quantity", Quantity::fromMinor(1),
                                         Quantity::fromMinor(kasix::protocol::kMaxQuantityMinor));
        }
        line.price =
            decimalField(*member(l, where, "price", true), where + "price", Money(), kMaxAmount);
        line.group = taxGroupField(l, where);
        if (const json *d = member(l, where, "domestic", false)) {
            if (!d->is_boolean()) {
                throw FieldError(where + "domestic", "must be true or false");
            }
            line.domestic = d->get<bool>();
        }
        // Runs once the line is complete, so the driver judges text, quantity, price and group
        // together, and before the line's amount is computed.
        fieldProblem(printer.check(line), where);
        total += *kasix::lineAmount(line.price, line.quantity);
        // Testing after each line makes the error name the line that crossed the limit, and the
        // sum never grows more than one line past it.
        if (total > kMaxAmount) {
            throw FieldError(where + "price", "makes the receipt's total more than the printer's "
                                              "largest amount " +
                                                  kMaxAmount.text());
        }
        r.lines.push_back(std::move(line));
    }
    // A missing list and an empty one mean the same: r.payments stays empty and planSteps pays the
    // rest in cash.
    if (const json *ps = member(body, "", "payments", false)) {
        if (!ps->is_array() || ps->size() > 10) {
            throw FieldError("payments", "must be an array of at most 10 payments");
        }
        Money paid;
        for (size_t i = 0; i < ps->size(); ++i) {
            const std::string where = "payments[" + std::to_string(i) + "].";
            const json &p = (*ps)[i];
            if (!p.is_object()) {
                throw FieldError(where.substr(0, where.size() - 1), "must be an object");
            }
            onlyFields(p, where, {"way", "amount"});
            ReceiptPayment pay;
            pay.way = wayField(*member(p, where, "way", true), where + "way");
            pay.amount = decimalField(*member(p, where, "amount", true), where + "amount",
                                      Money::fromMinor(1), kMaxAmount);
            // Nothing may be paid once the total is reached; only cash may pay
            // more than is still owed (the printer gives change), and a
            // refund gives none.
            const Money due = total - paid;
            // With a total of 10.00, a card payment of 4.00 leaves 6.00 due. A card payment of
            // 7.00 is then refused, while 10.00 in cash passes on a sale and brings paid to 14.00.
            // Any further payment finds -4.00 due and is refused here.
            if (due <= Money()) {
                throw FieldError(where.substr(0, where.size() - 1),
                                 "comes after the total " + total.text() + " is paid");
            }
            if (pay.amount > due && (pay.way != kasix::PaymentWay::Cash || r.refund)) {
                throw FieldError(
                    where + "amount",
                    "is more than the " + due.text() + " still owed" +
                        (r.refund ? " (a refund gives no change)" : "; only cash may pay more"));
            }
            paid += pay.amount;
            r.payments.push_back(pay);
        }
        // A list that is given must cover the whole total; the service does not add a cash
        // remainder to it.
        if (!r.payments.empty() && paid < total) {
            throw FieldError("payments", "pay " + paid.text() + " of a total of " + total.text());
        }
    }
    r.message1 = text(body, "", "message1");
    r.message2 = text(body, "", "message2");
    // The messages travel in a Payment only so that the driver's check can judge them; the empty
    // prefix reports them as top-level fields.
    kasix::Payment messages;
    messages.message1 = r.message1;
    messages.message2 = r.message2;
    fieldProblem(printer.check(messages), "");
    return r;
}

// Adds the lines up exactly as parseReceipt does, so both reach the same total. lineAmount's
// result is dereferenced directly, so pass only requests that parseReceipt has accepted.
Money expectedTotal(const ReceiptRequest &r) {
    Money total;
    for (const auto &l : r.lines) {
        total += *kasix::lineAmount(l.price, l.quantity);
    }
    return total;
}

std::vector<Step> planSteps(const ReceiptRequest &r) {
    std::vector<Step> out;
    out.push_back({StepKind::Open, 0});
    for (size_t i = 0; i < r.lines.size(); ++i) {
        out.push_back({StepKind::Line, i});
    }
    if (r.payments.empty()) {
        out.push_back({StepKind::PayRest, 0});
    }
    for (size_t i = 0; i < r.payments.size(); ++i) {
        out.push_back({StepKind::Pay, i});
    }
    out.push_back({StepKind::Close, 0});
    return out;
}

std::string stepName(const Step &s) {
    switch (s.kind) {
    case StepKind::Open:
        return "open";
    case StepKind::Line:
        return "line " + std::to_string(s.item + 1);
    case StepKind::Pay:
        return "payment " + std::to_string(s.item + 1);
    case StepKind::PayRest:
        return "payment (the rest in cash)";
    case StepKind::Close:
        return "close";
    }
    return "?";
}

// `base` is the number of the printer's last receipt before this one, so this receipt must be base
// + 1. The answer rests on the printer's report; the journal's confirmed lines serve only as a
// lower bound.
Resumption whereItStands(const ReceiptRequest &r, int64_t base, int confirmedLines,
                         const OpenReceipt &s) {
    const int64_t ours = base + 1;
    const size_t n = r.lines.size();
    const size_t firstPay = 1 + n;
    // The 1 stands for the PayRest step. With three lines and no payments, firstPay is 4 and close
    // is 5, as in planSteps.
    const size_t close = firstPay + (r.payments.empty() ? 1 : r.payments.size());
    // With base 41 and nothing open, number 42 means this receipt was closed, and the index lies
    // past the last step. Number 41 means it never came to be, so it starts at step 0. Any other
    // number leaves its fate unknown.
    if (s.mode == OpenReceipt::Mode::None) {
        if (s.number == ours) {
            return {Standing::Closed, close + 1, "the printer's last receipt is this one"};
        }
        if (s.number == base) {
            return {Standing::NotOnPaper, 0, "no receipt is open and none was closed since"};
        }
        return {Standing::InDoubt, 0,
                "the printer's last receipt is " + std::to_string(s.number) + ", expected " +
                    std::to_string(base) + " or " + std::to_string(ours)};
    }
    const auto mode = r.refund ? OpenReceipt::Mode::Refund : OpenReceipt::Mode::Sale;
    // Kind and number must both match before any line or payment is compared; otherwise the open
    // receipt is another one and must not be continued.
    if (s.mode != mode || s.number != ours) {
        return {Standing::Foreign, 0,
                "the printer has receipt " + std::to_string(s.number) +
                    (s.mode == OpenReceipt::Mode::Refund ? " (refund)" : " (sale)") +
                    " open, this one would be " + std::to_string(ours) +
                    (r.refund ? " (refund)" : " (sale)")};
    }
    // The printer may hold more lines than were confirmed, when a line was printed but its answer
    // was lost. Fewer than confirmed, or more than requested, contradicts the journal.
    if (s.lines < confirmedLines || static_cast<size_t>(s.lines) > n) {
        return {Standing::InDoubt, 0,
                "the open receipt has " + std::to_string(s.lines) + " lines, the journal " +
                    std::to_string(confirmedLines) + " of " + std::to_string(n)};
    }
    // Three lines on the printer give index 4, the step of the fourth line, so none is printed
    // twice. With all lines there, the index equals firstPay.
    if (s.paid == Money()) {
        return {Standing::ContinueAt, 1 + static_cast<size_t>(s.lines), ""};
    }
    if (static_cast<size_t>(s.lines) != n) {
        return {Standing::InDoubt, 0, "a payment stands on a receipt with lines missing"};
    }
    // Has to come before the search below, which finds no match for a request without a payments
    // list or once every payment has been made.
    if (s.paid >= s.total) {
        return {Standing::ContinueAt, close, ""};
    }
    // Looks for the payment before which the sums agree. With payments of 4.00 and 6.00 and 4.00
    // held by the printer, the sums tried are 0.00 and 4.00, so it goes on at firstPay + 1. If the
    // printer held 5.00, no sum would match and the receipt would be in doubt.
    Money paid;
    for (size_t j = 0; j < r.payments.size(); ++j) {
        if (paid == s.paid) {
            return {Standing::ContinueAt, firstPay + j, ""};
        }
        paid += r.payments[j].amount;
    }
    return {Standing::InDoubt, 0,
            "the printer holds a payment of " + s.paid.text() +
                " that matches no sum of this receipt's payments"};
}

} // namespace service
