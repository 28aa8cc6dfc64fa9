/*
 * Turns requests for a fiscal printer into driver calls and builds the JSON replies. Simple
 * operations make one driver call and pass its result through `reply`, which gives the decoded
 * value or a problem. `journaled` wraps work that must not run twice and enters it under its
 * request id before it starts. `runReceipt` splits a receipt into steps, journals each one before
 * and after sending, and when an exchange fails unclearly reads the printer's state to choose
 * between going on, resending and stopping. The port memory lets a receipt start without a status
 * request; whatever makes the last receipt number uncertain clears it.
 */
#include "ops.h"

#include "printer_state.h"

#include "journal.h"

#include <kasix/protocol.h>

#include <cstdio>
#include <map>

namespace service {
namespace {

using kasix::Exchange;
using kasix::Money;
using kasix::Outcome;
using kasix::Printer;
using nlohmann::json;

// Two capital hex digits for each byte, with a blank before all but the first: the bytes 0x80 and
// 0x0A give "80 0A". No bytes give an empty string.
std::string hexBytes(const kasix::protocol::StatusBytes &s) {
    std::string out;
    for (uint8_t v : s.bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", v);
        out += out.empty() ? "" : " ";
        out += buf;
    }
    return out;
}

// Every row of kFlags gets a key, with false for a flag that is not set, so a client finds the
// same keys in each answer.
json flags(const kasix::protocol::StatusBytes &s) {
    json out = json::object();
    for (const auto &row : kasix::protocol::kFlags) {
        out[row.key] = s.has(row.flag);
    }
    return out;
}

// An exchange without status bytes gives null, which a client can tell from an empty list of
// lines.
json statusLines(const std::optional<kasix::protocol::StatusBytes> &s) {
    return s ? json(Printer::statusLines(*s)) : json(nullptr);
}

// The answer pair of an exchange for the journal and the answers: the data
// part and the status bytes in hex.
json answerJson(const Exchange &e) {
    return {{"data", e.data}, {"status", e.status ? hexBytes(*e.status) : std::string()}};
}

json serialCode(const kasix::SerialCode &c) {
    return {{"function", c.function}, {"code", c.code}, {"name", c.name}, {"meaning", c.meaning}};
}

// The reply for an exchange that did not give the printer's answer, naming
// what was asked. Nothing reached the printer for Invalid, NotOpen and
// NoLibrary, nor was anything done for Refused; for NoAnswer and Unexpected
// the outcome is not known.
Reply exchangeProblem(const Exchange &e, const std::string &what) {
    Reply r;
    switch (e.outcome) {
    case Outcome::Invalid:
        r = problem(422, "invalid-field", "A field is not valid", e.field + " " + e.problem,
                    {{"field", e.field}});
        // nothingDone is what `journaled` looks at: it removes the entry, so that the same request
        // id may be sent again after the correction.
        r.nothingDone = true;
        return r;
    case Outcome::NoLibrary:
        r = problem(500, "serial-library-missing", "The serial library is missing",
                    what + ": " + e.serial.meaning + "; nothing was sent",
                    {{"serial_library", serialCode(e.serial)}});
        r.nothingDone = true;
        return r;
    case Outcome::NotOpen:
        r = problem(504, "printer-silent", "The printer did not answer",
                    what + ": the printer's port is not open; nothing was sent",
                    {{"serial_library", serialCode(e.serial)}});
        r.nothingDone = true;
        return r;
    case Outcome::Refused:
        r = problem(409, "printer-refused", "The printer refused the command",
                    what + " was refused by the printer",
                    {{"answer", answerJson(e)}, {"status_lines", statusLines(e.status)}});
        r.nothingDone = true;
        return r;
    // nothingDone is left unset here and in the last return, since the printer may have acted.
    // `journaled` then takes the 502 or 504 as a sign that the request is in doubt.
    case Outcome::Unexpected:
        return problem(502, "unexpected-answer", "The printer's answer was not understood",
                       what + ": the printer answered \"" + e.data +
                           "\"; whether it was carried out is not known",
                       {{"answer", answerJson(e)}});
    case Outcome::NoAnswer:
    case Outcome::Done:
        break;
    }
    return problem(504, "printer-silent", "The printer did not answer",
                   what + ": " + e.serial.meaning + "; its outcome is not known",
                   {{"serial_library", serialCode(e.serial)}});
}

// A Result as a reply: the decoded value through `body`, or the problem.
template <typename T, typename F>
Reply reply(const kasix::Result<T> &r, const std::string &what, F &&body) {
    if (!r.ok()) {
        return exchangeProblem(r, what);
    }
    Reply out;
    out.body = body(*r.value);
    // The answer pair is added by key, so `body` has to return a JSON object; an "answer" member
    // of its own would be replaced.
    out.body["answer"] = answerJson(r);
    return out;
}

// The keys are the Cyrillic letters А, Б and В for the elements 0, 1 and 2. The first and the last
// look like Latin A and B, but a client has to compare with the Cyrillic ones.
json groupsJson(const std::array<Money, 3> &g) {
    return {{"А", moneyJson(g[0])}, {"Б", moneyJson(g[1])}, {"В", moneyJson(g[2])}};
}

// Two digits with a leading zero, for values from 0 to 99: 7 gives "07" and 26 gives "26". Outside
// that range the characters are no longer digits.
std::string two(int v) {
    return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// The printer's clock as it shows it ("24-12-26 10:30:00") and as ISO 8601.
json clockJson(const kasix::DateTime &t) {
    // Only the clock text cuts the year to two digits (2026 % 100 gives "26"). The ISO text keeps
    // the whole year and carries no time-zone offset.
    return {{"clock", two(t.date.day) + "-" + two(t.date.month) + "-" + two(t.date.year % 100) +
                          " " + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second)},
            {"iso", std::to_string(t.date.year) + "-" + two(t.date.month) + "-" + two(t.date.day) +
                        "T" + two(t.hour) + ":" + two(t.minute) + ":" + two(t.second)}};
}

} // namespace

Reply problem(int status, const std::string &type, const std::string &title,
              const std::string &detail, json extra) {
    Reply r;
    r.status = status;
    r.problem = true;
    // The extra members go in first and the four standard ones are written over them, so a caller
    // cannot replace "type", "title", "status" or "detail". Anything that is not an object, null
    // included, becomes an empty object, which the assignments by key need.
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
    // Parsed without exceptions: a stored text that is not JSON gives an empty object, and the
    // repeated request still gets its stored status.
    out.body = json::parse(r.result, nullptr, false);
    if (out.body.is_discarded()) {
        out.body = json::object();
    }
    out.problem = r.httpStatus >= 400;
    out.headers.push_back({"Idempotent-Replayed", "true"});
    return out;
}

Reply readStatus(Printer &p) {
    const auto r = p.status();
    return reply(r, "the status request", [](const kasix::PrinterStatus &s) {
        json out = {{"status_bytes", hexBytes(s.bytes)},
                    {"lines", Printer::statusLines(s.bytes)},
                    {"flags", flags(s.bytes)}};
        // "receipt" appears only when the status tells about receipts; a client has to expect the
        // key to be absent.
        if (s.receipt) {
            out["receipt"] = openReceiptJson(*s.receipt);
        }
        return out;
    });
}

// Decides what a repeated request id gets without touching the printer. Nothing returned means
// that the entry belongs to this very request but is neither done nor abandoned; `journaled` then
// reports it in doubt, while a receipt is resumed.
std::optional<Reply> settledAnswer(const JournalRequest &existing, const RequestKey &key) {
    // Tested before the state, so that an id used again with another body or for another kind of
    // operation does not receive the first request's stored answer.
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

// Runs `work` at most once for a request id whose outcome is settled or open. The entry goes in as
// "running" before the work starts, so a process that dies in between leaves a trace, and the
// repeated id is answered with 409 instead of being sent again.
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
    Reply out;
    try {
        out = work();
    } catch (...) {
        // Whatever went out before, the entry must not stay "running".
        journal.finish(key.printer, key.id, "in_doubt", 500, "{}");
        throw;
    }
    // Added before the body is stored, so that a replayed answer carries the id as well.
    out.body["request_id"] = key.id;
    if (out.nothingDone) {
        // Nothing was done: the same id may be sent again once the cause is
        // gone (paper put in, the setting corrected).
        journal.remove(key.printer, key.id);
        return out;
    }
    // A printer that did not answer, or answered what was not understood,
    // leaves the outcome open.
    journal.finish(key.printer, key.id,
                   out.status == 504 || out.status == 502 ? "in_doubt" : "done", out.status,
                   out.body.dump());
    return out;
}

namespace {

// Carries one receipt through its planned steps. `start` takes a new or a known request id,
// `proceed` sends the steps from a given index, and `finish` builds and stores the answer. The
// object keeps references to the caller's key and request, so it must not outlive the call that
// made it.
class ReceiptRun {
public:
    // The journal numbers the steps by their index in this plan. A resumption relies on the same
    // request giving the same plan, which is why the request's hash is compared before an old
    // entry is taken up.
    ReceiptRun(Context &c, Journal &j, const RequestKey &key, const ReceiptRequest &r)
        : p_(c.printer), memory_(c.memory), j_(j), key_(key), r_(r), steps_(planSteps(r)),
          kind_(r.refund ? kasix::ReceiptKind::Refund : kasix::ReceiptKind::Sale) {}

