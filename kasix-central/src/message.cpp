/*
 * Turns a topic and a payload into a checked Message, or into a reason and a detail for refusing
 * it. decode is the way in: it settles the topic and the size, then read parses the JSON and picks
 * the fields by the kind of topic. Fields reads each member as one type and throws Bad at the
 * first that does not fit. Bad passes through all the helpers and is caught in decode alone, so a
 * refused message never leaves half a Message behind. The functions keep no state between calls.
 */
#include "message.h"

#include "json_input.h"

#include <kasix/decimal.h>

#include <nlohmann/json.hpp>

namespace central {

namespace {

using nlohmann::json;

// A message that is not stored, with the field that makes it so.
struct Bad {
    RejectReason reason;
    std::string detail;
};

// Both bounds are inclusive and count bytes. An empty text passes only when lo is 0, so callers
// that need at least one character give 1.
bool allOf(std::string_view s, size_t lo, size_t hi, bool (*ok)(char)) {
    if (s.size() < lo || s.size() > hi) {
        return false;
    }
    for (char c : s) {
        if (!ok(c)) {
            return false;
        }
    }
    return true;
}

// Compared by ASCII ranges, so the result depends neither on the locale nor on whether char is
// signed.
bool lowerWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool eventIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

// PostgreSQL's texts and jsonb cannot hold U+0000: such a message is refused
// here, before it reaches the database.
bool holdsNul(const json &v) {
    if (v.is_string()) {
        return v.get_ref<const std::string &>().find('\0') != std::string::npos;
    }
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // Keys are searched as well as values, at every depth, because the whole payload is
            // stored as jsonb and not just the members read here.
            if (it.key().find('\0') != std::string::npos || holdsNul(it.value())) {
                return true;
            }
        }
    }
    if (v.is_array()) {
        for (const json &e : v) {
            if (holdsNul(e)) {
                return true;
            }
        }
    }
    return false;
}

// The members of one object of the message, each read as one type, with the
// member's path in what a refusal says ("body.total").
class Fields {
public:
    // Keeps a reference to the object, so the parsed document must outlive this reader. `where`
    // carries its own final dot ("body."), or is empty for the top level.
    Fields(const json &obj, std::string where) : obj_(obj), where_(std::move(where)) {}

    // Returns null only for an optional member that is absent. A member whose value is JSON null
    // is returned like any other, and each reader decides: an optional whole or money takes it as
    // absent, while text and flag refuse it.
    const json *find(const char *key, bool required) const {
        if (!obj_.contains(key)) {
            if (required) {
                throw Bad{RejectReason::BadField, name(key) + " is missing"};
            }
            return nullptr;
        }
        return &obj_.at(key);
    }
    // The bound counts UTF-8 bytes, not characters. An empty text passes; callers that need more
    // check it themselves.
    std::optional<std::string> text(const char *key, bool required, size_t maxBytes = 256) const {
        const json *v = find(key, required);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            fail(key, "must be a text");
        }
        const std::string &s = v->get_ref<const std::string &>();
        if (s.size() > maxBytes) {
            fail(key, "is longer than " + std::to_string(maxBytes) + " bytes");
        }
        return s;
    }
    std::string id(const char *key) const {
        // The result can be dereferenced at once: with required set, find throws for a missing
        // member, so text never returns empty-handed.
        std::string s = *text(key, true);
        if (!isId(s)) {
            fail(key, "must be 1 to 64 letters, digits, '-' or '_'");
        }
        return s;
    }
    std::string word(const char *key) const {
        std::string s = *text(key, true);
        if (!allOf(s, 1, 64, lowerWordChar)) {
            fail(key, "must be 1 to 64 small letters, digits or '-'");
        }
        return s;
    }
    std::optional<int64_t> whole(const char *key, bool required, int64_t lo, int64_t hi) const {
        const json *v = find(key, required);
        if (v == nullptr || (!required && v->is_null())) {
            return std::nullopt;
        }
        // The unsigned test must come before get<int64_t>. A number above INT64_MAX is held as
        // unsigned and would turn negative in the conversion: 18446744073709551615 would be read
        // as -1.
        if (!v->is_number_integer() ||
            (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(hi)) ||
            v->get<int64_t>() < lo || v->get<int64_t>() > hi) {
            fail(key,
                 "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
        }
        return v->get<int64_t>();
    }
    std::optional<std::string> money(const char *key, bool required) const {
        const json *v = find(key, required);
        if (v == nullptr || (!required && v->is_null())) {
            return std::nullopt;
        }
        const std::optional<std::string> t = service::numberText(*v);
        if (!t) {
            fail(key, "must be a number");
        }
        // Exact refuses what would need rounding: 12.50 passes and 12.505 is a bad field, so an
        // amount is never changed silently.
        const auto m = kasix::Money::parse(*t, kasix::Rounding::Exact);
        if (!m) {
            fail(key, "must be an amount with at most 2 decimal places");
        }
        return m->text();
    }
    std::optional<bool> flag(const char *key, bool required) const {
        const json *v = find(key, required);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_boolean()) {
            fail(key, "must be true or false");
        }
        return v->get<bool>();
    }
    // The reference points into the parsed document and is good only as long as that document
    // lives.
    const json &object(const char *key) const {
        const json *v = find(key, true);
        if (!v->is_object()) {
            fail(key, "must be an object");
        }
        return *v;
    }
    std::string name(const char *key) const { return where_ + key; }
    [[noreturn]] void fail(const char *key, const std::string &why) const {
        throw Bad{RejectReason::BadField, name(key) + " " + why};
    }

