#include "ops.h"

#include "texts.h"

#include <kasix/Kasix.h>
#include <platform/failure.h>

#include <cstdio>
#include <optional>

namespace service {
namespace {

using kasix::Kasix;
using kasix::Text;
using nlohmann::json;

// The exchange-failure text of the methods that return text.
const std::u16string kNoAnswer = u"GRESKA VO KOMUNIKACIJA SO PRINTEROT";

// The answer pair of one exchange, as UTF-8; the status part as hex bytes.
struct Answer {
    bool ok = false;
    std::string data;
    std::string status;
};

std::string hexBytes(const std::array<uint8_t, 6> &bytes) {
    std::string out;
    for (uint8_t v : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", v);
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out;
}

std::string hexStatus(const Text &st) {
    auto b = statusBytes(st);
    return b ? hexBytes(*b) : std::string();
}

// The answer texts without the zero characters an unopened port leaves.
std::string clean(const Text &t) {
    Text out;
    for (char16_t c : t) {
        if (c != 0) {
            out += c;
        }
    }
    return toUtf8(out);
}

Answer answer(bool ok, const Text &r, const Text &st) {
    return {ok, clean(r), hexStatus(st)};
}

struct StatusView {
    std::vector<std::string> lines;
    std::array<uint8_t, 6> bytes{};
    std::optional<PrinterReceiptState> receipt;
};

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return out;
}

std::optional<StatusView> status(Kasix &k) {
    Text r, st;
    Text lines;
    try {
        lines = k.DijagnostikaEkran(r, st);
    } catch (const platform::Failure &) {
        return std::nullopt; // an answer too short to hold the status bytes
    }
    if (lines == kNoAnswer) {
        return std::nullopt;
    }
    auto bytes = statusBytes(r);
    if (!bytes) {
        return std::nullopt;
    }
    StatusView v;
    v.lines = splitLines(toUtf8(lines));
    v.bytes = *bytes;
    v.receipt = parseStatusAnswer(r);
    return v;
}

json statusLines(Kasix &k) {
    auto v = status(k);
    return v ? json(v->lines) : json(nullptr);
}

bool bit(const std::array<uint8_t, 6> &b, int byte, int n) {
    return (b[byte] >> n) & 1;
}

json flags(const std::array<uint8_t, 6> &b) {
    return {{"syntax_error", bit(b, 0, 0)},
            {"invalid_command", bit(b, 0, 1)},
            {"clock_not_set", bit(b, 0, 2)},
            {"printing_mechanism_fault", bit(b, 0, 4)},
            {"general_error", bit(b, 0, 5)},
            {"field_overflow", bit(b, 1, 0)},
            {"command_not_allowed", bit(b, 1, 1)},
            {"refund_receipt_open", bit(b, 1, 3)},
            {"cover_open", bit(b, 1, 5)},
            {"paper_out", bit(b, 2, 0)},
            {"paper_near_end", bit(b, 2, 1)},
            {"journal_paper_out", bit(b, 2, 2)},
            {"receipt_open", bit(b, 2, 3)},
            {"journal_paper_near_end", bit(b, 2, 4)},
            {"fiscal_memory_write_error", bit(b, 4, 0)},
            {"fiscal_memory_nearly_full", bit(b, 4, 3)},
            {"fiscal_memory_full", bit(b, 4, 4)},
            {"fiscalised", bit(b, 5, 3)}};
}

json money(int64_t cents) {
    return static_cast<double>(cents) / 100.0;
}

// What the serial library's last call came to, for a problem document.
json serialCode(const Kasix &k) {
    kasix::SerialCode c = k.lastSerialCode();
    return {{"function", c.function}, {"code", c.code}, {"name", c.name}, {"meaning", c.meaning}};
}

// The serial library could not be loaded (or lacks a function): nothing went
// out, and nothing will until it is installed.
std::optional<Reply> libraryMissing(const Kasix &k, const std::string &what) {
    kasix::SerialCode c = k.lastSerialCode();
    if (c.code != kasix::kSerialLibraryNotFound && c.code != kasix::kSerialEntryPointNotFound) {
        return std::nullopt;
    }
    return problem(500, "serial-library-missing", "The serial library is missing",
                   what + ": " + c.meaning + "; nothing was sent",
                   {{"serial_library", serialCode(k)}});
}

Reply silent(const Kasix &k, const Answer &a, const std::string &what) {
    if (auto missing = libraryMissing(k, what)) {
        return *missing;
    }
    std::string detail = a.data.empty() ? "the printer's port is not open" : a.data;
    return problem(
        504, "printer-silent", "The printer did not answer",
        what + ": " + detail + "; its outcome is not known",
        {{"driver", a.data}, {"driver_status", a.status}, {"serial_library", serialCode(k)}});
}

Reply refused(Kasix &k, const Answer &a, const std::string &what) {
    return problem(
        409, "printer-refused", "The printer refused the command",
        what + " was refused by the printer",
        {{"driver", a.data}, {"driver_status", a.status}, {"status_lines", statusLines(k)}});
}

// An answer whose data is the refusal "F", or empty after a completed exchange.
bool isRefusal(const Answer &a) {
    return a.data == "F" || a.data.empty();
}

Reply driverFailure(const platform::Failure &f, const std::string &what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", f.code());
    return problem(500, "driver-failure", "The driver could not send the command",
                   what + ": " + f.description(), {{"code", code}});
}

// Runs one driver call that returns Boolean, turning a run-time failure into a
// problem.
template <class F>
std::optional<Reply> call(const std::string &what, Answer &out, F &&f) {
    Text r, st;
    try {
        bool ok = f(r, st);
        out = answer(ok, r, st);
        return std::nullopt;
    } catch (const platform::Failure &e) {
        return driverFailure(e, what);
    }
}

// One exchange (or a driver method of several) whose Boolean tells that it
// completed; `read` turns the answer's data into the reply.
Reply simple(Kasix &k, const std::string &what, const std::function<bool(Text &, Text &)> &f,
             const std::function<json(const std::string &)> &read) {
    Answer a;
    if (auto p = call(what, a, f)) {
        return *p;
    }
    if (!a.ok) {
        return silent(k, a, what);
    }
    if (isRefusal(a)) {
        return refused(k, a, what);
    }
    Reply out;
    out.body = read(a.data);
    out.body["answer"] = {{"data", a.data}, {"status", a.status}};
    return out;
}

int64_t fieldMoney(const std::vector<std::string> &f, size_t i) {
    if (i >= f.size()) {
        return 0;
    }
    return parseMoney(f[i]).value_or(0);
}

long long fieldNumber(const std::vector<std::string> &f, size_t i) {
    if (i >= f.size() || f[i].empty() || f[i].size() > 18) {
        return 0;
    }
    for (char c : f[i]) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    return std::stoll(f[i]);
}

} // namespace

Reply problem(int status, const std::string &type, const std::string &title,
              const std::string &detail, json extra) {
    Reply r;
    r.status = status;
    r.problem = true;
    r.body = std::move(extra);
    if (!r.body.is_object()) {
        r.body = json::object();
    }
    r.body["type"] = kProblemPrefix + type;
    r.body["title"] = title;
    r.body["status"] = status;
    r.body["detail"] = detail;
    return r;
}

Reply storedReply(const JournalRequest &r) {
    Reply out;
    out.status = r.httpStatus;
    out.body = json::parse(r.result, nullptr, false);
    if (out.body.is_discarded()) {
        out.body = json::object();
    }
    out.problem = r.httpStatus >= 400;
    out.headers.push_back({"Idempotent-Replayed", "true"});
    return out;
}

Reply readStatus(Kasix &k) {
    auto v = status(k);
    if (!v) {
        return silent(k, Answer{}, "the status request");
    }
    Reply out;
    out.body = {
        {"status_bytes", hexBytes(v->bytes)}, {"lines", v->lines}, {"flags", flags(v->bytes)}};
    if (v->receipt) {
        const auto &s = *v->receipt;
        out.body["receipt"] = {{"open", s.mode != 0},
                               {"kind", s.mode == 2 ? "refund" : s.mode == 1 ? "sale" : "none"},
                               {"number", s.receipt},
                               {"lines", s.lines},
                               {"total", money(s.totalCents)},
                               {"paid", money(s.paidCents)}};
    }
    return out;
}

std::optional<Reply> settledAnswer(const JournalRequest &existing, const RequestKey &key) {
    if (existing.hash != key.hash || existing.kind != key.kind) {
        return problem(422, "idempotency-key-reused", "The request id was used for another request",
                       "the request id \"" + key.id + "\" belongs to another body",
                       {{"request_id", key.id}});
    }
    if (existing.state == "done") {
        return storedReply(existing);
    }
    if (existing.state == "abandoned") {
        return problem(409, "abandoned", "The request was abandoned",
                       "the request \"" + key.id +
                           "\" was abandoned by the operator; it is not sent again",
                       {{"request_id", key.id}});
    }
    return std::nullopt;
}

Reply journaled(Journal &journal, const RequestKey &key, const std::function<Reply()> &work) {
    if (auto existing = journal.find(key.printer, key.id)) {
        if (auto settled = settledAnswer(*existing, key)) {
            return *settled;
        }
        return problem(409, "in-doubt", "The earlier request's outcome is not known",
                       "the request \"" + key.id +
                           "\" stopped before its outcome was known; it is not sent again",
                       {{"request_id", key.id}, {"state", existing->state}});
    }
    JournalRequest r;
    r.printer = key.printer;
    r.id = key.id;
    r.kind = key.kind;
    r.hash = key.hash;
    r.state = "running";
    r.summary = key.summary.dump();
    journal.insert(r);
    Reply out = work();
    out.body["request_id"] = key.id;
    const std::string type = out.body.value("type", "");
    if (type == std::string(kProblemPrefix) + "printer-refused" ||
        type == std::string(kProblemPrefix) + "driver-failure" ||
        type == std::string(kProblemPrefix) + "serial-library-missing") {
        // Nothing was done: the same id may be sent again once the cause is
        // gone (paper put in, the setting corrected).
        journal.remove(key.printer, key.id);
        return out;
    }
    // A silent printer leaves the outcome open.
    journal.finish(key.printer, key.id, out.status == 504 ? "in_doubt" : "done", out.status,
                   out.body.dump());
    return out;
}

namespace {

class ReceiptRun {
public:
    ReceiptRun(Kasix &k, Journal &j, const RequestKey &key, const ReceiptRequest &r)
        : k_(k), j_(j), key_(key), r_(r), steps_(planSteps(r)) {}

