// One message from a service, read and checked: the topic, the JSON payload
// and what it becomes in the database (an event with its receipt, report or
// printer state; a printer's state; a till's link). Pure code: amounts are
// read exactly from the number's text (kasix::Money) and handed on as
// decimal text, never through a binary floating-point value.
#pragma once

#include "topic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central {

// Why a message is not stored: the closed set of codes of the rejects table.
enum class RejectReason {
    UnknownTopic,    // "unknown-topic": none of the three topic forms
    TooLarge,        // "too-large": more than the configured bytes
    NotJson,         // "not-json": not one JSON value (or nested too deep)
    BadField,        // "bad-field": a field missing, of the wrong type or out of range
    WrongPlace,      // "wrong-place": the site, printer or till differs from the topic's
    DatabaseRefused, // "database-refused": PostgreSQL refused the values
};
const char *reasonCode(RejectReason r);

// Default bound of a message's payload.
inline constexpr size_t kDefaultMaxMessageBytes = 64 * 1024;

struct Payment {
    std::string way;    // "cash", "card", ...
    std::string amount; // exact decimal text, "12.50"
};

struct ReceiptRow {
    int64_t number = 0;
    std::string kind;  // "sale" or "refund"
    std::string total; // exact decimal text
    std::optional<std::string> requestId;
    // Closed by settling a receipt that stopped midway (receipt-settled).
    bool settled = false;
    std::vector<Payment> payments;
};

struct ReportRow {
    std::string report; // "x", "z", "fiscal-memory"
    std::optional<int64_t> closureNumber;
    std::optional<std::string> total; // exact decimal text
};

struct StateRow {
    std::string reason; // the service's reason code: "ready", "paper-out", ...
    std::string sentence;
    bool ready = false;
};

struct Message {
    Topic topic;
    // The payload as it came: valid JSON, stored as it is (jsonb keeps its
    // numbers exact).
    std::string payload;
    std::string site, till, printer; // printer: empty for a till's link
    std::string at;                  // RFC 3339, as the service wrote it

    // Events: the event's id, its journal sequence and its type, and what
    // the type brings.
    std::string eventId;
    int64_t seq = 0;
    std::string type;
    std::optional<ReceiptRow> receipt;
    std::optional<ReportRow> report;
    // Events of type printer-state, and the state topic.
    std::optional<StateRow> state;

    // The till's link.
    bool online = false;
};

struct Decoded {
    std::optional<Message> message; // set when the message is good
    RejectReason reason = RejectReason::BadField;
    std::string detail; // what is wrong, in English (names the field)
};

// Reads the message that arrived on `topic`.
Decoded decode(std::string_view topic, std::string_view payload, std::string_view prefix,
               size_t maxBytes = kDefaultMaxMessageBytes);

// An RFC 3339 date and time with its offset ("2025-03-01T09:30:00Z",
// "2025-03-01T10:30:00.250+01:00"), a real day of the calendar.
bool isTimestamp(std::string_view s);

} // namespace central