private:
    const json &obj_;
    std::string where_;
};

// The payload must agree with the topic it came on. A message for site "a" that says "b" is
// refused as WrongPlace, with both values in the detail.
void samePlace(const Fields &f, const char *key, const std::string &value,
               const std::string &topicValue) {
    if (value != topicValue) {
        throw Bad{RejectReason::WrongPlace,
                  f.name(key) + " \"" + value + "\" is not the topic's \"" + topicValue + "\""};
    }
}

// Serves both the state topic and printer-state events. A ready flag in the message wins; without
// one, only the reason "ready" gives true, so "paper-out" alone gives false.
StateRow stateOf(const Fields &s) {
    StateRow st;
    st.reason = s.word("reason");
    st.sentence = s.text("sentence", false, 1024).value_or("");
    st.ready = s.flag("ready", false).value_or(st.reason == "ready");
    return st;
}

// Shared by receipt-closed and receipt-settled, which differ in `settled`. Payments are not read
// here: the caller adds them for a closed receipt.
ReceiptRow receiptOf(const Fields &b, bool settled) {
    ReceiptRow r;
    r.number = *b.whole("receipt_number", true, 0, 999999999999);
    const std::string kind = *b.text("kind", true);
    if (kind != "sale" && kind != "refund") {
        b.fail("kind", "must be \"sale\" or \"refund\"");
    }
    r.kind = kind;
    r.total = *b.money("total", true);
    r.requestId = b.text("request_id", false);
    r.settled = settled;
    return r;
}

std::vector<Payment> paymentsOf(const Fields &b) {
    std::vector<Payment> out;
    const json *ps = b.find("payments", false);
    // An absent or null list is a receipt without payments, not a fault.
    if (ps == nullptr || ps->is_null()) {
        return out;
    }
    if (!ps->is_array() || ps->size() > 32) {
        b.fail("payments", "must be an array of at most 32 payments");
    }
    for (size_t i = 0; i < ps->size(); ++i) {
        const json &p = (*ps)[i];
        // The index goes into the path, so a refusal can read "body.payments[0].way is missing".
        // When the entry itself is not an object, the final dot is cut off again.
        const std::string where = b.name("payments") + "[" + std::to_string(i) + "].";
        if (!p.is_object()) {
            throw Bad{RejectReason::BadField,
                      where.substr(0, where.size() - 1) + " must be an object"};
        }
        const Fields f(p, where);
        out.push_back({f.word("way"), *f.money("amount", true)});
    }
    return out;
}

// The type decides which optional row is filled. An unknown type is not refused: it passes with no
// row, and the event is stored by itself. The same holds for a settled receipt whose action is
// "leave" and for a report other than "x", "z" or "fiscal-memory".
void readEvent(Message &m, const Fields &top) {
    m.eventId = *top.text("id", true);
    if (!allOf(m.eventId, 1, 128, eventIdChar)) {
        top.fail("id", "must be 1 to 128 letters, digits, '-', '_', '.' or ':'");
    }
    m.seq = *top.whole("seq", true, 0, INT64_MAX);
    m.type = top.word("type");
    const json &body = top.object("body");
    const Fields b(body, "body.");
    if (m.type == "receipt-closed") {
        m.receipt = receiptOf(b, false);
        m.receipt->payments = paymentsOf(b);
    } else if (m.type == "receipt-settled") {
        const std::string action = *b.text("action", true);
        if (action == "finish") {
            m.receipt = receiptOf(b, true);
        } else if (action != "leave") {
            b.fail("action", "must be \"finish\" or \"leave\"");
        }
    } else if (m.type == "report-done") {
        const std::string report = b.word("report");
        if (report == "x" || report == "z") {
            m.report = ReportRow{report, b.whole("closure_number", false, 0, 999999999999),
                                 b.money("total", false)};
        } else if (report == "fiscal-memory") {
            m.report = ReportRow{report, std::nullopt, std::nullopt};
        }
    } else if (m.type == "printer-state") {
        m.state = stateOf(b);
    }
}