    Reply start() {
        if (auto existing = j_.find(key_.printer, key_.id)) {
            if (auto settled = settledAnswer(*existing, key_)) {
                return *settled;
            }
            return resume(*existing);
        }
        // The body returns at once, so a single unfinished receipt is enough to hold back a new
        // one. It comes after the lookup of the own id, which lets the unfinished receipt itself
        // through to `resume`.
        for (const auto &other : j_.unfinished(key_.printer, "receipt")) {
            return problem(409, "unfinished-receipt", "Another receipt is unfinished",
                           "the receipt \"" + other.id +
                               "\" stopped midway; send it again with its request id to finish "
                               "it before a new one",
                           {{"unfinished_request_id", other.id}});
        }
        JournalRequest jr;
        jr.printer = key_.printer;
        jr.id = key_.id;
        jr.kind = key_.kind;
        jr.hash = key_.hash;
        jr.state = "running";
        jr.summary = key_.summary.dump();
        if (memory_.lastReceipt) {
            // The port was held without a break since the printer told its
            // last receipt: no status request; the opening confirms it.
            base_ = *memory_.lastReceipt;
            jr.baseReceipt = base_;
            // The returned future stands for the entry reaching the disk. It is not waited for
            // here: the first steps go out meanwhile, and `proceed` waits just before the closing.
            synced_ = j_.insertThenSync(jr);
            return proceed(0);
        }
        // With no remembered number the printer has to tell it, and that no receipt is open. The
        // checks down to the insertion return before the journal has an entry, so there is nothing
        // to take back.
        const auto st = p_.status();
        if (!st.ok() || !st.value->receipt) {
            if (!st.ok()) {
                Reply r = exchangeProblem(st, "the status request before the receipt");
                r.body["detail"] =
                    r.body["detail"].get<std::string>() + "; nothing of the receipt was sent";
                return r;
            }
            return problem(502, "unexpected-answer", "The printer's answer was not understood",
                           "the printer's status does not tell its receipts; nothing was sent");
        }
        if (st.value->receipt->mode != kasix::OpenReceipt::Mode::None) {
            return problem(409, "receipt-open-unknown", "A receipt is open on the printer",
                           "the printer has receipt " + std::to_string(st.value->receipt->number) +
                               " open, which the journal does not know; nothing was sent",
                           {{"status_lines", Printer::statusLines(st.value->bytes)}});
        }
        // With no receipt open, the number told is taken as the last one used, and the new receipt
        // is expected to get the next: base 41 means that this one should be 42.
        base_ = st.value->receipt->number;
        jr.baseReceipt = base_;
        synced_ = j_.insertThenSync(jr);
        return proceed(0);
    }

private:
    // The printer's open receipt, or a reply saying why it is not known.
    std::optional<kasix::Result<kasix::PrinterStatus>> printerState() {
        auto st = p_.status();
        if (st.ok() && st.value->receipt) {
            return st;
        }
        // A failed exchange and a status without receipt data both end here; the callers answer
        // either one as a silent printer.
        return std::nullopt;
    }