    Reply start() {
        if (auto existing = j_.find(key_.printer, key_.id)) {
            if (auto settled = settledAnswer(*existing, key_)) {
                return *settled;
            }
            return resume(*existing);
        }
        for (const auto &other : j_.unfinished(key_.printer, "receipt")) {
            return problem(409, "unfinished-receipt", "Another receipt is unfinished",
                           "the receipt \"" + other.id +
                               "\" stopped midway; send it again with its request id to finish "
                               "it before a new one",
                           {{"unfinished_request_id", other.id}});
        }
        auto v = status(k_);
        if (!v || !v->receipt) {
            if (auto missing = libraryMissing(k_, "the status request")) {
                return *missing;
            }
            return problem(504, "printer-silent", "The printer did not answer",
                           "the printer's state could not be read; nothing was sent");
        }
        if (v->receipt->mode != 0) {
            return problem(409, "receipt-open-unknown", "A receipt is open on the printer",
                           "the printer has receipt " + std::to_string(v->receipt->receipt) +
                               " open, which the journal does not know; nothing was sent",
                           {{"status_lines", v->lines}});
        }
        JournalRequest jr;
        jr.printer = key_.printer;
        jr.id = key_.id;
        jr.kind = key_.kind;
        jr.hash = key_.hash;
        jr.state = "running";
        jr.summary = key_.summary.dump();
        base_ = v->receipt->receipt;
        jr.baseReceipt = base_;
        j_.insert(jr);
        return proceed(0);
    }

private:
    Reply resume(const JournalRequest &existing) {
        resumed_ = true;
        j_.setState(key_.printer, key_.id, "running");
        auto v = status(k_);
        if (!v || !v->receipt) {
            j_.setState(key_.printer, key_.id, "unfinished");
            return problem(504, "printer-silent", "The printer did not answer",
                           "the printer's state could not be read; the receipt stays unfinished "
                           "and nothing was sent",
                           {{"request_id", key_.id}});
        }
        if (!existing.baseReceipt) {
            // Stopped before the opening was sent.
            if (v->receipt->mode != 0) {
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(409, "receipt-open-unknown", "A receipt is open on the printer",
                               "the printer has a receipt open which the journal does not know",
                               {{"status_lines", v->lines}});
            }
            base_ = v->receipt->receipt;
            j_.setBase(key_.printer, key_.id, base_);
            return proceed(0);
        }
        base_ = *existing.baseReceipt;
        loadSteps();
        Resumption w = whereItStands(r_, base_, confirmedLines(), *v->receipt);
        switch (w.standing) {
        case Standing::Closed:
            establishUpTo(steps_.size());
            return finish();
        case Standing::NotOnPaper:
            j_.clearSteps(key_.printer, key_.id);
            recorded_.clear();
            return proceed(0);
        case Standing::ContinueAt:
            establishUpTo(w.next);
            return proceed(w.next);
        case Standing::InDoubt:
        case Standing::Foreign:
            break;
        }
        j_.setState(key_.printer, key_.id, "in_doubt");
        return problem(409, "in-doubt", "The receipt's state on the printer is not clear",
                       w.why + "; nothing was sent", inDoubtDetails(v->lines));
    }

