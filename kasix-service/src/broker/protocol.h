// What the service and the broker's other clients agree on: the topics, the
// requests that arrive (their properties, the operation as an HTTP route,
// their expiry) and the messages the service sends (answers, events, the
// printers' states, the till's presence). Pure code over texts; the I/O is
// the link's (link.h) and the client library's (client.h).
//
//   <prefix>/<site>/<printer>/requests   in: a request; out: nothing
//   <prefix>/<site>/answers/...          out: answers (the request's Response Topic)
//   <prefix>/<site>/<printer>/state      out, retained: the printer's state
//   <prefix>/<site>/<printer>/events     out: the journal's events, in order
//   <prefix>/<site>/till/<till>/online   out, retained: the link's presence
#pragma once

#include "broker/message.h"
#include "journal.h"
#include "worker.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace service::broker {

// Milliseconds since the epoch, UTC.
using TimeMs = int64_t;
TimeMs nowMs();

struct Names {
    std::string prefix, site, till;
};

std::string requestsFilter(const Names &n); // <prefix>/<site>/+/requests
std::string requestsTopic(const Names &n, const std::string &printer);
std::string stateTopic(const Names &n, const std::string &printer);
std::string eventsTopic(const Names &n, const std::string &printer);
std::string onlineTopic(const Names &n);
std::string answersPrefix(const Names &n); // <prefix>/<site>/answers/
// The printer of a requests topic of this site; nothing for another topic.
std::optional<std::string> requestPrinter(const Names &n, std::string_view topic);
// A response topic the service writes to: under this site's answers, one or
// more levels, no wildcard.
bool answerTopicAllowed(const Names &n, std::string_view topic);

// A request to carry out, for its printer's journal: the HTTP route it is
// (its body without expires_at, its hash of the method, the target and the
// body), where its answer goes, until when it may begin.
struct Request {
    std::string printer;
    LinkRequest row;
};
// A request answered at once (a fault of its own): nothing is kept or run.
struct Refused {
    std::string printer, id, responseTopic, correlation;
    Reply reply;
};
// A message that is neither run nor answered (logged).
struct Ignored {
    std::string why;
};
using Arrival = std::variant<Request, Refused, Ignored>;

// Reads a message of a requests topic. `printers` are the service's; a
// payload over `maxBodyBytes` is refused as an HTTP body would be. The
// operation (user property "operation") is the route after
// /printers/<printer>/; its method is the user property "method" or the
// route's own (see operationMethod). A reading operation takes its query
// from the body's members.
Arrival readRequest(const Names &n, const Message &m, TimeMs now,
                    const std::set<std::string> &printers, size_t maxBodyBytes);
// The method of an operation without a "method" property: PUT for a header
// line and for setting the clock (a body with members), GET for the
// readings, POST for the rest.
std::string operationMethod(const std::string &operation, bool bodyHasMembers);

// The answer: {"status": <HTTP status>, "body": <the answer's body>}, to the
// request's response topic with its correlation data and request id.
Message answerMessage(const std::string &responseTopic, const std::string &correlation,
                      const std::string &requestId, int status, const nlohmann::json &body);
// An event of the outbox: {"id", "seq", "site", "till", "printer", "type",
// "at", "body"}; id = "<journal instance>:<seq>", body the event's data as
// /events gives it.
Message eventMessage(const Names &n, const std::string &printer, const std::string &instance,
                     const JournalEvent &e);
// The printer's state (retained).
Message stateMessage(const Names &n, const std::string &printer, const nlohmann::json &state,
                     TimeMs at);
// The till's presence (retained); the last will is the one with online false.
Message onlineMessage(const Names &n, bool online, TimeMs at);

// RFC 3339 ("2025-03-01T10:00:00Z", "2025-03-01T12:00:00.5+02:00") as
// milliseconds since the epoch; nothing when it is not such a time.
std::optional<TimeMs> parseTime(std::string_view text);
// "2025-03-01T10:00:00.000Z".
std::string formatTime(TimeMs t);

} // namespace service::broker