    // Takes up an entry that is neither done nor abandoned, one "in_doubt" included. The journal's
    // record is compared with what the printer reports now, and a step is sent only when the two
    // agree on where the receipt stands.
    Reply resume(const JournalRequest &existing) {
        resumed_ = true;
        // Marked "running" for the time of the attempt; the paths that give up below set
        // "unfinished" or "in_doubt" again, and runReceipt settles the entry if an exception
        // leaves it running.
        j_.setState(key_.printer, key_.id, "running");
        auto st = printerState();
        if (!st) {
            j_.setState(key_.printer, key_.id, "unfinished");
            return problem(504, "printer-silent", "The printer did not answer",
                           "the printer's state could not be read; the receipt stays unfinished "
                           "and nothing was sent",
                           {{"request_id", key_.id}});
        }
        const kasix::OpenReceipt &on = *st->value->receipt;
        const std::vector<std::string> lines = Printer::statusLines(st->value->bytes);
        if (!existing.baseReceipt) {
            // Stopped before the opening was sent.
            if (on.mode != kasix::OpenReceipt::Mode::None) {
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(409, "receipt-open-unknown", "A receipt is open on the printer",
                               "the printer has a receipt open which the journal does not know",
                               {{"status_lines", lines}});
            }
            base_ = on.number;
            j_.setBase(key_.printer, key_.id, base_);
            return proceed(0);
        }
        base_ = *existing.baseReceipt;
        // The recorded steps have to be loaded before confirmedLines() is called in the next
        // statement, as it counts in recorded_ and would otherwise find none.
        loadSteps();
        Resumption w = whereItStands(r_, base_, confirmedLines(), on);
        switch (w.standing) {
        // Nothing is left to send: the remaining steps are marked as established and the stored
        // answer is built from the request and the base number.
        case Standing::Closed:
            establishUpTo(steps_.size());
            return finish();
        // The old step records are dropped in the journal and in memory, so that lines noted by
        // the earlier attempt do not count as confirmed when the receipt is sent from its opening
        // again.
        case Standing::NotOnPaper:
            j_.clearSteps(key_.printer, key_.id);
            recorded_.clear();
            return proceed(0);
        // With w.next at 3, the steps 0 to 2 are marked established unless already settled, and
        // sending goes on with step 3.
        case Standing::ContinueAt:
            establishUpTo(w.next);
            return proceed(w.next);
        case Standing::InDoubt:
        case Standing::Foreign:
            break;
        }
        j_.setState(key_.printer, key_.id, "in_doubt");
        return problem(409, "in-doubt", "The receipt's state on the printer is not clear",
                       w.why + "; nothing was sent", inDoubtDetails(lines));
    }