    json inDoubtDetails(const std::vector<std::string> &lines) {
        return {{"request_id", key_.id}, {"status_lines", lines}, {"steps", stepsJson()}};
    }

    void loadSteps() {
        recorded_.clear();
        for (auto &s : j_.steps(key_.printer, key_.id)) {
            recorded_[s.index] = s;
        }
    }

    bool settled(size_t i) const {
        auto it = recorded_.find(static_cast<int>(i));
        return it != recorded_.end() &&
               (it->second.state == "confirmed" || it->second.state == "established");
    }

    int confirmedLines() const {
        int n = 0;
        for (size_t i = 0; i < steps_.size(); ++i) {
            n += steps_[i].kind == StepKind::Line && settled(i);
        }
        return n;
    }

    void record(size_t i, const std::string &state, const Answer &a) {
        JournalStep s{static_cast<int>(i), stepName(steps_[i]), state, a.data, a.status};
        j_.step(key_.printer, key_.id, s);
        recorded_[s.index] = s;
    }

    // Steps before `end` that the printer's state shows done.
    void establishUpTo(size_t end) {
        for (size_t i = 0; i < end && i < steps_.size(); ++i) {
            if (!settled(i)) {
                record(i, "established", Answer{true, "", ""});
            }
        }
    }

    bool send(size_t i, Text &r, Text &st) {
        const Step &s = steps_[i];
        switch (s.kind) {
        case StepKind::Open:
            return r_.refund ? k_.PocniStornoSmetka(r, st) : k_.PocniSmetka(r, st);
        case StepKind::Line: {
            const ReceiptLine &l = r_.lines[s.item];
            Text t = toUtf16(l.text);
            auto q = static_cast<float>(l.quantity);
            auto p = static_cast<float>(l.price);
            auto d = static_cast<float>(l.taxRate);
            return l.domestic ? k_.PecatiRedMK(t, q, p, d, r, st) : k_.PecatiRed(t, q, p, d, r, st);
        }
        case StepKind::PayRest:
            return k_.PlakanjeNaSmetka(toUtf16(r_.message1), toUtf16(r_.message2), r, st);
        case StepKind::Pay: {
            const ReceiptPayment &p = r_.payments[s.item];
            bool last = s.item + 1 == r_.payments.size();
            Text m1 = last ? toUtf16(r_.message1) : Text();
            Text m2 = last ? toUtf16(r_.message2) : Text();
            Text way(1, static_cast<char16_t>(p.way));
            float amount = static_cast<float>(p.amount);
            return k_.PlakanjeNaSmetkaSoNacin(m1, m2, way, amount, r, st);
        }
        case StepKind::Close:
            return r_.refund ? k_.ZatvaranjeNaStornoSmetka(r, st) : k_.ZatvaranjeNaSmetka(r, st);
        }
        return false;
    }

