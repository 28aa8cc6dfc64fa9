#include "receipt.h"

#include <cmath>

namespace service {
namespace {

using nlohmann::json;

const json *member(const json &obj, const std::string &where, const char *key, bool required) {
    if (!obj.contains(key)) {
        if (required) {
            throw FieldError(where + key, "is required");
        }
        return nullptr;
    }
    return &obj.at(key);
}

double number(const json &obj, const std::string &where, const char *key, bool required,
              double fallback, double lo, double hi) {
    const json *v = member(obj, where, key, required);
    if (v == nullptr) {
        return fallback;
    }
    if (!v->is_number()) {
        throw FieldError(where + key, "must be a number");
    }
    double d = v->get<double>();
    if (!std::isfinite(d) || d < lo || d > hi) {
        throw FieldError(where + key, "must lie between " + formatMoney(toCents(lo)) + " and " +
                                          formatMoney(toCents(hi)));
    }
    return d;
}

std::string text(const json &obj, const std::string &where, const char *key, size_t maxChars) {
    const json *v = member(obj, where, key, false);
    if (v == nullptr) {
        return {};
    }
    if (!v->is_string()) {
        throw FieldError(where + key, "must be a string");
    }
    std::string s = v->get<std::string>();
    if (toUtf16(s).size() > maxChars) {
        throw FieldError(where + key,
                         "must have at most " + std::to_string(maxChars) + " characters");
    }
    return s;
}

// The tax group as a letter: А, Б, В (Cyrillic) or A, B, V (Latin), and the
// percentage the driver maps to it.
double rateOfGroup(const std::string &g, const std::string &field) {
    if (g == "А" || g == "A") {
        return 18;
    }
    if (g == "Б" || g == "B") {
        return 5;
    }
    if (g == "В" || g == "V") {
        return 0;
    }
    throw FieldError(field, "must be one of \"А\", \"Б\", \"В\" (or \"A\", \"B\", \"V\")");
}

char way(const std::string &w, const std::string &field) {
    if (w == "cash") {
        return 'P';
    }
    if (w == "card") {
        return 'N';
    }
    if (w == "cheque") {
        return 'C';
    }
    if (w == "voucher") {
        return 'D';
    }
    throw FieldError(field, "must be \"cash\", \"card\", \"cheque\" or \"voucher\"");
}

constexpr double kMaxAmount = 99999999.99;

} // namespace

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

ReceiptRequest parseReceipt(const json &body) {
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
    int64_t total = 0;
    for (size_t i = 0; i < lines->size(); ++i) {
        const std::string where = "lines[" + std::to_string(i) + "].";
        const json &l = (*lines)[i];
        if (!l.is_object()) {
            throw FieldError(where.substr(0, where.size() - 1), "must be an object");
        }
        onlyFields(l, where, {"text", "quantity", "price", "tax_rate", "tax_group", "domestic"});
        ReceiptLine line;
        if (!l.contains("text")) {
            throw FieldError(where + "text", "is required");
        }
        line.text = text(l, where, "text", 50);
        line.quantity = number(l, where, "quantity", false, 1, 0.001, 99999.999);
        line.price = number(l, where, "price", true, 0, 0, kMaxAmount);
        if (l.contains("tax_rate") && l.contains("tax_group")) {
            throw FieldError(where + "tax_group", "cannot stand together with tax_rate");
        }
        if (l.contains("tax_group")) {
            const json &g = l.at("tax_group");
            if (!g.is_string()) {
                throw FieldError(where + "tax_group", "must be a string");
            }
            line.taxRate = rateOfGroup(g.get<std::string>(), where + "tax_group");
        } else {
            line.taxRate = number(l, where, "tax_rate", true, 0, 0, 100);
        }
        if (const json *d = member(l, where, "domestic", false)) {
            if (!d->is_boolean()) {
                throw FieldError(where + "domestic", "must be true or false");
            }
            line.domestic = d->get<bool>();
        }
        total += lineAmount(toCents(line.price), toMilli(line.quantity));
        if (total > toCents(kMaxAmount)) {
            throw FieldError(where + "price", "makes the receipt's total too large");
        }
        r.lines.push_back(std::move(line));
    }
    if (const json *ps = member(body, "", "payments", false)) {
        if (!ps->is_array() || ps->size() > 10) {
            throw FieldError("payments", "must be an array of at most 10 payments");
        }
        int64_t paid = 0;
        for (size_t i = 0; i < ps->size(); ++i) {
            const std::string where = "payments[" + std::to_string(i) + "].";
            const json &p = (*ps)[i];
            if (!p.is_object()) {
                throw FieldError(where.substr(0, where.size() - 1), "must be an object");
            }
            onlyFields(p, where, {"way", "amount"});
            ReceiptPayment pay;
            const json *w = member(p, where, "way", true);
            if (!w->is_string()) {
                throw FieldError(where + "way", "must be a string");
            }
            pay.way = way(w->get<std::string>(), where + "way");
            pay.amount = number(p, where, "amount", true, 0, 0.01, kMaxAmount);
            paid += toCents(pay.amount);
            r.payments.push_back(pay);
        }
        if (!r.payments.empty() && paid < total) {
            throw FieldError("payments",
                             "pay " + formatMoney(paid) + " of a total of " + formatMoney(total));
        }
    }
    r.message1 = text(body, "", "message1", 25);
    r.message2 = text(body, "", "message2", 25);
    return r;
}

int64_t expectedTotal(const ReceiptRequest &r) {
    int64_t total = 0;
    for (const auto &l : r.lines) {
        total += lineAmount(toCents(l.price), toMilli(l.quantity));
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

Resumption whereItStands(const ReceiptRequest &r, int64_t base, int confirmedLines,
                         const PrinterReceiptState &s) {
    const int64_t ours = base + 1;
    const size_t n = r.lines.size();
    const size_t firstPay = 1 + n;
    const size_t close = firstPay + (r.payments.empty() ? 1 : r.payments.size());
    if (s.mode == 0) {
        if (s.receipt == ours) {
            return {Standing::Closed, close + 1, "the printer's last receipt is this one"};
        }
        if (s.receipt == base) {
            return {Standing::NotOnPaper, 0, "no receipt is open and none was closed since"};
        }
        return {Standing::InDoubt, 0,
                "the printer's last receipt is " + std::to_string(s.receipt) + ", expected " +
                    std::to_string(base) + " or " + std::to_string(ours)};
    }
    if (s.mode != (r.refund ? 2 : 1) || s.receipt != ours) {
        return {Standing::Foreign, 0,
                "the printer has receipt " + std::to_string(s.receipt) +
                    (s.mode == 2 ? " (refund)" : " (sale)") + " open, this one would be " +
                    std::to_string(ours) + (r.refund ? " (refund)" : " (sale)")};
    }
    if (s.lines < confirmedLines || static_cast<size_t>(s.lines) > n) {
        return {Standing::InDoubt, 0,
                "the open receipt has " + std::to_string(s.lines) + " lines, the journal " +
                    std::to_string(confirmedLines) + " of " + std::to_string(n)};
    }
    if (s.paidCents == 0) {
        return {Standing::ContinueAt, 1 + static_cast<size_t>(s.lines), ""};
    }
    if (static_cast<size_t>(s.lines) != n) {
        return {Standing::InDoubt, 0, "a payment stands on a receipt with lines missing"};
    }
    if (s.paidCents >= s.totalCents) {
        return {Standing::ContinueAt, close, ""};
    }
    int64_t paid = 0;
    for (size_t j = 0; j < r.payments.size(); ++j) {
        if (paid == s.paidCents) {
            return {Standing::ContinueAt, firstPay + j, ""};
        }
        paid += toCents(r.payments[j].amount);
    }
    return {Standing::InDoubt, 0,
            "the printer holds a payment of " + formatMoney(s.paidCents) +
                " that matches no sum of this receipt's payments"};
}

} // namespace service