    json inDoubtDetails(const std::vector<std::string> &lines) {
        return {{"request_id", key_.id}, {"status_lines", lines}, {"steps", stepsJson()}};
    }

    void loadSteps() {
        // Keyed by step index, so a later record of a step replaces the earlier one, and the map's
        // order lists the steps in the order of the plan.
        recorded_.clear();
        for (auto &s : j_.steps(key_.printer, key_.id)) {
            recorded_[s.index] = s;
        }
    }

    // "confirmed" comes from the printer's own answer to the step, "established" from its state
    // read afterwards. A step that is only "sent" or was refused does not count, as it may be
    // missing on the printer.
    bool settled(size_t i) const {
        auto it = recorded_.find(static_cast<int>(i));
        return it != recorded_.end() &&
               (it->second.state == "confirmed" || it->second.state == "established");
    }

    // The count that whereItStands weighs against the printer's state. With two lines confirmed
    // and a third only "sent" it is 2, so the third stays open to question.
    int confirmedLines() const {
        int n = 0;
        for (size_t i = 0; i < steps_.size(); ++i) {
            n += steps_[i].kind == StepKind::Line && settled(i);
        }
        return n;
    }

    // The journal is written first, then the copy in memory. Without an exchange the answer and
    // the status stay empty, as for a step noted before it is sent.
    void record(size_t i, const std::string &state, const Exchange *e = nullptr) {
        JournalStep s{static_cast<int>(i), stepName(steps_[i]), state, e ? e->data : "",
                      e && e->status ? hexBytes(*e->status) : ""};
        j_.step(key_.printer, key_.id, s);
        recorded_[s.index] = s;
    }