    bool accepted(size_t i, const std::string &data) const {
        switch (steps_[i].kind) {
        case StepKind::Open:
        case StepKind::Close:
            return parseReceiptNumbers(data).has_value();
        case StepKind::Line:
            return parseLineAnswer(data).has_value();
        case StepKind::Pay:
        case StepKind::PayRest:
            return parsePaymentAnswer(data).has_value();
        }
        return false;
    }

    Reply proceed(size_t from) {
        bool retried = false;
        for (size_t i = from; i < steps_.size(); ++i) {
            const std::string name = stepName(steps_[i]);
            record(i, "sent", Answer{});
            Text r, st;
            bool ok = false;
            try {
                ok = send(i, r, st);
            } catch (const platform::Failure &f) {
                // Thrown before anything went out.
                record(i, "not sent", Answer{});
                if (i == 0) {
                    j_.remove(key_.printer, key_.id);
                } else {
                    j_.setState(key_.printer, key_.id, "unfinished");
                }
                return driverFailure(f, name);
            }
            Answer a = answer(ok, r, st);
            if (ok && accepted(i, a.data)) {
                record(i, "confirmed", a);
                retried = false;
                continue;
            }
            if (ok) {
                record(i, "refused", a);
                json lines = statusLines(k_);
                if (i == 0) {
                    // Nothing of it is on the printer: the journal forgets it.
                    j_.remove(key_.printer, key_.id);
                    return problem(409, "printer-refused", "The printer refused the receipt",
                                   "the printer refused to open the receipt; nothing was printed",
                                   {{"step", name},
                                    {"driver", a.data},
                                    {"driver_status", a.status},
                                    {"status_lines", lines}});
                }
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(409, "receipt-interrupted", "The receipt stopped midway",
                               "the printer refused the " + name +
                                   "; the receipt stays open and the same request id resumes it",
                               {{"request_id", key_.id},
                                {"step", name},
                                {"driver", a.data},
                                {"driver_status", a.status},
                                {"status_lines", lines},
                                {"steps", stepsJson()}});
            }
            if (auto missing = libraryMissing(k_, name)) {
                // Nothing went out.
                record(i, "not sent", Answer{});
                if (i == 0) {
                    j_.remove(key_.printer, key_.id);
                } else {
                    j_.setState(key_.printer, key_.id, "unfinished");
                }
                return *missing;
            }
            // The exchange failed: what did the printer do?
            auto v = status(k_);
            if (!v || !v->receipt) {
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(504, "printer-silent", "The printer did not answer",
                               "the " + name +
                                   " was sent and the printer went silent; its outcome is in "
                                   "doubt and the same request id resumes the receipt",
                               {{"request_id", key_.id},
                                {"step", name},
                                {"in_doubt", true},
                                {"driver", a.data},
                                {"steps", stepsJson()}});
            }
            Resumption w = whereItStands(r_, base_, confirmedLines(), *v->receipt);
            bool done = w.standing == Standing::Closed && i + 1 == steps_.size();
            bool registered = w.standing == Standing::ContinueAt && w.next == i + 1;
            bool notRegistered = (w.standing == Standing::ContinueAt && w.next == i) ||
                                 (w.standing == Standing::NotOnPaper && i == 0);
            if (done || registered) {
                record(i, "established", a);
                retried = false;
                continue;
            }
            if (notRegistered && !retried) {
                retried = true;
                --i; // established as not registered: sent once more
                continue;
            }
            if (notRegistered) {
                if (i == 0) {
                    j_.remove(key_.printer, key_.id);
                } else {
                    j_.setState(key_.printer, key_.id, "unfinished");
                }
                return problem(504, "printer-silent", "The printer did not answer",
                               "the " + name + " did not reach the printer; the same request id " +
                                   "resumes the receipt",
                               {{"request_id", key_.id}, {"step", name}, {"driver", a.data}});
            }
            j_.setState(key_.printer, key_.id, "in_doubt");
            return problem(409, "in-doubt", "A step's outcome is not clear",
                           "the " + name + " was sent, the exchange failed, and " + w.why +
                               "; it is not sent again",
                           inDoubtDetails(v->lines));
        }
        return finish();
    }