// The checks build on each other: the JSON must parse, then be an object, then be free of NULs,
// and only then are members read. Site, till and time are needed on all three kinds of topic.
Message read(const Topic &t, std::string_view payload) {
    service::JsonError error;
    const std::optional<json> doc = service::parseJson(payload, error);
    if (!doc) {
        throw Bad{RejectReason::NotJson,
                  error.message + " (byte " + std::to_string(error.byte) + ")"};
    }
    if (!doc->is_object()) {
        throw Bad{RejectReason::BadField, "the message must be a JSON object"};
    }
    if (holdsNul(*doc)) {
        throw Bad{RejectReason::BadField, "a text holds the character U+0000"};
    }
    Message m;
    m.topic = t;
    m.payload = std::string(payload);
    const Fields top(*doc, "");
    m.site = top.id("site");
    samePlace(top, "site", m.site, t.site);
    m.till = top.id("till");
    m.at = *top.text("at", true);
    if (!isTimestamp(m.at)) {
        top.fail("at", "must be an RFC 3339 date and time");
    }
    // What is compared with the topic depends on the kind: the till for a link, the printer for
    // the other two. There the payload's till is checked for its form only.
    switch (t.kind) {
    case TopicKind::Online:
        samePlace(top, "till", m.till, t.till);
        m.online = *top.flag("online", true);
        break;
    case TopicKind::State:
        m.printer = top.id("printer");
        samePlace(top, "printer", m.printer, t.printer);
        m.state = stateOf(Fields(top.object("state"), "state."));
        break;
    case TopicKind::Events:
        m.printer = top.id("printer");
        samePlace(top, "printer", m.printer, t.printer);
        readEvent(m, top);
        break;
    }
    return m;
}

// Returns -1 when a character is not a digit, which the range checks of the caller then refuse.
// The caller must make sure that at + n lies within the text.
int digits(std::string_view s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return -1;
        }
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

} // namespace

// The codes are half of the key under which the rejects table counts, so changing one starts a new
// row beside the old. The switch has no default, which lets a compiler warn about an enumerator
// without a case.
const char *reasonCode(RejectReason r) {
    switch (r) {
    case RejectReason::UnknownTopic:
        return "unknown-topic";
    case RejectReason::TooLarge:
        return "too-large";
    case RejectReason::NotJson:
        return "not-json";
    case RejectReason::BadField:
        return "bad-field";
    case RejectReason::WrongPlace:
        return "wrong-place";
    case RejectReason::DatabaseRefused:
        break;
    }
    return "database-refused";
}

bool isTimestamp(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
        s[13] != ':' || s[16] != ':') {
        return false;
    }
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // Year 0 is refused, and so is a -1 from digits. Second 60 is let through, since RFC 3339
    // allows it for a leap second.
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60) {
        return false;
    }
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month is known to be 1 to 12 by now, so the index holds. 2024-02-29 and 2000-02-29 pass;
    // 2023-02-29 and 1900-02-29 do not.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        const size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ++at;
        }
        // A point needs one to nine digits after it.
        if (at == start || at - start > 9) {
            return false;
        }
    }
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        return at + 1 == s.size();
    }
    // The length is tested first, so that the indexes after it stay within the text. For
    // "2025-03-01T10:30:00.250+01:00" `at` is 23 and the size 29, which leaves exactly the six
    // characters of the offset.
    if (at + 6 != s.size() || (s[at] != '+' && s[at] != '-') || s[at + 3] != ':') {
        return false;
    }
    const int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    return oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

// The size is tested before parsing, so an oversized payload costs no parse. The bound itself
// still passes: by default 65536 bytes are read and 65537 are TooLarge. On success `reason` keeps
// its initial value and means nothing; callers must look at `message` first.
Decoded decode(std::string_view topic, std::string_view payload, std::string_view prefix,
               size_t maxBytes) {
    Decoded out;
    const std::optional<Topic> t = parseTopic(topic, prefix);
    if (!t) {
        out.reason = RejectReason::UnknownTopic;
        out.detail = "not a topic of the services";
        return out;
    }
    if (payload.size() > maxBytes) {
        out.reason = RejectReason::TooLarge;
        out.detail =
            std::to_string(payload.size()) + " bytes, more than " + std::to_string(maxBytes);
        return out;
    }
    try {
        out.message = read(*t, payload);
    } catch (const Bad &b) {
        out.reason = b.reason;
        out.detail = b.detail;
    }
    return out;
}

} // namespace central