    // Steps before `end` that the printer's state shows done.
    void establishUpTo(size_t end) {
        for (size_t i = 0; i < end && i < steps_.size(); ++i) {
            // Steps already settled are left alone, since writing them again would replace the
            // printer's recorded answer with an empty one.
            if (!settled(i)) {
                record(i, "established");
            }
        }
    }

    // Sends step i; its exchange. What the printer answered is kept for the
    // final reply.
    Exchange send(size_t i) {
        const Step &s = steps_[i];
        switch (s.kind) {
        case StepKind::Open: {
            auto r = p_.openReceipt(kind_);
            // With base_ at 41 the opening should give 42. If the printer answers 45, base_
            // becomes 44 and is stored, so that base_ + 1 is again this receipt's number for a
            // later resumption.
            if (r.ok() && r.value->receipt != base_ + 1) {
                // The printer's numbers moved on without this service: the
                // opening's own number is the truth.
                base_ = r.value->receipt - 1;
                j_.setBase(key_.printer, key_.id, base_);
            }
            return r;
        }
        case StepKind::Line: {
            auto r = p_.sell(r_.lines[s.item]);
            if (r.ok()) {
                // Each line's answer replaces the total, so after the last line it is the total of
                // the whole receipt.
                total_ = r.value->total;
            }
            return r;
        }
        case StepKind::PayRest:
        case StepKind::Pay: {
            kasix::Payment pay;
            // The messages go with the last payment only. With two payments that is item 1, as 1 +
            // 1 equals the count; PayRest is the sole payment, and its way and amount stay at the
            // defaults of `pay`.
            const bool last = s.kind == StepKind::PayRest || s.item + 1 == r_.payments.size();
            if (s.kind == StepKind::Pay) {
                pay.way = r_.payments[s.item].way;
                pay.amount = r_.payments[s.item].amount;
            }
            if (last) {
                pay.message1 = r_.message1;
                pay.message2 = r_.message2;
            }
            auto r = p_.pay(pay);
            if (r.ok() && r.value->complete) {
                change_ = r.value->change;
            }
            return r;
        }
        case StepKind::Close: {
            auto r = p_.closeReceipt(kind_);
            if (r.ok()) {
                number_ = r.value->receipt;
                // Remembering the number lets the next receipt on this port begin without a status
                // request.
                memory_.lastReceipt = *number_;
            }
            return r;
        }
        }
        return {};
    }