    json stepsJson() const {
        json out = json::array();
        for (const auto &[i, s] : recorded_) {
            out.push_back(
                {{"step", s.name}, {"state", s.state}, {"answer", s.answer}, {"status", s.status}});
        }
        return out;
    }

    Reply finish() {
        int64_t total = expectedTotal(r_);
        int64_t change = -1;
        int64_t number = base_ + 1;
        for (size_t i = 0; i < steps_.size(); ++i) {
            auto it = recorded_.find(static_cast<int>(i));
            if (it == recorded_.end() || it->second.answer.empty()) {
                continue;
            }
            const std::string &ans = it->second.answer;
            switch (steps_[i].kind) {
            case StepKind::Line:
                if (auto l = parseLineAnswer(ans)) {
                    total = l->second;
                }
                break;
            case StepKind::Pay:
            case StepKind::PayRest:
                if (auto p = parsePaymentAnswer(ans); p && p->complete) {
                    change = p->cents;
                }
                break;
            case StepKind::Close:
                if (auto n = parseReceiptNumbers(ans)) {
                    number = n->first;
                }
                break;
            case StepKind::Open:
                break;
            }
        }
        if (change < 0) {
            int64_t paid = 0;
            for (const auto &p : r_.payments) {
                paid += toCents(p.amount);
            }
            change = r_.payments.empty() || paid < total ? 0 : paid - total;
        }
        Reply out;
        out.body = {{"request_id", key_.id},    {"kind", r_.refund ? "refund" : "sale"},
                    {"receipt_number", number}, {"total", money(total)},
                    {"change", money(change)},  {"resumed", resumed_},
                    {"steps", stepsJson()}};
        j_.finish(key_.printer, key_.id, "done", 200, out.body.dump());
        return out;
    }

