/*
 * Translates between the broker's messages and the service's own requests, answers and events. An
 * arriving message goes through readRequest, which takes the printer from the topic, checks
 * properties and payload, and ends in a Request with its journal row, a Refused with a reply ready
 * to send, or an Ignored with a reason to log. The outgoing functions build their topics from the
 * same Names and wrap their content as JSON text. parseTime and formatTime convert between RFC
 * 3339 and milliseconds, on top of the calendar arithmetic that comes first.
 */
#include "broker/protocol.h"

#include "api.h"
#include "json_input.h"
#include "ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

namespace service::broker {
namespace {

using nlohmann::json;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so that a leap day is the last day of its year and the month
    // lengths follow one formula; January and February belong to the year before. For 1970-01-01,
    // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468
    // gives 0.
    y -= m <= 2;
    // Integer division rounds towards zero, so a negative year is first moved down by 399: -1 then
    // falls in era -1 and yoe is 399, not negative.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the result in y, m and d. Day 0 becomes 719468, so era 4, doe
// 135080, yoe 369, doy 306 and mp 10 (months from March): 1 January, in 1970 once the year is
// raised again for January and February.
void civilFromDays(int64_t z, int64_t &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The three corrections take the leap days out before dividing by 365. The last one matters
    // only on the era's final day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000
    // would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool leapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

Reply fieldProblem(const std::string &field, const std::string &message) {
    return problem(422, "invalid-field", "A field is not valid", field + " " + message,
                   {{"field", field}});
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

std::string percentEncoded(const std::string &s) {
    std::string out;
    // The bytes are read as unsigned: a negative char would be widened with its sign and print
    // more than two hex digits. An é in UTF-8 becomes %C3%A9.
    for (unsigned char c : s) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// Bytes that are not valid UTF-8 are written as the replacement character; with the default
// handler dump would throw, and the message could not be built.
std::string dumped(const json &v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

TimeMs nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string requestsFilter(const Names &n) {
    return n.prefix + "/" + n.site + "/+/requests";
}
std::string requestsTopic(const Names &n, const std::string &printer) {
    return n.prefix + "/" + n.site + "/" + printer + "/requests";
}
std::string stateTopic(const Names &n, const std::string &printer) {
    return n.prefix + "/" + n.site + "/" + printer + "/state";
}
std::string eventsTopic(const Names &n, const std::string &printer) {
    return n.prefix + "/" + n.site + "/" + printer + "/events";
}
std::string onlineTopic(const Names &n) {
    return n.prefix + "/" + n.site + "/till/" + n.till + "/online";
}
std::string answersPrefix(const Names &n) {
    return n.prefix + "/" + n.site + "/answers/";
}

std::optional<std::string> requestPrinter(const Names &n, std::string_view topic) {
    const std::string head = n.prefix + "/" + n.site + "/";
    const std::string tail = "/requests";
    // The size test also refuses an empty printer and a topic where head and tail would overlap,
    // such as <prefix>/<site>/requests, for which the length computed below would wrap around.
    if (topic.size() <= head.size() + tail.size() || topic.substr(0, head.size()) != head ||
        topic.substr(topic.size() - tail.size()) != tail) {
        return std::nullopt;
    }
    std::string printer(topic.substr(head.size(), topic.size() - head.size() - tail.size()));
    if (printer.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return printer;
}

bool answerTopicAllowed(const Names &n, std::string_view topic) {
    const std::string head = answersPrefix(n);
    // The prefix alone is not enough: something must follow it, which is also what makes
    // rest.front() and rest.back() valid below. The limit of 512 bytes is for the whole topic.
    if (topic.size() <= head.size() || topic.substr(0, head.size()) != head || topic.size() > 512) {
        return false;
    }
    const std::string_view rest = topic.substr(head.size());
    // No wildcard, no empty level.
    return rest.find_first_of("+#") == std::string_view::npos && rest.front() != '/' &&
           rest.back() != '/' && rest.find("//") == std::string_view::npos &&
           topic.find('\0') == std::string_view::npos;
}

std::string operationMethod(const std::string &op, bool bodyHasMembers) {
    if (op.rfind("header/", 0) == 0) {
        return "PUT";
    }
    if (op == "clock") {
        return bodyHasMembers ? "PUT" : "GET";
    }
    // Abandoning is an action although it sits under requests/: "requests/r1" is a GET,
    // "requests/r1/abandon" a POST.
    const bool abandon = op.size() > 8 && op.substr(op.size() - 8) == "/abandon";
    if (op == "status" || op == "day-totals" || op == "fiscal-memory-totals" || op == "requests" ||
        (op.rfind("requests/", 0) == 0 && !abandon) || op.rfind("jobs/", 0) == 0) {
        return "GET";
    }
    return "POST";
}

Arrival readRequest(const Names &n, const Message &m, TimeMs now,
                    const std::set<std::string> &printers, size_t maxBodyBytes) {
    const auto printer = requestPrinter(n, m.topic);
    if (!printer) {
        return Ignored{"a message on \"" + m.topic + "\", not a requests topic of this site"};
    }
    // Tested before any refusal, because a Refused carries this topic as the place to answer to.
    // An empty response topic passes: the request is read as usual and has nowhere to send its
    // answer.
    if (!m.responseTopic.empty() && !answerTopicAllowed(n, m.responseTopic)) {
        return Ignored{"a request on \"" + m.topic + "\" names the response topic \"" +
                       m.responseTopic + "\", which is not under " + answersPrefix(n) +
                       ": it is neither run nor answered"};
    }
    const std::string *id = m.userProperty("request-id");
    Refused refused{*printer, id ? *id : "", m.responseTopic, m.correlation, {}};
    // Completes the one Refused prepared above and returns a copy of it. The id is echoed in the
    // body whenever one was sent, even if it is the id itself that is refused.
    auto refuse = [&refused](Reply r) {
        if (!refused.id.empty()) {
            r.body["request_id"] = refused.id;
        }
        refused.reply = std::move(r);
        return refused;
    };
    if (!id || !validRequestId(*id)) {
        return refuse(problem(400, "invalid-request-id", "A request needs a request id",
                              "send the user property request-id: 1 to 100 printable ASCII "
                              "characters without blanks, the same for a request sent again"));
    }
    if (printers.count(*printer) == 0) {
        return refuse(problem(404, "unknown-printer", "No such printer",
                              "no printer has the id \"" + *printer + "\""));
    }
    const std::string *opp = m.userProperty("operation");
    static const std::regex opForm("[A-Za-z0-9_.-]{1,100}(/[A-Za-z0-9_.-]{1,100}){0,2}");
    // The form above admits dots, so "." and ".." as whole levels are refused apart: they would
    // otherwise become path steps in the target built from the operation.
    static const std::regex dots("(^|/)\\.\\.?(/|$)");
    if (!opp || !std::regex_match(*opp, opForm) || std::regex_search(*opp, dots)) {
        return refuse(problem(400, "invalid-operation", "The request names no operation",
                              "send the user property operation: the route after "
                              "/printers/<printer>/, such as \"receipts\" or \"reports/z\""));
    }
    const std::string &op = *opp;

    // Comes before parsing, so that a payload over the limit is never parsed.
    if (m.payload.size() > maxBodyBytes) {
        return refuse(problem(413, "body-too-large", "The body is too large",
                              "the request's payload has " + std::to_string(m.payload.size()) +
                                  " bytes; max_body_bytes allows " + std::to_string(maxBodyBytes)));
    }
    json body = json::object();
    bool rewritten = false;
    if (!m.payload.empty()) {
        JsonError error;
        auto parsed = parseJson(m.payload, error);
        if (!parsed) {
            return refuse(problem(400, "malformed-json", "The body is not valid JSON",
                                  error.message, {{"byte", error.byte}}));
        }
        if (!parsed->is_object()) {
            return refuse(fieldProblem("(body)", "must be a JSON object"));
        }
        body = std::move(*parsed);
    }
    std::optional<TimeMs> notAfter;
    if (m.expiry) {
        // Widened before multiplying: an expiry of 4294967295 seconds times 1000 does not fit in
        // 32 bits.
        notAfter = now + static_cast<TimeMs>(*m.expiry) * 1000;
    }
    if (body.contains("expires_at")) {
        const json &e = body["expires_at"];
        const auto at = e.is_string() ? parseTime(e.get<std::string>()) : std::nullopt;
        if (!at) {
            return refuse(fieldProblem("expires_at", "must be a time of RFC 3339, such as "
                                                     "\"2025-03-01T10:00:00Z\""));
        }
        // With both limits given, the earlier one counts. The member is then taken out, so that it
        // becomes neither a query parameter nor part of the hash: a request sent again with only
        // another expires_at keeps its hash.
        notAfter = notAfter ? std::min(*notAfter, *at) : *at;
        body.erase("expires_at");
        rewritten = true;
    }

    Request out;
    out.printer = *printer;
    LinkRequest &r = out.row;
    r.id = *id;
    r.responseTopic = m.responseTopic;
    r.correlation = m.correlation;
    r.notAfter = notAfter;
    const std::string *method = m.userProperty("method");
    if (method && *method != "GET" && *method != "POST" && *method != "PUT") {
        return refuse(problem(400, "invalid-operation", "The method is not known",
                              "the user property method is GET, POST or PUT"));
    }
    // The body is judged after expires_at is gone, so a "clock" request with no other member is a
    // GET and does not set the clock.
    r.method = method ? *method : operationMethod(op, !body.empty());
    r.target = "/printers/" + *printer + "/" + op;
    if (r.method == "GET") {
        // A reading's parameters: the body's members, as its query.
        static const std::regex nameForm("[A-Za-z0-9_]{1,64}");
        std::string query;
        // {"from": 5, "q": "a b"} becomes "?from=5&q=a%20b". The JSON object keeps its members
        // sorted by name, so their order in the payload changes neither the target nor the hash.
        for (auto it = body.begin(); it != body.end(); ++it) {
            const json &v = it.value();
            if (!std::regex_match(it.key(), nameForm) ||
                !(v.is_string() || v.is_number_integer())) {
                return refuse(fieldProblem(
                    it.key(), "must be a text or a whole number: a reading's parameter"));
            }
            query += (query.empty() ? "?" : "&") + it.key() + "=" +
                     percentEncoded(v.is_string() ? v.get<std::string>() : v.dump());
        }
        r.target += query;
    } else {
        // An untouched payload is kept byte for byte; it is written anew only when expires_at was
        // removed from it.
        r.body = rewritten ? dumpJson(body) : m.payload;
    }
    // The method and the target are hashed along with the body, so the same payload sent to
    // another operation or printer does not count as the same request.
    r.hash = bodyHash(r.method + " " + r.target + "\n" + r.body);
    return out;
}

Message answerMessage(const std::string &responseTopic, const std::string &correlation,
                      const std::string &requestId, int status, const json &body) {
    Message m;
    m.topic = responseTopic;
    m.payload = dumped({{"status", status}, {"body", body}});
    m.correlation = correlation;
    m.user = {{"request-id", requestId}};
    return m;
}

Message eventMessage(const Names &n, const std::string &printer, const std::string &instance,
                     const JournalEvent &e) {
    // The body as /events gives it (its printer and its number included).
    json body = json::parse(e.body, nullptr, false);
    // The parse above is told not to throw: text that is not JSON yields a discarded value, which
    // is no object either and is replaced by an empty one, so the event still goes out.
    if (!body.is_object()) {
        body = json::object();
    }
    Message m;
    m.topic = eventsTopic(n, printer);
    m.payload = dumped({{"id", instance + ":" + std::to_string(e.id)},
                        {"seq", e.id},
                        {"site", n.site},
                        {"till", n.till},
                        {"printer", printer},
                        {"type", e.type},
                        {"at", e.at},
                        {"body", body}});
    return m;
}

Message stateMessage(const Names &n, const std::string &printer, const json &state, TimeMs at) {
    Message m;
    m.topic = stateTopic(n, printer);
    m.payload = dumped({{"site", n.site},
                        {"till", n.till},
                        {"printer", printer},
                        {"at", formatTime(at)},
                        {"state", state}});
    // The broker keeps a retained message and hands it to clients that subscribe later, so they
    // learn the last state without waiting for a change.
    m.retain = true;
    return m;
}

Message onlineMessage(const Names &n, bool online, TimeMs at) {
    Message m;
    m.topic = onlineTopic(n);
    m.payload =
        dumped({{"online", online}, {"site", n.site}, {"till", n.till}, {"at", formatTime(at)}});
    m.retain = true;
    return m;
}

std::optional<TimeMs> parseTime(std::string_view text) {
    static const std::regex form(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(\.[0-9]{1,9})?([Zz]|([+-])([0-9]{2}):([0-9]{2})))");
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, form)) {
        return std::nullopt;
    }
    // The pattern has already limited each of these groups to two or four digits, so stoi can
    // neither fail nor overflow.
    auto num = [&m](int i) { return std::stoi(m[i].str()); };
    const int64_t y = num(1);
    const int mo = num(2), d = num(3), h = num(4), mi = num(5), s = num(6);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes kDays. Second 60 is let through for leap seconds, in
    // any minute.
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leapYear(y)) || h > 23 ||
        mi > 59 || s > 60) {
        return std::nullopt;
    }
    int64_t ms = 0;
    if (m[7].matched) {
        // Padding with zeros before cutting gives milliseconds for any number of digits: ".5"
        // becomes "500", and ".1239" is cut to 123, not rounded.
        std::string frac = m[7].str().substr(1) + "00";
        ms = std::stoi(frac.substr(0, 3));
    }
    int64_t offset = 0;
    if (m[9].matched) {
        const int oh = num(10), om = num(11);
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        // In minutes, and subtracted below, since local time is UTC plus the offset: 12:00 at
        // +02:00 is 10:00 UTC. With "Z" group 9 is unmatched and the offset stays 0.
        offset = (oh * 60 + om) * (m[9].str() == "-" ? -1 : 1);
    }
    // A leap second is the last millisecond of its minute.
    const int64_t secs =
        daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + std::min(s, 59) - offset * 60;
    return secs * 1000 + (s == 60 ? 999 : ms);
}

std::string formatTime(TimeMs t) {
    // Rounds down for times before 1970 too, so that inDay is never negative: -1 gives day -1 and
    // 86399999, which is 1969-12-31T23:59:59.999Z.
    const int64_t days = (t >= 0 ? t : t - 86399999) / 86400000;
    const int64_t inDay = t - days * 86400000;
    int64_t y = 0;
    int m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(y), m, d, static_cast<int>(inDay / 3600000),
                  static_cast<int>(inDay / 60000 % 60), static_cast<int>(inDay / 1000 % 60),
                  static_cast<int>(inDay % 1000));
    return buf;
}

} // namespace service::broker