    // Sends the steps in order. A step ends as confirmed by its answer, as established by the
    // printer's state, or by returning a problem that leaves the journal entry ready for a repeat
    // of the same id.
    Reply proceed(size_t from) {
        // Limits a step to one resending; it is cleared when a step settles, so the next one has
        // its own second try.
        bool retried = false;
        for (size_t i = from; i < steps_.size(); ++i) {
            const std::string name = stepName(steps_[i]);
            if (steps_[i].kind == StepKind::Close && synced_.valid()) {
                // The closing makes the receipt final; its entry is on the
                // disk before it, so that no power cut can make the journal
                // forget a receipt the printer closed.
                synced_.get();
            }
            // Noted before the sending: if the process dies during the exchange, the journal shows
            // that the step may have reached the printer.
            record(i, "sent");
            const Exchange e = send(i);
            if (e.outcome == Outcome::Done) {
                record(i, "confirmed", &e);
                retried = false;
                continue;
            }
            // After a failed exchange the remembered number is not relied on, and the next receipt
            // asks for the status first, even if this one can still be completed.
            memory_.forget();
            // With these outcomes the step was surely not carried out, so the printer's state need
            // not be read to find out.
            if (e.outcome == Outcome::Refused || e.outcome == Outcome::Invalid ||
                e.outcome == Outcome::NoLibrary || e.outcome == Outcome::NotOpen) {
                record(i, e.outcome == Outcome::Refused ? "refused" : "not sent", &e);
                const json lines = statusLines(e.status);
                if (i == 0) {
                    // Nothing of it is on the printer: the journal forgets it.
                    j_.remove(key_.printer, key_.id);
                    Reply r = exchangeProblem(e, "the opening of the receipt");
                    r.body["step"] = name;
                    if (e.outcome == Outcome::Refused) {
                        r.body["detail"] =
                            "the printer refused to open the receipt; nothing was printed";
                    }
                    return r;
                }
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(409, "receipt-interrupted", "The receipt stopped midway",
                               "the " + name + " was not carried out (" +
                                   kasix::outcomeName(e.outcome) +
                                   "); the receipt stays open and the same request id resumes it",
                               {{"request_id", key_.id},
                                {"step", name},
                                {"answer", answerJson(e)},
                                {"status_lines", lines},
                                {"steps", stepsJson()}});
            }
            // The exchange failed, or its answer was not understood: what did
            // the printer do?
            auto st = printerState();
            if (!st) {
                j_.setState(key_.printer, key_.id, "unfinished");
                return problem(504, "printer-silent", "The printer did not answer",
                               "the " + name +
                                   " was sent and the printer went silent; its outcome is in "
                                   "doubt and the same request id resumes the receipt",
                               {{"request_id", key_.id},
                                {"step", name},
                                {"in_doubt", true},
                                {"serial_library", serialCode(e.serial)},
                                {"steps", stepsJson()}});
            }
            // Compares the base number and the lines known to be registered with the printer's
            // state. The step in question is still only "sent" and so is not among those lines.
            Resumption w = whereItStands(r_, base_, confirmedLines(), *st->value->receipt);
            // After step 4 was sent, a next step of 5 shows that it was registered and a next step
            // of 4 that it was not. A closed receipt counts as success only if the step was the
            // last of the plan.
            const bool done = w.standing == Standing::Closed && i + 1 == steps_.size();
            const bool registered = w.standing == Standing::ContinueAt && w.next == i + 1;
            const bool notRegistered = (w.standing == Standing::ContinueAt && w.next == i) ||
                                       (w.standing == Standing::NotOnPaper && i == 0);
            if (done || registered) {
                record(i, "established", &e);
                retried = false;
                continue;
            }
            if (notRegistered && !retried) {
                retried = true;
                // For the opening the unsigned index wraps to its largest value, and the loop's
                // increment brings it back to 0, so step 0 can be sent again too.
                --i; // established as not registered: sent once more
                continue;
            }
            // The second try did not register either. If it was the opening, nothing of the
            // receipt exists and the entry goes, so the id starts afresh; a later step leaves an
            // open receipt to be resumed.
            if (notRegistered) {
                if (i == 0) {
                    j_.remove(key_.printer, key_.id);
                } else {
                    j_.setState(key_.printer, key_.id, "unfinished");
                }
                return problem(504, "printer-silent", "The printer did not answer",
                               "the " + name + " did not reach the printer; the same request id " +
                                   "resumes the receipt",
                               {{"request_id", key_.id},
                                {"step", name},
                                {"serial_library", serialCode(e.serial)}});
            }
            j_.setState(key_.printer, key_.id, "in_doubt");
            return problem(409, "in-doubt", "A step's outcome is not clear",
                           "the " + name + " was sent, the exchange failed, and " + w.why +
                               "; it is not sent again",
                           inDoubtDetails(Printer::statusLines(st->value->bytes)));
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
        // What this run saw the printer answer; for steps a resumption
        // established from the printer's state, what the printer computes
        // the same way.
        const Money total = total_.value_or(expectedTotal(r_));
        Money paid;
        for (const auto &p : r_.payments) {
            paid += p.amount;
        }
        // The printer's own figure is preferred. Otherwise 50 paid on a total of 45.50 gives 4.50,
        // and no listed payments or payments below the total give zero rather than a negative
        // change.
        const Money change =
            change_.value_or(r_.payments.empty() || paid < total ? Money() : paid - total);
        // The payments as the printer took them: none asked is the rest in cash.
        json payments = json::array();
        for (const auto &p : r_.payments) {
            payments.push_back({{"way", wayName(p.way)}, {"amount", moneyJson(p.amount)}});
        }
        if (r_.payments.empty()) {
            payments.push_back({{"way", "cash"}, {"amount", moneyJson(total)}});
        }
        Reply out;
        // Without an answer to the closing in this run the number is base_ + 1, which is why base_
        // is corrected when the opening gives another number.
        out.body = {{"request_id", key_.id},
                    {"kind", r_.refund ? "refund" : "sale"},
                    {"receipt_number", number_.value_or(base_ + 1)},
                    {"total", moneyJson(total)},
                    {"change", moneyJson(change)},
                    {"payments", payments},
                    {"resumed", resumed_},
                    {"steps", stepsJson()}};
        // The stored body is the one returned, so a repeat of the id gets the same content through
        // storedReply.
        j_.finish(key_.printer, key_.id, "done", 200, out.body.dump());
        return out;
    }

    Printer &p_;
    PortMemory &memory_;
    Journal &j_;
    const RequestKey &key_;
    const ReceiptRequest &r_;
    std::vector<Step> steps_;
    kasix::ReceiptKind kind_;
    std::map<int, JournalStep> recorded_;
    // The number of the last receipt before this one; the receipt in hand is expected to be base_
    // + 1.
    int64_t base_ = 0;
    bool resumed_ = false;
    std::shared_future<void> synced_; // the new entry on the disk
    // Set only from answers seen in this run. They stay empty for steps established from the
    // printer's state, and `finish` then works the values out.
    std::optional<Money> total_, change_;
    std::optional<int64_t> number_;
};

} // namespace

Reply runReceipt(Context &c, Journal &journal, const RequestKey &key,
                 const ReceiptRequest &receipt) {
    try {
        return ReceiptRun(c, journal, key, receipt).start();
    } catch (...) {
        // A failure after a step was sent settles the entry: it must not stay
        // "running", and what the printer did is not known.
        c.memory.forget();
        // Only an entry still "running" is changed: one already removed, finished or marked
        // "unfinished" keeps the more exact state it was given before the exception.
        if (auto r = journal.find(key.printer, key.id); r && r->state == "running") {
            journal.setState(key.printer, key.id, "in_doubt");
        }
        throw;
    }
}

// Deals with a receipt that is open on the printer, by paying the rest and closing it or by
// leaving it open. Either way the journal's unfinished receipts for the printer are given up, so
// that they no longer hold back new ones.
Reply settleOpenReceipt(Context &c, Journal &journal, const std::string &printer, bool finish,
                        kasix::PaymentWay way) {
    c.memory.forget();
    const auto st = c.printer.status();
    if (!st.ok()) {
        return exchangeProblem(st, "the status request");
    }
    const auto &open = st.value->receipt;
    // A status that tells nothing about receipts is treated like one with none open: nothing is
    // paid, closed or abandoned.
    if (!open || open->mode == kasix::OpenReceipt::Mode::None) {
        Reply r = problem(409, "no-open-receipt", "No receipt is open on the printer",
                          "the printer holds no open receipt; nothing was sent");
        r.nothingDone = true;
        return r;
    }
    json abandoned = json::array();
    // Done before the payment and the closing are sent, so the requests stay abandoned even if one
    // of those fails; a repeat of their ids gets 409 and is not resumed.
    for (const auto &u : journal.unfinished(printer, "receipt")) {
        journal.setState(printer, u.id, "abandoned");
        abandoned.push_back(u.id);
    }
    Reply out;
    out.body = {{"action", finish ? "finish" : "leave"},
                {"receipt_number", open->number},
                {"kind", open->mode == kasix::OpenReceipt::Mode::Refund ? "refund" : "sale"},
                {"abandoned_requests", abandoned}};
    if (!finish) {
        out.body["detail"] = "the receipt stays open for the till that opened it to finish";
        return out;
    }
    const kasix::ReceiptKind kind = open->mode == kasix::OpenReceipt::Mode::Refund
                                        ? kasix::ReceiptKind::Refund
                                        : kasix::ReceiptKind::Sale;
    // With a total of 45.50 and 20 paid, 25.50 is still to pay. When the total is already covered
    // the payment is skipped and only the closing is sent.
    if (open->paid < open->total) {
        kasix::Payment pay;
        pay.way = way;
        pay.amount = open->total - open->paid;
        const auto paid = c.printer.pay(pay);
        if (!paid.ok()) {
            return exchangeProblem(paid, "the payment of the rest");
        }
    }
    const auto closed = c.printer.closeReceipt(kind);
    if (!closed.ok()) {
        return exchangeProblem(closed, "the closing of the receipt");
    }
    c.memory.lastReceipt = closed.value->receipt;
    out.body["total"] = moneyJson(open->total);
    // Worked out from the status read before the payment, so it is the amount this call paid, and
    // zero if nothing was left.
    out.body["paid_now"] = moneyJson(open->total - open->paid);
    return out;
}

// The sign goes to the driver with the amount; here it only chooses the words of a problem. Zero
// counts as an entry.
Reply cashEntry(Printer &p, Money amount) {
    return reply(p.cash(amount), amount < Money() ? "the cash withdrawal" : "the cash entry",
                 [](const kasix::CashMoved &c) {
                     return json{{"drawer", moneyJson(c.drawer)},
                                 {"cash_in_today", moneyJson(c.cashInToday)},
                                 {"cash_out_today", moneyJson(c.cashOutToday)}};
                 });
}

Reply dailyReport(Printer &p, kasix::ReportKind kind) {
    const bool z = kind == kasix::ReportKind::Z;
    // `z` is captured by value and selects both the wording of a problem and the "report" member,
    // so the two agree on which report was asked for.
    return reply(p.dailyReport(kind), z ? "the Z report" : "the X report",
                 [z](const kasix::DailyReport &d) {
                     return json{{"report", z ? "z" : "x"},
                                 {"closure_number", d.closure},
                                 {"total", moneyJson(d.total)},
                                 {"groups", groupsJson(d.groups)}};
                 });
}

Reply dayTotals(Printer &p) {
    return reply(p.dayTotals(), "the day totals", [](const kasix::DayTotals &t) {
        return json{{"total", moneyJson(t.total)},
                    {"groups", groupsJson(t.groups)},
                    {"refunds_total", moneyJson(t.refunds)},
                    {"receipts", t.receipts}};
    });
}

Reply readClock(Printer &p) {
    return reply(p.readClock(), "reading the clock",
                 [](const kasix::DateTime &t) { return clockJson(t); });
}

Reply setClock(Printer &p, const kasix::DateTime &t) {
    return reply(p.setClock(t), "setting the clock",
                 [](const kasix::DateTime &now) { return clockJson(now); });
}

Reply fiscalMemoryReport(Printer &p, const kasix::MemoryRange &q) {
    return reply(p.memoryReport(q), "the fiscal-memory report", [](const kasix::MemoryReport &m) {
        return json{{"closures", m.closures}};
    });
}

Reply fiscalMemoryTotals(Printer &p, const kasix::CivilDate &from, const kasix::CivilDate &to) {
    return reply(p.memoryTotals(from, to), "the fiscal-memory totals",
                 [](const kasix::MemoryTotals &t) {
                     return json{{"sales", groupsJson(t.sales)},
                                 {"refunds", groupsJson(t.refunds)},
                                 {"receipts", t.receipts},
                                 {"closures", t.closures}};
                 });
}

Reply setHeaderLine(Printer &p, int line, const std::string &text) {
    return reply(p.setHeaderLine(line, text), "the header line", [line](const kasix::Nothing &) {
        // The driver's result carries no value of its own here, so the reply repeats the line
        // number that was set.
        return json{{"line", line}};
    });
}

Reply rawCommand(Context &c, const std::string &command) {
    // A raw command can open or close a receipt: what the port's holder knew
    // of the receipts no longer holds.
    c.memory.forget();
    const auto r = c.printer.raw(command);
    if (r.outcome == Outcome::Done || r.outcome == Outcome::Refused) {
        // A raw command's answer goes back as it came, a refusal too.
        Reply out;
        out.body = {{"data", r.data},
                    {"status", r.status ? hexBytes(*r.status) : std::string()},
                    {"refused", r.outcome == Outcome::Refused},
                    {"status_lines", statusLines(r.status)}};
        return out;
    }
    // The remaining outcomes have no answer worth passing on as it is, so they become problems as
    // for the other commands.
    return exchangeProblem(r, "the raw command");
}

} // namespace service