    Kasix &k_;
    Journal &j_;
    const RequestKey &key_;
    const ReceiptRequest &r_;
    std::vector<Step> steps_;
    std::map<int, JournalStep> recorded_;
    int64_t base_ = 0;
    bool resumed_ = false;
};

} // namespace

Reply runReceipt(Kasix &k, Journal &journal, const RequestKey &key, const ReceiptRequest &receipt) {
    return ReceiptRun(k, journal, key, receipt).start();
}

Reply cashEntry(Kasix &k, double amount) {
    auto a = static_cast<float>(amount);
    return simple(
        k, "the cash entry", [&](Text &r, Text &st) { return k.VnesPari(a, r, st); },
        [](const std::string &data) {
            auto f = splitFields(data);
            return json{{"drawer", money(fieldMoney(f, 1))},
                        {"cash_in_today", money(fieldMoney(f, 2))},
                        {"cash_out_today", money(fieldMoney(f, 3))}};
        });
}

Reply dailyReport(Kasix &k, bool zeroing) {
    return simple(
        k, zeroing ? "the Z report" : "the X report",
        [&](Text &r, Text &st) {
            return zeroing ? k.PecatiSoNuliranje(r, st) : k.PecatiBezNuliranje(r, st);
        },
        [zeroing](const std::string &data) {
            auto f = splitFields(data);
            return json{{"report", zeroing ? "z" : "x"},
                        {"closure_number", fieldNumber(f, 0)},
                        {"total", money(fieldMoney(f, 1))},
                        {"groups",
                         {{"А", money(fieldMoney(f, 2))},
                          {"Б", money(fieldMoney(f, 3))},
                          {"В", money(fieldMoney(f, 4))}}}};
        });
}

Reply dayTotals(Kasix &k) {
    float total = 0, a = 0, b = 0;
    return simple(
        k, "the day totals",
        [&](Text &r, Text &st) { return k.DnevenEkran(total, a, b, r, st).empty(); },
        [&](const std::string &data) {
            auto f = splitFields(data);
            return json{{"total", total},
                        {"groups", {{"А", a}, {"Б", b}, {"В", money(fieldMoney(f, 3))}}},
                        {"refunds_total", money(fieldMoney(f, 4))},
                        {"receipts", fieldNumber(f, 5)}};
        });
}

Reply readClock(Kasix &k) {
    return simple(
        k, "reading the clock",
        [&](Text &r, Text &st) { return k.Procitaj_DatumCas(r, st) != kNoAnswer; },
        [](const std::string &data) {
            return json{{"clock", data}};
        });
}

Reply setClock(Kasix &k, const std::string &date, const std::string &time) {
    Text d = toUtf16(date), t = toUtf16(time);
    // The driver leaves the answer pair untouched when its checks refuse the
    // texts; a sentinel tells that case from a failed exchange.
    Text r = u"\x01", st = u"\x01";
    bool ok = false;
    try {
        ok = k.Namesti_DatumCas(d, t, r, st);
    } catch (const platform::Failure &f) {
        return driverFailure(f, "setting the clock");
    }
    if (!ok && r == u"\x01") {
        return problem(422, "invalid-field", "A field is not valid",
                       "the driver refused the date or the time", {{"field", "date"}});
    }
    Answer a = answer(ok, r, st);
    if (!a.ok) {
        return silent(k, a, "setting the clock");
    }
    if (isRefusal(a)) {
        return refused(k, a, "setting the clock");
    }
    Reply out;
    out.body = {{"clock", a.data}, {"answer", {{"data", a.data}, {"status", a.status}}}};
    return out;
}

Reply fiscalMemoryReport(Kasix &k, const FiscalMemoryReport &q) {
    Text from = toUtf16(q.fromDate), to = toUtf16(q.toDate);
    int32_t nf = q.fromNumber, nt = q.toNumber;
    return simple(
        k, "the fiscal-memory report",
        [&](Text &r, Text &st) {
            if (q.byNumbers) {
                return q.detailed ? k.FinIzvPrnDetSm(nf, nt, r, st)
                                  : k.FinIzvPrnSkrSm(nf, nt, r, st);
            }
            return q.detailed ? k.FinIzvPrnDetalen(from, to, r, st)
                              : k.FinIzvPrnSkraten(from, to, r, st);
        },
        [](const std::string &data) {
            return json{{"closures", fieldNumber(splitFields(data), 1)}};
        });
}

Reply fiscalMemoryTotals(Kasix &k, const std::string &fromText, const std::string &toText) {
    // The dates are checked before (six digits each), so the driver's date
    // refusal cannot come back here.
    Text from = toUtf16(fromText), to = toUtf16(toText);
    float sa = 0, sb = 0, ra = 0, rb = 0, n = 0;
    return simple(
        k, "the fiscal-memory totals",
        [&](Text &r, Text &st) {
            return k.FinIzvEkran(from, to, sa, sb, ra, rb, n, r, st).empty();
        },
        [&](const std::string &) {
            return json{{"sales", {{"А", sa}, {"Б", sb}}},
                        {"refunds", {{"А", ra}, {"Б", rb}}},
                        {"receipts", n}};
        });
}

Reply setHeaderLine(Kasix &k, int line, const std::string &text) {
    Text t = toUtf16(text);
    auto n = static_cast<int16_t>(line);
    return simple(
        k, "the header line", [&](Text &r, Text &st) { return k.PostNaslovSka(t, n, r, st); },
        [line](const std::string &) {
            return json{{"line", line}};
        });
}

Reply rawCommand(Kasix &k, const std::string &command) {
    Text c = toUtf16(command);
    Text r, st;
    bool ok = false;
    try {
        ok = k.PratiKomandaSoRezultatFlex(c, r, st);
    } catch (const platform::Failure &f) {
        return driverFailure(f, "the raw command");
    }
    Answer a = answer(ok, r, st);
    if (!a.ok) {
        return silent(k, a, "the raw command");
    }
    Reply out;
    out.body = {{"data", a.data}, {"status", a.status}};
    return out;
}

} // namespace service
