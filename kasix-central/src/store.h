// Where the messages go: the database behind a small interface, so that the
// program's loop (central.h) is tested with a fake and PostgreSQL
// (pg_store.h) on its own.
#pragma once

#include "message.h"

#include <string>
#include <string_view>

namespace central {

enum class Outcome {
    Stored,      // committed
    Duplicate,   // the event id was stored before: nothing written
    Refused,     // the database refused these values (a data error): never retried
    Unavailable, // no connection, or a failure that is not the message's: try again
};

struct StoreResult {
    Outcome outcome = Outcome::Unavailable;
    std::string detail; // the database's message when not stored (never holds a password)
};

class Store {
public:
    virtual ~Store() = default;
    // An event with its rows, a printer's state or a till's link, in one
    // transaction.
    virtual StoreResult store(const Message &m) = 0;
    // Counts a message that is not stored, by topic and reason, and keeps
    // the last one's detail and payload (at most kRejectPayloadBytes).
    virtual StoreResult reject(std::string_view topic, RejectReason reason, std::string_view detail,
                               std::string_view payload) = 0;
};

// How much of a refused message's payload the rejects table keeps.
inline constexpr size_t kRejectPayloadBytes = 4096;

} // namespace central
